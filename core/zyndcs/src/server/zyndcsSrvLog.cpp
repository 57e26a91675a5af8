// Logging: verbose and log output by level, the ring of the last log lines,
// the last error, the levels handed down to the controller, and the debug
// stream that takes the verbose output while it is open.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFB.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTermWindow.h"
#include "zynb/zynbTime.h"

namespace {

constexpr size_t kLogMaxOutput = 1023;  // every output text is cut here
constexpr size_t kMaxCatLog = 4094;  // the "catlog" reply

std::string FormatOutput(const char* format, va_list args) { return zynbStrCut(zynbVFmt(format, args), kLogMaxOutput); }

}  // namespace

// The verbose lock is re-entrant for the thread that holds it: output hooks
// and the socket server's own diagnostics may log while a line is written.
void zyndcsSRV::VbLock_() {
  if (vbOwner_.load() == std::this_thread::get_id()) {
    ++vbDepth_;
    return;
  }
  verboseSem_->Lock();
  vbOwner_ = std::this_thread::get_id();
  vbDepth_ = 1;
}

void zyndcsSRV::VbUnlock_() {
  if (vbOwner_.load() != std::this_thread::get_id()) return;
  if (--vbDepth_ > 0) return;
  vbOwner_ = std::thread::id{};
  verboseSem_->Unlock();
}

void zyndcsSRV::Emit_(int level, const char* format, va_list args, bool toVerbose, bool toLog) {
  if (!toVerbose && !toLog) return;
  VbLock_();
  const std::string text = FormatOutput(format, args);
  if (toVerbose) VerboseCB(text.c_str(), level);
  if (toLog) LogCB(text.c_str(), level);
  VbUnlock_();
}

void zyndcsSRV::Verbose(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit_(level, format, args, level < verboseLevel_, level < logLevel_);
  va_end(args);
}

void zyndcsSRV::Verbose(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit_(0, format, args, verboseLevel_ > 0, logLevel_ > 0);
  va_end(args);
}

void zyndcsSRV::Log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit_(level, format, args, false, level < logLevel_);
  va_end(args);
}

void zyndcsSRV::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit_(0, format, args, false, logLevel_ > 0);
  va_end(args);
}

void zyndcsSRV::ErrLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit_(level, format, args, false, true);
  va_end(args);
}

void zyndcsSRV::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit_(0, format, args, true, false);
  va_end(args);
}

void zyndcsSRV::AddLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VbLock_();
  const std::string text = FormatOutput(format, args);
  InternalLog_(text);
  LogCB(text.c_str(), 0);
  VbUnlock_();
  va_end(args);
}

void zyndcsSRV::LogMsg(const char* text) {
  if (text == nullptr) return;
  Verbose("%s\n", text);
  AddLog("%s", text);
}

void zyndcsSRV::Logger(int type, const char* text) {
  if (text == nullptr) return;
  if (type < 0 || type == 2) {
    VbLock_();
    InternalLog_(text);
    LogCB(text, type);
    VbUnlock_();
  } else if (type == 1) {
    VbLock_();
    VerboseCB(text, 0);
    VbUnlock_();
  }
}

void zyndcsSRV::LogCB(const char* text, int level) {
  (void)text;
  (void)level;
}

// Output errors are ignored and no output waits: a full disk, a closed
// terminal or a log reader that stopped reading or went away costs the line,
// never the server (zynbWriteNoWait, which counts the lines a reader that is
// behind missed and tells it with the next line that gets through; the
// stream's stdio buffer is never used, so nothing of a lost line is left to
// come out later). A debug
// stream whose reader is gone is closed with a ring line saying so, and the
// output goes to standard output again, the line that found it gone first.
void zyndcsSRV::VerboseCB(const char* text, int level) {
  (void)level;
  const std::string_view line(text);
  if (debugStream_ != nullptr) {
    if (zynbWriteNoWait(::fileno(debugStream_), line) >= 0 || errno != EPIPE) return;
    const std::string note = "debug stream " + debugName_ + " closed - " + std::strerror(EPIPE);
    CloseDebugStream_();
    InternalLog_(note);
    LogCB(note.c_str(), 0);
  }
  zynbWriteNoWait(STDOUT_FILENO, line);
}

void zyndcsSRV::ErrLogEvent(int code, const char* text) {
  (void)code;
  Verbose("%s\n", text);
}

void zyndcsSRV::InternalLog_(std::string_view text) {
  // Objects logging through Logger end their texts with a line end, as for
  // the verbose output; a ring line holds none: "catlog" ends each line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line = zynbGetUTC(0) + ": ";
  line += text;
  logRing_[logIndex_] = zynbStrCut(line, kLogLine);
  logIndex_ = (logIndex_ + 1) % kLogRing;
  if (logCount_ < kLogRing) ++logCount_;
}

void zyndcsSRV::ClrLog() {
  VbLock_();
  for (std::string& line : logRing_) std::string().swap(line);
  logCount_ = 0;
  VbUnlock_();
}

// Newest lines first into the front of the text, so the reply holds the
// newest lines that fit, oldest first. The newest line always sits just
// before the ring index: a clear keeps the index where it stands, so
// counting slots from 0 would list the emptied slots instead of the lines
// logged after a clear.
void zyndcsSRV::CatLog(zynbReply& reply) {
  std::string text;
  VbLock_();
  int slot = logIndex_ - 1;
  for (int visited = 0; visited < logCount_; ++visited) {
    if (slot < 0) slot = kLogRing - 1;
    const std::string& line = logRing_[slot--];
    if (text.size() + line.size() + 1 > kMaxCatLog) break;
    zynbStrPut(text, line + "\n");
  }
  VbUnlock_();
  reply.Set(text);
}

void zyndcsSRV::SaveErr(std::string_view text) {
  std::string line = zynbGetUTC(0) + ": ";
  line += text;
  lastErr_ = zynbStrCutUtf8(line, kLastErrSize);
}

void zyndcsSRV::VerboseLevel(int level) {
  if (level < 0) level = 0;
  if (level == verboseLevel_) return;
  VbLock_();
  verboseLevel_ = level;
  AlignLogging_();
  PublishLogPars();
  VbUnlock_();
}

void zyndcsSRV::LogLevel(int level) {
  if (level < 0) level = 0;
  if (level == logLevel_) return;
  VbLock_();
  logLevel_ = level;
  AlignLogging_();
  PublishLogPars();
  VbUnlock_();
}

void zyndcsSRV::AlignLogging_() {
  alarmSys_->VerboseLevel(verboseLevel_);
  alarmSys_->LogLevel(logLevel_);
  if (ctrl_ != nullptr) {
    ctrl_->VerboseLevel(verboseLevel_);
    ctrl_->LogLevel(logLevel_);
    ctrl_->Xterm(xterm_);
    ctrl_->UpdateLogging();
  }
  zynbVerboseFlag = verboseLevel_ > 4 ? 1 : 0;
  // The proxies log one level below the server, unclamped (a server level
  // of 0 gives them -1, which emits nothing), and hand their levels to the
  // processes they launch next.
  for (int i = 0; i < numAcq_; ++i) {
    if (zyndcsACQ* acq = Acq(i)) {
      acq->VerboseLevel(verboseLevel_ - 1);
      acq->LogLevel(logLevel_ - 1);
      acq->Xterm(xterm_);
    }
  }
}

// A server whose standard output is a file or a pipe (started by a service
// manager, say) moves its verbose output to the debug stream while the
// x-terminal flag is on; on a terminal the flag only goes to the processes
// the server starts.
int zyndcsSRV::ConfigureLogging(int verbose, int log, int xterm) {
  if (verbose == verboseLevel_ && log == logLevel_ && xterm == xterm_) return 0;
  if (xterm != xterm_ && ::isatty(STDOUT_FILENO) == 0 && DebugStream(xterm) != 0) return -1;
  const bool switchedOn = xterm != 0 && xterm_ == 0;
  VbLock_();
  verboseLevel_ = verbose;
  logLevel_ = log;
  xterm_ = xterm;
  AlignLogging_();
  PublishLogPars();
  VbUnlock_();
  if (switchedOn) NoTermWindowLog_();
  return 0;
}

// The processes the flag is for start without a window where none can
// open, each saying so when it starts (at the levels that would open
// one); the flag itself says why at once, whatever the levels.
void zyndcsSRV::NoTermWindowLog_() {
  const std::string why = zynbTermWindowLack();
  if (why.empty()) return;
  Verbose("zyndcsSRV: DET.CON.XTERM - processes start without a terminal window - %s\n", why.c_str());
  AddLog("zyndcsSRV: DET.CON.XTERM - processes start without a terminal window - %s", why.c_str());
}

// Under the verbose lock, so that no line is being written while the stream
// changes.
int zyndcsSRV::DebugStream(int on) {
  VbLock_();
  int result = 0;
  if (on != 0) {
    result = OpenDebugStream_();
  } else {
    CloseDebugStream_();
  }
  VbUnlock_();
  return result;
}

int zyndcsSRV::OpenDebugStream_() {
  CloseDebugStream_();
  std::string reason;
  debugStream_ = zynbDebugOpen(0, reason);
  if (debugStream_ == nullptr) return Err("unable to open debug stream - %s", reason.c_str());
  debugName_ = zynbDebugName();
  return 0;
}

void zyndcsSRV::CloseDebugStream_() {
  if (debugStream_ == nullptr) return;
  zynbDebugClose(debugStream_);
  debugStream_ = nullptr;
}
