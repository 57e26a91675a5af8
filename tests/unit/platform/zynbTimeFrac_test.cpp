// Seconds-and-fraction times: adding seconds with the carry into the
// seconds, refusing what cannot be a time, and the text form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zynb/zynbTimeFrac.h"

namespace {

TEST(TimeFrac, AddSeconds) {
  struct Case {
    unsigned long long sec, frac;
    double add;
    int rc;
    unsigned long long wantSec, wantFrac;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1, 0, 0.5, 0, 1, 500000000},
      {1, 600000000, 0.5, 0, 2, 100000000},          // carry into the seconds
      {1700000000, 999999999, 0.000000001, 0, 1700000001, 0},  // nanoseconds kept at 10^9 s
      {2, 250000000, -1.5, 0, 0, 750000000},
      {0, 0, -0.1, -1, 0, 0},                        // before 0
      {5, 0, std::nan(""), -1, 5, 0},
      {5, 0, inf, -1, 5, 0},
      {5, 0, 1e300, -1, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add);
    unsigned long long sec = c.sec;
    unsigned long long frac = c.frac;
    EXPECT_EQ(zynbAddTimeFrac(sec, frac, c.add), c.rc);
    EXPECT_EQ(sec, c.rc == 0 ? c.wantSec : c.sec);
    EXPECT_EQ(frac, c.rc == 0 ? c.wantFrac : c.frac);
  }
}

TEST(TimeFrac, Text) {
  EXPECT_EQ(zynbTimeFrac2Str(12, 250000000), "12.250000000");
  EXPECT_EQ(zynbTimeFrac2Str(0, 0), "0.000000000");
  EXPECT_EQ(zynbTimeFrac2Str(1, 1500000000), "2.500000000");
}

}  // namespace
