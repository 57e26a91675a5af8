// The second-generation basic module's firmware behind the stand-in
// front-end server: the 21 procedures the module calls on channel 1, with
// the reply layouts the module reads, and the analog-stage state they
// change. The same model answers unit tests through a procedure interface
// double, so the payloads a test checks are the ones the program serves.
//
// Shared with the firmware boards (zynbFE2FW, zynbFE2MON): the snapshot
// 0x20001 and single channel 0x20003 over the telemetry channels (11 on
// the single-supply, 19 on the dual-supply variant; channel k reads
// k + 0.25 until a test sets `tel`), the DAC channel 0x60002 (`volts`), the
// output switch 0x90001-0x90003 (`on`) and the monitor ports 0x50002-0x50004.
//
// The variant's own procedures; flags are bytes (0 off, else on):
//   0x60003                preamplifier reading: a float at bytes 4-7 of
//                          the 8 sent; DAC channel 0 while the supply is on,
//                          else 0
//   single supply (0x1002xxxx)            dual supply (0x1004xxxx)
//   0x10020001 banks {b0, b1}             0x10040001 cross {x}
//   0x10020003 cancel {c0, c1}            0x10040003 bypass {b0, b1}
//   0x10020005 short {s0, s1}             0x10040005 short {s0, s1}
//   0x10020007 gains {float g0, g1}       0x10040007 gains
//   0x10020009 filters {float f0, f1}     0x10040009 filters
//   0x1002000b PSU {on, on, preamp on}    0x1004000b PPS {on}
// Gains and filters answer the values applied, in place of the request:
// gains in steps of `gainStep` (0: as sent), filters in steps of
// `filterStep`, or with 0 the bandwidth the hardware of the variant picks
// (single: 0.5, 1, 5 or 10 MHz; dual: 0.33, 1, 3.3 or 10 MHz).
// The other variant's codes are unknown commands.
//
// Refusals and test faults are those of zynbFE2FW (`failing`, `replyBytes`,
// `announce`, the journal).
#pragma once

#include <array>

#include "zynbFe2Fw.h"

class zynbFE2ZYN2 : public zynbFE2FW, public zynbFE2MON {
 public:
  static constexpr int kPaRead = 0x60003;
  static constexpr int kSsBanks = 0x10020001;
  static constexpr int kSsCancel = 0x10020003;
  static constexpr int kSsShort = 0x10020005;
  static constexpr int kSsGain = 0x10020007;
  static constexpr int kSsFilter = 0x10020009;
  static constexpr int kSsPsu = 0x1002000b;
  static constexpr int kDsCross = 0x10040001;
  static constexpr int kDsBypass = 0x10040003;
  static constexpr int kDsShort = 0x10040005;
  static constexpr int kDsGain = 0x10040007;
  static constexpr int kDsFilter = 0x10040009;
  static constexpr int kDsPps = 0x1004000b;

  // `dual`: the dual-supply variant, else the single-supply one.
  explicit zynbFE2ZYN2(bool dual);

  bool Dual() const { return board == Board::ZyniiDS; }

  int psu = 0;   // single supply: power-supply unit
  int pps = 0;   // preamplifier supply (single: with the PSU; dual: PPS)
  std::array<int, 2> banks{};
  std::array<int, 2> cancel{};
  std::array<int, 2> shorted{};
  std::array<int, 2> bypass{};
  int cross = 0;
  std::array<float, 2> gain{1.0F, 1.0F};
  std::array<float, 2> filter{1e6F, 1e6F};
  float gainStep = 0.0F;
  float filterStep = 0.0F;

 protected:
  bool Knows_(int code) const override;
  uint32_t Serve_(int code, std::vector<unsigned char>& p) override;

 private:
  float Bandwidth_(float hz) const;
  // Two byte flags into `to`.
  static uint32_t Flags_(const std::vector<unsigned char>& p, std::array<int, 2>& to);
  // A float pair applied through `apply`, answered in place.
  template <class Apply>
  static uint32_t Pair_(std::vector<unsigned char>& p, std::array<float, 2>& to, Apply apply);
};
