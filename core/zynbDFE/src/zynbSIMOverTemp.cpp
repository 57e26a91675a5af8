// The over-temperature flag of a simulated bias board: tests make bit 12 of
// the status register read as set for a number of reads, to tell a false
// positive (one read) from a trip (the re-read still sees it).
#include "zyn/dfe/zynbSIM.h"

namespace {
constexpr int kOverTemp = 1 << 12;
}

int zynbSIM::StatusRead_() {
  if (overTempReads_ <= 0) return boardStatus_;
  --overTempReads_;
  return boardStatus_ | kOverTemp;
}
