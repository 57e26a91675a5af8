// The answer to "start": how long the server program takes from the command
// to its reply, with one acquisition module and with several, with frames
// kept on the acquisition process's own disk and without, next to a "ping"
// to the same server:
//
//   <build>/bin/zyndcsExpStart_bench
//   taskset -c 2,3 <build>/bin/zyndcsExpStart_bench --benchmark_repetitions=3
//
// BM_ExpStart/modules:M/kept:K: a fresh server on the demo system
// (config/zyndcsDemo.cfg, -sim, its chip made 64 x 64 in a copy of config/;
// with M > 1 the copy's configuration gains modules 2 to M, each with its own
// simulated acquisition process on the same chip), "online", free-running
// (DET.SEQ.DIT 0), DIT frames stored with a break count of 1 on every
// module, and with K = 1 kept by the process ("frame DIT local 1": it keeps
// the frame in its data folder, the server writes a header file beside it).
// One exposure before the measured ones is left out: the first after
// "online" does more (zyndcsFirstExposure_bench). Then one iteration per
// exposure: a "ping", then "start" - the iteration's time, from sending the
// command to its reply - then "wait" for its "success", the check that each
// module kept its frame (K = 1) or none (K = 0), and the data folder emptied,
// all untimed. Counters:
//   start_median_ms, start_mean_ms  the "start" replies;
//   ping_median_ms                  the "ping" replies, one before each start;
//   x_ping                          start_median_ms / ping_median_ms.
// At the end the run prints each case's medians and their ratio, and for
// each module count the kept case's median start over the other's. Files go
// to /dev/shm when it exists.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "zyndcsBenchKit.h"
#include "zyndcsRatioReporter.h"

namespace {

using zyndcs_bench::RatioReporter;
using zyndcs_bench::TmpfsDir;

constexpr int kExposures = 50;
constexpr int kSeveralModules = 4;
constexpr int kChip = 64;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

// Adds acquisition modules 2 to `modules` to the configuration in the copy
// `config`, each running the demo's simulated process, as module 1 does.
void AddModules(const std::string& config, int modules) {
  std::ofstream cfg(config + "/zyndcsDemo.cfg", std::ios::app);
  for (int i = 2; i <= modules; ++i) {
    const std::string key = "DET.ACQ" + std::to_string(i);
    cfg << "\n" << key << ".HOST       localhost\n"
        << key << ".NAME       \"Acquisition " << i << "\"\n"
        << key << ".SEQIDX     1\n"
        << key << ".DEV1       \"/dev/zyn0_dma\"\n"
        << key << ".PROC       \"zynppSim -q 1000\"\n";
  }
}

// The kept frames (".frm") in `dir`.
int KeptFrames(const std::string& dir) {
  int count = 0;
  std::error_code ignored;
  for (const auto& entry : zyndcs_bench::fs::directory_iterator(dir, ignored))
    if (entry.path().extension() == ".frm") ++count;
  return count;
}

// "" when `command` answered OK, timed into `seconds`.
std::string Timed(zyndcs_bench::ServerProcess& server, const std::string& command, std::vector<double>& seconds) {
  const auto begin = std::chrono::steady_clock::now();
  std::string why = server.Command(command);
  seconds.push_back(Seconds(std::chrono::steady_clock::now() - begin));
  return why;
}

// One exposure run to its end: "wait" answers "success", then the kept
// frames are counted against `kept` and the data folder emptied.
std::string RunOut(zyndcs_bench::ServerProcess& server, const std::string& dataDir, int kept) {
  std::string reply;
  std::string why = server.Command("wait", &reply, 60000);
  if (why.empty() && reply != "success") why = "wait answered " + reply;
  const int found = KeptFrames(dataDir);
  if (why.empty() && found != kept)
    why = std::to_string(found) + " frames kept in " + dataDir + ", " + std::to_string(kept) + " expected";
  zyndcs_bench::ClearDir(dataDir);
  return why;
}

void BM_ExpStart(benchmark::State& state) {
  const int modules = static_cast<int>(state.range(0));
  const bool kept = state.range(1) != 0;
  TmpfsDir root;
  const std::string dataDir = root.path + "/data";
  zyndcs_bench::fs::create_directory(dataDir);
  const std::string config = zyndcs_bench::ChipConfig(ZYN_SOURCE_DIR, root.path, kChip);
  AddModules(config, modules);
  zyndcs_bench::ServerProcess server(ZYN_BIN_DIR, config, root.path);
  if (!server.Ok()) {
    state.SkipWithError("the server did not start");
    return;
  }
  const int keptPerExposure = kept ? modules : 0;
  std::string why;
  for (const std::string& command : {std::string("online"), std::string("setup DET.SEQ.DIT 0"),
                                     std::string("frame DIT store 1"), std::string("frame DIT break 1"),
                                     std::string(kept ? "frame DIT local 1" : "frame DIT local 0"),
                                     std::string("start")})
    if (why.empty()) why = server.Command(command);
  if (why.empty()) why = RunOut(server, dataDir, keptPerExposure);
  std::vector<double> starts;
  std::vector<double> pings;
  for (auto _ : state) {
    if (why.empty()) why = Timed(server, "ping", pings);
    if (why.empty()) why = Timed(server, "start", starts);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(starts.back());
    why = RunOut(server, dataDir, keptPerExposure);
  }
  if (!why.empty() || starts.empty()) {
    if (!state.error_occurred()) state.SkipWithError(why.empty() ? "no exposure" : why.c_str());
    return;
  }
  const double startMedian = 1000.0 * Median(starts);
  const double pingMedian = 1000.0 * Median(pings);
  state.counters["start_median_ms"] = startMedian;
  state.counters["start_mean_ms"] =
      1000.0 * std::accumulate(starts.begin(), starts.end(), 0.0) / static_cast<double>(starts.size());
  state.counters["ping_median_ms"] = pingMedian;
  state.counters["x_ping"] = pingMedian > 0.0 ? startMedian / pingMedian : 0.0;
}

std::string RunName(int modules, int kept) {
  return "BM_ExpStart/modules:" + std::to_string(modules) + "/kept:" + std::to_string(kept) +
         "/iterations:" + std::to_string(kExposures) + "/manual_time";
}

}  // namespace

BENCHMARK(BM_ExpStart)
    ->ArgNames({"modules", "kept"})
    ->ArgsProduct({{1, kSeveralModules}, {0, 1}})
    ->Iterations(kExposures)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter("exposures");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n\"start\" against a \"ping\" to the same server (medians of the last run of each case):\n");
  std::printf("%-26s %10s %10s %10s\n", "case", "start ms", "ping ms", "start/ping");
  for (const int modules : {1, kSeveralModules}) {
    const std::string label = std::to_string(modules) + (modules == 1 ? " module, " : " modules, ");
    for (const int kept : {0, 1}) {
      const std::string run = RunName(modules, kept);
      const double start = reporter.Counter(run, "start_median_ms");
      const double ping = reporter.Counter(run, "ping_median_ms");
      if (start < 0.0 || ping <= 0.0) continue;
      std::printf("%-26s %10.3f %10.3f %10.1f\n", (label + (kept != 0 ? "kept" : "not kept")).c_str(), start, ping,
                  start / ping);
    }
    const double keptStart = reporter.Counter(RunName(modules, 1), "start_median_ms");
    const double plainStart = reporter.Counter(RunName(modules, 0), "start_median_ms");
    if (keptStart >= 0.0 && plainStart > 0.0)
      std::printf("%-26s %10.2f  (start, kept / not kept)\n", label.c_str(), keptStart / plainStart);
  }
  benchmark::Shutdown();
  return 0;
}
