// The AO camera head's settings to and from the detector configuration.
//
// A detector configuration is loaded over the present settings (what its
// file does not mention keeps the head's value), so ReadBack and Preset are
// exact inverses for every value in range. Preset only stores: the system
// is brought to standby before a detector configuration is applied, and
// Enable writes everything again.
#include <algorithm>
#include <cstddef>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcs_detcfg_t.h"
#include "zyndcsAoKeys.h"

// Stores without reporting errors: a value out of range is clamped, masked or passed over in
// favour of the present one, so one bad entry does not stop the rest from loading.
void zyndcsAO::Preset(const zyndcs_detao_t& e) {
  for (int f = 0; f < kFiles; ++f) InitFile(f, e.initFile[static_cast<size_t>(f)]);
  for (int n = 1; n <= kDelays; ++n) {
    // The ranges of Delay on this head's variant.
    int high = 63;
    // The head variant must be settled before this runs, since it picks the limit: 300 stays 300
    // for delay 1 of a VIDAR head, but becomes 189 for delay 5 and 63 for delay 7 of a standard
    // head.
    if (Vidar())
      high = n <= 24 ? 4095 : n == 25 ? 7 : 63;
    else if (n == 5 || n == 6)
      high = 189;
    else if (n == 16)
      high = 7;
    delay_[static_cast<size_t>(n - 1)] = std::clamp(e.delay[static_cast<size_t>(n - 1)], 0, high);
  }
  for (size_t q = 0; q < kQuads; ++q) {
    // Levels are judged by their register code, as in Level_, and a bad one leaves that quadrant's
    // present level alone. Level 0 gives code 128 and is taken; level 20 gives 276 and is not.
    const int s = LvlSPhase2Reg_(e.sphLvl[q]);
    const int i = LvlIPhase2Reg_(e.iphLvl[q]);
    if (s >= zyndcsAoKeys::kLvlMin && s <= zyndcsAoKeys::kLvlMax) sPhLvl_[q] = e.sphLvl[q];
    if (i >= zyndcsAoKeys::kLvlMin && i <= zyndcsAoKeys::kLvlMax) iPhLvl_[q] = e.iphLvl[q];
  }
  // Width and height are taken as a pair, so one bad value cannot leave a mix of old and new
  // dimensions.
  if (e.nx >= 1 && e.ny >= 1) {
    width_ = e.nx;
    height_ = e.ny;
  }
  master_ = e.master != 0 ? 1 : 0;
  rev_ = e.rev;
  for (size_t k = 0; k < kShifts; ++k) {
    reDelay_[k] = e.reDelay[k];
    feDelay_[k] = e.feDelay[k];
  }
  for (size_t q = 0; q < kQuads; ++q) {
    const zyndcs_ao_quad_t& in = e.quad[q];
    zyndcs_aocal_t& c = cal_[q];
    c.hvcal = in.hvCal;
    c.hvsty = in.hvSty;
    c.hvprc = in.hvPrc;
    // GainVoltage_ takes the logarithm of both equalisation values, so zero or less keeps the
    // present one.
    if (in.eqOffset > 0.0) c.eqOffset = in.eqOffset;
    if (in.eqSlope > 0.0) c.eqSlope = in.eqSlope;
    hvChan_[q] = std::clamp(e.hvDcNum[q], 0, 63);
  }
  // Negative delays become 0 before the mask; larger ones wrap to the four bits AfeAddr_ sends, so
  // 17 becomes 1.
  afe_.delay = std::max(e.afeDelay, 0) & 15;
  afe_.clampLeft = e.afeClampL != 0 ? 1 : 0;
  afe_.clampRight = e.afeClampR != 0 ? 1 : 0;
  for (size_t c = 0; c < zyndcs_afe_t::kChannels; ++c) {
    afe_.chan[c].gain = std::clamp(e.afe[c].gain, 0.0, 36.0);
    // Cut down to a multiple of 4 (1018 becomes 1016); a level stored by Clamp already is one and
    // passes unchanged.
    afe_.chan[c].clamp = std::clamp(e.afe[c].clamp, 0, 1020) / 4 * 4;
    afe_.chan[c].input = std::clamp(e.afe[c].input, 0, 2);
  }
  for (size_t r = 0; r < zyndcsAO_RMP::kRegions; ++r) {
    const zyndcs_ao_region_t& in = e.region[r];
    zyndcsAO_REGION& out = rmp_.region[r];
    out.pol = in.pol & 1;
    out.endY = std::clamp(in.endY, 0, 8191);
    out.startX = std::clamp(in.strX, 0, 65535);
    out.endX = std::clamp(in.endX, 0, 65535);
    out.tc = std::clamp(in.tc, 0, 31);
  }
  for (size_t m = 0; m < zyndcsAO_RMP::kMasks; ++m) {
    rmp_.mask[m].pol = e.mask[m].pol & 1;
    rmp_.mask[m].startY = std::clamp(e.mask[m].strY, 0, 8191);
    rmp_.mask[m].endY = std::clamp(e.mask[m].endY, 0, 8191);
  }
  rmp_.pat.pol = e.pat.pol & 1;
  rmp_.pat.startX = std::clamp(e.pat.strX, 0, 65535);
  rmp_.pat.endX = std::clamp(e.pat.endX, 0, 65535);
  // Assigned directly because ShaperWidth would resend the delay pairs on a connected VIDAR head.
  shpWidth_ = std::clamp(e.shpWidth, 0, 63);
}

// Copies without checks. The AFE enable field and the detector gain are carried in neither
// direction.
void zyndcsAO::ReadBack(zyndcs_detao_t& e) const {
  for (size_t f = 0; f < kFiles; ++f) e.initFile[f] = initFile_[f].path;
  for (size_t n = 0; n < kDelays; ++n) e.delay[n] = delay_[n];
  for (size_t q = 0; q < kQuads; ++q) {
    e.sphLvl[q] = sPhLvl_[q];
    e.iphLvl[q] = iPhLvl_[q];
  }
  e.nx = width_;
  e.ny = height_;
  e.master = master_;
  e.rev = rev_;
  for (size_t k = 0; k < kShifts; ++k) {
    e.reDelay[k] = reDelay_[k];
    e.feDelay[k] = feDelay_[k];
  }
  for (size_t q = 0; q < kQuads; ++q) {
    zyndcs_ao_quad_t& out = e.quad[q];
    const zyndcs_aocal_t& c = cal_[q];
    out.hvCal = c.hvcal;
    out.hvSty = c.hvsty;
    out.hvPrc = c.hvprc;
    out.eqOffset = c.eqOffset;
    out.eqSlope = c.eqSlope;
    e.hvDcNum[q] = hvChan_[q];
  }
  e.afeDelay = afe_.delay;
  e.afeClampL = afe_.clampLeft;
  e.afeClampR = afe_.clampRight;
  for (size_t c = 0; c < zyndcs_afe_t::kChannels; ++c) {
    e.afe[c].gain = afe_.chan[c].gain;
    e.afe[c].clamp = afe_.chan[c].clamp;
    e.afe[c].input = afe_.chan[c].input;
  }
  for (size_t r = 0; r < zyndcsAO_RMP::kRegions; ++r) {
    const zyndcsAO_REGION& in = rmp_.region[r];
    // The braces fill by position, so the order here must follow the member order of the region
    // type.
    e.region[r] = {in.pol, in.endY, in.startX, in.endX, in.tc};
  }
  for (size_t m = 0; m < zyndcsAO_RMP::kMasks; ++m)
    e.mask[m] = {rmp_.mask[m].pol, rmp_.mask[m].startY, rmp_.mask[m].endY};
  e.pat = {rmp_.pat.pol, rmp_.pat.startX, rmp_.pat.endX};
  e.shpWidth = shpWidth_;
}
