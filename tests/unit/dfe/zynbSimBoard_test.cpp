// The register model of one simulated board: identity, serial numbers,
// stored and sink registers, blocks, the DACs with their telemetry ADC and
// output enable, the time-stamp unit and the sensor words.
#include <gtest/gtest.h>

#include <vector>

#include "zyn/dfe/zynbSIM.h"
#include "zynbSimTestKit.h"
#include "zynbVirtualClock.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace sim_board_test {

using simkit::Read;
using simkit::Read1;
using simkit::ReadPacket;
using simkit::Send;
using simkit::Write;
using simkit::WritePacket;
using simkit::kAck;
using simkit::kAckBits;

class SimBoardTest : public testing::Test {
 protected:
  // A DAC word for channel `ch` with code `code`.
  static int DacWord(int ch, int code) { return (ch << 16) | code; }
  static int OffsetWord(bool second, int code) {
    return static_cast<int>(0x80000000u) | (second ? (1 << 21) : 0) | code;
  }
  int Adc(int ch) {
    EXPECT_TRUE(Write(sim_, 0xA000, {ch}));
    return Read1(sim_, 0xA000);
  }

  zynbScopedVirtualClock clock_;
  zynbSIM sim_;
};

TEST_F(SimBoardTest, FixedBoardValues) {
  EXPECT_EQ(Read1(sim_, 0x1000), 1);
  EXPECT_EQ(Read1(sim_, 0x100C), 596);
  EXPECT_EQ(Read1(sim_, 0x1010), 0x749915D9);
  EXPECT_EQ(Read1(sim_, 0x8500), 0x707F);
  EXPECT_EQ(Read1(sim_, 0x8405), 0);
  EXPECT_EQ(Read1(sim_, 0x8406), 1000);
  EXPECT_EQ(Read1(sim_, 0x2701), 0x33);
  EXPECT_EQ(Read1(sim_, 0x6000), 0x40);
}

TEST_F(SimBoardTest, SerialNumberFollowsTheItemSelect) {
  struct Case {
    int item;
    int low;
    int high;
  };
  for (const Case c : {Case{1, 0x1234ABCD, 1}, Case{2, static_cast<int>(0xEDCB5432u), 1},
                       Case{3, static_cast<int>(0xA98F1076u), 0xB000}, Case{9, 0x1234ABCD, 1}}) {
    SCOPED_TRACE(c.item);
    ASSERT_TRUE(Write(sim_, 0x100A, {c.item}));
    EXPECT_EQ(Read1(sim_, 0x1006), c.low);
    EXPECT_EQ(Read1(sim_, 0x1008), c.high);
  }
}

TEST_F(SimBoardTest, StoredRegistersKeepWhatTheyAreGiven) {
  struct Case {
    int addr;
    int written;
    int read;
  };
  for (const Case c :
       {Case{0x1000, 0x40000005, 0x40000005}, Case{0x8200, -7, -7}, Case{0x8304, 11, 11}, Case{0x8402, 0x55, 0x55},
        Case{0xB003, 0x0102, 0x0102}, Case{0xC400, 9, 9}, Case{0xC02F, 12, 12}, Case{0x3000, 4, 4},
        Case{0x3013, 8, 8}, Case{0x3700, 0x1234, 0x234}, Case{0x6002, 6, 6}, Case{0x6003, 16, 16},
        Case{0xE006, 0x200, 0x200}, Case{0x2702, 77, 77}, Case{0x3110, 3, 3}, Case{0x321F, 5, 5}}) {
    SCOPED_TRACE(c.addr);
    ASSERT_TRUE(Write(sim_, c.addr, {c.written}));
    EXPECT_EQ(Read1(sim_, c.addr), c.read);
  }
}

TEST_F(SimBoardTest, AccessesOnlyCompleteWithinWhatARegisterOffers) {
  struct Case {
    bool write;
    int addr;
    int count;
    bool taken;
  };
  const std::vector<Case> cases{
      {false, 0x1006, 1, true},
      {true, 0x1006, 1, false},  // read-only
      {true, 0x100A, 1, true},
      {false, 0x100A, 1, false},  // write-only
      {false, 0x1002, 2, false},
      {true, 0x1000, 2, false},  // more than a single register
      {true, 0x8600, 1, true},
      {false, 0x8600, 1, false},  // accepted without effect
      {true, 0xD000, 1, true},
      {false, 0xA001, 1, false},
      {true, 0x9803, 1, true},
      {false, 0x9900, 1, true},  // read as 0
      {true, 0x3005, 1, true},
      {false, 0x3005, 1, false},
      {false, 0x3003, 1, true},
      {true, 0x3303, 1, true},
      {false, 0x3800, 1, false},
      {true, 0x3200, 32, true},
      {true, 0x3201, 32, false},  // a block and an overrun
      {false, 0x3100, 16, true},
      {false, 0x3100, 17, false},
      {false, 0xC010, 4, true},
      {true, 0xC010, 4, true},  // the first word only
      {false, 0x8402, 3, true},
      {false, 0x8402, 4, false},
      {false, 0x8400, 5, true},
      {false, 0x8401, 5, false},
      {true, 0x0400, 3, true},
      {true, 0x0400, 2, false},
      {true, 0x1002, 0, true},
      {false, 0x7777, 0, true},                          // nothing asked: done at once
      {false, static_cast<int>(0xFFFF1002u), 1, false},  // high address bits make it unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.write ? "write 0x" : "read 0x") << std::hex << c.addr << " x" << c.count);
    zynbSIM sim;
    const std::vector<int> words = c.write ? WritePacket({}, c.addr, std::vector<int>(static_cast<size_t>(c.count), 1))
                                           : ReadPacket({}, c.addr, c.count);
    EXPECT_EQ(Send(sim, words), c.taken);
    EXPECT_EQ(sim.Status() & kAckBits, c.taken ? kAckBits : kAck);
  }
}

TEST_F(SimBoardTest, BlockOverrunStillTransfersThePartInside) {
  EXPECT_FALSE(Write(sim_, 0x47FE, {1, 2, 3}));
  EXPECT_EQ(Read(sim_, 0x47FE, 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(Read1(sim_, 0x4800), 0);

  EXPECT_TRUE(Send(sim_, ReadPacket({}, 0x57FF, 3)) == false);
  std::vector<int> out(3, -1);
  sim_.Read(out.data(), 3);
  EXPECT_EQ(out, (std::vector<int>{0, 0, 0}));
}

TEST_F(SimBoardTest, DacCodeReadsBackThroughTheTelemetryAdc) {
  ASSERT_TRUE(Write(sim_, 0x8000, {DacWord(3, 1000)}));
  EXPECT_EQ(Adc(3), 4125);
  // Untouched channels sit at 0 V, which is half a step below 0 (rounded
  // away from zero); the ADC is signed.
  EXPECT_EQ(Adc(4), -1);
  // The first offset applies to channels 0-31.
  ASSERT_TRUE(Write(sim_, 0x8000, {OffsetWord(false, 1000)}));
  EXPECT_EQ(Adc(4), -3526);
  EXPECT_EQ(Adc(3), 599);
  // Channels with bit 5 set use the second offset.
  ASSERT_TRUE(Write(sim_, 0x8000, {DacWord(40, 1000)}));
  EXPECT_EQ(Adc(40), 4125);
  ASSERT_TRUE(Write(sim_, 0x8000, {OffsetWord(true, 5000)}));
  EXPECT_EQ(Adc(40), -13504);
  EXPECT_EQ(Adc(3), 599);
  // Only the low 14 bits of a code or offset count.
  ASSERT_TRUE(Write(sim_, 0x8000, {DacWord(5, 0x4000 | 1000)}));
  ASSERT_TRUE(Write(sim_, 0x8000, {OffsetWord(false, 0x4000)}));
  EXPECT_EQ(Adc(5), 4125);
  // +-10 V clamp the reading.
  ASSERT_TRUE(Write(sim_, 0x8000, {DacWord(6, 0x3FFF)}));
  EXPECT_EQ(Adc(6), 32767);
  ASSERT_TRUE(Write(sim_, 0x8000, {OffsetWord(true, 0x3FFF)}));
  EXPECT_EQ(Adc(33), -32768);
}

TEST_F(SimBoardTest, InternalTelemetryChannelsReadFixedSignedValues) {
  const std::vector<int> expected{-20000, 4100, -4096, 4096, 4151, 20000, -4200, 4200};
  for (int ch = 56; ch < 64; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(Adc(ch), expected[static_cast<size_t>(ch - 56)]);
  }
  // The channel select keeps 6 bits.
  EXPECT_EQ(Adc(64 + 56), -20000);
}

TEST_F(SimBoardTest, DacControlSwitchesOutputsAndClearsCodes) {
  ASSERT_TRUE(Write(sim_, 0x8000, {DacWord(3, 1000)}));
  ASSERT_TRUE(Write(sim_, 0x8001, {1}));
  EXPECT_EQ(Read1(sim_, 0x1000) & 0x40000000, 0x40000000);
  ASSERT_TRUE(Write(sim_, 0x8001, {0x8000}));
  EXPECT_EQ(Read1(sim_, 0x1000) & 0x40000000, 0);
  EXPECT_EQ(Adc(3), -1);

  // Two words: the value is taken, the access reported incomplete.
  EXPECT_FALSE(Write(sim_, 0x8001, {1, 1}));
  EXPECT_EQ(sim_.Status() & kAckBits, kAck);
  EXPECT_EQ(Read1(sim_, 0x1000) & 0x40000000, 0x40000000);
  EXPECT_FALSE(Write(sim_, 0x8000, {DacWord(3, 1000), 0}));
  EXPECT_EQ(Adc(3), 4125);
}

TEST_F(SimBoardTest, BoardsWithoutDacsIgnoreDacWritesAndReadZero) {
  for (const int id : {0x1A502, 0x1A504, 0x1A505, 0x1A506}) {
    SCOPED_TRACE(id);
    zynbSIM sim;
    ASSERT_TRUE(Write(sim, 0x1002, {id}));
    ASSERT_TRUE(Write(sim, 0x8000, {DacWord(3, 1000)}));
    ASSERT_TRUE(Write(sim, 0x8001, {1}));
    ASSERT_TRUE(Write(sim, 0xA000, {57}));
    EXPECT_EQ(Read1(sim, 0xA000), 0);
    EXPECT_EQ(Read1(sim, 0x1000) & 0x40000000, 0);
    // Back to a clock/bias board: the ignored write left nothing behind.
    ASSERT_TRUE(Write(sim, 0x1002, {0x1A501}));
    ASSERT_TRUE(Write(sim, 0xA000, {3}));
    EXPECT_EQ(Read1(sim, 0xA000), -1);
  }
}

TEST_F(SimBoardTest, TimeStampUnitRunsWhileAShotCountIsSet) {
  EXPECT_EQ(Read1(sim_, 0x310E), 0);
  ASSERT_TRUE(Write(sim_, 0x3104, {1, 2, 3, 4, 5, 6, 7, 8, 9}));  // up to the shot count 0x310C
  EXPECT_EQ(Read(sim_, 0x3104, 11), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));
  ASSERT_TRUE(Write(sim_, 0x310C, {0}));
  EXPECT_EQ(Read1(sim_, 0x310E), 0);
  ASSERT_TRUE(Write(sim_, 0x310C, {-1}));
  EXPECT_EQ(Read1(sim_, 0x310E), 1);
  // A link reset clears the blocks.
  sim_.Reset();
  EXPECT_EQ(Read(sim_, 0x3100, 16), std::vector<int>(16, 0));
}

TEST_F(SimBoardTest, SensorWordsCarryNoiseAndTheStoredWords) {
  for (int i = 0; i < 20; ++i) {
    const std::vector<int> words = Read(sim_, 0x8400, 5);
    ASSERT_EQ(words.size(), 5u);
    const auto w0 = static_cast<uint32_t>(words[0]);
    const uint32_t r = (w0 & 0xFFFF) - 0x2000;
    ASSERT_LT(r, 16u);
    EXPECT_EQ(w0 >> 16, 0x400 + r);
    EXPECT_EQ(static_cast<uint32_t>(words[1]), ((r + 0x200) << 22) | ((r + 0x100) << 6));
    EXPECT_EQ(words[2], 0x434DACE4);
    EXPECT_EQ(words[3], static_cast<int>(0xC4563CC0u));
    EXPECT_EQ(words[4], 0);
  }
  const std::vector<int> tail = Read(sim_, 0x8401, 4);
  ASSERT_EQ(tail.size(), 4u);
  EXPECT_EQ(tail[1], 0x434DACE4);
  EXPECT_EQ(Read(sim_, 0x8403, 2), (std::vector<int>{static_cast<int>(0xC4563CC0u), 0}));
  EXPECT_EQ(Read(sim_, 0x8404, 1), std::vector<int>{0});
}

}  // namespace sim_board_test
}  // namespace
