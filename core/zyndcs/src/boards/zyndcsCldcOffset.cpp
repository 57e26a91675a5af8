// The standard clock/bias board: the clock and bias offset DACs (explicit
// and automatic) and the differential outputs on DAC channel pairs
// (preamplifier offset, diode bias, video offset).
#include <algorithm>
#include <cmath>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbStr.h"

namespace {

// Computes, programs and records the two offset voltages (clock and bias) and drives three
// differential outputs, each on a pair of DAC channels. A negative offset asks for an automatic
// one, found by scanning the level tables for the lowest and highest DAC voltage. With the board
// connected, a new offset is written to its DAC and the recorded outputs of that group are shifted
// by the change; otherwise the setting is merely remembered. Setting the bias offset also programs
// the differential pairs again, since their common level depends on it.
constexpr const char* kCldcOffsetUnit = "core/zyndcs/src/zyndcsCldcOffset";

// These numbers are handed to BailOut to tell the failing steps apart. They are fixed, so moving
// code in this file does not change them.
constexpr int kCldcOffsetLineClkAuto = 45;
constexpr int kCldcOffsetLineClkWrite = 68;
constexpr int kCldcOffsetLineDcAuto = 108;
constexpr int kCldcOffsetLineDcWrite = 131;
constexpr int kCldcOffsetLineDcPreamp = 160;
constexpr int kCldcOffsetLineDcDiode = 164;
constexpr int kCldcOffsetLineDcVideo = 168;
constexpr int kCldcOffsetLinePreamp = 205;
constexpr int kCldcOffsetLineDiode = 241;
constexpr int kCldcOffsetLineVideo = 276;
constexpr int kCldcOffsetLineDiffA = 331;
constexpr int kCldcOffsetLineDiffB = 336;
constexpr int kCldcOffsetLineClkSteps = 426;
constexpr int kCldcOffsetLineClkRange = 434;
constexpr int kCldcOffsetLineDcSteps = 537;
constexpr int kCldcOffsetLineDcRange = 544;

constexpr int kPreampA = 60, kPreampB = 61;
constexpr int kDiodeA = 62, kDiodeB = 63;
constexpr int kVideoA = 58, kVideoB = 59;
constexpr int kDiffMinRevision = 4;
constexpr double kCommonLevelOffset = 5.0;  // bias offset from which the pairs sit at 5 V

// Half a step above the largest code: what rounds to more than the DAC holds.
constexpr double kStepsLimit = zyndcsCLDC::kMaxCode + 0.5;

// The data word of one output DAC: channel from bit 16, 14-bit code.
int PlainWord(int code, int chan) {
  // For example, code 0x1234 on channel 60 (0x3C) gives 0x3C1234. The mask keeps an oversized code
  // from spilling into the channel bits.
  return static_cast<int>((static_cast<unsigned>(chan) << 16) | (static_cast<unsigned>(code) & 0x3FFFu));
}

double Round_mV(double v) { return static_cast<double>(zynbRound(v * 1000.0)) / 1000.0; }

// Lowest minimum and highest maximum (DAC side, divided by the gain) over
// the levels that have a DAC channel.
struct OffsetSpan {
  bool any = false;
  double lo = 0.0;
  double hi = 0.0;

  void Take(const zyndcs_dc_t& e) {
    if (e.dacChan < 0) return;
    // Dividing by the gain turns an output limit into the voltage the DAC itself has to span: a
    // minimum of -10 V at gain 2 counts as -5 V.
    const double low = e.minimum / e.gain;
    const double high = e.maximum / e.gain;
    lo = any ? std::fmin(lo, low) : low;
    hi = any ? std::fmax(hi, high) : high;
    any = true;
  }
};

// Shared by both groups: the offset that lifts the lowest voltage to CALMAX
// above zero, then the checks that the offset DAC and the output DACs reach.
// `what` names the group ("clock", "bias").
int AutoFinish(zyndcsCLDC& board, const OffsetSpan& span, const char* what, int lineSteps, int lineRange,
                      double* volts) {
  // A span of -8 V to 10 V gives an offset of CALMAX + 8 V, and the highest level then asks the
  // output DAC for CALMAX + 18 V. A span that took no level stays at 0 and yields plain CALMAX.
  const double offset = span.lo >= 0.0 ? board.CalMax() : board.CalMax() - span.lo;
  *volts = offset;
  // Written as a negated less-than so that a NaN, which fails every comparison, is rejected too.
  if (!(offset * 1000.0 / board.Cvg2() < kStepsLimit)) {
    board.SetErr(zynbFmt("%s offset (%.4f V) is out of physical range", what, offset));
    return board.BailOut(kCldcOffsetUnit, lineSteps);
  }
  // The offset DAC is scaled by Cvg2, but the outputs by Cvg1, so this limit needs its own
  // conversion to steps.
  if (!((offset + span.hi) * 1000.0 / board.Cvg1() < kStepsLimit)) {
    board.SetErr(zynbFmt("%s-DAC range [%.4f, %.4f] V is out of physical limit", what, span.lo, span.hi));
    return board.BailOut(kCldcOffsetUnit, lineRange);
  }
  board.Verbose(0, "zyndcsCLDC%d: %s offset = %.4f V\n", board.Instance() + 1, what, offset);
  return board.Success();
}

}  // namespace

// ---- automatic offsets ----

int zyndcsCLDC::AutoOffsetClk_(double* volts, const zyndcs_clk_t* clocks) {
  *volts = 0.0;
  if (nclk_ == 0) {
    Verbose(0, "zyndcsCLDC%d: clock offset = %.4f V\n", Instance() + 1, 0.0);
    return Success();
  }
  const zyndcs_clk_t* table = clocks != nullptr ? clocks : clk_->data();
  OffsetSpan span;
  // Clocks from index kOffsetClkClocks on ride on the bias offset and are scanned by AutoOffsetDC_
  // instead.
  for (int c = 0; c < std::min(nclk_, kOffsetClkClocks); ++c) {
    for (const zyndcs_dc_t& e : table[c].level) span.Take(e);
  }
  return AutoFinish(*this, span, "clock", kCldcOffsetLineClkSteps, kCldcOffsetLineClkRange, volts);
}

int zyndcsCLDC::AutoOffsetDC_(double* volts, const zyndcs_clk_t* clocks, const zyndcs_dc_t* dcs) {
  *volts = 0.0;
  // Having no bias voltages is not enough to skip the scan: clocks beyond kOffsetClkClocks still
  // need the bias offset.
  if (ndc_ == 0 && nclk_ <= kOffsetClkClocks) {
    Verbose(0, "zyndcsCLDC%d: bias offset = %.4f V\n", Instance() + 1, 0.0);
    return Success();
  }
  OffsetSpan span;
  // Tables passed by the caller take precedence over the held ones, so an offset can be worked out
  // for levels the board does not hold.
  const zyndcs_dc_t* dcTable = dcs != nullptr ? dcs : (dc_ != nullptr ? dc_->data() : nullptr);
  for (int j = 0; j < ndc_ && dcTable != nullptr; ++j) span.Take(dcTable[j]);
  const zyndcs_clk_t* clkTable = clocks != nullptr ? clocks : (clk_ != nullptr ? clk_->data() : nullptr);
  for (int c = kOffsetClkClocks; c < nclk_ && clkTable != nullptr; ++c) {
    for (const zyndcs_dc_t& e : clkTable[c].level) span.Take(e);
  }
  return AutoFinish(*this, span, "bias", kCldcOffsetLineDcSteps, kCldcOffsetLineDcRange, volts);
}

// ---- offset DACs ----

int zyndcsCLDC::OffsetClk(double volts) {
  double v = volts;
  if (v < 0.0 && AutoOffsetClk_(&v, nullptr) != Success()) return BailOut(kCldcOffsetUnit, kCldcOffsetLineClkAuto);
  const int code = Code_(v * 1000.0 / cvg2_, kMaxCode);
  Verbose(2, "zyndcsCLDC%d: clock-offset DAC value = 0x%08x\n", Instance() + 1, static_cast<unsigned>(code));
  // The setting is recomputed from the code, so what is stored is the voltage of a whole DAC step
  // and not the requested one.
  const double setting = code * cvg2_ / 1000.0;
  // Without a connection the applied offset, the code and the recorded outputs stay untouched,
  // because nothing has moved on the board.
  if (Connected() == 0) {
    clkOffSet_ = setting;
    return Success();
  }
  if (Write1_(kRegDac, static_cast<int>(kOffsetClkWord | static_cast<unsigned>(code))) != Success())
    return BailOut(kCldcOffsetUnit, kCldcOffsetLineClkWrite);
  voltChanged_ = 1;
  clkOffCode_ = code;
  clkOffSet_ = setting;
  // The DAC codes stay: every output of the group moves with the offset.
  for (int c = 0; c < std::min(nclk_, kOffsetClkClocks); ++c) {
    // An output falls by as much as its offset rises: going from 5 V to 6 V adds -1 V to each
    // entry. This must run before appliedClkOff_ takes the new setting, or the difference would be
    // zero.
    for (double& out : (*clkOut_)[static_cast<size_t>(c)]) out += appliedClkOff_ - setting;
  }
  appliedClkOff_ = setting;
  return Success();
}

int zyndcsCLDC::OffsetDC(double volts) {
  double v = volts;
  if (v < 0.0 && AutoOffsetDC_(&v, nullptr, nullptr) != Success())
    return BailOut(kCldcOffsetUnit, kCldcOffsetLineDcAuto);
  const int code = Code_(v * 1000.0 / cvg2_, kMaxCode);
  Verbose(2, "zyndcsCLDC%d: bias-offset DAC value = 0x%08x\n", Instance() + 1, static_cast<unsigned>(code));
  const double setting = code * cvg2_ / 1000.0;
  if (Connected() == 0) {
    dcOffSet_ = setting;
    return Success();
  }
  if (Write1_(kRegDac, static_cast<int>(kOffsetDcWord | static_cast<unsigned>(code))) != Success())
    return BailOut(kCldcOffsetUnit, kCldcOffsetLineDcWrite);
  voltChanged_ = 1;
  dcOffCode_ = code;
  // Must be set before the pairs are programmed below, because VoltDiff_ reads it to choose their
  // common level.
  dcOffSet_ = setting;
  for (int j = 0; j < ndc_; ++j) (*dcOut_)[static_cast<size_t>(j)] += appliedDcOff_ - setting;
  for (int c = kOffsetClkClocks; c < nclk_; ++c) {
    for (double& out : (*clkOut_)[static_cast<size_t>(c)]) out += appliedDcOff_ - setting;
  }
  appliedDcOff_ = setting;

  // The differential pairs sit on the bias offset: program them again.
  if (PreampOffset(preamp_) != Success()) return BailOut(kCldcOffsetUnit, kCldcOffsetLineDcPreamp);
  if (DiodeBias(diode_) != Success()) return BailOut(kCldcOffsetUnit, kCldcOffsetLineDcDiode);
  if (VideoOffset(&videoOff_) != Success()) return BailOut(kCldcOffsetUnit, kCldcOffsetLineDcVideo);
  return Success();
}

// Returns the applied offset, not one merely remembered while disconnected; the voltage file
// writer stores this value.
double zyndcsCLDC::OffsetClk() { return appliedClkOff_; }

double zyndcsCLDC::OffsetDC() { return appliedDcOff_; }

// ---- differential outputs ----

bool zyndcsCLDC::DiffWritable_(int a, int b) const {
  // On false the callers skip the DAC writes but still keep the requested value and report
  // success.
  if (Connected() == 0 || Revision() < kDiffMinRevision) return false;
  // A DC entry wired to the pair owns those channels.
  if (dc_ == nullptr) return true;
  for (const zyndcs_dc_t& e : *dc_) {
    if (e.dacChan == a || e.dacChan == b) return false;
  }
  return true;
}

int zyndcsCLDC::VoltDiff_(double* volts, int a, int b, double gain) {
  const double x = 1000.0 * *volts / gain;
  // Level in millivolts, before the gain, of the side that carries no signal; below the 5 V
  // threshold that side is at zero.
  const double m = dcOffSet_ >= kCommonLevelOffset ? 5000.0 / gain : 0.0;
  bool clipped = false;
  const auto clip = [&clipped](double steps) {
    if (steps >= kStepsLimit) clipped = true;
    return Code_(steps, kMaxCode);
  };
  // Only one side is raised, so neither code has to go negative. With gain 1 and m at 5000 mV,
  // +0.5 V puts A at 5500 mV and B at 5000 mV, while -0.5 V puts A at 5000 mV and B at 5500 mV.
  const int codeA = x >= 0.0 ? clip((m + x) / cvg1_) : Code_(m / cvg1_, kMaxCode);
  const int codeB = x >= 0.0 ? Code_(m / cvg1_, kMaxCode) : clip((m - x) / cvg1_);

  if (Write1_(kRegDac, PlainWord(codeA, a)) != Success()) return BailOut(kCldcOffsetUnit, kCldcOffsetLineDiffA);
  if (Write1_(kRegDac, PlainWord(codeB, b)) != Success()) return BailOut(kCldcOffsetUnit, kCldcOffsetLineDiffB);

  // The signed voltage is recorded on the raised channel and zero on the other. Listeners are
  // called afterwards, as they are passed these entries.
  if (ChanOk_(a)) prog_[static_cast<size_t>(a)] = x >= 0.0 ? *volts : 0.0;
  if (ChanOk_(b)) prog_[static_cast<size_t>(b)] = x >= 0.0 ? 0.0 : *volts;
  for (const int chan : {a, b}) {
    if (ChanOk_(chan) && listeners_[static_cast<size_t>(chan)] != nullptr)
      listeners_[static_cast<size_t>(chan)]->CV(chan, prog_[static_cast<size_t>(chan)]);
  }
  // After clipping, the caller gets the voltage the two codes really produce; otherwise the
  // request is left as it was.
  if (clipped) *volts = static_cast<double>(zynbRound((codeA - codeB) * cvg1_ * gain)) / 1000.0;
  return Success();
}

int zyndcsCLDC::PreampOffset(double volts) {
  double value = Round_mV(volts);
  if (DiffWritable_(kPreampA, kPreampB)) {
    if (VoltDiff_(&value, kPreampA, kPreampB, 1.0) != Success()) return BailOut(kCldcOffsetUnit, kCldcOffsetLinePreamp);
    Verbose(2, "zyndcsCLDC%d: preamp-offset = %.3f V\n", Instance() + 1, value);
  }
  // OffsetDC feeds this value back in, so a clipped request stays at its reduced value even if a
  // later offset would leave more room.
  preamp_ = Round_mV(value);
  return Success();
}

int zyndcsCLDC::DiodeBias(double volts) {
  double value = volts;
  if (DiffWritable_(kDiodeA, kDiodeB)) {
    if (VoltDiff_(&value, kDiodeA, kDiodeB, 1.0) != Success()) return BailOut(kCldcOffsetUnit, kCldcOffsetLineDiode);
    Verbose(2, "zyndcsCLDC%d: diode-bias = %.3f V\n", Instance() + 1, value);
  }
  diode_ = Round_mV(value);
  return Success();
}

int zyndcsCLDC::VideoOffset(double* volts) {
  double value = *volts;
  // With a second DAC present the pair is not written here, and the request is just rounded and
  // kept.
  if (secondDac_ == 0 && DiffWritable_(kVideoA, kVideoB)) {
    if (VoltDiff_(&value, kVideoA, kVideoB, 1.0) != Success()) return BailOut(kCldcOffsetUnit, kCldcOffsetLineVideo);
    Verbose(2, "zyndcsCLDC%d: video-offset = %.3f V\n", Instance() + 1, value);
  }
  // The caller may pass the member itself: it ends as the applied value.
  videoOff_ = *volts;
  *volts = Round_mV(value);
  return Success();
}
