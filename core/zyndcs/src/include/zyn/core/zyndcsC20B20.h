// The C20B20 firmware board (also the second-generation basic board, "ZYN2"
// and "ZYNII"): 20 bias outputs in five banks of four and 5 clock-bank
// supplies, all handled as DC entries; every entry is its own channel, no
// pairs.
//
// Telemetry: bias i = 4g + j reads its voltage on 12g + 2j with the outputs
// on and 12g + 2j + 1 with them off, its current on 12g + 8 + j; clock-bank
// entries 20-24 read 2i + 20 and 2i + 21 in both states.
#pragma once

#include <vector>

#include "zyn/core/zyndcsFwProcBias.h"

class zyndcsC20B20 : public zyndcsFWBIAS {
 public:
  static constexpr int kChanTable = 70;
  static constexpr int kIntNamed = 13;

  zyndcsC20B20(zynbIFC* ifc, const zynb_route_t& route, int clkCount, int dcCount);
  zyndcsC20B20(const zynb_route_t& route, int clkCount, int dcCount);

  // Entry i < count: DAC and telemetry channel i, used.
  int DcMap(zyndcs_dc_t* table) override;
  int ChanV_(int entry) const override;
  int ChanC_(int entry) const override;
  // "invalid channel" for an entry outside the table; otherwise as the
  // common body. TelDC always reads through it.
  int TelChan(int entry, double* volts) override;
  int TelDC(int entry, double* volts) override;

 protected:
  void Init_();
  void DefaultNames_() override;
  const std::vector<double>& Nominal_() const override;
};
