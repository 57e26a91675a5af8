// The standard clock/bias board: the calibration of the DAC channels
// against their telemetry and the error compensation of single entries (the
// calibration offset of an entry's DAC channel).
#include <algorithm>
#include <cmath>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Finds how far each DAC channel's measured voltage lies from the programmed one and keeps the
// difference as that channel's offset, in cal_ and in the errComp of the entry that owns it.
// Calibrate uploads uncorrected voltages with the outputs off, measures channel by channel and
// uploads again with the offsets applied. VoltageErrDC and VoltageErrClk set one offset by hand
// and resend that entry's voltage. Offsets pass through LimitErr_ before they are stored.
constexpr const char* kCldcCalibUnit = "core/zyndcs/src/zyndcsCldcCalib";

constexpr int kCldcCalibLineErrDC = 209;
constexpr int kCldcCalibLineErrClk = 239;
constexpr int kCldcCalibLineErrLevel = 245;
constexpr int kCldcCalibLineCalOff = 45;
constexpr int kCldcCalibLineCalUpload = 61;
constexpr int kCldcCalibLineCalSelect = 90;
constexpr int kCldcCalibLineCalRead = 95;
constexpr int kCldcCalibLineCalSetup = 159;
constexpr int kCldcCalibLineCalOn = 169;

constexpr int kCalChannels = 64;  // the DAC channels the telemetry reads back

}  // namespace

// The bound grows with the gain: with calMax_ 0.5 and gain -2 it is 1.0, so 1.4 becomes 1.0 and -3
// becomes -1.0. With calMax_ 0 the result is 0.
double zyndcsCLDC::LimitErr_(double err, double gain) const {
  const double limit = calMax_ * std::fabs(gain);
  return err > limit ? limit : std::max(-limit, err);
}

// Searches the bias table first, then the clocks with level 0 before level 1, so a shared channel
// belongs to the lowest bias entry. The result points into the live table, or is nullptr when no
// entry names the channel.
zyndcs_dc_t* zyndcsCLDC::FirstOn_(int chan, int zyndcs_dc_t::*field) {
  for (int j = 0; j < ndc_; ++j) {
    zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(j)];
    if (e.*field == chan) return &e;
  }
  for (int c = 0; c < nclk_; ++c) {
    for (zyndcs_dc_t& e : (*clk_)[static_cast<size_t>(c)].level) {
      if (e.*field == chan) return &e;
    }
  }
  return nullptr;
}

int zyndcsCLDC::Calibrate(int keep) {
  // Read before OutputDisable, since the end of the run restores this state.
  const int wasOn = OutputEnabled();
  if (calMax_ == 0.0) return Success();
  Verbose(0, "zyndcsCLDC%d: calibrating\n", Instance() + 1);
  if (OutputDisable() != Success()) return BailOut(kCldcCalibUnit, kCldcCalibLineCalOff);
  // Old offsets must go before the upload; otherwise they would be part of the codes and the
  // measurement would show only the remaining error.
  std::fill(cal_.begin(), cal_.end(), 0.0);
  calibrated_ = 0;
  // Mode 0 keeps VSetup from switching the outputs itself.
  if (keep == 0 && VSetup(0) != Success()) return BailOut(kCldcCalibUnit, kCldcCalibLineCalUpload);

  for (int c = 0; c < kCalChannels; ++c) {
    // A channel written less than DACTIME ago has not settled yet.
    const double wait = dacTime_ - (zynbGetTime() - WriteTime(c));
    // The cast drops fractions of a microsecond, and the added 1 makes up for them.
    if (wait > 0.0) zynbMicroSleep(-1, static_cast<long long>(wait * 1e6) + 1);
    double measured = 0.0;
    const bool selected = TelChan(c) == Success();
    if (!selected || TelData(&measured) != Success()) {
      // The partial table must not bend later conversions.
      std::fill(cal_.begin(), cal_.end(), 0.0);
      // The outputs stay off on this path; only a complete run switches them on again.
      return BailOut(kCldcCalibUnit, selected ? kCldcCalibLineCalRead : kCldcCalibLineCalSelect);
    }
    // Only the first entry on the channel keeps its calibration; used flags
    // do not matter.
    zyndcs_dc_t* owner = FirstOn_(c, &zyndcs_dc_t::dacChan);
    const size_t slot = static_cast<size_t>(c);
    if (owner == nullptr) {
      cal_[slot] = 0.0;
      continue;
    }
    // Programmed 2.00 V and measured 2.03 V give 0.03 V, which Volt2Reg later subtracts from the
    // requested voltage.
    cal_[slot] = LimitErr_(measured - prog_[slot], owner->gain);
    owner->errComp = cal_[slot];
  }

  Verbose(0, "zyndcsCLDC%d: calibration done\n", Instance() + 1);
  calibrated_ = 1;
  // The offsets reach the DACs only through this second upload, which converts the voltages anew.
  if (VSetup(0) != Success()) return BailOut(kCldcCalibUnit, kCldcCalibLineCalSetup);
  if (wasOn != 0 && OutputEnable() != Success()) return BailOut(kCldcCalibUnit, kCldcCalibLineCalOn);
  return Success();
}

// Changes memory only: the DACs hold their corrected codes until the next write.
int zyndcsCLDC::ClearCalibration() {
  std::fill(cal_.begin(), cal_.end(), 0.0);
  for (int j = 0; j < ndc_; ++j) (*dc_)[static_cast<size_t>(j)].errComp = 0.0;
  for (int c = 0; c < nclk_; ++c) {
    for (zyndcs_dc_t& e : (*clk_)[static_cast<size_t>(c)].level) e.errComp = 0.0;
  }
  calibrated_ = 0;
  Verbose(0, "zyndcsCLDC%d: calibration cleared\n", Instance() + 1);
  return Success();
}

int zyndcsCLDC::Calibrated() { return calibrated_; }

int zyndcsCLDC::VoltageErrDC(int i, double err) {
  if (i < 0 || i >= ndc_) {
    SetErr(zynbFmt("bias channel number out of range [0,%d]", ndc_ - 1));
    return BailOut(kCldcCalibUnit, kCldcCalibLineErrDC);
  }
  zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
  if (e.dacChan < 0) return Success();
  const double comp = LimitErr_(err, e.gain);
  // The offset must be in place before VoltageDC converts the unchanged value again. ChanOk_
  // guards the index, as an entry may name a channel beyond the table.
  if (ChanOk_(e.dacChan)) cal_[static_cast<size_t>(e.dacChan)] = comp;
  e.errComp = comp;
  return VoltageDC(i, e.value, 1);
}

int zyndcsCLDC::VoltageErrClk(int i, int level, double err) {
  if (i < 0 || i >= nclk_) {
    SetErr(zynbFmt("clock channel number out of range [0,%d]", nclk_ - 1));
    return BailOut(kCldcCalibUnit, kCldcCalibLineErrClk);
  }
  if (level < 0 || level > 1) {
    SetErr(zynbFmt("clock level number out of range [0,%d]", 1));
    return BailOut(kCldcCalibUnit, kCldcCalibLineErrLevel);
  }
  zyndcs_dc_t& e = (*clk_)[static_cast<size_t>(i)].level[static_cast<size_t>(level)];
  // Without a DAC there is nothing to correct, which counts as success.
  if (e.dacChan < 0) return Success();
  const double comp = LimitErr_(err, e.gain);
  if (ChanOk_(e.dacChan)) cal_[static_cast<size_t>(e.dacChan)] = comp;
  e.errComp = comp;
  return VoltageClk(i, level, e.value, 1);
}
