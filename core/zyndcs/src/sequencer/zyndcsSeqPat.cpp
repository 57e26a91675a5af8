// The sequencer module's clock patterns: the pattern table and state store,
// writing and reading the pattern RAM, the dwell-time rules, the save and
// restore of the pattern setup, and the queries built on them.
//
// The initial pattern, the clock mask and the program-walk queries are in
// zyndcsSeqInit.cpp; the clock-pattern files in zyndcsSeqClk.cpp.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kSeqPatUnit = "core/zyndcs/src/zyndcsSeqPat";

constexpr int kPatMaxIndex = zyndcsSEQ::kNumPat - 1;
constexpr int kRam = zyndcs_pat_t::kRamStates;
// The soft monitor shows two selected clock lines here: WritePat_ and SetPatClk clear these bits
// and shift the two line values into 3 and 4, and CheckPatRam leaves them out of its comparison.
constexpr uint32_t kSoftMonBits = 0x18u;  // high-word bits 3 and 4
// The strobes are bits 0 and 1 of the high word. They are dropped only from the words sent to the
// RAM, so the host copy still has them when a conversion is switched on again.
constexpr uint32_t kStrobe1 = 0x1u;
constexpr uint32_t kStrobe2 = 0x2u;
constexpr int kFactorMax = 65535;
constexpr int kAddMax = 65535;

}  // namespace

// ---- helpers ----

// The pattern RAM must not change under a running program: a sequencer
// that is active is stopped first, whatever the automatic-stop flag says.
// An idle status code is checked against the board, which may run a
// program that was started behind the module's back. A stop on an idle
// code may run the automatic initialisation, which writes pattern 0 before
// the board is reset: that write is refused.
int zyndcsSEQ::HaltForPatRam_() {
  // Without a connection there is no board to stop, so the caller simply goes on.
  if (Connected() == 0) return Success();
  // The flag is set only around the Stop call below. A pattern write that comes out of that Stop
  // ends here with an error instead of calling Stop a second time.
  if (patHalting_ != 0) {
    SetErr("sequencer is being stopped - pattern RAM not written");
    return BailOut(kSeqPatUnit, __LINE__);
  }
  int force = 0;
  if (StatusCode() == kIdle) {
    int word = 0;
    if (ReadAddr(kRegCtrl, &word, 1) != Success()) return BailOut(kSeqPatUnit, __LINE__);
    if ((word & (kStatRunning | kStatWaiting)) == 0) return Success();
    force = 1;  // Stop leaves an idle-coded sequencer alone without force
  }
  patHalting_ = 1;
  const int rc = Stop(1, force);
  // Cleared before the result is looked at, so that a failed stop does not block every later
  // pattern write.
  patHalting_ = 0;
  return rc == Success() ? Success() : BailOut(kSeqPatUnit, __LINE__);
}

// While the sequencer is active, RAM reads go through the packet-limited
// read path (bit 31 of the address).
int zyndcsSEQ::PatRead_(int reg, int address, int* data, int count) {
  const int flag = RunningState() != 0 ? kActiveRead : 0;
  return ReadAddr(flag | (reg + address), data, count);
}

// Only the index range is checked. A slot without a pattern is returned too, and shows it by its
// negative address.
const zyndcs_pat_t* zyndcsSEQ::Pat(int index) const {
  return index >= 0 && index < kNumPat ? &pat_[static_cast<size_t>(index)] : nullptr;
}

int zyndcsSEQ::ClockVal_(int line, const zyndcs_pat_st_t& state) {
  if (line >= 1 && line <= 32) return static_cast<int>((state.low >> (line - 1)) & 1u);
  if (line >= 33 && line <= 64) return static_cast<int>((state.high >> (line - 33)) & 1u);
  return 0;
}

// The length includes the state that carries the last-state mark: a mark in states[4] gives 5. If
// no mark is found the limit itself is returned, which never exceeds the RAM size.
int zyndcsSEQ::PatNumStates(const zyndcs_pat_t& pat, int max) {
  const int limit = std::min(max, kRam);
  if (pat.states == nullptr) return 0;
  for (int i = 0; i < limit; ++i) {
    if ((pat.states[i].high & zyndcs_pat_st_t::kLast) != 0) return i + 1;
  }
  return limit;
}

unsigned int zyndcsSEQ::PatTime(const zyndcs_pat_t& pat, int scaled) {
  return PatTime_(pat, scaled, TimeFactorValue(), TimeAddValue());
}

// Adds up the dwell times in clock ticks, up to the last-state mark or nstates, whichever comes
// first. Factor and add are arguments so that CheckDwellTime_ can try values that are not yet set.
// 0xFFFFFFFF is the error result, with the text already set; a pattern without a state array takes
// 0.
unsigned int zyndcsSEQ::PatTime_(const zyndcs_pat_t& pat, int scaled, int factor, int add) {
  unsigned int sum = 0;
  if (pat.states == nullptr) return 0;
  for (int i = 0; i < pat.nstates; ++i) {
    const zyndcs_pat_st_t& st = pat.states[i];
    long long dwell = 0;
    bool ok = false;
    // A state with a dwell of 0 is timed by the dwell bits of its high word instead, and these are
    // taken as they are, without factor and add.
    if (st.dwell != 0) {
      dwell = scaled != 0 ? st.Scaled(factor, add) : st.dwell;
      ok = dwell >= zyndcs_pat_st_t::kDwellMin && dwell <= zyndcs_pat_st_t::kDwellMax;
    } else {
      dwell = zyndcs_pat_st_t::DwellOf(st.high);
      ok = dwell >= zyndcs_pat_st_t::kDwellMin;
    }
    if (!ok) {
      ErrMsg("dwell-time out of range in pattern %s (address %d) state %d", pat.name.c_str(), pat.address, i);
      return 0xFFFFFFFFu;
    }
    sum += static_cast<unsigned int>(dwell);
    if ((st.high & zyndcs_pat_st_t::kLast) != 0) break;
  }
  return sum;
}

// ---- writing and reading the RAM ----

int zyndcsSEQ::WritePat_(const zyndcs_pat_t& pat) {
  if (pat.address < 0 || pat.address > zyndcs_pat_t::kMaxAddress) {
    ErrMsg("pattern %s address (%d) out of range [0,%d]", pat.name.c_str(), pat.address, zyndcs_pat_t::kMaxAddress);
    return BailOut(kSeqPatUnit, __LINE__);
  }
  // An empty pattern is a success and writes nothing. This comes before the pointer test, so such
  // a pattern needs no state array.
  if (pat.nstates < 1) return Success();
  if (pat.states == nullptr || pat.address + pat.nstates > kRam) {
    SetErr("cannot fit pattern to RAM - pattern too long");
    return BailOut(kSeqPatUnit, __LINE__);
  }
  const int factor = TimeFactorValue();
  const int add = TimeAddValue();
  const size_t n = static_cast<size_t>(pat.nstates);
  // The words are built in buffers of their own: scaling, masks and monitor bits go to the board,
  // while the pattern's states stay unscaled and can be uploaded again with another factor.
  std::vector<int> low(n);
  std::vector<int> high(n);
  // Every state is checked before anything is written.
  for (size_t i = 0; i < n; ++i) {
    const zyndcs_pat_st_t& st = pat.states[i];
    const long long dwell = st.Scaled(factor, add);
    const std::string why = zyndcsPatDwellError(pat.name, pat.address, static_cast<int>(i), dwell);
    if (!why.empty()) {
      SetErr(why);
      return BailOut(kSeqPatUnit, __LINE__);
    }
    // The dwell field is put in anew from the scaled value; of the pattern's own high word only
    // the keep bits survive.
    uint32_t word =
        (st.high & zyndcs_pat_st_t::kKeepBits) | (static_cast<uint32_t>(dwell) << zyndcs_pat_st_t::kDwellShift);
    word &= clkMaskHigh_;
    if (ConvertFlag(1) == 0) word &= ~kStrobe1;
    if (ConvertFlag(2) == 0) word &= ~kStrobe2;
    if (SoftMon() != 0) {
      word &= ~kSoftMonBits;
      word |= static_cast<uint32_t>(ClockVal_(MonSel(1), st)) << 3;
      word |= static_cast<uint32_t>(ClockVal_(MonSel(2), st)) << 4;
    }
    low[i] = static_cast<int>(st.low & clkMaskLow_);
    high[i] = static_cast<int>(word);
  }
  // The sequencer is stopped only now, after all checks, so a refused pattern does not interrupt a
  // running program.
  if (HaltForPatRam_() != Success()) return BailOut(kSeqPatUnit, __LINE__);
  if (WriteAddr(kRegPatLow + pat.address, low.data(), pat.nstates) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  if (WriteAddr(kRegPatHigh + pat.address, high.data(), pat.nstates) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  return Success();
}

int zyndcsSEQ::SetPat(int index, zyndcs_pat_t& pat) {
  if (index < 0 || index > kPatMaxIndex) {
    ErrMsg("pattern index out of range [0,%d]", kPatMaxIndex);
    return BailOut(kSeqPatUnit, __LINE__);
  }
  if (pat.states == nullptr) {
    ErrMsg("pattern %s has no states", pat.name.c_str());
    return BailOut(kSeqPatUnit, __LINE__);
  }
  // Without a given length the states are counted up to the last-state mark, and the result is
  // written back to the caller's pattern.
  if (pat.nstates <= 0) {
    const int counted = PatNumStates(pat);
    pat.nstates = counted < 1 || counted > kRam ? kRam : counted;
  }
  // The mark ends the pattern for PatNumStates and PatTime_. It is set in the caller's array, so
  // the RAM words and the stored copy both get it.
  pat.states[pat.nstates - 1].high |= zyndcs_pat_st_t::kLast;
  if (pat.address + pat.nstates > kRam) {
    SetErr("cannot fit pattern to RAM - pattern too long");
    return BailOut(kSeqPatUnit, __LINE__);
  }
  // The RAM is written before the table and the store change, so a failed write leaves the host's
  // entry as it was.
  if (WritePat_(pat) != Success()) return BailOut(kSeqPatUnit, __LINE__);

  // The caller's states may lie in the store itself: copy through a buffer.
  const std::vector<zyndcs_pat_st_t> states(pat.states, pat.states + pat.nstates);
  std::copy(states.begin(), states.end(), patStore_.begin() + pat.address);
  zyndcs_pat_t& entry = pat_[static_cast<size_t>(index)];
  entry.address = pat.address;
  // The store is laid out like the RAM: a pattern at address 100 has its states from
  // patStore_[100] on. Patterns whose address ranges overlap therefore share states here just as
  // they do on the board.
  entry.states = &patStore_[static_cast<size_t>(pat.address)];
  entry.nstates = pat.nstates;
  entry.name = zynbStrCut(pat.name, zyndcs_pat_t::kMaxName);
  // The time is in clock ticks with factor and add applied, as it runs on the board, and the
  // caller's pattern gets the same value.
  entry.time = PatTime(entry, 1);
  pat.time = entry.time;
  ReloadMark(1);

  // An initial pattern taken from this pattern follows it.
  if (index != 0 && initPatSrc_ != 0 && (initPatSrc_ & 0xFFFF) == index) {
    const int rc = (initPatSrc_ & kInitFromFirst) != 0 ? InitPatFirst(index) : InitPatLast(index);
    if (rc != Success()) return BailOut(kSeqPatUnit, __LINE__);
  }
  return Success();
}

int zyndcsSEQ::GetPat(zyndcs_pat_t* pat) {
  if (pat->address < 0 || pat->address > zyndcs_pat_t::kMaxAddress) {
    ErrMsg("pattern address out of range [0,%d]", zyndcs_pat_t::kMaxAddress);
    return BailOut(kSeqPatUnit, __LINE__);
  }
  const int room = kRam - pat->address;
  // A length below 1 asks for everything from the address to the end of the RAM; the true length
  // is then found from the last-state mark after the read.
  const int count = pat->nstates >= 1 ? pat->nstates : room;
  if (count > room || pat->states == nullptr) {
    SetErr("cannot fit pattern to RAM - pattern too long");
    return BailOut(kSeqPatUnit, __LINE__);
  }
  std::vector<int> low(static_cast<size_t>(count));
  std::vector<int> high(static_cast<size_t>(count));
  if (PatRead_(kRegPatLow, pat->address, low.data(), count) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  if (PatRead_(kRegPatHigh, pat->address, high.data(), count) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  for (int i = 0; i < count; ++i) {
    zyndcs_pat_st_t& st = pat->states[i];
    st.low = static_cast<uint32_t>(low[static_cast<size_t>(i)]);
    st.high = static_cast<uint32_t>(high[static_cast<size_t>(i)]);
    st.dwell = zyndcs_pat_st_t::DwellOf(st.high);
  }
  if (pat->nstates < 1) pat->nstates = PatNumStates(*pat, count);
  // The dwell values just read are already scaled, so they are added up unscaled; scaling here
  // would apply factor and add twice.
  pat->time = PatTime(*pat, 0);
  return Success();
}

// A negative address is what marks a slot as undefined, whatever its other fields still hold. The
// error text is set here, so callers only have to test for null.
const zyndcs_pat_t* zyndcsSEQ::DefinedPat_(int index) {
  if (index < 0 || index > kPatMaxIndex) {
    ErrMsg("pattern index out of range [0,%d]", kPatMaxIndex);
    return nullptr;
  }
  const zyndcs_pat_t& entry = pat_[static_cast<size_t>(index)];
  if (entry.address < 0) {
    ErrMsg("pattern %d is not defined", index);
    return nullptr;
  }
  return &entry;
}

int zyndcsSEQ::GetPat(int index, zyndcs_pat_t* out) {
  const zyndcs_pat_t* defined = DefinedPat_(index);
  if (defined == nullptr) return BailOut(kSeqPatUnit, __LINE__);
  const zyndcs_pat_t& entry = *defined;
  // A defined slot without states is no error: the RAM is not read, and the caller gets length 0
  // and a made-up name such as "undefined7".
  if (entry.nstates < 1) {
    out->nstates = 0;
    out->time = 0;
    out->name = zynbFmt("undefined%d", index);
    return Success();
  }
  out->address = entry.address;
  // Kept because the RAM read replaces a length below 1 by the counted one, while the permission
  // loop needs the number of states that were really read.
  const int asked = out->nstates;
  if (GetPat(out) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  // The permission flags exist only on the host.
  const int read = asked >= 1 ? asked : kRam - entry.address;
  for (int i = 0; i < read; ++i) out->states[i].permit = patStore_[static_cast<size_t>(entry.address + i)].permit;
  out->name = entry.name;
  return Success();
}

// ---- dwell times ----

int zyndcsSEQ::CheckDwellTime_(int factor, int add) {
  // A trial run with the proposed values: it changes no setting and no pattern, and PatTime_ has
  // already set the error text when a state falls out of range.
  for (const zyndcs_pat_t& entry : pat_) {
    if (!entry.Defined()) continue;
    if (PatTime_(entry, 1, factor, add) == 0xFFFFFFFFu) return BailOut(kSeqPatUnit, __LINE__);
  }
  return Success();
}

int zyndcsSEQ::DwellTime(int factor, int add) {
  if (factor < 1 || factor > kFactorMax) {
    ErrMsg("dwell-time factor (%d) out of range", factor);
    return BailOut(kSeqPatUnit, __LINE__);
  }
  if (add < -kAddMax || add > kAddMax) {
    ErrMsg("dwell-time add (%d) out of range", add);
    return BailOut(kSeqPatUnit, __LINE__);
  }
  // Unchanged values end here, which spares a stop of the sequencer and a full upload.
  if (factor == TimeFactorValue() && add == TimeAddValue()) return Success();
  // All defined patterns are tried before the new values are taken over, so a refused pair leaves
  // the old settings in force.
  if (CheckDwellTime_(factor, add) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  // This has to come before SetupPat, since WritePat_ asks for the current factor and add when it
  // scales the states.
  zyndcsSEQ0::DwellTime(factor, add);
  if (Connected() != 0) {
    ReloadMark(1);
    if (SetupPat(1) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  }
  return Success();
}

int zyndcsSEQ::TimeFactor(int factor) {
  if (factor < 1 || factor > kFactorMax) {
    ErrMsg("dwell-time factor (%d) out of range", factor);
    return BailOut(kSeqPatUnit, __LINE__);
  }
  return DwellTime(factor, TimeAddValue());
}

int zyndcsSEQ::TimeAdd(int add) {
  if (add < -kAddMax || add > kAddMax) {
    ErrMsg("dwell-time add (%d) out of range", add);
    return BailOut(kSeqPatUnit, __LINE__);
  }
  return DwellTime(TimeFactorValue(), add);
}

int zyndcsSEQ::Convert(int strobe, int on) {
  if (strobe != 1 && strobe != 2) {
    SetErr("strobe number out of range - must be 1 or 2");
    return BailOut(kSeqPatUnit, __LINE__);
  }
  if (ConvertFlag(strobe) == on) return Success();
  // The flag takes effect only when words are written, so a connected board needs all patterns
  // uploaded again.
  zyndcsSEQ0::Convert(strobe, on);
  if (Connected() != 0 && SetupPat(1) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  return Success();
}

// ---- the whole setup ----

int zyndcsSEQ::SetupPat(int stopFirst) {
  // Here the automatic-stop flag does count. With it off, or with stopFirst 0, the stop is left to
  // HaltForPatRam_, which WritePat_ calls for each pattern with states.
  if (stopFirst != 0 && AutoStop() != 0 && StatusCode() != kIdle && Stop(1, 0) != Success())
    return BailOut(kSeqPatUnit, __LINE__);
  Log(0, "zyndcsSEQ%d: uploading patterns\n", Instance() + 1);
  for (zyndcs_pat_t& entry : pat_) {
    if (!entry.Defined()) continue;
    if (WritePat_(entry) != Success()) return BailOut(kSeqPatUnit, __LINE__);
    // The time depends on factor and add, which may have changed since the entry was set.
    entry.time = PatTime(entry, 1);
    ReloadMark(stopFirst);
  }
  if (ReloadMark() != 0 && Sim() != 0 && SimSeqTiming() != Success()) return BailOut(kSeqPatUnit, __LINE__);
  // Done after the loop, when the source pattern is in the RAM with the current settings.
  if ((initPatSrc_ & kInitFromFirst) != 0) {
    if (InitPatFirst(initPatSrc_ & 0xFFFF) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  } else if ((initPatSrc_ & kInitFromLast) != 0) {
    if (InitPatLast(initPatSrc_ & 0xFFFF) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  }
  return Success();
}

int zyndcsSEQ::ResetPatterns_(int clearRam) {
  Log(0, "zyndcsSEQ%d: resetting pattern configuration\n", Instance() + 1);
  initPatSrc_ = 0;
  // The negative address alone undefines an entry; its states, name and length stay behind and
  // must not be used without testing the address.
  for (zyndcs_pat_t& entry : pat_) entry.address = -1;
  if (Connected() == 0) return Success();
  if (clearRam != 0) {
    Log(0, "zyndcsSEQ%d: clearing pattern RAM\n", Instance() + 1);
    if (HaltForPatRam_() != Success()) return BailOut(kSeqPatUnit, __LINE__);
    const std::vector<int> zeros(static_cast<size_t>(kRam), 0);
    if (WriteAddr(kRegPatLow, zeros.data(), kRam) != Success()) return BailOut(kSeqPatUnit, __LINE__);
    if (WriteAddr(kRegPatHigh, zeros.data(), kRam) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  }
  // The default initial pattern goes in after the clearing, which would otherwise wipe it out
  // again.
  if (InitPat_(static_cast<int>(defInitPatLow_), static_cast<int>(defInitPatHigh_)) != Success())
    return BailOut(kSeqPatUnit, __LINE__);
  ReloadMark(1);
  if (Sim() != 0 && SimSeqTiming() != Success()) return BailOut(kSeqPatUnit, __LINE__);
  return Success();
}

int zyndcsSEQ::StorePatSetup() {
  savedPatStore_ = patStore_;
  for (size_t i = 0; i < pat_.size(); ++i) {
    const zyndcs_pat_t& entry = pat_[i];
    zyndcs_pat_t& saved = savedPat_[i];
    if (entry.address < 0) {
      saved.address = -1;
      continue;
    }
    saved.address = entry.address;
    saved.nstates = entry.nstates;
    saved.time = entry.time;
    saved.name = zynbStrCut(entry.name, zyndcs_pat_t::kMaxName);
    // The saved entry points into the saved store, not the live one, so later pattern changes do
    // not reach the saved setup.
    saved.states = &savedPatStore_[static_cast<size_t>(entry.address)];
  }
  savedPatValid_ = 1;
  return Success();
}

void zyndcsSEQ::RestorePatHost_() {
  patStore_ = savedPatStore_;
  if (savedPatValid_ == 0) return;
  for (size_t i = 0; i < pat_.size(); ++i) {
    const zyndcs_pat_t& saved = savedPat_[i];
    zyndcs_pat_t& entry = pat_[i];
    if (saved.address < 0) {
      entry.address = -1;
      continue;
    }
    entry.address = saved.address;
    entry.nstates = saved.nstates;
    entry.time = saved.time;
    entry.name = saved.name;
    // The pointer is aimed back at the live store; a plain copy of the saved entry would let later
    // edits change the saved states.
    entry.states = &patStore_[static_cast<size_t>(saved.address)];
  }
}

int zyndcsSEQ::RestorePatSetup() {
  const int valid = savedPatValid_;
  RestorePatHost_();
  if (valid == 0) return Success();
  // The host side is already restored here, and SetupPat brings the board in line with it.
  if (SetupPat(1) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  return Success();
}

// ---- clocks of one pattern ----

int zyndcsSEQ::SetPatClk(int index, int line, const char* text) {
  if (index < 0 || index > kPatMaxIndex) {
    ErrMsg("pattern index out of range [0,%d]", kPatMaxIndex);
    return BailOut(kSeqPatUnit, __LINE__);
  }
  if (line < 1 || line > 64) {
    ErrMsg("clock number out of range [1,%d]", 64);
    return BailOut(kSeqPatUnit, __LINE__);
  }
  zyndcs_pat_ld_t work;
  // Asking for the known length makes GetPat read exactly that many states instead of the rest of
  // the RAM.
  work.nstates = pat_[static_cast<size_t>(index)].nstates;
  if (GetPat(index, &work) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  if (work.nstates < 1) return Success();

  zyndcs_pat_t& entry = pat_[static_cast<size_t>(index)];
  // Each character belongs to one state. States beyond the text keep their clock, surplus
  // characters are ignored, and a null text changes no state.
  const int count = std::min(static_cast<int>(text != nullptr ? std::strlen(text) : 0), work.nstates);
  const uint32_t bit = 1u << (line <= 32 ? line - 1 : line - 33);
  for (int i = 0; i < count; ++i) {
    const bool on = text[i] == '1';
    // Both copies are changed: the words read from the RAM, which go back to the board with their
    // scaled dwell bits, and the host's states, which later uploads start from.
    for (zyndcs_pat_st_t* st : {&work.states[i], &entry.states[i]}) {
      uint32_t& word = line <= 32 ? st->low : st->high;
      word = on ? (word | bit) : (word & ~bit);
    }
  }
  ReloadMark(1);
  // The automatic initialisation runs ahead of the write below, so that the changed words go to
  // the RAM last.
  if (StatusCode() == kIdle && AutoInit() != 0 && NotStarted() == 0 && AutoInit_() != Success())
    return BailOut(kSeqPatUnit, __LINE__);

  // The words as read (dwell bits included); no clock mask or strobe here.
  const size_t n = static_cast<size_t>(work.nstates);
  std::vector<int> low(n);
  std::vector<int> high(n);
  for (size_t i = 0; i < n; ++i) {
    const zyndcs_pat_st_t& st = work.states[i];
    uint32_t word = st.high;
    // The monitor bits are worked out again because the changed line may be one of the two that
    // are monitored.
    if (SoftMon() != 0) {
      word &= ~kSoftMonBits;
      word |= static_cast<uint32_t>(ClockVal_(MonSel(1), st)) << 3;
      word |= static_cast<uint32_t>(ClockVal_(MonSel(2), st)) << 4;
    }
    low[i] = static_cast<int>(st.low);
    high[i] = static_cast<int>(word);
  }
  if (HaltForPatRam_() != Success()) return BailOut(kSeqPatUnit, __LINE__);
  if (WriteAddr(kRegPatLow + work.address, low.data(), work.nstates) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  if (WriteAddr(kRegPatHigh + work.address, high.data(), work.nstates) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  if (initPatSrc_ != 0 && (initPatSrc_ & 0xFFFF) == index) {
    const int rc = (initPatSrc_ & kInitFromFirst) != 0 ? InitPatFirst(index) : InitPatLast(index);
    if (rc != Success()) return BailOut(kSeqPatUnit, __LINE__);
  }
  return Success();
}

// ---- queries ----

int zyndcsSEQ::GetState(int* low, int* high, int index, int state) {
  const zyndcs_pat_t* defined = DefinedPat_(index);
  if (defined == nullptr) return BailOut(kSeqPatUnit, __LINE__);
  const zyndcs_pat_t& entry = *defined;
  if (entry.nstates < 1) {
    ErrMsg("pattern %d has no states defined", index);
    return BailOut(kSeqPatUnit, __LINE__);
  }
  // States count from 1 here, and 0 or a negative number means the last one: state 3 is states[2].
  if (state > entry.nstates) {
    ErrMsg("state number out of range [-1,%d]", entry.nstates);
    return BailOut(kSeqPatUnit, __LINE__);
  }
  zyndcs_pat_ld_t work;
  work.nstates = entry.nstates;
  // The words come from the RAM, so they carry the scaled dwell bits and whatever masks and
  // monitor bits were applied on writing, unlike the host's states.
  if (GetPat(index, &work) != Success()) return BailOut(kSeqPatUnit, __LINE__);
  const zyndcs_pat_st_t& st = work.states[state <= 0 ? work.nstates - 1 : state - 1];
  *low = static_cast<int>(st.low);
  *high = static_cast<int>(st.high);
  return Success();
}

void zyndcsSEQ::DumpPat(std::string& out, const zyndcs_pat_t& pat) const {
  out.clear();
  // The tick count times the clock period in seconds times 1000 gives milliseconds: 5000 ticks of
  // 10 ns print as 0.050000 ms.
  out += zynbFmt("Address 0x%04x (%d): <%s>, length = %d, time = %.6f ms\n", pat.address, pat.address, pat.name.c_str(),
                 pat.nstates, pat.time * ClockPeriod() * 1000.0);
  if (pat.states == nullptr) return;
  for (int i = 0; i < pat.nstates; ++i) {
    const zyndcs_pat_st_t& st = pat.states[i];
    out += zyndcsPatBin(st.high) + " " + zyndcsPatBin(st.low) + " " + zynbFmt(" %d", st.permit) +
           zynbFmt(" %d\n", st.dwell);
  }
}

int zyndcsSEQ::CheckPatRam() {
  const int factor = TimeFactorValue();
  const int add = TimeAddValue();
  // Dwell bits are left out because the RAM holds the scaled value and the host the unscaled one;
  // they are compared separately below. The monitor bits are left out while the soft monitor is
  // on, since WritePat_ replaces them.
  const uint32_t highMask = ~zyndcs_pat_st_t::kDwellBits & (SoftMon() != 0 ? ~kSoftMonBits : ~0u);
  for (int index = 0; index < kNumPat; ++index) {
    const zyndcs_pat_t& entry = pat_[static_cast<size_t>(index)];
    if (!entry.Defined()) continue;
    zyndcs_pat_ld_t work;
    if (GetPat(index, &work) != Success()) return BailOut(kSeqPatUnit, __LINE__);
    if (work.nstates != entry.nstates) {
      ErrMsg("pattern %d - number of states mismatch", index);
      return BailOut(kSeqPatUnit, __LINE__);
    }
    for (int s = 0; s < entry.nstates; ++s) {
      const zyndcs_pat_st_t& wr = entry.states[s];
      const zyndcs_pat_st_t& rd = work.states[s];
      // The check ends at the first difference. The state number in its messages counts from 0,
      // while GetState counts from 1.
      if (wr.low != rd.low) {
        ErrMsg("address %d LO-RAM state %d mismatch (wr:0x%08x,rd:0x%08x)", entry.address, s, wr.low, rd.low);
        return BailOut(kSeqPatUnit, __LINE__);
      }
      if ((wr.high & highMask) != (rd.high & highMask)) {
        ErrMsg("address %d HI-RAM state %d mismatch (wr:0x%08x,rd:0x%08x)", entry.address, s, wr.high & highMask,
               rd.high & highMask);
        return BailOut(kSeqPatUnit, __LINE__);
      }
      // The host's dwell is scaled in the same way as in WritePat_ before it is compared with the
      // field read back.
      const long long expect = wr.Scaled(factor, add);
      if (expect != rd.dwell) {
        ErrMsg("address %d state %d dwell-time mismatch (wr:%lld,rd:%d)", entry.address, s, expect, rd.dwell);
        return BailOut(kSeqPatUnit, __LINE__);
      }
    }
  }
  return Success();
}
