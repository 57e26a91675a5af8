// The kept folder of a series of data files: files land beneath the root
// and take the next free version of a taken name, whatever holds it; a
// folder swapped for a link after it was reached keeps taking the files
// (the descriptor pins it) until it is forgotten, and is refused then; a
// changed folder or root, or a kept folder removed and made again, is
// resolved again; renames, removals and the
// writer's own files go through the same folder; the look-up of the version
// a create would take foresees it without making or opening anything; the
// regular files of a folder are read from the kept descriptor, every time
// from the first entry, and never through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbDataFolder.h"
#include "zynbTempDir.h"

namespace {

namespace fs = std::filesystem;

std::string FolderBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t FolderEntries(const fs::path& dir) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++count;
  return count;
}

// A data directory "data" with the folders "sub" and "sub2", and a folder
// "canary" beside it with a file that must stay as it is.
class zynbDataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.Dir() / "data" / "sub");
    fs::create_directories(tmp_.Dir() / "data" / "sub2");
    fs::create_directories(tmp_.Dir() / "canary");
    tmp_.Write("canary/x.fits", "precious");
    root_ = tmp_.Path("data");
  }

  // Creates `path` through the kept folder and writes `text` into it; the
  // name taken, or "" when refused (the reason in error_).
  std::string Make(const std::string& root, const std::string& path, const std::string& text = "new") {
    std::string taken = path;
    const int fd = folder_.CreateNewFile(root, taken, error_);
    if (fd < 0) return {};
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    return taken;
  }

  void ExpectCanaryUntouched() const {
    EXPECT_EQ(FolderBytes(tmp_.Dir() / "canary" / "x.fits"), "precious");
    EXPECT_EQ(FolderEntries(tmp_.Dir() / "canary"), 1u);
  }

  zynbTempDir tmp_;
  std::string root_;
  zynbDataFolder folder_;
  std::string error_;
};

TEST_F(zynbDataFolderTest, FilesLandBeneathTheRootUnderTheFirstFreeVersion) {
  const fs::path sub = tmp_.Dir() / "data" / "sub";
  tmp_.Write("data/sub/file.fits", "older");
  fs::create_symlink(tmp_.Dir() / "canary" / "x.fits", sub / "link.fits");
  fs::create_symlink(tmp_.Dir() / "canary" / "gone.fits", sub / "dangling.fits");
  fs::create_directory(sub / "dir.fits");
  ASSERT_EQ(::mkfifo((sub / "fifo.fits").c_str(), 0600), 0);
  struct Case {
    const char* name;   // in sub/
    const char* taken;  // the name the file gets
  };
  const Case cases[] = {
      {"free.fits", "free.fits"},       {"file.fits", "file.v2.fits"}, {"link.fits", "link.v2.fits"},
      {"dangling.fits", "dangling.v2.fits"}, {"dir.fits", "dir.v2.fits"}, {"fifo.fits", "fifo.v2.fits"},
      {"free.fits", "free.v2.fits"},    {"noext", "noext"},            {"noext", "noext.v2"},
  };
  for (const Case& c : cases) {
    const std::string taken = Make(root_, root_ + "/sub/" + c.name, c.name);
    EXPECT_EQ(taken, root_ + "/sub/" + c.taken) << c.name << ": " << error_;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(sub / c.taken))) << c.name;
    EXPECT_EQ(FolderBytes(sub / c.taken), c.name);
    EXPECT_TRUE(folder_.Kept());
  }
  EXPECT_EQ(FolderBytes(sub / "file.fits"), "older");
  EXPECT_TRUE(fs::is_symlink(sub / "link.fits"));
  EXPECT_TRUE(fs::is_symlink(sub / "dangling.fits"));
  EXPECT_FALSE(fs::exists(tmp_.Dir() / "canary" / "gone.fits"));
  EXPECT_TRUE(fs::is_directory(sub / "dir.fits"));
  ExpectCanaryUntouched();

  // A name of the root itself, in the form it was given; a path outside the
  // root as the path-based functions open it; a path that names no file is
  // refused as the uncached functions refuse it.
  EXPECT_EQ(Make(root_, root_ + "/top.fits"), root_ + "/top.fits");
  EXPECT_EQ(Make(root_, tmp_.Path("beside.fits")), tmp_.Path("beside.fits"));
  EXPECT_EQ(Make(root_, tmp_.Path("beside.fits")), tmp_.Path("beside.v2.fits"));
  EXPECT_EQ(Make(root_, root_ + "/sub/"), "");
}

// The descriptor pins the folder it reached: renamed away and replaced by a
// link to the canary folder, it keeps taking the files (and their removal
// and renames) until it is forgotten; then the link is refused.
TEST_F(zynbDataFolderTest, FolderSwappedForALinkAfterItWasReachedNeverRedirects) {
  const fs::path data = tmp_.Dir() / "data";
  ASSERT_EQ(Make(root_, root_ + "/sub/a.fits"), root_ + "/sub/a.fits") << error_;
  fs::rename(data / "sub", data / "moved");
  fs::create_directory_symlink(tmp_.Dir() / "canary", data / "sub");

  EXPECT_EQ(Make(root_, root_ + "/sub/x.fits", "pinned"), root_ + "/sub/x.fits") << error_;
  EXPECT_EQ(FolderBytes(data / "moved" / "x.fits"), "pinned");
  std::string to = root_ + "/sub/a.fits";
  ASSERT_EQ(folder_.RenameToFree(root_, root_ + "/sub/x.fits", to, error_), 0) << error_;
  EXPECT_EQ(to, root_ + "/sub/a.v2.fits");
  EXPECT_EQ(FolderBytes(data / "moved" / "a.v2.fits"), "pinned");
  EXPECT_EQ(folder_.RemoveFile(root_, root_ + "/sub/a.v2.fits"), 0);
  EXPECT_FALSE(fs::exists(data / "moved" / "a.v2.fits"));
  std::string why;
  const int own = folder_.OpenOwnFile(root_, root_ + "/sub/x.fits", zynbOwnFile::kReplace, why);
  EXPECT_GE(own, 0) << why;
  ::close(own);
  EXPECT_TRUE(fs::is_regular_file(data / "moved" / "x.fits"));
  ExpectCanaryUntouched();

  folder_.Forget();
  EXPECT_FALSE(folder_.Kept());
  EXPECT_EQ(Make(root_, root_ + "/sub/y.fits"), "");
  EXPECT_EQ(error_, root_ + "/sub/y.fits passes a symbolic link");
  EXPECT_FALSE(folder_.Kept());
  EXPECT_EQ(folder_.RemoveFile(root_, root_ + "/sub/x.fits"), -1);
  ExpectCanaryUntouched();
}

// Another folder text or another root is resolved again: the files of
// "sub2" land there, a kept folder removed and made again is reached
// afresh, and a path that the admin's own open (no root) may
// take through a link is refused once it lies inside the root.
TEST_F(zynbDataFolderTest, AnotherFolderOrRootIsResolvedAgain) {
  const fs::path data = tmp_.Dir() / "data";
  ASSERT_EQ(Make(root_, root_ + "/sub/a.fits"), root_ + "/sub/a.fits") << error_;
  ASSERT_EQ(Make(root_, root_ + "/sub2/a.fits"), root_ + "/sub2/a.fits") << error_;
  EXPECT_TRUE(fs::is_regular_file(data / "sub2" / "a.fits"));
  ASSERT_EQ(Make(root_, root_ + "/sub/a.fits"), root_ + "/sub/a.v2.fits") << error_;
  EXPECT_EQ(FolderEntries(data / "sub"), 2u);
  EXPECT_EQ(FolderEntries(data / "sub2"), 1u);

  // A kept folder removed and made again at its name is reached afresh.
  fs::remove_all(data / "sub");
  fs::create_directory(data / "sub");
  ASSERT_EQ(Make(root_, root_ + "/sub/a.fits"), root_ + "/sub/a.fits") << error_;
  EXPECT_TRUE(fs::is_regular_file(data / "sub" / "a.fits"));
  fs::remove_all(data / "sub");
  std::string why;
  EXPECT_EQ(folder_.OpenOwnFile(root_, root_ + "/sub/own.fits", zynbOwnFile::kAppend, why), -1);
  EXPECT_EQ(why, "No such file or directory");
  fs::create_directory(data / "sub");
  const int own = folder_.OpenOwnFile(root_, root_ + "/sub/own.fits", zynbOwnFile::kAppend, why);
  EXPECT_GE(own, 0) << why;
  ::close(own);
  ASSERT_EQ(Make(root_, root_ + "/sub/a.fits"), root_ + "/sub/a.fits") << error_;
  ASSERT_EQ(Make(root_, root_ + "/sub/a.fits"), root_ + "/sub/a.v2.fits") << error_;

  fs::create_directory_symlink(tmp_.Dir() / "canary", data / "out");
  const std::string through = root_ + "/out/made.fits";
  EXPECT_EQ(Make("", through), through) << error_;
  EXPECT_TRUE(fs::is_regular_file(tmp_.Dir() / "canary" / "made.fits"));
  fs::remove(tmp_.Dir() / "canary" / "made.fits");
  EXPECT_EQ(Make(root_, through), "");
  EXPECT_EQ(error_, through + " passes a symbolic link");
  ExpectCanaryUntouched();

  // A rename into another folder is resolved as zynbRenameToFreeIn does.
  std::string to = root_ + "/sub2/a.fits";
  ASSERT_EQ(folder_.RenameToFree(root_, root_ + "/sub/a.fits", to, error_), 0) << error_;
  EXPECT_EQ(to, root_ + "/sub2/a.v2.fits");
  to = root_ + "/out/a.fits";
  EXPECT_EQ(folder_.RenameToFree(root_, root_ + "/sub/a.v2.fits", to, error_), -1);
  EXPECT_TRUE(fs::exists(data / "sub" / "a.v2.fits"));
  ExpectCanaryUntouched();
}

// The look-up that foresees a writer's choice: for every kind of node at a
// name (and at its versions) it gives the version the next create then
// takes, makes and opens nothing (a FIFO is not waited on, a link's
// target not touched), counts the name itself as taken from version 2 on,
// and refuses a folder that passes a link or is missing.
TEST_F(zynbDataFolderTest, FreeVersionIsTheVersionTheNextCreateTakes) {
  const fs::path sub = tmp_.Dir() / "data" / "sub";
  tmp_.Write("data/sub/file.fits", "older");
  tmp_.Write("data/sub/file.v2.fits", "older");
  fs::create_symlink(tmp_.Dir() / "canary" / "x.fits", sub / "link.fits");
  fs::create_symlink(tmp_.Dir() / "canary" / "gone.fits", sub / "dangling.fits");
  fs::create_directory(sub / "dir.fits");
  ASSERT_EQ(::mkfifo((sub / "fifo.fits").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((sub / "fifo.v2.fits").c_str(), 0600), 0);
  struct Case {
    const char* name;  // in sub/
    int from;
    const char* version;
  };
  const Case cases[] = {
      // From version 1 the version is then made, so the later rows see it.
      {"free.fits", 2, "free.v2.fits"},  {"free.fits", 1, "free.fits"},         {"file.fits", 2, "file.v3.fits"},
      {"file.fits", 1, "file.v3.fits"},  {"link.fits", 1, "link.v2.fits"},      {"dangling.fits", 1, "dangling.v2.fits"},
      {"dir.fits", 1, "dir.v2.fits"},    {"fifo.fits", 1, "fifo.v3.fits"},      {"file.v3.fits", 2, "file.v3.v2.fits"},
      {"noext", 1, "noext"},
  };
  for (const Case& c : cases) {
    const size_t before = FolderEntries(sub);
    std::string version = root_ + "/sub/" + c.name;
    ASSERT_EQ(folder_.FreeVersion(root_, version, c.from, error_), 0) << c.name << ": " << error_;
    EXPECT_EQ(version, root_ + "/sub/" + c.version) << c.name << " from " << c.from;
    EXPECT_EQ(FolderEntries(sub), before) << c.name;
    if (c.from == 1) {
      EXPECT_EQ(Make(root_, root_ + "/sub/" + c.name), version) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(tmp_.Dir() / "canary" / "gone.fits"));
  ExpectCanaryUntouched();

  fs::create_directory_symlink(tmp_.Dir() / "canary", tmp_.Dir() / "data" / "out");
  std::string through = root_ + "/out/x.fits";
  EXPECT_EQ(folder_.FreeVersion(root_, through, 1, error_), -1);
  EXPECT_EQ(error_, root_ + "/out/x.fits passes a symbolic link");
  std::string missing = root_ + "/none/x.fits";
  EXPECT_EQ(folder_.FreeVersion(root_, missing, 1, error_), -1);
  EXPECT_EQ(error_, "No such file or directory");
  ExpectCanaryUntouched();
}

// The regular files of a folder, the frames of a queue dump among them:
// nodes of other kinds are passed by; a second read through the kept folder
// lists them all again (its copy of the descriptor shares the position an
// earlier read left at the end); a folder beneath the root that is a link is
// refused by name, and a folder outside the root is read by its path.
TEST_F(zynbDataFolderTest, RegularFilesAreReadFromTheKeptFolderEveryTime) {
  const fs::path sub = tmp_.Dir() / "data" / "sub";
  tmp_.Write("data/sub/7_1_2_0_2.frm", "frame");
  tmp_.Write("data/sub/7_1_2_1_2.frm", "frame");
  fs::create_symlink(tmp_.Dir() / "canary" / "x.fits", sub / "7_1_2_2_2.frm");
  fs::create_directory(sub / "7_1_2_3_2.frm");
  ASSERT_EQ(::mkfifo((sub / "7_1_2_4_2.frm").c_str(), 0600), 0);
  const std::vector<std::string> frames = {"7_1_2_0_2.frm", "7_1_2_1_2.frm"};
  const std::string named = root_ + "/sub/7_1_2_*_2.frm";
  for (int read = 1; read <= 2; ++read) {
    std::vector<std::string> names;
    ASSERT_EQ(folder_.RegularFiles(root_, named, names, error_), 0) << error_;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, frames) << "read " << read;
  }

  fs::create_directory_symlink(tmp_.Dir() / "canary", tmp_.Dir() / "data" / "lk");
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(folder_.RegularFiles(root_, root_ + "/lk/x.frm", names, error_), -1);
  EXPECT_EQ(error_, root_ + "/lk/x.frm passes a symbolic link");
  EXPECT_TRUE(names.empty());

  const std::string outside = (tmp_.Dir() / "canary" / "x.frm").string();
  ASSERT_EQ(folder_.RegularFiles(root_, outside, names, error_), 0) << error_;
  EXPECT_EQ(names, std::vector<std::string>{"x.fits"});
  ExpectCanaryUntouched();
}

}  // namespace
