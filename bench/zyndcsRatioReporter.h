// A console reporter that also keeps every run's counters (items per second
// among them) by name, so that a benchmark can print, at its end, ratios to
// a reference run of the same process with the goal beside them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zyndcs_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // `items` names what the benchmarks count ("frames", "files").
  explicit RatioReporter(std::string items = "frames") : items_(std::move(items)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      for (const auto& [name, counter] : run.counters) counters_[run.benchmark_name()][name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The items per second of `run` over those of `reference`; with a goal
  // above 0, the goal (the least ratio wanted) is printed beside it.
  void PrintRatio(const std::string& what, const std::string& run, const std::string& reference,
                  double goal = 0.0) const {
    const double a = Counter(run, "items_per_second");
    const double b = Counter(reference, "items_per_second");
    if (a < 0.0 || b <= 0.0) {
      std::printf("%-34s (not measured: %s or %s missing)\n", what.c_str(), run.c_str(), reference.c_str());
      return;
    }
    std::printf("%-34s %6.2f  (%.1f / %.1f %s/s)", what.c_str(), a / b, a, b, items_.c_str());
    if (goal > 0.0) std::printf("  goal: at least %.2f", goal);
    std::printf("\n");
  }
  // A counter of `run` (as the benchmark set it); -1 when not measured.
  double Counter(const std::string& run, const std::string& name) const {
    const auto r = counters_.find(run);
    if (r == counters_.end()) return -1.0;
    const auto c = r->second.find(name);
    return c == r->second.end() ? -1.0 : c->second;
  }

 private:
  std::string items_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace zyndcs_bench
