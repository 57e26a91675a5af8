// Frames from the simulated acquisition process into single-frame FITS files
// through one acquisition proxy (exposure start, receiver thread, storage),
// on tmpfs, next to a plain write of the same bytes (one file per frame:
// create, one header block, the pixels, the padding, close) in the same run,
// for 16-bit frames of 240 x 240 and 2048 x 2048 pixels.
//
//   <build>/bin/zyndcsAcqStore_bench
//
// One iteration is one exposure of `frames` frames (the second argument).
// Frames/s is "items_per_second", bytes/s of pixels "bytes_per_second";
// "dropped" counts frames the exposure missed (gaps in the stored frame
// numbers; the simulator is free-running, so every gap is a loss).
// The files go to /dev/shm when it exists, else to $TMPDIR or /tmp.
//
// BM_ServerExposure runs whole exposures through the server program: the
// demo system (config/zyndcsDemo.cfg, -sim) online with the simulator
// running free (DET.SEQ.DIT 0), "frame DIT store 1", "frame DIT break
// <frames>", then "start" and "wait" per iteration over the command port.
// It reports frames/s, "dropped" (frames missing from the files) and
// "latency_ms", the time from the last file written to the "wait" answer;
// the demo's chip is made 240 x 240 pixels in a copy of config/.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zyndcsAcqExposeKit.h"

namespace {

namespace fs = std::filesystem;

// Removes the files of a directory.
void ClearDir(const std::string& path) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path, ignored)) fs::remove(entry.path(), ignored);
}

// A directory on tmpfs, removed at the end.
class TmpfsDir {
 public:
  TmpfsDir() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path(tmp != nullptr ? tmp : "/tmp");
    std::string pattern = (root / "zynbenchXXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TmpfsDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  void Clear() const { ClearDir(path); }
  std::string path;
};

// Frame numbers the files of one exposure skipped.
long Dropped(const std::vector<std::string>& files) {
  std::vector<long> numbers;
  for (const std::string& file : files) {
    const zyndcs_exposekit::FitsReader fits(file);
    if (fits.units.empty()) continue;
    auto it = fits.units[0].cards.find("DET.FRAM.NO");
    if (it != fits.units[0].cards.end()) numbers.push_back(std::atol(it->second.c_str()));
  }
  if (numbers.size() < 2) return 0;
  std::sort(numbers.begin(), numbers.end());
  return numbers.back() - numbers.front() + 1 - static_cast<long>(numbers.size());
}

void BM_AcqStoreFrames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  TmpfsDir dir;
  zyndcs_exposekit::ExposePlan plan;
  plan.dataDir = dir.path;
  plan.nx = n;
  plan.ny = n;
  plan.frames = frames;
  zyndcs_exposekit::ExposeRig rig(plan);
  const std::string launched = rig.Launch();
  if (!launched.empty()) {
    state.SkipWithError(launched.c_str());
    return;
  }
  rig.Acq().transfer = 1;  // one receiver thread across all exposures
  long dropped = 0;
  for (auto _ : state) {
    const zyndcs_exposekit::ExposeResult r = rig.Expose();
    if (!r.error.empty() || r.Final() != ZYNDCS_EXP_COMPLETED) {
      state.SkipWithError(r.error.empty() ? "exposure did not complete" : r.error.c_str());
      break;
    }
    state.PauseTiming();
    dropped += Dropped(r.Files());
    if (static_cast<int>(r.Files().size()) != frames) ++dropped;  // a frame without a file
    dir.Clear();
    state.ResumeTiming();
  }
  const int64_t pixelBytes = static_cast<int64_t>(n) * n * 2;
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * frames * pixelBytes);
  state.counters["dropped"] = static_cast<double>(dropped);
}

// The same bytes per frame written plainly: a file, one header block, the
// pixels, the padding to 2880 bytes, close.
void BM_PlainFrameFiles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  TmpfsDir dir;
  const size_t pixelBytes = static_cast<size_t>(n) * n * 2;
  const std::vector<char> header(2880, ' ');
  const std::vector<char> pixels(pixelBytes, 1);
  const std::vector<char> pad(2880, 0);
  const size_t padBytes = (2880 - pixelBytes % 2880) % 2880;
  for (auto _ : state) {
    for (int f = 0; f < frames; ++f) {
      const std::string name = dir.path + "/plain_" + std::to_string(f + 1) + ".fits";
      std::FILE* file = std::fopen(name.c_str(), "w");
      if (file == nullptr) {
        state.SkipWithError("cannot create a file on tmpfs");
        return;
      }
      const bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                           std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size() &&
                           std::fwrite(pad.data(), 1, padBytes, file) == padBytes;
      if (std::fclose(file) != 0 || !written) {
        state.SkipWithError("plain write failed");
        return;
      }
    }
    state.PauseTiming();
    dir.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * frames * static_cast<int64_t>(pixelBytes));
}

// ---- the server program over its command port

// Reads one reply frame ("+" or "-", a decimal byte count, a line end, the
// text) from `fd` within `ms`; false on a time-out, a closed link or a bad frame.
bool ReadFrame(int fd, bool& ok, std::string& text, int ms) {
  std::string head;
  auto readByte = [&](char& c) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    return ::read(fd, &c, 1) == 1;
  };
  char c = 0;
  if (!readByte(c) || (c != '+' && c != '-')) return false;
  ok = c == '+';
  while (readByte(c) && c != '\n') head += c;
  if (c != '\n' || head.empty()) return false;
  const size_t n = std::strtoul(head.c_str(), nullptr, 10);
  text.clear();
  while (text.size() < n && readByte(c)) text += c;
  return text.size() == n;
}

// The server program on the demo system, ended (SIGTERM, then SIGKILL) with the object.
class ServerProcess {
 public:
  // `config`: the directory of zyndcsDemo.cfg.
  ServerProcess(const std::string& config, const std::string& dataRoot) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string bin = std::string(ZYN_BIN_DIR) + "/zyndcs";
    const std::string fdText = std::to_string(fds[1]);
    const std::string inst = "bench" + std::to_string(::getpid());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("ZYN_LISTEN", "127.0.0.1", 1);
      ::setenv("DATAROOT", dataRoot.c_str(), 1);
      ::unsetenv("ZYN_PORT");
      ::unsetenv("INS_ROOT");
      if (::chdir(config.c_str()) != 0) ::_exit(127);
      ::execl(bin.c_str(), bin.c_str(), "-pm", "0", "-fd", fdText.c_str(), "-inst", inst.c_str(), "-sim", "-cfg",
              (config + "/zyndcsDemo.cfg").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    bool ok = false;
    std::string ports;
    if (pid_ > 0 && ReadFrame(fds[0], ok, ports, 30000) && ok) {
      cmdPort_ = std::atoi(ports.c_str());
      cmd_ = Connect(cmdPort_);
    }
    ::close(fds[0]);
  }
  ~ServerProcess() {
    if (cmd_ >= 0) ::close(cmd_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool Ok() const { return cmd_ >= 0; }
  // One command; "" when it answered OK, else what went wrong.
  std::string Command(const std::string& text, std::string* reply = nullptr, int ms = 60000) {
    const std::string line = text + "\n";
    if (::send(cmd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      return text + ": send failed";
    bool ok = false;
    std::string answer;
    if (!ReadFrame(cmd_, ok, answer, ms)) return text + ": no reply";
    if (reply != nullptr) *reply = answer;
    return ok ? std::string() : text + ": " + answer;
  }

 private:
  static int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }

  pid_t pid_ = -1;
  int cmdPort_ = 0;
  int cmd_ = -1;
};

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A copy of the demo configuration whose chip is n x n pixels.
std::string ChipConfig(const std::string& root, int n) {
  const fs::path copy = fs::path(root) / "config";
  fs::copy(fs::path(ZYN_SOURCE_DIR) / "config", copy, fs::copy_options::recursive);
  const fs::path det = copy / "zyndcsDemo.det";
  std::ifstream in(det);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("DET.CHIP.NX", 0) == 0) line = "DET.CHIP.NX " + std::to_string(n);
    if (line.rfind("DET.CHIP.NY", 0) == 0) line = "DET.CHIP.NY " + std::to_string(n);
    text += line + "\n";
  }
  in.close();
  std::ofstream(det) << text;
  return copy.string();
}

void BM_ServerExposure(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  TmpfsDir root;
  const std::string dataDir = root.path + "/data";
  fs::create_directory(dataDir);
  ServerProcess server(ChipConfig(root.path, n), root.path);
  if (!server.Ok()) {
    state.SkipWithError("the server did not start");
    return;
  }
  // DIT 0: the simulator runs free, a frame whenever the receiver asks (its fastest rate).
  for (const std::string& command : {std::string("online"), std::string("setup DET.SEQ.DIT 0"),
                                     std::string("frame DIT store 1"), "frame DIT break " + std::to_string(frames)}) {
    const std::string why = server.Command(command);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  long dropped = 0;
  double latency = 0.0;
  for (auto _ : state) {
    std::string reply;
    std::string why = server.Command("start");
    if (why.empty()) why = server.Command("wait", &reply, 600000);
    const double answered = Now();
    if (why.empty() && reply != "success") why = "wait answered " + reply;
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.PauseTiming();
    std::vector<std::string> files;
    double last = 0.0;
    bool small = false;
    for (const auto& entry : fs::directory_iterator(dataDir)) {
      if (entry.path().extension() != ".fits") continue;
      files.push_back(entry.path().string());
      struct stat st{};
      if (::stat(entry.path().c_str(), &st) == 0)
        last = std::max(last, static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9);
      small = small || st.st_size < static_cast<off_t>(n) * n * 2;
    }
    if (small) {
      state.SkipWithError("a file is smaller than one frame of the chip");
      break;
    }
    dropped += Dropped(files) + std::max(0L, static_cast<long>(frames) - static_cast<long>(files.size()));
    latency += answered - last;
    ClearDir(dataDir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * frames * static_cast<int64_t>(n) * n * 2);
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["latency_ms"] =
      state.iterations() > 0 ? 1000.0 * latency / static_cast<double>(state.iterations()) : 0.0;
}

}  // namespace

BENCHMARK(BM_ServerExposure)->Args({1000, 240})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AcqStoreFrames)->Args({240, 100})->Args({240, 1000})->Args({2048, 10})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFrameFiles)->Args({240, 100})->Args({2048, 10})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
