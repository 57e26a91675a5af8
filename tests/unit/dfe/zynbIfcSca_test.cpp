// ASIC block access over the interface: the packets and their CRC, the
// register transfers that carry them, the split of long transfers into
// blocks, and the ASICs of the board simulator that execute them.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSCASIM.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

// One register transfer as the ASIC access made it.
struct Xfer {
  bool write = false;
  int addr = 0;
  std::vector<int> words;  // written words, or as many zeros as were read
  bool operator==(const Xfer&) const = default;
};

// An interface that records its register transfers on their way to the
// simulator.
class IfcScaRecordingIfc : public zynbIFC {
 public:
  int _ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override {
    xfers.push_back({false, addr, std::vector<int>(static_cast<size_t>(count), 0)});
    return zynbIFC::_ReadAddr(route, addr, data, count, result);
  }
  int _WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    xfers.push_back({true, addr, std::vector<int>(data, data + count)});
    return zynbIFC::_WriteAddr(route, addr, data, count, result);
  }
  std::vector<Xfer> xfers;
};

// A virtual clock that keeps the sleeps made without a descriptor.
class SleepRecorder : public zynbVirtualClock {
 public:
  int Sleep(int fd, long long microseconds) override {
    if (fd < 0) sleeps.push_back(microseconds);
    return zynbVirtualClock::Sleep(fd, microseconds);
  }
  std::vector<long long> sleeps;
};

class IfcScaTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    ifc_.xfers.clear();
  }
  zynbSCASIM* Asic(int id) { return ifc_.Simulator()->Sca(id); }
  std::vector<int> ReadBack(int reg, int n, int flags, int id = 1) {
    std::vector<int> out(static_cast<size_t>(n), -1);
    int result = -1;
    EXPECT_EQ(ifc_.ScaRead_(route_, reg, id, flags, out.data(), n, &result), 0) << ifc_.ErrMsg();
    return out;
  }

  SleepRecorder clock_;
  zynbScopedClock installed_{clock_};
  IfcScaRecordingIfc ifc_;
  zynb_route_t route_ = Hops({2});
};

TEST(IfcScaCrc, KnownValuesAndTheSimulatorsCheckAgree) {
  struct Case {
    std::vector<int> words;
    int crc;
  };
  const std::vector<Case> cases{
      {{0x0001, 0x0010, 0x1234}, 0xDAB0},
      {{0x0201, 0x4000, 0xABCD, 0x0001}, 0x60B0},
      {{}, 0x7FFB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.size());
    EXPECT_EQ(zynbIFC::ScaCRC16_(c.words.data(), static_cast<int>(c.words.size())), c.crc);
    EXPECT_EQ(zynbSCASIM::CrcWord(c.words), ~c.crc & 0xFFFF);
  }
  EXPECT_EQ(zynbIFC::ScaCRC16_(nullptr, -3), 0x7FFB);
}

TEST_F(IfcScaTest, BlockWriteSendsItsPacketWithTheInvertedCrcAndReadsTheAcknowledgement) {
  const std::vector<int> values{0xABCD, 0x0001};
  int result = -1;
  ASSERT_EQ(ifc_.ScaWrite_(route_, 0x4000, 1, 0, values.data(), 2, &result), 0) << ifc_.ErrMsg();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ifc_.xfers, (std::vector<Xfer>{{true, 0x2700, {static_cast<int>(0x80000000u)}},
                                           {true, 0x2000, {0x0201, 0x4000, 0xABCD, 0x0001, 0x9F4F}},
                                           {true, 0x2700, {0x8000}},
                                           {false, 0x2400, {0}}}));

  ASSERT_NE(Asic(1), nullptr);
  EXPECT_EQ(Asic(0), nullptr);  // the id bits chose ASIC 1 only
  ASSERT_EQ(Asic(1)->Record().size(), 1u);
  const zynbSCASIM::Packet& p = Asic(1)->Record().back();
  EXPECT_EQ(p.kind, zynbSCASIM::Kind::kWriteBlock);
  EXPECT_EQ(p.words, (std::vector<int>{0x0201, 0x4000, 0xABCD, 0x0001, 0x9F4F}));
  EXPECT_EQ(p.crcGiven, 0x9F4F);
  EXPECT_EQ(p.crcExpected, 0x9F4F);
  EXPECT_TRUE(p.taken);
  EXPECT_EQ(ReadBack(0x4000, 2, 0), values);
}

TEST_F(IfcScaTest, OneValueTransfersOfBothWidths) {
  struct Case {
    int reg;
    int value;
    int flags;
    int command;  // write command word
    int stored;   // what the register holds
  };
  const std::vector<Case> cases{
      {0x0123, 0x1BEEF, 0, 0x8000 | (1 << 9), 0xBEEF},
      {0x7123, 0xABCDEF, 0, 0x8000 | (1 << 9) | 0xAB, 0xABCDEF},
      {0x0124, 0x5, 3, 0x8000 | (1 << 9) | 0x100 | 0x2000, 0x5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    ifc_.xfers.clear();
    int result = -1;
    ASSERT_EQ(ifc_.ScaWrite_(route_, c.reg, 1, c.flags, &c.value, 1, &result), 0) << ifc_.ErrMsg();
    // No acknowledgement is read after a one-value write.
    ASSERT_EQ(ifc_.xfers.size(), 3u);
    EXPECT_EQ(ifc_.xfers[1], (Xfer{true, 0x2000, {c.command, c.reg, c.value & 0xFFFF}}));
    EXPECT_EQ(Asic(1)->Get(c.reg), c.stored);
  }

  // A one-value 24-bit read: count 0, bit 0 of the command set, 3 words read.
  ifc_.xfers.clear();
  EXPECT_EQ(ReadBack(0x7123, 1, 4), std::vector<int>{0xABCDEF});
  ASSERT_EQ(ifc_.xfers.size(), 4u);
  EXPECT_EQ(ifc_.xfers[1], (Xfer{true, 0x2000, {0xC080 | (1 << 9) | 1, 0x7123, 0}}));
  EXPECT_EQ(ifc_.xfers[2], (Xfer{true, 0x2700, {0x9000}}));
  EXPECT_EQ(ifc_.xfers[3], (Xfer{false, 0x2400, {0, 0, 0}}));
  // A 24-bit block read of two values: count 2, 2n + 3 words.
  ifc_.xfers.clear();
  EXPECT_EQ(ReadBack(0x7123, 2, 4), (std::vector<int>{0xABCDEF, 0}));
  EXPECT_EQ(ifc_.xfers[1].words, (std::vector<int>{0xC080 | (1 << 9) | 1, 0x7123, 2}));
  EXPECT_EQ(ifc_.xfers[3].words.size(), 7u);
}

TEST_F(IfcScaTest, RefusedBlocksSendNothing) {
  struct Case {
    bool write;
    int reg;
    int id;
    int flags;
    int n;
    int result;
    const char* text;
  };
  const std::vector<Case> cases{
      {true, 0x4000, 16, 0, 2, 4, "invalid ASIC id"},
      {false, 0x4000, 16, 0, 1, 4, "invalid ASIC id"},
      {true, 0x4000, 1, 0, 513, 6, "wrong transfer size"},
      {true, 0x7000, 1, 0, 257, 6, "wrong transfer size"},
      {false, 0x7001, 1, 0, 257, 6, "wrong transfer size"},
      {false, 0x0000, 1, 4, 513, 6, "wrong transfer size"},
  };
  std::vector<int> data(600, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.write ? "write " : "read ") + std::to_string(c.reg) + " n " + std::to_string(c.n));
    ifc_.xfers.clear();
    int result = 0;
    const int rc = c.write ? ifc_.ScaWriteBlock_(route_, c.reg, c.id, c.flags, data.data(), c.n, &result)
                           : ifc_.ScaReadBlock_(route_, c.reg, c.id, c.flags, data.data(), c.n, &result);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(result, c.result);
    EXPECT_STREQ(ifc_.ErrMsg(), c.text);
    EXPECT_TRUE(ifc_.xfers.empty());
  }
  // Nothing to move is no failure.
  int result = -1;
  EXPECT_EQ(ifc_.ScaWrite_(route_, 0x4000, 1, 0, data.data(), 0, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(ifc_.xfers.empty());
}

// Writes: each block's size and width follow its own start register, and no
// block crosses 0x7000. (A split that followed only the first register sent
// 0x7000.. inside a 16-bit block, where the ASIC dropped them, or sent 512
// 24-bit values and failed half-way.)
TEST_F(IfcScaTest, LongWritesSplitAtTheWidthBoundaryAndAllArrive) {
  struct Block {
    int reg;
    int n;
    bool wide;
    bool operator==(const Block&) const = default;
  };
  struct Case {
    int reg;
    int n;
    std::vector<Block> blocks;
  };
  const std::vector<Case> cases{
      {0x6F00, 600, {{0x6F00, 256, false}, {0x7000, 256, true}, {0x7100, 88, true}}},
      {0x6E00, 1024, {{0x6E00, 512, false}, {0x7000, 256, true}, {0x7100, 256, true}}},
      {0x0100, 700, {{0x0100, 512, false}, {0x0300, 188, false}}},
      {0x8000, 300, {{0x8000, 256, true}, {0x8100, 44, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    std::vector<int> values(static_cast<size_t>(c.n));
    std::iota(values.begin(), values.end(), 0x1200);
    if (Asic(1) != nullptr) Asic(1)->ClearRecord();
    ifc_.xfers.clear();
    int result = -1;
    ASSERT_EQ(ifc_.ScaWrite_(route_, c.reg, 1, 0, values.data(), c.n, &result), 0) << ifc_.ErrMsg();

    std::vector<Block> sent;
    for (const zynbSCASIM::Packet& p : Asic(1)->Record()) {
      EXPECT_TRUE(p.taken);
      sent.push_back({p.reg, static_cast<int>(p.values.size()), (p.words.size() - 3) == 2 * p.values.size()});
    }
    EXPECT_EQ(sent, c.blocks);
    // FIFO pieces never exceed a link packet less the route and the header.
    for (const Xfer& x : ifc_.xfers) EXPECT_LE(x.words.size(), static_cast<size_t>(ifc_.MaxPacket() - 1 - 5));
    std::vector<int> held(static_cast<size_t>(c.n), -1);
    for (int i = 0; i < c.n; ++i) held[static_cast<size_t>(i)] = Asic(1)->Get(c.reg + i);
    EXPECT_EQ(held, values);
  }
  // Reading through the link gives the same values in both widths.
  EXPECT_EQ(ReadBack(0x6FFE, 2, 0), (std::vector<int>{0x1200 + 0xFE + 0x100, 0x1200 + 0xFF + 0x100}));
  EXPECT_EQ(ReadBack(0x7000, 3, 4), (std::vector<int>{0x1400, 0x1401, 0x1402}));
}

TEST_F(IfcScaTest, ReadsSplitByTheirWidthAndRefuseOversizedWideBlocks) {
  struct Case {
    int reg;
    int n;
    int flags;
    std::vector<int> blocks;
  };
  const std::vector<Case> cases{
      {0x0000, 600, 0, {512, 88}},
      {0x7000, 600, 4, {256, 256, 88}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    ifc_.xfers.clear();
    ReadBack(c.reg, c.n, c.flags);
    std::vector<int> counts;
    for (const Xfer& x : ifc_.xfers) {
      if (x.write && x.addr == 0x2000) counts.push_back(x.words[2]);
    }
    std::vector<int> expected;
    for (int b : c.blocks) expected.push_back((c.flags & 4) != 0 ? 2 * (b - 1) : b - 1);
    EXPECT_EQ(counts, expected);
  }
  // 16-bit reads above 0x7000 still make blocks of 512, which the block
  // check refuses.
  ifc_.xfers.clear();
  std::vector<int> out(300);
  int result = 0;
  EXPECT_EQ(ifc_.ScaRead_(route_, 0x7100, 1, 0, out.data(), 300, &result), -1);
  EXPECT_EQ(result, 6);
  EXPECT_TRUE(ifc_.xfers.empty());
}

TEST_F(IfcScaTest, FlagBitThreePausesOneMillisecondAfterEveryBlock) {
  struct Case {
    bool write;
    int reg;
    int n;
    int flags;
    size_t blocks;
  };
  const std::vector<Case> cases{
      {true, 0x6F00, 600, 8, 3},
      {false, 0x0000, 600, 8, 2},
      {true, 0x4000, 2, 8, 1},
      {true, 0x6F00, 600, 0, 0},
  };
  std::vector<int> data(600, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    clock_.sleeps.clear();
    int result = -1;
    const int rc = c.write ? ifc_.ScaWrite_(route_, c.reg, 1, c.flags, data.data(), c.n, &result)
                           : ifc_.ScaRead_(route_, c.reg, 1, c.flags, data.data(), c.n, &result);
    ASSERT_EQ(rc, 0) << ifc_.ErrMsg();
    EXPECT_EQ(clock_.sleeps, std::vector<long long>(c.blocks, 1000));
  }
}

TEST_F(IfcScaTest, WrongCrcLeavesTheRegistersAndCountsAnError) {
  const std::vector<int> good{0xABCD, 0x0001};
  int result = -1;
  ASSERT_EQ(ifc_.ScaWrite_(route_, 0x4000, 1, 0, good.data(), 2, &result), 0);

  // The same kind of packet with a damaged CRC word, put together by hand.
  const std::vector<int> packet{0x0201, 0x4000, 0x1111, 0x2222, 0x9F4F};
  const int init = static_cast<int>(0x80000000u);
  const int start = 0x8000;
  ASSERT_EQ(ifc_.WriteAddr(route_, 0x2700, &init, 1, &result), 0);
  ASSERT_EQ(ifc_.WriteAddr(route_, 0x2000, packet.data(), 5, &result), 0);
  ASSERT_EQ(ifc_.WriteAddr(route_, 0x2700, &start, 1, &result), 0);
  int ack = 0;
  ASSERT_EQ(ifc_.ReadAddr(route_, 0x2400, &ack, 1, &result), 0);
  EXPECT_NE(ack, 0);

  EXPECT_EQ(Asic(1)->CrcErrors(), 1);
  const zynbSCASIM::Packet& p = Asic(1)->Record().back();
  EXPECT_FALSE(p.taken);
  EXPECT_EQ(p.crcGiven, 0x9F4F);
  EXPECT_EQ(p.crcExpected, zynbSCASIM::CrcWord(std::vector<int>{0x0201, 0x4000, 0x1111, 0x2222}));
  EXPECT_EQ(ReadBack(0x4000, 2, 0), good);
}

TEST_F(IfcScaTest, AsicAddressesReachTheBlockAccessThroughTheRegisterTransfers) {
  // 0xA0000000 | flags << 20 | id << 16 | reg
  const int addr = static_cast<int>(0xA0000000u | (2u << 20) | (5u << 16) | 0x4010u);
  const std::vector<int> values{3, 4, 5};
  int result = -1;
  ASSERT_EQ(ifc_.WriteAddr(route_, addr, values.data(), 3, &result), 0) << ifc_.ErrMsg();
  ASSERT_NE(Asic(5), nullptr);
  // Flag bit 1 goes into bit 13 of the block header.
  EXPECT_EQ(Asic(5)->Record().back().words[0], 0x2000 | (5 << 9) | 2);
  std::vector<int> back(3, 0);
  ASSERT_EQ(ifc_.ReadAddr(route_, addr, back.data(), 3, &result), 0) << ifc_.ErrMsg();
  EXPECT_EQ(back, values);
  // Answers carry the ASIC's own id.
  EXPECT_EQ((ifc_.Simulator()->Sca(5)->Record().back().kind), zynbSCASIM::Kind::kRead);
  EXPECT_EQ(ifc_.Simulator()->Sca(16), nullptr);
  EXPECT_EQ(ifc_.Simulator()->Sca(-1), nullptr);
}

}  // namespace
