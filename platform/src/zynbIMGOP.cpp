// Image operations on a frame in place: mirrors, half turn, transposition.
#include "zynb/zynbIMGOP.h"

#include <array>
#include <cstring>
#include <new>

namespace {

// Bytes per pixel of a BITPIX, 0 for an unknown one.
size_t PixelBytes(int bitpix) {
  switch (bitpix) {
    case 8: return 1;
    case 16:
    case -16: return 2;
    case 32:
    case -32: return 4;
    case 64:
    case -64: return 8;
    default: return 0;
  }
}

// Exchanges pixels a and b (each `size` bytes) of `base`.
void SwapPixels(uint8_t* base, size_t a, size_t b, size_t size) {
  std::array<uint8_t, 8> tmp{};
  std::memcpy(tmp.data(), base + a * size, size);
  std::memcpy(base + a * size, base + b * size, size);
  std::memcpy(base + b * size, tmp.data(), size);
}

}  // namespace

int zynbIMGOP::Dim(int nx, int ny) {
  active_ = false;
  if (nx < 1 || ny < 1) {
    nx_ = ny_ = outNx_ = outNy_ = 0;
    return -1;
  }
  nx_ = outNx_ = nx;
  ny_ = outNy_ = ny;
  return 0;
}

int zynbIMGOP::Apply() {
  active_ = false;
  if (!enabled_ || op_ == kNone || nx_ < 1 || ny_ < 1) return 0;
  if (op_ == kTranspose) {
    // The scratch holds the largest pixel size; it only grows.
    const size_t needed = static_cast<size_t>(nx_) * static_cast<size_t>(ny_) * 8;
    if (scratch_.size() < needed) {
      try {
        scratch_.resize(needed);
      } catch (const std::bad_alloc&) {
        return -1;
      }
    }
    outNx_ = ny_;
    outNy_ = nx_;
  }
  active_ = true;
  return 0;
}

int zynbIMGOP::Trans(void* frame, int bitpix) {
  const size_t size = PixelBytes(bitpix);
  if (!active_ || size == 0 || frame == nullptr) return -1;
  auto* pixels = static_cast<uint8_t*>(frame);
  const size_t nx = static_cast<size_t>(nx_);
  const size_t ny = static_cast<size_t>(ny_);
  switch (op_) {
    case kFlipX:
      for (size_t y = 0; y < ny; ++y)
        for (size_t x = 0; x < nx / 2; ++x) SwapPixels(pixels, y * nx + x, y * nx + (nx - 1 - x), size);
      return 0;
    case kFlipY:
      for (size_t y = 0; y < ny / 2; ++y)
        for (size_t x = 0; x < nx; ++x) SwapPixels(pixels, y * nx + x, (ny - 1 - y) * nx + x, size);
      return 0;
    case kRotate180:
      for (size_t i = 0, j = nx * ny - 1; i < j; ++i, --j) SwapPixels(pixels, i, j, size);
      return 0;
    case kTranspose: {
      uint8_t* out = scratch_.data();
      // Pixel (x, y) of the nx-wide frame goes to (y, x) of the ny-wide one.
      for (size_t y = 0; y < ny; ++y)
        for (size_t x = 0; x < nx; ++x) std::memcpy(out + (x * ny + y) * size, pixels + (y * nx + x) * size, size);
      std::memcpy(pixels, out, nx * ny * size);
      return 0;
    }
    default: return -1;
  }
}
