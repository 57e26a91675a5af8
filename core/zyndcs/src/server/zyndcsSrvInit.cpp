// Start-up, main loop, abort, shutdown and release of the server.
#include <pthread.h>

#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsMrgSlotEnds.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFdLimit.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbSHMDB.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbWatchdog.h"
#include "zynpp/zynppInt.h"

namespace {
const char* const kInstancePrefix = "zyndcs";
// The acknowledgements Release leaves in the exposure record's lock
// hand-shake: more than the eight acquisition modules that can wait there,
// so that none of them stays blocked.
constexpr int kReleasedLockAck = 16;
}  // namespace

int zyndcsSRV::Initialize() {
  if (initialised_) {
    // A later call re-applies the configuration in force.
    if (state_ != ZYNDCS_STATE_LOADED && state_ != ZYNDCS_STATE_STANDBY)
      return SetErr("system is already in operational state");
    // The configuration file again; a start on a built-in preset has no
    // file, and its record in force is applied again instead.
    // The server's own file, whoever asked: its presets and default setup
    // are the configuration's word (zyndcsTrust.h).
    const VoiceScope voice(*this, zyndcsVoice::kServer);
    const int result = SetupParam("DET.SYSCFG", syscfg_->fileName.c_str());
    if (result != 0 && IsQOR()) SubState(ZYNDCS_SUB_NOTREADY);
    return result;
  }

  Verbose("zyndcsSRV: initializing\n");
  InstallSignalHandlers();
  // Clients take at most the descriptor limit less a reserve, so that idle
  // ones cannot make an exposure, a merge or a launch fail: the soft limit
  // goes up to the hard one first (zynbFdLimit.h).
  if (const zynbFdLimitOutcome& limit = zynbFdLimitRaise(); !limit.failure.empty()) {
    Verbose("zyndcsSRV: %s\n", limit.failure.c_str());
    AddLog("zyndcsSRV: %s", limit.failure.c_str());
  } else if (limit.now != limit.before) {
    Verbose("zyndcsSRV: descriptor limit raised from %ld to %ld\n", limit.before, limit.now);
  }
  initialised_ = 1;
  aborting_ = 0;
  initVerbose_ = verboseLevel_;
  initLog_ = logLevel_;

  // Command list.
  if (std::unique_ptr<zynbCMD_LIST> list = CreateCmdList(); !list) {
    Verbose("zyndcsSRV: proprietary command interface disabled\n");
  } else {
    const int status = list->Status();
    CmdList(std::move(list));
    if (status == 0) {
      if (InstallCommands_() != 0) {
        SetErr(std::string("system commands factory error - ") + errText_);
        ExecReply(startFd_, 0, errText_);
        return -1;
      }
      CmdList()->Sort();
    } else {
      Verbose("zyndcsSRV: proprietary command interface enabled\n");
    }
  }

  // Acquisition-process interface.
  std::string text;
  zynppDataInit();
  if (zynppSelectCom("tcp", text) != 0) {
    Err("pre-processor API failure - %s", text.c_str());
    ExecReply(startFd_, 0, errText_);
    return -1;
  }
  zynppSigMask = pthread_sigmask;

  // Watchdog.
  if (syscfg_->procMon >= 1 && !watchdog_) {
    Verbose("zyndcsSRV: starting watchdog\n");
    watchdog_ = zynbWatchdogOpen(xterm_ && verboseLevel_ > 3, text);
    if (!watchdog_) Verbose("zyndcsSRV: watchdog failed - %s\n", text.c_str());
    // A reaper that dies is replaced (zyndcsSrvChildren.cpp).
    if (watchdog_) WatchChild_(watchdog_->ReaperPid(), ChildKind::kWatchdog);
    // The merger slots of a relay that died with the server (on the relay's
    // host, as the relay is registered).
    if (watchdog_) {
      slotsCleanupLine_ = zyndcsMergeSlotsCleanupLine(SlotMakers_());
      watchdog_->AddCmd(localHost_ ? "localhost" : hostName_, slotsCleanupLine_);
    }
  }

  // Command and event ports.
  Verbose("zyndcsSRV: starting tcp/ip service\n");
  if (OpenServer(cmdPort_, 0) != 0 && OpenServer(0, 0) != 0) {
    SetErr(SioErrMsg());
    ExecReply(startFd_, 0, errText_);
    return -1;
  }
  Verbose("zyndcsSRV: command port = %d\n", SrvCmdPort());
  Verbose("zyndcsSRV: event port = %d\n", SrvEvtPort());
  Verbose("zyndcsSRV: at most %ld clients (descriptor limit %ld)\n", ClientBound(), zynbFdLimitNow());

  // Extra command ports.
  for (int i = 1; i < numPorts_; ++i) {
    port_t& entry = ports_[i];
    const int fd = OpenPort(entry.port, entry.protocol);
    if (fd < 0) {
      entry.port = 0;
      Verbose("zyndcsSRV: cannot open service port - %s\n", SioErrMsg().c_str());
    } else {
      entry.fd = fd;
      entry.port = Fd2Port(fd);
      Verbose("zyndcsSRV: service port %d registered\n", entry.port);
    }
  }

  // Instance record: lets clients find the command port by instance name.
  instanceDb_.reset();
  const std::string name = instance_.empty() ? "default" : instance_;
  Verbose("zyndcsSRV: creating TCP/IP instance database (%s)\n", name.c_str());
  const int32_t portValue = ProtocolType() == ZYNB_PROTO_ASCII ? SrvCmdPort() : -SrvCmdPort();
  instanceDb_ = std::make_unique<zynbSHMDB>(kInstancePrefix, name.c_str(), &portValue, sizeof portValue);
  if (!instanceDb_->KeyNote().empty())
    Verbose("zyndcsSRV: TCP/IP instance database - %s\n", instanceDb_->KeyNote().c_str());
  if (!instanceDb_->Valid()) {
    Verbose("zyndcsSRV: TCP/IP instance database not created - %s\n", instanceDb_->ErrText().c_str());
    instanceDb_.reset();
  } else if (watchdog_) {
    for (const std::string& cmd : instanceDb_->CleanupCommands()) watchdog_->AddCmd(hostName_, cmd);
  }

  // GUI command line: the program and how it reaches this server.
  if (!guiName_.empty()) {
    // -gui refused a program name longer than the line holds (127).
    guiCmd_ = zynbFirstWord(guiName_);
    guiCmd_ += zynbFmt(ProtocolType() == ZYNB_PROTO_ASCII ? " -norql -port %d" : " -norql -port -%d", SrvCmdPort());
    if (localHost_) guiCmd_ += " -host localhost";
  }

  // Exposure events from the acquisition threads.
  if (exp_->readFd >= 0) {
    if (AddSockCB(exp_->readFd) == 0)
      Verbose("zyndcsSRV: exposure events attached (fd = %d)\n", exp_->readFd);
    else
      Verbose("zyndcsSRV: exposure events (fd = %d) are not attached - %s\n", exp_->readFd, errText_.c_str());
  }
  fitsHeader_.HeaderInit();

  // Controller.
  if (ctrl_ == nullptr) {
    Verbose("zyndcsSRV: creating controller object\n");
    ownedCtrl_ = std::make_unique<zyndcsCTRL>();
    ctrl_ = ownedCtrl_.get();
  }
  ctrl_->Watchdog(watchdog_.get());
  ctrl_->AlarmSink(&alarmSys_->Sink());
  ctrl_->Service(ServiceInterface());
  ctrl_->VerboseLevel(verboseLevel_);
  ctrl_->LogLevel(logLevel_);
  ctrl_->Xterm(xterm_);
  alarmSys_->VerboseLevel(verboseLevel_);
  alarmSys_->LogLevel(logLevel_);
  if (verboseLevel_ > 4) zynbVerboseFlag = 1;

  State(ZYNDCS_STATE_LOADED, 1);
  if (IsQOR()) SubState(ZYNDCS_SUB_INITIALIZING);

  // Where clients' output goes, now that the configuration names the
  // installation's directories (zyndcsSrvInstall.cpp).
  if (ChooseDataDir_() != 0) {
    ExecReply(startFd_, 0, errText_);
    return -1;
  }

  // The system of the configuration, and online when asked for. A failure
  // here leaves the server running in the error sub-state.
  std::string savedError;
  if (InitialCfg_() != 0) {
    savedError = errText_;
    Verbose("zyndcsSRV: %s\n", savedError.c_str());
    SubState(IsQOR() ? ZYNDCS_SUB_NOTREADY : ZYNDCS_SUB_ERROR);
  } else if (syscfg_->autoOnline) {
    ClearSubState();
    SubState(ZYNDCS_SUB_IDLE);
    if (Online_(0) != 0) {
      savedError = "error going online - " + errText_;
      Verbose("zyndcsSRV: %s\n", savedError.c_str());
      PublishState();
      SubState(ZYNDCS_SUB_ERROR);
    } else {
      ComputeExpTime_();
      PublishState();
    }
  } else {
    ClearSubState();
    SubState(ZYNDCS_SUB_IDLE);
  }

  if (DbConfigure() != 0) {
    SubState(ZYNDCS_SUB_ERROR);
    ExecReply(startFd_, 0, errText_);
    return -1;
  }

  MergeInit();
  ExpDrvInit_();

  if (savedError.empty()) {
    ClearSubState();
    SubState(ZYNDCS_SUB_IDLE);
    return 0;
  }
  if (IsQOR() && state_ != ZYNDCS_STATE_ONLINE) SubState(ZYNDCS_SUB_NOTREADY);
  SetErr(savedError);
  return -2;
}

int zyndcsSRV::InMainLoop() {
  ExecReply(startFd_, 1, zynbFmt("%d %d", SrvCmdPort(), SrvEvtPort()));
  if (bshell_) return 0;
  if (ishell_) ExternalShell_();
  if (!guiCmd_.empty()) GUI_();
  return 1;
}

int zyndcsSRV::MainLoop() {
  int result = 0;
  if (InMainLoop() == 1) {
    Verbose("zyndcsSRV: entering main loop!\n");
    mainThread_ = std::this_thread::get_id();
    result = zynbSIO::MainLoop();
    if (result != 0) {
      Err("socket server error - %s", SioErrMsg().c_str());
      Verbose("zyndcsSRV: %s\n", errText_.c_str());
    }
  } else {
    Verbose("zyndcsSRV: entering core shell\n");
    mainThread_ = std::this_thread::get_id();
    result = CoreShell();
  }
  FlushSignalLog_();
  Verbose("zyndcsSRV: returned from main-loop\n");
  if (SrvOpened()) {
    Verbose("zyndcsSRV: closing server\n");
    CloseServer();
  }
  Abort();
  return result;
}

void zyndcsSRV::Abort() {
  if (aborting_) return;
  aborting_ = 1;
  Verbose("zyndcsSRV: aborting\n");

  if (ctrl_ != nullptr) {
    const int mark = ctrl_->AbortMark();
    ctrl_->AbortMark(1);
    ctrl_->Abort();
    ctrl_->Reset();
    ctrl_->AbortMark(mark);
  }

  polling_ = 0;
  TimerOff();

  // An exposure under way cannot end any more: it ends aborted, and the
  // clients waiting for it are told so (on the way out of the main loop the
  // socket server has closed them already, and the answer goes nowhere).
  if (zyndcsExpActive(exp_->status)) ExpStatus(ZYNDCS_EXP_ABORTED, nullptr);
  for (zyndcs_wait_t& slot : expWait_)
    if (slot.fd >= 0) ExpAnswer_(slot, ExpStatusString());

  // The defaults of the read mode, the detector and the system no longer
  // stand behind the run-time parameters.
  constexpr int kSourceDetector = 30;
  for (const int source : {kSourceReadMode, kSourceDetector, kSourceSystem}) paramList_->ClrCtrlList(source);
  paramsChanged_ = 1;
  Update();

  ExpDrvShutdown_();
  Shutdown();

  if (ownedCtrl_) {
    Verbose("zyndcsSRV: shutdown controller\n");
    ctrl_ = nullptr;
    ownedCtrl_.reset();
  } else if (ctrl_ != nullptr) {
    ctrl_->Watchdog(nullptr);
    ctrl_->AlarmSink(nullptr);
    ctrl_->Service(nullptr);
  }

  if (exp_->readFd >= 0) {
    if (DelSockCB(exp_->readFd) == 0)
      Verbose("zyndcsSRV: exposure events detached\n");
    else
      Verbose("zyndcsSRV: exposure events not detached - %s\n", errText_.c_str());
  }

  if (SrvOpened()) {
    Verbose("zyndcsSRV: closing socket server\n");
    CloseServer();
  }
  ExecReply(startFd_, 0, "server initialization failed");

  // The merges the merge log names as running keep their slots for the
  // next start, which takes their ends from there; the relay lets the
  // others go as it stops.
  if (srvSetup_.mergeAuto && !mergeList_.BackupFile().empty()) zyndcsMergeKeepSlotsForLog(mergeList_);
  MergeRelayStop_();
  MergeSlotsLetGo_();
  const char* processHost = localHost_ ? "localhost" : nullptr;
  // Pending merges survive a restart in the merge log; a log that cannot
  // be written stays as it was, and says so.
  std::string mergeLogError;
  if (srvSetup_.mergeAuto && !mergeList_.BackupFile().empty() && mergeList_.Export(nullptr, &mergeLogError) != 0)
    Verbose("zyndcsSRV: merge log %s not written - %s\n", mergeList_.BackupFile().c_str(), mergeLogError.c_str());
  if (shellPid_ > 0) {
    Verbose("zyndcsSRV: shutdown command shell\n");
    if (watchdog_) watchdog_->RemoveProc(processHost ? processHost : hostName_, shellPid_);
    Kill(processHost, shellPid_);
    shellPid_ = 0;
  }

  if (instanceDb_) {
    Verbose("zyndcsSRV: deleting TCP/IP instance database\n");
    const std::vector<std::string> cmds = instanceDb_->CleanupCommands();
    instanceDb_.reset();
    if (watchdog_)
      for (const std::string& cmd : cmds) watchdog_->RemoveCmd(hostName_, cmd);
  }

  if (watchdog_) {
    Verbose("zyndcsSRV: stopping watchdog\n");
    watchdog_.reset();
  }

  State(ZYNDCS_STATE_OFF, 1);
  ClearSubState();
  subState_ = IsQOR() ? ZYNDCS_SUB_NOTREADY : savedSubState_;
  SubState2String_(subState_, subStateName_);
  PublishSubState();
  lastPublishedSubState_ = subState_;
}

void zyndcsSRV::Shutdown() {
  // Event-port attributes read module values: they go before the modules.
  DbDetach_();
  ShutdownSystemCB1();
  if (ctrl_ != nullptr && ctrl_->NumDev() > 0) ctrl_->Shutdown();
  // The interfaces (the controller only points to them).
  if (ctrl_ != nullptr) ctrl_->ClearDev();
  for (std::unique_ptr<zynbIFC>& ifc : ifc_) {
    if (!ifc) continue;
    // Only descriptors of interfaces whose events are signalled were watched.
    if (ifc->InProcess() == 0 && ifc->Fd() >= 0) DelSockCB(ifc->Fd());
    Verbose("zyndcsSRV: shutdown %s interface %s\n", ifc->Type().c_str(), ifc->Name().c_str());
    ifc.reset();
  }
  numIfc_ = 0;
  numSeq_ = 0;
  numCldc_ = 0;
  tccd_.clear();
  AcqShutdown_();
  DeleteRtdDb_();
  ShutdownSystemCB2();
  sysConfigured_ = 0;
}

void zyndcsSRV::Release() {
  verboseSem_->TryLock();
  verboseSem_->Unlock();
  vbOwner_ = std::thread::id{};
  vbDepth_ = 0;
  Verbose("zyndcsSRV: unlocking\n");
  dbSem_->TryLock();
  dbSem_->Unlock();
  expSem_->TryLock();
  expSem_->Unlock();
  // The exposure record: no module waits for its turn to store any more,
  // the record's lock is free, and the lock hand-shake finds its
  // acknowledgement at once.
  Verbose("zyndcsEXP: unlocking\n");
  if (exp_->storeTurn) exp_->storeTurn->Set(0);
  if (exp_->lock) {
    exp_->lock->TryLock();
    exp_->lock->Unlock();
  }
  if (exp_->lockAck) exp_->lockAck->Set(kReleasedLockAck);
  for (int i = 0; i < NumAcq(); ++i)
    if (zyndcsACQ* acq = Acq(i)) acq->Release();
  Verbose("zyndcsSRV: released\n");
}
