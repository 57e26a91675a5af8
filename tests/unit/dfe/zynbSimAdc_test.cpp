// The converter registers of the simulator: data-chain resets are counted,
// and converter boards keep their DAC words per channel.
#include <gtest/gtest.h>

#include "zyn/dfe/zynbSIM.h"
#include "zynbSimTestKit.h"
#include "zynbVirtualClock.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace sim_adc_test {

using simkit::Read1;
using simkit::Write;

TEST(SimAdc, ConverterBoardCountsResetsAndKeepsDacWordsPerChannel) {
  zynbScopedVirtualClock clock;
  for (const int type : {2, 5}) {
    SCOPED_TRACE(type);
    zynbSIM sim;
    sim.Timeout(5);
    ASSERT_TRUE(Write(sim, 0x1002, {0x0300 | type}));  // revision 3: the 16-bit DAC
    ASSERT_TRUE(Write(sim, 0x3003, {0x8000}));
    ASSERT_TRUE(Write(sim, 0x3003, {0x8000}));
    EXPECT_EQ(sim.ChainResets(), 2);
    EXPECT_EQ(Read1(sim, 0x3003), 2);

    const int first = (3 << 20) | (15 << 16) | 16384;
    const int second = (3 << 20) | (2 << 16) | 7;
    ASSERT_TRUE(Write(sim, 0x8000, {first}));
    ASSERT_TRUE(Write(sim, 0x8000, {second}));
    EXPECT_EQ(sim.ConverterDac(15), first);
    EXPECT_EQ(sim.ConverterDac(2), second);
    EXPECT_EQ(sim.ConverterDac(64), 0);
    // The control word reads back.
    ASSERT_TRUE(Write(sim, 0x3000, {0x01100204}));
    EXPECT_EQ(Read1(sim, 0x3000), 0x01100204);
  }
}

TEST(SimAdc, OldConverterKeepsDacWordsBySixBitChannelAndStandardBoardsKeepNone) {
  zynbScopedVirtualClock clock;
  zynbSIM sim;
  sim.Timeout(5);
  ASSERT_TRUE(Write(sim, 0x1002, {0x0102}));  // type 2, revision 1: the 14-bit DAC
  const int narrow = (61 << 16) | 794;
  ASSERT_TRUE(Write(sim, 0x8000, {narrow}));
  EXPECT_EQ(sim.ConverterDac(61), narrow);

  ASSERT_TRUE(Write(sim, 0x1002, {0x0701}));  // the standard board: its DACs are the clock/bias ones
  ASSERT_TRUE(Write(sim, 0x8000, {(5 << 16) | 9}));
  EXPECT_EQ(sim.ConverterDac(5), 0);
  ASSERT_TRUE(Write(sim, 0x3003, {0x8000}));
  EXPECT_EQ(sim.ChainResets(), 1);
}

}  // namespace sim_adc_test
}  // namespace
