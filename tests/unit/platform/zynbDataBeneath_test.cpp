// Files inside a root directory reached in one step that no link redirects:
// names that stay below the root reach their folder, a link among the
// folders, a ".." or an absolute name are refused, both by the kernel's
// resolution and by the walk that stands in for it; a path is judged inside
// the root by its text; the "...In" writers never replace a file, never
// pass a link inside the root and leave no temporary file; a name of up to
// 255 bytes is replaced whole; and while a thread swaps a folder for a link
// to a folder outside, thousands of files are made and none lands outside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbFile.h"
#include "zynbTempDir.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t EntriesIn(const fs::path& dir) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++count;
  return count;
}

// A data directory "data" with a folder "sub", a link "out" to a folder
// beside the data directory, and a file there that must stay as it is.
class zynbDataBeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.Dir() / "data" / "sub");
    fs::create_directories(tmp_.Dir() / "canary");
    tmp_.Write("canary/x.fits", "precious");
    fs::create_directory_symlink(tmp_.Dir() / "canary", tmp_.Dir() / "data" / "out");
    root_ = tmp_.Path("data");
  }

  // A folder beneath the root and its leaf, by the kernel or by the walk.
  int Open(bool walk, const std::string& name, std::string& leaf, std::string& error) const {
    return walk ? zynbOpenBeneathByWalk(root_, name, leaf, error) : zynbOpenBeneath(root_, name, leaf, error);
  }

  zynbTempDir tmp_;
  std::string root_;
};

TEST_F(zynbDataBeneathTest, NamesReachTheirFolderOrAreRefused) {
  struct Case {
    const char* name;
    const char* leaf;    // the leaf reached, "" for a refusal
    const char* folder;  // where the leaf is made, relative to the temporary directory
    const char* error;   // the refusal's end
  };
  const Case cases[] = {
      {"a.fits", "a.fits", "data", ""},
      {"sub/a.fits", "a.fits", "data/sub", ""},
      {"sub//./a.fits", "a.fits", "data/sub", ""},
      {"out/x.fits", "", "", "/data/out/x.fits passes a symbolic link"},
      {"sub/../../canary/x.fits", "", "", " leads out of " },
      {"../canary/x.fits", "", "", " leads out of "},
      {"/etc/x.fits", "", "", " leads out of "},
      {"sub/", "", "", " names no file"},
      {"sub/.", "", "", " names no file"},
      {"", "", "", " names no file"},
      {"missing/a.fits", "", "", "No such file or directory"},
  };
  for (const bool walk : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(walk ? "walk: " : "kernel: ") + c.name);
      std::string leaf;
      std::string error;
      const int dir = Open(walk, c.name, leaf, error);
      if (c.leaf[0] == '\0') {
        EXPECT_EQ(dir, -1);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        continue;
      }
      ASSERT_GE(dir, 0) << error;
      EXPECT_EQ(leaf, c.leaf);
      const int fd = ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      EXPECT_GE(fd, 0);
      ::close(fd);
      ::close(dir);
      const fs::path made = tmp_.Dir() / c.folder / c.leaf;
      EXPECT_TRUE(fs::is_regular_file(made));
      fs::remove(made);
    }
  }
  EXPECT_EQ(Bytes(tmp_.Path("canary/x.fits")), "precious");
  EXPECT_EQ(EntriesIn(tmp_.Dir() / "canary"), 1u);
}

TEST_F(zynbDataBeneathTest, PathIsInsideTheRootByItsText) {
  fs::create_directory_symlink(tmp_.Dir() / "data", tmp_.Dir() / "alias");
  struct Case {
    std::string path;
    bool inside;
    const char* rest;
  };
  const Case cases[] = {
      {root_ + "/a.fits", true, "a.fits"},
      {root_ + "//sub/./a.fits", true, "sub/a.fits"},
      {root_ + "/out/x.fits", true, "out/x.fits"},  // refused later, when it is reached
      {tmp_.Path("alias") + "/a.fits", false, ""},  // not by its text (the root is given by its real path)
      {root_ + "/../data/a.fits", false, ""},
      {root_, false, ""},
      {root_ + "/", false, ""},
      {root_ + "/sub/.", false, ""},
      {tmp_.Path("database/a.fits"), false, ""},
      {"/etc/passwd", false, ""},
  };
  for (const Case& c : cases) {
    std::string rest;
    EXPECT_EQ(zynbPathInRoot(root_, c.path, rest), c.inside) << c.path;
    if (c.inside) {
      EXPECT_EQ(rest, c.rest) << c.path;
    }
  }
  // The root given through a link also matches paths under its real place.
  std::string rest;
  EXPECT_TRUE(zynbPathInRoot(tmp_.Path("alias"), root_ + "/a.fits", rest));
  EXPECT_TRUE(zynbPathInRoot(tmp_.Path("alias"), tmp_.Path("alias") + "/a.fits", rest));

  // A relative path is taken from the working directory.
  const fs::path was = fs::current_path();
  fs::current_path(tmp_.Dir());
  EXPECT_TRUE(zynbPathInRoot(root_, "data/sub/a.fits", rest));
  EXPECT_EQ(rest, "sub/a.fits");
  EXPECT_TRUE(zynbPathInRoot("data", root_ + "/a.fits", rest));
  fs::current_path(was);
}

TEST_F(zynbDataBeneathTest, WritersInsideTheRootNeverPassALinkNorReplace) {
  tmp_.Write("data/sub/old.fits", "older");
  const std::string old = root_ + "/sub/old.fits";
  const std::string through = root_ + "/out/x.fits";
  std::string error;

  std::string path = old;
  ASSERT_EQ(zynbWriteNewFileIn(root_, path, "new", error), 0) << error;
  EXPECT_EQ(path, root_ + "/sub/old.v2.fits");
  EXPECT_EQ(Bytes(old), "older");
  EXPECT_EQ(Bytes(path), "new");

  path = through;
  EXPECT_EQ(zynbCreateNewFileIn(root_, path, error), -1);
  EXPECT_EQ(error, through + " passes a symbolic link");
  EXPECT_EQ(zynbWriteNewFileIn(root_, path, "new", error), -1);
  EXPECT_EQ(zynbReplaceFileIn(root_, through, "new", error), -1);
  EXPECT_EQ(error, through + " passes a symbolic link");
  EXPECT_EQ(zynbOpenOwnFileIn(root_, through, zynbOwnFile::kAppend, error), -1);
  std::string to = through;
  EXPECT_EQ(zynbRenameToFreeIn(root_, old, to, error), -1);
  EXPECT_EQ(zynbRemoveFileIn(root_, through), -1);
  EXPECT_EQ(Bytes(tmp_.Path("canary/x.fits")), "precious");
  EXPECT_EQ(EntriesIn(tmp_.Dir() / "canary"), 1u);

  // A regular file is replaced whole, and nothing else stays in its folder.
  ASSERT_EQ(zynbReplaceFileIn(root_, old, "replaced", error), 0) << error;
  EXPECT_EQ(Bytes(old), "replaced");
  EXPECT_EQ(EntriesIn(tmp_.Dir() / "data" / "sub"), 2u);

  // A rename takes the next free version, in the form the path was given.
  to = root_ + "/sub/old.fits";
  path = root_ + "/sub/new.fits";
  ASSERT_EQ(zynbWriteNewFileIn(root_, path, "moved", error), 0) << error;
  ASSERT_EQ(zynbRenameToFreeIn(root_, path, to, error), 0) << error;
  EXPECT_EQ(to, root_ + "/sub/old.v3.fits");
  EXPECT_EQ(Bytes(to), "moved");
  EXPECT_EQ(zynbRemoveFileIn(root_, to), 0);
  EXPECT_FALSE(fs::exists(to));

  // Outside the root a path is opened as the path-based functions do.
  path = tmp_.Path("beside.fits");
  ASSERT_EQ(zynbWriteNewFileIn(root_, path, "beside", error), 0) << error;
  EXPECT_EQ(path, tmp_.Path("beside.fits"));
  ASSERT_EQ(zynbReplaceFileIn(root_, path, "again", error), 0) << error;
  EXPECT_EQ(Bytes(path), "again");
}

TEST_F(zynbDataBeneathTest, ReplaceRefusesWhatIsNoRegularFileAndLeavesNoTemporaryFile) {
  fs::create_symlink(tmp_.Dir() / "canary" / "x.fits", tmp_.Dir() / "data" / "sub" / "link.fits");
  fs::create_directory(tmp_.Dir() / "data" / "sub" / "dir.fits");
  std::string error;
  for (const char* name : {"link.fits", "dir.fits"}) {
    const std::string path = root_ + "/sub/" + name;
    EXPECT_EQ(zynbReplaceFileIn(root_, path, "new", error), -1) << name;
    EXPECT_EQ(error, "cannot save to " + path + " - not a regular file");
  }
  // A file its owner made read-only stays as it is (the rename alone would
  // need only the folder's permission); root may write anything.
  tmp_.Write("data/sub/ro.fits", "kept");
  fs::permissions(tmp_.Dir() / "data" / "sub" / "ro.fits", fs::perms::owner_read);
  const int refused = zynbReplaceFileIn(root_, root_ + "/sub/ro.fits", "new", error);
  if (::geteuid() != 0) {
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(Bytes(root_ + "/sub/ro.fits"), "kept");
  }
  EXPECT_EQ(EntriesIn(tmp_.Dir() / "data" / "sub"), 3u);
  EXPECT_EQ(Bytes(tmp_.Path("canary/x.fits")), "precious");
}

// Names up to the 255 bytes a file system takes per name are written and
// replaced whole, inside the root and outside it: the temporary copy beside
// the file never needs a longer name than the file itself may have. A node
// that may not be replaced is refused with a text that keeps its reason
// when it is fitted into an error buffer.
TEST_F(zynbDataBeneathTest, ReplaceWritesEveryNameAFileSystemTakesWhole) {
  fs::create_directories(tmp_.Dir() / "beside");
  const std::string inside = root_ + "/sub/";
  const std::string outside = tmp_.Path("beside") + "/";
  std::string accents;  // 254 bytes of two-byte characters and an "x"
  for (int i = 0; i < 127; ++i) accents += "\u00e9";
  accents += "x";
  struct Case {
    const char* what;
    std::string leaf;
  };
  const std::vector<Case> cases = {
      {"one character", "a"},
      {"32 characters", std::string(32, 'b')},
      {"33 characters", std::string(33, 'c')},
      {"245 characters", std::string(245, 'd')},
      {"246 characters", std::string(246, 'e')},
      {"255 characters", std::string(255, 'f')},
      {"255 bytes of UTF-8", accents},
  };
  for (const std::string& folder : {inside, outside}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (folder == inside ? " inside" : " outside"));
      ASSERT_LE(k.leaf.size(), 255u);
      const std::string path = folder + k.leaf;
      std::string error;
      EXPECT_EQ(zynbReplaceFileIn(root_, path, "new", error), 0) << error;
      EXPECT_EQ(zynbReplaceFileIn(root_, path, "replaced", error), 0) << error;
      EXPECT_EQ(Bytes(path), "replaced");
      EXPECT_EQ(EntriesIn(folder), 1u);
      fs::remove(path);

      fs::create_directory(path);
      EXPECT_EQ(zynbReplaceFileIn(root_, path, "new", error), -1);
      EXPECT_EQ(error, "cannot save to " + path + " - not a regular file");
      const std::string fitted = zynbErrFit(zynbErrAboutFile(path, error));
      EXPECT_LE(fitted.size(), kZynbErrBuffer);
      EXPECT_TRUE(fitted.ends_with(" - not a regular file")) << fitted;
      EXPECT_EQ(EntriesIn(folder), 1u);
      fs::remove(path);
    }
  }
  EXPECT_EQ(Bytes(tmp_.Path("canary/x.fits")), "precious");
}

// While a thread exchanges the folder "sub" with a link to the canary
// folder, files are made under "sub/" by the kernel's resolution and by the
// walk: every one lands in the real folder (under whichever name it has at
// the moment) or is refused, and none outside.
TEST_F(zynbDataBeneathTest, FolderSwappedForALinkNeverLeadsOutside) {
  fs::create_directory_symlink(tmp_.Dir() / "canary", tmp_.Dir() / "data" / "swap");
  const std::string sub = root_ + "/sub";
  const std::string swap = root_ + "/swap";
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) swaps.fetch_add(1);
    }
  });
  constexpr int kFiles = 3000;
  int made = 0;
  zynbDataFolder kept;
  for (int i = 0; i < kFiles; ++i) {
    std::string error;
    if (i % 3 == 2) {
      if (i % 24 == 2) kept.Forget();
      std::string path = sub + "/x.fits";
      const int fd = kept.CreateNewFile(root_, path, error);
      if (fd >= 0) {
        ++made;
        ::close(fd);
      }
      continue;
    }
    if (i % 3 == 0) {
      std::string path = sub + "/x.fits";
      const int fd = zynbCreateNewFileIn(root_, path, error);
      if (fd >= 0) {
        ++made;
        ::close(fd);
      }
      continue;
    }
    std::string leaf;
    const int dir = zynbOpenBeneathByWalk(root_, "sub/x.fits", leaf, error);
    if (dir < 0) continue;
    for (int n = 1; n < kFiles; ++n) {
      const int fd = ::openat(dir, zynbVersionName(leaf, n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        ++made;
        ::close(fd);
        break;
      }
    }
    ::close(dir);
  }
  stop.store(true);
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(made, 0);
  EXPECT_EQ(EntriesIn(tmp_.Dir() / "canary"), 1u);
  EXPECT_EQ(Bytes(tmp_.Path("canary/x.fits")), "precious");
  const fs::path real = fs::is_symlink(sub) ? fs::path(swap) : fs::path(sub);
  EXPECT_EQ(EntriesIn(real), static_cast<size_t>(made));
}

}  // namespace
