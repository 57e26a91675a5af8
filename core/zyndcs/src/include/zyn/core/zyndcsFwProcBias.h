// The common body of the firmware-controlled clock/bias boards (B24,
// C20B20, C24): the host sends voltages in volts and reads telemetry in
// physical units through module procedures (zyndcsFwProc) instead of DAC
// codes and telemetry selections.
//
// A derived board gives its channel plan (voltage and current telemetry
// channel of each DC entry, the size of the channel table of a snapshot and
// where its internal entries start), its pairing of entries and its default
// names; everything else lives here.
//
// Counting: DC entries from 0; keywords count from 1. Results: Success() or
// the result of BailOut with the text in ErrMsg(). A failed voltage write
// leaves the entry's value unchanged, a failed reading stores nothing, a
// failed snapshot keeps the earlier readings.
//
// The board keeps the standard board's tables, keywords, voltage files,
// Check and Selftest; MARGIN starts at 0, so Check and Selftest succeed at
// once until a margin is configured. A board built with no DC entries has
// no DC table: every operation leaves it alone.
//
// Time: the DACDELAY wait after each voltage write and the power-up waits
// of OutputEnable go through zynbMicroSleep (virtual time in tests).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsFwProc.h"

class zyndcsFWBIAS : public zyndcsCLDC {
 public:
  // Where a board's failures are located, per step.
  enum Step {
    kEnableInit, kEnableLoad, kEnableUpload, kEnableCal, kEnableCheck, kEnableAuto, kEnableUpload0,
    kDisable, kOnSwitchOff, kOnLoadInit, kOnUpload, kOnProc, kOnReg, kOnStatus, kOnReload, kOnUpload2,
    kOffProc, kOffReg, kOffStatus, kVStatus, kMonitor, kVoltRange, kVoltLimits, kVoltPartner, kVoltProc,
    kTelRange, kTelVolt, kTelCurr, kTelClk, kTelDC, kTelIntern, kSnapClk, kSnapDC, kSnapProc, kSnapShort,
    kSetupKey, kStatusIdx, kStatusTel, kStatusStd, kTelClkPair, kRegDC, kRegClk, kSteps
  };

  // What tells the boards apart.
  struct Plan {
    const char* cls;         // class name in log lines ("zyndcsB24")
    const char* unit;        // failure location of the source unit
    const char* header;      // and of the header
    int chanTable;           // channels of a snapshot that go into the channel table
    int intNamed;            // internal entries named (filled from channel chanTable on)
    int intTelChan;          // telemetry channel of internal entry 0 (TelIntern)
    size_t snapshotItems;    // items the snapshot buffer holds
    int currents;            // the model's current flag
    std::array<int, kSteps> lines;
  };

  zyndcsFWBIAS(zynbIFC* ifc, const zynb_route_t& route, int nclk, int ndc, const Plan& plan);
  ~zyndcsFWBIAS() override;

  using zyndcsCLDC::OffsetClk;
  using zyndcsCLDC::OffsetDC;
  using zyndcsCLDC::TelChan;
  using zyndcsCLDC::VoltageClk;

  // Identify, map, clear the protection trip, record the monitors, load and
  // upload FILE; a non-zero `full` then runs Check and AUTOENA.
  int Enable(int full) override;
  // Protection trip cleared; outputs off when connected.
  int Disable() override;
  // With FILE and INITFILE both set the board powers up through the initial
  // set: off (2 s) if on, INITFILE uploaded (0.5 s), on, FILE uploaded after
  // 1 s. Switching uses 0x90002/0x90003 at protocol level 2 or more outside
  // simulation, else register 0x8001 (1 or 0).
  int OutputEnable() override;
  int OutputDisable() override;
  // *status = 0; at protocol level 2 or more (connected, not simulated) the
  // output state is read back with 0x90001.
  int VStatus(int* status) override;
  const std::string& VStatusString() override { return statusText_; }
  int Protection(int on) override;
  int Calibrate(int keep) override;
  // Logs "<class>: resetting all biases to zero" when connected; no voltage
  // changes.
  int Zero() override;
  // Sets entry `entry` (and its partner) through 0x60002. Texts: "channel
  // number out of range [0,%d]", "bias %d %s out of range [%.4f, %.4f] -
  // %.4f" (also for a value that is not a finite number).
  int VoltageDC(int entry, double volts, int check) override;
  int VoltageClk(int clock, int level, double volts, int check) override;
  int VoltageRegDC(int i, int code, int check) override;
  int VoltageRegClk(int i, int level, int code, int check) override;
  double TelCurrent(int entry) override;
  int TelDC(int entry, double* volts) override;
  int TelClk(int clock, int level, double* volts) override;
  int TelClk(int clock, zyndcs_clkv_t* both) override;
  // Voltage and current of DC entry `entry` through 0x20003.
  int TelChan(int entry, double* volts) override;
  int TelIntern(int which) override;
  // Reads every channel at once (0x20001); the count word is limited to the
  // whole items the reply holds. Only channels the reply carries are
  // stored: a short reply keeps the earlier readings of the others.
  int Snapshot() override;
  int Monitor(int monitor, int clock) override;
  int OffsetClk(double volts) override;
  int OffsetDC(double volts) override;
  int PreampOffset(double volts) override;
  int VideoOffset(double* volts) override;
  int DiodeBias(double volts) override;
  double OffsetClk() override { return 0.0; }
  double OffsetDC() override { return 0.0; }
  int ClearCalibration() override { return Success(); }
  int Calibrated() override { return 1; }
  int ClkMap(zyndcs_clk_t* table) override;
  int SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) override;
  // Adds "DET.CLDC.CURRT" (current of entry n, "%.3f"; "invalid
  // bias-channel index" above the DC count).
  int StatusKey(std::string_view key, const int* idx, std::string& out, int* found) override;
  // Null key: the whole default table (maps, names, values, limits), its
  // values recorded as defaults; "DC<n>"/"DCX<n>": entry n back to its
  // default; anything else nothing.
  int DefaultSetup(const char* key) override;

  // Telemetry channel of the voltage / current of a DC entry; -1 none.
  virtual int ChanV_(int entry) const = 0;
  virtual int ChanC_(int entry) const = 0;
  // A channel whose reading is subtracted from the voltage channel's (an
  // output measured against another one); -1 none. *line: where a failed
  // read of it is located.
  virtual int ChanRef_(int entry, int* line) const {
    (void)entry;
    (void)line;
    return -1;
  }
  // Default value recorded for entry i (0.0 outside the table).
  double DefaultValue(int i) const;
  const Plan& BoardPlan() const { return plan_; }

 protected:
  // The common construction steps; derived constructors run their own
  // Init_ that calls this, then their default setup and names.
  void InitFw_();
  // The part of Enable from the voltage file on: load and upload FILE (or
  // upload the tables without it); a non-zero `full` runs AUTOCAL, Check
  // and AUTOENA.
  int EnableFiles_(int full);
  // What TelDC hands to TelChan for an entry with telemetry: the entry
  // itself here; a board whose TelChan takes hardware channels gives that.
  virtual int TelArg_(int entry) const { return entry; }
  // Primary entry and partner (-1: none) of a voltage write.
  virtual void Pair_(int entry, int* primary, int* partner) const;
  // Names and limits of the full default setup (the common row values are
  // written before).
  virtual void DefaultNames_() = 0;
  // Nominal internal values written by a simulated snapshot.
  virtual const std::vector<double>& Nominal_() const = 0;
  int Line_(Step step) const { return plan_.lines[static_cast<size_t>(step)]; }
  int FailAt_(Step step, const std::string& text);
  int BailAt_(Step step);
  // Interface simulated / protocol level of the interface.
  bool Simulated_() const { return Sim() != 0; }
  int Protocol_() const;
  // The range check of one entry ("bias %d %s out of range ...").
  int RangeOk_(int i, double volts, Step step);
  // The initial-set part of OutputEnable before switching on; *ran tells
  // whether it ran.
  int InitialSetBegin_(bool* ran);
  int InitialSetEnd_();
  // The voltage of one simulated snapshot; the common tail of Snapshot.
  int SimSnapshot_();
  void Log_(const char* text);

  Plan plan_;
  // Between the class name and the instance number of log lines.
  const char* sep_ = "-";
  std::vector<double> currents_;
  std::array<double, kMaxDC> defaults_{};
};
