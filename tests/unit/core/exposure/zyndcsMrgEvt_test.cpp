// The relay's "!mrgfile:" and "!mrgstat:" lines, written and read back by
// their structure: names and status texts whole, missing or malformed
// fields refused.
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsMrgEvt.h"

namespace {

// The file name is the last field and takes the rest of the line, so its blanks and tabs must
// survive. The longest case is a slash plus kMaxFile - 1 letters, exactly kMaxFile characters.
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
    // An empty id is written as "-" to keep its field filled, so after reading it cannot be told
    // from an id that really is "-".
    EXPECT_EQ(read.expId, *c.expId == '\0' ? "-" : c.expId);
    EXPECT_EQ(read.file, c.file);
  }
}

TEST(MrgEvt, AMalformedFileLineIsRefused) {
  // Mergers 0 and 5 lie just outside the accepted 1 to 4. The last line's name has kMaxFile + 1
  // characters, one more than the longest that reads back.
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

TEST(MrgEvt, AStatusLineReadsBackWhole) {
  const struct {
    int merger;
    int status;
    std::string text;
  } cases[] = {
      {1, 4, "merging"},
      {4, 128, "done"},
      {2, 256, ""},
      {3, 512, "two words"},
  };
  for (const auto& c : cases) {
    const std::string line = zyndcsMrgStatLine(c.merger, c.status, c.text);
    zyndcsMrgStat read;
    ASSERT_TRUE(zyndcsMrgStatRead(line, read)) << line;
    EXPECT_EQ(read.merger, c.merger);
    EXPECT_EQ(read.status, c.status);
    // Holds for the empty text of merger 2 as well: an empty text still counts as present.
    EXPECT_TRUE(read.hasText);
    EXPECT_EQ(read.text, c.text);
  }
  // Without a text field the line is still valid, and only hasText tells this from an empty text.
  zyndcsMrgStat bare;
  ASSERT_TRUE(zyndcsMrgStatRead("!mrgstat: 1 128", bare));
  EXPECT_FALSE(bare.hasText);
}

TEST(MrgEvt, AMalformedStatusLineIsRefused) {
  // 99999999999 does not fit a 32-bit int, so the line is refused rather than read with a wrapped
  // or clipped status.
  for (const char* line : {"!mrgstat:", "!mrgstat: 1", "!mrgstat:1 128 done", "!mrgstat: 1 12x done",
                           "!mrgstat: 1x 128 done", "!mrgstat: 1 99999999999 done", "!mrgfile: 1 128 done"}) {
    zyndcsMrgStat read;
    EXPECT_FALSE(zyndcsMrgStatRead(line, read)) << line;
  }
}

}  // namespace
