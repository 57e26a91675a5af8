// Status keywords of the sequencers (DET.SEQ).
//
// Sequencer i (the family level; none: 1) is SeqFn(i-1): the ASIC module
// when the system has them, else the sequencer module. Its settings, files
// and status answer through the sequencer interface (zyndcsSEQ0). The
// keywords of the pattern RAM, the clock mask, the monitors and the data
// link belong to the sequencer module itself: they need a sequencer module
// of the controller and use the controller's sequencer i, never the ASIC
// module; without one (or when the module is of another class) they are
// left to the dispatcher's fallbacks (found 0).
//
// Register reads happen only while the module's interface is connected;
// a status read of a sequencer refreshes its status code, nothing else
// changes.
#include <cstdint>
#include <string>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsValueText.h"
#include "zyndcsSrvStatusKit.h"

namespace {

using zyndcs_status::Key;

// The 32 binary digits of `word`, most significant first.
std::string Bits(uint32_t word) {
  std::string out(32, '0');
  for (int b = 0; b < 32; ++b)
    if ((word >> (31 - b)) & 1u) out[static_cast<size_t>(b)] = '1';
  return out;
}

// A 64-bit pattern as a quoted text of 64 binary digits, high word first.
std::string Pattern(int high, int low) {
  return zyndcsQuoted(Bits(static_cast<uint32_t>(high)) + Bits(static_cast<uint32_t>(low)));
}

std::string HexWord(int word) { return zynbFmt("0x%08x", static_cast<unsigned>(word)); }

// The answers from the sequencer interface; false for a keyword it does
// not hold.
bool SettingValue(const zyndcsSEQ0& seq, const std::string& name, std::string& out) {
  struct FlagKey {
    const char* key;
    int (*get)(const zyndcsSEQ0&);
  };
  static const FlagKey kFlags[] = {
      {"DET.SEQ.TIMAUTO", [](const zyndcsSEQ0& s) { return s.TimAuto(); }},
      {"DET.SEQ.FITS", [](const zyndcsSEQ0& s) { return s.Fits(); }},
      {"DET.SEQ.AUTOSTOP", [](const zyndcsSEQ0& s) { return s.AutoStop(); }},
      {"DET.SEQ.CONT", [](const zyndcsSEQ0& s) { return s.Continuous(); }},
      {"DET.SEQ.OPTIMIZE", [](const zyndcsSEQ0& s) { return s.Optimize(); }},
      {"DET.SEQ.TRIGGER", [](const zyndcsSEQ0& s) { return s.TriggerFlag(); }},
      {"DET.SEQ.TRIGCTRL", [](const zyndcsSEQ0& s) { return s.TrigCtrl(); }},
      {"DET.SEQ.RUNCTRL", [](const zyndcsSEQ0& s) { return s.RunCtrlFlag(); }},
      {"DET.SEQ.CVTEXT", [](const zyndcsSEQ0& s) { return s.CvtExtFlag(); }},
      {"DET.SEQ.SYNCEXT", [](const zyndcsSEQ0& s) { return s.SyncExtFlag(); }},
      {"DET.SEQ.TIMESIM", [](const zyndcsSEQ0& s) { return s.TimeSim(); }},
      // The reported synchronisation is bit 0 of the setting.
      {"DET.SEQ.SYNC", [](const zyndcsSEQ0& s) { return s.Sync() & 1; }},
  };
  for (const FlagKey& k : kFlags)
    if (name == k.key) {
      out = zyndcsTF(k.get(seq) != 0);
      return true;
    }

  struct IntKey {
    const char* key;
    int (*get)(const zyndcsSEQ0&);
  };
  static const IntKey kInts[] = {
      {"DET.SEQ.TRIGMODE", [](const zyndcsSEQ0& s) { return s.TriggerModeValue(); }},
      {"DET.SEQ.TIMEFAC", [](const zyndcsSEQ0& s) { return s.TimeFactorValue(); }},
      {"DET.SEQ.TIMEADD", [](const zyndcsSEQ0& s) { return s.TimeAddValue(); }},
      {"DET.SEQ.WIN.ROT", [](const zyndcsSEQ0& s) { return s.Win().rot; }},
      {"DET.SEQ.WIN.STRX", [](const zyndcsSEQ0& s) { return s.Win().strx; }},
      {"DET.SEQ.WIN.STRY", [](const zyndcsSEQ0& s) { return s.Win().stry; }},
      {"DET.SEQ.WIN.NX", [](const zyndcsSEQ0& s) { return s.Win().nx; }},
      {"DET.SEQ.WIN.NY", [](const zyndcsSEQ0& s) { return s.Win().ny; }},
  };
  for (const IntKey& k : kInts)
    if (name == k.key) {
      out = std::to_string(k.get(seq));
      return true;
    }

  if (name == "DET.SEQ.NAME") out = zyndcsQuoted(seq.Name());
  else if (name == "DET.SEQ.DEVIDX") out = std::to_string(seq.Dev() != nullptr ? seq.Dev()->Instance() + 1 : 0);
  else if (name == "DET.SEQ.BOARDID") out = std::to_string(seq.Route().Board());
  else if (name == "DET.SEQ.ROUTE") out = zyndcsQuoted(zyndcs_status::RouteText(seq.Route()));
  else if (name == "DET.SEQ.TIM") out = zynbFmt("%.7f", seq.PulseTime());
  else if (name == "DET.SEQ.CLOCK") out = zynbFmt("%.3E", seq.ClockPeriod());
  else if (name == "DET.SEQ.CLKFILE") out = zyndcsQuoted(seq.ClkFileName());
  else if (name == "DET.SEQ.PRGFILE") out = zyndcsQuoted(seq.PrgFileName());
  else return false;
  return true;
}

}  // namespace

int zyndcsSRV::StatusSEQ_(const char* key, std::string& out, int* found) {
  int dummy = 0;
  int& hit = found != nullptr ? *found : dummy;
  hit = 1;
  if (ctrl_ == nullptr) {
    hit = 0;
    return SetErr("no controller instance");
  }
  Key parts;
  std::string error;
  if (zyndcs_status::Parse(key, parts, error) != 0) {
    hit = 0;
    return Err("invalid keyword - %s", error.c_str());
  }
  const int i = parts.Module();
  if (i > numSeq_) {
    hit = 0;
    return SetErr(numSeq_ < 1 ? "no sequencer module configured" : "DET.SEQi index out of range");
  }
  zyndcsSEQ0* seq = SeqFn(i - 1);
  if (seq == nullptr) {
    hit = 0;
    return 0;
  }
  const std::string& name = parts.name;
  const int m = parts.Level(2);
  const int k = parts.Level(3);

  if (name == "DET.SEQ.GROUP" || name == "DET.SEQ.SPEC") {
    const zyndcs_seq_cfg_t& entry = syscfg_->seq[static_cast<size_t>(i - 1)];
    out = zyndcsQuoted(name == "DET.SEQ.GROUP" ? entry.group : entry.specName);
    return 0;
  }
  if (name == "DET.SEQ" || name == "DET.SEQ.STATUS") {
    // Every connected sequencer refreshes its status code first, so that
    // the text reflects the hardware.
    for (int j = 0; j < numSeq_; ++j) {
      zyndcsSEQ0* other = SeqFn(j);
      if (other == nullptr || other->Connected() == 0) continue;
      if (other->Status(nullptr) != other->Success()) return SetErr(other->ErrText());
    }
    out = zyndcsQuoted(seq->StatusString());
    return 0;
  }
  if (name == "DET.SEQ.REGSTAT" || name == "DET.SEQ.WAITING") {
    int reg = 0;
    if (seq->Connected() != 0 && seq->Status(&reg) != seq->Success()) return SetErr(seq->ErrText());
    out = name == "DET.SEQ.REGSTAT" ? HexWord(reg) : zyndcsTF((reg & zyndcsSEQ::kStatWaiting) != 0);
    return 0;
  }
  if (name == "DET.SEQ.TEMP") {
    double celsius = 0.0;
    if (seq->Temperature(&celsius) != seq->Success()) return SetErr(seq->ErrText());
    out = zynbFmt("%.2f", celsius);
    return 0;
  }
  if (name == "DET.SEQ.CONVERT") {
    if (m != 1 && m != 2) return SetErr("strobe number out of range - must be 1 or 2");
    out = zyndcsTF(seq->ConvertFlag(m) != 0);
    return 0;
  }
  if (name == "DET.SEQ.REALDIT") {
    // The DIT the loaded program gives; before a program gave one, the
    // run-time parameter of this sequencer's DIT.
    double dit = seq->RealDit();
    if (dit <= 0.0) {
      const zynbPARAM* param = paramList_->Get(zynbFmt("DET.SEQ%d.DIT", i));
      double value = 0.0;
      if (param != nullptr && param->ValDouble(value) == 0) dit = value;
    }
    const int decimals = syscfg_->ditDecimals;
    out = decimals < 1 ? zynbFmt("%.7f", dit) : zynbFmt(zynbFmt("%%.%df", decimals).c_str(), dit);
    return 0;
  }
  if (SettingValue(*seq, name, out)) return 0;

  // Keywords of the controller's sequencer module i.
  if (ctrl_->seq.Count() < 1) {
    hit = 0;
    return 0;
  }
  zyndcsSEQ0* base = ctrl_->seq[i - 1];
  if (base == nullptr) {
    hit = 0;
    return 0;
  }
  if (name == "DET.SEQ.SOFTMON") {
    out = zyndcsTF(base->SoftMon() != 0);
    return 0;
  }
  if (name == "DET.SEQ.AUTOINIT") {
    out = zyndcsTF(base->AutoInit() != 0);
    return 0;
  }
  if (name == "DET.SEQ.MON") {
    if (m < 1 || m > zyndcsSEQ::kNumMonitors)
      return Err("%s - monitor number out of range [1,3]", key != nullptr ? key : "");
    out = std::to_string(base->MonSel(m));
    return 0;
  }

  auto* mod = dynamic_cast<zyndcsSEQ*>(base);
  if (mod == nullptr) {
    // Another sequencer class.
    hit = 0;
    return 0;
  }
  if (name.rfind("DET.SEQ.SLX", 0) == 0) {
    // The readout-mode shift configuration (SELEX); its item is the index
    // of the fourth component (DET.SEQ.SLX.DCOL3).
    int known = 1;
    if (mod->SlxStatus(name, k, out, &known) != mod->Success()) return SetErr(mod->ErrText());
    hit = known;
    return 0;
  }
  auto fail = [&] { return SetErr(mod->ErrText()); };
  if (name == "DET.SEQ.CLK") {
    out = zyndcsTF(mod->ClkState(m) != 0);
    return 0;
  }
  if (name == "DET.SEQ.PDU" || name == "DET.SEQ.PACKETS" || name == "DET.SEQ.BPIX") {
    int size = 0;
    int count = 0;
    int bytes = 0;
    if (mod->GetFramCfg(&size, &count, &bytes, (m < 1 ? 1 : m) - 1) != mod->Success()) return fail();
    out = std::to_string(name == "DET.SEQ.PDU" ? size : name == "DET.SEQ.PACKETS" ? count : bytes);
    return 0;
  }
  if (name == "DET.SEQ.INITPAT") {
    out = Pattern(mod->InitPatHigh(), mod->InitPatLow());
    return 0;
  }
  if (name == "DET.SEQ.INITLOW" || name == "DET.SEQ.INITHIGH") {
    out = HexWord(name == "DET.SEQ.INITLOW" ? mod->InitPatLow() : mod->InitPatHigh());
    return 0;
  }
  if (name == "DET.SEQ.FIRSTPAT" || name == "DET.SEQ.LASTPAT") {
    int low = 0;
    int high = 0;
    const int result = name == "DET.SEQ.FIRSTPAT" ? mod->FirstPat(&low, &high) : mod->LastPat(&low, &high);
    if (result != mod->Success()) return fail();
    out = Pattern(high, low);
    return 0;
  }
  if (name == "DET.SEQ.PAT.STATLOW" || name == "DET.SEQ.PAT.STATHIGH") {
    int low = 0;
    int high = 0;
    if (mod->GetState(&low, &high, m, k) != mod->Success()) return fail();
    out = HexWord(name == "DET.SEQ.PAT.STATLOW" ? low : high);
    return 0;
  }
  hit = 0;
  return 0;
}
