// The interface object: construction and destruction, accessors, logging and
// the default bodies of the operations that the base class does not transport.
#include "zyn/dfe/zynbIFC.h"

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "zyn/dfe/zynbSIM.h"
#include "zyn/drv/zynbCom.h"
#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kDefaultHost = "localhost";
constexpr unsigned long kNsPerSecond = 1000000000UL;

}  // namespace

zynbIFC::zynbIFC() { Init_(); }

zynbIFC::zynbIFC(const char* name) {
  Init_();
  if (name != nullptr && name[0] != '\0') Name(name);
}

void zynbIFC::Init_() {
  const char* host = std::getenv("HOSTNAME");
  hostName_ = zynbStrCut(host != nullptr && host[0] != '\0' ? host : kDefaultHost, kMaxHostName);
  hostOrder_ = std::endian::native == std::endian::big ? 1 : 0;
  chan_[0].enable = 1;
}

zynbIFC::~zynbIFC() {
  Verbose("zynbIFC: terminating\n");
  sim_.reset();
  // Descriptor 0 of a simulated link is not ours to close.
  if (!linkSimulated_ && fd_ >= 0) {
    Verbose("zynbIFC: closing device %s (fd = %d)\n", name_.c_str(), fd_);
    zynbComClose(fd_);
  }
  fd_ = -1;
  ClrEvt_();
  Verbose("zynbIFC: down\n");
}

// ---- texts ----

int zynbIFC::SetErr(std::string_view text) {
  errText_ = zynbStrCut(text, kMaxErrText);
  return -1;
}

int zynbIFC::ErrFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  return SetErr(text);
}

void zynbIFC::Arg(std::string_view text) { arg_ = zynbStrCut(text, kMaxArg); }
void zynbIFC::Type(std::string_view text) { type_ = zynbStrCut(text, kMaxType); }
void zynbIFC::Name(std::string_view text) { name_ = zynbStrCut(text, kMaxName); }
void zynbIFC::SofwVersion(std::string_view text) { sofwVersion_ = zynbStrCut(text, kMaxSofwVersion); }

// ---- logging ----

// Without a listener the text goes to standard output at once or not at
// all: a reader that stopped reading costs the line, never the caller.

void zynbIFC::Emit_(const std::string& text, bool toVerbose, bool toLog) {
  if (toVerbose) {
    if (listener != nullptr) {
      listener->Logger(1, text.c_str());
    } else {
      zynbWriteNoWait(STDOUT_FILENO, text);
    }
  }
  if (toLog) {
    if (listener != nullptr) {
      listener->Logger(2, text.c_str());
    } else {
      zynbWriteNoWait(STDOUT_FILENO, text);
    }
  }
}

void zynbIFC::Verbose(const char* format, ...) {
  const bool toVerbose = verboseLevel_ >= 1;
  const bool toLog = logLevel_ >= 1;
  if (!toVerbose && !toLog) return;
  va_list args;
  va_start(args, format);
  const std::string text = zynbStrCut(zynbVFmt(format, args), kMaxLogLine);
  va_end(args);
  Emit_(text, toVerbose, toLog);
}

void zynbIFC::Log(const char* format, ...) {
  if (listener == nullptr) return;
  va_list args;
  va_start(args, format);
  const std::string text = zynbStrCut(zynbVFmt(format, args), kMaxLogLine);
  va_end(args);
  listener->Logger(2, text.c_str());
}

// ---- default bodies ----

int zynbIFC::Fd() const { return fd_; }
int zynbIFC::Pid() const { return 0; }
int zynbIFC::Port() const { return 0; }
const char* zynbIFC::Host() const { return nullptr; }
int zynbIFC::Ping() { return 0; }
int zynbIFC::Keeper(int /*period*/) { return 0; }
int zynbIFC::Timeout() const { return timeout_; }

int zynbIFC::SetTime(unsigned long seconds, unsigned long nanoseconds) {
  Verbose("zynbIFC: time = %llu s %llu ns\n", static_cast<unsigned long long>(seconds),
          static_cast<unsigned long long>(nanoseconds));
  return 0;
}

int zynbIFC::SetTime(double seconds) {
  // A value that does not fit the seconds word cannot be converted.
  constexpr double kLimit = 18446744073709549568.0;  // largest double below 2^64
  if (std::isnan(seconds) || seconds >= kLimit) return ErrFmt("invalid time %g", seconds);
  if (seconds <= 0.0) {
    const timespec now = zynbClock().Realtime();
    return SetTime(static_cast<unsigned long>(now.tv_sec), static_cast<unsigned long>(now.tv_nsec));
  }
  unsigned long s = static_cast<unsigned long>(seconds);
  unsigned long ns = static_cast<unsigned long>((seconds - static_cast<double>(s)) * 1e9 + 0.5);
  if (ns > kNsPerSecond - 1) {
    s += 1;
    ns -= kNsPerSecond;
  }
  return SetTime(s, ns);
}

int zynbIFC::RPC(int module, int channel, int code, void* payload, unsigned int size, unsigned int* status) {
  // In simulation the call still has no effect, but the simulator keeps a
  // copy so that the payload a firmware board sends can be checked.
  if (sim_ != nullptr) sim_->RecordProc(module, channel, code, payload, size);
  if (status != nullptr) *status = 255;
  return static_cast<int>(size);
}

int zynbIFC::Status(int* word) {
  if (word == nullptr) return 0;
  *word = simMode_ != 0 ? kStatusSimulation : zynbComReadStatus(fd_);
  return 0;
}

int zynbIFC::ExecServer() { return 0; }
int zynbIFC::KillServer() { return 0; }
int zynbIFC::Running() { return 0; }
int zynbIFC::Connected() const { return fd_ >= 0 ? 1 : 0; }
void* zynbIFC::GetConnection() const { return nullptr; }

int zynbIFC::TsuStartAt(unsigned long /*seconds*/, unsigned long /*nanoseconds*/) { return 0; }
int zynbIFC::TsuStart() { return 0; }
int zynbIFC::TsuStop() { return 0; }
int zynbIFC::TsuTrigger() { return 0; }
int zynbIFC::TsuSnapshot() { return 0; }
int zynbIFC::TsuStatus(int* /*state*/) { return 0; }

int zynbIFC::TsuConfig(zynb_tsu_t* out) {
  if (out != nullptr) *out = tsuCache;
  return 0;
}

int zynbIFC::TsuRunning() { return 0; }

int zynbIFC::SetupCB(const char* text) {
  Verbose("zynbIFC: setup <%s>\n", text != nullptr ? text : "");
  return 0;
}
