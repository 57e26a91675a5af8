// Seconds-and-fraction times of the time-stamp units.
#include "zynb/zynbTimeFrac.h"

#include <cmath>
#include <cstdio>

namespace {

// Adds a signed number of seconds to a time held as unsigned seconds and nanoseconds, and prints
// such a time. Both functions carry a `frac` of a second or more over into the seconds.
constexpr long long kNano = 1000000000LL;
constexpr long long kMaxSec = 1LL << 62;

}  // namespace

int zynbAddTimeFrac(unsigned long long& sec, unsigned long long& frac, double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) >= static_cast<double>(kMaxSec)) return -1;
  if (sec >= static_cast<unsigned long long>(kMaxSec)) return -1;
  // Whole seconds and nanoseconds apart, so that a time of 10^9 s keeps its
  // nanoseconds.
  const double whole = std::floor(seconds);
  long long addSec = static_cast<long long>(whole);
  // Never negative, as floor rounds down: adding -0.25 to 5.1 s gives whole = -1 and addNs =
  // 750000000, so 4 s and 850000000 ns.
  long long addNs = std::llround((seconds - whole) * static_cast<double>(kNano));
  long long s = static_cast<long long>(sec) + static_cast<long long>(frac / kNano) + addSec;
  long long ns = static_cast<long long>(frac % kNano) + addNs;
  if (ns >= kNano) {
    ns -= kNano;
    ++s;
  }
  if (ns >= kNano) {
    ns -= kNano;
    ++s;
  }
  // Checked before the outputs are written, so a failed call leaves the time unchanged.
  if (s < 0 || s >= kMaxSec) return -1;
  sec = static_cast<unsigned long long>(s);
  frac = static_cast<unsigned long long>(ns);
  return 0;
}

std::string zynbTimeFrac2Str(unsigned long long sec, unsigned long long frac) {
  char text[48];
  std::snprintf(text, sizeof(text), "%llu.%09llu", sec + frac / kNano, frac % kNano);
  return text;
}
