// The simulator's telemetry error model: an offset and a gain between a
// DAC output and what the telemetry ADC reads of it, per channel 0..55, set
// through the accessor or the ZYN_SIM_TELERR text ("<channel>:<offset>
// [:<gain>]" items, malformed ones ignored), kept over a link reset, and
// seen through the ADC register.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "zyn/dfe/zynbSIM.h"
#include "zynbSimTestKit.h"
#include "zynbVirtualClock.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace sim_tel_err_test {

using simkit::Read1;
using simkit::Write;

// ZYN_SIM_TELERR set for the lifetime of the object.
class ScopedTelErrEnv {
 public:
  explicit ScopedTelErrEnv(const char* text) {
    if (const char* old = std::getenv("ZYN_SIM_TELERR")) old_ = old;
    setenv("ZYN_SIM_TELERR", text, 1);
  }
  ~ScopedTelErrEnv() {
    if (old_) {
      setenv("ZYN_SIM_TELERR", old_->c_str(), 1);
    } else {
      unsetenv("ZYN_SIM_TELERR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(SimTelErr, ItemsOfTheTextAndTheirLimits) {
  zynbSIM sim;
  EXPECT_DOUBLE_EQ(sim.TelErrApply(3, 1.0), 1.0);  // no error by default

  struct Case {
    const char* text;
    int applied;
  };
  for (const Case& k : {Case{"3:0.05", 1}, Case{"7:-0.1:1.02,9:0.2", 2}, Case{"", 0}, Case{"bad", 0},
                        Case{"56:0.1", 0}, Case{"-1:0.1", 0}, Case{"5:x", 0}, Case{"5:0.1:2:3", 0},
                        Case{"2.5:0.1", 0}, Case{"5:nan", 0}, Case{"5:0.1:inf", 0}, Case{"4:0.1,,x:1,55:-0.2", 2}}) {
    EXPECT_EQ(sim.TelErr(k.text), k.applied) << k.text;
  }
  EXPECT_DOUBLE_EQ(sim.TelErrApply(3, 1.0), 1.05);
  EXPECT_DOUBLE_EQ(sim.TelErrApply(7, 1.0), 1.02 - 0.1);
  EXPECT_DOUBLE_EQ(sim.TelErrApply(4, 2.0), 2.1);
  EXPECT_DOUBLE_EQ(sim.TelErrApply(55, 0.0), -0.2);
  EXPECT_DOUBLE_EQ(sim.TelErrApply(5, 1.0), 1.0);   // every item on 5 was refused
  EXPECT_DOUBLE_EQ(sim.TelErrApply(56, 1.0), 1.0);  // supplies are outside the model
  EXPECT_EQ(sim.TelErr(56, 0.1), -1);
  EXPECT_EQ(sim.TelErr(-1, 0.1), -1);
}

TEST(SimTelErr, EnvironmentIsReadWhenTheSimulatorIsMadeAndSurvivesAReset) {
  zynbScopedVirtualClock clock;
  const ScopedTelErrEnv env("2:0.5,oops,10:0:1.1");
  zynbSIM sim;
  EXPECT_DOUBLE_EQ(sim.TelErrApply(2, 1.0), 1.5);
  EXPECT_DOUBLE_EQ(sim.TelErrApply(10, 1.0), 1.1);
  sim.Reset();
  EXPECT_DOUBLE_EQ(sim.TelErrApply(2, 1.0), 1.5);

  // Through the ADC: DAC code 1000 on channel 2 is 1.259 V, read as 1.759 V.
  ASSERT_TRUE(Write(sim, 0x8000, {(2 << 16) | 1000}));
  ASSERT_TRUE(Write(sim, 0xA000, {2}));
  const int sample = static_cast<int16_t>(Read1(sim, 0xA000));
  EXPECT_NEAR((sample + 32768) * 20.0 / 65535.0 - 10.0, 1.759, 0.0005);
}

}  // namespace sim_tel_err_test
}  // namespace
