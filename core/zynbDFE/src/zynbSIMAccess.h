// Helpers of the simulator's register map: single registers and blocks.
//
// Every aspect of the board model answers an access with kAccessDone when
// it handled it in full and kAccessAckOnly when the address is unknown,
// when more than one word goes to a single register, or when a block runs
// past its region (the part inside is still transferred). An aspect that
// does not own an address answers kNotMine so that the next one is asked.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zyn/dfe/zynbSIM.h"

namespace zynb_sim {

constexpr int kNotMine = -1;
constexpr int kDone = zynbSIM::kAccessDone;
constexpr int kAckOnly = zynbSIM::kAccessAckOnly;

// True when `addr` lies in [first, last].
constexpr bool In(uint32_t addr, uint32_t first, uint32_t last) { return addr >= first && addr <= last; }

// Result of an access that used one word of a request of `count` words.
constexpr int OneWord(size_t count) { return count == 1 ? kDone : kAckOnly; }

// A read of one register.
inline int ReadOne(std::span<int> out, int value) {
  out[0] = value;
  return OneWord(out.size());
}

// A write of one register.
inline int WriteOne(std::span<const int> in, int& reg) {
  reg = in[0];
  return OneWord(in.size());
}

// A read of as many words as asked from `region`, starting at `offset`.
inline int ReadBlock(std::span<const int> region, size_t offset, std::span<int> out) {
  const size_t n = std::min(out.size(), region.size() - offset);
  std::copy_n(region.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
  return n == out.size() ? kDone : kAckOnly;
}

// A write of as many words as given into `region`, starting at `offset`.
inline int WriteBlock(std::span<int> region, size_t offset, std::span<const int> in) {
  const size_t n = std::min(in.size(), region.size() - offset);
  std::copy_n(in.begin(), n, region.begin() + static_cast<std::ptrdiff_t>(offset));
  return n == in.size() ? kDone : kAckOnly;
}

}  // namespace zynb_sim
