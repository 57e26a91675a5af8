// The ASIC module's bias voltages: conversion to DAC register words and
// back, range checks, offline storage and the output switch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zyndcsScaTestKit.h"

namespace {

using scakit::RegWrite;
using scakit::ScaFixture;

// Exercises the ASIC module's bias channels on the fixture's simulated board. A requested voltage
// passes the channel and range checks, becomes a DAC word in register 0x6000 + 2 * channel and is
// kept in the DC table, so the tests compare register, table and recorded writes. The level set
// with Level() decides how channels are marked and which registers the output switch uses, so it
// has to be set before the calls that depend on it.
class ScaVolt : public ScaFixture {};

TEST_F(ScaVolt, DefaultChannelNamesCarryTheirDacRegister) {
  const auto& dc = *sca_.DC();
  EXPECT_EQ(sca_.NumDC(), 28);
  EXPECT_EQ(dc[0].name, "Vreset_(h6000)");
  EXPECT_EQ(dc[5].name, "Drain_(h600a)");
  EXPECT_EQ(dc[8].name, "BIAS-9_(h6010)");
  EXPECT_EQ(dc[19].name, "BIAS-20_(h6026)");
  EXPECT_EQ(dc[27].name, "Vcm_(h6036)");
  for (int i = 0; i < 28; ++i) {
    EXPECT_EQ(dc[static_cast<size_t>(i)].minimum, 0.0);
    EXPECT_EQ(dc[static_cast<size_t>(i)].maximum, 3.3);
  }
}

TEST_F(ScaVolt, VoltsBecomeRegisterWordsAndReadBack) {
  Level(2);
  struct Case {
    int ch;
    double volts;
    int word;
    double back;
  };
  // The DAC has two ranges of 1023 steps over 2.0 V each; bit 10 (0x0400) selects the upper one,
  // which starts at 1.3 V. 2.0 V still fits the lower range as code 1023. 2.5 V gives (2.5 - 1.3)
  // * 1023 / 2 = 613.8, rounded to 614 = 0x266, and with bit 10 the word is 0x0666.
  const std::vector<Case> cases{
      {0, 2.0, 0x03FF, 2.0},
      {0, 2.5, 0x0666, 2.0 * 614 / 1023 + 1.3},
      {3, 0.0, 0x0000, 0.0},
      {27, 3.3, 0x0400 | 1023, 3.3},
      {1, 1.0, 512, 2.0 * 512 / 1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volts);
    ASSERT_EQ(sca_.VoltageDC(c.ch, c.volts, 1), sca_.Success()) << sca_.ErrMsg();
    EXPECT_EQ(Reg(0x6000 + 2 * c.ch), c.word);
    double back = -1.0;
    ASSERT_EQ(sca_.TelDC(c.ch, &back), sca_.Success());
    EXPECT_NEAR(back, c.back, 1e-9);
    // The table keeps the voltage as requested, not the one the rounded code yields: 2.5 here
    // against about 2.50039 from TelDC.
    EXPECT_EQ((*sca_.DC())[static_cast<size_t>(c.ch)].value, c.volts);
  }
  EXPECT_NEAR(2.0 * 614 / 1023 + 1.3, 2.50039, 1e-5);
}

TEST_F(ScaVolt, UpperBitsCarryOverAndLowLevelsMarkTheSwitchedChannels) {
  Asic().Set_(0x6004, 0xC800);  // bits 11, 14 and 15 set by someone else
  Level(2);
  ASSERT_EQ(sca_.VoltageDC(2, 1.0, 1), sca_.Success());
  EXPECT_EQ(Reg(0x6004), 0xC800 | 512);
  Level(1);
  struct Case {
    int ch;
    bool marked;
  };
  // Channels 19 and 20 are the two sides of the boundary: at level 1 the write to 0x6026 sets bit
  // 15, the write to 0x6028 does not.
  for (const Case c : {Case{0, true}, Case{19, true}, Case{20, false}, Case{27, false}}) {
    SCOPED_TRACE(c.ch);
    ASSERT_EQ(sca_.VoltageDC(c.ch, 0.5, 1), sca_.Success());
    EXPECT_EQ((Reg(0x6000 + 2 * c.ch) & 0x8000) != 0, c.marked);
  }
}

TEST_F(ScaVolt, RefusedVoltagesChangeNothing) {
  struct Case {
    int ch;
    double volts;
    int check;
    double widenTo;  // channel maximum first set to this (0: keep)
    const char* error;
  };
  const std::vector<Case> cases{
      {5, 3.5, 1, 0, "bias voltage Drain_(h600a) out of range [0.0000, 3.3000]"},
      {28, 1.0, 1, 0, "bias channel number out of range"},
      {-1, 1.0, 1, 0, "bias channel number out of range"},
      // Outside what the DAC produces: its code would wrap into another
      // voltage, whatever the check flag or a widened range says.
      {0, 4.0, 0, 0, "bias voltage Vreset_(h6000) out of range [0.0000, 3.3000]"},
      {0, -0.5, 0, 0, "bias voltage Vreset_(h6000) out of range [0.0000, 3.3000]"},
      {0, NAN, 0, 0, "bias voltage Vreset_(h6000) out of range [0.0000, 3.3000]"},
      {0, 4.0, 1, 5.0, "bias voltage Vreset_(h6000) out of range [0.0000, 3.3000]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The widened maximum stays in the table for whatever follows, so that case is the last one.
    // Its error still quotes 3.3000, the limit of the DAC, and not the 5.0 set here.
    if (c.widenTo > 0) (*sca_.DC())[static_cast<size_t>(c.ch)].maximum = c.widenTo;
    Clear();
    EXPECT_NE(sca_.VoltageDC(c.ch, c.volts, c.check), sca_.Success());
    EXPECT_STREQ(sca_.ErrMsg(), c.error);
    EXPECT_TRUE(Writes().empty());
    // Channels -1 and 28 have no table entry; indexing with them would run out of bounds.
    if (c.ch >= 0 && c.ch < 28) {
      EXPECT_EQ((*sca_.DC())[static_cast<size_t>(c.ch)].value, 0.0);
    }
  }
}

TEST_F(ScaVolt, OfflineValuesAreOnlyStoredAndAChannelWithoutDacIsSkipped) {
  zynbIFC closed;
  scakit::TestSCA sca(&closed, zynb_route_t(1));
  // Offline, 5.0 V is stored when the check flag is 0; online the same flag does not let 4.0 V
  // through.
  EXPECT_EQ(sca.VoltageDC(4, 5.0, 0), sca.Success()) << sca.ErrMsg();
  EXPECT_EQ((*sca.DC())[4].value, 5.0);
  (*sca_.DC())[6].dacChan = -1;
  EXPECT_EQ(sca_.VoltageDC(6, 1.0, 1), sca_.Success());
  EXPECT_EQ((*sca_.DC())[6].value, 0.0);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(ScaVolt, OutputSwitchByLevel) {
  Level(1);
  ASSERT_EQ(sca_.OutputDisable(), sca_.Success()) << sca_.ErrMsg();
  std::vector<int> expected;
  // Twenty registers, channels 0 to 19; channel 20 at 0x6028 must stay untouched at level 1.
  for (int r = 0x6000; r <= 0x6026; r += 2) expected.push_back(r);
  EXPECT_EQ(WrittenRegs(), expected);
  EXPECT_EQ(Reg(0x6000) & 0x800, 0x800);
  EXPECT_EQ(Reg(0x6028), 0);
  EXPECT_EQ(sca_.VStatusString(), "disabled");
  Clear();
  ASSERT_EQ(sca_.OutputEnable(), sca_.Success());
  EXPECT_EQ(WrittenRegs(), expected);
  EXPECT_EQ(Reg(0x6026) & 0x800, 0);
  EXPECT_EQ(sca_.VStatusString(), "enabled");
  EXPECT_EQ(sca_.OutputEnabled(), 1);

  Level(2);
  Clear();
  ASSERT_EQ(sca_.OutputDisable(), sca_.Success());
  const std::vector<int> regs = WrittenRegs();
  ASSERT_GE(regs.size(), 3u);
  // Level 2 switches through 0x4013 and 0x4014 before it touches 0x6900, and enabling writes the
  // first two in the opposite order, so the sequence is compared and not just the set of
  // registers.
  EXPECT_EQ((std::vector<int>(regs.begin(), regs.begin() + 3)), (std::vector<int>{0x4013, 0x4014, 0x6900}));
  EXPECT_EQ(Reg(0x4013), 1);
  Clear();
  ASSERT_EQ(sca_.OutputEnable(), sca_.Success());
  const std::vector<int> again = WrittenRegs();
  ASSERT_GE(again.size(), 3u);
  EXPECT_EQ((std::vector<int>(again.begin(), again.begin() + 3)), (std::vector<int>{0x4014, 0x4013, 0x6900}));
  EXPECT_EQ(Reg(0x4014), 0);
}

TEST_F(ScaVolt, VSetupAppliesEveryChannelAndRangesStillHold) {
  Level(2);
  // Values from 0 to 1.9 V, all in range. Storing them directly goes past the checks of VoltageDC,
  // so VSetup has to apply the range itself, as the 3.4 V below shows.
  for (int i = 0; i < 28; ++i) (*sca_.DC())[static_cast<size_t>(i)].value = 0.1 * (i % 20);
  ASSERT_EQ(sca_.VSetup(0), sca_.Success()) << sca_.ErrMsg();
  EXPECT_EQ(Writes().size(), 28u);
  (*sca_.DC())[3].value = 3.4;
  EXPECT_NE(sca_.VSetup(0), sca_.Success());
  EXPECT_STREQ(sca_.ErrMsg(), "bias voltage Vbiaspower_(h6006) out of range [0.0000, 3.3000]");
}

}  // namespace
