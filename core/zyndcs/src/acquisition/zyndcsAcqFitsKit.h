// Pieces the FITS writers of the acquisition module share: card lists that
// stop at the first refusal, the exposure id as an integer, and where a
// chip's part of a frame lies after the chip's rotation.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsAcqStoreKit.h"
#include "zynb/zynbFITS.h"

namespace zyndcs_fits {

// Comment of the scaling cards, of the ORIGIN card, profile name of the
// QOR headers.
constexpr const char* kScaleComment = "Pixel=FITS*BSCALE+BZERO";
constexpr const char* kOriginComment = "Tarvessen";
constexpr const char* kQorProfile = "QOR";

// Adds cards until the first refusal; the header's own text then says why.
class Cards {
 public:
  explicit Cards(zynbFITS& hdr) : hdr_(hdr) {}
  template <typename Value>
  void Add(std::string_view key, const Value& value, std::string_view comment) {
    if (ok_) ok_ = hdr_.Add(key, value, comment) == 0;
  }
  // A text cut to its one card: for a card the writer rewrites in place,
  // whose neighbours must not move.
  void Cut(std::string_view key, std::string_view text, std::string_view comment) {
    if (ok_) ok_ = hdr_.AddCut(key, text, comment) == 0;
  }
  // A real value with the digits to read it back exactly.
  void Exact(std::string_view key, double value, std::string_view comment) {
    if (!ok_) return;
    const std::string text = zyndcsFitsExactReal(value);
    ok_ = hdr_.AddFree(key, text.empty() ? std::string("nan") : text, comment) == 0;
  }
  // The cards of `other` whose keyword the header does not hold yet: a
  // file's own cards come first and a keyword is never written twice.
  void Merge(const zynbFITS* other) {
    if (ok_) ok_ = hdr_.MergeNew(other) == 0;
  }
  bool Ok() const { return ok_; }

 private:
  zynbFITS& hdr_;
  bool ok_ = true;
};

// The exposure id as the non-QOR profiles write it: its leading integer,
// 0 when there is none or it does not fit.
inline int ExpIdNumber(const std::string& id) {
  if (id.empty()) return 0;
  errno = 0;
  const long value = std::strtol(id.c_str(), nullptr, 10);
  if (errno != 0 || value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int>(value);
}

// Start (from 1) and size of a chip's part after its rotation.
struct Placement {
  int startx;
  int starty;
  int nx;
  int ny;
};

// The part at (sx, sy) of wnx x wny pixels of a W x H chip turned by
// `angle` degrees (0, +-90, +-180, +-270, +-360; other angles are refused
// by the window writer, which keeps the size swapped as for 90).
inline Placement Rotate(int angle, int sx, int sy, int wnx, int wny, int W, int H) {
  switch (angle) {
    case 0: case 360: case -360:
      return {sx, sy, wnx, wny};
    case 180: case -180:
      return {W - (sx + wnx - 1) + 1, H - (sy + wny - 1) + 1, wnx, wny};
    case 90: case -270:
      return {W - (sy + wny - 1) + 1, sx, wny, wnx};
    case -90: case 270:
      return {sy, H - (sx + wnx - 1) + 1, wny, wnx};
    default:
      return {sx, sy, wny, wnx};
  }
}

}  // namespace zyndcs_fits
