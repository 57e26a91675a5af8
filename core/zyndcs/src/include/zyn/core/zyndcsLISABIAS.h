// The bias generator of the DADI camera: 32 DAC channels in four 8-channel
// chips with a fixed full scale (the entry's maximum on channels 0-7 and
// 16-23, 4.096 V elsewhere), references set up when going online, and
// telemetry converters at 0x9800 (entries 0-15) and 0x9900 (16-31) with 12
// inputs each.
//
// A voltage write sends the code of the channel and of its partner (which
// keeps its table value) and then stores the value; codes are limited to
// 0..65535. An entry whose full scale is not above 0 (a range "[0, 0]" from
// a voltage file) is refused with a text naming it, and nothing is written.
#pragma once

#include "zyn/core/zyndcsBIASGEN.h"

class zyndcsLISABIAS : public zyndcsBIASGEN {
 public:
  static constexpr int kChip = 8;
  static constexpr double kFullScale = 4.096;
  static constexpr int kInputs = 12;
  static constexpr double kTelVolts = 3.3;

  zyndcsLISABIAS(zynbIFC* ifc, const zynb_route_t& route, int count);
  zyndcsLISABIAS(const zynb_route_t& route, int count);

  // Reference set-up: 0x700000 to 0x9002, 0x600000 to 0x9001, 2 to 0x9000,
  // the same at 0x91xx, stopping at the first failure.
  int AtOnline() override;
  int Zero() override { return Success(); }
  // "bias %d %s out of range [%.4f, %.4f] - %.4f"; not connected: stored.
  int VoltageDC(int index, double volts, int check) override;
  // The set value for inputs above 11 and in simulation; otherwise one
  // conversion ("telemetry conversion timeout on bias %d").
  int TelChan(int index, double* volts) override;

  // Full scale of DAC channel n (volts); 0.0 for a channel without entry.
  double FullScale_(int n) const;
  // Telemetry scale factor of converter input k on converter `converter`.
  static double TelFactor_(int converter, int k);

 protected:
  void Init_();
};
