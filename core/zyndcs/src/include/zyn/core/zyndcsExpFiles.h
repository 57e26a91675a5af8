// The files an exposure is about to make, as its start checks them: every
// name must pass whole to the event line, the merge queue and the merger
// (zyndcsFileNameLimit.h), and it is judged by the name the file will
// really get - the version of a taken name its writer will take, and the
// merged file's own version.
//
// The acquisition proxy describes its files (zyndcsACQ::ExpFiles) by the
// rules of its writers; the server's start (ExpNamesCheck_) asks
// zyndcsExpFileTooLong for each of them, which finds the versions with the
// writers' own walk over them (zynbDataFolder::FreeVersion), so the name
// checked is the name made unless another program takes it meanwhile.
#pragma once

#include <functional>
#include <string>
#include <vector>

class zynbDataFolder;

// A file an exposure makes, or a numbered series of them (the single frames
// of one type, numbered 1 to its break count).
struct zyndcs_expfile_t {
  // What the merger makes of the file when the exposure's list hands it on.
  enum class Merge {
    kNone,
    kHeader,   // a header of frames the process keeps: merged into zyndcsMergedName of it
    kInPlace,  // a multi-extension file with kept frames: merged into its next version
  };
  // The name of file k (1..count) as its writer forms it; no name is
  // longer than the last one (a series differs only in its numbers).
  std::function<std::string(int)> name;
  int count = 1;
  bool versioned = true;  // false: rewritten in place, never a version (the temporary copy)
  Merge merge = Merge::kNone;
};

// The names file `k` of `files` and the file merged from it get when they
// are made now: the name its writer forms, taken as the first free version
// of it beneath the data directory `root` (looked up in `folder`, which the
// caller keeps for the files of one exposure), then the merged file's name
// taken as its merger takes it. A name whose every version stays within the
// limit is not looked up. A name that cannot be looked up (its folder is
// missing, a link on its way) is given as the writer forms it: the writer
// then fails with its own reason.
std::vector<std::string> zyndcsTakenNames(const zyndcs_expfile_t& files, int k, zynbDataFolder& folder,
                                          const std::string& root);

// The first of the names zyndcsTakenNames gives for the files of `files`
// that is longer than kZyndcsMaxFileName, or "" when all fit. A series
// whose last form leaves room for every version is judged by that form
// alone, without a look at each number.
std::string zyndcsExpFileTooLong(const zyndcs_expfile_t& files, zynbDataFolder& folder, const std::string& root);
