// The voltage-table model of a clock and bias module: a table of clocks,
// each with a low (level 0) and a high (level 1) voltage, a table of DC
// (bias) voltages, and the module-wide settings that govern how those
// voltages are uploaded, checked against their telemetry, calibrated and
// switched on.
//
// zyndcsCLDC0 is the base of every clock/bias board (the register-mapped
// board zyndcsCLDC and the boards built on it) and of the sequencer
// interface zyndcsSEQ0, so that a sequencer or an ASIC module can stand in
// as the clock/bias module of its system. The server and the controller
// reach clock/bias modules through the virtual operations declared here.
//
// The bodies of this class keep the voltages in memory only and touch no
// hardware; the boards replace them.
//
// Counting: the voltage operations count clocks and DC entries from 0; a
// clock level is 0 (low) or 1 (high). An index outside 0..count-1 (or a level
// other than 0 or 1) fails and changes nothing.
//
// Results: Success() (0), or the result of BailOut with the text in ErrMsg()
// ("bias channel number out of range", "clock channel number out of range").
// Callers compare with Success().
//
// Tables: the clock table always holds kMaxClk clocks and the DC table kMaxDC
// entries whatever the counts; entries at and beyond the count keep their
// defaults. A table (and its telemetry cache) exists exactly when its count
// was above 0 at construction; the accessors return null otherwise.
//
// Ownership: the object owns its tables and caches; the destructor frees
// them and switches no output off. Objects are not copied.
//
// Threads: no locks; the server calls its modules from its main-loop thread.
//
// Overloads: VoltageClk and TelClk have two forms each; a derived class that
// replaces one form should bring the other into scope (using-declaration).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbJudgedFile.h"

// One voltage: a DC entry or one level of a clock.
struct zyndcs_dc_t {
  static constexpr size_t kMaxName = 63;  // names are cut at 63 characters

  double value = 0.0;      // volts: the voltage last requested for this entry
  double minimum = -20.0;  // volts: lower end of the allowed range
  double maximum = 20.0;   // volts: upper end of the allowed range
  double gain = 1.0;       // volts at the output per volt at the DAC
  double telGain = 1.0;    // factor applied to the telemetry reading
  double errComp = 0.0;    // volts: calibration offset of the entry's DAC channel
  double margin = -1.0;    // volts: check tolerance; < 0 the module's MARGIN, 0 not checked
  int dacReg = 0;          // DAC code last computed for the value
  int dacChan = 0;         // DAC channel driving the entry; < 0: no DAC (value only stored)
  int telChan = 0;         // telemetry channel measuring the entry; < 0: none
  std::string name;        // shown in status, files and event attributes
  std::string unit;        // unit of the value in header comments; empty: volts
  int used = 1;            // 1 when the entry is wired to an output
  int rawReg = 0;          // 1 when the upload writes dacReg unconverted
  int written = 0;         // 1 once the value reached the DAC in the current upload

  bool operator==(const zyndcs_dc_t&) const = default;
};

// One clock: level 0 (low, keywords CLKLO...) and level 1 (high, CLKHI...).
struct zyndcs_clk_t {
  std::array<zyndcs_dc_t, 2> level{};
  int used = 1;  // the clock is wired to an output

  bool operator==(const zyndcs_clk_t&) const = default;
};

// The two voltages of a clock, low then high.
struct zyndcs_clkv_t {
  double low = 0.0;
  double high = 0.0;

  bool operator==(const zyndcs_clkv_t&) const = default;
};

class zyndcsCLDC0 : public zynbMOD {
 public:
  static constexpr int kMaxClk = 24;
  static constexpr int kMaxDC = 128;
  static constexpr size_t kMaxFileName = 255;  // longer file names are refused, never cut
  static constexpr const char* kFilePattern = "DET*.CLDC*.";  // the keywords of a voltage file
  // The board's telemetry description: procedure and target of its RPC.
  static constexpr int kProcTelCfg = 0x20001;
  static constexpr int kRpcTarget = 1;
  static constexpr size_t kMaxText = 31;       // status and serial-number texts
  static constexpr double kMarginLimit = 1.0;  // hard limit of MARGIN (volts)
  static constexpr double kCalMaxLimit = 0.2;  // hard limit of CALMAX (volts)

  using ClkTable = std::array<zyndcs_clk_t, kMaxClk>;
  using DcTable = std::array<zyndcs_dc_t, kMaxDC>;
  using ClkTelCache = std::array<std::array<double, 2>, kMaxClk>;
  using DcTelCache = std::array<double, kMaxDC>;

  // `ifc` may be null: the module then creates and owns its interface. The
  // counts are clamped to 0..kMaxClk and 0..kMaxDC.
  zyndcsCLDC0(zynbIFC* ifc, const zynb_route_t& route, int nclk, int ndc);
  zyndcsCLDC0(const zyndcsCLDC0&) = delete;
  zyndcsCLDC0& operator=(const zyndcsCLDC0&) = delete;
  ~zyndcsCLDC0() override;

  // ---- virtual operations (memory-only bodies here) ----

  // Hook that a board's enable calls once the board is identified.
  virtual int AtOnline();
  // Logs "zyndcsCLDC%d: selftest" and succeeds.
  virtual int Selftest();
  // Uploads the tables to the hardware; mode 1 = asked for by a client,
  // 0 = internal. Nothing here.
  virtual int VSetup(int mode);
  // Compares the telemetry with the set voltages. Nothing here.
  virtual int Check();
  // Switch the outputs: flag 1 and "enabled", or flag 0 and "disabled".
  virtual int OutputEnable();
  virtual int OutputDisable();
  // 1 when the output-enabled flag is 1, else 0.
  virtual int OutputEnabled();
  // Wants (1) or does not want (0) the over/under-voltage protection.
  virtual int Protection(int on);
  // Calibration state of the model: Calibrate sets it, ClearCalibration
  // clears it, Calibrated reports it.
  virtual int Calibrate(int keep);
  virtual int ClearCalibration();
  virtual int Calibrated();
  // Every clock to {0, 0} through VoltageClk(i, zyndcs_clkv_t, 0), then
  // every DC entry to 0 through VoltageDC(j, 0, 0), so through a derived
  // class's own operations; the first failure ends it. Then the
  // voltages-changed flag is set.
  virtual int Zero();

  // Set one voltage. `check` asks the boards for the range check; the model
  // stores the value without any check.
  virtual int VoltageDC(int i, double v, int check);
  virtual int VoltageClk(int i, int level, double v, int check);
  // Level 0 then level 1 through VoltageClk(i, level, v, check); the first
  // failure ends it (level 0 then stays set).
  virtual int VoltageClk(int i, zyndcs_clkv_t v, int check);
  // Set the DAC register value of an entry.
  virtual int VoltageRegDC(int i, int reg, int check);
  virtual int VoltageRegClk(int i, int level, int reg, int check);
  // Set the error compensation (calibration offset) of an entry.
  virtual int VoltageErrDC(int i, double err);
  virtual int VoltageErrClk(int i, int level, double err);

  // Current of DC output `chan` on boards that measure it (amperes); 0 here.
  virtual double TelCurrent(int chan);
  // Measured voltages; the model answers with the stored values. `v` must
  // not be null.
  virtual int TelDC(int i, double* v);
  virtual int TelClk(int i, int level, double* v);
  // Level 0 then level 1 through TelClk(i, level, v); the first failure ends it.
  virtual int TelClk(int i, zyndcs_clkv_t* v);
  // Takes a telemetry snapshot. Nothing here.
  virtual int Snapshot();

  // "enabled" or "disabled"; valid for the lifetime of the object.
  virtual const std::string& VStatusString();
  // Reads the hardware status word; *status = 0 here. `status` must not be null.
  virtual int VStatus(int* status);

  // Voltage configuration files. The model's LoadCfgFile opens nothing: a
  // null name changes nothing; an empty name forgets the held file name;
  // any other name becomes the held file name (normalised: repeated "/",
  // "." and "dir/.." components removed); one of more than 255 characters
  // fails with "filename is too long". Both non-null forms flip the
  // configuration-change toggle.
  virtual int LoadCfgFile(const char* name);
  // Succeed without writing anything here.
  virtual int SaveCfgFile(const char* name);
  virtual int SaveErrFile(const char* name);
  // Re-applies one keyword of the held file. Nothing here.
  virtual int Restore(const char* keyword);

  // DET.CLDC keywords. `key` is the keyword without module number and entry
  // index, idx[0] the entry index counted from 1 (0 or a null `idx`: none).
  // `found` (may be null) is set to 1; a keyword that is not handled sets it
  // to 0 and succeeds, or fails with "invalid keyword" when `found` is null.
  // StatusKey writes the value only (no keyword) into `out`.
  virtual int SetupKey(std::string_view key, const int* idx, std::string_view value, int* found);
  virtual int StatusKey(std::string_view key, const int* idx, std::string& out, int* found);

  // ---- tables ----

  int NumClk() const { return nclk_; }
  int NumDC() const { return ndc_; }
  // The whole tables (all kMaxClk / kMaxDC entries); null when the count
  // was 0 at construction.
  ClkTable* Clk() { return clk_.get(); }
  const ClkTable* Clk() const { return clk_.get(); }
  DcTable* DC() { return dc_.get(); }
  const DcTable* DC() const { return dc_.get(); }
  // Last telemetry reading per clock level / DC entry; null with the table.
  ClkTelCache* ClkTel() { return clkTel_.get(); }
  const ClkTelCache* ClkTel() const { return clkTel_.get(); }
  DcTelCache* DcTel() { return dcTel_.get(); }
  const DcTelCache* DcTel() const { return dcTel_.get(); }

  // ---- module settings (the server's configuration and keywords) ----

  // Module-kind code stamped by the server's factory (3 standard board,
  // 0x10003 with the VARU flag in bit 16, 9, 11, 15, 17, 19, 20, 21, 22 for
  // the derived boards); 0 until set.
  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }
  // The kinds whose telemetry stays valid until a voltage, offset or output
  // changes (VoltChanged marks it stale): the standard board with or
  // without VARU and the kinds 9, 11, 15 and 17. Others are read each time.
  bool KeepsTelemetry() const {
    constexpr int kVaruBit = 0x10000;  // the VARU variant's mark in the kind
    return (modKind_ & ~kVaruBit) == 3 || modKind_ == 9 || modKind_ == 11 || modKind_ == 15 || modKind_ == 17;
  }

  int AutoEna() const { return autoEna_; }
  void AutoEna(int flag) { autoEna_ = flag; }
  int AutoCtrl() const { return autoCtrl_; }
  void AutoCtrl(int flag) { autoCtrl_ = flag; }
  // Interlock wanted by the configuration.
  int IlckCfg() const { return ilckCfg_; }
  void IlckCfg(int setting) { ilckCfg_ = setting; }
  // 1 while the hardware interlock is armed.
  int Ilck() const { return ilck_; }
  // 1 after the protection circuit or the interlock switched the outputs off.
  int ProtTripped() const { return protTripped_; }
  // The protection setting (Protection(int) changes it).
  int ProtectionSetting() const { return protection_; }
  int AutoCal() const { return autoCal_; }
  void AutoCal(int flag) { autoCal_ = flag; }
  // Largest calibration offset per unit of gain (volts); the caller keeps
  // it within 0..kCalMaxLimit.
  double CalMax() const { return calMax_; }
  void CalMax(double volts) { calMax_ = volts; }
  // 1 when the board measures the current of its DC outputs.
  int CurrentFlag() const { return current_; }
  // Default check tolerance (volts); the caller keeps it within 0..kMarginLimit.
  double Margin() const { return margin_; }
  void Margin(double volts) { margin_ = volts; }
  // Settling time of a DAC output (seconds).
  double DacTime() const { return dacTime_; }
  void DacTime(double seconds) { dacTime_ = seconds; }
  // Voltage file loaded before the outputs are switched on.
  const std::string& InitFile() const { return initFile_; }
  // The path the configuration search found, kept whole: its setters
  // refuse a path beyond kMaxFileName (DET.CLDCi.INITFILE, the detector
  // configuration through ModuleFilePath). The name takes the judgement a
  // judge on this thread made of it (zynbJudgedStoredOf): a file a client
  // without login named is judged again at each power-up by the same rule;
  // other names carry no judgement and read by name.
  void InitFile(std::string_view name);
  void InitFile(std::string_view name, const zynbJudgedStored& judged);
  const zynbJudgedStored& InitJudged() const { return initJudged_; }
  // The voltage configuration file last loaded; empty when none. Loaded
  // again (enable, power-up) only when the file read passes the judgement
  // made when a client without login named it (CfgJudged; nothing for
  // other names).
  const std::string& CfgFile() const { return cfgFile_; }
  const zynbJudgedStored& CfgJudged() const { return cfgJudged_; }
  // Flips between 0 and 1 at every load of a file and every forgetting of it.
  int CfgToggle() const { return cfgToggle_; }
  // Set whenever voltages are written or zeroed; the telemetry check clears it.
  int VoltChanged() const { return voltChanged_; }
  void VoltChanged(int flag) { voltChanged_ = flag; }
  // DAC conversion: gain of the voltage DACs and of the offset DACs
  // (millivolts per step), constant offset (volts).
  double Cvg1() const { return cvg1_; }
  void Cvg1(double mv) { cvg1_ = mv; }
  double Cvg2() const { return cvg2_; }
  void Cvg2(double mv) { cvg2_ = mv; }
  double CvOff() const { return cvOff_; }
  void CvOff(double volts) { cvOff_ = volts; }
  // Board identification texts written by the controller ("%04X%08X").
  const std::string& SerialNo() const { return serialNo_; }
  void SerialNo(std::string_view text);  // cut at 31 characters
  const std::string& SerialNo2() const { return serialNo2_; }
  void SerialNo2(std::string_view text);  // cut at 31 characters

  // The writer of the files a command names (SaveCfgFile, SaveErrFile, the
  // sequencer's SaveClkFile): `text` as the whole file `path`; 0, or -1
  // with the reason, which names the path (zynbErrAboutFile). The server gives
  // its own, which reaches a path inside its data directory without
  // following a link; without one a file is replaced as zynbReplaceFile
  // does it.
  using FileWriter = std::function<int(const std::string& path, std::string_view text, zynbErrText& error)>;
  void NamedFileWriter(FileWriter writer) { fileWriter_ = std::move(writer); }

 protected:
  // Sets the defaults and builds the tables for the counts held in nclk_ and
  // ndc_ (clamped first). Run by the constructor.
  void Init_();

  // Failure with `text` at `line` of this unit.
  int Fail_(std::string_view text, int line);
  // Index checks: Success(), or the failure the operations report.
  int CheckDC_(int i, int line);
  int CheckClk_(int i, int level, int line);
  // Writes `text` as the whole file `path` through the writer above:
  // Success(), or Failure() with the reason in ErrMsg() (the path cut
  // rather than the reason when the buffer cannot hold both).
  int WriteNamedFile_(const std::string& path, std::string_view text);

  // Every load and save that changes the held file name goes through here:
  // `name` becomes the held name, with the judgement a judge on this thread
  // made of `read` (the path the text came from; "" for a file the board
  // wrote).
  void HeldCfg_(std::string name, const std::string& read);
  // Loads the held file again by its name, refused (zynbJudgedCheck) when
  // the file it now leads to does not pass its judgement again; the held
  // name and its judgement stay as they were.
  int ReloadCfgFile_();
  // Loads the initial-voltage file for a power-up, checked as above against
  // its own judgement; the held name and its judgement stay, so that the
  // held file is reloaded afterwards (ReloadCfgFile_).
  int LoadInitFile_();

  int outputEnabled_ = 0;  // 1: outputs on
  int autoEna_ = 0;        // switch outputs on at the end of a full enable
  int autoCtrl_ = 0;       // switch outputs off and on around a requested upload
  int ilckCfg_ = 0;        // configured interlock setting
  int ilck_ = 0;           // hardware interlock armed
  int protTripped_ = 0;    // protection switched the outputs off
  int protection_ = 1;     // protection wanted
  int autoCal_ = 0;        // calibrate when enabled
  double calMax_ = 0.2;    // volts per unit of gain
  std::unique_ptr<ClkTable> clk_;
  int nclk_ = 0;
  std::unique_ptr<DcTable> dc_;
  int ndc_ = 0;
  std::unique_ptr<ClkTelCache> clkTel_;
  std::unique_ptr<DcTelCache> dcTel_;
  int current_ = 0;        // board measures DC currents
  double margin_ = 1.0;    // volts
  double dacTime_ = 10.0;  // seconds
  std::string initFile_;   // initial-voltage file name
  std::string cfgFile_;    // held file name
  zynbJudgedStored initJudged_;  // the file judged for initFile_, if any
  zynbJudgedStored cfgJudged_;   // the file judged for cfgFile_, if any
  int cfgToggle_ = 0;
  int voltChanged_ = 1;
  double cvg1_ = 1.0;       // mV per step of a voltage DAC
  double cvg2_ = 1.0;       // mV per step of an offset DAC
  double cvOff_ = 0.0;      // volts
  std::string serialNo_;    // board serial number
  std::string serialNo2_;   // second board identification
  std::string statusText_;  // "enabled" or "disabled"
  int calibrated_ = 0;
  int modKind_ = 0;
  FileWriter fileWriter_;   // empty: zynbReplaceFile
};
