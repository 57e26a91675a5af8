// Analyses of a loaded program on the simulated board: break time-out,
// wait count, shortest pulse and edge counts, the timing handed to the
// board simulator and the automatic pulse time of a load.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <tuple>
#include <vector>

#include "zyndcsSeqTestKit.h"
#include "zyndcsSeqWords.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace seq_analyse_test {

using seqwords::DefinePattern;
using seqwords::End;
using seqwords::Exec;
using seqwords::Exit;
using seqwords::Jsr;
using seqwords::Loop;
using seqwords::LoopInf;
using seqwords::Prg;
using seqwords::Put;
using seqwords::Ret;
using seqwords::St;

constexpr uint32_t kSync = zyndcs_pat_st_t::kSync;
constexpr uint32_t kBreak = zyndcs_pat_st_t::kBreak;

class SeqAnalyse : public seqkit::SeqFixture {
 protected:
  // Pattern `index` at RAM `address` with these states.
  void Pat(int index, int address, const std::vector<St>& states) { DefinePattern(seq, index, address, states); }
  void Load(const zyndcs_seqp_t& prg) { ASSERT_EQ(seq.SetPrg(prg), 0) << seq.ErrMsg(); }
};

TEST_F(SeqAnalyse, ExecTimeMultipliesRepeatsAndLoops) {
  Pat(1, 0, {{0, 0, 250}});
  double t = 0;
  const zyndcs_seqp_t once = Prg({Exec(0, 100), Exit()});
  ASSERT_EQ(seq.ExecTime(&t, once.code.data(), 0, once.length), 0) << seq.ErrMsg();
  EXPECT_DOUBLE_EQ(t, 2.5e-4);
  const zyndcs_seqp_t looped = Prg({Loop(4), Exec(0, 100), End(), Exit()});
  ASSERT_EQ(seq.ExecTime(&t, looped.code.data(), 0, looped.length), 0) << seq.ErrMsg();
  EXPECT_DOUBLE_EQ(t, 1e-3);
}

TEST_F(SeqAnalyse, BreakTimeoutOfProgramTable) {
  Pat(1, 0, {{0, kBreak, 2}});      // break pattern, offset 2 ticks
  Pat(2, 10, {{0, 0, 50000}});      // 0.5 ms
  Pat(3, 20, {{0, 0, 10}, {0, kBreak, 10}, {0, 0, 30}});  // offset 20 of 50
  struct Case {
    const char* what;
    zyndcs_seqp_t prg;
    int result;
    double t;
  };
  const std::vector<Case> cases = {
      // 6400 x 0.5 ms between two breaks: 3.2 s + 2 ticks.
      {"break every 3.2 s", Prg({LoopInf(), Exec(0, 1), Exec(10, 6400), End(), Exit()}), 5, 3.20000002},
      {"break pattern not executed", Prg({Exec(10, 1), Exit()}), -1, -1.0},
      {"endless loop without break", Prg({Exec(0, 1), LoopInf(), Exec(10, 1), End(), Exit()}), -1, -1.0},
      {"undefined pattern", Prg({Exec(0, 1), Exec(99, 1), Exit()}), 0, -1.0},
      // The time up to the break state, and from the state to the next break.
      {"offset inside the pattern", Prg({Loop(3), Exec(20, 1), End(), Exit()}), 2, 5e-7},
  };
  for (const Case& c : cases) {
    Load(c.prg);
    double t = 0;
    EXPECT_EQ(seq.BreakTimeout_(&t), c.result) << c.what;
    EXPECT_NEAR(t, c.t, 1e-9) << c.what;
  }
}

TEST_F(SeqAnalyse, BreakTimeoutWithoutBreakPatternsAndItsCache) {
  Pat(1, 0, {{0, 0, 100}});
  Load(Prg({Exec(0, 1), Exit()}));
  double t = 0;
  EXPECT_EQ(seq.BreakTimeout_(&t), -1);

  Pat(2, 10, {{0, kBreak, 2}});
  Pat(3, 20, {{0, 0, 50000}});
  Load(Prg({LoopInf(), Exec(10, 1), Exec(20, 6400), End(), Exit()}));
  ASSERT_EQ(seq.BreakTmoInvalid(), 1);
  EXPECT_EQ(seq.BreakTimeout(0), 5);
  EXPECT_EQ(seq.BreakTimeout(0), 5);
  EXPECT_EQ(seq.CountLogged("break-timeout"), 1);
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: break-timeout = 3.200000 s\n"));
  EXPECT_EQ(seq.BreakTimeout(1), 5);
  EXPECT_EQ(seq.CountLogged("break-timeout"), 2);

  ASSERT_EQ(seq.ClearPrgFile(), 0) << seq.ErrMsg();
  EXPECT_EQ(seq.BreakTmoInvalid(), 0);
  EXPECT_EQ(seq.BreakTimeout(0), 0);
}

TEST_F(SeqAnalyse, WaitStatesCountSyncPatternRuns) {
  Pat(1, 0, {{0, kSync, 10}});
  Pat(2, 10, {{0, 0, 10}});
  zyndcs_seqp_t sub = Prg({Loop(4), Exec(0, 2), Exec(10, 7), End(), Jsr(100), Exit()});
  Put(sub, 100, {Exec(0, 5), Ret()});
  zyndcs_seqp_t endlessSub = Prg({Exec(0, 1), Jsr(100), Exit()});
  Put(endlessSub, 100, {LoopInf(), Exec(0, 1), End(), Ret()});
  zyndcs_seqp_t selfCall = Prg({Exec(0, 1), Jsr(100), Exit()});
  Put(selfCall, 100, {Jsr(100), Ret()});
  struct Case {
    const char* what;
    zyndcs_seqp_t prg;
    int count;
    int finite;
  };
  const std::vector<Case> cases = {
      {"loops and a subroutine", sub, 13, 1},
      {"endless program", Prg({Exec(0, 3), LoopInf(), Exec(0, 1), End(), Exit()}), -3, 0},
      {"endless subroutine", endlessSub, -1, 0},
      {"loop of 0 passes", Prg({Loop(0), Exec(0, 9), End(), Exec(0, 1), Exit()}), 1, 1},
      // A routine that calls itself stops at the call-depth bound.
      {"self call", selfCall, 1, 1},
  };
  for (const Case& c : cases) {
    Load(c.prg);
    int finite = -1;
    EXPECT_EQ(seq.NumWaitStates_(seq.Prg().code.data(), 0, seq.Prg().length, &finite), c.count) << c.what;
    EXPECT_EQ(finite, c.finite) << c.what;
  }
}

TEST_F(SeqAnalyse, EdgesOfRepeatedPatternsMatchTheWalkedLoop) {
  // Bit 0 of the low word. A repeated EXEC counts its repetitions out; a
  // loop around a single run is walked pass by pass: both must agree.
  Pat(1, 0, {{0, 0, 10}, {1, 0, 10}});              // rises inside
  Pat(2, 10, {{1, 0, 10}, {0, 0, 10}});             // rises at its first state
  Pat(3, 20, {{1, 0, 40}});                         // constant high
  Pat(4, 30, {{0, 0, 5}, {1, 0, 5}, {1, 0, 7}, {0, 0, 3}, {1, 0, 4}, {0, 0, 6}});
  struct Case {
    const char* what;
    int lead;  // pattern address run once before, -1 none
    int address;
    int repeat;
  };
  const std::vector<Case> cases = {
      {"rise inside", -1, 0, 5},     {"rise at first state", -1, 10, 6}, {"rise at first after high", 20, 10, 4},
      {"constant", -1, 20, 9},       {"two pulses", 0, 30, 7},           {"two pulses after high", 20, 30, 3},
  };
  for (const Case& c : cases) {
    auto prgOf = [&](bool looped) {
      zyndcs_seqp_t p;
      int at = 0;
      if (c.lead >= 0) Put(p, at++, {Exec(c.lead, 1)});
      if (looped) {
        Put(p, at, {Loop(c.repeat), Exec(c.address, 1), End(), Exit()});
      } else {
        Put(p, at, {Exec(c.address, c.repeat), Exit()});
      }
      return p;
    };
    double t[2] = {0, 0};
    int rising[2] = {0, 0};
    int falling[2] = {0, 0};
    for (int looped = 0; looped < 2; ++looped) {
      Load(prgOf(looped != 0));
      ASSERT_EQ(seq.MinPulse(&t[looped], 0), 0) << c.what << ": " << seq.ErrMsg();
      ASSERT_EQ(seq.PulseCnt(&rising[looped], &falling[looped], 0), 0) << c.what << ": " << seq.ErrMsg();
    }
    EXPECT_DOUBLE_EQ(t[0], t[1]) << c.what;
    EXPECT_EQ(rising[0], rising[1]) << c.what;
    EXPECT_EQ(falling[0], falling[1]) << c.what;
  }
}

TEST_F(SeqAnalyse, MinPulseAndPulseCntValues) {
  Pat(1, 0, {{0, 0, 10}, {1, 0, 10}});
  Pat(2, 10, {{1, 0, 10}});
  struct Case {
    const char* what;
    zyndcs_seqp_t prg;
    double ns;
    int rising;
    int falling;
  };
  const std::vector<Case> cases = {
      {"one rise", Prg({Exec(0, 1), Exit()}), -1.0, 1, 0},
      {"1000 pulses", Prg({Exec(0, 1000), Exit()}), 200.0, 1000, 999},
      {"set from the first state", Prg({Exec(10, 50), Exit()}), -1.0, 0, 0},
  };
  for (const Case& c : cases) {
    Load(c.prg);
    double t = 0;
    int r = -1;
    int f = -1;
    ASSERT_EQ(seq.MinPulse(&t, 0), 0) << c.what << ": " << seq.ErrMsg();
    ASSERT_EQ(seq.PulseCnt(&r, &f, 0), 0) << c.what << ": " << seq.ErrMsg();
    EXPECT_DOUBLE_EQ(t, c.ns) << c.what;
    EXPECT_EQ(r, c.rising) << c.what;
    EXPECT_EQ(f, c.falling) << c.what;
  }

  // Errors: an undefined pattern, an unbalanced loop, a bit out of range.
  Load(Prg({Exec(99, 1), Exit()}));
  double t = 0;
  EXPECT_NE(seq.MinPulse(&t, 0), 0);
  EXPECT_STREQ(seq.ErrMsg(), "no pattern defined at address 0x0063 (99)");
  Load(Prg({Loop(2), Exec(0, 1), Exit()}));
  int r = 0;
  int f = 0;
  EXPECT_NE(seq.PulseCnt(&r, &f, 0), 0);
  EXPECT_STREQ(seq.ErrMsg(), "error parsing loop (loop not closed)");
  EXPECT_NE(seq.MinPulse(&t, 64), 0);
}

TEST_F(SeqAnalyse, NestedLongLoopsStopAtTheAnalysisBound) {
  Pat(1, 0, {{0, kSync, 10}, {0, 0, 10}});
  Load(Prg({Loop(65535), Loop(65535), Exec(0, 1), End(), End(), Exit()}));
  double t = 0;
  ASSERT_NE(seq.MinPulse(&t, 60), 0);
  EXPECT_EQ(std::string(seq.ErrMsg()).rfind("program too long to analyse", 0), 0u) << seq.ErrMsg();
  // The break time-out is undetermined, not endless.
  EXPECT_EQ(seq.BreakTimeout_(&t), -1);  // no break pattern at all
}

TEST_F(SeqAnalyse, SimSeqTimingTellsTheSimulatorAllThreeValues) {
  Pat(1, 0, {{0, kBreak | kSync, 2}});
  Pat(2, 10, {{0, 0, 50000}});
  seq.TimeSim(1);
  Load(Prg({Loop(2), Exec(0, 1), Exec(10, 6400), End(), Exit()}));
  ifc.Clear();
  ASSERT_EQ(seq.SimSeqTiming(), 0) << seq.ErrMsg();
  const std::vector<seqkit::Access> writes = ifc.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].addr, zyndcsSEQ::kRegSimTiming);
  double e = 0;
  ASSERT_EQ(seq.ExecTime(&e), 0);
  double b = 0;
  seq.BreakTimeout_(&b);
  const std::vector<int> expected = {std::bit_cast<int>(static_cast<float>(e)),
                                     std::bit_cast<int>(static_cast<float>(b)), 2};
  EXPECT_EQ(writes[0].words, expected);
  EXPECT_NEAR(b, 3.2, 1e-6);
}

class SeqAutoTiming : public SeqAnalyse {
 protected:
  seqkit::TempDir dir;
};

TEST_F(SeqAutoTiming, ALoadSetsThePulseTimeFromTheSyncBit) {
  zynbPARAM_LIST params;
  params.Add("DET.CHOP.TIM", "0");
  seqkit::TestSeq first{&ifc, zynb_route_t(1), &params};
  first.TimAuto(1);
  zyndcs_pat_ld_t pat;
  pat.address = 0;
  pat.nstates = 2;
  pat.states[0].high = kSync;
  pat.states[0].dwell = 100;
  pat.states[1].dwell = 150;
  ASSERT_EQ(first.SetPat(1, pat), 0) << first.ErrMsg();

  ASSERT_EQ(first.LoadPrgFile(dir.Write("p.seq", "EXEC 1 3\nEXIT\n").c_str()), 0) << first.ErrMsg();
  EXPECT_DOUBLE_EQ(first.PulseTime(), 2.5e-6);
  ASSERT_NE(params.Get("DET.CHOP.TIM"), nullptr);
  EXPECT_DOUBLE_EQ(params.Get("DET.CHOP.TIM")->ValDouble(), 2.5e-6);

  // Loops too long to walk: the load goes on, the pulse time is 0.
  const std::string nested = dir.Write("n.seq", "LOOP 65535\nLOOP 65535\nEXEC 1 1\nEND\nEND\nEXIT\n");
  ASSERT_EQ(first.LoadPrgFile(nested.c_str()), 0) << first.ErrMsg();
  EXPECT_EQ(first.PulseTime(), 0.0);

  // A program the analysis refuses loads too.
  ASSERT_EQ(first.LoadPrgFile(dir.Write("e.seq", "EXEC 1 1\nEXIT\n").c_str()), 0) << first.ErrMsg();
  EXPECT_EQ(first.PulseTime(), 0.0);
}

}  // namespace seq_analyse_test
}  // namespace
