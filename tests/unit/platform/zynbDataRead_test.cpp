// Reading files from a directory others can write in: for each node that
// can stand at the name (a regular file, a FIFO with no writer, a symbolic
// link to a file outside, a dangling link, a directory, a second name of a
// file outside, nothing) only the regular file of one name is opened and
// read; every other node is refused at once with its reason and the errno
// that goes with it, and left as it was (the FIFO still a FIFO, the file
// outside unread and unchanged). Beneath a root the folders are reached
// without a link; a path outside the root is judged the same way.
#include "zynb/zynbDataRead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "zynbTempDir.h"

namespace {

namespace fs = std::filesystem;

enum class ReadNode { kRegular, kFifo, kSymlink, kDangling, kDirectory, kHardlink, kNothing };

struct ReadCase {
  const char* label;
  ReadNode node;
  const char* refusal;  // after the path; "" for the system's text; nullptr: read
  int err;
};

const ReadCase kReadCases[] = {
    {"regular file", ReadNode::kRegular, nullptr, 0},
    {"FIFO without a writer", ReadNode::kFifo, " is not a regular file", EINVAL},
    {"symbolic link to a file outside", ReadNode::kSymlink, " is a symbolic link", ELOOP},
    {"dangling link", ReadNode::kDangling, " is a symbolic link", ELOOP},
    {"directory", ReadNode::kDirectory, " is not a regular file", EISDIR},
    {"second name of a file outside", ReadNode::kHardlink, " has another name (hard link)", EMLINK},
    {"nothing", ReadNode::kNothing, "", ENOENT},
};

class zynbDataReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp_.Dir() / "data");
    outside_ = tmp_.Write("outside.txt", "precious");
  }

  std::string Plant(ReadNode node) {
    const std::string path = tmp_.Path("data/log.dat");
    switch (node) {
      case ReadNode::kRegular:
        tmp_.Write("data/log.dat", "entry\n");
        break;
      case ReadNode::kFifo:
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case ReadNode::kSymlink:
        fs::create_symlink(outside_, path);
        break;
      case ReadNode::kDangling:
        fs::create_symlink(tmp_.Path("nowhere.txt"), path);
        break;
      case ReadNode::kDirectory:
        fs::create_directory(path);
        break;
      case ReadNode::kHardlink:
        fs::create_hard_link(outside_, path);
        break;
      case ReadNode::kNothing:
        break;
    }
    return path;
  }

  fs::file_type Kind(const std::string& path) const { return fs::symlink_status(path).type(); }

  zynbTempDir tmp_;
  std::string outside_;
};

TEST_F(zynbDataReadTest, OnlyARegularFileOfOneNameIsReadAndNothingElseIsTouched) {
  const std::string root = tmp_.Path("data");
  for (const ReadCase& c : kReadCases) {
    for (const bool beneath : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (beneath ? " (beneath the root)" : " (by its path)"));
      const std::string path = Plant(c.node);
      const fs::file_type before = Kind(path);
      std::string text = "unchanged";
      std::string error;
      errno = 0;
      const int result = beneath ? zynbLoadReadFileIn(root, path, text, error) : [&] {
        const int fd = zynbOpenReadFile(path, error);
        if (fd >= 0) {
          char buffer[16] = {};
          const ssize_t got = ::read(fd, buffer, sizeof buffer);
          text.assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
          ::close(fd);
        }
        return fd < 0 ? -1 : 0;
      }();
      if (c.refusal == nullptr) {
        EXPECT_EQ(result, 0) << error;
        EXPECT_EQ(text, "entry\n");
      } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(error, *c.refusal != '\0' ? path + c.refusal : std::string(std::strerror(c.err)));
        EXPECT_EQ(text, "unchanged");
      }
      EXPECT_EQ(Kind(path), before);
      std::ifstream outside(outside_);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), std::istreambuf_iterator<char>()), "precious");
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  }
}

// A file a client or the installation names by its path is judged the
// same way, except that a second name of a regular file is read.
TEST_F(zynbDataReadTest, ANamedFileIsReadOnlyAsARegularFileWhateverItsNames) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.label);
    const std::string path = Plant(c.node);
    const fs::file_type before = Kind(path);
    std::string text = "unchanged";
    std::string error;
    errno = 0;
    const int result = zynbLoadRegularFile(path, text, error);
    if (c.node == ReadNode::kRegular || c.node == ReadNode::kHardlink) {
      EXPECT_EQ(result, 0) << error;
      EXPECT_EQ(text, c.node == ReadNode::kRegular ? "entry\n" : "precious");
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, c.err);
      EXPECT_EQ(error, *c.refusal != '\0' ? path + c.refusal : std::string(std::strerror(c.err)));
      EXPECT_EQ(text, "unchanged");
    }
    EXPECT_EQ(Kind(path), before);
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

// The folders below the root are reached without a link; the root itself
// and the path to it may hold links (the administrator's).
TEST_F(zynbDataReadTest, BeneathTheRootNoFolderIsALink) {
  tmp_.Write("elsewhere/log.dat", "outside entry\n");
  fs::create_directory_symlink(tmp_.Path("elsewhere"), tmp_.Path("data/escape"));
  fs::create_directory_symlink(tmp_.Path("data"), tmp_.Path("linked-root"));
  tmp_.Write("data/sub/log.dat", "entry\n");
  struct {
    std::string root;
    std::string path;
    std::string refusal;  // empty: read
  } cases[] = {
      {tmp_.Path("data"), tmp_.Path("data/sub/log.dat"), ""},
      {tmp_.Path("linked-root"), tmp_.Path("linked-root/sub/log.dat"), ""},
      {tmp_.Path("data"), tmp_.Path("data/escape/log.dat"), tmp_.Path("data/escape/log.dat") + " passes a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text;
    std::string error;
    const int result = zynbLoadReadFileIn(c.root, c.path, text, error);
    if (c.refusal.empty()) {
      EXPECT_EQ(result, 0) << error;
      EXPECT_EQ(text, "entry\n");
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(error, c.refusal);
      EXPECT_EQ(errno, ELOOP);
    }
  }
}

}  // namespace
