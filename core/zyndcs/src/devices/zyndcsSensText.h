// Text helpers of the environment sensors: bounded cuts and the printing of
// one value with a format that holders may have written themselves.
#pragma once

#include <string>
#include <string_view>

#include "zynb/zynbALARM.h"

// The first `limit` characters of `text`.
inline std::string zyndcsSensCut(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }

// `value` printed with `format` (cut at 7 characters, the longest format a
// sensor keeps). The alarm's value printer is the one place that checks a
// format takes exactly one double and prints with "%g" otherwise; an alarm
// on no system raises nothing.
inline std::string zyndcsSensFormat(const std::string& format, double value) {
  return zynbALARM(nullptr, 0, "", "", value, format.substr(0, 7)).Value(1);
}
