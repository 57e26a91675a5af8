// The detector ASIC module: a Sidecar ASIC behind an interface-board module
// of the front end. The ASIC runs the detector readout under a micro-code
// the module uploads, and its DACs supply the detector biases, so one object
// is both the sequencer (zyndcsSEQ0) and the clock/bias module (zyndcsCLDC0)
// of its camera.
//
// ASIC registers: register `reg` (16 bits) goes to the interface as the
// address 0xA0000000 | flags << 20 | id << 16 | reg, which the interface's
// ASIC block access serves. Registers 0x7000 and above are 24 bits wide.
//
// Micro-code level (CodeLevel_): 0 without a micro-code file, 1 when its
// name ends exactly in ".mcd0", 2 otherwise. Operations that need the
// readout registers, the control register 0x6900 or a reconfiguration are
// skipped (and succeed) below level 2.
//
// Results: Success() (0), or the result of BailOut with the text in
// ErrMsg(); callers compare with Success(). Every register access on an
// interface that is not connected fails with "system is not online".
//
// Log lines: "zyndcsSCA%d: ..." with the instance number plus one.
//
// Threads: no locks; the server calls its modules from its main-loop thread.
// Reconfigure blocks that thread for up to about 5 seconds (platform clock).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

class zyndcsSCA : public zyndcsSEQ0 {
 public:
  static constexpr int kNumDC = 28;            // DC channels of the voltage table
  static constexpr int kMaxPacketSize = 4095;  // data-interface packet size
  static constexpr int kDefaultFlags = 2;      // broadcast
  static constexpr int kDefaultDelay = 3;      // receive delay, units of 5 ns
  static constexpr int kReconfigReads = 500;   // reads of the busy poll
  static constexpr int kReconfigPollMs = 10;
  static constexpr size_t kMaxCfgText = 131072;   // held voltage file
  static constexpr size_t kMaxCodeFile = 131072;  // micro-code file
  static constexpr size_t kMaxPrgFile = 262144;   // program file
  static constexpr int kMaxIncludeDepth = 16;     // micro-code include nesting
  static constexpr int kFullFrame = 2048;

  // Access flag bits.
  static constexpr int kFlagDma = 1;
  static constexpr int kFlagBroadcast = 2;
  static constexpr int kFlag24Bit = 4;
  static constexpr int kFlagIoWait = 8;

  // Interface-board module registers.
  static constexpr int kRegCmdCtrl = 0x2700;
  static constexpr int kRegRxDelay = 0x2702;
  static constexpr int kRegDataCtrl = 0x3700;
  // ASIC registers.
  static constexpr int kRegControl = 0x6900;
  static constexpr int kControlBusy = 0x2;  // bit 1 of kRegControl
  static constexpr int kRegTiming1 = 0x4008;
  static constexpr int kRegTiming2 = 0x4009;
  static constexpr int kRegDac = 0x6000;  // DC channel i at 0x6000 + 2i

  // A module with its own interface on the default device, or on `ifc`
  // (not owned; it must outlive the module), with or without the server's
  // setup parameter list (not owned; the module attaches its readout
  // parameters to it and detaches them when destroyed).
  explicit zyndcsSCA(const zynb_route_t& route);
  zyndcsSCA(zynbIFC* ifc, const zynb_route_t& route);
  zyndcsSCA(zynbIFC* ifc, const zynb_route_t& route, zynbPARAM_LIST* params);
  zyndcsSCA(const zynb_route_t& route, zynbPARAM_LIST* params);
  ~zyndcsSCA() override;

  // ---- zynbMOD ----
  // Logs "soft-reset" and sets the status idle; no register is touched.
  int Reset() override;
  // Clears the operational flag; when connected: OutputDisable (level 2),
  // resets and initialises the command interface, stops a started data
  // interface.
  int Disable() override;
  // Brings the hardware up: board identity, micro-code (or the interfaces
  // alone), voltages, outputs and window (level 2), program file (or the
  // readout setup at level 2); ends operational.
  int Enable(int check) override;

  // ---- zyndcsCLDC0 (voltages: DC channel i is DAC register 0x6000 + 2i) ----
  int Selftest() override;
  // Applies every DC value that has a DAC channel (VoltageDC with check).
  int VSetup(int mode) override;
  // Level 0/1: clears (sets) bit 11 of DAC channels 0-19; level 2: writes
  // 0x4014 and 0x4013 (0 to enable, 1 to disable) and reconfigures.
  int OutputEnable() override;
  int OutputDisable() override;
  // "bias channel number out of range"; with check (and always outside
  // what the DAC can produce, 0..3.3 V) "bias voltage %s out of range
  // [%.4f, %.4f]". Offline the value is only stored.
  int VoltageDC(int i, double v, int check) override;
  int TelDC(int i, double* v) override;
  int Snapshot() override;
  const std::string& VStatusString() override;
  // Voltage file (DET*.CLDC*. keywords): loaded on working copies, so a
  // faulty file changes nothing; the text is held for saving.
  int LoadCfgFile(const char* name) override;
  int SaveCfgFile(const char* name) override;
  // Re-applies the held file, all of it (null or empty) or one key ("DC3").
  int Restore(const char* keyword) override;

  // ---- zyndcsSEQ0 ----
  // Level 2: refuses while 0x6900 bit 1 (busy) is set, then writes 1.
  int Start() override;
  // Nothing when idle and not forced; level 2 writes 0 to 0x6900 when its
  // bit 0 is set.
  int Stop(int align, int force) override;
  void NewStatus(int code) override;
  const char* StatusString() override;
  // Reads 0x6900 at every level; the status follows bit 1 unless paused.
  int Status(int* reg) override;
  int RunningState() override;
  int FailureState() override;
  // Window registers 0x4020-0x4023 at level 2 (nx or ny below 1: the full
  // 2048 x 2048 frame), then reconfigures; the window is stored.
  int Window(zyndcs_win_t w) override;
  // Program files: USE declarations, one script run by "zyndcsSeqTcl" or
  // "zyndcsSeqPython", and its results applied as a setup.
  int ClearPrgFile() override;
  int LoadPrgFile(const char* file) override;

  // Application hook of the program loader: the value of a name the
  // loader does not know. 0: not found.
  virtual int LookupCB(const char* name, char* value);

  // ---- ASIC register access ----
  // Reads `n` words from `reg` on. `mode` > 0: 24-bit transfer; 0: 16-bit;
  // < 0: 24-bit for registers above 0x6FFF. The stored flags stay as they
  // are.
  int Read(int reg, int* data, int n, int mode);
  // Writes `n` words with the stored flags; a successful write of DAC
  // registers updates the DC table's register values.
  int Write(int reg, const int* data, int n);
  int RdReg(int reg, int* value, int mode);
  int WrReg(int reg, int value);

  // One name/value pair of a program's script (parameters and results).
  struct KeyAssign {
    std::string name;
    std::string value;
  };

  // ---- micro-code ----
  // Uploads a micro-code file (null or empty: none) and brings the module
  // up to date; offline the name is only stored, with the file a judge on
  // this thread kept for it: the upload at the enable reads a name a
  // client without login set only while it leads to that file.
  int UploadMcFile(const char* file);
  // Reads back the DC voltages, the preamplifier and the readout registers.
  int Update();

  // ---- readout setup and keywords ----
  enum Param {
    kNEXP, kNRST, kNRD, kNRMP, kNGRP, kNDROP, kRDELAY, kFDELAY, kRSTOUT, kCLKDROP,
    kIDLEMODE, kEXPMODE, kTFOWLER, kXCLK, kGLOBRST, kCOLD, kKTCREM, kPAROWRST, kPAGAIN,
    kNumParams
  };
  // One DET.SCA setup keyword (module index removed). `changed` (may be
  // null): 1 when the readout setup or the micro-code changed. `found` (may
  // be null): 0 for a keyword the module does not know ("invalid keyword"
  // without it).
  int ScaSetup(const char* key, const int* idx, const char* value, int* changed, int* found);
  // One readout keyword: the requested value, marked pending. NEXP has no
  // register and is never pending: it takes effect at once, its readback
  // and the exposure time parameter follow it.
  int Preset(const char* key, const char* value, int* found);
  // Non-zero when a readout parameter is pending.
  int NewSetup() const;
  // Uploads what is pending ("setup", then a reconfiguration) or aligns the
  // requested values with the readbacks ("align").
  int Setup();
  int Setup_(zynbPARAM_LIST* list);
  // One DET.SCA status keyword into `out`; an unknown keyword sets found 0
  // and leaves `out` alone.
  int ScaStatus(const char* key, const int* idx, std::string& out, int* found);
  long long Requested(Param p) const { return req_[p]; }
  long long Readback(Param p) const { return rb_[p]; }
  bool Pending(Param p) const { return pend_[p]; }
  int ParamsAttached() const { return paramsAttached_; }
  const std::string& HeldCfg() const { return heldCfg_; }

  // ---- control ----
  // Busy at entry fails at once; writes 2 to 0x6900 and polls bit 1 every
  // 10 ms, at most 500 reads ("reconfiguration timeout"). Level 2 only.
  int Reconfigure();
  // 0..4095 ("packet size out of range [0, 4095]"); stored only after the
  // data-interface writes succeeded (or when not connected).
  int PacketSize(int n);
  // Receive delay in units of 5 ns, written when connected, then stored.
  int Delay(int d);
  int CodeLevel_() const;

  // ---- settings ----
  int AsicId() const { return asicId_; }
  void AsicId(int id) { asicId_ = id; }
  int Flags() const { return flags_; }
  void Flags(int flags) { flags_ = flags & 0xF; }
  const std::string& McFileName() const { return mcFile_; }
  void McFileName(const std::string& name) {
    mcFile_ = zynbStrCut(name, kMaxFileName);
    mcJudged_ = {};
  }
  int PacketSizeValue() const { return packetSize_; }
  int DelayValue() const { return delay_; }
  int Operational() const { return operational_; }
  int DataStarted() const { return dataStarted_; }
  zynbPARAM_LIST* ParamList() const { return paramList_; }
  double PixelTime() const { return pixelTime_; }
  double ReadTime() const { return readTime_; }
  double ResetTime() const { return resetTime_; }
  int WindowMode() const { return windowMode_; }

  // The module address of ASIC register `reg` with `flags`.
  int Address(int reg, int flags) const;

 protected:
  // Initialises the interfaces and the ASIC: resets the sub-system,
  // initialises the command interface, the data interface (packet size),
  // the receive delay, then 0x6814, 0x6812 and 0x6811.
  int Initialize_();
  // Stores words written to DAC registers (0x6000 + 2i, i below the DC
  // count) as the DC channels' register values.
  void Mirror_(int reg, const int* data, int n);
  // Read and reset times from 0x4008, 0x4009 and 0x4017 (level 2).
  int GetFrameTime_();
  // The exposure time from the readbacks into "DET.SEQ%d.EXPTIME".
  void UpdateExpTime_();
  int RdExp_();
  int RdPreAmp_();
  int UploadSetup_();
  void UpdateParamList_();
  void DetachParamList_();
  void DefaultVoltages_();
  int Volt2Reg_(int ch, double volts);
  int Reg2Volt_(int ch, double* volts, int read);
  int RdVolt_();
  int LdCode_(const char* file, int depth);
  int LoadPrg_(const char* file);
  // Runs `script` with `interpreter` ("zyndcsSeqTcl", "zyndcsSeqPython"):
  // the inputs, the frame, reset and pixel times, the script; `out` gets
  // the results (at most 256, else "too many parameters in svar array -
  // limit is 256"). A failure leaves `out` empty.
  int Script_(const char* interpreter, const std::string& script, const std::vector<KeyAssign>& in,
              std::vector<KeyAssign>& out);
  int Lookup_(const char* name, std::string& value);
  // Keyword index insertion and removal ("DET.SEQ.DIT" <-> "DET.SEQ1.DIT").
  std::string AddIdx_(std::string key, const char* prefix) const;
  std::string DelIdx_(std::string key, const char* prefix) const;

 private:
  void Init_();
  void InitReadout_();
  int NotOnline_(int line);
  int OutputSwitch_(bool on);
  // Parses a voltage file's `text` (`only`: just that key) on working
  // copies; errors name `file`. The tables change only on success.
  int LoadCfg_(const std::string& text, const char* only, const std::string& file);
  // UploadMcFile of `name`, read only as `judged` allows.
  int UploadMcFile_(const std::string& name, const zynbJudgedStored& judged);

  int asicId_ = 0;
  int flags_ = kDefaultFlags;
  std::string mcFile_;
  // The judgement of mcFile_ when it was set (zynbJudgedStoredOf): the
  // upload at the enable reads the name only when the file passes again.
  zynbJudgedStored mcJudged_;
  int packetSize_ = 0;
  int delay_ = kDefaultDelay;
  int operational_ = 0;
  zynbPARAM_LIST* paramList_ = nullptr;
  int paramsAttached_ = 0;
  int dataStarted_ = 0;
  double pixelTime_ = 1e-5;
  double readTime_ = 0.0;
  double resetTime_ = 0.0;
  int windowMode_ = 0;
  std::string vStatus_ = "disabled";
  std::array<double, kMaxDC> refDC_{};
  std::string heldCfg_;
  std::array<long long, kNumParams> req_{};
  std::array<long long, kNumParams> rb_{};
  std::array<bool, kNumParams> pend_{};
  const char* statusText_ = "idle";
};
