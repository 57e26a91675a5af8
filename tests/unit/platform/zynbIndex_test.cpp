// The running number of a file series: the largest number after the base
// name in its directory, plus one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zynb/zynbIndex.h"

namespace {

// Checks the search for the next number of a file series, using files created in a temporary
// directory. The answer is one more than the larger of the current number and the highest number
// found, 0 when there is neither, and -1 with a message when the directory cannot be read. Only
// file names matter, so the files hold a dummy byte.
class FindIndex : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zynb_index_XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    dir_ = buffer.data();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  void Touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  // Gives the path prefix of a series, which need not exist as a file.
  std::string Base(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  std::string err_;
};

TEST_F(FindIndex, NextNumberAfterTheHighestOfTheSeries) {
  struct Case {
    std::vector<std::string> files;
    int current;
    int next;
  } cases[] = {
      {{}, 0, 0},                                        // nothing yet
      {{}, 4, 5},                                        // never below the current number + 1
      {{"img0001.fits", "img0002.fits"}, 0, 3},
      {{"img0009.fits", "img0010_2.fits", "img.lst"}, 0, 11},  // suffixes after the number count
      {{"img0099.lst"}, 200, 201},
      {{"imgA0099.fits", "other0050.fits", "img"}, 0, 0},  // other series and names without a number
      {{"img12345.fits"}, 0, 12346},                     // more than four digits
      {{"img99999999999999.fits"}, 0, 0},                // beyond an int: ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files));
    // Each case needs an empty directory. TearDown comes first because SetUp overwrites dir_, and
    // the old directory could then no longer be found.
    TearDown();
    SetUp();
    for (const std::string& f : c.files) Touch(f);
    EXPECT_EQ(zynbFindIndex(Base("img"), c.current, err_), c.next) << err_;
  }
}

TEST_F(FindIndex, MissingDirectoryMeansNoFileYet) {
  EXPECT_EQ(zynbFindIndex(Base("sub/img"), 0, err_), 0);
  EXPECT_EQ(zynbFindIndex(Base("sub/img"), 7, err_), 8);
}

TEST_F(FindIndex, UnreadableDirectoryIsAnError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  std::filesystem::create_directory(dir_ / "locked");
  ASSERT_EQ(chmod((dir_ / "locked").c_str(), 0), 0);
  EXPECT_EQ(zynbFindIndex(Base("locked/img"), 0, err_), -1);
  // rfind from position 0 tests for a prefix, which leaves the system's own reason after the dash
  // open.
  EXPECT_EQ(err_.rfind("cannot read directory " + (dir_ / "locked").string() + " - ", 0), 0u) << err_;
}

TEST_F(FindIndex, BaseWithoutDirectorySearchesTheWorkingDirectory) {
  Touch("run0041.fits");
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  // An EXPECT, not an ASSERT, so that a failure still reaches the line that restores the working
  // directory, which is shared by the whole process and about to be deleted.
  EXPECT_EQ(zynbFindIndex("run", 0, err_), 42);
  std::filesystem::current_path(old);
}

}  // namespace
