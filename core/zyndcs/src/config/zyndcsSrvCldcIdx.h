// The index a clock/bias board receives with one of its keywords.
//
// A board reads one index only, idx[0]: the entry (or bank, port, clock)
// number the keyword carried after the module, counted from 1, 0 for none.
// The number may stand on any part behind the module: DET.CLDC.DC3.MARGIN
// carries it on the first, DET.CLDC.MON.NAME1 on the second. So the board
// gets the first non-zero index from the third component on, not the index
// of each component in order.
#pragma once

#include <cstddef>
#include <vector>

namespace zyndcs_cldc {

// Slots of the index array handed to a board; only the first carries a
// value, the others stay 0 for boards that look past it.
inline constexpr size_t kIdxSlots = 8;

// `levels`: one index per dotted component as the key splitter gives them
// (0 DET, 1 the family with the module number, 2 and on the further parts).
inline std::vector<int> EntryIdx(const std::vector<int>& levels) {
  std::vector<int> idx(kIdxSlots, 0);
  for (size_t i = 2; i < levels.size(); ++i) {
    if (levels[i] != 0) {
      idx[0] = levels[i];
      break;
    }
  }
  return idx;
}

}  // namespace zyndcs_cldc
