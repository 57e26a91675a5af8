// Run control of a launched acquisition process: start (real, simulated,
// delayed or held back), stop, end, pause, continue, counter reset, memory
// clean-up, abort and kill, user commands, the setup identifier, channel
// selection, the simulation interval, the process's configuration, receiver
// status and load, and the end of the command link.
//
// A refused call (a result other than 0 and -1) leaves status and process
// as they were. An i/o error (-1) goes through CheckResult_ first, whose
// error-state report makes the server detach the descriptors and abort the
// proxy; the operation then fails with its own text.
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAcqCmdLine.h"
#include "zyndcsAcqLink.h"
#include "zynb/zynbChildren.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbWatchdog.h"
#include "zynpp/zynppInt.h"

namespace {

constexpr const char* kAcqCtrlUnit = "zyndcsACQ";
constexpr const char* kNotLaunched = "acquisition process not launched";
constexpr const char* kInError = "acquisition process is in error state";
constexpr int kSyncArg = 20;

double NowSeconds() {
  timeval t{};
  gettimeofday(&t, nullptr);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Integer value of a run-time parameter; `fallback` when it is absent.
int ListInt(zynbPARAM_LIST* list, const char* name, int fallback) {
  int value = fallback;
  if (list == nullptr || list->ValInt(name, value) != 0) return fallback;
  return value;
}

}  // namespace

// ---- start and stop ----

int zyndcsACQ::SimInterval_() {
  // The frame interval follows the sequencer's integration time.
  double dit = 0.0;
  const std::string ditName = zynbFmt("DET.SEQ%d.DIT", seqIdx + 1);
  if (params == nullptr || params->ValDouble(ditName, dit) != 0) return Success();
  const int n = ListInt(params, "DET.NDSAMPLES", 1);
  const int m = simHs != 0 ? ListInt(params, "DET.NSAMPPIX", 1) : 1;
  int ms = 0;
  // A DIT that gives no representable interval is not passed on.
  if (!zyndcsAcqSimIntervalMs(dit, n, m, ms))
    return Fail_(kAcqCtrlUnit, __LINE__, zynbFmt("invalid simulation interval from %s %g", ditName.c_str(), dit));
  return SimTime(ms);
}

int zyndcsACQ::Start(double startTime) {
  if (status == kIdle) return Fail_(kAcqCtrlUnit, __LINE__, kNotLaunched);
  // A simulated process that runs on between exposures still takes the
  // frame interval of the settings in force: each start is a new exposure,
  // and a changed DIT must not wait for the process to be stopped.
  if (status == kRunning && (simMode == 1 || simMode == 2) && simHeld == 0) {
    return SimInterval_() == Success() ? Success() : BailOut(kAcqCtrlUnit, __LINE__);
  }
  if (status != kReady && status != kFailure && status != kPaused) return Success();
  if (status != kReady && Stop() != Success()) return BailOut(kAcqCtrlUnit, __LINE__);

  if (simMode == 1 || simMode == 2) {
    if (SimInterval_() != Success()) return BailOut(kAcqCtrlUnit, __LINE__);
    if (startTime > 0.0) {
      const long delay = std::lround((startTime - NowSeconds()) * 1000.0);
      if (delay > 0) {
        std::string text;
        const int result = zynppSetSimStartDelay(fdCmd, static_cast<int>(delay), text);
        if (result == 0) {
          Verbose(0, "zyndcsACQ: starting in %ld milliseconds\n", delay);
        } else if (result == -1) {
          CheckResult_(result);
          return Fail_(kAcqCtrlUnit, __LINE__, text);
        } else {
          Verbose(0, "zyndcsACQ: simulation start delay not set - check versions\n");
        }
      }
    }
    if (exp == nullptr || exp->mode != 1) {
      // Stepped exposures: the state machine starts the process (ResumeSim).
      simHeld = 1;
      NewStatus_(kRunning);
      Verbose(0, "zyndcsACQ%d: acquisition process started\n", Instance() + 1);
      return Success();
    }
  }

  simHeld = 0;
  std::string text;
  const int result = zynppStart(fdCmd, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, text);
  timeval now{};
  gettimeofday(&now, nullptr);
  SeqStartTime(now);
  NewStatus_(kRunning);
  Verbose(0, "zyndcsACQ%d: acquisition process started\n", Instance() + 1);
  return Success();
}

int zyndcsACQ::Restart(double startTime) {
  if (status == kIdle) return Fail_(kAcqCtrlUnit, __LINE__, kNotLaunched);
  if (status != kReady && Stop() != Success()) return BailOut(kAcqCtrlUnit, __LINE__);
  return Start(startTime) == Success() ? Success() : BailOut(kAcqCtrlUnit, __LINE__);
}

int zyndcsACQ::Stop() {
  if (status == kIdle) return Fail_(kAcqCtrlUnit, __LINE__, kNotLaunched);
  if (status == kReady) return Success();
  simHeld = 0;
  std::string text;
  const int result = zynppStop(fdCmd, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, text);
  NewStatus_(kReady);
  Verbose(0, "zyndcsACQ%d: acquisition process stopped\n", Instance() + 1);
  return Success();
}

int zyndcsACQ::ResumeSim() {
  if (simHeld == 0) return Success();
  std::string text;
  const int result = zynppStart(fdCmd, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, "error starting acquisition process - " + text);
  simHeld = 0;
  return Success();
}

// ---- end, pause, continue, counters, clean-up ----

int zyndcsACQ::End() {
  if (status == kIdle) return Fail_(kAcqCtrlUnit, __LINE__, kNotLaunched);
  if (status == kFailure) return Fail_(kAcqCtrlUnit, __LINE__, kInError);
  if (status != kRunning && status != kPaused) return Success();
  std::string text;
  const int result = zynppEnd(fdCmd, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, "unable to end data acquisition - " + text);
  return Success();
}

int zyndcsACQ::Pause() { return Pause_(true); }

int zyndcsACQ::Cont() { return Pause_(false); }

// Pausing acts on a running process, continuing on a paused one; either
// is a no-op in the other states that have a process.
int zyndcsACQ::Pause_(bool pause) {
  if (status == kIdle) return Fail_(kAcqCtrlUnit, __LINE__, kNotLaunched);
  if (status == kFailure) return Fail_(kAcqCtrlUnit, __LINE__, kInError);
  if (status != (pause ? kRunning : kPaused)) return Success();
  std::string text;
  const int result = zynppPause(fdCmd, pause ? 1 : 0, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, std::string(pause ? "unable to pause" : "unable to continue") + " data acquisition - " + text);
  NewStatus_(pause ? kPaused : kRunning);
  if (pause)
    Verbose(0, "zyndcsACQ%d: data acquisition paused\n", Instance() + 1);
  else
    Verbose(0, "zyndcsACQ%d: resumed data acquisition\n", Instance() + 1);
  return Success();
}

int zyndcsACQ::ResetCnt() {
  // Continuous acquisition counts on: unless a queue or burst needs it.
  if (cont != 0 && queue <= 0 && burstNum == 0) return Success();
  if (status == kIdle) return Fail_(kAcqCtrlUnit, __LINE__, kNotLaunched);
  if (status == kFailure) return Fail_(kAcqCtrlUnit, __LINE__, kInError);
  if (status != kRunning && status != kPaused) return Success();
  Verbose(0, "zyndcsACQ%d: resetting counters..\n", Instance() + 1);
  std::string text;
  const int result = zynppResetCnt(fdCmd, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, "unable to reset process counters - " + text);
  return Success();
}

int zyndcsACQ::Reset() {
  if (status == kIdle) return Success();
  Verbose(0, "zyndcsACQ%d: cleanup\n", Instance() + 1);
  std::string text;
  const int result = zynppMemClose(fdCmd, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, "cleanup error - " + text);
  return Success();
}

// ---- abort ----

void zyndcsACQ::Abort() {
  const int inst = Instance() + 1;
  simHeld = 0;
  // Whatever a launch left behind counts, even before the proxy was marked
  // ready: a process, its links or its data connection.
  const bool anything = status != kIdle || fdCmd >= 0 || fdErr >= 0 || pid > 0 || data.Fd() >= 0 || dtt.pid > 0 ||
                        dtt.cmdFd >= 0 || dtt.dataFd >= 0;
  if (anything) {
    frameDefChanged = 1;
    // Waited for below (by the interface's abort or kill), not by the
    // server's main loop.
    if (pid > 0) zynbChildForget(pid);
    if (ioError == 0 && status != kIdle) {
      const int old = internalCall;
      internalCall = 1;
      Stop();  // the result does not matter: the process ends below
      internalCall = old;
    }
    // The receivers read the data connection: they end before that closes
    // (the exposure receiver first: with guiding on it starts the
    // background receiver as it ends).
    StopTransferring();
    RecvBgStop_();
    if (data.Fd() >= 0) data.Close();
    // The data-transfer program goes with the link it serves.
    DttClose_();

    // The stop may have hit an i/o error whose report aborted the proxy
    // already; what is left is taken down now.
    if (fdCmd < 0 || ioError != 0) {
      if (fdCmd >= 0) ::close(fdCmd);
      fdCmd = -1;
      if (pid >= 1 && !actualHost.empty()) {
        if (watchdog != nullptr) watchdog->RemoveProc(actualHost, pid);
        Verbose(0, "zyndcsACQ%d: killing acquisition process on <%s>\n", inst, actualHost.c_str());
        std::string text;
        zynppComKill(actualHost.c_str(), pid, text);
      }
    } else {
      Verbose(0, "zyndcsACQ%d: aborting acquisition process on <%s>\n", inst, actualHost.c_str());
      std::string text;
      const int result = zynppAbort(fdCmd, text);  // closes the link in any case
      fdCmd = -1;
      if (pid >= 1 && !actualHost.empty()) {
        if (watchdog != nullptr) watchdog->RemoveProc(actualHost, pid);
        if (result != 0) {
          Verbose(0, "zyndcsACQ%d: killing acquisition process on <%s>\n", inst, actualHost.c_str());
          zynppComKill(actualHost.c_str(), pid, text);
        }
      }
    }
    if (fdErr >= 0) ::close(fdErr);
    fdErr = -1;
    errPort = 0;
    fdCmd = -1;
    pid = 0;
    cmdPort = 0;
    dataPort = 0;
    if (params != nullptr) params->ClrAcqList(Instance());
    nParam = 0;
    NewStatus_(kIdle);
  }
  rev = 0;
  appRev = 0;
  ioError = 0;
}

// ---- the command link ----

void zyndcsACQ::HandleFdCmdEvt() {
  // The process writes nothing unasked: a readable link means it has gone.
  const std::string text = zynbFmt("acquisition process on <%s> has closed connection", actualHost.c_str());
  Verbose(0, "zyndcsACQ%d: %s!\n", Instance() + 1, text.c_str());
  ioError = 1;
  // The process id stays: the abort that follows kills a process that
  // closed its link but lives on, and collects one that has ended.
  ErrState(text.c_str(), 1);
  // Without a server to react, the proxy takes itself down.
  if (service == nullptr) Abort();
}

// ---- user commands and settings ----

int zyndcsACQ::Cmd(const char* cmd, std::string& reply) {
  if (status == kIdle) return Fail_(kAcqCtrlUnit, __LINE__, kNotLaunched);
  const std::string command = cmd != nullptr ? cmd : "";
  if (command.size() > kMaxUserCmd)
    return Fail_(kAcqCtrlUnit, __LINE__, zynbFmt("user command is too long (max %zu characters)", kMaxUserCmd));
  Verbose(0, "zyndcsACQ%d: sending ASCII command <%s>\n", Instance() + 1, command.c_str());
  std::string text;
  const int result = zynppExecUsrCmd(fdCmd, command.c_str(), reply, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, "error forwarding user-command - " + text);
  return Success();
}

int zyndcsACQ::NewSetup() {
  if (status == kIdle) return Fail_(kAcqCtrlUnit, __LINE__, kNotLaunched);
  if (status == kFailure) return Fail_(kAcqCtrlUnit, __LINE__, kInError);
  const int id = SetupId();
  if (ParamIdx_("DET.SETUPID") >= 0) {
    std::string text;
    const int result = zynppSetParam(fdCmd, "DET.SETUPID", zynppIntWord(id), text);
    if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, "unable to update setup-id - " + text);
    Verbose(0, "zyndcsACQ%d: setup-id is %d\n", Instance() + 1, id);
  }
  if (SyncParam(kSyncArg) != Success()) return BailOut(kAcqCtrlUnit, __LINE__);
  Verbose(0, "zyndcsACQ%d: setup is synchronized\n", Instance() + 1);
  return Success();
}

int zyndcsACQ::ChanSelect(int mask) {
  if (status == kIdle) {
    chanSelect = mask;  // taken by the next launch
    return Success();
  }
  std::string text;
  const int result = zynppChanSelect(fdCmd, mask, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, "error selecting DMA channels - " + text);
  chanSelect = mask;
  return Success();
}

int zyndcsACQ::SimTime(int ms) {
  if (ms < 0) ms = 0;
  if (status != kIdle && ms != simTime) {
    std::string text;
    const int result = zynppSetSimTime(fdCmd, ms, text);
    if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, "error setting simulation interval - " + text);
  }
  simTime = ms;
  return Success();
}

// ---- queries ----

int zyndcsACQ::GetServiceConfig(zynpp_cfg_t* cfg) {
  if (cfg == nullptr) return Fail_(kAcqCtrlUnit, __LINE__, "no configuration record given");
  if (status == kIdle) {
    *cfg = zynpp_cfg_t{};
    cfg->nRecv = 0;
    cfg->nClientConnected = 0;
    cfg->nClient = cfgNClient;
    cfg->genTypes = 0;
    cfg->queue = 0;
    cfg->datumSize = 4;
    cfg->burst = 0;
    cfg->diskMem = 0;
    return Success();
  }
  std::string text;
  const int result = zynppGetConfig(fdCmd, cfg, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, "error reading config.-structure - " + text);
  return Success();
}

int zyndcsACQ::GetRecvStatus(zynpp_recvstat_t& err, zynpp_recvstat_t& stat) {
  if (status == kIdle) {
    err = {};
    stat = {};
    return Success();
  }
  std::string text;
  const int result = zynppGetRecvStat(fdCmd, err, stat, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqCtrlUnit, __LINE__, result, "error getting receiver status - " + text);
  // A simulated receiver reports nothing of its own: it runs with the proxy.
  if (simMode != 0 && status == kRunning)
    for (int32_t& word : stat)
      if (word == 0) word = 2;
  return Success();
}

double zyndcsACQ::Perf() {
  if (status == kIdle) return 0.0;
  double period = 0.0;
  double procTime = 0.0;
  double last = 0.0;
  std::string text;
  const int result = zynppGetTime(fdCmd, &period, &procTime, &last, text);
  if (result != 0) {
    CheckResult_(result);
    return 0.0;
  }
  return period > 0.0 ? procTime / period * 100.0 : 0.0;
}

double zyndcsACQ::FrameRate() {
  if (status == kIdle) return 0.0;
  double period = 0.0;
  double procTime = 0.0;
  double last = 0.0;
  std::string text;
  const int result = zynppGetTime(fdCmd, &period, &procTime, &last, text);
  if (result != 0) {
    CheckResult_(result);
    return 0.0;
  }
  return period > 0.0 ? 1.0 / period : 0.0;
}
