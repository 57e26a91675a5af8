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
#pragma once

#include <sys/time.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcs_syscfg_t.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbDIC.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbSEM.h"
#include "zynb/zynbSIO.h"

class zynbSHMDB;
class zynbWATCHDOG;

// One client parked until something ends (exposure, exposure driver, device event).
struct zyndcs_wait_t {
  int fd = -1;     // client descriptor, -1 when the slot is free
  int value = 0;   // acquisition mask or event id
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

class zyndcsSRV : public zynbSIO, public zynbCMD_SRV {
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

  struct port_t {
    int fd = -1;
    int protocol = 0;
    int port = 0;
  };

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
  zyndcs_syscfg_t& SysCfg() { return *syscfg_; }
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
  // Sets the error buffer (cut at kErrSize) and returns -1.
  int SetErr(std::string_view text);
  int Err(const char* format, ...) __attribute__((format(printf, 2, 3)));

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

  // ---- commands ----
  virtual std::unique_ptr<zynbCMD_LIST> CreateCmdList();
  int AddCmd(const std::string& word, int (zyndcsSRV::*handler)(zynb_cmd_handle_t&, zynbReply&), int flags,
             const std::string& synopsis, const std::string& help);
  int DelCmd(const std::string& word);
  int Execute(std::string_view line, zynbReply& reply, int flag, int fd);
  int Execute(std::string_view line, int flag, int fd);
  int Macro(const std::string& file, zynbReply& reply, int flag);
  int EventHandler_(std::string_view line, zynbReply& reply);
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
  virtual void Logger(int type, const char* text);
  virtual void LogCB(const char* text, int level);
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

  // ---- event port ----
  int NewEventConnection(int fd) override;
  virtual void DbLock();
  virtual void DbUnlock();
  int DbConfigure();
  virtual void PublishState();
  virtual void PublishSubState();
  virtual void PublishLogPars();

  // ---- system configuration ----
  // Reads a system configuration file into `cfg` (the loader's rules and
  // texts: zyndcsSrvSysCfg.cpp). 0, or -1 with the text in ErrMsg(); on
  // failure `cfg` keeps what was stored up to the bad line, so callers that
  // must not disturb a configuration load into a copy.
  virtual int LoadSysCfg(zyndcs_syscfg_t* cfg, const std::string& file);
  // Adds one preset keyword (a keyword of the configuration file that is no
  // configuration keyword) to the preset list, which it creates on first use.
  zynbPARAM* SysCfgPreset_(std::string_view keyword, std::string_view value);
  // The preset keyword list, or null while there is none.
  zynbPARAM_LIST* PresetList() const { return presetList_.get(); }
  // Fills the frame-type table with the default frame types.
  void DefaultFrames_(zyndcs_syscfg_t* cfg);
  // The configuration name used when -cfg is not given (at most 255
  // characters); null or empty clears it.
  void SysCfgDefault(const char* name);
  const std::string& SysCfgDefault() const { return sysCfgDefault_; }
  // Validates a record as a whole before a system is built from it; touches
  // no hardware. 0, or -1 with the first violation in ErrMsg().
  int Check(const zyndcs_syscfg_t& cfg);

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

  // ---- periodic status query ----
  virtual int Query();

  // ---- exposure bookkeeping read by the reports ----
  double RemainingTime() const { return 0.0; }
  double TimeElapsed() const { return 0.0; }
  unsigned long FramesProcessed() const { return 0; }
  unsigned long SizeRecorded() const { return 0; }

  // ---- reports ----
  void Info(zynbReply& out);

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

 protected:
  // Hooks of the shutdown; empty by default.
  virtual void ShutdownSystemCB1() {}
  virtual void ShutdownSystemCB2() {}
  // Starts the merger-event relay; nothing until the file merger exists.
  virtual int MergeInit() { return 0; }

 private:
  void Init_();
  int InstallCommands_();
  int Execute_(std::string_view line, zynbReply& reply, int flag, int fd);
  void InternalLog_(std::string_view text);
  void AlignLogging_();
  void VbLock_();
  void VbUnlock_();
  void Emit_(int level, const char* format, va_list args, bool toVerbose, bool toLog);
  void DropClient_(int fd);
  int DbUpdate_();
  int ParsePortOption_(std::string_view value);
  // "n[:protocol]": a number of up to 10 digits (optional sign), then after
  // "," or ":" a protocol word: "ascii", "ascii0", "bin", a code 0..3, or
  // "default" and any other word, which give `fallback`. 0; -1 when no
  // number opens the text; -2 when a code lies outside 0..3; -3 when other
  // text follows the number.
  static int ParsePortSpec_(std::string_view text, int fallback, long long& port, int& protocol);
  void FlushSignalLog_();
  int ShellLine_(const std::string& line, bool haveSystemShell);
  // Steps of ParseArguments: the server dictionary, the -ld dictionaries
  // (-1 for an -ld without a name), the options of the last pass.
  void LoadServerDic_();
  int LoadExtraDics_(int argc, const char* const* argv);
  int ParseSettings_(int argc, const char* const* argv, int preset);
  // The external command shell (-ishell) and the GUI (-gui), started with
  // the main loop; failures are logged only.
  void ExternalShell_();
  void GUI_();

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
  std::thread::id mainThread_;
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

  // ---- errors and logging ----
  std::string errText_;
  std::string lastErr_;
  int verboseLevel_ = 0;
  int logLevel_ = 0;
  int xterm_ = 0;
  int initVerbose_ = 0;
  int initLog_ = 0;
  std::array<std::string, kLogRing> logRing_{};
  int logIndex_ = 0;
  int logCount_ = 0;

  // ---- configuration ----
  std::unique_ptr<zyndcs_syscfg_t> syscfg_;
  int detIndex_ = 1;
  int maxMod_ = 0;
  int localHost_ = 0;
  int force_ = 0;
  int devEvents_ = 0;
  int expRunMode_ = 0;
  int sysConfigured_ = 0;
  std::unique_ptr<zynbPARAM_LIST> presetList_;  // preset keywords of the configuration file
  std::string sysCfgDefault_;                    // SysCfgDefault

  // ---- devices and processes ----
  zyndcsCTRL* ctrl_ = nullptr;
  std::unique_ptr<zyndcsCTRL> ownedCtrl_;  // the controller the server created
  std::unique_ptr<zynbSHMDB> instanceDb_;
  std::unique_ptr<zynbWATCHDOG> watchdog_;
  int mergerPid_ = 0;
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
  int macroRunning_ = 0;
  int execDepth_ = 0;

  // ---- wait tables ----
  std::array<zyndcs_wait_t, kWaitSlots> expWait_{};
  std::array<zyndcs_wait_t, kWaitSlots> drvWait_{};
  std::array<zyndcs_wait_t, kWaitSlots> evtWait_{};

  // ---- timer ----
  int polling_ = 0;
  int pollInterval_ = 1000;
  int hiResTick_ = 50;
  int hiResTimer_ = 0;
};

// The server of this process, from the start of construction to the end of
// destruction; the signal handlers reach it only through this pointer.
extern zyndcsSRV* _serverInstance;

// Signal handlers: exit (SIGINT, SIGTERM, SIGHUP) and break (SIGUSR1, which
// the host program installs).
extern "C" void zyndcsSrvExitHandler(int signal);
extern "C" void zyndcsSrvBreakHandler(int signal);
