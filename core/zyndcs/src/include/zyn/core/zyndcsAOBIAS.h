// The bias board of the AO wavefront-sensor camera head: 14-bit DACs
// (0..5 V) behind amplifier stages that are referenced to five of the
// board's own outputs, VSUB, VSUB0, VSUB2, VSUB3 and VSUB4 (entries 21 to
// 25, whatever their names). Each DAC channel has its own formula; the high
// voltages VHV-H1..4 and VHV-L1..4 are scaled by the gains HVGU and HVGL.
//
// DAC channels: entry i on channel i for i <= 12, i + 1 for 13..26 and from
// 28 (channel 13 is not wired), 31 for entry 27 (LED, 0..15 V). The DAC word
// is (channel << 16) | 0xC000 | code, each written after a 10 ms wait.
//
// Upload: the references below the DC count first (entries 21..26), then
// every other entry below the count once, in index order, so that every
// output is converted against the new references. A later write of a
// reference re-evaluates the outputs built on it that were written since
// the last upload began: their unchanged codes now give other voltages,
// and their values follow (nothing is written).
//
// Default ranges are computed from the reference values at the time of the
// default setup (codes 0 and 16383, rounded to 0.01 V, 0.05 V inside) and
// are not recomputed when a reference changes. A range is widened to hold
// its entry's default value (the LED's 0 V, off, lies below code 0 + 0.05 V).
//
// Keywords: "DET.CLDC.HVGU" and "DET.CLDC.HVGL" (doubles, "%.3f"); a new
// gain re-uploads every entry. A value that is not a finite number above 0
// is refused with "invalid parameter value" and the gain is kept (a zero
// gain would make every high-voltage code a division by zero).
//
// Over-temperature trip: outputs off, "resetting bias generator" logged and
// 0x000F0000 written to 0x8000 (not in simulation). See zyndcsDACBIAS.
#pragma once

#include <string>
#include <string_view>

#include "zyn/core/zyndcsDACBIAS.h"

class zyndcsAOBIAS : public zyndcsDACBIAS {
 public:
  static constexpr int kEntries = 28;       // named default entries
  static constexpr int kFirstRef = 21;      // VSUB; VSUB0, 2, 3, 4 follow
  static constexpr int kRefs = 6;           // 21..26 go first in the upload
  static constexpr double kStepsPerVolt = 3276.6;
  static constexpr int kResetWord = 0x000F0000;
  static constexpr long long kDacWaitUs = 10000;

  zyndcsAOBIAS(zynbIFC* ifc, const zynb_route_t& route, int dcCount);
  zyndcsAOBIAS(const zynb_route_t& route, int dcCount);

  // The code for *volts on DAC channel `chan` (0..16383; *volts unchanged);
  // the volts a code gives. The gain argument is not used.
  int Volt2Reg(double* volts, int chan, double gain) override;
  double Reg2Volt(int code, int chan, double gain) override;
  int DacReg(int code, int chan) override;
  // After a write of DAC channel 22..26 (a reference) re-evaluates the
  // entries built on it; always succeeds.
  int Adjust(int chan) override;
  // Re-evaluates one entry when it was written since the last upload began.
  void AdjustV_(int entry);
  int DcMap(zyndcs_dc_t* table) override;
  int SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) override;
  int StatusKey(std::string_view key, const int* idx, std::string& out, int* found) override;

  double Hvgu() const { return hvgu_; }
  double Hvgl() const { return hvgl_; }

 protected:
  void DefaultTable_() override;
  void Trip_() override;

 private:
  void Init_();
  // The present value of reference k (0 VSUB, 1 VSUB0, 2 VSUB2, 3 VSUB3,
  // 4 VSUB4); 0.0 without a DC table.
  double Ref_(int k) const;
  // x, the DAC output for volts v on channel chan (channels 13 and 31 are
  // handled by the caller).
  double DacVolts_(double v, int chan) const;

  double hvgu_ = 9.5;
  double hvgl_ = 1.0;
  // Amplifier factors of the formulas.
  const double k1_ = 2.96;
  const double k2_ = 1.96;
  const double k3_ = 4.3;
  const double k4_ = 5.55;
  const double k5_ = 4.7;
};
