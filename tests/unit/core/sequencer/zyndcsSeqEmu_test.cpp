// The program emulator on hand-made programs: where Step stops, its error
// texts, infinite loops and the bounds that keep a program without
// patterns from hanging the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ_EMU.h"
#include "zyndcsSeqWords.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace seq_emu_test {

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

// Steps through a program, moving past every EXEC, and returns the EXECs
// met as "address:repeat" (at most `max`), then "end" or "error:<text>".
std::vector<std::string> Trace(zyndcsSEQ_EMU& emu, int max = 20) {
  std::vector<std::string> out;
  for (int k = 0; k < max; ++k) {
    emu.Step();
    if (emu.errorFlag != 0) {
      out.push_back("error:" + emu.error);
      return out;
    }
    if (emu.finished != 0) {
      out.push_back("end");
      return out;
    }
    out.push_back(std::to_string(emu.patAddress) + ":" + std::to_string(emu.repeat));
    emu.Next();
  }
  return out;
}

TEST(SeqEmu, ANewEmulatorIsEmptyAndResetKeepsItsProgram) {
  zyndcsSEQ_EMU emu;
  EXPECT_EQ(emu.owner, -1);
  EXPECT_EQ(emu.patAddress, -1);
  EXPECT_EQ(emu.infLoops, 0);
  EXPECT_EQ(emu.pc, 0);
  EXPECT_EQ(emu.program.length, 0);

  emu.Load(Prg({Exec(5, 1), Exit()}), 2);
  EXPECT_EQ(Trace(emu), (std::vector<std::string>{"5:1", "end"}));
  emu.position = 7;
  emu.Reset();
  EXPECT_EQ(emu.owner, 2);
  EXPECT_EQ(emu.pc, 0);
  EXPECT_EQ(emu.position, 0);
  EXPECT_EQ(emu.finished, 0);
  EXPECT_EQ(Trace(emu), (std::vector<std::string>{"5:1", "end"}));
}

TEST(SeqEmu, ProgramsStopAtEachExecInOrder) {
  struct Case {
    const char* what;
    zyndcs_seqp_t prg;
    int infLoops;
    std::vector<std::string> trace;
  };
  zyndcs_seqp_t call = Prg({Jsr(10), Exec(2, 1), Exit()});
  Put(call, 10, {Exec(7, 4), Ret()});
  const std::vector<Case> cases = {
      {"loop of three", Prg({Loop(3), Exec(1, 2), End(), Exit()}), 0, {"1:2", "1:2", "1:2", "end"}},
      {"repeat 0 is passed over", Prg({Exec(1, 0), Exec(3, 1), Exit()}), 0, {"3:1", "end"}},
      {"NOPs between", Prg({Nop(), Nop(), Exec(4, 9), Nop(), Exit()}), 0, {"4:9", "end"}},
      {"nested loops", Prg({Loop(2), Loop(2), Exec(1, 1), End(), Exec(2, 1), End(), Exit()}), 0,
       {"1:1", "1:1", "2:1", "1:1", "1:1", "2:1", "end"}},
      {"subroutine", call, 0, {"7:4", "2:1", "end"}},
      {"RETURN outside a call ends", Prg({Exec(1, 1), Ret(), Exec(2, 1)}), 0, {"1:1", "end"}},
      {"infinite loop with two passes", Prg({LoopInf(), Exec(1, 1), End(), Exec(2, 1), Exit()}), 2,
       {"1:1", "1:1", "end"}},
  };
  for (const Case& c : cases) {
    zyndcsSEQ_EMU emu;
    emu.Load(c.prg, 0);
    emu.infLoops = c.infLoops;
    EXPECT_EQ(Trace(emu), c.trace) << c.what;
  }
}

TEST(SeqEmu, BrokenProgramsGiveTheirErrorText) {
  struct Case {
    zyndcs_seqp_t prg;
    std::string error;
  };
  zyndcs_seqp_t deepLoops;
  for (int k = 0; k < 129; ++k) Put(deepLoops, k, {Loop(1)});
  zyndcs_seqp_t allNops;  // runs off the end of the RAM
  const std::vector<Case> cases = {
      {Prg({Loop(0), Exec(1, 1), End(), Exit()}), "error parsing loop (invalid loop counter 0)"},
      {Prg({End(), Exit()}), "error parsing loop (skip over loop end)"},
      {Prg({Loop(2), Exec(1, 1), Exit()}), "error parsing loop (loop not closed)"},
      {Prg({Jsr(0)}), "error parsing loop (too many nested subroutines)"},
      {deepLoops, "error parsing loop (too many open loops)"},
      {allNops, "invalid program address"},
      {Prg({Jsr(2047)}), "invalid program address"},
  };
  for (const Case& c : cases) {
    zyndcsSEQ_EMU emu;
    emu.Load(c.prg, 0);
    const std::vector<std::string> trace = Trace(emu);
    EXPECT_EQ(trace.back(), "error:" + c.error);
  }
}

TEST(SeqEmu, InfiniteLoopsMarkAPassWithoutInterest) {
  zyndcsSEQ_EMU emu;
  emu.Load(Prg({LoopInf(), Exec(1, 1), End(), Exit()}), 0);
  emu.infLoops = 2;
  // The caller marks the pass: no infinite-end mark.
  emu.Step();
  emu.infPass = 1;
  emu.Next();
  emu.Step();
  emu.Next();
  EXPECT_EQ(emu.Step(), 1);
  EXPECT_EQ(emu.infEnd, 0);

  // Nobody marks it: the END sets the mark.
  emu.Reset();
  EXPECT_EQ(Trace(emu).back(), "end");
  EXPECT_EQ(emu.infEnd, 1);
}

TEST(SeqEmu, ProgramsThatNeverReachAnExecStopWithAnError) {
  // With the endless default (infinite-loop count 0) these would run for
  // ever, or for billions of words, inside one Step.
  const std::vector<zyndcs_seqp_t> programs = {
      Prg({LoopInf(), End(), Exit()}),
      Prg({LoopInf(), Exec(1, 0), End(), Exit()}),
      Prg({Loop(65535), Loop(65535), Nop(), End(), End(), Exit()}),
  };
  for (const zyndcs_seqp_t& prg : programs) {
    zyndcsSEQ_EMU emu;
    emu.Load(prg, 0);
    const std::string last = Trace(emu).back();
    EXPECT_EQ(last.rfind("error:no EXEC within", 0), 0u) << last;
    EXPECT_LE(emu.executed, zyndcsSEQ_EMU::kMaxStepWords + 1);
  }

  // A budget over several Steps.
  zyndcsSEQ_EMU emu;
  emu.Load(Prg({LoopInf(), Exec(1, 1), End(), Exit()}), 0);
  emu.budget = 100;
  const std::string last = Trace(emu, 1000).back();
  EXPECT_EQ(last, "error:program too long to emulate (more than 100 instructions)");
}

}  // namespace seq_emu_test
}  // namespace
