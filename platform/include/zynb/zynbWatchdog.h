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
//
// A reaper that dies before the server (killed, crashed) takes the server's
// clean-up list with it. The watchdog object keeps a copy of everything
// registered and still in force, so that Restart() can start a new reaper
// that knows all of it; the object itself stays, and so do the pointers to
// it that the server handed out. The reaper is a child of the server: its
// owner learns of its end through the registry of children (zynbChildren.h),
// where the watchdog takes its reaper back before it waits for it itself.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class zynbWATCHDOG {
  // Only zynbWatchdogOpen can make the key, so only it builds watchdogs.
  struct OpenKey {
    explicit OpenKey() = default;
  };

 public:
  zynbWATCHDOG(OpenKey, pid_t reaper, int socketFd) : reaper_(reaper), pipe_(socketFd) {}
  // Closes: the reaper exits without cleaning. A reaper that does not end
  // within a few seconds is killed, so closing never hangs.
  ~zynbWATCHDOG();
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

  // Starts a new reaper in place of the current one, which is told to exit
  // without cleaning if it still runs, and registers again everything
  // registered and not removed so far. 0, or -1 with the reason in `error`
  // (the watchdog then has no reaper: registrations fail until a Restart
  // succeeds, and are kept for it).
  int Restart(std::string& error);

 private:
  friend std::unique_ptr<zynbWATCHDOG> zynbWatchdogOpen(int, std::string&);
  int Send_(const std::string& line);
  // Sends an addition and keeps it for a restart.
  int Add_(const std::string& line);
  // Sends a removal and forgets the first kept addition it matches.
  int Remove_(const std::string& line, const std::string& addition);
  // Tells the reaper to exit without cleaning and collects it (bounded).
  void Close_();

  pid_t reaper_;
  int pipe_;
  std::vector<std::string> registered_;  // "C+ ..." and "P+ ..." lines in force, in order
};

// Starts the reaper. `xterm` is accepted for compatibility (the reaper has no
// window). Returns null with the reason in `error` on failure.
std::unique_ptr<zynbWATCHDOG> zynbWatchdogOpen(int xterm, std::string& error);
