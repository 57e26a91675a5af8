// The simulated analog front-end boards and the sensor stimulus:
// - frames that the interface's front-end write sends to 0x8600/0x8601 are
//   decoded into board, channel mask, register and value, and the gain,
//   clamp and control of each board and channel are kept;
// - a frame cut short is dropped, the port cannot be read, the decoded
//   state survives a link reset;
// - tests replace the sensor words of 0x8400/0x8401 and make their reads
//   fail a given number of times.
#include <gtest/gtest.h>

#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbSimTestKit.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

class SimAfeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    sim_ = ifc_.Simulator();
    ASSERT_NE(sim_, nullptr);
  }
  int Write(int addr, int value) {
    int result = -1;
    return ifc_.WriteAddr(Hops({2}), addr, &value, 1, &result);
  }

  zynbScopedVirtualClock clock_;
  zynbIFC ifc_;
  zynbSIM* sim_ = nullptr;
};

TEST_F(SimAfeTest, FramesAreDecodedIntoBoardChannelRegisterAndValue) {
  struct Case {
    int addr;
    int value;
    int board;
    int mask;
    int reg;
    int decoded;
    long long pauseUs;  // per word
  };
  const Case cases[] = {
      {0x0001F401, 341, 0, 0x4, 1, 341, 5000},         // gain of left channel 3
      {0x0001FF81, 1023, 1, 0xF, 1, 1023, 5000},       // gain of every right channel
      {0x0005F281, 284, 1, 0x2, 1, 284, 25000},        // right channel 2, delay 5
      {0x0001F102, 128, 0, 0x1, 2, 128, 5000},         // clamp of left channel 1
      {0x0001F080, 32, 1, 0x0, 0, 32, 5000},           // right board control
      {0x0000F803, 0x7FFFF805, 0, 0x8, 3, 5, 0},       // register 3, bits above 10 not sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr);
    sim_->ClearAfeFrames();
    const long long before = clock_->ElapsedMicroseconds();
    ASSERT_EQ(Write(c.addr, c.value), 0) << ifc_.ErrMsg();
    EXPECT_EQ(clock_->ElapsedMicroseconds() - before, 34 * c.pauseUs);
    ASSERT_EQ(sim_->AfeFrames().size(), 1u);
    const zynbSIM::AfeFrame& f = sim_->AfeFrames().front();
    EXPECT_EQ(f.board, c.board);
    EXPECT_EQ(f.mask, c.mask);
    EXPECT_EQ(f.reg, c.reg);
    EXPECT_EQ(f.value, c.decoded);
  }

  // What each board and channel keeps.
  EXPECT_EQ(sim_->AfeGain(0, 3), 341);
  EXPECT_EQ(sim_->AfeGain(0, 1), -1);
  EXPECT_EQ(sim_->AfeGain(1, 1), 1023);
  EXPECT_EQ(sim_->AfeGain(1, 2), 284);
  EXPECT_EQ(sim_->AfeGain(1, 4), 1023);
  EXPECT_EQ(sim_->AfeClamp(0, 1), 128);
  EXPECT_EQ(sim_->AfeClamp(1, 1), -1);
  EXPECT_EQ(sim_->AfeControl(1), 32);
  EXPECT_EQ(sim_->AfeControl(0), -1);  // register 3 is not the control
  for (const int bad : {-1, 0, 5}) {
    EXPECT_EQ(sim_->AfeGain(0, bad), -1);
    EXPECT_EQ(sim_->AfeClamp(2, 1), -1);
  }
  EXPECT_EQ(sim_->AfeControl(2), -1);

  // A link reset keeps the boards' state.
  ASSERT_EQ(sim_->Reset(), 0);
  EXPECT_EQ(sim_->AfeGain(0, 3), 341);
}

TEST_F(SimAfeTest, CutFramesAreDroppedAndThePortIsWriteOnly) {
  // A control frame of 16 sent by hand, stopped after five bits, then idle
  // words: nothing is decoded; the next whole frame is.
  const auto bitWords = [](int bit) {
    const int w = bit != 0 ? 3 : 0;
    return std::vector<int>{w, w | 0x30};
  };
  std::vector<int> cut{0, 0};
  for (const int bit : {0, 0, 0, 0, 0}) {
    const std::vector<int> two = bitWords(bit);
    cut.insert(cut.end(), two.begin(), two.end());
  }
  for (const int word : cut) ASSERT_TRUE(simkit::Write(*sim_, 0x8600, {word}));
  EXPECT_TRUE(sim_->AfeFrames().empty());

  ASSERT_EQ(Write(0x0000F000, 16), 0) << ifc_.ErrMsg();
  ASSERT_EQ(sim_->AfeFrames().size(), 1u);
  EXPECT_EQ(sim_->AfeFrames().front().reg, 0);
  EXPECT_EQ(sim_->AfeControl(0), 16);

  EXPECT_TRUE(simkit::Read(*sim_, 0x8600).empty());
  EXPECT_TRUE(simkit::Read(*sim_, 0x8601).empty());
}

TEST(SimSensorStimulusTest, WordsAndFailuresPerRegister) {
  zynbSIM sim;
  // The model's own words vary a little; set words replace them.
  ASSERT_EQ(sim.SensorWords(0x8400, {0x04001F40}), 0);
  ASSERT_EQ(sim.SensorWords(0x8401, {1, 2, 3, 4}), 0);
  EXPECT_EQ(simkit::Read1(sim, 0x8400), 0x04001F40);
  EXPECT_EQ(simkit::Read(sim, 0x8401, 4), (std::vector<int>{1, 2, 3, 4}));

  // Failures count down per register, then the words come back.
  ASSERT_EQ(sim.SensorReadFailures(0x8400, 2), 0);
  EXPECT_TRUE(simkit::Read(sim, 0x8400).empty());
  EXPECT_EQ(sim.Status() & simkit::kAckBits, simkit::kAck);
  EXPECT_EQ(simkit::Read(sim, 0x8401, 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(simkit::Read(sim, 0x8400).empty());
  EXPECT_EQ(simkit::Read1(sim, 0x8400), 0x04001F40);

  // The stimulus survives a link reset; an empty list gives the model back.
  sim.Reset();
  EXPECT_EQ(simkit::Read1(sim, 0x8400), 0x04001F40);
  ASSERT_EQ(sim.SensorWords(0x8400, {}), 0);
  EXPECT_NE(simkit::Read1(sim, 0x8400), 0x04001F40);
  ASSERT_EQ(sim.SensorReadFailures(0x8401, -3), 0);  // negative: none
  EXPECT_EQ(simkit::Read(sim, 0x8401, 4).size(), 4u);

  // Only the sensor registers take a stimulus.
  EXPECT_EQ(sim.SensorWords(0x8407, {1}), -1);
  EXPECT_EQ(sim.SensorWords(0x83FF, {1}), -1);
  EXPECT_EQ(sim.SensorReadFailures(0x1000, 1), -1);
}

}  // namespace
