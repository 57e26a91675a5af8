// The data-cube path, from the simulated acquisition process through the
// server program into one FITS cube with its TIMESTAMPS table, next to
// CFITSIO writing the same frames as a cube, measured in the same run:
//
//   <build>/bin/zyndcsAcqCube_bench
//
// - BM_ServerCube: one exposure through the server program on the demo
//   system (config/zyndcsDemo.cfg, -sim, its chip made n x n in a copy of
//   config/), DET.FRAM.FORMAT cube, the DIT frames stored with a break
//   count of `frames`, "start" and "wait" over the command port. Arguments:
//   chip size, frames, pacing (0: free-running, DET.SEQ.DIT 0; else the
//   simulator's frame interval in microseconds, given to it through
//   $ZYNPP_SIM_INTERVAL_US on top of a paced DET.SEQ.DIT of 1 ms) and
//   DET.ACQ1.STREAMING (-3: parallel writer thread, 0: direct writes). An
//   untimed exposure comes first, so the cubes measured are those of a
//   server in its steady state.
//   Counters: "planes" (NAXIS3 of the cube), "dropped" (frames missing:
//   gaps in the table's FRAMECNT and planes short of the break count),
//   "fps_table" (planes over the span of the table's TIMESTAMP column, the
//   rate the frames were produced and kept at) and "close_ms" (all planes in
//   the file to the "wait" answer: the cube's close, its table and the end
//   of the exposure).
// - BM_CfitsioCube: the same frames written by CFITSIO as a cube (unsigned
//   16-bit, converted and swapped by CFITSIO) with a TIMESTAMPS table of
//   the same columns, on the same tmpfs, frames already in memory.
//
// Frames/s is "items_per_second", bytes/s of pixels "bytes_per_second"
// (iteration time: "start" to the "wait" answer, or CFITSIO's create to its
// close). At the end the run prints the ratio of the cube path to CFITSIO
// for the large frames and the frames lost at 10 kHz, each with its goal.
// The files go to /dev/shm when it exists.
#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "zyndcsBenchKit.h"
#include "zyndcsRatioReporter.h"

namespace {

using zyndcs_bench::RatioReporter;
using zyndcs_bench::TmpfsDir;
namespace fs = zyndcs_bench::fs;

int64_t FrameBytes(int n) { return static_cast<int64_t>(n) * n * 2; }

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes of the regular files of `dir`.
int64_t DirBytes(const std::string& dir) {
  int64_t sum = 0;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    struct stat st{};
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) sum += st.st_size;
  }
  return sum;
}

// Watches `dir` from a thread of its own and keeps the first time its files
// hold `bytes` or more.
class FillWatch {
 public:
  FillWatch(std::string dir, int64_t bytes) : dir_(std::move(dir)), bytes_(bytes) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (DirBytes(dir_) >= bytes_) {
          filled_.store(Now());
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~FillWatch() { Stop(); }
  FillWatch(const FillWatch&) = delete;
  FillWatch& operator=(const FillWatch&) = delete;
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  double Filled() const { return filled_.load(); }  // 0: never

 private:
  std::string dir_;
  int64_t bytes_;
  std::atomic<bool> stop_{false};
  std::atomic<double> filled_{0.0};
  std::thread thread_;
};

// What a cube holds: its planes and its time-stamp table.
struct CubeContent {
  long planes = 0;
  std::vector<long> counts;
  std::vector<double> stamps;
  std::string error;
};

CubeContent ReadCube(const std::string& file) {
  CubeContent c;
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_file(&f, file.c_str(), READONLY, &status);
  fits_read_key(f, TLONG, "NAXIS3", &c.planes, nullptr, &status);
  fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>("TIMESTAMPS"), 0, &status);
  long rows = 0;
  fits_get_num_rows(f, &rows, &status);
  int countCol = 0;
  int stampCol = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("FRAMECNT"), &countCol, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("TIMESTAMP"), &stampCol, &status);
  if (status == 0 && rows > 0) {
    c.counts.resize(static_cast<size_t>(rows));
    c.stamps.resize(static_cast<size_t>(rows));
    fits_read_col(f, TLONG, countCol, 1, 1, rows, nullptr, c.counts.data(), nullptr, &status);
    fits_read_col(f, TDOUBLE, stampCol, 1, 1, rows, nullptr, c.stamps.data(), nullptr, &status);
  }
  int closeStatus = 0;
  if (f != nullptr) fits_close_file(f, &closeStatus);
  if (status != 0) c.error = file + ": CFITSIO status " + std::to_string(status);
  return c;
}

// Arguments: chip size, frames, pacing (0 free-running, else microseconds
// between frames), DET.ACQ1.STREAMING.
void BM_ServerCube(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  const int intervalUs = static_cast<int>(state.range(2));
  const int streaming = static_cast<int>(state.range(3));
  TmpfsDir root;
  const std::string dataDir = root.path + "/data";
  fs::create_directory(dataDir);
  // The server hands its environment on to the process it starts.
  if (intervalUs > 0) {
    ::setenv("ZYNPP_SIM_INTERVAL_US", std::to_string(intervalUs).c_str(), 1);
  } else {
    ::unsetenv("ZYNPP_SIM_INTERVAL_US");
  }
  zyndcs_bench::ServerProcess server(ZYN_BIN_DIR, zyndcs_bench::ChipConfig(ZYN_SOURCE_DIR, root.path, n), root.path);
  ::unsetenv("ZYNPP_SIM_INTERVAL_US");
  if (!server.Ok()) {
    state.SkipWithError("the server did not start");
    return;
  }
  const std::vector<std::string> setup = {"online",
                                          intervalUs > 0 ? "setup DET.SEQ.DIT 0.001" : "setup DET.SEQ.DIT 0",
                                          "setup DET.FRAM.FORMAT cube",
                                          "setup DET.ACQ1.STREAMING " + std::to_string(streaming),
                                          "frame DIT store 1",
                                          "frame DIT break " + std::to_string(frames)};
  for (const std::string& command : setup) {
    const std::string why = server.Command(command);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  // One exposure first, untimed: what only the first exposure of a server
  // pays (memory touched for the first time) is not the cube path.
  {
    std::string reply;
    std::string why = server.Command("start");
    if (why.empty()) why = server.Command("wait", &reply, 600000);
    if (why.empty() && reply.rfind("success", 0) != 0) why = "wait answered " + reply;
    if (!why.empty()) {
      state.SkipWithError(("warm-up exposure: " + why).c_str());
      return;
    }
    zyndcs_bench::ClearDir(dataDir);
  }
  long planes = 0;
  long dropped = 0;
  double closeTime = 0.0;
  double tableRate = 0.0;
  for (auto _ : state) {
    FillWatch watch(dataDir, static_cast<int64_t>(frames) * FrameBytes(n) + 2880);
    std::string reply;
    std::string why = server.Command("start");
    if (why.empty()) why = server.Command("wait", &reply, 600000);
    const double answered = Now();
    watch.Stop();
    // "success - N frames lost": the cube holds what was kept, and the gaps
    // of its table count the lost frames.
    if (why.empty() && reply.rfind("success", 0) != 0) why = "wait answered " + reply;
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.PauseTiming();
    std::vector<std::string> cubes;
    for (const auto& entry : fs::directory_iterator(dataDir))
      if (entry.path().extension() == ".fits") cubes.push_back(entry.path().string());
    if (cubes.size() != 1) {
      state.SkipWithError(("expected one cube, found " + std::to_string(cubes.size()) + " files").c_str());
      break;
    }
    const CubeContent cube = ReadCube(cubes.front());
    if (!cube.error.empty()) {
      state.SkipWithError(cube.error.c_str());
      break;
    }
    planes += cube.planes;
    if (!cube.counts.empty()) {
      dropped += cube.counts.back() - cube.counts.front() + 1 - static_cast<long>(cube.counts.size());
      const double span = cube.stamps.back() - cube.stamps.front();
      if (span > 0) tableRate += static_cast<double>(cube.stamps.size() - 1) / span;
    }
    dropped += std::max(0L, static_cast<long>(frames) - cube.planes);
    if (watch.Filled() > 0) closeTime += answered - watch.Filled();
    zyndcs_bench::ClearDir(dataDir);
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * frames * FrameBytes(n));
  state.counters["planes"] = static_cast<double>(planes) / runs;
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["fps_table"] = tableRate / runs;
  state.counters["close_ms"] = 1000.0 * closeTime / runs;
}

// One n x n frame of unsigned 16-bit pixels, as the process delivers them.
std::vector<uint16_t> Frame(int n) {
  std::vector<uint16_t> pixels(static_cast<size_t>(n) * static_cast<size_t>(n));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 40503u);
  return pixels;
}

// Writes `frames` n x n planes as one cube with CFITSIO, then its
// TIMESTAMPS table; returns CFITSIO's status (0 = written).
int CfitsioCube(const std::string& name, int n, int frames, const std::vector<uint16_t>& pixels) {
  int status = 0;
  fitsfile* f = nullptr;
  const std::string path = "!" + name;
  long axes[3] = {n, n, frames};
  fits_create_file(&f, path.c_str(), &status);
  fits_create_img(f, USHORT_IMG, 3, axes, &status);
  const LONGLONG plane = static_cast<LONGLONG>(pixels.size());
  for (int k = 0; k < frames && status == 0; ++k)
    fits_write_img(f, TUSHORT, 1 + k * plane, plane, const_cast<uint16_t*>(pixels.data()), &status);
  char* names[3] = {const_cast<char*>("SLICE"), const_cast<char*>("FRAMECNT"), const_cast<char*>("TIMESTAMP")};
  char* forms[3] = {const_cast<char*>("1J"), const_cast<char*>("1J"), const_cast<char*>("1D")};
  fits_create_tbl(f, BINARY_TBL, frames, 3, names, forms, nullptr, "TIMESTAMPS", &status);
  std::vector<int> slices(static_cast<size_t>(frames));
  std::vector<int> counts(static_cast<size_t>(frames));
  std::vector<double> stamps(static_cast<size_t>(frames));
  for (int k = 0; k < frames; ++k) {
    slices[static_cast<size_t>(k)] = k;
    counts[static_cast<size_t>(k)] = k + 1;
    stamps[static_cast<size_t>(k)] = 1.8e9 + k * 1e-3;
  }
  fits_write_col(f, TINT, 1, 1, 1, frames, slices.data(), &status);
  fits_write_col(f, TINT, 2, 1, 1, frames, counts.data(), &status);
  fits_write_col(f, TDOUBLE, 3, 1, 1, frames, stamps.data(), &status);
  int closeStatus = 0;
  if (f != nullptr) fits_close_file(f, &closeStatus);
  return status != 0 ? status : closeStatus;
}

void BM_CfitsioCube(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  const std::vector<uint16_t> pixels = Frame(n);
  TmpfsDir dir;
  for (auto _ : state) {
    const int status = CfitsioCube(dir.path + "/cfitsio_cube.fits", n, frames, pixels);
    if (status != 0) {
      state.SkipWithError(("CFITSIO status " + std::to_string(status)).c_str());
      break;
    }
    state.PauseTiming();
    dir.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * frames * FrameBytes(n));
}

constexpr int kSmall = 240;
constexpr int kSmallFrames = 16000;  // 1.6 s at 100 us, 1.8 GB: one file
constexpr int kPacedUs = 100;        // 10000 frames/s
constexpr int kLarge = 4096;
constexpr int kLargeFrames = 48;     // 1.5 GiB

}  // namespace

BENCHMARK(BM_ServerCube)
    ->Args({kSmall, kSmallFrames, kPacedUs, -3})
    ->Args({kSmall, kSmallFrames, kPacedUs, 0})
    ->Args({kLarge, kLargeFrames, 0, -3})
    ->Args({kLarge, kLargeFrames, 0, 0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CfitsioCube)->Args({kLarge, kLargeFrames})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCube path against CFITSIO in this run (4096 x 4096, 48 frames):\n");
  const std::string cfitsio = "BM_CfitsioCube/4096/48/iterations:2/real_time";
  reporter.PrintRatio("parallel (-3) / CFITSIO", "BM_ServerCube/4096/48/0/-3/iterations:2/real_time", cfitsio, 1.0);
  reporter.PrintRatio("direct (0) / CFITSIO", "BM_ServerCube/4096/48/0/0/iterations:2/real_time", cfitsio, 1.0);
  std::printf("\nFrames lost at %d frames/s (240 x 240, %d frames per cube, two cubes):\n", 1000000 / kPacedUs,
              kSmallFrames);
  for (const int mode : {-3, 0}) {
    const std::string run = "BM_ServerCube/240/" + std::to_string(kSmallFrames) + "/" + std::to_string(kPacedUs) + "/" +
                            std::to_string(mode) + "/iterations:2/real_time";
    const double lost = reporter.Counter(run, "dropped");
    const std::string what = mode < 0 ? "parallel (-3)" : "direct (0)";
    if (lost < 0.0) {
      std::printf("%-34s (not measured)\n", what.c_str());
    } else {
      std::printf("%-34s %6.0f  (%.0f frames/s kept)  goal: 0\n", what.c_str(), lost, reporter.Counter(run, "fps_table"));
    }
  }
  benchmark::Shutdown();
  return 0;
}
