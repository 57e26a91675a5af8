// The server object: construction defaults, destruction, accessors and the
// signal handlers.
#include "zyn/core/zyndcsSRV.h"

#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zyn/core/zyndcsCTRL.h"
#include "zynb/zynbChildren.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbSHMDB.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"
#include "zynb/zynbWatchdog.h"
#include "zynb/zynbWritableDir.h"

#ifndef ZYNDCS_VERSION
#define ZYNDCS_VERSION "0.0.0"
#endif

zyndcsSRV* _serverInstance = nullptr;

namespace {

// 1 on a big-endian host.
int HostEndian() {
  const uint16_t probe = 1;
  uint8_t first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 0 ? 1 : 0;
}

}  // namespace

zyndcsSRV::zyndcsSRV() : syscfg_(std::make_unique<zyndcs_syscfg_t>()) {
  aborting_ = 1;
  _serverInstance = this;
  Init_();
}

zyndcsSRV::zyndcsSRV(zyndcsCTRL* controller) : zyndcsSRV() { ctrl_ = controller; }

void zyndcsSRV::Init_() {
  mainThread_ = std::this_thread::get_id();
  // The life time is a duration: it is measured on the monotonic clock, so
  // that setting the wall clock never changes it.
  const timespec start = zynbClock().Monotonic();
  startTime_.tv_sec = start.tv_sec;
  startTime_.tv_usec = start.tv_nsec / 1000;

  const char* host = std::getenv("HOSTNAME");
  hostName_ = zynbStrCut(host && *host ? host : "localhost", 63);

  numVersion_ = ZYNDCS_VERSION;
  if (!numVersion_.empty() && numVersion_.back() == '+') numVersion_.pop_back();
  version_ = "v" + numVersion_;

  startFd_ = -1;
  endian_ = HostEndian();
  instance_.clear();
  zynbOBJ_MAJOR = &instance_;
  serviceSem_ = std::make_unique<zynbSEM>();

  // ZYN_PORT: a negative value selects the ascii0 protocol on its absolute
  // value; no variable or no number gives any free port with ascii.
  cmdPort_ = 0;
  ProtocolType(ZYNB_PROTO_ASCII);
  if (const char* env = std::getenv("ZYN_PORT")) {
    int value = 0;
    if (zynbStr2Int(env, value) == 0) {
      if (value < 0) {
        cmdPort_ = -value;
        ProtocolType(ZYNB_PROTO_ASCII0);
      } else {
        cmdPort_ = value;
      }
    }
  }

  polling_ = 0;
  pollInterval_ = 1000;
  syscfg_->pollInterval = 1000;
  detIndex_ = 1;
  syscfg_->procMon = 1;
  hiResTick_ = 50;
  AssignPassword("jnrkdd.uus");
  PasswordResolver([this](const std::string& name) {
    std::string path;
    return CfgPath(path, name) == 0 ? path : name;
  });
  // Modules and interfaces resolve their file names as the server does.
  zynbCfgPathInstall(this, [this](std::string& path, std::string_view name, std::string& error) {
    if (CfgPath(path, name) == 0) return 0;
    error = errText_;
    return -1;
  });
  // ... and ask it whether the scripts of a file a client named may run.
  InstallScriptGate_();
  verboseSem_ = std::make_unique<zynbSEM>();
  expWait_.fill(zyndcs_wait_t{});
  drvWait_.fill(zyndcs_wait_t{});
  evtWait_.fill(zyndcs_wait_t{});
  expSem_ = std::make_unique<zynbSEM>();
  DefaultFrames_(syscfg_.get());
  dbSem_ = std::make_unique<zynbSEM>();
  hdrList_->MaxSize(kMaxHdrKeys);
  opModeName_ = "NORMAL";
  subState_ = ZYNDCS_SUB_IDLE;
  subStateName_ = "idle";
  State(ZYNDCS_STATE_OFF, 0);
  aborting_ = 0;
}

zyndcsSRV::~zyndcsSRV() {
  Verbose("zyndcsSRV: terminating\n");
  // No end of a process it started is reported to a server being destroyed.
  zynbChildrenForgetOwner(static_cast<const zynbSIO*>(this));
  ExecReply(startFd_, 0, "server initialization failed");
  // The proxies end their processes with the watchdog, the exposure record
  // and the display table they point to still in place.
  AcqShutdown_();
  // A server that never ran its main loop still started its relay.
  MergeRelayStop_();
  if (watchdog_) {
    Verbose("zyndcsSRV: stopping watchdog\n");
    watchdog_.reset();
  }
  instanceDb_.reset();
  if (ownedCtrl_) {
    ctrl_ = nullptr;
    ownedCtrl_.reset();
  }
  Verbose("zyndcsSRV: down\n");
  VbLock_();
  CloseDebugStream_();
  VbUnlock_();
  if (zynbOBJ_MAJOR == &instance_) zynbOBJ_MAJOR = nullptr;
  zynbCfgPathRemove(this);
  zynbScriptGateRemove(this);
  if (_serverInstance == this) _serverInstance = nullptr;
}

void zyndcsSRV::ExportVersion(std::string_view text) {
  if (text.empty()) return;
  version_ = zynbStrCut(text, 255);
  numVersion_ = version_.front() == 'v' ? version_.substr(1) : version_;
}

void zyndcsSRV::ProcName(std::string_view name) { procName_ = zynbStrCut(name, 127); }

void zyndcsSRV::Instance(std::string_view name) { instance_ = zynbStrCut(name, 63); }

int zyndcsSRV::SrvPortOrig() const { return ProtocolType() == ZYNB_PROTO_ASCII ? cmdPort_ : -cmdPort_; }

void zyndcsSRV::ExecShell(const char* name) {
  if (name != nullptr) RemoteShell(name);
}

// Re-entrant for the thread that holds it: a command executed from another
// thread may report a device error, whose entry takes the lock again.
void zyndcsSRV::LockService() {
  if (serviceOwner_.load() == std::this_thread::get_id()) {
    ++serviceDepth_;
    return;
  }
  serviceSem_->Lock();
  zynbSIO::Lock();
  serviceOwner_ = std::this_thread::get_id();
  serviceDepth_ = 1;
}

void zyndcsSRV::UnlockService() {
  if (serviceOwner_.load() != std::this_thread::get_id()) return;
  if (--serviceDepth_ > 0) return;
  serviceOwner_ = std::thread::id{};
  zynbSIO::Unlock();
  serviceSem_->Unlock();
}

double zyndcsSRV::LifeTime() const {
  const timespec now = zynbClock().Monotonic();
  const double seconds = static_cast<double>(now.tv_sec - startTime_.tv_sec) +
                         static_cast<double>(now.tv_nsec / 1000 - startTime_.tv_usec) / 1e6;
  return seconds < 0.0 ? 0.0 : seconds;
}

int zyndcsSRV::SetErr(std::string_view text) {
  errHeld_ = zynbErrHeld::Plain(text, kErrSize);
  errText_ = errHeld_.Shown();
  return -1;
}

int zyndcsSRV::SetErr(const zynbErrHeld& held) {
  errHeld_ = held;
  errText_ = held.Shown();
  return -1;
}

int zyndcsSRV::ErrFrom(std::string_view prefix, const zynbOBJ& inner) {
  return SetErr(inner.ErrHeld().Behind(prefix, kErrSize));
}

int zyndcsSRV::ErrFrom(std::string_view prefix) { return SetErr(ErrHeld().Behind(prefix, kErrSize)); }

zynbErrHeld zyndcsSRV::ErrHeld() const {
  // Handlers also write errText_ directly: the pieces count only while
  // they still give what the buffer shows.
  if (!errHeld_.Empty() && errHeld_.Shown() == errText_) return errHeld_;
  return zynbErrHeld::Plain(errText_, kErrSize);
}

int zyndcsSRV::Err(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = zynbVFmt(format, args);
  va_end(args);
  return SetErr(text);
}

// ---- signal handlers ----
//
// Handlers only record what happened and wake the main loop; the log lines
// are written by the main loop, since logging takes locks that the
// interrupted thread may hold.

void zyndcsSRV::ExitSignal(int signal) {
  if (zynbInSignalHandler) {
    pendingSignal_ = signal;
  } else {
    Verbose("zyndcsSRV: signal received (%d)\n", signal);
    AddLog("received <EXIT> signal");
  }
  StopServer();
}

void zyndcsSRV::InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = zyndcsSrvExitHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read of the core shell returns
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

void zyndcsSRV::FlushSignalLog_() {
  if (const int signal = pendingSignal_; signal != 0) {
    pendingSignal_ = 0;
    Verbose("zyndcsSRV: signal received (%d)\n", signal);
    AddLog("received <EXIT> signal");
  }
  if (pendingBreak_) {
    pendingBreak_ = 0;
    AddLog("received <BREAK> command");
    Verbose("zyndcsSRV: received <BREAK> command\n");
  }
}

extern "C" void zyndcsSrvExitHandler(int signal) {
  zyndcsSRV* server = _serverInstance;
  if (server == nullptr) _exit(1);
  zynbInSignalHandler = 1;
  server->ExitSignal(signal);
  zynbInSignalHandler = 0;
}

extern "C" void zyndcsSrvBreakHandler(int signal) {
  struct sigaction action {};
  action.sa_handler = zyndcsSrvBreakHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
  (void)signal;
  if (zyndcsSRV* server = _serverInstance) server->NoteBreak_();
}
