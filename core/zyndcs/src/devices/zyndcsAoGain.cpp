// Gain and high voltage of the AO camera head, and its clock-phase levels.
//
// The detector gain depends steeply on a high voltage per quadrant, which
// a DC channel of the linked clock/bias module supplies. The model is
// log-linear in the gain expressed in dB:
//   dB(V) = EQOFFSET * EQSLOPE ^ ((V - V2) / (V3 - V2))
// so a gain turns into a voltage by inverting it; gain 1 (0 dB) is V1.
//
// A quadrant whose model is not calibrated yet (V3 = V2, the default) has
// no voltage for any gain but 1: a gain on all quadrants leaves it out and
// goes on with the others, so that a head at its default calibration still
// takes a gain. The cost: the stored gain (DET.AO.GAIN) then names a gain
// such a quadrant does not run at; it keeps its voltage until it has a
// model. Among the quadrants that do take part the gain is all or nothing:
// every calibrated quadrant must convert and every voltage must reach its
// channel, otherwise the channels already written get their earlier voltage
// back and the stored gain stays.
//
// Phase levels are 8-bit codes (level * 7.391 + 128, valid 48..255), one
// byte per quadrant in the I-phase (0x8200) and S-phase (0x8201) registers.
#include <array>
#include <cmath>
#include <limits>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCLDC0.h"
#include "zynb/zynbStr.h"

namespace {

constexpr double kLvlScale = 7.391;
constexpr double kLvlZero = 128.0;
constexpr int kLvlMin = 48;
constexpr int kLvlMax = 255;

double GainDb(int gain) { return gain == 1 ? 0.0 : 20.0 * std::log10(static_cast<double>(gain)); }

int LevelCode(double level) {
  const double code = level * kLvlScale + kLvlZero;
  // Outside the int range (or not a number) the code is simply invalid.
  if (!std::isfinite(code) || code < -1.0e6 || code > 1.0e6) return -1;
  return static_cast<int>(zynbRound(code));
}

}  // namespace

bool zyndcsAO::Uncalibrated_(int quadrant) const {
  const zyndcs_aocal_t& c = cal_[static_cast<size_t>(quadrant)];
  return c.hvcal[2] == c.hvcal[1];
}

bool zyndcsAO::GainVoltage_(int quadrant, double dB, double* volts) const {
  const zyndcs_aocal_t& c = cal_[static_cast<size_t>(quadrant)];
  if (dB == 0.0) {
    *volts = c.hvcal[0];
    return true;
  }
  const double v2 = c.hvcal[1];
  const double v3 = c.hvcal[2];
  if (Uncalibrated_(quadrant) || c.eqSlope <= 0.0 || c.eqOffset <= 0.0) return false;
  const double a = std::log10(c.eqSlope) / (v3 - v2);
  // EQSLOPE 1 makes the model flat: no voltage gives any other gain.
  if (a == 0.0 || !std::isfinite(a)) return false;
  const double b = std::log10(c.eqOffset) - a * v2;
  const double v = (std::log10(dB) - b) / a;
  if (!std::isfinite(v)) return false;
  *volts = v;
  return true;
}

int zyndcsAO::Gain(int gain) {
  if (gain < 1 || gain > maxGain_) return ErrMsg("gain out of range [%d,%d]", 1, maxGain_);
  const double dB = GainDb(gain);
  std::array<double, kQuads> volts{};
  std::array<bool, kQuads> set{};  // quadrants that take part
  for (int q = 0; q < kQuads; ++q) {
    const auto i = static_cast<size_t>(q);
    set[i] = dB == 0.0 || !Uncalibrated_(q);
    if (set[i] && !GainVoltage_(q, dB, &volts[i])) return ErrMsg("illegal gain conversion");
  }

  if (Connected() != 0 && bias_ != nullptr) {
    // The voltages before this call, to put back what was written when a
    // later quadrant fails (quadrants may share a channel: restoring in
    // reverse order ends with the oldest value).
    std::array<double, kQuads> before{};
    const auto* table = bias_->DC();
    for (int q = 0; q < kQuads; ++q) {
      const int ch = hvChan_[static_cast<size_t>(q)];
      before[static_cast<size_t>(q)] =
          table != nullptr && ch >= 0 && ch < zyndcsCLDC0::kMaxDC ? (*table)[static_cast<size_t>(ch)].value : 0.0;
    }
    for (int q = 0; q < kQuads; ++q) {
      const auto i = static_cast<size_t>(q);
      if (!set[i] || bias_->VoltageDC(hvChan_[i], volts[i], 1) == bias_->Success()) continue;
      SetErr(bias_->ErrText());
      for (int r = q - 1; r >= 0; --r) {
        const auto k = static_cast<size_t>(r);
        if (set[k] && bias_->VoltageDC(hvChan_[k], before[k], 0) != bias_->Success())
          Verbose(0, "zyndcsAO%d: quadrant %d high voltage not restored - %s\n", Number(), r + 1, bias_->ErrMsg());
      }
      return Fail_(__LINE__);
    }
  }
  Say_("zyndcsAO%d: gain is %.0f dB\n", Number(), dB);
  gain_ = gain;
  return Success();
}

int zyndcsAO::Gain(int quadrant, int gain) {
  if (gain < 1 || gain > maxGain_) return ErrMsg("gain out of range [%d,%d]", 1, maxGain_);
  if (quadrant < 1 || quadrant > kQuads) return ErrMsg("invalid quadrand");
  if (Connected() == 0 || bias_ == nullptr) return ErrMsg("device is not online");
  const double dB = GainDb(gain);
  double volts = 0.0;
  if (!GainVoltage_(quadrant - 1, dB, &volts)) return ErrMsg("illegal gain conversion");
  if (bias_->VoltageDC(hvChan_[static_cast<size_t>(quadrant - 1)], volts, 1) != bias_->Success()) {
    SetErr(bias_->ErrText());
    return Fail_(__LINE__);
  }
  Say_("zyndcsAO%d: quadrant %d gain is %.0f dB\n", Number(), quadrant, dB);
  return Success();
}

// ---- phase levels ----

int zyndcsAO::LvlIPhase2Reg_(double level) { return LevelCode(level); }
int zyndcsAO::LvlSPhase2Reg_(double level) { return LevelCode(level); }
double zyndcsAO::Reg2LvlIPhase_(int code) { return (code - kLvlZero) / kLvlScale; }
double zyndcsAO::Reg2LvlSPhase_(int code) { return (code - kLvlZero) / kLvlScale; }

unsigned zyndcsAO::LevelImage_(const std::array<double, kQuads>& levels) const {
  unsigned image = 0;
  for (int q = 0; q < kQuads; ++q) {
    const int code = LevelCode(levels[static_cast<size_t>(q)]);
    image |= (static_cast<unsigned>(code) & 0xFFu) << (8 * q);
  }
  return image;
}

int zyndcsAO::Level_(bool iPhase, int index, double level) {
  if (index < 1 || index > kQuads) return ErrMsg("voltage index out of range [1, 4]");
  const int code = iPhase ? LvlIPhase2Reg_(level) : LvlSPhase2Reg_(level);
  if (code < kLvlMin || code > kLvlMax) {
    if (iPhase)
      return ErrMsg("voltage level out of range [%.3f,%.3f]", Reg2LvlIPhase_(kLvlMin), Reg2LvlIPhase_(kLvlMax));
    return ErrMsg("voltage level out of range [%.2f,%.2f]", Reg2LvlSPhase_(kLvlMin), Reg2LvlSPhase_(kLvlMax));
  }
  unsigned& image = iPhase ? iPhaseImg_ : sPhaseImg_;
  const int shift = 8 * (index - 1);
  const unsigned word = (image & ~(0xFFu << shift)) | (static_cast<unsigned>(code) << shift);
  if (Connected() != 0 && !Vidar()) {
    if (Write1_(iPhase ? kRegIPhase : kRegSPhase, word) != Success()) return Fail_(__LINE__);
    Wait_(10);
    Say_(iPhase ? "zyndcsAO%d: I-phase-level register = 0x%08x\n" : "zyndcsAO%d: S-phase-level-register = 0x%08x\n",
         Number(), word);
  }
  image = word;
  (iPhase ? iPhLvl_ : sPhLvl_)[static_cast<size_t>(index - 1)] = level;
  return Success();
}

int zyndcsAO::VoltageIPhase(int index, double level) { return Level_(true, index, level); }

int zyndcsAO::VoltageSPhase(int index, double level) { return Level_(false, index, level); }
