// Pieces that the keyword tables and life cycles of the camera-head and
// detector modules share (DADI, GEOSNAP, ZODU): the identity keywords every
// module answers, T/F flags, real values that must be finite, and the
// eight-entry lists of instruction files.
//
// Results follow the modules: Success() (0) or Failure() with the text in
// the module's error buffer; nothing is stored on a failure.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/dfe/zynbMOD.h"

namespace zyndcs_dev {

// The longest resolved path a file entry keeps; longer ones are refused
// instead of being cut, because a cut path names another file.
constexpr size_t kMaxPath = 255;
constexpr int kMaxFiles = 8;
// Milliseconds the sequencer waits after each stop.
constexpr int kPostStopWaitMs = 50;

// "T" gives 1, "F" 0; anything else fails with "invalid parameter value".
int ParseFlag(zynbOBJ& obj, const char* value, int& flag);
// A finite real (blanks around allowed); anything else fails with
// "invalid parameter value".
int ParseReal(zynbOBJ& obj, const char* value, double& out);
// An integer in any notation of the keyword parser; "invalid parameter
// value" otherwise.
int ParseInt(zynbOBJ& obj, const char* value, int& out);

// The identity keywords every module answers under its family name
// `family` ("DET.DADI"): NAME, DEVIDX, BOARDID and ROUTE (zyndcsModIdent.h).
// True when `key` is one of them; `out` holds the answer.
bool IdentityKey(const zynbMOD& mod, std::string_view family, std::string_view key, std::string& out);

// Eight instruction files, entries 1..8; empty entries are skipped.
class FileList {
 public:
  // Entry `index` (1..8) becomes the resolved `value`, kept with who names
  // it (zynbInstrFile::Stored), or empty for a none value. "index out of range [1, 8]", the
  // resolver's text, or "file name too long" (a resolved path above 255
  // characters); the entry stays. `key` is the keyword without the entry's
  // number ("DET.DADI1.INITFILE"), for the text of a file no longer judged.
  int Set(zynbOBJ& obj, int index, const char* value, std::string_view key);
  // Entry `index`, empty outside 1..8.
  const std::string& Get(int index) const;
  // The non-empty entries in order: what the module runs of this list.
  std::vector<zynbInstrFile> Files() const;

 private:
  std::array<zynbInstrFile, kMaxFiles> file_{};
};

// Resolves a configuration file name for a single path field (the gain map):
// the resolver's text or "file name too long"; `path` is only written on
// success.
int ResolvePath(zynbOBJ& obj, const char* value, std::string& path);

// One line to the object's verbose output and its log, as their levels
// allow.
void Say(zynbOBJ& obj, const std::string& text);

}  // namespace zyndcs_dev
