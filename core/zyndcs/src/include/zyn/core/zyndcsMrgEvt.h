// The "!mrgfile:" line the merger-event relay sends for each merged file,
// written and read here so that both sides agree on it:
//
//   !mrgfile: <merger> <exposure id, "-" for none> <file>
//
// The fields are separated by one blank; the file is the rest of the line,
// so that a name keeps its blanks.
#pragma once

#include <string>
#include <string_view>

#include "zyn/core/zyndcsFileNameLimit.h"

struct zyndcsMrgFile {
  static constexpr size_t kMaxFile = kZyndcsMaxFileName;  // the longest name an event line announces

  int merger = 0;     // 1..4
  std::string expId;  // one word; "-" for none
  std::string file;   // at most kMaxFile characters
};

// The line for `file` (without its line end); an empty exposure id becomes "-".
std::string zyndcsMrgFileLine(int merger, const std::string& expId, const std::string& file);

// Reads a "!mrgfile:" line by its structure: the tag, white space, the
// merger as decimal digits, white space, the exposure id as one word, one
// blank, then the file to the end of the line. False when a field is
// missing or empty, the merger is no number from 1 to 4, or the file is
// longer than kMaxFile (a name is never announced cut).
bool zyndcsMrgFileRead(std::string_view line, zyndcsMrgFile& out);
