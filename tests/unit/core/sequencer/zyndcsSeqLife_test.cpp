// The sequencer module's life cycle on a simulated board: what Enable
// writes and in which order, what a failing step leaves, Disable and Reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::Access;
using seqkit::SeqFixture;

constexpr int kReset = 0x8000;
const std::vector<int> kEmptyProgram{0x00000000, 0x70000000, 0x70000000};

// Position of the first access that matches, or -1.
int SeqLifeFind(const std::vector<Access>& log, bool write, int addr, const std::vector<int>& words = {},
                int from = 0) {
  for (size_t i = static_cast<size_t>(from); i < log.size(); ++i) {
    const Access& a = log[i];
    if (a.write != write || a.addr != addr) continue;
    if (!words.empty() && a.words != words) continue;
    return static_cast<int>(i);
  }
  return -1;
}

// The writes from position `from` on, without the simulated-timing
// register (its value depends on the program timing, not on Enable).
std::vector<Access> WritesFrom(const std::vector<Access>& log, int from) {
  std::vector<Access> out;
  for (size_t i = static_cast<size_t>(from); i < log.size(); ++i) {
    if (log[i].write && log[i].addr != zyndcsSEQ::kRegSimTiming) out.push_back(log[i]);
  }
  return out;
}

class SeqLife : public SeqFixture {};

TEST_F(SeqLife, EnableOnAFreshBoardWritesEveryStepInOrder) {
  // Data-link settings made while offline are written at the end.
  ASSERT_EQ(seq.SetPdu(1024, 0), 0);
  ASSERT_EQ(seq.SetPackets(16, 1), 0);
  ifc.Clear();

  ASSERT_EQ(seq.Enable(0), 0) << seq.ErrMsg();
  const std::vector<Access>& log = ifc.log;

  // 1. identity read first.
  ASSERT_FALSE(log.empty());
  EXPECT_FALSE(log[0].write);
  EXPECT_EQ(log[0].addr, 0x1002);
  EXPECT_EQ(seq.Identity(), 0x1A501);

  // 2. the default initial pattern, 3. the pattern reset (RAM cleared),
  // both before the reset word.
  const int init = SeqLifeFind(log, true, zyndcsSEQ::kRegInitLow);
  const int clearLow = SeqLifeFind(log, true, zyndcsSEQ::kRegPatLow, std::vector<int>(2048, 0));
  const int clearHigh = SeqLifeFind(log, true, zyndcsSEQ::kRegPatHigh, std::vector<int>(2048, 0));
  const int reset = SeqLifeFind(log, true, zyndcsSEQ::kRegCtrl, {kReset});
  ASSERT_GE(init, 1);
  ASSERT_GT(clearLow, init);
  ASSERT_GT(clearHigh, clearLow);
  ASSERT_GT(reset, clearHigh);

  // 4. to 8.: reset word, trigger mode (the simulated board has the
  // register), three monitors, the empty program, the stop, the data link.
  const std::vector<Access> tail = WritesFrom(log, reset);
  const std::vector<std::pair<int, std::vector<int>>> expected = {
      {zyndcsSEQ::kRegCtrl, {kReset}},
      {zyndcsSEQ::kRegTrigMode, {0}},
      {zyndcsSEQ::kRegMonitor, {0}},
      {zyndcsSEQ::kRegMonitor, {0}},
      {zyndcsSEQ::kRegMonitor, {0}},
      {zyndcsSEQ::kRegPrgRam, kEmptyProgram},
      {zyndcsSEQ::kRegCtrl, {kReset}},
      {zyndcsSEQ::kRegPdu, {1024}},
      {zyndcsSEQ::kRegPackets, {16}},
  };
  ASSERT_EQ(tail.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tail[i].addr, expected[i].first) << "write " << i;
    EXPECT_EQ(tail[i].words, expected[i].second) << "write " << i;
  }

  EXPECT_EQ(RamWords(0, 3), kEmptyProgram);
  EXPECT_EQ(seq.CheckSeqRam(), 0) << seq.ErrMsg();
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: soft-monitor disabled\n"));
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: clearing program RAM\n"));
}

TEST_F(SeqLife, EnableLoadsTheClockFileInsteadOfResettingThePatterns) {
  seqkit::TempDir dir;
  // Pattern 1: one state, clock line 1 high, dwell 2.
  const std::string file = dir.Write("one.bclk", "1 0b10000000000000 0b1 1 !\n");
  seq.ClkFileName(file);

  ASSERT_EQ(seq.Enable(0), 0) << seq.ErrMsg();
  const int reset = SeqLifeFind(ifc.log, true, zyndcsSEQ::kRegCtrl, {kReset});
  ASSERT_GT(reset, 0);
  EXPECT_EQ(SeqLifeFind(ifc.log, true, zyndcsSEQ::kRegPatLow, std::vector<int>(2048, 0)), -1);
  const int pattern = SeqLifeFind(ifc.log, true, zyndcsSEQ::kRegPatLow, {1});
  EXPECT_GT(pattern, 0);
  EXPECT_LT(pattern, reset);
}

TEST_F(SeqLife, EnableWithAProgramFileLoadsItInsteadOfTheEmptyProgram) {
  class Loading : public seqkit::TestSeq {
   public:
    using TestSeq::TestSeq;
    std::vector<std::string> loads;
    int LoadPrgFile(const char* file) override {
      // nullptr: the stored program, reloaded as stored.
      loads.emplace_back(file != nullptr ? file : PrgFileName());
      return Success();
    }
  };
  Loading s(&ifc, zynb_route_t(1));
  s.PrgFileName("prog.seq");
  ASSERT_EQ(s.Enable(0), 0) << s.ErrMsg();
  EXPECT_EQ(s.loads, std::vector<std::string>{"prog.seq"});
  EXPECT_EQ(SeqLifeFind(ifc.log, true, zyndcsSEQ::kRegPrgRam), -1);
}

TEST_F(SeqLife, AFailingStepEndsEnableAndMonitorsMayFail) {
  struct Case {
    int failAt;
    bool ok;
  };
  for (const Case c : {Case{zyndcsSEQ::kRegTrigMode, false}, Case{zyndcsSEQ::kRegMonitor, true}}) {
    seqkit::TestSeq s(&ifc, zynb_route_t(1));
    ifc.Clear();
    ifc.failWriteAt = c.failAt;
    EXPECT_EQ(s.Enable(0) == 0, c.ok) << std::hex << c.failAt;
    // Nothing after a failed step: the program RAM stays untouched.
    EXPECT_EQ(SeqLifeFind(ifc.log, true, zyndcsSEQ::kRegPrgRam) >= 0, c.ok) << std::hex << c.failAt;
  }
}

TEST_F(SeqLife, DisableStopsAndClearsTheProgramWhileConnected) {
  zynbPARAM_LIST params;
  zynbPARAM* p = params.Add("DET.SEQ1.DIT", 1.0);
  p->SeqMask(0x1);
  seqkit::TestSeq s(&ifc, zynb_route_t(1), &params);
  ASSERT_EQ(s.Disable(), 0) << s.ErrMsg();
  EXPECT_EQ(p->SeqMask(), 0u);
  EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegCtrl), std::vector<int>{kReset});
  EXPECT_EQ(RamWords(0, 3), kEmptyProgram);

  ifc.Close();
  ifc.Clear();
  EXPECT_EQ(s.Disable(), 0);
  EXPECT_TRUE(ifc.log.empty());
}

TEST_F(SeqLife, ResetReturnsToIdleWithoutTouchingTheBoard) {
  seq.PrgFileName("prog.seq");
  seq.NewStatus(zyndcsSEQ0::kRunning);
  ASSERT_EQ(seq.Start(), 0);
  ifc.Clear();
  EXPECT_EQ(seq.Reset(), 0);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
  EXPECT_EQ(seq.NotStarted(), 1);
  EXPECT_TRUE(ifc.log.empty());
  // The settings survive.
  EXPECT_EQ(seq.PrgFileName(), "prog.seq");
}

TEST_F(SeqLife, ConstructionSetsTheModuleDefaults) {
  EXPECT_STREQ(seq.ErrMsg(), "SEQ error message");
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
  EXPECT_EQ(seq.NotStarted(), 1);
  EXPECT_EQ(seq.BreakTmoInvalid(), 1);
  EXPECT_EQ(seq.TrigCtrl(), 1);
  for (int ch = 0; ch < zyndcsSEQ0::kNumChannels; ++ch) {
    EXPECT_EQ(seq.Pdu(ch), 0);
    EXPECT_EQ(seq.Packets(ch), 0);
    EXPECT_EQ(seq.BytesPerPix(ch), 2);
  }
  for (int m = 1; m <= 3; ++m) EXPECT_EQ(seq.MonSel(m), 1);
  ASSERT_NE(seq.Pat(7), nullptr);
  EXPECT_EQ(seq.Pat(7)->name, "pattern-7");
  EXPECT_EQ(seq.Pat(7)->address, -1);
  EXPECT_FALSE(seq.PrgImageKnown(0));
}

}  // namespace
