// The common body of the two register-mapped bias generators built on the
// standard board (VIDAR: zyndcsALBIAS, DADI: zyndcsLISABIAS): DC entries
// only, DAC chips in pairs behind a control register and two data
// registers per group, telemetry converters of their own, a fixed default
// table of named biases.
//
// Registers: group 0 (DC entries 0..2w-1) control 0x9000, data 0x9002 for
// the first chip and 0x9001 for the second; group 1 the same at 0x91xx;
// chips of w channels (16 on VIDAR, 8 on DADI). The partner of a channel is
// the one in the same position of the other chip of its group; both data
// words of a pair are latched together by writing 2 to the control
// register, so a write of one channel always rewrites its partner.
//
// DC entry n has DAC and telemetry channel n for n below the count; the
// rest have none. Offsets, monitor outputs and calibration do nothing here;
// MARGIN starts at 0 so Check and Selftest succeed until one is configured.
// A board built with no DC entries has no DC table and leaves it alone.
//
// Results: Success() or the result of BailOut with the text in ErrMsg().
#pragma once

#include <array>
#include <span>
#include <string>

#include "zyn/core/zyndcsCLDC.h"

class zyndcsBIASGEN : public zyndcsCLDC {
 public:
  static constexpr int kRegCtrl0 = 0x9000;
  static constexpr int kRegCtrl1 = 0x9100;
  static constexpr int kConv0 = 0x9800;
  static constexpr int kConv1 = 0x9900;
  static constexpr int kBusyBit = 2;
  static constexpr int kPolls = 100;
  static constexpr int kMaxCode16 = 65535;

  // One row of a default table.
  struct Row {
    const char* name;
    double value, minimum, maximum, gain;
    const char* unit = "";  // the entry's unit text; empty: volts
  };

  ~zyndcsBIASGEN() override;

  using zyndcsCLDC::OffsetClk;
  using zyndcsCLDC::OffsetDC;
  using zyndcsCLDC::TelChan;
  using zyndcsCLDC::TelClk;
  using zyndcsCLDC::VoltageClk;

  int OutputEnable() override;
  int OutputDisable() override;
  int VStatus(int* status) override;
  const std::string& VStatusString() override { return statusText_; }
  int Protection(int on) override;
  int VoltageClk(int, int, double, int) override { return Success(); }
  int VoltageRegDC(int, int, int) override;
  int VoltageRegClk(int, int, int, int) override;
  int Monitor(int, int) override { return Success(); }
  int OffsetClk(double) override { return Success(); }
  int OffsetDC(double) override { return Success(); }
  double OffsetClk() override { return 0.0; }
  double OffsetDC() override { return 0.0; }
  int PreampOffset(double) override { return Success(); }
  int DiodeBias(double) override { return Success(); }
  int VideoOffset(double*) override { return Success(); }
  int Calibrate(int) override { return Success(); }
  int ClearCalibration() override { return Success(); }
  int Calibrated() override { return 1; }
  int TelIntern(int) override { return Success(); }
  // The entry's telemetry, or its value without a telemetry channel.
  int TelDC(int i, double* volts) override;
  // No clocks: every clock number fails ("clock channel number out of range").
  int TelClk(int clock, int level, double* volts) override;
  int TelClk(int clock, zyndcs_clkv_t* both) override;
  int DcMap(zyndcs_dc_t* table) override;
  int ClkMap(zyndcs_clk_t* table) override;
  // Null key: "DC-%d" rows, then the board's default table, values recorded
  // as defaults; "DC<n>"/"DCX<n>": entry n back to its default.
  int DefaultSetup(const char* key) override;

  // Partner channel, data register and control register of DAC channel n.
  int Chan2_(int n) const;
  int DacData_(int n) const;
  int DacCtrl_(int n) const;
  double DefaultValue(int i) const { return i >= 0 && i < kMaxDC ? defaults_[static_cast<size_t>(i)] : 0.0; }

 protected:
  // `chip`: channels per chip (16 or 8); `table`: the default rows.
  zyndcsBIASGEN(zynbIFC* ifc, const zynb_route_t& route, int count, int chip, const char* cls, const char* unit,
                const char* header, std::span<const Row> table);
  void InitGen_();
  // A 16-bit DAC code: rounded and limited to 0..65535, so that a value
  // outside the span can never reach the channel and command bits.
  static int Code16_(double steps);
  // The DAC data word of a command on channel n.
  int DacWord_(int command, int n, int data) const { return (command << 20) | ((n % chip_) << 16) | data; }
  // Polls `reg` until bit 1 clears, at most kPolls re-reads 10 ms apart.
  // 0 idle, 1 still busy, -1 a read failed.
  int WaitIdle_(int reg);
  int Fail2_(std::string_view text, int line) { return Fail_(unit_, text, line); }

  int chip_;
  const char* cls_;
  const char* unit_;
  const char* header_;
  std::span<const Row> table_;
  std::array<double, kMaxDC> defaults_{};
};
