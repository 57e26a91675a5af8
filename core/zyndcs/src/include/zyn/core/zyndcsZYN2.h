// The basic module of the second-generation controller: a front-end board
// whose analog stage (preamplifier supply, two-channel offset, gain and
// filter stage, supply telemetry, four monitor ports) is driven by
// procedure calls to the module's firmware on channel 1, not by register
// writes.
//
// Variants, told by the module-kind code the server's factory stamps (18
// plus a variant bit chosen from the configured board name):
//   kSingleSupply (0x10000): one preamplifier supply switched together with
//     the power-supply unit, two ADC banks, gain, filter, short and cancel
//     switches, 11 telemetry channels;
//   kDualSupply (0x20000): positive and negative preamplifier supplies, two
//     offset voltages, gain, filter, short, bypass and cross switches, 19
//     telemetry channels.
// A module with neither bit has no analog stage: every analog operation
// succeeds and touches nothing, Telemetry does nothing, SetMon/GetMon fail
// with "monitor interface not available".
//
// Analog setters share one contract:
//   - an operation the variant does not serve: Success(), nothing stored;
//   - interface not connected: the values are stored for the next Enable;
//   - connected, not simulated: the procedure is called; a failure returns
//     at once (text of the interface in ErrMsg()) and stores nothing;
//   - then the values are logged and stored. Gains and filters store the
//     values the module reports as applied; a simulated filter is rounded
//     to the bandwidth the hardware of the variant would choose.
// Each setter takes both values of its pair: to change one channel, pass
// the stored value of the other.
//
// Results: Success() (0), or -1 with the text in ErrMsg(). Log lines:
// "zyndcsZYNII<n>: ..." with n = instance + 1 (output switching:
// "zyndcsZYNII-<n>: ...").
//
// Threads: used only by the server's main-loop thread; no lock.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsC24.h"  // zyndcs_fpm_t, the monitor-port setting
#include "zyn/dfe/zynbMOD.h"

// One supply telemetry channel.
struct zyndcs_zyn2_tel_t {
  static constexpr size_t kMaxName = 31;
  static constexpr size_t kMaxUnit = 7;
  double value = 0.0;
  std::string name;
  std::string unit = "V";
};

class zyndcsZYN2 : public zynbMOD {
 public:
  static constexpr int kKind = 18;
  static constexpr int kSingleSupply = 0x10000;
  static constexpr int kDualSupply = 0x20000;
  static constexpr int kFiles = 8;
  static constexpr int kTel = 20;
  static constexpr int kPorts = 4;
  static constexpr int kSingleTel = 11;
  static constexpr int kDualTel = 19;

  // Procedures (channel 1).
  static constexpr int kSnapshot = 0x20001;        // 964 bytes: count, 20 x {name[32], unit[8], float, 4}
  static constexpr int kTelChan = 0x20003;         // 68 bytes: channel; reply float at 40
  static constexpr int kSignalNames = 0x50002;     // 2048 bytes: count, names of 16 bytes
  static constexpr int kMonGet = 0x50003;          // {port, 0, 0}: reply signal at 4, flags at 8
  static constexpr int kMonSet = 0x50004;          // {port, signal, flags}
  static constexpr int kDac = 0x60002;             // {DAC channel, float volts}
  static constexpr int kPaGet = 0x60003;           // 8 zero bytes: reply float at 4
  static constexpr int kOutOn = 0x90002;           // no payload
  static constexpr int kOutOff = 0x90003;          // no payload
  static constexpr int kSsBanks = 0x10020001;      // {1, 1}
  static constexpr int kSsCancel = 0x10020003;     // {c0, c1}
  static constexpr int kSsShort = 0x10020005;      // {s0, s1}
  static constexpr int kSsGain = 0x10020007;       // floats g0, g1; reply: applied
  static constexpr int kSsFilter = 0x10020009;     // floats f0, f1; reply: applied
  static constexpr int kSsPsu = 0x1002000b;        // {1, 1, preamp on}
  static constexpr int kDsCross = 0x10040001;      // {cross}
  static constexpr int kDsBypass = 0x10040003;     // {b0, b1}
  static constexpr int kDsShort = 0x10040005;      // {s0, s1}
  static constexpr int kDsGain = 0x10040007;       // floats g0, g1; reply: applied
  static constexpr int kDsFilter = 0x10040009;     // floats f0, f1; reply: applied
  static constexpr int kDsPps = 0x1004000b;        // {PPS on}
  // Sizes of the payloads with a reply.
  static constexpr size_t kSnapshotSize = 964;
  static constexpr size_t kTelRecord = 48;
  static constexpr size_t kTelChanSize = 68;
  static constexpr size_t kNamesSize = 2048;
  static constexpr size_t kPortSize = 12;

  // A module with its own interface, or on `ifc` (not owned; it must
  // outlive the module). Defaults as Init_ sets them, every port not
  // configured.
  explicit zyndcsZYN2(const zynb_route_t& route);
  zyndcsZYN2(zynbIFC* ifc, const zynb_route_t& route);
  ~zyndcsZYN2() override;

  // The kind code with its variant bit.
  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }
  bool SingleSupply() const { return (modKind_ & kSingleSupply) != 0; }
  bool DualSupply() const { return !SingleSupply() && (modKind_ & kDualSupply) != 0; }

  // Identification, init files, supply and bank switches, the stored
  // settings again ("cannot set ..." on the first failure), monitor ports
  // completed from the module, then OutputEnable when auto-enable is set.
  // The argument is not used.
  int Enable(int on) override;
  // Connected only: the reset files in order, then OutputDisable.
  int Disable() override;
  // The init files (kEnable) and, while connected, the reset files
  // (kDisable) that Enable and Disable run.
  std::vector<zynbInstrFile> InstrFiles(InstrWhen when) const override;
  // Logs only.
  int Reset() override;
  int Selftest() { return Success(); }

  // Outputs on/off: procedures 0x90002/0x90003 only outside simulation at
  // protocol level 2 or more; the state text is set in every case.
  int OutputEnable();
  int OutputDisable();

  // The whole telemetry table (snapshot), or one channel 0..19.
  // "incomplete snapshot payload - got %d bytes", "invalid telemetry
  // channel".
  int Telemetry();
  int Tel_(int channel);

  int SetPA(double volts);                // single-supply
  int SetPA(double pos, double neg);      // dual-supply: on exactly when pos != neg
  // Single-supply reading; 0.0 for the other variants, while the supply is
  // off and while the interface is not connected. "incomplete payload - got
  // %d of 8 bytes".
  int GetPA(double* volts);
  int SetAqOffset(double off0, double off1);  // dual-supply
  int SetAqGain(double g0, double g1);
  int SetAqFilter(double f0, double f1);
  int SetAqShort(int s0, int s1);
  int SetAqCancel(int c0, int c1);  // single-supply
  int SetAqCross(int x);            // dual-supply
  int SetAqBypass(int b0, int b1);  // dual-supply

  // Monitor port 0..3. "monitor interface not available", "port index out
  // of range", "invalid monitor signal" (negative signal while connected).
  // Not connected: SetMon stores signal, enable and invert; GetMon leaves
  // the output unchanged.
  int SetMon(int port, zyndcs_fpm_t setting);
  int GetMon(int port, zyndcs_fpm_t* setting);

  // The DET.ZYNII keywords. `key` without numbers, idx[0] the keyword's own
  // index (from 1). With `found`, a keyword of another family sets it to 0
  // and succeeds; without, it fails with "invalid keyword".
  int SetupKey(std::string_view key, const int* idx, std::string_view value, int* found);
  int StatusKey(std::string_view key, const int* idx, std::string& out, int* found);

  // ---- stored settings ----
  const std::array<zynbInstrFile, kFiles>& InitFiles() const { return initFile_; }
  const std::array<zynbInstrFile, kFiles>& RstFiles() const { return rstFile_; }
  // Entry i (0..7), kept with who named it (zynbInstrFile::Stored); a name
  // longer than 255 characters fails with "file name too long" and leaves
  // the entry as it was.
  int InitFile(int i, const std::string& path) { return StoreFile_(initFile_, i, path, "INITFILE"); }
  int RstFile(int i, const std::string& path) { return StoreFile_(rstFile_, i, path, "RSTFILE"); }
  double Pa() const { return pa_; }
  double PaPos() const { return paPos_; }
  double PaNeg() const { return paNeg_; }
  int AutoEnable() const { return autoEnable_; }
  void AutoEnable(int on) { autoEnable_ = on != 0 ? 1 : 0; }
  const std::array<double, 2>& AqOffset() const { return aqOffset_; }
  const std::array<double, 2>& AqGain() const { return aqGain_; }
  const std::array<double, 2>& AqFilter() const { return aqFilter_; }
  const std::array<int, 2>& AqShort() const { return aqShort_; }
  const std::array<int, 2>& AqCancel() const { return aqCancel_; }
  int AqCross() const { return aqCross_; }
  const std::array<int, 2>& AqBypass() const { return aqBypass_; }
  const std::array<zyndcs_zyn2_tel_t, kTel>& Tel() const { return tel_; }
  const std::array<zyndcs_fpm_t, kPorts>& Ports() const { return mon_; }
  int PpsOn() const { return ppsOn_; }
  const std::string& OutputState() const { return outputState_; }

 protected:
  void Init_();

 private:
  int Fail_(std::string_view text, int line);
  void Log_(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Simulated_() const { return Sim() != 0; }
  int Protocol_() const;
  // One procedure call with a byte payload (flags reduced to 0/1).
  int CallBytes_(int code, std::initializer_list<int> flags, int line);
  // 0x60002: one DAC channel.
  int SetDac_(int channel, double volts, int line);
  // A float pair procedure (gains, filters); the applied values replace
  // v0 and v1.
  int CallPair_(int code, double* v0, double* v1, int line);
  // Dual-supply PPS / single-supply PSU switch.
  int SwitchPps_(int on, int line);
  // Step 7 of Enable for one port.
  int CompletePort_(int port);
  // The telemetry names and units of the variant.
  void NameTel_();
  // `key`: the keyword's last word, for the text of a file no longer judged.
  int StoreFile_(std::array<zynbInstrFile, kFiles>& table, int i, const std::string& path, const char* key);

  int modKind_ = kKind;
  std::array<zynbInstrFile, kFiles> initFile_{};
  std::array<zynbInstrFile, kFiles> rstFile_{};
  double pa_ = 0.0;
  double paPos_ = 0.0;
  double paNeg_ = 0.0;
  int autoEnable_ = 0;
  std::array<double, 2> aqOffset_{};
  std::array<double, 2> aqGain_{};
  std::array<double, 2> aqFilter_{};
  std::array<int, 2> aqShort_{};
  std::array<int, 2> aqCancel_{};
  int aqCross_ = 0;
  std::array<int, 2> aqBypass_{};
  std::array<zyndcs_zyn2_tel_t, kTel> tel_{};
  std::array<zyndcs_fpm_t, kPorts> mon_{};
  int ppsOn_ = 0;
  std::string outputState_ = "disabled";
};
