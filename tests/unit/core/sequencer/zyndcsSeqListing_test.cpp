// Emulated runs of a program against its patterns (SimPrg) and the program
// listings (DumpCode, DumpPrg).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"
#include "zyndcsSeqWords.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace seq_listing_test {

using seqwords::DefinePattern;
using seqwords::End;
using seqwords::Exec;
using seqwords::Exit;
using seqwords::Jsr;
using seqwords::Loop;
using seqwords::LoopInf;
using seqwords::Nop;
using seqwords::Prg;
using seqwords::Put;
using seqwords::Ret;
using seqwords::St;

constexpr uint32_t kSync = zyndcs_pat_st_t::kSync;
constexpr uint32_t kBreak = zyndcs_pat_st_t::kBreak;

class SeqListing : public seqkit::SeqFixture {
 protected:
  // States of {high word, dwell}, each with the dwell-time permission.
  void Pat(int index, int address, const std::vector<std::pair<uint32_t, int>>& states) {
    std::vector<St> full;
    for (const auto& [high, dwell] : states) full.push_back({0, high, dwell, 1});
    DefinePattern(seq, index, address, full);
  }

  // The state lines logged since the last call.
  std::vector<std::string> StateLines() {
    // Filters the state lines out of the log and then empties the whole log, other messages
    // included. Check other log lines before calling this, or they are gone.
    std::vector<std::string> out;
    for (const std::string& l : seq.lines) {
      if (l.find(" state ") != std::string::npos) out.push_back(l);
    }
    seq.lines.clear();
    return out;
  }

  std::string Dump(const zyndcs_seqp_t& prg, int first, int count) {
    std::string out;
    seq.DumpCode(out, prg, first, count);
    return out;
  }
};

// The emulator object carries the place in the program from one SimPrg call to the next. Pattern 1
// lasts 6 + 6 = 12 ticks, so a run of 10 shows state 1 in full and 4 ticks of state 2, and the
// next run of 2 shows the rest of state 2.
TEST_F(SeqListing, SimPrgRunsContinueWhereThePreviousEnded) {
  Pat(1, 0, {{0, 6}, {0, 6}});
  Pat(2, 10, {{0, 3}});
  zyndcsSEQ_EMU emu;
  emu.Load(Prg({Exec(0, 1), Exec(10, 2), Exit()}), 0);

  ASSERT_EQ(seq.SimPrg(&emu, {0, 0}, 10), 0) << seq.ErrMsg();
  EXPECT_EQ(StateLines(), (std::vector<std::string>{"zyndcsSEQ1: pattern 1 state 1 x 6 ticks\n",
                                                    "zyndcsSEQ1: pattern 1 state 2 x 4 ticks\n"}));
  EXPECT_EQ(emu.position, 10);
  ASSERT_EQ(seq.SimPrg(&emu, {0, 0}, 2), 0) << seq.ErrMsg();
  EXPECT_EQ(StateLines(), (std::vector<std::string>{"zyndcsSEQ1: pattern 1 state 2 x 2 ticks\n"}));
  // The position counts ticks within the current EXEC. At 12 that EXEC is used up, but the step to
  // the next one is left to the following run.
  EXPECT_EQ(emu.position, 12);

  // Skipping 4 ticks passes the first repetition of pattern 2 and one tick
  // of the second; the run then ends at the EXIT.
  ASSERT_EQ(seq.SimPrg(&emu, {4, 0}, 100), 0) << seq.ErrMsg();
  // The second EXEC lasts 2 x 3 = 6 ticks. After skipping 4, two are left, and reaching the EXIT
  // before the requested 100 ticks is a success, not an error.
  EXPECT_EQ(StateLines(), (std::vector<std::string>{"zyndcsSEQ1: pattern 2 state 1 x 2 ticks\n"}));
  EXPECT_EQ(emu.finished, 1);
}

TEST_F(SeqListing, SimPrgSkipsMegaticksIn64Bits) {
  Pat(1, 0, {{0, 50000}});
  zyndcsSEQ_EMU emu;
  // 65535 x 50000 ticks = 3,276,750,000 ticks: beyond an int.
  emu.Load(Prg({Exec(0, 65535), Exec(0, 1), Exit()}), 0);
  // The skip is given as ticks and megaticks: 3276 x 1,000,000 + 750,007 = 3,276,750,007. That is
  // the whole first EXEC plus 7 ticks, so the run starts 7 ticks into the second EXEC (word 1) and
  // 5 ticks later stands at position 12. A 32-bit sum would end up elsewhere.
  ASSERT_EQ(seq.SimPrg(&emu, {750000 + 7, 3276}, 5), 0) << seq.ErrMsg();
  EXPECT_EQ(StateLines(), (std::vector<std::string>{"zyndcsSEQ1: pattern 1 state 1 x 5 ticks\n"}));
  EXPECT_EQ(emu.position, 12);
  EXPECT_EQ(emu.pc, 1);
}

TEST_F(SeqListing, SimPrgUsesTheScaledDwell) {
  Pat(1, 0, {{0, 10}, {0, 20}});
  ASSERT_EQ(seq.DwellTime(2, 1), 0) << seq.ErrMsg();  // 21 and 41 ticks
  zyndcsSEQ_EMU emu;
  emu.Load(Prg({Exec(0, 1), Exit()}), 0);
  ASSERT_EQ(seq.SimPrg(&emu, {0, 0}, 1000), 0) << seq.ErrMsg();
  EXPECT_EQ(StateLines(), (std::vector<std::string>{"zyndcsSEQ1: pattern 1 state 1 x 21 ticks\n",
                                                    "zyndcsSEQ1: pattern 1 state 2 x 41 ticks\n"}));
  // The pattern's total time follows the scaling as well: 21 + 41 = 62 ticks, not the 30 of the
  // unscaled states.
  EXPECT_EQ(seq.Pat(1)->time, 62u);
}

TEST_F(SeqListing, SimPrgEndsEndlessRunsWithAnError) {
  zyndcsSEQ_EMU emu;
  emu.Load(Prg({LoopInf(), End(), Exit()}), 0);
  // The emulator's own error text has to arrive as the module's error message. The next Load then
  // reuses the same emulator, so loading must clear the error left by this run.
  ASSERT_NE(seq.SimPrg(&emu, {0, 0}, 1000), 0);
  EXPECT_EQ(std::string(seq.ErrMsg()).rfind("no EXEC within", 0), 0u) << seq.ErrMsg();

  emu.Load(Prg({Exec(99, 1), Exit()}), 0);
  ASSERT_NE(seq.SimPrg(&emu, {0, 0}, 1000), 0);
  EXPECT_STREQ(seq.ErrMsg(), "no pattern defined at address 0x0063 (99)");

  // A negative length does nothing.
  EXPECT_EQ(seq.SimPrg(&emu, {0, 0}, -1), 0);
}

// EXEC lines show the index of the pattern found at the address, so Exec(10, 1) reads "EXEC 2 1".
// Without a pattern the address itself is printed in hex.
TEST_F(SeqListing, DumpCodeLines) {
  Pat(1, 0, {{0, 10}});
  // Patterns 2 and 3 hold the same two marks in opposite order, and the listing names them in the
  // order of the states. Pattern 4 has both in one state, where BREAK comes first.
  Pat(2, 10, {{kBreak, 10}, {kSync, 10}});
  Pat(3, 20, {{kSync, 10}, {kBreak, 10}});
  Pat(4, 30, {{kSync | kBreak, 10}});
  // Both table entries have address 100, and the listing uses the later one, "readout". Address
  // 200 has no entry, so it is printed as 0x00c8.
  zyndcs_seqp_t named = Prg({Jsr(100), Jsr(200), Exit()});
  named.nsubrt = 2;
  named.subrt[0].address = 100;
  named.subrt[0].name = "first";
  named.subrt[1].address = 100;
  named.subrt[1].name = "readout";
  struct Case {
    const char* what;
    zyndcs_seqp_t prg;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"loop with NOPs", Prg({Loop(5), Nop(), Nop(), Exec(0, 3), End()}), "LOOP 5\n  NOP (x 2)\n  EXEC 1 3\nEND\n"},
      {"attributes", Prg({Exec(10, 1), Exec(20, 2), Exec(30, 3), Exec(0, 4) | zyndcs_op::kUntilFlag}),
       "EXEC 2 1 # BREAK SYNC\nEXEC 3 2 # SYNC BREAK\nEXEC 4 3 # BREAK SYNC\nEXEC 1 4 # UNTIL\n"},
      {"no pattern", Prg({Exec(0x123, 4)}), "EXEC 0x0123 4\n"},
      {"infinite loop and trailing NOPs", Prg({LoopInf(), Ret(), End(), Nop(), Nop(), Nop()}),
       "LOOP INFINITE\n  RETURN\nEND\nNOP (x 3)\n"},
      {"subroutine names", named, "JSR readout\nJSR 0x00c8\nEXIT\n"},
      {"more ENDs than loops", Prg({End(), End(), Loop(1), Exit()}), "END\nEND\nLOOP 1\n  EXIT\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dump(c.prg, 0, c.prg.length), c.text) << c.what;

  // Words read back from the RAM: any range, any nesting.
  zyndcs_seqp_t deep;
  // Each open loop indents by two spaces, and the indent stops growing at 256, that is after 128
  // levels. The count of 5000 goes beyond the 2048 words, so the listing must end with the last
  // real word.
  for (int k = 0; k < 2048; ++k) Put(deep, k, {Loop(1)});
  const std::string text = Dump(deep, 0, 5000);
  const std::string last = std::string(256, ' ') + "LOOP 1\n";
  // Needed before the substr below: with a shorter text the unsigned subtraction would wrap and
  // substr would throw.
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  EXPECT_EQ(text.find(std::string(257, ' ')), std::string::npos);
  EXPECT_EQ(Dump(deep, -5, 0), "");
}

// The last argument selects the part: -1 lists everything, 0 the main program, and 1 upwards one
// subroutine, numbered here in the order of the JSR words.
TEST_F(SeqListing, DumpPrgListsMainAndSubroutines) {
  Pat(1, 0, {{0, 10}});
  zyndcs_seqp_t prg = Prg({Exec(0, 1), Jsr(10), Jsr(20), Exit()});
  Put(prg, 10, {Exec(0, 2), Ret()});
  Put(prg, 20, {LoopInf(), Exec(0, 1), End(), Ret()});

  std::string out;
  zyndcs_seqp_t copy = prg;
  // Subroutine 1 runs the 10-tick pattern twice, and its 20 ticks are printed as 0.0002 ms.
  // Subroutine 2 holds an infinite loop, so it has no finite time to print.
  ASSERT_EQ(seq.DumpPrg(out, copy, -1), 0) << seq.ErrMsg();
  EXPECT_EQ(out,
            "# Main Program:\nEXEC 1 1\nJSR subrt-1\nJSR subrt-2\nEXIT\n\n"
            "subrt-1: # at address 0x000a (10) - (time = 0.0002 ms)\nEXEC 1 2\nRETURN\n\n"
            "subrt-2: # at address 0x0014 (20) - (time = infinite!)\nLOOP INFINITE\n  EXEC 1 1\nEND\nRETURN\n");

  // The string still holds the full listing from the call above. The exact comparison shows that
  // DumpPrg replaces the text and does not append to it.
  ASSERT_EQ(seq.DumpPrg(out, copy, 0), 0) << seq.ErrMsg();
  EXPECT_EQ(out, "# Main Program:\nEXEC 1 1\nJSR subrt-1\nJSR subrt-2\nEXIT\n");
  ASSERT_EQ(seq.DumpPrg(out, copy, 2), 0) << seq.ErrMsg();
  EXPECT_EQ(out.rfind("subrt-2: # at address 0x0014 (20) - (time = infinite!)\n", 0), 0u) << out;

  EXPECT_NE(seq.DumpPrg(out, copy, 3), 0);
  EXPECT_STREQ(seq.ErrMsg(), "subroutine 3 is not defined");

  // The subroutine at 10 has no RETURN. With the length set to 2048 the words after its EXEC
  // belong to the program too, and still no end is found, so the listing fails while the
  // subroutines are being mapped.
  zyndcs_seqp_t broken = Prg({Jsr(10), Exit()});
  Put(broken, 10, {Exec(0, 1)});
  broken.length = 2048;
  EXPECT_NE(seq.DumpPrg(out, broken, -1), 0);
  EXPECT_EQ(std::string(seq.ErrMsg()).rfind("subroutine address mapping failed - ", 0), 0u) << seq.ErrMsg();
}

}  // namespace seq_listing_test
}  // namespace
