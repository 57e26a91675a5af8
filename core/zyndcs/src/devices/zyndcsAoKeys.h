// Value forms shared by the AO camera head's SETUP and STATUS keywords.
#pragma once

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"

namespace zyndcsAoKeys {

// The range of a level register of the head's amplifiers.
constexpr int kLvlMin = 48;
constexpr int kLvlMax = 255;

// Number k (0-based) of the keyword's numbers after the module's; a number
// the keyword leaves out is 0.
inline int Num(const std::vector<int>& idx, size_t k) { return k < idx.size() ? idx[k] : 0; }

// The key without "DET.AO." in `out`; false for a key of another family.
inline bool Suffix(std::string_view key, std::string_view& out) {
  constexpr std::string_view kPrefix = "DET.AO.";
  if (key.substr(0, kPrefix.size()) != kPrefix) return false;
  out = key.substr(kPrefix.size());
  return true;
}

// A key that is not the head's: with a found flag it is left to others
// (found 0, success), without one it is refused.
template <class Head>
int NotMine(Head& head, int* found) {
  if (found == nullptr) return head.ErrMsg("invalid keyword");
  *found = 0;
  return head.Success();
}

// A finite real number (NaN and infinities are no settings).
inline bool Real(std::string_view text, double& out) {
  return zynbCMD_SRV::KeyVal(text, &out) != 0 && std::isfinite(out);
}

// `value` rounded to 1/scale; values too large for a fraction stay.
inline double RoundTo(double value, double scale) {
  const double scaled = value * scale;
  if (std::fabs(scaled) >= 1e15) return value;
  return static_cast<double>(zynbRound(scaled)) / scale;
}

}  // namespace zyndcsAoKeys
