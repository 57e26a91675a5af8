// The object base: error text, levels and the default output of messages.
#include "zynb/zynbOBJ.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "zynb/zynbFile.h"
#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"

// Gives every object its error slot and its levelled messages, and keeps two process-wide hooks:
// one that resolves configuration paths and one that answers questions about scripts. The error
// setters all store into the object's own slot and return Failure(), so a caller can set and
// return in one statement. Messages pass a level test, are formatted, and end in VerboseCB or
// LogCB. The hooks are shared by all objects and threads, and are copied out under a lock before
// use.
int zynbVerboseFlag = 0;
volatile sig_atomic_t zynbInSignalHandler = 0;
const std::string* zynbOBJ_MAJOR = nullptr;

namespace {

// A process-wide hook and the object that installed it; objects of any
// thread read it. Only the owner removes what it installed, so that a
// second server of the process leaves the first one's hook alone.
template <typename Value>
class OwnedHook {
 public:
  // The latest install wins. If A installs and then B, a later Remove by A finds B as the owner
  // and changes nothing.
  void Install(const void* owner, Value value) {
    const std::lock_guard<std::mutex> guard(lock_);
    owner_ = owner;
    value_ = std::move(value);
  }
  void Remove(const void* owner) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (owner_ != owner) return;
    owner_ = nullptr;
    value_ = Value{};
  }
  // Returns a copy, so the hook runs without the lock held and may itself install or remove. A
  // copy taken before Remove can still be called after it.
  Value Get() {
    const std::lock_guard<std::mutex> guard(lock_);
    return value_;
  }

 private:
  std::mutex lock_;
  const void* owner_ = nullptr;
  Value value_{};
};

OwnedHook<zynbCfgPathFn>& ResolverHook() {
  // Built on first use, so an install during static initialisation of another source file finds it
  // ready.
  static OwnedHook<zynbCfgPathFn> hook;
  return hook;
}

OwnedHook<zynbScriptGate>& GateHook() {
  static OwnedHook<zynbScriptGate> hook;
  return hook;
}

}  // namespace

void zynbCfgPathInstall(const void* owner, zynbCfgPathFn resolver) {
  ResolverHook().Install(owner, std::move(resolver));
}

void zynbCfgPathRemove(const void* owner) { ResolverHook().Remove(owner); }

void zynbScriptGateInstall(const void* owner, zynbScriptGate gate) { GateHook().Install(owner, std::move(gate)); }

void zynbScriptGateRemove(const void* owner) { GateHook().Remove(owner); }

bool zynbScriptNamerUntrusted() {
  const zynbScriptGate gate = GateHook().Get();
  return gate.untrustedNamer && gate.untrustedNamer();
}

bool zynbScriptServerSpeaks() {
  const zynbScriptGate gate = GateHook().Get();
  return gate.serverSpeaks && gate.serverSpeaks();
}

std::string zynbScriptRefusal(const std::string& realPath) {
  const zynbScriptGate gate = GateHook().Get();
  // Without a gate this still answers with a reason, whereas the two queries above answer false.
  if (!gate.refusal) return "no script gate";
  return gate.refusal(realPath);
}

int zynbOBJ::CfgPath(std::string& path, std::string_view name) {
  const zynbCfgPathFn resolver = ResolverHook().Get();
  std::string error;
  if (resolver) {
    if (resolver(path, name, error) != 0) return SetErr(error);
    return Success();
  }
  if (zynbReplaceEnv(name, path, error) != 0) return SetErr(error);
  return Success();
}

int zynbOBJ::ErrMsg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Formatted in full before the slot is replaced, so an argument may point into the present error
  // text.
  std::string text = zynbVFmt(format, args);
  va_end(args);
  return SetErr(text);
}

int zynbOBJ::SetErr(std::string_view text) {
  // The error text travels in fixed-size fields of replies and records.
  ErrSlot_() = zynbErrHeld::Plain(text, kMaxErrText);
  return Failure();
}

int zynbOBJ::SetErr(const zynbErrHeld& held) {
  ErrSlot_() = held;
  return Failure();
}

int zynbOBJ::ErrAt(std::string_view text, std::string_view place) {
  return ErrAt(zynbErrText().Quote(text), zynbErrText(place));
}

int zynbOBJ::ErrAt(const zynbErrText& text, const zynbErrText& place) {
  ErrSlot_() = zynbErrHeld::Fitted(text, place, kMaxErrText);
  return Failure();
}

int zynbOBJ::ErrFrom(std::string_view prefix, const zynbOBJ& inner) {
  return ErrFrom(zynbErrText(prefix), inner);
}

int zynbOBJ::ErrFrom(const zynbErrText& prefix, const zynbOBJ& inner) {
  // Behind makes a new value before it replaces ours: inner may be us.
  ErrSlot_() = inner.ErrHeld().Behind(prefix, kMaxErrText);
  return Failure();
}

std::string zynbErrFrom(std::string_view prefix, const zynbOBJ& inner) {
  return inner.ErrHeld().Behind(prefix, zynbOBJ::kMaxErrText).Shown();
}

// Sets no error text itself, so the text stored by the call that failed stays readable.
int zynbOBJ::BailOut(const char* file, int line) {
  Verbose(1, "%s: failure at %s:%d\n", className_.c_str(), file ? file : "?", line);
  return Failure();
}

void zynbOBJ::Verbose(int level, const char* format, ...) {
  // The bound is exclusive: level 1 shows only from verboseLevel_ 2 upwards. Testing first spares
  // suppressed messages the formatting.
  if (level >= verboseLevel_) return;
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  VerboseCB(text, level);
}

void zynbOBJ::Log(int level, const char* format, ...) {
  if (level >= logLevel_) return;
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  LogCB(text, level);
}

// Skips the logLevel_ test, so errors reach LogCB even when logging is turned down to 0.
void zynbOBJ::ErrLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  LogCB(text, 0);
}

// The result is dropped on purpose: zynbWriteNoWait counts lines a slow reader missed and
// announces them before the next text.
void zynbOBJ::VerboseCB(const std::string& text, int /*level*/) { zynbWriteNoWait(STDOUT_FILENO, text); }

void zynbOBJ::LogCB(const std::string& /*text*/, int /*level*/) {}
