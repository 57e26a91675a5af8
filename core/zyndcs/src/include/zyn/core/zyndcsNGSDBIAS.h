// The bias generator of the ZODU camera head: 16-bit DACs with a common
// reference voltage (twice the configured external reference, or 2.5 V
// without one), a linear conversion and 21 named biases (VDDA1 .. VHIGH).
//
// DAC channel n is entry n's; its data word is ((n / 8) << 28) |
// ((n % 8) << 16) | code, followed by a 10 ms wait. A voltage becomes the
// nearest code within 0..65535, and the entry keeps the voltage that code
// really produces. TelDC returns that quantised voltage, while the
// telemetry cache keeps the value as set.
//
// Over-temperature trip: with the object base's ignore flag raised the
// outputs go off, "shutdown bias generator" is logged and 0x00500000,
// 0x10500000 and 0x20500000 are written to 0x8000 in this order (also in
// simulation). See zyndcsDACBIAS.
#pragma once

#include "zyn/core/zyndcsDACBIAS.h"

class zyndcsNGSDBIAS : public zyndcsDACBIAS {
 public:
  static constexpr int kNamed = 21;
  static constexpr int kMaxCode16 = 65535;
  static constexpr double kDefaultRef = 2.5;
  static constexpr long long kDacWaitUs = 10000;

  // `reference`: the external reference voltage of the ZODU camera head
  // (0 or below: none).
  zyndcsNGSDBIAS(zynbIFC* ifc, const zynb_route_t& route, int dcCount, double reference);
  zyndcsNGSDBIAS(const zynb_route_t& route, int dcCount, double reference);

  // The reference voltage in use (the full scale of every DAC).
  double VRef() const { return vref_; }

  // The code for *volts (0..65535); *volts becomes what the code gives.
  int Volt2Reg(double* volts, int chan, double gain) override;
  double Reg2Volt(int code, int chan, double gain) override;
  int DacReg(int code, int chan) override;
  int TelDC(int entry, double* volts) override;
  int DcMap(zyndcs_dc_t* table) override;

 protected:
  void DefaultTable_() override;
  void Trip_() override;

 private:
  void Init_(double reference);

  double vref_ = kDefaultRef;
};
