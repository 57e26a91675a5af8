// The chip map: which acquisition module reads which chips of the detector
// mosaic. Each module reads a run of consecutive chips (count chips from
// chip `first`); the chips' ACQIDX values say where a run begins.
//
// Chips with ACQIDX 0 are spread: the chips left are shared evenly over the
// current module and the modules after it, so three automatic chips on two
// modules give one chip to the first and two to the second. An explicit
// ACQIDX moves the run to that module; going back to an earlier module is
// refused, and so is an explicit index once the spreading moved on by
// itself (the chips before it no longer say which module they belong to).
#include <algorithm>
#include <vector>

#include "zyn/core/zyndcsSRV.h"

namespace {

// Share of the chips left for the modules from `module` to the last.
int Share(int left, int numAcq, int module) { return numAcq - module > 0 ? left / (numAcq - module) : 0; }

}  // namespace

int zyndcsSRV::ChipMap(int numAcq, const zyndcs_detcfg_t& cfg, int* count, int* first) {
  if (numAcq < 1) return 0;
  const int numChips = cfg.numChip;
  if (numChips < 1) {
    std::fill(count, count + numAcq, 1);
    std::fill(first, first + numAcq, -1);
    return 0;
  }
  // The check bounds both; a record that escaped it must not reach past
  // the tables.
  if (numChips > zyndcs_detcfg_t::kMaxChip) return -1;
  const auto acqIdx = [&](int chip) { return cfg.chip[static_cast<size_t>(chip)].acqIdx; };
  for (int k = 0; k < numChips; ++k)
    if (acqIdx(k) < 0 || acqIdx(k) > numAcq) return -1;

  std::fill(count, count + numAcq, 0);
  std::fill(first, first + numAcq, -1);

  int m = std::max(acqIdx(0), 1) - 1;
  first[m] = 0;
  count[m] = 1;
  int left = numChips;
  int share = Share(left, numAcq, m);
  bool automatic = false;  // the spreading moved on to a further module by itself
  const int last = numAcq - 1;

  for (int k = 1; k < numChips; ++k) {
    const int prev = acqIdx(k - 1);
    const int cur = acqIdx(k);
    if (cur == prev) {
      if (cur == 0 && count[m] >= share && m != last) {
        left -= count[m];
        ++m;
        first[m] = k;
        share = Share(left, numAcq, m);
      }
      ++count[m];
      continue;
    }
    if (automatic && cur != 0) return -1;
    if (cur == m + 1) {
      ++count[m];
      continue;
    }
    if (m == last) {
      if (cur != 0 && cur <= m) return -1;
      ++count[m];
      continue;
    }
    left -= count[m];
    int next = 0;
    if (cur != 0) {
      if (cur <= m) return -1;  // back to an earlier module
      next = cur - 1;
    } else {
      next = m + 1;
      automatic = true;
    }
    share = Share(left, numAcq, next);
    first[next] = k;
    count[next] = 1;
    m = next;
  }

  // A module without chips reads nothing, except that every module reads
  // a single automatic chip.
  const bool sharedChip = numChips == 1 && acqIdx(0) == 0;
  for (int a = 0; a < numAcq; ++a) {
    if (count[a] != 0) continue;
    count[a] = 1;
    first[a] = sharedChip ? 0 : -1;
  }
  return 0;
}

int zyndcsSRV::AcqChipMap_(int* count, int* first, const zyndcs_detcfg_t& cfg) {
  if (ChipMap(numAcq_, cfg, count, first) != 0) return SetErr("invalid chip mapping");
  return 0;
}
