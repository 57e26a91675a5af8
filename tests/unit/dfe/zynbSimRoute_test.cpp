// The simulated link: routing words, link commands that build the chain,
// acknowledgement and time-out of packets, resets, the reply buffer bounds
// and the simulator's logging.
#include <gtest/gtest.h>

#include <vector>

#include "zyn/dfe/zynbSIM.h"
#include "zynbDfeTestKit.h"
#include "zynbSimTestKit.h"
#include "zynbVirtualClock.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace sim_route_test {

using simkit::Command;
using simkit::Read;
using simkit::Read1;
using simkit::ReadPacket;
using simkit::Send;
using simkit::Write;
using simkit::kAck;
using simkit::kAckBits;

class SimRouteTest : public testing::Test {
 protected:
  void SetUp() override { sim_.Timeout(5); }

  // The link set-up of a chain of two boards, as the board tree sends it:
  // the first board at position 1 with down-link 1, the second at 2.
  void BuildChainOfTwo() {
    ASSERT_TRUE(Command(sim_, 0x11));
    ASSERT_TRUE(Command(sim_, 0x12, {5}));
  }

  long long Waited() { return clock_->ElapsedMicroseconds(); }

  zynbScopedVirtualClock clock_;
  zynbSIM sim_;
};

TEST_F(SimRouteTest, FreshSimulatorIsAValidMasterWithAnIdleLink) {
  EXPECT_EQ(sim_.Valid(), 1);
  EXPECT_EQ(sim_.Master(), 1);
  EXPECT_EQ(sim_.Root(), &sim_);
  EXPECT_EQ(sim_.Status(), zynbSIM::kLinkIdle);
  EXPECT_EQ(sim_.Position(), 1);
  EXPECT_EQ(sim_.LocalRegs().size(), static_cast<size_t>(zynbSIM::kLocalWords));
  EXPECT_EQ(sim_.LocalRegs()[46], 0x12345678);
  EXPECT_EQ(sim_.LocalRegs()[47], 0xABCD);
  EXPECT_EQ(sim_.CfgRegs().size(), static_cast<size_t>(zynbSIM::kCfgWords));

  zynbSIM board(0);
  EXPECT_EQ(board.Master(), 0);
  EXPECT_TRUE(board.LocalRegs().empty());
  EXPECT_TRUE(board.CfgRegs().empty());
}

TEST_F(SimRouteTest, FirstBoardAnswersItsIdentityWithAcknowledgeAndDataValid) {
  EXPECT_EQ(Read1(sim_, 0x1002), zynbSIM::kIdWord);
  EXPECT_EQ(sim_.Status(), zynbSIM::kLinkIdle | kAckBits);
  EXPECT_EQ(sim_.Fifo()[0], zynbSIM::kIdWord);
}

TEST_F(SimRouteTest, BoardBehindDownLinkAnswersOnlyAfterTheLinkSetUp) {
  // Down-link 1 is off: the first board acknowledges but passes nothing on.
  EXPECT_TRUE(Read(sim_, 0x1002, 1, {5}).empty());
  EXPECT_EQ(sim_.Status() & kAckBits, kAck);
  EXPECT_EQ(Waited(), 0);
  EXPECT_EQ(sim_.Child(1), nullptr);

  BuildChainOfTwo();
  ASSERT_NE(sim_.Child(1), nullptr);
  EXPECT_EQ(sim_.Child(1)->Position(), 2);
  EXPECT_EQ(sim_.Child(1)->Master(), 0);
  EXPECT_EQ(sim_.Child(1)->Root(), &sim_);
  EXPECT_EQ(Read1(sim_, 0x1002, {5}), zynbSIM::kIdWord);
  // The serial number's high word of a board is its position.
  EXPECT_EQ(Read1(sim_, 0x1008, {5}), 2);
  EXPECT_EQ(Read1(sim_, 0x1008), 1);
}

TEST_F(SimRouteTest, BoardAtTheWrongDepthDoesNotAcknowledgeAndTheLinkTimesOut) {
  ASSERT_TRUE(Command(sim_, 0x12));
  EXPECT_EQ(sim_.Position(), 2);
  EXPECT_NE(sim_.BoardStatus() & 0x4, 0);  // down-link 1 on

  EXPECT_TRUE(Read(sim_, 0x1002).empty());
  EXPECT_EQ(sim_.Status() & kAckBits, 0);
  EXPECT_EQ(Waited(), 5000000);
}

TEST_F(SimRouteTest, UnansweredPacketWaitsTheTimeOut) {
  struct Case {
    int timeout;
    bool taken;
    long long waitedUs;
  };
  // Address 0x100 is never answered by a board.
  for (const Case c : {Case{3, false, 3000000}, Case{-1, false, 604800LL * 1000000}, Case{0, true, 0}}) {
    SCOPED_TRACE(c.timeout);
    zynbScopedVirtualClock clock;
    zynbSIM sim;
    sim.Timeout(c.timeout);
    EXPECT_EQ(sim.Timeout(), c.timeout);
    EXPECT_EQ(Send(sim, ReadPacket({}, 0x100, 1)), c.taken);
    EXPECT_EQ(sim.Status() & kAckBits, 0);
    EXPECT_EQ(clock->ElapsedMicroseconds(), c.waitedUs);
  }
}

TEST_F(SimRouteTest, LinkCommandSwitchesDownLinksByItsHighNibble) {
  struct Case {
    int command;
    bool link1, link2, link3;
  };
  for (const Case c : {Case{0x01, false, false, false}, Case{0x11, true, false, false}, Case{0x21, true, true, false},
                       Case{0x31, true, true, true}, Case{0x81, true, true, true}}) {
    SCOPED_TRACE(c.command);
    zynbSIM sim;
    ASSERT_TRUE(Command(sim, c.command));
    EXPECT_EQ(sim.Position(), 1);
    EXPECT_EQ((sim.BoardStatus() & 0x4) != 0, c.link1);
    EXPECT_EQ((sim.BoardStatus() & 0x10000) != 0, c.link2);
    EXPECT_EQ((sim.BoardStatus() & 0x20000) != 0, c.link3);
    EXPECT_EQ(sim.Child(1) != nullptr, c.link1);
    EXPECT_EQ(sim.Child(2) != nullptr, c.link2);
    EXPECT_EQ(sim.Child(3) != nullptr, c.link3);
  }
}

TEST_F(SimRouteTest, BoardsBehindEveryDownLinkAnswerTheirOwnRegisters) {
  ASSERT_TRUE(Command(sim_, 0x31));
  for (const int hop : {5, 6, 7}) {
    SCOPED_TRACE(hop);
    ASSERT_TRUE(Command(sim_, 0x02, {hop}));
    EXPECT_TRUE(Write(sim_, 0x8200, {hop * 100}, {hop}));
  }
  EXPECT_EQ(Read1(sim_, 0x8200, {5}), 500);
  EXPECT_EQ(Read1(sim_, 0x8200, {6}), 600);
  EXPECT_EQ(Read1(sim_, 0x8200, {7}), 700);
  EXPECT_EQ(Read1(sim_, 0x8200), 0);
}

TEST_F(SimRouteTest, DownLinkSwitchedOffKeepsItsBoardButCannotReachIt) {
  BuildChainOfTwo();
  ASSERT_TRUE(Write(sim_, 0x8200, {42}, {5}));
  ASSERT_TRUE(Command(sim_, 0x01));
  EXPECT_NE(sim_.Child(1), nullptr);
  EXPECT_TRUE(Read(sim_, 0x8200, 1, {5}).empty());
  EXPECT_EQ(sim_.Status() & kAckBits, kAck);

  ASSERT_TRUE(Command(sim_, 0x11));
  EXPECT_EQ(Read1(sim_, 0x8200, {5}), 42);
}

TEST_F(SimRouteTest, ResetsDropTheChainButKeepTheIdentity) {
  BuildChainOfTwo();
  ASSERT_TRUE(Write(sim_, 0x1002, {0x1A503}));
  ASSERT_TRUE(Write(sim_, 0x8500, {1}));
  ASSERT_TRUE(Write(sim_, 0x8402, {7}));

  EXPECT_EQ(sim_.Reset(), 0);
  EXPECT_EQ(sim_.Child(1), nullptr);
  EXPECT_EQ(sim_.BoardStatus(), 1);
  EXPECT_EQ(sim_.Position(), 1);
  EXPECT_EQ(Read1(sim_, 0x1002), 0x1A503);
  EXPECT_EQ(Read1(sim_, 0x8500), 0x707F);
  EXPECT_EQ(Read(sim_, 0x8402, 1), std::vector<int>{7});

  // Bit 15 of a link command resets the board it reaches.
  BuildChainOfTwo();
  ASSERT_TRUE(Write(sim_, 0x8500, {1}, {5}));
  ASSERT_TRUE(Command(sim_, 0x8000, {5}));
  ASSERT_NE(sim_.Child(1), nullptr);
  EXPECT_EQ(sim_.Child(1)->Position(), 1);
  ASSERT_TRUE(Command(sim_, 0x02, {5}));
  EXPECT_EQ(Read1(sim_, 0x8500, {5}), 0x707F);
}

TEST_F(SimRouteTest, MalformedPacketsAreAcknowledgedWithoutData) {
  const std::vector<std::vector<int>> packets{
      {},              // nothing at all
      {3, 0x1002, 0},  // no such routing word
      {2, 0x1002},     // register access without count
      {5},             // routing word without anything behind it
      {0x7777, 1, 2},  // garbage
  };
  for (const std::vector<int>& words : packets) {
    SCOPED_TRACE(words.size());
    EXPECT_EQ(sim_.Write(words.data(), static_cast<int>(words.size())), 0);
    EXPECT_EQ(sim_.Status() & kAckBits, kAck);
  }
  // A link command without its word does nothing and is taken.
  EXPECT_TRUE(Send(sim_, {8}));
  EXPECT_EQ(sim_.Position(), 1);
  EXPECT_EQ(Waited(), 0);
}

TEST_F(SimRouteTest, UnknownAddressesAreRefusedWithAcknowledgeOnly) {
  EXPECT_FALSE(Write(sim_, 0x7777, {1}));
  EXPECT_EQ(sim_.Status() & kAckBits, kAck);
  EXPECT_TRUE(Read(sim_, 0x7777).empty());
  EXPECT_EQ(sim_.Status() & kAckBits, kAck);
  // The next good access acknowledges fully again.
  EXPECT_EQ(Read1(sim_, 0x1002), zynbSIM::kIdWord);
  EXPECT_EQ(sim_.Status() & kAckBits, kAckBits);
}

TEST_F(SimRouteTest, OversizedReadsStayInsideTheReplyBuffer) {
  // 0x4000 is a 2048-word block, more than the reply buffer holds: the
  // request is refused as incomplete, and reading more than the buffer gives
  // zeros beyond it.
  ASSERT_TRUE(Write(sim_, 0x4000, std::vector<int>(2048, 9)));
  EXPECT_FALSE(Send(sim_, ReadPacket({}, 0x4000, 0xFFFF)));
  EXPECT_EQ(sim_.Status() & kAckBits, kAck);
  std::vector<int> out(2000, -1);
  EXPECT_EQ(sim_.Read(out.data(), static_cast<int>(out.size())), 2000);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[zynbSIM::kReplyWords - 1], 9);
  EXPECT_EQ(out[zynbSIM::kReplyWords], 0);
  EXPECT_EQ(out.back(), 0);

  EXPECT_EQ(Read(sim_, 0x4000, zynbSIM::kReplyWords).size(), static_cast<size_t>(zynbSIM::kReplyWords));
  EXPECT_EQ(sim_.Read(nullptr, 4), 0);
  EXPECT_EQ(sim_.Read(out.data(), -1), 0);
}

class InvalidSim : public zynbSIM {
 public:
  InvalidSim() { Invalidate_(); }
};

TEST_F(SimRouteTest, InvalidSimulatorAnswersEveryPacketWithALinkSoftError) {
  InvalidSim sim;
  EXPECT_EQ(sim.Valid(), 0);
  EXPECT_EQ(sim.Status(), zynbSIM::kLinkBroken);
  EXPECT_TRUE(Read(sim, 0x1002).empty());
  EXPECT_EQ(sim.Status() & (zynbSIM::kLinkUp | zynbSIM::kLinkSoftError), zynbSIM::kLinkSoftError);
  std::vector<int> out(4, 7);
  EXPECT_EQ(sim.Read(out.data(), 4), 0);
  EXPECT_EQ(out, std::vector<int>(4, 7));
}

TEST_F(SimRouteTest, VerboseLevelShowsPacketsAndAccesses) {
  RecordingListener rec;
  sim_.Listener(&rec);
  sim_.VerboseLevel(1);
  ASSERT_EQ(Read1(sim_, 0x1002), zynbSIM::kIdWord);
  ASSERT_TRUE(Write(sim_, 0x8200, {5, 6}) == false);
  EXPECT_TRUE(rec.Saw("zynbSIM: execute  0x00000002 0x00001002 0x80000001\n"));
  EXPECT_TRUE(rec.Saw("zynbSIM: read from addr = 0x00001002, size = 1\n"));
  EXPECT_TRUE(rec.Saw("zynbSIM: write to addr = 0x00008200, buffer = 0x00000005 0x00000006\n"));
  EXPECT_TRUE(rec.Texts(2).empty());

  // Boards created by link commands inherit the listener and verbose level.
  rec.lines.clear();
  BuildChainOfTwo();
  ASSERT_EQ(Read1(sim_, 0x1002, {5}), zynbSIM::kIdWord);
  EXPECT_EQ(sim_.Child(1)->Listener(), &rec);
  EXPECT_EQ(sim_.Child(1)->VerboseLevel(), 1);
  EXPECT_TRUE(rec.Saw("zynbSIM: execute  0x00000002 0x00001002 0x80000001\n"));

  rec.lines.clear();
  sim_.VerboseLevel(0);
  sim_.LogLevel(1);
  ASSERT_EQ(Read1(sim_, 0x1002), zynbSIM::kIdWord);
  EXPECT_TRUE(rec.Texts(1).empty());
  EXPECT_TRUE(rec.Saw("zynbSIM: read from addr = 0x00001002, size = 1\n", 2));

  rec.lines.clear();
  sim_.LogLevel(0);
  sim_.Log("zynbSIM: %s\n", "note");
  EXPECT_EQ(rec.Texts(2), std::vector<std::string>{"zynbSIM: note\n"});
  EXPECT_TRUE(rec.Texts(1).empty());
}

}  // namespace sim_route_test
}  // namespace
