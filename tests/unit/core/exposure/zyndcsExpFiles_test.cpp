// The names an exposure's files really get, as its start checks them: near
// the length limit each name is the first free version of its form, a
// header's merged file takes its own version after the header's, a
// multi-extension file with kept frames is merged into a version beyond
// itself, the temporary copy keeps its one name, and a name whose folder
// is missing stays as its writer forms it; a series is judged file by
// file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsExpFiles.h"
#include "zynb/zynbDataFolder.h"
#include "zynbTempDir.h"

namespace {

using Merge = zyndcs_expfile_t::Merge;

TEST(ExpFiles, TakenNamesAreTheVersionsTheWritersTake) {
  zynbTempDir tmp;
  const std::string root = tmp.Dir().string();
  // Forms of 250 characters: near enough to the limit for a version to
  // pass it, so the versions taken are looked up.
  const std::string stem = root + "/" + std::string(250 - root.size() - 1 - 5, 'n');
  const auto at = [&](const char* tail) { return stem + tail; };
  for (const char* taken : {".fits", ".v2.fits", "H.fits", "H.v2.fits", "h.hdr", "e.fits", "e.v2.fits", "t.fits"})
    tmp.Write(at(taken).substr(root.size() + 1), "older");
  const struct {
    const char* form;  // after the stem
    Merge merge;
    bool versioned;
    std::vector<const char*> names;  // after the stem
  } cases[] = {
      {".fits", Merge::kNone, true, {".v3.fits"}},
      {"H.hdr", Merge::kHeader, true, {"H.hdr", "H.v3.fits"}},  // only the merged file's name is taken
      {"h.hdr", Merge::kHeader, true, {"h.v2.hdr", "h.v2.fits"}},
      {"e.fits", Merge::kInPlace, true, {"e.v3.fits", "e.v3.v2.fits"}},
      {"f.fits", Merge::kInPlace, true, {"f.fits", "f.v2.fits"}},
      {"t.fits", Merge::kNone, false, {"t.fits"}},
  };
  zynbDataFolder folder;
  for (const auto& c : cases) {
    zyndcs_expfile_t file;
    file.name = [&](int) { return at(c.form); };
    file.merge = c.merge;
    file.versioned = c.versioned;
    std::vector<std::string> expected;
    for (const char* name : c.names) expected.push_back(at(name));
    EXPECT_EQ(zyndcsTakenNames(file, 1, folder, root), expected) << c.form;
  }

  // A missing folder leaves the form.
  const std::string lost = root + "/none/" + std::string(250 - root.size() - 6, 'n');
  zyndcs_expfile_t away;
  away.name = [&](int) { return lost; };
  EXPECT_EQ(zyndcsTakenNames(away, 1, folder, root), std::vector<std::string>{lost});
}

// A series of numbered files is judged file by file: the first name past
// the limit is the version of the one number that is taken.
TEST(ExpFiles, TheFirstNameTooLongOfASeriesIsFound) {
  zynbTempDir tmp;
  const std::string root = tmp.Dir().string();
  const std::string stem = root + "/" + std::string(253 - root.size() - 1 - 7, 's');
  zyndcs_expfile_t series;
  series.count = 3;
  series.name = [&](int k) { return stem + "_" + std::to_string(k) + ".fits"; };
  zynbDataFolder folder;
  EXPECT_EQ(zyndcsExpFileTooLong(series, folder, root), "");
  tmp.Write(series.name(2).substr(root.size() + 1), "older");
  EXPECT_EQ(zyndcsExpFileTooLong(series, folder, root), stem + "_2.v2.fits");
  series.count = 1;
  EXPECT_EQ(zyndcsExpFileTooLong(series, folder, root), "");
}

}  // namespace
