// The AO gain-calibration driver's pixel mask: a FITS image of the frame's
// size whose non-zero pixels take part in the calibration.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsAOCAL.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbFitsStrip.h"

namespace {

// A mask holds at most 32-bit values per pixel plus its headers; a larger
// file is not a mask of this frame and is not read into memory.
constexpr long long kMaxMaskBytes = 64LL * 1024 * 1024;

// Big-endian integer of `bytes` bytes at `p` is non-zero.
bool NonZero(const unsigned char* p, int bytes) {
  for (int b = 0; b < bytes; ++b)
    if (p[b] != 0) return true;
  return false;
}

}  // namespace

int zyndcsAOCAL::LoadPixelMask() {
  const std::string& file = camera_->PixMask();
  if (file.empty()) {
    std::fill(pixMask_.begin(), pixMask_.end(), 1);
    return Success();
  }
  FeedBack("loading pixel mask\n");
  // A FIFO or a device would block the main loop or never end.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return ErrMsg("cannot access pixel-mask file - %s", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return SetErr("invalid pixel-mask file - not a regular file");
  const long long size = zynbFileSize(file);
  if (size < 0) return ErrMsg("cannot access pixel-mask file - %s", std::strerror(errno));
  if (size > kMaxMaskBytes) return SetErr("pixel-mask dimension mismatch");
  std::string data;
  std::string error;
  if (zynbLoadFile(file, data, error) != 0) return SetErr(error);
  if (static_cast<long long>(data.size()) != size) return SetErr("pixel-mask buffer size mismatch");
  size_t offset = 0;
  size_t length = 0;
  int bitpix = 0;
  if (zynbFitsStrip(data, offset, length, bitpix, error) != 0) return SetErr(error);
  const size_t bytes = static_cast<size_t>(bitpix < 0 ? -bitpix : bitpix) / 8;
  if (bytes == 0 || length % bytes != 0 || length / bytes != pixMask_.size())
    return SetErr("pixel-mask dimension mismatch");
  if (bitpix != 8 && bitpix != 16 && bitpix != 32) return ErrMsg("invalid pixel-mask (BITPIX = %d)", bitpix);
  // FITS integers are big-endian: a value is non-zero when any of its bytes
  // is, whatever the host's byte order.
  const auto* pixels = reinterpret_cast<const unsigned char*>(data.data() + offset);
  for (size_t i = 0; i < pixMask_.size(); ++i) pixMask_[i] = NonZero(pixels + i * bytes, static_cast<int>(bytes)) ? 1 : 0;
  return Success();
}
