// The sequencer interface: the operations through which the server drives a
// sequencer (the programmable pattern generator that produces the detector
// clocks), and the settings the server reads and writes on it.
//
// Two classes implement it: the sequencer module zyndcsSEQ and the detector
// ASIC module zyndcsSCA, which acts as the sequencer of its camera. The
// server reaches "sequencer i" through one accessor that returns either, so
// every caller uses only what is declared here.
//
// The bodies of this class make a sequencer without hardware: every
// operation succeeds, keeps the settings it is given and moves the status
// code as a real sequencer would. No body here fails or touches a register.
//
// Results: operations named "status" return Success() (0) or, in the
// implementations, the result of BailOut with the text in ErrMsg(); callers
// compare with Success() and put their own text in front ("sequencer %d -
// %s", "error starting sequencer %d - %s", ...).
//
// Status: the status code and its text always change together, through
// NewStatus. Codes: 0 "idle", 1 "waiting" (for a trigger), 2 "running",
// 4 "paused", 0x10000000 "failure", anything else "unknown".
//
// Log lines: "zyndcsSEQ%d: ..." with the instance number plus one, at log
// level 0 (emitted when the module's log level is 1 or more).
//
// Texts: file names are cut at 255 characters.
//
// Fields the server reaches elsewhere: the module name and label, the FITS
// flag and the module-kind code (zynbMOD, zyndcsCLDC0); the sequencer number
// that camera heads and acquisition modules refer to is Instance() (the
// index within the controller's sequencer array, printed plus one).
//
// Ownership: the object owns its two program parameter lists; the
// dictionary, the setup parameter list and the script-debug stream belong
// to the server and must outlive the object (or be reset to null first).
// Objects are not copied; they are normally created as the base part of
// zyndcsSEQ or zyndcsSCA.
//
// Threads: no locks; the server calls its modules from its main-loop thread.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <string_view>

#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcs_win_t.h"
#include "zyn/dfe/zynbEVT.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbPARAM.h"

class zynbDIC;

class zyndcsSEQ0 : public zyndcsCLDC0 {
 public:
  // Status codes (NewStatus, StatusCode).
  static constexpr int kIdle = 0;
  static constexpr int kWaiting = 1;
  static constexpr int kRunning = 2;
  static constexpr int kPaused = 4;
  static constexpr int kFailure = 0x10000000;

  // Events of Wait.
  static constexpr int kEvtTrigger = 4;   // the program waits for a trigger
  static constexpr int kEvtEnd = 16;      // the program ended
  static constexpr int kEvtBreak = 32;    // the program stopped at a break

  static constexpr int kNumChannels = 4;  // data-link channels (payload values)

  // Register condition of the base Event: bit 31 of register 0x1000.
  static constexpr int kEvtRegister = 0x1000;

  // Builds the module base on `ifc` (null: the module creates and owns its
  // interface) and `route`, the voltage-table part with `nclk` clocks and
  // `ndc` DC entries (a sequencer uses none of them; the ASIC module passes
  // 0 and 28), then sets the defaults listed with the accessors below.
  zyndcsSEQ0(zynbIFC* ifc, const zynb_route_t& route, int nclk = 0, int ndc = 0);
  zyndcsSEQ0(const zyndcsSEQ0&) = delete;
  zyndcsSEQ0& operator=(const zyndcsSEQ0&) = delete;
  ~zyndcsSEQ0() override;

  // Logs "zyndcsSEQ%d: selftest" and succeeds.
  int Selftest() override;

  // ---- sequencer operations, in slot order ----

  // Run-control, external-convert and external-sync flags: the
  // implementations write the control flags when online. Here: stored.
  virtual int RunCtrl(int on);
  virtual int CvtExt(int on);
  // Enables or disables convert strobe 1 or 2; another strobe number is
  // ignored (and succeeds).
  virtual int Convert(int strobe, int on);
  virtual int SyncExt(int on);
  // Starts the loaded program. Here: status running.
  virtual int Start();
  // Pauses a waiting or running program. Here: status paused.
  virtual int Pause();
  // Stops and resets the sequencer. `align` 1 restores the control flags
  // afterwards, otherwise they are disabled; `force` non-zero resets even an
  // idle sequencer. Here: status idle.
  virtual int Stop(int align, int force);
  // Writes the control flags without starting. Nothing here.
  virtual int Align();
  // Disables the control flags in the hardware. Nothing here.
  virtual int Disarm();
  // Stops at the next breakpoint; `trig` non-zero sends a trigger first
  // when the sequencer waits for one. Here: Stop(1, 1) (through the virtual
  // slot) and its status.
  virtual int Break(int trig);
  // The break time-out in whole seconds (below 1: none); `recompute`
  // non-zero computes it again from the program. Here: 0.
  virtual int BreakTimeout(int recompute);
  // Waits for `event` (kEvtTrigger, kEvtEnd, kEvtBreak); `timeout` in
  // seconds (negative: no limit, 0: only test), `period` in milliseconds
  // between status reads. Here: success at once.
  virtual int Wait(int event, int timeout, int period);
  // Trigger flag (the program waits for triggers). Here: stored.
  virtual int TriggerOn(int on);
  // Trigger source mode: 0 direct, 1 or 0x200 shutter, others as they are.
  // Here: stored.
  virtual int TriggerMode(int mode);
  // Sends a software trigger; `keep` non-zero keeps the run-control and
  // trigger-mode bits in the control word written. Here: success.
  virtual int Trigger(int keep);
  // Forgets the loaded program. Here: empties the program file name, clears
  // the pending program-file mark and empties both program parameter lists.
  virtual int ClearPrgFile();
  // Compiles and loads a program file. Here: a non-null name becomes the
  // program file name (empty: no program; more than 255 characters: "filename
  // is too long"), a null
  // name keeps the current one; the program-reload mark and the pending
  // program-file mark are cleared and both program parameter lists emptied.
  virtual int LoadPrgFile(const char* file);
  // Sets the readout window: takes strx, stry, nx, ny and rot of `w` (not
  // its reference size nor its given-flags), sets the program-reload mark,
  // logs "zyndcsSEQ%d: window is [%d,%d,%d,%d] - rot = %d" and succeeds.
  virtual int Window(zyndcs_win_t w);
  // Sets the status code and its text (StatusText).
  virtual void NewStatus(int code);
  // The status text; the pointer stays valid for the life of the program.
  virtual const char* StatusString();
  // Reads the hardware status word into *reg (may be null) and updates the
  // status code. Here: *reg = 0, success.
  virtual int Status(int* reg);
  // Non-zero when the status code without the failure bit (bit 28) is not
  // 0: waiting, running, paused and unknown codes; not idle nor failure.
  virtual int RunningState();
  // Non-zero when the status code is exactly kFailure.
  virtual int FailureState();
  // The register condition that holds while the sequencer is in `state`
  // (a status code). Here: board = the route's hop count when 1..16, else 0;
  // register 0x1000, mask 0x80000000, value 0x80000000 for state 2
  // (running: bit 31 set) and 0x7fffffff for any other state (bit 31
  // clear), flags 1 (equality).
  virtual zynb_evt_cond_t Event(int state);
  // Dwell-time factor and addend, together or one at a time. Here: stored
  // without range check (the sequencer module checks 1..65535 and
  // -65535..65535).
  virtual int DwellTime(int factor, int add);
  virtual int TimeFactor(int factor);
  virtual int TimeAdd(int add);
  // Computes and publishes the program timing. Nothing here.
  virtual int SimSeqTiming();
  // Loads a clock-pattern file. Nothing here; the name is not kept.
  virtual int LoadClkFile(const char* file);
  // Software triggers since the last start, those sent while the sequencer
  // was not waiting, and those of them that did not reach a waiting
  // sequencer. Here: always 0.
  virtual unsigned int NumTrigger();
  virtual unsigned int BlindTrigger();
  virtual unsigned int LostTrigger();

  // The text of a status code: "idle", "waiting", "running", "paused",
  // "failure" or "unknown" (static storage).
  static const char* StatusText(int code);

  // ---- settings ----
  // Flags are 0 (off) or 1 (on). The keyword that sets or reports a value is
  // named where the server's setup and status use one.

  // Length of one sequencer tick in seconds (DET.SEQ.CLOCK); 1e-8.
  double ClockPeriod() const { return clockPeriod_; }
  void ClockPeriod(double seconds) { clockPeriod_ = seconds; }
  // Flags with a virtual setter above; defaults 1, 1, 1, 0.
  int RunCtrlFlag() const { return runCtrl_; }  // DET.SEQ.RUNCTRL
  int CvtExtFlag() const { return cvtExt_; }    // DET.SEQ.CVTEXT
  int SyncExtFlag() const { return syncExt_; }  // DET.SEQ.SYNCEXT
  int TriggerFlag() const { return trigger_; }  // DET.SEQ.TRIGGER
  // Convert strobe 1 or 2 (DET.SEQ.CONVERT); 1 by default, 0 for another
  // strobe number.
  int ConvertFlag(int strobe) const;
  // DET.SEQ.TRIGMODE; 0.
  int TriggerModeValue() const { return trigMode_; }
  // DET.SEQ.TIMEFAC and DET.SEQ.TIMEADD; 1 and 0.
  int TimeFactorValue() const { return timeFactor_; }
  int TimeAddValue() const { return timeAdd_; }
  // Stop at breakpoints; set on every sequencer by the server-wide
  // DET.SEQ.BREAK (the server's "break mark"); 0.
  int BreakFlag() const { return break_; }
  void BreakFlag(int flag) { break_ = flag; }
  // Set together with the break flag when the server has no break time-out
  // of its own (its "immediate-break" and "compute" marks): every program
  // load then computes the break time-out again; 0.
  int BreakTmoRequest() const { return breakTmoRequest_; }
  void BreakTmoRequest(int flag) { breakTmoRequest_ = flag; }
  // Continuous mode (DET.SEQ.CONT); 0.
  int Continuous() const { return cont_; }
  void Continuous(int flag) { cont_ = flag; }
  // Program-reload mark (the server's "reload-pending" flag): set by every
  // change the loaded program depends on (window, trigger flag, dwell
  // times, clock patterns), cleared by a program load; while it is set the
  // server loads the program again after a setup, a dwell-time or a pattern
  // command; 0.
  int ReloadMark() const { return reloadMark_; }
  void ReloadMark(int mark) { reloadMark_ = mark; }
  // Pending program-file mark: set by the server's setup when it names this
  // sequencer's program file (DET.SEQ.PRGFILE), so that its parameter
  // application does not load the program a second time; cleared by every
  // program load and by clearing the program; 0.
  int PrgFileMark() const { return prgFileMark_; }
  void PrgFileMark(int mark) { prgFileMark_ = mark; }
  // The sequencer code may send triggers and breaks by itself while
  // waiting (DET.SEQ.TRIGCTRL); 1.
  int TrigCtrl() const { return trigCtrl_; }
  void TrigCtrl(int flag) { trigCtrl_ = flag; }
  // The status code; set only through NewStatus.
  int StatusCode() const { return status_; }
  // The current window (DET.SEQ.WIN.*): strx = stry = 1, all else 0. The
  // setter replaces the whole record without touching the program-reload
  // mark (the server applying a detector configuration, the program
  // compiler recording what it changed); Window is the operation.
  const zyndcs_win_t& Win() const { return win_; }
  void Win(const zyndcs_win_t& w) { win_ = w; }
  // File of the loaded clock patterns (DET.SEQ.CLKFILE); empty. The server
  // stores a name here while the sequencer is offline.
  const std::string& ClkFileName() const { return clkFile_; }
  // Kept whole: the server's roads refuse a path beyond kMaxFileName
  // (ModuleFilePath). With it the judgement a judge on this thread made of
  // the name (zynbJudgedStoredOf), as with PrgFileName: patterns a client
  // without login named are loaded again at the enable only when the file
  // read passes it again.
  void ClkFileName(std::string_view name);
  void ClkFileName(std::string_view name, const zynbJudgedStored& judged);
  const zynbJudgedStored& ClkJudged() const { return clkJudged_; }
  // File of the loaded program (DET.SEQ.PRGFILE); empty means that no
  // program is loaded. The server stores a name here while offline.
  const std::string& PrgFileName() const { return prgFile_; }
  // Whole, as ClkFileName, with the judgement a judge on this thread made
  // of the name (zynbJudgedStoredOf): a program a client without login
  // named is reloaded (LoadPrgFile(nullptr)) only when the file read
  // passes it again. A reload keeps what it found with `judged`.
  void PrgFileName(std::string_view name);
  void PrgFileName(std::string_view name, const zynbJudgedStored& judged);
  const zynbJudgedStored& PrgJudged() const { return prgJudged_; }
  // With a non-empty `why`, the program files compiled from now on are
  // untrusted: a program named by a client that is not logged in (the
  // server sets it with each name it stores, zyndcsTrust.h), or untrusted
  // program text (a fuzz target). At every compilation the script gate
  // (zynb/zynbOBJ.h) is asked about the program file as it was opened for
  // that compilation (the descriptor the text is read from, never the
  // name again): the script blocks of a file it vouches for run, those of
  // any other file fail with `why` and the gate's reason before anything
  // is started. An empty text trusts the programs again. Until a loader
  // decides for its file, script blocks compiled directly meet `why`
  // itself.
  void RefuseScripts(std::string why) {
    scriptRefusal_ = std::move(why);
    scriptBlock_ = scriptRefusal_;
  }
  const std::string& ScriptRefusal() const { return scriptRefusal_; }
  // What the script blocks of the program compiled last meet: empty when
  // they may run, else the refusal they fail with.
  const std::string& ScriptBlock() const { return scriptBlock_; }
  // What the script block of a program file lying at `realPath` (every link
  // resolved; empty when unknown) meets, as the gate decides it now: empty
  // when the programs are trusted (RefuseScripts) or the gate vouches for
  // the file, else the refusal with the gate's reason. The loaders' program
  // file and every file the program pulls in are judged with it, each
  // where its opened descriptor lies.
  std::string ScriptBlockOf(const std::string& realPath) const;
  // On a simulated interface, pass the program's execution time to the
  // board simulator (DET.SEQ.TIMESIM); 1.
  int TimeSim() const { return timeSim_; }
  void TimeSim(int flag) { timeSim_ = flag; }
  // Milliseconds that Stop waits after resetting the sequencer; 5. Camera
  // heads that drive their own sequencer set 50.
  int PostStopWait() const { return postStopWait_; }
  void PostStopWait(int ms) { postStopWait_ = ms; }
  // Detector integration time set by the program loader, seconds
  // (DET.SEQ.REALDIT, read-only for clients); 0.
  double RealDit() const { return realDit_; }
  void RealDit(double seconds) { realDit_ = seconds; }
  // Time base of the loaded program, seconds (DET.SEQ.TIM, "%.7f"): with
  // automatic timing the shortest interval between two synchronisation
  // pulses; 0.
  double PulseTime() const { return pulseTime_; }
  void PulseTime(double seconds) { pulseTime_ = seconds; }
  // Derive the pulse time from each loaded program (DET.SEQ.TIMAUTO); 0.
  int TimAuto() const { return timAuto_; }
  void TimAuto(int flag) { timAuto_ = flag; }
  // DET.SEQ.SYNC: 1 for "T", 2 for "F"; bit 0 is the reported value and is
  // cleared by every stop of the sequencer module; 2.
  int Sync() const { return sync_; }
  void Sync(int setting) { sync_ = setting; }
  // Stop the sequencer before its program file, time factor or time add
  // changes (DET.SEQ.AUTOSTOP; the server applies it); 1.
  int AutoStop() const { return autoStop_; }
  void AutoStop(int flag) { autoStop_ = flag; }
  // Optimise program loops when compiling (DET.SEQ.OPTIMIZE); 0.
  int Optimize() const { return optimize_; }
  void Optimize(int flag) { optimize_ = flag; }

  // ---- settings of the sequencer module that the server reads here ----
  // (the ASIC module keeps their defaults)

  // Clock monitors taken into the clock patterns (DET.SEQ.SOFTMON); 0.
  int SoftMon() const { return softMon_; }
  void SoftMon(int flag) { softMon_ = flag; }
  // Automatic initialisation of the clock pattern (DET.SEQ.AUTOINIT); 0.
  int AutoInit() const { return autoInit_; }
  void AutoInit(int flag) { autoInit_ = flag; }
  // Clock line (1..256) shown by monitor output 1..3 (DET.SEQ.MONj); all 1.
  // Another monitor number reads 0 and is not stored; the module's Monitor
  // operation checks and writes the hardware.
  int MonSel(int monitor) const;
  void MonSel(int monitor, int clock);
  // Runs in step with the other flagged sequencers on the same positive
  // back-plane number (zynbMOD::BackPlane); 0.
  int BpSync() const { return bpSync_; }
  void BpSync(int flag) { bpSync_ = flag; }
  // Must be stopped before its clock patterns or dwell times change (set by
  // the ASIC module); 0.
  int StopBeforeTiming() const { return stopBeforeTiming_; }
  void StopBeforeTiming(int flag) { stopBeforeTiming_ = flag; }
  // Readout-mode shift RAM (SELEX) marks: in use (DET.SEQ.SLX.ENA), setup
  // changed and waiting for the server's configuration step, and a
  // configuration produced; all 0.
  int SlxActive() const { return slxActive_; }
  void SlxActive(int flag) { slxActive_ = flag; }
  int SlxChanged() const { return slxChanged_; }
  void SlxChanged(int flag) { slxChanged_ = flag; }
  int SlxConfigured() const { return slxConfigured_; }
  void SlxConfigured(int flag) { slxConfigured_ = flag; }
  // Payload value of data channel 0..3 that the loaded program gives; 0.
  // Another channel reads 0 and is not stored.
  int Payload(int channel) const;
  void Payload(int channel, int value);

  // ---- what the server hands over (not owned) ----

  // The server's keyword dictionary and setup parameter list, set by its
  // system configuration; null until then.
  zynbDIC* Dic() const { return dic_; }
  void Dic(zynbDIC* dic) { dic_ = dic; }
  zynbPARAM_LIST* SetupParams() const { return setupParams_; }
  void SetupParams(zynbPARAM_LIST* list) { setupParams_ = list; }
  // Open text stream for the messages of the program scripts while a
  // program is compiled ("sdebug"); null: none.
  std::FILE* ScriptDebug() const { return scriptDebug_; }
  void ScriptDebug(std::FILE* stream) { scriptDebug_ = stream; }

  // ---- program parameter lists (owned) ----

  // Setup keywords for other devices that the program's script results give
  // (the server applies them after a load), and the parameters the loaded
  // program uses. Both are emptied by every program load and clearing.
  zynbPARAM_LIST& DevParams() { return devParams_; }
  const zynbPARAM_LIST& DevParams() const { return devParams_; }
  zynbPARAM_LIST& PrgParams() { return prgParams_; }
  const zynbPARAM_LIST& PrgParams() const { return prgParams_; }

 protected:
  // Empties both program parameter lists.
  void ClearPrgParams_();
  // A loader's compilation, while the object lives: the script blocks meet
  // RefuseScripts' text until the program file is opened and DecideScripts_
  // has judged the file opened; a loader that never gets so far (a missing
  // file, a binary program) leaves them refused.
  class AwaitedScripts {
   public:
    explicit AwaitedScripts(zyndcsSEQ0& seq) : seq_(seq) {
      seq_.scriptBlock_ = seq_.scriptRefusal_;
      seq_.scriptsAwaited_ = !seq_.scriptRefusal_.empty();
    }
    ~AwaitedScripts() { seq_.scriptsAwaited_ = false; }
    AwaitedScripts(const AwaitedScripts&) = delete;
    AwaitedScripts& operator=(const AwaitedScripts&) = delete;

   private:
    zyndcsSEQ0& seq_;
  };
  // Decides ScriptBlock() for the program file a loader awaits, opened and
  // lying at `realFile` (the descriptor's place, zynbFdRealPath), once per
  // load; without a loader waiting, ScriptBlock() stays as it is.
  void DecideScripts_(const std::string& realFile);

 private:
  double clockPeriod_ = 1e-8;
  int runCtrl_ = 1;
  int cvtExt_ = 1;
  int syncExt_ = 1;
  int break_ = 0;
  int cont_ = 0;
  int reloadMark_ = 0;
  int prgFileMark_ = 0;
  int breakTmoRequest_ = 0;
  int trigCtrl_ = 1;
  int status_ = kIdle;
  zyndcs_win_t win_;
  std::string clkFile_;
  zynbJudgedStored clkJudged_;
  std::string prgFile_;
  zynbJudgedStored prgJudged_;
  int trigger_ = 0;
  int trigMode_ = 0;
  int timeFactor_ = 1;
  int timeAdd_ = 0;
  int timeSim_ = 1;
  int postStopWait_ = 5;
  double realDit_ = 0.0;
  double pulseTime_ = 0.0;
  int timAuto_ = 0;
  int sync_ = 2;
  std::array<int, 2> convert_{1, 1};
  int autoStop_ = 1;
  int optimize_ = 0;
  zynbDIC* dic_ = nullptr;
  zynbPARAM_LIST* setupParams_ = nullptr;
  zynbPARAM_LIST devParams_;
  zynbPARAM_LIST prgParams_;
  std::FILE* scriptDebug_ = nullptr;
  std::string scriptRefusal_;  // see RefuseScripts
  std::string scriptBlock_;    // see ScriptBlock
  bool scriptsAwaited_ = false;  // see AwaitedScripts
  const char* seqStatusText_ = "idle";  // always one of the StatusText literals

  int softMon_ = 0;
  int autoInit_ = 0;
  std::array<int, 3> monSel_{1, 1, 1};
  int bpSync_ = 0;
  int stopBeforeTiming_ = 0;
  int slxActive_ = 0;
  int slxChanged_ = 0;
  int slxConfigured_ = 0;
  std::array<int, kNumChannels> payload_{};
};
