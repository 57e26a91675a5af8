// Starting, aborting and killing acquisition processes.
//
// A process is started with these variables in its environment:
// ZYNPP_READY_FD, a descriptor on which it writes one line once it listens
// ("OK <cmd port> <data port> <error port>" or "ERR <reason>"); when a log
// port was given, ZYNPP_LOG_PORT; when a data directory was given,
// ZYNPP_DATA_DIR. The library then connects the command link to the port
// the process reported.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zynb/zynbChildren.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbTermWindow.h"
#include "zynpp/zynppInt.h"
#include "zynpp/zynppNet.h"
#include "zynppCall.h"

extern char** environ;

namespace {

using zynpp::detail::Done;
using zynpp::detail::Fail;

// Splits a command line at blanks; double quotes group words, and inside
// them a backslash makes the next double quote or backslash part of the
// word (so that any path can be handed over as one word).
std::vector<std::string> SplitCommand(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (quoted && c == '\\' && at + 1 < line.size() && (line[at + 1] == '"' || line[at + 1] == '\\')) {
      word += line[++at];
    } else if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t' || c == '\n') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// The environment of the child: ours without the launch variables, plus
// them. Without a data directory of the caller's an inherited one stays.
std::vector<std::string> ChildEnvironment(int readyFd, int logPort, const char* dataDir) {
  const bool ownDataDir = dataDir != nullptr && *dataDir != '\0';
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "ZYNPP_READY_FD=", 15) == 0 || std::strncmp(*e, "ZYNPP_LOG_PORT=", 15) == 0) continue;
    if (ownDataDir && std::strncmp(*e, "ZYNPP_DATA_DIR=", 15) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back("ZYNPP_READY_FD=" + std::to_string(readyFd));
  if (logPort > 0) env.push_back("ZYNPP_LOG_PORT=" + std::to_string(logPort));
  if (ownDataDir) env.push_back(std::string("ZYNPP_DATA_DIR=") + dataDir);
  return env;
}

// Reads the readiness line (at most 512 bytes); false on time-out or when
// the writer closed without a complete line.
bool ReadReadyLine(int fd, std::string& line, int timeoutMs) {
  line.clear();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    if (line.size() < 512) line += c;
  }
}

std::string ExitText(int pid) {
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    if (rc == pid) {
      if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
      if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
      return "ended";
    }
    if (rc < 0) return "ended";
    ::usleep(10000);
  }
  return "still running";
}

// A window's terminal program leads a group of its own: the program it
// started goes with it. (Another child leads no group, and no group has
// its id while it lives.)
void KillAndCollect(int pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  if (!zynpp::detail::WaitGone(pid, kZynbKilledWaitMs)) zynpp::detail::LeaveToReaper(pid);
}

}  // namespace

int zynppComExec(int* fd, const char* hostPort, const char* cmdLine, int xterm, int logPort, int* pid,
                 int* port, std::string& text, const char* dataDir) {
  zynpp::detail::ReapChildren();
  if (fd == nullptr || pid == nullptr || port == nullptr) return Fail(text, 1, "invalid NULL argument");
  std::string host;
  int requestedPort = 0;
  std::string err;
  if (!zynpp::net::ParseAddress(hostPort, host, requestedPort, err)) return Fail(text, 1, err);
  if (!zynpp::net::IsLocalHost(host)) {
    return Fail(text, 1, "cannot start a process on <" + host + "> - only the local host is served");
  }
  std::vector<std::string> args = SplitCommand(cmdLine != nullptr ? cmdLine : "");
  if (args.empty()) return Fail(text, 1, "empty command line");
  const std::string program = zynbFindProgram(args[0]);
  if (program.empty()) return Fail(text, 1, "program <" + args[0] + "> not found");

  std::array<int, 2> ready{};
  if (::pipe2(ready.data(), O_CLOEXEC) < 0) return Fail(text, 1, "cannot create pipe - " + zynpp::net::ErrnoText(errno));
  // The child finds the write end as descriptor 3 and inherits nothing else
  // beyond 0-2 (no listening socket of ours stays open in it).
  constexpr int childReadyFd = 3;

  // In a window the ready line comes behind the window's start mark, on
  // the same descriptor.
  static_assert(childReadyFd == kZynbTermStartFd);
  std::vector<std::string> argv = args;
  argv[0] = program;
  if (xterm != 0) argv = zynbTermWindowStartWords(argv, args[0], "");
  const std::vector<std::string> env = ChildEnvironment(childReadyFd, logPort, dataDir);

  zynbSpawnSetup setup;
  setup.fd3 = ready[1];
  setup.closeOthers = true;
  setup.searchPath = xterm != 0;
  // A window's processes (a terminal program that hangs, what it started)
  // are ended together.
  setup.newGroup = xterm != 0;
  setup.env = &env;
  int child = 0;
  const int spawnError = zynbSpawn(argv, setup, child);
  ::close(ready[1]);
  if (spawnError != 0) {
    ::close(ready[0]);
    // The program that did not start: the terminal program in xterm mode.
    return Fail(text, 1, "cannot start <" + argv[0] + "> - " + zynpp::net::ErrnoText(spawnError));
  }
  // One time for the whole start: a window's start and the ready line.
  int readyMs = zynpp::net::ReplyTimeoutMs();
  if (xterm != 0) {
    // The terminal program is collected there on a failure; registered
    // only afterwards, so that no other thread's reaping takes its status.
    const zynbTermStart start = zynbTermWindowAwait(child, ready[0], args[0], readyMs);
    if (!start.failure.empty()) {
      ::close(ready[0]);
      return Fail(text, kZynppWindowFailed, start.failure);
    }
    readyMs = start.leftMs;
  }
  // Until its ready line is read the process is ours alone: its exit
  // status names why it was not ready.
  zynpp::detail::AddChild(child, -1, false);

  std::string line;
  const bool gotLine = ReadReadyLine(ready[0], line, readyMs);
  ::close(ready[0]);
  if (!gotLine) {
    const std::string how = ExitText(child);
    KillAndCollect(child);
    return Fail(text, 1, "acquisition process <" + args[0] + "> was not ready (" + how + ")");
  }
  if (line.rfind("ERR ", 0) == 0) {
    KillAndCollect(child);
    return Fail(text, 1, line.substr(4));
  }
  int cmdPort = 0;
  int dataPort = 0;
  int errPort = 0;
  if (std::sscanf(line.c_str(), "OK %d %d %d", &cmdPort, &dataPort, &errPort) != 3) {
    KillAndCollect(child);
    return Fail(text, 1, "acquisition process <" + args[0] + "> answered <" + line + "> when starting");
  }
  const int link = zynpp::net::ConnectLocal(cmdPort, err);
  if (link < 0) {
    KillAndCollect(child);
    return Fail(text, -1, "command link: " + err);
  }
  zynpp::detail::AddChild(child, link);
  *fd = link;
  *pid = child;
  *port = cmdPort;
  return Done(text);
}

int zynppComKill(const char* host, int pid, std::string& text) {
  zynpp::detail::ReapChildren();
  const std::string name = host != nullptr ? host : "";
  if (!zynpp::net::IsLocalHost(name)) {
    return Fail(text, 1, "cannot kill a process on <" + name + "> - only the local host is served");
  }
  if (pid <= 0) return Fail(text, 1, "invalid process id " + std::to_string(pid));
  if (::kill(pid, SIGTERM) < 0) {
    if (errno == ESRCH) {
      zynpp::detail::WaitGone(pid, 0);
      return Done(text);
    }
    return Fail(text, 1, "cannot kill process " + std::to_string(pid) + " - " + zynpp::net::ErrnoText(errno));
  }
  if (!zynpp::detail::WaitGone(pid, 1000)) {
    ::kill(pid, SIGKILL);
    if (!zynpp::detail::WaitGone(pid, kZynbKilledWaitMs)) {
      zynpp::detail::LeaveToReaper(pid);
      return Fail(text, 1, "process " + std::to_string(pid) + " did not end after SIGKILL");
    }
  }
  return Done(text);
}

int zynppAbort(int fd, std::string& text) {
  std::vector<std::uint8_t> reply;
  zynpp::wire::Writer request(zynpp::wire::Op::kAbort);
  const int rc = zynpp::detail::Call(fd, request, reply, text);
  const int pid = zynpp::detail::TakeChildOfLink(fd);
  if (fd >= 0) ::close(fd);
  if (pid > 0 && !zynpp::detail::WaitGone(pid, 2000)) KillAndCollect(pid);
  zynpp::detail::ReapChildren();
  return rc;
}
