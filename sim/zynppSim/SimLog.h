// Log output of the simulated process: with -v, lines go to the log port
// the launcher gave (ZYNPP_LOG_PORT, on the local host) or, without one, to
// standard error; without -v nothing is written.
#pragma once

#include <mutex>
#include <string>

namespace zynppsim {

class Logger {
 public:
  Logger() = default;
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens the output; a log port that cannot be reached leaves logging off.
  void Open(bool verbose, int logPort);
  // One line of the process's own, tagged "zynpp: ".
  void Line(const std::string& text);
  // One line exactly as given.
  void Raw(const std::string& text);

 private:
  std::mutex mutex_;
  bool on_ = false;
  int fd_ = -1;
};

}  // namespace zynppsim
