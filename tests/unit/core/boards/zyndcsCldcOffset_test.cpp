// The standard clock/bias board's offsets: automatic and explicit clock and
// bias offsets with their limits, what a disconnected board keeps, the
// shift of the output tables, and the differential outputs (preamplifier
// offset, diode bias, video offset) with their common level, swapped roles,
// clipping and the DC entries that own a pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyndcsCldcTestKit.h"

namespace cldc_test {
namespace {

// Every clock level of a board within [lo, hi].
void ClockRanges(zyndcsCLDC& b, double lo, double hi) {
  for (int c = 0; c < b.NumClk(); ++c) {
    for (zyndcs_dc_t& e : (*b.Clk())[c].level) {
      e.minimum = lo;
      e.maximum = hi;
    }
  }
}

// The automatic bias offset also looks at clock levels from clock 17 up, so a board that large
// needs both range helpers set before its result is predictable.
void DcRanges(zyndcsCLDC& b, double lo, double hi) {
  for (int j = 0; j < b.NumDC(); ++j) {
    (*b.DC())[j].minimum = lo;
    (*b.DC())[j].maximum = hi;
  }
}

// ---- offset DACs ----

using CldcOffsetTest = CldcSimTest;

TEST_F(CldcOffsetTest, AutomaticClockOffsetLiftsTheLowestLevel) {
  Enabled();
  ClockRanges(*board_, -5.0, 5.0);
  // A negative request selects the automatic offset. The lowest level of -5.0 V plus the 0.2 V
  // margin asks for 5.2 V, and at 1.076 mV per code 4832.7 rounds to 4833, which reads back as
  // 5.200308 V rather than 5.2.
  ASSERT_EQ(board_->OffsetClk(-1.0), 0) << board_->ErrMsg();
  EXPECT_EQ(ifc_.writes, (std::vector<RegWrite>{{0x8000, {static_cast<int>(0x80000000u | 4833)}}}));
  EXPECT_EQ(board_->ClkOffCode(), 4833);
  EXPECT_NEAR(board_->OffsetClk(), 5.200308, 1e-9);
  EXPECT_NEAR(board_->ClkOffSetting(), 5.200308, 1e-9);
  EXPECT_EQ(board_->VoltChanged(), 1);

  // The conversion now counts the offset in: 0 V needs the offset's code.
  double v = 0.0;
  // Offset and output DACs have different steps, 1.076 and 1.259 mV per code, so the offset's code
  // can't be reused as an output code.
  EXPECT_EQ(board_->Volt2Reg(&v, 0, 1.0), 4131);  // 4833 x 1.076 / 1.259 rounded
}

TEST_F(CldcOffsetTest, ExplicitBiasOffsetIsQuantisedAndLimited) {
  Enabled();
  // 17.63 V would need code 16385, just past the 14-bit end, and is accepted by clipping to 16383,
  // about 17.628 V.
  ASSERT_EQ(board_->OffsetDC(17.63), 0) << board_->ErrMsg();
  EXPECT_EQ(board_->DcOffCode(), 16383);
  EXPECT_NEAR(board_->OffsetDC(), 16383 * 1.076 / 1000, 1e-12);
  EXPECT_EQ(ifc_.WordsTo(0x8000).front(), static_cast<int>(0x80200000u | 16383));
}

TEST(CldcOffset, AutomaticOffsetsOverTheirGroups) {
  zyndcsCLDC b(zynb_route_t(1), 24, 2);
  ClockRanges(b, 0.0, 5.0);
  DcRanges(b, 0.0, 5.0);
  double off = -1.0;
  ASSERT_EQ(b.AutoOffsetClk_(&off, nullptr), 0) << b.ErrMsg();
  EXPECT_EQ(off, b.CalMax());  // nothing below zero

  // Clocks 17 and above belong to the bias offset.
  (*b.Clk())[16].level[0].minimum = -3.0;
  // Index 16 is clock 17, so its -3.0 V must leave the clock offset at the bare 0.2 V margin and
  // show up in the bias offset as 3.0 + 0.2.
  ASSERT_EQ(b.AutoOffsetClk_(&off, nullptr), 0);
  EXPECT_EQ(off, 0.2);
  ASSERT_EQ(b.AutoOffsetDC_(&off, nullptr, nullptr), 0) << b.ErrMsg();
  EXPECT_DOUBLE_EQ(off, 3.2);

  // Ranges are taken on the DAC side and from the given tables.
  zyndcsCLDC0::DcTable other = *b.DC();
  other[1].minimum = -8.0;
  // The minimum is divided by the gain before comparison: -8.0 / 2.0 is -4.0 V at the DAC, which
  // beats the -3.0 V of clock 17 and gives 4.0 + 0.2.
  other[1].gain = 2.0;
  ASSERT_EQ(b.AutoOffsetDC_(&off, nullptr, other.data()), 0);
  EXPECT_DOUBLE_EQ(off, 4.2);

  // Levels without a DAC do not count.
  (*b.Clk())[16].level[0].dacChan = -1;
  ASSERT_EQ(b.AutoOffsetDC_(&off, nullptr, nullptr), 0);
  EXPECT_DOUBLE_EQ(off, 0.2);
}

TEST(CldcOffset, AutomaticOffsetsThatTheDacsCannotReach) {
  zyndcsCLDC b(zynb_route_t(1), 4, 2);
  double off = 0.0;
  ClockRanges(b, -20.0, 0.0);
  // The offset DAC ends near 17.628 V, so 20.0 + 0.2 fails, yet the computed value is still stored
  // for the caller.
  EXPECT_NE(b.AutoOffsetClk_(&off, nullptr), 0);
  EXPECT_STREQ(b.ErrMsg(), "clock offset (20.2000 V) is out of physical range");
  EXPECT_DOUBLE_EQ(off, 20.2);

  ClockRanges(b, 0.0, 25.0);
  // Here the offset itself would fit; the 25 V maximum is what exceeds the output DAC, whose full
  // scale is 16383 x 1.259 mV, about 20.626 V. The refused request leaves the setting at zero.
  EXPECT_NE(b.OffsetClk(-1.0), 0);
  EXPECT_STREQ(b.ErrMsg(), "clock-DAC range [0.0000, 25.0000] V is out of physical limit");
  EXPECT_EQ(b.ClkOffSetting(), 0.0);

  DcRanges(b, -30.0, 0.0);
  EXPECT_NE(b.OffsetDC(-1.0), 0);
  EXPECT_STREQ(b.ErrMsg(), "bias offset (30.2000 V) is out of physical range");
}

TEST(CldcOffset, BoardWithoutVoltagesHasZeroOffsets) {
  zyndcsCLDC b(zynb_route_t(1), 0, 0);
  double off = -1.0;
  // With no level to look at, the result is 0.0 and not the 0.2 V margin; starting from -1.0
  // proves that the call stored it.
  EXPECT_EQ(b.AutoOffsetClk_(&off, nullptr), 0);
  EXPECT_EQ(off, 0.0);
  off = -1.0;
  EXPECT_EQ(b.AutoOffsetDC_(&off, nullptr, nullptr), 0);
  EXPECT_EQ(off, 0.0);
}

TEST(CldcOffset, DisconnectedBoardOnlyRecordsTheSetting) {
  zyndcsCLDC b(zynb_route_t(1), 2, 2);
  ASSERT_EQ(b.OffsetClk(1.0), 0);
  // The recorded setting is already quantised: 1.0 V becomes code 929, or 0.999604 V. The offset
  // in force and its code stay zero, since nothing reached a DAC.
  EXPECT_NEAR(b.ClkOffSetting(), 929 * 1.076 / 1000, 1e-12);
  EXPECT_EQ(b.OffsetClk(), 0.0);
  EXPECT_EQ(b.ClkOffCode(), 0);
}

TEST_F(CldcOffsetTest, OffsetShiftsTheOutputsOfItsGroup) {
  Enabled();
  ASSERT_EQ(board_->VoltageClk(0, 1, 2.0, 1), 0);
  ASSERT_EQ(board_->VoltageDC(0, 2.0, 1), 0);
  const double clk = (*board_->ClkOut())[0][1];
  const double dc = (*board_->DcOut())[0];
  ASSERT_EQ(board_->OffsetClk(1.0), 0);
  // The table moves by the quantised offset, 0.999604 V, not by the 1.0 V requested. The other
  // group's output must not move at all.
  EXPECT_NEAR((*board_->ClkOut())[0][1], clk - board_->OffsetClk(), 1e-12);
  EXPECT_EQ((*board_->DcOut())[0], dc);
  ASSERT_EQ(board_->OffsetDC(2.0), 0);
  EXPECT_NEAR((*board_->DcOut())[0], dc - board_->OffsetDC(), 1e-12);
}

TEST_F(CldcOffsetTest, UploadAppliesTheRecordedSettings) {
  ifc_.Close();
  ASSERT_EQ(board_->OffsetDC(1.0), 0);
  ASSERT_EQ(board_->OffsetClk(2.0), 0);
  ASSERT_EQ(ifc_.Open("sim"), 0);
  Enabled();  // enable uploads
  EXPECT_EQ(board_->DcOffCode(), 929);
  EXPECT_EQ(board_->ClkOffCode(), 1859);
}

// ---- differential outputs ----

struct DiffCase {
  const char* what;
  double biasOffset;
  double volts;
  int code60, code61;
};

TEST_F(CldcOffsetTest, PreampOffsetCodesByCommonLevelAndSign) {
  // The common level is 5 V once the bias offset reaches it, otherwise 0 V. At 1.259 mV per code,
  // 5.25 V gives 4170 and 5.0 V gives 3971; from zero, 0.25 V gives 199. A negative difference
  // raises channel 61 instead of 60, because a DAC code can't be negative.
  const DiffCase cases[] = {
      {"on the 5 V level", 5.0, 0.25, 4170, 3971},
      {"below the 5 V level", 0.0, 0.25, 199, 0},
      {"negative on the 5 V level", 5.0, -0.25, 3971, 4170},
      {"negative below the level", 0.0, -0.25, 0, 199},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.what);
    Enabled();
    ASSERT_EQ(board_->OffsetDC(c.biasOffset), 0) << board_->ErrMsg();
    ifc_.writes.clear();
    ASSERT_EQ(board_->PreampOffset(c.volts), 0) << board_->ErrMsg();
    EXPECT_EQ(ifc_.WordsTo(0x8000), (std::vector<int>{(60 << 16) | c.code60, (61 << 16) | c.code61}));
    EXPECT_EQ(board_->Preamp(), c.volts);
    // The raised channel records the signed difference, so channel 61 holds -0.25 although its
    // voltage is the higher one; its partner records zero.
    EXPECT_EQ(board_->Prog(c.volts >= 0 ? 60 : 61), c.volts);
    EXPECT_EQ(board_->Prog(c.volts >= 0 ? 61 : 60), 0.0);
  }
}

TEST_F(CldcOffsetTest, BiasOffsetReprogramsThePairsOnIt) {
  Enabled();
  ASSERT_EQ(board_->PreampOffset(0.25), 0);
  ifc_.writes.clear();
  ASSERT_EQ(board_->OffsetDC(5.0), 0);
  const std::vector<int> words = ifc_.WordsTo(0x8000);
  ASSERT_EQ(words.size(), 7u);
  // The difference stays 0.25 V, but the common level moved to 5 V, so both codes must be sent
  // again after the offset word.
  EXPECT_EQ(words[1], (60 << 16) | 4170);
  EXPECT_EQ(words[2], (61 << 16) | 3971);
}

TEST_F(CldcOffsetTest, PairOwnedByADcEntryIsOnlyRecorded) {
  Enabled();
  (*board_->DC())[2].dacChan = 61;
  // One claimed channel is enough to hold back both writes, as half a pair would give a wrong
  // difference. The value is still recorded, rounded to 1 mV.
  ASSERT_EQ(board_->PreampOffset(0.2504), 0);
  EXPECT_TRUE(ifc_.writes.empty());
  EXPECT_EQ(board_->Preamp(), 0.25);
}

TEST_F(CldcOffsetTest, OldOrDisconnectedBoardsOnlyRecord) {
  Identity(IdWord(1, 3, 0));
  Enabled();
  ASSERT_EQ(board_->DiodeBias(1.2346), 0);
  EXPECT_TRUE(ifc_.writes.empty());
  EXPECT_EQ(board_->Diode(), 1.235);

  zyndcsCLDC off(zynb_route_t(1), 2, 2);
  double video = 0.5;
  ASSERT_EQ(off.VideoOffset(&video), 0);
  EXPECT_EQ(off.VideoOff(), 0.5);
}

TEST_F(CldcOffsetTest, ClippedDifferenceIsTheOneProduced) {
  Enabled();
  // 25 V exceeds the full scale of 20.626 V, so one channel goes to 16383 and the other to 0. The
  // recorded diode bias is the clipped value.
  ASSERT_EQ(board_->DiodeBias(25.0), 0);
  EXPECT_EQ(ifc_.WordsTo(0x8000), (std::vector<int>{(62 << 16) | 16383, 63 << 16}));
  EXPECT_EQ(board_->Diode(), 20.626);

  ifc_.writes.clear();
  double video = -30.0;
  ASSERT_EQ(board_->VideoOffset(&video), 0);
  // Unlike the diode bias, the video offset hands the clipped value back through its argument and
  // keeps the requested -30.0 V as its setting.
  EXPECT_EQ(video, -20.626);
  EXPECT_EQ(board_->VideoOff(), -30.0);
  EXPECT_EQ(ifc_.WordsTo(0x8000), (std::vector<int>{58 << 16, (59 << 16) | 16383}));
}

TEST_F(CldcOffsetTest, VideoOffsetLeavesSecondDacBoardsAlone) {
  Identity(IdWord(1, 8, 0));
  Enabled();
  double video = 0.1;
  ASSERT_EQ(board_->VideoOffset(&video), 0);
  EXPECT_TRUE(ifc_.writes.empty());
  // The argument comes back unchanged, so the caller sees no clipping or rounding on a board where
  // the pair isn't written.
  EXPECT_EQ(video, 0.1);
}

}  // namespace
}  // namespace cldc_test
