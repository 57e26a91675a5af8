// The simulator's DADI camera and ZODU bias-generator models: a board keeps
// the general meaning of the camera's addresses until the camera's reset
// arrives, then reads them back as written (the two gain-pair runs apart,
// blocks cut at the run's end); bias-generator commands are counted per
// chip and command on a board without DACs only, and the DAC model of a
// clock/bias board still takes the word.
#include <gtest/gtest.h>

#include "zyn/dfe/zynbSIM.h"
#include "zynbSimTestKit.h"
#include "zynbVirtualClock.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace sim_dadi_test {

using simkit::Read;
using simkit::Read1;
using simkit::Write;

TEST(SimDadi, CameraRegistersReadBackOnceTheCameraIsReset) {
  zynbScopedVirtualClock clock;
  zynbSIM sim;
  sim.Timeout(5);
  // Before the reset 0xA001 keeps its general meaning: unknown to a read.
  ASSERT_TRUE(Write(sim, 0xA001, {0x00640705}));
  EXPECT_TRUE(Read(sim, 0xA001).empty());

  ASSERT_TRUE(Write(sim, 0x3003, {0xFFFF}));
  ASSERT_TRUE(Write(sim, 0x3003, {0x8000}));  // a data-chain reset is not a camera reset
  EXPECT_EQ(sim.DadiResets(), 1);
  struct Case {
    int addr;
    std::vector<int> words;
  };
  const Case cases[] = {{0xA001, {0x00640705}}, {0x3007, {7}},         {0x9B00, {0x1F3F}},
                        {0x9C12, {0x11, 0x22}}, {0x9C32, {0x33, 0x44}}, {0xA100, std::vector<int>(20, 5)},
                        {0xA290, std::vector<int>(12, 9)}};
  for (const Case& tc : cases) {
    ASSERT_TRUE(Write(sim, tc.addr, tc.words)) << std::hex << tc.addr;
    EXPECT_EQ(Read(sim, tc.addr, static_cast<int>(tc.words.size())), tc.words) << std::hex << tc.addr;
  }
  // The two gain-pair runs are separate registers.
  EXPECT_EQ(Read1(sim, 0x9C12), 0x11);
  // A block running past the end of the gain block is cut there.
  EXPECT_FALSE(Write(sim, 0xA29A, {1, 2, 3}));
  EXPECT_EQ(Read(sim, 0xA29A, 2), (std::vector<int>{1, 2}));
  // A link reset forgets the camera.
  ASSERT_EQ(sim.Reset(), 0);
  EXPECT_EQ(sim.DadiResets(), 0);
}

TEST(SimDadi, BiasGeneratorCommandsCountedOnBoardsWithoutDacs) {
  zynbScopedVirtualClock clock;
  zynbSIM head;
  head.Timeout(5);
  ASSERT_TRUE(Write(head, 0x1002, {0x0106}));  // the ZODU head
  for (int chip = 0; chip < 3; ++chip) ASSERT_TRUE(Write(head, 0x8000, {(chip << 28) | (7 << 20)}));
  ASSERT_TRUE(Write(head, 0x8000, {0x10500000}));
  ASSERT_TRUE(Write(head, 0x8000, {0x10500001}));  // not a command word
  EXPECT_EQ(head.BiasGenCount(0, 7), 1);
  EXPECT_EQ(head.BiasGenCount(2, 7), 1);
  EXPECT_EQ(head.BiasGenCount(1, 5), 1);
  EXPECT_EQ(head.BiasGenCount(0, 5), 0);

  zynbSIM board;  // a clock/bias board: 0x8000 is DAC data only
  board.Timeout(5);
  ASSERT_TRUE(Write(board, 0x8000, {0x00700000}));
  EXPECT_EQ(board.BiasGenCount(0, 7), 0);
}

}  // namespace sim_dadi_test
}  // namespace
