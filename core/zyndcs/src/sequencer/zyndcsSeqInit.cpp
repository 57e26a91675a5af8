// The sequencer module's initial clock pattern (what the clock lines show
// while no program runs), the clock mask, and the clock states of the
// loaded program that the automatic initialisation takes the initial
// pattern from.
#include <algorithm>
#include <cstdint>
#include <string>

#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kSeqInitUnit = "core/zyndcs/src/zyndcsSeqInit";

constexpr int kInitMaxIndex = zyndcsSEQ::kNumPat - 1;
constexpr int kInitPatRpc = 0xF0003;  // front-end procedure of protocol levels above 2
constexpr int kRpcProtocol = 2;
constexpr uint32_t kInitHighBits = 0xFFFu;      // the initial-pattern register takes lines 33-44
constexpr uint32_t kMaskOffHigh = 0xCFFFFF80u;  // lines 33-39, SYNC and BREAK off
constexpr const char* kInitName = "SeqInitState";

// Board type 1 before revision 5.5 has no initial-pattern register.
bool HasInitPattern(int identity) {
  const int type = identity & 0xF;
  const int r1 = (identity >> 8) & 0xF;
  const int r2 = (identity >> 12) & 0xF;
  return !(type == 1 && (r1 < 5 || (r1 == 5 && r2 < 5)));
}

}  // namespace

// ---- initial pattern ----

int zyndcsSEQ::InitPat_(int low, int high) {
  if (Connected() == 0) {
    SetErr("cannot set initial pattern - system is not online");
    return BailOut(kSeqInitUnit, __LINE__);
  }
  if (!HasInitPattern(Identity())) return Success();
  const uint32_t maskedLow = static_cast<uint32_t>(low) & clkMaskLow_;
  const uint32_t maskedHigh = static_cast<uint32_t>(high) & clkMaskHigh_ & kInitHighBits;
  if (Sim() == 0 && Protocol_() > kRpcProtocol) {
    const uint64_t any = maskedLow != 0 || maskedHigh != 0 ? 1 : 0;
    uint64_t payload = 0;
    RpcCopy(&payload, &any, sizeof(payload), 1);
    unsigned int status = 0;
    // A refusal keeps the module's access text: the front end's reason,
    // the board and the procedure.
    if (RPC(0, kInitPatRpc, &payload, sizeof(payload), &status) < 0) return BailOut(kSeqInitUnit, __LINE__);
  } else {
    const int words[2] = {static_cast<int>(maskedLow), static_cast<int>(maskedHigh)};
    if (WriteAddr(kRegInitLow, &words[0], 1) != Success()) return BailOut(kSeqInitUnit, __LINE__);
    if (WriteAddr(kRegInitHigh, &words[1], 1) != Success()) return BailOut(kSeqInitUnit, __LINE__);
  }
  initPatLow_ = static_cast<uint32_t>(low);
  initPatHigh_ = static_cast<uint32_t>(high);
  Log(0, "zyndcsSEQ%d: initial pattern is 0x%08x%08x\n", Instance() + 1, maskedHigh, maskedLow);

  // Pattern 0, the last RAM state, holds the same clocks for programs that
  // return to the initial state.
  zyndcs_pat_ld_t init;
  init.name = kInitName;
  init.address = zyndcs_pat_t::kMaxAddress;
  init.nstates = 1;
  zyndcs_pat_st_t& st = init.states[0];
  st.low = static_cast<uint32_t>(low);
  st.high = static_cast<uint32_t>(high) & zyndcs_pat_st_t::kKeepBits;
  st.permit = 0;
  const int dwell = zyndcs_pat_st_t::DwellOf(static_cast<uint32_t>(high));
  st.dwell = dwell >= zyndcs_pat_st_t::kDwellMin ? dwell : zyndcs_pat_st_t::kDwellMin;
  if (SetPat(0, init) != Success()) return BailOut(kSeqInitUnit, __LINE__);
  return Success();
}

int zyndcsSEQ::InitPat(int low, int high) {
  if (Connected() != 0 && InitPat_(low, high) != Success()) return BailOut(kSeqInitUnit, __LINE__);
  defInitPatLow_ = static_cast<uint32_t>(low);
  defInitPatHigh_ = static_cast<uint32_t>(high);
  initPatSrc_ = 0;
  Log(0, "zyndcsSEQ%d: default initial pattern is 0x%08x%08x\n", Instance() + 1, defInitPatHigh_, defInitPatLow_);
  return Success();
}

int zyndcsSEQ::InitPatLow(int low) {
  if (Connected() != 0 && InitPat_(low, static_cast<int>(initPatHigh_)) != Success()) return BailOut(kSeqInitUnit, __LINE__);
  defInitPatLow_ = static_cast<uint32_t>(low);
  initPatSrc_ = 0;
  Log(0, "zyndcsSEQ%d: default initial pattern is 0x%08x%08x\n", Instance() + 1, defInitPatHigh_, defInitPatLow_);
  return Success();
}

int zyndcsSEQ::InitPatHigh(int high) {
  if (Connected() != 0 && InitPat_(static_cast<int>(initPatLow_), high) != Success()) return BailOut(kSeqInitUnit, __LINE__);
  defInitPatHigh_ = static_cast<uint32_t>(high);
  initPatSrc_ = 0;
  Log(0, "zyndcsSEQ%d: default initial pattern is 0x%08x%08x\n", Instance() + 1, defInitPatHigh_, defInitPatLow_);
  return Success();
}

int zyndcsSEQ::InitPatFirst(int index) { return InitPatFrom_(index, kInitFromFirst); }

int zyndcsSEQ::InitPatLast(int index) { return InitPatFrom_(index, kInitFromLast); }

// The first or last stored state of a pattern becomes the initial pattern;
// pattern 0, or one without states, stands for the default initial pattern.
// The choice is remembered even offline, for the next upload.
int zyndcsSEQ::InitPatFrom_(int index, int which) {
  if (index < 0 || index > kInitMaxIndex) {
    ErrMsg("pattern number out of range [0,%d]", kInitMaxIndex);
    return BailOut(kSeqInitUnit, __LINE__);
  }
  if (Connected() != 0) {
    const zyndcs_pat_t& entry = pat_[static_cast<size_t>(index)];
    int rc = 0;
    if (index == 0 || entry.address < 0 || entry.nstates < 1 || entry.states == nullptr) {
      rc = InitPat_(static_cast<int>(defInitPatLow_), static_cast<int>(defInitPatHigh_));
    } else {
      const zyndcs_pat_st_t& st = entry.states[which == kInitFromFirst ? 0 : entry.nstates - 1];
      rc = InitPat_(static_cast<int>(st.low), static_cast<int>(st.high));
    }
    if (rc != Success()) return BailOut(kSeqInitUnit, __LINE__);
  }
  initPatSrc_ = index == 0 ? 0 : index | which;
  return Success();
}

// ---- clock mask ----

int zyndcsSEQ::ClkState(int line, int on) {
  if (line < 0 || line > 64) {
    SetErr("invalid clock number");
    return BailOut(kSeqInitUnit, __LINE__);
  }
  if (line == 0) {
    clkMaskLow_ = on != 0 ? 0xFFFFFFFFu : 0u;
    clkMaskHigh_ = on != 0 ? 0xFFFFFFFFu : kMaskOffHigh;
  } else if (line <= 32) {
    const uint32_t bit = 1u << (line - 1);
    clkMaskLow_ = on != 0 ? (clkMaskLow_ | bit) : (clkMaskLow_ & ~bit);
  } else if (line <= 38 || line == 61 || line == 62) {
    const uint32_t bit = 1u << (line - 33);
    clkMaskHigh_ = on != 0 ? (clkMaskHigh_ | bit) : (clkMaskHigh_ & ~bit);
  } else {
    return Success();  // lines that carry dwell bits, the reserved bit or the last-state bit
  }
  if (Connected() == 0) return Success();
  if (AutoStop() != 0 && StatusCode() != kIdle && Stop(1, 0) != Success()) return BailOut(kSeqInitUnit, __LINE__);
  Log(0, "zyndcsSEQ%d: uploading patterns\n", Instance() + 1);
  for (const zyndcs_pat_t& entry : pat_) {
    if (entry.Defined() && WritePat_(entry) != Success()) return BailOut(kSeqInitUnit, __LINE__);
  }
  if (InitPat_(static_cast<int>(initPatLow_), static_cast<int>(initPatHigh_)) != Success())
    return BailOut(kSeqInitUnit, __LINE__);
  return Success();
}

int zyndcsSEQ::ClkState(int line) const {
  if (line >= 1 && line <= 32) return static_cast<int>((clkMaskLow_ >> (line - 1)) & 1u);
  if (line >= 33 && line <= 64) return static_cast<int>((clkMaskHigh_ >> (line - 33)) & 1u);
  return 0;
}

// ---- clock states of the loaded program ----

// The table entry with the lowest index that lies at `address` and has
// states (entries the last clock file left without states are passed
// over); -1 when there is none.
int zyndcsSEQ::FindPatAt_(int address) const {
  for (int i = 0; i < kNumPat; ++i) {
    const zyndcs_pat_t& entry = pat_[static_cast<size_t>(i)];
    if (entry.address == address && entry.nstates >= 1 && entry.states != nullptr) return i;
  }
  return -1;
}

// Walks the program image forward (first EXEC) or backward (last EXEC),
// following JSRs into their subroutines, and returns the first or last state
// of the pattern that EXEC runs.
int zyndcsSEQ::WalkPat_(int* low, int* high, bool last) {
  *low = 0;
  *high = 0;
  const char* prefix = last ? "cannot retrieve last clock state" : "unable to retrieve last clock state";
  if (StatusCode() != kIdle) {
    ErrMsg("%s - sequencer not in idle state", prefix);
    return BailOut(kSeqInitUnit, __LINE__);
  }
  const std::vector<uint32_t>& image = PrgImage();
  if (image.empty() || image[0] == 0) {
    SetErr("no program loaded");
    return BailOut(kSeqInitUnit, __LINE__);
  }
  zyndcs_seqp_t prg;
  std::copy(image.begin(), image.begin() + std::min<size_t>(image.size(), prg.code.size()), prg.code.begin());
  prg.length = zyndcs_seqp_t::kMaxWords;
  prg.nsubrt = 0;
  if (ResolveSubRt(&prg) != Success()) return BailOut(kSeqInitUnit, __LINE__);

  int begin = 0;
  int end = prg.length;  // the main program
  int pos = last ? end - 1 : begin;
  // A JSR that calls itself would walk for ever; no walk needs more steps
  // than every word of every subroutine once.
  for (long steps = 0; steps < static_cast<long>(zyndcs_seqp_t::kMaxWords) * (zyndcs_seqp_t::kMaxSubrt + 1); ++steps) {
    if (pos < begin || pos >= end || pos < 0 || pos >= zyndcs_seqp_t::kMaxWords) break;
    const uint32_t word = prg.code[static_cast<size_t>(pos)];
    const int op = zyndcs_op::Opcode(word);
    if (op == zyndcs_op::kExec) {
      const int at = FindPatAt_(zyndcs_op::Address(word));
      if (at < 0) {
        SetErr("unresolved pattern");
        return BailOut(kSeqInitUnit, __LINE__);
      }
      const zyndcs_pat_t& entry = pat_[static_cast<size_t>(at)];
      const zyndcs_pat_st_t& st = entry.states[last ? entry.nstates - 1 : 0];
      *low = static_cast<int>(st.low);
      *high = static_cast<int>(st.high);
      return Success();
    }
    if (op == zyndcs_op::kJsr) {
      const int target = zyndcs_op::Address(word);
      const zyndcs_subrt_t* sub = nullptr;
      for (int s = 0; s < prg.nsubrt; ++s) {
        if (prg.subrt[static_cast<size_t>(s)].address == target) sub = &prg.subrt[static_cast<size_t>(s)];
      }
      if (sub == nullptr) {
        SetErr("unresolved sub-routine");
        return BailOut(kSeqInitUnit, __LINE__);
      }
      begin = sub->address;
      end = sub->address + sub->length;
      pos = last ? end - 1 : begin;
      continue;
    }
    pos += last ? -1 : 1;
  }
  SetErr("no EXEC instruction found");
  return BailOut(kSeqInitUnit, __LINE__);
}

int zyndcsSEQ::FirstPat(int* low, int* high) { return WalkPat_(low, high, false); }

int zyndcsSEQ::LastPat(int* low, int* high) { return WalkPat_(low, high, true); }

int zyndcsSEQ::AutoInit_() {
  if (autoInitMark_ != 0 || ClkFileName().empty()) return Success();
  int low = 0;
  int high = 0;
  if (Sim() != 0 || Protocol_() >= kMaxTrigModeProtocol) {
    if (LastPat(&low, &high) != Success()) return BailOut(kSeqInitUnit, __LINE__);
  } else {
    int status = 0;
    if (ReadAddr(kRegCtrl, &status, 1) != Success()) return BailOut(kSeqInitUnit, __LINE__);
    const int at = FindPatAt_((status >> 16) & 0x7FF);
    if (at < 0) {
      SetErr("unable to resolve last executed pattern");
      return BailOut(kSeqInitUnit, __LINE__);
    }
    const zyndcs_pat_t& entry = pat_[static_cast<size_t>(at)];
    low = static_cast<int>(entry.states[entry.nstates - 1].low);
    high = static_cast<int>(entry.states[entry.nstates - 1].high);
  }
  if (InitPat_(low, high) != Success()) return BailOut(kSeqInitUnit, __LINE__);
  autoInitMark_ = 1;
  return Success();
}
