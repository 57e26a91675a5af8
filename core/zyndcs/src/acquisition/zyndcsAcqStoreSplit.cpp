// Split mosaic files: a module whose frame covers several chips writes one
// IMAGE extension per chip after the data-less primary header, each chip's
// part of the frame rotated as the chip sits in the mosaic.
//
// Chips are taken row by row, left to right. The gaps between chips shift
// the reference pixel of the chips right of and above them: the x gaps of
// a row add up from its left end, the y gaps of a column from its bottom.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAcqStoreKit.h"
#include "zyndcsAcqFitsKit.h"
#include "zyn/core/zyndcs_detcfg_t.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

using zyndcs_fits::Placement;
using zyndcs_fits::Rotate;
constexpr const char* kAcqStoreSplitUnit = "zyndcsAcqStore";
constexpr int kMaxColumns = zyndcs_detcfg_t::kMaxSplit;

}  // namespace

int zyndcsACQ::StoreSplit_(std::FILE* file, const uint8_t* data, const zyndcs_fitsplan_t& plan,
                           const zyndcs_finfo_t& info) {
  if (splitX > kMaxColumns)
    return Fail_(kAcqStoreSplitUnit, __LINE__, zynbFmt("cannot split mosaic - more than %d columns (%d)", kMaxColumns, splitX));
  const size_t pixelBytes = static_cast<size_t>(std::abs(plan.bitpix / 8));
  std::array<double, kMaxColumns> yGap{};
  zyndcs_finfo_t part = info;
  part.bitpix = plan.bitpix;
  part.bzero = plan.bzero;

  for (int row = 0; row < splitY; ++row) {
    double xGap = 0.0;
    for (int col = 0; col < splitX; ++col) {
      double mark = zynbGetTime();
      int fx = 0, fy = 0, wnx = 0, wny = 0, cw = 0, ch = 0;
      if (MosaicWin_(info, col, row, &fx, &fy, &wnx, &wny, &cw, &ch) != Success()) return BailOut(kAcqStoreSplitUnit, __LINE__);
      const int k = row * splitX + col + (info.chip >= 0 ? info.chip : 0);
      const zyndcs_chip_t* rec = zyndcsChipRecord(detCfg, k);
      // A chip beyond the table has no rotation or gap to read; guessing
      // them would put its pixels in the wrong place.
      if (rec == nullptr && detCfg != nullptr)
        return Fail_(kAcqStoreSplitUnit, __LINE__, zynbFmt("cannot split mosaic - chip %d outside the chip table", k));

      part.refX = 1.5 - fx - info.startx - xGap;
      part.refY = 1.5 - fy - info.starty - yGap[static_cast<size_t>(col)];
      if (rec != nullptr) {
        xGap += rec->xgap;
        yGap[static_cast<size_t>(col)] += rec->ygap;
      }
      const int angle = rec != nullptr ? rec->rotAngle : 0;
      const int sx = info.startx + fx - col * cw;
      const int sy = info.starty + fy - row * ch;
      const Placement at = Rotate(angle, sx, sy, wnx, wny, cw, ch);
      part.startx = at.startx;
      part.starty = at.starty;
      part.nx = at.nx;
      part.ny = at.ny;
      part.chip = k;
      if (ExtFitsHeader_(part) != Success()) return BailOut(kAcqStoreSplitUnit, __LINE__);
      if (extHdr.HeaderEnd() != 0) return Fail_(kAcqStoreSplitUnit, __LINE__, extHdr.ErrText());
      const double built = zynbGetTime();
      recv.sample.triple[zyndcs_acqperf_t::kFits].mean += built - mark;
      mark = built;

      Verbose(dataVerbose, "zyndcsACQ%d: adding %s frame to file\n", Instance() + 1, plan.name.c_str());
      if (std::fwrite(extHdr.Header(), 1, extHdr.Length(), file) != extHdr.Length())
        return Fail_(kAcqStoreSplitUnit, __LINE__, zynbFmt("failed to write FITS-header to file - %s", std::strerror(errno)));
      if (plan.convert16) Verbose(dataVerbose, "zyndcsACQ%d: 16-bit unsigned write\n", Instance() + 1);
      if (Win2File_(file, data, info.nx, info.ny, info.bitpix, fx, fy, wnx, wny, angle) != Success())
        return BailOut(kAcqStoreSplitUnit, __LINE__);
      const size_t bytes = static_cast<size_t>(wnx) * static_cast<size_t>(wny) * pixelBytes;
      const size_t pad = bytes % zynbFITS::kBlockSize == 0 ? 0 : zynbFITS::kBlockSize - bytes % zynbFITS::kBlockSize;
      if (pad != 0 && std::fwrite(zynbFITS::PadBlock(), 1, pad, file) != pad)
        return Fail_(kAcqStoreSplitUnit, __LINE__, zynbFmt("failed to write to file - %s", std::strerror(errno)));
      recv.sample.triple[zyndcs_acqperf_t::kDisk].mean += zynbGetTime() - mark;
    }
  }
  return Success();
}
