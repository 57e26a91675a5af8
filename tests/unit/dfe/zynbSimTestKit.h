// Helpers of the simulator tests: link packets as an interface builds them,
// sent straight to a zynbSIM.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "zyn/dfe/zynbSIM.h"

namespace simkit {

constexpr int kReadFlag = static_cast<int>(0x80000000u);

// The words of a register access: routing words, 2, address, then the count
// with bit 31 (read) or 0 and the data (write).
inline std::vector<int> ReadPacket(const std::vector<int>& hops, int addr, int count) {
  std::vector<int> words = hops;
  words.insert(words.end(), {2, addr, count | kReadFlag});
  return words;
}

inline std::vector<int> WritePacket(const std::vector<int>& hops, int addr, const std::vector<int>& data) {
  std::vector<int> words = hops;
  words.insert(words.end(), {2, addr, 0});
  words.insert(words.end(), data.begin(), data.end());
  return words;
}

// Sends a packet; true when the simulator took all of it.
inline bool Send(zynbSIM& sim, const std::vector<int>& words) {
  return sim.Write(words.data(), static_cast<int>(words.size())) == static_cast<int>(words.size());
}

// A read of `count` words; the reply words when the request was taken,
// empty otherwise.
inline std::vector<int> Read(zynbSIM& sim, int addr, int count = 1, const std::vector<int>& hops = {}) {
  if (!Send(sim, ReadPacket(hops, addr, count))) return {};
  std::vector<int> out(static_cast<size_t>(count), -1);
  sim.Read(out.data(), count);
  return out;
}

// One word from the first board, or the given fallback when it failed.
inline int Read1(zynbSIM& sim, int addr, const std::vector<int>& hops = {}, int fallback = -12345) {
  const std::vector<int> out = Read(sim, addr, 1, hops);
  return out.empty() ? fallback : out[0];
}

inline bool Write(zynbSIM& sim, int addr, const std::vector<int>& data, const std::vector<int>& hops = {}) {
  return Send(sim, WritePacket(hops, addr, data));
}

// A link command to the board reached by `hops`.
inline bool Command(zynbSIM& sim, int command, const std::vector<int>& hops = {}) {
  std::vector<int> words = hops;
  words.insert(words.end(), {8, command});
  return Send(sim, words);
}

inline int FloatBits(float value) { return std::bit_cast<int>(value); }

// Link status bits.
constexpr int kAck = zynbSIM::kLinkAck;
constexpr int kValid = zynbSIM::kLinkDataValid;
constexpr int kAckBits = kAck | kValid;

}  // namespace simkit
