// The AO gain-calibration driver's pixel mask: a FITS image of the frame's
// size whose non-zero pixels take part in the calibration.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsAOCAL.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbFitsStrip.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbStr.h"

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
  // One descriptor for the size and the bytes, so both are the same
  // file's; the open refuses a FIFO or a device, which would block the
  // main loop or never end. A mask named without login is judged again on
  // that descriptor, by the rule it was judged by when it was set.
  const zynbJudgedCheck check(camera_->PixMaskJudged(), zynbFmt("DET.AO%d.PIXMASK", camNum_));
  std::string error;
  const int fd = zynbOpenRegularFile(file, error);
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) return SetErr("invalid pixel-mask file - not a regular file");
  if (fd < 0) return ErrMsg("cannot access pixel-mask file - %s", error.c_str());
  std::string data;
  const int read = zynbReadOpenFile(fd, file, static_cast<size_t>(kMaxMaskBytes), data, error);
  ::close(fd);
  if (read == 1) return SetErr("pixel-mask dimension mismatch");
  if (read != 0) return SetErr(error);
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
