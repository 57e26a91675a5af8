// The standard clock/bias board: the check of every output's telemetry
// against its set value, and the rules that the self-test shares with it
// (which outputs are tested, with which tolerance).
#include <cmath>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kCldcCheckUnit = "core/zyndcs/src/zyndcsCLDC";

constexpr int kCldcCheckLineIntern = 881;
constexpr int kCldcCheckLineClkRead = 906;
constexpr int kCldcCheckLineClkRange = 938;
constexpr int kCldcCheckLineDCRead = 961;
constexpr int kCldcCheckLineDCRange = 992;

constexpr double kVaruMarginFactor = 20.0;  // the high-voltage output is checked 20 times wider

enum class Reading { kInside, kOutside, kFailed };

// Reads an output (`read` fills the volts) until it lies within `margin` of
// its value or DACTIME has passed since its DAC channel was last written:
// an output read right after a write may still be settling.
template <typename Read>
Reading Settled(zyndcsCLDC& board, const zyndcs_dc_t& entry, double margin, Read read, double* tel) {
  for (;;) {
    const double now = zynbGetTime();
    const double written = board.WriteTime(entry.dacChan);
    if (read(tel) != board.Success()) return Reading::kFailed;
    if (std::fabs(*tel - entry.value) <= margin) return Reading::kInside;
    if (board.DacTime() - (now - written) <= 0.0) return Reading::kOutside;
  }
}

}  // namespace

bool zyndcsCLDC::Checked_(const zyndcs_dc_t& entry, int used) {
  return entry.telChan >= 0 && entry.dacChan >= 0 && used != 0 && entry.margin != 0.0;
}

double zyndcsCLDC::CheckMargin_(const zyndcs_dc_t& entry, bool varuRule) const {
  const double margin = std::fabs(entry.gain * (entry.margin >= 0.0 ? entry.margin : margin_));
  const bool varu = varuRule && (ModKind() & kVaruFlag) != 0 && entry.dacChan == kVaruChan;
  return varu ? margin * kVaruMarginFactor : margin;
}

int zyndcsCLDC::Check() {
  if (margin_ == 0.0) return Success();
  Verbose(0, "zyndcsCLDC%d: checking telemetry\n", Instance() + 1);
  if (TelIntern(-1) != Success()) return BailOut(kCldcCheckUnit, kCldcCheckLineIntern);

  for (int c = 0; c < nclk_; ++c) {
    const zyndcs_clk_t& clock = (*clk_)[static_cast<size_t>(c)];
    for (int l = 0; l < 2; ++l) {
      const zyndcs_dc_t& e = clock.level[static_cast<size_t>(l)];
      if (!Checked_(e, clock.used)) continue;
      const double margin = CheckMargin_(e, false);
      const auto read = [&](double* v) {
        if (TelClk(c, l, v) != Success()) return Failure();
        Verbose(2, "zyndcsCLDC%d: checking CLK%d LEVEL%d (margin=%.3f V)\n", Instance() + 1, c + 1, l, margin);
        return Success();
      };
      double tel = 0.0;
      const Reading r = Settled(*this, e, margin, read, &tel);
      if (r == Reading::kFailed) return BailOut(kCldcCheckUnit, kCldcCheckLineClkRead);
      if (r == Reading::kOutside)
        return Fail_(kCldcCheckUnit, zynbFmt("CLK%d LEVEL%d telemetry out of range, TEL=%.3f (%.3f) V", c + 1, l, tel, e.value),
                     kCldcCheckLineClkRange);
    }
  }

  for (int j = 0; j < ndc_; ++j) {
    const zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(j)];
    if (!Checked_(e, e.used)) continue;
    const double margin = CheckMargin_(e, true);
    const auto read = [&](double* v) {
      if (TelDC(j, v) != Success()) return Failure();
      Verbose(2, "zyndcsCLDC%d: checking DC%d (margin=%.3f V)\n", Instance() + 1, j + 1, margin);
      return Success();
    };
    double tel = 0.0;
    const Reading r = Settled(*this, e, margin, read, &tel);
    if (r == Reading::kFailed) return BailOut(kCldcCheckUnit, kCldcCheckLineDCRead);
    if (r == Reading::kOutside)
      return Fail_(kCldcCheckUnit,
                   zynbFmt("DC%d (%s) telemetry out of range, TEL=%.3f (%.3f) V", j + 1, e.name.c_str(), tel, e.value),
                   kCldcCheckLineDCRange);
  }

  voltChanged_ = 0;
  return Success();
}
