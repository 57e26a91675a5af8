// The common body of the register-mapped bias boards that keep the standard
// board's registers (outputs through 0x8001, DAC words to 0x8000, status in
// 0x1000, the standard upload and voltage writes) but bring their own
// arithmetic between volts and DAC codes: the AO camera bias board
// (zyndcsAOBIAS) and the ZODU bias generator (zyndcsNGSDBIAS). No clocks,
// no telemetry converter, no offsets, monitors or calibration.
//
// Telemetry: TelChan and TelDC answer with the entry's set value (kept in
// the telemetry cache), so the standard Snapshot and Check see the set
// values; every clock number fails ("clock channel number out of range").
//
// Over-temperature: VStatus reads 0x1000 into *status; with bit 12 set and
// the protection not yet tripped it reads again 1 ms later. Still set: the
// protection-tripped flag goes to 1, the board's trip runs (outputs off,
// its reset words), the error state "temperature protection triggered"
// (id 1) goes to the listener and the call fails with that text. Clear
// now: "false positive over-temperature flag - 0x%08x" is logged and the
// call succeeds. While the flag is set bit 12 is not evaluated; Reset,
// Disable and Enable of the standard board clear it.
//
// Defaults: DefaultSetup(nullptr) builds the board's default table (names,
// values, ranges) and records every value as its default; "DC<n>" or
// "DCX<n>" puts entry n back to it. A board built with no DC entries has no
// DC table and leaves it alone.
//
// Results: Success() or the result of BailOut with the text in ErrMsg().
#pragma once

#include <array>
#include <string>

#include "zyn/core/zyndcsCLDC.h"

class zyndcsDACBIAS : public zyndcsCLDC {
 public:
  // Class names and failure locations of a board kind.
  struct Plan {
    const char* cls;     // "zyndcsAOBIAS": verbose lines
    const char* tag;     // "AOBIAS": log lines
    const char* unit;    // failure location of the source unit
    const char* header;  // and of the header
    int lineRead, lineReread, lineTrip;
    int lineTelChan, lineTelDC, lineTelClk, lineTelClkPair;
  };

  static constexpr int kOverTemp = kStatBiasHigh;  // bit 12
  static constexpr long long kRereadUs = 1000;

  ~zyndcsDACBIAS() override;

  using zyndcsCLDC::OffsetClk;
  using zyndcsCLDC::OffsetDC;
  using zyndcsCLDC::TelChan;
  using zyndcsCLDC::TelClk;

  int VStatus(int* status) override;
  int TelChan(int entry, double* volts) override;
  int TelDC(int entry, double* volts) override;
  int TelClk(int clock, int level, double* volts) override;
  int TelClk(int clock, zyndcs_clkv_t* both) override;
  int ClkMap(zyndcs_clk_t* table) override;
  int DefaultSetup(const char* key) override;

  int Calibrate(int) override { return Success(); }
  int ClearCalibration() override { return Success(); }
  int Calibrated() override { return 1; }
  int Zero() override { return Success(); }
  int TelIntern(int) override { return Success(); }
  int Monitor(int, int) override { return Success(); }
  int OffsetClk(double) override { return Success(); }
  int OffsetDC(double) override { return Success(); }
  double OffsetClk() override { return 0.0; }
  double OffsetDC() override { return 0.0; }
  int PreampOffset(double) override { return Success(); }
  int DiodeBias(double) override { return Success(); }
  int VideoOffset(double*) override { return Success(); }

  // Default value recorded for entry i (0.0 outside the table).
  double DefaultValue(int i) const { return i >= 0 && i < kMaxDC ? defaults_[static_cast<size_t>(i)] : 0.0; }
  const Plan& BoardPlan() const { return plan_; }

 protected:
  zyndcsDACBIAS(zynbIFC* ifc, const zynb_route_t& route, int ndc, const Plan& plan);
  // The whole default table; runs only when the DC table exists, after the
  // clock and DC maps.
  virtual void DefaultTable_() = 0;
  // What an over-temperature trip does once the flag is set.
  virtual void Trip_() = 0;
  // Writes one word to 0x8000 with the object base's ignore flag raised
  // (the board does not answer a DAC reset as it answers a DAC word).
  void ResetWord_(int word);
  // The name and unit value written before a board's own rows.
  void CommonRow_(int i);
  // The entry's value as a telemetry reading (entry within the table).
  double Reading_(int entry);

  Plan plan_;
  std::array<double, kMaxDC> defaults_{};
};
