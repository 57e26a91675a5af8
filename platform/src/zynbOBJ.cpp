// The object base: error text, levels and the default output of messages.
#include "zynb/zynbOBJ.h"

#include <cstdarg>
#include <cstdio>

#include "zynb/zynbStr.h"

int zynbVerboseFlag = 0;
volatile sig_atomic_t zynbInSignalHandler = 0;
const std::string* zynbOBJ_MAJOR = nullptr;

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
