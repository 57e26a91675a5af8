// zynbSock2Drv: the driver interface process of the driver-process interface.
//
//   zynbSock2Drv [-log N] [-v N] [-dev NAME] [-sim] [-skip N] [-chain N]
//                [-sidelink] [-fault KIND [WORD]]
//
// Listens on 127.0.0.1 on a command port and an event port the system
// chooses, writes "<command port> <event port>" as its first (and only) line
// of standard output, and serves the token protocol (docs/protocols.md) for
// one client at a time on one interface: the link device NAME, or the
// front-end simulator with -sim. Events go to that interface's own watching;
// every outcome goes out as an 8-byte notice on the event socket. EXIT
// answers and ends the process. Log lines go to standard error.
//
// Faults, for tests of the interface's error handling:
//   nostart      exit with status 1 before announcing anything
//   noport       close standard output without a line, then wait
//   garbage      announce a line that holds no ports
//   result WORD  answer every READ and WRITE with the result word WORD
//   break        answer the first READ with result 0 and half of its data,
//                then drop the command connection (the process stays)
//   closeevt     close the event socket after the first CONNECT
//   die          exit at once on the first CONNECT, without answering
#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/dfe/zynbEVT.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSERVICE.h"

namespace {

constexpr uint32_t kTokWrite = 0, kTokRead = 1, kTokEvent = 2, kTokExit = 16, kTokReset = 32, kTokPing = 64,
                   kTokConnect = 128, kTokDisconnect = 256, kTokTimeout = 512, kTokSimulat = 1024,
                   kTokStopSim = 2048, kTokStatus = 4096;
constexpr uint32_t kResNoDevice = 1024;
constexpr uint32_t kResErrState = 0x100;
constexpr uint32_t kMaxWords = 1u << 20;  // a request asking for more breaks the protocol
constexpr int kPollMs = 20;               // event checks while events are watched

struct Options {
  int log = 0;
  int verbose = 0;
  std::string dev;
  bool sim = false;
  int skip = 0;
  int chain = 0;
  bool sideLink = false;
  std::string fault;
  uint32_t faultWord = 0;
};

int g_evtFd = -1;

void Logf(const Options& o, const char* format, const std::string& text) {
  if (o.log > 0 || o.verbose > 0) std::fprintf(stderr, format, text.c_str());
}

class Notices : public zynbSERVICE {
 public:
  explicit Notices(const Options& o) : opt_(o) {}
  void Logger(int, const char* text) override { Logf(opt_, "%s", text != nullptr ? text : ""); }
  void DeviceEvent(void*, void* status) override {
    const auto* st = static_cast<const zynb_evt_st_t*>(status);
    const uint32_t words[2] = {htole32(st->id), htole32(st->code)};
    if (g_evtFd >= 0 && send(g_evtFd, words, sizeof words, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof words)) {
      close(g_evtFd);
      g_evtFd = -1;
    }
  }
  void DevError(const char* text, int, void*) override {
    Logf(opt_, "zynbSock2Drv: error state - %s\n", text != nullptr ? text : "");
  }

 private:
  const Options& opt_;
};

int Listen(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

bool ReadWords(int fd, uint32_t* words, size_t n) {
  auto* p = reinterpret_cast<char*>(words);
  size_t got = 0;
  while (got < n * 4) {
    const ssize_t r = read(fd, p + got, n * 4 - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  for (size_t i = 0; i < n; ++i) words[i] = le32toh(words[i]);
  return true;
}

bool WriteWords(int fd, std::vector<uint32_t> words) {
  for (uint32_t& w : words) w = htole32(w);
  const auto* p = reinterpret_cast<const char*>(words.data());
  size_t put = 0;
  while (put < words.size() * 4) {
    const ssize_t w = send(fd, p + put, words.size() * 4 - put, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    put += static_cast<size_t>(w);
  }
  return true;
}

// The result word of a failed interface call.
uint32_t Failure(const zynbIFC& ifc, int result) {
  uint32_t word = result != 0 ? static_cast<uint32_t>(result) : 2u;
  if (ifc.ErrorState() != 0) word |= kResErrState;
  return word;
}

class Driver {
 public:
  Driver(Options o) : opt_(std::move(o)), notices_(opt_) {
    ifc_.listener = &notices_;
    ifc_.LogLevel(opt_.log);
    ifc_.VerboseLevel(opt_.verbose);
    ifc_.upLinkSkip = opt_.skip;
    ifc_.upLinkChain = opt_.chain;
    ifc_.sideLink = opt_.sideLink ? 1 : 0;
    if (opt_.sim) ifc_.Sim(1);
  }

  // One request; false when the client is gone or must be dropped.
  bool Serve(int fd, bool& exitNow) {
    uint32_t req[20];
    if (!ReadWords(fd, req, 20)) return false;
    const uint32_t token = req[1];
    const uint32_t count = req[2];
    switch (token) {
      case kTokRead:
      case kTokWrite: {
        if (count > kMaxWords) return false;
        zynb_route_t route;
        route.n = static_cast<int>(req[3] <= 16 ? req[3] : 0);
        for (int i = 0; i < route.n; ++i) route.hop[i] = static_cast<int>(req[4 + i]);
        std::vector<uint32_t> data(count);
        if (token == kTokWrite && count > 0 && !ReadWords(fd, data.data(), count)) return false;
        if (opt_.fault == "result") return WriteWords(fd, {opt_.faultWord});
        int result = 0;
        const int addr = static_cast<int>(req[0]);
        auto* words = reinterpret_cast<int*>(data.data());
        const int rc = token == kTokRead ? ifc_.ReadAddr(route, addr, words, static_cast<int>(count), &result)
                                         : ifc_.WriteAddr(route, addr, words, static_cast<int>(count), &result);
        if (rc != 0) return WriteWords(fd, {Failure(ifc_, result)});
        if (token == kTokWrite) return WriteWords(fd, {0});
        std::vector<uint32_t> answer{0};
        answer.insert(answer.end(), data.begin(), data.end());
        if (opt_.fault == "break" && !broken_) {
          broken_ = true;
          answer.resize(1 + count / 2);
          WriteWords(fd, answer);
          return false;
        }
        return WriteWords(fd, answer);
      }
      case kTokEvent: {
        if (count > kMaxWords) return false;
        std::vector<uint32_t> p(count);
        if (count > 0 && !ReadWords(fd, p.data(), count)) return false;
        int status = 0;
        int rc = 0;
        if (count == 0) {
          rc = ifc_.Event(nullptr, &status);
        } else if (count < 4 || (count - 4) % 5 != 0) {
          return WriteWords(fd, {5});  // "invalid i/o data buffer"
        } else {
          const size_t n = (count - 4) / 5;
          zynbEVT evt(n);
          evt.id = p[0];
          evt.notify = static_cast<int>(p[1]);
          evt.all = static_cast<int>(p[2]);
          evt.timeout = static_cast<int>(p[3]);
          evt.count = n;
          for (size_t i = 0; i < n; ++i) {
            zynb_evt_cond_t& c = evt.cond[i];
            const uint32_t* w = &p[4 + 5 * i];
            c.hops = static_cast<int>(w[0]);
            c.addr = static_cast<int>(w[1]);
            c.mask = static_cast<int>(w[2]);
            c.value = static_cast<int>(w[3]);
            c.flags = static_cast<int>(w[4]);
          }
          rc = ifc_.Event(&evt, &status);
        }
        return WriteWords(fd, {rc == 0 ? 0u : Failure(ifc_, status)});
      }
      case kTokExit:
        WriteWords(fd, {0});
        exitNow = true;
        return false;
      case kTokPing:
        return WriteWords(fd, {0});
      case kTokConnect: {
        if (opt_.fault == "die") _exit(3);
        if (opt_.fault == "closeevt" && g_evtFd >= 0) {
          close(g_evtFd);
          g_evtFd = -1;
        }
        if (ifc_.Connected() != 0) return WriteWords(fd, {0});
        const int rc = opt_.sim ? ifc_.Open("sim") : ifc_.Open(opt_.dev.empty() ? zynbIFC::kDefaultName : opt_.dev.c_str());
        if (rc != 0) Logf(opt_, "zynbSock2Drv: %s\n", ifc_.ErrText());
        return WriteWords(fd, {rc == 0 ? 0u : kResNoDevice});
      }
      case kTokDisconnect:
        ifc_.Close();
        return WriteWords(fd, {0});
      case kTokReset:
        return WriteWords(fd, {ifc_.Reset() == 0 ? 0u : Failure(ifc_, 2048)});
      case kTokTimeout: {
        uint32_t seconds = 0;
        if (!ReadWords(fd, &seconds, 1)) return false;
        return WriteWords(fd, {ifc_.Timeout(static_cast<int>(seconds)) == 0 ? 0u : Failure(ifc_, 4096)});
      }
      case kTokSimulat:
      case kTokStopSim:
        opt_.sim = token == kTokSimulat;
        ifc_.Sim(opt_.sim ? 1 : 0);
        return WriteWords(fd, {0});
      case kTokStatus: {
        int word = 0;
        ifc_.Status(&word);
        return WriteWords(fd, {static_cast<uint32_t>(word)});
      }
      default:
        return WriteWords(fd, {1});  // "invalid function"
    }
  }

  zynbIFC& Ifc() { return ifc_; }

 private:
  Options opt_;
  Notices notices_;
  zynbIFC ifc_;
  bool broken_ = false;
};

int Usage(const char* what) {
  std::fprintf(stderr, "zynbSock2Drv: invalid option <%s>\n", what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // A write past a file size limit (ulimit -f) then fails with EFBIG and is
  // reported like any failed write, instead of SIGXFSZ ending the process.
  signal(SIGXFSZ, SIG_IGN);
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "-log" && more) {
      o.log = std::atoi(argv[++i]);
    } else if (a == "-v" && more) {
      o.verbose = std::atoi(argv[++i]);
    } else if (a == "-dev" && more) {
      o.dev = argv[++i];
    } else if (a == "-sim") {
      o.sim = true;
    } else if (a == "-skip" && more) {
      o.skip = std::atoi(argv[++i]);
    } else if (a == "-chain" && more) {
      o.chain = std::atoi(argv[++i]);
    } else if (a == "-sidelink") {
      o.sideLink = true;
    } else if (a == "-fault" && more) {
      o.fault = argv[++i];
      if (o.fault == "result" && i + 1 < argc) o.faultWord = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    } else {
      return Usage(a.c_str());
    }
  }
  if (o.fault == "nostart") return 1;

  int cmdPort = 0;
  int evtPort = 0;
  const int cmdListen = Listen(cmdPort);
  const int evtListen = Listen(evtPort);
  if (cmdListen < 0 || evtListen < 0) {
    std::fprintf(stderr, "zynbSock2Drv: cannot listen - %s\n", std::strerror(errno));
    return 1;
  }
  if (o.fault == "noport") {
    std::fclose(stdout);
    for (;;) pause();
  }
  if (o.fault == "garbage") {
    std::printf("ports follow\n");
  } else {
    std::printf("%d %d\n", cmdPort, evtPort);
  }
  std::fflush(stdout);
  // Nothing more goes to standard output: the starter stopped reading it.
  std::freopen("/dev/null", "w", stdout);

  Driver drv(o);
  int client = -1;
  bool exitNow = false;
  while (!exitNow) {
    std::vector<pollfd> fds{{cmdListen, POLLIN, 0}, {evtListen, POLLIN, 0}};
    if (client >= 0) fds.push_back({client, POLLIN, 0});
    const int wait = drv.Ifc().PendingEvents() > 0 ? kPollMs : -1;
    const int ready = poll(fds.data(), fds.size(), wait);
    if (ready < 0 && errno != EINTR) break;
    if (drv.Ifc().PendingEvents() > 0) drv.Ifc().Poll();
    if (ready <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = accept4(cmdListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (client >= 0) close(client);  // the newer client takes over
        client = fd;
      }
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const int fd = accept4(evtListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (g_evtFd >= 0) close(g_evtFd);
        g_evtFd = fd;
      }
    }
    if (fds.size() > 2 && fds[2].revents != 0 && client == fds[2].fd) {
      if (!drv.Serve(client, exitNow)) {
        close(client);
        client = -1;
      }
    }
  }
  if (client >= 0) close(client);
  if (g_evtFd >= 0) close(g_evtFd);
  drv.Ifc().Close();
  return 0;
}
