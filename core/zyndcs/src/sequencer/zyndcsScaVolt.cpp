// The detector ASIC module's bias voltages: the 28 DC channels of its DAC
// registers (0x6000 + 2i), their conversion between volts and register
// words, read-back, and the output switch.
#include <cmath>
#include <string>

#include "zyn/core/zyndcsSCA.h"
#include "zynb/zynbStr.h"

namespace {

// Converts between volts and DAC words and keeps the DC table in line with the ASIC. VoltageDC
// checks a value, has Volt2Reg_ write it when connected, and only then stores it in the table;
// VSetup repeats this for the whole table. Reg2Volt_ is the way back, used by TelDC for one
// channel and by RdVolt_ to overwrite the table. Below code level 2 the voltage registers also
// carry the output switch, so both writers read the word first and preserve each other's bits.
constexpr const char* kScaVoltUnit = "core/zyndcs/src/zyndcsScaVolt";

constexpr double kFullScale = 2.0;   // volts of code 1023
constexpr double kHighOffset = 1.3;  // volts added by the high range
constexpr double kDacMin = 0.0;      // what the DAC can produce at all
constexpr double kDacMax = 3.3;
constexpr int kCodeMax = 1023;
constexpr int kCodeMask = 0x3FF;
constexpr int kHighRange = 1 << 10;
constexpr int kOutputOff = 1 << 11;
constexpr int kLowLevelMark = 1 << 15;
constexpr int kSwitchedChannels = 20;  // DAC channels 0-19 carry the output switch
constexpr int kRegOutA = 0x4013;
constexpr int kRegOutB = 0x4014;

// Indexed by table slot. The null slots must match kFirstBias to kLastBias, since building a
// string from a null pointer is undefined.
constexpr const char* kVoltNames[] = {"Vreset",      "Dsub",        "Vbiasgate", "Vbiaspower", "Celldrain", "Drain",
                                  "VDDA",        "VDD",         nullptr,     nullptr,      nullptr,     nullptr,
                                  nullptr,       nullptr,       nullptr,     nullptr,      nullptr,     nullptr,
                                  nullptr,       nullptr,       "VpreAmpRef1", "VpreAmpRef2", "Vrefmain", "VPCFbias",
                                  "VRP",         "VRN",         "VpreMidRef", "Vcm"};
constexpr int kFirstBias = 8;
constexpr int kLastBias = 19;

}  // namespace

// Slot 8 on DAC channel 8 is named "BIAS-9_(h6010)": the number counts from 1 and the address is
// 0x6000 + 2 * 8. The bias slots are left alone when the table has 16 channels or fewer.
void zyndcsSCA::DefaultVoltages_() {
  DcTable* dc = DC();
  if (dc == nullptr) return;
  for (int i = 0; i < NumDC() && i < kNumDC; ++i) {
    zyndcs_dc_t& e = (*dc)[static_cast<size_t>(i)];
    const bool bias = i >= kFirstBias && i <= kLastBias;
    if (bias && NumDC() <= 16) continue;
    const std::string base = bias ? zynbFmt("BIAS-%d", i + 1) : std::string(kVoltNames[i]);
    e.name = zynbStrCut(base + zynbFmt("_(h%04x)", kRegDac + 2 * e.dacChan), zyndcs_dc_t::kMaxName);
    e.minimum = kDacMin;
    e.maximum = kDacMax;
  }
  cfgToggle_ ^= 1;
}

// Needs an entry with a DAC channel of 0 or more, which VoltageDC checks beforehand.
int zyndcsSCA::Volt2Reg_(int ch, double volts) {
  if (CheckDC_(ch, __LINE__) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  zyndcs_dc_t& e = (*DC())[static_cast<size_t>(ch)];
  // A voltage outside what the DAC produces would wrap into the code bits
  // and drive a different voltage: refused whatever the range check says.
  if (!std::isfinite(volts) || volts < kDacMin || volts > kDacMax) {
    SetErr(zynbFmt("bias voltage %s out of range [%.4f, %.4f]", e.name.c_str(), kDacMin, kDacMax));
    return BailOut(kScaVoltUnit, __LINE__);
  }
  // Above 2.0 V the high range adds a fixed 1.3 V, so the code has to supply only the rest: 3.3 V
  // leaves 2.0 V.
  const bool high = volts > kFullScale;
  const double value = high ? volts - kHighOffset : volts;
  const int reg = kRegDac + 2 * e.dacChan;
  int word = 0;
  if (RdReg(reg, &word, 0) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  const long long code = zynbRound(value * 0.5 * kCodeMax);
  // Bits 11 to 15 survive, among them the output switch; the code and range bits are replaced. 2.0
  // V gives 0x3FF, and 3.3 V gives the same code plus bit 10, 0x7FF.
  word = (word & 0xFC00 & ~kHighRange) | static_cast<int>(code & kCodeMask) | (high ? kHighRange : 0);
  if (CodeLevel_() < 2 && e.dacChan <= kSwitchedChannels - 1) word |= kLowLevelMark;
  if (WrReg(reg, word) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  voltChanged_ = 1;
  return Success();
}

int zyndcsSCA::Reg2Volt_(int ch, double* volts, int) {
  if (CheckDC_(ch, __LINE__) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  const zyndcs_dc_t& e = (*DC())[static_cast<size_t>(ch)];
  int word = 0;
  if (RdReg(kRegDac + 2 * e.dacChan, &word, 0) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  // The double comes first, so the division is not an integer one. Code 341 reads as about 0.6667
  // V, or 1.9667 V with the high range bit.
  double v = kFullScale * (word & kCodeMask) / kCodeMax;
  if ((word & kHighRange) != 0) v += kHighOffset;
  if (volts != nullptr) *volts = v;
  return Success();
}

// A check of 0 skips the entry's own limits, but a value that is not finite is still refused, and
// Volt2Reg_ still applies the DAC limits when connected.
int zyndcsSCA::VoltageDC(int i, double v, int check) {
  if (CheckDC_(i, __LINE__) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  zyndcs_dc_t& e = (*DC())[static_cast<size_t>(i)];
  // An entry without a DAC channel succeeds and keeps its old value.
  if (e.dacChan < 0) return Success();
  if (!std::isfinite(v) || (check != 0 && (v < e.minimum || v > e.maximum))) {
    SetErr(zynbFmt("bias voltage %s out of range [%.4f, %.4f]", e.name.c_str(), e.minimum, e.maximum));
    return BailOut(kScaVoltUnit, __LINE__);
  }
  if (Connected() != 0 && Volt2Reg_(i, v) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  e.value = v;
  return Success();
}

// Stops at the first channel that fails; those before it already have their voltage.
int zyndcsSCA::VSetup(int) {
  Log(0, "zyndcsSCA%d: applying bias voltages\n", Instance() + 1);
  for (int i = 0; i < NumDC(); ++i) {
    const zyndcs_dc_t& e = (*DC())[static_cast<size_t>(i)];
    if (e.dacChan >= 0 && VoltageDC(i, e.value, 1) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  }
  return Success();
}

int zyndcsSCA::TelDC(int i, double* v) {
  if (CheckDC_(i, __LINE__) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  if (Reg2Volt_(i, v, 1) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  return Success();
}

int zyndcsSCA::Snapshot() {
  Log(0, "zyndcsSCA%d: telemetry snapshot\n", Instance() + 1);
  for (int i = 0; i < NumDC(); ++i) {
    double v = 0.0;
    if (TelDC(i, &v) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  }
  return Success();
}

// Replaces the set values by what the DAC codes represent, so a following VSetup applies the
// readbacks, not the values set earlier. A failure leaves the earlier channels updated.
int zyndcsSCA::RdVolt_() {
  for (int i = 0; i < NumDC(); ++i) {
    double v = 0.0;
    if (Reg2Volt_(i, &v, 1) != Success()) return BailOut(kScaVoltUnit, __LINE__);
    (*DC())[static_cast<size_t>(i)].value = v;
    refDC_[static_cast<size_t>(i)] = v;
    if (DcTel() != nullptr) (*DcTel())[static_cast<size_t>(i)] = v;
  }
  return Success();
}

// Below level 2 each switched channel has its own off bit; from level 2 on, two registers switch
// the output and need a reconfiguration.
int zyndcsSCA::OutputSwitch_(bool on) {
  if (CodeLevel_() < 2) {
    for (int i = 0; i < kSwitchedChannels && i < NumDC(); ++i) {
      const int reg = kRegDac + 2 * i;
      int word = 0;
      if (RdReg(reg, &word, 0) != Success()) return BailOut(kScaVoltUnit, __LINE__);
      // Only bit 11 changes, so the voltage code is still there when the output comes back on.
      word = on ? word & ~kOutputOff : word | kOutputOff;
      if (WrReg(reg, word) != Success()) return BailOut(kScaVoltUnit, __LINE__);
    }
  } else {
    // The registers hold "off": 0 enables and 1 disables. Enabling writes B before A, disabling A
    // before B.
    const int value = on ? 0 : 1;
    if (WrReg(on ? kRegOutB : kRegOutA, value) != Success()) return BailOut(kScaVoltUnit, __LINE__);
    if (WrReg(on ? kRegOutA : kRegOutB, value) != Success()) return BailOut(kScaVoltUnit, __LINE__);
    if (Reconfigure() != Success()) return BailOut(kScaVoltUnit, __LINE__);
  }
  // Reached only after every write has succeeded; a partly completed switch keeps the previous
  // state and text.
  outputEnabled_ = on ? 1 : 0;
  vStatus_ = on ? "enabled" : "disabled";
  return Success();
}

int zyndcsSCA::OutputEnable() {
  Log(0, "zyndcsSCA%d: enabling output\n", Instance() + 1);
  if (OutputSwitch_(true) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  return Success();
}

int zyndcsSCA::OutputDisable() {
  Log(0, "zyndcsSCA%d: disabling output\n", Instance() + 1);
  if (OutputSwitch_(false) != Success()) return BailOut(kScaVoltUnit, __LINE__);
  return Success();
}

const std::string& zyndcsSCA::VStatusString() { return vStatus_; }
