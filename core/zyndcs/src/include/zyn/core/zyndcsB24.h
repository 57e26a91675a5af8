// The B24 firmware bias board: 24 bias outputs in six banks of four (five
// unipolar banks, one bipolar bank B5), plus second-range entries, no
// clocks. Entries 0-3 and 24-27 are the two ranges of bank B0 and are
// written together, as are entries 16-19 and 28-31.
//
// Entries 28-31 ("Unipolar_B3_CH%d_2") are paired with 16-19 (a write of
// either sends channel 16-19, checks both entries' limits and stores both
// values), read their voltage on channels 36-39 with the outputs on and
// 86-89 with them off (88 and 89 lie beyond the 88-channel table, so
// entries 30 and 31 keep their previous reading then) and their current on
// channels 28-31.
//
// Log lines: "zyndcsB24-<n>: ..."; the zero log has no instance number.
#pragma once

#include <vector>

#include "zyn/core/zyndcsFwProcBias.h"

class zyndcsB24 : public zyndcsFWBIAS {
 public:
  static constexpr int kChanTable = 88;
  static constexpr int kIntNamed = 14;

  zyndcsB24(zynbIFC* ifc, const zynb_route_t& route, int dcCount);
  zyndcsB24(const zynb_route_t& route, int dcCount);

  // Entry i < count: DAC channel i (used) for i <= 23, else none; telemetry
  // channel i. Entries from the count: no channels, unused.
  int DcMap(zyndcs_dc_t* table) override;
  int ChanV_(int entry) const override;
  int ChanC_(int entry) const override;

 protected:
  void Init_();
  void Pair_(int entry, int* primary, int* partner) const override;
  void DefaultNames_() override;
  const std::vector<double>& Nominal_() const override;
};
