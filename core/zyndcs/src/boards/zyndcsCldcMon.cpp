// The standard clock/bias board: routing of clocks to the two monitor
// outputs.
#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kCldcMonUnit = "core/zyndcs/src/zyndcsCldcMon";

constexpr int kCldcMonLineClock = 33;
constexpr int kCldcMonLineAbove16 = 38;
constexpr int kCldcMonLineMon1 = 48;
constexpr int kCldcMonLineMon2 = 59;
constexpr int kCldcMonLineOutput = 67;

constexpr int kMonitorClocks = 16;  // the monitor multiplexers reach clocks 1..16

}  // namespace

int zyndcsCLDC::Monitor(int output, int clock) {
  if (clock < 1 || clock > nclk_)
    return Fail_(kCldcMonUnit, zynbFmt("clock channel number out of range [1,%d]", nclk_), kCldcMonLineClock);
  if (clock > kMonitorClocks)
    return Fail_(kCldcMonUnit, "clock channels > 16 are not available in the monitor", kCldcMonLineAbove16);
  if (output != 1 && output != 2)
    return Fail_(kCldcMonUnit, "clock monitor number out of range [1, 2]", kCldcMonLineOutput);
  // The selection is kept also while the board cannot be reached; every
  // enable routes it again.
  if (Connected() != 0 && Write1_(output == 1 ? kRegMon1 : kRegMon2, clock - 1) != Success())
    return BailOut(kCldcMonUnit, output == 1 ? kCldcMonLineMon1 : kCldcMonLineMon2);
  monSel_[static_cast<size_t>(output - 1)] = clock;
  return Success();
}
