// The watchdog: a separate reaper process that cleans up after the server.
//
// The server registers clean-up commands ("ipcrm -m 5") and the processes it
// started. When the server ends normally it removes what it cleaned itself and
// closes the watchdog; the reaper then exits without doing anything. When the
// server dies (even by SIGKILL) the reaper sees its pipe close, terminates the
// registered processes (SIGTERM, then SIGKILL after 2 seconds) and runs the
// registered commands, so that no shared memory, semaphore or child is left.
//
// The reaper runs in a session of its own (a terminal's Ctrl-C does not reach
// it) and holds no descriptor of the server except its end of the pipe.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

class zynbWATCHDOG {
  // Only zynbWatchdogOpen can make the key, so only it builds watchdogs.
  struct OpenKey {
    explicit OpenKey() = default;
  };

 public:
  zynbWATCHDOG(OpenKey, pid_t reaper, int socketFd) : reaper_(reaper), pipe_(socketFd) {}
  ~zynbWATCHDOG();  // closes: the reaper exits without cleaning
  zynbWATCHDOG(const zynbWATCHDOG&) = delete;
  zynbWATCHDOG& operator=(const zynbWATCHDOG&) = delete;

  // Clean-up commands run through /bin/sh; a host other than this one runs
  // them through "ssh <host>". Texts must not contain a line end.
  // 0, or -1 when the reaper is gone or the text is invalid.
  int AddCmd(const std::string& host, const std::string& command);
  int RemoveCmd(const std::string& host, const std::string& command);
  int AddProc(const std::string& host, pid_t pid);
  int RemoveProc(const std::string& host, pid_t pid);

  pid_t ReaperPid() const { return reaper_; }

 private:
  friend std::unique_ptr<zynbWATCHDOG> zynbWatchdogOpen(int, std::string&);
  int Send_(const std::string& line);

  pid_t reaper_;
  int pipe_;
};

// Starts the reaper. `xterm` is accepted for compatibility (the reaper has no
// window). Returns null with the reason in `error` on failure.
std::unique_ptr<zynbWATCHDOG> zynbWatchdogOpen(int xterm, std::string& error);
