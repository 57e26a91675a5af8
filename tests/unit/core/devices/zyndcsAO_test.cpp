// The AO camera head's life cycle on the simulated link: which registers
// Enable writes on each variant and in which order, what a refused
// register does to the images and stored delays, Disable on a simulated
// link, the soft reset's images, the control-register switches while
// disconnected and on a VIDAR head, and the mirror of register writes that
// bypass the class (engineering access, instruction files).
#include <gtest/gtest.h>

#include <string>

#include "zyndcsAoTestKit.h"

namespace {

using aotest::AoFixture;
using aotest::Writes;

// Filter for the VIDAR test: the control register 0x3004, 0x8000, both phase-level registers and
// the whole 0x83xx delay block.
bool HeadRegister(int a) {
  return a == 0x3004 || a == 0x8000 || a == 0x8200 || a == 0x8201 || (a >= 0x8300 && a <= 0x83FF);
}

// Filter for the write-order test: the level registers 0x8200 and 0x8201, 0x8202 for delay 16, and
// the delay registers with their extension 0x8304.
bool DelayOrLevel(int a) { return (a >= 0x8200 && a <= 0x8202) || (a >= 0x8300 && a <= 0x8304); }

class AoLife : public AoFixture {};

TEST_F(AoLife, EnableOnAVidarHeadLeavesTheStandardRegistersAlone) {
  for (int kind : {zyndcsAO::kKindVidar, zyndcsAO::kKindVidar0}) {
    SCOPED_TRACE(kind);
    zyndcsAO& ao = Head(kind);
    ASSERT_EQ(ao.Master(1), 0);
    ASSERT_EQ(ao.DataLink(1), 0);
    ASSERT_EQ(ao.VoltageIPhase(1, 2.0), 0);
    // Empties the journal so that only what Enable itself sends is judged, not writes from the
    // setters above.
    Clear();
    ASSERT_EQ(ao.Enable(1), 0) << ao.ErrMsg();
    EXPECT_EQ(Addresses(HeadRegister), std::vector<int>{});
    EXPECT_EQ(ao.MasterFlag(), 1) << "the flag is kept even though nothing is written";
    EXPECT_NE(LastWrite(0xA20C), -1) << "the VIDAR delays and calibration are sent instead";
  }
}

TEST_F(AoLife, EnableOnAStandardHeadWritesDelaysThenLevelsInOrder) {
  zyndcsAO& ao = *ao_;
  ASSERT_EQ(ao.Delay(1, 10), 0);
  // 150 exceeds the 63 one stage can hold, so it is split as 63 + 63 + 24: the first part goes to
  // 0x8301, the other two to bytes 0 and 2 of 0x8304.
  ASSERT_EQ(ao.Delay(5, 150), 0);
  ASSERT_EQ(ao.Delay(16, 5), 0);
  ASSERT_EQ(ao.VoltageIPhase(1, -5.0), 0);
  ASSERT_EQ(ao.VoltageSPhase(2, 2.5), 0);
  ao.Reset();  // the images are rebuilt from the stored settings
  Clear();
  ASSERT_EQ(ao.Enable(1), 0) << ao.ErrMsg();
  // Comparing whole vectors fixes the order and the count, so swapping two writes or sending one
  // twice fails here.
  EXPECT_EQ(Addresses(DelayOrLevel),
            (std::vector<int>{0x8300, 0x8301, 0x8302, 0x8303, 0x8304, 0x8202, 0x8200, 0x8201}));
  EXPECT_EQ(LastWrite(0x8300), 10);
  EXPECT_EQ(LastWrite(0x8301), 63);
  EXPECT_EQ(LastWrite(0x8304), 0x3F | 24 << 16);
  EXPECT_EQ(LastWrite(0x8202), 5);
  // Level n sits in byte n - 1. -5.0 on level 1 is code 91, and a level left at 0 is code 128, not
  // a zero byte.
  EXPECT_EQ(LastWrite(0x8200), 91 | 128 << 8 | 128 << 16 | 128 << 24);
  EXPECT_EQ(LastWrite(0x8201), 128 | 146 << 8 | 128 << 16 | 128 << 24);
  EXPECT_EQ(LastWrite(0x8500), 28799);
  EXPECT_EQ(ao.DelayImage(1), 63u);
  EXPECT_EQ(ao.DelayExtImage(), 0x3Fu | 24u << 16);
}

TEST_F(AoLife, EnableWithARefusedRegister) {
  struct Case {
    int refused;
    int rc;
  };
  // Only the extension register may be refused without failing Enable; its delays are then cut to
  // one stage. Any other refusal listed here returns -1 and keeps the stored delays.
  const Case cases[] = {{0x8304, 0}, {0x8301, -1}, {0x8202, -1}, {0x8201, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    zyndcsAO& ao = Head(zyndcsAO::kKind);
    ASSERT_EQ(ao.Delay(5, 100), 0);
    // Delays 5 and 6 both need the extension register: 100 is 63 + 37, and 189 is three full
    // stages of 63.
    ASSERT_EQ(ao.Delay(6, 189), 0);
    ASSERT_EQ(ao.Delay(16, 3), 0);
    ASSERT_EQ(ao.VoltageSPhase(1, 1.0), 0);
    ifc_.failWrites = {c.refused};
    EXPECT_EQ(ao.Enable(1), c.rc) << ao.ErrMsg();
    // Lifted before the next case, whose setup calls must succeed.
    ifc_.failWrites.clear();
    if (c.refused == 0x8304) {
      EXPECT_EQ(ao.DelayValue(5), 63) << "without the extension register the delay runs at 63";
      EXPECT_EQ(ao.DelayValue(6), 63);
      EXPECT_EQ(ao.DelayExtImage(), 0u);
    } else {
      EXPECT_NE(std::string(ao.ErrMsg()).find("forced write failure"), std::string::npos) << ao.ErrMsg();
      EXPECT_EQ(ao.DelayValue(5), 100);
    }
    // The settings above are nonzero, so an image that recorded a refused write would show. 0x8304
    // takes the constant because DelayExtImage was checked above.
    const unsigned image = c.refused == 0x8301   ? ao.DelayImage(1)
                           : c.refused == 0x8202 ? ao.PhaseCtrlImage()
                           : c.refused == 0x8201 ? ao.SPhaseImage()
                                                 : 0u;
    EXPECT_EQ(image, 0u) << "the refused register's image";
  }
}

TEST_F(AoLife, DisableOnASimulatedLinkNeverWritesTheBiasGenerator) {
  zyndcsAO& ao = *ao_;
  ASSERT_EQ(ao.Enable(1), 0) << ao.ErrMsg();
  ASSERT_EQ(ao.Master(1), 0);
  Clear();
  ASSERT_EQ(ao.Disable(), 0) << ao.ErrMsg();
  // The whole journal is compared, so any further write, to the bias generator or elsewhere, fails
  // the test.
  EXPECT_EQ(Journal(), (Writes{{0x3004, {0}}})) << "only the master bit is cleared";
  EXPECT_EQ(ao.MasterFlag(), 1) << "the setting survives for the next Enable";
}

TEST_F(AoLife, SoftResetKeepsOnlyThePhaseControlImage) {
  zyndcsAO& ao = *ao_;
  ASSERT_EQ(ao.Enable(1), 0) << ao.ErrMsg();
  ASSERT_EQ(ao.Delay(1, 7), 0);
  ASSERT_EQ(ao.Delay(5, 70), 0);
  ASSERT_EQ(ao.Delay(16, 6), 0);
  ASSERT_EQ(ao.DataLink(1), 0);
  ASSERT_EQ(ao.VoltageIPhase(1, 1.0), 0);
  ASSERT_EQ(ao.VoltageSPhase(1, 1.0), 0);
  Clear();
  ASSERT_EQ(ao.Reset(), 0);
  EXPECT_EQ(Journal(), Writes{});
  // Delay 16 lives in this image, hence the 6.
  EXPECT_EQ(ao.PhaseCtrlImage(), 6u);
  EXPECT_EQ(ao.CtrlImage(), 0u);
  EXPECT_EQ(ao.DelayImage(0), 0u);
  EXPECT_EQ(ao.DelayExtImage(), 0u);
  EXPECT_EQ(ao.IPhaseImage(), 0u);
  EXPECT_EQ(ao.SPhaseImage(), 0u);
  EXPECT_EQ(ao.DelayValue(1), 7) << "settings stay";
  EXPECT_EQ(ao.DataLinkFlag(), 1);
}

TEST_F(AoLife, SwitchesWhileDisconnectedAreAppliedByTheNextEnable) {
  zynbIFC offline;  // never opened
  zyndcsAO away(&offline, aotest::First());
  ASSERT_EQ(away.Master(1), 0);
  ASSERT_EQ(away.DataLink(1), 0);
  ASSERT_EQ(away.VoltageIPhase(3, 1.0), 0);
  EXPECT_EQ(away.MasterFlag(), 1);
  // Offline, a switch changes only its flag, while a phase level also updates its image.
  EXPECT_EQ(away.CtrlImage(), 0u);
  EXPECT_EQ(away.IPhaseImage(), 135u << 16) << "code 135 in byte 2";

  // The same settings on the connected head. Reset drops the images, so what Enable sends must
  // come from the stored flags and level.
  zyndcsAO& ao = *ao_;
  ASSERT_EQ(ao.Master(1), 0);
  ASSERT_EQ(ao.DataLink(1), 0);
  ASSERT_EQ(ao.VoltageIPhase(3, 1.0), 0);
  ao.Reset();
  Clear();
  ASSERT_EQ(ao.Enable(1), 0) << ao.ErrMsg();
  EXPECT_EQ(LastWrite(0x3004) & 0x1001, 0x1001);
  EXPECT_EQ((LastWrite(0x8200) >> 16) & 0xFF, 135);
}

TEST_F(AoLife, WriteMirrorFollowsRegistersWrittenAroundTheClass) {
  struct Write {
    int addr;
    int word;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    std::vector<std::pair<int, int>> delays;  // delay number, value after
    int shaper;
  };
  // ADC and shaper commands are two-step: the word is held until 2 is written to the register one
  // below. In 0x00F29590, bits 8 to 13 give 21 and bits 14 to 19 give 10; in 0x1591, byte 1 gives
  // a shaper width of 21.
  const Case cases[] = {
      {"delay pair", {{0xA203, 0x00120A0B}}, {{7, 11}, {8, 18}}, 9},
      {"delay 25", {{0xA20C, 0x0000027F}}, {{25, 15}}, 9},
      {"ADC 1 both pairs", {{0xA601, 0x00F29590}, {0xA600, 2}}, {{30, 21}, {31, 10}, {32, 21}, {33, 10}}, 9},
      {"not sent", {{0xA601, 0x00F29590}, {0xA600, 0}}, {{30, 0}, {31, 0}, {32, 0}, {33, 0}}, 9},
      {"ADC 3 second pair", {{0xA401, 0x00100590}, {0xA400, 2}}, {{40, 5}, {41, 0}, {38, 0}}, 9},
      {"shaper width", {{0xA701, 0x00001591}, {0xA700, 2}}, {{26, 0}}, 21},
      {"no command yet", {{0xA700, 2}}, {{26, 0}}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a head with untouched delays and shaper width 9, since the zeros and nines
    // expected are those starting values.
    zyndcsAO& ao = Head(zyndcsAO::kKindVidar);
    for (const Write& w : c.writes) {
      EXPECT_EQ(ao.CkAddrCB(w.addr, &w.word, 1), 0);
      ao.WrAddrCB(w.addr, &w.word, 1);
    }
    for (const auto& [n, v] : c.delays) EXPECT_EQ(ao.DelayValue(n), v) << "delay " << n;
    EXPECT_EQ(ao.ShpWidth(), c.shaper);
  }
  const int word = 0x12345;
  // The word is nonzero, so delay 1 would change if the count of 0 were ignored.
  ao_->WrAddrCB(0xA200, &word, 0);
  EXPECT_EQ(ao_->DelayValue(1), 0) << "no words, no change";
}

}  // namespace
