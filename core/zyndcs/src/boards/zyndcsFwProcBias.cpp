// The firmware boards' life cycle, switching, voltage writes and keywords.
// Telemetry and the snapshot are in zyndcsFwProcBiasTel.cpp.
#include "zyn/core/zyndcsFwProcBias.h"

#include "zyn/core/zyndcsNoClk.h"

#include <cmath>
#include <string>

#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Runs firmware boards through procedure calls when the interface is real and its protocol is 2 or
// higher, and switches the output through a control register otherwise. Enable initializes,
// rebuilds the maps and uploads the voltages, then may calibrate, check and switch on.
// OutputEnable can wrap the switch-on in a second voltage set: initial file before, operating file
// after. VoltageDC checks limits, sends one value and only then updates the table. Switching
// raises voltChanged_, and the recorded output state goes through NewStatus_.
constexpr long long kOffWaitUs = 2000000;
constexpr long long kInitWaitUs = 500000;
constexpr long long kReloadWaitUs = 1000000;
// Payload of a voltage write: the entry number at offset 0 and the voltage as a float at offset 4.
constexpr size_t kSetOutputSize = 8;
constexpr size_t kOutStateSize = 1;

}  // namespace

zyndcsFWBIAS::zyndcsFWBIAS(zynbIFC* ifc, const zynb_route_t& route, int nclk, int ndc, const Plan& plan)
    : zyndcsCLDC(ifc, route, nclk, ndc), plan_(plan) {}

zyndcsFWBIAS::~zyndcsFWBIAS() {
  Verbose(0, "%s%s%d: terminating\n", plan_.cls, sep_, Instance() + 1);
  currents_.clear();
  Verbose(0, "%s%s%d: down\n", plan_.cls, sep_, Instance() + 1);
}

void zyndcsFWBIAS::InitFw_() {
  NewStatus_(0);
  // Sized to the bias count because the telemetry code indexes this vector by entry without a
  // check of its own.
  currents_.assign(static_cast<size_t>(ndc_), 0.0);
  for (int j = 0; j < kMaxDC; ++j) dcOrder_[static_cast<size_t>(j)] = j;
  margin_ = 0.0;
  cvg1_ = cvg2_ = 1.0;
  current_ = plan_.currents;
}

int zyndcsFWBIAS::FailAt_(Step step, const std::string& text) { return Fail_(plan_.unit, text, Line_(step)); }

int zyndcsFWBIAS::BailAt_(Step step) { return BailOut(plan_.unit, Line_(step)); }

// Without an interface the protocol counts as 0, which steers switching to the register path.
int zyndcsFWBIAS::Protocol_() const { return Dev() != nullptr ? Dev()->protocol : 0; }

void zyndcsFWBIAS::Log_(const char* text) { Verbose(0, "%s%s%d: %s\n", plan_.cls, sep_, Instance() + 1, text); }

double zyndcsFWBIAS::DefaultValue(int i) const {
  return i >= 0 && i < kMaxDC ? defaults_[static_cast<size_t>(i)] : 0.0;
}

// ---- life cycle ----

int zyndcsFWBIAS::Enable(int full) {
  if (Initialize() != Success()) return BailAt_(kEnableInit);
  ClkMap(clk_ != nullptr ? clk_->data() : nullptr);
  DcMap(dc_ != nullptr ? dc_->data() : nullptr);
  // Enabling clears an earlier protection trip, as Disable does too.
  protTripped_ = 0;
  Monitor(1, monSel_[0]);
  Monitor(2, monSel_[1]);
  return EnableFiles_(full);
}

// Without a configuration file only the held voltages are uploaded, and full has no effect. With
// one, the file is loaded before the upload, since VSetup would otherwise send the old values.
int zyndcsFWBIAS::EnableFiles_(int full) {
  if (cfgFile_.empty()) return VSetup(0) != Success() ? BailAt_(kEnableUpload0) : Success();

  if (ReloadCfgFile_() != Success()) return BailAt_(kEnableLoad);
  if (VSetup(0) != Success()) return BailAt_(kEnableUpload);
  if (full == 0) return Success();
  if (autoCal_ != 0 && Calibrate(1) != Success()) return BailAt_(kEnableCal);
  if (Check() != Success()) return BailAt_(kEnableCheck);
  // Automatic switch-on comes last, so the output stays off if the load, upload, calibration or
  // check fails.
  if (autoEna_ != 0 && OutputEnabled() == 0 && OutputEnable() != Success()) return BailAt_(kEnableAuto);
  return Success();
}

int zyndcsFWBIAS::Disable() {
  protTripped_ = 0;
  // When disconnected, only the trip flag is cleared and no switch-off is attempted.
  if (Connected() != 0 && OutputDisable() != Success()) return BailAt_(kDisable);
  return Success();
}

// Does its work only when both an operating and an initial file are named. The flag in ran tells
// OutputEnable whether InitialSetEnd_ has to follow.
int zyndcsFWBIAS::InitialSetBegin_(bool* ran) {
  *ran = !cfgFile_.empty() && !initFile_.empty();
  if (!*ran) return Success();
  // An output that is already on is switched off and given 2 s before the initial voltages are
  // uploaded.
  if (OutputEnabled() != 0) {
    if (OutputDisable() != Success()) return BailAt_(kOnSwitchOff);
    zynbMicroSleep(-1, kOffWaitUs);
  }
  // The initial file replaces the held one only for the power-up; the
  // operating file's name stays so that it is loaded again afterwards.
  if (LoadInitFile_() != Success()) return BailAt_(kOnLoadInit);
  if (VSetup(0) != Success()) return BailAt_(kOnUpload);
  zynbMicroSleep(-1, kInitWaitUs);
  return Success();
}

// Runs with the output already on: it loads the operating file again, waits 1 s and uploads it
// over the initial voltages.
int zyndcsFWBIAS::InitialSetEnd_() {
  if (ReloadCfgFile_() != Success()) return BailAt_(kOnReload);
  zynbMicroSleep(-1, kReloadWaitUs);
  if (VSetup(0) != Success()) return BailAt_(kOnUpload2);
  return Success();
}

// With an initial file the waits add up to 1.5 s (0.5 s before the switch-on and 1 s after it), or
// 3.5 s if the output was on at the start. The call blocks for that time.
int zyndcsFWBIAS::OutputEnable() {
  bool initial = false;
  // InitialSetBegin_ has already reported its own step, so no further step is added here.
  if (InitialSetBegin_(&initial) != Success()) return Failure();
  Log_("enabling output");
  if (!Simulated_() && Protocol_() >= 2) {
    zyndcsFwProc call(*this, 0);
    if (call.Call(zyndcsFwProc::kOutOn) < 0) return BailAt_(kOnProc);
  } else if (Write1_(kRegCtrl, 1) != Success()) {
    return BailAt_(kOnReg);
  }
  // Recorded before VStatus, which on a real protocol 2 interface replaces it with what the
  // firmware reports. On the other paths this line alone sets the state.
  NewStatus_(1);
  voltChanged_ = 1;
  int status = 0;
  if (VStatus(&status) != Success()) return BailAt_(kOnStatus);
  return initial ? InitialSetEnd_() : Success();
}

int zyndcsFWBIAS::OutputDisable() {
  Log_("disabling output");
  if (!Simulated_() && Protocol_() >= 2) {
    zyndcsFwProc call(*this, 0);
    if (call.Call(zyndcsFwProc::kOutOff) < 0) return BailAt_(kOffProc);
  } else if (Write1_(kRegCtrl, 0) != Success()) {
    return BailAt_(kOffReg);
  }
  NewStatus_(0);
  voltChanged_ = 1;
  int status = 0;
  if (VStatus(&status) != Success()) return BailAt_(kOffStatus);
  return Success();
}

int zyndcsFWBIAS::VStatus(int* status) {
  // The caller's word is only cleared. The state that was read goes to NewStatus_.
  if (status != nullptr) *status = 0;
  // A simulated interface echoes the request byte (0): reading it back
  // would switch the recorded state off after every switch-on.
  if (Connected() == 0 || Simulated_() || Protocol_() < 2) return Success();
  zyndcsFwProc call(*this, kOutStateSize);
  if (call.Call(zyndcsFwProc::kOutState) < 0) return BailAt_(kVStatus);
  NewStatus_(call.Byte(0) != 0 ? 1 : 0);
  return Success();
}

// ---- operations without hardware effect ----

int zyndcsFWBIAS::Protection(int on) {
  protection_ = on;
  return Success();
}
// Reports success although it does nothing, so EnableFiles_ gets past its calibration step when
// autoCal_ is set.
int zyndcsFWBIAS::Calibrate(int) { return Success(); }
int zyndcsFWBIAS::OffsetClk(double) { return Success(); }
int zyndcsFWBIAS::OffsetDC(double) { return Success(); }
int zyndcsFWBIAS::PreampOffset(double) { return Success(); }
int zyndcsFWBIAS::VideoOffset(double*) { return Success(); }
int zyndcsFWBIAS::DiodeBias(double) { return Success(); }
int zyndcsFWBIAS::VoltageClk(int, int, double, int) { return Success(); }

int zyndcsFWBIAS::VoltageRegDC(int, int, int) {
  return Fail_(plan_.header, "function not available", Line_(kRegDC));
}
int zyndcsFWBIAS::VoltageRegClk(int, int, int, int) {
  return Fail_(plan_.header, "function not available", Line_(kRegClk));
}

int zyndcsFWBIAS::Zero() {
  if (Connected() != 0) Verbose(0, "%s: resetting all biases to zero\n", plan_.cls);
  return Success();
}

int zyndcsFWBIAS::Monitor(int monitor, int clock) {
  if (monitor != 1 && monitor != 2) return FailAt_(kMonitor, "clock monitor number out of range [1, 2]");
  // Only stores the choice, with monitors 1 and 2 at indexes 0 and 1. Enable passes the stored
  // values back in.
  monSel_[static_cast<size_t>(monitor - 1)] = clock;
  return Success();
}

// ---- voltage writes ----

void zyndcsFWBIAS::Pair_(int entry, int* primary, int* partner) const {
  *primary = entry;
  *partner = -1;
}

int zyndcsFWBIAS::RangeOk_(int i, double volts, Step step) {
  const zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
  // Written so that a value that is not a number fails too.
  if (std::isfinite(volts) && volts >= e.minimum && volts <= e.maximum) return Success();
  return FailAt_(step, zynbFmt("bias %d %s out of range [%.4f, %.4f] - %.4f", i, e.name.c_str(), e.minimum,
                               e.maximum, volts));
}

int zyndcsFWBIAS::VoltageDC(int entry, double volts, int check) {
  if (dc_ == nullptr || entry < 0 || entry >= ndc_)
    return FailAt_(kVoltRange, zynbFmt("channel number out of range [0,%d]", ndc_ - 1));
  int p = entry;
  int q = -1;
  Pair_(entry, &p, &q);
  // A partner beyond the configured channels is dropped, and the write goes on for the primary
  // entry alone.
  if (q >= ndc_) q = -1;
  // Limits are skipped when check is 0, except for NaN or infinity, which still go to RangeOk_ and
  // fail there.
  if (check != 0 || !std::isfinite(volts)) {
    if (RangeOk_(p, volts, kVoltLimits) != Success()) return Failure();
    // The partner's limits are tested before anything is sent, so a voltage it cannot take leaves
    // both entries and the board unchanged.
    if (q >= 0 && RangeOk_(q, volts, kVoltPartner) != Success()) return Failure();
  }
  zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(p)];
  // With no DAC channel or no connection the voltage is only kept in the table. Otherwise only the
  // primary entry is sent; the partner's table value follows below.
  if (e.dacChan >= 0 && Connected() != 0) {
    zyndcsFwProc call(*this, kSetOutputSize);
    call.Int(0, p);
    call.Float(4, static_cast<float>(volts));
    if (call.Call(zyndcsFwProc::kSetOutput) < 0) return BailAt_(kVoltProc);
    TimeStamp(e.dacChan);
    // The delay is held in seconds and the sleep takes microseconds: 0.005 becomes 5000.
    if (dacDelay_ > 0.0) zynbMicroSleep(-1, zynbRound(dacDelay_ * 1000.0 * 1000.0));
  }
  // Reached only after a successful send, so a failed call leaves the table at the previous
  // voltage.
  e.value = volts;
  if (q >= 0) (*dc_)[static_cast<size_t>(q)].value = volts;
  return Success();
}

// ---- maps and defaults ----

int zyndcsFWBIAS::ClkMap(zyndcs_clk_t* table) {
  zyndcsNoClk::ClkMap(table);
  return Success();
}

int zyndcsFWBIAS::DefaultSetup(const char* key) {
  if (key == nullptr) {
    ClkMap(clk_ != nullptr ? clk_->data() : nullptr);
    if (dc_ == nullptr) return Success();
    DcMap(dc_->data());
    // Generic values come first so that DefaultNames_ can replace them per board. The copy into
    // defaults_ follows both, and so holds the board's final starting voltages.
    for (int i = 0; i < ndc_; ++i) {
      zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
      e.name = zynbFmt("BIAS%d", i);
      e.value = 0.0;
      e.minimum = 0.0;
      e.maximum = 5.0;
      e.gain = 1.0;
      e.telGain = 1.0;
      e.errComp = 0.0;
      e.margin = -1.0;
      e.dacReg = 0;
      e.rawReg = 0;
    }
    DefaultNames_();
    for (int i = 0; i < ndc_; ++i) defaults_[static_cast<size_t>(i)] = (*dc_)[static_cast<size_t>(i)].value;
    return Success();
  }
  const int n = zyndcsNoClk::DefaultKeyEntry(key, ndc_);
  // The key's entry number counts from one, so it is lowered by one for both tables.
  if (n > 0 && dc_ != nullptr) (*dc_)[static_cast<size_t>(n - 1)].value = defaults_[static_cast<size_t>(n - 1)];
  return Success();
}

// ---- keywords ----

int zyndcsFWBIAS::SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) {
  if (found != nullptr) *found = 1;
  if (zyndcsCLDC::SetupKey(key, idx, value, found) != Success()) return BailAt_(kSetupKey);
  return Success();
}

int zyndcsFWBIAS::StatusKey(std::string_view key, const int* idx, std::string& out, int* found) {
  if (found != nullptr) *found = 1;
  if (key == "DET.CLDC.CURRT") {
    // The keyword index counts from one: 3 reads entry 2. A missing index or 0 becomes entry -1,
    // which TelDC rejects.
    const int n = idx != nullptr ? idx[0] : 0;
    if (n > ndc_) return FailAt_(kStatusIdx, "invalid bias-channel index");
    double volts = 0.0;
    // Called for its side effect: for a measured entry it refreshes the current that TelCurrent
    // returns next. The voltage itself is dropped.
    if (TelDC(n - 1, &volts) != Success()) return BailAt_(kStatusTel);
    out = zynbFmt("%.3f", TelCurrent(n - 1));
    return Success();
  }
  if (zyndcsCLDC::StatusKey(key, idx, out, found) != Success()) return BailAt_(kStatusStd);
  return Success();
}
