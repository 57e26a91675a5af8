// The relay's "!mrgfile:", "!mrgstat:" and stand lines: written by the
// relay, read by the server.
#include "zyn/core/zyndcsMrgEvt.h"

#include <climits>

#include "zyn/core/zyndcsMRGSHM.h"
#include "zynb/zynbStr.h"

namespace {

// Builds and parses the one-line messages about mergers, each a tag followed by blank-separated
// fields. The writers join the fields with single blanks; the readers check the tag, then take the
// fields from left to right and return false for a line that doesn't fit. A reader changes its
// output only once the line has been accepted, so a caller can try one reader after another on the
// same line.
constexpr std::string_view kFileTag = "!mrgfile:";
constexpr std::string_view kExitTag = "!mrgexit:";
constexpr std::string_view kStatTag = "!mrgstat:";
constexpr std::string_view kMrgLineBlanks = " \t";

// The characters of `text` from `at` up to the next blank (or the end).
std::string_view MrgLineWord(std::string_view text, size_t at) {
  const size_t end = text.find_first_of(kMrgLineBlanks, at);
  return text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
}

}  // namespace

std::string zyndcsMrgFileLine(int merger, const std::string& expId, const std::string& file) {
  // The "-" holds the place of an empty id; without it the reader would take the file name for the
  // id.
  return std::string(kFileTag) + " " + std::to_string(merger) + " " + (expId.empty() ? "-" : expId) + " " + file;
}

bool zyndcsMrgFileRead(std::string_view line, zyndcsMrgFile& out) {
  if (line.substr(0, kFileTag.size()) != kFileTag) return false;
  size_t at = kFileTag.size();
  size_t next = line.find_first_not_of(kMrgLineBlanks, at);
  // Finding the next word right at the end of the tag means no blank separates them, so the line
  // is refused.
  if (next == std::string_view::npos || next == at) return false;
  const std::string_view merger = MrgLineWord(line, next);
  // The merger is a single digit from 1 to kSlots; "0", "01" and "12" are all refused.
  if (merger.size() != 1 || merger[0] < '1' || merger[0] > '0' + zyndcsMRGSHM::kSlots) return false;
  at = next + merger.size();
  next = line.find_first_not_of(kMrgLineBlanks, at);
  if (next == std::string_view::npos || next == at) return false;
  const std::string_view expId = MrgLineWord(line, next);
  at = next + expId.size();
  // One separator, then the name whole.
  if (at >= line.size()) return false;
  // Only one blank is skipped, so a name may contain blanks or even start with one.
  const std::string_view file = line.substr(at + 1);
  if (file.empty() || file.size() > zyndcsMrgFile::kMaxFile) return false;
  out.merger = merger[0] - '0';
  out.expId = std::string(expId);
  out.file = std::string(file);
  return true;
}

std::string zyndcsMrgStatLine(int merger, int status, const std::string& text) {
  return std::string(kStatTag) + " " + std::to_string(merger) + " " + std::to_string(status) + " " +
         (text.empty() ? "-" : text);
}

bool zyndcsMrgStatRead(std::string_view line, zyndcsMrgStat& out) {
  if (line.substr(0, kStatTag.size()) != kStatTag) return false;
  const std::string_view rest = line.substr(kStatTag.size());
  // A bare tag passes here but fails below for lack of two numbers.
  if (!rest.empty() && rest.find_first_of(kMrgLineBlanks) != 0) return false;
  const auto numbers = zynbLeadNumbers(rest, 2);
  if (numbers.size() < 2 || numbers[0].beyond || numbers[1].beyond) return false;
  out.merger = numbers[0].value;
  out.status = numbers[1].value;
  const std::string_view text = zynbStrTrimView(rest.substr(numbers[1].end));
  out.hasText = !text.empty();
  // "-" stands for an empty text, yet hasText stays true, which sets it apart from a line that
  // ends after the status.
  out.text = text == "-" ? std::string() : std::string(text);
  return true;
}

std::string zyndcsMrgStandLine(int group) { return std::string(kExitTag) + " 0 " + std::to_string(group); }

bool zyndcsMrgStandRead(std::string_view line, int& group) {
  if (line.substr(0, kExitTag.size()) != kExitTag) return false;
  size_t at = line.find_first_not_of(kMrgLineBlanks, kExitTag.size());
  // The first field must be exactly "0", which is why the search below can go on from at + 1.
  if (at == std::string_view::npos || at == kExitTag.size() || MrgLineWord(line, at) != "0") return false;
  at = line.find_first_not_of(kMrgLineBlanks, at + 1);
  if (at == std::string_view::npos) {
    // A line without a group is accepted and reported as group 0, a value that a written group
    // can't have.
    group = 0;
    return true;
  }
  const std::string_view word = MrgLineWord(line, at);
  // Nothing may follow the group. The limit of ten characters keeps the sum below far inside long
  // long, so the range test after the loop sees the true value: 2147483647 passes, 2147483648 is
  // refused.
  if (line.find_first_not_of(kMrgLineBlanks, at + word.size()) != std::string_view::npos || word.size() > 10)
    return false;
  long long value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > INT_MAX) return false;
  group = static_cast<int>(value);
  return true;
}
