// The standard clock/bias board's telemetry path: sample conversion, the
// scaling by the measured entry (simulation against hardware), the supply
// divider, entries without telemetry, the internal readings by revision,
// the snapshot, and the monitor outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyndcsCldcTestKit.h"

namespace cldc_test {
namespace {

TEST(CldcTel, SampleConversion) {
  zyndcsCLDC b(zynb_route_t(1), 1, 1);
  EXPECT_DOUBLE_EQ(b.ConvertTel(0x8000), -10.0);
  EXPECT_DOUBLE_EQ(b.ConvertTel(0x7FFF), 10.0);
  EXPECT_DOUBLE_EQ(b.ConvertTel(0), 20.0 * 32768 / 65535 - 10.0);
  EXPECT_DOUBLE_EQ(b.ConvertTel(static_cast<int>(0xFFFF8000u)), -10.0);  // only the low 16 bits count
}

using CldcTelTest = CldcSimTest;

// The reading of DC entry 0 set to 1 V through an output of gain 2 and a
// telemetry gain of 3.
double DcReading(zyndcsCLDC& b) {
  zyndcs_dc_t& e = (*b.DC())[0];
  e.gain = 2.0;
  e.telGain = 3.0;
  EXPECT_EQ(b.VoltageDC(0, 1.0, 1), 0) << b.ErrMsg();
  double v = 0.0;
  EXPECT_EQ(b.TelDC(0, &v), 0) << b.ErrMsg();
  EXPECT_EQ((*b.DcTel())[0], v);
  return v;
}

TEST_F(CldcTelTest, EntryScalingFollowsTheInterfaceMode) {
  Enabled();
  // The simulator models the output gain: 0.5 V at the DAC reads 1 V.
  EXPECT_NEAR(DcReading(*board_), 1.0, 0.002);

  // Hardware reads through the telemetry gain.
  HardwareRig rig;
  ASSERT_EQ(rig.ifc.Connected(), 1) << rig.ifc.ErrMsg();
  zyndcsCLDC b(&rig.ifc, zynb_route_t(1), 2, 2);
  b.ModKind(3);
  ASSERT_EQ(b.Enable(0), 0) << b.ErrMsg();
  EXPECT_NEAR(DcReading(b), 1.5, 0.002);
}

TEST_F(CldcTelTest, SupplyChannelsReadThroughTheDivider) {
  Enabled();
  double direct = 0.0;
  ASSERT_EQ(board_->TelChan(57, &direct), 0) << board_->ErrMsg();
  EXPECT_EQ(board_->TelChan(), 57);
  const double sample = board_->ConvertTel(4100);  // the simulated supply reading
  EXPECT_DOUBLE_EQ(direct, sample * 4.3);

  // An entry measured on that channel gets no divider.
  (*board_->DC())[1].telChan = 57;
  double entry = 0.0;
  ASSERT_EQ(board_->TelDC(1, &entry), 0) << board_->ErrMsg();
  EXPECT_DOUBLE_EQ(entry, sample);
}

TEST_F(CldcTelTest, ChannelOutOfRangeAndEntriesWithoutTelemetry) {
  Enabled();
  double v = 5.0;
  for (int chan : {-1, 64}) {
    EXPECT_NE(board_->TelChan(chan, &v), 0);
    EXPECT_STREQ(board_->ErrMsg(), "telemetry channel number out of range [0,63]");
  }
  (*board_->DC())[2].telChan = -1;
  (*board_->Clk())[1].level[0].telChan = -1;
  ASSERT_EQ(board_->TelDC(2, &v), 0);
  EXPECT_EQ(v, 0.0);
  v = 5.0;
  ASSERT_EQ(board_->TelClk(1, 0, &v), 0);
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(ifc_.writes.empty());

  EXPECT_NE(board_->TelClk(0, 2, &v), 0);
  EXPECT_STREQ(board_->ErrMsg(), "clock level number out of range [0,1]");
  EXPECT_NE(board_->TelDC(4, &v), 0);
  EXPECT_STREQ(board_->ErrMsg(), "bias channel number out of range [0,3]");
}

TEST_F(CldcTelTest, TelDataScalesForTheOwnerOfTheSelectedChannel) {
  Enabled();
  ASSERT_EQ(board_->VoltageClk(0, 1, 2.0, 1), 0);
  ASSERT_EQ(board_->TelChan(1), 0);
  double v = 0.0;
  ASSERT_EQ(board_->TelData(&v), 0);
  EXPECT_NEAR(v, 2.0, 0.002);
  EXPECT_EQ((*board_->ClkTel())[0][1], v);
}

TEST_F(CldcTelTest, InternalReadingsFromRevisionSixOnly) {
  Enabled();  // revision 5
  ASSERT_EQ(board_->TelIntern(-1), 0);
  EXPECT_TRUE(ifc_.writes.empty());

  Identity(IdWord(1, 6, 0));
  Enabled();
  ASSERT_EQ(board_->TelIntern(-1), 0) << board_->ErrMsg();
  EXPECT_EQ(ifc_.WordsTo(0xA000), (std::vector<int>{56, 57, 58, 59, 60, 61, 62, 63}));
  EXPECT_DOUBLE_EQ(board_->IntTel()[1].value, board_->ConvertTel(4100) * 4.3);

  ifc_.writes.clear();
  ASSERT_EQ(board_->TelIntern(3), 0);
  EXPECT_EQ(ifc_.WordsTo(0xA000), (std::vector<int>{59}));
}

TEST_F(CldcTelTest, SnapshotReadsEveryOutput) {
  Enabled();
  ASSERT_EQ(board_->VoltageDC(3, 1.5, 1), 0);
  ifc_.writes.clear();
  ASSERT_EQ(board_->Snapshot(), 0) << board_->ErrMsg();
  EXPECT_EQ(ifc_.WordsTo(0xA000), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 36, 37, 38, 39}));
  EXPECT_NEAR((*board_->DcTel())[3], 1.5, 0.002);
}

// ---- monitor outputs ----

TEST_F(CldcTelTest, MonitorRoutesClocksUpToSixteen) {
  zyndcsCLDC wide(&ifc_, zynb_route_t(1), 24, 0);
  struct Case {
    int output, clock;
    const char* message;
  };
  const Case cases[] = {
      {1, 17, "clock channels > 16 are not available in the monitor"},
      {3, 1, "clock monitor number out of range [1, 2]"},
      {1, 0, "clock channel number out of range [1,24]"},
      {2, 25, "clock channel number out of range [1,24]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_NE(wide.Monitor(c.output, c.clock), 0);
    EXPECT_STREQ(wide.ErrMsg(), c.message);
  }
  EXPECT_TRUE(ifc_.writes.empty());

  ASSERT_EQ(wide.Monitor(2, 16), 0) << wide.ErrMsg();
  EXPECT_EQ(ifc_.writes, (std::vector<RegWrite>{{0xB002, {15}}}));
  EXPECT_EQ(wide.MonSel(2), 16);

  zyndcsCLDC unconnected(zynb_route_t(1), 4, 0);
  ASSERT_EQ(unconnected.Monitor(1, 4), 0);
  EXPECT_EQ(unconnected.MonSel(1), 4);
}

}  // namespace
}  // namespace cldc_test
