// Work on compiled programs without running them: the loop optimiser, the
// subroutine table rebuilt from the code, and the execution time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

constexpr uint32_t kNop = 0x00000000u;
constexpr uint32_t kEnd = 0x30000000u;
constexpr uint32_t kLoopInf = 0x40010000u;
constexpr uint32_t kReturn = 0x60000000u;
constexpr uint32_t kExit = 0x70000000u;

constexpr uint32_t Exec(int address, int count) {
  return 0x10000000u | (static_cast<uint32_t>(count) << 11) | static_cast<uint32_t>(address);
}
constexpr uint32_t Loop(int count) { return 0x20000000u | (static_cast<uint32_t>(count) << 11); }
constexpr uint32_t Jsr(int address) { return 0x50000800u | static_cast<uint32_t>(address); }

std::vector<uint32_t> Words(const zyndcs_seqp_t& prg, int n) {
  return std::vector<uint32_t>(prg.code.begin(), prg.code.begin() + n);
}

zyndcs_seqp_t Prg(const std::vector<uint32_t>& words) {
  zyndcs_seqp_t prg;
  std::copy(words.begin(), words.end(), prg.code.begin());
  prg.length = static_cast<int>(words.size());
  return prg;
}

class SeqPrg : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    Board(seqkit::kBoardSim);
    // Pattern 1 at RAM address 0: one state of 250 ticks.
    zyndcs_pat_ld_t pat;
    pat.address = 0;
    pat.nstates = 1;
    pat.states[0].low = 1;
    pat.states[0].dwell = 250;
    ASSERT_EQ(seq.SetPat(1, pat), 0) << seq.ErrMsg();
  }
};

// ---- loop optimiser ----

TEST_F(SeqPrg, CleanLoopRemovesWordsThatDoNothing) {
  struct Case {
    const char* what;
    int optimize;
    std::vector<uint32_t> in;
    std::vector<uint32_t> out;  // the words of the range afterwards
    int length;
  };
  const std::vector<Case> cases = {
      {"empty run before EXIT", 0, {Exec(2, 0), Exec(2, 3), kExit}, {Exec(2, 3), kExit, kNop}, 3},
      {"empty run, no EXIT behind", 0, {Exec(2, 0), Exec(2, 3)}, {Exec(2, 3), kNop}, 1},
      {"loop of 0 with its body", 0,
       {Loop(0), Exec(1, 1), Exec(1, 2), Exec(1, 3), Exec(1, 4), Exec(1, 5), kEnd, kExit},
       {kExit, kNop, kNop, kNop, kNop, kNop, kNop, kNop}, 8},
      {"loop without a body", 0, {Loop(4), kEnd, Exec(1, 1), kExit}, {Exec(1, 1), kExit, kNop, kNop}, 4},
      {"endless loop without a body stays", 0, {kLoopInf, kEnd, kExit}, {kLoopInf, kEnd, kExit}, 3},
      {"merging runs", 1, {Exec(5, 100), Exec(5, 200), kExit}, {Exec(5, 300), kExit, kNop}, 3},
      {"runs too long to merge", 1, {Exec(5, 40000), Exec(5, 30000), kExit}, {Exec(5, 40000), Exec(5, 30000), kExit},
       3},
      {"no merging without the flag", 0, {Exec(5, 100), Exec(5, 200), kExit}, {Exec(5, 100), Exec(5, 200), kExit}, 3},
      {"nothing moves across an EXIT", 0, {Exec(1, 0), kExit, Exec(1, 0), kReturn},
       {kExit, kNop, kReturn, kNop}, 4},
  };
  for (const Case& c : cases) {
    seq.Optimize(c.optimize);
    zyndcs_seqp_t prg = Prg(c.in);
    ASSERT_EQ(seq.CleanLoop(&prg), 0) << c.what << ": " << seq.ErrMsg();
    EXPECT_EQ(Words(prg, static_cast<int>(c.out.size())), c.out) << c.what;
    EXPECT_EQ(prg.length, c.length) << c.what;
  }
}

TEST_F(SeqPrg, CleanLoopRefusesUnbalancedLoops) {
  struct Case {
    std::vector<uint32_t> in;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{Exec(1, 1), Loop(0)}, "error parsing loop (loop not closed)"},
      {{Loop(3), Exec(1, 1)}, "error parsing loop (loop not closed)"},
      {{Exec(1, 1), kEnd, kExit}, "error parsing loop (skip over loop end)"},
  };
  for (const Case& c : cases) {
    zyndcs_seqp_t prg = Prg(c.in);
    EXPECT_NE(seq.CleanLoop(&prg), 0);
    EXPECT_STREQ(seq.ErrMsg(), c.text);
  }
  zyndcs_seqp_t prg = Prg({kExit});
  prg.subrt[0].address = 2047;
  prg.subrt[0].length = 2;
  prg.nsubrt = 1;
  EXPECT_NE(seq.CleanLoop(&prg), 0);
  EXPECT_STREQ(seq.ErrMsg(), "subroutine [0] address/size out of range");
}

// ---- subroutine table ----

TEST_F(SeqPrg, ResolveSubRtFindsTheSubroutinesOfTheCode) {
  zyndcs_seqp_t prg = Prg({Jsr(5), kExit, kNop, kNop, kNop, Exec(0, 100), kReturn});
  ASSERT_EQ(seq.ResolveSubRt(&prg), 0) << seq.ErrMsg();
  EXPECT_EQ(prg.length, 2);
  ASSERT_EQ(prg.nsubrt, 1);
  EXPECT_EQ(prg.subrt[0].address, 5);
  EXPECT_EQ(prg.subrt[0].index, 0);
  EXPECT_EQ(prg.subrt[0].length, 2);
  EXPECT_EQ(prg.subrt[0].name, "subrt-1");
  EXPECT_NEAR(prg.subrt[0].time, 2.5e-4, 1e-12);
}

TEST_F(SeqPrg, ResolveSubRtFailures) {
  zyndcs_seqp_t noReturn = Prg({Jsr(5), kExit, kNop, kNop, kNop, Exec(0, 1)});
  EXPECT_NE(seq.ResolveSubRt(&noReturn), 0);
  EXPECT_STREQ(seq.ErrMsg(), "missing RETURN from address (0x0005)");

  std::vector<uint32_t> calls;
  for (int i = 0; i < 65; ++i) calls.push_back(Jsr(100 + i));
  calls.push_back(kExit);
  zyndcs_seqp_t many = Prg(calls);
  EXPECT_NE(seq.ResolveSubRt(&many), 0);
  EXPECT_STREQ(seq.ErrMsg(), "too many subroutines");

  zyndcs_seqp_t none = Prg({Exec(0, 1), kExit});
  ASSERT_EQ(seq.ResolveSubRt(&none), 0);
  EXPECT_EQ(none.nsubrt, 0);
}

// ---- execution time ----

TEST_F(SeqPrg, ExecTimeMultipliesOutLoopsAndSubroutines) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    double seconds;
  };
  const std::vector<Case> cases = {
      {"one run", {Exec(0, 100), kExit}, 2.5e-4},
      {"in a loop", {Loop(4), Exec(0, 100), kEnd, kExit}, 1e-3},
      {"loop of 0", {Loop(0), Exec(0, 100), kEnd, Exec(0, 1), kExit}, 2.5e-6},
      {"subroutine twice", {Jsr(4), Jsr(4), kExit, kNop, Exec(0, 10), kReturn}, 5e-5},
      {"endless", {Exec(0, 1), kLoopInf, Exec(0, 1), kEnd, kExit}, -1.0},
      {"endless subroutine", {Jsr(3), kExit, kNop, kLoopInf, kEnd, kReturn}, -1.0},
  };
  for (const Case& c : cases) {
    double t = -2.0;
    const zyndcs_seqp_t prg = Prg(c.words);
    ASSERT_EQ(seq.ExecTime(&t, prg.code.data(), 0, prg.length), 0) << c.what << ": " << seq.ErrMsg();
    EXPECT_NEAR(t, c.seconds, 1e-12) << c.what;
  }
}

TEST_F(SeqPrg, ExecTimeFailures) {
  struct Case {
    std::vector<uint32_t> words;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{Exec(3, 1), kExit}, "no pattern defined at address 0x0003 (3)"},
      {{Loop(2), Exec(0, 1), kReturn}, "error parsing loop (loop not closed)"},
      {{Exec(0, 1), kEnd}, "error parsing loop (skip over loop end)"},
      {{Loop(0), Exec(0, 1)}, "error parsing loop (skip over end)"},
      // A subroutine that calls itself is refused, not followed for ever.
      {{Jsr(2), kExit, Jsr(2), kReturn}, "subroutine calls nested too deep"},
  };
  for (const Case& c : cases) {
    double t = 0.0;
    const zyndcs_seqp_t prg = Prg(c.words);
    EXPECT_NE(seq.ExecTime(&t, prg.code.data(), 0, prg.length), 0) << c.text;
    EXPECT_STREQ(seq.ErrMsg(), c.text);
  }
  double t = -2.0;
  const zyndcs_seqp_t empty;
  EXPECT_EQ(seq.ExecTime(&t, empty.code.data(), 0, 0), 0);
  EXPECT_EQ(t, 0.0);
}

}  // namespace
