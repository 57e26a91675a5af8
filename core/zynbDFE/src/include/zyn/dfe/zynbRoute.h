// The route to a front-end module: the hop codes a link packet follows from
// the interface to the module.
#pragma once

#include <array>

struct zynb_route_t {
  static constexpr int kMaxHops = 16;

  int n = 0;                       // number of hops used, 1..16 (0: unset)
  std::array<int, kMaxHops> hop{};  // routing codes, first hop first; 0 beyond n

  zynb_route_t() = default;

  // The default route of `hops` hops: code 5 for every hop but the last,
  // which is 2 ({2} reaches the first board behind the interface). A count
  // outside 1..16 gives an unset route.
  explicit zynb_route_t(int hops) {
    if (hops < 1 || hops > kMaxHops) return;
    n = hops;
    for (int i = 0; i < hops - 1; ++i) hop[i] = 5;
    hop[hops - 1] = 2;
  }

  // Copying takes the hop count as it is and the used hops (at most the
  // table), and clears the rest. A count outside 1..16 survives the copy, so
  // that the code using the route can refuse it instead of quietly following
  // a shortened route.
  zynb_route_t(const zynb_route_t& other) : n(other.n) {
    for (int i = 0; i < other.Hops(); ++i) hop[i] = other.hop[i];
  }

  // Assignment copies the hop count and the used hops and leaves the other
  // entries as they were.
  zynb_route_t& operator=(const zynb_route_t& other) {
    if (this == &other) return *this;
    n = other.n;
    for (int i = 0; i < other.Hops(); ++i) hop[i] = other.hop[i];
    return *this;
  }

  // The hop count, limited to the table: code that walks the hops uses this,
  // never `n` itself.
  int Hops() const { return n < 0 ? 0 : (n > kMaxHops ? kMaxHops : n); }

  // True for a hop count of 1..16.
  bool Valid() const { return n >= 1 && n <= kMaxHops; }

  // True when `other` has the same hop count and the same used hops.
  bool SameHops(const zynb_route_t& other) const {
    if (n != other.n) return false;
    for (int i = 0; i < Hops(); ++i)
      if (hop[i] != other.hop[i]) return false;
    return true;
  }

  // The board number of the route: hops - 1 for 1..16 hops, else -1.
  int Board() const { return n >= 1 && n <= kMaxHops ? n - 1 : -1; }
};
