// The standard clock/bias board: error compensation of single entries (the
// calibration offset of an entry's DAC channel).
#include <algorithm>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kUnit = "core/zyndcs/src/zyndcsCldcCalib";

constexpr int kLineErrDC = 209;
constexpr int kLineErrClk = 239;
constexpr int kLineErrLevel = 245;

// The compensation within +-limit.
double Limit(double err, double limit) { return err > limit ? limit : std::max(-limit, err); }

}  // namespace

int zyndcsCLDC::VoltageErrDC(int i, double err) {
  if (i < 0 || i >= ndc_) {
    SetErr(zynbFmt("bias channel number out of range [0,%d]", ndc_ - 1));
    return BailOut(kUnit, kLineErrDC);
  }
  zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
  if (e.dacChan < 0) return Success();
  const double comp = Limit(err, calMax_ * e.gain);
  if (ChanOk_(e.dacChan)) cal_[static_cast<size_t>(e.dacChan)] = comp;
  e.errComp = comp;
  return VoltageDC(i, e.value, 1);
}

int zyndcsCLDC::VoltageErrClk(int i, int level, double err) {
  if (i < 0 || i >= nclk_) {
    SetErr(zynbFmt("clock channel number out of range [0,%d]", nclk_ - 1));
    return BailOut(kUnit, kLineErrClk);
  }
  if (level < 0 || level > 1) {
    SetErr(zynbFmt("clock level number out of range [0,%d]", 1));
    return BailOut(kUnit, kLineErrLevel);
  }
  zyndcs_dc_t& e = (*clk_)[static_cast<size_t>(i)].level[static_cast<size_t>(level)];
  if (e.dacChan < 0) return Success();
  const double comp = Limit(err, calMax_ * e.gain);
  if (ChanOk_(e.dacChan)) cal_[static_cast<size_t>(e.dacChan)] = comp;
  e.errComp = comp;
  return VoltageClk(i, level, e.value, 1);
}
