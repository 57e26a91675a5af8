// Text and number helpers.
#include "zynb/zynbStr.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

std::string_view zynbStrTrimView(std::string_view text) {
  while (!text.empty() && zynbIsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && zynbIsSpace(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

// The text of a number without surrounding blanks and without a leading '+'
// (std::from_chars takes only '-'); empty when the text cannot be a number,
// so that "+-1" and "+ 1" are refused.
std::string_view NumberBody(std::string_view text) {
  text = zynbStrTrimView(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+' || zynbIsSpace(text.front())) return {};
  }
  return text;
}

template <typename T>
int ParseInteger(std::string_view text, T& value) {
  const std::string_view body = NumberBody(text);
  if (body.empty()) return -1;
  T parsed{};
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), parsed, 10);
  if (error != std::errc() || end != body.data() + body.size()) return -1;
  value = parsed;
  return 0;
}

}  // namespace

std::string zynbVFmt(const char* format, va_list args) {
  va_list probe;
  va_copy(probe, args);
  const int needed = std::vsnprintf(nullptr, 0, format, probe);
  va_end(probe);
  if (needed <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(needed) + 1);
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(buffer.data(), buffer.size(), format, copy);
  va_end(copy);
  return std::string(buffer.data(), static_cast<size_t>(needed));
}

std::string zynbFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = zynbVFmt(format, args);
  va_end(args);
  return text;
}

std::string zynbStrLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string zynbStrUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string zynbStrField(const unsigned char* at, size_t size) {
  const auto* text = reinterpret_cast<const char*>(at);
  return std::string(text, strnlen(text, size));
}

std::string zynbStrTrim(std::string_view text) { return std::string(zynbStrTrimView(text)); }

void zynbStrPut(std::string& out, std::string_view text) { out.insert(0, text); }

int zynbStr2Int(std::string_view text, int& value) { return ParseInteger(text, value); }

int zynbStr2Long(std::string_view text, long long& value) { return ParseInteger(text, value); }

namespace {

// The word of a whole number opening `text` (white space before it), as a
// client wrote it: an optional sign, decimal digits and anything up to white
// space or a character of `ends`.
struct LeadWord {
  size_t length = 0;     // characters read; 0 when no number opens the text
  long long magnitude = 0;  // of the digits, capped past INT_MAX + 1
  bool negative = false;
  bool tail = false;     // something other than digits follows them in the word
  bool outside = false;  // the digits hold a number no int holds

  // The number as an int, zynbIndexBeyond when no int holds it.
  int Value() const {
    return outside ? zynbIndexBeyond : static_cast<int>(negative ? -magnitude : magnitude);
  }
};

// `digitsOnly`: the word ends at the first character that is no digit, as
// "%d" reads it; otherwise it runs to white space or a character of `ends`.
LeadWord ReadLeadWord(std::string_view text, std::string_view ends, bool digitsOnly = false) {
  LeadWord word;
  size_t pos = 0;
  while (pos < text.size() && zynbIsSpace(text[pos])) ++pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    word.negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= text.size() || !zynbIsDigit(text[pos])) return word;
  // The magnitude stops growing past INT_MAX + 1 (the most negative int):
  // the digits after that cannot bring it back into range.
  constexpr long long kCap = static_cast<long long>(INT_MAX) + 1;
  for (; pos < text.size() && zynbIsDigit(text[pos]); ++pos) {
    if (word.magnitude <= kCap) word.magnitude = word.magnitude * 10 + (text[pos] - '0');
  }
  word.outside = word.negative ? word.magnitude > kCap : word.magnitude > INT_MAX;
  if (digitsOnly) {
    word.length = pos;
    return word;
  }
  // A tail ("2.5", "1e3", "0x10", "5x") belongs to the word: no caller may
  // read it as the next one.
  const auto endsWord = [ends](char c) { return zynbIsSpace(c) || ends.find(c) != std::string_view::npos; };
  word.tail = pos < text.size() && !endsWord(text[pos]);
  while (pos < text.size() && !endsWord(text[pos])) ++pos;
  word.length = pos;
  return word;
}

}  // namespace

size_t zynbLeadIndex(std::string_view text, int& value, bool* beyond, std::string_view ends) {
  const LeadWord word = ReadLeadWord(text, ends);
  if (word.length == 0) return 0;
  const bool noInt = word.tail || word.outside;
  if (beyond != nullptr) *beyond = noInt;
  value = noInt ? zynbIndexBeyond : word.Value();
  return word.length;
}

size_t zynbLeadDigits(std::string_view text, int& value) {
  const LeadWord word = ReadLeadWord(text, {}, true);
  if (word.length > 0) value = word.Value();
  return word.length;
}

int zynbWholeIndex(std::string_view text, int fallback) {
  int value = fallback;
  return zynbStr2Index(text, value) == 0 ? value : fallback;
}

int zynbStr2Index(std::string_view text, int& value) {
  const LeadWord word = ReadLeadWord(text, {});
  // A tail makes the text no number (a word), not an index beyond the counts.
  if (word.length == 0 || word.tail || !zynbStrTrimView(text.substr(word.length)).empty()) return -1;
  value = word.Value();
  return 0;
}

std::vector<zynbLeadNumber> zynbLeadNumbers(std::string_view text, size_t max, size_t* used, std::string_view ends) {
  std::vector<zynbLeadNumber> numbers;
  size_t pos = 0;
  while (numbers.size() < max) {
    const std::string_view rest = text.substr(pos);
    zynbLeadNumber number;
    const size_t length = zynbLeadIndex(rest, number.value, &number.beyond, ends);
    if (length == 0) break;
    pos += length;
    number.end = pos;
    number.text = zynbStrTrimView(rest.substr(0, length));
    numbers.push_back(number);
  }
  if (used != nullptr) *used = pos;
  return numbers;
}

std::vector<zynbLeadNumber> zynbNumberWords(std::string_view text) {
  std::vector<zynbLeadNumber> numbers;
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && zynbIsSpace(text[pos])) ++pos;
    if (pos >= text.size()) break;
    size_t end = pos;
    while (end < text.size() && !zynbIsSpace(text[end])) ++end;
    const std::string_view word = text.substr(pos, end - pos);
    zynbLeadNumber number;
    number.text = word;
    number.end = end;
    // A word that does not open as a number ("NaN", "x") is no int either.
    if (zynbLeadIndex(word, number.value, &number.beyond) != word.size()) {
      number.value = zynbIndexBeyond;
      number.beyond = true;
    }
    numbers.push_back(number);
    pos = end;
  }
  return numbers;
}

namespace {

// "invalid value <word> for <what>", the word cut to 40 bytes (a client may
// send thousands), between UTF-8 characters, shown as zynbWordShown shows it.
std::string InvalidValue(std::string_view word, std::string_view what) {
  constexpr size_t kShown = 40;
  std::string shown = zynbWordShown(word, kShown);
  if (word.size() > kShown) shown += "...";
  return "invalid value " + shown + " for " + std::string(what);
}

}  // namespace

std::string zynbBeyondText(const std::vector<zynbLeadNumber>& numbers, size_t from,
                           std::initializer_list<const char*> what) {
  size_t at = from;
  for (const char* name : what) {
    if (at < numbers.size() && numbers[at].beyond) return InvalidValue(numbers[at].text, name);
    ++at;
  }
  return {};
}

std::string zynbIndexWordText(std::string_view word, std::string_view what) {
  std::string_view digits = word;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool number = !digits.empty() && std::all_of(digits.begin(), digits.end(), zynbIsDigit);
  if (word.empty() || number) return {};
  return InvalidValue(word, what);
}

std::string_view zynbLeadWord(std::string_view text, std::string_view ends) {
  int ignored = 0;
  const size_t used = zynbLeadIndex(text, ignored, nullptr, ends);
  return zynbStrTrimView(text.substr(0, used));
}

std::string zynbSurplusText(const std::vector<zynbLeadNumber>& numbers, size_t most) {
  if (numbers.size() <= most) return {};
  return InvalidValue(numbers[most].text, "the end of the command");
}

int zynbScanIndex(const char* text, int& index, const char* format, ...) {
  int parsed = 0;
  const size_t used = zynbLeadIndex(text, parsed);
  if (used == 0) return 0;
  index = parsed;
  va_list args;
  va_start(args, format);
  const int rest = std::vsscanf(text + used, format, args);
  va_end(args);
  return 1 + (rest > 0 ? rest : 0);
}

int zynbStr2Double(std::string_view text, double& value) {
  const std::string_view body = NumberBody(text);
  if (body.empty()) return -1;
  double parsed = 0.0;
  // from_chars refuses hexadecimal floats and reports overflow (and
  // underflow to zero) as out of range; "inf" and "nan" are no measured
  // values and are refused as well.
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), parsed);
  if (error != std::errc() || end != body.data() + body.size() || !std::isfinite(parsed)) return -1;
  value = parsed;
  return 0;
}

bool zynbIsNonFinite(std::string_view text) {
  const std::string_view body = NumberBody(text);
  if (body.empty()) return false;
  double parsed = 0.0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), parsed);
  if (end != body.data() + body.size()) return false;
  if (error == std::errc()) return !std::isfinite(parsed);
  if (error != std::errc::result_out_of_range) return false;
  // Out of range is also a number too close to zero, which is finite:
  // strtod tells the two apart by what it gives.
  const std::string copy(body);
  return std::isinf(std::strtod(copy.c_str(), nullptr));
}

bool zynbIsFloat(std::string_view text) {
  double ignored = 0.0;
  if (zynbStr2Double(text, ignored) != 0) return false;
  return zynbStrTrimView(text).find_first_of(".eE") != std::string_view::npos;
}

long long zynbRound(double value) { return std::llround(value); }

std::string zynbFirstWord(std::string_view text, std::string* rest) {
  size_t start = 0;
  while (start < text.size() && zynbIsSpace(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !zynbIsSpace(text[end])) ++end;
  if (rest) {
    size_t next = end;
    while (next < text.size() && zynbIsSpace(text[next])) ++next;
    rest->assign(text.substr(next));
  }
  return std::string(text.substr(start, end - start));
}

std::string zynbProcName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool zynbPatternNumber(std::string_view pattern, std::string_view name, long long& number) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return false;
  const std::string_view head = pattern.substr(0, star);
  const std::string_view tail = pattern.substr(star + 1);
  if (name.size() <= head.size() + tail.size() || name.substr(0, head.size()) != head ||
      name.substr(name.size() - tail.size()) != tail)
    return false;
  const std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  const size_t first = digits[0] == '-' ? 1 : 0;
  if (first == digits.size() || digits.size() - first > 18 ||
      !std::all_of(digits.begin() + static_cast<long>(first), digits.end(), zynbIsDigit))
    return false;
  long long value = 0;
  for (size_t i = first; i < digits.size(); ++i) value = value * 10 + (digits[i] - '0');
  number = first == 1 ? -value : value;
  return true;
}
