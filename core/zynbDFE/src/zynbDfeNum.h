// Number parsing shared by the units of the front-end library (not exported).
#pragma once

#include <cstdint>
#include <string_view>

namespace zynbDfe {

// Hexadecimal digits after a "0x" or "0X" prefix (surrounding blanks allowed),
// at most 32 bits. False when the text is not exactly such a number.
bool ParseHex32(std::string_view text, uint32_t& value);

// One 32-bit word: a hexadecimal number as above, or a decimal number from
// -2^31 to 2^32-1 (negative values in two's complement).
bool ParseWord32(std::string_view text, uint32_t& value);

}  // namespace zynbDfe
