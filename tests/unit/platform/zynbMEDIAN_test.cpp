// The running median: the window's median for odd and even counts, the
// oldest value leaving a full window, Save without output, Clear keeping the
// fill flag, a size below 1, and NaN in the window.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zynb/zynbMEDIAN.h"

namespace {

TEST(Median, WindowOfThreeFollowsTheLastValues) {
  zynbMEDIAN filter(3);
  // Input, expected output: the median of the last three values at most.
  const std::vector<std::pair<double, double>> steps = {
      {10.0, 10.0},   // {10}
      {20.0, 15.0},   // {10, 20}: mean of the middle pair
      {100.0, 20.0},  // {10, 20, 100}: a spike is suppressed
      {30.0, 30.0},   // {20, 100, 30}: 10 left the window
      {-5.0, 30.0},   // {100, 30, -5}
      {-6.0, -5.0},   // {30, -5, -6}
  };
  for (const auto& [in, out] : steps) {
    SCOPED_TRACE(in);
    EXPECT_DOUBLE_EQ(filter.Process(in), out);
    EXPECT_LE(filter.Num(), filter.Size());
  }
  EXPECT_EQ(filter.Num(), 3);
  EXPECT_EQ(filter.Size(), 3);
}

TEST(Median, SaveSeedsClearEmptiesAndTheFillFlagIsTheHolders) {
  zynbMEDIAN filter(4);
  EXPECT_EQ(filter.fill, 0);
  EXPECT_DOUBLE_EQ(filter.Median(), 0.0);
  filter.fill = 1;
  filter.Save(7.0);
  EXPECT_EQ(filter.Num(), 1);
  EXPECT_DOUBLE_EQ(filter.Process(9.0), 8.0);
  filter.Clear();
  EXPECT_EQ(filter.Num(), 0);
  EXPECT_EQ(filter.fill, 1);
  EXPECT_DOUBLE_EQ(filter.Process(3.0), 3.0);
}

TEST(Median, SizeBelowOnePassesValuesThroughAndNaNSortsLast) {
  for (int size : {0, -3, 1}) {
    zynbMEDIAN filter(size);
    EXPECT_EQ(filter.Size(), 1);
    EXPECT_DOUBLE_EQ(filter.Process(4.5), 4.5);
    EXPECT_DOUBLE_EQ(filter.Process(-2.0), -2.0);
    EXPECT_EQ(filter.Num(), 1);
  }
  zynbMEDIAN filter(3);
  filter.Save(1.0);
  filter.Save(std::nan(""));
  EXPECT_DOUBLE_EQ(filter.Process(2.0), 2.0);
}

}  // namespace
