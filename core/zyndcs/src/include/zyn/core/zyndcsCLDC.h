// The standard clock/bias board: up to 24 clocks of two levels and up to 128
// DC (bias) outputs, driven by 14-bit DACs that are written word by word
// through the module's route, with a control register that switches the
// outputs, arms a hardware interlock and enables an over/under-voltage
// protection circuit, and a status register that reports what that circuit
// did. Every other clock/bias board derives from this class.
//
// Registers (one 32-bit word each, on the module's route):
//   0x1000 read   status: bit 30 outputs on; bits 12 bias high, 13 bias low,
//                 14 clock high, 15 clock low (protection flags); bit 19
//                 interlock open
//   0x1002 read   identification (board byte, revision, sub-version)
//   0x8000 write  DAC data word: code in bits 0-13, DAC channel from bit 16;
//                 offset DACs: 0x80000000 | code (clocks), 0x80200000 | code
//                 (biases)
//   0x8001 write  control: bit 0 outputs on, bit 2 interlock armed, bit 4
//                 protection off, bit 15 clear all DACs. The register cannot
//                 be read back: the board keeps a copy of the last word
//                 written (bit 15 never kept) and builds every new word
//                 from it.
//   0x8002 write  second 16-bit DAC (boards with the second-DAC flag): code
//                 in bits 0-15, sub-channel in bits 16-17
//   0xA000 write  telemetry channel select; read: 16-bit sample
//   0xB001/0xB002 write  the two clock monitor outputs
//
// Channel layout: clock c (0..17) drives level l from DAC channel 2c + l;
// DC entry j (0..19) uses DAC channel base + j (base 36, or 32 on board
// revisions below 4); channels 58/59, 60/61 and 62/63 are the differential
// pairs of the video offset, preamplifier offset and diode bias; telemetry
// channels equal the DAC channels, 56..63 carry the internal supply readings.
// Clocks from 18 and DC entries from 20 have no channel.
//
// Counting: operations count clocks and DC entries from 0 and take a clock
// level 0 (low) or 1 (high); an index outside the count fails and changes
// nothing. Results are Success() (0) or the result of BailOut with the text
// in ErrMsg(); callers compare with Success().
//
// Offsets: the clock-offset DAC shifts DAC channels 0..31, the bias-offset
// DAC every other channel. A setting given while the interface is not
// connected is only recorded; VSetup applies both before it writes a
// voltage.
//
// Voltage writes: while the interface is not connected a write only updates
// the entry's value and DAC register value; the next upload (VSetup) writes
// it.
//
// Protection: VStatus switches the outputs off when the protection circuit
// or the interlock trips on two consecutive readings, reports the error
// state to the interface's listener (code 1), raises one alarm
// "CLDC<n>-PROTECTION" (code 18) through the alarm sink and holds it until
// Reset, Disable or destruction.
//
// Keywords: the board handles its own DET.CLDC keywords first and hands
// every other one to the model (keyword units zyndcsCldcSetup/Status).
//
// Time: every wait (settling, 10 ms per telemetry selection, 1 ms status
// re-reads, power-up waits) goes through zynbMicroSleep, so tests run in
// virtual time.
//
// Ownership: the board owns its tables and its held alarm; the alarm sink
// and the interface belong to the caller and must outlive the board (or the
// sink is reset to null first). Objects are not copied.
//
// Overloads: VoltageClk, TelClk, TelChan, OffsetClk and OffsetDC have
// several forms; a derived board that replaces one form brings the others
// into scope (using-declaration).
//
// Threads: no locks; the server calls its modules from its main-loop thread.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsALARM_SINK.h"
#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zyn/dfe/zynbRoute.h"

// One internal telemetry reading of a board (supply and reference voltages).
struct zyndcs_itel_t {
  static constexpr size_t kMaxName = 31;
  static constexpr size_t kMaxUnit = 7;

  double value = 0.0;
  std::string name;
  std::string unit = "V";

  bool operator==(const zyndcs_itel_t&) const = default;
};

class zyndcsCLDC : public zyndcsCLDC0 {
 public:
  // Registers.
  static constexpr int kRegStatus = 0x1000;
  static constexpr int kRegDac = 0x8000;
  static constexpr int kRegCtrl = 0x8001;
  static constexpr int kRegDac2 = 0x8002;
  static constexpr int kRegTel = 0xA000;
  static constexpr int kRegMon1 = 0xB001;
  static constexpr int kRegMon2 = 0xB002;

  // Status register bits.
  static constexpr int kStatBiasHigh = 1 << 12;
  static constexpr int kStatBiasLow = 1 << 13;
  static constexpr int kStatClkHigh = 1 << 14;
  static constexpr int kStatClkLow = 1 << 15;
  static constexpr int kStatProtFlags = kStatBiasHigh | kStatBiasLow | kStatClkHigh | kStatClkLow;
  static constexpr int kStatIlckOpen = 1 << 19;
  static constexpr int kStatOutputsOn = 1 << 30;

  // Control register bits.
  static constexpr int kCtrlOutputs = 1 << 0;
  static constexpr int kCtrlIlck = 1 << 2;
  static constexpr int kCtrlProtOff = 1 << 4;
  static constexpr int kCtrlClearDacs = 1 << 15;

  // Offset DAC words.
  static constexpr unsigned kOffsetClkWord = 0x80000000u;
  static constexpr unsigned kOffsetDcWord = 0x80200000u;

  static constexpr int kDacChannels = 176;    // per-channel tables
  static constexpr int kTelChannels = 64;     // telemetry channels 0..63
  static constexpr int kIntTelEntries = 80;   // internal telemetry table
  static constexpr int kIntTelFirstChan = 56; // internal readings on 56..63
  static constexpr int kMaxMappedClk = 18;    // clocks with DAC channels
  static constexpr int kMaxMappedDC = 20;     // DC entries with DAC channels
  static constexpr int kOffsetClkChannels = 32;  // DAC channels under the clock offset
  static constexpr int kOffsetClkClocks = 16;    // clocks under the clock offset
  static constexpr int kMaxCode = 16383;      // 14-bit DAC
  static constexpr int kMaxCode2 = 65535;     // 16-bit second DAC
  static constexpr int kVaruFlag = 0x10000;   // module-kind bit: high-voltage channel 55
  static constexpr int kVaruChan = 55;
  static constexpr int kAlarmCode = 18;       // protection alarm

  // A board reached through `ifc` (not owned); a null `ifc` makes the module
  // create and own its interface.
  zyndcsCLDC(zynbIFC* ifc, const zynb_route_t& route, int nclk, int ndc);
  zyndcsCLDC(const zynb_route_t& route, int nclk, int ndc);
  // Logs, withdraws a held alarm; writes no register.
  ~zyndcsCLDC() override;

  using zyndcsCLDC0::TelClk;
  using zyndcsCLDC0::VoltageClk;

  // ---- life cycle (module hooks) ----

  // Forgets the software state: alarm withdrawn, telemetry caches, output
  // tables, written flags, applied offsets, control-register copy,
  // calibration and programmed voltages cleared; status "disabled". No
  // register is written.
  int Reset() override;
  // Withdraws the alarm and, when connected, switches the outputs off.
  int Disable() override;
  // Identifies the board, applies the revision limits and channel maps,
  // routes the monitors, arms or clears the interlock, runs AtOnline and
  // uploads the voltages (loading the held file first). A non-zero `full`
  // also refuses boards without clock/bias function (except in simulation)
  // and runs the calibration (AUTOCAL), the check and the automatic switch-on
  // (AUTOENA).
  int Enable(int full) override;

  // ---- outputs, interlock, protection, status ----

  // Switches the outputs on (through the initial-voltage file when both it
  // and the held file name are set), then reads the status, so that a
  // protection trip right away switches them off again and fails.
  int OutputEnable() override;
  // Switches the outputs off, then reads the status.
  int OutputDisable() override;
  int OutputEnabled() override;
  // Protection wanted (1) or not (0): bit 4 of the control word when
  // connected; the setting is kept in any case.
  int Protection(int on) override;
  // Reads the status register into *status (may be null) and evaluates it;
  // see the file comment for the protection switch-off. Failure texts:
  // "output disabled by protection circuit" with " - bias low", " - bias
  // high", " - clock low", " - clock high", " - interlock" for each cause;
  // "output disabled by interlock"; "output disabled - status=0x%08x".
  int VStatus(int* status) override;
  const std::string& VStatusString() override;

  // ---- DAC conversion and voltage writes ----

  // Uploads both tables: offsets first (bias, then clock), DC entries, then
  // clocks, each in upload order and with the range check; arms the
  // interlock before and clears it after as the active interlock flag says.
  // `mode` 1 (asked for by a client) with AUTOCTRL switches enabled outputs
  // off for the upload and on again after it. Fails with "voltage setup
  // rejected - interlock not supported" before any write when the active
  // interlock flag is set on a board of type 1 or 3 that has no interlock,
  // "DC%d setup error - ..." or "CLK%d-LVL%d setup error - ..." for the first
  // entry that fails (the entries before it stay written).
  int VSetup(int mode) override;
  // Clears every DAC of the board; the table values stay for the next
  // upload. "command rejected - interlock is enabled" with an interlock
  // active or configured.
  int Zero() override;

  // Sets DC entry i / level `level` of clock i (from 0). `check` != 0 asks
  // for the range check ("bias voltage %s out of range [%.4f, %.4f]",
  // "clock %d level %d out of range [%.4f, %.4f]"); nothing is written then.
  // Index errors: "bias channel number out of range [0,%d]", "clock channel
  // number out of range [0,%d]", "clock level number out of range [0,1]".
  // An entry without DAC channel only stores the value.
  int VoltageDC(int i, double v, int check) override;
  int VoltageClk(int i, int level, double v, int check) override;
  // Level 0 then level 1; the first failure ends it.
  int VoltageClk(int i, zyndcs_clkv_t v, int check) override;
  // The same with a raw DAC code, written unchanged; the range check applies
  // to the voltage the code produces.
  int VoltageRegDC(int i, int code, int check) override;
  int VoltageRegClk(int i, int level, int code, int check) override;
  // Sets the error compensation of an entry (limited to +-CALMAX x gain),
  // records it as the calibration of its DAC channel and writes the entry
  // again with the range check. An entry without DAC channel is left alone.
  int VoltageErrDC(int i, double err) override;
  int VoltageErrClk(int i, int level, double err) override;

  // ---- calibration (zyndcsCldcCalib.cpp) ----

  // Measures DAC channels 0..63 against their programmed voltages and keeps
  // each difference (limited to +-CALMAX x |gain| of the channel's owner:
  // the first DC entry on it, else the first clock level; 0 without owner)
  // as the channel's calibration and the owner's error compensation. Keep 0
  // uploads the setup before measuring; every channel is read only once
  // DACTIME has passed since its last write. The outputs are off while it
  // measures and on again afterwards only when they were on. CALMAX 0
  // succeeds at once without changing anything. A failed measurement leaves
  // the calibration table zeroed and the flag 0.
  int Calibrate(int keep) override;
  // Zeroes the calibration table, every error compensation and the flag;
  // writes no register.
  int ClearCalibration() override;
  int Calibrated() override;

  // Code for the voltage *volts on DAC channel `chan` through an output of
  // gain `gain` (limited to the DAC's range); *volts becomes the voltage the
  // code produces (without the calibration offset).
  virtual int Volt2Reg(double* volts, int chan, double gain);
  // Voltage that a code produces.
  virtual double Reg2Volt(int code, int chan, double gain);
  // The data word of one DAC write.
  virtual int DacReg(int code, int chan);
  // Hook after each write of a DAC channel; success here.
  virtual int Adjust(int chan);
  // One DAC write: the word of DacReg to 0x8000 (0x8002 for a second-DAC
  // channel), then the channel's write time and the voltages-changed flag.
  int DAC_(int code, int chan);

  // ---- telemetry ----

  // Volts of a 16-bit sample: -32768 reads -10 V, 32767 +10 V.
  virtual double ConvertTel(int raw);
  // Selects telemetry channel `chan` (0..63, "telemetry channel number out
  // of range [0,63]") and waits 10 ms for it to settle.
  int TelChan(int chan);
  // The channel last selected.
  int TelChan() const { return telSel_; }
  // Reads the selected channel. When a DC entry or clock level is measured
  // on it, the value is scaled for that entry and kept in its cache.
  int TelData(double* volts);
  // Select and read; channels 56..63 (the supplies) read through a 1:4.3
  // divider.
  virtual int TelChan(int chan, double* volts);
  // Measured voltage of DC entry i or a level of clock i, scaled by the
  // entry's telemetry gain (its output gain when the interface simulates);
  // 0.0 without touching the hardware for an entry without telemetry.
  int TelDC(int i, double* v) override;
  int TelClk(int i, int level, double* v) override;
  int TelClk(int i, zyndcs_clkv_t* v) override;
  // Reads internal telemetry entry `which` (all for a negative value) on a
  // connected board of revision 6 or higher; nothing otherwise.
  virtual int TelIntern(int which);
  // Reads every clock level, every DC entry and the internal telemetry.
  int Snapshot() override;
  // Compares the telemetry of every checked output (used, with DAC and
  // telemetry channel, margin not 0) with its value; an output out of its
  // margin is read again until DACTIME has passed since its last write, then
  // fails "CLK%d LEVEL%d telemetry out of range, TEL=%.3f (%.3f) V" or "DC%d
  // (%s) telemetry out of range, TEL=%.3f (%.3f) V". Success clears the
  // voltages-changed flag. MARGIN 0 succeeds without reading.
  int Check() override;
  // Steps every checked output from 0.0 to 9.5 V in 0.5 V steps with the
  // outputs off and compares each step's telemetry ("clock voltage %d-low:
  // set = %.3f V, tel = %.3f V", "DC voltage %d: set = %.3f V, tel = %.3f
  // V"). The outputs stay off and the tested outputs at 9.5 V: the caller
  // restores the configuration. MARGIN 0 succeeds at once.
  int Selftest() override;
  // Writes `volts` to DAC channel `chan` (0..63, "DAC channel number out of
  // range [0,63]") through the gain of the first entry driving (else
  // measuring) the channel; every entry on it takes the voltage produced,
  // and the preamplifier offset or diode bias follows for 60..63.
  int DacChan(int chan, double volts);
  // Fills the internal telemetry table from a firmware board's telemetry
  // description (procedure 0x20001), starting at its channel `first`; at
  // most kIntTelEntries entries. "incomplete snapshot payload - got %d
  // bytes" for a reply without the channel count.
  int GetTelCfg(unsigned long first);
  // Routes clock `clock` (from 1, at most 16) to monitor output 1 or 2; the
  // selection is recorded, and written when connected. "clock channel number
  // out of range [1,%d]", "clock channels > 16 are not available in the
  // monitor", "clock monitor number out of range [1, 2]".
  virtual int Monitor(int output, int clock);

  // ---- offsets ----

  // Sets the clock or bias offset (volts); a negative value asks for the
  // automatic offset from the ranges of the voltage table. Quantised to the
  // offset DAC's step; only recorded while the interface is not connected.
  // The bias offset re-programs the preamplifier offset, diode bias and
  // video offset that sit on it.
  virtual int OffsetClk(double volts);
  virtual int OffsetDC(double volts);
  // The offsets now in the hardware (volts).
  virtual double OffsetClk();
  virtual double OffsetDC();
  // The differential outputs: preamplifier offset (DAC 60/61), video offset
  // (58/59, not with the second DAC; *volts becomes the value applied) and
  // diode bias (62/63). Written on a connected board of revision 4 or higher
  // when no DC entry uses either channel; otherwise only recorded.
  virtual int PreampOffset(double volts);
  virtual int VideoOffset(double* volts);
  virtual int DiodeBias(double volts);
  // Automatic offsets into *volts, over the given tables (null: the board's
  // own; the counts are always the board's). "clock offset (%.4f V) is out
  // of physical range", "clock-DAC range [%.4f, %.4f] V is out of physical
  // limit" and the same for "bias".
  int AutoOffsetClk_(double* volts, const zyndcs_clk_t* clocks);
  int AutoOffsetDC_(double* volts, const zyndcs_clk_t* clocks, const zyndcs_dc_t* dcs);
  // Programs the difference *volts on the DAC pair a/b (gain `gain`); a
  // clipped code makes *volts the difference actually produced.
  int VoltDiff_(double* volts, int a, int b, double gain);

  // ---- keywords (zyndcsCldcSetup.cpp, zyndcsCldcStatus.cpp) ----

  // The board's own DET.CLDC keywords first (MON, TEL, CLKOFF, DCOFF,
  // PREAMP, DIODE, LBNLGN, LBNLOFF, LBNLTGN, LBNLTOFF, DACDELAY); every
  // other keyword goes with the same arguments to the model's operation.
  int SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) override;
  int StatusKey(std::string_view key, const int* idx, std::string& out, int* found) override;

  // ---- channel maps and defaults ----

  // Channel maps of the board's layout for the clock and DC counts (tables
  // of kMaxClk / kMaxDC entries; nothing for null).
  virtual int ClkMap(zyndcs_clk_t* table);
  virtual int DcMap(zyndcs_dc_t* table);
  // The default setup: null key the whole table (maps, names, values 0,
  // ranges 0..5 V for clocks and -9..9 V for biases, margins -1; gains
  // kept), an empty key nothing, else one voltage ("DC3", "CLKHI2",
  // "CLKLOX1", ...) to 0. Nothing is written to the hardware.
  virtual int DefaultSetup(const char* key);
  // The whole-table part of DefaultSetup on any copy of the tables (the
  // voltage file reader resets its working copies with them).
  void DefaultClkTable(ClkTable& table);
  void DefaultDcTable(DcTable& table);

  // ---- voltage configuration files (zyndcsCldcCfg.cpp) ----

  // Largest voltage file, and size of the held text (bytes).
  static constexpr size_t kMaxCfgText = 131072;
  // Longest path of a calibration error file (SaveErrFile): the longest
  // path the server makes for one.
  static constexpr size_t kMaxErrPath = 511;
  // Reads a voltage file into the tables, the offset settings, the active
  // interlock flag and the calibration table; never writes to the hardware
  // (callers upload with VSetup). A name loads that file and holds its text
  // and cleaned name; an empty name forgets the held file and applies the
  // default setup; null re-applies the held text (the default setup when
  // none is held). A failure changes nothing. Texts: "filename is too
  // long", "empty voltage file <%s>", "voltage file <%s> exceeds max.
  // buffer size", "error parsing %s line %d[ - reason]", index, gain,
  // channel and range texts with the line or entry.
  int LoadCfgFile(const char* file) override;
  // Re-applies from the held text only the statements whose key (as
  // written after "DET.CLDC.", e.g. "CLKHI3") equals `keyword`; without
  // held text, the default of that one entry. Held text and name stay.
  int Restore(const char* keyword) override;
  // The shared body: `keyword` filters the statements (null: every one).
  int LoadCfg_(const char* keyword, const char* file);
  // The held text; empty when no file is held.
  const std::string& CfgText() const { return cfgText_; }

  // Writes the voltage file `file` (zyndcsCldcSave.cpp): a complete new file
  // when no text is held, else the held text with the values of the
  // statements DCOFF, CLKOFF, DC, CLKLO, CLKHI, their ERR and X forms brought
  // up to date and error compensations appended for the DAC channels it did
  // not carry. The file is replaced as a whole; afterwards the held text and
  // name are what was written (the toggle stays). "no filename specified",
  // "filename is too long" (the held name's kMaxFileName), "CLDC buffer
  // parse error line %d - %s", the size limit kMaxCfgText and the write's
  // text; nothing changes on failure.
  int SaveCfgFile(const char* file) override;
  // Writes the calibration table as module-qualified ERR statements for the
  // server's setup files ("DET.CLDC<n>.CLKHIERR<i> <v>;"), one per clock
  // level and DC entry with a DAC channel. Changes no member, so the path
  // may be as long as the server makes it (kMaxErrPath).
  int SaveErrFile(const char* file) override;

  // ---- identity ----

  // Board-type code: when not 0 its low four bits replace the board type
  // read from the identification.
  void BoardType(int code) { boardTypeCode_ = code; }
  int BoardTypeCode() const { return boardTypeCode_; }
  // Effective board type, revision and sub-version of the identification.
  int BoardType() const;
  int Revision() const;
  int SubVersion() const;
  // Boards of type 1 or 3 with a revision above 5, or revision 5 with a
  // sub-version whose low four bits are above 10 (or 10 with non-zero high
  // bits): they have the hardware interlock.
  bool IlckCapable() const;

  // ---- state ----

  // Output-enabled flag and status text together.
  void NewStatus_(int s);
  // Records now as the write time of DAC channel `chan` and sets the
  // voltages-changed flag.
  void TimeStamp(int chan);

  int SecondDac() const { return secondDac_; }
  int DcBase() const { return dcBase_; }
  int CtrlCopy() const { return ctrlCopy_; }
  // Interlock that the upload obeys (the file reader sets it).
  int IlckActive() const { return ilckActive_; }
  void IlckActive(int flag) { ilckActive_ = flag; }

  // Offset settings (last requested, quantised), applied offsets and codes.
  double ClkOffSetting() const { return clkOffSet_; }
  double DcOffSetting() const { return dcOffSet_; }
  int ClkOffCode() const { return clkOffCode_; }
  int DcOffCode() const { return dcOffCode_; }
  // Differential outputs: preamplifier offset, diode bias (the detector
  // configuration also writes them), video offset.
  double Preamp() const { return preamp_; }
  void Preamp(double volts) { preamp_ = volts; }
  double Diode() const { return diode_; }
  void Diode(double volts) { diode_ = volts; }
  double VideoOff() const { return videoOff_; }

  // Monitor selections (clock numbers from 1) of outputs 1 and 2; 0 for any
  // other output.
  int MonSel(int output) const;

  // High-voltage conversion of channel 55 on boards with the VARU flag.
  double LbnlGn() const { return lbnlGn_; }
  void LbnlGn(double v) { lbnlGn_ = v; }
  double LbnlOff() const { return lbnlOff_; }
  void LbnlOff(double v) { lbnlOff_ = v; }
  double LbnlTGn() const { return lbnlTGn_; }
  void LbnlTGn(double v) { lbnlTGn_ = v; }
  double LbnlTOff() const { return lbnlTOff_; }
  void LbnlTOff(double v) { lbnlTOff_ = v; }
  // Wait after each voltage write of the firmware boards (seconds).
  double DacDelay() const { return dacDelay_; }
  void DacDelay(double seconds) { dacDelay_ = seconds; }

  // Internal telemetry table (kIntTelEntries entries).
  std::vector<zyndcs_itel_t>& IntTel() { return intTel_; }
  const std::vector<zyndcs_itel_t>& IntTel() const { return intTel_; }

  // Upload orders (indexes of clocks / DC entries in upload order).
  std::array<int, kMaxClk>& ClkOrder() { return clkOrder_; }
  std::array<int, kMaxDC>& DcOrder() { return dcOrder_; }

  // Voltage each output really produces; null when the count was 0.
  using ClkOutTable = std::array<std::array<double, 2>, kMaxClk>;
  using DcOutTable = std::array<double, kMaxDC>;
  const ClkOutTable* ClkOut() const { return clkOut_.get(); }
  const DcOutTable* DcOut() const { return dcOut_.get(); }

  // Per DAC channel (0..175): calibration offset, programmed voltage and
  // time of the last write (seconds since the epoch); 0.0 outside the range.
  double Cal(int chan) const { return ChanOk_(chan) ? cal_[static_cast<size_t>(chan)] : 0.0; }
  double Prog(int chan) const { return ChanOk_(chan) ? prog_[static_cast<size_t>(chan)] : 0.0; }
  double WriteTime(int chan) const { return ChanOk_(chan) ? writeTime_[static_cast<size_t>(chan)] : 0.0; }

  // Where the protection alarm goes (not owned; may be null: the alarm is
  // then only marked as held). A held alarm is withdrawn from the previous
  // sink when the sink changes.
  void AlarmSink(zyndcsALARM_SINK* sink);
  zyndcsALARM_SINK* AlarmSink() const { return alarmSink_; }
  // 1 while a protection alarm is held.
  int AlarmHeld() const { return alarm_ != nullptr ? 1 : 0; }

 protected:
  // An alarm raised through the sink, withdrawn when destroyed.
  class HeldAlarm {
   public:
    HeldAlarm(zyndcsALARM_SINK* sink, unsigned long id) : sink_(sink), id_(id) {}
    ~HeldAlarm();
    HeldAlarm(const HeldAlarm&) = delete;
    HeldAlarm& operator=(const HeldAlarm&) = delete;

   private:
    zyndcsALARM_SINK* sink_;
    unsigned long id_;
  };

  // Board defaults and tables for the counts (clamped first). Run by the
  // constructors; derived boards run their own initialisation after it.
  void Init_();

  static bool ChanOk_(int chan) { return chan >= 0 && chan < kDacChannels; }
  // `steps` rounded to a code within 0..max; a value that is not a number
  // (from a zero gain) gives 0.
  static int Code_(double steps, int max);
  bool SecondDacChan_(int chan) const;
  // Offset code of the group of DAC channel `chan`.
  int OffsetCode_(int chan) const;
  // Index checks of the voltage operations: Success(), or their failure.
  int CheckDCIdx_(int i, int line);
  int CheckClkIdx_(int i, int level, int line, int levelLine);
  // One voltage write of an entry: the requested value, the voltage the
  // code produces, the code, the range check and the failure lines.
  struct EntryWrite {
    zyndcs_dc_t& entry;
    double& out;  // the entry's output-table slot
    int index;
    int level;    // -1 for a DC entry
    double value;
    double produced;
    int code;
    int check;
    int lineRange, lineWrite, lineAdjust;
  };
  // Range check, DAC write (when connected), programmed voltage, listener,
  // written flag, output table, then the entry's code and value.
  int SetEntry_(const EntryWrite& w);
  // Writes one word to a register ("write failed ..." on failure).
  int Write1_(int addr, int word);
  // Failure with `text` at `line` of `unit`.
  int Fail_(const char* unit, std::string_view text, int line);
  // An error compensation limited to +-CALMAX x |gain| (a negative gain
  // must not turn the interval round).
  double LimitErr_(double err, double gain) const;
  // The first DC entry whose `field` (dacChan or telChan) is `chan`, else
  // the first clock level (low before high, clock by clock); null for none.
  zyndcs_dc_t* FirstOn_(int chan, int zyndcs_dc_t::*field);
  // Whether Check and Selftest test the entry: DAC and telemetry channel,
  // wired (`used`) and a margin other than 0.
  static bool Checked_(const zyndcs_dc_t& entry, int used);
  // The tolerance of an entry: |gain x (its margin, or MARGIN when
  // negative)|, times 20 for the high-voltage DC entry (`varuRule`).
  double CheckMargin_(const zyndcs_dc_t& entry, bool varuRule) const;
  // Scales a converted telemetry value for its entry.
  double TelScale_(double value, const zyndcs_dc_t& entry, bool varuRule) const;
  // Reads the entry's telemetry channel into `out` (selected, settled,
  // read, converted, scaled).
  int TelEntry_(const zyndcs_dc_t& entry, bool varuRule, double* out, int lineWrite, int lineRead);
  // The switch-off of a tripped protection (VStatus); always fails.
  int ProtectionOff_(int status);
  // One differential output (PreampOffset, DiodeBias, VideoOffset).
  bool DiffWritable_(int a, int b) const;
  // The writers' common name check and log line: a name longer than
  // `most` characters is refused, "filename is too long (<n> characters, at
  // most <most>)".
  int SaveName_(const char* file, size_t most, int line);
  // Calibration-table entry of DAC channel `chan` rounded to 1 mV; 0.0 for
  // no channel.
  double RoundedCal_(int chan) const;
  // The text of a new voltage file, and the held text brought up to date.
  std::string NewCfgText_();
  int UpdatedCfgText_(std::string& out);

  double clkOffSet_ = 0.0;  // clock-offset setting (volts)
  double dcOffSet_ = 0.0;   // bias-offset setting (volts)
  std::array<int, 2> monSel_{1, 1};
  double preamp_ = 0.0;
  double diode_ = 0.0;
  double lbnlGn_ = 20.356;
  double lbnlOff_ = 5.0;
  double lbnlTGn_ = 20.356;
  double lbnlTOff_ = 5.0;
  double dacDelay_ = 0.0;
  std::vector<zyndcs_itel_t> intTel_;
  std::array<zynbMOD*, kDacChannels> listeners_{};  // CV(channel, volts) after a write
  std::array<int, kMaxClk> clkOrder_{};
  std::array<int, kMaxDC> dcOrder_{};
  int secondDac_ = 0;
  int ilckActive_ = 0;
  int ctrlCopy_ = 0;
  std::unique_ptr<HeldAlarm> alarm_;
  zyndcsALARM_SINK* alarmSink_ = nullptr;
  std::unique_ptr<ClkOutTable> clkOut_;
  std::unique_ptr<DcOutTable> dcOut_;
  double appliedClkOff_ = 0.0;
  int clkOffCode_ = 0;
  double appliedDcOff_ = 0.0;
  int dcOffCode_ = 0;
  std::string cfgText_;  // the held configuration text (voltage file reader)
  int telSel_ = 0;
  std::vector<double> cal_;        // calibration offset per DAC channel
  std::vector<double> prog_;       // programmed voltage per DAC channel
  std::vector<double> writeTime_;  // last write per DAC channel (seconds)
  int boardTypeCode_ = 0;
  int dcBase_ = 36;
  double videoOff_ = 0.0;
};
