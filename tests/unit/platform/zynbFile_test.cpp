// Path helpers, environment references and whole-file reads and writes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "zynb/zynbFile.h"

namespace {

// Checks the path helpers, the replacement of environment references and whole-file reads and
// writes against tables of inputs and real files. The environment tests run in a fixture that sets
// known variables first, the file tests in one that makes a new temporary directory. The
// replacing, loading and writing calls answer 0, or -1 with a message in their last argument, and
// a failed replace or load must leave its output as it was.
TEST(zynbPathHelpers, ParentDirAndExtension) {
  struct Case {
    const char* path;
    const char* parent;
    const char* ext;
  };
  // The parent keeps its slash and a bare name gives "./", so parent plus file name is a path
  // again. Only the last dot counts, and one that starts or ends the name gives no extension.
  const Case cases[] = {
      {"a/b/c.cfg", "a/b/", "cfg"},
      {"c.cfg", "./", "cfg"},
      {"/etc/zyn.d/x", "/etc/zyn.d/", ""},  // a dot in a directory is no extension
      {"/x.tar.gz", "/", "gz"},
      {"noext", "./", ""},
      {"dir/", "dir/", ""},
      {"dir/.hidden", "dir/", ""},
      {"name.", "./", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zynbParentDir(c.path), c.parent) << c.path;
    EXPECT_EQ(zynbGetFileExt(c.path), c.ext) << c.path;
  }
}

// Sets the variables the table refers to and removes them again.
class zynbReplaceEnvTest : public ::testing::Test {
 protected:
  // The last argument 1 overwrites a value inherited from the caller's environment, and the unset
  // makes sure the failing cases really meet a missing variable.
  void SetUp() override {
    ::setenv("ZYNB_TEST_HOME", "/opt/zyn", 1);
    ::setenv("ZYNB_TEST_EMPTY", "", 1);
    ::setenv("ZYNB_TEST_2", "two", 1);
    ::unsetenv("ZYNB_TEST_UNSET");
  }
  // The environment belongs to the whole process, so variables left behind would reach later
  // tests.
  void TearDown() override {
    ::unsetenv("ZYNB_TEST_HOME");
    ::unsetenv("ZYNB_TEST_EMPTY");
    ::unsetenv("ZYNB_TEST_2");
  }
};

TEST_F(zynbReplaceEnvTest, Replaces) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A "$" that starts no complete reference is plain text, not an error: in "$$ZYNB_TEST_2" the
  // first one is copied and the second begins the name. A variable that is set but empty is
  // replaced by nothing.
  const Case cases[] = {
      {"no references", "no references"},
      {"$ZYNB_TEST_HOME/cfg", "/opt/zyn/cfg"},
      {"${ZYNB_TEST_HOME}x", "/opt/zynx"},
      {"$ZYNB_TEST_HOME-$ZYNB_TEST_2", "/opt/zyn-two"},
      {"[${ZYNB_TEST_EMPTY}]", "[]"},
      {"a$", "a$"},
      {"$ $", "$ $"},
      {"$-x", "$-x"},
      {"$$ZYNB_TEST_2", "$two"},
      {"${", "${"},
      {"${}", "${}"},
      {"${ZYNB_TEST_2", "${ZYNB_TEST_2"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The old content must be replaced even by an empty result, as in the last case.
    std::string out = "stale";
    std::string error;
    EXPECT_EQ(zynbReplaceEnv(c.text, out, error), 0) << c.text << ": " << error;
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST_F(zynbReplaceEnvTest, UnsetVariableFailsWithItsName) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Long names of variables nobody sets: whole while the text fits the
  // error buffer, cut by as much as needed beyond.
  const std::string fits = "ZYNB_TEST_" + std::string(209, 'U');
  // The fixed words take 21 + 15 characters, so the 219 of the shorter name make a message of 255.
  // This name has 250, and its first 216 plus three dots fill the same 219.
  const std::string over = "ZYNB_TEST_" + std::string(240, 'U');
  const Case cases[] = {
      {"$ZYNB_TEST_UNSET/x", "environment variable ZYNB_TEST_UNSET is not defined"},
      {"${ZYNB_TEST_UNSET}", "environment variable ZYNB_TEST_UNSET is not defined"},
      // The name runs as far as name characters go.
      {"$ZYNB_TEST_HOMEx", "environment variable ZYNB_TEST_HOMEx is not defined"},
      {"$ZYNB_TEST_HOME/$ZYNB_TEST_UNSET", "environment variable ZYNB_TEST_UNSET is not defined"},
      {"$" + fits + "/x", "environment variable " + fits + " is not defined"},
      {"${" + over + "}", "environment variable " + over.substr(0, 216) + "... is not defined"},
  };
  for (const Case& c : cases) {
    // Stays even when an earlier reference in the text, such as ZYNB_TEST_HOME, could be resolved.
    std::string out = "untouched";
    std::string error;
    EXPECT_EQ(zynbReplaceEnv(c.text, out, error), -1) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(out, "untouched") << c.text;
  }
}

// A private temporary directory, removed with everything in it.
class zynbFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs a string it may change, and the
    // pattern holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zynbFileTest.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(zynbFileTest, WriteThenLoadRoundTrip) {
  const std::string path = Path("data.cfg");
  std::string content(200000, '\0');  // larger than one read, with NUL bytes
  // 251 does not divide the usual power-of-two buffer sizes, so a lost or repeated chunk shifts
  // the pattern: byte 4096 is 80, not 0.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  std::string error;
  ASSERT_EQ(zynbWriteFile(path, content, error), 0) << error;
  EXPECT_EQ(zynbFileSize(path), static_cast<long long>(content.size()));

  std::string loaded;
  ASSERT_EQ(zynbLoadFile(path, loaded, error), 0) << error;
  EXPECT_EQ(loaded, content);

  // Writing again replaces, never appends.
  ASSERT_EQ(zynbWriteFile(path, "short", error), 0) << error;
  // The string still holds the 200000 bytes of the first load, so this also shows that loading
  // replaces them.
  ASSERT_EQ(zynbLoadFile(path, loaded, error), 0) << error;
  EXPECT_EQ(loaded, "short");
}

TEST_F(zynbFileTest, MissingFileReportsThePath) {
  const std::string path = Path("missing.cfg");
  std::string text = "untouched";
  std::string error;
  EXPECT_EQ(zynbLoadFile(path, text, error), -1);
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(zynbFileSize(path), -1);
  EXPECT_FALSE(zynbIsDir(path));
  EXPECT_FALSE(zynbReadPerm(path));

  error.clear();
  // Writing does not create missing directories.
  EXPECT_EQ(zynbWriteFile(Path("no/such/dir.cfg"), "x", error), -1);
  EXPECT_NE(error.find("no/such/dir.cfg"), std::string::npos) << error;
}

TEST_F(zynbFileTest, DirectoryAndPermissions) {
  EXPECT_TRUE(zynbIsDir(dir_.string()));
  std::string error;
  const std::string path = Path("secret");
  ASSERT_EQ(zynbWriteFile(path, "x", error), 0) << error;
  EXPECT_FALSE(zynbIsDir(path));
  EXPECT_TRUE(zynbReadPerm(path));

  std::string text;
  // Linux lets a directory be opened for reading and fails only at the read, so that error has to
  // be reported too.
  EXPECT_EQ(zynbLoadFile(dir_.string(), text, error), -1);
  EXPECT_NE(error.find(dir_.string()), std::string::npos) << error;

  if (::geteuid() != 0) {  // root reads everything
    // Mode 0 shuts out the owner as well. The file can still be removed, since that takes rights
    // on the directory only.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_FALSE(zynbReadPerm(path));
  }
}

}  // namespace
