// Instruction words for hand-made test programs, a program record made of
// them, and patterns to run them against.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcs_pat_t.h"
#include "zyn/core/zyndcs_seqp_t.h"

namespace seqwords {

constexpr uint32_t Op(int op, int count, int address) {
  return (static_cast<uint32_t>(op) << 28) | (static_cast<uint32_t>(count) << 11) | static_cast<uint32_t>(address);
}
constexpr uint32_t Nop() { return 0; }
constexpr uint32_t Exec(int address, int repeat) { return Op(zyndcs_op::kExec, repeat, address); }
constexpr uint32_t Loop(int count) { return Op(zyndcs_op::kLoop, count, 0); }
constexpr uint32_t End() { return Op(zyndcs_op::kEnd, 0, 0); }
constexpr uint32_t LoopInf() { return zyndcs_op::kLoopInfWord; }
constexpr uint32_t Jsr(int address) { return Op(zyndcs_op::kJsr, 1, address); }
constexpr uint32_t Ret() { return Op(zyndcs_op::kReturn, 0, 0); }
constexpr uint32_t Exit() { return zyndcs_op::kExitWord; }

// The words from address `at` on; the length covers them (from word 0).
inline zyndcs_seqp_t Prg(std::initializer_list<uint32_t> words, int at = 0) {
  zyndcs_seqp_t p;
  int i = at;
  for (uint32_t w : words) p.code[static_cast<size_t>(i++)] = w;
  p.length = i;
  return p;
}

// Adds words at `at` to a program, extending its length.
inline void Put(zyndcs_seqp_t& p, int at, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) p.code[static_cast<size_t>(at++)] = w;
  if (at > p.length) p.length = at;
}

// One pattern state: clock words, dwell in ticks, dwell-time permission.
struct St {
  uint32_t low = 0;
  uint32_t high = 0;
  int dwell = 0;
  int permit = 0;
};

// Makes pattern `index` at RAM `address` with these states.
inline void DefinePattern(zyndcsSEQ& seq, int index, int address, const std::vector<St>& states) {
  zyndcs_pat_ld_t pat;
  pat.address = address;
  pat.nstates = static_cast<int>(states.size());
  for (size_t k = 0; k < states.size(); ++k) {
    pat.states[k].low = states[k].low;
    pat.states[k].high = states[k].high;
    pat.states[k].dwell = states[k].dwell;
    pat.states[k].permit = states[k].permit;
  }
  ASSERT_EQ(seq.SetPat(index, pat), 0) << seq.ErrMsg();
}

}  // namespace seqwords
