// The log relay: a listening service of the proxy whose thread writes the
// log lines an acquisition process sends into the proxy's own output.
//
// The thread waits on its connection and on its stop descriptor together,
// also while a connection is open: a process (or any peer) that keeps a
// connection open without writing must never keep StopDebugger, and with it
// the server's main loop, waiting. One connection is served at a time.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTcp.h"
#include "zynb/zynbTcpService.h"

namespace {

constexpr const char* kAcqDebuggerUnit = "zyndcsAcqDebugger";
constexpr size_t kMaxLine = 1023;  // longer lines are relayed in pieces

// Lines the process and its libraries tag as their own.
bool Tagged(std::string_view line) {
  return line.rfind("zyniracq:", 0) == 0 || line.rfind("zynpp:", 0) == 0 || line.rfind("zynb:", 0) == 0;
}

}  // namespace

int zyndcsACQ::StartDebugger() {
  if (logRelay) return Success();
  const int inst = Instance() + 1;
  Verbose(0, "zyndcsACQ%d: start debugger\n", inst);
  logRelayPort = 0;
  // A process on this host reaches the relay on the loopback address.
  const bool local = simMode == 2 || zynbHostCompare(host, localHost) == 0;
  std::string text;
  int fd = -1;
  if (zynbTcpService("0", local, fd, text) != 0) return Fail_(kAcqDebuggerUnit, __LINE__, "cannot start debug service - " + text);
  const int port = zynbSocketPort(fd);
  if (port < 1) {
    zynbTcpClose(fd);
    return Fail_(kAcqDebuggerUnit, __LINE__, "cannot start debugger service - invalid port");
  }
  logRelayFd = fd;
  std::unique_ptr<zynbTHREAD> thread = NewThread(this, &zyndcsACQ::Debugger_, nullptr, 0);
  if (!thread || thread->Initialized() == 0) {
    const bool none = !thread;
    thread.reset();
    zynbTcpClose(logRelayFd);
    logRelayFd = -1;
    return Fail_(kAcqDebuggerUnit, __LINE__, none ? "cannot start debugger thread" : "cannot initialize debugger thread");
  }
  logRelay = std::move(thread);
  logRelayPort = port;
  return Success();
}

int zyndcsACQ::StopDebugger() {
  if (status != kIdle) return Fail_(kAcqDebuggerUnit, __LINE__, "acquisition module is not in idle state");
  logRelayPort = 0;
  if (logRelay) {
    Verbose(0, "zyndcsACQ%d: stop debugger\n", Instance() + 1);
    logRelay.reset();  // ends and joins the thread
  }
  zynbTcpClose(logRelayFd);
  logRelayFd = -1;
  return Success();
}

void zyndcsACQ::Debugger_(zynbTHREAD* thread, void*) {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  const int stopFd = thread->FdIn();
  std::string text;
  for (;;) {
    const int ready = zynbSocketWaitIntr(logRelayFd, stopFd, -1, text);
    if (ready != 1) break;
    const int conn = zynbTcpAccept(logRelayFd, text);
    if (conn < 0) continue;
    const bool goOn = DebuggerServe_(conn, stopFd);
    zynbTcpClose(conn);
    if (!goOn) break;
  }
  Verbose(0, "zyndcsACQ%d: debugger stopped\n", Instance() + 1);
}

bool zyndcsACQ::DebuggerServe_(int conn, int stopFd) {
  const int inst = Instance() + 1;
  const auto emit = [&](const std::string& line) {
    if (Tagged(line)) {
      Verbose(1, "ACQ%d:%s\n", inst, line.c_str());
    } else {
      Verbose(0, "ACQ%d:%s\n", inst, line.c_str());
    }
  };
  std::string pending;
  std::array<char, 4096> chunk{};
  std::string text;
  for (;;) {
    const int ready = zynbSocketWaitIntr(conn, stopFd, -1, text);
    if (ready != 1) return false;
    const ssize_t n = ::read(conn, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk.data(), static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos || pending.size() >= kMaxLine;) {
      if (nl == std::string::npos || nl > kMaxLine) {
        emit(pending.substr(0, kMaxLine));
        pending.erase(0, kMaxLine);
      } else {
        emit(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
  }
  if (!pending.empty()) emit(pending);
  return true;
}
