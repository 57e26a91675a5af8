// Clock patterns of the sequencer module against the simulated pattern RAM:
// setting patterns (RAM fit, last-state bit, dwell-time rules), what the RAM
// receives (clock mask, convert strobes, soft monitor), stopping a running
// sequencer before the RAM changes, the dwell-time factor and addend, the
// initial pattern, state queries, the listing, the RAM check and the clock
// states of the loaded program.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcs_pat_t.h"
#include "zyn/core/zyndcs_seqp_t.h"
#include "zyndcsSeqPatKit.h"

namespace {

using patkit::Pattern;
using patkit::SimSeqTest;

constexpr int kLow = zyndcsSEQ::kRegPatLow;
constexpr int kHigh = zyndcsSEQ::kRegPatHigh;
constexpr uint32_t kLast = zyndcs_pat_st_t::kLast;

uint32_t DwellBits(int dwell) { return static_cast<uint32_t>(dwell) << 12; }

using PatTest = SimSeqTest;

// ---- setting a pattern ----

TEST_F(PatTest, SetPatMustFitTheRamAndMarksTheLastState) {
  // 9 states from address 2040 would run past the RAM: nothing changes.
  zyndcs_pat_ld_t tooLong = Pattern("long", 2040, std::vector<int>(9, 5));
  EXPECT_NE(seq_.SetPat(3, tooLong), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "cannot fit pattern to RAM - pattern too long");
  EXPECT_FALSE(seq_.Pat(3)->Defined());
  EXPECT_EQ(Ram1(kLow + 2040), 0u);

  zyndcs_pat_ld_t fits = Pattern("fits", 2040, std::vector<int>(8, 5));
  ASSERT_EQ(seq_.SetPat(3, fits), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(fits.states[7].high & kLast, kLast);  // set in the caller's pattern
  EXPECT_EQ(fits.states[6].high & kLast, 0u);
  const zyndcs_pat_t& entry = *seq_.Pat(3);
  EXPECT_EQ(entry.address, 2040);
  EXPECT_EQ(entry.nstates, 8);
  EXPECT_EQ(entry.name, "fits");
  EXPECT_EQ(entry.time, 40u);
  EXPECT_EQ(entry.states, &seq_.PatStore()[2040]);
  EXPECT_EQ(seq_.PatStore()[2047].high & kLast, kLast);
  EXPECT_EQ(seq_.ReloadMark(), 1);
  EXPECT_EQ(Ram(kLow + 2040, 8), (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107}));
  EXPECT_EQ(Ram1(kHigh + 2046), DwellBits(5));
  EXPECT_EQ(Ram1(kHigh + 2047), kLast | DwellBits(5));

  zyndcs_pat_ld_t any = Pattern("x", 0, {5});
  EXPECT_NE(seq_.SetPat(512, any), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "pattern index out of range [0,511]");
}

TEST_F(PatTest, StateCountTakenFromTheLastStateBit) {
  zyndcs_pat_ld_t pat = Pattern("counted", 100, {4, 4, 4, 4});
  pat.states[2].high |= kLast;
  pat.nstates = 0;
  ASSERT_EQ(seq_.SetPat(7, pat), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(seq_.Pat(7)->nstates, 3);
  EXPECT_EQ(Ram1(kHigh + 102), kLast | DwellBits(4));
  EXPECT_EQ(Ram1(kLow + 103), 0u);
}

TEST_F(PatTest, DwellTimeRulesRefuseBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    int factor;
    std::vector<int> dwell;
    int permit;
    const char* error;  // null: written
    uint32_t firstHigh;
  };
  const std::vector<Case> cases = {
      {"1000 x 70 does not fit 16 bits", 70, {1000}, 1, "dwell-time out of range in pattern p (address 10) state 0", 0},
      {"unscaled 1000 is written as it is", 70, {1000}, 0, nullptr, kLast | DwellBits(1000)},
      {"dwell 1 in state 0", 1, {1, 5}, 0, "pattern <p> state 0 dwell-time is below limit (2 ticks)", 0},
      {"dwell 1 in state 0, scaled", 1, {1, 5}, 1, "pattern <p> state 0 dwell-time is below limit (2 ticks)", 0},
      {"a bad last state stops the first",
       1,
       {5, 70000},
       0,
       "dwell-time out of range in pattern p (address 10) state 1",
       0},
  };
  int index = 0;
  for (const Case& c : cases) {
    ++index;  // a table entry of its own per case
    ASSERT_EQ(seq_.TimeFactor(c.factor), seq_.Success()) << c.what << ": " << seq_.ErrMsg();
    Poke(kHigh + 10, 0);
    zyndcs_pat_ld_t pat = Pattern("p", 10, c.dwell, c.permit);
    const int rc = seq_.SetPat(index, pat);
    if (c.error != nullptr) {
      EXPECT_NE(rc, seq_.Success()) << c.what;
      EXPECT_STREQ(seq_.ErrMsg(), c.error) << c.what;
      EXPECT_FALSE(seq_.Pat(index)->Defined()) << c.what;
    } else {
      EXPECT_EQ(rc, seq_.Success()) << c.what << ": " << seq_.ErrMsg();
    }
    EXPECT_EQ(Ram1(kHigh + 10), c.firstHigh) << c.what;
  }
}

// ---- what the RAM receives ----

TEST_F(PatTest, ClockMaskStrobesAndSoftMonitorShapeTheRamWords) {
  zyndcs_pat_ld_t pat = Pattern("shape", 0, {3, 3});
  pat.states[0].low = 0xFFFFFFFFu;
  pat.states[0].high = 0x7FFu | zyndcs_pat_st_t::kSync;  // lines 33-43 and SYNC
  pat.states[1].low = 0x1u;
  pat.states[1].high = 0x0u;
  ASSERT_EQ(seq_.SetPat(1, pat), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(Ram1(kHigh + 0), 0x7FFu | zyndcs_pat_st_t::kSync | DwellBits(3));
  ASSERT_EQ(seq_.CheckPatRam(), seq_.Success()) << seq_.ErrMsg();

  // Convert strobe 2 off: bit 1 is cleared in every word written, and the
  // RAM then differs from the stored patterns.
  ASSERT_EQ(seq_.Convert(2, 0), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(Ram1(kHigh + 0), 0x7FDu | zyndcs_pat_st_t::kSync | DwellBits(3));
  EXPECT_NE(seq_.CheckPatRam(), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "address 0 HI-RAM state 0 mismatch (wr:0x100007ff,rd:0x100007fd)");
  ASSERT_EQ(seq_.Convert(2, 1), seq_.Success());
  EXPECT_NE(seq_.Convert(3, 1), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "strobe number out of range - must be 1 or 2");

  // Clock line 3 masked off, then all lines: SYNC and BREAK go, the
  // last-state bit and the dwell bits stay.
  ASSERT_EQ(seq_.ClkState(3, 0), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(Ram1(kLow + 0), 0xFFFFFFFBu);
  EXPECT_EQ(seq_.ClkState(3), 0);
  EXPECT_EQ(seq_.PatStore()[0].low, 0xFFFFFFFFu);  // the stored pattern is untouched
  ASSERT_EQ(seq_.ClkState(0, 0), seq_.Success());
  EXPECT_EQ(seq_.ClkMaskLow(), 0u);
  EXPECT_EQ(seq_.ClkMaskHigh(), 0xCFFFFF80u);
  EXPECT_EQ(Ram1(kHigh + 1), kLast | DwellBits(3));
  EXPECT_EQ(Ram1(kHigh + 0), 0x780u | DwellBits(3));  // lines 40-43 have no mask bit

  // Lines without a mask bit change nothing; beyond 64 is an error.
  ASSERT_EQ(seq_.ClkState(0, 1), seq_.Success());
  ASSERT_EQ(seq_.ClkState(40, 0), seq_.Success());
  EXPECT_EQ(seq_.ClkMaskHigh(), 0xFFFFFFFFu);
  EXPECT_NE(seq_.ClkState(65, 0), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "invalid clock number");

  // Soft monitor: bits 3 and 4 follow the monitored lines of each state.
  seq_.SoftMon(1);
  seq_.MonSel(1, 1);   // low bit 0: set in both states
  seq_.MonSel(2, 34);  // high bit 1: set in state 0 only
  ASSERT_EQ(seq_.SetupPat(0), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(Ram1(kHigh + 0) & 0x18u, 0x18u);
  EXPECT_EQ(Ram1(kHigh + 1) & 0x18u, 0x08u);
  EXPECT_EQ(seq_.CheckPatRam(), seq_.Success()) << seq_.ErrMsg();
}

// Whatever path rewrites the pattern RAM, a running sequencer is stopped
// first, even with the automatic stop switched off.
TEST_F(PatTest, RunningSequencerIsStoppedBeforeTheRamChanges) {
  zyndcs_pat_ld_t first = Pattern("first", 0, {5, 5});
  ASSERT_EQ(seq_.SetPat(1, first), seq_.Success()) << seq_.ErrMsg();
  const uint32_t before = Ram1(kLow + 0);
  seq_.AutoStop(0);

  struct Case {
    const char* what;
    std::function<int()> action;
  };
  const std::vector<Case> cases = {
      {"SetPat",
       [&] {
         zyndcs_pat_ld_t pat = Pattern("second", 0, {7, 7});
         pat.states[0].low = 0xABCu;
         return seq_.SetPat(1, pat);
       }},
      {"SetPatClk", [&] { return seq_.SetPatClk(1, 12, "11"); }},
      {"ResetPatterns_", [&] { return seq_.ResetPatterns_(1); }},
      {"ClkState", [&] { return seq_.ClkState(9, 0); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(seq_.SetPat(1, first), seq_.Success()) << c.what;
    ASSERT_EQ(seq_.ClkState(0, 1), seq_.Success()) << c.what;
    ASSERT_EQ(Ram1(kLow + 0), before) << c.what;
    seq_.stops.clear();
    Running();
    ASSERT_EQ(c.action(), seq_.Success()) << c.what << ": " << seq_.ErrMsg();
    ASSERT_FALSE(seq_.stops.empty()) << c.what;
    EXPECT_EQ(seq_.stops[0].status, zyndcsSEQ::kRunning) << c.what;
    EXPECT_EQ(static_cast<uint32_t>(seq_.stops[0].ramWord), before) << c.what << ": RAM changed before the stop";
    EXPECT_EQ(seq_.StatusCode(), zyndcsSEQ::kIdle) << c.what;
    EXPECT_NE(Ram1(kLow + 0), before) << c.what;
  }
}

// A board that runs a program the module does not know of (its status code
// says idle) is stopped as well.
TEST_F(PatTest, BoardRunningBehindTheModulesBackIsStoppedToo) {
  zyndcs_pat_ld_t first = Pattern("first", 0, {5});
  ASSERT_EQ(seq_.SetPat(1, first), seq_.Success()) << seq_.ErrMsg();
  Poke(zyndcsSEQ::kRegPrgRam, 0x10000800u);  // EXEC pattern 0
  Poke(zyndcsSEQ::kRegCtrl, zyndcsSEQ::kCtlStart);
  ASSERT_NE(Ram1(zyndcsSEQ::kRegCtrl) & zyndcsSEQ::kStatRunning, 0u);
  ASSERT_EQ(seq_.StatusCode(), zyndcsSEQ::kIdle);

  zyndcs_pat_ld_t second = Pattern("second", 0, {5});
  second.states[0].low = 0xABC;
  ASSERT_EQ(seq_.SetPat(1, second), seq_.Success()) << seq_.ErrMsg();
  ASSERT_EQ(seq_.stops.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(seq_.stops[0].ramWord), 0x100u);
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegCtrl) & zyndcsSEQ::kStatRunning, 0u);
  EXPECT_EQ(Ram1(kLow + 0), 0xABCu);
}

// ---- dwell-time factor and addend ----

TEST_F(PatTest, FactorAndAddendAreCheckedAgainstEveryPattern) {
  zyndcs_pat_ld_t scaled = Pattern("scaled", 0, {1000}, 1);
  ASSERT_EQ(seq_.SetPat(1, scaled), seq_.Success()) << seq_.ErrMsg();

  ASSERT_EQ(seq_.TimeAdd(-998), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(Ram1(kHigh + 0), kLast | DwellBits(2));
  EXPECT_EQ(seq_.Pat(1)->time, 2u);

  struct Refused {
    std::function<int()> action;
    const char* error;
  };
  const std::vector<Refused> refused = {
      {[&] { return seq_.TimeAdd(-999); }, "dwell-time out of range in pattern scaled (address 0) state 0"},
      {[&] { return seq_.TimeFactor(70); }, "dwell-time out of range in pattern scaled (address 0) state 0"},
      {[&] { return seq_.TimeAdd(-65536); }, "dwell-time add (-65536) out of range"},
      {[&] { return seq_.TimeFactor(0); }, "dwell-time factor (0) out of range"},
      {[&] { return seq_.DwellTime(65536, 70000); }, "dwell-time factor (65536) out of range"},
  };
  for (const Refused& r : refused) {
    EXPECT_NE(r.action(), seq_.Success()) << r.error;
    EXPECT_STREQ(seq_.ErrMsg(), r.error);
    EXPECT_EQ(seq_.TimeFactorValue(), 1);
    EXPECT_EQ(seq_.TimeAddValue(), -998);
    EXPECT_EQ(Ram1(kHigh + 0), kLast | DwellBits(2));
  }

  // Only unscaled states left: the extreme addend is accepted.
  zyndcs_pat_ld_t fixed = Pattern("fixed", 0, {1000}, 0);
  ASSERT_EQ(seq_.SetPat(1, fixed), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(seq_.TimeAdd(-65535), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(Ram1(kHigh + 0), kLast | DwellBits(1000));
}

// ---- initial pattern ----

TEST_F(PatTest, InitialPatternGoesToTheRegistersAndToPatternZero) {
  ASSERT_EQ(seq_.InitPat(0xF, 0x1003), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegInitLow), 0xFu);
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegInitHigh), 0x3u);  // only lines 33-44 reach the register
  EXPECT_EQ(seq_.InitPatLow(), 0xF);
  EXPECT_EQ(seq_.InitPatHigh(), 0x1003);
  const zyndcs_pat_t& zero = *seq_.Pat(0);
  EXPECT_EQ(zero.name, "SeqInitState");
  EXPECT_EQ(zero.address, 2047);
  EXPECT_EQ(zero.nstates, 1);
  EXPECT_EQ(zero.states[0].dwell, 2);  // bit 12 alone is no dwell time
  EXPECT_EQ(Ram1(kLow + 2047), 0xFu);

  // From the last state of pattern 5, following the pattern when it changes.
  zyndcs_pat_ld_t pat = Pattern("five", 0, {3, 3});
  ASSERT_EQ(seq_.SetPat(5, pat), seq_.Success());
  ASSERT_EQ(seq_.InitPatLast(5), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(seq_.InitPatSource(), 5 | zyndcsSEQ::kInitFromLast);
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegInitLow), 0x101u);
  zyndcs_pat_ld_t changed = Pattern("five", 0, {3, 3, 3});
  ASSERT_EQ(seq_.SetPat(5, changed), seq_.Success());
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegInitLow), 0x102u);

  // Pattern 0 stands for the default pattern and leaves the source default.
  ASSERT_EQ(seq_.InitPatFirst(0), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(seq_.InitPatSource(), 0);
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegInitLow), 0xFu);
  EXPECT_NE(seq_.InitPatFirst(512), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "pattern number out of range [0,511]");

  ifc_.Close();
  EXPECT_NE(seq_.InitPat_(1, 0), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "cannot set initial pattern - system is not online");
  // Offline the default is only stored.
  EXPECT_EQ(seq_.InitPat(0x5, 0), seq_.Success());
  EXPECT_EQ(seq_.DefInitPatLow(), 0x5);
  EXPECT_EQ(seq_.InitPatLow(), 0xF);
}

// ---- queries ----

TEST_F(PatTest, StateQueriesReadTheRam) {
  zyndcs_pat_ld_t pat = Pattern("six", 20, {2, 3, 4, 5, 6, 7});
  ASSERT_EQ(seq_.SetPat(5, pat), seq_.Success());
  int low = 0;
  int high = 0;
  ASSERT_EQ(seq_.GetState(&low, &high, 5, 0), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(low, 0x105);
  EXPECT_EQ(static_cast<uint32_t>(high), kLast | DwellBits(7));
  ASSERT_EQ(seq_.GetState(&low, &high, 5, 2), seq_.Success());
  EXPECT_EQ(low, 0x101);
  EXPECT_NE(seq_.GetState(&low, &high, 5, 7), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "state number out of range [-1,6]");
  EXPECT_NE(seq_.GetState(&low, &high, 9, 1), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "pattern 9 is not defined");

  // Read back with the host's permission flags and name.
  zyndcs_pat_ld_t back;
  ASSERT_EQ(seq_.GetPat(5, &back), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(back.nstates, 6);
  EXPECT_EQ(back.name, "six");
  EXPECT_EQ(back.states[3].dwell, 5);
  EXPECT_EQ(back.time, 27u);

  // A pattern rewritten in the RAM behind the module's back is found.
  ASSERT_EQ(seq_.CheckPatRam(), seq_.Success()) << seq_.ErrMsg();
  Poke(kLow + 22, 0x999);
  EXPECT_NE(seq_.CheckPatRam(), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "address 20 LO-RAM state 2 mismatch (wr:0x00000102,rd:0x00000999)");
  Poke(kLow + 22, 0x102);
  Poke(kHigh + 22, DwellBits(9));
  EXPECT_NE(seq_.CheckPatRam(), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "address 20 state 2 dwell-time mismatch (wr:4,rd:9)");
}

TEST_F(PatTest, SetPatClkRewritesOneLine) {
  zyndcs_pat_ld_t pat = Pattern("clk", 30, {4, 4, 4});
  ASSERT_EQ(seq_.SetPat(2, pat), seq_.Success());
  ASSERT_EQ(seq_.SetPatClk(2, 40, "1x1"), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(Ram(kHigh + 30, 3),
            (std::vector<uint32_t>{0x80u | DwellBits(4), DwellBits(4), 0x80u | kLast | DwellBits(4)}));
  EXPECT_EQ(seq_.PatStore()[30].high, 0x80u);
  EXPECT_EQ(seq_.CheckPatRam(), seq_.Success()) << seq_.ErrMsg();
  EXPECT_NE(seq_.SetPatClk(2, 65, "1"), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "clock number out of range [1,64]");
}

TEST_F(PatTest, DumpListsEveryState) {
  zyndcs_pat_ld_t pat = Pattern("dump", 16, {100, 2}, 1);
  ASSERT_EQ(seq_.SetPat(4, pat), seq_.Success());
  std::string out = "old text";
  seq_.DumpPat(out, *seq_.Pat(4));
  EXPECT_EQ(out,
            "Address 0x0010 (16): <dump>, length = 2, time = 0.001020 ms\n"
            "00000000000000000000000000000000 00000000000000000000000100000000  1 100\n"
            "10000000000000000000000000000000 00000000000000000000000100000001  1 2\n");
}

TEST_F(PatTest, SaveAndRestoreThePatternSetup) {
  zyndcs_pat_ld_t a = Pattern("a", 0, {5, 5});
  ASSERT_EQ(seq_.SetPat(1, a), seq_.Success());
  ASSERT_EQ(seq_.StorePatSetup(), seq_.Success());
  zyndcs_pat_ld_t b = Pattern("b", 0, {9});
  b.states[0].low = 0x77;
  ASSERT_EQ(seq_.SetPat(1, b), seq_.Success());
  ASSERT_EQ(seq_.ResetPatterns_(1), seq_.Success());
  EXPECT_FALSE(seq_.Pat(1)->Defined());
  EXPECT_EQ(Ram1(kLow + 0), 0u);

  ASSERT_EQ(seq_.RestorePatSetup(), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(seq_.Pat(1)->name, "a");
  EXPECT_EQ(seq_.Pat(1)->nstates, 2);
  EXPECT_EQ(Ram(kLow + 0, 2), (std::vector<uint32_t>{0x100, 0x101}));
  EXPECT_EQ(seq_.CheckPatRam(), seq_.Success()) << seq_.ErrMsg();
}

// ---- clock states of the loaded program ----

TEST_F(PatTest, FirstAndLastClockStateOfTheProgram) {
  int low = -1;
  int high = -1;
  EXPECT_NE(seq_.FirstPat(&low, &high), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "no program loaded");
  EXPECT_EQ(low, 0);

  zyndcs_pat_ld_t head = Pattern("head", 0, {3, 3});
  zyndcs_pat_ld_t tail = Pattern("tail", 10, {3, 3, 3});
  tail.states[2].low = 0xEEE;
  ASSERT_EQ(seq_.SetPat(1, head), seq_.Success());
  ASSERT_EQ(seq_.SetPat(2, tail), seq_.Success());
  // EXEC head; JSR 4; EXIT; no operation; subroutine 4: EXEC tail, RETURN.
  zyndcs_seqp_t prg;
  const std::vector<uint32_t> code = {0x10000800u, 0x50000004u, 0x70000000u, 0x0u, 0x1000080Au, 0x60000000u};
  std::copy(code.begin(), code.end(), prg.code.begin());
  prg.length = 6;
  ASSERT_EQ(seq_.SetPrg(prg), seq_.Success()) << seq_.ErrMsg();

  ASSERT_EQ(seq_.FirstPat(&low, &high), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(low, 0x100);
  ASSERT_EQ(seq_.LastPat(&low, &high), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(low, 0xEEE);
  EXPECT_EQ(static_cast<uint32_t>(high), kLast);

  // The automatic initialisation takes the last state once per start.
  seq_.ClkFileName("x.clk");
  ASSERT_EQ(seq_.AutoInit_(), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegInitLow), 0xEEEu);
  EXPECT_EQ(seq_.AutoInitMark(), 1);

  Running();
  EXPECT_NE(seq_.LastPat(&low, &high), seq_.Success());
  EXPECT_STREQ(seq_.ErrMsg(), "cannot retrieve last clock state - sequencer not in idle state");
}

}  // namespace
