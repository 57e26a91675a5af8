// A refusal made to fit the 255 bytes a client receives of it, its reason
// kept.
//
// Handlers write refusals in many ways: a word quoted as the client wrote
// it, written out (zynbWordShown), read with a byte bound, fitted by
// zynbErrFit to 255 bytes before its bytes were written out - a byte that
// is no UTF-8 takes four then. Rather than every handler budgeting its
// text, this one step sees the refusal and the request together: the
// pieces of the refusal that the request holds as well are the client's
// words, and only they give way. What is left is the handler's own text,
// which says why the command failed.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zynb/zynbErrText.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbStr.h"

namespace {

// A common piece shorter than this stays with the refusal's own words: a
// handler's word ("file", "merge") that the client happened to write too.
constexpr size_t kLeastQuoted = 8;

constexpr std::string_view kCut = "...";

// Raises longest[i] to the length of the longest piece of `text` starting
// at i that `given` holds as well (longest has a place for every position
// of `text` and its end). run[j] is how far text from i on and
// given from j on agree, made from the row of i + 1: text x given byte
// comparisons, some 16 million for a refusal and a request of 4 KB written
// out (the most a request holds), paid only by a refusal that does not fit.
void RaiseLongestGiven(std::string_view text, std::string_view given, std::vector<size_t>& longest) {
  std::vector<uint32_t> next(given.size() + 1, 0);
  std::vector<uint32_t> run(given.size() + 1, 0);
  for (size_t i = text.size(); i-- > 0;) {
    uint32_t best = 0;
    for (size_t j = 0; j < given.size(); ++j) {
      run[j] = text[i] == given[j] ? next[j + 1] + 1 : 0;
      best = std::max(best, run[j]);
    }
    longest[i] = std::max<size_t>(longest[i], best);
    std::swap(run, next);
  }
}

// Where the client's piece that `at` opens ends (between two characters,
// outside every \xNN), or `at` itself when none of kLeastQuoted bytes
// begins there. `at` lies on such a boundary.
size_t QuotedEnd(std::string_view text, const std::vector<size_t>& longest, size_t at) {
  const size_t end = zynbShownBefore(text, at + longest[at]);
  return end >= at + kLeastQuoted ? end : at;
}

// `text` (strict UTF-8) as own words and quoted words: each piece of at
// least kLeastQuoted bytes that the request holds, as sent or written out,
// is quoted, from the left, each as long as it goes. A piece begins and
// ends between two characters and outside every \xNN, so that the own
// words around it stay whole. A mark of a cut made before ("...") goes
// with the word in front of it, and so does a piece of the word behind
// it (a layer that kept a text's two ends): cut again, the word gets one
// mark.
zynbErrText ClientWordsQuoted(std::string_view text, std::string_view request) {
  std::vector<size_t> longest(text.size() + 1, 0);
  const std::string sent = zynbUtf8Shown(request);
  const std::string written = zynbWordShown(request);
  RaiseLongestGiven(text, sent, longest);
  // Different only where the request holds a control character.
  if (written != sent) RaiseLongestGiven(text, written, longest);
  zynbErrText pieces;
  size_t own = 0;  // where the own words not yet taken begin
  size_t at = 0;
  while (at < text.size()) {
    const size_t begin = zynbShownAfter(text, at);
    size_t end = QuotedEnd(text, longest, begin);
    if (end == begin) {
      at = begin + 1;
      continue;
    }
    while (text.compare(end, kCut.size(), kCut) == 0) {
      end += kCut.size();
      end = QuotedEnd(text, longest, end);
    }
    if (begin > own) pieces.Say(text.substr(own, begin - own));
    pieces.Quote(text.substr(begin, end - begin));
    own = at = end;
  }
  if (own < text.size()) pieces.Say(text.substr(own));
  return pieces;
}

}  // namespace

std::string zynbRefusalFit(std::string_view refusal, std::string_view request, size_t most) {
  if (refusal.find('\n') != std::string_view::npos) return std::string(refusal);
  const bool plain = zynbIsUtf8(refusal) && zynbFirstControl(refusal).empty();
  if (plain && refusal.size() <= most) return std::string(refusal);
  const std::string shown = plain ? std::string(refusal) : zynbLineShown(refusal);
  if (shown.size() <= most) return std::string(refusal);
  return zynbErrFit(ClientWordsQuoted(shown, request), zynbErrText(), most);
}
