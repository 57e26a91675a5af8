// The rule of zyn/core/zyndcsTrust.h: one decision per road and voice.
//
// The checks run from the cheapest to the one that looks at the disk, and
// the first that fails gives the text: a character nobody may give, the
// shape of a name a client without login may not give, the powers that
// need a login, the options of a program, then the place of a file. A
// name is quoted cut and with control characters written as \xNN, so that
// no refusal carries a line break or a whole long text into the reply.
#include "zyn/core/zyndcsTrust.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "zyndcsCfgValue.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbStr.h"

namespace {

// Characters a shell, the environment expander or a glob would read as
// more than themselves; blanks split a name into words.
constexpr std::string_view kShellMeta = " \t;&|<>()$`\\\"'*?[]{}!~#";

bool FileRoad(zyndcsRoad road) {
  return road == zyndcsRoad::kRead || road == zyndcsRoad::kWrite || road == zyndcsRoad::kOwnFile;
}

std::string WithName(std::string_view what, std::string_view name, const char* reason) {
  return zynbFmt("%.*s %s %s", static_cast<int>(what.size()), what.data(),
                 zyndcsCfgShown(name, kZyndcsTrustMaxName).c_str(), reason);
}

// What no one may give: control characters (C0, DEL, C1), more than the
// road takes, and bytes that are no UTF-8. A reply, a STATUS answer or an
// event line shows such a byte as \xNN (zynbUtf8Shown), so no client could
// name the file made of it as it is: the name is refused where it is
// given, before anything is stored.
std::string CharFault(zyndcsRoad road, std::string_view what, std::string_view name) {
  const std::string keyword(what);
  if (const std::string_view control = zynbFirstControl(name); !control.empty())
    return keyword + " - name holds a control character (" + zynbWordShown(control) + ")";
  const size_t most = FileRoad(road) ? kZyndcsTrustMaxName : kZyndcsTrustMaxLine;
  if (name.size() > most)
    return keyword + zynbFmt(" - name is too long (%zu characters, at most %zu)", name.size(), most);
  if (!zynbIsUtf8(name)) return WithName(what, name, "is no UTF-8 text");
  return std::string();
}

// What a client without login may not give as a file name: a leading '-'
// (an option to a program that gets the name) and the characters a shell
// or the environment expander would read as more than themselves.
std::string ShapeFault(zyndcsVoice voice, zyndcsRoad road, std::string_view what, std::string_view name) {
  if (voice != zyndcsVoice::kAnonymous || !FileRoad(road)) return std::string();
  const std::string keyword(what);
  if (!name.empty() && name.front() == '-') return keyword + " - name begins with '-'";
  const size_t meta = name.find_first_of(kShellMeta);
  if (meta != std::string_view::npos)
    return keyword + zynbFmt(" - name holds the shell metacharacter '%c'", name[meta]);
  return std::string();
}

// Whether output stays inside the data directory: `name` beneath it, or
// the place `path` the writer makes of it.
bool WritesInside(const zyndcsTrustAsk& ask) {
  if (ask.path.empty()) return zyndcsTrustInsideRoot(ask.dataRoot, ask.name);
  const std::string root = zyndcsTrustDataRoot(ask.dataRoot);
  std::string below;
  return zynbPathInRoot(root, std::string(ask.path), below) && zyndcsTrustInsideRoot(root, below);
}

// Whether `text` is a whole number 0 or more that fits an int.
bool WholeNumber(std::string_view text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// The refusal of the first word of `text` that is not one of `allowed`
// (with its number, where it takes one); empty when there is none. Any
// other word could name a file or a list, or replace one the server gives.
std::string OptionsFault(std::string_view what, std::string_view text, std::span<const zyndcsTrustOption> allowed) {
  const std::string_view blanks = " \t";
  const auto next = [&]() {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::string_view();
    text.remove_prefix(first);
    const std::string_view word = text.substr(0, text.find_first_of(blanks));
    text.remove_prefix(word.size());
    return word;
  };
  const auto shown = [](std::string_view word) { return zyndcsCfgShown(word, kZyndcsTrustMaxName); };
  for (std::string_view word = next(); !word.empty(); word = next()) {
    const zyndcsTrustOption* option = nullptr;
    for (const zyndcsTrustOption& known : allowed)
      if (known.word == word) option = &known;
    if (option == nullptr)
      return zynbFmt("permission denied - %.*s - option %s requires login", static_cast<int>(what.size()),
                     what.data(), shown(word).c_str());
    if (!option->takesNumber) continue;
    const std::string_view number = next();
    if (!WholeNumber(number))
      return zynbFmt("%.*s - option %s takes a whole number, not %s", static_cast<int>(what.size()), what.data(),
                     shown(word).c_str(), number.empty() ? "nothing" : shown(number).c_str());
  }
  return std::string();
}

}  // namespace

std::string zyndcsTrustNameRefusal(zyndcsVoice voice, zyndcsRoad road, std::string_view what,
                                   std::string_view name) {
  if (std::string fault = CharFault(road, what, name); !fault.empty()) return fault;
  return ShapeFault(voice, road, what, name);
}

std::string zyndcsTrustRefusal(zyndcsVoice voice, const zyndcsTrustAsk& ask) {
  const std::string what(ask.what);
  if (std::string fault = CharFault(ask.road, ask.what, ask.name); !fault.empty()) return fault;
  if (voice != zyndcsVoice::kAnonymous) return std::string();
  // A file to read is judged by its place first: a name the search path
  // cannot find ("$HOME/x", "../x") says so, whatever characters it holds.
  if (ask.road == zyndcsRoad::kRead && !zyndcsTrustSearchConfined(ask.name, ask.path, ask.opened))
    return WithName(ask.what, ask.name, "outside the configuration path requires login");
  if (std::string fault = ShapeFault(voice, ask.road, ask.what, ask.name); !fault.empty()) return fault;

  switch (ask.road) {
    case zyndcsRoad::kRun:
    case zyndcsRoad::kScript:
    case zyndcsRoad::kLibrary:
    case zyndcsRoad::kHost:
      return "permission denied - " + what + " requires login";
    case zyndcsRoad::kRead:
      return std::string();
    case zyndcsRoad::kWrite:
      if (WritesInside(ask)) return std::string();
      return WithName(ask.what, ask.name, "outside the data directory");
    case zyndcsRoad::kOwnFile:
      // A relative name is read back from the data directory: it must stay
      // there; an absolute one is judged by what it names alone.
      if (ask.name.empty() || ask.name.front() != '/') {
        if (!zyndcsTrustInsideRoot(ask.dataRoot, ask.name))
          return WithName(ask.what, ask.name, "outside the data directory");
      }
      if (ask.serverWrote) return std::string();
      return WithName(ask.what, ask.name, "is no file the server wrote");
    case zyndcsRoad::kOptions:
      return OptionsFault(ask.what, ask.name, ask.options);
  }
  return "permission denied - " + what + " requires login";
}

zynbJudgedRule zyndcsTrustReadRule(std::string_view what, std::string_view name, std::string_view path) {
  return [what = std::string(what), name = std::string(name), path = std::string(path)](const std::string& real) {
    zyndcsTrustAsk again;
    again.road = zyndcsRoad::kRead;
    again.what = what;
    again.name = name;
    again.path = path;
    again.opened = [&real] { return real; };
    return zyndcsTrustRefusal(zyndcsVoice::kAnonymous, again);
  };
}

namespace {

// The characters that end a path in a refusal (a blank, a closing quote
// or bracket, the colon of "<path>: <reason>").
constexpr std::string_view kPathEnds = " \t>)]'\":,;";

// Where a path may begin: the start of the text, or behind a character
// that no path of a refusal runs through.
bool PathMayBegin(std::string_view text, size_t at) {
  return at == 0 || std::string_view(" \t<>(['\"=:,").find(text[at - 1]) != std::string_view::npos;
}

// The length of the place `place` names at `at` as a whole path component
// ("<place>" followed by '/', the end or a character no name holds here),
// 0 when it is not there.
size_t PlaceAt(std::string_view text, size_t at, std::string_view place) {
  if (text.compare(at, place.size(), place) != 0) return 0;
  const size_t end = at + place.size();
  if (end < text.size() && text[end] != '/' && kPathEnds.find(text[end]) == std::string_view::npos) return 0;
  return place.size();
}

// Whether the path that begins at `at` is one the client wrote itself:
// it learns nothing from its own words.
bool Given(std::string_view text, size_t at, std::string_view given) {
  const size_t end = std::min(text.find_first_of(kPathEnds, at), text.size());
  return given.find(text.substr(at, end - at)) != std::string_view::npos;
}

// The length of the end of `place` + "/" that a cut in front left at `at`
// (behind "..."), 0 when none of at least two characters is there.
size_t PlaceEndAt(std::string_view text, size_t at, std::string_view place) {
  const std::string withSlash = std::string(place) + "/";
  for (size_t length = withSlash.size(); length >= 2; --length)
    if (text.compare(at, length, withSlash, withSlash.size() - length, length) == 0) return length;
  return 0;
}

}  // namespace

std::vector<zynbErrEdit> zyndcsTrustPlacesFound(std::string_view text, std::vector<std::string> places,
                                                std::string_view given) {
  for (std::string& place : places)
    while (place.size() > 1 && place.back() == '/') place.pop_back();
  std::erase_if(places, [](const std::string& place) { return place.size() < 2 || place.front() != '/'; });
  std::sort(places.begin(), places.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

  constexpr std::string_view kCut = "...";
  std::vector<zynbErrEdit> edits;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, kCut.size(), kCut) == 0) {
      i += kCut.size();
      for (const std::string& place : places)
        if (const size_t end = PlaceEndAt(text, i, place); end != 0) {
          edits.push_back({i, i + end, ""});
          i += end;
          break;
        }
      continue;
    }
    size_t length = 0;
    if (text[i] == '/' && PathMayBegin(text, i) && !Given(text, i, given))
      for (const std::string& place : places)
        if ((length = PlaceAt(text, i, place)) != 0) break;
    if (length == 0) {
      ++i;
    } else if (i + length < text.size() && text[i + length] == '/') {
      edits.push_back({i, i + length + 1, ""});  // "<place>/<rest>": the rest
      i += length + 1;
    } else {
      // The place alone: by its own name ("data"), as a folder beside the
      // client's files.
      const std::string_view place = text.substr(i, length);
      edits.push_back({i, i + length, std::string(place.substr(place.rfind('/') + 1))});
      i += length;
    }
  }
  return edits;
}

std::string zyndcsTrustPlacesHidden(std::string_view text, std::vector<std::string> places, std::string_view given) {
  std::string out;
  size_t at = 0;
  for (const zynbErrEdit& edit : zyndcsTrustPlacesFound(text, std::move(places), given)) {
    out += text.substr(at, edit.begin - at);
    out += edit.words;
    at = edit.end;
  }
  out += text.substr(at);
  return out;
}

zynbErrHeld zyndcsTrustPlacesHidden(const zynbErrHeld& held, std::vector<std::string> places, std::string_view given,
                                    size_t most) {
  return held.Edited(zyndcsTrustPlacesFound(held.Whole(), std::move(places), given), most);
}
