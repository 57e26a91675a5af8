// The object base of modules, interfaces and proxies: an error buffer, the
// success and failure codes, verbose and log levels and their output.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <string_view>

#include "zynb/zynbErrText.h"

// Global switches of the base library.
extern int zynbVerboseFlag;                         // extra diagnostics of the base library
extern volatile sig_atomic_t zynbInSignalHandler;   // 1 while a signal handler runs
extern const std::string* zynbOBJ_MAJOR;            // the server's instance name, or null

// The process's configuration search path: turns a configuration file name
// into a path (0), or fails (-1) with the reason in `error`. The server
// installs its own at start-up so that every object resolves names as the
// server does.
using zynbCfgPathFn = std::function<int(std::string& path, std::string_view name, std::string& error)>;
// Installs `resolver` for `owner`, replacing any resolver installed before.
void zynbCfgPathInstall(const void* owner, zynbCfgPathFn resolver);
// Removes the resolver when `owner` installed the one in force; a resolver
// of another owner stays.
void zynbCfgPathRemove(const void* owner);

// The process's script gate: whether the scripts a file runs (the TASK
// lines of an instruction file, the SCRIPT blocks of a sequencer program)
// may run. The server installs its own at start-up. Objects keep, with each
// such file name they are given, whether an untrusted voice named it, and
// ask the gate about that file every time they read it: where the file
// lies then decides, not where it lay when it was named.
struct zynbScriptGate {
  // Whether the text applied now comes from a voice that runs no script
  // through a file it names.
  std::function<bool()> untrustedNamer;
  // Whether the text applied now is the server's own word (its
  // configuration), not a client's.
  std::function<bool()> serverSpeaks;
  // Empty when the scripts of the file at `realPath` (every link resolved)
  // may run although such a voice named it; else the reason they may not.
  std::function<std::string(const std::string& realPath)> refusal;
};
// Installs `gate` for `owner`, replacing any gate installed before.
void zynbScriptGateInstall(const void* owner, zynbScriptGate gate);
// Removes the gate when `owner` installed the one in force.
void zynbScriptGateRemove(const void* owner);
// The installed gate's answers. Without a gate no voice is untrusted, and a
// file an untrusted voice named runs no script ("no script gate").
bool zynbScriptNamerUntrusted();
bool zynbScriptServerSpeaks();
std::string zynbScriptRefusal(const std::string& realPath);

class zynbOBJ;
// "<prefix><inner's error>" fitted anew, for a reply or a text a caller
// keeps.
std::string zynbErrFrom(std::string_view prefix, const zynbOBJ& inner);

class zynbOBJ {
 public:
  static constexpr size_t kMaxErrText = kZynbErrBuffer;

  zynbOBJ() = default;
  virtual ~zynbOBJ() = default;

  int Success() const { return 0; }
  int Failure() const { return -1; }

  // The error text: every reader and writer below goes through ErrSlot_,
  // so what one of them writes is what every other reads, through a
  // zynbOBJ as through the subclass (zynbErrFrom, ErrFrom, a caller's
  // prefix). They are final: a subclass that declared its own would read
  // or write a text the others never see, and the compiler refuses it; a
  // subclass with more than one text overrides ErrSlot_ instead.
  //
  // The last error text.
  virtual const char* ErrMsg() const final { return ErrSlot_().Shown().c_str(); }
  virtual const std::string& ErrText() const final { return ErrSlot_().Shown(); }
  // The last error text with what it was made from: a caller that puts a
  // prefix in front of it fits the whole anew (ErrFrom, zynbErrFrom).
  virtual const zynbErrHeld& ErrHeld() const final { return ErrSlot_(); }
  // Sets the error text (cut at kMaxErrText) and returns Failure().
  __attribute__((format(printf, 2, 3))) virtual int ErrMsg(const char* format, ...) final;
  virtual int SetErr(std::string_view text) final;
  virtual int SetErr(const zynbErrHeld& held) final;
  // Sets zynbErrAt(text, place), or zynbErrFit(text, place), and returns
  // Failure().
  virtual int ErrAt(std::string_view text, std::string_view place) final;
  virtual int ErrAt(const zynbErrText& text, const zynbErrText& place) final;
  // Sets "<prefix><inner's error>" fitted anew (zynbErrHeld::Behind), so
  // that the place of inner's text stays; inner may be this object.
  // Returns Failure().
  virtual int ErrFrom(std::string_view prefix, const zynbOBJ& inner) final;
  virtual int ErrFrom(const zynbErrText& prefix, const zynbOBJ& inner) final;
  virtual void ClearErr() final { ErrSlot_() = zynbErrHeld(); }
  // Records where a failure was detected (verbose level 1) and returns
  // Failure(); the error text stays as the caller wrote it.
  int BailOut(const char* file, int line);

  // Name used in front of diagnostics ("zynbIFC", "zyndcsCLDC") and the
  // instance number (modules print instance + 1).
  const std::string& ClassName() const { return className_; }
  void ClassName(std::string_view name) { className_ = name; }
  int Instance() const { return instance_; }
  void Instance(int instance) { instance_ = instance; }

  // Levels: a message of level n is emitted when n < level.
  int VerboseLevel() const { return verboseLevel_; }
  int LogLevel() const { return logLevel_; }
  void VerboseLevel(int level) { verboseLevel_ = level; }
  void LogLevel(int level) { logLevel_ = level; }
  int Xterm() const { return xterm_; }
  void Xterm(int flag) { xterm_ = flag; }

  // Error-ignore flag: set while modules are brought down or an error is handled.
  int IgnoreErr() const { return ignoreErr_; }
  void IgnoreErr(int flag) { ignoreErr_ = flag; }

  // Resolves a configuration file name through the process's configuration
  // search path (zynbCfgPathInstall). Without an installed resolver the
  // environment references ("$NAME", "${NAME}") are replaced and the name is
  // used as given. Success() with the path, or Failure() with the text.
  int CfgPath(std::string& path, std::string_view name);

  virtual void Verbose(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  virtual void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Log output whatever the levels.
  void ErrLog(const char* format, ...) __attribute__((format(printf, 2, 3)));

 protected:
  // Where the texts go; the defaults write verbose texts to standard output
  // and drop log texts. Subclasses route them to a listener.
  virtual void VerboseCB(const std::string& text, int level);
  virtual void LogCB(const std::string& text, int level);
  // The error text the calling thread reads and writes: the object's one
  // text here. A subclass that keeps one per thread (an acquisition proxy:
  // its receiver's error must not replace the text a command answers with)
  // answers the calling thread's; it costs a virtual call per error access.
  virtual zynbErrHeld& ErrSlot_() { return err_; }
  virtual const zynbErrHeld& ErrSlot_() const { return err_; }

 private:
  zynbErrHeld err_;
  std::string className_ = "zynbOBJ";
  int instance_ = 0;
  int verboseLevel_ = 0;
  int logLevel_ = 0;
  int xterm_ = 0;
  int ignoreErr_ = 0;
};
