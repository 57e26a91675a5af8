// Calibration of the standard clock/bias board against the front-end
// simulator's telemetry error model, in virtual time: CALMAX 0 changes
// nothing; measured errors inside and beyond +-CALMAX x gain; a channel
// without owner; a channel shared by a DC entry and a clock level; the
// settling wait only for channels written within DACTIME; the output state
// before and after; a telemetry failure in the middle of the measurement;
// the outputs reading their set values once calibrated; ClearCalibration;
// the limit for a negative gain.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyndcsCldcTestKit.h"

namespace cldc_test {
namespace {

// A DAC step of the board plus an ADC step: how close a corrected output
// reads to its set value.
constexpr double kReadBack = 0.001259 + 20.0 / 65535.0;
// How close a measured error comes to the simulated one (the DAC rounding
// of the first upload and the ADC step).
constexpr double kMeasured = kReadBack;

// Channels of the fixture's board (revision 5): clock c level l on DAC
// channel 2c + l, DC entry j on 36 + j.
constexpr int CldcCalibClkChan(int c, int l) { return 2 * c + l; }
constexpr int CldcCalibDcChan(int j) { return 36 + j; }

class CldcCalibTest : public CldcSimTest {
 protected:
  void SetUp() override {
    CldcSimTest::SetUp();
    // Values the DACs can produce with the offsets at 0.
    for (int j = 0; j < kDCs; ++j) (*board_->DC())[static_cast<size_t>(j)].value = 1.0 + j;
    for (int c = 0; c < kClocks; ++c) {
      (*board_->Clk())[static_cast<size_t>(c)].level[0].value = 0.5 + 0.25 * c;
      (*board_->Clk())[static_cast<size_t>(c)].level[1].value = 3.0 + 0.25 * c;
    }
    Enabled();
  }

  zynbSIM& Sim() { return *ifc_.Simulator(); }
  zyndcs_dc_t& Dc(int j) { return (*board_->DC())[static_cast<size_t>(j)]; }
  zyndcs_dc_t& Lvl(int c, int l) { return (*board_->Clk())[static_cast<size_t>(c)].level[static_cast<size_t>(l)]; }

  bool CalTableZero() const {
    for (int ch = 0; ch < zyndcsCLDC::kDacChannels; ++ch) {
      if (board_->Cal(ch) != 0.0) return false;
    }
    return true;
  }
};

TEST_F(CldcCalibTest, CalMaxZeroReturnsAtOnceAndChangesNothing) {
  ASSERT_EQ(Sim().TelErr(CldcCalibDcChan(0), 0.05), 0);
  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  ifc_.writes.clear();
  board_->CalMax(0.0);
  const long long before = clock_->ElapsedMicroseconds();

  ASSERT_EQ(board_->Calibrate(0), 0) << board_->ErrMsg();
  EXPECT_TRUE(ifc_.writes.empty());
  EXPECT_EQ(clock_->ElapsedMicroseconds(), before);
  EXPECT_EQ(board_->Calibrated(), 0);
  EXPECT_TRUE(CalTableZero());
  EXPECT_EQ(Dc(0).errComp, 0.0);
  EXPECT_EQ(board_->OutputEnabled(), 1);
}

TEST_F(CldcCalibTest, EachChannelGoesToItsFirstOwnerWithinCalMaxTimesGain) {
  // DC entry 3 moves onto the channel of clock 2's low level: the DC entry
  // owns it. Clock 3's high level gets gain 2: its limit is 0.4 V. (An
  // enable would map the channels again; Calibrate(0) uploads these.)
  Dc(3).dacChan = CldcCalibClkChan(2, 0);
  Lvl(3, 1).gain = 2.0;

  struct Case {
    const char* what;
    int chan;
    double simOffset;      // at the DAC output
    zyndcs_dc_t* owner;    // null: no owner
    double expected;       // calibration of the channel, entry volts
  };
  const std::vector<Case> cases = {
      {"DC inside", CldcCalibDcChan(0), 0.05, &Dc(0), 0.05},
      {"DC beyond +CALMAX", CldcCalibDcChan(1), 0.5, &Dc(1), 0.2},
      {"DC beyond -CALMAX", CldcCalibDcChan(2), -0.5, &Dc(2), -0.2},
      {"clock low inside", CldcCalibClkChan(0, 0), -0.03, &Lvl(0, 0), -0.03},
      {"clock high inside", CldcCalibClkChan(1, 1), 0.12, &Lvl(1, 1), 0.12},
      {"gain 2 inside 0.4", CldcCalibClkChan(3, 1), 0.15, &Lvl(3, 1), 0.3},
      {"gain 2 beyond 0.4", CldcCalibClkChan(3, 1), 0.25, &Lvl(3, 1), 0.4},
      {"shared: DC first", CldcCalibClkChan(2, 0), 0.07, &Dc(3), 0.07},
      {"no owner", 20, 0.1, nullptr, 0.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Sim().TelErr(k.chan, k.simOffset);
    ASSERT_EQ(board_->Calibrate(0), 0) << board_->ErrMsg();
    EXPECT_EQ(board_->Calibrated(), 1);
    EXPECT_NEAR(board_->Cal(k.chan), k.expected, kMeasured);
    if (k.owner != nullptr) {
      EXPECT_EQ(k.owner->errComp, board_->Cal(k.chan));
    }
    Sim().TelErr(k.chan, 0.0);
  }
  // The clock level on the shared channel kept its compensation.
  EXPECT_EQ(Lvl(2, 0).errComp, 0.0);
  // Exactly at the limit, not near it.
  Sim().TelErr(CldcCalibDcChan(1), 0.5);
  Sim().TelErr(CldcCalibDcChan(2), -0.5);
  ASSERT_EQ(board_->Calibrate(0), 0);
  EXPECT_DOUBLE_EQ(board_->Cal(CldcCalibDcChan(1)), 0.2);
  EXPECT_DOUBLE_EQ(board_->Cal(CldcCalibDcChan(2)), -0.2);
}

TEST_F(CldcCalibTest, CalibratedOutputsReadTheirSetValues) {
  const std::vector<std::pair<int, double>> errors = {{CldcCalibDcChan(0), 0.05},
                                                      {CldcCalibDcChan(1), -0.08},
                                                      {CldcCalibDcChan(3), 0.15},
                                                      {CldcCalibClkChan(0, 0), 0.02},
                                                      {CldcCalibClkChan(3, 1), -0.11}};
  for (const auto& [chan, offset] : errors) Sim().TelErr(chan, offset);

  ASSERT_EQ(board_->Calibrate(0), 0) << board_->ErrMsg();
  for (int j = 0; j < kDCs; ++j) {
    double v = 0.0;
    ASSERT_EQ(board_->TelDC(j, &v), 0);
    EXPECT_NEAR(v, Dc(j).value, kReadBack) << "DC" << j + 1;
  }
  for (int c = 0; c < kClocks; ++c) {
    for (int l = 0; l < 2; ++l) {
      double v = 0.0;
      ASSERT_EQ(board_->TelClk(c, l, &v), 0);
      EXPECT_NEAR(v, Lvl(c, l).value, kReadBack) << "CLK" << c + 1 << " level " << l;
    }
  }

  // The calibration error file carries the measured offsets.
  std::string dir = (std::filesystem::temp_directory_path() / "zyndcs_cldc_calib_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string file = dir + "/err.setup";
  ASSERT_EQ(board_->SaveErrFile(file.c_str()), 0) << board_->ErrMsg();
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  std::filesystem::remove_all(dir);
  for (const auto& [key, chan] : std::vector<std::pair<std::string, int>>{
           {"DET.CLDC1.DCERR1      ", CldcCalibDcChan(0)}, {"DET.CLDC1.DCERR4      ", CldcCalibDcChan(3)},
           {"DET.CLDC1.CLKLOERR1   ", CldcCalibClkChan(0, 0)}, {"DET.CLDC1.CLKHIERR4   ", CldcCalibClkChan(3, 1)}}) {
    const size_t at = text.str().find("\n" + key);
    ASSERT_NE(at, std::string::npos) << key;
    const double saved = std::stod(text.str().substr(at + 1 + key.size()));
    EXPECT_NEAR(saved, board_->Cal(chan), 0.0005) << key;
  }
  EXPECT_NEAR(board_->Cal(CldcCalibDcChan(0)), 0.05, kMeasured);
  EXPECT_NEAR(board_->Cal(CldcCalibClkChan(3, 1)), -0.11, kMeasured);
}

TEST_F(CldcCalibTest, WaitsOnlyForChannelsWrittenWithinDacTime) {
  board_->DacTime(5.0);
  clock_->Advance(20'000'000);
  // Nothing written for 20 s: every channel is read at once, 10 ms each.
  long long start = clock_->ElapsedMicroseconds();
  ASSERT_EQ(board_->Calibrate(1), 0) << board_->ErrMsg();
  const long long quick = clock_->ElapsedMicroseconds() - start;
  EXPECT_LT(quick, 1'000'000);

  // DC entry 2 (channel 38) written just before: the measurement waits for
  // it, once, until 5 s have passed since that write.
  clock_->Advance(20'000'000);
  ASSERT_EQ(board_->VoltageDC(2, 2.5, 1), 0);
  start = clock_->ElapsedMicroseconds();
  ASSERT_EQ(board_->Calibrate(1), 0) << board_->ErrMsg();
  const long long waited = clock_->ElapsedMicroseconds() - start;
  EXPECT_GE(waited, 5'000'000);
  EXPECT_LT(waited, 5'000'000 + quick);
}

TEST_F(CldcCalibTest, OutputsOffBeforeStayOffOnesThatWereOnComeBack) {
  ASSERT_EQ(board_->OutputEnabled(), 0);
  ASSERT_EQ(board_->Calibrate(0), 0) << board_->ErrMsg();
  EXPECT_EQ(board_->OutputEnabled(), 0);
  EXPECT_EQ(SimStatus(ifc_) & zyndcsCLDC::kStatOutputsOn, 0);

  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  ifc_.writes.clear();
  ASSERT_EQ(board_->Calibrate(0), 0) << board_->ErrMsg();
  EXPECT_EQ(board_->OutputEnabled(), 1);
  // Off for the measurement, on again only at the end.
  const std::vector<int> ctrl = ifc_.WordsTo(zyndcsCLDC::kRegCtrl);
  ASSERT_GE(ctrl.size(), 2U);
  EXPECT_EQ(ctrl.front() & zyndcsCLDC::kCtrlOutputs, 0);
  EXPECT_NE(ctrl.back() & zyndcsCLDC::kCtrlOutputs, 0);
}

TEST_F(CldcCalibTest, TelemetryFailureMidwayLeavesZeroTableAndOutputsOff) {
  Sim().TelErr(CldcCalibClkChan(0, 1), 0.04);  // measured before the failure
  Sim().TelErr(CldcCalibDcChan(0), 0.06);      // after it
  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();

  struct Case {
    const char* what;
    bool select;  // the selection fails (else the read)
  };
  for (const Case& k : {Case{"selection of channel 5", true}, Case{"read of channel 5", false}}) {
    SCOPED_TRACE(k.what);
    for (zyndcs_dc_t* e : {&Lvl(0, 1), &Dc(0)}) e->errComp = 0.0;
    ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
    if (k.select) {
      ifc_.failAddr = zyndcsCLDC::kRegTel;
      ifc_.failWord = 5;
    } else {
      ifc_.failReadAddr = zyndcsCLDC::kRegTel;
      ifc_.goodReads = 5;  // channels 0..4
    }
    EXPECT_NE(board_->Calibrate(1), 0);
    EXPECT_NE(std::string(board_->ErrMsg()).find("refused by the test"), std::string::npos) << board_->ErrMsg();
    EXPECT_TRUE(CalTableZero());
    EXPECT_EQ(board_->Calibrated(), 0);
    EXPECT_EQ(board_->OutputEnabled(), 0);
    EXPECT_NEAR(Lvl(0, 1).errComp, 0.04, kMeasured);  // channel 1 was measured
    EXPECT_EQ(Dc(0).errComp, 0.0);
    ifc_.failAddr = -1;
    ifc_.failWord = -1;
    ifc_.failReadAddr = -1;
  }
}

TEST_F(CldcCalibTest, ClearCalibrationForgetsEverythingWithoutWriting) {
  Sim().TelErr(CldcCalibDcChan(1), 0.05);
  Lvl(1, 0).errComp = 0.01;  // a level without calibrated channel too
  ASSERT_EQ(board_->Calibrate(0), 0) << board_->ErrMsg();
  ASSERT_NE(board_->Cal(CldcCalibDcChan(1)), 0.0);
  ifc_.writes.clear();

  ASSERT_EQ(board_->ClearCalibration(), 0);
  EXPECT_TRUE(ifc_.writes.empty());
  EXPECT_EQ(board_->Calibrated(), 0);
  EXPECT_TRUE(CalTableZero());
  for (int j = 0; j < kDCs; ++j) EXPECT_EQ(Dc(j).errComp, 0.0);
  for (int c = 0; c < kClocks; ++c) {
    for (int l = 0; l < 2; ++l) EXPECT_EQ(Lvl(c, l).errComp, 0.0);
  }
}

// A negative gain must not turn the limit round: +0.5 stays positive.
TEST_F(CldcCalibTest, LimitUsesTheMagnitudeOfTheGain) {
  Dc(2).gain = -1.0;
  Dc(2).value = 0.0;
  Dc(2).minimum = -1.0;
  ASSERT_EQ(board_->VoltageErrDC(2, 0.5), 0) << board_->ErrMsg();
  EXPECT_DOUBLE_EQ(Dc(2).errComp, 0.2);
  EXPECT_DOUBLE_EQ(board_->Cal(CldcCalibDcChan(2)), 0.2);
  ASSERT_EQ(board_->VoltageErrDC(2, -0.5), 0) << board_->ErrMsg();
  EXPECT_DOUBLE_EQ(Dc(2).errComp, -0.2);
  ASSERT_EQ(board_->VoltageErrDC(2, 0.1), 0) << board_->ErrMsg();
  EXPECT_DOUBLE_EQ(Dc(2).errComp, 0.1);
}

}  // namespace
}  // namespace cldc_test
