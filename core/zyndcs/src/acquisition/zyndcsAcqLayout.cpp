// Image layout writers of the acquisition proxy: the pixel and chip
// bookkeeping the FITS writers share.
//
// - WrCv16_: unsigned 16-bit pixels become FITS 16-bit integers (the value
//   minus 32768, announced as BZERO 32768) in big-endian order;
// - Win2File_: a window of a frame, optionally rotated by a multiple of 90
//   degrees, with the same 16-bit conversion;
// - MosaicWin_: the part of a received frame that lies on one chip of the
//   module's split mosaic;
// - Chip2Fits_: the DET.CHIP keywords of one entry of the chip table.
//
// All run on the thread that writes the file; workBuf belongs to the one
// writer of the module at a time. No allocation happens per frame: the
// conversion and the gathering of rotated pixels go through workBuf.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcs_detcfg_t.h"
#include "zyndcsFitsPixels.h"
#include "zynb/zynbStr.h"

namespace {

// Failures of these writers carry the storage unit's name: they are part of
// the file writers.
constexpr const char* kAcqLayoutUnit = "zyndcsAcqStore";
constexpr int kChipTableSize = zyndcs_detcfg_t::kMaxChip;
// Pixels gathered per fwrite when rotated pixels have no work buffer.
constexpr size_t kFallbackStage = 256;

bool ValidBitpix(int bitpix) {
  switch (bitpix) {
    case 8: case 16: case -16: case 32: case -32: case 64: case -64: return true;
    default: return false;
  }
}

}  // namespace

int zyndcsACQ::WrCv16_(std::FILE* file, const uint8_t* data, size_t bytes) {
  const size_t pixels = bytes / 2;  // an odd last byte is not a pixel
  if (pixels == 0) return Success();
  if (file == nullptr) return Fail_(kAcqLayoutUnit, __LINE__, "failed to write to file - file not open");
  if (data == nullptr) return Fail_(kAcqLayoutUnit, __LINE__, "failed to write to file - invalid NULL pointer");
  const size_t chunkMax = workBuf.size() / 2;
  if (chunkMax == 0) return Fail_(kAcqLayoutUnit, __LINE__, "16-bit conversion failed - no buffer");
  uint8_t* out = workBuf.data();
  for (size_t done = 0; done < pixels;) {
    const size_t n = std::min(chunkMax, pixels - done);
    const uint8_t* in = data + done * 2;
    zyndcsFitsFromUnsigned16(out, in, n);
    if (std::fwrite(out, 2, n, file) != n)
      return Fail_(kAcqLayoutUnit, __LINE__, zynbFmt("failed to write to file - %s", std::strerror(errno)));
    done += n;
  }
  return Success();
}

int zyndcsACQ::Win2File_(std::FILE* file, const uint8_t* data, int nx, int ny, int bitpix, int x0, int y0,
                         int wnx, int wny, int angle) {
  // An empty window (a chip the frame does not reach) writes nothing and
  // needs neither file nor data.
  if (static_cast<int64_t>(wnx) * wny < 1) return Success();
  if (file == nullptr) return Fail_(kAcqLayoutUnit, __LINE__, "failed to write to file - file not open");
  if (data == nullptr) return Fail_(kAcqLayoutUnit, __LINE__, "failed to write to file - invalid NULL pointer");
  if (x0 < 0 || y0 < 0 || wnx < 0 || wny < 0 || static_cast<int64_t>(x0) + wnx > nx ||
      static_cast<int64_t>(y0) + wny > ny)
    return Fail_(kAcqLayoutUnit, __LINE__, "failed to write to file - invalid window");
  // A BITPIX without a FITS pixel size would write nothing and report success.
  if (!ValidBitpix(bitpix))
    return Fail_(kAcqLayoutUnit, __LINE__, zynbFmt("failed to write to file - invalid BITPIX (%d)", bitpix));

  const size_t b = static_cast<size_t>(bitpix < 0 ? -bitpix : bitpix) / 8;
  const size_t frameRow = static_cast<size_t>(nx) * b;
  const uint8_t* origin = data + (static_cast<size_t>(y0) * static_cast<size_t>(nx) + static_cast<size_t>(x0)) * b;
  const bool convert = bitpix == -16;

  // Output row i, pixel j -> window row and column, by the angle; the output
  // has outRows rows of outCols pixels.
  int outRows = 0;
  int outCols = 0;
  int rowOfRow = 0, rowOfCol = 0, rowBase = 0;  // window row = rowBase + rowOfRow*i + rowOfCol*j
  int colOfRow = 0, colOfCol = 0, colBase = 0;  // window col = colBase + colOfRow*i + colOfCol*j
  switch (angle) {
    case 0: case 360: case -360: {
      if (convert && workBuf.size() < 2) return Fail_(kAcqLayoutUnit, __LINE__, "16-bit conversion failed - no buffer");
      // A window as wide as the frame is one contiguous run of bytes: it is
      // written as a single row (same bytes, far fewer calls).
      const bool contiguous = wnx == nx;
      const size_t rowBytes = static_cast<size_t>(wnx) * b * (contiguous ? static_cast<size_t>(wny) : 1);
      const int rows = contiguous ? 1 : wny;
      for (int r = 0; r < rows; ++r) {
        const uint8_t* row = origin + static_cast<size_t>(r) * frameRow;
        if (convert) {
          if (WrCv16_(file, row, rowBytes) != Success()) return BailOut(kAcqLayoutUnit, __LINE__);
        } else if (std::fwrite(row, rowBytes, 1, file) != 1) {
          return Fail_(kAcqLayoutUnit, __LINE__, zynbFmt("failed to write to file - %s", std::strerror(errno)));
        }
      }
      return Success();
    }
    case 90: case -270:  // row i = window column wnx-1-i, top to bottom
      outRows = wnx; outCols = wny;
      rowOfCol = 1;
      colBase = wnx - 1; colOfRow = -1;
      break;
    case -90: case 270:  // row i = window column i, bottom to top
      outRows = wnx; outCols = wny;
      rowBase = wny - 1; rowOfCol = -1;
      colOfRow = 1;
      break;
    case 180: case -180:  // row i = window row wny-1-i, right to left
      outRows = wny; outCols = wnx;
      rowBase = wny - 1; rowOfRow = -1;
      colBase = wnx - 1; colOfCol = -1;
      break;
    default:
      return Fail_(kAcqLayoutUnit, __LINE__, zynbFmt("invalid chip rotation angle (%d deg.)", angle));
  }

  // Rotated pixels are gathered in the work buffer (or a small stage when
  // there is none) and written a buffer at a time: the bytes are the same
  // as one write per pixel, with far fewer calls.
  std::array<uint8_t, kFallbackStage * 8> fallback{};
  std::span<uint8_t> stage = workBuf.size() >= b ? std::span<uint8_t>(workBuf) : std::span<uint8_t>(fallback);
  const size_t stagePixels = stage.size() / b;
  size_t staged = 0;
  auto flush = [&]() -> bool {
    if (staged == 0) return true;
    const bool ok = std::fwrite(stage.data(), b, staged, file) == staged;
    staged = 0;
    return ok;
  };
  for (int i = 0; i < outRows; ++i) {
    for (int j = 0; j < outCols; ++j) {
      const int r = rowBase + rowOfRow * i + rowOfCol * j;
      const int c = colBase + colOfRow * i + colOfCol * j;
      const uint8_t* pixel = origin + static_cast<size_t>(r) * frameRow + static_cast<size_t>(c) * b;
      uint8_t* out = stage.data() + staged * b;
      if (convert) {
        zyndcsFitsFromUnsigned16(out, pixel, 1);
      } else {
        std::memcpy(out, pixel, b);
      }
      if (++staged == stagePixels && !flush())
        return Fail_(kAcqLayoutUnit, __LINE__, zynbFmt("failed to write to file - %s", std::strerror(errno)));
    }
  }
  if (!flush()) return Fail_(kAcqLayoutUnit, __LINE__, zynbFmt("failed to write to file - %s", std::strerror(errno)));
  return Success();
}

int zyndcsACQ::MosaicWin_(const zyndcs_finfo_t& info, int col, int row, int* fx, int* fy, int* wnx, int* wny,
                          int* cw, int* ch) {
  if (splitX <= 0 || splitY <= 0) return Fail_(kAcqLayoutUnit, __LINE__, "cannot split mosaic - invalid splitting factor");
  if (info.startx < winStartX || info.starty < winStartY)
    return Fail_(kAcqLayoutUnit, __LINE__, "cannot split mosaic - invalid window");
  const int w = winNx > 0 ? winNx : info.nx;
  const int h = winNy > 0 ? winNy : info.ny;
  const int chipW = w / splitX;
  const int chipH = h / splitY;
  *cw = chipW;
  *ch = chipH;
  // Where the frame begins relative to the chip's first pixel.
  const int64_t ox = static_cast<int64_t>(info.startx - winStartX) - static_cast<int64_t>(col) * chipW;
  const int64_t oy = static_cast<int64_t>(info.starty - winStartY) - static_cast<int64_t>(row) * chipH;
  if (ox >= chipW || oy >= chipH || ox + info.nx <= 0 || oy + info.ny <= 0) {
    *fx = *fy = *wnx = *wny = 0;  // the frame does not reach this chip
    return Success();
  }
  *fx = static_cast<int>(std::max<int64_t>(0, -ox));
  *wnx = static_cast<int>(std::min<int64_t>(ox + info.nx, chipW) - std::max<int64_t>(ox, 0));
  *fy = static_cast<int>(std::max<int64_t>(0, -oy));
  *wny = static_cast<int>(std::min<int64_t>(oy + info.ny, chipH) - std::max<int64_t>(oy, 0));
  return Success();
}

int zyndcsACQ::Chip2Fits_(zynbFITS* hdr, int chip, int ncols, int nrows, int numbered) {
  if (chip < 0 || chip >= kChipTableSize) return Fail_(kAcqLayoutUnit, __LINE__, "chip index out of range");
  if (detCfg == nullptr) return Fail_(kAcqLayoutUnit, __LINE__, "no detector configuration");
  if (hdr == nullptr) return Fail_(kAcqLayoutUnit, __LINE__, "no FITS header");
  const zyndcs_chip_t& c = detCfg->chip[static_cast<size_t>(chip)];
  // Keys are made in a buffer of 64 characters: the prefix, a dot, the
  // suffix (no allocation per header).
  std::array<char, 64> buffer{};
  const int prefix = numbered != 0 ? std::snprintf(buffer.data(), buffer.size(), "DET.CHIP%d.", chip + 1)
                                   : std::snprintf(buffer.data(), buffer.size(), "DET.CHIP.");
  auto key = [&](std::string_view suffix) {
    const size_t n = std::min(suffix.size(), buffer.size() - static_cast<size_t>(prefix));
    std::copy_n(suffix.data(), n, buffer.data() + prefix);
    return std::string_view(buffer.data(), static_cast<size_t>(prefix) + n);
  };
  // A split chip's NX and NY are those of one part; a divisor below 1
  // counts as 1.
  const int cols = std::max(ncols, 1);
  const int rows = std::max(nrows, 1);

  int result = 0;
  auto add = [&](auto&& op) {
    if (result == 0) result = op();
  };
  add([&] { return hdr->Add(key("NAME"), c.name, "Detector chip name"); });
  add([&] { return hdr->Add(key("ID"), c.id, "Detector chip identification"); });
  add([&] { return hdr->Add(key("TYPE"), c.type, "The Type of detector chip"); });
  add([&] { return hdr->Add(key("DATE"), c.date, "Date of installation"); });
  add([&] { return hdr->Add(key("PXSPACE%.3E"), c.pxSpace, "[m] Pixel-Pixel Spacing"); });
  add([&] { return hdr->Add(key("GAIN%.2f"), c.gain, "[e-/ADU] Gain"); });
  const int outputs = std::min(c.outputs, zyndcs_chip_t::kMaxOut);
  for (int n = 1; n <= outputs; ++n) {
    const double gain = c.outGain[static_cast<size_t>(n - 1)];
    if (gain == 0.0) continue;
    std::array<char, 32> suffix{};
    const int length = std::snprintf(suffix.data(), suffix.size(), "OUT%d.GAIN%%.2f", n);
    add([&] { return hdr->Add(key(std::string_view(suffix.data(), static_cast<size_t>(length))), gain,
                              "[e-/ADU] Output gain"); });
  }
  add([&] { return hdr->Add(key("RON%.2f"), c.ron, "[e-] Read-out noise"); });
  add([&] { return hdr->Add(key("PSZX"), c.pszx, "[um] Size of pixel in X"); });
  add([&] { return hdr->Add(key("PSZY"), c.pszy, "[um] Size of pixel in Y"); });
  add([&] { return hdr->Add(key("XGAP"), c.xgap, "Gap after chip along x"); });
  add([&] { return hdr->Add(key("YGAP"), c.ygap, "Gap after chip along y"); });
  add([&] { return hdr->Add(key("RGAP"), c.rgap, "[deg] Angle of gap between chips"); });
  add([&] { return hdr->Add(key("INDEX"), c.index, "Chip index"); });
  add([&] { return hdr->AddLogical(key("LIVE"), c.live, "Detector alive"); });
  add([&] { return hdr->Add(key("X"), c.x, "X location in array"); });
  add([&] { return hdr->Add(key("Y"), c.y, "Y location in array"); });
  add([&] { return hdr->Add(key("NX"), c.nx / cols, "number of pixels along x"); });
  add([&] { return hdr->Add(key("NY"), c.ny / rows, "number of pixels along y"); });
  if (c.pixChann > 0) add([&] { return hdr->Add(key("PIXCHANN"), c.pixChann, "pixel per channel"); });
  if (result != 0) return Fail_(kAcqLayoutUnit, __LINE__, hdr->ErrText());
  return Success();
}
