// Number parsing shared by the units of the front-end library.
#include "zynbDfeNum.h"

#include <cctype>
#include <charconv>
#include <system_error>

#include "zynb/zynbStr.h"

namespace zynbDfe {

bool ParseHex32(std::string_view text, uint32_t& value) {
  text = zynbStrTrimView(text);
  // At least three characters are needed so that one is left after the prefix; front() on an empty
  // view would be undefined.
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  text.remove_prefix(2);
  // from_chars would take a sign; a hexadecimal word has none.
  if (!std::isxdigit(static_cast<unsigned char>(text.front()))) return false;
  uint32_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
  // A ninth significant digit gives a range error; in "0x1g" parsing stops at the g, so end falls
  // short.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

bool ParseWord32(std::string_view text, uint32_t& value) {
  if (ParseHex32(text, value)) return true;
  // ParseHex32 trimmed only its own copy of the view.
  text = zynbStrTrimView(text);
  // from_chars accepts a minus sign but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  long long parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // The wider type spans signed and unsigned words: -1 passes and becomes 0xFFFFFFFF, 4294967296
  // is refused.
  if (parsed < -2147483648LL || parsed > 4294967295LL) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

}  // namespace zynbDfe
