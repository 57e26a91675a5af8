// Key files of System V records: what stands at the name decides whether it
// is taken (only a regular file of one name, of this user where asked; a
// FIFO refused at once), a missing file is made only where asked, and the
// key made from the open file is the one ftok gives for its name.
#include "zynb/zynbShmKey.h"

#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynbTempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProjectId = 31;

struct KeyCase {
  const char* label;
  std::function<void(zynbTempDir&, const std::string&)> plant;
  zynbShmKeyRule rule;
  const char* refusal;  // after the path; nullptr: taken
  bool created;
};

TEST(ShmKeyFile, OnlyARegularFileOfOneNameIsTakenAndMadeOnlyWhereAsked) {
  const auto nothing = [](zynbTempDir&, const std::string&) {};
  const auto regular = [](zynbTempDir& dir, const std::string& at) { fs::copy_file(dir.Write("src", "x"), at); };
  const std::vector<KeyCase> cases = {
      {"missing, made", nothing, {true, 0600, true}, nullptr, true},
      {"missing, not made", nothing, {}, ": No such file or directory", false},
      {"regular file", regular, {true, 0600, true}, nullptr, false},
      {"FIFO", [](zynbTempDir&, const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
       {true, 0600, false}, " is not a regular file", false},
      {"symbolic link", [](zynbTempDir& dir, const std::string& at) { fs::create_symlink(dir.Write("t", "x"), at); },
       {true, 0600, false}, " is a symbolic link", false},
      {"dangling link", [](zynbTempDir& dir, const std::string& at) { fs::create_symlink(dir.Path("none"), at); },
       {true, 0600, false}, " is a symbolic link", false},
      {"second name", [](zynbTempDir& dir, const std::string& at) { fs::create_hard_link(dir.Write("t", "x"), at); },
       {}, " has another name (hard link)", false},
      {"directory", [](zynbTempDir&, const std::string& at) { fs::create_directory(at); }, {},
       " is not a regular file", false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.label);
    zynbTempDir dir;
    const std::string path = dir.Path("key");
    c.plant(dir, path);
    const bool planted = fs::exists(fs::symlink_status(path));
    bool created = !c.created;
    std::string error;
    const int fd = zynbShmKeyOpen(path, c.rule, created, error);
    if (c.refusal == nullptr) {
      ASSERT_GE(fd, 0) << error;
      EXPECT_EQ(created, c.created);
      EXPECT_EQ(zynbShmKeyOf(fd, kProjectId), ftok(path.c_str(), kProjectId));
      ::close(fd);
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      if (c.created) {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      }
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_FALSE(created);
      EXPECT_EQ(error, path + c.refusal);
      // The node stays as it was (or stays absent).
      EXPECT_EQ(fs::exists(fs::symlink_status(path)), planted);
    }
  }
}

TEST(ShmKeyFile, AnotherUsersFileIsRefusedOnlyWhereAsked) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  zynbTempDir dir;
  const std::string path = dir.Write("key", "theirs");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  bool created = false;
  std::string error;
  EXPECT_EQ(zynbShmKeyOpen(path, {false, 0600, true}, created, error), -1);
  EXPECT_EQ(error, path + " belongs to another user");
  const int fd = zynbShmKeyOpen(path, {}, created, error);
  ASSERT_GE(fd, 0) << error;
  ::close(fd);
}

}  // namespace
