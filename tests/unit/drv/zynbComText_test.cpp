// Texts of the link status word.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zyn/drv/zynbCom.h"

namespace {

// The word is unsigned so that the rows can be written as plain hexadecimal; the tests cast it to
// the int the functions take.
struct StatusText {
  uint32_t status;
  const char* text;
};

// A case is known by its word, in hexadecimal: "0x00001003".
std::string WordOf(const StatusText& c) {
  // "0x" and eight digits need 11 bytes with the terminating zero, so 16 are enough.
  char word[16];
  std::snprintf(word, sizeof word, "0x%08X", static_cast<unsigned>(c.status));
  return word;
}

// GoogleTest finds this through the argument's namespace, so it has to stay in the same namespace
// as StatusText.
void PrintTo(const StatusText& c, std::ostream* os) { *os << WordOf(c); }

// The word becomes the suffix of the test's name. GoogleTest wants these unique within a suite, so
// a status word may appear only once in each list.
std::string NameOf(const testing::TestParamInfo<StatusText>& info) { return WordOf(info.param); }

class ComErrStrTest : public testing::TestWithParam<StatusText> {};

TEST_P(ComErrStrTest, GivesTheDiagnosisOfTheWord) {
  // The old content shows that the text is replaced and not appended to. It matters most for
  // 0x1001, whose expected text is empty.
  std::string out = "left over";
  zynbComErrStr(static_cast<int>(GetParam().status), out);
  EXPECT_EQ(out, GetParam().text);
}

// The lowest library flag wins: 0x30000000 holds both 0x10000000 and 0x20000000 and gives "not
// open". Below the flags, 0x1000 means link up, and 0x2000, 0x4000 and 0x8000 are the hard, soft
// and framing errors. So 0xA000 is hard plus framing with the link bit missing, which adds "link
// down". The two lowest bits count only when the link is up without faults.
INSTANTIATE_TEST_SUITE_P(
    StatusWords, ComErrStrTest,
    testing::Values(
        // Flags of the library come first, in this order.
        StatusText{0x10000000, "not open"}, StatusText{0x30000000, "not open"},
        StatusText{0x20000000, "status-command failed"}, StatusText{0x60001003, "status-command failed"},
        StatusText{0x40000000, "simulation mode"},
        // Link faults: every one that holds, joined.
        StatusText{0x0000, "link down"}, StatusText{0x0003, "link down"},
        StatusText{0x7000, "link hard error - link soft error"},
        StatusText{0xA000, "link down - link hard error - link framing error"},
        StatusText{0xE000, "link down - link hard error - link soft error - link framing error"},
        StatusText{0x9003, "link framing error"},
        // Link up without faults: the last transfer.
        StatusText{0x1003, "operation succesfull"}, StatusText{0x1001, ""}, StatusText{0x1000, "timeout"},
        StatusText{0x1002, "timeout"}, StatusText{0x1F03, "operation succesfull"}),
    NameOf);

class ComStatStrTest : public testing::TestWithParam<StatusText> {};

TEST_P(ComStatStrTest, GivesTheReportOfTheWord) {
  std::string out = "left over";
  zynbComStatStr(static_cast<int>(GetParam().status), out);
  EXPECT_EQ(out, GetParam().text);
}

// Here each property gets its own line, and the faults are added only when set. Bit 0 is the
// acknowledge and bit 1 the valid data: 0x1A01 has only the first, 0xE502 only the second. A
// library flag suppresses the whole report, as in 0x70000000, where all three are set and the
// lowest wins.
INSTANTIATE_TEST_SUITE_P(
    StatusWords, ComStatStrTest,
    testing::Values(
        StatusText{0x10000000, "not open"}, StatusText{0x20000000, "status-ioctl failed"},
        StatusText{0x40000000, "simulation mode"}, StatusText{0x70000000, "not open"},
        StatusText{0x1503, "acknowledge set\ndata valid\nlink up\nTX-FIFO empty\nRX-FIFO empty\n"},
        // Bits 2-7 and 16-27 mean nothing.
        StatusText{0x0FFF15FF, "acknowledge set\ndata valid\nlink up\nTX-FIFO empty\nRX-FIFO empty\n"},
        StatusText{0x0000,
                   "acknowledge missing\ndata not valid\nlink down\nTX-FIFO not empty\nRX-FIFO not empty\n"},
        // A full FIFO shows two lines.
        StatusText{0x1A01,
                   "acknowledge set\ndata not valid\nlink up\nTX-FIFO full\nTX-FIFO not empty\n"
                   "RX-FIFO full\nRX-FIFO not empty\n"},
        StatusText{0xE502,
                   "acknowledge missing\ndata valid\nlink down\nTX-FIFO empty\nRX-FIFO empty\n"
                   "link hard error\nlink soft error\nlink framing error\n"}),
    NameOf);

// These two words switch on the longest choice everywhere. 0xEA00 lacks acknowledge, data and
// link, has both FIFOs full and all three faults, which makes ten lines. For 0xE000 the four texts
// take 9 + 15 + 15 + 18 characters and the three separators 9 more, 66 in all.
TEST(ComStatusTextTest, LongestTextsHaveTheirDocumentedLength) {
  std::string report;
  zynbComStatStr(0xEA00, report);
  EXPECT_EQ(report.size(), 158u);
  std::string line;
  zynbComErrStr(0xE000, line);
  EXPECT_EQ(line.size(), 66u);
}

}  // namespace
