// The sequencer module's program RAM: checking, writing and keeping a
// compiled program, reading the RAM back, comparing it with what this
// module wrote, clearing it, and rebuilding the subroutine table of a
// program from its code.
//
// The image (prgImage_) follows every successful write to the RAM; the
// known-mask records which words this module wrote at all, so that a
// comparison never judges RAM words whose content nobody here decided.
#include <algorithm>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbStr.h"

// ---- helpers ----

int zyndcsSEQ::StopForRam_() {
  if (Connected() == 0) return Success();
  if (RunningState() == 0) {
    // The status code may say idle while the board runs (a start without a
    // loaded program, or a start by someone else): ask the board.
    int word = 0;
    if (ReadAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
    if ((word & zyndcsSEQ::kStatActive) == 0) return Success();
  }
  if (Stop(1, 1) != Success()) return Fail_(__LINE__);
  return Success();
}

int zyndcsSEQ::WritePrgWords_(int offset, const uint32_t* words, int count) {
  if (count < 1) return Success();
  std::vector<int> data(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) data[static_cast<size_t>(i)] = static_cast<int>(words[i]);
  if (WriteAddr(kRegPrgRam + offset, data.data(), count) != Success()) return Fail_(__LINE__);
  for (int i = 0; i < count; ++i) {
    prgImage_[static_cast<size_t>(offset + i)] = words[i];
    prgImageKnown_[static_cast<size_t>(offset + i)] = 1;
  }
  return Success();
}

int zyndcsSEQ::WriteEmptyPrg_() {
  return WritePrgWords_(0, kEmptyProgram.data(), static_cast<int>(kEmptyProgram.size()));
}

// ---- writing a program ----

int zyndcsSEQ::CheckPrg(const zyndcs_seqp_t& prg) {
  if (prg.length > kPrgWords) {
    SetErr("sequencer program length out of range");
    return Fail_(__LINE__);
  }
  if (prg.nsubrt < 0 || prg.nsubrt > zyndcs_seqp_t::kMaxSubrt) {
    ErrMsg("number of subroutines out of range (%d)", prg.nsubrt);
    return Fail_(__LINE__);
  }
  for (int i = 0; i < prg.nsubrt; ++i) {
    const zyndcs_subrt_t& s = prg.subrt[static_cast<size_t>(i)];
    if (s.address < 0 || s.length < 0 || s.address + s.length > kPrgWords) {
      ErrMsg("subroutine [%d] address/size out of range", i);
      return Fail_(__LINE__);
    }
  }
  return Success();
}

int zyndcsSEQ::WritePrg_(const zyndcs_seqp_t& prg) {
  if (CheckPrg(prg) != Success()) return Fail_(__LINE__);
  if (StopForRam_() != Success()) return Fail_(__LINE__);

  int end = 0;
  if (prg.length >= 1) {
    if (WritePrgWords_(0, prg.code.data(), prg.length) != Success()) return Fail_(__LINE__);
    end = prg.length;
  } else {
    if (WritePrgWords_(0, kEmptyProgram.data(), 2) != Success()) return Fail_(__LINE__);
    end = 2;
  }
  for (int i = 0; i < prg.nsubrt; ++i) {
    const zyndcs_subrt_t& s = prg.subrt[static_cast<size_t>(i)];
    if (WritePrgWords_(s.address, prg.code.data() + s.address, s.length) != Success()) return Fail_(__LINE__);
    end = std::max(end, s.address + s.length);
  }
  // A program that fills the RAM ends at its last word by itself.
  if (end < kPrgWords) {
    const uint32_t exitWord = zyndcs_op::kExitWord;
    if (WritePrgWords_(end, &exitWord, 1) != Success()) return Fail_(__LINE__);
  }
  return Success();
}

int zyndcsSEQ::SetPrg(const zyndcs_seqp_t& prg) {
  if (CheckPrg(prg) != Success()) return Fail_(__LINE__);
  if (WritePrg_(prg) != Success()) return Fail_(__LINE__);
  prg_ = prg;
  prgValid_ = 1;
  if (Sim() != 0 && SimSeqTiming() != Success()) return Fail_(__LINE__);
  return Success();
}

// ---- reading back ----

int zyndcsSEQ::GetPrg(zyndcs_seqp_t* out) {
  if (out == nullptr) {
    SetErr("no program record given");
    return Fail_(__LINE__);
  }
  std::vector<int> words(kPrgWords, 0);
  const int addr = kRegPrgRam | (RunningState() != 0 ? kActiveRead : 0);
  if (ReadAddr(addr, words.data(), kPrgWords) != Success()) return Fail_(__LINE__);
  *out = zyndcs_seqp_t{};
  for (int i = 0; i < kPrgWords; ++i) out->code[static_cast<size_t>(i)] = static_cast<uint32_t>(words[i]);
  out->length = out->code[0] == 0 ? 0 : kPrgWords;
  return Success();
}

int zyndcsSEQ::CheckSeqRam() {
  std::vector<int> words(kPrgWords, 0);
  const int addr = kRegPrgRam | (RunningState() != 0 ? kActiveRead : 0);
  if (ReadAddr(addr, words.data(), kPrgWords) != Success()) return Fail_(__LINE__);
  int exits = 0;
  for (int k = 0; k < kPrgWords && exits < 2; ++k) {
    if (prgImageKnown_[static_cast<size_t>(k)] == 0) continue;
    const uint32_t expected = prgImage_[static_cast<size_t>(k)];
    const uint32_t got = static_cast<uint32_t>(words[static_cast<size_t>(k)]);
    if (got != expected) {
      ErrMsg("program RAM mismatch at offset %d (exp:0x%08x, got:0x%08x)", k, expected, got);
      return Fail_(__LINE__);
    }
    if (zyndcs_op::Opcode(expected) == zyndcs_op::kExit) ++exits;
  }
  return Success();
}

// ---- clearing ----

int zyndcsSEQ::ClearPrgFile() {
  zyndcsSEQ0::ClearPrgFile();  // file name, pending mark, program parameter lists
  breakTmo_ = 0;
  breakTmoInvalid_ = 0;
  notStarted_ = 1;
  RealDit(0.0);
  PulseTime(0.0);
  prgValid_ = 0;
  if (serverParams_ != nullptr) {
    if (Instance() == 0) serverParams_->Set("DET.CHOP.TIM", 0.0);
    serverParams_->ClrCtrlList(Instance());
  }
  if (Connected() != 0) {
    if (StopForRam_() != Success()) return Fail_(__LINE__);
    Log(0, "zyndcsSEQ%d: clearing program RAM\n", Instance() + 1);
    if (WriteEmptyPrg_() != Success()) return Fail_(__LINE__);
  }
  NewStatus(kIdle);
  return Success();
}

// ---- subroutines of a program ----

int zyndcsSEQ::ResolveSubRt(zyndcs_seqp_t* prg) {
  if (prg == nullptr) {
    SetErr("no program record given");
    return Fail_(__LINE__);
  }
  prg->nsubrt = 0;
  if (prg->length < 1) return Success();

  const int scanEnd = std::min(prg->length, kPrgWords);
  std::vector<int> targets;
  int exits = 0;
  int mainLength = -1;
  for (int pos = 0; pos < scanEnd && exits < 2; ++pos) {
    const uint32_t word = prg->code[static_cast<size_t>(pos)];
    const int op = zyndcs_op::Opcode(word);
    if (op == zyndcs_op::kExit) {
      if (++exits == 1) {
        mainLength = pos + 1;
        prg->length = mainLength;
      }
    } else if (op == zyndcs_op::kJsr) {
      // Calls behind the main program with nothing collected belong to no
      // program: there is no subroutine table to build.
      if (exits > 0 && targets.empty()) return Success();
      const int target = zyndcs_op::Address(word);
      if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
        if (static_cast<int>(targets.size()) >= zyndcs_seqp_t::kMaxSubrt) {
          SetErr("too many subroutines");
          return Fail_(__LINE__);
        }
        targets.push_back(target);
      }
    }
  }

  std::vector<zyndcs_subrt_t> table;
  for (size_t i = 0; i < targets.size(); ++i) {
    const int address = targets[i];
    if (mainLength > 0 && address < mainLength) {
      // Reported, but the table is still usable.
      Log(0, "zyndcsSEQ%d: subroutine address (0x%04x) is inside main code\n", Instance() + 1, address);
    }
    int end = address;
    while (end < kPrgWords && zyndcs_op::Opcode(prg->code[static_cast<size_t>(end)]) != zyndcs_op::kReturn) ++end;
    if (end >= kPrgWords) {
      ErrMsg("missing RETURN from address (0x%04x)", address);
      return Fail_(__LINE__);
    }
    zyndcs_subrt_t s;
    s.address = address;
    s.index = static_cast<int>(i);
    s.length = end - address + 1;
    if (ExecTime(&s.time, prg->code.data(), address, s.length) != Success()) return Fail_(__LINE__);
    s.name = zynbFmt("subrt-%d", s.index + 1);
    table.push_back(std::move(s));
  }
  for (size_t i = 0; i < table.size(); ++i) prg->subrt[i] = std::move(table[i]);
  prg->nsubrt = static_cast<int>(table.size());
  return Success();
}
