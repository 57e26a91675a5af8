// The AO camera bias board: per-channel conversion against the reference
// outputs, the channel map, the upload order, the default table, the
// re-evaluation after a reference write and the gain keywords.
#include "zyn/core/zyndcsAOBIAS.h"

#include <cmath>
#include <vector>

#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kAobiasUnit = "core/zyndcs/src/zyndcsAOBIAS";

const zyndcsDACBIAS::Plan kAobiasPlan{"zyndcsAOBIAS",
                                      "AOBIAS",
                                      kAobiasUnit,
                                      "core/zyndcs/src/include/zyn/core/zyndcsAOBIAS",
                                      118,
                                      134,
                                      170,
                                      121,
                                      133,
                                      145,
                                      160};

constexpr double kDacSpan = 5.0;
constexpr double kLedSpan = 15.0;
constexpr int kLedChan = 31;
// DAC channel that no table entry uses: DcMap steps over it, and both conversions return 0 for it.
constexpr int kNoChan = 13;
// Volts by which DefaultTable_ pulls the limits in from the ends of the DAC range.
constexpr double kMargin = 0.05;

struct AobiasRow {
  const char* name;
  double value;
};
constexpr AobiasRow kAobiasRows[zyndcsAOBIAS::kEntries] = {
    {"VHV-H1", 1.83}, {"VHV-L1", 1.05}, {"VHV-H2", 1.83}, {"VHV-L2", 1.05}, {"VHV-H3", 1.83}, {"VHV-L3", 1.05},
    {"VHV-H4", 1.83}, {"VHV-L4", 1.05}, {"SG", 10.0},     {"VR0-H", 10.0},  {"VR0-L", 10.0},  {"V0C-H", 6.96},
    {"V0C-L", 6.96},  {"R0DC", 0.0},    {"VOG", -0.3},    {"SDH", 0.0},     {"SDL", 0.0},     {"V0R-H", 6.37},
    {"V0R-L", -3.76}, {"VOD", 25.0},    {"VRD", 14.4},    {"VSUB", 7.0},    {"VSUB0", 2.0},   {"VSUB2", 0.78},
    {"VSUB3", -1.38}, {"VSUB4", 5.0},   {"VCOM", -0.2},   {"LED", 0.0}};

// Entries re-evaluated after a write of reference DAC channel 22 + k.
const std::vector<int> kDependants[] = {{1, 3, 5, 7, 8, 11, 12, 13, 14, 17, 18, 20},
                                        {1, 3, 5, 7},
                                        {0, 2, 4, 6},
                                        {9, 10, 15, 16, 19},
                                        {8}};

// Rounds to two decimals, so the limits come out in steps of 0.01 V.
double Round2(double v) { return static_cast<double>(zynbRound(100.0 * v)) / 100.0; }

}  // namespace

zyndcsAOBIAS::zyndcsAOBIAS(zynbIFC* ifc, const zynb_route_t& route, int dcCount)
    : zyndcsDACBIAS(ifc, route, dcCount, kAobiasPlan) {
  Init_();
}

zyndcsAOBIAS::zyndcsAOBIAS(const zynb_route_t& route, int dcCount) : zyndcsAOBIAS(nullptr, route, dcCount) {}

// The order puts the references first because the conversion of most other entries uses their
// values; a code computed before its reference was set would be wrong.
void zyndcsAOBIAS::Init_() {
  BoardType(4);
  // References first (those the board has), then every other entry once.
  size_t at = 0;
  for (int i = kFirstRef; i < kFirstRef + kRefs && i < ndc_; ++i) dcOrder_[at++] = i;
  for (int i = 0; i < kMaxDC; ++i) {
    if (i >= kFirstRef && i < kFirstRef + kRefs && i < ndc_) continue;
    dcOrder_[at++] = i;
  }
  margin_ = 0.0;
  cvg1_ = cvg2_ = 1.0;
  DefaultSetup(nullptr);
  for (zyndcs_itel_t& t : intTel_) t.name.clear();
}

// ---- conversion ----

double zyndcsAOBIAS::Ref_(int k) const {
  return dc_ != nullptr ? (*dc_)[static_cast<size_t>(kFirstRef + k)].value : 0.0;
}

// Gives the DAC voltage needed for output voltage v. Reg2Volt is its inverse, channel by channel,
// so a formula changed here must be changed there too. Channel 22 set to 7 V, for example, needs 7
// / 2.96, about 2.365 V.
double zyndcsAOBIAS::DacVolts_(double v, int chan) const {
  const double vsub = Ref_(0);
  switch (chan) {
    case 0: case 2: case 4: case 6:
      return (v / hvgu_ + Ref_(2)) / (2 * k1_);
    case 1: case 3: case 5: case 7:
      return (v / hvgl_ + vsub + Ref_(1)) / (3 * k1_);
    case 8:
      return (v + vsub + Ref_(4)) / (3 * k1_);
    case 9: case 10:
      return (v - (k3_ + 1) * Ref_(3)) / (k3_ * k2_);
    case 11: case 12: case 14: case 15: case 18: case 19:
      return (v + vsub) / (2 * k1_);
    case 16: case 17: case 20:
      return (v - (k3_ + 1) * Ref_(3)) / (k3_ * k4_);
    case 21:
      return (v + vsub) / (2 * k5_);
    case 22: case 26:
      return v / 2.96;
    case 25: case 27:
      return -v;
    default:
      return v;
  }
}

// The gain argument is unused, since the formulas carry the board's own gains. The LED channel is
// scaled over 15 V directly and bypasses DacVolts_.
int zyndcsAOBIAS::Volt2Reg(double* volts, int chan, double /*gain*/) {
  if (chan == kNoChan) return 0;
  if (chan == kLedChan) return Code_(*volts * kMaxCode / kLedSpan, kMaxCode);
  return Code_(DacVolts_(*volts, chan) * kStepsPerVolt, kMaxCode);
}

// Uses the references as they are now, so the same code gives another voltage once a reference has
// changed. Code 0 on channel 21 gives -vsub, which is -7 V with the default table.
double zyndcsAOBIAS::Reg2Volt(int code, int chan, double /*gain*/) {
  const int c = code & kMaxCode;
  const double x = c * kDacSpan / kMaxCode;
  const double vsub = Ref_(0);
  switch (chan) {
    case 0: case 2: case 4: case 6:
      return (2 * k1_ * x - Ref_(2)) * hvgu_;
    case 1: case 3: case 5: case 7:
      return (3 * k1_ * x - (vsub + Ref_(1))) * hvgl_;
    case 8:
      return 3 * k1_ * x - (vsub + Ref_(4));
    case 9: case 10:
      return k3_ * k2_ * x + (k3_ + 1) * Ref_(3);
    case 11: case 12: case 14: case 15: case 18: case 19:
      return 2 * k1_ * x - vsub;
    case kNoChan:
      return 0.0;
    case 16: case 17: case 20:
      return k3_ * k4_ * x + (k3_ + 1) * Ref_(3);
    case 21:
      return 2 * k5_ * x - vsub;
    case 22: case 26:
      return 2.96 * x;
    case 25: case 27:
      return -x;
    case kLedChan:
      return c * kLedSpan / kMaxCode;
    default:
      return x;
  }
}

// Waits before it builds the word, so successive DAC writes are spaced by at least kDacWaitUs. The
// channel goes above bit 16 and the code into the low 14 bits: channel 22 with code 0x1000 gives
// 0x16D000.
int zyndcsAOBIAS::DacReg(int code, int chan) {
  zynbMicroSleep(-1, kDacWaitUs);
  return static_cast<int>((static_cast<unsigned>(chan) << 16) | 0xC000u | (static_cast<unsigned>(code) & 0x3FFFu));
}

// ---- re-evaluation ----

int zyndcsAOBIAS::Adjust(int chan) {
  const int k = chan - (kFirstRef + 1);
  if (k < 0 || k >= static_cast<int>(std::size(kDependants))) return Success();
  for (const int entry : kDependants[k]) AdjustV_(entry);
  return Success();
}

void zyndcsAOBIAS::AdjustV_(int entry) {
  if (dc_ == nullptr || entry < 0 || entry >= ndc_) return;
  zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(entry)];
  // An entry never written has no code in the DAC to compute a voltage from, so its set value
  // stays.
  if (e.written == 0) return;
  Verbose(0, "zyndcsAOBIAS%d: adjusting bias %d\n", Instance() + 1, entry + 1);
  // The code stays the same while the output moves with the reference, so the table follows the
  // output. If VSUB goes from 7 V to 6 V, V0C-H changes from 6.96 V to about 7.96 V.
  e.value = Reg2Volt(e.dacReg, e.dacChan, 1.0);
}

// ---- maps and defaults ----

int zyndcsAOBIAS::DcMap(zyndcs_dc_t* table) {
  if (table == nullptr) return Success();
  const bool sim = Sim() > 0;
  for (int i = 0; i < kMaxDC; ++i) {
    zyndcs_dc_t& e = table[i];
    if (i < ndc_) {
      // Entries 0 to 12 map straight, 13 to 26 go one channel higher to leave out channel 13, and
      // entry 27 is the LED on channel 31.
      e.dacChan = i <= 12 ? i : i == 27 ? kLedChan : i + 1;
      // Only a simulated board gets telemetry channels; on a real one -1 marks them as absent.
      e.telChan = sim ? e.dacChan : -1;
      e.used = 1;
    } else {
      e.dacChan = e.telChan = -1;
      e.used = 0;
    }
  }
  return Success();
}

void zyndcsAOBIAS::DefaultTable_() {
  for (int i = 0; i < ndc_; ++i) CommonRow_(i);
  // The named rows whatever the count: the references beyond it still
  // take part in every conversion.
  for (size_t n = 0; n < std::size(kAobiasRows); ++n) {
    (*dc_)[n].name = kAobiasRows[n].name;
    (*dc_)[n].value = kAobiasRows[n].value;
  }
  // Must follow the loop above, as Reg2Volt reads the references from the table. Inverting
  // channels give the higher voltage at code 0, hence the minimum and maximum of both ends:
  // channel 25 runs from 0 to -5 V and gets the limits -4.95 and -0.05.
  for (int i = 0; i < ndc_; ++i) {
    zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
    const double lo = Round2(Reg2Volt(0, e.dacChan, 1.0));
    const double hi = Round2(Reg2Volt(kMaxCode, e.dacChan, 1.0));
    // A default that lies on a clipped end (the LED's 0 V, its off state)
    // stays inside its range: otherwise the upload of the default table
    // would refuse it, and the LED could never be switched off again.
    e.minimum = std::fmin(std::fmin(lo, hi) + kMargin, e.value);
    e.maximum = std::fmax(std::fmax(lo, hi) - kMargin, e.value);
  }
}

// ---- over-temperature ----

void zyndcsAOBIAS::Trip_() {
  (void)OutputDisable();
  // Reached even when OutputDisable failed, as its result is dropped, so the reset does not depend
  // on it. In simulation no reset word is sent.
  Verbose(0, "zyndcsAOBIAS%d: resetting bias generator\n", Instance() + 1);
  if (Sim() == 0) ResetWord_(kResetWord);
}

// ---- keywords ----

int zyndcsAOBIAS::SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) {
  const bool upper = key == "DET.CLDC.HVGU";
  if (!upper && key != "DET.CLDC.HVGL") {
    if (zyndcsCLDC::SetupKey(key, idx, value, found) != Success()) return BailOut(kAobiasUnit, 1092);
    return Success();
  }
  if (found != nullptr) *found = 1;
  double v = 0.0;
  // Every high-voltage code divides by the gain.
  if (zynbCMD_SRV::KeyVal(value, &v) == 0 || !std::isfinite(v) || v <= 0.0)
    return Fail_(kAobiasUnit, "invalid parameter value", upper ? 1068 : 1082);
  (upper ? hvgu_ : hvgl_) = v;
  // The stored gain enters the codes of the first eight channels. It remains in force even when
  // VSetup reports a failure.
  if (VSetup(0) != Success()) return BailOut(kAobiasUnit, upper ? 1073 : 1087);
  return Success();
}

// Answers the two gain keywords with three decimals and passes all other keys to zyndcsCLDC.
int zyndcsAOBIAS::StatusKey(std::string_view key, const int* idx, std::string& out, int* found) {
  if (key == "DET.CLDC.HVGU" || key == "DET.CLDC.HVGL") {
    if (found != nullptr) *found = 1;
    out = zynbFmt("%.3f", key == "DET.CLDC.HVGU" ? hvgu_ : hvgl_);
    return Success();
  }
  if (zyndcsCLDC::StatusKey(key, idx, out, found) != Success()) return BailOut(kAobiasUnit, 1113);
  return Success();
}
