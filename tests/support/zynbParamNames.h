// Readable names for the cases of parameterised tests whose cases carry a
// free-text description: the text made into a valid GoogleTest name.
#pragma once

#include <string>
#include <string_view>

// "module 2 takes module 1's buffer, 3/2" -> "Module2TakesModule1sBuffer3_2":
// letters and digits are kept, every word starts with a capital, apostrophes
// are dropped and anything else separates words; two numbers in a row keep an
// underscore between them.
inline std::string zynbParamName(std::string_view text) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::string name;
  bool wordStart = true;
  for (const char c : text) {
    if (c == '\'') continue;
    if (!isDigit(c) && !isLetter(c)) {
      wordStart = true;
      continue;
    }
    if (wordStart && isDigit(c) && !name.empty() && isDigit(name.back())) name += '_';
    name += (wordStart && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    wordStart = false;
  }
  return name;
}
