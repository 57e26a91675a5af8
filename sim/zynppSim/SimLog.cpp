// Writing log lines to the log relay or to standard error.
#include "SimLog.h"

#include <unistd.h>

#include <cstdio>

#include "zynpp/zynppNet.h"

namespace zynppsim {

Logger::~Logger() {
  if (fd_ >= 0) ::close(fd_);
}

void Logger::Open(bool verbose, int logPort) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_ = verbose;
  if (!verbose || logPort <= 0) return;
  std::string err;
  fd_ = zynpp::net::ConnectLocal(logPort, err);
  if (fd_ < 0) {
    std::fprintf(stderr, "zynppSim: log relay not reachable - %s\n", err.c_str());
    on_ = false;
  }
}

void Logger::Line(const std::string& text) { Raw("zynpp: " + text); }

void Logger::Raw(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!on_) return;
  const std::string line = text + "\n";
  if (fd_ < 0) {
    std::fputs(line.c_str(), stderr);
    return;
  }
  std::string err;
  if (!zynpp::net::SendAll(fd_, line.data(), line.size(), err)) {
    // The relay went away: the process goes on without logging.
    ::close(fd_);
    fd_ = -1;
    on_ = false;
  }
}

}  // namespace zynppsim
