// Opening data files without replacing, following or writing through
// anything: for each kind of node that can stand at a file's name (an older
// regular file, a symbolic link to a file outside, a dangling link, a hard
// link of a file outside, a FIFO, a directory) a new file takes the next
// free version and leaves the node as it was; a file rewritten in place is
// refused unless it is a regular file with a single name; a rename never
// replaces its target. The outside file's content and the node's kind are
// read back after every call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "zynb/zynbDataFile.h"
#include "zynbTempDir.h"

namespace {

namespace fs = std::filesystem;

std::string DataFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// What stands at the name "data.fits" before the call.
enum class Node { kRegular, kSymlink, kDangling, kHardlink, kFifo, kDirectory };

struct NodeCase {
  const char* label;
  Node node;
};

const NodeCase kNodes[] = {
    {"older regular file", Node::kRegular}, {"symbolic link", Node::kSymlink},
    {"dangling link", Node::kDangling},     {"hard link", Node::kHardlink},
    {"FIFO", Node::kFifo},                  {"directory", Node::kDirectory},
};

// A data directory and, beside it, the file an attacker wants written.
class zynbDataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp_.Dir() / "data");
    outside_ = tmp_.Write("outside.txt", "precious");
  }

  std::string DataPath(const char* name) const { return (tmp_.Dir() / "data" / name).string(); }

  // Puts `node` at `path`.
  void Plant(Node node, const std::string& path) {
    switch (node) {
      case Node::kRegular:
        tmp_.Write("data/" + fs::path(path).filename().string(), "older");
        break;
      case Node::kSymlink:
        fs::create_symlink(outside_, path);
        break;
      case Node::kDangling:
        fs::create_symlink(tmp_.Path("nowhere.txt"), path);
        break;
      case Node::kHardlink:
        fs::create_hard_link(outside_, path);
        break;
      case Node::kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Node::kDirectory:
        fs::create_directory(path);
        break;
    }
  }

  // The node at `path` is what Plant made, and the outside file is intact.
  void ExpectUntouched(Node node, const std::string& path, const char* label) {
    const fs::file_status st = fs::symlink_status(path);
    switch (node) {
      case Node::kRegular:
        EXPECT_EQ(DataFileBytes(path), "older") << label;
        break;
      case Node::kSymlink:
      case Node::kDangling:
        EXPECT_TRUE(fs::is_symlink(st)) << label;
        break;
      case Node::kHardlink:
        EXPECT_EQ(fs::hard_link_count(path), 2u) << label;
        break;
      case Node::kFifo:
        EXPECT_TRUE(fs::is_fifo(st)) << label;
        break;
      case Node::kDirectory:
        EXPECT_TRUE(fs::is_directory(st)) << label;
        break;
    }
    EXPECT_EQ(DataFileBytes(outside_), "precious") << label;
    EXPECT_FALSE(fs::exists(tmp_.Path("nowhere.txt"))) << label;
  }

  zynbTempDir tmp_;
  std::string outside_;
};

TEST(zynbVersionName, GoesBeforeTheExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    int n;
    const char* name;
  };
  const Case cases[] = {
      {"/d/zyn_DIT_1.fits", 1, "/d/zyn_DIT_1.fits"},
      {"/d/zyn_DIT_1.fits", 0, "/d/zyn_DIT_1.fits"},
      {"/d/zyn_DIT_1.fits", 2, "/d/zyn_DIT_1.v2.fits"},
      {"/d/zyn0001.lst", 13, "/d/zyn0001.v13.lst"},
      {"zyn.hdr", 3, "zyn.v3.hdr"},
      {"/d.x/zyn", 2, "/d.x/zyn.v2"},  // a dot in a directory is no extension
      {"/d/.hidden", 2, "/d/.hidden.v2"},
      {"noext", 2, "noext.v2"},
  };
  for (const Case& c : cases) EXPECT_EQ(zynbVersionName(c.path, c.n), c.name) << c.path << " " << c.n;
}

TEST_F(zynbDataFileTest, NewFileTakesAFreeNameAndLeavesWhatHeldItsName) {
  for (const NodeCase& c : kNodes) {
    SCOPED_TRACE(c.label);
    const std::string wanted = DataPath("data.fits");
    Plant(c.node, wanted);
    std::string path = wanted;
    std::string error;
    const int fd = zynbCreateNewFile(path, error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(path, DataPath("data.v2.fits"));
    EXPECT_TRUE(WriteAll(fd, "new"));
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(DataFileBytes(path), "new");
    ExpectUntouched(c.node, wanted, c.label);
    fs::remove_all(wanted);
    fs::remove(path);
  }
}

TEST_F(zynbDataFileTest, NewFileSkipsEveryTakenVersion) {
  const std::string wanted = DataPath("zyn.fits");
  tmp_.Write("data/zyn.fits", "1");
  fs::create_symlink(outside_, DataPath("zyn.v2.fits"));
  tmp_.Write("data/zyn.v3.fits", "3");
  std::string path = wanted;
  std::string error;
  const int fd = zynbCreateNewFile(path, error);
  ASSERT_GE(fd, 0) << error;
  ::close(fd);
  EXPECT_EQ(path, DataPath("zyn.v4.fits"));
  EXPECT_EQ(DataFileBytes(wanted), "1");
  EXPECT_EQ(DataFileBytes(DataPath("zyn.v3.fits")), "3");
  EXPECT_EQ(DataFileBytes(outside_), "precious");

  // A free name is taken as it is.
  path = DataPath("other.fits");
  const int other = zynbCreateNewFile(path, error);
  ASSERT_GE(other, 0) << error;
  ::close(other);
  EXPECT_EQ(path, DataPath("other.fits"));
}

TEST_F(zynbDataFileTest, NewFileInAMissingDirectoryGivesTheSystemsReason) {
  std::string path = DataPath("missing/zyn.fits");
  std::string error;
  EXPECT_EQ(zynbCreateNewFile(path, error), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(path, DataPath("missing/zyn.fits"));
}

TEST_F(zynbDataFileTest, OwnFileIsRefusedUnlessRegularWithOneName) {
  for (const NodeCase& c : kNodes) {
    SCOPED_TRACE(c.label);
    const std::string path = DataPath("scratch.fits");
    Plant(c.node, path);
    for (const zynbOwnFile how : {zynbOwnFile::kReplace, zynbOwnFile::kAppend}) {
      std::string error;
      const int fd = zynbOpenOwnFile(path, how, error);
      if (c.node == Node::kRegular) {
        ASSERT_GE(fd, 0) << error;
        EXPECT_TRUE(WriteAll(fd, "+"));
        ::close(fd);
        continue;
      }
      EXPECT_EQ(fd, -1);  // (a FIFO without a reader would hold a plain open for ever)
      const char* why = c.node == Node::kSymlink || c.node == Node::kDangling ? " is a symbolic link"
                        : c.node == Node::kHardlink                            ? " has another name (hard link)"
                                                                               : " is not a regular file";
      EXPECT_EQ(error, path + why);
      ExpectUntouched(c.node, path, c.label);
    }
    if (c.node == Node::kRegular) {
      EXPECT_EQ(DataFileBytes(path), "++");  // truncated, then appended to
    }
    fs::remove_all(path);
  }
}

TEST_F(zynbDataFileTest, OwnFileIsCreatedWhenMissing) {
  for (const zynbOwnFile how : {zynbOwnFile::kReplace, zynbOwnFile::kAppend}) {
    const std::string path = DataPath(how == zynbOwnFile::kReplace ? "r.fits" : "a.fits");
    std::string error;
    const int fd = zynbOpenOwnFile(path, how, error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_TRUE(WriteAll(fd, "x"));
    // Blocking again: a writer's short write is a real failure, not EAGAIN.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
    EXPECT_EQ(DataFileBytes(path), "x");
  }
}

TEST_F(zynbDataFileTest, RenameTakesAFreeNameAndLeavesWhatHeldIt) {
  for (const NodeCase& c : kNodes) {
    SCOPED_TRACE(c.label);
    const std::string from = tmp_.Write("data/cube.fits", "cube");
    const std::string wanted = DataPath("cube_1.fits");
    Plant(c.node, wanted);
    std::string to = wanted;
    std::string error;
    ASSERT_EQ(zynbRenameToFree(from, to, error), 0) << error;
    EXPECT_EQ(to, DataPath("cube_1.v2.fits"));
    EXPECT_EQ(DataFileBytes(to), "cube");
    EXPECT_FALSE(fs::exists(from));
    ExpectUntouched(c.node, wanted, c.label);
    fs::remove_all(wanted);
    fs::remove(to);
  }
}

TEST_F(zynbDataFileTest, RenameOfAMissingFileGivesTheSystemsReason) {
  std::string to = DataPath("b.fits");
  std::string error;
  EXPECT_EQ(zynbRenameToFree(DataPath("a.fits"), to, error), -1);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(to, DataPath("b.fits"));
}

}  // namespace
