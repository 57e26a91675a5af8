// The ASIC simulator (register space, write and read packets) and the board
// side that queues packets for it and returns its answers.
#include <gtest/gtest.h>

#include <vector>

#include "zyn/dfe/zynbSCASIM.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbSimTestKit.h"

namespace {

// A block-write packet with the CRC word that the ASIC checks.
std::vector<int> Signed(std::vector<int> packet) {
  packet.push_back(zynbSCASIM::CrcWord(packet));
  return packet;
}

class ScaSimTest : public testing::Test {
 protected:
  int Write(const std::vector<int>& packet) { return sca_.Write(packet, reply_); }
  // The answer of a read packet, as many words as it returned.
  std::vector<int> Read(const std::vector<int>& packet) {
    const int n = sca_.Read(packet, reply_);
    return std::vector<int>(reply_.begin(), reply_.begin() + n);
  }

  zynbSCASIM sca_{0};
  std::vector<int> reply_ = std::vector<int>(zynbSCASIM::kMaxAnswer, -1);
};

TEST_F(ScaSimTest, SingleWritesOfBothRegisterWidths) {
  EXPECT_EQ(sca_.Size(), zynbSCASIM::kMemoryBytes);
  EXPECT_EQ(Write({0x8001, 0x7000, 0x2345}), 0);
  EXPECT_EQ(reply_[0], 0);
  EXPECT_EQ(sca_.Get(0x7000), 0x12345);
  EXPECT_EQ(Read({0x0001, 0x7000, 0}), (std::vector<int>{0x101, 0x7000, 0x2345}));

  EXPECT_EQ(Write({0x8000, 0x0010, 0x1ABCD}), 0);
  EXPECT_EQ(sca_.Get(0x0010), 0xABCD);
  // 16-bit values come back sign-extended.
  EXPECT_EQ(Read({0x0000, 0x0010, 0}), (std::vector<int>{0x8000, 0x0010, static_cast<int16_t>(0xABCD)}));
}

TEST_F(ScaSimTest, FlaggedRegisterKeepsItsLowBitsClearWhenBitOneIsWritten) {
  struct Case {
    int written;
    int held;
  };
  for (const Case c : {Case{7, 4}, Case{5, 5}, Case{2, 0}, Case{0x1234F, 0x234C}}) {
    SCOPED_TRACE(c.written);
    sca_.Set_(0x6900, c.written);
    EXPECT_EQ(sca_.Get(0x6900), c.held);
  }
  sca_.Set_(0x6901, 7);
  EXPECT_EQ(sca_.Get(0x6901), 7);
}

TEST_F(ScaSimTest, BlockWritesAndReadsOf16BitRegisters) {
  EXPECT_EQ(Write(Signed({0x0002, 0x0100, 11, 12, 13})), 1);  // three values and a CRC word
  EXPECT_EQ(reply_[0], 0);
  EXPECT_EQ(Read({0x0000, 0x0100, 2}), (std::vector<int>{2, 0x0100, 11, 12, 13, 0}));
  // Values that would reach the 24-bit area are dropped.
  EXPECT_EQ(Write(Signed({0x0002, 0x6FFF, 21, 22, 23})), 1);
  EXPECT_EQ(sca_.Get(0x6FFF), 21);
  EXPECT_EQ(sca_.Get(0x7000), 0);
  // A packet shorter than its header says has zeros for the missing words,
  // and its CRC word is then missing too: nothing is written.
  EXPECT_EQ(Write({0x0001, 0x0200, 5}), 1);
  EXPECT_EQ(sca_.Get(0x0200), 0);
  EXPECT_EQ(Write({0x0001, 0x0200, 5, 0, zynbSCASIM::CrcWord(std::vector<int>{1, 0x0200, 5, 0})}), 1);
  EXPECT_EQ(sca_.Get(0x0200), 5);
  EXPECT_EQ(sca_.Get(0x0201), 0);
  EXPECT_EQ(sca_.CrcErrors(), 1);
}

TEST_F(ScaSimTest, BlockWithAWrongCrcWordChangesNothingAndIsRecorded) {
  struct Case {
    std::vector<int> packet;  // without its CRC word
    int reg;
  };
  const std::vector<Case> cases{
      {{0x0001, 0x0300, 1, 2}, 0x0300},
      {{0x0002, 0x7300, 0x12, 0x3456, 0x78, 0x9ABC}, 0x7300},
  };
  int errors = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    std::vector<int> bad = Signed(c.packet);
    bad.back() ^= 0x0100;
    EXPECT_EQ(Write(bad), 1);
    EXPECT_NE(reply_[0], 0);
    EXPECT_EQ(sca_.Get(c.reg), 0);
    EXPECT_EQ(sca_.CrcErrors(), ++errors);
    const zynbSCASIM::Packet& p = sca_.Record().back();
    EXPECT_EQ(p.kind, zynbSCASIM::Kind::kWriteBlock);
    EXPECT_FALSE(p.taken);
    EXPECT_EQ(p.crcGiven, bad.back());
    EXPECT_EQ(p.crcExpected, Signed(c.packet).back());
    EXPECT_EQ(p.words, bad);

    EXPECT_EQ(Write(Signed(c.packet)), 1);
    EXPECT_EQ(reply_[0], 0);
    EXPECT_NE(sca_.Get(c.reg), 0);
    EXPECT_TRUE(sca_.Record().back().taken);
  }
}

TEST_F(ScaSimTest, RecordIsBoundedAndKeepsReadsWithTheirValues) {
  sca_.Set_(0x10, 42);
  EXPECT_EQ(Read({0x0000, 0x0010, 0}).size(), 3u);
  ASSERT_EQ(sca_.Record().size(), 1u);
  EXPECT_EQ(sca_.Record().back().kind, zynbSCASIM::Kind::kRead);
  EXPECT_EQ(sca_.Record().back().values, std::vector<int>{42});
  for (size_t i = 0; i < zynbSCASIM::kRecordPackets + 5; ++i) Write({0x8000, 0x20, static_cast<int>(i)});
  ASSERT_EQ(sca_.Record().size(), zynbSCASIM::kRecordPackets);
  EXPECT_EQ(sca_.Record().front().values, std::vector<int>{5});
  EXPECT_EQ(sca_.Record().back().kind, zynbSCASIM::Kind::kWriteOne);
}

TEST_F(ScaSimTest, BusySettingHoldsBitOneForTheGivenReads) {
  struct Case {
    int setting;
    std::vector<int> reads;  // bit 1 of successive reads after a write of 2
  };
  const std::vector<Case> cases{{0, {0, 0}}, {2, {2, 2, 0, 0}}, {1, {2, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    sca_.BusyReads(c.setting);
    Write({0x8000, 0x6900, 2});
    for (const int expected : c.reads) EXPECT_EQ(Read({0x0000, 0x6900, 0})[2] & 2, expected);
  }
  // A block read that covers 0x6900 sees it too; a write of 1 starts nothing.
  sca_.BusyReads(1);
  Write({0x8000, 0x6900, 1});
  EXPECT_EQ(Read({0x0000, 0x68FF, 2})[3] & 2, 0);
  Write({0x8000, 0x6900, 2});
  EXPECT_EQ(Read({0x0000, 0x68FF, 2})[3] & 2, 2);
  EXPECT_EQ(Read({0x0000, 0x68FF, 2})[3] & 2, 0);
}

TEST_F(ScaSimTest, BlockWritesAndReadsOf24BitRegisters) {
  EXPECT_EQ(Write(Signed({0x0002, 0x8000, 0x1AB, 0x1234, 0x02, 0x5678})), 1);  // two values
  EXPECT_EQ(sca_.Get(0x8000), 0xAB1234);
  EXPECT_EQ(sca_.Get(0x8001), 0x025678);
  EXPECT_EQ(Read({0x0001, 0x8000, 2}), (std::vector<int>{0x4002, 0x8000, 0xAB, 0x1234, 0x02, 0x5678, 0}));
  // Bit 0 set in a block header, or a block past 0xFFFF, changes nothing.
  EXPECT_EQ(Write({0x0003, 0x8000, 0, 0, 0, 0}), 1);
  EXPECT_EQ(sca_.Get(0x8000), 0xAB1234);
  EXPECT_EQ(Write(Signed({0x0002, 0xFFFF, 1, 1, 1, 1})), 1);
  EXPECT_EQ(sca_.Get(0xFFFF), 0);
  EXPECT_EQ(Write(Signed({0x0000, 0xFFFF, 0x12, 0x3456})), 1);
  EXPECT_EQ(sca_.Get(0xFFFF), 0x123456);
}

TEST_F(ScaSimTest, RefusedAndOutOfRangeReadsAnswerOneWord) {
  const std::vector<std::vector<int>> packets{
      {0x0001, 0x7000, 1},                            // odd 24-bit count
      {0x0000, -1, 0},                                // negative register
      {0x0000, 0x19000, 0},                           // beyond the memory
      {0x0001, 0x10000, 0},     {0x0001, 0x3000, 0},  // below the memory in 24-bit form
      {0x0000, 0x18FFF, 0x1FF},                       // a block that runs out of the memory
  };
  for (const std::vector<int>& packet : packets) {
    SCOPED_TRACE(packet[1]);
    EXPECT_EQ(Read(packet), std::vector<int>{0});
  }
  // Writes outside change nothing (and do not crash).
  EXPECT_EQ(Write({0x8012, 0x12345, 1}), 0);
  EXPECT_EQ(Write({0x8000, -5, 1}), 0);
}

TEST_F(ScaSimTest, LargestReadsFillTheWholeAnswer) {
  EXPECT_EQ(Read({0x0000, 0x0000, 511}).size(), 515u);
  EXPECT_EQ(Read({0x0001, 0x7000, 510}).size(), 515u);
}

TEST_F(ScaSimTest, IdGoesIntoEveryAnswerHeaderAndResetClears) {
  zynbSCASIM sca(3);
  std::vector<int> reply(zynbSCASIM::kMaxAnswer, 0);
  sca.Set_(0x20, 9);
  ASSERT_EQ(sca.Read(std::vector<int>{0, 0x20, 0}, reply), 3);
  EXPECT_EQ(reply[0], (3 << 9) | 0x8000);
  ASSERT_EQ(sca.Read(std::vector<int>{0, 0x20, 1}, reply), 5);
  EXPECT_EQ(reply[0], (3 << 9) | 1);
  sca.Reset();
  EXPECT_EQ(sca.Get(0x20), 0);
}

// ---- the board side ----

class SimAsicTest : public testing::Test {
 protected:
  bool Queue(const std::vector<int>& packet) { return simkit::Write(sim_, 0x2000, packet); }
  bool Control(int value) { return simkit::Write(sim_, 0x2700, {value}); }
  int Status() { return simkit::Read1(sim_, 0x2701); }

  zynbSIM sim_;
};

TEST_F(SimAsicTest, QueuedPacketsRunThroughTheAsicSimulator) {
  ASSERT_TRUE(Queue({0x8001, 0x7000}));
  ASSERT_TRUE(Queue({0x2345}));
  ASSERT_TRUE(Control(0x8000));
  EXPECT_EQ(Status(), 0x33 | 0x23);
  // A single write answers nothing: the reply queue stays empty.
  ASSERT_TRUE(Queue({0x0001, 0x7000, 0}));
  ASSERT_TRUE(Control(0x9000));
  EXPECT_EQ(Status() & 0x10, 0);
  EXPECT_EQ(simkit::Read(sim_, 0x2400, 3), (std::vector<int>{0x101, 0x7000, 0x2345}));
  EXPECT_EQ(Status() & 0x10, 0x10);
}

TEST_F(SimAsicTest, ShortReplyQueueRepeatsItsFirstWordAndKeepsItsWords) {
  ASSERT_TRUE(Queue({0x0000, 0x0005, 0}));
  ASSERT_TRUE(Control(0x9000));
  EXPECT_EQ(simkit::Read(sim_, 0x2400, 5), (std::vector<int>{0x8000, 5, 0, 0x8000, 0x8000}));
  EXPECT_EQ(simkit::Read(sim_, 0x2400, 2), (std::vector<int>{0x8000, 5}));
  EXPECT_EQ(simkit::Read(sim_, 0x2400, 1), std::vector<int>{0});
  EXPECT_TRUE(simkit::Read(sim_, 0x2400, 516).empty());
}

TEST_F(SimAsicTest, CommandQueueHoldsFewerThan516Words) {
  ASSERT_TRUE(Queue(std::vector<int>(515, 0)));
  EXPECT_FALSE(Queue({1}));
  // Clearing the control empties the queue and resets the status.
  ASSERT_TRUE(Control(static_cast<int>(0x80000000u)));
  EXPECT_EQ(Status(), 0x33);
  EXPECT_TRUE(Queue({1}));
  // Too short a packet is not executed, but the queue is emptied.
  ASSERT_TRUE(Control(0x8000));
  ASSERT_TRUE(Queue(std::vector<int>(515, 0)));
}

TEST_F(SimAsicTest, ResetBitClearsTheAsicRegisters) {
  ASSERT_TRUE(Queue({0x8000, 0x0010, 77}));
  ASSERT_TRUE(Control(0x8000));
  ASSERT_TRUE(Control(0x40000000));
  ASSERT_TRUE(Queue({0x0000, 0x0010, 0}));
  ASSERT_TRUE(Control(0x9000));
  EXPECT_EQ(simkit::Read(sim_, 0x2400, 3), (std::vector<int>{0x8000, 0x0010, 0}));
}

TEST_F(SimAsicTest, HeaderIdBitsChooseTheAsicAndResetClearsThemAll) {
  EXPECT_EQ(sim_.Sca(0), nullptr);
  for (const int id : {0, 3, 15}) {
    ASSERT_TRUE(Queue({0x8000 | (id << 9), 0x0010, 100 + id}));
    ASSERT_TRUE(Control(0x8000));
  }
  for (const int id : {0, 3, 15}) {
    SCOPED_TRACE(id);
    ASSERT_NE(sim_.Sca(id), nullptr);
    EXPECT_EQ(sim_.Sca(id)->Get(0x0010), 100 + id);
    ASSERT_TRUE(Queue({0xC080 | (id << 9), 0x0010, 0}));
    ASSERT_TRUE(Control(0x9000));
    // The answer carries the id of the ASIC that gave it.
    EXPECT_EQ(simkit::Read(sim_, 0x2400, 3), (std::vector<int>{0x8000 | (id << 9), 0x0010, 100 + id}));
  }
  EXPECT_EQ(sim_.Sca(1), nullptr);
  ASSERT_TRUE(Control(0x40000000));
  for (const int id : {0, 3, 15}) EXPECT_EQ(sim_.Sca(id)->Get(0x0010), 0);
}

TEST_F(SimAsicTest, BoardKeepsItsAsicSideWordsWithoutChangingThem) {
  ASSERT_TRUE(Control(0x40000000));
  ASSERT_TRUE(simkit::Write(sim_, 0x2702, {3}));
  ASSERT_TRUE(simkit::Write(sim_, 0x3700, {0x1FFF}));
  using W = zynbSIM::AsicSideWrite;
  std::vector<std::pair<int, int>> seen;
  for (const W& w : sim_.AsicSideWrites()) seen.emplace_back(w.address, w.value);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0x2700, 0x40000000}, {0x2702, 3}, {0x3700, 0x1FFF}}));
  // What the registers read back is their own business.
  EXPECT_EQ(simkit::Read1(sim_, 0x3700), 0xFFF);
  sim_.ClearAsicSideWrites();
  EXPECT_TRUE(sim_.AsicSideWrites().empty());
}

TEST_F(SimAsicTest, BusySettingReachesPresentAndLaterAsics) {
  ASSERT_TRUE(Queue({0x8000 | (2 << 9), 0x6900, 1}));
  ASSERT_TRUE(Control(0x8000));
  sim_.ScaBusyReads(1);
  for (const int id : {2, 4}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(Queue({0x8000 | (id << 9), 0x6900, 2}));
    ASSERT_TRUE(Control(0x8000));
    for (const int busy : {2, 0}) {
      ASSERT_TRUE(Queue({0xC080 | (id << 9), 0x6900, 0}));
      ASSERT_TRUE(Control(0x9000));
      EXPECT_EQ(simkit::Read(sim_, 0x2400, 3)[2] & 2, busy);
    }
  }
}

TEST_F(SimAsicTest, BoardAsicMemoryBlocks) {
  EXPECT_EQ(simkit::Read(sim_, 0xA100, 4), std::vector<int>(4, 0));
  ASSERT_TRUE(simkit::Write(sim_, 0xA100, {1, 2, 3}));
  EXPECT_EQ(simkit::Read(sim_, 0x9C00, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(simkit::Read(sim_, 0x9C20, 3), (std::vector<int>{1, 2, 3}));
  ASSERT_TRUE(simkit::Write(sim_, 0x9C33, {9}));
  EXPECT_EQ(simkit::Read1(sim_, 0xA100 + 19), 9);
  EXPECT_FALSE(simkit::Write(sim_, 0x9C13, {1, 2}));  // past word 19
  EXPECT_FALSE(simkit::Write(sim_, 0xA29A, {1, 2, 3}));
  EXPECT_EQ(simkit::Read(sim_, 0xA29A, 2), (std::vector<int>{1, 2}));
  // The register file at 0xA200-0xA20C takes an overlong block.
  EXPECT_TRUE(simkit::Write(sim_, 0xA200, std::vector<int>(200, 5)));
  EXPECT_EQ(simkit::Read1(sim_, 0xA29B), 5);
  EXPECT_FALSE(simkit::Write(sim_, 0xA20D, std::vector<int>(200, 5)));
  // A board reset clears the memory.
  sim_.Reset();
  EXPECT_EQ(simkit::Read1(sim_, 0xA100), 0);
}

}  // namespace
