// zyndcsDtt: the data-transfer program an acquisition module of the server
// starts beside its acquisition process, here as a stand-in.
//
//   zyndcsDtt -host <host> -port <data port> [-verbose <n>] [-log <n>]
//
// It listens on a command port and a data port (127.0.0.1, ports the
// system assigns) and prints them as one line, "%10d %10d": on standard
// output, or on the descriptor $ZYNDCS_DTT_PORTS_FD names (started in a
// terminal window, whose output is the window's). The server then connects
// to both. Every connection to the data port is relayed to the acquisition
// process's data port (<host> must be this host); frames pass from the
// process to the server only while the server has the program transfer
// (DttRelay.h), and frames it holds back when the exposure is stopped are
// dropped. Commands: DttCommand.h. The program ends when told to (8),
// when the server closes the command link, or when no server connects
// within kConnectWaitS.
//
// Log lines (standard error, "zyndcsDtt: ..."): errors always; with a
// level of 1 or more (-log or -verbose) every command and every frame
// dropped for a stopped exposure; with 2 or more every data connection and
// every frame held back.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DttCommand.h"
#include "DttRelay.h"
#include "zynpp/zynppNet.h"

namespace {

constexpr int kConnectWaitS = 30;

struct Options {
  std::string host;
  int port = 0;
  int level = 0;  // the larger of -verbose and -log
};

int gLevel = 0;

void Log(int level, const std::string& line) {
  if (level <= gLevel) std::fprintf(stderr, "zyndcsDtt: %s\n", line.c_str());
}

// A whole decimal number within [min, max]; false otherwise.
bool Number(const char* text, int min, int max, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || v < min || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

// The options; "" or the reason they do not read.
std::string Parse(int argc, char** argv, Options& o) {
  bool hostGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return "option " + opt + " needs a value";
    const char* value = argv[++i];
    int n = 0;
    if (opt == "-host") {
      o.host = value;
      hostGiven = true;
    } else if (opt == "-port") {
      if (!Number(value, 1, 65535, o.port)) return std::string("invalid data port <") + value + ">";
    } else if (opt == "-verbose" || opt == "-log") {
      if (!Number(value, 0, 1000, n)) return "invalid value <" + std::string(value) + "> of option " + opt;
      if (n > o.level) o.level = n;
    } else {
      return "unknown option <" + opt + ">";
    }
  }
  if (!hostGiven || o.port == 0) return "usage: zyndcsDtt -host <host> -port <data port> [-verbose n] [-log n]";
  if (!zynpp::net::IsLocalHost(o.host)) return "cannot reach <" + o.host + "> - only the local host is served";
  return "";
}

// Writes the port line where the starter reads it; from then on standard
// output goes nowhere, so that a starter that has read its line and gone
// never stops the program.
bool TellPorts(int cmdPort, int dataPort) {
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%10d %10d\n", cmdPort, dataPort);
  int fd = STDOUT_FILENO;
  int envFd = -1;
  if (const char* v = std::getenv("ZYNDCS_DTT_PORTS_FD"); v != nullptr && Number(v, 0, 1 << 20, envFd)) fd = envFd;
  bool ok = true;
  for (int sent = 0; ok && sent < n;) {
    const ssize_t w = ::write(fd, line + sent, static_cast<size_t>(n - sent));
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) sent += static_cast<int>(w);
  }
  if (fd != STDOUT_FILENO) ::close(fd);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  return ok;
}

int Accept(int listenFd) {
  int fd = -1;
  do {
    fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Everything the program sends is awaited at the other end: a reply, a
// request, a frame. Held back by Nagle's algorithm behind bytes not yet
// acknowledged, a frame waits for the server's delayed acknowledgement
// (tens of milliseconds); a process producing faster than that then runs
// ahead of the server with every exposure until frames of an exposure
// drop out of its queue before the server is offered them. The process
// and the server send at once on their own sockets; so does the program.
void SendAtOnce(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) then fails with EFBIG and is
  // reported like any failed write, instead of SIGXFSZ ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  Options opts;
  if (const std::string why = Parse(argc, argv, opts); !why.empty()) {
    Log(0, why);
    return 2;
  }
  gLevel = opts.level;
  std::string err;
  int cmdPort = 0;
  int dataPort = 0;
  const int cmdListen = zynpp::net::ListenLocal(0, &cmdPort, err);
  const int dataListen = cmdListen < 0 ? -1 : zynpp::net::ListenLocal(0, &dataPort, err);
  if (cmdListen < 0 || dataListen < 0) {
    Log(0, "cannot listen - " + err);
    return 1;
  }
  if (!TellPorts(cmdPort, dataPort)) {
    Log(0, std::string("cannot print the ports - ") + std::strerror(errno));
    return 1;
  }
  Log(2, "serving " + opts.host + " data port " + std::to_string(opts.port));

  std::unique_ptr<zyndtt::CommandLink> cmd;
  std::vector<std::unique_ptr<zyndtt::Relay>> relays;
  for (;;) {
    std::vector<pollfd> fds{{cmdListen, POLLIN, 0}, {dataListen, POLLIN, 0}, {cmd ? cmd->Fd() : -1, POLLIN, 0}};
    for (const auto& relay : relays) {
      fds.push_back({});
      fds.push_back({});
      relay->Arm(fds[fds.size() - 2], fds[fds.size() - 1]);
    }
    const int n = ::poll(fds.data(), fds.size(), cmd ? -1 : kConnectWaitS * 1000);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Log(0, std::string("poll - ") + std::strerror(errno));
      return 1;
    }
    if (n == 0) {
      Log(0, "no server connected within " + std::to_string(kConnectWaitS) + " s");
      return 1;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = Accept(cmdListen);
      // One server: a second command link is turned away.
      if (fd >= 0 && cmd) ::close(fd);
      if (fd >= 0 && !cmd) {
        SendAtOnce(fd);
        cmd = std::make_unique<zyndtt::CommandLink>(fd, Log);
      }
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const int down = Accept(dataListen);
      if (down >= 0) {
        const int up = zynpp::net::ConnectLocal(opts.port, err);
        if (up < 0) {
          Log(0, "cannot reach the acquisition process (data port " + std::to_string(opts.port) + ") - " + err);
          ::close(down);
        } else {
          Log(2, "data connection relayed");
          NonBlocking(down);
          NonBlocking(up);
          SendAtOnce(down);
          SendAtOnce(up);
          relays.push_back(std::make_unique<zyndtt::Relay>(down, up, Log));
        }
      }
    }
    if (cmd && fds[2].fd >= 0 && fds[2].revents != 0 && !cmd->Serve()) break;
    const bool transferring = cmd && cmd->Transferring();
    const bool stopped = cmd && cmd->TakeStop();
    // The relays polled are the first ones of the list: the ones accepted
    // in this pass wait for the next.
    const size_t polled = (fds.size() - 3) / 2;
    std::vector<std::unique_ptr<zyndtt::Relay>> kept;
    for (size_t i = 0; i < relays.size(); ++i) {
      const short downEv = i < polled ? fds[3 + 2 * i].revents : 0;
      const short upEv = i < polled ? fds[4 + 2 * i].revents : 0;
      std::string why;
      // A relay whose frames waited is served too once the transfer is on,
      // and every relay once the exposure stopped (it drops what it holds).
      if (stopped) relays[i]->StopExposure();
      if ((downEv == 0 && upEv == 0 && !(transferring && relays[i]->Holding()) && !stopped) ||
          relays[i]->Serve(downEv, upEv, transferring, why)) {
        kept.push_back(std::move(relays[i]));
      } else {
        Log(why.empty() ? 2 : 0, why.empty() ? "data connection ended" : "data connection dropped - " + why);
      }
    }
    relays.swap(kept);
  }
  Log(1, cmd && cmd->EndRequested() ? "ending" : "command link closed - ending");
  ::close(cmdListen);
  ::close(dataListen);
  return 0;
}
