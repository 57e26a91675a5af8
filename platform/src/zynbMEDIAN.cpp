// The running median: a window in arrival order, sorted on demand.
#include "zynb/zynbMEDIAN.h"

#include <algorithm>
#include <cmath>
#include <vector>

zynbMEDIAN::zynbMEDIAN(int size) : size_(size < 1 ? 1 : size) {}

void zynbMEDIAN::Save(double value) {
  if (Num() >= size_) window_.pop_front();
  window_.push_back(value);
}

double zynbMEDIAN::Process(double value) {
  Save(value);
  return Median();
}

double zynbMEDIAN::Median() const {
  if (window_.empty()) return 0.0;
  std::vector<double> sorted(window_.begin(), window_.end());
  // NaN sorts above every number, so that the order stays strict and weak.
  std::sort(sorted.begin(), sorted.end(),
            [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
  const size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}
