// The ZODU bias generator: linear 16-bit conversion against its reference,
// its DAC words, map, default table and over-temperature reset words.
#include "zyn/core/zyndcsNGSDBIAS.h"

#include <cmath>

#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Converts voltages linearly to 16-bit codes and back against vref_, and packs codes into DAC
// words. Init_ fixes vref_ before it calls DefaultSetup, because DefaultTable_ uses it as the
// upper limit of the entries. Volt2Reg also returns the voltage its code really stands for, and
// TelDC relies on that to report what the DAC can give. DcMap ties table entries to channels, and
// Trip_ shuts the outputs down.
const zyndcsDACBIAS::Plan kNgsdbiasPlan{"zyndcsNGSDBIAS", "NGSDBIAS", "core/zyndcs/src/zyndcsNGSDBIAS",
                                "core/zyndcs/src/include/zyn/core/zyndcsNGSDBIAS", 97, 113, 150, 113, 125, 141, 156};

constexpr const char* kNgsdbiasNames[zyndcsNGSDBIAS::kNamed] = {
    "VDDA1",      "VDDA2",    "VPIX_R",   "VPIX_SF", "VDD_Reset", "VDD_Trans",  "VDD2",
    "VDD2_BUF",   "DC_Column1", "DC_Column2", "MBS_Bus1", "MBS_Bus2", "MBS_DC1",  "MBS_DC2",
    "Bias_LED",   "Bias_Spare", "VDD1",     "VDD1_BUF", "VDDIO",   "VDDIO_BUF", "VHIGH"};

constexpr int kTripWords[] = {0x00500000, 0x10500000, 0x20500000};

}  // namespace

zyndcsNGSDBIAS::zyndcsNGSDBIAS(zynbIFC* ifc, const zynb_route_t& route, int dcCount, double reference)
    : zyndcsDACBIAS(ifc, route, dcCount, kNgsdbiasPlan) {
  Init_(reference);
}

zyndcsNGSDBIAS::zyndcsNGSDBIAS(const zynb_route_t& route, int dcCount, double reference)
    : zyndcsNGSDBIAS(nullptr, route, dcCount, reference) {}

// The full-scale voltage is twice the reference: 2.5 gives a vref_ of 5.0, while zero, a negative
// number or NaN gives kDefaultRef.
void zyndcsNGSDBIAS::Init_(double reference) {
  // A reference that is not a finite positive number counts as none.
  vref_ = std::isfinite(reference) && reference > 0.0 ? 2.0 * reference : kDefaultRef;
  BoardType(6);
  for (int i = 0; i < kMaxDC; ++i) dcOrder_[static_cast<size_t>(i)] = i;
  margin_ = 0.0;
  cvg1_ = cvg2_ = 1.0;
  DefaultSetup(nullptr);
  for (zyndcs_itel_t& t : intTel_) t.name.clear();
}

// ---- conversion ----

double zyndcsNGSDBIAS::Reg2Volt(int code, int /*chan*/, double /*gain*/) {
  // Bits above the code range are dropped first, so the result stays between 0 and vref_.
  return (code & kMaxCode16) * vref_ / kMaxCode16;
}

// The argument is both input and output: it comes back as the voltage of the chosen code, so it
// must not be null.
int zyndcsNGSDBIAS::Volt2Reg(double* volts, int chan, double gain) {
  const int code = Code_(*volts / vref_ * kMaxCode16, kMaxCode16);
  *volts = Reg2Volt(code, chan, gain);
  return code;
}

int zyndcsNGSDBIAS::DacReg(int code, int chan) {
  const auto c = static_cast<unsigned>(chan);
  // Eight channels share one converter number in the top bits: channel 20 with code 0x1234 gives
  // converter 2, output 4 and the word 0x20041234.
  const int word = static_cast<int>(((c / 8) << 28) | ((c % 8) << 16) | (static_cast<unsigned>(code) & 0xFFFFu));
  // The pause is part of building a word, so a caller that writes words in a row is paced without
  // waiting itself.
  zynbMicroSleep(-1, kDacWaitUs);
  return word;
}

int zyndcsNGSDBIAS::TelDC(int entry, double* volts) {
  double v = 0.0;
  // Reading into a local leaves the caller's value alone on failure.
  if (zyndcsDACBIAS::TelDC(entry, &v) != Success()) return Failure();
  // The cache keeps the set value; the caller gets what the DAC gives.
  (void)Volt2Reg(&v, entry, 0.0);
  if (volts != nullptr) *volts = v;
  return Success();
}

// ---- maps and defaults ----

int zyndcsNGSDBIAS::DcMap(zyndcs_dc_t* table) {
  if (table == nullptr) return Success();
  const bool sim = Sim() > 0;
  for (int i = 0; i < kMaxDC; ++i) {
    zyndcs_dc_t& e = table[i];
    const bool on = i < ndc_;
    e.dacChan = on ? i : -1;
    // Entries have a telemetry channel only in simulation; otherwise they count as not measured.
    e.telChan = on && sim ? i : -1;
    e.used = on ? 1 : 0;
  }
  return Success();
}

void zyndcsNGSDBIAS::DefaultTable_() {
  for (int i = 0; i < ndc_; ++i) {
    CommonRow_(i);
    zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
    e.minimum = 0.0;
    e.maximum = vref_;
  }
  // Set after the loop, so these names replace whatever CommonRow_ put there.
  for (int n = 0; n < kNamed; ++n) (*dc_)[static_cast<size_t>(n)].name = kNgsdbiasNames[n];
}

// ---- over-temperature ----

void zyndcsNGSDBIAS::Trip_() {
  // Errors are ignored for the whole shutdown and the caller's mode is put back at the end. The
  // trip words are written even if OutputDisable fails.
  const int saved = IgnoreErr();
  IgnoreErr(1);
  (void)OutputDisable();
  Verbose(0, "zyndcsNGSDBIAS%d: shutdown bias generator\n", Instance() + 1);
  for (const int word : kTripWords) (void)Write1_(kRegDac, word);
  IgnoreErr(saved);
}
