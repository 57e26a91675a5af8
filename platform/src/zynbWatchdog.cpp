// The watchdog's two halves: the server side that registers clean-up work
// over a socket, and the reaper process that performs it when the socket
// closes without a farewell ("Q").
//
// Wire format, one line per message:
//   "C+ <host>\t<command>\n"  add a clean-up command
//   "C- <host>\t<command>\n"  remove one matching command
//   "P+ <host>\t<pid>\n"      add a process to terminate
//   "P- <host>\t<pid>\n"      remove one matching process
//   "Q\n"                     the server ended normally: exit, clean nothing
#include "zynb/zynbWatchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zynb/zynbChildren.h"
#include "zynb/zynbFdLimit.h"
#include "zynb/zynbStr.h"

namespace {

constexpr int kTermGraceMs = 2000;  // SIGTERM to SIGKILL
constexpr int kPollStepMs = 50;

bool HasChar(const std::string& text, char c) { return text.find(c) != std::string::npos; }

bool ValidHost(const std::string& host) { return !HasChar(host, '\n') && !HasChar(host, '\t'); }

// ---------------------------------------------------------------------------
// Reaper side. Everything below runs only in the forked reaper process.

struct Entry {
  std::string host;
  std::string text;  // the command, or the pid in decimal
};

bool IsThisHost(const std::string& host) {
  if (host.empty() || host == "localhost") return true;
  std::vector<char> name(HOST_NAME_MAX + 1, '\0');
  if (gethostname(name.data(), name.size() - 1) != 0) return false;
  return host == name.data();
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// A zombie no longer runs: it only waits for its new parent to collect it.
bool IsRunning(pid_t pid) { return kill(pid, 0) == 0 && !zynbIsZombie(pid); }

// Runs `argv` with the default signal dispositions the reaper itself gave up
// and waits for it. Output goes wherever the reaper's own output goes.
void RunAndWait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    execvp(args[0], args.data());
    _exit(127);
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void RunCommand(const Entry& entry) {
  if (IsThisHost(entry.host))
    RunAndWait({"/bin/sh", "-c", entry.text});
  else
    RunAndWait({"ssh", entry.host, entry.text});
}

// Local processes get SIGTERM (with their group when they lead one), two
// seconds to go, then SIGKILL. Processes on other hosts are asked to end
// through ssh: their pids mean nothing here.
void TerminateProcesses(const std::vector<Entry>& procs) {
  struct Target {
    pid_t pid;
    bool leader;
  };
  std::vector<Target> local;
  for (const Entry& entry : procs) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry.text.c_str()));
    if (!IsThisHost(entry.host)) {
      RunAndWait({"ssh", entry.host, "kill -TERM " + entry.text});
      continue;
    }
    const bool leader = getpgid(pid) == pid;
    kill(pid, SIGTERM);
    if (leader) kill(-pid, SIGTERM);
    local.push_back({pid, leader});
  }
  for (int waited = 0; waited < kTermGraceMs; waited += kPollStepMs) {
    if (std::none_of(local.begin(), local.end(), [](const Target& t) { return IsRunning(t.pid); }))
      return;
    SleepMs(kPollStepMs);
  }
  for (const Target& target : local) {
    if (!IsRunning(target.pid)) continue;
    kill(target.pid, SIGKILL);
    if (target.leader) kill(-target.pid, SIGKILL);
  }
}

// Removes the first entry equal to `entry`, if any.
void RemoveOne(std::vector<Entry>& list, const Entry& entry) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) {
    return e.host == entry.host && e.text == entry.text;
  });
  if (it != list.end()) list.erase(it);
}

// The pid text of a "P" message: a plain positive decimal other than 1, so
// that a damaged message can never turn into kill(-1) or kill(0).
bool ValidPidText(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return std::atol(text.c_str()) > 1;
}

[[noreturn]] void ReaperLoop(int fd) {
  std::vector<Entry> commands;
  std::vector<Entry> procs;
  std::string pending;
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server is gone
    pending.append(buffer.data(), static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "Q") _exit(0);
      const size_t tab = line.find('\t');
      if (line.size() < 3 || line[2] != ' ' || tab == std::string::npos) continue;
      const Entry entry{line.substr(3, tab - 3), line.substr(tab + 1)};
      const std::string op = line.substr(0, 2);
      if (op == "C+" && !entry.text.empty())
        commands.push_back(entry);
      else if (op == "C-")
        RemoveOne(commands, entry);
      else if (op == "P+" && ValidPidText(entry.text))
        procs.push_back(entry);
      else if (op == "P-")
        RemoveOne(procs, entry);
    }
  }
  close(fd);
  TerminateProcesses(procs);
  for (const Entry& command : commands) RunCommand(command);
  _exit(0);
}

// Leaves standard input and output on /dev/null (clean-up commands must
// never write into a descriptor that happens to reuse 0, 1 or 2), the socket
// `keep` on descriptor 3 and nothing else. Everything else goes in one final
// close_range, so nothing of the server stays open once any of it is closed.
// Returns the socket's new descriptor.
int CloseAllBut(int keep) {
  constexpr int kSocketFd = STDERR_FILENO + 1;
  if (keep < kSocketFd) {
    keep = fcntl(keep, F_DUPFD_CLOEXEC, kSocketFd);
    if (keep < 0) _exit(1);
  }
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
      if (fd != null) dup2(null, fd);
  }
  if (keep != kSocketFd) {
    if (dup3(keep, kSocketFd, O_CLOEXEC) < 0) _exit(1);
    keep = kSocketFd;
  }
  if (close_range(kSocketFd + 1, ~0U, 0) != 0) {
    // Kernels without close_range: walk the open descriptors instead.
    std::vector<int> toClose;
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd > kSocketFd && fd != dirfd(dir)) toClose.push_back(fd);
      }
      closedir(dir);
    }
    for (int fd : toClose) close(fd);
  }
  return keep;
}

// The reaper's own session and signals: the server's terminal cannot stop
// it, and neither losing a pipe reader nor a file size limit can kill it.
void DetachSignals() {
  setsid();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);  // KILL/STOP refuse: fine
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

[[noreturn]] void RunReaper(int fd) {
  try {
    DetachSignals();
    const int keep = CloseAllBut(fd);
    // The clean-up commands it runs are programs the server starts: they
    // get the descriptor limit the server was started with (lowered once
    // the server's descriptors are closed, all of which may lie above it).
    zynbFdLimitInChild();
    ReaperLoop(keep);
  } catch (...) {
  }
  _exit(1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Server side.

namespace {

constexpr int kCloseWaitMs = 5000;  // the reaper's time to exit on "Q"
constexpr int kCloseStepMs = 5;

// Forks a reaper; its pid, with the server's end of the socket in `fd`, or
// -1 with `error`.
pid_t StartReaper(int& fd, std::string& error) {
  std::array<int, 2> ends{};
  // Both ends close on exec: programs the server starts later must not keep
  // the reaper's socket open, or the reaper would never see the server die.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    error = zynbFmt("cannot create watchdog socket - %s", strerror(errno));
    return -1;
  }
  const pid_t reaper = fork();
  if (reaper < 0) {
    error = zynbFmt("cannot start watchdog process - %s", strerror(errno));
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  if (reaper == 0) RunReaper(ends[1]);
  close(ends[1]);
  fd = ends[0];
  return reaper;
}

}  // namespace

std::unique_ptr<zynbWATCHDOG> zynbWatchdogOpen(int xterm, std::string& error) {
  (void)xterm;  // the reaper has no window
  int fd = -1;
  const pid_t reaper = StartReaper(fd, error);
  if (reaper < 0) return nullptr;
  return std::make_unique<zynbWATCHDOG>(zynbWATCHDOG::OpenKey{}, reaper, fd);
}

zynbWATCHDOG::~zynbWATCHDOG() { Close_(); }

void zynbWATCHDOG::Close_() {
  if (reaper_ <= 0) return;
  // Collected here from now on, not by the registry of children.
  zynbChildForget(reaper_);
  Send_("Q\n");
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  // Real time, not the program's clock: the reaper runs in real time.
  for (int waited = 0;; waited += kCloseStepMs) {
    const pid_t rc = waitpid(reaper_, nullptr, WNOHANG);
    if (rc == reaper_ || (rc < 0 && errno != EINTR)) break;  // collected, or not ours any more
    if (waited >= kCloseWaitMs) {
      kill(reaper_, SIGKILL);
      zynbChildCollectKilled(reaper_);
      break;
    }
    SleepMs(kCloseStepMs);
  }
  reaper_ = -1;
}

int zynbWATCHDOG::Restart(std::string& error) {
  Close_();
  int fd = -1;
  const pid_t reaper = StartReaper(fd, error);
  if (reaper < 0) return -1;
  reaper_ = reaper;
  pipe_ = fd;
  for (const std::string& line : registered_) {
    if (Send_(line) != 0) {
      error = "cannot hand the registered clean-up work to the new watchdog process";
      return -1;
    }
  }
  return 0;
}

int zynbWATCHDOG::Send_(const std::string& line) {
  if (pipe_ < 0) return -1;
  size_t done = 0;
  while (done < line.size()) {
    // MSG_NOSIGNAL: a dead reaper must give EPIPE, never SIGPIPE.
    const ssize_t n = send(pipe_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int zynbWATCHDOG::Add_(const std::string& line) {
  registered_.push_back(line);
  return Send_(line);
}

int zynbWATCHDOG::Remove_(const std::string& line, const std::string& addition) {
  const auto it = std::find(registered_.begin(), registered_.end(), addition);
  if (it != registered_.end()) registered_.erase(it);
  return Send_(line);
}

int zynbWATCHDOG::AddCmd(const std::string& host, const std::string& command) {
  if (!ValidHost(host) || command.empty() || HasChar(command, '\n')) return -1;
  return Add_("C+ " + host + "\t" + command + "\n");
}

int zynbWATCHDOG::RemoveCmd(const std::string& host, const std::string& command) {
  if (!ValidHost(host) || command.empty() || HasChar(command, '\n')) return -1;
  return Remove_("C- " + host + "\t" + command + "\n", "C+ " + host + "\t" + command + "\n");
}

int zynbWATCHDOG::AddProc(const std::string& host, pid_t pid) {
  if (!ValidHost(host) || pid <= 1) return -1;
  return Add_("P+ " + host + "\t" + std::to_string(pid) + "\n");
}

int zynbWATCHDOG::RemoveProc(const std::string& host, pid_t pid) {
  if (!ValidHost(host) || pid <= 1) return -1;
  const std::string entry = host + "\t" + std::to_string(pid) + "\n";
  return Remove_("P- " + entry, "P+ " + entry);
}
