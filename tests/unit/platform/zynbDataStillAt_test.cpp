// A file kept open while its name may change under it: the file at its name
// is accepted, and every way of losing the name is told apart with the
// reason - the file removed, renamed or replaced (by another file or a
// link), its folder removed, moved, moved and made again, or swapped for a
// link to where it went, the whole data directory moved - for a file inside
// the data directory and for one named by a path outside it. The same table
// is asked of a kept folder the file was made through
// (zynbDataFolder::StillAt, which judges the folder alone, by a stat of its
// path: every loss of the folder is seen, a link in its place as a folder
// gone), and of one that kept another folder meanwhile, which judges the
// name afresh.
//
// A data directory the installation reached through a symbolic link (its
// own name a link, relative or absolute, or a folder above it) counts as
// its target for every writer: files made straight in it and in a folder
// beneath it stay at their names, and losing the folder or pointing the
// link elsewhere is still seen.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataFolder.h"
#include "zynbTempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kGone = "removed or moved away while it was written";
constexpr const char* kReplaced = "replaced by another file while it was written";

// How the file is made and its name asked.
enum class Asked {
  kAfresh,       // zynbCreateNewFileIn, zynbFileStillAtIn
  kKeptFolder,   // made through a kept folder and asked of it
  kOtherFolder,  // made through a kept folder that keeps another folder when asked
};

TEST(zynbFileStillAtIn, TellsEveryWayOfLosingTheName) {
  struct Case {
    const char* what;
    bool inside;                               // the file lies inside the root
    std::function<void(const fs::path&)> lose;  // given the file's folder
    std::string expected;                      // "" for a file still at its name; a text to find in the reason
    // The same, asked of the kept folder; nullopt for a loss of the file
    // alone, which it does not look for.
    std::optional<std::string> kept = expected;
  };
  const auto file = [](const fs::path& night) { return night / "zyn.fits"; };
  const Case cases[] = {
      {"untouched", true, [](const fs::path&) {}, ""},
      {"untouched, outside the root", false, [](const fs::path&) {}, ""},
      {"file removed", true, [&](const fs::path& n) { fs::remove(file(n)); }, kGone, std::nullopt},
      {"file removed, outside the root", false, [&](const fs::path& n) { fs::remove(file(n)); }, kGone},
      {"file renamed in its folder", true, [&](const fs::path& n) { fs::rename(file(n), n / "other.fits"); }, kGone,
       std::nullopt},
      {"file replaced by another", true,
       [&](const fs::path& n) {
         fs::copy_file(file(n), n / "copy");
         fs::rename(n / "copy", file(n));
       },
       kReplaced, std::nullopt},
      {"file replaced by a link to it", true,
       [&](const fs::path& n) {
         fs::rename(file(n), n / "moved.fits");
         fs::create_symlink(n / "moved.fits", file(n));
       },
       kReplaced, std::nullopt},
      {"folder removed", true, [](const fs::path& n) { fs::remove_all(n); }, kGone},
      {"folder moved", true, [](const fs::path& n) { fs::rename(n, n.string() + ".moved"); }, kGone},
      {"folder moved, outside the root", false, [](const fs::path& n) { fs::rename(n, n.string() + ".moved"); },
       kGone},
      {"folder moved and made again", true,
       [](const fs::path& n) {
         fs::rename(n, n.string() + ".moved");
         fs::create_directory(n);
       },
       kGone},
      {"folder swapped for a link to where it went", true,
       [](const fs::path& n) {
         fs::rename(n, n.string() + ".moved");
         fs::create_directory_symlink(n.string() + ".moved", n);
       },
       "passes a symbolic link", kGone},
      {"data directory moved", true, [](const fs::path& n) { fs::rename(n.parent_path(), n.parent_path().string() + ".moved"); },
       kGone},
  };
  for (const Asked asked : {Asked::kAfresh, Asked::kKeptFolder, Asked::kOtherFolder}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", asked " << static_cast<int>(asked));
      zynbTempDir tmp;
      const fs::path data = tmp.Dir() / "data";
      const fs::path night = data / "night";
      fs::create_directories(night);
      fs::create_directories(data / "day");
      // Outside the root: the root is another folder, the path a whole path.
      const std::string root = c.inside ? data.string() : (tmp.Dir() / "elsewhere").string();
      std::string path = file(night).string();
      std::string error;
      zynbDataFolder folder;
      const int fd = asked == Asked::kAfresh ? zynbCreateNewFileIn(root, path, error)
                                             : folder.CreateNewFile(root, path, error);
      ASSERT_GE(fd, 0) << error;
      ASSERT_EQ(path, file(night).string());
      if (asked == Asked::kOtherFolder) {
        std::string other = (data / "day" / "zyn.fits").string();
        ::close(folder.CreateNewFile(root, other, error));
      }

      c.lose(night);
      error.clear();
      const int rc = asked == Asked::kAfresh ? zynbFileStillAtIn(root, path, fd, error)
                                             : folder.StillAt(root, path, fd, error);
      const std::optional<std::string> expected = asked == Asked::kKeptFolder ? c.kept : c.expected;
      if (expected && expected->empty()) {
        EXPECT_EQ(rc, 0) << error;
      } else if (expected) {
        EXPECT_EQ(rc, -1);
        EXPECT_NE(error.find(*expected), std::string::npos) << error;
      }
      ::close(fd);
    }
  }
}

// How the installation reaches the data directory `disk/data`.
enum class RootIs { kPlain, kAbsoluteLink, kRelativeLink, kBelowALinkedFolder };

// The root's path for the layout, made in `top`.
std::string MakeRoot(const fs::path& top, RootIs how) {
  fs::create_directories(top / "disk" / "data");
  switch (how) {
    case RootIs::kPlain:
      return (top / "disk" / "data").string();
    case RootIs::kAbsoluteLink:
      fs::create_directory_symlink(top / "disk" / "data", top / "data");
      return (top / "data").string();
    case RootIs::kRelativeLink:
      fs::create_directory_symlink("disk/data", top / "data");
      return (top / "data").string();
    case RootIs::kBelowALinkedFolder:
      fs::create_directory_symlink(top / "disk", top / "root");
      return (top / "root" / "data").string();
  }
  return {};
}

TEST(zynbDataFolderStillAt, ALinkedDataDirectoryCountsAsItsTarget) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& top, const fs::path& folder)> act;  // `folder` the file's folder as made
    const char* expected;  // "" for a file still at its name
    bool linkedOnly;       // only where the root's name is a link
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&, const fs::path&) {}, "", false},
      {"the file's folder moved away",
       [](const fs::path&, const fs::path& folder) { fs::rename(folder, folder.string() + ".moved"); }, kGone, false},
      {"the disk's data folder moved away",
       [](const fs::path& top, const fs::path&) { fs::rename(top / "disk" / "data", top / "disk" / "moved"); }, kGone,
       false},
      {"the root's link pointed at another folder",
       [](const fs::path& top, const fs::path&) {
         fs::create_directories(top / "disk" / "other" / "night");
         fs::remove(top / "data");
         fs::create_directory_symlink(top / "disk" / "other", top / "data");
       },
       kGone, true},
  };
  for (const RootIs how : {RootIs::kPlain, RootIs::kAbsoluteLink, RootIs::kRelativeLink, RootIs::kBelowALinkedFolder}) {
    for (const bool inSubFolder : {false, true}) {
      for (const Case& c : cases) {
        const bool rootNameIsALink = how == RootIs::kAbsoluteLink || how == RootIs::kRelativeLink;
        if (c.linkedOnly && !rootNameIsALink) continue;
        SCOPED_TRACE(testing::Message() << c.what << ", layout " << static_cast<int>(how)
                                        << (inSubFolder ? ", in a sub-folder" : ", in the root"));
        zynbTempDir tmp;
        const std::string root = MakeRoot(tmp.Dir(), how);
        const fs::path made = inSubFolder ? tmp.Dir() / "disk" / "data" / "night" : tmp.Dir() / "disk" / "data";
        fs::create_directories(made);
        std::string path = root + (inSubFolder ? "/night/" : "/") + "zyn.fits";
        const std::string asked = path;
        std::string error;
        zynbDataFolder folder;
        const int fd = folder.CreateNewFile(root, path, error);
        ASSERT_GE(fd, 0) << error;
        ASSERT_EQ(path, asked);
        // Every frame of an exposure asks before it is announced.
        ASSERT_EQ(folder.StillAt(root, path, fd, error), 0) << error;

        c.act(tmp.Dir(), made);
        error.clear();
        const int rc = folder.StillAt(root, path, fd, error);
        if (*c.expected == '\0') {
          EXPECT_EQ(rc, 0) << error;
        } else {
          EXPECT_EQ(rc, -1);
          EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        }
        ::close(fd);
      }
    }
  }
}

}  // namespace
