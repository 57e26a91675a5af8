// Whether a terminal window can open, the words that open one, and what
// came of a window's start: the start mark, or how the terminal program
// failed.
#include "zynb/zynbTermWindow.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "zynb/zynbChildren.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbStr.h"

namespace {

using RealClock = std::chrono::steady_clock;

// The line the start shell writes before it becomes the program. Whatever
// else comes first on the descriptor is no start.
constexpr std::string_view kStartMark = "window started";
constexpr size_t kMaxMarkLine = 64;
// While a terminal program that closed the pipe is on its way out, it is
// looked at this often.
constexpr int kEndStepMs = 5;

int MsLeft(RealClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - RealClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1LL << 30));
}

enum class Came { kMark, kClosed, kOther, kNothing };

// The first line on `fd`, as far as it tells the start.
Came ReadMark(int fd, RealClock::time_point deadline) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Came::kNothing;
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Came::kClosed;
    if (c == '\n') return line == kStartMark ? Came::kMark : Came::kOther;
    if (line.size() >= kMaxMarkLine) return Came::kOther;
    line += c;
  }
}

// Whether the terminal program ends by `deadline` on its own. It is left
// uncollected, so that its process group id stays its own until the group
// has been ended.
bool EndsOnItsOwn(pid_t terminal, RealClock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(terminal), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == terminal) return true;
    } else if (errno != EINTR) {
      return true;  // collected by someone after all: nothing is left to wait for
    }
    const int left = MsLeft(deadline);
    if (left <= 0) return false;
    ::poll(nullptr, 0, std::min(kEndStepMs, left));
  }
}

// Kills what is left of the terminal program's group (a program it started
// too) and collects the terminal program. Its wait status, or -1 when it
// was no longer there to collect or its end did not come in time (the
// registry of children collects it then).
int EndGroup(pid_t terminal) {
  ::kill(-terminal, SIGKILL);
  ::kill(terminal, SIGKILL);
  int status = 0;
  return zynbChildCollectKilled(terminal, kZynbKilledWaitMs, &status) ? status : -1;
}

std::string Within(int ms) { return zynbFmt("%g s", ms / 1000.0); }

}  // namespace

bool zynbHaveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

std::string zynbTermWindowLack() {
  // Read once: the environment may change between two reads.
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return "no display (DISPLAY is not set)";
  if (*display == '\0') return "no display (DISPLAY is empty)";
  // Looked for on PATH alone, as the start looks for it: a terminal
  // program elsewhere would pass here and fail there.
  if (zynbFindOnPath(kZynbTermProgram).empty())
    return std::string("terminal program <") + kZynbTermProgram + "> not found on PATH";
  return {};
}

std::vector<std::string> zynbTermWindowWords(const std::vector<std::string>& words, std::string_view title,
                                             std::string_view geometry) {
  std::vector<std::string> window{kZynbTermProgram};
  if (!title.empty()) window.insert(window.end(), {"-T", std::string(title)});
  if (!geometry.empty()) window.insert(window.end(), {"-geometry", std::string(geometry)});
  window.push_back("-e");
  window.insert(window.end(), words.begin(), words.end());
  return window;
}

std::vector<std::string> zynbTermWindowStartWords(const std::vector<std::string>& words, std::string_view name,
                                                  std::string_view geometry) {
  // The program's words reach it as the shell's arguments ("$@"), so none
  // is read as shell text; the script itself is fixed. A mark that cannot
  // be written starts nothing: the starter then sees the pipe closed.
  const std::string script = zynbFmt("printf '%%s\\n' '%.*s' >&%d && exec \"$@\"", static_cast<int>(kStartMark.size()),
                                     kStartMark.data(), kZynbTermStartFd);
  std::vector<std::string> shell{"/bin/sh", "-c", script, std::string(name)};
  shell.insert(shell.end(), words.begin(), words.end());
  // Titled by name: the window would otherwise take the start shell's.
  return zynbTermWindowWords(shell, name, geometry);
}

zynbTermStart zynbTermWindowAwait(int terminal, int fd, std::string_view name, int timeoutMs) {
  const RealClock::time_point deadline = RealClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  const std::string named = zynbFmt("terminal program <%s>", kZynbTermProgram);
  const std::string program(name);
  zynbTermStart start;
  if (terminal <= 0) {
    // Never a signal to "group 0", which is our own.
    start.failure = zynbFmt("%s did not start <%s> - no process id", named.c_str(), program.c_str());
    return start;
  }
  const Came came = ReadMark(fd, deadline);
  if (came == Came::kMark) {
    start.leftMs = MsLeft(deadline);
    return start;
  }
  // The terminal program closed the pipe: it is ending (or it shut the
  // descriptor and goes on, which is no start either).
  if (came == Came::kClosed && EndsOnItsOwn(terminal, deadline)) {
    const int status = EndGroup(terminal);
    if (status >= 0 && WIFEXITED(status)) {
      start.failure = zynbFmt("%s exited with status %d before <%s> started", named.c_str(), WEXITSTATUS(status),
                              program.c_str());
    } else if (status >= 0 && WIFSIGNALED(status)) {
      start.failure = zynbFmt("%s was killed by signal %d before <%s> started", named.c_str(), WTERMSIG(status),
                              program.c_str());
    } else {
      start.failure = zynbFmt("%s ended before <%s> started", named.c_str(), program.c_str());
    }
    return start;
  }
  EndGroup(terminal);
  if (came == Came::kOther) {
    start.failure = zynbFmt("%s did not start <%s> (descriptor %d carried no start mark)", named.c_str(),
                            program.c_str(), kZynbTermStartFd);
  } else {
    start.failure = zynbFmt("%s did not start <%s> within %s", named.c_str(), program.c_str(), Within(timeoutMs).c_str());
  }
  return start;
}
