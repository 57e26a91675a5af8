// Controller-module cards of the clock/bias modules. Without the extended
// header: output status and voltage file. With it: the telemetry refresh,
// the board details (name, type, differential outputs and offsets, the C24
// banks, the VARU conversion, the board telemetry), then per module the
// status, file, DAC conversion and the complete clock and bias tables.
#include <string>

#include "zyn/core/zyndcsC24.h"
#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsExpHdrBlock.h"
#include "zyndcsExpHdrCtrl.h"
#include "zynb/zynbDIC.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxComment = 127;
constexpr int kVaruFlag = 0x10000;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The standard board and its VARU variant.
bool StandardKind(int kind) { return (kind & ~kVaruFlag) == 3; }

}  // namespace

// Section 7 without the extended header.
int zyndcsExpHdrBlock::ClockBiasShort() {
  for (int k = 1; k <= s_.NumCldc(); ++k) {
    zyndcsCLDC0* m = s_.CldcFn(k - 1);
    if (m == nullptr || m->Fits() == 0) continue;
    if (StatusAndFile(k, *m) != 0) return -1;
  }
  return 0;
}

int zyndcsExpHdrBlock::StatusAndFile(int k, zyndcsCLDC0& m) {
  if (Check(h_.Add(Key("CLDC", k, "STATUS"), std::string_view(m.VStatusString()), "Output status")) != 0 ||
      Check(h_.Add(Key("CLDC", k, "FILE"), std::string_view(BaseName(m.CfgFile())), "Voltage configuration file")) != 0)
    return -1;
  return 0;
}

// The extended clock/bias part: the camera heads' phase levels and the
// basic modules' telemetry come first, then the telemetry refresh, the
// board details and, per module, its status, conversion, clocks and biases.
int zyndcsExpHdrBlock::ClockBiasExtended() {
  if (PhaseLevels() != 0 || BasicModuleTelemetry() != 0 || Refresh() != 0 || BoardDetails() != 0) return -1;
  for (int k = 1; k <= s_.NumCldc(); ++k) {
    zyndcsCLDC0* m = s_.CldcFn(k - 1);
    if (m == nullptr || m->Fits() == 0) continue;
    if (StatusAndFile(k, *m) != 0 || Conversion(k, *m) != 0 || Clocks(k, *m) != 0 || Biases(k, *m) != 0) return -1;
  }
  return 0;
}

// A module is read only with a telemetry request and when enabled; the
// kinds that keep their telemetry only while it is stale (their
// voltages-changed flag), every other kind each time. A successful
// snapshot clears the mark; going online takes the snapshot already
// (zyndcsSRV::CldcTelemetryOnline_), so the first exposure after it does
// not wait for the telemetry. A module whose link is not online is not read:
// its registers cannot answer, and the header is still written (a dump
// before "online") with the values it last read; it stays stale, so it is
// read once it can be.
int zyndcsExpHdrBlock::Refresh() {
  for (int k = 1; k <= s_.NumCldc(); ++k) {
    zyndcsCLDC0* m = s_.CldcFn(k - 1);
    if (m == nullptr) continue;
    if (!m->KeepsTelemetry()) m->VoltChanged(1);
    if (telemetry_ == 0 || m->Fits() == 0 || m->Connected() == 0 || m->VoltChanged() == 0) continue;
    s_.Verbose("zyndcsSRV: reading telemetry of CLDC module %d\n", k);
    if (m->Snapshot() != m->Success()) return s_.SetErr(m->ErrMsg());
    m->VoltChanged(0);
  }
  return 0;
}

// Board details of the controller's own clock/bias modules (not the
// ASIC modules in that role).
int zyndcsExpHdrBlock::BoardDetails() {
  const zyndcsCTRL& ctrl = *s_.Controller();
  for (int x = 1; x <= ctrl.cldc.Count(); ++x) {
    zyndcsCLDC0* m = ctrl.cldc[x - 1];
    if (m == nullptr || m->Fits() == 0) continue;
    // The configured name, then the board kind as the system configuration
    // names it (its DET.CLDCi.SPEC entry).
    const std::string kind = s_.GetCldcType(x - 1);
    if (Check(h_.Add(Key("CLDC", x, "NAME"), std::string_view(m->Name()), "Module name")) != 0 ||
        Check(h_.Add(Key("CLDC", x, "SPEC"), std::string_view(kind), "Type specification")) != 0)
      return -1;
    if (Offsets(x, *m) != 0 || C24Banks(x, *m) != 0 || Varu(x, *m) != 0 || BoardTelemetry(x, *m) != 0) return -1;
  }
  return 0;
}

// Differential outputs and global offsets of the standard boards (with or
// without VARU) and the AO bias board.
int zyndcsExpHdrBlock::Offsets(int x, zyndcsCLDC0& m) {
  const int kind = m.ModKind();
  auto* board = dynamic_cast<zyndcsCLDC*>(&m);
  if (board == nullptr || !(StandardKind(kind) || kind == 9)) return 0;
  const zynbPARAM* preamp = Look("DET.CLDC.PREAMP");
  const zynbPARAM* diode = Look("DET.CLDC.DIODE");
  const zynbPARAM* clkOff = Look("DET.CLDC.CLKOFF");
  const zynbPARAM* dcOff = Look("DET.CLDC.DCOFF");
  if (Dic(Key("CLDC", x, "PREAMP"), board->Preamp(), preamp, false, "%.3f", "[V] Preamplifier offset") != 0 ||
      Dic(Key("CLDC", x, "DIODE"), board->Diode(), diode, false, "%.3f", "[V] Diode bias") != 0 ||
      Dic(Key("CLDC", x, "CLKOFF"), board->OffsetClk(), clkOff, false, "%.3f", "[V] Clock voltage offset") != 0 ||
      Dic(Key("CLDC", x, "DCOFF"), board->OffsetDC(), dcOff, false, "%.3f", "[V] Bias voltage offset") != 0)
    return -1;
  return 0;
}

// The C24 clock board's fast and slow banks and slow-clock slew limits.
int zyndcsExpHdrBlock::C24Banks(int x, zyndcsCLDC0& m) {
  auto* c24 = dynamic_cast<zyndcsC24*>(&m);
  if (c24 == nullptr || m.ModKind() != 22) return 0;
  const zynbPARAM* fastLimit = Look("DET.CLDC.FBANK.LIMIT");
  for (int b = 1; b <= zyndcsC24::kBanks; ++b) {
    const zyndcsC24::FastBank& bank = c24->Fast()[static_cast<size_t>(b - 1)];
    const std::string prefix = Indexed("CLDC", x, "FBANK", b);
    if (Check(h_.AddLogical(prefix + ".ENA", bank.enabled, "Fast clock bank enable")) != 0 ||
        Dic(prefix + ".LIMIT", bank.limit, fastLimit, false, "%.6f", "Fast bank slew rate limit") != 0)
      return -1;
  }
  for (int b = 1; b <= zyndcsC24::kBanks; ++b) {
    const zyndcsC24::SlowBank& bank = c24->Slow()[static_cast<size_t>(b - 1)];
    const std::string prefix = Indexed("CLDC", x, "PBANK", b);
    if (Check(h_.AddLogical(prefix + ".ENA", bank.enabled, "Phys. slow clock bank enable")) != 0 ||
        Check(h_.Add(prefix + ".SOURCE", bank.source, "Phys. slow clock bank source")) != 0)
      return -1;
  }
  const zynbPARAM* rising = Look("DET.CLDC.SCLK.RELIMIT");
  const zynbPARAM* falling = Look("DET.CLDC.SCLK.FELIMIT");
  for (int c = 1; c <= zyndcsC24::kSlowClocks; ++c) {
    const zyndcsC24::SlowClock& clock = c24->SlowClocks()[static_cast<size_t>(c - 1)];
    const std::string prefix = Indexed("CLDC", x, "SCLK", c);
    if (Dic(prefix + ".RELIMIT", clock.rising, rising, false, "%.6f", "Slow clock RE slew rate limit") != 0 ||
        Dic(prefix + ".FELIMIT", clock.falling, falling, false, "%.6f", "Slow clock FE slew rate limit") != 0)
      return -1;
  }
  return 0;
}

// The high-voltage conversion of the VARU variant.
int zyndcsExpHdrBlock::Varu(int x, zyndcsCLDC0& m) {
  auto* board = dynamic_cast<zyndcsCLDC*>(&m);
  if (board == nullptr || (m.ModKind() & kVaruFlag) == 0) return 0;
  const zynbPARAM* gain = Look("DET.CLDC.LBNLGN");
  const zynbPARAM* offset = Look("DET.CLDC.LBNLOFF");
  const zynbPARAM* telGain = Look("DET.CLDC.LBNLTGN");
  const zynbPARAM* telOffset = Look("DET.CLDC.LBNLTOFF");
  if (Dic(Key("CLDC", x, "LBNLGN"), board->LbnlGn(), gain, false, "%.4f", "VARU high voltage gain") != 0 ||
      Dic(Key("CLDC", x, "LBNLOFF"), board->LbnlOff(), offset, false, "%.3f", "[V] VARU high voltage offset") != 0 ||
      Dic(Key("CLDC", x, "LBNLTGN"), board->LbnlTGn(), telGain, false, "%.4f", "VARU high voltage tel gain") != 0 ||
      Dic(Key("CLDC", x, "LBNLTOFF"), board->LbnlTOff(), telOffset, false, "%.3f",
          "[V] VARU high voltage tel offset") != 0)
    return -1;
  return 0;
}

// The board's own telemetry table, on boards that have one: a revision
// above 5, or a firmware board.
int zyndcsExpHdrBlock::BoardTelemetry(int x, zyndcsCLDC0& m) {
  auto* board = dynamic_cast<zyndcsCLDC*>(&m);
  if (board == nullptr) return 0;
  const int kind = m.ModKind();
  if (!(board->Revision() > 5 || kind == 15 || kind == 19 || kind == 21 || kind == 22)) return 0;
  const zynbPARAM* entry = Look("DET.CLDC.TEL");
  const auto& table = board->IntTel();
  for (size_t t = 0; t < table.size() && t < static_cast<size_t>(zyndcsCLDC::kIntTelEntries); ++t) {
    const zyndcs_itel_t& channel = table[t];
    if (channel.name.empty()) continue;
    const std::string comment = zynbStrCut(zynbFmt("[%s] %s", channel.unit.c_str(), channel.name.c_str()),
                                           zyndcsExpHdrBlock::kMaxTelComment);
    if (Dic(Indexed("CLDC", x, "TEL", static_cast<int>(t) + 1), channel.value, entry, false, "%.6f", comment,
            true) != 0)
      return -1;
  }
  return 0;
}

// The DAC conversion of the standard boards (with or without VARU).
int zyndcsExpHdrBlock::Conversion(int k, zyndcsCLDC0& m) {
  if (!StandardKind(m.ModKind())) return 0;
  if (Check(h_.Add(Key("CLDC", k, "CVOFF") + "%.4f", m.CvOff(), "Conversion DAC offset")) != 0 ||
      Check(h_.Add(Key("CLDC", k, "CVG1") + "%.4f", m.Cvg1(), "DAC conversion gain")) != 0 ||
      Check(h_.Add(Key("CLDC", k, "CVG2") + "%.4f", m.Cvg2(), "DAC conversion gain")) != 0)
    return -1;
  return 0;
}

int zyndcsExpHdrBlock::Clocks(int k, const zyndcsCLDC0& m) {
  const zyndcsCLDC0::ClkTable* clk = m.Clk();
  const zyndcsCLDC0::ClkTelCache* tel = m.ClkTel();
  if (clk == nullptr) return 0;
  const zynbPARAM* lo = Look("DET.CLDC.CLKLO");
  const zynbPARAM* loT = Look("DET.CLDC.CLKLOT");
  const zynbPARAM* hi = Look("DET.CLDC.CLKHI");
  const zynbPARAM* hiT = Look("DET.CLDC.CLKHIT");
  for (int c = 1; c <= m.NumClk() && c <= zyndcsCLDC0::kMaxClk; ++c) {
    const zyndcs_clk_t& entry = (*clk)[static_cast<size_t>(c - 1)];
    if (!entry.used) continue;
    const auto i = static_cast<size_t>(c - 1);
    const zyndcs_dc_t& low = entry.level[0];
    const zyndcs_dc_t& high = entry.level[1];
    if (Check(h_.Add(Indexed("CLDC", k, "CLKLONM", c), std::string_view(low.name), "Name of clock low")) != 0 ||
        Dic(Indexed("CLDC", k, "CLKLO", c), low.value, lo, true, "%.3f", "[V] Setup value for clock low") != 0)
      return -1;
    if (low.telChan >= 0 && tel != nullptr &&
        Dic(Indexed("CLDC", k, "CLKLOT", c), (*tel)[i][0], loT, true, "%.3f", "[V] Telemetry value clock-lo") != 0)
      return -1;
    if (Check(h_.Add(Indexed("CLDC", k, "CLKHINM", c), std::string_view(high.name), "Name of clock high")) != 0 ||
        Dic(Indexed("CLDC", k, "CLKHI", c), high.value, hi, true, "%.3f", "[V] Setup value for clock high") != 0)
      return -1;
    if (high.telChan >= 0 && tel != nullptr &&
        Dic(Indexed("CLDC", k, "CLKHIT", c), (*tel)[i][1], hiT, true, "%.3f", "[V] Telemetry value clock-hi") != 0)
      return -1;
  }
  return 0;
}

int zyndcsExpHdrBlock::Biases(int k, zyndcsCLDC0& m) {
  const zyndcsCLDC0::DcTable* dc = m.DC();
  const zyndcsCLDC0::DcTelCache* tel = m.DcTel();
  if (dc == nullptr) return 0;
  const zynbPARAM* set = Look("DET.CLDC.DC");
  const zynbPARAM* measured = Look("DET.CLDC.DCT");
  const zynbPARAM* current = Look("DET.CLDC.CURRT");
  for (int d = 1; d <= m.NumDC() && d <= zyndcsCLDC0::kMaxDC; ++d) {
    const auto i = static_cast<size_t>(d - 1);
    const zyndcs_dc_t& entry = (*dc)[i];
    if (!entry.used) continue;
    const double amps = m.TelCurrent(d - 1);
    if (Check(h_.Add(Indexed("CLDC", k, "DCNM", d), std::string_view(entry.name), "Name of bias voltage")) != 0 ||
        Dic(Indexed("CLDC", k, "DC", d), entry.value, set, true, "%.3f",
            zyndcsHdrBiasComment(set, entry.unit, "Bias voltage setup value"), true) != 0)
      return -1;
    if (entry.telChan < 0 || tel == nullptr) continue;
    if (Dic(Indexed("CLDC", k, "DCT", d), (*tel)[i], measured, true, "%.3f",
            zyndcsHdrBiasComment(measured, entry.unit, "Telemetry value bias"), true) != 0)
      return -1;
    if (m.CurrentFlag() != 0 &&
        Dic(Indexed("CLDC", k, "CURRT", d), amps, current, true, "%.6f", "[A] Current-telemetry") != 0)
      return -1;
  }
  return 0;
}

std::string zyndcsHdrBiasComment(const zynbPARAM* entry, const std::string& unit, const char* text) {
  if (entry == nullptr) return zynbFmt("[%s] %s", unit.empty() ? "V" : unit.c_str(), text);
  const std::string& own = entry->Comment();
  if (unit.empty()) return own;
  std::string comment = "[";
  comment.append(unit);
  if (!own.empty() && own.front() == '[') {
    comment.append("]");
    if (own.size() > 3) comment.append(own, 3);
  } else {
    comment.append("] ");
    comment.append(own);
  }
  return zynbStrCut(comment, kMaxComment);
}
