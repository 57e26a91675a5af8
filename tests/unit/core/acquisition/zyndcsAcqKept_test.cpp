// Files at a kept frame's names that were there before its exposure (or
// its process) began are not its frames:
// - the mark parts files changed before it from those changed after it,
//   also within one tick of the kernel's coarse clock, which stamps files;
// - counted and removed are only the files changed after the record's
//   mark - written anew, or renamed over an older file - never one that
//   stood before, even with a modification time set forward; those stay
//   byte for byte.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcs_kept_t.h"
#include "zynb/zynbDataFolder.h"
#include "zynbTempDir.h"

namespace {

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A file written before a mark never shows as changed after it, one written
// after always does: the writes follow the mark (or precede it) at once,
// well within a tick of the coarse clock.
TEST(KeptMark, PartsFilesChangedBeforeFromThoseChangedAfter) {
  zynbTempDir tmp;
  for (int round = 0; round < 20; ++round) {
    const std::string before = tmp.Write("before" + std::to_string(round), "old");
    const int64_t mark = zyndcsKeptMark();
    const std::string after = tmp.Write("after" + std::to_string(round), "new");
    EXPECT_FALSE(zyndcsKeptChangedAfter(Stat(before), mark)) << round;
    EXPECT_TRUE(zyndcsKeptChangedAfter(Stat(after), mark)) << round;
  }
}

// How a file came to stand at a frame's name, and whether it is the frame.
struct Standing {
  const char* name;
  bool olderFile;      // a file stood at the name before the mark
  bool writtenAfter;   // the process wrote the name after it (a new file renamed over it)
  bool mtimeForward;   // the older file's modification time set an hour ahead, before the mark
  bool counts;
};

TEST(KeptFiles, OnlyFilesChangedAfterTheMarkAreCountedAndRemoved) {
  const std::vector<Standing> cases = {
      {"new frame", false, true, false, true},
      {"frame renamed over an older file", true, true, false, true},
      {"older file", true, false, false, false},
      {"older file dated forward", true, false, true, false},
  };
  zynbTempDir tmp;
  std::filesystem::create_directories(tmp.Dir() / "kept");
  auto name = [](size_t i) { return "kept/" + std::to_string(i) + "_1_2_0_0.frm"; };
  auto path = [&](size_t i) { return tmp.Path(name(i)); };
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].olderFile) continue;
    tmp.Write(name(i), "an older frame");
    if (cases[i].mtimeForward) {
      const struct timespec ahead = {::time(nullptr) + 3600, 0};
      const struct timespec times[2] = {ahead, ahead};
      ASSERT_EQ(::utimensat(AT_FDCWD, path(i).c_str(), times, 0), 0);
    }
  }
  const int64_t mark = zyndcsKeptMark();
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].writtenAfter) continue;
    const std::string part = tmp.Write("kept/frame.part", "this exposure's frame");
    ASSERT_EQ(std::rename(part.c_str(), path(i).c_str()), 0);
  }

  zynbDataFolder folder;
  for (size_t i = 0; i < cases.size(); ++i) {
    zyndcs_kept_t kept;
    kept.path = path(i);
    kept.since = mark;
    EXPECT_EQ(zyndcsKeptStanding(folder, tmp.Dir().string(), kept), cases[i].counts ? 1U : 0U) << cases[i].name;
    const std::string before = Content(path(i));
    EXPECT_EQ(zyndcsKeptRemove(folder, tmp.Dir().string(), kept), cases[i].counts ? 1U : 0U) << cases[i].name;
    if (cases[i].counts)
      EXPECT_FALSE(std::filesystem::exists(path(i))) << cases[i].name;
    else
      EXPECT_EQ(Content(path(i)), before) << cases[i].name;
  }
}

}  // namespace
