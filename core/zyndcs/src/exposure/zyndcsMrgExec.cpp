// Program look-up and shell-free start of the merger programs. The child
// only makes async-signal-safe calls between fork and exec; an exec that
// fails reports its errno through a close-on-exec pipe, so the caller
// learns of a missing program at once.
#include "zyndcsMrgExec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zynb/zynbExec.h"
#include "zynb/zynbStr.h"

namespace {

constexpr long kMaxCloseFallback = 65536;

[[noreturn]] void RunChild(char* const argv[], int reportFd, long maxFd) {
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaultAction, nullptr);
  const auto report = static_cast<unsigned>(reportFd);
  const bool closed = (report <= 3 || close_range(3, report - 1, 0) == 0) && close_range(report + 1, ~0U, 0) == 0;
  if (!closed) {
    for (long fd = 3; fd < maxFd; ++fd)
      if (fd != reportFd) close(static_cast<int>(fd));
  }
  execv(argv[0], argv);
  const int error = errno;
  const ssize_t ignored = write(reportFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

std::string zyndcsMergeFindProgram(const std::string& name) {
  // A program that is not found keeps its name: the start then fails with
  // the system's reason.
  std::string path = zynbFindProgram(name);
  return path.empty() ? name : path;
}

int zyndcsMergeSpawn(const std::vector<std::string>& words, std::string& err) {
  if (words.empty() || words[0].empty()) {
    err = "cannot start a process - no command";
    return -1;
  }
  std::vector<std::string> copies(words);
  std::vector<char*> argv;
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    err = zynbFmt("cannot start %s - %s", words[0].c_str(), std::strerror(errno));
    return -1;
  }
  long maxFd = sysconf(_SC_OPEN_MAX);
  if (maxFd < 0 || maxFd > kMaxCloseFallback) maxFd = kMaxCloseFallback;
  const pid_t pid = ::fork();
  if (pid < 0) {
    err = zynbFmt("cannot start %s - %s", words[0].c_str(), std::strerror(errno));
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) RunChild(argv.data(), report[1], maxFd);
  ::close(report[1]);
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    err = zynbFmt("cannot start %s - %s", words[0].c_str(), std::strerror(error));
    return -1;
  }
  return static_cast<int>(pid);
}

bool zyndcsMergeReap(int pid) {
  if (pid <= 0) return true;
  const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
  return reaped == pid || (reaped < 0 && errno == ECHILD);
}
