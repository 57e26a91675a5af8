// Controller-module cards of the exposure header. Written today: the
// dictionary look-ups, the sequencers (integration time, mode flags,
// trigger, read-out window) and the clock/bias modules (status and voltage
// file; with the extended header the telemetry refresh and the clock and
// bias tables). The sections of module kinds this server does not have yet
// (SELEX configuration, basic modules, ADC boards, AO camera heads, board
// details) are added with their classes, each as a function in its place.
#include "zyndcsExpHdrCtrl.h"

#include <cctype>
#include <cstdio>

#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbDIC.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxValueText = 127;
constexpr size_t kMaxComment = 127;

std::string Key(const char* group, int n, const char* name) {
  char text[128];
  std::snprintf(text, sizeof text, "DET.%s%d.%s", group, n, name);
  return text;
}

std::string Indexed(const char* group, int n, const char* name, int i) {
  char text[128];
  std::snprintf(text, sizeof text, "DET.%s%d.%s%d", group, n, name, i);
  return text;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Block {
 public:
  Block(zyndcsSRV& s, zynbFITS& h, int telemetry) : s_(s), h_(h), telemetry_(telemetry) {}

  int Run() {
    LookUps();
    if (Sequencers() != 0) return -1;
    return s_.Exposure().extHeader ? ClockBiasExtended() : ClockBiasShort();
  }

 private:
  const zynbPARAM* Look(const char* key) const { return s_.Dictionary().Lookup(key); }
  int Check(int result) { return result == 0 ? 0 : s_.SetErr(h_.ErrText()); }

  // Section 1: the generic entries of the sections, once per call.
  void LookUps() { realDit_ = Look("DET.SEQ.REALDIT"); }

  // Section 2.
  int Sequencers() {
    for (int k = 1; k <= s_.NumSeq(); ++k) {
      zyndcsSEQ0* seq = s_.SeqFn(k - 1);
      if (seq == nullptr || seq->Fits() == 0) continue;
      double dit = seq->RealDit();
      if (dit > 0.0) {
        if (k == 1) s_.Exposure().dit = dit;
      } else if (s_.ParamList() == nullptr || s_.ParamList()->ValDouble(Key("SEQ", k, "DIT").c_str(), dit) != 0) {
        dit = 0.0;
      }
      if (dit > 0.0 && Check(RealDit(k, dit)) != 0) return -1;
      const zyndcs_win_t& win = seq->Win();
      const int sync = seq->Sync();
      if (Check(h_.AddLogical(Key("SEQ", k, "CONT"), seq->Continuous(), "Continuous mode active")) != 0 ||
          Check(h_.AddLogical(Key("SEQ", k, "OPTIMIZE"), seq->Optimize(), "Instruction optimization")) != 0 ||
          Check(h_.AddLogical(Key("SEQ", k, "RUNCTRL"), seq->RunCtrlFlag(), "Run-control active")) != 0 ||
          Check(h_.AddLogical(Key("SEQ", k, "CVTEXT"), seq->CvtExtFlag(), "External convert active")) != 0 ||
          Check(h_.AddLogical(Key("SEQ", k, "SYNCEXT"), seq->SyncExtFlag(), "External SYNC-pulse")) != 0)
        return -1;
      if (seq->Continuous() != 0 && (sync & 2) == 0 &&
          Check(h_.AddLogical(Key("SEQ", k, "SYNC"), sync, "Sequencer synchronized")) != 0)
        return -1;
      if (Check(h_.AddLogical(Key("SEQ", k, "TRIGGER"), seq->TriggerFlag(), "Trigger mode active")) != 0 ||
          Check(h_.Add(Key("SEQ", k, "TRIGMODE"), seq->TriggerModeValue(), "Trigger mode (0=direct,1=shutter)")) != 0 ||
          Check(h_.Add(Key("SEQ", k, "TIMEFAC"), seq->TimeFactorValue(), "Dwell-time factor")) != 0 ||
          Check(h_.Add(Key("SEQ", k, "TIMEADD"), seq->TimeAddValue(), "Dwell-time add value")) != 0 ||
          Check(h_.Add(Key("SEQ", k, "WIN.STRX"), win.strx, "Read-out window start-x")) != 0 ||
          Check(h_.Add(Key("SEQ", k, "WIN.STRY"), win.stry, "Read-out window start-y")) != 0 ||
          Check(h_.Add(Key("SEQ", k, "WIN.NX"), win.nx, "Read-out window NX")) != 0 ||
          Check(h_.Add(Key("SEQ", k, "WIN.NY"), win.ny, "Read-out window NY")) != 0 ||
          Check(h_.Add(Key("SEQ", k, "WIN.ROT"), win.rot, "[deg] Read-out window rotation")) != 0)
        return -1;
    }
    return 0;
  }

  // DET.SEQ<k>.REALDIT: the configured number of DIT decimals wins over
  // the dictionary's format.
  int RealDit(int k, double dit) {
    const std::string key = Key("SEQ", k, "REALDIT");
    const char* comment = "[s] Actual integration time";
    const int decimals = s_.SysCfg().ditDecimals;
    if (decimals < 1) return zyndcsHdrDicCard(h_, key, dit, realDit_, false, "%.7f", comment);
    const std::string format = zynbFmt("%%.%df", decimals);
    if (realDit_ == nullptr) return h_.Add(key + format, dit, comment);
    if (realDit_->HeaderAttr() == 0) return 0;
    return h_.AddFree(key, zynbStrCut(zynbFmt(format.c_str(), dit), kMaxValueText), realDit_->Comment());
  }

  // Section 7 without the extended header.
  int ClockBiasShort() {
    for (int k = 1; k <= s_.NumCldc(); ++k) {
      zyndcsCLDC0* m = s_.CldcFn(k - 1);
      if (m == nullptr || m->Fits() == 0) continue;
      if (StatusAndFile(k, *m) != 0) return -1;
    }
    return 0;
  }

  int StatusAndFile(int k, zyndcsCLDC0& m) {
    if (Check(h_.Add(Key("CLDC", k, "STATUS"), std::string_view(m.VStatusString()), "Output status")) != 0 ||
        Check(h_.Add(Key("CLDC", k, "FILE"), std::string_view(BaseName(m.CfgFile())), "Voltage configuration file")) != 0)
      return -1;
    return 0;
  }

  // Section 7 with the extended header: 7a look-ups, 7d telemetry
  // refresh, 7f status and voltage tables.
  int ClockBiasExtended() {
    clkLo_ = Look("DET.CLDC.CLKLO");
    clkLoT_ = Look("DET.CLDC.CLKLOT");
    clkHi_ = Look("DET.CLDC.CLKHI");
    clkHiT_ = Look("DET.CLDC.CLKHIT");
    dc_ = Look("DET.CLDC.DC");
    dcT_ = Look("DET.CLDC.DCT");
    currT_ = Look("DET.CLDC.CURRT");
    if (Refresh() != 0) return -1;
    for (int k = 1; k <= s_.NumCldc(); ++k) {
      zyndcsCLDC0* m = s_.CldcFn(k - 1);
      if (m == nullptr || m->Fits() == 0) continue;
      if (StatusAndFile(k, *m) != 0 || Clocks(k, *m) != 0 || Biases(k, *m) != 0) return -1;
    }
    return 0;
  }

  // 7d. The boards that keep a stale mark (standard and VARU boards and
  // kinds 9, 11, 15, 17) are read only when their telemetry is stale; the
  // clock/bias class keeps no such mark yet, so they carry the values they
  // last read. Every other kind is read whenever it may be read.
  int Refresh() {
    if (telemetry_ == 0) return 0;
    for (int k = 1; k <= s_.NumCldc(); ++k) {
      zyndcsCLDC0* m = s_.CldcFn(k - 1);
      if (m == nullptr || m->Fits() == 0) continue;
      const int kind = m->ModKind();
      if ((kind & 0xffff) == 3 || kind == 9 || kind == 11 || kind == 15 || kind == 17) continue;
      s_.Verbose("zyndcsSRV: reading telemetry of CLDC module %d\n", k);
      if (m->Snapshot() != m->Success()) return s_.SetErr(m->ErrMsg());
    }
    return 0;
  }

  int Clocks(int k, const zyndcsCLDC0& m) {
    const zyndcsCLDC0::ClkTable* clk = m.Clk();
    const zyndcsCLDC0::ClkTelCache* tel = m.ClkTel();
    if (clk == nullptr) return 0;
    for (int c = 1; c <= m.NumClk() && c <= zyndcsCLDC0::kMaxClk; ++c) {
      const zyndcs_clk_t& entry = (*clk)[static_cast<size_t>(c - 1)];
      if (!entry.used) continue;
      const auto i = static_cast<size_t>(c - 1);
      const zyndcs_dc_t& lo = entry.level[0];
      const zyndcs_dc_t& hi = entry.level[1];
      if (Check(h_.Add(Indexed("CLDC", k, "CLKLONM", c), std::string_view(lo.name), "Name of clock low")) != 0 ||
          Check(zyndcsHdrDicCard(h_, Indexed("CLDC", k, "CLKLO", c), lo.value, clkLo_, true, "%.3f",
                                 "[V] Setup value for clock low")) != 0)
        return -1;
      if (lo.telChan >= 0 && tel != nullptr &&
          Check(zyndcsHdrDicCard(h_, Indexed("CLDC", k, "CLKLOT", c), (*tel)[i][0], clkLoT_, true, "%.3f",
                                 "[V] Telemetry value clock-lo")) != 0)
        return -1;
      if (Check(h_.Add(Indexed("CLDC", k, "CLKHINM", c), std::string_view(hi.name), "Name of clock high")) != 0 ||
          Check(zyndcsHdrDicCard(h_, Indexed("CLDC", k, "CLKHI", c), hi.value, clkHi_, true, "%.3f",
                                 "[V] Setup value for clock high")) != 0)
        return -1;
      if (hi.telChan >= 0 && tel != nullptr &&
          Check(zyndcsHdrDicCard(h_, Indexed("CLDC", k, "CLKHIT", c), (*tel)[i][1], clkHiT_, true, "%.3f",
                                 "[V] Telemetry value clock-hi")) != 0)
        return -1;
    }
    return 0;
  }

  int Biases(int k, zyndcsCLDC0& m) {
    const zyndcsCLDC0::DcTable* dc = m.DC();
    const zyndcsCLDC0::DcTelCache* tel = m.DcTel();
    if (dc == nullptr) return 0;
    for (int d = 1; d <= m.NumDC() && d <= zyndcsCLDC0::kMaxDC; ++d) {
      const auto i = static_cast<size_t>(d - 1);
      const zyndcs_dc_t& entry = (*dc)[i];
      if (!entry.used) continue;
      const double current = m.TelCurrent(d - 1);
      // The bias class keeps no unit yet: volts.
      const std::string unit;
      if (Check(h_.Add(Indexed("CLDC", k, "DCNM", d), std::string_view(entry.name), "Name of bias voltage")) != 0 ||
          Check(zyndcsHdrDicCard(h_, Indexed("CLDC", k, "DC", d), entry.value, dc_, true, "%.3f",
                                 BiasComment(dc_, unit, "Bias voltage setup value"), true)) != 0)
        return -1;
      if (entry.telChan < 0 || tel == nullptr) continue;
      if (Check(zyndcsHdrDicCard(h_, Indexed("CLDC", k, "DCT", d), (*tel)[i], dcT_, true, "%.3f",
                                 BiasComment(dcT_, unit, "Telemetry value bias"), true)) != 0)
        return -1;
      if (m.CurrentFlag() != 0 && Check(zyndcsHdrDicCard(h_, Indexed("CLDC", k, "CURRT", d), current, currT_, true,
                                                         "%.6f", "[A] Current-telemetry")) != 0)
        return -1;
    }
    return 0;
  }

  // The comment of a bias card: the unit (volts when empty) in brackets,
  // taking the place of the entry comment's own bracket.
  static std::string BiasComment(const zynbPARAM* entry, const std::string& unit, const char* text) {
    if (entry == nullptr) return zynbFmt("[%s] %s", unit.empty() ? "V" : unit.c_str(), text);
    const std::string& own = entry->Comment();
    if (unit.empty()) return own;
    if (!own.empty() && own.front() == '[')
      return zynbStrCut("[" + unit + "]" + (own.size() > 3 ? own.substr(3) : std::string()), kMaxComment);
    return zynbStrCut("[" + unit + "] " + own, kMaxComment);
  }

  zyndcsSRV& s_;
  zynbFITS& h_;
  int telemetry_;
  const zynbPARAM* realDit_ = nullptr;
  const zynbPARAM* clkLo_ = nullptr;
  const zynbPARAM* clkLoT_ = nullptr;
  const zynbPARAM* clkHi_ = nullptr;
  const zynbPARAM* clkHiT_ = nullptr;
  const zynbPARAM* dc_ = nullptr;
  const zynbPARAM* dcT_ = nullptr;
  const zynbPARAM* currT_ = nullptr;
};

}  // namespace

bool zyndcsHdrFloatFormat(std::string_view format) {
  size_t i = 0;
  if (i >= format.size() || format[i] != '%') return false;
  ++i;
  while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
  size_t digits = 0;
  while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])) != 0 && digits < 2) ++i, ++digits;
  if (i < format.size() && format[i] == '.') {
    ++i;
    digits = 0;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])) != 0 && digits < 2) ++i, ++digits;
  }
  return i + 1 == format.size() && std::string_view("eEfFgG").find(format[i]) != std::string_view::npos;
}

int zyndcsHdrDicCard(zynbFITS& header, const std::string& key, double value, const zynbPARAM* entry, bool useAlways,
                     const char* defaultFormat, const std::string& comment, bool commentAlways) {
  if (entry == nullptr) return header.Add(key + defaultFormat, value, comment);
  if (!useAlways && entry->HeaderAttr() == 0) return 0;
  const std::string format = zyndcsHdrFloatFormat(entry->Format()) ? entry->Format() : std::string(defaultFormat);
  const std::string text = zynbStrCut(zynbFmt(format.c_str(), value), kMaxValueText);
  return header.AddFree(key, text, commentAlways ? comment : entry->Comment());
}

int zyndcsExpHdrCtrl(zyndcsSRV& server, zynbFITS& header, int telemetry) {
  if (server.Controller() == nullptr) return 0;
  return Block(server, header, telemetry).Run();
}
