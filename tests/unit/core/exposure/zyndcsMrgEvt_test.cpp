// The relay's "!mrgfile:" line, written and read back by its structure:
// names with blanks whole, missing or malformed fields refused.
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsMrgEvt.h"

namespace {

TEST(MrgEvt, AFileLineReadsBackWhole) {
  const struct {
    int merger;
    const char* expId;
    std::string file;
  } cases[] = {
      {1, "", "/data/a.fits"},
      {4, "exp7", "/mnt/data root/data/kept_DIT_1.fits"},
      {2, "-", "/d/two  blanks and a trailing tab\t.fits"},
      {3, "x", "/" + std::string(zyndcsMrgFile::kMaxFile - 1, 'n')},
  };
  for (const auto& c : cases) {
    const std::string line = zyndcsMrgFileLine(c.merger, c.expId, c.file);
    zyndcsMrgFile read;
    ASSERT_TRUE(zyndcsMrgFileRead(line, read)) << line;
    EXPECT_EQ(read.merger, c.merger);
    EXPECT_EQ(read.expId, *c.expId == '\0' ? "-" : c.expId);
    EXPECT_EQ(read.file, c.file);
  }
}

TEST(MrgEvt, AMalformedFileLineIsRefused) {
  for (const std::string& line : std::initializer_list<std::string>{
           "!mrgfile:",
           "!mrgfile: 1",
           "!mrgfile: 1 -",
           "!mrgfile: 1 - ",
           "!mrgfile:1 - /d/a.fits",
           "!mrgfile: 0 - /d/a.fits",
           "!mrgfile: 5 - /d/a.fits",
           "!mrgfile: 1x - /d/a.fits",
           "!mrgstat: 1 - /d/a.fits",
           "!mrgfile: 1 - /" + std::string(zyndcsMrgFile::kMaxFile, 'n'),  // would be announced cut
       }) {
    zyndcsMrgFile read;
    EXPECT_FALSE(zyndcsMrgFileRead(line, read)) << line;
  }
}

}  // namespace
