/*
 * Filters log lines by level and passes them to a sink, or to stderr when none is set. One mutex
 * guards tag, level and sink, so settings may change while other threads write.
 */
#include "wex/WexLogger.h"

#include <cstdio>

namespace wex {

WexLogger::WexLogger(const std::string& name, const char* tag)
    : name_(name), tag_(tag != nullptr ? tag : name) {}

int WexLogger::Configure(const std::string& configuration) {
  std::lock_guard<std::mutex> lock(mutex_);
  tag_ = configuration;
  return 0;
}

void WexLogger::SetLogLevel(int level) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A level outside kTrace to kOff switches logging off; it is not clamped to the nearest.
  level_ = (level < kTrace || level > kOff) ? kOff : level;
}

int WexLogger::LogLevel() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return level_;
}

void WexLogger::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

const char* WexLogger::LevelName(int level) {
  static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF"};
  return (level < kTrace || level > kOff) ? kNames[kOff] : kNames[level];
}

void WexLogger::Write(int level, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (level_ >= kOff || level < level_) return;
  if (sink_) {
    // Runs with the mutex held: sink calls never overlap, and the sink must not call this logger.
    sink_(level, text);
    return;
  }
  std::fprintf(stderr, "%s %s: %s\n", tag_.c_str(), LevelName(level), text.c_str());
  std::fflush(stderr);
}

}  // namespace wex
