// What the status keyword families share: the analysis of a key into its
// name without indexes and the index of each dotted level, the module index
// the first level names. The value forms of an answer (quoted texts, T/F)
// are in zyn/core/zyndcsValueText.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace zyndcs_status {

// The longest key a family looks at; longer keys are cut.
inline constexpr size_t kMaxKey = 63;

// One analysed key: "DET.ADC2.CHAN3.GAIN" gives the name
// "DET.ADC.CHAN.GAIN" and the indexes {0, 2, 3, 0}.
struct Key {
  std::string name;
  std::vector<int> idx;

  // The index of level `level` (0 DET, 1 the family, 2 and 3 the next
  // levels); 0 where the key has no such level or no index there.
  int Level(size_t level) const { return level < idx.size() ? idx[level] : 0; }
  // The module the family level names, from 1: none or below 1 means 1.
  int Module() const { return Level(1) < 1 ? 1 : Level(1); }
  // The indexes from level 2 on, `slots` of them (0 where none), as a
  // module's StatusKey takes them.
  std::vector<int> From2(size_t slots) const {
    std::vector<int> out(slots, 0);
    for (size_t i = 2; i < idx.size() && i - 2 < slots; ++i) out[i - 2] = idx[i];
    return out;
  }
};

// Splits `key` (cut at kMaxKey characters). 0, or -1 with the parser's
// text in `error`.
inline int Parse(const char* key, Key& out, std::string& error) {
  const std::string text = zynbStrCut(key != nullptr ? key : "", kMaxKey);
  return zynbKeyIdx(text, out.name, out.idx, error) == 0 ? 0 : -1;
}

// The route's hops joined by "," ("5,5,2").
inline std::string RouteText(const zynb_route_t& route) {
  std::string out;
  for (int h = 0; h < route.Hops(); ++h) {
    if (h > 0) out += ",";
    out += std::to_string(route.hop[static_cast<size_t>(h)]);
  }
  return out;
}

}  // namespace zyndcs_status
