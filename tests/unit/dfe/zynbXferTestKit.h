// Helpers of the transfer and module tests: routes written as hop lists,
// word swaps, and a listener that closes the interface on an error state.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynbDfeTestKit.h"

// A route of the given hop codes (at most 16 are stored; `n` is the count
// given, so longer lists make routes of too many hops).
inline zynb_route_t Hops(std::initializer_list<int> hops) {
  zynb_route_t route;
  route.n = 0;
  for (int hop : hops) {
    if (route.n < zynb_route_t::kMaxHops) route.hop[route.n] = hop;
    ++route.n;
  }
  return route;
}

inline uint32_t Swap32(uint32_t word) { return __builtin_bswap32(word); }

inline std::vector<uint32_t> Swapped(std::vector<uint32_t> words) {
  for (uint32_t& word : words) word = Swap32(word);
  return words;
}

// An interface that takes the host for big-endian: its link transfers swap
// every word.
class BigEndianIfc : public zynbIFC {
 public:
  BigEndianIfc() { HostOrder(1); }
};

// A listener that does what the server does with a link error state: it
// closes the interface at once, while the failing transfer is still running.
class ClosingListener : public RecordingListener {
 public:
  explicit ClosingListener(zynbIFC& ifc) : ifc_(ifc) {}
  void DevError(const char* text, int id, void* pair) override {
    RecordingListener::DevError(text, id, pair);
    ifc_.Close();
  }

 private:
  zynbIFC& ifc_;
};
