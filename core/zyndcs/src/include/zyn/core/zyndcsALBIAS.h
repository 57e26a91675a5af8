// The bias generator of the VIDAR camera head: 64 DAC channels in four
// 16-channel chips with a selectable span each, telemetry converters at
// 0x9800 (entries 0-31) and 0x9900 (entries 32-63) and 14 internal readings
// (phase voltages and PT100 resistances).
//
// A voltage write sends the span, then the code, of the channel and of its
// partner (which keeps its table value); Zero writes both channels of every
// pair with 0 V, the table values stay. Codes are limited to 0..65535, so a
// value outside its span (possible with the range check off) cannot reach
// another channel or command.
//
// Keywords: "DET.CLDC.HVGU" and "DET.CLDC.HVGL" (doubles, "%.3f"; a setup
// uploads the table again), then the standard board's.
#pragma once

#include "zyn/core/zyndcsBIASGEN.h"

class zyndcsALBIAS : public zyndcsBIASGEN {
 public:
  static constexpr int kChip = 16;

  // Span of a DAC-side voltage: code, low end and width (volts).
  struct Span {
    int code;
    double low;
    double width;
  };

  zyndcsALBIAS(zynbIFC* ifc, const zynb_route_t& route, int count);
  zyndcsALBIAS(const zynb_route_t& route, int count);

  // Protection trip cleared, then Zero.
  int Disable() override;
  // When connected: logs and writes 0 V to both channels of every pair.
  int Zero() override;
  // Range check "bias voltage %d %s out of range [%.4f, %.4f] - %.4f"
  // (index from 0); the value is stored after the words were written.
  int VoltageDC(int index, double volts, int check) override;
  // Entry `index`: routed to the converter and converted; the set value in
  // simulation or for an entry named "-". "telemetry selection timeout on
  // bias %d", "telemetry conversion timeout on address 0x%08X".
  int TelChan(int index, double* volts) override;
  int TelIntern(int which) override;
  int SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) override;
  int StatusKey(std::string_view key, const int* idx, std::string& out, int* found) override;

  static Span Span_(double x);
  // The pair write: channel of `index` at `volts`, its partner at
  // `partnerVolts` (the partner's table value when null).
  int VoltageDC_(int index, double volts, int check, const double* partnerVolts = nullptr);
  // One conversion of converter `reg` with configuration word `word`;
  // *result = signed 16-bit result / 32767.
  int Convert_(int reg, int word, double* result);

  double Hvgu() const { return hvgu_; }
  double Hvgl() const { return hvgl_; }

 protected:
  void Init_();

  double hvgu_ = 9.5;
  double hvgl_ = 1.0;
};
