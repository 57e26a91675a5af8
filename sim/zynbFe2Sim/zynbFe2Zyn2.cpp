// The basic module's firmware in the stand-in front-end server: the analog
// stage of both variants, its supply switches and the applied gains and
// filters.
#include "zynbFe2Zyn2.h"

#include <cmath>
#include <limits>

namespace {

// A bandwidth the hardware picks for every request below `below`.
struct Band {
  // Exclusive limit: a request equal to it falls to the next band.
  float below;
  float hz;
};

constexpr float kAbove = std::numeric_limits<float>::infinity();
// Limits must ascend, since the first match wins: on the single variant 750 kHz misses the first
// band and gets 1 MHz.
constexpr Band kSingleBands[] = {{750e3F, 500e3F}, {3e6F, 1e6F}, {7.5e6F, 5e6F}, {kAbove, 10e6F}};
constexpr Band kDualBands[] = {{665e3F, 330e3F}, {2.15e6F, 1e6F}, {6.65e6F, 3.3e6F}, {kAbove, 10e6F}};

// Rounds to the nearest multiple, so 1.3 in steps of 0.5 gives 1.5; a zero or negative step passes
// the value through.
float Step(float value, float step) { return step > 0.0F ? std::round(value / step) * step : value; }

}  // namespace

zynbFE2ZYN2::zynbFE2ZYN2(bool dual) : zynbFE2FW(dual ? Board::ZyniiDS : Board::ZyniiSS) { Ramp(0.25F); }

bool zynbFE2ZYN2::Knows_(int code) const {
  // The variant's codes differ only in the family word.
  const int family = Dual() ? 0x10040000 : 0x10020000;
  const int low = code & 0xFFFF;
  // The own codes are the odd low words 1 to 0xb: 0x10020007 matches on the single variant, while
  // on the dual one it drops to the shared checks below.
  if ((code & ~0xFFFF) == family && (low & 1) == 1 && low <= 0xb) return true;
  return code == kPaRead || IsMonitor(code) || zynbFE2FW::Knows_(code);
}

float zynbFE2ZYN2::Bandwidth_(float hz) const {
  // A positive step overrides the band table.
  if (filterStep > 0.0F) return Step(hz, filterStep);
  for (const Band& band : Dual() ? kDualBands : kSingleBands)
    if (hz < band.below) return band.hz;
  return hz;  // NaN: no band takes it
}

uint32_t zynbFE2ZYN2::Flags_(const std::vector<unsigned char>& p, std::array<int, 2>& to) {
  if (p.size() < 2) return kBufferTooSmall;
  to = {p[0] != 0 ? 1 : 0, p[1] != 0 ? 1 : 0};
  return 0;
}

template <class Apply>
uint32_t zynbFE2ZYN2::Pair_(std::vector<unsigned char>& p, std::array<float, 2>& to, Apply apply) {
  // Checked before the loop, so a short payload leaves both stored values untouched.
  if (p.size() < 8) return kBufferTooSmall;
  for (size_t k = 0; k < 2; ++k) {
    to[k] = apply(Float(p, 4 * k));
    PutFloat(p, 4 * k, to[k]);
  }
  return 0;
}

// The switch holds both variants' codes and doesn't check which variant it serves; only Knows_
// separates them.
uint32_t zynbFE2ZYN2::Serve_(int code, std::vector<unsigned char>& p) {
  if (IsMonitor(code)) return Monitor_(code, p);
  switch (code) {
    case kPaRead: {
      if (p.size() < 8) return kBufferTooSmall;
      const auto dac = volts.find(0);
      // Only bytes 4 to 7 are written; the first four go back as they came.
      PutFloat(p, 4, pps != 0 && dac != volts.end() ? dac->second : 0.0F);
      return 0;
    }
    case kSsBanks: return Flags_(p, banks);
    case kSsCancel: return Flags_(p, cancel);
    case kSsShort:
    case kDsShort:
      return Flags_(p, shorted);
    case kDsBypass: return Flags_(p, bypass);
    case kDsCross:
      if (p.empty()) return kBufferTooSmall;
      cross = p[0] != 0 ? 1 : 0;
      return 0;
    case kSsPsu:
      if (p.size() < 3) return kBufferTooSmall;
      // Both supply bytes must be set, and the preamplifier also needs the supply: {1, 0, 1}
      // leaves psu and pps at 0.
      psu = p[0] != 0 && p[1] != 0 ? 1 : 0;
      pps = psu != 0 && p[2] != 0 ? 1 : 0;
      return 0;
    case kDsPps:
      if (p.empty()) return kBufferTooSmall;
      pps = p[0] != 0 ? 1 : 0;
      return 0;
    case kSsGain:
    case kDsGain:
      return Pair_(p, gain, [this](float g) { return Step(g, gainStep); });
    case kSsFilter:
    case kDsFilter:
      return Pair_(p, filter, [this](float hz) { return Bandwidth_(hz); });
    default:
      return zynbFE2FW::Serve_(code, p);
  }
}
