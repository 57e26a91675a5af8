// The standard clock/bias board: the self-test that steps every tested
// output through 0.0 .. 9.5 V with the outputs off and compares each step
// with the telemetry.
#include <cmath>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Drives outputs one at a time through a voltage ramp, clocks first and then DC entries, and stops
// at the first failure. Both loops hand TestStep a pair of lambdas that bind the output's index,
// so setting, settling, reading and comparing are the same for clock levels and DC entries.
// TestStep only classifies the outcome; Selftest turns it into a failure location and message. No
// path here enables the outputs again or puts earlier voltages back.
constexpr const char* kCldcSelftestUnit = "core/zyndcs/src/zyndcsCldcSelftest";

// Set, read and range failures have separate locations, so the reported one tells which phase
// failed.
constexpr int kCldcSelftestLineOff = 45;
constexpr int kCldcSelftestLineClkSet = 66;
constexpr int kCldcSelftestLineClkRead = 71;
constexpr int kCldcSelftestLineClkRange = 87;
constexpr int kCldcSelftestLineDCSet = 104;
constexpr int kCldcSelftestLineDCRead = 109;
constexpr int kCldcSelftestLineDCRange = 125;

// Steps count from 0, so the last is 19 * 0.5 = 9.5 V; settling alone takes 20 * 100 ms = 2 s per
// tested output.
constexpr int kSteps = 20;
constexpr double kStepVolts = 0.5;
constexpr long long kSelftestSettleUs = 100000;  // each step settles for 100 ms

enum class Step { kPassed, kSetFailed, kReadFailed, kOutside };

// One step of one output: set it, let it settle, read it back and compare
// with the tolerance.
template <typename Set, typename Read>
Step TestStep(const zyndcsCLDC& board, double value, double margin, Set set, Read read, double* tel) {
  if (set(value) != board.Success()) return Step::kSetFailed;
  zynbMicroSleep(-1, kSelftestSettleUs);
  if (read(tel) != board.Success()) return Step::kReadFailed;
  // A difference equal to the margin still passes: with 2.0 V set and a margin of 0.25, a reading
  // of 2.25 passes and 2.5 is outside.
  return std::fabs(value - *tel) > margin ? Step::kOutside : Step::kPassed;
}

}  // namespace

int zyndcsCLDC::Selftest() {
  // A zero module margin skips the test before the hardware is touched, so the outputs keep their
  // state.
  if (margin_ == 0.0) return Success();
  if (OutputDisable() != Success()) return BailOut(kCldcSelftestUnit, kCldcSelftestLineOff);
  Verbose(0, "zyndcsCLDC%d: running selftest (step = %.2f V)\n", Instance() + 1, kStepVolts);

  for (int c = 0; c < nclk_; ++c) {
    Verbose(0, "zyndcsCLDC%d: checking clock %d\n", Instance() + 1, c + 1);
    const zyndcs_clk_t& clock = (*clk_)[static_cast<size_t>(c)];
    for (int s = 0; s < kSteps; ++s) {
      const double value = s * kStepVolts;
      // Both levels take the same voltage before the next step, so two tested levels stay within
      // one step of each other during the ramp.
      for (int l = 0; l < 2; ++l) {
        const zyndcs_dc_t& e = clock.level[static_cast<size_t>(l)];
        // The two levels share the clock's used flag, while a DC entry carries its own.
        if (!Checked_(e, clock.used)) continue;
        double tel = 0.0;
        const Step r = TestStep(
            *this, value, CheckMargin_(e, false), [&](double v) { return VoltageClk(c, l, v, 0); },
            [&](double* v) { return TelClk(c, l, v); }, &tel);
        if (r == Step::kSetFailed) return BailOut(kCldcSelftestUnit, kCldcSelftestLineClkSet);
        if (r == Step::kReadFailed) return BailOut(kCldcSelftestUnit, kCldcSelftestLineClkRead);
        // The same text for both levels.
        if (r == Step::kOutside)
          return Fail_(kCldcSelftestUnit, zynbFmt("clock voltage %d-low: set = %.3f V, tel = %.3f V", c + 1, value, tel),
                       kCldcSelftestLineClkRange);
      }
    }
  }

  for (int j = 0; j < ndc_; ++j) {
    const zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(j)];
    // Skipped before the message, so only tested DC entries are announced; clocks are announced
    // regardless.
    if (!Checked_(e, e.used)) continue;
    Verbose(0, "zyndcsCLDC%d: checking DC %d\n", Instance() + 1, j + 1);
    const double margin = CheckMargin_(e, true);
    for (int s = 0; s < kSteps; ++s) {
      const double value = s * kStepVolts;
      double tel = 0.0;
      const Step r = TestStep(
          *this, value, margin, [&](double v) { return VoltageDC(j, v, 0); }, [&](double* v) { return TelDC(j, v); },
          &tel);
      if (r == Step::kSetFailed) return BailOut(kCldcSelftestUnit, kCldcSelftestLineDCSet);
      if (r == Step::kReadFailed) return BailOut(kCldcSelftestUnit, kCldcSelftestLineDCRead);
      if (r == Step::kOutside)
        return Fail_(kCldcSelftestUnit, zynbFmt("DC voltage %d: set = %.3f V, tel = %.3f V", j + 1, value, tel),
                     kCldcSelftestLineDCRange);
    }
  }
  // Also reached when no output qualified for checking.
  return Success();
}
