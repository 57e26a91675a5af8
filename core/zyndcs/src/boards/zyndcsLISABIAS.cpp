// The DADI bias generator: default table, references, voltage writes and
// telemetry.
#include "zyn/core/zyndcsLISABIAS.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Turns bias settings into 16-bit DAC codes and reads converter inputs back as measured values.
// AtOnline writes the reference words; VoltageDC then loads a channel together with its partner
// from Chan2_ and latches them, and TelChan starts a conversion, waits for it and scales the
// result. These two share the table dc_, whose value field holds the last accepted setting, and
// TelChan also fills the cache dcTel_. Register failures leave through BailOut, bad arguments and
// timeouts through Fail2_.
constexpr const char* kLisabiasUnit = "core/zyndcs/src/zyndcsLISABIAS";
constexpr long long kLisabiasSettleUs = 1000;
constexpr int kLisabiasCmdCode = 3;
constexpr int kLisabiasLatch = 2;
constexpr int kLisabiasStart = 2;
// TelChan puts the input number into the top four bits, so they must stay zero here.
constexpr int kTelWord = 0x0C600FF1;

// The bias currents of both halves are set in microamperes.
constexpr zyndcsBIASGEN::Row kLisabiasRows[] = {
    {"IBIASP_BIAS_TOP", 6.0, 0.0, 24.0, 1.0, "uA"},     {"IBIASP_COLFOOT_TOP", 10.0, 0.0, 20.0, 1.0, "uA"},
    {"IBIASP_COMP1_TOP", 80.0, 0.0, 160.0, 1.0, "uA"},  {"IBIASP_COMP2_TOP", 40.0, 0.0, 80.0, 1.0, "uA"},
    {"IBIASP_COMP3_TOP", 20.0, 0.0, 40.0, 1.0, "uA"},   {"IBIASP_LVDSTX_TOP", 35.0, 0.0, 70.0, 1.0, "uA"},
    {"IBIASP_PREAMP_TOP", 10.0, 0.0, 40.0, 1.0, "uA"},  {"IBIASP_RAMP_TOP", 10.0, 0.0, 100.0, 1.0},
    {"VDDD_TRA", 3.3, 0.0, 3.6, 1.0},             {"VDDD_HIGH", 2.3, 0.0, 4.0, 1.0},
    {"VREFR", 2.9, 0.0, 3.3, 1.0},                {"CH_NOT_USED1", 0.0, 0.0, 3.0, 1.0},
    {"CH_NOT_USED2", 0.0, 0.0, 3.0, 1.0},         {"CH_NOT_USED3", 0.0, 0.0, 3.0, 1.0},
    {"CH_NOT_USED4", 0.0, 0.0, 3.0, 1.0},         {"CH_NOT_USED5", 0.0, 0.0, 3.0, 1.0},
    {"IBIASP_BIAS_BOT", 6.0, 0.0, 24.0, 1.0, "uA"},     {"IBIASP_COLFOOT_BOT", 10.0, 0.0, 20.0, 1.0, "uA"},
    {"IBIASP_COMP1_BOT", 80.0, 0.0, 160.0, 1.0, "uA"},  {"IBIASP_COMP2_BOT", 40.0, 0.0, 80.0, 1.0, "uA"},
    {"IBIASP_COMP3_BOT", 20.0, 0.0, 40.0, 1.0, "uA"},   {"IBIASP_LVDSTX_BOT", 35.0, 0.0, 70.0, 1.0, "uA"},
    {"IBIASP_PREAMP_BOT", 10.0, 0.0, 40.0, 1.0, "uA"},  {"IBIASP_RAMP_BOT", 10.0, 0.0, 100.0, 1.0},
    {"TEST_IN_ANA_0", 0.0, 0.0, 3.6, 1.0},        {"TEST_IN_ANA_1", 0.0, 0.0, 3.6, 1.0},
    {"TEST_IN_ANA_2", 0.0, 0.0, 3.6, 1.0},        {"TEST_IN_ANA_3", 0.0, 0.0, 3.6, 1.0},
    {"CH_NOT_USED6", 0.0, 0.0, 3.0, 1.0},         {"CH_NOT_USED7", 0.0, 0.0, 3.0, 1.0},
    {"CH_NOT_USED8", 0.0, 0.0, 3.0, 1.0},         {"CH_NOT_USED9", 0.0, 0.0, 3.0, 1.0}};

// Indexed by converter input 0 to 7 and used for both halves, so the order must follow the first
// eight rows of each half of the table.
constexpr double kFactors[] = {7.544655357142857,  6.353393984962406,  51.524475609756095, 25.60610303030303,
                               12.803051515151514, 22.1204554973822,   12.803051515151514, 32.50005384615385};

}  // namespace

zyndcsLISABIAS::zyndcsLISABIAS(zynbIFC* ifc, const zynb_route_t& route, int count)
    : zyndcsBIASGEN(ifc, route, count, kChip, "zyndcsLISABIAS", kLisabiasUnit,
                    "core/zyndcs/src/include/zyn/core/zyndcsLISABIAS", kLisabiasRows) {
  Init_();
}

zyndcsLISABIAS::zyndcsLISABIAS(const zynb_route_t& route, int count) : zyndcsLISABIAS(nullptr, route, count) {}

void zyndcsLISABIAS::Init_() { InitGen_(); }

// Inputs 8 and 9 have factors of their own on kConv1 only, which are table entries 24 and 25;
// whatever is not listed is left unscaled.
double zyndcsLISABIAS::TelFactor_(int converter, int k) {
  if (k >= 0 && k < 8) return kFactors[k];
  if ((k == 8 || k == 9) && converter == kConv1) return k == 8 ? 1.0845 : 1.21;
  return 1.0;
}

// The table is indexed by DAC channel here. Channel 18 gives 18 % 16 = 2 and takes its entry's
// maximum, 160.0 by default, while channel 9 takes kFullScale. The 0.0 for a missing table or a
// bad channel is refused by VoltageDC before it divides.
double zyndcsLISABIAS::FullScale_(int n) const {
  if (dc_ == nullptr || n < 0 || n >= kMaxDC) return 0.0;
  const bool fromEntry = (n % 16) < 8;
  return fromEntry ? (*dc_)[static_cast<size_t>(n)].maximum : kFullScale;
}

int zyndcsLISABIAS::AtOnline() {
  Verbose(0, "zyndcsLISABIAS%d: setting up references\n", Instance() + 1);
  struct Step {
    int reg, word, line;
  };
  // In both register blocks the latch goes to the lowest address and comes last, after the two
  // words it follows.
  constexpr Step kSteps[] = {{0x9002, 0x700000, 85}, {0x9001, 0x600000, 90}, {0x9000, kLisabiasLatch, 95},
                             {0x9102, 0x700000, 100}, {0x9101, 0x600000, 105}, {0x9100, kLisabiasLatch, 110}};
  // The first failed write ends the sequence, so later registers keep what they had.
  for (const Step& s : kSteps)
    if (Write1_(s.reg, s.word) != Success()) return BailOut(kLisabiasUnit, s.line);
  return Success();
}

int zyndcsLISABIAS::VoltageDC(int index, double volts, int check) {
  if (dc_ == nullptr || index < 0 || index >= ndc_) return Fail2_("bias channel number out of range", 449);
  zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(index)];
  // An entry without a DAC channel counts as done, and its stored value stays as it was.
  if (e.dacChan < 0) return Success();
  // A NaN or infinite setting is refused even with check 0; a finite one outside the limits is
  // refused only when check is set.
  if ((check != 0 || !std::isfinite(volts)) && !(std::isfinite(volts) && volts >= e.minimum && volts <= e.maximum)) {
    return Fail2_(zynbFmt("bias %d %s out of range [%.4f, %.4f] - %.4f", index, e.name.c_str(), e.minimum,
                          e.maximum, volts),
                  449);
  }
  // Offline, the setting is only remembered in the table, and nothing is written.
  if (Connected() == 0) {
    e.value = volts;
    return Success();
  }
  const int n = e.dacChan;
  // The partner channel is rewritten along with this one, so its full scale must be usable too.
  const int m = Chan2_(n);
  const zyndcs_dc_t& pe = (*dc_)[static_cast<size_t>(m)];
  // A full scale of 0 (a file range "[0, 0]") would divide by zero.
  for (const int ch : {n, m}) {
    const double fs = FullScale_(ch);
    if (!(fs > 0.0) || !std::isfinite(fs)) {
      const zyndcs_dc_t& bad = (*dc_)[static_cast<size_t>(ch)];
      return Fail2_(zynbFmt("bias %d %s has no full scale (maximum %.4f)", ch, bad.name.c_str(), fs), 449);
    }
  }
  // The code is the setting's share of full scale: 6.0 with gain 1.0 and a full scale of 24.0
  // gives a quarter of kMaxCode16.
  const int codeA = Code16_(volts / e.gain / FullScale_(n) * kMaxCode16);
  // The partner's code comes from its stored setting, so the joint load leaves that setting
  // unchanged.
  const int codeB = Code16_(pe.value / pe.gain / FullScale_(m) * kMaxCode16);
  if (Write1_(DacData_(n), DacWord_(kLisabiasCmdCode, n, codeA)) != Success()) return BailOut(kLisabiasUnit, 480);
  if (Write1_(DacData_(m), DacWord_(kLisabiasCmdCode, m, codeB)) != Success()) return BailOut(kLisabiasUnit, 485);
  // Both data words get 1000 microseconds before the latch, and the latch gets the same before the
  // call returns.
  zynbMicroSleep(-1, kLisabiasSettleUs);
  if (Write1_(DacCtrl_(n), kLisabiasLatch) != Success()) return BailOut(kLisabiasUnit, 491);
  zynbMicroSleep(-1, kLisabiasSettleUs);
  // Stored only once all writes have succeeded, so after a failure the table still shows the
  // previous setting.
  e.value = volts;
  return Success();
}

int zyndcsLISABIAS::TelChan(int index, double* volts) {
  if (dc_ == nullptr || index < 0 || index >= ndc_) return Fail2_("bias channel number out of range", 569);
  const zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(index)];
  // Each half of the table has its own converter: index 20 becomes input 4 of kConv1.
  const int k = index < 16 ? index : index - 16;
  const int converter = index < 16 ? kConv0 : kConv1;
  // The set value stands in for a measurement in simulation and for inputs from kInputs upwards.
  double v = e.value;
  if (k < kInputs && Sim() == 0) {
    // Input 4 gives the word 0x4C600FF1. The shift is done unsigned because inputs from 8 upwards
    // reach the sign bit.
    if (Write1_(converter, static_cast<int>((static_cast<unsigned>(k) << 28) | kTelWord)) != Success())
      return BailOut(kLisabiasUnit, 615);
    if (Write1_(converter + 1, kLisabiasStart) != Success()) return BailOut(kLisabiasUnit, 620);
    // A negative result is a failed register access, a positive one a conversion that did not
    // finish in time.
    const int idle = WaitIdle_(converter + 1);
    if (idle < 0) return BailOut(kLisabiasUnit, 624);
    if (idle > 0) return Fail2_(zynbFmt("telemetry conversion timeout on bias %d", index + 1), 633);
    int raw = 0;
    if (ReadAddr(converter + 2, &raw, 1) != Success()) return BailOut(kLisabiasUnit, 644);
    // The low 16 bits are a signed number: 0x4000 gives about 0.5, and 0xFFFF is a small negative
    // value, not full scale.
    const double result = static_cast<double>(static_cast<int16_t>(raw & 0xFFFF)) / 32767.0;
    v = result * kTelVolts * TelFactor_(converter, k) * e.telGain;
  }
  // The caller may pass null and still refresh the cache; a failed measurement returns earlier and
  // changes neither.
  if (volts != nullptr) *volts = v;
  (*dcTel_)[static_cast<size_t>(index)] = v;
  return Success();
}
