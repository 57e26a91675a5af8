// The sequencer module: construction and defaults, the module life cycle
// (Enable, Disable, Reset) and the small helpers the other units share.
#include "zyn/core/zyndcsSEQ.h"

#include <string>

#include "zynb/zynbStr.h"

namespace {

constexpr const char* kSeqUnit = "core/zyndcs/src/zyndcsSEQ";
constexpr const char* kDefaultErrText = "SEQ error message";

}  // namespace

zyndcsSEQ::zyndcsSEQ(const zynb_route_t& route) : zyndcsSEQ(nullptr, route, nullptr) {}

zyndcsSEQ::zyndcsSEQ(zynbIFC* ifc, const zynb_route_t& route) : zyndcsSEQ(ifc, route, nullptr) {}

zyndcsSEQ::zyndcsSEQ(const zynb_route_t& route, zynbPARAM_LIST* params) : zyndcsSEQ(nullptr, route, params) {}

zyndcsSEQ::zyndcsSEQ(zynbIFC* ifc, const zynb_route_t& route, zynbPARAM_LIST* params)
    : zyndcsSEQ0(ifc, route), serverParams_(params) {
  Init_();
}

zyndcsSEQ::~zyndcsSEQ() {
  Log(0, "zyndcsSEQ%d: terminating\n", Instance() + 1);
  if (serverParams_ != nullptr) serverParams_->ClrCtrlList(Instance());
  // The pattern tables are members and go with the object.
  Log(0, "zyndcsSEQ%d: down\n", Instance() + 1);
}

void zyndcsSEQ::Init_() {
  zyndcsSEQ0::NewStatus(kIdle);
  SetErr(kDefaultErrText);
  ClockPeriod(1e-8);
  zyndcsSEQ0::TriggerOn(0);
  zyndcsSEQ0::TimeFactor(1);
  zyndcsSEQ0::RunCtrl(1);
  zyndcsSEQ0::CvtExt(1);
  zyndcsSEQ0::SyncExt(1);
  TrigCtrl(1);
  breakTmo_ = 0;
  breakTmoInvalid_ = 1;
  notStarted_ = 1;

  prg_ = zyndcs_seqp_t{};
  prgValid_ = 0;
  prgImage_.assign(kPrgWords, 0u);
  prgImageKnown_.assign(kPrgWords, 0);

  SoftMon(0);
  for (int m = 1; m <= kNumMonitors; ++m) MonSel(m, 1);

  pdu_.fill(0);
  packets_.fill(0);
  bytesPerPix_.fill(2);

  // Pattern tables: every entry undefined and named after its index; the
  // state stores hold the whole pattern RAM.
  pat_.assign(kNumPat, zyndcs_pat_t{});
  savedPat_.assign(kNumPat, zyndcs_pat_t{});
  for (int i = 0; i < kNumPat; ++i) {
    pat_[i].name = zynbFmt("pattern-%d", i);
    savedPat_[i].name = pat_[i].name;
  }
  patStore_.assign(zyndcs_pat_t::kRamStates, zyndcs_pat_st_t{});
  savedPatStore_.assign(zyndcs_pat_t::kRamStates, zyndcs_pat_st_t{});
  savedPatValid_ = 0;
  clkMaskLow_ = 0xFFFFFFFFu;
  clkMaskHigh_ = 0xFFFFFFFFu;
  initPatLow_ = initPatHigh_ = 0;
  defInitPatLow_ = defInitPatHigh_ = 0;
  initPatSrc_ = 0;
  autoInitMark_ = 0;
}

// ---- life cycle ----

int zyndcsSEQ::Enable(int /*on*/) {
  if (Initialize() != Success()) return Fail_(__LINE__);

  if (initPatSrc_ == 0) {
    Quiet quiet(*this);
    if (InitPat_(static_cast<int>(defInitPatLow_), static_cast<int>(defInitPatHigh_)) != Success()) {
      return Fail_(__LINE__);
    }
  }

  Log(0, SoftMon() != 0 ? "zyndcsSEQ%d: soft-monitor enabled\n" : "zyndcsSEQ%d: soft-monitor disabled\n",
      Instance() + 1);

  // The loader may replace the stored name, so it gets a copy.
  const std::string clkFile = ClkFileName();
  if (!clkFile.empty()) {
    // Judged again as the stored name was judged when it was set;
    // the loader stores the name anew, and it keeps what was judged.
    const zynbJudgedStored judged = ClkJudged();
    {
      const zynbJudgedCheck check(judged, zynbFmt("DET.SEQ%d.CLKFILE", Instance() + 1));
      if (LoadClkFile(clkFile.c_str()) != Success()) return Fail_(__LINE__);
    }
    ClkFileName(ClkFileName(), judged);
  } else if (ResetPatterns_(1) != Success()) {
    return Fail_(__LINE__);
  }

  Log(0, "zyndcsSEQ%d: resetting\n", Instance() + 1);
  const int reset = kCtlReset;
  if (WriteAddr(kRegCtrl, &reset, 1) != Success()) return Fail_(__LINE__);

  if (TriggerMode(TriggerModeValue()) != Success()) return Fail_(__LINE__);

  if (SoftMon() == 0) {
    Quiet quiet(*this);
    // Monitors are a convenience: a board that refuses them still runs.
    for (int m = 1; m <= kNumMonitors; ++m) (void)Monitor(m, MonSel(m));
  }

  // The stored program reloads as stored (nullptr): judged again as its
  // name was judged when it was set (PrgFileName).
  if (!PrgFileName().empty()) {
    if (LoadPrgFile(nullptr) != Success()) return Fail_(__LINE__);
  } else {
    Log(0, "zyndcsSEQ%d: clearing program RAM\n", Instance() + 1);
    if (WriteEmptyPrg_() != Success()) return Fail_(__LINE__);
    if (Sim() != 0 && SimSeqTiming() != Success()) return Fail_(__LINE__);
  }

  if (Stop(1, 1) != Success()) return Fail_(__LINE__);

  for (int ch = 0; ch < kNumChannels; ++ch) {
    if (pdu_[ch] > 0 && SetPdu(pdu_[ch], ch) != 0) return Fail_(__LINE__);
    if (packets_[ch] > 0 && SetPackets(packets_[ch], ch) != 0) return Fail_(__LINE__);
  }
  return Success();
}

int zyndcsSEQ::Disable() {
  if (serverParams_ != nullptr) serverParams_->ClrCtrlList(Instance());
  if (Connected() == 0) return Success();
  if (Stop(1, 1) != Success()) return Fail_(__LINE__);
  Log(0, "zyndcsSEQ%d: clearing program RAM\n", Instance() + 1);
  if (WriteEmptyPrg_() != Success()) return Fail_(__LINE__);
  return Success();
}

int zyndcsSEQ::Reset() {
  initPatLow_ = initPatHigh_ = 0;
  autoInitMark_ = 0;
  notStarted_ = 1;
  NewStatus(kIdle);
  return Success();
}

// ---- defaults of the hooks added by this class ----

int zyndcsSEQ::PrgFile(const char* /*name*/) {
  SetErr("unsupported sequencer program file format");
  return Fail_(__LINE__);
}

int zyndcsSEQ::LookupCB(const char* /*name*/, std::string& /*value*/) { return 0; }

// ---- helpers ----

int zyndcsSEQ::HasTrigModeBit() const {
  const int type = IdentityFields()[0] & 0xF;
  const int r1 = IdentityFields()[1];
  return type == 1 && r1 <= 3 ? 0 : 1;
}

int zyndcsSEQ::HasTrigModeReg() const {
  const int type = IdentityFields()[0] & 0xF;
  const int r1 = IdentityFields()[1];
  const int r2 = IdentityFields()[2] & 0xF;
  const int r3 = (IdentityFields()[2] >> 4) & 0xF;
  if (type != 1) return 0;
  return r1 > 5 || (r1 == 5 && r2 > 6) || (r1 == 5 && r2 == 6 && r3 >= 4) ? 1 : 0;
}

int zyndcsSEQ::FlagBits_(int runCtrl, int cvtExt, int syncExt, int trigger) const {
  int word = 0;
  if (runCtrl == 0) word |= kCtlRunCtrlOff;
  if (cvtExt == 0) word |= kCtlCvtExtOff;
  if (BreakFlag() != 0 && Gen2() != 0) word |= kCtlPause;
  if (syncExt == 0) word |= kCtlSyncExtOff;
  if (trigger != 0 && HasTrigModeBit() != 0) word |= kCtlTrigMode;
  return word;
}

int zyndcsSEQ::FlagBits() const { return FlagBits_(RunCtrlFlag(), CvtExtFlag(), SyncExtFlag(), TriggerFlag()); }

int zyndcsSEQ::Protocol_() const { return Dev() != nullptr ? Dev()->protocol : 0; }

int zyndcsSEQ::Fail_(int line) { return BailOut(kSeqUnit, line); }

bool zyndcsSEQ::PrgImageKnown(int word) const {
  return word >= 0 && word < kPrgWords && prgImageKnown_[static_cast<size_t>(word)] != 0;
}

int zyndcsSEQ::Pdu(int channel) const { return channel >= 0 && channel < kNumChannels ? pdu_[channel] : 0; }

int zyndcsSEQ::Packets(int channel) const {
  return channel >= 0 && channel < kNumChannels ? packets_[channel] : 0;
}

int zyndcsSEQ::BytesPerPix(int channel) const {
  return channel >= 0 && channel < kNumChannels ? bytesPerPix_[channel] : 0;
}

// A background access keeps its failures out of the verbose trace: the
// failure is still returned, and the caller decides whether it matters.
zyndcsSEQ::Quiet::Quiet(zyndcsSEQ& seq) : seq_(seq), verbose_(seq.VerboseLevel()) { seq_.VerboseLevel(0); }

zyndcsSEQ::Quiet::~Quiet() { seq_.VerboseLevel(verbose_); }
