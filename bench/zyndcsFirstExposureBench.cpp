// The first exposure after "online" next to the exposures that follow it,
// through the server program on the demo system:
//
//   <build>/bin/zyndcsFirstExposure_bench
//
// BM_FirstExposure/<frames>/<n>: a fresh server on the demo system
// (config/zyndcsDemo.cfg, -sim, its chip made n x n in a copy of config/),
// "online", DIT frames stored with a break count of `frames`, free-running
// (DET.SEQ.DIT 0); then one exposure after another, "start" to the "wait"
// answer. Each iteration is a fresh server. Counters: "first_ms" (the first
// exposure after online), "next_ms" (the mean of the following ones) and
// "extra_ms" (their difference). At the end the run prints the first
// exposure as a ratio to the next ones and the difference, with the goal
// (at most 50 ms more). Files go to /dev/shm when it exists.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "zyndcsBenchKit.h"

namespace {

using zyndcs_bench::TmpfsDir;

constexpr int kFollowing = 4;  // exposures after the first one
constexpr double kGoalExtraMs = 50.0;

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double totalFirstMs = 0.0;
double totalNextMs = 0.0;
double totalRuns = 0.0;

void BM_FirstExposure(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  double first = 0.0;
  double next = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    TmpfsDir root;
    const std::string dataDir = root.path + "/data";
    zyndcs_bench::fs::create_directory(dataDir);
    zyndcs_bench::ServerProcess server(ZYN_BIN_DIR, zyndcs_bench::ChipConfig(ZYN_SOURCE_DIR, root.path, n),
                                       root.path);
    if (!server.Ok()) {
      state.SkipWithError("the server did not start");
      break;
    }
    std::string why;
    for (const std::string& command : {std::string("online"), std::string("setup DET.SEQ.DIT 0"),
                                       std::string("frame DIT store 1"), "frame DIT break " + std::to_string(frames)})
      if (why.empty()) why = server.Command(command);
    std::vector<double> times;
    for (int k = 0; why.empty() && k <= kFollowing; ++k) {
      std::string reply;
      const double start = Now();
      why = server.Command("start");
      if (why.empty()) why = server.Command("wait", &reply, 600000);
      if (why.empty() && reply != "success") why = "wait answered " + reply;
      times.push_back(Now() - start);
      zyndcs_bench::ClearDir(dataDir);
    }
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    first += times.front();
    double sum = 0.0;
    for (size_t k = 1; k < times.size(); ++k) sum += times[k];
    next += sum / static_cast<double>(times.size() - 1);
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["first_ms"] = 1000.0 * first / runs;
  state.counters["next_ms"] = 1000.0 * next / runs;
  state.counters["extra_ms"] = 1000.0 * (first - next) / runs;
  totalFirstMs += 1000.0 * first;
  totalNextMs += 1000.0 * next;
  totalRuns += static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_FirstExposure)->Args({100, 240})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (totalRuns > 0 && totalNextMs > 0) {
    const double first = totalFirstMs / totalRuns;
    const double next = totalNextMs / totalRuns;
    std::printf("\nFirst exposure after online against the next ones in this run (100 frames of 240 x 240):\n");
    std::printf("%-34s %6.2f  (%.1f / %.1f ms)\n", "first / next", first / next, first, next);
    std::printf("%-34s %6.1f ms  (goal: at most %.0f ms)\n", "first - next", first - next, kGoalExtraMs);
  }
  benchmark::Shutdown();
  return 0;
}
