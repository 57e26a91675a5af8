// Idle connections released at once: the server program on the demo system
// (-sim) holds N idle connections to its command port (N = 100, 1,000,
// 10,000), which then all close together while another client, connected
// before them, sends "ping" after "ping".
//
//   <build>/bin/zyndcsIdleClose_bench
//   ZYN_BENCH_BIN_DIR=<other build>/bin <build>/bin/zyndcsIdleClose_bench
//
// The second form runs the server program of another build (an older one,
// say) under the same benchmark.
//
// BM_IdleClose/connections:N, one iteration: the N connections opened and
// held (every one accepted: the server holds N more connections),
// then closed and released (none of them left open on the server's side,
// /proc/net/tcp). Its time is that of the release. Counters:
//   cpu_us_per_close  the server's processor time (user and system, from
//                     /proc/<pid>/stat) from the first close to the release
//                     of the last, per connection;
//   cpu_us_per_accept the same for taking the connections;
//   worst_ping_ms     the longest wait of the other client's "ping" (one
//                     every 10 ms) while they were released;
//   x_reference       cpu_us_per_close over that of connections:100 in the
//                     same run: 1.0 is a release whose cost per connection
//                     does not grow with the connections held.
// A ping unanswered within 60 s, or connections not released within 120 s,
// fails the case.
//
// The benchmark raises its own soft descriptor limit to the hard one to hold
// the connections; the server, started afterwards, has the same limit. A
// case whose connections do not fit under it (with room for the server's own
// work) is skipped.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zyndcsBenchKit.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReleaseLimit = std::chrono::seconds(120);
constexpr int kPingLimitMs = 60000;
constexpr auto kPingPeriod = std::chrono::milliseconds(10);
// Descriptors left for the server's own work and this program's.
constexpr long kMargin = 512;

// cpu_us_per_close of the cases run so far, by connection count.
std::map<long, double>& CloseCost() {
  static std::map<long, double> costs;
  return costs;
}

// Processor time of process `pid` so far (user and system), in seconds; -1
// when it cannot be read.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  // The fields after the program name, which is in parentheses and may hold
  // blanks: utime and stime are the 14th and 15th of the line.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1.0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The rows of /proc/net/tcp whose local port is `port`: (state, inode).
std::vector<std::pair<std::string, std::string>> PortRows(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  char local[16];
  std::snprintf(local, sizeof local, ":%04X", static_cast<unsigned>(port));
  std::vector<std::pair<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    if (localAddress.size() > 5 && localAddress.compare(localAddress.size() - 5, 5, local) == 0)
      rows.emplace_back(state, inode);
  }
  return rows;
}

// Connections to port `port` that process `pid` holds (accepted, not only
// queued), counted by the socket inodes of its descriptors. The server's
// descriptor count would not do: it opens and closes descriptors of its own
// meanwhile.
long ServerConnections(pid_t pid, int port) {
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  long held = 0;
  for (const auto& [state, inode] : PortRows(port)) held += state == "01" && inodes.count(inode) != 0 ? 1 : 0;
  return held;
}

// Connections to port `port` whose other end closed and that the server has
// not closed yet (CLOSE_WAIT): the ones it has still to release.
long ServerEndsOpen(int port) {
  long open = 0;
  for (const auto& row : PortRows(port)) open += row.first == "08" ? 1 : 0;
  return open;
}

template <typename Condition>
bool WaitFor(Condition done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Sends a "ping" every kPingPeriod (or as soon as the last one is answered,
// when it took longer) over the server's first connection until stopped;
// keeps the longest wait and the first failure. Paced, so that serving the
// pings adds little to the processor time of the release.
class Pinger {
 public:
  explicit Pinger(zyndcs_bench::ServerProcess& server)
      : server_(server), thread_([this] { Run(); }) {}
  ~Pinger() { Stop(); }
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double WorstMs() const { return worstMs_; }
  const std::string& Failure() const { return failure_; }

 private:
  void Run() {
    while (!stop_ && failure_.empty()) {
      const auto start = Clock::now();
      failure_ = server_.Command("ping", nullptr, kPingLimitMs);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      worstMs_ = std::max(worstMs_, ms);
      std::this_thread::sleep_until(start + kPingPeriod);
    }
  }

  zyndcs_bench::ServerProcess& server_;
  std::atomic<bool> stop_{false};
  double worstMs_ = 0.0;
  std::string failure_;
  std::thread thread_;
};

// The soft descriptor limit raised to the hard one; false when the hard
// one cannot hold `count` connections.
bool RoomFor(long count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || static_cast<long>(limit.rlim_cur) >= count + kMargin;
}

std::string ServerBin() {
  const char* other = std::getenv("ZYN_BENCH_BIN_DIR");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(ZYN_BIN_DIR);
}

void BM_IdleClose(benchmark::State& state) {
  const long count = state.range(0);
  if (!RoomFor(count)) {
    state.SkipWithError("the descriptor limit cannot hold the connections");
    return;
  }
  zyndcs_bench::TmpfsDir root;
  zyndcs_bench::ServerProcess server(ServerBin(), zyndcs_bench::ChipConfig(ZYN_SOURCE_DIR, root.path, 16),
                                     root.path);
  if (!server.Ok()) {
    state.SkipWithError("the server did not start");
    return;
  }
  const pid_t pid = server.Pid();
  double closeCpu = 0.0;
  double acceptCpu = 0.0;
  double worstMs = 0.0;
  for (auto _ : state) {
    const long held = ServerConnections(pid, server.Port());
    const double beforeAccept = CpuSeconds(pid);
    std::vector<int> idle;
    idle.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
      const int fd = zyndcs_bench::ServerProcess::Connect(server.Port());
      if (fd < 0) break;
      idle.push_back(fd);
    }
    const bool opened = static_cast<long>(idle.size()) == count;
    const bool taken = opened && WaitFor([&] { return ServerConnections(pid, server.Port()) >= held + count; }, kReleaseLimit);
    const double afterAccept = CpuSeconds(pid);

    Pinger pinger(server);
    const auto start = Clock::now();
    for (const int fd : idle) close(fd);
    const bool released = WaitFor([&] { return ServerEndsOpen(server.Port()) == 0; }, kReleaseLimit);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double afterClose = CpuSeconds(pid);
    pinger.Stop();

    if (!opened || !taken) {
      state.SkipWithError(opened ? "the server did not take every connection" : "cannot open the connections");
      break;
    }
    if (!released) {
      state.SkipWithError("the connections were not released");
      break;
    }
    if (!pinger.Failure().empty()) {
      state.SkipWithError(pinger.Failure().c_str());
      break;
    }
    state.SetIterationTime(seconds);
    closeCpu += afterClose - afterAccept;
    acceptCpu += afterAccept - beforeAccept;
    worstMs = std::max(worstMs, pinger.WorstMs());
  }
  if (state.iterations() == 0) return;
  const double per = 1e6 / static_cast<double>(count * static_cast<long>(state.iterations()));
  state.counters["cpu_us_per_close"] = closeCpu * per;
  state.counters["cpu_us_per_accept"] = acceptCpu * per;
  state.counters["worst_ping_ms"] = worstMs;
  CloseCost()[count] = closeCpu * per;
  const auto reference = CloseCost().find(100);
  if (reference != CloseCost().end() && reference->second > 0.0)
    state.counters["x_reference"] = closeCpu * per / reference->second;
}

}  // namespace

// The reference first: the larger cases find it among those already run.
// The processor time is counted in clock ticks (10 ms): the small cases run
// several times so that theirs is more than a few ticks.
BENCHMARK(BM_IdleClose)->ArgName("connections")->Arg(100)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleClose)->ArgName("connections")->Arg(1000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleClose)->ArgName("connections")->Arg(10000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
