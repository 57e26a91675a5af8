// Processes started by the socket server (through /bin/sh, each in a
// process group of its own), stopping and reaping them, and the one answer
// to the process that started the server. A started process goes into the
// process's registry of children (zynbChildren.h), which the main loop
// reaps; Kill takes it back before it waits for it itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zynb/zynbChildren.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbSIO.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTermWindow.h"
#include "zynb/zynbTime.h"

namespace {

constexpr long long kTermGraceNs = 2LL * 1000000000LL;  // SIGTERM to SIGKILL
constexpr long long kKillPollUs = 10000;
// A terminal program that has not started its command by then is taken for
// hanging (a display that does not answer); the caller, the server's start
// among them, waits no longer for the window.
constexpr int kTermStartMs = 10000;

bool RunsOnThisHost(const char* host) {
  if (host == nullptr || *host == '\0' || std::strcmp(host, "localhost") == 0) return true;
  std::string own(256, '\0');
  if (gethostname(own.data(), own.size()) != 0) return false;
  own.resize(std::strlen(own.c_str()));
  if (own == host) return true;
  // "node1" names the same host as "node1.example.org".
  const std::string shortName = own.substr(0, own.find('.'));
  return shortName == host;
}

// One word for /bin/sh, whatever it contains.
std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// True when process pid has ended: reaped here, or not a child of this
// process and no longer existing.
bool ProcessGone(pid_t pid) {
  int status = 0;
  const pid_t reaped = waitpid(pid, &status, WNOHANG);
  if (reaped == pid) return true;
  if (reaped == 0) return false;
  return errno == ECHILD && kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

int zynbSIO::Exec(const char* host, const char* command, int) {
  if (command == nullptr || *command == '\0') return SioError("cannot start a process - no command");
  const std::string line =
      RunsOnThisHost(host) ? std::string(command) : remoteShell_ + " " + ShellQuote(host) + " " + ShellQuote(command);
  // Nothing of the server's beyond 0-2 stays open in the child.
  zynbSpawnSetup setup;
  setup.closeOthers = true;
  setup.newGroup = true;
  int pid = 0;
  if (const int rc = zynbSpawn({"/bin/sh", "-c", line}, setup, pid); rc != 0) {
    return SioError("cannot start '%s' - %s", line.c_str(), ErrnoText_(rc).c_str());
  }
  return Started_(pid, line);
}

int zynbSIO::Started_(int pid, const std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  zynbChildWatch(pid, this);
  Wake_();  // from now on the loop wakes now and then to reap it
  Verbose(2, "zynbSIO: started process %d: %s\n", pid, line.c_str());
  return pid;
}

int zynbSIO::ExecXt(const char* host, const char* command, const char* geometry) {
  if (command == nullptr || *command == '\0') return SioError("cannot start a process - no command");
  const std::string shape = geometry != nullptr ? geometry : "";
  // Another host's display and terminal program are that host's affair,
  // and its window's start is not seen from here.
  if (!RunsOnThisHost(host)) {
    // The terminal program runs the words after -e as the program and its
    // arguments: the command goes in as the shell reads it.
    std::string line;
    for (const std::string& word : zynbTermWindowWords({}, "", shape)) line += ShellQuote(word) + " ";
    line += command;
    return Exec(host, line.c_str());
  }
  // Here the window must be able to open, and open: the shell would start
  // and end at once, and nobody would learn why.
  if (const std::string lack = zynbTermWindowLack(); !lack.empty())
    return SioError("cannot start <%s> in a terminal window - %s", command, lack.c_str());
  const std::string name = zynbFirstWord(command);
  const std::vector<std::string> words = zynbTermWindowStartWords({"/bin/sh", "-c", command}, name, shape);
  int mark[2] = {-1, -1};
  if (pipe2(mark, O_CLOEXEC) != 0)
    return SioError("cannot start <%s> in a terminal window - %s", command, ErrnoText_(errno).c_str());
  zynbSpawnSetup setup;
  setup.closeOthers = true;
  setup.newGroup = true;
  setup.searchPath = true;
  setup.fd3 = mark[1];
  int pid = 0;
  const int rc = zynbSpawn(words, setup, pid);
  close(mark[1]);
  if (rc != 0) {
    close(mark[0]);
    return SioError("cannot start <%s> in a terminal window - cannot start <%s> - %s", command, kZynbTermProgram,
                    ErrnoText_(rc).c_str());
  }
  const zynbTermStart start = zynbTermWindowAwait(pid, mark[0], name, kTermStartMs);
  close(mark[0]);
  if (!start.failure.empty())
    return SioError("cannot start <%s> in a terminal window - %s", command, start.failure.c_str());
  return Started_(pid, command);
}

int zynbSIO::Kill(const char*, int pid) {
  // A process on another host runs under a local remote-shell process of
  // this group; ending the group ends the remote command's connection too.
  if (pid <= 0) return SioError("cannot stop process %d - no process id", pid);
  // Waited for here from now on: the main loop must not collect it first.
  const bool known = zynbChildForget(pid);
  const bool group = kill(-pid, SIGTERM) == 0;
  if (!group && kill(pid, SIGTERM) != 0) {
    const int error = errno;
    const bool ours = ProcessGone(pid);  // reaps an exited child of ours
    if (ours && known) return 0;
    return SioError("cannot stop process %d - %s", pid, ErrnoText_(error).c_str());
  }
  const long long deadline = NowNs_() + kTermGraceNs;
  while (!ProcessGone(pid)) {
    if (NowNs_() >= deadline) {
      Verbose(1, "zynbSIO: process %d did not end on SIGTERM - killed\n", pid);
      if (group) kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      zynbChildCollectKilled(pid);
      break;
    }
    zynbClock().Sleep(-1, kKillPollUs);
  }
  return 0;
}

void zynbSIO::ReapChildren_() { zynbChildrenReap(); }

void zynbSIO::ExecReply(int& fd, int ok, std::string_view text) {
  if (fd < 0) return;
  std::string fitted;
  text = zynbReplyShown(text, ok != 0, fitted);
  std::string frame;
  frame += ok ? '+' : '-';
  frame += std::to_string(text.size());
  frame += '\n';
  frame += text;
  // Written once, whatever happens: the starting process reads one answer.
  WriteBlocking_(fd, frame.data(), frame.size());
  if (fd > 2) close(fd);
  fd = -1;
}
