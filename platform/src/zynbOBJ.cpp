// The object base: error text, levels and the default output of messages.
#include "zynb/zynbOBJ.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"

int zynbVerboseFlag = 0;
volatile sig_atomic_t zynbInSignalHandler = 0;
const std::string* zynbOBJ_MAJOR = nullptr;

namespace {

// The installed resolver and its owner; objects of any thread resolve names.
struct CfgPathHook {
  std::mutex lock;
  const void* owner = nullptr;
  zynbCfgPathFn resolver;
};

CfgPathHook& Hook() {
  static CfgPathHook hook;
  return hook;
}

struct ScriptGateHook {
  std::mutex lock;
  const void* owner = nullptr;
  zynbScriptGate gate;
};

ScriptGateHook& GateHook() {
  static ScriptGateHook hook;
  return hook;
}

zynbScriptGate InstalledGate() {
  ScriptGateHook& hook = GateHook();
  const std::lock_guard<std::mutex> guard(hook.lock);
  return hook.gate;
}

}  // namespace

void zynbCfgPathInstall(const void* owner, zynbCfgPathFn resolver) {
  CfgPathHook& hook = Hook();
  const std::lock_guard<std::mutex> guard(hook.lock);
  hook.owner = owner;
  hook.resolver = std::move(resolver);
}

void zynbCfgPathRemove(const void* owner) {
  CfgPathHook& hook = Hook();
  const std::lock_guard<std::mutex> guard(hook.lock);
  if (hook.owner != owner) return;
  hook.owner = nullptr;
  hook.resolver = nullptr;
}

void zynbScriptGateInstall(const void* owner, zynbScriptGate gate) {
  ScriptGateHook& hook = GateHook();
  const std::lock_guard<std::mutex> guard(hook.lock);
  hook.owner = owner;
  hook.gate = std::move(gate);
}

void zynbScriptGateRemove(const void* owner) {
  ScriptGateHook& hook = GateHook();
  const std::lock_guard<std::mutex> guard(hook.lock);
  if (hook.owner != owner) return;
  hook.owner = nullptr;
  hook.gate = zynbScriptGate{};
}

bool zynbScriptNamerUntrusted() {
  const zynbScriptGate gate = InstalledGate();
  return gate.untrustedNamer && gate.untrustedNamer();
}

bool zynbScriptServerSpeaks() {
  const zynbScriptGate gate = InstalledGate();
  return gate.serverSpeaks && gate.serverSpeaks();
}

std::string zynbScriptRefusal(const std::string& realPath) {
  const zynbScriptGate gate = InstalledGate();
  if (!gate.refusal) return "no script gate";
  return gate.refusal(realPath);
}

int zynbOBJ::CfgPath(std::string& path, std::string_view name) {
  zynbCfgPathFn resolver;
  {
    CfgPathHook& hook = Hook();
    const std::lock_guard<std::mutex> guard(hook.lock);
    resolver = hook.resolver;
  }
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
  std::string text = zynbVFmt(format, args);
  va_end(args);
  return SetErr(text);
}

int zynbOBJ::SetErr(std::string_view text) {
  // The error text travels in fixed-size fields of replies and records.
  errText_ = zynbStrCut(text, kMaxErrText);
  return Failure();
}

int zynbOBJ::BailOut(const char* file, int line) {
  Verbose(1, "%s: failure at %s:%d\n", className_.c_str(), file ? file : "?", line);
  return Failure();
}

void zynbOBJ::Verbose(int level, const char* format, ...) {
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

void zynbOBJ::ErrLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  LogCB(text, 0);
}

void zynbOBJ::VerboseCB(const std::string& text, int /*level*/) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void zynbOBJ::LogCB(const std::string& /*text*/, int /*level*/) {}
