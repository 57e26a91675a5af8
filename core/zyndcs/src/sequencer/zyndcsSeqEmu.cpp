// The program emulator: one Step runs the program to its next EXEC.
#include "zyn/core/zyndcsSEQ_EMU.h"

#include "zynb/zynbStr.h"

// Interprets a sequencer program on the host, following its loops and subroutine calls with two
// fixed-depth stacks. Load copies in a program and rewinds through Reset; Step then decodes words
// until an EXEC with a nonzero count, the program's end or an error. The program counter, both
// stacks and the instruction total carry over between Steps, so a program must be loaded before
// stepping.
void zyndcsSEQ_EMU::Reset() {
  patAddress = -1;
  repeat = 0;
  position = 0;
  returns.fill(0);
  returnDepth = 0;
  loops.fill(Loop{});
  loopDepth = 0;
  pc = 0;
  error.clear();
  errorFlag = 0;
  finished = 0;
  execFlag = 0;
  infPass = 0;
  infEnd = 0;
  executed = 0;
}

void zyndcsSEQ_EMU::Load(const zyndcs_seqp_t& prg, int instance) {
  program = prg;
  owner = instance;
  Reset();
}

// Step has cleared finished by then, so an error returns 0 just as an EXEC does; errorFlag tells
// them apart.
int zyndcsSEQ_EMU::Fail_(const std::string& text) {
  error = text;
  errorFlag = 1;
  return finished;
}

int zyndcsSEQ_EMU::Step() {
  errorFlag = 0;
  finished = 0;
  execFlag = 0;
  patAddress = -1;
  repeat = 0;

  const uint32_t* code = program.code.data();
  long long words = 0;
  while (true) {
    if (pc < 0 || pc >= zyndcs_seqp_t::kMaxWords) return Fail_("invalid program address");
    if (++words > kMaxStepWords) {
      return Fail_(zynbFmt("no EXEC within %lld instructions (endless loop without patterns?)", kMaxStepWords));
    }
    // Unlike the per-Step limit above, this one counts all words since Reset; zero or less turns
    // it off.
    if (budget > 0 && executed >= budget) {
      return Fail_(zynbFmt("program too long to emulate (more than %lld instructions)", budget));
    }
    ++executed;
    const uint32_t word = code[pc];
    const int count = zyndcs_op::Count(word);
    switch (zyndcs_op::Opcode(word)) {
      case zyndcs_op::kExec:
        if (count == 0) {
          ++pc;
          break;
        }
        patAddress = zyndcs_op::Address(word);
        repeat = count;
        execFlag = 1;
        return finished;
      case zyndcs_op::kLoop:
      case zyndcs_op::kLoopInf: {
        const bool inf = zyndcs_op::Opcode(word) == zyndcs_op::kLoopInf;
        // A zero count would become -1 at the loop's end and then repeat for ever.
        if (!inf && count == 0) return Fail_(zynbFmt("error parsing loop (invalid loop counter %d)", count));
        if (loopDepth >= kMaxLoops) return Fail_("error parsing loop (too many open loops)");
        Loop& loop = loops[static_cast<size_t>(loopDepth++)];
        loop.start = pc + 1;
        loop.count = inf ? (infLoops > 0 ? infLoops : -1) : count;
        loop.infinite = inf ? 1 : 0;
        if (inf) infPass = 0;
        ++pc;
        break;
      }
      case zyndcs_op::kEnd: {
        if (loopDepth == 0) return Fail_("error parsing loop (skip over loop end)");
        Loop& loop = loops[static_cast<size_t>(loopDepth - 1)];
        if (loop.infinite != 0 && infPass == 0) infEnd = 1;
        // The count drops after the body has run: 3 goes to 2 and 1, jumping back each time, then
        // to 0, which closes the loop after three passes. A negative count never drops.
        if (loop.count < 0) {
          pc = loop.start;
        } else if (--loop.count == 0) {
          --loopDepth;
          ++pc;
          // An infinite loop limited by infLoops ends the program after its last pass.
          if (loop.infinite != 0) finished = 1;
        } else {
          pc = loop.start;
        }
        break;
      }
      case zyndcs_op::kJsr:
        if (returnDepth >= kMaxCalls) return Fail_("error parsing loop (too many nested subroutines)");
        returns[static_cast<size_t>(returnDepth++)] = pc + 1;
        pc = zyndcs_op::Address(word);
        break;
      case zyndcs_op::kReturn:
        if (returnDepth > 0) {
          pc = returns[static_cast<size_t>(--returnDepth)];
          break;
        }
        [[fallthrough]];  // a RETURN outside a call ends the program
      case zyndcs_op::kExit:
        if (loopDepth > 0) return Fail_("error parsing loop (loop not closed)");
        finished = 1;
        break;
      default:
        ++pc;  // no operation
        break;
    }
    if (finished != 0) return finished;
  }
}
