// Launch of the acquisition process of a proxy: command line, start through
// the interface, revision and ports, parameter tables, chip offset, display
// record, data path, error stack and the refresh of the frame definitions.
//
// A launch first aborts whatever runs. Every failure after the process was
// started aborts it again, so a failed launch leaves the proxy idle, with no
// process, no descriptor and the reason in the error text.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAcqCmdLine.h"
#include "zyn/core/zyndcsRTD.h"
#include "zyn/core/zyndcsTrust.h"
#include "zyn/core/zyndcs_kept_t.h"
#include "zynb/zynbChildren.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbWatchdog.h"
#include "zyndcsAcqErrStack.h"
#include "zynpp/zynppInt.h"

namespace {

constexpr const char* kAcqProcUnit = "zyndcsAcqProc";
constexpr size_t kMaxProgramWord = 127;       // program names compared for a relaunch
constexpr size_t kMaxLaunchWord = 255;  // program name in the launch failure text

std::string ProgramWord(const std::string& text, size_t max) { return zynbStrCut(zynbFirstWord(text), max); }

int TypeIdx(uint32_t type) { return zyndcsACQ_DATA::FrameIdx(type); }

// Raises the proxy's internal-call flag for a scope.
class InternalCall {
 public:
  explicit InternalCall(zyndcsACQ& acq) : acq_(acq), old_(acq.internalCall) { acq_.internalCall = 1; }
  ~InternalCall() { acq_.internalCall = old_; }
  InternalCall(const InternalCall&) = delete;
  InternalCall& operator=(const InternalCall&) = delete;

 private:
  zyndcsACQ& acq_;
  int old_;
};

// The window of a definition, kept inside the hardware window: a whole-frame
// window, or no hardware window, leaves the whole frame.
void FitWindow(zyndcs_framedef_t& def, const zyndcsACQ& acq) {
  if (def.nx == 0 || def.ny == 0 || acq.winNx == 0 || acq.winNy == 0) {
    def.WholeFrame();
    return;
  }
  def.startX = std::max(def.startX, acq.winStartX);
  def.startY = std::max(def.startY, acq.winStartY);
  if (def.startX + def.nx > acq.winStartX + acq.winNx) {
    def.startX = acq.winStartX;
    def.nx = acq.winNx;
  }
  if (def.startY + def.ny > acq.winStartY + acq.winNy) {
    def.startY = acq.winStartY;
    def.ny = acq.winNy;
  }
}

// Switches generation of a type on (or back) in the process; a type
// without a switch keeps what the process does.
void PushGen(zyndcsACQ& acq, const zyndcs_framedef_t& def, int on) {
  if (def.param.empty()) return;
  if (acq.SetParam(def.param.c_str(), on != 0 ? "1" : "0", 1) != acq.Success())
    acq.Verbose(0, "zyndcsACQ%d: cannot switch frame type %s - %s\n", acq.Instance() + 1, def.name.c_str(),
                acq.ErrMsg());
}

// The frame type held in the queue: with a queue the first type the process
// offers among the generated sample frames, DIT and raw frames; with the
// burst program and no queue the sample frames when they are dumped.
uint32_t QueueType(const zyndcsACQ& acq, const std::vector<zyndcs_framedef_t>& offered) {
  if (acq.queue > 0) {
    for (const zyndcs_framedef_t& d : offered)
      if (d.type == zyndcs_framedef_t::kTypeSample && d.gen != 0) return zyndcs_framedef_t::kTypeSample;
    for (const uint32_t type : {uint32_t{0x2}, zyndcs_framedef_t::kTypeRaw})
      for (const zyndcs_framedef_t& d : offered)
        if (d.type == type) return type;
    return 0;
  }
  if (acq.burstNum > 0) return acq.queueDump != 0 ? zyndcs_framedef_t::kTypeSample : 0;
  return 0;
}

// After a launch: the proxy's frame definitions follow what the new process
// offers, with the settings that burst mode and the queue impose (what they
// override is saved, and given back when they end).
void RefreshFrameDefs(zyndcsACQ& acq, bool otherProgram, bool normalRunning) {
  const int inst = acq.Instance() + 1;
  for (zyndcs_framedef_t& def : acq.frameDef) {
    zynbSemGuard guard(def.lock);
    def.enabled = 0;
    def.gen = 0;
  }
  std::vector<zyndcs_framedef_t> offered;
  if (acq.FrameDef(offered) < 0) {
    acq.Verbose(0, "zyndcsACQ%d: frame types not known - %s\n", inst, acq.ErrMsg());
    offered.clear();
  }
  acq.queueType = static_cast<int>(QueueType(acq, offered));
  const bool queued = acq.queue > 0 && acq.queueType != 0;
  const bool burst = acq.burstNum > 0;
  // Generation switches go to the process once the lock is free again.
  std::vector<std::pair<const zyndcs_framedef_t*, int>> pushes;

  for (const zyndcs_framedef_t& offer : offered) {
    const int k = TypeIdx(offer.type);
    if (k < 0 || acq.data.FrameName(offer.type).empty()) continue;
    zyndcs_framedef_t& def = acq.frameDef[static_cast<size_t>(k)];
    zynbSemGuard guard(def.lock);
    def.enabled = 1;
    def.gen = offer.gen;
    def.name = offer.name;
    def.param = offer.param;
    FitWindow(def, acq);
    if (!burst) {
      if (def.savedGen >= 0 && def.savedGen != def.gen) {
        pushes.emplace_back(&def, def.savedGen);
        def.gen = def.savedGen;
      }
      if (def.savedStore >= 0) def.store = def.savedStore;
      if (def.savedBreak >= 0) def.breakCount = def.savedBreak;
      def.savedGen = def.savedStore = def.savedBreak = -1;
      if (!queued) {
        if (otherProgram && def.type == zyndcs_framedef_t::kTypeRaw) {
          def.store = 1;
          def.breakCount = 1;
        }
        if (otherProgram && def.type == zyndcs_framedef_t::kTypeStdev) def.breakCount = 1;
      } else if (static_cast<int>(def.type) == acq.queueType) {
        def.savedStore = def.store;
        def.savedBreak = def.breakCount;
        if (def.gen == 0) {
          def.savedGen = def.gen;
          pushes.emplace_back(&def, 1);
          def.gen = 1;
        }
        def.store = 1;
        def.breakCount = acq.queue;
      }
    } else {
      if (normalRunning) {
        def.savedStore = def.store;
        def.savedBreak = def.breakCount;
      }
      if (def.type == zyndcs_framedef_t::kTypeSample) {
        if (def.gen == 0) {
          if (normalRunning) def.savedGen = def.gen;
          pushes.emplace_back(&def, 1);
          def.gen = 1;
        }
        def.store = 1;
        def.breakCount = acq.burstNum;
        def.WholeFrame();
      } else {
        def.store = 0;
      }
    }
  }
  // With a queue, only the queued type is stored.
  if (!burst && queued) {
    for (zyndcs_framedef_t& def : acq.frameDef) {
      if (static_cast<int>(def.type) == acq.queueType) continue;
      zynbSemGuard guard(def.lock);
      if (def.savedStore == -1) def.savedStore = def.store;
      def.store = 0;
    }
  }
  // The dump of a queue or burst.
  {
    zyndcs_framedef_t& dump = acq.frameDef[static_cast<size_t>(TypeIdx(zyndcs_framedef_t::kTypeDump))];
    zynbSemGuard guard(dump.lock);
    const int on = (acq.queue > 0 || burst) && acq.queueDump != 0 ? 1 : 0;
    dump.enabled = on;
    dump.gen = on;
    dump.store = on;
    dump.breakCount = on;
    dump.WholeFrame();
  }
  for (const auto& [def, on] : pushes) PushGen(acq, *def, on);
}

}  // namespace

// ---- command line ----

std::string zyndcsACQ::CommandLine(std::string_view command) const {
  zyndcs_acqcmd_t s;
  s.proc = std::string(command);
  s.simMode = simMode;
  s.nClient = cfgNClient;
  s.cmdPort = cfgCmdPort;
  s.dataPort = cfgDataPort;
  s.errPort = cfgErrPort;
  s.dev = dev;
  s.payload = payload;
  s.jDelay = cfgJDelay;
  const zyndcs_framedef_t& sample = frameDef[static_cast<size_t>(TypeIdx(zyndcs_framedef_t::kTypeSample))];
  s.sampleFrames = sample.enabled != 0 && sample.gen != 0;
  s.winNx = winNx;
  s.winNy = winNy;
  s.nDet = nDet;
  s.burstNum = burstNum;
  s.instance = Instance();
  s.diskMem = diskMem;
  s.diskMemPath = diskMemPath;
  s.localPath = localPath;
  s.queue = queue;
  s.queueDump = queueDump != 0;
  s.queueWin = queueWin;
  s.chanSelect = chanSelect;
  s.simTime = simTime;
  s.verbose = zyndcsAcqLogOpts(VerboseLevel(), LogLevel(), WindowXterm_(), logPort, logRelayPort).verbose;
  s.extraOpts = extraOpts;
  return zyndcsAcqCmdLine(s);
}

// ---- launch ----

int zyndcsACQ::Exec() {
  if (procCmd.empty()) return Success();
  const std::string command = procCmd;
  if (Exec(command.c_str()) == Success()) return Success();
  const std::string text = ErrText();
  ErrState(text.c_str(), 4);
  SetErr(text);
  return BailOut(kAcqProcUnit, __LINE__);
}

int zyndcsACQ::Exec(const char* proc) {
  const int inst = Instance() + 1;
  // 1. Was a normal process (not the burst program) running?
  const bool normalRunning = status != kIdle && (burstNum <= 0 || procCmd != burstProc);
  frameDefChanged = 1;
  ClearStatistics();

  // 2. No command: end the process and forget it.
  if (proc == nullptr) {
    Abort();
    normalProc.clear();
    procCmd.clear();
    Alloc(0);
    return Success();
  }
  // A command line cut to its field would start another program.
  if (std::strlen(proc) > kMaxPath) return Fail_(kAcqProcUnit, __LINE__, "process name is too long");
  const std::string wanted = proc;

  // 3. A relaunch of the same program keeps the process's parameter values.
  ParamSetup saved;
  if (burstNum <= 0 && status != kIdle &&
      ProgramWord(procCmd, kMaxProgramWord) == ProgramWord(wanted, kMaxProgramWord)) {
    if (SaveParamSetup_(saved) != Success()) {
      const std::string text = ErrText();
      Abort();
      SetErr(text);
      return BailOut(kAcqProcUnit, __LINE__);
    }
  }

  // 4.-6. End the running process; choose the program.
  Abort();
  std::string command = wanted;
  if (burstNum > 0) {
    command = burstProc;
    if (wanted != burstProc) normalProc = wanted;
  }
  if (command.empty()) return Success();
  if (host.empty()) return Fail_(kAcqProcUnit, __LINE__, "no host-name defined");

  // A simulated process starts with the frame interval of the DIT in force
  // now: the interval of an earlier start (an aborted hour-long exposure)
  // must not outlive the DIT it came from.
  if ((simMode == 1 || simMode == 2) && SimInterval_() != Success()) return BailOut(kAcqProcUnit, __LINE__);

  // 7. Command line and host.
  const std::string cmdLine = CommandLine(command);
  if (cmdLine.size() > kMaxCmdLine)
    return Fail_(kAcqProcUnit, __LINE__,
                 zynbFmt("command line of <%s> is too long (%zu characters, max. %zu)",
                         ProgramWord(command, kMaxProgramWord).c_str(), cmdLine.size(), kMaxCmdLine));
  Host();

  // 8. Logging of the process: in a terminal window only where one can
  // open here, otherwise as without the x-terminal flag, saying why.
  const zyndcs_acqlog_t logOpts = zyndcsAcqLogOpts(VerboseLevel(), LogLevel(), WindowXterm_(), logPort, logRelayPort);
  Verbose(0, "zyndcsACQ%d: launching acq.-process <%s> on %s\n", inst, command.c_str(), actualHost.c_str());
  if (logOpts.xterm == 0 && zyndcsAcqLogOpts(VerboseLevel(), LogLevel(), Xterm(), 0, 0).xterm != 0)
    Verbose(0, "zyndcsACQ%d: starting <%s> without a terminal window - %s\n", inst,
            ProgramWord(command, kMaxProgramWord).c_str(), zynbTermWindowLack().c_str());
  Verbose(0, "zyndcsACQ%d: cmd = <%s>\n", inst, cmdLine.c_str());
  restartNeeded = 0;

  // 9. Start it.
  std::string text;
  int usedPort = 0;
  const std::string hostPort = zynbFmt("%s,%d", actualHost.c_str(), cfgCmdPort);
  // The process keeps frames beneath the server's data directory and
  // reaches its local data path there without following a link.
  const std::string dataDir = zyndcsTrustDataRoot(exp->dataDir);
  procSince_.store(zyndcsKeptMark(), std::memory_order_relaxed);
  int result = zynppComExec(&fdCmd, hostPort.c_str(), cmdLine.c_str(), logOpts.xterm, logOpts.logPort, &pid,
                            &usedPort, text, dataDir.c_str());
  if (result != 0) {
    if (fdCmd >= 0) ::close(fdCmd);
    fdCmd = -1;
    if (pid > 0 && !actualHost.empty()) {
      if (watchdog != nullptr) watchdog->RemoveProc(actualHost, pid);
      std::string ignored;
      zynppComKill(actualHost.c_str(), pid, ignored);
    }
    pid = 0;
    if (result == kZynppWindowFailed) WindowFailed_(text);
    return Fail_(kAcqProcUnit, __LINE__,
                 zynbFmt("cannot launch process <%s> on %s - %s", ProgramWord(command, kMaxLaunchWord).c_str(),
                         actualHost.c_str(), text.c_str()));
  }
  // From here on a failure takes the process down again.
  auto abortWith = [this](int line, const std::string& why) {
    Abort();
    return Fail_(kAcqProcUnit, line, why);
  };

  // 10. The watchdog ends it should the server die; the server's main loop
  // collects it should it end before the proxy ends it (Abort takes it back
  // before it waits for it).
  if (watchdog != nullptr) watchdog->AddProc(actualHost, pid);
  zynbChildWatch(pid, this);

  // 11. Revisions.
  result = zynppGetRev(fdCmd, &rev, &appRev, text);
  if (result != 0) {
    rev = 0;
    appRev = 0;
    if (result == -1) {
      CheckResult_(result);
      return abortWith(__LINE__, "cannot get pre-processor revision - " + text);
    }
  }

  // 12. Launched.
  cmdPort = usedPort;
  NewStatus_(kReady);
  SetupId(0);
  if (params != nullptr) params->ClrAcqList(Instance());

  // 13. Data port.
  int port = 0;
  if (cfgNClient >= 1) {
    result = zynppGetDataPort(fdCmd, &port, text);
    if (result != 0) {
      CheckResult_(result);
      return abortWith(__LINE__, "cannot get data port - " + text);
    }
  }

  // 14. Data path of the process: the launch gave it the one set. A new
  // process holds no dump kept in a folder before.
  pathPending_ = false;
  pathInForce_ = localPath;
  pathBefore_.clear();
  result = zynppGetDataPath(fdCmd, procPath, text);
  if (result == 0) {
    Verbose(0, "zyndcsACQ%d: local data path is %s\n", inst, procPath.c_str());
  } else {
    if (result == -1) CheckResult_(result);
    procPath.clear();
    Verbose(0, "zyndcsACQ%d: local data path is not set\n", inst);
    if (status == kIdle) return abortWith(__LINE__, "cannot get local data path - " + text);
  }

  // 15.-16. Parameter tables of process and server.
  {
    InternalCall internal(*this);
    std::vector<uint32_t> values;
    bool changed = false;
    const bool rereadNames = saved.valid && command.rfind("rt_", 0) == 0;
    if (ReadParamTable_(saved, rereadNames, values, changed) != Success() ||
        SyncParamTable_(values, changed) != Success()) {
      const std::string why = ErrText();
      return abortWith(__LINE__, why);
    }
  }

  // 17. Chip offset.
  if (winStartX > 1 || winStartY > 1) {
    result = zynppSetChipOffset(fdCmd, winStartX, winStartY, text);
    if (result != 0) {
      CheckResult_(result);
      return abortWith(__LINE__, "error setting chip offset - " + text);
    }
    Verbose(0, "zyndcsACQ%d: chip-offset is [%d, %d]\n", inst, winStartX, winStartY);
  }

  // 18. Data client.
  data.Cfg()->host = actualHost;
  data.Cfg()->dataPort = port;
  dataPort = data.Cfg()->dataPort;
  data.nDet = nDet;

  // 19. Display connection record; its failures stay in the table's text.
  if (rtdDb != nullptr) {
    Verbose(0, "zyndcsACQ%d: configuring RTD connection\n", inst);
    const auto [nx, ny] = zyndcsRTD::DisplaySize(winNx, winNy, frameSize);
    if (rtdDb->Publish(Instance(), actualHost, dataPort, nx, ny) != 0)
      Verbose(0, "zyndcsACQ%d: RTD connection not configured - %s\n", inst, rtdDb->ErrText().c_str());
  }

  // 20. Data path; the transfer-program setting is taken now.
  if (dataPort > 0 && connect != 0) {
    dtt.Mode(dttMode);
    if (DataConnect() != Success()) {
      const std::string why = ErrText();
      return abortWith(__LINE__, why);
    }
  } else {
    transfer = 0;
    guiding = 0;
  }

  // 21. Error stack (optional: the launch goes on without it).
  int port2 = 0;
  result = zynppGetErrPort(fdCmd, &port2, text);
  if (result != 0) {
    if (result == -1) CheckResult_(result);
    Verbose(0, "zyndcsACQ%d: not using error-stack - %s\n", inst, text.c_str());
  } else {
    int32_t greeting = 0;
    int fd = -1;
    if (zyndcsAcqErrStackOpen(actualHost, port2, fd, greeting, text) != 0) {
      Verbose(0, "zyndcsACQ%d: not using error-stack - %s\n", inst, text.c_str());
    } else if (greeting == 0) {
      Verbose(0, "zyndcsACQ%d: error-stack not implemented\n", inst);
    } else {
      fdErr = fd;
      errPort = port2;
      Verbose(0, "zyndcsACQ%d: error-stack connection done\n", inst);
    }
  }
  // An i/o error on the way has taken the process down already.
  if (status == kIdle) return Fail_(kAcqProcUnit, __LINE__, "acquisition process lost during launch - " + text);

  // 22.
  Verbose(0, "zyndcsACQ%d: acquistion process <%s> launched on %s\n", inst, command.c_str(), actualHost.c_str());
  Verbose(0, "zyndcsACQ%d: (pid = %d, fd = %d, cmd-port = %d, data-port = %d)\n", inst, pid, fdCmd, cmdPort,
          dataPort);

  // 23. Frame definitions.
  const std::string previous = ProgramWord(normalProc, kMaxPath);
  procCmd = command;
  RefreshFrameDefs(*this, previous != ProgramWord(command, kMaxPath), normalRunning);

  // 24. The normal process is remembered while the burst program runs;
  // it gets its calibration frames again.
  if (burstNum <= 0) {
    normalProc = procCmd;
    ReuploadCalib_();
  }

  // 25.
  ioError = 0;
  return Success();
}

// ---- data path ----

int zyndcsACQ::DataConnect() {
  if (dtt.Mode() != 0) {
    if (DttConnect_() != Success()) return BailOut(kAcqProcUnit, __LINE__);
  } else {
    // Direct connection to the process's data port; the frame buffer holds
    // one hardware window, or one chip when no window is set.
    const int allocated = winNx > 0 && winNy > 0 ? Alloc(static_cast<long>(winNx) * winNy * 4) : Alloc();
    if (allocated != Success()) return BailOut(kAcqProcUnit, __LINE__);
    if (data.Open() != data.Success())
      return Fail_(kAcqProcUnit, __LINE__, std::string("data connection failed - ") + data.ErrMsg());
  }
  // The process's frame types are switched through the proxy, not through
  // the server's own parameters.
  if (params != nullptr) {
    for (const zynpp_typedef_t& type : data.FrameTypes())
      if (!type.param.empty() && params->Get(type.param) != nullptr) params->Remove(type.param);
  }
  // Continuous transfer starts with the process.
  if (transfer != 0) {
    if (StartTransferring() != Success()) {
      transfer = 0;
      return BailOut(kAcqProcUnit, __LINE__);
    }
  } else if (guiding != 0) {
    // Guiding without transfer: the background receiver reads the link.
    if (DttOn_() != Success()) {
      zynbSemGuard guard(&recv.lock);
      guiding = 0;
      return BailOut(kAcqProcUnit, __LINE__);
    }
    if (RecvBgStart_() == 0) return GuidingStartFailed_();
  }
  return Success();
}
