// The detector control server: one object per process.
//
// A host program constructs it, calls ParseArguments (PrintUsage when that
// fails), Initialize and MainLoop, then destroys it. The server serves text
// commands on its command ports, pushes status lines to event-port clients,
// keeps the state machine (OFF, LOADED, STANDBY, ONLINE) and owns the
// controller with the detector system's devices.
//
// Results: operations return 0 on success and -1 on failure with the text in
// ErrMsg(). Command handlers write "OK", their result or the error text into
// the reply and return 0 or -1.
//
// The class is the map of the server library: after the constants and types
// every group shares, the member functions come in groups, one per folder of
// core/zyndcs/src whose files define them, in the order server, config,
// boards, sequencer, devices, acquisition, exposure (each folder's README.md
// names the files). The data members of all folders follow in one block,
// because the order in which they are declared is the order in which they
// are constructed and, reversed, destroyed.
#pragma once

#include <sys/time.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyn/core/zyndcsALARM_SYS.h"
#include "zyn/core/zyndcsSEQ_EMU.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcs_syscfg_t.h"
#include "zyn/core/zyndcs_detcfg_t.h"
#include "zyn/core/zyndcs_srvsetup_t.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbDB.h"
#include "zyn/core/zyndcsPUBLISHER.h"
#include "zynb/zynbDIC.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbSEM.h"
#include "zynb/zynbSIO.h"
#include "zyn/dfe/zynbEVT.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsMRGLIST.h"
#include "zyn/core/zyndcsRTD.h"
#include "zyn/core/zyndcsTCCD.h"
#include "zyn/core/zyndcsTrust.h"

class zynbWritableDir;
class zyndcsCLDC;
class zyndcsC20B20;
class zyndcsB24;
class zyndcsC24;
class zyndcsAPD;
class zyndcsAOBIAS;
class zyndcsNGSDBIAS;
class zyndcsALBIAS;
class zyndcsLISABIAS;
class zyndcsSEQ;
class zyndcsADC;
class zyndcsSHUTTER;
class zyndcsPREAMP;
class zyndcsZYN2;
class zyndcsAO;
class zyndcsDADI;
class zyndcsZODU;
class zyndcsGEOSNAP;
class zyndcsTEC;
class zyndcsSCA;
class zynbTMPFILE;
class zynbSHMDB;
class zynbWATCHDOG;
class zyndcsMRGSHM;

// One client parked until something ends (exposure, exposure driver, device event).
struct zyndcs_wait_t {
  int fd = -1;     // client descriptor, -1 when the slot is free
  int value = 0;   // acquisition mask or event id
  uint64_t request = 0;  // the parked request of the client (zynbSIO::CurrentRequest), which the answer names
};

// State codes (main state) and sub-state codes.
enum : int {
  ZYNDCS_STATE_OFF = 1,
  ZYNDCS_STATE_LOADED = 2,
  ZYNDCS_STATE_STANDBY = 3,
  ZYNDCS_STATE_ONLINE = 4,
};
enum : int {
  ZYNDCS_SUB_IDLE = 1,
  ZYNDCS_SUB_BUSY = 2,
  ZYNDCS_SUB_READY = 3,         // QOR: idle while not ONLINE
  ZYNDCS_SUB_NOTREADY = 4,      // QOR
  ZYNDCS_SUB_INITIALIZING = 5,  // QOR
  ZYNDCS_SUB_ACTIVE = 6,
  ZYNDCS_SUB_RECOVERING = 7,    // QOR only
  ZYNDCS_SUB_ERROR = 8,
  ZYNDCS_SUB_ACQUISITION = 9,   // QOR: idle while a sequencer runs
};

// A device event the server waits for on one or more interfaces (the event
// list of the server): the register conditions of the base record, the
// event's code, the interfaces that have not reported yet (bit = interface
// instance) and the outcome: -1 pending, 0 done, 1 time-out, 2 failed,
// 3 invalid.
class zyndcsEVT : public zynbEVT {
 public:
  using zynbEVT::zynbEVT;
  int code = 0;
  uint32_t mask = 0;
  int status = -1;
};

class zyndcsACQ;

// Deletes an acquisition proxy (zyndcsSrvBuildAcq.cpp), so that the server's
// proxy table can be declared where the proxy class is not complete.
struct zyndcsAcqDeleter {
  void operator()(zyndcsACQ* acq) const noexcept;
};

class zyndcsEXPDRV;
struct zynb_fb_t;

// Deletes an exposure driver (zyndcsSrvExpDrv.cpp), for the same reason.
struct zyndcsExpDrvDeleter {
  void operator()(zyndcsEXPDRV* driver) const noexcept;
};

class zyndcsSRV : public zynbSIO, public zynbCMD_SRV, private zyndcsACQ_SERVICE {
  // ==== constants and types the groups below share ====
 public:
  static constexpr size_t kReplySize = 262144;       // reply buffer of a command port
  static constexpr size_t kExecReplySize = 262400;   // reply buffer of Execute(line, flag, fd)
  static constexpr size_t kMaxWord = 63;             // command word
  static constexpr size_t kMaxLine = 4095;           // command line after alias expansion
  static constexpr int kNumPorts = 8;                // port table (main + 7 extra)
  static constexpr int kWaitSlots = 16;
  static constexpr int kLogRing = 50;
  static constexpr size_t kLogLine = 255;            // characters of one ring line
  static constexpr size_t kErrSize = 255;            // error buffer
  static constexpr size_t kLastErrSize = 511;
  static constexpr double kMaxNopSeconds = 60.0;     // "nop" sleeps at most this long
  static constexpr int kMaxMacroDepth = 8;           // macro files running inside each other
  static constexpr size_t kMaxProcName = 255;        // an acquisition process's command line
  static constexpr size_t kMaxCfgPath = 511;         // a path the configuration search makes
  static constexpr size_t kMaxStoreName = 255;       // the name of a setup file "save" writes
  // Keywords the header keyword list holds at most (setup keywords of the
  // dictionaries that no module took, and the exposure-driver libraries):
  // a bound on what clients' setups can make the server keep.
  static constexpr size_t kMaxHdrKeys = 1024;
  static constexpr const char* kServerDicName = "OXU-KWO-DIC.ZYNDCS";  // the server's own dictionary
  // A run-time parameter's sequencer mask: bits 0..28 name sequencer
  // instances, bits 29..31 the parameter's source (29 the read modes, 31
  // the system's own parameters).
  static constexpr int kSeqMaskBits = 29;
  static constexpr int kSourceReadMode = 29;
  static constexpr int kSourceSystem = 31;
  struct port_t {
    int fd = -1;
    int protocol = 0;
    int port = 0;
  };

  // What a detector configuration is checked against: the acquisition
  // modules and sequencers of the system, and per video-converter module
  // its number of converters and its pixels per 32-bit word.
  struct DetLimits {
    int numAcq = 0;
    int numSeq = 0;
    struct Adc {
      int converters = 0;
      int pixPerWord = 1;
    };
    std::vector<Adc> adc;
  };
  // The system a detector configuration file is read against: the record
  // whose hardware reference system takes the file's board records and
  // whose entries give the sequencer groups and the converters' sizes, and
  // how many modules of each kind the system has (or will have once that
  // record is built).
  struct DetSystem {
    zyndcs_syscfg_t* cfg = nullptr;
    int numSeq = 0;
    int numAcq = 0;
    int numCldc = 0;
    int numAdc = 0;
    int numZynii = 0;
    int numDadi = 0;
    int numAo = 0;
  };

  // A request holds at most kMaxStatusKeys keywords of at most 63
  // characters; one value holds at most kMaxStatusValue characters.
  static constexpr size_t kMaxStatusKeys = 512;
  static constexpr size_t kMaxStatusValue = 895;

  // While it lives, every text applied speaks with `voice`: the server's
  // own configuration applied on a client's command (init, online, a
  // configuration file the search path found), or the setups of an
  // exposure driver with the voice of the client that started it.
  class VoiceScope {
   public:
    VoiceScope(zyndcsSRV& server, zyndcsVoice voice);
    ~VoiceScope();
    VoiceScope(const VoiceScope&) = delete;
    VoiceScope& operator=(const VoiceScope&) = delete;

   private:
    zyndcsSRV& server_;
    int wasSet_;
    zyndcsVoice was_;
  };

  // Files the server wrote itself (the exposure file lists), which a client
  // may have merged and removed; the last kMaxServerFiles are kept.
  static constexpr size_t kMaxServerFiles = 256;
 private:
  // The steps of PrepareFits (zyndcsSrvFitsPrep*.cpp).
  class FitsPrep_;
 protected:
  enum class ChildKind { kRelay, kMerge, kWatchdog, kShell };
 private:
  struct SetupState_;  // what one transaction carries from step to step

  // Takes the service lock for a service entry called from a thread other
  // than the main-loop thread that does not hold it yet; releases it when
  // it ends.
  class ServiceEntry_ {
   public:
    explicit ServiceEntry_(zyndcsSRV& server);
    ~ServiceEntry_();
    ServiceEntry_(const ServiceEntry_&) = delete;
    ServiceEntry_& operator=(const ServiceEntry_&) = delete;

   private:
    zyndcsSRV& server_;
    bool locked_ = false;
  };
  class DbBinder_;  // binds the attribute groups (server/zyndcsSrvDbBinder.h)

  // ==== server/: defined in core/zyndcs/src/server ====
 public:
  zyndcsSRV();
  explicit zyndcsSRV(zyndcsCTRL* controller);  // the application's controller; never deleted
  ~zyndcsSRV() override;

  // ---- life cycle ----
  int ParseArguments(int argc, const char* const* argv);
  void PrintUsage();
  int Initialize();
  int MainLoop();
  int InMainLoop();
  virtual void ExitSignal(int signal);
  virtual void InstallSignalHandlers();
  void Abort();
  void Shutdown();
  // For a host program that recovers from a fault: frees the verbose,
  // database and exposure locks (never the service lock), resets the
  // exposure record's semaphores (store turn 0, lock free, the lock
  // hand-shake's acknowledgements for every module) and frees the locks of
  // every acquisition proxy, saying so at each step.
  void Release();
  // Called by the break handler: sets the break flag; the log lines follow
  // at the next command.
  void NoteBreak_() {
    SetBreak(1);
    pendingBreak_ = 1;
  }

  // ---- accessors ----
  const std::string& Version() const { return version_; }
  void ExportVersion(std::string_view text);
  const std::string& ProcName() const { return procName_; }
  void ProcName(std::string_view name);
  const std::string& Instance() const { return instance_; }
  void Instance(std::string_view name);
  const std::string& HostName() const { return hostName_; }
  void Port(int port) { cmdPort_ = port < 0 ? -port : port; }
  int SrvPortOrig() const;
  void ExecShell(const char* name);
  const char* ErrMsg() const { return errText_.c_str(); }
  const std::string& LastErr() const { return lastErr_; }
  void LockService();
  void UnlockService();
  double LifeTime() const;
  void Profile(const char* name);
  const std::string& Profile() const { return profile_; }
  bool IsQOR() const { return profile_ == "QOR"; }
  zyndcsCTRL* Controller() const { return ctrl_; }
  int StartFd() const { return startFd_; }

  // ---- operation mode ----
  // Switches to mode 0 (normal), 1 (hardware simulation) or 2 (workstation
  // simulation) and names it; the controller must accept the mode. 0, or -1
  // with the text.
  int OpMode(int code);
  // The same by name, case-insensitive: "normal", "hw-sim", "lcu-sim" or
  // "ws-sim"; any other name fails with "invalid operation mode".
  int OpMode(const char* name);
  const std::string& OpModeName() const { return opModeName_; }

  // ---- command-line settings that later steps read ----
  int IntegrityCheck() const { return integrityCheck_; }  // 0 with -nocheck
  int DevEvents() const { return devEvents_; }            // -evt
  int Force() const { return force_; }                    // -force
  int ExpRunMode() const { return expRunMode_; }          // 2 with -test: the stepped exposure sequence

  // ---- errors ----
  // Sets the error buffer (within kErrSize as zynbErrKept keeps a text:
  // its start and its end), the whole text kept beside it, and returns -1.
  int SetErr(std::string_view text);
  int SetErr(const zynbErrHeld& held);
  int Err(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Sets "<prefix><inner's error>", fitted anew from what inner's text was
  // made from (zynbErrHeld::Behind): the place a loader's text ends with
  // stays. Returns -1.
  int ErrFrom(std::string_view prefix, const zynbOBJ& inner);
  // Puts `prefix` in front of the server's own error text in the same way.
  int ErrFrom(std::string_view prefix);
  // The error text with what it was made from; a text written into the
  // buffer directly counts as given whole.
  zynbErrHeld ErrHeld() const;

  // ---- state machine ----
  void State(int state, int publish);
  int State() const { return state_; }
  const std::string& StateName() const { return stateName_; }
  void SubState(int sub);
  int SubState() const { return subState_; }
  const std::string& SubStateName() const { return subStateName_; }
  void SubState2String_(int sub, std::string& out) const;
  void ClearSubState();
  int ErrState() const { return savedSubState_ == ZYNDCS_SUB_ERROR; }
  void StoreState();
  void ClearState(int n);
  int RestoreState();
  int Update();
  // 1 when "online" must run the whole transition: after a front-end reset
  // that no enable has followed, in the error state, or outside ONLINE.
  int NeedEnableCycle() const;
  // Transitions (zyndcsSrvOnline.cpp, zyndcsSrvOff.cpp). 0, or -1 with the
  // text in ErrMsg(). Online_ goes ONLINE (publishing the state when asked);
  // Enable does so with the integrity check set to `check` for the call.
  // Off goes to LOADED (QOR: STANDBY), Disable to STANDBY (QOR: Off).
  // Recover repeats the current state's transition when the server was in
  // error as the command began. Reset is Off and a window reset. ResetDfe
  // needs a logged-in client and leaves the state as it is.
  int Online_(int publish);
  int Enable(int check);
  int Off();
  int Disable();
  int Recover();
  int Reset();
  int ResetDfe();
  int ResetSensors();
  // Set when a clock/bias setup failed: the next online transition enables
  // the controller with the integrity check again.
  void OutputRecovery(int flag) { outputRecovery_ = flag; }
  int OutputRecovery() const { return outputRecovery_; }
  // The server's readout window: first column, first row, width, height.
  const std::array<int, 4>& Window() const { return window_; }
  // The debug connection (zyndcsSrvDebug.cpp): connects the interfaces for
  // engineering access without going online; one bit per interface it
  // connected.
  int OpenDebugConnection();
  int CloseDebugConnection();
  uint32_t DebugMask() const { return debugMask_; }

  // ---- commands ----
  virtual std::unique_ptr<zynbCMD_LIST> CreateCmdList();
  int AddCmd(const std::string& word, int (zyndcsSRV::*handler)(zynb_cmd_handle_t&, zynbReply&), int flags,
             const std::string& synopsis, const std::string& help);
  int DelCmd(const std::string& word);
  int Execute(std::string_view line, zynbReply& reply, int flag, int fd);
  // With a reply of its own (kExecReplySize, had before the command runs):
  // -1 with "cannot allocate reply buffer" when memory runs out outside the
  // command's handler.
  int Execute(std::string_view line, int flag, int fd);
  int Macro(const std::string& file, zynbReply& reply, int flag);
  // A line of the merger-event relay ("!mrg...") from `fd`. The relay's
  // stand is taken only when it names the running relay's process group,
  // and only from a command connection (fd >= 0), which becomes the
  // relay's; every other "!mrg" line only from that connection. From
  // anyone else a line is refused with the reason and changes nothing.
  int EventHandler_(std::string_view line, zynbReply& reply, int fd);
  int FdCB(int fd) override;
  virtual int AddSockCB(int fd);
  virtual int DelSockCB(int fd);
  void BroadcastAlarm(std::string_view text);
  int ShutdownService(int port);

  // ---- protocols ----
  int ProtocolAscii(int fd) override;
  int ProtocolBin(int fd) override;

  // ---- logging ----
  void Verbose(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void Verbose(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
  void Log(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void Log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
  void ErrLog(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void AddLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The socket server's lines for the log whatever the levels (refused
  // connections): the log ring, and the verbose output at its level.
  void LogMsg(const char* text) override;
  void Logger(int type, const char* text) override;
  virtual void LogCB(const char* text, int level);
  // Default: the text to the debug stream, else standard output, written
  // at once or lost, never waited for; a debug stream whose reader is gone
  // is closed ("debug stream <name> closed - Broken pipe" in the log ring)
  // and the text goes to standard output. Called with the verbose lock.
  virtual void VerboseCB(const char* text, int level);
  virtual void ErrLogEvent(int code, const char* text);
  void ClrLog();
  void CatLog(zynbReply& reply);
  void SaveErr(std::string_view text);
  int VerboseLevel() const { return verboseLevel_; }
  int LogLevel() const { return logLevel_; }
  int Xterm() const { return xterm_; }
  void VerboseLevel(int level);
  void LogLevel(int level);
  // Sets the three logging values together (the SETUP keys DET.CON.VERBOSE,
  // DET.CON.LOG and DET.CON.XTERM), stored as given, handed down and
  // published once. A changed x-terminal flag opens or closes the debug
  // stream when standard output is not a terminal (on a terminal only the
  // flag changes). 0; -1 when the stream cannot be opened ("unable to open
  // debug stream - <reason>"), nothing changed then.
  int ConfigureLogging(int verbose, int log, int xterm);
  // Opens (on nonzero; an open stream is closed first) or closes the debug
  // stream (zynbDebugOpen), which takes the verbose output while it is
  // open; without one it goes to standard output. 0, or -1 with "unable to
  // open debug stream - <reason>" and no stream.
  int DebugStream(int on);
  int DebugStreamOpen() const { return debugStream_ != nullptr ? 1 : 0; }

  // ---- errors, device events and alarms (zyndcsSrvError.cpp, zyndcsSrvEvent.cpp) ----
  //
  // Every error that changes the system's condition ends in ErrorEvent: the
  // sub-state becomes error and the text goes to the event clients as
  // "SYS_alarm <text>" (and becomes the last error). Code 5 is fatal: the
  // text reads "fatal error - <text>" and FatalError() stays 1. Codes 10 and
  // 11 (acquisition data errors) set the error cause, which ClearSubState
  // clears and which lets a sequencer stop or start leave the error
  // sub-state. Texts are cut at 255 characters.
  //
  // Interfaces report through the service interface (the controller makes
  // the server every interface's listener): DevError with a pair {module or
  // null, interface} (zynbSERVICE.h), DeviceEvent with a zynb_evt_st_t;
  // acquisition proxies call AcqError. The alarm text is "error state
  // <name> - <text>" with the module's name, else the interface's name.
  // Code 0 from an interface means its connection failed: an interface in
  // its error state is closed (its descriptor detached, the controller's
  // device-error flag set), any other one disconnected; the error code is
  // then 2. Other codes are mapped by MapError_. A protection trip (mapped
  // 18) switches off the outputs of the other clock/bias boards of the
  // reporting board's group (GROUP of the board's configuration entry), and
  // of no other group. No error event is raised while a signal handler runs.
  //
  // Threads: these entries run in the thread that reports. Called from a
  // thread other than the main-loop thread (the thread that runs MainLoop;
  // before that, the thread that constructed the server), they take the
  // service lock (LockService: the server's semaphore, then the socket
  // server's lock, which the main loop holds while it serves a command, a
  // descriptor or the timer), so that the handling never overlaps a command.
  // A thread that holds the service lock already (a command executed from
  // another thread through Execute) reports without locking again. The main
  // loop therefore must not wait for a thread (join it) that may be blocked
  // in one of these entries; owners of reporting threads stop them without
  // holding the service lock, or let the thread leave its reporting path
  // first.
  virtual void ErrorEvent(int code, const char* text);
  void FatalError(const char* text) { ErrorEvent(5, text); }
  int FatalError() const { return fatalError_; }
  // 1 when the last error came from acquisition data (mapped 10 or 11).
  int ErrCause() const { return errCause_; }
  // Maps a reported code by the module kind of the source (low 16 bits):
  // acquisition proxy (1): -3 -> 14, -2 -> 15, -1 -> 5, 1 -> 9, 2 -> 10,
  // 3 -> 11, 4 -> 12; standard clock/bias board (3): 1 -> 18; AO bias board
  // (9): 1 -> 19; ZODU bias board (11): 1 -> 20; otherwise, and without a
  // source: 0 -> 1, -1 -> 5, any other code unchanged.
  int MapError_(int code, const zynbOBJ* source) const;
  static int MapErrorKind_(int code, int kind);
  // Service entries (any thread; see above).
  void DeviceEvent(void* ifc, void* status) override;
  void DevError(const char* text, int code, void* pair) override;
  void AcqError(const char* text, int code, void* acq) override;
  // Their handling: device error, acquisition error, one interface's report
  // on a device event (handled only with -evt; DeviceEvent checks that).
  void DevErrState_(const char* text, int code, zynbIFC* ifc, zynbMOD* mod);
  void AcqErrState_(const char* text, int code, zyndcsACQ* acq);
  void DeviceEvent_(zynbIFC* ifc, const zynb_evt_st_t* status);
  // The event list: definitions keyed by id (the "test" command fills it).
  // EvtAdd replaces a definition with the same id and returns the one kept.
  zyndcsEVT* EvtAdd(std::unique_ptr<zyndcsEVT> evt);
  zyndcsEVT* EvtFind(uint32_t id) const;
  void EvtRemove(uint32_t id);
  // Parks client `fd` until event `id` completes: 0, or -1 with "invalid
  // waiting client" (negative fd) or "maximum number of waiting clients has
  // been reached" (16 waiting). The client then gets the event's outcome
  // word ("done", "timeout", "failed", "invalid") as a success reply, as
  // the answer of the request of `fd` being served now.
  int EvtAddWait(int fd, int id);
  // Simulated error injection: code 2048 blocks until a signal arrives
  // ("interrupted by signal"); a code with bit 1024 goes to acquisition
  // proxy `index`; any other code is written as register address, with one
  // data word 0, on the first board of interface `index` (from 0), where
  // the interface turns it into the error it stands for (0x101..0x103: a
  // module i/o error that takes the link into its error state). 0, or -1
  // with "no controller instance", "invalid device index (%d)" (index + 1),
  // "invalid acquisition module index (%d)" or the controller's text.
  int SimError(int code, int index);
  // Status look-up hook, asked first for every status key: non-zero means
  // `out` holds the answer. The default knows nothing (0).
  virtual int LookupCB(const char* key, std::string& out);
  // The alarm system (never null while the server lives); its log lines go
  // through Logger.
  zyndcsALARM_SYS* AlarmSystem() const { return alarmSys_.get(); }
  // The service interface as the front-end library sees it (the listener
  // the controller hands to every interface).
  zynbSERVICE* ServiceInterface() { return static_cast<zyndcsACQ_SERVICE*>(this); }

  // ---- event port (zyndcsSrvDbConf.cpp, zyndcsSrvDbUpdate.cpp, zyndcsSrvDb.cpp) ----
  //
  // Event clients only listen; every line is "name value\n". A new client
  // gets the whole picture (NewEventConnection), afterwards the changes:
  // the attribute lines of the status database that changed since the last
  // update, the blocks whose content changed (parameters, read modes, frame
  // definitions) and the lines of the immediate publishers. Every write and
  // broadcast happens under the database lock (a non-recursive mutex, the
  // server's fourth semaphore), so lines of different publishers never
  // interleave; DbLog writes under the verbose lock instead. Lines are never
  // cut inside a value: texts of any length go out whole, and a line break
  // inside a published text becomes a blank (DbLog alone splits at them).
  int NewEventConnection(int fd) override;
  virtual void DbLock();
  virtual void DbUnlock();
  // (Re)builds the attribute set from the configured system (every
  // attribute bound to a server or module value, in a fixed order) and
  // broadcasts it. 0, or -1 with the text ("unable to add <%s> to
  // database", or the text of a failing DbConfCB); running out of memory
  // gives "database buffer allocation failed" (the attributes added so far
  // stay), as it does for a new client.
  int DbConfigure();
  virtual void PublishState();
  virtual void PublishSubState();
  virtual void PublishLogPars();
  // "EXP1_drvStatus <text>"; once the driver no longer runs (status code
  // outside 2..127) every client parked on the exposure driver is answered
  // with the status text.
  virtual void PublishExpDrvStatus();
  // "EXP1_newFile", "EXP1_status", "SYS_alarm" lines, each only when given
  // (non-empty text, non-zero status), broadcast as one piece; `code` and
  // `fileFlag` are for overriding applications.
  virtual void PublishExpEvent(int code, unsigned status, const char* newFile, int fileFlag, const char* alarm);
  // A current-action text, one "SYS_currentAction" line per text line.
  void DbLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // With the mirror off (call before Initialize) the server binds no
  // attributes of its own; DbConfCB may add the application's.
  void DisableDbMirror() { dbMirror_ = 0; }
  int DbMirror() const { return dbMirror_; }
  // zynbDB::Export of the status database (nonzero when produced).
  int DbExport();
  // Hands one attribute to the status database: 0, or -1 with "unable to
  // add <%s> to database" (the attribute is deleted).
  int DbAdd(std::unique_ptr<zynbATTR> attr);
  // Hooks; the server's bodies do nothing and return 0.
  virtual int DbConfCB();
  virtual int DbUpdateCB();
  virtual void DbLogCB(const char* text);
  // The status database (attributes and pool).
  zynbDB& StatusDb() { return db_; }
  // The three blocks, to client `fd` or (fd < 0) to every event client:
  // the run-time parameters, the read modes of the detector configuration,
  // the frame definitions of acquisition proxy `acq` (from 0).
  void DbUpdateParam_(int fd);
  void DbUpdateReadModeList_(int fd);
  void DbUpdateFrames_(int acq, int fd);
  // Records an exposure topic in the process-wide list (zyndcsPUBLISHER.h);
  // uses no server and takes no lock.
  static void Publish(const zyndcs_exp_topic& topic);

  // ---- periodic status query ----
  // Pings the interfaces and reads their time-stamp units, reads the status
  // of every connected sequencer and clock/bias module, advances the stepped
  // exposure and updates the event-port database (zyndcsSrvQuery.cpp). Each
  // failure raises its alarm and the query goes on. Nothing without a
  // controller. Always 0.
  virtual int Query();
  // 1 when both modules sit behind the same interface instance with the
  // same route (hop count and codes), else 0 (also for a null module).
  static int RouteComp(const zynbMOD* a, const zynbMOD* b);
  // The timer (zyndcsSrvTimer.cpp): period `interval` ms, or the smaller of
  // it and the high-resolution tick while that timer is on; the timer runs
  // while `on` or the high-resolution timer is set. Callers store the
  // polling flag and interval first.
  virtual void PollStatConfigure(int on, int interval);
  // Switches the high-resolution timer; a change reconfigures the timer
  // with the stored polling flag and interval.
  virtual void HiResTimer(int on);
  int HiResTimer() const { return hiResTimer_; }
  // One check of the watched events of every interface; switches the
  // high-resolution timer off once none is left waiting.
  void DevPoll();
  // 1 when an interface that polls its events in this process still holds
  // events in its list, else 0.
  int HaveLocalEvents() const;
  int Polling() const { return polling_; }
  int PollInterval() const { return pollInterval_; }

  // ---- exposure bookkeeping read by the reports ----
  // The timer tick: runs the status query at every tick, or at every
  // interval/tick-th tick while the high-resolution timer is on; -1 (timer
  // off) when neither status polling nor the high-resolution timer is on.
  int TimerCB() override;

  // ---- reports ----
  void Info(zynbReply& out);
  // The system report (zyndcsSrvSysInfo.cpp): server identity, then per
  // interface device its host, status and, when connected, the interface
  // board and its board tree. Always 0; failures stand in the text.
  int SysInfo(zynbReply& out);
  // The hardware reference in configuration-file keyword form
  // (zyndcsSrvBoardInfo.cpp); empty without a controller. Always 0.
  int BoardInfo(zynbReply& out);
  // The module report (zyndcsSrvModInfo.cpp): the front-end modules grouped
  // by kind, then acquisition modules. Always 0; failures stand in the text.
  int ModInfo(zynbReply& out);
  // The interface board's type line (with its newline) by type and subtype.
  static std::string IfcBoardType_(int type, int subtype);
  // Where device `dev`'s interface lives, as the system report names it
  // (at most 63 characters).
  std::string DevHostText_(int dev, const zynbIFC& ifc) const;

  // ---- shells ----
  int CoreShell();

  // ---- command handlers ----
  int ExecExit_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecState_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecOpen_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecClose_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecEvtPort_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecPing_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecNop_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecVersion_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecLogin_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecLogout_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecLock_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecUnlock_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecHelp_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecCatLog_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecLastErr_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecInfo_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecSysInfo_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecModInfo_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "boardinfo [filename]" (zyndcsSrvBoardInfo.cpp).
  int ExecBoardInfo_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "ack <alarm-id>" (zyndcsSrvCmdAck.cpp).
  int ExecAck_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "simerr [-dev <N>] <name|code>" (zyndcsSrvSimErr.cpp).
  int ExecSimErr_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "evtwait <id|-id <id>>" and "test [break|evtclr|evt]"
  // (zyndcsSrvCmdEvt.cpp).
  int ExecEvtWait_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecTest_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // State commands (zyndcsSrvCmdState.cpp).
  int ExecInit_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecReset_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecEnable_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecDisable_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecOff_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecRecover_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecResetDfe_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecSimulat_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecStopSim_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecDebug_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "ldmacro <filename>": the file's command lines through Macro, after the
  // trust rule (zyndcsSrvCmdService.cpp).
  int ExecMacro_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "dictionary <filename>" and "pinfo <parameter name> [field-width]": the
  // server's dictionary (zyndcsSrvCmdDic.cpp).
  int ExecDictionary_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecPinfo_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "settime [-dev <N>] [sec] [nsec]" and "timeout <seconds>": the clock and
  // the link time-out of the controller's interfaces (zyndcsSrvCmdTime.cpp).
  int ExecSetTime_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecTimeout_(zynb_cmd_handle_t& handle, zynbReply& reply);
 protected:
  // Hooks of the shutdown; empty by default.
  virtual void ShutdownSystemCB1() {}
  virtual void ShutdownSystemCB2() {}

  // ---- supervision of started processes (zyndcsSrvChildren.cpp) ----
  // The processes the server starts and leaves running. Each is registered
  // with the process's registry of children as it starts; the main loop
  // reaps it once it ends and ChildEnded_ hears of it. A process the server
  // stops on purpose is taken back from the registry first, so only ends
  // nobody asked for arrive there.
  void WatchChild_(int pid, ChildKind kind);
  void ChildEnded_(int pid, ChildKind kind, int status);
  // The relay ended on its own: reported (log, lasterr, SYS_alarm) and
  // started again at once, once per merge start; a relay that keeps dying
  // is started again by the next merge start. When no relay runs after it,
  // what waited for one fails (MergeRelayLost_).
  void RelayEnded_(int pid, const std::string& how);
  // The watchdog's reaper ended: reported and replaced at once by one that
  // knows every clean-up registered so far.
  void WatchdogEnded_(int pid, const std::string& how);
 private:
  void Init_();
  int InstallCommands_();
  int Execute_(std::string_view line, zynbReply& reply, int flag, int fd);
  // The command layer's step after a command registered with
  // ZYNB_CMD_RESTORE: what was running starts again (RestoreState), then the
  // event port is updated; once per command (the handle's request is
  // cleared). 0, or -1 with the failure in the error buffer.
  int RestoreAfter_(zynb_cmd_handle_t& handle);
  // The same step run by the handler of a command that never fails (exit,
  // state, lasterr) itself: a failure goes to the log ring, the verbose
  // output and the last error as "<word> - <text>", never into the reply.
  void RestoreQuietly_(zynb_cmd_handle_t& handle, const char* word);
  void InternalLog_(std::string_view text);
  // The x-terminal flag switched on where no terminal window can open
  // (zynbTermWindowLack): the verbose output and the log ring say why.
  void NoTermWindowLog_();
  void AlignLogging_();
  // The two halves of DebugStream; the caller holds the verbose lock.
  int OpenDebugStream_();
  void CloseDebugStream_();
  void VbLock_();
  void VbUnlock_();
  void Emit_(int level, const char* format, va_list args, bool toVerbose, bool toLog);
  void DropClient_(int fd);
  int DbUpdate_();
  int ParsePortOption_(std::string_view value);
  // "n[:protocol]": a whole int (optional sign) ending at white space, ","
  // or ":" (kPortSeparators), then after "," or ":" a protocol word:
  // "ascii", "ascii0", "bin", a code 0..3, or "default", no word and any
  // word that is no number, which give `fallback`. 0; -1 when no number
  // opens the text; -2 when a code lies outside 0..3; -3 when other text
  // follows the number; -4 when the number's word is no int ("2.5", "5x",
  // 2147483648).
  static constexpr const char* kPortSeparators = ",:";
  static int ParsePortSpec_(std::string_view text, int fallback, long long& port, int& protocol);
  void FlushSignalLog_();
  int ShellLine_(const std::string& line, bool haveSystemShell);
  int ParseSettings_(int argc, const char* const* argv, int preset);
  // The external command shell (-ishell) and the GUI (-gui), started with
  // the main loop; failures are logged only.
  void ExternalShell_();
  void GUI_();
  // Device-event descriptors of the interfaces whose events arrive on their
  // descriptor (driver-process interfaces); one entry per controller
  // interface, -1 for the others.
  std::vector<int> DevEventFds_() const;
  void DetachDevEvents_();
  // After a transition: detaches a descriptor of `before` that is no longer
  // its interface's, then attaches every current one; `attachedFormat` is
  // the verbose line of a successful attach (one %d).
  void ReattachDevEvents_(const std::vector<int>& before, const char* attachedFormat);
  // Disables every camera-head placeholder; the first failure's text goes
  // to `failure` unless that holds an earlier one.
  void DisableTccd_(std::string& failure);

  // ---- configuration ----
  // The ZODU heads' parts of going online (every sensor read until settled,
  // quietly, results ignored; skipped for a head the status query polls),
  // of the status query (connected heads with their sensors enabled, a
  // failure raising "ZODU%d - %s") and of the sensor resets (failed
  // sensors only; false when a head failed) (zyndcsSrvZodu.cpp).
  void ZoduOnline_();
  // Going online reads the clock/bias boards' telemetry for the extended
  // exposure header where it is stale, so the first exposure need not
  // (results ignored; zyndcsSrvOnline.cpp).
  void CldcTelemetryOnline_();
  void ZoduQuery_();
  bool ZoduResetSensors_();

  // ---- errors, device events and alarms ----
  // The protection-trip shutdown of the group of clock/bias board `tripped`.
  void TripGroup_(const zynbMOD* tripped);

  // ---- event port (zyndcsSrvDbConf.cpp, zyndcsSrvDbUpdate.cpp, zyndcsSrvDb.cpp) ----
  // The "CLDC%d_clk%d_connected 0" / "CLDC%d_dc%d_connected 0" lines of
  // every clock/bias module (all 24 clocks and 128 DC entries), added to
  // `out`.
  void ConnectedZeroLines_(std::string& out) const;
  // The text buffer of a configuration or a new client, had in full before
  // the database lock is taken (the lines of up to 18 clock/bias modules
  // fit; more grow it).
  static constexpr size_t kDbBuffer = 65536;
  // Takes the database lock for its lifetime, so that an exception on the
  // way never leaves it taken.
  class DbGuard_ {
   public:
    explicit DbGuard_(zyndcsSRV& server) : server_(server) { server_.DbLock(); }
    ~DbGuard_() { server_.DbUnlock(); }
    DbGuard_(const DbGuard_&) = delete;
    DbGuard_& operator=(const DbGuard_&) = delete;

   private:
    zyndcsSRV& server_;
  };
  int DbConfigure_();
  int NewEventConnection_(int fd);
  // Deletes every attribute (under the database lock): before the modules
  // that hold the bound values go.
  void DbDetach_();
  // Writes `text` to client `fd`, or broadcasts it when fd < 0 (the caller
  // holds the database lock).
  void DbSend_(int fd, const std::string& text);

  // ==== config/: defined in core/zyndcs/src/config ====
 public:
  // ---- accessors ----
  zyndcs_syscfg_t& SysCfg() { return *syscfg_; }

  // 1 when the last AO camera head the selector made is an VIDAR head, else
  // 0 (event-port attribute SYS_aoType).
  int AoType() const { return aoType_; }

  // ---- parameter look-up and frame services of the service interface ----
  // ParamLookup (zyndcsSrvParamLookup.cpp): the run-time parameter list and
  // the status keywords answer.
  int ParamLookup(const char* name, std::string& out, int withParams) override;

  // ---- system configuration ----
  // Reads a system configuration file into `cfg` (the loader's rules and
  // texts: zyndcsSrvSysCfg.cpp). 0, or -1 with the text in ErrMsg(); on
  // failure `cfg` keeps what was stored up to the bad line, so callers that
  // must not disturb a configuration load into a copy.
  virtual int LoadSysCfg(zyndcs_syscfg_t* cfg, const std::string& file);

  // ---- detector configuration record and file (zyndcsSrvDetCfgLoad*.cpp) ----
  // Reads a detector configuration file into `cfg` (rules and texts:
  // zyndcsSrvDetCfgLoad.cpp). What the file does not set keeps its value in
  // `cfg`; the chip table is always rewritten. Besides `cfg` only the board
  // records of the hardware reference system (DEVi.BOARDj.*) of the current
  // system configuration are written. 0, or -1 with the text in ErrMsg();
  // `cfg` may then be partly written, so callers load into a working copy.
  virtual int LoadDetCfg(zyndcs_detcfg_t* cfg, const char* file);
  // The same loader against `system` (its record takes the board records):
  // a reload reads the detector configuration against the system it is
  // about to build before anything of the running one stops.
  int LoadDetCfgIn(const DetSystem& system, zyndcs_detcfg_t* cfg, const char* file);
  // The current detector configuration (never null).
  const zyndcs_detcfg_t& DetCfgRec() const { return *detCfg_; }

  // ---- detector configuration check, chip map and read modes
  //      (zyndcsSrvDetCheck.cpp, zyndcsSrvAcqChipMap.cpp, zyndcsSrvDetCfg.cpp,
  //       zyndcsSrvReadMode.cpp) ----
  // Checks `cfg` against `limits`; the first rule that fails writes its
  // text into `error` ("default read-mode (%d) is not defined", "invalid
  // chip mapping", "ADC module %d - packet size out of range [0,%d]", ...).
  // 0 or -1.
  static int CheckDetCfg(const zyndcs_detcfg_t& cfg, const DetLimits& limits, std::string& error);
  // The limits of this system (its acquisition modules, sequencers and the
  // controller's converter modules).
  DetLimits DetLimits_() const;
  // This system, and the one the build-up would make of `cfg`.
  DetSystem DetSystem_() const;
  DetSystem DetSystemOf_(zyndcs_syscfg_t& cfg) const;
  static DetLimits DetLimitsOf(const DetSystem& system);
  // CheckDetCfg against this system; the text goes to ErrMsg().
  int Check(const zyndcs_detcfg_t& cfg);
  // Loads a detector configuration file (resolved with CfgPath), checks
  // it, makes it the current one and applies it to the modules, the
  // acquisition proxies and the sequencers; selects its default read mode
  // and applies its default setup file. ONLINE goes to STANDBY first. A
  // file that does not load or pass the check, names a default setup
  // file, a program of its default read mode or a module file that cannot
  // be read or a default program that does not compile, or whose running
  // modules could not read their reset files going to standby
  // (StopFilesCheck_), leaves the configuration in force and the state as
  // it was. 0, or -1 with the text.
  int DetCfg(const char* file);
  // DetCfg; `checkFiles` also refuses, before anything changes, a file the
  // configuration names that cannot be read (DetCfgFilesCheck_): SETUP
  // checks, the start-up keeps a configuration whose files are missing.
  int DetCfg_(const char* file, bool checkFiles);
  // Index (0..count-1) of the read mode with id `id` or name `name` (exact
  // case) in the current detector configuration, the first match; -1.
  int ReadModeIdx(int id) const;
  int ReadModeIdx(const char* name) const;
  // Switches to read mode `index` of the current list ("undefined read-out
  // mode" outside it). Offline only the program files and process texts
  // are recorded; ONLINE the sequencers are stopped, the processes and
  // programs of the new mode started and loaded, and its default setup
  // file applied. A failure leaves the current read mode as it was. 0, or
  // -1 with the text.
  int ReadMode(int index);
  // The current read mode: id (-1 when none) and name (empty when none).
  int ReadModeId() const { return readModeId_; }
  const std::string& ReadModeName() const { return readModeName_; }
  // Set when the read-mode list changed (ids, names, descriptions); the
  // event-port update sends the read-mode block and clears it.
  int ReadModeListChanged() const { return readModeListChanged_; }

  // Adds one preset keyword (a keyword of the configuration file that is no
  // configuration keyword) to the preset list, which it creates on first use.
  zynbPARAM* SysCfgPreset_(std::string_view keyword, std::string_view value);
  // The preset keyword list, or null while there is none.
  zynbPARAM_LIST* PresetList() const { return presetList_.get(); }
  // Fills the frame-type table with the default frame types.
  void DefaultFrames_(zyndcs_syscfg_t* cfg);
  // The configuration name used when -cfg is not given; null or empty
  // clears it. Kept whole: ParseArguments refuses one of more than 255
  // characters.
  void SysCfgDefault(const char* name);
  const std::string& SysCfgDefault() const { return sysCfgDefault_; }
  // Validates a record as a whole before a system is built from it; touches
  // no hardware. 0, or -1 with the first violation in ErrMsg().
  int Check(const zyndcs_syscfg_t& cfg);

  // ---- system build-up (zyndcsSrvBuild.cpp) ----
  // Turns `cfg` into the server's object tree: the interfaces, the modules
  // (made by the selectors below and filed in the controller), the
  // real-time-display table, the acquisition proxies and the run-time
  // parameters that belong to them; opens no device and starts no process.
  // A second call first tears the earlier system down (Shutdown). The build
  // works on its own copy of `cfg`, which the hooks may change; `store` 1
  // makes that copy the configuration in force at the end. 0, or -1 with
  // the text in ErrMsg(): failures after the teardown leave no system,
  // except a failing preset, after which the new system stays in place.
  int ConfigureSystem(const zyndcs_syscfg_t& cfg, int store);
  // Start-up: checks the configuration in force ("invalid system
  // configuration - ..."), builds it, applies its default setup file (a
  // failure is only logged) and its detector configuration. 0 or -1.
  int InitialCfg_();
  // 1 once a build-up succeeded, until the system is torn down.
  int SysConfigured() const { return sysConfigured_; }
  // Directory of the configuration file the system was built from (with a
  // trailing "/"), against which modules resolve relative names; empty
  // when the configuration came from no file.
  const std::string& CfgDir() const { return cfgDir_; }
  // Interface devices of the system (the controller holds the same).
  int NumIfc() const { return numIfc_; }
  zynbIFC* Ifc(int i) const;
  // Acquisition modules configured, camera-head placeholders made, and the
  // real-time-display table (null unless RTD.DB is T and it was created).
  int NumAcq() const { return numAcq_; }
  int NumTccd() const { return static_cast<int>(tccd_.size()); }
  zyndcsTCCD* Tccd(int i) const;
  // Where Sidecar ASIC module k (0-based) takes its route: the sequencer
  // entry k, or its own entry when the configuration has no sequencer
  // entry k (an entry beyond the sequencer count is no configured entry).
  static const zyndcs_mod_cfg_t& ScaRouteEntry(const zyndcs_syscfg_t& cfg, int k);

  // ---- loading and re-loading the system configuration (zyndcsSrvReload.cpp) ----
  // Reads a file into the configuration in force for a host program;
  // nothing is checked or built. 0, or -1 when the load fails.
  int InitSysCfg(const char* name);
  // Replaces the running system with the one the file describes: the file
  // is loaded and checked on a copy, so a file that does not load or pass
  // the check, or names files that the build-up or the next online could
  // not read (ReloadCheck_), leaves the system, the configuration in force
  // and its preset keywords as they were. From STANDBY or ONLINE the system goes to LOADED
  // first; a successful reload ends LOADED and idle. An empty name
  // re-applies the configuration in force (a start on a built-in preset
  // has no file to read). 0, or -1 with the text (sub-state error when the
  // new system could not be built).
  int SysCfg(const char* name);

  // ---- hardware reference check (zyndcsSrvRefCheck.cpp) ----
  // Compares the reference identity of the configuration in force with
  // what the interfaces and their board trees report; only values the
  // configuration gives are compared. 0, or -1 with the first mismatch.
  int ReferenceCheck_();

  // ---- run-time parameters (zyndcsSrvParam.cpp) ----
  // Defines or sets a run-time parameter. `name` (at most 63 characters)
  // may carry a print format from "%" on, which sets the type; `source` 29,
  // 30 or 31 is recorded in the sequencer mask. `err` (may be null) is set
  // to 1 on failure ("parameter name is too long", "unable to put
  // parameter to global list"). Returns the entry, or null on failure.
  //
  // A name that is no run-time parameter but a status keyword (a device or
  // server keyword that StatusParam_ answers) is applied as SETUP instead
  // and null is returned: with `err` the errors of the modules are ignored
  // during the call and a failure sets *err to 1; without `err` the result
  // is ignored.
  zynbPARAM* ParamDefine(const char* name, const char* value, int source, int* err);
  // The "define" command (zyndcsSrvParamDefine.cpp): defines `name` from
  // source 31, stores a non-empty `unit` (cut at 7 characters), reloads the
  // program of every sequencer that uses the parameter and hands the
  // pre-processor parameters on. 0, or -1 with the text.
  int ParamDefine(const char* name, const char* value, const char* unit);
  // Withdraws source 29, 30 or 31 from a parameter (other sources change
  // nothing); the entry goes when no source, sequencer or acquisition
  // process uses it any more. Names of 64 or more characters are ignored;
  // a "%" format behind the name is.
  void ParamUndefine(const char* name, int source);
  // "setup -default": applies the default setup file of the current read
  // mode; 0 when there is none. 0, or -1 with the text.
  int ParamDefault();
  // Applies the entries of `list` that name run-time parameters (each such
  // entry is marked 1) and reloads the sequencer programs that use a
  // changed one (DET.BINX and DET.BINY always count as changed) or whose
  // reload is pending, then pushes the list to every launched acquisition
  // process. When a reload fails and `nested` is 0 the previous values are
  // put back and the sequencer's reload stays pending; a process that
  // refuses a value ("acquisition module %d - <text>") likewise puts the
  // previous values back. Entries of unknown names are left to the caller.
  // 0, or -1 with the text.
  int ApplyParamList_(zynbPARAM_LIST* list, int nested);
  // "define": hands the defined `entry` to every acquisition process that
  // uses it. When one refuses it, the entry goes back to `before` (removed
  // when null), the processes that took the value get the old one back,
  // and the result is -1 with "acquisition module %d - <proxy text>".
  int AcqParamDefine_(const zynbPARAM& entry, const zynbPARAM* before);
  // Hands DET.NSAMPPIX and DET.NDSAMPLES to the video converters'
  // pre-processors. 0, or -1 with the text.
  int ParamList2PP_();
  // Copies every entry given for one member of a sequencer, video-converter
  // or preamplifier group (GROUP of the system configuration) to the other
  // members that `list` does not name itself. Always 0.
  int GroupList_(zynbPARAM_LIST* list);
  // Sets the error-ignore flag of every module and acquisition proxy.
  void IgnoreErr_(int flag);

  // ---- status transaction (zyndcsSrvStatus.cpp, zyndcsSrvStatusParam.cpp,
  //      zyndcsSrvStatusSrv.cpp, zyndcsSrvStatusFallback.cpp) ----
  // Answers the blank-separated keywords of `text` into `out` (emptied
  // first) as "key value" pairs joined by ", ", each key as written; no
  // keyword: the state name alone. A run-time parameter answers before the
  // dispatcher. The answer never exceeds out.Capacity(): a request whose
  // answer would not fit fails instead of being cut. 0, or -1 with the
  // text ("failed to retrieve %s - ..." for the keyword that stopped it,
  // "too many keywords ...", "parameter name is too long - ...").
  int StatusList(const char* text, zynbReply& out);
  int StatusList(const std::vector<std::string>& keys, zynbReply& out);
  // One keyword (with or without detector index) for applications: the
  // run-time parameter list first, then the dispatcher. 0, or -1 with the
  // text ("parameter name is too long", "failed to retrieve %s - ...").
  int StatusParam(const char* key, std::string& out);
  // Parts of the dispatcher: the exact server keywords (1 when the key is
  // none of them), the dictionary identification, sub-frame and merger
  // keywords (1 when not answered), and the fallbacks (frame types,
  // registers, the header keyword list and the dictionary: 0, -1 or -3).
  int StatusSrvKey_(const std::string& key, std::string& out);
  int StatusDid_(const std::string& key, std::string& out);
  int StatusSubFrm_(const std::string& key, std::string& out);
  int StatusMerge_(const std::string& key, std::string& out);
  int StatusFallback_(const std::string& key, std::string& out);
  // DET.READ.AVAIL and DET.READ.FRAMES: 0, or -1 with the text.
  int StatusReadAvail_(std::string& out);
  int StatusReadFrames_(std::string& out);
  // "status [<name1> <name2> ...]" (zyndcsSrvStatus.cpp).
  int ExecStatus_(zynb_cmd_handle_t& handle, zynbReply& reply);

  // The status dispatcher (zyndcsSrvStatusParam.cpp): `key` without
  // detector index. 0 answered (the value in `out`), -3 answered from the
  // header keyword list or the dictionary (a stored or default value), -1
  // not answered or failed, with the text.
  int StatusParam_(const char* key, std::string& out);

  // ---- status keyword families (zyndcsSrvStatusDev.cpp, zyndcsSrvStatusSeq.cpp,
  //      zyndcsSrvStatusMods.cpp, zyndcsSrvStatusChip.cpp) ----
  // One handler per family prefix, called by the status dispatcher with a
  // key that contains the prefix (without detector index). Results: 0 with
  // `*found` 1 answered (the value in `out`); 0 with `*found` 0 for a key
  // the family does not know (the dispatcher falls back); -1 with the text
  // ("no ... configured", "DET.XXXi index out of range", "invalid keyword
  // - %s", the module's own text). Nothing is changed but the caches the
  // modules refresh while reading.
  int StatusDEV_(const char* key, std::string& out, int* found);
  int StatusSEQ_(const char* key, std::string& out, int* found);
  int StatusCLDC_(const char* key, std::string& out, int* found);
  int StatusADC_(const char* key, std::string& out, int* found);
  int StatusZYN2_(const char* key, std::string& out, int* found);
  int StatusAO_(const char* key, std::string& out, int* found);
  int StatusDADI_(const char* key, std::string& out, int* found);
  int StatusZODU_(const char* key, std::string& out, int* found);
  int StatusTEC_(const char* key, std::string& out, int* found);
  int StatusGeosnap_(const char* key, std::string& out, int* found);
  int StatusSCA_(const char* key, std::string& out, int* found);
  int StatusPREAMP_(const char* key, std::string& out, int* found);
  int StatusSHUT_(const char* key, std::string& out, int* found);
  int StatusCHIP_(const char* key, std::string& out, int* found);
  // Board type name of clock/bias module i (from 0) after its module-kind
  // code ("CLDC", "ZYNII", "C20B20", "AOCAM", ...); empty without
  // controller or for an index outside the clock/bias modules.
  std::string GetCldcType(int i) const;

  // Set by every definition, reload and build-up; the next event-port
  // update publishes the parameters again and clears it.
  int ParamsChanged() const { return paramsChanged_; }

  // ---- setup transaction (zyndcsSrvSetup*.cpp) ----
  // Applies keyword/value pairs (keywords free of detector indexes) in one
  // transaction: the keywords with effects on several objects first, in a
  // fixed order (they are taken out of the list), then every other keyword
  // through SetupParam_, then registers, run-time parameters and header
  // keywords. Marks each remaining entry it consumed (zynbPARAM::Mark 1)
  // and leaves the others unmarked. 0, or -1 with the text; -2 when a
  // DET.SYSCFG was applied but the new system's detector configuration
  // failed. What was applied before a failure stays applied.
  int SetupList(zynbPARAM_LIST* list);
  // The argument text of a setup request: "-file <name>" or a single word
  // loads that setup file (LoadSetup); otherwise keyword/value pairs,
  // whose detector indexes are dropped. The first keyword nobody took
  // gives "parameter %s is not defined". 0 or -1.
  int SetupList(const char* text);
  // The same for keyword and value items alternating (a setup file's
  // pairs); nothing to do for no items. 0 or -1.
  int SetupList(const std::vector<std::string>& items);
  // One pair through the transaction; "parameter name is too long" for a
  // key of more than 63 characters, "parameter %s is not defined" when
  // nobody took it.
  int SetupParam(const char* key, const char* value);
  // Dispatches one keyword to its family; `found` (may be null) becomes 0
  // for a keyword nobody took. 0, or -1 with the text.
  int SetupParam_(const char* key, const char* value, int* found);

  // ---- setup files (zyndcsSrvSetupFile.cpp, zyndcsSrvStoreCfg.cpp) ----
  // Applies a default setup file (`path` already resolved) for `source`
  // (29 read mode, 30 detector configuration, 31 system configuration):
  // every keyword is defined with ParamDefine, so run-time parameters go to
  // the parameter list and device keywords are applied as SETUP. The file
  // may include others (_include, DET.INCLUDE, PAF.INCLUDE; the combined
  // text at most 262,143 bytes) and switch error checking (_check_err,
  // _ignore_err; failures are ignored until a switch says otherwise).
  // "$NAME" in a value is the environment variable. 0, or -1 with the
  // text; what was defined before a stop stays defined.
  int ApplyDefaultSetup_(const std::string& path, int source);
  // Reads the keyword/value pairs of a setup file (no include directives)
  // and appends them to `items`, keyword and value alternating, "$NAME"
  // expanded in the values; empty keywords or values and the error
  // switches are skipped. `max` bounds the items in all (negative: no
  // bound). 0, or -1 with the text ("too many parameters", ...); `items` is
  // unchanged then. Names: "." or "/" first as they are; "*.sup" below
  // $INS_ROOT/<$INS_USER or SYSTEM>/COMMON/SETUPFILES/DET/ when INS_ROOT
  // is set; others through CfgPathOrHere (a name that does not expand or
  // resolves too long is refused, never read from the working directory).
  int LoadSetup(const std::string& name, std::vector<std::string>& items, int max);
  // Loads a setup file (at most 2048 pairs) and applies it as one SETUP
  // transaction: the transaction's result, or -1 with the text ("error
  // allocating temporary setup list" when the item list cannot be had,
  // "allocation error" when the file's pairs cannot be copied into it).
  int LoadSetup(const std::string& name);
  // Writes the current voltage files, clock-pattern and program files,
  // timing and windows as a setup file that LoadSetup reads back. Relative
  // names go below $INS_ROOT/<$INS_USER or SYSTEM>/COMMON/SETUPFILES/DET/
  // when INS_ROOT is set, else through CfgPathOrHere. The file is replaced
  // as a whole or not at all. 0, or -1 with the text ("error allocating
  // temporary buffer" when the memory for the text is not there).
  int StoreCfg(const std::string& name);
  void StoreCfgText_(std::string& text);

  // ---- server-level setup keywords (zyndcsSrvSetupSrv.cpp) ----
  // The server's own keywords (file naming and format, exposure, merger,
  // logging, polling, break and restart settings, DET.MACRO), matched by
  // exact comparison before any family prefix. 0 taken, -1 failed with
  // the text in ErrMsg(), 1 not a server keyword.
  int SetupSrvKey_(const char* key, const char* value);
  // The indexed groups DET.SUBFRM, DET.CHIP, DET.EXP (DRVLIB) and DET.TEST,
  // tried after the family prefixes; same results.
  int SetupSrvGroup_(const char* key, const char* value);
  // DET.TEST: the test text that the build-up's test hooks read.
  const std::string& TestText() const { return srvSetup_.testText; }
  // The settings of the server-level keywords (STATUS reads them).
  const zyndcs_srvsetup_t& SrvSetup() const { return srvSetup_; }
  // State logging (DET.SOFW.STATLOG): 1 publishes every busy period.
  int PublishBusy() const { return publishBusy_; }
  // DET.SEQ.RESTART: the command layer restarts what a command stopped.
  int RestartSeq() const { return restartSeq_; }

  // ---- device keyword families (zyndcsSrvSetupMods.cpp) ----
  // Each hands a keyword to the module(s) of its kind that the keyword's
  // second index selects. 0, or -1 with the family's text ("no ADC module
  // configured", "DET.ADCi index out of range", "ADC module %d - %s", ...).
  int SetupADC_(const char* key, const char* value, int* found);
  int SetupPREAMP_(const char* key, const char* value, int* found);
  int SetupZYN2_(const char* key, const char* value, int* found);
  int SetupAO_(const char* key, const char* value, int* found);
  int SetupDADI_(const char* key, const char* value, int* found);
  int SetupZODU_(const char* key, const char* value, int* found);
  int SetupTEC_(const char* key, const char* value, int* found);
  int SetupGeosnap_(const char* key, const char* value, int* found);
  int SetupSCA_(const char* key, const char* value, int* found);
  int SetupSHUT_(const char* key, const char* value, int* found);
  // Last step of every transaction: the ASIC modules apply what the setup
  // collected for them. 0, or -1 with "ASIC module %d - %s".
  int SetupSCA_();

  // ---- interface, acquisition and sequencer keyword families ----
  // (zyndcsSrvSetupDev.cpp, zyndcsSrvSetupAcq.cpp, zyndcsSrvSetupSeq.cpp)
  // DET.DEV keywords of the interfaces, DET.ACQ keywords of the
  // acquisition modules, DET.SEQ keywords of the sequencers. The second
  // index selects interface, module or sequencer i (none or 0: every one
  // in turn). 0 taken (`found` 1) or not known (`found` 0); -1 with the
  // text ("no device configured", "DET.DEVi index out of range", "no
  // acquisition module configured", "no sequencer module configured",
  // "sequencer %d - %s", ...). Keywords that run a program on the
  // server's host (DET.DEV.TASK, DET.ACQ.PROC, DET.ACQ.RTDCMD,
  // DET.ACQ.BURST.PROC) ask the trust rule (ClientMay) themselves, also
  // when called outside a setup transaction.
  int SetupDEV_(const char* key, const char* value, int* found);
  int SetupACQ_(const char* key, const char* value, int* found);
  int SetupSEQ_(const char* key, const char* value, int* found);

  // ---- what a client may name (zyndcsSrvTrust.cpp; the rule: zyndcsTrust.h) ----
  // Who speaks for the text applied now: the voice a VoiceScope set; else
  // the server itself outside any command, for a macro it runs by itself
  // and for a line of the core shell (its operator runs system commands
  // there anyway); else the client of the command that runs (logged in or
  // not; lines of a macro speak for the client of the command that ran it).
  zyndcsVoice Voice() const;
  // What trusted mode gives (commands flagged trusted, the logged-in
  // functions of cldc, sdebug copy, the front-end reset) follows the voice,
  // not the session: the server's own macro may use them whoever triggered it.
  int TrustedVoice() const override { return Voice() != zyndcsVoice::kAnonymous ? 1 : 0; }
  // 0 when the current voice may take `road` with `name` for `what` (the
  // keyword or command); -1 with the rule's refusal in ErrMsg(). kRead
  // checks `found` (the path the road's own search made of `name`), or
  // without it the path CfgPath makes; kWrite checks against the data
  // directory; kOwnFile asks the files the server wrote (ServerWrote);
  // kOptions takes only `options` from a client without login.
  int ClientMay(zyndcsRoad road, std::string_view what, std::string_view name,
                const std::string* found = nullptr, std::span<const zyndcsTrustOption> options = {});
  // An output name for `what`: 0 with `path` where the output goes (for a
  // client that is not logged in root/name inside the data directory, for
  // anyone else `name` as given), or -1 with the refusal.
  int ClientOutput(std::string_view what, std::string_view name, std::string& path);
  // Writes `text` to `path`, the place ClientOutput made of the client's
  // `name`. A client that is not logged in makes a new file, the next free
  // version of a taken name, which `taken` receives in the form of `name`;
  // anyone else replaces a regular file whole (ReplaceNamedFile, `taken` =
  // `name`). A path inside the data directory is reached from it in one
  // step that no symbolic link can redirect. 0, or -1 with the reason in
  // `error`, the path quoted.
  int ClientWrite(const std::string& name, const std::string& path, std::string_view text, std::string& taken,
                  zynbErrText& error);
  // The one writer of every file a command names and replaces, whoever
  // named it (dump, save, sv, sverr, svclk, sdebug copy, and boardinfo and
  // merge -history of a logged-in client): `text` as the whole file `path`,
  // or nothing changed. A path inside the data directory (zynbPathInRoot)
  // is reached from it in one step that no symbolic link can redirect
  // ("<path> passes a symbolic link"); any other path, an installation's,
  // is written as it stands, links followed. 0, or -1 with the reason in
  // `error`, the path quoted (zynbErrAboutFile) so that a fitted text keeps
  // the reason; `opened` (when given) whether the failure came after the
  // new file was open (zynbReplaceFile).
  int ReplaceNamedFile(const std::string& path, std::string_view text, zynbErrText& error, bool* opened = nullptr);
  // The data directory the rule keeps a client's output in: the exposure's
  // data directory, or the working directory without one.
  std::string DataRoot() const;
  void ServerWrote(const std::string& path);
  bool WrittenByServer(const std::string& path) const;
  // Every pair of a setup transaction against the road table of keywords
  // that name a program, script, library, host or file, before any pair is
  // applied: 0, or -1 with the first refusal. The output directories of a
  // client that is not logged in (DET.ACQi.LPATH, DET.ACQi.DMPATH) become
  // their place inside the data directory in `keys`.
  int SetupTrust_(zynbPARAM_LIST& keys);
  // The file or macro a command names (`word`: "dictionary", "ldmacro",
  // and the commands only a logged-in client sends: "task", "ld", "save",
  // "dump", "sv", "sverr", "svclk", "sdebug copy") against the road table
  // of commands, judged as the setup keywords of the same kind, those of a
  // logged-in client by their characters alone (zyndcsTrustNameRefusal): 0,
  // or -1 with the refusal. A word without a row passes.
  int CommandTrust_(std::string_view word, const std::string& name);
  // A dictionary name: a plain name is looked up on the dictionary path
  // alone, which holds only the installation's files; a name with a
  // directory is any file, which a client without login may not name.
  // Either is refused, for everyone, for what no name may hold
  // (zyndcsTrustNameRefusal).
  int DictionaryTrust_(std::string_view what, const std::string& name);
  // A failed command's text as the client that sent `request` may read
  // it: for a client without login the places of the installation and the
  // data directory (InstallationDirs_ and DataRoot, as written and with
  // every link resolved) are taken off the paths it names that the client
  // did not write itself, so that a file is named as the client wrote it,
  // relative to the configuration folder (zyndcsTrustPlacesHidden); for
  // anyone else `text` as it is. Execute_ passes every failed command's
  // reply through it.
  std::string RefusalShown_(std::string_view text, std::string_view request);
  // The same for the error buffer's text: the places come off its whole
  // words, then it is fitted anew to the buffer's bytes; the error buffer
  // as it is for anyone else.
  std::string RefusalShown_(const zynbErrHeld& held, std::string_view request);
  // The places RefusalShown_ takes off.
  std::vector<std::string> RefusalPlaces_();
  // The configuration keywords for exposure driver `driver` that name a
  // file (zyndcsEXPDRV::FileKey) against the rule, before the driver sees
  // any: 0, or -1 with the first refusal. Tells the driver the data
  // directory and whether the configuration comes from a client without
  // login (zyndcsEXPDRV::dataDir, newFilesOnly).
  int ExpDrvTrust_(zyndcsEXPDRV& driver, const zynbPARAM_LIST& list);
  // A program name is stored for `seq` by `what` (a keyword or command):
  // its script blocks run only when the current voice may run scripts, now
  // and at every later compilation, until the next name is stored.
  void SeqNamed_(zyndcsSEQ0& seq, std::string_view what);
  // SeqPrgFile_ of a program `what` names now (SeqNamed_); a load that
  // fails leaves the sequencer's refusal of scripts as it was, with the
  // program it keeps.
  int SeqPrgFileNamed_(zyndcsSEQ0* seq, const char* path, std::string_view what);

  // ---- the installation and the clients' files (zyndcsSrvInstall.cpp) ----
  // The directories the configuration search path looks in now, as CfgPath
  // uses them (zyndcsSrvPath.cpp).
  std::vector<std::string> SearchDirs() const;
  // Empty when the scripts of the file at `realPath` (every link resolved)
  // may run although a client without login named it: the file is then
  // the installation's (zyndcsTrustScriptPlace); else why not.
  std::string ScriptFileRefusal(const std::string& realPath) const;
  // What is wrong with the data directory chosen at start-up; empty when
  // it is usable. While it is not, client output is refused.
  const std::string& DataDirFault() const { return dataDirFault_; }

  // ---- module selectors (zyndcsSrvFactory.cpp) ----
  // Each picks the factory for a module's configured name (SPEC; may be
  // null), calls it and stamps the module-kind code on the result; the
  // clock/bias, sequencer and ASIC modules get the server's writer of the
  // files a command names (ReplaceNamedFile). Null
  // when the factory returned null, or when the board needs DC entries
  // that the configuration does not give (the text then names the kind,
  // see ErrMsg()).
  std::unique_ptr<zyndcsCLDC0> CldcMod(const char* name, zynbIFC* ifc, const zynb_route_t& route, int clocks,
                                       int biases, double reference);
  std::unique_ptr<zyndcsSEQ0> SeqMod(const char* name, zynbIFC* ifc, const zynb_route_t& route,
                                     zynbPARAM_LIST* params);
  std::unique_ptr<zynbMOD> AdcMod(const char* name, zynbIFC* ifc, const zynb_route_t& route, int converters,
                                  int bits);
  virtual std::unique_ptr<zynbMOD> ShutterMod(const char* name, zynbIFC* ifc, const zynb_route_t& route);
  virtual std::unique_ptr<zynbMOD> PreampMod(const char* name, zynbIFC* ifc, const zynb_route_t& route);
  std::unique_ptr<zynbMOD> ZYN2Mod(const char* name, zynbIFC* ifc, const zynb_route_t& route);
  std::unique_ptr<zynbMOD> AOMod(const char* name, zynbIFC* ifc, const zynb_route_t& route);
  std::unique_ptr<zynbMOD> DADIMod(const char* name, zynbIFC* ifc, const zynb_route_t& route);
  std::unique_ptr<zynbMOD> ZODUMod(const char* name, zynbIFC* ifc, const zynb_route_t& route, double reference);
  std::unique_ptr<zynbMOD> TECMod(const char* name, zynbIFC* ifc, const zynb_route_t& route);
  std::unique_ptr<zynbMOD> GeosnapMod(const char* name, zynbIFC* ifc, const zynb_route_t& route);
  std::unique_ptr<zyndcsSEQ0> ScaMod(const char* name, zynbIFC* ifc, const zynb_route_t& route,
                                     zynbPARAM_LIST* params);
  // ReplaceNamedFile as a module's writer (zyndcsCLDC0::NamedFileWriter).
  zyndcsCLDC0::FileWriter NamedFileWriter_();

  // ---- dictionaries and run-time parameters ----
  // The run-time parameter list; it lives as long as the server.
  zynbPARAM_LIST* ParamList() { return paramList_.get(); }
  const zynbDIC& Dictionary() const { return dic_; }
  // " -ld <name>" for every dictionary that an -ld option loaded (at most
  // 255 characters); handed on to the GUI.
  const std::string& DicList() const { return dicList_; }
  // 1 when the server dictionary declares "(DETi DIDi)".
  int DicDetIdx() const { return dicDetIdx_; }
  // Every entry of `list` that the dictionary describes takes the
  // dictionary's type, its format and comment when those are not empty,
  // and its unit and header attribute.
  void AttachDic_(zynbPARAM_LIST& list);

  // ---- configuration paths ----
  int CfgPath(std::string& path, std::string_view name);
  virtual int ResolvePath(std::string& path, std::string_view name);
  // CfgPath as it resolves once `cfg` is the configuration in force: what a
  // new configuration names is found before it replaces the running one. A
  // path longer than `most` characters is refused, "file path is too long
  // (<n> characters, at most <most>)"; a caller that bounds the path itself
  // gives std::string::npos.
  int CfgPathFor(const zyndcs_syscfg_t& cfg, std::string& path, std::string_view name, size_t most = kMaxCfgPath);
  // CfgPath for the files that live in the working directory while there is
  // no configuration home to find them in (setup files, calibration-error
  // files): when the directory of the configuration in force does not
  // expand, a plain name lies in "./". Every other failure is refused with
  // CfgPath's text (a name that does not expand, a name or path too long):
  // another file in the working directory never stands in for the one the
  // name means.
  int CfgPathOrHere(std::string& path, std::string_view name, size_t most = kMaxCfgPath);
  // CfgPath for a file a module keeps by its path (voltage, clock-pattern,
  // program and instruction files): a path longer than a module's
  // file-name field (255 characters) is refused, "file path is too long
  // (<n> characters, at most 255)", as the module could hold it only cut.
  // `path` is left as it was on a failure.
  int ModuleFilePath(std::string& path, std::string_view name);
  int ModuleFilePathFor(const zyndcs_syscfg_t& cfg, std::string& path, std::string_view name);

  // ---- acquisition proxies and their actions ----
  // (zyndcsSrvBuildAcq.cpp, zyndcsSrvAcq*.cpp, zyndcsSrvCmdAcq.cpp,
  // zyndcsSrvStatusAcq.cpp)
  //
  // Proxy i (0-based, configuration order), or null outside 0..NumAcq()-1.
  zyndcsACQ* Acq(int i) const;
  // Rebuilds AcqOrder() from the proxies' connect settings.
  void AcqOrder_();
  // DET.ACQ status keywords (`key` without detector index): 0 answered
  // (`found` 1) or not known (`found` 0); -1 with the text ("no acquisition
  // module configured", "DET.ACQi index out of range", the proxy's text).
  int StatusACQ_(const char* key, std::string& out, int* found);
  // The selector of the acquisition factory: MakeACQ, module kind 1, the
  // site profile handed on (zyndcsSrvFactory.cpp).
  std::unique_ptr<zyndcsACQ> AcqMod(const char* name, const zyndcs_acq_cfg_t& cfg, zynbPARAM_LIST* params);

  // ---- command handlers ----
  // "save <file>": StoreCfg for a logged-in client (zyndcsSrvCmdSave.cpp).
  int ExecSave_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "define <name> [<value> [<unit>]]" and "dump [<file>]"
  // (zyndcsSrvCmdDefine.cpp).
  int ExecDefine_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecDump_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "setup -default | <file> | -file <file> | <key> <value> ..."
  // (zyndcsSrvCmdSetup.cpp).
  int ExecSetup_(zynb_cmd_handle_t& handle, zynbReply& reply);
 protected:
  // Hooks of the system build-up: the first runs before any object is
  // made (it may change `cfg` or make interfaces of its own), the second
  // once every object exists. Non-zero aborts the build-up; the hook's text
  // stays in ErrMsg(). The defaults log the device count and return 0.
  virtual int ConfigureSystemCB1(zyndcs_syscfg_t& cfg);
  virtual int ConfigureSystemCB2(zyndcs_syscfg_t& cfg);
  // Adjusts a configuration that InitSysCfg or SysCfg just loaded (SysCfg:
  // before the check). Empty by default.
  virtual void SysCfgOverride(zyndcs_syscfg_t* cfg) { (void)cfg; }
  // Module factories: each makes one object of its device class and
  // nothing else; an application overrides one to build its own subclass
  // (null fails the build-up with the kind's factory text). The selectors
  // stamp the kind code afterwards.
  virtual std::unique_ptr<zyndcsCLDC> MakeCLDC(zynbIFC* ifc, const zynb_route_t& route, int clocks, int biases);
  virtual std::unique_ptr<zyndcsC20B20> MakeC20B20(zynbIFC* ifc, const zynb_route_t& route, int clocks, int biases);
  virtual std::unique_ptr<zyndcsB24> MakeB24(zynbIFC* ifc, const zynb_route_t& route, int biases);
  virtual std::unique_ptr<zyndcsC24> MakeC24(zynbIFC* ifc, const zynb_route_t& route);
  virtual std::unique_ptr<zyndcsAPD> MakeAPD(zynbIFC* ifc, const zynb_route_t& route, int biases);
  virtual std::unique_ptr<zyndcsAOBIAS> MakeAOBIAS(zynbIFC* ifc, const zynb_route_t& route, int biases);
  virtual std::unique_ptr<zyndcsALBIAS> MakeALBIAS(zynbIFC* ifc, const zynb_route_t& route, int biases);
  virtual std::unique_ptr<zyndcsLISABIAS> MakeLISABIAS(zynbIFC* ifc, const zynb_route_t& route, int biases);
  // `reference`: the external reference of the ZODU camera head of the
  // same index, 0.0 without one.
  virtual std::unique_ptr<zyndcsNGSDBIAS> MakeNGSDBIAS(zynbIFC* ifc, const zynb_route_t& route, int biases,
                                                       double reference);
  virtual std::unique_ptr<zyndcsADC> MakeADC(zynbIFC* ifc, const zynb_route_t& route, int channels, int bits);
  // The shutter (kind 5) and the preamplifier (kind 6).
  virtual std::unique_ptr<zyndcsSHUTTER> MakeSHUTTER(zynbIFC* ifc, const zynb_route_t& route);
  virtual std::unique_ptr<zyndcsPREAMP> MakePREAMP(zynbIFC* ifc, const zynb_route_t& route);
  virtual std::unique_ptr<zyndcsSEQ> MakeSEQ(zynbIFC* ifc, const zynb_route_t& route, zynbPARAM_LIST* params);
  // The second-generation basic module (kind 18 and its variant bit).
  virtual std::unique_ptr<zyndcsZYN2> MakeZYN2(zynbIFC* ifc, const zynb_route_t& route);
  // The AO camera head (kind 8; the selector stamps the VIDAR variants).
  virtual std::unique_ptr<zyndcsAO> MakeAO(zynbIFC* ifc, const zynb_route_t& route);
  // The DADI camera (kind 16; "DADI0" adds the revision-0 bit), the ZODU
  // camera head with its external reference (volts; 0: internal) and the
  // GEOSNAP module (kind 13).
  virtual std::unique_ptr<zyndcsDADI> MakeDADI(zynbIFC* ifc, const zynb_route_t& route);
  virtual std::unique_ptr<zyndcsZODU> MakeZODU(zynbIFC* ifc, const zynb_route_t& route, double reference);
  virtual std::unique_ptr<zyndcsGEOSNAP> MakeGeosnap(zynbIFC* ifc, const zynb_route_t& route);
  // The temperature controller (kind 12).
  virtual std::unique_ptr<zyndcsTEC> MakeTEC(zynbIFC* ifc, const zynb_route_t& route);
  // The Sidecar ASIC module (kind 7) on the run-time parameter list.
  virtual std::unique_ptr<zyndcsSCA> MakeSCA(zynbIFC* ifc, const zynb_route_t& route, zynbPARAM_LIST* params);
  // The acquisition proxy of one acquisition module (zyndcsSrvFactory.cpp).
  virtual std::unique_ptr<zyndcsACQ> MakeACQ(const zyndcs_acq_cfg_t& cfg, zynbPARAM_LIST* params);
 private:
  // Steps of ParseArguments: the server dictionary, the -ld dictionaries
  // (-1 for an -ld without a name), the options of the last pass.
  void LoadServerDic_();
  int LoadExtraDics_(int argc, const char* const* argv);

  // ---- configuration ----
  // Steps of DetCfg: module settings read back into a working copy, the
  // configuration applied to modules, acquisition proxies and sequencers.
  void DetCfgReadModules_(zyndcs_detcfg_t& cfg);
  void DetCfgApplyModules_();
  // The AO heads' detector settings: read back into a working copy, and
  // applied from the current configuration (zyndcsSrvDetCfgAo.cpp).
  void DetCfgReadAo_(zyndcs_detcfg_t& cfg);
  void DetCfgApplyAo_();
  // The DADI cameras' detector settings (LISAi), the same two ways
  // (zyndcsSrvDetCfgDadi.cpp).
  void DetCfgReadDadi_(zyndcs_detcfg_t& cfg);
  void DetCfgApplyDadi_();
  void DetCfgApplyAcq_(const std::vector<int>& count, const std::vector<int>& first);
  int DetCfgDefaultReadMode_();
  // Applies the default setup file of the current read mode, when it names
  // one (going online). 0, or -1 with the text.
  int ReadModeSetup_();

  // ---- system build-up ----
  // Steps of ConfigureSystem.
  int BuildInterfaces_(zyndcs_syscfg_t& cfg);
  int BuildModules_(zyndcs_syscfg_t& cfg);
  int BuildSequencers_(zyndcs_syscfg_t& cfg);
  int BuildAcquisition_(zyndcs_syscfg_t& cfg);
  void DefineSeqParams_(const zyndcs_syscfg_t& cfg, int n, int asic);
  void CreateRtdDb_();
  void DeleteRtdDb_();
  // Looks whether the instance record and the display table can still be
  // found by their key files' names, and publishes one again elsewhere
  // when its name was taken from it (zyndcsSrvRecords.cpp).
  void RecheckRecords_();
  // Applies the preset keywords; the text of a failure is kept in `error`.
  void ApplyPresets_(zynbErrHeld& error);
  // The detector side without a detector configuration.
  void ResetDetector_();
  // Applies the default setup file of a system configuration (resolved
  // through CfgPath). 0, or -1 with the text.
  int DefaultSetup_(const std::string& name);
  // SysCfg from step 9 on: the new record replaces the running system.
  int Rebuild_(const zyndcs_syscfg_t& cfg);
  // Dispatch of the setup transaction.
  int SetupCLDC_(const char* key, const char* value, int* found);
  // Parts of the server-level keywords (zyndcsSrvSetupSrv.cpp): the
  // exposure base name, the indexed groups (name without indexes; 1 when
  // the group does not take the key) and the break settings handed to
  // every sequencer.
  int SetupBaseName_(const std::string& value);
  int SetupSubFrame_(const std::string& name, int index, const std::string& value);
  int SetupChip_(const std::string& name, int index, int output, const std::string& value);
  int SetupDrvLib_(const std::string& name, int index, const std::string& value);
  void ApplyBreakMode_();
  // Steps of the setup transaction (zyndcsSrvSetupSteps.cpp,
  // zyndcsSrvSetupWin.cpp, zyndcsSrvSetupPost.cpp); each takes the keywords
  // it applied out of the list and returns 0, -1 (text in ErrMsg()) or, for
  // SetupSysCfg_, -2 when the new system's detector configuration failed.
  int SetupLogging_(zynbPARAM_LIST& list);
  // DET.NAVRG, DET.CHOP.CYCSUM, DET.CHOP.CYCSYNC, DET.FRAM.PRC or DET.SETUP
  // differing from the run-time value stops every sequencer; the keywords
  // stay.
  int SetupRestart_(zynbPARAM_LIST& list);
  void SetupBinning_(zynbPARAM_LIST& list, SetupState_& st);
  void SetupSpread_(zynbPARAM_LIST& list);
  void SetupFirstDit_(zynbPARAM_LIST& list);
  int SetupDics_(zynbPARAM_LIST& list);
  int SetupSysCfg_(zynbPARAM_LIST& list);
  int SetupOpMode_(zynbPARAM_LIST& list);
  int SetupDetCfg_(zynbPARAM_LIST& list);
  // "DET.ACQ%d.HOST": a host of letters, digits, '.' and '-' (at most 63)
  // goes to the module's configuration; a launched process is relaunched
  // on it ("acquisition module %d error - %s").
  int SetupAcqHost_(zynbPARAM_LIST& list);
  int SetupReadMode_(zynbPARAM_LIST& list);
  int SetupSeqTiming_(zynbPARAM_LIST& list);
  int SetupChopSt_(zynbPARAM_LIST& list);
  int SetupSrvWinKeys_(zynbPARAM_LIST& list, SetupState_& st);
  int SetupSeqWinKeys_(zynbPARAM_LIST& list, SetupState_& st);
  // Acquisition windows (zyndcsSrvSetupWin.cpp): DET.ACQ.WIN.* and
  // "DET.ACQ%d.WIN.*" collected into the module requests (removed); the
  // modules fed by sequencer s (0-based) take their part of its window
  // `seq`, whose given marks say which fields this setup gave or the
  // program changed (the binning likewise); requests not applied with a
  // sequencer's window go alone. AcqHwWin_ hands module i a hardware
  // window with its descriptors detached meanwhile. 0, or -1 with
  // "acquisition module %d error - %s".
  int SetupAcqWinKeys_(zynbPARAM_LIST& list, SetupState_& st);
  int SetupAcqFollow_(int s, const zyndcs_win_t& seq, bool binXDriven, bool binYDriven, int binX, int binY,
                      const SetupState_& st);
  int SetupAcqWinApply_(const SetupState_& st);
  int AcqHwWin_(int i, int x, int y, int nx, int ny);
  // AO camera sizes: from the sequencer request and binning, overridden by
  // DET.AOi.NX/NY (removed); only a changed size is set (zyndcsSrvSetupAo.cpp).
  int SetupAoDim_(zynbPARAM_LIST& list, SetupState_& st);
  // AO camera i (0-based) takes the sequencer size nx (ny) divided by the
  // binning where xFollows (yFollows), a size the setup named instead; only
  // what differs from the camera's size is set. 0, or -1 with
  // "AO camera %d - %s" (zyndcsSrvSetupAo.cpp).
  int SetupAoSize_(int i, bool xFollows, int nx, bool yFollows, int ny, int binX, int binY, const SetupState_& st);
  // After the run-time parameters: sequencer windows that changed (their
  // change marks) or a changed binning reach the AO cameras; the marks are
  // cleared (zyndcsSrvSetupPropagate.cpp).
  int SetupPropagate_(const SetupState_& st);
  int SetupSeqWinApply_(SetupState_& st);
  int SetupSrvWinApply_(const SetupState_& st);
  int SetupSeqFiles_(zynbPARAM_LIST& list);
  int SetupPass_(zynbPARAM_LIST& list);
  // The frame-type keywords (<base>.GEN, .STORE, .LOCAL, .EXPORT, .BREAK,
  // .WIN.STRX/STRY/NX/NY; base: the frame type's keyword or DET.FRAM<n>)
  // on the modules that produce the type (zyndcsSrvSetupFrame.cpp).
  int SetupFrames_(zynbPARAM_LIST& list);
  int SetupRegisters_(zynbPARAM_LIST& list);
  // Every acquisition module asking for a relaunch is launched again
  // ("acquisition module %d error - %s"; zyndcsSrvSetupPost.cpp).
  int SetupRelaunch_();
  // Launches the process of module i (0-based) again with its descriptors
  // detached meanwhile and attached again, also after a failure; 0, or -1
  // with "acquisition module %d error - %s".
  int AcqRelaunch_(int i);
  int SetupHdrKeys_(zynbPARAM_LIST& list);
  // Front ends: the list is parsed (`parsed` 0 gives the parser's text),
  // freed of detector indexes, applied, and the first keyword nobody took
  // reported.
  int SetupParsed_(zynbPARAM_LIST& list);

  // ==== boards/: defined in core/zyndcs/src/boards ====
 public:
  // ---- clock/bias and device actions (zyndcsSrvCldc*.cpp) ----
  // Module numbers n count from 1; 0 means every module where the action
  // allows it. Results 0, or -1 with the text in ErrMsg().
  int CldcEnable(int n);
  int CldcDisable(int n);
  int CldcDefault(int n);
  int CldcCheck(int n);
  int CldcCalibrate(int n);
  int CldcClearCalibration(int n);
  // Empty or null text: CldcDefault(n); otherwise n must be 1..NumCldc().
  int CldcRestore(int n, const char* text);
  // 1 after a voltage file (DET.CLDC.FILE) failed the check of its board;
  // the next file that passes clears it.
  int CldcVoltFail() const { return cldcVoltFail_; }

  // ---- clock/bias reports and commands (zyndcsSrvCldcReport.cpp,
  //      zyndcsSrvCmdCldc.cpp, zyndcsSrvCmdCldcBoard.cpp,
  //      zyndcsSrvCmdCldcSave.cpp) ----
  // The reports empty `out` first and append within its capacity (a cut
  // reply carries the reply's truncation mark). A standard board (kind 3 in
  // the low 16 bits) lists at most 20 DC entries.
  //
  // Voltages: the set values of `module` (no hardware access); a null
  // module gives an empty text.
  void Voltages(const zyndcsCLDC0* module, zynbReply& out);
  // Snapshot: the measured DC values of voltage module n (1..NumCldc(),
  // CldcFn(n - 1)); a firmware board on a real link answers its procedure
  // 0x20001 instead. Telemetry: measured against set values, clocks and DC
  // entries. Both read the hardware and clear the module's change mark
  // (VoltChanged). 0 (a missing module: empty text), or -1 with "no
  // controller instance", "no CLDC module configured", "CLDC module index
  // out of range [1,%d]" or the module's text.
  int Snapshot(int n, zynbReply& out);
  int Telemetry(int n, zynbReply& out);
  // Decodes a procedure reply of `length` bytes: codes 0x20001 and 0x60004
  // (a count, then items of name[32], unit[8], float value, 32-bit flags:
  // "%s: %.6f %s (flags=0x%08x)", lines joined by newlines, only items the
  // reply holds whole). `swap` non-zero: the 32-bit fields are in the other
  // byte order. The other codes go to the layouts of zyndcsRpcText.h;
  // a code without a layout gives a hexadecimal dump of the reply.
  void RpcTranslate(const void* payload, size_t length, int code, int swap, zynbReply& out);
  // "cldc", "vget", "tel", "restore" (zyndcsSrvCmdCldc.cpp); "telchan",
  // "teldata", "dacchan", "clkmon" on the controller's clock/bias boards
  // (zyndcsSrvCmdCldcBoard.cpp); "sv", "sverr" (zyndcsSrvCmdCldcSave.cpp,
  // trusted words: they write files where the client says).
  int ExecCldc_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecVget_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecTel_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecRestore_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecTelChan_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecTelData_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecDacChan_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecClkMon_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecSaveVoltages_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecSaveErrVoltages_(zynb_cmd_handle_t& handle, zynbReply& reply);

  // ==== sequencer/: defined in core/zyndcs/src/sequencer ====
 public:
  // ---- sequencer actions (zyndcsSrvSeq*.cpp) ----
  // Sequencer numbers n count from 1, 0 meaning every sequencer; i is
  // 0-based. Results 0, or -1 with the text in ErrMsg(). Sequencers that
  // share a positive back-plane number and have the back-plane sync flag
  // are "partners": the hardware starts, stops, breaks and triggers them
  // together, so an action runs once and marks the partners.
  //
  // Sequencer i: the ASIC module i when the controller holds ASIC modules,
  // else the sequencer module i; null without a controller or outside
  // 0..NumSeq()-1. CldcFn is the same look-up for the clock/bias modules.
  zyndcsSEQ0* SeqFn(int i) const;
  zyndcsCLDC0* CldcFn(int i) const;
  // Sequencers and clock/bias modules the actions iterate (the build-up
  // sets both; an ASIC system counts its ASIC modules for both).
  int NumSeq() const { return numSeq_; }
  int NumCldc() const { return numCldc_; }
  // Starts sequencer n (or all) with the camera heads on it and the
  // acquisition processes it feeds; without `start` the sequencers are
  // stopped first. `delay` (seconds) delays the acquisition restart.
  int SeqStart(int n, const timeval* start, double delay);
  // Stops sequencer n (or all) with its heads and processes; goes on after
  // failures and reports the first.
  int SeqStop(int n);
  // The hardware start and stop (with the time-stamp units that start with
  // the sequencers). A stop without `force` does nothing while idle; with
  // break mode on it breaks and waits for the idle state first.
  int SeqStartSync_(int n);
  int SeqStopSync_(int n, int force);
  // Runs `hook` (AtStart, AutoStart, AtStop, AfterStop) on the AO heads
  // of sequencer n's board index (n = 0: every head). `all`: every head is
  // called and the first failure reported, later ones only logged; else the
  // first failure ends it. "AO camera %d failure - %s" (zyndcsSrvSeqAo.cpp).
  int SeqAoHook_(int n, int (zyndcsAO::*hook)(), bool all);
  // The same for the DADI cameras of sequencer n's board index, with
  // `format` ("DADI %d failure - %s" or "DADI camera %d failure - %s")
  // naming the failing camera (zyndcsSrvSeqDadi.cpp).
  int SeqDadiHook_(int n, int (zyndcsDADI::*hook)(), bool all, const char* format);
  int SeqPause(int n);
  int SeqContinue(int n);
  int SeqTrigger(int n);
  int SeqBreak(int n);
  int SeqWait(int n, int event, int timeout, int period);
  // Break time-out that applies to sequencer n (or all), whole seconds; 0
  // means none.
  int SeqBreakTmo_(int n);
  // 1 when sequencer n (every sequencer for 0) neither waits nor runs.
  int SeqIdle(int n);
  // 1 when every sequencer waits for a trigger.
  int SeqWaiting();
  int SeqDwellTime_(int n, int factor, int add);
  // Window of sequencer i (0-based); fields not given keep the current ones.
  int SeqWin_(int i, zyndcs_win_t win);
  // Clock-pattern file of sequencer n (or all); "none" or empty: no file.
  int SeqClkFile_(int n, const char* name);
  // Loads a program file into `seq` (null name: its current file again)
  // and applies what the program defines.
  int SeqPrgFile_(zyndcsSEQ0* seq, const char* name);
  // Applies the pending SELEX configuration of every connected sequencer
  // module of the controller with SELEX enabled (end of the setup
  // transaction): the readout window from the column groups and rows, the
  // packets shifted out, the configured mark. "sequencer %d error - %s".
  int SlxCfg_();
  // After a program load: the window-from-setup marks and payload of the
  // acquisition proxies from the program's keyword list (a given
  // DET.ACQi.PAYLOAD is taken out of it). "invalid payload <%s> for
  // acquisition module %d" for a payload that is not a number of 0 or more.
  int ProxiesFromProgram_(zyndcsSEQ0& seq);
  // The program file setting of sequencer n (or all), DET.SEQ.PRGFILE:
  // "NONE"/"none"/"None" clears the program; another name is resolved with
  // CfgPath and loaded at once while the sequencer is connected, or kept
  // for the next online otherwise. A sequencer with automatic stop is
  // stopped first.
  int SeqPrgFileKey_(int n, const char* name);
  // Break mode (DET.SEQ.BREAK) and its time-out in seconds
  // (DET.SEQ.BREAKTMO, 0: each sequencer's own); off and 10 by default.
  int SeqBreakMode() const { return seqBreak_; }
  int SeqBreakTimeout() const { return seqBreakTmo_; }

  // ---- command handlers ----
  // "Start" and "Stop" (QOR): every sequencer with what it feeds
  // (zyndcsSrvCmdStart.cpp).
  int ExecStart_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecStop_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // Sequencer inspection (zyndcsSrvCmdSeqInspect.cpp) and program
  // simulation (zyndcsSrvCmdSeqSim.cpp) commands.
  int ExecGetPat_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecGetSeq_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecCheckSeq_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecCheckPat_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecMinPulse_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecPulseCnt_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecPrgInit_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecPrgRun_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecPrgStep_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // Sequencer reports (zyndcsSrvSeqReport.cpp), sequencer module n from 1:
  // the listing of pattern `pattern` as read back, with a bit ruler; the
  // program read back, listed whole (mode -1), main (0) or subroutine n,
  // then its execution time. 0, or -1 with the text in ErrMsg().
  int GetPat(int n, int pattern, std::string& out);
  int GetPrg(int n, int mode, std::string& out);
  // The server's program emulator, bound to one sequencer (null: none).
  const zyndcsSEQ_EMU* SeqEmu() const { return seqEmu_.get(); }
  // Sequencer control and program file commands (zyndcsSrvCmdSeq.cpp,
  // zyndcsSrvCmdSeqFile.cpp), the parameter list of the programs and
  // script debugging (zyndcsSrvCmdSDebug.cpp).
  int ExecSeq_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecSeqWait_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecCheckTim_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecPatClk_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecDwellTime_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecLdSeq_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecLdClk_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecSaveClk_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecPrgParam_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecSDebug_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // Checks a trigger period (seconds) against sequencer module n (from 1):
  // the module must be in trigger mode, and the program's shortest interval
  // between two synchronisation points (MinPulse of bit 60, whole ns) must
  // be shorter than the period (whole microseconds) minus 1 us. 0, or -1
  // with the text in ErrMsg().
  int CheckTriggerPeriod(int n, double period);
  // The capture file of the script programs' debugging output ("sdebug";
  // null while off).
  const zynbTMPFILE* SeqDebugFile() const { return seqDebug_.get(); }
 protected:
  int SeqEmuBind_(zyndcsSEQ* seq, int keep, zynbReply& reply);
  int SeqSimRun_(zynb_cmd_handle_t& handle, zynbReply& reply, int keep);
  // patclk and dwelltime: stops sequencer n (0: all), applies `change` to
  // each addressed one and reloads the programs they have; the reply is
  // set either way.
  int SeqTimingChange_(int n, zynbReply& reply, const std::function<int(zyndcsSEQ0&)>& change);

  // ==== devices/: defined in core/zyndcs/src/devices ====
 public:
  // Hand an action text to a device; the device writes its reply.
  int ShutterAction(int n, const char* action, std::string& reply);
  int TecAction(int n, const char* action, std::string& reply);
  int GeosnapAction(int n, const char* action, std::string& reply);
  int SelftestShutter(int n);
  int SelftestPreamp(int n);
  int SelftestSca(int n);
  int SelftestAdc(int n);
  int SelftestSeq(int n);
  int SelftestCldc(int n);

  // ---- command handlers ----
  // AO camera sensors, front ends and clocks: "aoreset", "aoshift",
  // "aoclk" (zyndcsSrvCmdAo.cpp).
  int ExecAoReset_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecAoShift_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecAoClk_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "aogain [idx|-module <idx>] <quadrant> <value>" (zyndcsSrvCmdAoGain.cpp).
  int ExecAoGain_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "tsu [idx|-dev <idx>] <start [now|at <time>|in <time>]|stop|trigger|
  // config|cvt>" (zyndcsSrvCmdTsu.cpp).
  int ExecTsu_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // Engineering access: "rdaddr", "wraddr", "testaddr", "ior", "iow"
  // (zyndcsSrvCmdEng.cpp); "rpc", "ld", "task", "iotest", "checkdev"
  // (zyndcsSrvCmdEng2.cpp). Device selection: "-dev N", a word "devN", or
  // device 1.
  int ExecReadAddr_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecWriteAddr_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecTestAddr_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecIor_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecIow_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecRpc_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecLd_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecTask_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecIoTest_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecCheckDev_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // Sidecar ASIC register access "scard" and "scawr" (zyndcsSrvCmdSca.cpp).
  int ExecScaRead_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecScaWrite_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // The diagnostic of idle interface device `dev` (0-based) as text in
  // `out`, errors included ("Device: busy" for a connected one); leaves the
  // interface offline with its board-skip setting and listener restored
  // (zyndcsSrvCheckDev.cpp). Returns 0.
  int CheckDev(int dev, zynbReply& out);
  // The converter report of module `idx` (1-based; 0: all). "no controller
  // instance", "ADC module index out of range [0,%d]"; "adcinfo [idx|-module
  // <idx>]" (zyndcsSrvAdcInfo.cpp).
  int AdcInfo(int idx, zynbReply& out);
  int ExecAdcInfo_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // One DET.ADC setup key on one converter module (key without module
  // number, indexes after it): the pre-processor keys stop the running
  // sequencers before a change; the others go to the module's table.
  // 0, or -1 with the module's text in `text` (zyndcsSrvSetupAdc.cpp).
  int SetupAdcKey_(zynbMOD* mod, const std::string& name, const std::vector<int>& idx, const char* value,
                   int* found, std::string& text);
  // Operations on every video converter (zyndcsSrvAdcWire.cpp). LED and
  // Update never fail. AdcClear_ resets the data chains after a sequencer
  // stop: `stopped` empty means all converters in the controller's
  // converter order, else those on the positive back plane of a stopped
  // sequencer (0-based indexes); 0, or -1 with "error clearing ADC-module".
  void AdcLED_(int on);
  int AdcClear_(const std::vector<int>& stopped);
  void AdcUpdate_();
  // The setup list's DET.ADCi.PPNX/PPNY, taken out of `list` together:
  // a changed frame size stops the sequencers and goes to PPDim
  // (zyndcsSrvSetupAdc.cpp). 0, or -1 with the text in ErrMsg().
  int SetupAdcDim_(zynbPARAM_LIST& list);
  // "shutter [-module <idx>] <action>" (module 1 by default) and "rstdev"
  // (zyndcsSrvCmdDev.cpp).
  int ExecShutter_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecResetDev_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "tec [-module <idx>] <action>": TecAction, every controller by default
  // (zyndcsSrvCmdTec.cpp).
  int ExecTec_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // "geosnap [-module <idx>] <action>": GeosnapAction, every module by
  // default; "sensrst [idx|-module <idx>] <function>": the sensors of the
  // ZODU heads (zyndcsSrvCmdCam.cpp).
  int ExecGeosnap_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecSensReset_(zynb_cmd_handle_t& handle, zynbReply& reply);

  // ==== acquisition/: defined in core/zyndcs/src/acquisition ====
 public:
  // Distributes the chips of `cfg` over `numAcq` acquisition modules:
  // count[m] chips from chip first[m] (0-based, -1 none) for module m.
  // Automatic chips (ACQIDX 0) are spread evenly from the current module
  // to the last; explicit indexes must not decrease, and none may follow
  // once the spreading moved on by itself. A module without chips gets
  // count 1 and first -1 (first 0 when the only chip is automatic: every
  // module reads it). Both arrays hold numAcq entries. 0, or -1 for an
  // invalid mapping.
  static int ChipMap(int numAcq, const zyndcs_detcfg_t& cfg, int* count, int* first);
  // ChipMap over this system's acquisition modules; "invalid chip mapping".
  int AcqChipMap_(int* count, int* first, const zyndcs_detcfg_t& cfg);
  zyndcsRTD* RtdDb() const { return rtdDb_.get(); }

  // ---- acquisition proxies and their actions ----
  // The order in which going online and process changes visit the
  // proxies: first those whose connect setting is 0, then the others, each
  // group in index order. Entry k is a 0-based proxy index.
  const std::vector<int>& AcqOrder() const { return acqOrder_; }
  // Proxy numbers n count from 1, 0 meaning every proxy; i is 0-based.
  // Results 0, or -1 with the text in ErrMsg() ("acquisition module index
  // out of range [0,%d]", "acquisition module %d - %s", the exposure
  // guard's text).
  //
  // AcqStart/AcqStop start or stop the acquisition of every addressed
  // proxy whose process is launched; AcqStart(0) also hands them one common
  // sequencer start time, AcqStop forgets that the feeding sequencer ran.
  int AcqStart(int n);
  int AcqStop(int n);
  // Stops the sequencer that feeds proxy i; 0 outside ONLINE.
  int AcqStop_(int i);
  // Changes the process of proxy n (or all): no name, "", "none", "null",
  // "delete", "del" remove it, "relaunch" starts the current one again
  // (any case), any other name selects that process. Outside ONLINE only
  // the name changes; ONLINE the process is launched at once (the feeding
  // sequencer stopped first). AcqProc also hands the pre-processor
  // parameters on.
  int AcqProc_(int n, const char* name);
  int AcqProc(int n, const char* name);
  // True when an AcqProc name selects a program (not a removal or a
  // relaunch of the current one).
  static bool AcqProcSelects(const char* name);
  // Switches burst mode where it differs (feeding sequencer stopped first).
  int AcqBurst_(int n, int mode);
  // Mosaic position of proxy i among the proxies fed by its sequencer: the
  // number of distinct chip columns and rows they cover and the 1-based
  // column and row of proxy i's chip. Always 0.
  int AcqWinMap_(int i, int* columns, int* rows, int* column, int* row);
  // 1 when `param` names a run-time parameter whose stored value differs
  // from the one given, else 0.
  int AcqCheckRestart_(zynbPARAM* param);
  int SelftestAcq(int n);
  // Report of proxy idx (0: all, separated by a blank line) for "acqinfo".
  int AcqInfo(int idx, std::string& out);
  // Starts the real-time display of acquisition module `module` (from 1).
  int Rtd(int module);
  // Main-loop descriptors of a proxy's process: detached, or attached again
  // (a failed attach puts the socket server's text in ErrMsg() and goes
  // on; the result is 0 or -1 for that).
  void AcqDetach_(zyndcsACQ* acq);
  int AcqAttach_(zyndcsACQ* acq);
  // Steps of the transitions: launches every proxy in AcqOrder() (going
  // online; "acquisition module %d error - %s"), and takes every proxy
  // down (off, standby; failures are logged only, with `ringLine` also as
  // "OFF-command failed: ..." in the log ring).
  int AcqLaunch_();
  void AcqDown_(int ringLine);
  // Hands every proxy's process the run-time parameters (going online;
  // "acquisition module %d - %s").
  int AcqParams_();
  // A readable descriptor of a proxy (FdCB): its command or error handler
  // runs; a descriptor the proxy no longer holds afterwards, or whose error
  // handler failed, is detached. 1 when `fd` belonged to a proxy.
  int AcqFdEvt_(int fd);
  // Shutdown's part: descriptors detached, every proxy deleted.
  void AcqShutdown_();
  // Command handlers (zyndcsSrvCmdAcq.cpp).
  int ExecAcq_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecAcqProc_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecAcqCmd_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecAcqInfo_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecRtd_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecDataKill_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecDiskCreat_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecDiskDel_(zynb_cmd_handle_t& handle, zynbReply& reply);

  // ---- FITS header preparation, exposure commands and the transfer statistics ----
  // Transfer statistics of acquisition module idx (from 1; 0: every module,
  // separated by a blank line) for "statistics": times of network,
  // post-processing, file, disk, close and FITS, the speeds and the total.
  // 0, or -1 with "acquisition module index out of range [0,%d]".
  int Statistics(int idx, std::string& out);

  // ---- reports ----
  // "ACQ %d: <status>", the data protocol version when connected, host,
  // process id and ports of proxy i (from 0), appended to `out`.
  void AcqHeader_(int i, zyndcsACQ& acq, std::string& out);
  // A data client's description as the acquisition report shows it: " -
  // server" after one whose process id is `serverPid`; a leading "!" (and a
  // "~" after it) dropped, "unknown" put before an "@" that then opens it;
  // cut so that the text stays within 255 characters.
  static std::string DataClientText_(std::string_view description, int serverPid);

  // ==== exposure/: defined in core/zyndcs/src/exposure ====
 public:
  // ---- frame services of the service interface ----
  // FrameHandler counts the frame and calls FrameHandlerCB; FitsMerger
  // attaches the dictionary to the header and calls FitsMergerCB; both under
  // the exposure lock with SIGALRM unblocked for the call
  // (zyndcsSrvFrameHook.cpp). The default hooks log at verbose level 2 and
  // hand the frame (Process) or header (MergeFits) to the installed exposure
  // driver while its sequence steps on or it always processes; else they
  // return 0. The driver's -1 and -4 come back with its error text in
  // `errText`; other results pass unchanged.
  int FrameHandler(void* frame, zyndcs_finfo_t* finfo, std::string& errText) override;
  int FitsMerger(zynbFITS* header, std::string& errText) override;
  virtual int FrameHandlerCB(void* frame, zyndcs_finfo_t* finfo, std::string& errText);
  virtual int FitsMergerCB(zynbFITS* header, std::string& errText);

  // The exposure record and the text of its last status or failure.
  zyndcsEXP& Exposure() { return *exp_; }
  const std::string& ExpStatusText() const { return expStatusText_; }
  // Exposure status names in the profile's wording (zyndcsSrvExpStatus.cpp):
  // of a status code, and of the current exposure's status. Once the
  // exposure has ended (completed, stopped, failed, aborted) and its modules
  // lost frames, the current status says how many after the name
  // ("success - 12 frames lost"): the answer of DET.EXP.STATUS and "wait".
  // Event clients get the bare name (EXP1_status), and codes stay as they are.
  std::string ExpStatus2String(unsigned status) const;
  std::string ExpStatusString() const;
  // Frames the acquisition modules of the running or last exposure lost
  // (the sum of their DET.ACQi.LOST).
  uint64_t ExpFramesLost() const;
  // When the transfer of a module of the running or last exposure was
  // switched off before that module's end and the module did not store
  // every frame the exposure's setup asked for: "transfer switched off
  // before the exposure ended - <n> files written", <n> the files the
  // exposure announced; otherwise (every file written) empty.
  std::string ExpTransferOff() const;
  // The server's FITS header and its reserved blocks (FRAM.NUMBLOCK).
  zynbFITS& FitsHeader() { return fitsHeader_; }

  // Prepares the exposure header (PrepareFits) and writes it behind the
  // primary cards and the chip keywords to `file`, one 80-character card
  // per line (zyndcsSrvFitsDump.cpp): names beginning with "." or "/" as
  // they are, other names in the data directory; null or empty: the
  // current exposure's path with ".hdr". The file is replaced as a whole
  // or not at all (ReplaceNamedFile). 0, or -1 with the text ("failed to
  // write header - <the writer's reason>", a refused card).
  int DumpFits(const char* file);

  // The exposure guard: 0 while changes are allowed; -1 with "exposure
  // driver is still active", "an exposure is still pending" or "an
  // exposure is still active" while DET.EXP.SECURE is T (not in the error
  // sub-state).
  int CheckExp();

  // ---- exposure bookkeeping read by the reports ----
  // RemainingTime(), TimeElapsed(): see the exposure-events block.
  // FramesProcessed(), SizeRecorded(): see the frame-handling block.

  // ---- exposure events, status, waiting clients and the stepped test mode ----
  // (zyndcsSrvExpEvt.cpp, zyndcsSrvExpStatus.cpp, zyndcsSrvExpWait.cpp,
  // zyndcsSrvExpStep.cpp; TimerCB in zyndcsSrvTimer.cpp). Main-loop thread.
  //
  // HandleExpEvt: called by the main loop when the exposure record's readFd
  // is readable. Reads one event and handles it: status events are combined
  // over the acquisition modules into the exposure status, waiting clients
  // answered, files counted, the exposure file list closed at the end,
  // EXP1_status / EXP1_newFile / SYS_alarm published (PublishExpEvent);
  // error-log texts go to ErrLogEvent, autoguider events to AgEvent; a lock
  // event (type 8) gives the sending thread the server alone until its
  // unlock event (type 16). Events that arrive while the main loop waits
  // (for the unlock, or for the record's lock held by a writer) are kept
  // and handled in order afterwards: none is lost, and a writer blocked on
  // a full channel while holding the record's lock is drained. Events the
  // channel kept for a writer stopped while it was full (zyndcsEXP::Kept)
  // are all handled before it returns. 0; -1 after
  // a channel error ("exposure event error - %s", fatal error event, the
  // main loop is stopped).
  int HandleExpEvt();
  // Sets the exposure status: sub-state active when an exposure starts
  // running, back to idle when it stops; publishes the new status with
  // `message` as alarm (null: none). Nothing when the status is unchanged.
  void ExpStatus(unsigned code, const char* message = nullptr);
  // Parks command client `fd` until the exposure ends on the acquisition
  // modules of `mask` (bit n: module n from 0; 0: the whole exposure). 0,
  // or -1 with "invalid waiting client" or "maximum number of waiting
  // clients has been reached" (16 parked). The answer is that of the
  // request of `fd` being served now (one client may park several).
  int ExpAddWait(int fd, int mask);
  // Seconds since the exposure started while it is active (not in the
  // error sub-state), else the time it took; seconds left of the expected
  // exposure time (negative once over), 0 when none is active.
  double TimeElapsed() const;
  double RemainingTime() const;
  // The last file produced (DET.EXP.LASTFILE) and the files produced since
  // start-up.
  const std::string& LastFile() const { return lastFile_; }
  unsigned FilesSaved() const { return fitsSaved_; }
  // Counters of recordings that ended completed, failed or aborted.
  unsigned RecCompleted() const { return recCompleted_; }
  unsigned RecFailed() const { return recFailed_; }
  unsigned RecAborted() const { return recAborted_; }
  // Autoguider hook: every type-2 event with its module (from 0), offsets,
  // mapped error code and text (empty without error). Returns 0 by default.
  virtual int AgEvent(int instance, zyndcs_2ag_t offsets, int error, const char* message);
  // The stepped test mode (the record's mode 2): ExpStart calls
  // ExpStepInit_ instead of setting the status integrating ("no controller
  // instance" without a controller; status starting). Each status query
  // (Query, on the timer) calls ExpPoll, which runs one step of
  // ExpStateHandler_: starting -> wiping -> (sequencers waiting) integrating
  // with a sequencer trigger -> (sequencers waiting) reading with the
  // acquisition processes' simulation resumed and a trigger. A failing step
  // aborts the exposure and marks it failed.
  void ExpPoll();
  int ExpStepInit_();
  int ExpStateHandler_();
  int ExpStepWiping_();
  int ExpStepIntegrating_();
  int ExpStepReading_();
  int ExpStepTriggered_(int unused);
 private:
  int ExpNextEvt_(zyndcs_expevt_t& evt);
  int ExpDispatch_(zyndcs_expevt_t& evt);
  int ExpChannelError_(const std::string& text);
  int ExpHandshake_();
  // Ends the cancel of lock requests that a stopped transfer set
  // (zyndcsEXP::lockCancel) once none of them can be left - none unread in
  // the channel, none in the backlog - and takes back the acknowledgements
  // posted for nobody; else it stays for the next call. Main loop, at every
  // exposure start and status update (zyndcsSrvExpStart.cpp).
  void ExpLockCancelEnd_();
  int ExpDrainOne_();
  void ExpApplyMasks_(const zyndcs_expevt_t& evt);
  int ExpEnded_();
  int ExpStatusEvt_(zyndcs_expevt_t& evt);
  void ExpAgEvt_(zyndcs_expevt_t& evt);
  void ExpIdle_();
  void ExpAnswer_(zyndcs_wait_t& slot, const std::string& text);
  int MergeList_();
 public:
  // ---- exposure start, end, abort, pause and continue ----
  // (zyndcsSrvExpStart.cpp, zyndcsSrvExpSelect.cpp, zyndcsSrvExpEnd.cpp;
  // CheckExp: zyndcsSrvCheckExp.cpp). Main-loop thread or service lock.
  // Results 0, or -1 with the text in ErrMsg().
  //
  // RecStart: the start command's entry. Keeps `id` (cut at 63 characters)
  // as the exposure id, asks CheckExp, refuses in the error sub-state
  // ("system is in error state"), prepares the server's FITS header and
  // calls ExpStart(0, start); afterwards ExpCountDownCB (non-zero: -1, the
  // exposure keeps running). When ExpStart fails after it had started
  // modules, what those modules report of their part is handled before
  // the answer (ExpSettleUndone_): a module that failed meanwhile has put
  // the system into the error sub-state by the client's next command.
  int RecStart(const char* id, double start);
  // Starts an exposure on the acquisition modules of `mask` (0: all
  // launched modules; bit n: module n from 0) and the sequencers that feed
  // them. `start` above 0: absolute start time, seconds since the epoch;
  // otherwise now. A start that fails once a module has started stops every
  // module it started again (none stays active) and removes the exposure
  // file list; texts "acquisition module %d error - %s" and the refusals
  // of the exposure start.
  int ExpStart(int mask, double start);
  // End (finish the current frame and keep what was taken) on module n
  // (from 1; 0: all), abort on the modules of `mask` (0: all), pause and
  // continue (sequencer n from 1, 0: all; the acquisition modules always
  // all). The final status of an ended or aborted exposure comes with the
  // modules' events; a pending exposure is aborted at once.
  int ExpEnd(int n);
  int ExpAbort(int mask);
  int ExpPause(int seq);
  int ExpCont(int seq);
  // The expected exposure time (record's expTime, whole seconds): the
  // longest DET.SEQi.EXPTIME rounded, times the largest break count of a
  // stored INT or STDEV frame type, plus 1; unchanged while no sequencer
  // has an exposure time above 0 or without a controller.
  void ComputeExpTime_();
  // Hooks: ExpStartCB runs before the sequencers stop (non-zero cancels
  // the start with the hook's text in ErrMsg()); ExpCountDownCB runs after
  // a successful RecStart. Both return 0 by default.
  virtual int ExpStartCB();
  virtual int ExpCountDownCB();
  // Steps of ExpStart (zyndcsSrvExpSelect.cpp): the launched modules that
  // `mask` selects, ascending (-1 for a selected module whose exposure is
  // still active); the sequencers (0-based) that the exposure must start;
  // the naming step (new sequence number); the modules' share of the file
  // names (true when one keeps its frames locally: the exposure has a file
  // list); the check of the names the exposure will make (ExpNamesCheck_);
  // the exposure file list (opened when `list`; dropped = closed and
  // removed); the roll-back that stops the modules in `started`.
  int ExpSelectModules_(int mask, std::vector<int>& selected);
  std::vector<int> ExpSelectSeq_(const std::vector<int>& selected);
  int ExpNaming_();
  bool ExpShareNames_(const std::vector<int>& selected);
  // The exposure's list file: "<Path()>.lst", "<Path()>%04d.lst" of the
  // sequence number for naming 2 and 3.
  std::string ExpListName_() const;
  // Every name the exposure will make that is known before it starts (the
  // list file when `list`, each module's files, the merged file of each
  // header or multi-extension file with kept frames), each as the version
  // of a taken name that its writer will take (zyndcsExpFiles.h), must be
  // announced whole: 0, or -1 with "cannot start exposure - file name
  // longer than 255 characters (<n>): <name>", the name given (or "...
  // (<n>) in the data directory: <name below it>"; a text longer than the
  // server's error text keeps loses the end of the name).
  int ExpNamesCheck_(const std::vector<int>& selected, bool list);
  // 0, or -1 when the list's name taken (a version of a taken name) is too
  // long to pass to the merger: the list is removed again.
  int ExpListOpen_(bool list);
  void ExpListDrop_();
  // Stops the exposure of every module in `started` again and keeps them
  // in expUndone_ for ExpSettleUndone_.
  void ExpUndoStart_(const std::vector<int>& started);
  // Reads and handles the exposure events until every module in
  // expUndone_ has reported how its part ended (or none comes within the
  // reply time-out of the acquisition links), then forgets them.
  void ExpSettleUndone_();

  // ---- FITS header preparation, exposure commands and the transfer statistics ----
  // (zyndcsSrvFitsPrep.cpp, zyndcsSrvFitsPrepDev.cpp, zyndcsSrvCmdExp.cpp,
  // zyndcsSrvCmdFrame.cpp, zyndcsSrvStatistics.cpp). Main-loop thread.
  //
  // PrepareFits rebuilds the exposure header (Exposure().header) from
  // nothing: dictionary ids, identification, the observation date of the
  // header keyword list, the file format, the interface devices and their
  // boards, read mode and exposure handling, the acquisition modules, the
  // setup parameters marked for FITS, the break switch; then the
  // application's header (Exposure().appHeader) when it holds cards. It
  // stores DET.SEQ1.DIT of the setup in Exposure().dit and takes DATE-OBS,
  // MJD-OBS, DATE and EXPTIME out of the header keyword list. `telemetry`
  // non-zero asks for fresh clock/bias telemetry where the controller
  // module cards need it. 0, or -1 with the header's text in ErrMsg(); the
  // cards added before a failure stay.
  int PrepareFits(int telemetry);
  // The command handlers: "start"/"RecStart", "end"/"RecStop",
  // "abort"/"RecAbort", "pause", "cont", "wait"/"RecWait", "frame",
  // "getframes", "statistics".
  int ExecExpStart_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecExpEnd_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecExpAbort_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecExpPause_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecExpCont_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecWait_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecFrame_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecGetFrames_(zynb_cmd_handle_t& handle, zynbReply& reply);
  int ExecStatistics_(zynb_cmd_handle_t& handle, zynbReply& reply);
  // The post-processing switch (DET.EXP.POSTPROC).
  int PostProcEnabled() const { return srvSetup_.postProc; }
 protected:
  // ---- file merger (zyndcsSrvMerge*.cpp) ----
  // Starts the merger-event relay, registers it with the watchdog and
  // aligns the merge list with its log and the slots; failures are only
  // logged. Always 0.
  //
  // No merge starts before the relay stands: it tells so ("!mrgexit: 0
  // <process group>", zyndcsMrgEvt.h) once it has looked at every slot, so
  // that each status a merge writes after its start is a change the relay
  // announces. Until then queued lists stay pending and a "merge" command
  // of a client is parked; the stand starts the queue, then the parked
  // merges in their order, each client answered with its merger number or
  // the failure. A relay that cannot be started, or ends before it stands
  // and is not started again at once, fails what waits for it with the
  // reason ("file-merger interface not launched - %s", "file-merger
  // interface (pid = %d) ended (%s)"). Merges wait for no relay where none
  // can reach the server: with the core shell in place of the socket-server
  // loop (-bshell), and after "merge -delete" (no relay until "merge
  // -reset"); a merge process makes its slot when none stands there.
  virtual int MergeInit();
 public:
  // Stops the relay and removes the four slots; with `restart` starts the
  // relay again. 0.
  virtual int MergeReset(int restart);
  // Starts a merge of list file `name` on merger 1..4, or on the first
  // free one when `merger` is 0 or less: the merger number, or -1 with the
  // text ("invalid list file <%s>", "merger <%d> is still busy", "no free
  // merging process", the slot's text, the start's text). The merge
  // program is started by argument words, never through a shell. A failure
  // notes in mergeStartFailed_ the merger it failed on: the free one taken,
  // or one whose slot cannot be reached for good (no key, another program's
  // object at its key), or a relay that is down (the reason); 0 when the
  // merger is busy or not made yet or the relay does not stand yet, a
  // failure that passes (mergeAwaitsRelay_ tells the last one: the relay
  // runs and is still starting).
  virtual int MergeStart(const std::string& name, int display, int merger, int cleanup);
  // Asks merger 1..4 to stop. 0, or -1 with the text.
  virtual int MergeStop(int merger);
  // The status code of merger 1..4 (0 with "idle" when its lock cannot be
  // taken); with `text` also its status text. -1 with the text. A merger
  // on which a queued merge could not start reads 256, "failed", until the
  // next merge starts on it.
  virtual int MergeStatus(int merger, std::string* text);
  // The message of merger 1..4 into `text`. 0, or -1 with the text.
  virtual int MergeMsg(int merger, std::string& text);
  // Starts the first pending entry of the merge list; it stays pending
  // only while its merger is busy or its slot not made yet. An entry that
  // cannot start for any other reason fails at once, with the reason
  // (MergeNotStarted_), and the next pending entry is tried.
  virtual int MergeNext();
  // The merge process's command-line words (program name first) for list
  // `name` on slot 0..3 under the current settings: the name is one word,
  // DET.MERGE.ARG is split at blanks. 0, or -1 with the text when the line
  // written out would exceed 511 characters.
  int MergeWords(const std::string& name, int slot, int display, int cleanup, std::vector<std::string>& words);
  zyndcsMRGLIST& MergeList() { return mergeList_; }
  // The running relay's process id (the group its stand names); 0: none.
  int RelayPid() const { return mergerPid_; }
  // Test seam: whether connection `fd` is held by the relay process `pid`
  // (false with the reason). Unset, the kernel's socket tables decide
  // (zynbPeerHeldBy); a test that speaks as the relay on a descriptor of
  // its own sets it.
  std::function<bool(int fd, int pid, std::string& why)> relayConnectionHeldBy;
  // "merge ..." (zyndcsSrvCmdMerge.cpp).
  int ExecMerge_(zynb_cmd_handle_t& handle, zynbReply& reply);
 protected:
  // Reloads the merge list from the merge log and updates it from the
  // slots. 0, or -1 with "unable to align merger-list - %s".
  int MergeAlign();
  // Starts the relay with `line` (log, watchdog); logs a failure, which
  // becomes relayDown_. The new relay does not stand yet.
  void MergeRelayStart_(const std::string& line);
  // The stand line of process group `group` (0: none named) on connection
  // `fd`: the running relay stands when the line names its group and comes
  // on a command connection that the relay process itself holds (a client
  // that learnt the relay's pid from a refusal is no relay), and no other
  // connection stood for it; that
  // connection is the relay's from then on. The pending queue (automatic
  // merging on), then the parked merges start. "" or the refusal, which
  // changes nothing (zyndcsSrvMergeRelay.cpp).
  std::string MergeRelayStands_(int group, int fd);
  // "" when a relay line other than the stand comes from the connection
  // the running relay stood on, else the refusal.
  std::string RelayLineRefusal_(int fd) const;
 public:
  // While the client connections fill the socket server's bound, the
  // connection of the running relay that has not stood yet is taken all
  // the same: idle clients must not keep the relay - and with it every
  // merge - out (the peer is looked up as its stand is).
  bool AcceptBeyondBound(int fd) override;
 protected:
  // No relay runs and none is starting (relayDown_ says why): the parked
  // merges fail with that reason, and, unless "merge -delete" stopped it,
  // the pending lists that waited for it on a free merger fail too.
  void MergeRelayLost_();
  // Parks client `fd`'s merge of list `name` until the relay stands: 0; -1
  // when the client cannot wait for a reply (no command connection of its
  // own: the error text stays MergeStart's), or with "maximum number of
  // waiting clients has been reached" (kMaxMergeParked waiting).
  int MergePark_(int fd, const std::string& name, int cleanup);
  // Client `fd` is gone: its parked merge is forgotten; when it was the
  // relay's connection, merges wait for the next relay's stand.
  void MergeForgetClient_(int fd);
  // Stops the relay, if one runs: SIGTERM, SIGKILL after a grace, reaped;
  // no relay process is left when it returns, whatever stage of its start
  // it was in. The server's destruction calls it too.
  void MergeRelayStop_();
  // Notes `pid`, a relay or merge process just started, as a maker of
  // slots: a half slot it leaves is the server's to remove (reset, end),
  // and the watchdog's clean-up line names it for a server that dies.
  void NoteSlotMaker_(int pid);
  // The server's end, after its relay was stopped: lets go of the four
  // slots as a relay does - a relay that died an instant before (its death
  // not yet collected, so not started again) let none of them go.
  void MergeSlotsLetGo_();
  // The makers of slots whose halves are the server's: the relays and
  // merge processes it started last, and the server itself.
  std::vector<int> SlotMakers_() const;
  // A status of `merger` that a merge reached: the entry of `merger` takes
  // `state`, and "MERGE_mrgStatus<merger> <text>" announces it (no text:
  // nothing is announced) - the relay's status as its line gives it, not
  // what the slot says by the time the line is read. `fromRelay`: a
  // relay's "!mrgstat:" line; one of a merge this server started is told
  // once, in order (MergeRelayStatus_), and may report an end the server
  // already told from the slot while its line was on the way; such a line
  // changes nothing. 0.
  int MergeStatEvt_(int merger, int state, const std::string* text, bool fromRelay);
  // Queues the closed list file `listName` at exposure end (automatic
  // merging on). 0, or -1 with "auto-merging exposure name conflict".
  int MergeQueue_(const std::string& listName);
  // Before a new merge takes free merger 1..4: the merge that held it and
  // whose end no relay event reported yet - a queue entry, or a merge the
  // command started - takes the final status its process left in the slot
  // (reported as a status event), so that it is neither lost nor mistaken
  // for the new merge. True when it told a final status the slot holds,
  // which a relay's line may still report.
  bool MergeSettle_(int merger);
  // ---- what the event clients are told of each merge (zyndcsSrvMergeTell.cpp) ----
  // How the merge last started on merger 1..4 stands: ended (with the final
  // status, text and message its slot holds, or, where its slot cannot
  // hold them, what its exit status says) or running (with its running
  // text). `fromSlot`: the end is the one the slot holds.
  struct MergeRunState {
    bool ended = false;
    bool fromSlot = false;
    int status = 0;
    std::string text;
    std::string message;
  };
  MergeRunState MergeRunState_(int merger);
  // `slot` (locked) is the one the merge last started on `merger` took: its
  // segment, and the run number it counted or a later one (the relay counts
  // one more for a process that died without a final status). A slot made
  // anew under it starts at run 0.
  bool MergeSlotIsRuns_(const zyndcsMRGSHM& slot, int merger) const;
  // The merge last started on merger 1..4 has not ended and its slot does
  // not show it (the slot was made anew under it): the merger is busy.
  bool MergeRunHolds_(int merger);
  // Announces the start of the merge on `merger` with `text` once (a
  // later running text that differs is announced too); its queue entry
  // takes running `state` (0: keeps its own).
  void MergeTellStart_(int merger, int state, const std::string& text);
  // Announces the end of the merge on `merger` (its start first when that
  // was not told), once: its queue entry takes the end, and its slot notes
  // the end told, so that a relay started later does not tell it again.
  void MergeTellEnd_(int merger, const MergeRunState& end);
  // A relay's "!mrgstat:" line on merger 1..4 of a merge this server
  // started: a running state is its start, an end is its end unless the
  // line reports the end of the merge before it (late) or the merge still
  // holds the slot. 0.
  int MergeRelayStatus_(int merger, int state, const std::string& text);
  // The relay is lost (dead, stopped, its connection closed): what it did
  // not tell of the merges started - a start, an end - is told from the
  // slots and the processes now.
  void MergeTellUntold_();
  // The end of merge process `pid` (`status` as waitpid gives it): one
  // that ended without a final status in its slot (still holding it, or
  // killed by a signal before its merge was done or aborted) fails its
  // queue entry with a message saying how it ended, which also goes to the
  // log, lasterr and SYS_alarm. Where no relay stands to tell the end, or
  // its slot was made anew under it, the end is told now (MergeTellEnd_)
  // and the next queued list starts (zyndcsSrvMergeEnd.cpp).
  void MergeEnded_(int pid, int status);
  // The pending `entry` that could not start on `merger` (the reason in the
  // server's error text): the entry fails with the reason, which also goes
  // to the log, lasterr and SYS_alarm ("merge of <list> not started -
  // <reason>"); the merger reads "failed" and its status is broadcast.
  void MergeNotStarted_(zyndcs_mfile_t* entry, int merger);
  // The slot index a merge on `merger` (1..4; 0 or less: the first free
  // one) takes, or -1 with the text; a failure for good notes the merger in
  // mergeStartFailed_ (MergeStart). The first free one passes over an
  // unusable merger with DET.MERGE.CONCUR T (named in the text when none is
  // free: "no free merging process - <why>" while one is busy, the reasons
  // alone when all four are unusable); with F one fails the start.
  int MergeSlot_(int merger);
  // Broadcasts "MERGE_mrgStatus<merger> <status text>" of the status the
  // server reads for it, when it can be read.
  void BroadcastMergeStatus_(int merger);
  // Broadcasts "MERGE_mrgStatus<merger> <text>" (merger 1..4).
  void AnnounceMergeStatus_(int merger, const std::string& text);
  // Merges wait for the relay's stand: one is wanted and can reach the
  // server (the socket-server loop runs, not the core shell).
  bool MergeAwaitsStand_() const;
 public:
  // ---- frame handling and selection, chip keywords, header dump and the
  //      installed exposure driver (zyndcsSrvFrameHook.cpp,
  //      zyndcsSrvFrameSel.cpp, zyndcsSrvFitsChip.cpp, zyndcsSrvFitsDump.cpp,
  //      zyndcsSrvExpDrv.cpp) ----
  // Frame selection of frame type `name` on acquisition module n (from 1;
  // 0: every module); main-loop thread. Each field changes under the
  // definition's own lock and marks the module's frame definitions changed;
  // modules that do not know the type are skipped. 0, or -1 with the text:
  // "acquisition module index out of range [0,%d]", "frame <%s> is
  // currently not defined" (no chosen module knows it), and for FrameGen
  // (which asks the process first) "frame generation for <%s> is
  // hard-coded" when no module accepted the change. A negative break count
  // stores 0. FrameWin: a width (height) below 1 becomes 0 with start x (y)
  // 1; a negative start leaves the start as it is.
  int FrameGen(int n, const char* name, int on);
  int FrameStore(int n, const char* name, int on);
  int FrameLocal(int n, const char* name, int on);
  int FrameExport(int n, const char* name, int on);
  int FrameBreak(int n, const char* name, int count);
  int FrameWin(int n, const char* name, int x, int y, int nx, int ny);
  // The listing of the frame definitions of module n (0: every module) in
  // `out`: per module "process %d:" and one line per definition, modules
  // separated by a newline. 0, or -1 with the range text for n outside
  // 0..NumAcq().
  int GetFrames(int n, std::string& out);
  // 1 when some launched module has a frame type marked for storage
  // (HaveFrame_), or with a break count above 0 (HaveBreakCond_); else 0.
  int HaveFrame_();
  int HaveBreakCond_();
  // Sums over the proxies of the frames processed and bytes recorded.
  uint64_t FramesProcessed();
  uint64_t SizeRecorded();
  // Appends the DET.CHIP keywords of chip `chip` (from 0) of the detector
  // configuration to `header`: "DET.CHIP%d" (chip + 1) with two or more
  // chips or the chips-indexed flag, else "DET.CHIP". 0, or -1 with "chip
  // index out of range" or the header's text.
  int Chip2Fits_(zynbFITS* header, int chip);
  // The header block count (DET.FRAM.NUMBLOCK).
  int FitsBlock() const { return numBlock_; }
  // The installed exposure driver (null: none). Installing replaces (and
  // deletes) the one installed before; the exposure-driver control does
  // that, after checking that no sequence runs.
  zyndcsEXPDRV* ExpDrv() const { return expDrv_.get(); }
  void ExpDrv(std::unique_ptr<zyndcsEXPDRV> driver);

  // ---- exposure-driver control (zyndcsExpDrvCtl.cpp, zyndcsExpDrvSeq.cpp,
  //      zyndcsExpDrvFb.cpp, zyndcsExpDrvCmd.cpp). Main-loop thread; 0, or
  //      -1 with the text in ErrMsg() ----
  // Registers the built-in factories "aocal" and the name-only "test"
  // with the global deployment manager (end of Initialize).
  void ExpDrvInit_();
  // The feedback record of the DET.EXP.DRVFB setting: "stdout", "stderr",
  // "none"/"log"/empty (no channel), "mon" (the debug monitor), or
  // "host:port"/"host,port" (an owned stream on a TCP connection).
  int ExpDrvFeedBack_(zynb_fb_t* fb);
  // Installs the driver of `name` (replacing an idle one); the built-in
  // creator ExpDrv(name, fb) knows "xtest".
  int ExpDrvSelect(const char* name);
  std::unique_ptr<zyndcsEXPDRV> ExpDrv(const char* name, const zynb_fb_t& fb);
  int ExpDrvClose();
  // A one-word text is a parameter file, otherwise keyword-value pairs.
  int ExpDrvCfg(const char* text);
  // A sequence: Exec, the setup it asks for, then one exposure per step;
  // ExpDrvNext_ (after every exposure status event) goes on with it.
  // Every "\n<INIT!>\n" is followed by exactly one end mark and one Exit.
  int ExpDrvStart();
  void ExpDrvNext_();
  int ExpDrvAbort();
  // Stores and publishes the driver status (0 none, 1 idle, 32 running,
  // 128 completed, 256 failed, 512 aborted) when it changes.
  void ExpDrvStatus(unsigned code);
  int ExpDrvAddWait(int fd);
  int ExpDrvLoad(const char* module, const char* symbol);
  int ExpDrvUnload();
  int ExpDrvUnload(const char* name, const char* symbol);
  int ExpDrvLoaded(const char* module);
  int ExpDrvList(std::string& out);
  int ExpDrvModList(std::string& out);
  // 1 while the server itself starts, steps or aborts for the driver: the
  // exposure guard lets those actions through.
  int ExpDrvOnBehalf() const { return drvOnBehalf_; }
  // The pause timer of a sequence (a one-shot descriptor on the main loop):
  // 1 when `fd` was it and the sequence went on, else 0.
  int ExpDrvTimerEvt_(int fd);
  int ExecExpDrv_(zynb_cmd_handle_t& handle, zynbReply& reply);
 private:
  void ExpDrvEnd_(int status, const char* mark);
  void ExpDrvFail_();
  void ExpDrvRestore_();
  int ExpDrvApply_(const char* logText);
  int ExpDrvPause_(int first);
  void ExpDrvDisarm_();
  void ExpDrvExpose_(int first);
  void ExpDrvJudge_();
  // The driver at server shutdown: a running sequence ends as completed,
  // the driver is closed and the status is 0.
  void ExpDrvShutdown_();

  // ==== data of every folder, one block: its order is the order of construction ====
 private:
  // Events read ahead of their turn (during a lock hand-shake or while
  // waiting for the record's lock), handled in arrival order; the module
  // masks they change are applied when they are handled.
  std::deque<zyndcs_expevt_t> expBacklog_;
  double expElapsed_ = 0.0;
  // Bit n: acquisition module n takes part in the running or last exposure.
  uint32_t expModules_ = 0;
  // Modules a failed start stopped again whose last report RecStart still
  // reads (bit n: module n).
  uint32_t expUndone_ = 0;
  std::string lastFile_;
  std::string expListName_;  // the open exposure file list, removed when a start fails
 protected:
  // Sequencer and clock/bias counts (NumSeq, NumCldc), set by the system
  // build-up and cleared by Shutdown; break mode and break time-out, set
  // by the setup keywords DET.SEQ.BREAK and DET.SEQ.BREAKTMO.
  int numSeq_ = 0;
  int numCldc_ = 0;
  int cldcVoltFail_ = 0;  // voltage-failure mark (zyndcsSrvSetupCldc.cpp)
  int seqBreak_ = 0;
  int seqBreakTmo_ = 10;
  // The program emulator of prginit/prgrun/prgstep and its binding: with
  // `keep` an emulator of another sequencer is refused and one of this
  // sequencer kept as it is; without, the former is replaced and the
  // latter reset. A new one is loaded from the program RAM.
  std::unique_ptr<zyndcsSEQ_EMU> seqEmu_;
  // Shared so that its deleter is bound where it is made (the class is
  // only declared here).
  std::shared_ptr<zynbTMPFILE> seqDebug_;
 private:
  std::unique_ptr<zyndcsEXPDRV, zyndcsExpDrvDeleter> expDrv_;
  int drvOnBehalf_ = 0;
  // The pause before the next exposure of a sequence: the armed one-shot
  // timer descriptor (-1: none) and whether the exposure to come is the
  // sequence's first one (no identifier count, no refresh).
  int drvTimerFd_ = -1;
  int drvPauseFirst_ = 0;
  // The voice of the client that started the sequence: the setups the
  // driver asks for later, between exposures, speak with it.
  zyndcsVoice drvVoice_ = zyndcsVoice::kServer;

  // ---- identity and environment ----
  std::string hostName_;
  std::string procName_;
  std::string instance_;
  std::string profile_;
  std::string version_;
  std::string numVersion_;
  int endian_ = 0;
  timeval startTime_{};

  // ---- ports ----
  int cmdPort_ = 0;
  std::array<port_t, kNumPorts> ports_{};
  int numPorts_ = 0;
  int startFd_ = -1;

  // ---- locks ----
  std::unique_ptr<zynbSEM> serviceSem_;
  std::unique_ptr<zynbSEM> verboseSem_;
  std::unique_ptr<zynbSEM> expSem_;
  std::unique_ptr<zynbSEM> dbSem_;
  // Read by reporting threads while MainLoop sets it.
  std::atomic<std::thread::id> mainThread_{};
  std::atomic<std::thread::id> vbOwner_{};  // thread holding the verbose lock
  int vbDepth_ = 0;                          // its nesting depth

  // ---- state ----
  int state_ = ZYNDCS_STATE_OFF;
  std::string stateName_ = "OFF";
  int subState_ = ZYNDCS_SUB_IDLE;
  std::string subStateName_ = "idle";
  int savedSubState_ = ZYNDCS_SUB_IDLE;
  int lastPublishedSubState_ = 0;
  int publishBusy_ = 1;
  int standbyEnabled_ = 1;  // LOADED allowed (KWO); QOR stores STANDBY for LOADED
  std::string opModeName_ = "NORMAL";
  int integrityCheck_ = 1;
  int initialised_ = 0;
  int aborting_ = 0;
  int paramsChanged_ = 0;
  int restartSeq_ = 1;      // DET.SEQ.RESTART
  std::vector<int> wasRunning_;
  int needEnableCycle_ = 0;  // set by ResetDfe, cleared by going online
  int outputRecovery_ = 0;   // a clock/bias setup failed
  uint32_t debugMask_ = 0;   // interfaces the debug connection connected
  std::array<int, 4> window_{1, 1, 0, 0};

  // ---- errors and logging ----
  std::string errText_;
  zynbErrHeld errHeld_;  // what errText_ was made from, while it shows it
  std::string lastErr_;
  int verboseLevel_ = 0;
  int logLevel_ = 0;
  int xterm_ = 0;
  FILE* debugStream_ = nullptr;  // the debug stream, under the verbose lock; null: standard output
  std::string debugName_;        // what the open debug stream writes to, for the note of its close
  int initVerbose_ = 0;
  int initLog_ = 0;
  std::array<std::string, kLogRing> logRing_{};
  int logIndex_ = 0;
  int logCount_ = 0;

  // ---- configuration ----
  std::unique_ptr<zyndcs_syscfg_t> syscfg_;
  // The current detector configuration (zyndcsSrvDetCfgLoad*.cpp reads
  // files, the DET.CHIP setup keywords write its chip table).
  std::unique_ptr<zyndcs_detcfg_t> detCfg_ = std::make_unique<zyndcs_detcfg_t>();
  // Current read mode and the read-mode-list-changed mark
  // (zyndcsSrvDetCfg.cpp, zyndcsSrvReadMode.cpp).
  int readModeId_ = -1;
  std::string readModeName_;
  int readModeListChanged_ = 0;
  int detIndex_ = 1;
  int maxMod_ = 0;
  int localHost_ = 0;
  int force_ = 0;
  int devEvents_ = 0;
  int expRunMode_ = 0;
  int sysConfigured_ = 0;
  std::unique_ptr<zynbPARAM_LIST> presetList_;  // preset keywords of the configuration file
  std::string sysCfgDefault_;                    // SysCfgDefault
  // Current values of the register table (a register keyword changes only
  // the bits of its mask).
  std::array<int, zyndcs_syscfg_t::kMaxReg> regValue_{};
  int configuredOnce_ = 0;
  int building_ = 0;         // 1 while ConfigureSystem runs (no reload from inside it)
  int kindUnavailable_ = 0;  // a selector refused the module kind; read by the build-up
  int aoType_ = 0;           // AoType(), set by the AO selector
  std::string cfgDir_;
  std::array<std::unique_ptr<zynbIFC>, zyndcs_syscfg_t::kMaxDev> ifc_;
  int numIfc_ = 0;
  int numAcq_ = 0;
  // Acquisition proxies (configuration order) and the order in which
  // transitions visit them (zyndcsSrvBuildAcq.cpp, zyndcsSrvAcq*.cpp).
  std::vector<std::unique_ptr<zyndcsACQ, zyndcsAcqDeleter>> acq_;
  std::vector<int> acqOrder_;
  std::vector<std::unique_ptr<zyndcsTCCD>> tccd_;
  std::unique_ptr<zyndcsRTD> rtdDb_;
  std::unique_ptr<zyndcsEXP> exp_ = std::make_unique<zyndcsEXP>();
  std::string expStatusText_;
  zynbFITS fitsHeader_;
  int numBlock_ = 16;        // FITS header blocks (FRAM.NUMBLOCK)
  // Header keyword list: setup keywords nobody consumed that the
  // dictionary marks as setup keywords; the sequencers read it.
  std::unique_ptr<zynbPARAM_LIST> hdrList_ = std::make_unique<zynbPARAM_LIST>();

  // ---- devices and processes ----
  zyndcsCTRL* ctrl_ = nullptr;
  std::unique_ptr<zyndcsCTRL> ownedCtrl_;  // the controller the server created
  std::unique_ptr<zynbSHMDB> instanceDb_;
  std::unique_ptr<zynbWATCHDOG> watchdog_;
  int mergerPid_ = 0;
  // The relays and merge processes started last (at most kMaxSlotMakers,
  // the newest at the end), and the watchdog's clean-up line that names
  // them; "" while none is registered.
  static constexpr size_t kMaxSlotMakers = 32;
  std::vector<int> slotMakers_;
  std::string slotsCleanupLine_;
  std::string relayLine_;            // the relay's command line as last started
  bool relayWanted_ = false;         // the relay should run (not after "merge -delete")
  bool relayRestartSpent_ = false;   // restarted at its death since the last merge start
  bool relayStands_ = false;         // the relay told it stands: merges may start
  int relayFd_ = -1;                 // the connection the running relay stood on; -1: none
  std::string relayDown_;            // why no relay runs, the failure of what cannot wait for it
  bool mergeRelayLost_ = false;      // failing what waited for a lost relay: no merge start revives it
  bool mergeAwaitsRelay_ = false;    // the last MergeStart waits for a relay that runs and does not stand
  struct MergeParked {
    int fd = -1;       // the command client that waits for the reply
    uint64_t request = 0;  // its parked request, which the reply names
    std::string name;  // the list file
    int cleanup = 0;
  };
  static constexpr size_t kMaxMergeParked = 16;
  std::vector<MergeParked> mergeParked_;  // "merge" commands waiting for the relay, in their order
  int mergeStartedPid_ = 0;          // process of the last successful MergeStart
  int mergeStartFailed_ = 0;         // merger the last MergeStart failed on; 0: it may pass
  std::array<std::string, 4> mergeNotStarted_{};  // why a queued merge could not start on merger 1..4
  // The merge process last started on merger 1..4, and what the event
  // clients were told of it: its start once, then its end once
  // (zyndcsSrvMergeTell.cpp).
  struct MergeRun {
    int pid = 0;             // 0: none
    std::string list;        // the list file it merges
    int segment = -1;        // the slot's segment at its start; -1: none stood, the process makes it
    int run = 0;             // the slot's run number it counts (the slot's at its start + 1)
    bool startTold = false;
    std::string startText;   // the running text told last
    bool endTold = false;
    bool lateEnd = false;    // the end before it was told from the slot: the relay's line of it may follow
    bool collected = false;  // the server collected the process: `waitStatus` is how it ended
    int waitStatus = 0;
  };
  std::array<MergeRun, 4> mergeRuns_{};
  zyndcsMRGLIST mergeList_;
  int shellPid_ = 0;
  std::string guiName_;  // the -gui program
  std::string guiCmd_;   // its command line, built by Initialize
  int ishell_ = 0;
  int bshell_ = 0;
  int stdinEnabled_ = 0;
  volatile sig_atomic_t pendingSignal_ = 0;  // exit signal to log once the loop ended
  volatile sig_atomic_t pendingBreak_ = 0;   // break to log at the next command

  // ---- dictionaries and run-time parameters ----
  zynbDIC dic_;
  std::string fileBuf_;  // text of the dictionary loaded last
  std::string dicList_;
  int dicDetIdx_ = 0;
  std::unique_ptr<zynbPARAM_LIST> paramList_ = std::make_unique<zynbPARAM_LIST>();

  // ---- exposure counters ----
  unsigned recStarted_ = 0;
  unsigned recCompleted_ = 0;
  unsigned recAborted_ = 0;
  unsigned recFailed_ = 0;
  unsigned framesProcessed_ = 0;
  unsigned fitsSaved_ = 0;

  // ---- command execution ----
  int macroRunning_ = 0;  // macro files running, nested
  int execDepth_ = 0;
  // The voice a VoiceScope set (voiceSet_ 1), and the server's own files.
  int voiceSet_ = 0;
  zyndcsVoice voice_ = zyndcsVoice::kServer;
  std::deque<std::string> serverFiles_;
  // The installation and the data directory (zyndcsSrvInstall.cpp,
  // zyndcsSrvPath.cpp): CfgPath's directory for plain names and its
  // directories of the server's own files; every directory that belongs to
  // the installation (real paths); the data directory chosen once the
  // configuration is loaded, registered as a directory others may write
  // in for as long as it is the server's (no reader of a file named by
  // path follows a link inside it, zynbWritableDir.h); the script gate the
  // modules ask.
  int SearchHome_(std::string& dir, std::string& error) const;
  std::vector<std::string> OwnFileDirs_() const;
  static int SearchHomeOf_(const zyndcs_syscfg_t& cfg, std::string& dir, std::string& error);
  // CfgPathFor; `hereWithoutHome`: "./" stands in for a home that does not
  // expand (CfgPathOrHere).
  int CfgPathIn_(const zyndcs_syscfg_t& cfg, std::string& path, std::string_view name, size_t most,
                 bool hereWithoutHome);
  static std::vector<std::string> OwnFileDirsOf_(const zyndcs_syscfg_t& cfg);
  std::vector<std::string> InstallationDirs_();
  // 0, or -1 with the text when the data directory is longer than its
  // field (zyndcsEXP::DataDirRefusal): the server does not start on it.
  int ChooseDataDir_();
  void MarkDataDir_();
  void InstallScriptGate_();
  std::string dataDirFault_;
  std::unique_ptr<zynbWritableDir> dataDirMark_;
  // SetupTrust_ for a client without login: a configuration in the data
  // directory, an instruction file whose TASK line the script gate
  // refuses or that cannot be read. 0, or -1 with the refusal.
  int ConfigurationRefusal_(const std::string& what, const std::string& value);
  // Whether the configuration file LoadSysCfg read last holds a keyword
  // that describes the system, not only preset keywords (zyndcsSrvSysCfg.cpp).
  int sysCfgDescribes_ = 0;
  // What of the build-up of `cfg` can fail, checked before the running
  // system is touched: interface types, hosts, routes (zyndcsSrvBuildCheck.cpp).
  int CheckBuild_(const zyndcs_syscfg_t& cfg);
  // SysCfg with the detector configuration the setup loads after it: null
  // for the one the new file names.
  int SysCfg_(const char* name, const char* detCfg);
  // Whether SETUP of `key` reads a file `value` names (a file road of the
  // trust rule's table that the value does not free: voltage, program,
  // clock-pattern, calibration and instruction files).
  static bool SetupReadsFile_(const std::string& key, const std::string& value);
  // The dry run of a reload (zyndcsSrvReloadCheck.cpp), on copies, before
  // anything of the running system stops: what the stop of the running
  // system (StopFilesCheck_), the build-up of `cfg` and the next online
  // read from files - the acquisition hosts, the files its preset keywords
  // name, its default setup file with the files its keywords name, and the
  // detector configuration `detCfg` (null: the one `cfg` names) loaded
  // against the system `cfg` describes, with the files that names and its
  // default read mode's programs compiled. Opens no device, starts
  // nothing, changes nothing of the server. 0, or -1 with the text.
  int ReloadCheck_(const zyndcs_syscfg_t& cfg, const char* detCfg);
  // The instruction files the modules of the running system run when it
  // stops (zyndcsCTRL::AbortFiles), opened as their loader opens them: a
  // caller that is about to stop the system asks first. 0, or -1 with the
  // text.
  int StopFilesCheck_();
  // Whether the file `name` resolves as `home` resolves it and opens as the
  // loaders open it; `what` says who names it. A file a module keeps
  // (`kept`) resolves as ModuleFilePathFor resolves it. 0, or -1 with
  // "<what> - <why>" naming the path.
  int NamedFileCheck_(const zyndcs_syscfg_t& home, const std::string& what, const std::string& name,
                      bool kept = true);
  // The files a detector configuration `det` names, resolved as `home`
  // resolves them: its default setup file, the default read mode's default
  // setup file, programs (ReadModePrgCheck_) and process programs (what
  // the next online reads), and the module files it names that differ
  // from `before` (all when `before` is null). `setupPairs` are the pairs
  // of the system's default setup file, applied before the detector
  // configuration (null: none). 0, or -1 with the text.
  int DetCfgFilesCheck_(const zyndcs_syscfg_t& home, const DetSystem& system, const zyndcs_detcfg_t& det,
                        const zyndcs_detcfg_t* before, const zynbPARAM_LIST* setupPairs = nullptr);
  // The programs of read mode `mode` of `det` (the default read mode: the
  // one the next online loads), resolved as `home` resolves them
  // (zyndcsSrvReloadPrg.cpp). A ".seq" or ".xseq" program of a sequencer
  // module is compiled as the next online compiles it, on a scratch
  // sequencer of its own on a simulated link: with the clock-pattern file
  // the sequencer will hold (`clk`, index: sequencer - 1; names resolved
  // as `home` resolves them), loaded by the real loader, the timing of
  // `home` and `det`, the run-time parameters with the values of `pairs`
  // (the setup files' pairs applied before, in order) and the server's
  // answers to the rest; no script runs and nothing of the server changes.
  // Any other program is opened as its loader opens it. `where` names the
  // read mode in the text. 0, or -1 with the text.
  int ReadModePrgCheck_(const zyndcs_syscfg_t& home, const DetSystem& system, const zyndcs_detcfg_t& det,
                        const zyndcs_readmode_t& mode, const std::vector<std::string>& clk,
                        const std::vector<const zynbPARAM_LIST*>& pairs, const std::string& where);
  // The clock-pattern file of each sequencer (`clk`, index: sequencer - 1)
  // once the DET.SEQ.CLKFILE keywords of `pairs` are applied in order.
  static void SeqClkFiles_(const zynbPARAM_LIST& pairs, std::vector<std::string>& clk);
  // Reads a default setup file with its includes as ApplyDefaultSetup_
  // does, names resolved as `home` resolves them, checks every keyword
  // that would be checked as ParamDefine checks it before storing, and
  // opens every file a keyword names for reading (SetupReadsFile_) as its
  // loader opens it; nothing is defined or applied. `pairs` (may be null)
  // receives every keyword with its value, in order, a later value
  // replacing an earlier one. 0, or -1 with the text applying the file
  // would give, or naming the file that cannot be read.
  int DefaultSetupCheck_(const zyndcs_syscfg_t& home, const std::string& path, zynbPARAM_LIST* pairs = nullptr);
  // What ParamDefine refuses of a pair before it stores anything: the
  // lengths of name, format and value, and the value's check. 0, or -1
  // with the text in `error`.
  int ParamFault_(const std::string& name, const std::string& value, std::string& error) const;
  // The pass over a default setup file shared by ApplyDefaultSetup_ and
  // DefaultSetupCheck_: `pair` gets each keyword (detector index removed),
  // its value (environment references replaced), its line (from 1) and
  // whether error checking is on; its -1 stops the pass.
  using SetupPairFn = std::function<int(const std::string& key, const std::string& value, int line, bool checking)>;
  int ReadDefaultSetup_(const std::string& path, const zyndcs_syscfg_t& home, bool quiet, const SetupPairFn& pair);
  // Whether BuildInterfaces_ makes an interface of `type` (lower case).
  static bool InterfaceTypeKnown_(std::string_view type);
  int InstructionsRefusal_(const std::string& what, const std::string& value);
  // Resolved paths of the macro files running, outermost first: a file
  // already on it is not started again, and nesting is bounded.
  std::vector<std::string> macroStack_;
  // Settings of the server-level setup keywords.
  zyndcs_srvsetup_t srvSetup_;

  // ---- wait tables ----
  std::array<zyndcs_wait_t, kWaitSlots> expWait_{};
  std::array<zyndcs_wait_t, kWaitSlots> drvWait_{};
  std::array<zyndcs_wait_t, kWaitSlots> evtWait_{};
  int fatalError_ = 0;
  int errCause_ = 0;  // cleared by ClearSubState
  std::vector<std::unique_ptr<zyndcsEVT>> evtList_;
  std::unique_ptr<zyndcsALARM_SYS> alarmSys_ =
      std::make_unique<zyndcsALARM_SYS>(static_cast<zyndcsACQ_SERVICE*>(this));
  std::atomic<std::thread::id> serviceOwner_{};  // thread holding the service lock
  int serviceDepth_ = 0;                          // its nesting depth

  // ---- timer ----
  int polling_ = 0;
  int pollInterval_ = 1000;
  int hiResTick_ = 50;
  int hiResTimer_ = 0;
  int tickCount_ = 0;  // ticks left until the next query (high-resolution timer)
  zynbDB db_;
  int dbMirror_ = 1;
};

// The server of this process, from the start of construction to the end of
// destruction; the signal handlers reach it only through this pointer.
extern zyndcsSRV* _serverInstance;

// Signal handlers: exit (SIGINT, SIGTERM, SIGHUP) and break (SIGUSR1, which
// the host program installs).
extern "C" void zyndcsSrvExitHandler(int signal);
extern "C" void zyndcsSrvBreakHandler(int signal);
