// What "save" and "dump" may put their file in place of, through the
// command layer of a started server: a name where nothing is, or a plain
// regular file, is written; a symbolic link, a second name of a file (hard
// link), a FIFO, a device node and a directory are refused with a text that
// names the path, and nothing on disk changes (the node stays what it was,
// a linked file keeps its content, no temporary file is left behind).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFile.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

namespace fs = std::filesystem;
using zyndcs_test::RunLine;
using zyndcs_test::ScopedEnv;

// The content of a file, or the reason it cannot be read.
std::string SaveTargetRead(const fs::path& path) {
  std::string text;
  std::string error;
  return zynbLoadFile(path.string(), text, error) == 0 ? text : "<" + error + ">";
}

std::vector<std::string> SaveTargetNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

const char* const kOld = "# older content\n";

class SaveTarget : public srvact::SimSystem {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    std::ofstream(dir.Path() / "jnrkdd.uus") << "tester secret\n";
    Start();
    ASSERT_EQ(RunLine(srv, "login tester secret").reply, "OK");
    fs::create_directory(place);
    std::ofstream(outside) << kOld;
  }

  ScopedEnv insRoot{"INS_ROOT", std::nullopt};
  ScopedEnv insUser{"INS_USER", std::nullopt};
  fs::path place = dir.Path() / "place";
  fs::path outside = dir.Path() / "outside.txt";  // what links lead to
};

struct Target {
  const char* kind;
  // Makes the node at the path; false when this test may not make it.
  std::function<bool(const fs::path& path, const fs::path& outside)> make;
  bool written;
};

TEST_F(SaveTarget, OnlyANewNameOrARegularFileIsWritten) {
  const std::vector<Target> targets = {
      {"absent", [](const fs::path&, const fs::path&) { return true; }, true},
      {"regular file",
       [](const fs::path& p, const fs::path&) {
         std::ofstream(p) << kOld;
         return true;
       },
       true},
      {"symbolic link",
       [](const fs::path& p, const fs::path& o) {
         fs::create_symlink(o, p);
         return true;
       },
       false},
      {"hard link",
       [](const fs::path& p, const fs::path& o) {
         fs::create_hard_link(o, p);
         return true;
       },
       false},
      {"FIFO", [](const fs::path& p, const fs::path&) { return ::mkfifo(p.c_str(), 0600) == 0; }, false},
      // The numbers of the null device: harmless even if it were opened.
      {"device node",
       [](const fs::path& p, const fs::path&) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       false},
      {"directory",
       [](const fs::path& p, const fs::path&) {
         fs::create_directory(p);
         std::ofstream(p / "keep") << kOld;
         return true;
       },
       false},
  };
  std::vector<std::string> made;
  for (const char* word : {"save", "dump"}) {
    for (const Target& t : targets) {
      SCOPED_TRACE(std::string(word) + " to " + t.kind);
      std::string name = std::string(word) + "-" + t.kind;
      std::replace(name.begin(), name.end(), ' ', '_');  // one word for the command
      const fs::path path = place / name;
      if (!t.make(path, outside)) {
        ASSERT_EQ(errno, EPERM) << "cannot make the " << t.kind;
        continue;  // making device nodes needs CAP_MKNOD
      }
      made.push_back(path.filename());
      struct stat before {};
      ASSERT_EQ(::lstat(path.c_str(), &before) == 0, std::string(t.kind) != "absent");

      const auto run = RunLine(srv, std::string(word) + " " + path.string());
      struct stat after {};
      if (t.written) {
        EXPECT_EQ(run.reply, "OK");
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_NE(SaveTargetRead(path), kOld);
      } else {
        EXPECT_EQ(run.result, -1);
        EXPECT_NE(run.reply.find("cannot save to " + path.string() + " - not a regular file"), std::string::npos)
            << run.reply;
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
      }
      EXPECT_EQ(SaveTargetRead(outside), kOld);
    }
  }
  // No temporary file is left beside the targets.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(SaveTargetNames(place), made);
}

}  // namespace
