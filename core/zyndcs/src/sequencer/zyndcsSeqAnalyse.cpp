// Analyses of the loaded program that emulate it: break time-out, wait
// count, shortest pulse and edge counts of one clock bit.
//
// Every analysis owns its emulator for the time of the call and bounds the
// work (words executed plus pattern states walked) by kMaxAnalysisSteps:
// a program of nested 65535-pass loops would otherwise keep the main loop
// busy for minutes on every load.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSEQ_EMU.h"
#include "zynb/zynbStr.h"

namespace {

constexpr long long kMaxWaitCount = 0x20000000LL;

// The pattern at an EXEC's address in a table made by PatByAddress_.
const zyndcs_pat_t* At(const std::vector<const zyndcs_pat_t*>& table, int address) {
  return address >= 0 && address < static_cast<int>(table.size()) ? table[static_cast<size_t>(address)] : nullptr;
}

std::string TooLong() {
  return zynbFmt("program too long to analyse (more than %lld steps)", zyndcsSEQ::kMaxAnalysisSteps);
}

// Runs `emu` to the end of its program; `onExec` is called at every EXEC
// (the emulator stopped on it) and returns "" to go on or the text of a
// failure. Returns "" at the end of the program, else the failure text.
std::string RunEmu(zyndcsSEQ_EMU& emu, const std::function<std::string(zyndcsSEQ_EMU&)>& onExec) {
  emu.budget = zyndcsSEQ::kMaxAnalysisSteps;
  while (true) {
    emu.Step();
    if (emu.errorFlag != 0) return emu.executed >= emu.budget ? TooLong() : emu.error;
    if (emu.finished != 0) return "";
    std::string why = onExec(emu);
    if (!why.empty()) return why;
    emu.Next();
  }
}

}  // namespace

std::vector<const zyndcs_pat_t*> zyndcsSEQ::PatByAddress_() const {
  std::vector<const zyndcs_pat_t*> table(zyndcs_pat_t::kRamStates, nullptr);
  // Walked backwards so that the first entry wins, one with states before
  // one without (as PatAtAddress_ picks).
  for (size_t i = pat_.size(); i-- > 0;) {
    const zyndcs_pat_t& p = pat_[i];
    if (p.address < 0 || p.address >= zyndcs_pat_t::kRamStates) continue;
    const zyndcs_pat_t*& slot = table[static_cast<size_t>(p.address)];
    if (p.nstates >= 1 || slot == nullptr || slot->nstates < 1) slot = &p;
  }
  return table;
}

// ---- break time-out ----

int zyndcsSEQ::BreakTimeout_(double* t) {
  double ignored = 0.0;
  if (t == nullptr) t = &ignored;
  *t = -1.0;
  if (prgValid_ == 0 || prg_.length == 0) return 0;

  const int factor = TimeFactorValue();
  const int add = TimeAddValue();
  // Break offset of every table entry in ticks: the scaled dwell up to and
  // including its first state with the BREAK bit; -1 for no break pattern.
  std::vector<long long> offset(pat_.size(), -1);
  bool anyDefined = false;
  bool anyBreak = false;
  for (size_t i = 0; i < pat_.size(); ++i) {
    const zyndcs_pat_t& p = pat_[i];
    if (!p.Defined() || p.states == nullptr) continue;
    anyDefined = true;
    long long sum = 0;
    for (int s = 0; s < p.nstates; ++s) {
      sum += p.states[s].Scaled(factor, add);
      if ((p.states[s].high & zyndcs_pat_st_t::kBreak) != 0) {
        offset[i] = sum;
        anyBreak = true;
        break;
      }
    }
  }
  if (!anyDefined) return 0;
  if (!anyBreak) return -1;

  const std::vector<const zyndcs_pat_t*> byAddress = PatByAddress_();
  auto breakOffset = [&](int address) -> long long {
    const zyndcs_pat_t* p = At(byAddress, address);
    if (p == nullptr) return -1;
    return offset[static_cast<size_t>(p - pat_.data())];
  };
  bool executesBreak = false;
  auto scan = [&](int from, int count) {
    for (int i = std::max(from, 0); i < std::min(from + count, kPrgWords) && !executesBreak; ++i) {
      const uint32_t w = prg_.code[static_cast<size_t>(i)];
      if (zyndcs_op::Opcode(w) == zyndcs_op::kExec && breakOffset(zyndcs_op::Address(w)) >= 0) executesBreak = true;
    }
  };
  scan(0, prg_.length);
  for (int k = 0; k < prg_.nsubrt; ++k) {
    const zyndcs_subrt_t& sub = prg_.subrt[static_cast<size_t>(k)];
    scan(sub.address, sub.length);
  }
  if (!executesBreak) return -1;

  zyndcsSEQ_EMU emu;
  emu.Load(prg_, Instance());
  emu.infLoops = 2;
  const double tick = ClockPeriod();
  double a = 0.0;
  double m = 0.0;
  bool missing = false;
  const std::string why = RunEmu(emu, [&](zyndcsSEQ_EMU& e) -> std::string {
    const zyndcs_pat_t* p = At(byAddress, e.patAddress);
    if (p == nullptr) {
      missing = true;
      return "no pattern";
    }
    const long long b = offset[static_cast<size_t>(p - pat_.data())];
    if (b >= 0) {
      m = std::max(m, a + static_cast<double>(b) * tick);
      a = static_cast<double>(static_cast<long long>(p->time) - b) * tick;
      e.infPass = 1;
    } else {
      a += static_cast<double>(e.repeat) * p->time * tick;
    }
    return "";
  });
  if (missing || !why.empty()) return 0;
  if (emu.infEnd != 0) return -1;
  if (m == 0.0) return 0;
  *t = m;
  return static_cast<int>(m + 0.5) + 2;
}

int zyndcsSEQ::BreakTimeout(int recompute) {
  if (recompute == 0 && breakTmoInvalid_ == 0) return breakTmo_;
  double t = -1.0;
  breakTmo_ = BreakTimeout_(&t);
  Log(0, "zyndcsSEQ%d: break-timeout = %.6f s\n", Instance() + 1, t);
  breakTmoInvalid_ = 0;
  return breakTmo_;
}

// ---- wait states ----

int zyndcsSEQ::NumWaitStates_(const uint32_t* code, int start, int count, int* finite) {
  std::vector<int> subCount(kPrgWords, 0);
  std::vector<int> subFinite(kPrgWords, 1);
  std::vector<char> known(kPrgWords, 0);
  return NumWait_(code, start, count, finite, 0, subCount, subFinite, known);
}

int zyndcsSEQ::NumWait_(const uint32_t* code, int start, int count, int* finite, int depth,
                        std::vector<int>& subCount, std::vector<int>& subFinite, std::vector<char>& known) {
  int ignored = 1;
  if (finite == nullptr) finite = &ignored;
  *finite = 1;
  if (code == nullptr || prgValid_ == 0 || prg_.length == 0 || count < 1) return 0;
  if (start < 0 || start >= kPrgWords) return 0;
  count = std::min(count, kPrgWords - start);
  bool anyDefined = false;
  bool anyWait = false;
  for (const zyndcs_pat_t& p : pat_) {
    if (!p.Defined() || p.states == nullptr) continue;
    anyDefined = true;
    for (int s = 0; s < p.nstates && !anyWait; ++s) anyWait = (p.states[s].high & zyndcs_pat_st_t::kSync) != 0;
  }
  if (!anyDefined || !anyWait) return 0;
  // A routine that calls itself would recurse without end.
  if (depth > zyndcsSEQ::kMaxCallDepth) return 0;

  auto isWait = [&](int address) {
    const zyndcs_pat_t* p = PatAtAddress_(address);
    if (p == nullptr || p->states == nullptr) return false;
    for (int s = 0; s < p->nstates; ++s) {
      if ((p->states[s].high & zyndcs_pat_st_t::kSync) != 0) return true;
    }
    return false;
  };

  struct Level {
    long long count = 0;
    long long inner = 0;
  };
  std::vector<Level> loops;
  long long total = 0;
  auto add = [&](long long n) {
    long long& to = loops.empty() ? total : loops.back().inner;
    to = std::min(to + n, kMaxWaitCount);
  };
  auto endless = [&]() {
    *finite = 0;
    return static_cast<int>(-total);
  };

  const int end = start + count;
  for (int i = start; i < end; ++i) {
    const uint32_t word = code[i];
    const int op = zyndcs_op::Opcode(word);
    switch (op) {
      case zyndcs_op::kExec:
        if (isWait(zyndcs_op::Address(word))) add(zyndcs_op::Count(word));
        break;
      case zyndcs_op::kLoop:
      case zyndcs_op::kLoopInf: {
        if (op == zyndcs_op::kLoop && zyndcs_op::Count(word) > 0) {
          if (static_cast<int>(loops.size()) >= zyndcsSEQ::kMaxOpenLoops) return 0;
          loops.push_back({zyndcs_op::Count(word), 0});
          break;
        }
        if (op == zyndcs_op::kLoopInf) return endless();
        int level = 1;
        for (++i;; ++i) {
          if (i >= end) return 0;
          const int inner = zyndcs_op::Opcode(code[i]);
          if (inner == zyndcs_op::kLoopInf) return endless();
          if (inner == zyndcs_op::kLoop) {
            ++level;
          } else if (inner == zyndcs_op::kEnd) {
            if (--level == 0) break;
          } else if (inner == zyndcs_op::kReturn || inner == zyndcs_op::kExit) {
            return 0;
          }
        }
        break;
      }
      case zyndcs_op::kEnd: {
        if (loops.empty()) {
          SetErr("error parsing loop (skip over loop end)");
          return Failure();
        }
        const Level loop = loops.back();
        loops.pop_back();
        // Both factors are capped at kMaxWaitCount and 65535: no overflow.
        add(std::min(loop.count * loop.inner, kMaxWaitCount));
        break;
      }
      case zyndcs_op::kJsr: {
        const size_t address = static_cast<size_t>(zyndcs_op::Address(word));
        if (known[address] == 0) {
          int subFin = 1;
          const int sub = NumWait_(code, static_cast<int>(address), kPrgWords - static_cast<int>(address), &subFin,
                                   depth + 1, subCount, subFinite, known);
          subCount[address] = sub;
          subFinite[address] = subFin;
          known[address] = 1;
        }
        const int sub = subCount[address];
        if (sub < 0) {
          *finite = 0;
          return static_cast<int>(sub - total);
        }
        if (sub == 0 && subFinite[address] == 0) return endless();
        add(sub);
        break;
      }
      case zyndcs_op::kReturn:
      case zyndcs_op::kExit:
        return loops.empty() ? static_cast<int>(total) : 0;
      default:
        break;
    }
    if (loops.empty() && total >= kMaxWaitCount) return static_cast<int>(total);
  }
  return loops.empty() ? static_cast<int>(total) : 0;
}

// ---- edges of one clock bit ----

int zyndcsSEQ::EdgeWalk_(const zyndcs_seqp_t& prg, int infLoops, int bit, long long* shortest, long long* rising,
                         long long* falling) {
  *shortest = -1;
  *rising = 0;
  *falling = 0;
  if (bit < 0 || bit > 63) {
    ErrMsg("clock bit out of range [0,63] (%d)", bit);
    return Fail_(__LINE__);
  }
  const int factor = TimeFactorValue();
  const int add = TimeAddValue();
  int level = -1;       // unknown before the first state
  long long c = -1;     // ticks since the last rising edge; -1 before the first
  long long work = 0;   // states walked, against the analysis bound
  zyndcsSEQ_EMU emu;
  emu.Load(prg, Instance());
  emu.infLoops = infLoops;
  const std::vector<const zyndcs_pat_t*> byAddress = PatByAddress_();

  const std::string why = RunEmu(emu, [&](zyndcsSEQ_EMU& e) -> std::string {
    const zyndcs_pat_t* p = At(byAddress, e.patAddress);
    if (p == nullptr) return zynbFmt("no pattern defined at address 0x%04x (%d)", e.patAddress, e.patAddress);
    if (p->nstates < 1 || p->states == nullptr) return "";
    // Repetitions from the second on start at the level the pattern ends
    // with, so from the third on each one repeats the previous exactly:
    // with an edge in it, it adds the same edges and ends with the same
    // interval; without one, only its time.
    for (int r = 0; r < e.repeat; ++r) {
      long long edges[2] = {0, 0};
      for (int s = 0; s < p->nstates; ++s) {
        const zyndcs_pat_st_t& st = p->states[s];
        const uint32_t word = bit < 32 ? st.low : st.high;
        const int on = static_cast<int>((word >> (bit & 31)) & 1u);
        const long long dwell = st.Scaled(factor, add);
        if (level < 0) {
          level = on;
          continue;
        }
        if (level == 0 && on != 0) {
          if (c >= 0 && (*shortest < 0 || c < *shortest)) *shortest = c;
          c = dwell;
          ++edges[0];
        } else {
          if (level != 0 && on == 0) ++edges[1];
          if (c >= 0) c += dwell;
        }
        level = on;
      }
      work += p->nstates;
      if (emu.executed + work > kMaxAnalysisSteps) return TooLong();
      *rising += edges[0];
      *falling += edges[1];
      const long long left = e.repeat - r - 1;
      if (r == 1 && edges[0] + edges[1] == 0) {
        if (c >= 0) c += left * static_cast<long long>(p->time);
        break;
      }
      if (r == 2) {
        *rising += left * edges[0];
        *falling += left * edges[1];
        break;
      }
    }
    return "";
  });
  if (!why.empty()) {
    SetErr(why);
    return Fail_(__LINE__);
  }
  return Success();
}

int zyndcsSEQ::MinPulse(double* t, int bit) {
  double ignored = 0.0;
  if (t == nullptr) t = &ignored;
  *t = -1.0;
  zyndcs_seqp_t prg;
  if (GetPrg(&prg) != Success()) return Fail_(__LINE__);
  long long shortest = -1;
  long long rising = 0;
  long long falling = 0;
  if (EdgeWalk_(prg, 2, bit, &shortest, &rising, &falling) != Success()) return Fail_(__LINE__);
  if (shortest >= 0) *t = static_cast<double>(shortest) * ClockPeriod() * 1e9;
  return Success();
}

int zyndcsSEQ::PulseCnt(int* rising, int* falling, int bit) {
  int ignoredR = 0;
  int ignoredF = 0;
  if (rising == nullptr) rising = &ignoredR;
  if (falling == nullptr) falling = &ignoredF;
  *rising = 0;
  *falling = 0;
  zyndcs_seqp_t prg;
  if (GetPrg(&prg) != Success()) return Fail_(__LINE__);
  long long shortest = -1;
  long long up = 0;
  long long down = 0;
  if (EdgeWalk_(prg, 1, bit, &shortest, &up, &down) != Success()) return Fail_(__LINE__);
  constexpr long long kMaxCount = 0x7FFFFFFF;
  *rising = static_cast<int>(std::min(up, kMaxCount));
  *falling = static_cast<int>(std::min(down, kMaxCount));
  return Success();
}
