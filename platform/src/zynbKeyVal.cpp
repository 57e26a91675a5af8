// Keyword value parsers of the command server: strict number conversions
// (the whole text must be the value) and the splitting of indexed keywords.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

constexpr unsigned long long kMaxPattern32 = 0xFFFFFFFFULL;  // largest 32-bit pattern
constexpr size_t kMaxHexDigits = 8;                          // digits of a 32-bit pattern
constexpr int kMaxFracDigits = 9;                            // nanoseconds

// Value of one digit in `base` (2..16), or -1 when `c` is not such a digit.
int DigitValue(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return (value >= 0 && static_cast<unsigned>(value) < base) ? value : -1;
}

// `digits` is a non-empty run of digits in `base` whose value is at most `max`.
bool ParseUnsigned(std::string_view digits, unsigned base, unsigned long long max,
                   unsigned long long& out) {
  if (digits.empty()) return false;
  unsigned long long value = 0;
  for (char c : digits) {
    int digit = DigitValue(c, base);
    if (digit < 0) return false;
    if (value > (max - static_cast<unsigned>(digit)) / base) return false;
    value = value * base + static_cast<unsigned>(digit);
  }
  out = value;
  return true;
}

// Decimal integer with an optional sign that fits an int.
bool ParseDecimalInt(std::string_view text, int& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const unsigned long long limit =
      negative ? static_cast<unsigned long long>(INT_MAX) + 1 : static_cast<unsigned long long>(INT_MAX);
  unsigned long long magnitude = 0;
  if (!ParseUnsigned(text, 10, limit, magnitude)) return false;
  const long long value =
      negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  out = static_cast<int>(value);
  return true;
}

// A 32-bit pattern stored in an int (0xFFFFFFFF -> -1).
int FromPattern32(unsigned long long pattern) {
  return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(pattern)));
}

size_t CountDigits(std::string_view text, size_t pos) {
  size_t n = 0;
  while (pos + n < text.size() && zynbIsDigit(text[pos + n])) ++n;
  return n;
}

// [sign] (digits [. digits] | . digits) [(e|E) [sign] digits]: the decimal
// forms strtod reads, without its hexadecimal, infinity and nan forms.
bool IsDecimalFloat(std::string_view text) {
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  size_t mantissa = CountDigits(text, pos);
  pos += mantissa;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t fraction = CountDigits(text, pos);
    pos += fraction;
    mantissa += fraction;
  }
  if (mantissa == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    size_t exponent = CountDigits(text, pos);
    if (exponent == 0) return false;
    pos += exponent;
  }
  return pos == text.size();
}

// Start of the trailing decimal digits of `component` (its size when none).
size_t TrailingDigits(std::string_view component) {
  size_t pos = component.size();
  while (pos > 0 && zynbIsDigit(component[pos - 1])) --pos;
  return pos;
}

}  // namespace

int zynbCMD_SRV::KeyVal(std::string_view text, int* value) {
  int parsed = 0;
  if (value == nullptr || !ParseDecimalInt(zynbStrTrimView(text), parsed)) return 0;
  *value = parsed;
  return 1;
}

int zynbCMD_SRV::KeyVal(std::string_view text, double* value) {
  std::string_view number = zynbStrTrimView(text);
  if (value == nullptr || !IsDecimalFloat(number)) return 0;
  const std::string copy(number);  // strtod needs a terminated text
  char* end = nullptr;
  const double parsed = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(parsed)) return 0;
  *value = parsed;
  return 1;
}

int zynbCMD_SRV::KeyValFmt(std::string_view text, int* value) {
  if (value == nullptr) return 0;
  std::string_view number = zynbStrTrimView(text);
  if (number.size() >= 2 && number[0] == '0') {
    unsigned base = 0;
    switch (number[1]) {
      case 'x': case 'X': base = 16; break;
      case 'b': case 'B': base = 2; break;
      case 'o': case 'O': base = 8; break;
      default: break;
    }
    if (base != 0) {
      unsigned long long pattern = 0;
      if (!ParseUnsigned(number.substr(2), base, kMaxPattern32, pattern)) return 0;
      *value = FromPattern32(pattern);
      return 1;
    }
  }
  return KeyVal(number, value);
}

int zynbCMD_SRV::KeyValHex(std::string_view text, int* value) {
  if (value == nullptr) return 0;
  std::string_view number = zynbStrTrimView(text);
  if (number.size() >= 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X'))
    number.remove_prefix(2);
  if (number.size() > kMaxHexDigits) return 0;
  unsigned long long pattern = 0;
  if (!ParseUnsigned(number, 16, kMaxPattern32, pattern)) return 0;
  *value = FromPattern32(pattern);
  return 1;
}

int zynbCMD_SRV::KeyValFrac(std::string_view text, int digits, unsigned long long* seconds,
                            unsigned long long* fraction) {
  if (seconds == nullptr || fraction == nullptr) return 0;
  if (digits < 1 || digits > kMaxFracDigits) return 0;
  std::string_view number = zynbStrTrimView(text);
  const size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view part = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  if (whole.empty() && part.empty()) return 0;  // "" or "."
  if (part.size() > static_cast<size_t>(digits)) return 0;

  unsigned long long s = 0;
  if (!whole.empty() && !ParseUnsigned(whole, 10, ULLONG_MAX, s)) return 0;
  unsigned long long f = 0;
  if (!part.empty() && !ParseUnsigned(part, 10, ULLONG_MAX, f)) return 0;
  for (size_t i = part.size(); i < static_cast<size_t>(digits); ++i) f *= 10;
  *seconds = s;
  *fraction = f;
  return 1;
}

int zynbCMD_SRV::KeyIdx(std::string_view key, std::string& name, std::vector<int>& indexes) {
  std::string error;
  return zynbKeyIdx(key, name, indexes, error);
}

// Only a first component "DET<digits>" carries a detector index; a number
// ending any other first component ("HVSTY3", "QUAD1") belongs to the name.
void zynbCMD_SRV::DiscardDetIdx(std::string& key) {
  constexpr std::string_view kDet = "DET";
  const size_t end = std::min(key.find('.'), key.size());
  if (end <= kDet.size() || std::string_view(key).substr(0, kDet.size()) != kDet) return;
  if (TrailingDigits(std::string_view(key).substr(0, end)) != kDet.size()) return;
  key.erase(kDet.size(), end - kDet.size());
}
