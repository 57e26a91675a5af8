// The C20B20 board: its channel plan, default names and nominal internal
// readings. Everything else is the firmware boards' common body.
#include "zyn/core/zyndcsC20B20.h"

#include "zynb/zynbStr.h"

namespace {

const zyndcsFWBIAS::Plan kC20b20Plan{
    "zyndcsC20B20", "core/zyndcs/src/zyndcsC20B20", "core/zyndcs/src/include/zyn/core/zyndcsC20B20",
    zyndcsC20B20::kChanTable, zyndcsC20B20::kIntNamed, zyndcsC20B20::kChanTable, 128, 1,
    {108, 138, 146, 159, 168, 178, 190, 205, 229, 241, 250, 268, 276, 289, 299, 304, 325, 332, 345, 370, 560,
     577, 586, 586, 605, 627, 652, 670, 690, 702, 745, 772, 780, 812, 818, 869, 886, 890, 896, 144, 66, 73}};

// The index here is the index into intTel_ and into Nominal_, which has the same thirteen entries
// in the same order. Entry 12 is a current, hence its own unit in Init_.
constexpr const char* kC20b20IntNames[] = {
    "Supply Voltage +3.3V",        "Supply Voltage +5.0V",        "Supply Voltage +7.0V",
    "Supply Voltage +9V",          "Supply Voltage -9V",          "Supply Voltage +10V",
    "Supply Voltage -10V",         "Ref Supply Voltage BX01 +9V", "Ref Supply Voltage B234 +9V",
    "Ref Supply Voltage BX01 -9V", "Ref Supply Voltage B234 -9V", "Ref Supply Voltage +15V",
    "Module Reference Current"};

constexpr int kBiases = 20;
constexpr int kBanks = 25;  // biases and clock-bank supplies

}  // namespace

zyndcsC20B20::zyndcsC20B20(zynbIFC* ifc, const zynb_route_t& route, int clkCount, int dcCount)
    : zyndcsFWBIAS(ifc, route, clkCount, dcCount, kC20b20Plan) {
  Init_();
}

zyndcsC20B20::zyndcsC20B20(const zynb_route_t& route, int clkCount, int dcCount)
    : zyndcsC20B20(nullptr, route, clkCount, dcCount) {}

void zyndcsC20B20::Init_() {
  InitFw_();
  DefaultSetup(nullptr);
  // Emptying all readings first leaves those beyond the thirteen names blank, without old values
  // or units.
  for (zyndcs_itel_t& t : intTel_) t = zyndcs_itel_t{};
  for (size_t k = 0; k < std::size(kC20b20IntNames); ++k) intTel_[k].name = kC20b20IntNames[k];
  intTel_[12].unit = std::string("A");
}

int zyndcsC20B20::DcMap(zyndcs_dc_t* table) {
  if (table == nullptr) return Success();
  for (int i = 0; i < kMaxDC; ++i) {
    zyndcs_dc_t& e = table[i];
    const bool on = i < ndc_;
    e.dacChan = e.telChan = on ? i : -1;
    e.used = on ? 1 : 0;
  }
  return Success();
}

// Each group of four biases takes twelve channels: four on/off voltage pairs, then four currents.
// Entry 6 is group 1, position 2, and gives 12 + 4 = 16 with the outputs on and 17 with them off.
// The supplies follow the five groups and have one voltage channel whatever the output state:
// entry 20 gives 60.
int zyndcsC20B20::ChanV_(int entry) const {
  if (entry < 0 || entry >= kBanks) return -1;
  if (entry >= kBiases) return 2 * entry + 20;
  const int g = entry / 4;
  const int j = entry % 4;
  return 12 * g + 2 * j + (outputEnabled_ != 0 ? 0 : 1);
}

// The currents sit behind the eight voltage channels of their group, so entry 6 gives 12 + 8 + 2 =
// 22. A supply has its current right after its voltage: entry 20 gives 61. Entries outside 0 to 24
// give -1.
int zyndcsC20B20::ChanC_(int entry) const {
  if (entry < 0 || entry >= kBanks) return -1;
  if (entry >= kBiases) return 2 * entry + 21;
  return 12 * (entry / 4) + 8 + entry % 4;
}

// The argument is a table entry, not a hardware channel, so it is checked against ndc_ before the
// common body uses it.
int zyndcsC20B20::TelChan(int entry, double* volts) {
  if (dc_ == nullptr || entry < 0 || entry >= ndc_) return FailAt_(kTelRange, "invalid channel");
  return zyndcsFWBIAS::TelChan(entry, volts);
}

// Repeats the range test of TelChan so that a bad number is reported as a bias channel error with
// its own location.
int zyndcsC20B20::TelDC(int entry, double* volts) {
  if (dc_ == nullptr || entry < 0 || entry >= ndc_) return FailAt_(kTelDC, "bias channel number out of range");
  return TelChan(entry, volts);
}

void zyndcsC20B20::DefaultNames_() {
  // Every entry from 0 is "BIAS<i+1>"; the clock-bank supplies 20-24 have
  // their own names and limits. Rows beyond the count stay unnamed.
  for (int i = 0; i < ndc_; ++i) (*dc_)[static_cast<size_t>(i)].name = zynbFmt("BIAS%d", i + 1);
  // Runs after the general naming because it replaces names given there: entry 20 is first
  // "BIAS21" and then "CLK_BANK1". A board with 20 or fewer entries skips the loop.
  for (int i = kBiases; i < kBanks && i < ndc_; ++i) {
    zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
    e.name = zynbFmt("CLK_BANK%d", i - kBiases + 1);
    e.value = 3.0;
    e.minimum = 2.0;
    e.maximum = 5.0;
  }
}

const std::vector<double>& zyndcsC20B20::Nominal_() const {
  static const std::vector<double> nominal{3.3, 5, 7, 9, -9, 10, -10, 9, 9, -9, -9, 15, 0};
  return nominal;
}
