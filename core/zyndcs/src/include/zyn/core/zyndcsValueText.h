// The value texts that the keywords of every module kind share: the flags
// "T" and "F", texts in double quotes and the word that names nothing
// ("none"). One definition, so that SETUP reads and STATUS writes them alike
// for every module; each used to carry a copy of its own.
#pragma once

#include <string>
#include <string_view>

// The error text of a keyword value that does not read.
constexpr const char* kZyndcsInvalidValue = "invalid parameter value";

// "T" or "F". Made as a whole string, not from a literal: assigning "T"
// through operator=(const char*) trips a false -Wrestrict of GCC 12 at -O3.
inline std::string zyndcsTF(bool on) { return std::string(1, on ? 'T' : 'F'); }

// 1 for "T", 0 for "F", -1 for any other text (lower case too).
inline int zyndcsTFValue(std::string_view value) { return value == "T" ? 1 : value == "F" ? 0 : -1; }

// The same as a flag: true with `on` set to 1 or 0, false (and `on` left
// alone) for any other text.
inline bool zyndcsTFValue(std::string_view value, int& on) {
  const int flag = zyndcsTFValue(value);
  if (flag < 0) return false;
  on = flag;
  return true;
}

// `text` in double quotes as it stands, the text form of a status answer
// (inner quotes are not doubled: zynbKeyQuote does that for files).
inline std::string zyndcsQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// "none", "None" or "NONE": a file or module name that names nothing.
inline bool zyndcsIsNone(std::string_view value) { return value == "none" || value == "None" || value == "NONE"; }
// The same for a value that may be missing (null: not "none").
inline bool zyndcsIsNone(const char* value) { return value != nullptr && zyndcsIsNone(std::string_view(value)); }
