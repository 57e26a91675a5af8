// The loop optimiser of sequencer programs: removes words that do nothing
// (pattern runs of 0 repetitions, loops that run 0 times with their body,
// loops without a body) and, with the loop-optimise flag, merges two runs
// of the same pattern into one word.
//
// No word is ever moved across a RETURN or EXIT, nor across the target of
// a JSR: the words behind a removal move down only up to the next RETURN or
// EXIT or the next word that a JSR calls, and the places freed in front of
// it become no-operation words. A subroutine that a label starts inside
// other code (without a RETURN before it) thus keeps its address as well as
// every routine behind the changed one, and the JSR words that call them
// stay valid. A run is never merged into the word before a JSR target, and
// UNTIL runs are never merged (their count is not a repetition count).
#include <string>
#include <vector>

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

// Program addresses that a JSR calls (one flag per program word).
using Targets = std::vector<char>;

void AddTargets(Targets& targets, const uint32_t* code, int count) {
  for (int i = 0; i < count; ++i) {
    if (zyndcs_op::Opcode(code[i]) == zyndcs_op::kJsr) targets[static_cast<size_t>(zyndcs_op::Address(code[i]))] = 1;
  }
}

// One range of words: its first word's program address and the targets.
struct WordRange {
  uint32_t* code;
  int base;
  const Targets& targets;

  bool Target(int i) const {
    const int a = base + i;
    return a >= 0 && a < static_cast<int>(targets.size()) && targets[static_cast<size_t>(a)] != 0;
  }
  // A target among the words first..last of the range.
  bool TargetIn(int first, int last) const {
    for (int i = first; i <= last; ++i) {
      if (Target(i)) return true;
    }
    return false;
  }
};

// Removes `k` words at `s` from the range [0, length).
void Remove(const WordRange& range, int& length, int s, int k) {
  uint32_t* code = range.code;
  int stop = -1;
  bool bounded = false;
  for (int r = s + k; r < length; ++r) {
    if (range.Target(r)) {
      stop = r - 1;  // the called word stays where it is
      bounded = true;
      break;
    }
    if (EndsRoutine(code[r])) {
      stop = r;
      bounded = true;
      break;
    }
  }
  if (bounded) {
    for (int j = s + k; j <= stop; ++j) code[j - k] = code[j];
    for (int j = stop - k + 1; j <= stop; ++j) code[j] = 0u;
    return;
  }
  for (int j = s + k; j < length; ++j) code[j - k] = code[j];
  for (int j = length - k; j < length; ++j) code[j] = 0u;
  length -= k;
}

// The walk over one range (see CleanLoop_ in zyndcsSEQ.h). 0, or -1 with
// the reason in `error`.
int CleanRange(const WordRange& range, int* length, bool optimize, std::string& error) {
  uint32_t* code = range.code;
  int n = *length < 0 ? 0 : *length;
  if (n == 0) {
    *length = 0;
    return 0;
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
      Remove(range, n, i, 1);
      continue;
    }
    if (op == zyndcs_op::kExec && optimize && i > 0 && prevOp == zyndcs_op::kExec &&
        prevAddress == zyndcs_op::Address(word) && prevCount + zyndcs_op::Count(word) <= kMaxCount &&
        ((prev | word) & zyndcs_op::kUntilFlag) == 0 && !range.Target(i)) {
      const uint32_t sum = static_cast<uint32_t>(prevCount + zyndcs_op::Count(word));
      const uint32_t keep = prev & ~(zyndcs_op::kCountMask << zyndcs_op::kCountShift);
      code[i - 1] = keep | (sum << zyndcs_op::kCountShift);
      Remove(range, n, i, 1);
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
        error = "error parsing loop (loop not closed)";
        return -1;
      }
      // A loop body that holds a called word is kept (it is code of the
      // subroutine, not of the loop).
      if (!range.TargetIn(i + 1, j)) {
        Remove(range, n, i, j - i + 1);
        continue;
      }
    }
    if (op == zyndcs_op::kEnd && i > 0 && prevOp == zyndcs_op::kLoop && !range.Target(i)) {
      Remove(range, n, i - 1, 2);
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
        error = "error parsing loop (skip over loop end)";
        return -1;
      }
      --open;
    }
  }
  if (open != 0) {
    error = "error parsing loop (loop not closed)";
    return -1;
  }
  *length = n;
  return 0;
}

}  // namespace

int zyndcsSEQ::CleanLoop(zyndcs_seqp_t* prg) {
  if (prg == nullptr) {
    SetErr("no program record given");
    return Fail_(__LINE__);
  }
  if (prg->length < 0 || prg->length > kPrgWords) {
    SetErr("sequencer program length out of range");
    return Fail_(__LINE__);
  }
  if (prg->nsubrt < 0 || prg->nsubrt > zyndcs_seqp_t::kMaxSubrt) {
    ErrMsg("number of subroutines out of range (%d)", prg->nsubrt);
    return Fail_(__LINE__);
  }
  // The called addresses of the whole program: the main range and every
  // subroutine range inside the RAM.
  Targets targets(static_cast<size_t>(kPrgWords), 0);
  AddTargets(targets, prg->code.data(), prg->length);
  for (int i = 0; i < prg->nsubrt; ++i) {
    const zyndcs_subrt_t& s = prg->subrt[static_cast<size_t>(i)];
    if (s.address >= 0 && s.length > 0 && s.address + s.length <= kPrgWords) {
      AddTargets(targets, prg->code.data() + s.address, s.length);
    }
  }

  std::string error;
  if (CleanRange(WordRange{prg->code.data(), 0, targets}, &prg->length, Optimize() != 0, error) != 0) {
    SetErr(error);
    return Fail_(__LINE__);
  }
  for (int i = 0; i < prg->nsubrt; ++i) {
    zyndcs_subrt_t& s = prg->subrt[static_cast<size_t>(i)];
    if (s.address < 0 || s.address + s.length > kPrgWords) {
      ErrMsg("subroutine [%d] address/size out of range", i);
      return Fail_(__LINE__);
    }
    if (CleanRange(WordRange{prg->code.data() + s.address, s.address, targets}, &s.length, Optimize() != 0, error) !=
        0) {
      SetErr(error);
      return Fail_(__LINE__);
    }
  }
  return Success();
}

int zyndcsSEQ::CleanLoop_(uint32_t* code, int* length) {
  if (code == nullptr || length == nullptr) {
    SetErr("no program given");
    return Fail_(__LINE__);
  }
  // The range is taken as a program from address 0: the words its own JSRs
  // call stay in place.
  Targets targets(static_cast<size_t>(kPrgWords), 0);
  AddTargets(targets, code, *length < 0 ? 0 : (*length > kPrgWords ? kPrgWords : *length));
  std::string error;
  if (CleanRange(WordRange{code, 0, targets}, length, Optimize() != 0, error) != 0) {
    SetErr(error);
    return Fail_(__LINE__);
  }
  return Success();
}
