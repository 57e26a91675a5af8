// Reading files from a directory others can write in: for each node that
// can stand at the name (a regular file, a FIFO with no writer, a symbolic
// link to a file outside, a dangling link, a directory, a second name of a
// file outside, nothing) only the regular file of one name is opened and
// read; every other node is refused at once with its reason and the errno
// that goes with it, and left as it was (the FIFO still a FIFO, the file
// outside unread and unchanged). Beneath a root the folders are reached
// without a link; a path outside the root is judged the same way. Files
// named by path (the installation's, a logged-in client's) are read
// through links, relative, absolute or chained, unless a link stands in a
// directory registered as writable by others; a link to a FIFO, to a
// directory, to nothing or in a loop is refused at once.
#include "zynb/zynbDataRead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zynb/zynbWritableDir.h"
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
// same way, except that a second name of a regular file is read, and that
// a link is followed unless it stands in a directory others may write in.
TEST_F(zynbDataReadTest, ANamedFileIsReadOnlyAsARegularFileWhateverItsNames) {
  for (const bool registered : {false, true}) {
    const std::optional<zynbWritableDir> mark =
        registered ? std::optional<zynbWritableDir>(std::in_place, tmp_.Path("data")) : std::nullopt;
    for (const ReadCase& c : kReadCases) {
      SCOPED_TRACE(std::string(c.label) + (registered ? " (in a writable directory)" : " (in the installation)"));
      const std::string path = Plant(c.node);
      const fs::file_type before = Kind(path);
      std::string text = "unchanged";
      std::string error;
      errno = 0;
      const int result = zynbLoadRegularFile(path, text, error);
      const bool followed = !registered && (c.node == ReadNode::kSymlink || c.node == ReadNode::kDangling);
      if (c.node == ReadNode::kRegular || c.node == ReadNode::kHardlink || (followed && c.node == ReadNode::kSymlink)) {
        EXPECT_EQ(result, 0) << error;
        EXPECT_EQ(text, c.node == ReadNode::kRegular ? "entry\n" : "precious");
      } else if (followed) {  // a dangling link leads to nothing
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(error, std::strerror(ENOENT));
        EXPECT_EQ(text, "unchanged");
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
}

// An installation laid out by links (each file of cfg/ a link into
// cfg/versions/, as installations switch versions) beside a data directory
// registered as writable by others. Through the installation's links a
// regular file is read wherever it lies; what is no regular file is
// refused at once (a FIFO never waited on); inside the data directory no
// link is followed, also when an installation link led there.
class zynbNamedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Write("cfg/versions/demo.v", "volts\n");
    ASSERT_EQ(::mkfifo(tmp_.Path("cfg/versions/pipe").c_str(), 0600), 0);
    Link("versions/demo.v", "cfg/relative.v");
    Link(tmp_.Path("cfg/versions/demo.v"), "cfg/absolute.v");
    Link("relative.v", "cfg/chain.v");
    Link("versions/pipe", "cfg/fifo.v");
    Link("versions", "cfg/folder.v");
    Link("versions/none.v", "cfg/dangling.v");
    Link("loop2.v", "cfg/loop.v");
    Link("loop.v", "cfg/loop2.v");
    Link(tmp_.Path("cfg/versions"), "cfg/linked");

    tmp_.Write("data/client.v", "client\n");
    fs::create_directory(tmp_.Path("data/sub"));
    Link(tmp_.Path("cfg/versions"), "data/escape");
    Link(tmp_.Path("cfg/versions/demo.v"), "data/name.v");
    Link(tmp_.Path("data/client.v"), "cfg/into-data.v");
    Link(tmp_.Path("data/escape/demo.v"), "cfg/into-data-escape.v");
    Link(tmp_.Path("data/name.v"), "cfg/into-data-link.v");
    Link("../data/sub/../name.v", "cfg/into-data-up.v");
  }

  void Link(const std::string& target, const std::string& name) { fs::create_symlink(target, tmp_.Path(name)); }

  // Every node under the temporary directory with its kind and, for a
  // regular file, its content.
  std::map<std::string, std::string> Listing() const {
    std::map<std::string, std::string> nodes;
    for (const auto& entry : fs::recursive_directory_iterator(tmp_.Dir())) {
      const fs::file_type type = fs::symlink_status(entry.path()).type();
      std::string what = std::to_string(static_cast<int>(type));
      if (type == fs::file_type::regular) {
        std::ifstream in(entry.path());
        what += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      nodes[entry.path().string()] = what;
    }
    return nodes;
  }

  zynbTempDir tmp_;
  zynbWritableDir data_{tmp_.Path("data")};
};

struct NamedCase {
  const char* name;     // beneath the temporary directory
  const char* content;  // read; nullptr: refused
  const char* refusal;  // after the path; "" for the system's text
  int err;
};

const NamedCase kNamedCases[] = {
    {"cfg/relative.v", "volts\n", nullptr, 0},
    {"cfg/absolute.v", "volts\n", nullptr, 0},
    {"cfg/chain.v", "volts\n", nullptr, 0},
    {"cfg/linked/demo.v", "volts\n", nullptr, 0},
    {"cfg/fifo.v", nullptr, " is not a regular file", EINVAL},
    {"cfg/folder.v", nullptr, " is not a regular file", EISDIR},
    {"cfg/dangling.v", nullptr, "", ENOENT},
    {"cfg/loop.v", nullptr, "", ELOOP},
    {"cfg/relative.v/x", nullptr, "", ENOTDIR},
    {"data/client.v", "client\n", nullptr, 0},
    {"cfg/into-data.v", "client\n", nullptr, 0},
    {"data/../cfg/relative.v", "volts\n", nullptr, 0},  // ".." leaves the data directory
    {"data/name.v", nullptr, " is a symbolic link", ELOOP},
    {"data/escape/demo.v", nullptr, " passes a symbolic link", ELOOP},
    {"data/sub/../name.v", nullptr, " is a symbolic link", ELOOP},
    {"cfg/into-data-escape.v", nullptr, " passes a symbolic link", ELOOP},
    {"cfg/into-data-link.v", nullptr, " is a symbolic link", ELOOP},
    {"cfg/into-data-up.v", nullptr, " is a symbolic link", ELOOP},
};

TEST_F(zynbNamedLinkTest, InstallationLinksAreFollowedAndNoLinkInsideTheDataDirectory) {
  const std::map<std::string, std::string> before = Listing();
  for (const NamedCase& c : kNamedCases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp_.Path(c.name);
    std::string text = "unchanged";
    std::string error;
    errno = 0;
    const int result = zynbLoadRegularFile(path, text, error);
    if (c.content != nullptr) {
      EXPECT_EQ(result, 0) << error;
      EXPECT_EQ(text, c.content);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, c.err);
      EXPECT_EQ(error, *c.refusal != '\0' ? path + c.refusal : std::string(std::strerror(c.err)));
      EXPECT_EQ(text, "unchanged");
    }
  }
  EXPECT_EQ(Listing(), before);
}

// A relative path is judged from where the working directory lies: inside
// the data directory no link is followed until ".." leaves it.
TEST_F(zynbNamedLinkTest, ARelativePathFromInsideTheDataDirectoryFollowsNoLinkThere) {
  const fs::path home = fs::current_path();
  fs::current_path(tmp_.Path("data/sub"));
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{home};
  const struct {
    const char* path;
    const char* refusal;  // nullptr: read
  } cases[] = {
      {"../name.v", " is a symbolic link"},
      {"../escape/demo.v", " passes a symbolic link"},
      {"../client.v", nullptr},
      {"../../cfg/chain.v", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text;
    std::string error;
    const int result = zynbLoadRegularFile(c.path, text, error);
    if (c.refusal == nullptr) {
      EXPECT_EQ(result, 0) << error;
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(error, std::string(c.path) + c.refusal);
    }
  }
}

// A writable directory is one while its registration lives.
TEST_F(zynbNamedLinkTest, TheDataDirectoryIsWritableWhileItIsRegistered) {
  tmp_.Write("other/own.v", "own\n");
  Link(tmp_.Path("other/own.v"), "other/link.v");
  const std::string path = tmp_.Path("other/link.v");
  std::string text;
  std::string error;
  {
    const zynbWritableDir mark(tmp_.Path("other"));
    EXPECT_EQ(zynbLoadRegularFile(path, text, error), -1);
    EXPECT_EQ(error, path + " is a symbolic link");
  }
  EXPECT_EQ(zynbLoadRegularFile(path, text, error), 0) << error;
  EXPECT_EQ(text, "own\n");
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
