// The sequencer module's program timing and clock monitors.
//
// ExecTime walks instruction words without running the hardware: loops are
// multiplied out, subroutines are timed where they are called, and an
// endless loop makes the time -1. Monitor routes clock lines to the board's
// three monitor outputs.
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"

namespace {

// Subroutine time not walked yet.
constexpr double kUnknownTime = std::numeric_limits<double>::quiet_NaN();

struct OpenLoop {
  double count = 0.0;
  double time = 0.0;
};

}  // namespace

const zyndcs_pat_t* zyndcsSEQ::PatAtAddress_(int address) const {
  const zyndcs_pat_t* empty = nullptr;
  for (const zyndcs_pat_t& p : pat_) {
    if (p.address != address) continue;
    if (p.nstates >= 1) return &p;
    if (empty == nullptr) empty = &p;
  }
  return empty;
}

int zyndcsSEQ::ExecTime(double* t, const uint32_t* code, int start, int count) {
  std::vector<double> subTimes(kPrgWords, kUnknownTime);
  return ExecTime_(t, code, start, count, 0, subTimes);
}

int zyndcsSEQ::ExecTime(double* t) { return ExecTime(t, prg_.code.data(), 0, prg_.length); }

int zyndcsSEQ::ExecTime_(double* t, const uint32_t* code, int start, int count, int depth,
                         std::vector<double>& subTimes) {
  if (t == nullptr || code == nullptr) {
    SetErr("no program given");
    return Fail_(__LINE__);
  }
  if (count < 1) {
    *t = 0.0;
    return Success();
  }
  *t = -1.0;
  if (start < 0 || count > kPrgWords - start) {
    ErrMsg("program range out of bounds (start=%d, count=%d)", start, count);
    return Fail_(__LINE__);
  }
  if (depth > zyndcsSEQ::kMaxCallDepth) {
    SetErr("subroutine calls nested too deep");
    return Fail_(__LINE__);
  }

  std::vector<OpenLoop> loops;
  double total = 0.0;
  bool infinite = false;
  auto add = [&](double seconds) {
    if (loops.empty()) {
      total += seconds;
    } else {
      loops.back().time += seconds;
    }
  };
  auto fail = [&](const char* text, int line) {
    SetErr(text);
    return Fail_(line);
  };
  auto finish = [&]() {
    *t = infinite ? -1.0 : total;
    return Success();
  };

  const int end = start + count;
  for (int i = start; i < end; ++i) {
    const uint32_t word = code[i];
    const int op = zyndcs_op::Opcode(word);
    switch (op) {
      case zyndcs_op::kExec: {
        const int address = zyndcs_op::Address(word);
        const zyndcs_pat_t* pat = PatAtAddress_(address);
        if (pat == nullptr) {
          ErrMsg("no pattern defined at address 0x%04x (%d)", address, address);
          return Fail_(__LINE__);
        }
        if (pat->nstates >= 1) add(static_cast<double>(pat->time) * zyndcs_op::Count(word) * ClockPeriod());
        break;
      }
      case zyndcs_op::kLoop:
      case zyndcs_op::kLoopInf: {
        if (op == zyndcs_op::kLoop && zyndcs_op::Count(word) > 0) {
          if (static_cast<int>(loops.size()) >= zyndcsSEQ::kMaxOpenLoops) {
            return fail("error parsing loop (too many open loops)", __LINE__);
          }
          loops.push_back({static_cast<double>(zyndcs_op::Count(word)), 0.0});
          break;
        }
        // A loop that runs no time, or never ends: skip to its END.
        if (op == zyndcs_op::kLoopInf) infinite = true;
        int level = 1;
        for (++i;; ++i) {
          if (i >= end) return fail("error parsing loop (skip over end)", __LINE__);
          const int inner = zyndcs_op::Opcode(code[i]);
          if (inner == zyndcs_op::kLoop || inner == zyndcs_op::kLoopInf) {
            ++level;
            if (inner == zyndcs_op::kLoopInf) infinite = true;
          } else if (inner == zyndcs_op::kEnd) {
            if (--level == 0) break;
          } else if (inner == zyndcs_op::kReturn || inner == zyndcs_op::kExit) {
            return fail("error parsing loop (loop not closed)", __LINE__);
          }
        }
        break;
      }
      case zyndcs_op::kEnd: {
        if (loops.empty()) return fail("error parsing loop (skip over loop end)", __LINE__);
        const OpenLoop loop = loops.back();
        loops.pop_back();
        add(loop.count * loop.time);
        break;
      }
      case zyndcs_op::kJsr: {
        const int address = zyndcs_op::Address(word);
        // A subroutine always runs from its address to its RETURN: its time
        // is walked once per call tree, so that routines that call each
        // other several times cost their size, not the number of calls.
        double sub = subTimes[static_cast<size_t>(address)];
        if (std::isnan(sub)) {
          // Stored only once known: a routine that calls itself must still
          // reach the depth bound instead of finding its own half-made time.
          if (ExecTime_(&sub, code, address, kPrgWords - address, depth + 1, subTimes) != Success()) {
            return Fail_(__LINE__);
          }
          subTimes[static_cast<size_t>(address)] = sub;
        }
        if (sub < 0.0) {
          infinite = true;
        } else {
          add(sub);
        }
        break;
      }
      case zyndcs_op::kReturn:
      case zyndcs_op::kExit:
        if (!loops.empty()) return fail("error parsing loop (loop not closed)", __LINE__);
        return finish();
      default:
        break;  // no operation
    }
  }
  if (!loops.empty()) return fail("error parsing loop (loop not closed)", __LINE__);
  return finish();
}

// ---- clock monitors ----

int zyndcsSEQ::SimSeqTiming() {
  if (Sim() == 0) return Success();
  double exec = -1.0;
  {
    // A program the walk refuses still loads: the simulator then runs it
    // without end, and the walk's text is no failure of the caller.
    Quiet quiet(*this);
    const zynbErrHeld keep = ErrHeld();
    if (ExecTime(&exec) != Success()) exec = -1.0;
    SetErr(keep);
  }
  double breakInterval = -1.0;
  int waits = 0;
  {
    Quiet quiet(*this);
    const zynbErrHeld keep = ErrHeld();
    if (BreakTimeout_(&breakInterval) < 1) breakInterval = -1.0;
    waits = NumWaitStates_(prg_.code.data(), 0, prg_.length, nullptr);
    SetErr(keep);
  }
  Log(0, "zyndcsSEQ%d: exec-time = %.6f s, break = %.6f s, wait = %d\n", Instance() + 1, exec, breakInterval,
      waits);
  const std::array<int, 3> words = {std::bit_cast<int>(TimeSim() != 0 ? static_cast<float>(exec) : 0.0f),
                                    std::bit_cast<int>(static_cast<float>(breakInterval)), waits};
  if (WriteAddr(kRegSimTiming, words.data(), static_cast<int>(words.size())) != Success()) return Fail_(__LINE__);
  return Success();
}

int zyndcsSEQ::Monitor(int monitor, int clock) {
  if (clock < 1 || clock > kMaxMonClock) {
    ErrMsg("clock channel number out of range [1,%d]", kMaxMonClock);
    return Fail_(__LINE__);
  }
  if (monitor < 1 || monitor > kNumMonitors) {
    SetErr("clock monitor number out of range [1, 3]");
    return Fail_(__LINE__);
  }
  if (SoftMon() != 0) {
    // The patterns carry the monitor lines: upload them again.
    MonSel(monitor, clock);
    if (Connected() != 0 && SetupPat(1) != Success()) return Fail_(__LINE__);
    return Success();
  }
  if (Connected() != 0 && Protocol_() < kMaxTrigModeProtocol) {
    int word = 0;
    for (int m = 1; m <= kNumMonitors; ++m) {
      const int line = m == monitor ? clock : MonSel(m);
      word |= ((line - 1) & 0xFF) << (8 * (m - 1));
    }
    if (WriteAddr(kRegMonitor, &word, 1) != Success()) return Fail_(__LINE__);
  }
  MonSel(monitor, clock);
  return Success();
}
