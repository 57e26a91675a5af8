// The sequencer timing model of the simulator, in virtual time: start,
// programmed and default run times, endless programs with stop requests,
// repeats that wait for triggers, synchronised start of the chain, pause,
// and the immediate stops.
#include <gtest/gtest.h>

#include <vector>

#include "zyn/dfe/zynbSIM.h"
#include "zynbSimTestKit.h"
#include "zynbVirtualClock.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace sim_seq_test {

using simkit::Command;
using simkit::FloatBits;
using simkit::Read;
using simkit::Read1;
using simkit::Write;

constexpr int kStarted = 0x1;
constexpr int kRunning = 0x2;
constexpr int kWaiting = 0x4;
constexpr int kStoppedByRequest = 0x20;
constexpr int kEnded = 0x40;
constexpr int kBoardSeqRunning = static_cast<int>(0x80000000u);

constexpr int kProgramWord = 0x10000000;  // a valid first instruction
constexpr int kEndlessWord = 0x40000000;  // makes the program endless

constexpr long long kUs = 1000000;

class SimSeqTest : public testing::Test {
 protected:
  void Program(zynbSIM& sim, const std::vector<int>& words) { ASSERT_TRUE(Write(sim, 0x4000, words)); }
  void Program(const std::vector<int>& words) { Program(sim_, words); }
  void Timing(float total, float endDelay, int repeats) {
    ASSERT_TRUE(Write(sim_, 0x0400, {FloatBits(total), FloatBits(endDelay), repeats}));
  }
  void Control(int value, const std::vector<int>& hops = {}) { ASSERT_TRUE(Write(sim_, 0x6000, {value}, hops)); }
  int Status(const std::vector<int>& hops = {}) { return Read1(sim_, 0x6000, hops); }
  int BoardStatus() { return Read1(sim_, 0x1000); }
  void Advance(double seconds) { clock_->Advance(static_cast<long long>(seconds * kUs)); }

  zynbScopedVirtualClock clock_;
  zynbSIM sim_;
};

TEST_F(SimSeqTest, ProgramRunsForItsFirstTimingValueAndThenEnds) {
  Program({kProgramWord, 0x70000000});
  Timing(3.0f, 0.5f, 0);
  Control(kStarted);
  EXPECT_EQ(Status(), kStarted | kRunning);
  EXPECT_EQ(BoardStatus() & kBoardSeqRunning, kBoardSeqRunning);

  Advance(3.0);
  EXPECT_EQ(Status() & (kRunning | kEnded), kRunning);
  Advance(0.001);
  EXPECT_EQ(Status(), kEnded);
  EXPECT_EQ(BoardStatus() & kBoardSeqRunning, 0);
}

TEST_F(SimSeqTest, RunTimeWithoutTimingValuesIsFiveSeconds) {
  Program({kProgramWord});
  Control(kStarted);
  Advance(5.0);
  EXPECT_NE(Status() & kRunning, 0);
  Advance(0.001);
  EXPECT_EQ(Status(), kEnded);
}

TEST_F(SimSeqTest, InvalidFirstInstructionDoesNotStart) {
  for (const int word : {0x00000000, 0x70000000}) {
    SCOPED_TRACE(word);
    Program({word});
    Control(kStarted);
    EXPECT_EQ(Status(), kEnded);
    EXPECT_EQ(BoardStatus() & kBoardSeqRunning, 0);
  }
}

TEST_F(SimSeqTest, EndlessProgramRunsUntilAStopRequestHasWaitedItsEndDelay) {
  Program({kProgramWord, kEndlessWord});
  Control(kStarted);
  Advance(1000.0);
  EXPECT_EQ(Status(), kStarted | kRunning);

  Control(0x0008);  // stop at the next breakpoint
  Advance(2.5);     // the default end delay
  EXPECT_NE(Status() & kRunning, 0);
  Advance(0.001);
  EXPECT_EQ(Status(), kEnded | kStoppedByRequest);
}

TEST_F(SimSeqTest, FirstTimingValueBetweenMinusTwoAndZeroMeansEndless) {
  Program({kProgramWord});
  Timing(-1.0f, 0.0f, 0);
  Control(kStarted);
  Advance(100.0);
  EXPECT_NE(Status() & kRunning, 0);
  Control(0x0008);
  Advance(0.001);
  EXPECT_EQ(Status(), kEnded | kStoppedByRequest);
}

TEST_F(SimSeqTest, StopRequestTooCloseToTheEndLetsTheProgramEndByItself) {
  Program({kProgramWord});
  Timing(3.0f, 1.0f, 0);
  Control(kStarted);
  Advance(2.5);
  Control(0x0008);
  Advance(1.0);
  EXPECT_EQ(Status(), kEnded);  // no stop-request mark
}

TEST_F(SimSeqTest, ImmediateStopsEndTheProgramAtOnce) {
  for (const bool byRegister : {true, false}) {
    SCOPED_TRACE(byRegister);
    Program({kProgramWord, kEndlessWord});
    Control(kStarted);
    ASSERT_NE(Status() & kRunning, 0);
    if (byRegister) {
      ASSERT_TRUE(Write(sim_, 0x0201, {}));  // no data needed
    } else {
      Control(0x8000);
    }
    EXPECT_EQ(Status(), kEnded);
    EXPECT_EQ(BoardStatus() & kBoardSeqRunning, 0);
  }
}

TEST_F(SimSeqTest, FlagRegisterTakesEvenAnEmptyWrite) {
  ASSERT_TRUE(Write(sim_, 0x0200, {}));
  EXPECT_EQ(Status(), kEnded | 0x80);
}

TEST_F(SimSeqTest, RepeatsWaitForATriggerEach) {
  Program({kProgramWord});
  Timing(3.0f, 0.0f, 2);  // three runs of one second
  Control(0x0040 | kStarted);
  EXPECT_EQ(Status() & (kRunning | kWaiting), kRunning);
  for (int trigger = 0; trigger < 2; ++trigger) {
    SCOPED_TRACE(trigger);
    Advance(1.0);
    EXPECT_EQ(Status() & (kRunning | kWaiting), kWaiting);
    EXPECT_EQ(BoardStatus() & kBoardSeqRunning, 0);
    Control(0x0040 | 0x0080);
    EXPECT_EQ(Status() & (kRunning | kWaiting), kRunning);
    EXPECT_EQ(BoardStatus() & kBoardSeqRunning, kBoardSeqRunning);
  }
  Advance(1.0);
  EXPECT_EQ(Status() & (kRunning | kWaiting), kRunning);
  // After the last repeat the program ends instead of waiting.
  Advance(0.001);
  EXPECT_EQ(Status() & (kRunning | kWaiting | kEnded), kEnded);
}

TEST_F(SimSeqTest, TriggerOnlyActsWhileWaiting) {
  Program({kProgramWord});
  Control(0x0080);
  EXPECT_EQ(Status(), kEnded);
  EXPECT_EQ(BoardStatus() & kBoardSeqRunning, 0);
}

TEST_F(SimSeqTest, SynchronisedStartReachesEveryBoardInSynchronisedMode) {
  ASSERT_TRUE(Command(sim_, 0x31));
  for (const int hop : {5, 6, 7}) {
    ASSERT_TRUE(Command(sim_, 0x02, {hop}));
    ASSERT_TRUE(Write(sim_, 0x4000, {kProgramWord}, {hop}));
  }
  Program({kProgramWord});
  // The board behind down-link 2 leaves synchronised mode (control bit 1).
  Control(0x0002, {6});

  Control(kStarted);
  EXPECT_NE(Status() & kRunning, 0);
  EXPECT_NE(Status({5}) & kRunning, 0);
  EXPECT_EQ(Status({6}) & kRunning, 0);
  EXPECT_NE(Status({7}) & kRunning, 0);

  // A start from a board behind the first reaches the first board too.
  Control(0x8000);
  Control(0x8000, {5});
  Control(0x8000, {7});
  Control(kStarted, {7});
  EXPECT_NE(Status() & kRunning, 0);
  EXPECT_NE(Status({5}) & kRunning, 0);
}

TEST_F(SimSeqTest, PauseFreezesTheRemainingTime) {
  Program({kProgramWord});
  Timing(3.0f, 0.0f, 0);
  Control(kStarted);
  Advance(1.0);
  sim_.Pause();
  Advance(100.0);
  EXPECT_NE(Status() & kRunning, 0);

  Control(kStarted);  // continues with the two seconds left
  Advance(2.0);
  EXPECT_NE(Status() & kRunning, 0);
  Advance(0.001);
  EXPECT_EQ(Status(), kEnded);
}

TEST_F(SimSeqTest, ProgramMemoriesAreSeparateBlocks) {
  ASSERT_TRUE(Write(sim_, 0x4000, {1, 2}));
  ASSERT_TRUE(Write(sim_, 0x4800, {3}));
  ASSERT_TRUE(Write(sim_, 0x57FF, {4}));
  EXPECT_EQ(Read(sim_, 0x4000, 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(Read1(sim_, 0x4800), 3);
  EXPECT_EQ(Read1(sim_, 0x57FF), 4);
  sim_.Reset();
  EXPECT_EQ(Read1(sim_, 0x4000), 0);
}

}  // namespace sim_seq_test
}  // namespace
