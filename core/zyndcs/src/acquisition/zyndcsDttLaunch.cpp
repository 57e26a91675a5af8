// Starting the data-transfer program: its argument words, the port line it
// prints, and the two connections to it.
//
// The program runs by argument words, never through a shell, so a host
// name is one word whatever it holds. It prints its command port and its
// data port as one line ("%10d %10d"): on its standard output, which the
// link captures, or, in a terminal window (whose output is the window's),
// on the descriptor that $ZYNDCS_DTT_PORTS_FD names, behind the window's
// start mark (zynbTermWindow.h), so that a terminal program that fails is
// named, not the program. Every failure ends the program again before it
// returns, so a failed start leaves nothing running and no zombie.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zyn/core/zyndcsDTT_COM.h"
#include "zynb/zynbChildren.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbFd.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTcp.h"
#include "zynb/zynbTermWindow.h"
#include "zynb/zynbTime.h"
#include "zynpp/zynppInt.h"

namespace {

constexpr const char* kDttPortsVar = "ZYNDCS_DTT_PORTS_FD";
constexpr int kDttChildPortsFd = 3;       // the descriptor the program finds in a terminal window
constexpr size_t kDttMaxPortLine = 80;    // more is no port line
constexpr size_t kDttShownLine = 40;      // of a wrong line, the part the text shows
constexpr int kDttConnectS = 5;

// The port line, read within `waitMs`: "" with `why` set when none came
// (within `shownMs`, the time of the whole start).
std::string DttReadLine(int fd, int waitMs, int shownMs, std::string& why) {
  std::string line;
  const double deadline = zynbMonoTime() + waitMs / 1000.0;
  for (;;) {
    const int left = static_cast<int>((deadline - zynbMonoTime()) * 1000.0);
    pollfd p{fd, POLLIN, 0};
    const int n = left > 0 ? ::poll(&p, 1, left) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      why = zynbFmt("none within %d s", shownMs / 1000);
      return {};
    }
    char c = 0;
    const ssize_t got = n < 0 ? -1 : ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      why = line.empty() ? "it ended before it printed them" : "its line ended early";
      return {};
    }
    if (c == '\n') return line;
    if (line.size() >= kDttMaxPortLine) {
      why = "its line is too long";
      return {};
    }
    line += c;
  }
}

// A wrong port line as the text shows it: cut, control characters as '?'.
std::string DttShown(const std::string& line) {
  std::string shown = zynbStrCut(line, kDttShownLine);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return shown;
}

bool DttPort(int port) { return port >= 1 && port <= 65535; }

}  // namespace

std::vector<std::string> zyndcsDTT_COM::Words() const {
  std::vector<std::string> words{kProgram, "-host", procHost, "-port", std::to_string(port)};
  if (xterm != 0 && verbose > 0) words.insert(words.end(), {"-verbose", std::to_string(verbose)});
  if (log > 0) words.insert(words.end(), {"-log", std::to_string(log)});
  return words;
}

std::string zyndcsDTT_COM::CommandLine() const {
  std::string line;
  for (const std::string& word : Words()) line += (line.empty() ? "" : " ") + word;
  return line;
}

int zyndcsDTT_COM::Launch(const std::string& serverHost, int linkMode, int clientPid) {
  const std::string program = zynbFindProgram(kProgram);
  if (program.empty()) {
    SetErr(zynbFmt("cannot start %s - program not found", kProgram));
    return -1;
  }
  std::array<int, 2> pipeFds{-1, -1};
  if (::pipe2(pipeFds.data(), O_CLOEXEC) != 0) {
    SetErr(zynbFmt("cannot start %s - %s", kProgram, std::strerror(errno)));
    return -1;
  }
  zynbFdCloser readEnd(pipeFds[0]);

  std::vector<std::string> words = Words();
  words[0] = program;
  zynbSpawnSetup setup;
  setup.closeOthers = true;
  setup.newGroup = true;
  std::vector<std::string> env;
  if (xterm != 0) {
    static_assert(kDttChildPortsFd == kZynbTermStartFd, "the port line comes behind the window's start mark");
    words = zynbTermWindowStartWords(words, kProgram, "");
    setup.searchPath = true;
    setup.fd3 = pipeFds[1];
    env = zynbEnvironmentWith(kDttPortsVar, std::to_string(kDttChildPortsFd));
    setup.env = &env;
  } else {
    setup.out = pipeFds[1];
  }
  int child = 0;
  const int spawnError = zynbSpawn(words, setup, child);
  ::close(pipeFds[1]);
  if (spawnError != 0) {
    SetErr(zynbFmt("cannot start %s - %s", words[0].c_str(), std::strerror(spawnError)));
    return -1;
  }
  // The window's start and the port line share the one time.
  int portsMs = portsTimeoutMs;
  if (xterm != 0) {
    const zynbTermStart start = zynbTermWindowAwait(child, pipeFds[0], kProgram, portsMs);
    if (!start.failure.empty()) {
      SetErr(start.failure);
      return kWindowFailed;
    }
    portsMs = start.leftMs;
  }
  pid = child;

  // Any failure from here on ends the program again.
  auto fail = [this](const std::string& text) {
    zynppDataDisconnect(dataFd);
    dataFd = -1;
    CloseCmd_();
    Kill_();
    pid = 0;
    SetErr(text);
    return -1;
  };
  std::string why;
  const std::string line = DttReadLine(pipeFds[0], portsMs, portsTimeoutMs, why);
  int ports[2] = {0, 0};
  char tail = 0;
  if (line.empty() && !why.empty()) return fail(zynbFmt("%s printed no ports - %s", kProgram, why.c_str()));
  if (std::sscanf(line.c_str(), "%d %d %c", &ports[0], &ports[1], &tail) != 2 || !DttPort(ports[0]) ||
      !DttPort(ports[1]))
    return fail(zynbFmt("%s printed no ports - <%s> is no pair of port numbers", kProgram, DttShown(line).c_str()));
  cmdPort = ports[0];
  dataPort = ports[1];

  // The program runs on this host and listens on the loopback interface.
  if (zynbTcpConnectTmo("127.0.0.1", cmdPort, kDttConnectS, cmdFd, why) != 0) {
    cmdFd = -1;
    return fail(zynbFmt("cannot connect to %s (command port %d) - %s", kProgram, cmdPort, why.c_str()));
  }
  if (zynbTcpTimeouts(cmdFd, kReplyTimeoutS, why) != 0)
    return fail(zynbFmt("cannot connect to %s (command port %d) - %s", kProgram, cmdPort, why.c_str()));
  const std::string address = zynbFmt("%s,%d", serverHost.c_str(), dataPort);
  if (zynppDataConnect(address.c_str(), &dataFd, linkMode, clientPid, why) != 0) {
    dataFd = -1;
    return fail(zynbFmt("cannot connect to %s (data port %d) - %s", kProgram, dataPort, why.c_str()));
  }
  zynbChildWatch(pid, this, [this](int ended, int status) { Ended_(ended, status); });
  host = zynbStrCut(serverHost, kMaxHost);
  transferring_ = false;
  return 0;
}
