// A console reporter that also keeps every run's items per second by name,
// so that a benchmark can print ratios to a reference run of the same process
// run at its end.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zyndcs_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (!run.error_occurred && it != run.counters.end()) rate_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const std::string& what, const std::string& run, const std::string& reference) const {
    const auto a = rate_.find(run);
    const auto b = rate_.find(reference);
    if (a == rate_.end() || b == rate_.end() || b->second <= 0.0) {
      std::printf("%-34s (not measured: %s or %s missing)\n", what.c_str(), run.c_str(), reference.c_str());
      return;
    }
    std::printf("%-34s %6.2f  (%.1f / %.1f frames/s)\n", what.c_str(), a->second / b->second, a->second, b->second);
  }

 private:
  std::map<std::string, double> rate_;
};

}  // namespace zyndcs_bench
