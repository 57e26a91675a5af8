// The driver-process interface: starting, attaching and stopping the driver
// interface process.
//
// The process is started by argument words (no shell), so a device name
// with blanks or shell characters reaches it as one argument and is never
// run. It gets a process group of its own, so that stopping it also
// stops what it started (a terminal window's program).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zyn/dfe/zynbIFC_TCP.h"
#include "zynb/zynbChildren.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTermWindow.h"
#include "zynb/zynbTime.h"
#include "zynb/zynbWatchdog.h"

namespace {

constexpr int kStopWaitMs = 2000;  // a process gets this long to end before SIGKILL
constexpr int kStopStepMs = 10;

bool PlainWord(const std::string& word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && std::strchr("-_./=,+:@%", c) == nullptr) return false;
  }
  return true;
}

std::string TrimBlanks(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The words of a blank-separated text (the configured argument text).
std::vector<std::string> ArgWords(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t b = text.find_first_not_of(" \t", i);
    if (b == std::string::npos) break;
    size_t e = text.find_first_of(" \t", b);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(b, e - b));
    i = e;
  }
  return out;
}

// A printable, bounded copy of what the process answered, for error texts.
std::string Printable(const std::string& line) {
  std::string out;
  for (const char c : line.substr(0, 64)) out += std::isprint(static_cast<unsigned char>(c)) != 0 ? c : '?';
  return out;
}

}  // namespace

std::string zynbIFC_TCP::JoinCommand(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    if (PlainWord(w)) {
      line += w;
      continue;
    }
    line += '\'';
    for (const char c : w) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::vector<std::string> zynbIFC_TCP::CommandWords(const std::string& program, bool here) const {
  std::vector<std::string> words;
  if (WindowAsked_() && zynbTermWindowLack().empty()) {
    std::vector<std::string> inner{program, "-v", std::to_string(VerboseLevel()), "-log", std::to_string(LogLevel())};
    if (here) {
      // Found here as without a window (PATH, then beside the libraries):
      // the window would look on PATH alone.
      inner[0] = zynbFindProgramOrName(program);
      words = zynbTermWindowStartWords(inner, program, kXtermGeometry);
    } else {
      words = zynbTermWindowWords(inner, "", kXtermGeometry);
    }
  } else {
    words = {program, "-log", std::to_string(LogLevel())};
  }
  // The argument text is "-dev NAME": the option is one word, the name
  // (blanks and all) the other.
  const std::string arg = TrimBlanks(Arg());
  if (!arg.empty()) {
    if (arg.rfind("-dev ", 0) == 0) {
      words.push_back("-dev");
      words.push_back(TrimBlanks(arg.substr(5)));
    } else {
      for (const std::string& w : ArgWords(arg)) words.push_back(w);
    }
  }
  if (SimMode() != 0) words.push_back("-sim");
  if (upLinkSkip != 0) {
    words.push_back("-skip");
    words.push_back(std::to_string(upLinkSkip));
  }
  if (upLinkChain != 0) {
    words.push_back("-chain");
    words.push_back(std::to_string(upLinkChain));
  }
  if (sideLink != 0) words.push_back("-sidelink");
  return words;
}

bool zynbIFC_TCP::Local_(const std::string& host) const { return zynbHostCompare(host, "localhost") == 0; }

int zynbIFC_TCP::ExecServer() {
  evtPort_ = 0;
  std::string connection = procConnection_;
  if (connection.empty()) connection = HostName();
  if (connection.empty()) return 0;

  const size_t sep = connection.find_first_of(",:");
  std::string host;
  std::string program = kProgram;
  if (sep == std::string::npos) {
    host = TrimBlanks(connection);
  } else {
    host = TrimBlanks(connection.substr(0, sep));
    const std::string rest = TrimBlanks(connection.substr(sep + 1));
    const bool port = !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos;
    if (port) {
      const long value = rest.size() <= 10 ? std::strtol(rest.c_str(), nullptr, 10) : -1;
      if (host.empty() || host.size() > kMaxHostName || value < 1 || value > 65535) {
        return SetErr(zynbFmt("invalid interface: %s", Name().c_str()));
      }
      host_.clear();
      cmdPort_ = static_cast<int>(value);
      Name(zynbFmt("%s,%d", host.c_str(), cmdPort_));
      attached_ = 1;
      return 0;
    }
    program = rest;
  }
  if (host.empty() || host.size() > kMaxHostName || program.empty() || host.find_first_of(" \t") != std::string::npos) {
    return SetErr(zynbFmt("invalid interface: %s", Name().c_str()));
  }

  if (SimMode() == 2) host = HostName().empty() ? std::string("localhost") : HostName();
  const std::vector<std::string> words = CommandWords(program, Local_(host));
  bool window = WindowAsked_();
  if (window)
    if (const std::string lack = zynbTermWindowLack(); !lack.empty()) {
      Verbose("zynbIFC_TCP: starting <%s> without a terminal window - %s\n", program.c_str(), lack.c_str());
      window = false;
    }
  Verbose("zynbIFC_TCP: executing <%s> on host <%s>\n", JoinCommand(words).c_str(), host.c_str());
  // A program missing here is named as such, in a window or not.
  if (Local_(host) && zynbFindProgram(program).empty())
    return SetErr(zynbFmt("program <%s> not found", program.c_str()));

  std::string line;
  if (StartProcess_(host, words, window ? program : std::string(), line) != 0) return -1;
  int cmd = 0;
  int evt = 0;
  if (std::sscanf(line.c_str(), "%10d %10d", &cmd, &evt) != 2 || cmd < 1 || cmd > 65535 || evt < 0 || evt > 65535) {
    const std::string text = zynbFmt("driver interface process gave no ports (<%s>)", Printable(line).c_str());
    StopProcess_(SIGTERM);
    return SetErr(text);
  }
  cmdPort_ = cmd;
  evtPort_ = listener != nullptr ? evt : 0;
  Name(zynbFmt("%s,%d", host_.c_str(), cmdPort_));
  if (watchdog != nullptr) watchdog->AddProc(host_, pid_);
  attached_ = 1;
  return 0;
}

int zynbIFC_TCP::StartProcess_(const std::string& host, const std::vector<std::string>& words,
                               const std::string& windowed, std::string& line) {
  // A window on this host tells its start (zynbTermWindow.h): on the one
  // pipe, the mark comes before the process's port line.
  const bool marked = !windowed.empty() && Local_(host);
  std::vector<std::string> argv = words;
  if (!Local_(host)) {
    argv = {"ssh", host, JoinCommand(words)};
  } else {
    const std::string found = zynbFindProgram(words[0]);
    if (found.empty()) return SetErr(zynbFmt("program <%s> not found", words[0].c_str()));
    argv[0] = found;
  }
  int out[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return SetErr(zynbFmt("cannot start <%s> - %s", words[0].c_str(), std::strerror(errno)));
  zynbSpawnSetup setup;
  setup.in = zynbSpawnSetup::kNull;
  setup.out = out[1];
  if (marked) setup.fd3 = out[1];
  setup.newGroup = true;
  // The remote shell is named without a path; the local program has one.
  setup.searchPath = true;
  int pid = 0;
  const int rc = zynbSpawn(argv, setup, pid);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return SetErr(zynbFmt("cannot start <%s> - %s", words[0].c_str(), std::strerror(rc)));
  }
  // The window's start and the announcement share the one time.
  int announceMs = startWaitMs_;
  if (marked) {
    const zynbTermStart start = zynbTermWindowAwait(pid, out[0], windowed, announceMs);
    if (!start.failure.empty()) {
      close(out[0]);
      // The window that would have shown why is gone: logged whatever the
      // log level (Verbose logs it too from level 1 on).
      Verbose("zynbIFC_TCP: %s\n", start.failure.c_str());
      if (LogLevel() < 1) Log("zynbIFC_TCP: %s\n", start.failure.c_str());
      return SetErr(start.failure);
    }
    announceMs = start.leftMs;
  }
  pid_ = pid;
  host_ = host;
  // Collected by the server's main loop should it end on its own;
  // StopProcess_ takes it back before it waits for it.
  zynbChildWatch(pid, this);

  // The first line, bounded in length and time; the rest of the output is
  // not ours (the process writes nothing more there).
  line.clear();
  const double deadline = zynbMonoTime() + announceMs / 1000.0;
  bool complete = false;
  while (!complete && line.size() < kMaxAnnounce) {
    const int left = static_cast<int>((deadline - zynbMonoTime()) * 1000.0);
    if (left <= 0) break;
    pollfd pfd{out[0], POLLIN, 0};
    const int ready = poll(&pfd, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c = 0;
    const ssize_t r = read(out[0], &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (c == '\n') {
      complete = true;
    } else {
      line += c;
    }
  }
  close(out[0]);
  if (!complete) {
    const std::string text = zynbFmt("driver interface process <%s> did not announce its ports",
                                     (windowed.empty() ? words[0] : windowed).c_str());
    StopProcess_(SIGTERM);
    return SetErr(text);
  }
  return 0;
}

void zynbIFC_TCP::StopProcess_(int signal) {
  if (pid_ <= 0) return;
  const pid_t pid = static_cast<pid_t>(pid_);
  zynbChildForget(pid);
  if (signal != 0) kill(-pid, signal);
  for (int waited = 0;; waited += kStopStepMs) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) break;
    if (r < 0 && errno == EINTR) continue;
    if (waited >= kStopWaitMs) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      zynbChildCollectKilled(pid);
      break;
    }
    if (signal == 0 && waited >= kStopWaitMs / 2) {
      kill(-pid, SIGTERM);
      signal = SIGTERM;
    }
    zynbMicroSleep(-1, kStopStepMs * 1000);
  }
  pid_ = 0;
}
