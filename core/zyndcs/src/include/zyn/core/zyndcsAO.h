// The camera head of an adaptive-optics wavefront sensor: one front-end
// module that reads its detector in four quadrants, clocked by the
// sequencer and biased by the clock/bias module of its own board index.
//
// Two variants share the class and are told apart by the module-kind code
// the server's factory stamps (ModKind): the standard head (8) and the
// VIDAR head (bit 16 set: 0x10008, "VIDAR0" 0x110008). Everything that
// touches the standard head's own registers (control register 0x3004, bias
// generator 0x8000, levels 0x8200/0x8201, phase control 0x8202, delays
// 0x8300-0x8304, dimension 0x8500, sensors, frame counter) is skipped on a
// VIDAR head; the VIDAR delay registers 0xA200-0xA20C, the four ADC chips
// and the delay calibration are only used there (or wherever the VIDAR flag
// allows the ADC command interface).
//
// The class keeps the whole setup of the head in memory. While the
// interface is connected a setting is written at once; while it is not,
// the setting is only stored and the next Enable sends it. The register
// images (control, delays, levels, phase control) remember what was last
// written so that one field can change without reading the register back.
//
// Aspects and their files (core/zyndcs/src/devices/):
//   zyndcsAO.cpp         construction, Enable/Disable/Reset/ResetHead,
//                        switches, sequencer hooks, write mirror, logging
//   zyndcsAoGain.cpp     gain and high voltage, phase levels
//   zyndcsAoRmp.cpp      ADC commands and the readout map
//   zyndcsAoDelay.cpp    image dimension, delays, calibration, frame counter
//   zyndcsAoSetup.cpp    SetupKey;  zyndcsAoStatus.cpp  StatusKey
//   zyndcsAoSensors.cpp  sensors, over-illumination, Update
//   zyndcsAoAfe.cpp      analog front-end boards
//   zyndcsAoShift.cpp    clock-edge shifts in the sequencer's patterns
//
// Results: Success() (0), or Failure() with the text in ErrMsg(). A failed
// register access keeps the text ReadAddr/WriteAddr left. Writes to
// optional registers run with the quiet flag raised and never fail the
// calling operation.
//
// Log lines: "zyndcsAO%d: ..." with the module number (instance + 1), to
// the verbose output (level 1) and, through Log_, to the log.
//
// Ownership: the head owns its sensor objects and its over-illumination
// alarm; the bias module, the sequencer and the alarm system are only
// pointed to (the controller and the server own them and outlive the head).
//
// Threads: none of its own; the server's main-loop thread calls it (the
// gain-calibration driver calls Gain from its frame thread while the main
// loop does not touch the head). Waits (10 ms after register changes, the
// sensor settle time) block the caller.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsPEER.h"
#include "zyn/core/zyndcsSENS.h"
#include "zyn/dfe/zynbMOD.h"
#include "zynb/zynbALARM.h"
#include "zynb/zynbJudgedFile.h"

class zyndcsCLDC0;
class zyndcsSEQ0;
struct zyndcs_detao_t;

// ---- readout map of the VIDAR head's ADC chips ----

// One readout region; rows 0..8191, columns 0..65535, TC 0..31, polarity 0/1.
class zyndcsAO_REGION {
 public:
  virtual ~zyndcsAO_REGION() = default;
  int pol = 1;
  int endY = 0;
  int startX = 0;
  int endX = 0;
  int tc = 9;
};

// One row mask; rows 0..8191.
class zyndcsAO_MASK {
 public:
  virtual ~zyndcsAO_MASK() = default;
  int pol = 1;
  int startY = 0;
  int endY = 0;
};

// The column pattern; columns 0..65535.
class zyndcsAO_PAT {
 public:
  virtual ~zyndcsAO_PAT() = default;
  int pol = 1;
  int startX = 0;
  int endX = 0;
};

// Regions, masks and pattern. Region 1 covers everything by default (end
// row 8191, end column 65535); the others are empty.
class zyndcsAO_RMP {
 public:
  static constexpr int kRegions = 7;
  static constexpr int kMasks = 3;

  zyndcsAO_RMP() {
    region[0].endY = 8191;
    region[0].endX = 65535;
  }
  virtual ~zyndcsAO_RMP() = default;

  std::array<zyndcsAO_REGION, kRegions> region{};
  std::array<zyndcsAO_MASK, kMasks> mask{};
  zyndcsAO_PAT pat{};
};

// ---- analog front-end boards ----

// Settings of the two front-end boards (left: channels 1-4, right: 5-8);
// the constructor sets the defaults, which Enable compares against.
struct zyndcs_afe_t {
  static constexpr int kChannels = 8;

  struct Channel {
    double gain = 0.0;  // dB, 0..36, stored to 4 decimals
    int clamp = 512;    // 0..1020 in steps of 4
    int input = 0;      // input source 0..2
    bool operator==(const Channel&) const = default;
  };

  zyndcs_afe_t() = default;

  int delay = 1;       // serial timing, bits 16-19 of every board address (0..15)
  int clampLeft = 1;   // clamp switch of the left board
  int clampRight = 1;  // clamp switch of the right board
  int enable = 1;      // 0: every front-end operation is refused
  std::array<Channel, kChannels> chan{};

  bool operator==(const zyndcs_afe_t&) const = default;
};

// ---- one quadrant's gain calibration ----

// The log-linear gain model of one quadrant (see zyndcsAoGain.cpp):
// hvcal[0] is the voltage of gain 1, hvcal[1] and hvcal[2] the model
// voltages V2 and V3 (V2 == V3: uncalibrated). hvsty and hvprc are kept for
// the gain-calibration driver only.
struct zyndcs_aocal_t {
  std::array<double, 3> hvcal{0.0, 0.0, 0.0};
  std::array<double, 3> hvsty{1.0, 0.1, 0.0003};
  std::array<double, 3> hvprc{1.0, 5.0, 5.0};
  double eqOffset = 20.0;  // gain in dB at V2 (> 0)
  double eqSlope = 3.0;    // factor of the gain in dB from V2 to V3 (> 0)
};

class zyndcsAO : public zynbMOD, public zyndcsPEER {
 public:
  // ---- variants ----
  static constexpr int kKind = 8;
  static constexpr int kKindVidar = 0x10008;
  static constexpr int kKindVidar0 = 0x110008;
  static constexpr int kVidarBit = 0x10000;

  // ---- registers ----
  static constexpr int kRegStatus = 0x1000;   // bit 18: over-illumination
  static constexpr int kRegCtrl = 0x3004;     // bit 0 data link, bit 12 master, 22/23 OI reset
  static constexpr int kRegBiasGen = 0x8000;  // 0xF0000 reset, 0xC1C00 reference 2.5 V
  static constexpr int kRegIPhase = 0x8200;
  static constexpr int kRegSPhase = 0x8201;
  static constexpr int kRegPhaseCtrl = 0x8202;
  static constexpr int kRegDelay = 0x8300;     // 0x8300..0x8303
  static constexpr int kRegDelayExt = 0x8304;
  static constexpr int kRegTempRhum = 0x8400;  // one word
  static constexpr int kRegPressure = 0x8401;  // four words
  static constexpr int kRegFrameCnt = 0x8405;
  static constexpr int kRegFrameRate = 0x8406;
  static constexpr int kRegDim = 0x8500;
  static constexpr int kRegVidarDelay = 0xA200;  // 0xA200..0xA20B pairs
  static constexpr int kRegVidarCalib = 0xA20C;  // delay 25, bit 8 calibration
  static constexpr int kRegAdcData0 = 0xA701;    // ADC k: 0xA701 - 0x100 k
  static constexpr int kRegAdcCtrl0 = 0xA700;    // ADC k: 0xA700 - 0x100 k

  static constexpr unsigned kCtrlDataLink = 1u << 0;
  static constexpr unsigned kCtrlMaster = 1u << 12;
  static constexpr unsigned kCtrlOvrReset = (1u << 22) | (1u << 23);
  static constexpr int kStatusOvrIllum = 1 << 18;

  // ---- sizes and limits ----
  static constexpr int kFiles = 8;
  static constexpr size_t kMaxFileName = 255;
  static constexpr int kDelays = 42;
  static constexpr int kShifts = 8;
  static constexpr int kQuads = 4;
  static constexpr int kAdcs = 4;
  static constexpr int kMaxGain = 2000;
  static constexpr int kSensorFilter = 9;
  static constexpr int kAlarmCode = 17;  // over-illumination alarm
  static constexpr unsigned kNoAdcWord = 0xFFFFFFFFu;
  // Bit b of the low state word where clock-shift entry k (1..8) begins:
  // the pair b, b+1 are the two halves of one state (entry 6 starts at 11).
  static constexpr std::array<int, kShifts> kShiftBit{0, 2, 4, 6, 8, 11, 13, 15};

  // Sensor selection masks of Update and SensorError.
  static constexpr int kSensTemp = 1;
  static constexpr int kSensRhum = 2;
  static constexpr int kSensPressure = 4;
  static constexpr int kSensOvrIllum = 8;

  explicit zyndcsAO(const zynb_route_t& route);
  zyndcsAO(zynbIFC* ifc, const zynb_route_t& route);
  // Logs "terminating", withdraws the over-illumination alarm, logs "down".
  ~zyndcsAO() override;
  zyndcsAO(const zyndcsAO&) = delete;
  zyndcsAO& operator=(const zyndcsAO&) = delete;

  // ---- zynbMOD ----
  // Accepts every address and count.
  int CkAddrCB(int addr, const int* data, int count) override;
  // Keeps the software state in step with registers written by instruction
  // files and the engineering access: 0xA200-0xA20B (delay pairs), 0xA20C
  // (delay 25), the ADC command data registers (last command word) and the
  // ADC control registers (a sent 0x90/0x91 command updates the front-end
  // delays or the shaper width). Nothing happens for count < 1.
  void WrAddrCB(int addr, const int* data, int count) override;
  // Soft reset: latched states and register images (not the phase-control
  // image); no register is written.
  int Reset() override;
  // Standby: master off and bias generator reset (quiet, never fails), the
  // reset files, the sensors reset, the alarm withdrawn.
  int Disable() override;
  // Brings the head into operation (argument ignored); see zyndcsAO.cpp.
  int Enable(int on) override;
  // The init files (kEnable) and, while connected, the reset files
  // (kDisable) that Enable and Disable run.
  std::vector<zynbInstrFile> InstrFiles(InstrWhen when) const override;

  // ---- added virtual operations ----
  virtual int AtStop();
  virtual int AfterStop();
  virtual int AtStart();
  virtual int AutoStart();
  // Sensors (mask bits 0-2) and over-illumination (bit 3); wait != 0 waits
  // for the sensor settle time and full filters.
  virtual int Update(int mask, int wait);

  // ---- zyndcsPEER ----
  void PeerCLDC(zyndcsCLDC0* cldc) override { bias_ = cldc; }
  void PeerSEQ(zyndcsSEQ0* seq) override { seq_ = seq; }
  // Gain 1 (or the given gain, rounded) on all quadrants.
  int PeerGain(double gain) override;

  // ---- variant and partners ----
  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }
  bool Vidar() const { return (modKind_ & kVidarBit) != 0; }
  zyndcsCLDC0* BiasModule() const { return bias_; }
  zyndcsSEQ0* Sequencer() const { return seq_; }
  // Where the sensors and the over-illumination detector raise alarms (not
  // owned; null: none, then "over-illumination!" is logged instead).
  void AlarmSystem(zynbALARM_SYS* system) { alarmSys_ = system; }
  zynbALARM_SYS* AlarmSystem() const { return alarmSys_; }
  // Module number of the log lines and alarm names.
  int Number() const { return Instance() + 1; }

  // ---- life cycle and switches ----
  // Bias generator reset, 2.5 V reference, sensor reset (standard head,
  // connected); opens the sensor settle time.
  int ResetHead();
  int Master(int on);
  int DataLink(int on);
  int SerialLink(int on);
  int Selftest() { return Success(); }

  // ---- gain and phase levels (zyndcsAoGain.cpp) ----
  // All quadrants: "gain out of range [%d,%d]"; for a gain other than 1 an
  // uncalibrated quadrant (V3 = V2) is left out and keeps its voltage, a
  // calibrated one whose model gives no voltage fails with "illegal gain
  // conversion" before anything is written; a voltage a channel refuses
  // puts the quadrants already written back, so a failure leaves every
  // quadrant and the stored gain as they were.
  int Gain(int gain);
  // One quadrant; an uncalibrated one fails with "illegal gain conversion";
  // the stored gain does not change.
  int Gain(int quadrant, int gain);
  int VoltageIPhase(int index, double level);
  int VoltageSPhase(int index, double level);
  static int LvlIPhase2Reg_(double level);
  static int LvlSPhase2Reg_(double level);
  static double Reg2LvlIPhase_(int code);
  static double Reg2LvlSPhase_(int code);
  // The high voltage of `quadrant` (0-based) for a gain in dB; false when
  // the quadrant is uncalibrated or its model gives no voltage (and dB is
  // not 0).
  bool GainVoltage_(int quadrant, double dB, double* volts) const;
  // True while `quadrant` (0-based) has no gain model: V3 = V2.
  bool Uncalibrated_(int quadrant) const;

  // ---- readout map and ADC commands (zyndcsAoRmp.cpp) ----
  int WrAdc_(int adc, int select, int reg, int value);
  int WrAdc_(int reg, int value);  // select 15 to ADC 0..3
  int AlInitRMP_();
  int RcpEndY_(int region, int value);
  int RcpStartX_(int region, int value);
  int RcpEndX_(int region, int value);
  int RcpTC_(int region, int value);
  int RcpPol_(int region, int value);
  int MaskStartY_(int mask, int value);
  int MaskEndY_(int mask, int value);
  int MaskPol_(int mask, int value);
  int PatStartX_(int value);
  int PatEndX_(int value);
  int PatPol_(int value);

  // ---- geometry, delays, frame counter (zyndcsAoDelay.cpp) ----
  int Dim(int width, int height);
  int DimX(int width) { return Dim(width, height_); }
  int DimY(int height) { return Dim(width_, height); }
  int Delay(int n, int value);
  int CalibDelays_();
  // Stores a new shaper width (0..63); on a connected VIDAR head a changed
  // width resends delays 26, 28, ..., 40.
  int ShaperWidth(int width);
  unsigned FrameCnt();
  double FrameRate();

  // ---- sensors and over-illumination (zyndcsAoSensors.cpp) ----
  int UpdateSensors_(int mask, int wait);
  int CheckOvrIllum();
  int ResetOvrIllum();
  int ResetRHum();
  int ResetTemp();
  int ResetPressure();
  int ResetSensors(int onlyFailed);
  int SensorError(int mask) const;

  // ---- analog front-end boards (zyndcsAoAfe.cpp) ----
  int AmpGain(int channel, double gain);
  int Clamp(int channel, int level);
  int Input(int channel, int source);
  int ClampOn(int side, int on);
  int ResetAfe(int restoreDefaults);
  // Enable's step: reset the boards and resend what differs from the
  // defaults; failures are only logged (quiet flag raised by the caller).
  void ReplayAfe_();

  // ---- clock-edge shifts (zyndcsAoShift.cpp) ----
  int Shift(int clk, int shift, int edge, int goOn);
  int GetClk(int clk, int pattern, std::string& out);

  // ---- keywords (zyndcsAoSetup.cpp, zyndcsAoStatus.cpp) ----
  // `key` is the keyword without numbers ("DET.AO.DELAY", "DET.AO.QUAD.HVCAL"),
  // `idx` its numbers after the module's (missing ones count as 0).
  // `found` (may be null) becomes 1, or 0 for a key that is not the head's
  // (success without effect); without `found` such a key fails with
  // "invalid keyword".
  int SetupKey(std::string_view key, const std::vector<int>& idx, std::string_view value, int* found);
  int StatusKey(std::string_view key, const std::vector<int>& idx, std::string& out, int* found);

  // ---- detector configuration (zyndcsAoPreset.cpp) ----
  // Takes the head's settings from a detector configuration record
  // (init files already resolved by the caller); stores only, the next
  // Enable writes them. Values are brought into the ranges the setters
  // allow; a phase level outside the level range keeps the present one.
  void Preset(const zyndcs_detao_t& cfg);
  // The present settings into such a record.
  void ReadBack(zyndcs_detao_t& cfg) const;

  // ---- logging ----
  // "zyndcsAO%d: <text>" to the verbose output; also "AO%d <text>" to the
  // log while the log level is 0 or below.
  void Log_(const char* text);

  // ---- quiet flag ----
  // While raised, register-access failures of optional or background
  // accesses are not traced. QuietGuard raises it and restores the earlier
  // state.
  int Quiet() const { return quiet_; }
  class QuietGuard {
   public:
    explicit QuietGuard(zyndcsAO& ao);
    ~QuietGuard();
    QuietGuard(const QuietGuard&) = delete;
    QuietGuard& operator=(const QuietGuard&) = delete;

   private:
    zyndcsAO& ao_;
    int quiet_;
  };

  // ---- read back and plain settings (stored only, used by the keywords,
  // the server and the gain-calibration driver) ----
  const std::string& InitFile(int n) const { return initFile_[static_cast<size_t>(n)].path; }   // 0-based
  const std::string& RstFile(int n) const { return rstFile_[static_cast<size_t>(n)].path; }     // 0-based
  // Entry n (0-based) kept with who names it (zynbInstrFile::Stored).
  void InitFile(int n, std::string_view name);
  void RstFile(int n, std::string_view name);
  int Rev() const { return rev_; }
  void Rev(int rev) { rev_ = rev; }
  int AutoStrt() const { return autoStart_; }
  void AutoStrt(int flag) { autoStart_ = flag != 0 ? 1 : 0; }
  zyndcsSHTx_TEMP& TempSensor() { return temp_; }
  zyndcsSHTx_RHUM& RhumSensor() { return rhum_; }
  zyndcsMPL115A& PressureSensor() { return pressure_; }
  const zyndcsSHTx_TEMP& TempSensor() const { return temp_; }
  const zyndcsSHTx_RHUM& RhumSensor() const { return rhum_; }
  const zyndcsMPL115A& PressureSensor() const { return pressure_; }
  int MasterFlag() const { return master_; }
  int DataLinkFlag() const { return dataLink_; }
  int SerialLinkFlag() const { return serLink_; }
  int GainValue() const { return gain_; }
  int MaxGain() const { return maxGain_; }
  void MaxGain(int gain) { maxGain_ = gain; }
  int OvrIllum() const { return ovrIllum_; }
  int OvrIllumCount() const { return ovrCount_; }
  int RstStart() const { return rstStart_; }
  void RstStart(int flag) { rstStart_ = flag != 0 ? 1 : 0; }
  int ExpAbort() const { return expAbort_; }
  void ExpAbort(int flag) { expAbort_ = flag != 0 ? 1 : 0; }
  int SensEna() const { return sensEna_; }
  void SensEna(int flag) { sensEna_ = flag != 0 ? 1 : 0; }
  int SensFill() const { return sensFill_; }
  void SensFill(int flag) { sensFill_ = flag != 0 ? 1 : 0; }
  double SensTim() const { return sensTim_; }
  void SensTim(double seconds) { sensTim_ = seconds; }
  int ShpWidth() const { return shpWidth_; }
  int DelayValue(int n) const { return delay_[static_cast<size_t>(n - 1)]; }  // 1..42
  double ReDelay(int n) const { return reDelay_[static_cast<size_t>(n - 1)]; }  // 1..8
  double FeDelay(int n) const { return feDelay_[static_cast<size_t>(n - 1)]; }  // 1..8
  void ReDelay(int n, double v) { reDelay_[static_cast<size_t>(n - 1)] = v; }
  void FeDelay(int n, double v) { feDelay_[static_cast<size_t>(n - 1)] = v; }
  double SPhLvl(int q) const { return sPhLvl_[static_cast<size_t>(q - 1)]; }  // 1..4
  double IPhLvl(int q) const { return iPhLvl_[static_cast<size_t>(q - 1)]; }  // 1..4
  int Width() const { return width_; }
  int Height() const { return height_; }
  const zyndcsAO_RMP& Rmp() const { return rmp_; }
  int HvChannel(int q) const { return hvChan_[static_cast<size_t>(q - 1)]; }  // 1..4, channel from 0
  void HvChannel(int q, int channel) { hvChan_[static_cast<size_t>(q - 1)] = channel; }
  zyndcs_aocal_t& Cal(int q) { return cal_[static_cast<size_t>(q - 1)]; }  // 1..4
  const zyndcs_aocal_t& Cal(int q) const { return cal_[static_cast<size_t>(q - 1)]; }
  const std::string& PixMask() const { return pixMask_; }
  // Stores the mask's path with the judgement a judge on this thread made
  // of it (zynbJudgedStoredOf): a mask a client without login named is
  // judged again by that rule each time the calibration driver reads it.
  void PixMask(std::string_view name);
  const zynbJudgedStored& PixMaskJudged() const { return pixMaskJudged_; }
  zyndcs_afe_t& Afe() { return afe_; }
  const zyndcs_afe_t& Afe() const { return afe_; }
  int VidarFlag() const { return vidar_; }
  void VidarFlag(int flag) { vidar_ = flag != 0 ? 1 : 0; }
  unsigned CtrlImage() const { return ctrlImg_; }
  unsigned DelayImage(int r) const { return delayImg_[static_cast<size_t>(r)]; }  // 0..3
  unsigned DelayExtImage() const { return delayExtImg_; }
  unsigned PhaseCtrlImage() const { return phaseCtrlImg_; }
  unsigned IPhaseImage() const { return iPhaseImg_; }
  unsigned SPhaseImage() const { return sPhaseImg_; }
  unsigned AdcWord(int adc) const { return adcWord_[static_cast<size_t>(adc)]; }  // 0..3
  bool OvrAlarmHeld() const { return ovrAlarm_ != nullptr; }
  // Seconds of the sensor settle time still to go (<= 0: settled).
  double SettleRemaining() const;

 protected:
  // The time the sensor settle time starts from (monotonic seconds).
  void SettleStart_();
  // Writes `value` to one register; Failure() with the access text.
  int Write1_(int addr, unsigned value);
  // Waits `ms` milliseconds through the process clock.
  static void Wait_(int ms);
  // Failure at `line` with the text already in the error buffer.
  int Fail_(int line);
  // Verbose line "zyndcsAO%d: " + formatted text (newline included in the format).
  void Say_(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void Init_();
  // The standard head's part of Enable: delay, phase-control and level
  // registers in their fixed order.
  int EnableStd_();
  int EnableVidar_();
  // The images of 0x8300-0x8304 and 0x8202 built from the stored delays.
  void BuildDelayImages_(std::array<unsigned, 4>& delays, unsigned& ext, unsigned& phase) const;
  unsigned LevelImage_(const std::array<double, kQuads>& levels) const;
  int Switch_(unsigned bit, int on, const char* onText, const char* offText, int& flag);
  int Level_(bool iPhase, int index, double level);
  // Region/mask/pattern setter helpers (zyndcsAoRmp.cpp).
  int RowWrite_(int lowReg, int& field, int value, int highReg, bool region);
  int ColWrite_(int lowReg, int& field, int value, int valueNumber);
  int PolWrite_(int& field, int value);
  int HighRowWord_(bool region) const;
  int HighColWord_(int reg) const;
  int PolWord_() const;
  int TcWord_(int region) const;
  int AfeAddr_(int reg, int board, int mask) const;
  int AfeWrite_(int reg, int channel, int code);
  int DelayVidar_(int n, int value);
  int DelayStd_(int n, int value);

  // ---- members in the order of the head's data model ----
  std::array<zynbInstrFile, kFiles> initFile_{};
  std::array<zynbInstrFile, kFiles> rstFile_{};
  int rev_ = 1;
  int autoStart_ = 0;
  zyndcsSHTx_TEMP temp_{kSensorFilter};
  zyndcsSHTx_RHUM rhum_{kSensorFilter};
  zyndcsMPL115A pressure_{kSensorFilter};
  int master_ = 0;
  int dataLink_ = 0;
  int serLink_ = 1;
  int gain_ = 1;
  int maxGain_ = kMaxGain;
  int ovrIllum_ = 0;
  int rstStart_ = 0;
  int expAbort_ = 0;
  int sensEna_ = 1;
  int sensFill_ = 1;
  double sensTim_ = 2.0;
  int shpWidth_ = 9;
  std::array<int, kDelays> delay_{};
  std::array<double, kShifts> reDelay_{};
  std::array<double, kShifts> feDelay_{};
  std::array<double, kQuads> sPhLvl_{};
  std::array<double, kQuads> iPhLvl_{};
  int width_ = 240;
  int height_ = 240;
  zyndcsAO_RMP rmp_{};
  std::array<int, kQuads> hvChan_{0, 2, 4, 6};
  std::array<zyndcs_aocal_t, kQuads> cal_{};
  std::string pixMask_;
  zynbJudgedStored pixMaskJudged_;
  zyndcs_afe_t afe_{};
  zyndcsCLDC0* bias_ = nullptr;
  zyndcsSEQ0* seq_ = nullptr;
  double settleStart_ = 0.0;
  int vidar_ = 1;
  unsigned ctrlImg_ = 0;
  std::array<unsigned, 4> delayImg_{};
  unsigned delayExtImg_ = 0;
  unsigned phaseCtrlImg_ = 0;
  unsigned iPhaseImg_ = 0;
  unsigned sPhaseImg_ = 0;
  int ovrCount_ = 0;
  std::array<unsigned, kAdcs> adcWord_{kNoAdcWord, kNoAdcWord, kNoAdcWord, kNoAdcWord};
  std::unique_ptr<zynbALARM> ovrAlarm_;

  // Not in the data model: the module-kind code, the alarm system and the
  // quiet flag of the object base.
  int modKind_ = kKind;
  zynbALARM_SYS* alarmSys_ = nullptr;
  int quiet_ = 0;
};
