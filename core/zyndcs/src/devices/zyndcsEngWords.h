// Word lists of the engineering access (controller and server commands):
// blank-separated words, each a number in any notation the keyword parser
// knows (decimal, 0x, 0b, 0o). Runs of blanks count as one separator.
#pragma once

#include <string_view>
#include <vector>

#include "zynb/zynbCMD_SRV.h"

namespace zyndcs_eng {

// Words longer than this are never numbers (the parsers' field width).
constexpr size_t kMaxWordChars = 63;

// The blank- or tab-separated words of `text`, in order.
inline std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n') ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// One word as a number; false (value untouched) when it is not one.
inline bool Number(std::string_view word, int& value) {
  return word.size() <= kMaxWordChars && zynbCMD_SRV::KeyValFmt(word, &value) != 0;
}

}  // namespace zyndcs_eng
