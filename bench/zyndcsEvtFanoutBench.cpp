// Event fan-out of the server: a burst of 1000 "setup DET.CON.POLLINT <n>"
// commands, one after the other over the command port (each answered before
// the next is sent). Each command publishes three lines to every event
// client: "SYS_subState busy", "SYS_pollInterval <n>", "SYS_subState idle".
//
//   <build>/bin/zyndcsEvtFanout_bench
//
// BM_EvtFanout/readers:N/stalled:S: N event clients that read everything
// and S clients that connect and never read (with a small receive window).
// One iteration is one burst; its time is that of the 1000 round trips.
// After each burst (outside the time) every reading client must have
// received every line of it, in order (a line lost, changed, reordered or
// missing after 30 s fails the case).
//
// "x_reference" is the mean burst time over that of the reference case of
// the same run:
//   readers:64/stalled:0 and readers:63/stalled:0 over readers:0 (no event
//   client): what the fan-out costs the main loop;
//   readers:63/stalled:1 over readers:63/stalled:0: what a client that never
//   reads costs the others (1.0: nothing).
//
// The server runs in this process (the server library with its main loop on
// a thread of its own) on a system configuration without devices, bound to
// 127.0.0.1 on ports the system assigns; the configuration file is removed
// at the end. The connections are the loopback clients of the socket-server
// tests (tests/support/zynbSioTestKit.h).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynbSioTestKit.h"

namespace {

constexpr int kBurst = 1000;
constexpr auto kDeliveryLimit = std::chrono::seconds(30);
// The last line of a new client's picture on a system without acquisition
// modules; the lines of the bursts follow it.
constexpr const char* kPictureEnd = "SYS_readModeUpdate 1";

// Mean burst times of the cases run so far, by case name.
std::map<std::string, double>& MeanBurstSeconds() {
  static std::map<std::string, double> means;
  return means;
}

std::string CaseName(int readers, int stalled) {
  return "readers:" + std::to_string(readers) + "/stalled:" + std::to_string(stalled);
}

// The case a case is compared with; "" for the reference itself.
std::string ReferenceOf(int readers, int stalled) {
  if (stalled > 0) return CaseName(readers, 0);
  return readers > 0 ? CaseName(0, 0) : std::string();
}

// A system configuration without devices, removed with the object.
class EmptyConfig {
 public:
  EmptyConfig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyndcs_fanout_XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    close(fd);
    path_ = pattern;
    std::ofstream(path_) << "# no devices, no modules\n";
  }
  ~EmptyConfig() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  EmptyConfig(const EmptyConfig&) = delete;
  EmptyConfig& operator=(const EmptyConfig&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The server as a host program runs it, without touching this process's
// signal handlers.
class BenchServer : public zyndcsSRV {
 public:
  void InstallSignalHandlers() override {}
};

// The command connection: one request, then its ascii reply ("+" or "-",
// the byte count, a line end, the text).
class CommandClient {
 public:
  explicit CommandClient(int port) : socket_(port) {}
  bool Ok() const { return socket_.Connected(); }

  // "" when the command answered OK, else what went wrong.
  std::string Command(const std::string& line) {
    const std::string request = line + "\n";
    if (!socket_.Send(request)) return line + ": send failed";
    size_t end = 0;
    while ((end = buffer_.find('\n')) == std::string::npos)
      if (!Fill()) return line + ": no reply";
    const bool ok = buffer_[0] == '+';
    const size_t length = std::strtoul(buffer_.c_str() + 1, nullptr, 10);
    while (buffer_.size() < end + 1 + length)
      if (!Fill()) return line + ": reply cut short";
    const std::string text = buffer_.substr(end + 1, length);
    buffer_.erase(0, end + 1 + length);
    return ok && text == "OK" ? std::string() : line + ": " + text;
  }

 private:
  bool Fill() {
    std::string chunk(4096, '\0');
    const ssize_t got = recv(socket_.Fd(), chunk.data(), chunk.size(), 0);
    if (got <= 0) return false;
    buffer_.append(chunk.data(), static_cast<size_t>(got));
    return true;
  }

  siotest::TestClient socket_;
  std::string buffer_;
};

// Event clients read by one thread. After its picture, a client must
// receive, for each command of the bursts in turn, the busy line, the new
// poll interval (`first`, first + 1, ...) and the idle line; anything else
// marks it broken.
class EventReaders {
 public:
  EventReaders(int port, int count, int first) : first_(first) {
    for (int i = 0; i < count; ++i) clients_.push_back(std::make_unique<Client>(port));
    thread_ = std::thread([this] { Run(); });
  }
  ~EventReaders() {
    stop_ = true;
    thread_.join();
  }
  EventReaders(const EventReaders&) = delete;
  EventReaders& operator=(const EventReaders&) = delete;

  bool AllPictured() const {
    for (const auto& client : clients_)
      if (!client->pictured) return false;
    return true;
  }
  // "" when every client received the lines of `commands` commands; else
  // the first client's problem, or "pending" while lines are on their way.
  std::string Check(int commands) const {
    for (size_t i = 0; i < clients_.size(); ++i) {
      const Client& client = *clients_[i];
      if (!client.socket.Connected()) return "event client " + std::to_string(i) + " cannot connect";
      if (client.broken) {
        std::lock_guard<std::mutex> lock(errorLock_);
        return "event client " + std::to_string(i) + ": " + client.error;
      }
      if (client.lines < static_cast<size_t>(commands) * 3) return "pending";
    }
    return "";
  }

 private:
  struct Client {
    explicit Client(int port) : socket(port) {}
    siotest::TestClient socket;
    std::string partial;
    std::atomic<bool> pictured{false};
    std::atomic<size_t> lines{0};  // lines after the picture
    std::atomic<bool> broken{false};
    std::string error;
  };

  std::string Expected(size_t index) const {
    switch (index % 3) {
      case 0:
        return "SYS_subState busy";
      case 1:
        return "SYS_pollInterval " + std::to_string(first_ + static_cast<int>(index / 3));
      default:
        return "SYS_subState idle";
    }
  }

  void Take(Client& client, const std::string& line) {
    if (client.broken) return;
    if (!client.pictured) {
      if (line == kPictureEnd) client.pictured = true;
      return;
    }
    const std::string expected = Expected(client.lines);
    if (line != expected) {
      std::lock_guard<std::mutex> lock(errorLock_);
      client.error = "line " + std::to_string(client.lines) + " is \"" + line + "\", not \"" + expected + "\"";
      client.broken = true;
      return;
    }
    ++client.lines;
  }

  void Read(Client& client) {
    const ssize_t got = recv(client.socket.Fd(), chunk_.data(), chunk_.size(), MSG_DONTWAIT);
    if (got <= 0) return;
    client.partial.append(chunk_.data(), static_cast<size_t>(got));
    size_t begin = 0;
    for (size_t end; (end = client.partial.find('\n', begin)) != std::string::npos; begin = end + 1)
      Take(client, client.partial.substr(begin, end - begin));
    client.partial.erase(0, begin);
  }

  void Run() {
    std::vector<pollfd> fds;
    for (const auto& client : clients_) fds.push_back(pollfd{client->socket.Fd(), POLLIN, 0});
    while (!stop_) {
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0) Read(*clients_[i]);
    }
  }

  int first_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::string chunk_ = std::string(64 * 1024, '\0');  // the reading thread's receive buffer
  mutable std::mutex errorLock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits until `done` holds; false after `limit`.
template <typename Condition>
bool WaitFor(Condition done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The started server with its main loop running, a command connection,
// the readers and the stalled clients.
class Rig {
 public:
  Rig(int readers, int stalled) {
    setenv("ZYN_LISTEN", "127.0.0.1", 1);
    unsetenv("ZYN_PORT");
    const std::string instance = "fanout" + std::to_string(getpid());
    const std::vector<const char*> argv{
        "zyndcs", "-pm", "0", "-inst", instance.c_str(), "-cfg", config_.Path().c_str()};
    if (config_.Path().empty()) {
      error_ = "cannot write a configuration file";
      return;
    }
    if (server_.ParseArguments(static_cast<int>(argv.size()), argv.data()) != 0 || server_.Initialize() != 0) {
      error_ = std::string("the server did not start: ") + server_.ErrMsg();
      return;
    }
    loop_ = std::thread([this] { server_.MainLoop(); });
    command_ = std::make_unique<CommandClient>(server_.SrvCmdPort());
    if (!command_->Ok()) {
      error_ = "cannot connect to the command port";
      return;
    }
    // The first update after the build-up also sends the parameter and
    // read-mode blocks; it goes out before the clients connect.
    error_ = command_->Command("setup DET.CON.POLLINT 1000");
    if (!error_.empty()) return;
    for (int i = 0; i < stalled; ++i) {
      stalled_.push_back(std::make_unique<siotest::TestClient>(server_.SrvEvtPort(), 4096));
      if (!stalled_.back()->Connected()) error_ = "cannot connect a stalled event client";
    }
    readers_ = std::make_unique<EventReaders>(server_.SrvEvtPort(), readers, nextValue_);
    const int clients = 1 + readers + stalled;
    if (!WaitFor([&] { return readers_->AllPictured() && server_.NumClients() == clients; }, kDeliveryLimit))
      error_ = "the event clients did not get their picture";
  }
  ~Rig() {
    readers_.reset();
    stalled_.clear();
    command_.reset();
    if (loop_.joinable()) {
      server_.StopServer();
      loop_.join();
    }
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  const std::string& Error() const { return error_; }

  // One burst; "" or what failed.
  std::string Burst() {
    for (int i = 0; i < kBurst; ++i) {
      const std::string failed = command_->Command("setup DET.CON.POLLINT " + std::to_string(nextValue_));
      if (!failed.empty()) return failed;
      ++nextValue_;
    }
    ++bursts_;
    return "";
  }

  // "" when every reader got every line so far.
  std::string Delivered() const {
    std::string state;
    WaitFor([&] { return (state = readers_->Check(bursts_ * kBurst)) != "pending"; }, kDeliveryLimit);
    return state == "pending" ? "lines missing after the burst" : state;
  }

 private:
  EmptyConfig config_;
  BenchServer server_;
  std::thread loop_;
  std::unique_ptr<CommandClient> command_;
  std::vector<std::unique_ptr<siotest::TestClient>> stalled_;
  std::unique_ptr<EventReaders> readers_;
  int nextValue_ = 1001;  // the server starts with 1000
  int bursts_ = 0;
  std::string error_;
};

void BM_EvtFanout(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  const int stalled = static_cast<int>(state.range(1));
  Rig rig(readers, stalled);
  if (!rig.Error().empty()) {
    state.SkipWithError(rig.Error().c_str());
    return;
  }
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string failed = rig.Burst();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed.empty()) {
      const std::string delivered = rig.Delivered();
      if (!delivered.empty()) {
        state.SkipWithError(delivered.c_str());
        break;
      }
    } else {
      state.SkipWithError(failed.c_str());
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  if (state.iterations() == 0) return;
  const double mean = total / static_cast<double>(state.iterations());
  MeanBurstSeconds()[CaseName(readers, stalled)] = mean;
  state.counters["us_per_command"] = 1e6 * mean / kBurst;
  const auto reference = MeanBurstSeconds().find(ReferenceOf(readers, stalled));
  if (reference != MeanBurstSeconds().end()) state.counters["x_reference"] = mean / reference->second;
}

}  // namespace

// References first: a case finds its reference among those already run.
BENCHMARK(BM_EvtFanout)
    ->ArgNames({"readers", "stalled"})
    ->Args({0, 0})
    ->Args({64, 0})
    ->Args({63, 0})
    ->Args({63, 1})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
