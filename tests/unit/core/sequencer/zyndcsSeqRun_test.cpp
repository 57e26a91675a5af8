// A sequencer module driving the simulated board's sequencer in virtual
// time: programs start, run for their simulated time and stop, and waiting
// for the end returns once the board is idle. Also the clock monitors.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

constexpr int kStatRunning = 0x2;
constexpr int kStatEnded = 0x40;

class SeqRun : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    ASSERT_EQ(seq.Enable(0), 0) << seq.ErrMsg();
    ifc.Clear();
  }

  double Seconds() { return clock->ElapsedMicroseconds() / 1e6; }

  // The status word as the simulated board shows it now.
  int BoardStatus() {
    int word = -1;
    EXPECT_EQ(ifc.zynbIFC::ReadAddr(zynb_route_t(1), zyndcsSEQ::kRegCtrl, &word, 1), 0);
    return word;
  }

  // Tells the simulated board how long the loaded program runs.
  void SimulatedTime(float seconds) {
    const int words[3] = {std::bit_cast<int>(seconds), std::bit_cast<int>(-1.0f), 0};
    ASSERT_EQ(seq.WriteAddr(zyndcsSEQ::kRegSimTiming, words, 3), 0) << seq.ErrMsg();
  }

  // Pattern 1 at RAM address 0 and a program that runs it 100 times.
  void LoadPatternAndProgram() {
    zyndcs_pat_ld_t pat;
    pat.address = 0;
    pat.nstates = 2;
    pat.states[0] = {0x1u, 0u, 100, 0};
    pat.states[1] = {0x0u, 0u, 150, 0};
    ASSERT_EQ(seq.SetPat(1, pat), 0) << seq.ErrMsg();
    const std::string file = dir.Write("run.bseq", "0x4000 0x10032000 0x70000000 !\n");
    ASSERT_EQ(seq.PrgFileBin_(file.c_str()), 0) << seq.ErrMsg();
    seq.PrgFileName(file);  // what the program loader records
  }

  seqkit::TempDir dir;
};

TEST_F(SeqRun, TheEmptyProgramDoesNotRunAndWaitReturnsAtOnce) {
  const double t0 = Seconds();
  EXPECT_EQ(seq.Start(), 0);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
  EXPECT_EQ(BoardStatus() & kStatRunning, 0);
  EXPECT_EQ(seq.Wait(zyndcsSEQ0::kEvtEnd, 10, 100), 0) << seq.ErrMsg();
  EXPECT_EQ(Seconds(), t0);
}

TEST_F(SeqRun, ALoadedProgramRunsForItsSimulatedTimeAndStops) {
  LoadPatternAndProgram();
  SimulatedTime(0.5f);
  const double start = Seconds();
  ASSERT_EQ(seq.Start(), 0) << seq.ErrMsg();
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kRunning);
  EXPECT_NE(BoardStatus() & kStatRunning, 0);

  // Still running a little later.
  clock->Advance(200000);
  ASSERT_EQ(seq.Status(nullptr), 0);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kRunning);

  ASSERT_EQ(seq.Wait(zyndcsSEQ0::kEvtEnd, 10, 100), 0) << seq.ErrMsg();
  const double ran = Seconds() - start;
  EXPECT_GE(ran, 0.5);
  EXPECT_LE(ran, 0.6 + 1e-9);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
  EXPECT_NE(BoardStatus() & kStatEnded, 0);
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: sequencer switched to idle state (0x00000040)\n"));

  // And it starts again.
  ASSERT_EQ(seq.Start(), 0);
  EXPECT_NE(BoardStatus() & kStatRunning, 0);
  ASSERT_EQ(seq.Stop(1, 0), 0);
  EXPECT_EQ(BoardStatus() & kStatRunning, 0);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
}

TEST_F(SeqRun, ABreakOnTheSimulatorStopsTheProgram) {
  LoadPatternAndProgram();
  SimulatedTime(30.0f);
  ASSERT_EQ(seq.Start(), 0);
  const double t0 = Seconds();
  ASSERT_EQ(seq.BreakWait(5, 100), 0) << seq.ErrMsg();
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
  EXPECT_EQ(BoardStatus() & kStatRunning, 0);
  EXPECT_LT(Seconds() - t0, 1.0);
}

TEST_F(SeqRun, LoadingAProgramStopsTheRunningOneFirst) {
  LoadPatternAndProgram();
  SimulatedTime(30.0f);
  ASSERT_EQ(seq.Start(), 0);
  ifc.Clear();
  LoadPatternAndProgram();
  EXPECT_EQ(BoardStatus() & kStatRunning, 0);
  EXPECT_EQ(seq.CheckSeqRam(), 0) << seq.ErrMsg();
}

// ---- clock monitors ----

TEST_F(SeqRun, MonitorSelectsClockLines) {
  ASSERT_EQ(seq.Monitor(2, 5), 0) << seq.ErrMsg();
  EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegMonitor), std::vector<int>{0x00000400});
  EXPECT_EQ(seq.MonSel(2), 5);
  ASSERT_EQ(seq.Monitor(3, 256), 0);
  EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegMonitor).back(), 0x00FF0400);

  struct Bad {
    int monitor;
    int clock;
    const char* text;
  };
  for (const Bad& b : {Bad{2, 257, "clock channel number out of range [1,256]"},
                       Bad{2, 0, "clock channel number out of range [1,256]"},
                       Bad{4, 1, "clock monitor number out of range [1, 3]"},
                       Bad{0, 1, "clock monitor number out of range [1, 3]"}}) {
    ifc.Clear();
    EXPECT_NE(seq.Monitor(b.monitor, b.clock), 0);
    EXPECT_STREQ(seq.ErrMsg(), b.text);
    EXPECT_TRUE(ifc.log.empty());
  }

  // A failed write keeps the old selection; protocol level 3 only stores.
  ifc.failWriteAt = zyndcsSEQ::kRegMonitor;
  EXPECT_NE(seq.Monitor(1, 9), 0);
  EXPECT_EQ(seq.MonSel(1), 1);
  ifc.failWriteAt = -1;
  ifc.protocol = 3;
  ifc.Clear();
  EXPECT_EQ(seq.Monitor(1, 9), 0);
  EXPECT_EQ(seq.MonSel(1), 9);
  EXPECT_TRUE(ifc.log.empty());
}

TEST_F(SeqRun, SoftMonitorPutsTheSelectionIntoThePatterns) {
  zyndcs_pat_ld_t pat;
  pat.address = 0;
  pat.nstates = 1;
  pat.states[0] = {0x4u, 0u, 10, 0};  // clock line 3 high
  ASSERT_EQ(seq.SetPat(1, pat), 0) << seq.ErrMsg();
  seq.SoftMon(1);
  ifc.Clear();
  ASSERT_EQ(seq.Monitor(1, 3), 0) << seq.ErrMsg();
  EXPECT_TRUE(ifc.WordsTo(zyndcsSEQ::kRegMonitor).empty());
  // The high word of the pattern now carries line 3 in bit 3.
  const std::vector<int> high = ifc.WordsTo(zyndcsSEQ::kRegPatHigh);
  ASSERT_FALSE(high.empty());
  EXPECT_NE(high.front() & 0x8, 0);
}

}  // namespace
