// The simulated shutter in virtual time: exposure countdown, closing early,
// hold, and the status bits that stop following the shutter.
#include <gtest/gtest.h>

#include <vector>

#include "zyn/dfe/zynbSIM.h"
#include "zynbSimTestKit.h"
#include "zynbVirtualClock.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace sim_shutter_test {

using simkit::Read1;
using simkit::Write;

constexpr int kOpenBits = 0x3;
constexpr int kClosedBits = 0xC;
constexpr int kFinished = 0x1000;
constexpr int kOpen = 0x8000;
constexpr int kClose = 0x4000;
constexpr int kHold = 0x2000;
constexpr int kOneSecond = 100000;  // units of 10 us

class SimShutterTest : public testing::Test {
 protected:
  void Control(int value) { ASSERT_TRUE(Write(sim_, 0xE000, {value})); }
  void Exposure(int units) { ASSERT_TRUE(Write(sim_, 0xE001, {units})); }
  int Status() { return Read1(sim_, 0xE000); }
  int Remaining() { return Read1(sim_, 0xE001); }
  std::vector<int> Counters() {
    std::vector<int> out;
    for (int a = 0xE002; a <= 0xE005; ++a) out.push_back(Read1(sim_, a));
    return out;
  }
  void Advance(double seconds) { clock_->Advance(static_cast<long long>(seconds * 1000000)); }

  zynbScopedVirtualClock clock_;
  zynbSIM sim_;
};

TEST_F(SimShutterTest, OneSecondExposureClosesTheShutterWhenItRunsOut) {
  Exposure(kOneSecond);
  Control(kOpen);
  EXPECT_EQ(Status(), kOpenBits);
  EXPECT_EQ(Remaining(), kOneSecond);
  // Counters three and four still show the closed shutter that had time set.
  EXPECT_EQ(Counters(), (std::vector<int>{1, 2, 1, 2}));

  Advance(0.25);
  EXPECT_EQ(Remaining(), 75000);
  Advance(0.75);
  EXPECT_EQ(Status(), kFinished | kOpenBits | kClosedBits);
  EXPECT_EQ(Remaining(), 0);
  EXPECT_EQ(Counters(), (std::vector<int>{1, 2, 1, 2}));

  // Opening again starts a fresh exposure.
  Exposure(kOneSecond / 2);
  Control(kOpen);
  EXPECT_EQ(Status(), kOpenBits);
  Advance(0.5);
  EXPECT_EQ(Status() & kFinished, kFinished);
}

TEST_F(SimShutterTest, ClosingEarlyKeepsTheTimeLeft) {
  Exposure(kOneSecond);
  Control(kOpen);
  Advance(0.4);
  Control(kClose);
  EXPECT_EQ(Status(), kOpenBits | kClosedBits);
  EXPECT_EQ(Remaining(), 60000);
  Advance(10.0);
  EXPECT_EQ(Remaining(), 60000);
  EXPECT_EQ(Status() & kFinished, 0);
}

TEST_F(SimShutterTest, HoldFreezesTheCountdown) {
  Exposure(kOneSecond);
  Control(kOpen);
  Advance(0.2);
  Control(kOpen | kHold);
  EXPECT_EQ(Remaining(), 80000);
  Advance(5.0);
  EXPECT_EQ(Remaining(), 80000);
  Control(kOpen);  // without the hold bit: counting on from now
  Advance(0.3);
  EXPECT_EQ(Remaining(), 50000);
  Advance(0.5);
  EXPECT_EQ(Status() & kFinished, kFinished);
}

TEST_F(SimShutterTest, FrozenStatusNoLongerFollowsTheShutter) {
  Control(0x0800);
  Exposure(kOneSecond);
  Control(kOpen);
  EXPECT_EQ(Status(), 0x0800);
  Advance(1.0);
  // The countdown still runs and finishes; only the open/closed bits stay.
  EXPECT_EQ(Status(), 0x0800 | kFinished);
  EXPECT_EQ(Counters(), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(SimShutterTest, ClosedShutterWithoutExposureShowsNothing) {
  EXPECT_EQ(Status(), 0);
  Control(kClose);
  EXPECT_EQ(Status(), 0);
  EXPECT_FALSE(Write(sim_, 0xE002, {1}));  // counters are read-only
  Exposure(kOneSecond);
  EXPECT_FALSE(Write(sim_, 0xE000, {kOpen, 0}));
  EXPECT_EQ(Status(), kOpenBits);  // the first word still acted
}

}  // namespace sim_shutter_test
}  // namespace
