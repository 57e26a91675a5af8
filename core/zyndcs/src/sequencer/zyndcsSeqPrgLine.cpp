// The line reader of sequencer program files.
//
// Program files have a syntax of their own (statements without values such
// as ELSE or RETURN, labels "name:", a script block), so they are not read
// by the keyword file reader: a line is a statement word and an operand
// text, nothing more. A line with a control character is refused, so that
// a binary file gives a clear error instead of odd statement words.
#include <cstdio>

#include "zyndcsSeqPrgCompile.h"
#include "zynb/zynbStr.h"

namespace {

// The line without a comment that begins a word, and without blanks at
// both ends.
std::string_view Strip(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || zynbIsBlank(line[i - 1]))) {
      line = line.substr(0, i);
      break;
    }
  }
  size_t b = 0;
  while (b < line.size() && zynbIsBlank(line[b])) ++b;
  size_t e = line.size();
  while (e > b && zynbIsBlank(line[e - 1])) --e;
  return line.substr(b, e - b);
}

}  // namespace

std::vector<std::string> zyndcsSeqPrgWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && zynbIsBlank(text[i])) ++i;
    const size_t b = i;
    while (i < text.size() && !zynbIsBlank(text[i])) ++i;
    if (i > b) words.emplace_back(text.substr(b, i - b));
  }
  return words;
}

void zyndcsSeqPrgReader::Seek(size_t offset, int number) {
  pos_ = offset < text_.size() ? offset : text_.size();
  number_ = number;
}

int zyndcsSeqPrgReader::Next(zyndcsSeqPrgLine& line, std::string& error) {
  while (pos_ < text_.size()) {
    const size_t nl = text_.find('\n', pos_);
    const size_t end = nl == std::string_view::npos ? text_.size() : nl;
    std::string_view raw = text_.substr(pos_, end - pos_);
    const int number = number_;
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    ++number_;

    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    for (char c : raw) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", u);
        error = std::string("invalid character (") + hex + ")";
        line.number = number;
        return -1;
      }
    }
    const std::string_view body = Strip(raw);
    if (body.empty()) continue;

    size_t w = 0;
    while (w < body.size() && !zynbIsBlank(body[w])) ++w;
    line.number = number;
    line.word = std::string(body.substr(0, w));
    size_t o = w;
    while (o < body.size() && zynbIsBlank(body[o])) ++o;
    line.operands = std::string(body.substr(o));
    return 0;
  }
  return 1;
}
