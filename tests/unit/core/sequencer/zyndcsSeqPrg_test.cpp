// Work on compiled programs without running them: the loop optimiser, the
// subroutine table rebuilt from the code, and the execution time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

// Hand-encoded instruction words are packed into a program record by Prg and passed to CleanLoop,
// ResolveSubRt or ExecTime of the fixture's module. CleanLoop edits the words in place,
// ResolveSubRt fills the table and sets the main length, and ExecTime only reads the code. The
// tests then compare words, lengths, times or the error text. Run times depend on the pattern that
// SetUp loads, so a word that names another pattern address cannot be timed.
constexpr uint32_t kNop = 0x00000000u;
constexpr uint32_t kEnd = 0x30000000u;
// An endless loop has its own opcode, so it cannot be built with Loop(), and a count of 0 there
// means that the body is skipped.
constexpr uint32_t kLoopInf = 0x40010000u;
constexpr uint32_t kSeqPrgReturn = 0x60000000u;
constexpr uint32_t kSeqPrgExit = 0x70000000u;

constexpr uint32_t SeqPrgExec(int address, int count) {
  // The address fills bits 0 to 10 and the count starts at bit 11, so SeqPrgExec(5, 100) is
  // 0x10032005. Nothing is masked: an address above 2047 would run into the count.
  return 0x10000000u | (static_cast<uint32_t>(count) << 11) | static_cast<uint32_t>(address);
}
constexpr uint32_t Loop(int count) { return 0x20000000u | (static_cast<uint32_t>(count) << 11); }
constexpr uint32_t SeqPrgJsr(int address) { return 0x50000800u | static_cast<uint32_t>(address); }

std::vector<uint32_t> SeqPrgWords(const zyndcs_seqp_t& prg, int n) {
  return std::vector<uint32_t>(prg.code.begin(), prg.code.begin() + n);
}

// The length covers all the words given, including subroutines behind the EXIT. The words must fit
// the code array, as std::copy does not check.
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
    // One run of this pattern lasts 2.5 us (250 ticks of 10 ns), the unit behind the times
    // expected below. A failed assertion here keeps the test body from running.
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
  // Words behind a removed one move up and the freed places become NOPs. With an EXIT the length
  // stays, as in 3 words to 3; without one it shrinks, as in 2 to 1. The part behind an EXIT is
  // packed separately, so in the last case the RETURN moves from word 3 to word 2 and not further,
  // which keeps a subroutine's start address valid for its JSR. Merged counts must fit their
  // field: 100 + 200 does, 40000 + 30000 would need a 17th bit.
  const std::vector<Case> cases = {
      {"empty run before EXIT",
       0,
       {SeqPrgExec(2, 0), SeqPrgExec(2, 3), kSeqPrgExit},
       {SeqPrgExec(2, 3), kSeqPrgExit, kNop},
       3},
      {"empty run, no EXIT behind", 0, {SeqPrgExec(2, 0), SeqPrgExec(2, 3)}, {SeqPrgExec(2, 3), kNop}, 1},
      {"loop of 0 with its body",
       0,
       {Loop(0), SeqPrgExec(1, 1), SeqPrgExec(1, 2), SeqPrgExec(1, 3), SeqPrgExec(1, 4), SeqPrgExec(1, 5), kEnd,
        kSeqPrgExit},
       {kSeqPrgExit, kNop, kNop, kNop, kNop, kNop, kNop, kNop},
       8},
      {"loop without a body",
       0,
       {Loop(4), kEnd, SeqPrgExec(1, 1), kSeqPrgExit},
       {SeqPrgExec(1, 1), kSeqPrgExit, kNop, kNop},
       4},
      {"endless loop without a body stays", 0, {kLoopInf, kEnd, kSeqPrgExit}, {kLoopInf, kEnd, kSeqPrgExit}, 3},
      {"merging runs",
       1,
       {SeqPrgExec(5, 100), SeqPrgExec(5, 200), kSeqPrgExit},
       {SeqPrgExec(5, 300), kSeqPrgExit, kNop},
       3},
      {"runs too long to merge",
       1,
       {SeqPrgExec(5, 40000), SeqPrgExec(5, 30000), kSeqPrgExit},
       {SeqPrgExec(5, 40000), SeqPrgExec(5, 30000), kSeqPrgExit},
       3},
      {"no merging without the flag",
       0,
       {SeqPrgExec(5, 100), SeqPrgExec(5, 200), kSeqPrgExit},
       {SeqPrgExec(5, 100), SeqPrgExec(5, 200), kSeqPrgExit},
       3},
      {"nothing moves across an EXIT",
       0,
       {SeqPrgExec(1, 0), kSeqPrgExit, SeqPrgExec(1, 0), kSeqPrgReturn},
       {kSeqPrgExit, kNop, kSeqPrgReturn, kNop},
       4},
  };
  for (const Case& c : cases) {
    // The flag stays set in the shared module, so it is given anew for each case.
    seq.Optimize(c.optimize);
    zyndcs_seqp_t prg = Prg(c.in);
    ASSERT_EQ(seq.CleanLoop(&prg), 0) << c.what << ": " << seq.ErrMsg();
    // The comparison goes by the size of the expected words, not by prg.length, so that NOPs
    // behind a shortened program are checked too.
    EXPECT_EQ(SeqPrgWords(prg, static_cast<int>(c.out.size())), c.out) << c.what;
    EXPECT_EQ(prg.length, c.length) << c.what;
  }
}

TEST_F(SeqPrg, CleanLoopRefusesUnbalancedLoops) {
  struct Case {
    std::vector<uint32_t> in;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{SeqPrgExec(1, 1), Loop(0)}, "error parsing loop (loop not closed)"},
      {{Loop(3), SeqPrgExec(1, 1)}, "error parsing loop (loop not closed)"},
      {{SeqPrgExec(1, 1), kEnd, kSeqPrgExit}, "error parsing loop (skip over loop end)"},
  };
  for (const Case& c : cases) {
    zyndcs_seqp_t prg = Prg(c.in);
    EXPECT_NE(seq.CleanLoop(&prg), 0);
    EXPECT_STREQ(seq.ErrMsg(), c.text);
  }
  // The main code is valid here, so the refusal comes from the table: the second word would lie at
  // 2048, beyond an 11-bit address.
  zyndcs_seqp_t prg = Prg({kSeqPrgExit});
  prg.subrt[0].address = 2047;
  prg.subrt[0].length = 2;
  prg.nsubrt = 1;
  EXPECT_NE(seq.CleanLoop(&prg), 0);
  EXPECT_STREQ(seq.ErrMsg(), "subroutine [0] address/size out of range");
}

// ---- subroutine table ----

TEST_F(SeqPrg, ResolveSubRtFindsTheSubroutinesOfTheCode) {
  // The length drops from 7 to 2 because the main program ends at its EXIT. The subroutine at word
  // 5 has two words, its RETURN included, and lasts 100 x 2.5 us = 2.5e-4 s. Its index counts from
  // 0 but its name from 1.
  zyndcs_seqp_t prg = Prg({SeqPrgJsr(5), kSeqPrgExit, kNop, kNop, kNop, SeqPrgExec(0, 100), kSeqPrgReturn});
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
  zyndcs_seqp_t noReturn = Prg({SeqPrgJsr(5), kSeqPrgExit, kNop, kNop, kNop, SeqPrgExec(0, 1)});
  EXPECT_NE(seq.ResolveSubRt(&noReturn), 0);
  EXPECT_STREQ(seq.ErrMsg(), "missing RETURN from address (0x0005)");

  // The 65 calls go to different addresses, 100 to 164, so no two of them can share a table entry.
  std::vector<uint32_t> calls;
  for (int i = 0; i < 65; ++i) calls.push_back(SeqPrgJsr(100 + i));
  calls.push_back(kSeqPrgExit);
  zyndcs_seqp_t many = Prg(calls);
  EXPECT_NE(seq.ResolveSubRt(&many), 0);
  EXPECT_STREQ(seq.ErrMsg(), "too many subroutines");

  zyndcs_seqp_t none = Prg({SeqPrgExec(0, 1), kSeqPrgExit});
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
  // Counts multiply: 4 x 100 x 2.5 us = 1e-3 s, and two calls of 10 runs give 5e-5 s. A loop of 0
  // adds nothing, which leaves the single run behind it. An endless loop gives -1 for the whole
  // program, even inside a subroutine, and is not an error.
  const std::vector<Case> cases = {
      {"one run", {SeqPrgExec(0, 100), kSeqPrgExit}, 2.5e-4},
      {"in a loop", {Loop(4), SeqPrgExec(0, 100), kEnd, kSeqPrgExit}, 1e-3},
      {"loop of 0", {Loop(0), SeqPrgExec(0, 100), kEnd, SeqPrgExec(0, 1), kSeqPrgExit}, 2.5e-6},
      {"subroutine twice", {SeqPrgJsr(4), SeqPrgJsr(4), kSeqPrgExit, kNop, SeqPrgExec(0, 10), kSeqPrgReturn}, 5e-5},
      {"endless", {SeqPrgExec(0, 1), kLoopInf, SeqPrgExec(0, 1), kEnd, kSeqPrgExit}, -1.0},
      {"endless subroutine", {SeqPrgJsr(3), kSeqPrgExit, kNop, kLoopInf, kEnd, kSeqPrgReturn}, -1.0},
  };
  for (const Case& c : cases) {
    // The start value is neither a valid time nor the -1 for endless, so a result that was not
    // written shows up.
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
  // Only address 0 holds a pattern, so address 3 has no duration. A RETURN inside an open loop
  // counts as a loop not closed, while a loop of 0 without an END fails with another text, because
  // its body is skipped in search of the END.
  const std::vector<Case> cases = {
      {{SeqPrgExec(3, 1), kSeqPrgExit}, "no pattern defined at address 0x0003 (3)"},
      {{Loop(2), SeqPrgExec(0, 1), kSeqPrgReturn}, "error parsing loop (loop not closed)"},
      {{SeqPrgExec(0, 1), kEnd}, "error parsing loop (skip over loop end)"},
      {{Loop(0), SeqPrgExec(0, 1)}, "error parsing loop (skip over end)"},
      // A subroutine that calls itself is refused, not followed for ever.
      {{SeqPrgJsr(2), kSeqPrgExit, SeqPrgJsr(2), kSeqPrgReturn}, "subroutine calls nested too deep"},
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
