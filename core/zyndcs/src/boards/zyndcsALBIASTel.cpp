// The VIDAR bias generator's telemetry: routing a DAC channel to its
// converter, the conversions, and the internal phase and PT100 readings.
#include <cstdint>
#include <string>

#include "zyn/core/zyndcsALBIAS.h"
#include "zynb/zynbStr.h"

namespace {

// Same unit name as in the main source of the class, so errors from both are reported under one
// unit.
constexpr const char* kALBIASTelUnit = "core/zyndcs/src/zyndcsALBIAS";
constexpr int kRouteWord = 0xB00010;
constexpr int kNopWord = 0xF00000;
constexpr int kRouteStart = 6;
constexpr int kAlbiasStart = 2;
constexpr double kTelScale = 12.5;

// Internal readings: name, unit, converter, configuration word, scale.
struct Intern {
  const char* name;
  const char* unit;
  int converter;
  unsigned word;
  double scale;
};
// Order matters: the first kPhases rows are the phases, which TelIntern can select one by one, and
// the rest are the PT100 readings, whose error lines come from kPt100Lines in the same order.
constexpr Intern kIntern[] = {
    {"LB_PHASE_VH1", "V", 0x9800, 0x2C600FF0, 15.0},       {"LB_PHASE_VL1", "V", 0x9800, 0x3C600FF0, 15.0},
    {"LB_PHASE_VH2", "V", 0x9800, 0x4C600FF0, 15.0},       {"LB_PHASE_VL2", "V", 0x9800, 0x5C600FF0, 15.0},
    {"RB_PHASE_VH1", "V", 0x9900, 0x2C600FF0, 15.0},       {"RB_PHASE_VL1", "V", 0x9900, 0x3C600FF0, 15.0},
    {"RB_PHASE_VH2", "V", 0x9900, 0x4C600FF0, 15.0},       {"RB_PHASE_VL2", "V", 0x9900, 0x5C600FF0, 15.0},
    {"LB_PT100_ADC1", "Ohm", 0x9800, 0x97603F91, 12000.0}, {"LB_PT100_ADC2", "Ohm", 0x9800, 0xA7603FA1, 12000.0},
    {"LB_PT100_CDRV", "Ohm", 0x9800, 0xB7603FB1, 12000.0}, {"RB_PT100_ADC1", "Ohm", 0x9900, 0x97603F91, 12000.0},
    {"RB_PT100_ADC2", "Ohm", 0x9900, 0xA7603FA1, 12000.0}, {"RB_PT100_CDRV", "Ohm", 0x9900, 0xB7603FB1, 12000.0}};
constexpr int kPhases = 8;
constexpr int kPt100Lines[] = {1112, 1119, 1126, 1133, 1140, 1147};

}  // namespace

void zyndcsALBIAS::Init_() {
  hvgu_ = 9.5;
  hvgl_ = 1.0;
  InitGen_();
  // intTel_ needs room for every row of kIntern; the index there is the row number, which
  // TelIntern relies on when it stores values.
  for (size_t k = 0; k < std::size(kIntern); ++k) {
    intTel_[k].name = kIntern[k].name;
    intTel_[k].unit = kIntern[k].unit;
  }
}

// Runs one conversion: configuration word to reg, start to reg + 1, wait there until idle, then
// read reg + 2. The low 16 bits are taken as a signed number, so 0x7FFF gives 1.0 and 0xFFFF gives
// about -0.00003. The result is written only on success.
int zyndcsALBIAS::Convert_(int reg, int word, double* result) {
  if (Write1_(reg, word) != Success()) return BailOut(kALBIASTelUnit, 910);
  if (Write1_(reg + 1, kAlbiasStart) != Success()) return BailOut(kALBIASTelUnit, 915);
  const int idle = WaitIdle_(reg + 1);
  if (idle < 0) return BailOut(kALBIASTelUnit, 919);
  if (idle > 0) return Fail2_(zynbFmt("telemetry conversion timeout on address 0x%08X", reg + 1), 929);
  int raw = 0;
  if (ReadAddr(reg + 2, &raw, 1) != Success()) return BailOut(kALBIASTelUnit, 940);
  *result = static_cast<double>(static_cast<int16_t>(raw & 0xFFFF)) / 32767.0;
  return Success();
}

int zyndcsALBIAS::TelChan(int index, double* volts) {
  if (dc_ == nullptr || index < 0 || index >= ndc_) return Fail2_("bias channel number out of range", 971);
  const zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(index)];
  double v = e.value;
  // In simulation, for a row named "-" or without a DAC channel, the set voltage is reported as
  // the reading.
  if (Sim() == 0 && e.name != "-" && e.dacChan >= 0) {
    const int n = e.dacChan;
    const int c = DacCtrl_(n);
    // The channel must be routed to the converter and the routing finished before the conversion
    // starts, or the reading would belong to another channel. The partner gets kNopWord, as both
    // data registers share the control register.
    if (Write1_(DacData_(n), kRouteWord | (n % kChip)) != Success()) return BailOut(kALBIASTelUnit, 1005);
    if (Write1_(DacData_(Chan2_(n)), kNopWord) != Success()) return BailOut(kALBIASTelUnit, 1010);
    if (Write1_(c, kRouteStart) != Success()) return BailOut(kALBIASTelUnit, 1016);
    const int idle = WaitIdle_(c);
    if (idle < 0) return BailOut(kALBIASTelUnit, 1020);
    if (idle > 0) return Fail2_(zynbFmt("telemetry selection timeout on bias %d", index + 1), 1029);
    // Channel 40, for example, uses kConv1 and, since 40 % 32 is 8, the first configuration word.
    const int converter = n < 32 ? kConv0 : kConv1;
    const int word = (n % 32) < 16 ? 0x0C600FF0 : 0x1C600FF0;
    double result = 0.0;
    if (Convert_(converter, word, &result) != Success()) return BailOut(kALBIASTelUnit, 1044);
    // A result of 0.5 at gain 2 and telGain 1 gives 12.5 V.
    v = kTelScale * result * e.gain * e.telGain;
  }
  if (volts != nullptr) *volts = v;
  (*dcTel_)[static_cast<size_t>(index)] = v;
  return Success();
}

int zyndcsALBIAS::TelIntern(int which) {
  if (Connected() == 0) return Success();
  Verbose(0, "zyndcsALBIAS%d: internal telemetry\n", Instance() + 1);
  // The phases as asked for; the PT100 readings every time.
  for (int k = 0; k < static_cast<int>(std::size(kIntern)); ++k) {
    // A negative number reads all phases, 0 to 7 a single one; 8 or more matches no phase, leaving
    // just the PT100 readings.
    if (k < kPhases && which >= 0 && which != k) continue;
    const Intern& in = kIntern[k];
    double result = 0.0;
    if (Convert_(in.converter, static_cast<int>(in.word), &result) != Success())
      return BailOut(kALBIASTelUnit, k < kPhases ? 1104 : kPt100Lines[k - kPhases]);
    intTel_[static_cast<size_t>(k)].value = in.scale * result;
  }
  return Success();
}
