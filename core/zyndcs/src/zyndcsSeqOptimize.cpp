// The loop optimiser of sequencer programs: removes words that do nothing
// (pattern runs of 0 repetitions, loops that run 0 times with their body,
// loops without a body) and, with the loop-optimise flag, merges two runs
// of the same pattern into one word.
//
// No word is ever moved across a RETURN or EXIT: the words behind a removal
// move down only up to the next RETURN or EXIT, and the places freed in
// front of it become no-operation words. Every routine behind the changed
// one therefore keeps its address, and the JSR words that call it stay
// valid.
#include "zyn/core/zyndcsSEQ.h"

namespace {

constexpr int kMaxCount = 65535;

// Count of a word as the optimiser compares it: the count field for EXEC,
// JSR and LOOP, -1 for LOOP_INF, 1 for everything else.
int CountOf(uint32_t word) {
  switch (zyndcs_op::Opcode(word)) {
    case zyndcs_op::kExec:
    case zyndcs_op::kJsr:
    case zyndcs_op::kLoop: return zyndcs_op::Count(word);
    case zyndcs_op::kLoopInf: return -1;
    default: return 1;
  }
}

int AddressOf(uint32_t word) {
  const int op = zyndcs_op::Opcode(word);
  return op == zyndcs_op::kExec || op == zyndcs_op::kJsr ? zyndcs_op::Address(word) : 0;
}

bool EndsRoutine(uint32_t word) {
  const int op = zyndcs_op::Opcode(word);
  return op == zyndcs_op::kReturn || op == zyndcs_op::kExit;
}

// Removes `k` words at `s` from the range [0, length).
void Remove(uint32_t* code, int& length, int s, int k) {
  int stop = -1;
  for (int r = s + k; r < length; ++r) {
    if (EndsRoutine(code[r])) {
      stop = r;
      break;
    }
  }
  if (stop >= 0) {
    for (int j = s + k; j <= stop; ++j) code[j - k] = code[j];
    for (int j = stop - k + 1; j <= stop; ++j) code[j] = 0u;
    return;
  }
  for (int j = s + k; j < length; ++j) code[j - k] = code[j];
  for (int j = length - k; j < length; ++j) code[j] = 0u;
  length -= k;
}

}  // namespace

int zyndcsSEQ::CleanLoop(zyndcs_seqp_t* prg) {
  if (prg == nullptr) {
    SetErr("no program record given");
    return Fail_(__LINE__);
  }
  if (prg->length > kPrgWords) {
    SetErr("sequencer program length out of range");
    return Fail_(__LINE__);
  }
  if (CleanLoop_(prg->code.data(), &prg->length) != Success()) return Fail_(__LINE__);
  if (prg->nsubrt < 0 || prg->nsubrt > zyndcs_seqp_t::kMaxSubrt) {
    ErrMsg("number of subroutines out of range (%d)", prg->nsubrt);
    return Fail_(__LINE__);
  }
  for (int i = 0; i < prg->nsubrt; ++i) {
    zyndcs_subrt_t& s = prg->subrt[static_cast<size_t>(i)];
    if (s.address < 0 || s.address + s.length > kPrgWords) {
      ErrMsg("subroutine [%d] address/size out of range", i);
      return Fail_(__LINE__);
    }
    if (CleanLoop_(prg->code.data() + s.address, &s.length) != Success()) return Fail_(__LINE__);
  }
  return Success();
}

int zyndcsSEQ::CleanLoop_(uint32_t* code, int* length) {
  if (code == nullptr || length == nullptr) {
    SetErr("no program given");
    return Fail_(__LINE__);
  }
  int n = *length < 0 ? 0 : *length;
  if (n == 0) {
    *length = 0;
    return Success();
  }

  int i = 0;
  while (i < n) {
    const uint32_t word = code[i];
    const int op = zyndcs_op::Opcode(word);
    const uint32_t prev = i > 0 ? code[i - 1] : 0u;
    const int prevOp = i > 0 ? zyndcs_op::Opcode(prev) : zyndcs_op::kNop;
    const int prevCount = i > 0 ? CountOf(prev) : 1;
    const int prevAddress = i > 0 ? AddressOf(prev) : 0;

    if (op == zyndcs_op::kExec && zyndcs_op::Count(word) == 0) {
      Remove(code, n, i, 1);
      continue;
    }
    if (op == zyndcs_op::kExec && Optimize() != 0 && i > 0 && prevOp == zyndcs_op::kExec &&
        prevAddress == zyndcs_op::Address(word) && prevCount + zyndcs_op::Count(word) <= kMaxCount) {
      const uint32_t sum = static_cast<uint32_t>(prevCount + zyndcs_op::Count(word));
      const uint32_t keep = prev & ~(zyndcs_op::kCountMask << zyndcs_op::kCountShift);
      code[i - 1] = keep | (sum << zyndcs_op::kCountShift);
      Remove(code, n, i, 1);
      continue;
    }
    if (op == zyndcs_op::kLoop && zyndcs_op::Count(word) == 0) {
      int level = 1;
      int j = i + 1;
      for (; j < n; ++j) {
        const int inner = zyndcs_op::Opcode(code[j]);
        if (inner == zyndcs_op::kLoop || inner == zyndcs_op::kLoopInf) {
          ++level;
        } else if (inner == zyndcs_op::kEnd && --level == 0) {
          break;
        }
      }
      if (j >= n) {
        SetErr("error parsing loop (loop not closed)");
        return Fail_(__LINE__);
      }
      Remove(code, n, i, j - i + 1);
      continue;
    }
    if (op == zyndcs_op::kEnd && i > 0 && prevOp == zyndcs_op::kLoop) {
      Remove(code, n, i - 1, 2);
      i -= 1;
      continue;
    }
    ++i;
  }

  int open = 0;
  for (int k = 0; k < n; ++k) {
    const int op = zyndcs_op::Opcode(code[k]);
    if (op == zyndcs_op::kLoop || op == zyndcs_op::kLoopInf) {
      ++open;
    } else if (op == zyndcs_op::kEnd) {
      if (open == 0) {
        SetErr("error parsing loop (skip over loop end)");
        return Fail_(__LINE__);
      }
      --open;
    }
  }
  if (open != 0) {
    SetErr("error parsing loop (loop not closed)");
    return Fail_(__LINE__);
  }
  *length = n;
  return Success();
}
