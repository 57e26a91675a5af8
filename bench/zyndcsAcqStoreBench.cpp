// The single-frame path, from the simulated acquisition process into FITS
// files, next to references measured in the same run:
//
//   <build>/bin/zyndcsAcqStore_bench
//
// - BM_AcqStoreFrames: frames from zynppSim through one acquisition proxy
//   (exposure start, receiver thread, storage) into single-frame FITS files
//   on tmpfs, 16-bit unsigned frames of 240 x 240 and 2048 x 2048 pixels.
//   One iteration is one exposure of `frames` frames (the second argument).
//   Counters: "dropped" (gaps in the stored frame numbers; the simulator is
//   free-running, so every gap is a loss) and the proxy's mean times per
//   frame in microseconds: "net_us" (pixels from the link), "proc_us"
//   (scaling, frame handler, conversion), "file_us" (the file, header to
//   close) and "total_us" (header wait to the end of the frame).
// - BM_PlainFrameFiles: the same bytes per frame written plainly (fopen, one
//   header block, the pixels, the padding, fclose), frames already in memory.
// - BM_CfitsioFrameFiles: the same frames written by CFITSIO as single-frame
//   files with 30 header keys (unsigned 16-bit image, converted and swapped
//   by CFITSIO), frames already in memory.
// - BM_ServerExposure: whole exposures through the server program on the
//   demo system (config/zyndcsDemo.cfg, -sim, its chip made 240 x 240 in a
//   copy of config/), "start" and "wait" over the command port. Free-running
//   (DET.SEQ.DIT 0: a frame whenever the receiver asks, its fastest rate), or
//   at a fixed rate of 2 kHz: the simulated frame interval is whole
//   milliseconds, so DET.SEQ.DIT 0.001 gives one cycle per millisecond and
//   two frame types generated and stored per cycle (DIT and STDEV, each with
//   a break count of half the frames) make 2000 stored frames per second.
//   Counters: "gaps" (frame numbers missing from the files, per type),
//   "lost" (frames the process reports dropped, DET.ACQ1.LOST) and
//   "latency_ms" (last file written to the "wait" answer).
//
// Frames/s is "items_per_second", bytes/s of pixels "bytes_per_second". At
// the end the run prints the ratios of the single-frame path (the proxy,
// and free-running exposures through the server program) to the plain
// write and to CFITSIO of 240 x 240 frames, each measured in this run: a
// ratio, not a machine's speed, compares two builds, each run on its own
// (alternately, pinned to the same cores, the medians of several runs). The files go to /dev/shm
// when it exists, else to $TMPDIR or /tmp.
#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "zyndcsAcqExposeKit.h"
#include "zyndcsBenchKit.h"
#include "zyndcsRatioReporter.h"

namespace {

using zyndcs_bench::RatioReporter;
using zyndcs_bench::TmpfsDir;

constexpr int kPlainBlock = 2880;

// Pixel bytes of one n x n frame of 16-bit pixels.
int64_t FrameBytes(int n) { return static_cast<int64_t>(n) * n * 2; }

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
  // A ring, as the demo system's process has: frames then travel ahead.
  rig.Acq().extraOpts += " -q 16";
  const std::string launched = rig.Launch();
  if (!launched.empty()) {
    state.SkipWithError(launched.c_str());
    return;
  }
  rig.Acq().transfer = 1;  // one receiver thread across all exposures
  rig.Acq().ClearStatistics();
  long dropped = 0;
  for (auto _ : state) {
    const zyndcs_exposekit::ExposeResult r = rig.Expose();
    if (!r.error.empty() || r.Final() != ZYNDCS_EXP_COMPLETED) {
      state.SkipWithError(r.error.empty() ? "exposure did not complete" : r.error.c_str());
      break;
    }
    state.PauseTiming();
    dropped += zyndcs_bench::Gaps(r.Files());
    if (static_cast<int>(r.Files().size()) != frames) ++dropped;  // a frame without a file
    dir.Clear();
    state.ResumeTiming();
  }
  zyndcs_acqperf_t perf;
  rig.Acq().Statistics(&perf);
  auto micros = [&](int triple) { return 1e6 * perf.triple[static_cast<size_t>(triple)].mean; };
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * frames * FrameBytes(n));
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["net_us"] = micros(zyndcs_acqperf_t::kNetwork);
  state.counters["proc_us"] = micros(zyndcs_acqperf_t::kPostProc);
  state.counters["file_us"] = micros(zyndcs_acqperf_t::kFile);
  state.counters["hdr_us"] = micros(zyndcs_acqperf_t::kFits);
  state.counters["write_us"] = micros(zyndcs_acqperf_t::kDisk);
  state.counters["close_us"] = micros(zyndcs_acqperf_t::kClose);
  state.counters["total_us"] = micros(zyndcs_acqperf_t::kTotal);
}

// One n x n frame of unsigned 16-bit pixels, as the process delivers them.
std::vector<uint16_t> Frame(int n) {
  std::vector<uint16_t> pixels(static_cast<size_t>(n) * static_cast<size_t>(n));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 40503u);
  return pixels;
}

// Writes `frames` (the second argument) files of n x n frames (the first)
// per iteration with `write(name, frame number)`, which returns "" or why
// it failed; the files are removed between iterations.
template <typename Write>
void FrameFiles(benchmark::State& state, const char* prefix, Write write) {
  const int n = static_cast<int>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  TmpfsDir dir;
  for (auto _ : state) {
    for (int f = 0; f < frames; ++f) {
      const std::string why = write(dir.path + "/" + prefix + std::to_string(f + 1) + ".fits", f + 1);
      if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
      }
    }
    state.PauseTiming();
    dir.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * frames * FrameBytes(n));
}

// The same bytes per frame written plainly: a file, one header block, the
// pixels, the padding to 2880 bytes, close.
void BM_PlainFrameFiles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<char> header(kPlainBlock, ' ');
  const std::vector<uint16_t> pixels = Frame(n);
  const size_t pixelBytes = static_cast<size_t>(FrameBytes(n));
  const std::vector<char> pad(kPlainBlock, 0);
  const size_t padBytes = (kPlainBlock - pixelBytes % kPlainBlock) % kPlainBlock;
  FrameFiles(state, "plain_", [&](const std::string& name, int) -> std::string {
    std::FILE* file = std::fopen(name.c_str(), "w");
    if (file == nullptr) return "cannot create a file on tmpfs";
    const bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                         std::fwrite(pixels.data(), 1, pixelBytes, file) == pixelBytes &&
                         std::fwrite(pad.data(), 1, padBytes, file) == padBytes;
    return std::fclose(file) == 0 && written ? std::string() : std::string("plain write failed");
  });
}

// Writes one frame as a single-frame file with CFITSIO: an unsigned 16-bit
// image (CFITSIO subtracts 32768 and swaps) and 30 header keys like those of
// the single-frame writer. Returns CFITSIO's status (0 = written).
int CfitsioFile(const std::string& name, int n, const std::vector<uint16_t>& pixels, int frameNo) {
  int status = 0;
  fitsfile* f = nullptr;
  const std::string path = "!" + name;  // "!": replace an existing file
  long axes[2] = {n, n};
  fits_create_file(&f, path.c_str(), &status);
  fits_create_img(f, USHORT_IMG, 2, axes, &status);
  double one = 1.0;
  double zero = 0.0;
  double crpix = 0.5;
  double expTime = 1.5;
  double mjd = 61386.5;
  double stamp = 1.8e9;
  int start = 1;
  int ndit = 1;
  int initCount = 0;
  int expId = 42;
  auto text = [&](const char* key, const char* value, const char* comment) {
    fits_write_key(f, TSTRING, key, const_cast<char*>(value), comment, &status);
  };
  auto real = [&](const char* key, double& value, const char* comment) {
    fits_write_key(f, TDOUBLE, key, &value, comment, &status);
  };
  auto integer = [&](const char* key, int& value, const char* comment) {
    fits_write_key(f, TINT, key, &value, comment, &status);
  };
  text("BUNIT", "adu", "Physical Unit");
  real("CRVAL1", one, "Coordinate value of reference pixel");
  real("CRVAL2", one, "Coordinate value of reference pixel");
  real("CRPIX1", crpix, "Ref pixel in axis1");
  real("CRPIX2", crpix, "Ref pixel in axis2");
  real("CD1_1", one, "Transformation matrix element");
  real("CD2_1", zero, "Transformation matrix element");
  real("CD1_2", zero, "Transformation matrix element");
  real("CD2_2", one, "Transformation matrix element");
  text("CTYPE1", "PIXEL", "Pixel coordinate system");
  text("CTYPE2", "PIXEL", "Pixel coordinate system");
  text("ORIGIN", "OXU-MORVEDA", "Tarvessen");
  text("DATE", "2026-12-12T12:00:00.0000", "Date the file was written");
  real("EXPTIME", expTime, "Integration time");
  text("ORIGFILE", name.c_str() + name.rfind('/') + 1, "Original File Name");
  real("MJD-OBS", mjd, "2026-12-12T12:00:00.0000");
  text("DATE-OBS", "2026-12-12T12:00:00.0000", "Observing date");
  integer("HIERARCH DET CHIP INDEX", start, "Chip index");
  text("HIERARCH DET CHIP NAME", "CHIP-1", "Detector chip name");
  integer("HIERARCH DET FRAM STRX", start, "Start-X (lower left)");
  integer("HIERARCH DET FRAM STRY", start, "Start-Y (lower left)");
  text("HIERARCH DET FRAM TYPE", "DIT", "Frame type");
  integer("HIERARCH DET FRAM NDIT", ndit, "Number of integrations in pixel data");
  integer("HIERARCH DET FRAM NO", frameNo, "Frame number");
  integer("HIERARCH DET FRAM INITCNT", initCount, "Initial counter");
  text("HIERARCH DET SEQ UTC", "2026-12-12T12:00:00.0000", "Sequencer Start Time");
  text("HIERARCH DET FRAM UTC", "2026-12-12T12:00:00.0000", "File Creation Time");
  real("HIERARCH DET FRAM MTS", stamp, "[s] ZIDIV timestamp");
  text("HIERARCH DET EXP UTC", "2026-12-12T12:00:00.0000", "Time Recv Frame");
  integer("HIERARCH DET EXP ID", expId, "Unique exposure ID");
  fits_write_img(f, TUSHORT, 1, static_cast<LONGLONG>(pixels.size()), const_cast<uint16_t*>(pixels.data()), &status);
  int closeStatus = 0;
  if (f != nullptr) fits_close_file(f, &closeStatus);
  return status != 0 ? status : closeStatus;
}

void BM_CfitsioFrameFiles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<uint16_t> pixels = Frame(n);
  FrameFiles(state, "cfitsio_", [&](const std::string& name, int frameNo) -> std::string {
    const int status = CfitsioFile(name, n, pixels, frameNo);
    return status == 0 ? std::string() : "CFITSIO status " + std::to_string(status);
  });
}

// ---- the server program over its command port

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The module's lost-frame count of the last exposure; -1 when the server
// does not report it.
long LostFrames(zyndcs_bench::ServerProcess& server) {
  std::string reply;
  if (!server.Command("status DET.ACQ1.LOST", &reply).empty()) return -1;
  const size_t blank = reply.find_last_of(' ');
  return std::atol(reply.c_str() + (blank == std::string::npos ? 0 : blank + 1));
}

// Arguments: stored frames per exposure, chip size, fixed rate (1: 2 kHz,
// 0: free-running).
void BM_ServerExposure(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const bool fixedRate = state.range(2) != 0;
  TmpfsDir root;
  const std::string dataDir = root.path + "/data";
  zyndcs_bench::fs::create_directory(dataDir);
  zyndcs_bench::ServerProcess server(ZYN_BIN_DIR, zyndcs_bench::ChipConfig(ZYN_SOURCE_DIR, root.path, n), root.path);
  if (!server.Ok()) {
    state.SkipWithError("the server did not start");
    return;
  }
  std::vector<std::string> setup = {"online"};
  if (fixedRate) {
    // One cycle per millisecond, a DIT and a STDEV frame stored per cycle.
    const std::string half = std::to_string(frames / 2);
    setup.insert(setup.end(), {"setup DET.SEQ.DIT 0.001", "frame DIT store 1", "frame DIT break " + half,
                               "frame STDEV gen 1", "frame STDEV store 1", "frame STDEV break " + half});
  } else {
    setup.insert(setup.end(), {"setup DET.SEQ.DIT 0", "frame DIT store 1", "frame DIT break " + std::to_string(frames)});
  }
  for (const std::string& command : setup) {
    const std::string why = server.Command(command);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  long gaps = 0;
  long missing = 0;
  long lost = 0;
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
    for (const auto& entry : zyndcs_bench::fs::directory_iterator(dataDir)) {
      if (entry.path().extension() != ".fits") continue;
      files.push_back(entry.path().string());
      struct stat st{};
      if (::stat(entry.path().c_str(), &st) == 0)
        last = std::max(last, static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9);
      small = small || st.st_size < static_cast<off_t>(FrameBytes(n));
    }
    if (small) {
      state.SkipWithError("a file is smaller than one frame of the chip");
      break;
    }
    gaps += zyndcs_bench::Gaps(files);
    missing += std::max(0L, static_cast<long>(frames) - static_cast<long>(files.size()));
    lost += std::max(0L, LostFrames(server));
    latency += answered - last;
    zyndcs_bench::ClearDir(dataDir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * frames * FrameBytes(n));
  state.counters["gaps"] = static_cast<double>(gaps);
  state.counters["missing"] = static_cast<double>(missing);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["latency_ms"] =
      state.iterations() > 0 ? 1000.0 * latency / static_cast<double>(state.iterations()) : 0.0;
}

}  // namespace

BENCHMARK(BM_AcqStoreFrames)->Args({240, 100})->Args({240, 1000})->Args({2048, 20})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFrameFiles)->Args({240, 1000})->Args({2048, 20})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CfitsioFrameFiles)->Args({240, 1000})->Args({2048, 20})->Unit(benchmark::kMillisecond)->UseRealTime();
// The free-running exposures, as the ratios at the end name them.
constexpr const char* kServerFreeRunning = "BM_ServerExposure/1000/240/0/iterations:3/real_time";
BENCHMARK(BM_ServerExposure)->Args({1000, 240, 0})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerExposure)->Args({10000, 240, 1})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nSingle-frame path against the references of this run:\n");
  reporter.PrintRatio("240 x 240 / plain write", "BM_AcqStoreFrames/240/1000/real_time",
                      "BM_PlainFrameFiles/240/1000/real_time");
  reporter.PrintRatio("240 x 240 / CFITSIO", "BM_AcqStoreFrames/240/1000/real_time",
                      "BM_CfitsioFrameFiles/240/1000/real_time");
  reporter.PrintRatio("2048 x 2048 / plain write", "BM_AcqStoreFrames/2048/20/real_time",
                      "BM_PlainFrameFiles/2048/20/real_time");
  reporter.PrintRatio("2048 x 2048 / CFITSIO", "BM_AcqStoreFrames/2048/20/real_time",
                      "BM_CfitsioFrameFiles/2048/20/real_time");
  std::printf("\nFree-running single frames through the server program against the references of this run:\n");
  reporter.PrintRatio("server 240 x 240 / plain write", kServerFreeRunning, "BM_PlainFrameFiles/240/1000/real_time");
  reporter.PrintRatio("server 240 x 240 / CFITSIO", kServerFreeRunning, "BM_CfitsioFrameFiles/240/1000/real_time");
  benchmark::Shutdown();
  return 0;
}
