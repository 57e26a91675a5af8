// The display middleware's logger: named, with a level below which texts are
// dropped, writing one line per text to the standard error (or to a sink a
// test installs).
//
// Levels: 0 TRACE, 1 DEBUG, 2 INFO, 3 WARN, 4 ERROR, 5 FATAL, 6 OFF. A text of
// level n is written when n >= LogLevel() and LogLevel() < 6. Safe to use from
// several threads.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace wex {

class WexLogger {
 public:
  static constexpr int kTrace = 0;
  static constexpr int kDebug = 1;
  static constexpr int kInfo = 2;
  static constexpr int kWarn = 3;
  static constexpr int kError = 4;
  static constexpr int kFatal = 5;
  static constexpr int kOff = 6;

  // `name` identifies the logger; `tag` (the same name as C text in the
  // programs) starts each line it writes. Level INFO until SetLogLevel.
  WexLogger(const std::string& name, const char* tag);

  // Selects the configuration the lines are written under: it replaces the
  // tag. Returns 0.
  int Configure(const std::string& configuration);
  // Levels outside 0..6 are taken as OFF.
  void SetLogLevel(int level);
  int LogLevel() const;
  const std::string& Name() const { return name_; }

  // Writes "<tag> <LEVEL>: <text>" when `level` passes the logger's level.
  void Write(int level, const std::string& text);

  // Where lines go instead of the standard error (null restores it); the sink
  // gets the level and the text without tag.
  using Sink = std::function<void(int level, const std::string& text)>;
  void SetSink(Sink sink);

  // "TRACE" .. "OFF" for 0..6, "OFF" for anything else.
  static const char* LevelName(int level);

 private:
  mutable std::mutex mutex_;
  const std::string name_;
  std::string tag_;
  int level_ = kInfo;
  Sink sink_;
};

}  // namespace wex
