// Gain and phase levels of the AO camera head with the standard clock/bias
// board linked as its bias module: the voltages of the gain model on the
// board's DC channels, the order of the checks, uncalibrated quadrants left
// out of a gain on all quadrants (a head at its default calibration takes
// any gain without touching a voltage), a gain on all quadrants as all or
// nothing when a calibrated quadrant cannot convert or a voltage is outside
// a channel's range, and the phase-level codes with their range test on the
// rounded code.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyndcsAoTestKit.h"

namespace {

using aotest::AoFixture;

class AoGain : public AoFixture {
 protected:
  void SetUp() override {
    AoFixture::SetUp();
    bias_ = std::make_unique<zyndcsCLDC>(&ifc_, aotest::First(), 0, 16);
    for (auto& e : *bias_->DC()) {
      e.minimum = 0.0;
      e.maximum = 50.0;
    }
    ao_->PeerCLDC(bias_.get());
  }
  // V1 0, V2 30, V3 40, EQOFFSET 20, EQSLOPE 3 on every quadrant.
  void Calibrate() {
    for (int q = 1; q <= 4; ++q) {
      ao_->Cal(q).hvcal = {0.0, 30.0, 40.0};
      ao_->Cal(q).eqOffset = 20.0;
      ao_->Cal(q).eqSlope = 3.0;
    }
  }
  double Volts(int channel) const { return (*bias_->DC())[static_cast<size_t>(channel)].value; }
  std::array<double, 4> Quadrants() const { return {Volts(0), Volts(2), Volts(4), Volts(6)}; }

  std::unique_ptr<zyndcsCLDC> bias_;
};

TEST_F(AoGain, ModelVoltagesReachTheQuadrantChannels) {
  Calibrate();
  struct Case {
    int gain;
    double volts;
  };
  const Case cases[] = {{10, 30.000}, {100, 36.309}, {1000, 40.000}, {2000, 40.870}, {1, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    ASSERT_EQ(ao_->Gain(c.gain), 0) << ao_->ErrMsg();
    for (double v : Quadrants()) EXPECT_NEAR(v, c.volts, 0.0005);
    EXPECT_EQ(ao_->GainValue(), c.gain);
  }
  ASSERT_EQ(ao_->Gain(2, 100), 0) << ao_->ErrMsg();
  EXPECT_NEAR(Volts(2), 36.309, 0.0005);
  EXPECT_NEAR(Volts(0), 0.0, 1e-9) << "only quadrant 2";
  EXPECT_EQ(ao_->GainValue(), 1) << "the one-quadrant form keeps the stored gain";
}

TEST_F(AoGain, ChecksComeInTheirOrder) {
  struct Case {
    const char* name;
    bool all;  // the all-quadrant form
    int quadrant;
    int gain;
    const char* err;
  };
  const Case cases[] = {
      {"above the default maximum", true, 0, 2001, "gain out of range [1,2000]"},
      {"zero", true, 0, 0, "gain out of range [1,2000]"},
      {"quadrant 0", false, 0, 5, "invalid quadrand"},
      {"gain before quadrant", false, 5, 0, "gain out of range [1,2000]"},
      {"uncalibrated quadrant", false, 2, 100, "illegal gain conversion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.all ? ao_->Gain(c.gain) : ao_->Gain(c.quadrant, c.gain), -1);
    EXPECT_STREQ(ao_->ErrMsg(), c.err);
  }
  ao_->MaxGain(500);
  EXPECT_EQ(ao_->Gain(501), -1);
  EXPECT_STREQ(ao_->ErrMsg(), "gain out of range [1,500]");

  zynbIFC offline;
  zyndcsAO away(&offline, aotest::First());
  away.PeerCLDC(bias_.get());
  EXPECT_EQ(away.Gain(1, 1), -1);
  EXPECT_STREQ(away.ErrMsg(), "device is not online");
  // EQSLOPE 1 makes quadrant 3's model flat: calibrated, yet no voltage
  // gives gain 10.
  away.Cal(3).hvcal = {0.0, 30.0, 40.0};
  away.Cal(3).eqSlope = 1.0;
  EXPECT_EQ(away.Gain(10), -1) << "the model is checked whether connected or not";
  EXPECT_STREQ(away.ErrMsg(), "illegal gain conversion");
  EXPECT_EQ(away.GainValue(), 1);
}

// A head that keeps its verbose lines.
class RecAO : public zyndcsAO {
 public:
  RecAO(zynbIFC* ifc, std::vector<std::string>& lines) : zyndcsAO(ifc, aotest::First()), lines_(lines) {
    VerboseLevel(1);
  }
  ~RecAO() override { VerboseLevel(0); }

 protected:
  void VerboseCB(const std::string& text, int /*level*/) override { lines_.push_back(text); }

 private:
  std::vector<std::string>& lines_;
};

TEST_F(AoGain, UncalibratedQuadrantsAreLeftOut) {
  std::vector<std::string> lines;
  ao_ = std::make_unique<RecAO>(&ifc_, lines);
  ao_->PeerCLDC(bias_.get());
  // Gain 1 sets every quadrant to V1, calibrated or not.
  for (const int ch : {0, 2, 4, 6}) ASSERT_EQ(bias_->VoltageDC(ch, 12.0, 1), 0) << bias_->ErrMsg();
  ASSERT_EQ(ao_->Gain(1), 0) << ao_->ErrMsg();
  EXPECT_EQ(Quadrants(), (std::array<double, 4>{0.0, 0.0, 0.0, 0.0}));

  // The default calibration: no quadrant converts, none is touched, and
  // the gain is taken.
  for (const int ch : {0, 2, 4, 6}) ASSERT_EQ(bias_->VoltageDC(ch, 12.0, 1), 0) << bias_->ErrMsg();
  lines.clear();
  ASSERT_EQ(ao_->Gain(100), 0) << ao_->ErrMsg();
  EXPECT_EQ(Quadrants(), (std::array<double, 4>{12.0, 12.0, 12.0, 12.0}));
  EXPECT_EQ(ao_->GainValue(), 100);
  EXPECT_EQ(lines, std::vector<std::string>{"zyndcsAO1: gain is 40 dB\n"});

  // Quadrant 4 uncalibrated among calibrated ones: the others get the
  // model's voltage, quadrant 4 keeps its own.
  Calibrate();
  ao_->Cal(4).hvcal = {0.0, 0.0, 0.0};
  ASSERT_EQ(ao_->Gain(1000), 0) << ao_->ErrMsg();
  for (const int q : {0, 1, 2}) EXPECT_NEAR(Quadrants()[static_cast<size_t>(q)], 40.0, 1e-9) << q + 1;
  EXPECT_EQ(Quadrants()[3], 12.0);
  EXPECT_EQ(ao_->GainValue(), 1000);
  // Named alone, an uncalibrated quadrant is refused.
  EXPECT_EQ(ao_->Gain(4, 100), -1);
  EXPECT_STREQ(ao_->ErrMsg(), "illegal gain conversion");
  EXPECT_EQ(Quadrants()[3], 12.0);

  // Not connected: the gain is stored all the same.
  zynbIFC offline;
  zyndcsAO away(&offline, aotest::First());
  ASSERT_EQ(away.Gain(100), 0) << away.ErrMsg();
  EXPECT_EQ(away.GainValue(), 100);
}

TEST_F(AoGain, FailedGainLeavesEveryQuadrantAsItWas) {
  ASSERT_EQ(ao_->Gain(1), 0) << ao_->ErrMsg();

  // One calibrated quadrant whose model cannot give the gain is enough to
  // refuse, before any voltage is written.
  Calibrate();
  ao_->Cal(4).eqSlope = 1.0;
  EXPECT_EQ(ao_->Gain(100), -1);
  EXPECT_STREQ(ao_->ErrMsg(), "illegal gain conversion");
  EXPECT_EQ(Quadrants(), (std::array<double, 4>{0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(ao_->GainValue(), 1);

  // A voltage outside quadrant 3's channel range: quadrants 1 and 2 had
  // been set already and get their earlier voltage back.
  Calibrate();
  ASSERT_EQ(ao_->Gain(10), 0) << ao_->ErrMsg();
  (*bias_->DC())[4].maximum = 38.0;
  EXPECT_EQ(ao_->Gain(1000), -1);
  const std::string text = ao_->ErrMsg();
  EXPECT_NE(text, "") << "the bias module's text";
  for (double v : Quadrants()) EXPECT_NEAR(v, 30.0, 1e-9);
  EXPECT_EQ(ao_->GainValue(), 10);
  // Quadrant 1 alone takes the 40 V that was put back above; quadrant 3
  // is the one whose range refuses it.
  ASSERT_EQ(ao_->Gain(1, 1000), 0) << ao_->ErrMsg();
  EXPECT_NEAR(Volts(0), 40.0, 1e-9);
  EXPECT_EQ(ao_->Gain(3, 1000), -1);
  EXPECT_EQ(ao_->ErrMsg(), text);
}

TEST_F(AoGain, PhaseLevelCodesAndTheirRange) {
  struct Case {
    double level;
    int code;  // -1: refused
  };
  const Case cases[] = {{-5.0, 91}, {2.5, 146}, {-10.85, 48}, {-10.9, -1}, {17.25, 255}, {17.3, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const unsigned before = ao_->IPhaseImage();
    if (c.code < 0) {
      EXPECT_EQ(ao_->VoltageIPhase(2, c.level), -1);
      EXPECT_STREQ(ao_->ErrMsg(), "voltage level out of range [-10.824,17.183]");
      EXPECT_EQ(ao_->VoltageSPhase(2, c.level), -1);
      EXPECT_STREQ(ao_->ErrMsg(), "voltage level out of range [-10.82,17.18]");
      EXPECT_EQ(ao_->IPhaseImage(), before);
      continue;
    }
    EXPECT_EQ(zyndcsAO::LvlIPhase2Reg_(c.level), c.code);
    Clear();
    ASSERT_EQ(ao_->VoltageIPhase(2, c.level), 0) << ao_->ErrMsg();
    EXPECT_EQ((LastWrite(0x8200) >> 8) & 0xFF, c.code);
    EXPECT_EQ(ao_->IPhLvl(2), c.level);
  }
  EXPECT_EQ(ao_->VoltageSPhase(5, 1.0), -1);
  EXPECT_STREQ(ao_->ErrMsg(), "voltage index out of range [1, 4]");
  ifc_.failWrites = {0x8201};
  EXPECT_EQ(ao_->VoltageSPhase(1, 1.0), -1);
  EXPECT_EQ(ao_->SPhLvl(1), 0.0) << "a refused write changes nothing";
  EXPECT_EQ(ao_->SPhaseImage(), 0u);
}

}  // namespace
