// A program run by a test or benchmark: started with posix_spawn (the
// environment inherited), killed and reaped if the caller does not stop it.
#pragma once

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

class ChildProcess {
 public:
  // args[0] is the program's path.
  explicit ChildProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // True while the program runs; a program that has ended is reaped here
  // and Stop() then reports -1.
  bool Running() {
    if (pid_ <= 0) return false;
    const pid_t rc = waitpid(pid_, nullptr, WNOHANG);
    if (rc == 0 || (rc < 0 && errno != ECHILD)) return true;  // running, or interrupted: look again
    pid_ = -1;
    return false;
  }
  // Sends `signal`, waits for the end and returns the exit code (-1 when
  // the program did not exit by itself).
  int Stop(int signal) {
    if (pid_ <= 0) return -1;  // never kill(-1, ...): that reaches every process
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};
