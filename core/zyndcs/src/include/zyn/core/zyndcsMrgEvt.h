// The lines of the merger-event relay that the server reads by their
// structure, written and read here so that both sides agree on them:
//
//   !mrgfile: <merger> <exposure id, "-" for none> <file>
//     for each merged file. The fields are separated by one blank; the
//     file is the rest of the line, so that a name keeps its blanks.
//   !mrgstat: <merger> <status> <status text>
//     for each status the relay saw in a slot; the text is the rest of the
//     line ("-" for an empty one). The server announces the status of the
//     line, not the slot's by the time it reads it.
//   !mrgexit: 0 <group>
//     the relay stands: it has looked at every slot, and each change from
//     now on is announced. <group> is its process group, which the process
//     the server started leads: a line of an earlier relay that arrives
//     late is told from the running relay's.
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

struct zyndcsMrgStat {
  int merger = 0;     // as written: the server checks the range
  int status = 0;
  bool hasText = false;  // false: the line ends after the status
  std::string text;      // "" for "-"
};

// The line for `status` of `merger` with `text` (an empty one as "-").
std::string zyndcsMrgStatLine(int merger, int status, const std::string& text);

// Reads a "!mrgstat:" line: the tag, white space, the merger and the status
// as whole numbers, then optionally white space and the text to the end of
// the line (trailing blanks off). False when a number is missing or is no
// int (a tail, a number no int holds): such a line is never read as another
// merger or status.
bool zyndcsMrgStatRead(std::string_view line, zyndcsMrgStat& out);

// The relay's stand line for process group `group`.
std::string zyndcsMrgStandLine(int group);

// True when `line` is a stand line: "!mrgexit:", white space, "0", then
// either nothing (`group` 0: a stand that does not name the relay, which
// the server refuses) or white space and the group as a whole number above
// 0. Any other "!mrgexit:" line (the end of a merge on merger 1..4) is no
// stand line.
bool zyndcsMrgStandRead(std::string_view line, int& group);
