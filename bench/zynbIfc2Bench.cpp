// Request round trips of the second-generation front-end interface: one
// single-word register read after the other through zynbIFC2 against the
// stand-in front-end server on 127.0.0.1, next to a plain loopback TCP echo
// of the same sizes in the same run.
//
//   <build>/bench/zynbIfc2_bench
//
// BM_TcpEcho: a client writes a 16-byte request (the header of a read) and
// reads a 20-byte answer (response header and one word) from a server
// thread that does nothing but read and answer; both sockets TCP_NODELAY.
// This is the floor of one round trip on this machine.
// BM_Ifc2Read/keeper:K: ReadAddr of one word at 0x8500 on board 0 through
// the interface (lock, request, response header, body) and the stand-in
// (request log, the in-process front-end simulator), with the keeper thread
// off (K = 0) or pinging every second (K = 1).
//
// Counters: "reads_per_s" and, for the interface cases, "x_echo": their
// round trips per second over those of BM_TcpEcho of the same run (aim: at
// least 0.5).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "zyn/dfe/zynbIFC2.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbTcp.h"
#include "zynbFe2Srv.h"

namespace {

constexpr size_t kRequestBytes = 16;
constexpr size_t kAnswerBytes = 20;
constexpr int kReadAddress = 0x8500;
// The stand-in keeps every request for the tests; the log is emptied this
// often so that a long run does not grow it without end.
constexpr int64_t kClearEvery = 1 << 14;

// Round trips per second of the echo case of this run (0 before it ran).
std::atomic<double>& EchoRate() {
  static std::atomic<double> rate{0.0};
  return rate;
}

using Clock = std::chrono::steady_clock;

// Iterations per second of wall time since `start` (the loop just ended).
double Rate(const benchmark::State& state, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0.0;
}

void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// A loopback server that answers every 16-byte request with 20 bytes, for
// one client, until the client closes.
class EchoServer {
 public:
  bool Start(std::string& error) {
    if (zynbTcpListenLoopback(port_, listen_, error) != 0) return false;
    thread_ = std::thread([this] { Run_(); });
    return true;
  }
  ~EchoServer() {
    // Wakes an accept() that never got its client (the connect failed).
    if (listen_ >= 0) shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    zynbTcpClose(listen_);
  }
  int Port() const { return port_; }

 private:
  void Run_() {
    const int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    NoDelay(fd);
    unsigned char request[kRequestBytes];
    unsigned char answer[kAnswerBytes] = {};
    std::string error;
    while (zynbTcpRead(fd, request, sizeof(request), error) == 0 &&
           zynbTcpWrite(fd, answer, sizeof(answer), error) == 0) {
    }
    zynbTcpClose(fd);
  }

  int port_ = 0;
  int listen_ = -1;
  std::thread thread_;
};

void BM_TcpEcho(benchmark::State& state) {
  EchoServer server;
  std::string error;
  int fd = -1;
  if (!server.Start(error) || zynbTcpConnectTmo("127.0.0.1", server.Port(), 5, fd, error) != 0) {
    state.SkipWithError(error.c_str());
    return;
  }
  NoDelay(fd);
  unsigned char request[kRequestBytes] = {};
  unsigned char answer[kAnswerBytes];
  const auto start = Clock::now();
  for (auto _ : state) {
    if (zynbTcpWrite(fd, request, sizeof(request), error) != 0 ||
        zynbTcpRead(fd, answer, sizeof(answer), error) != 0) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  const double rate = Rate(state, start);
  zynbTcpClose(fd);
  EchoRate() = rate;
  state.counters["reads_per_s"] = rate;
}

void BM_Ifc2Read(benchmark::State& state) {
  const bool keeper = state.range(0) != 0;
  zynbFE2SRV server;
  std::string error;
  if (server.Start(0, 1, error) != 0) {
    state.SkipWithError(error.c_str());
    return;
  }
  zynbIFC2 ifc;
  ifc.keepAlive = keeper ? 1 : 0;
  const std::string address = "127.0.0.1:" + std::to_string(server.Port());
  if (ifc.Open(address.c_str()) != 0) {
    state.SkipWithError(ifc.ErrText().c_str());
    return;
  }
  if ((ifc.KeeperState() == 1) != keeper) {
    state.SkipWithError("keeper state not as asked");
    return;
  }
  int word = 0;
  int result = 0;
  int64_t n = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    if (ifc.ReadAddr(zynb_route_t(1), kReadAddress, &word, 1, &result) != 0 || result != 0) {
      state.SkipWithError(ifc.ErrText().c_str());
      break;
    }
    benchmark::DoNotOptimize(word);
    if (++n % kClearEvery == 0) server.ClearLog();
  }
  const double rate = Rate(state, start);
  ifc.Close();
  server.Stop();
  state.counters["reads_per_s"] = rate;
  if (EchoRate() > 0) state.counters["x_echo"] = rate / EchoRate();
}

}  // namespace

BENCHMARK(BM_TcpEcho)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Ifc2Read)->ArgName("keeper")->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
