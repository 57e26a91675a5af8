// One frame out: display buffer 0 with its 2-D image metadata.
#include <algorithm>
#include <cstring>

#include "PixelTypes.h"
#include "zyn/gateway/wex/Publisher.h"
#include "zyndtt/zyndttWcs.h"
#include "zynb/zynbTime.h"

namespace zyn::gateway::wex {
namespace {

constexpr int kUtcPrecision = 4;

// Pixels of `count` 64-bit integers as 64-bit floats.
void ToDoubles(const std::uint8_t* from, std::size_t count, std::vector<double>& to) {
  to.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t value = 0;
    std::memcpy(&value, from + i * sizeof value, sizeof value);
    to[i] = static_cast<double>(value);
  }
}

}  // namespace

int Publisher::Publish(int /*idx*/) {
  outIdx_ = 0;
  if (NumBuf() < 1) return Success();
  const zyndtt_dispbuf_t& display = Buffer(0);
  const PixelType& pixel = PixelTypeOf(display.type);
  if (pixel.logText != nullptr) Log_(pixel.logText);

  std::lock_guard<std::mutex> lock(mutex_);
  MetaDataElementsImage2D meta;
  meta.bytes_per_pixel = pixel.bytes;
  meta.number_axes = 2;
  meta.time_stamp = zynbGetUTC(kUtcPrecision);
  meta.data_valid = 1;
  meta.frame_complete = 1;
  // The framework hands pixels over in the byte order the record states
  // (the host's): the flag describes the bytes sent.
  meta.byte_swap = display.byteOrder == 1 ? 1 : 0;
  meta.data_type = pixel.dataType;
  meta.comment = "";
  meta.number_pixels_x = display.nx;
  meta.number_pixels_y = display.ny;
  meta.binning_x = 1;
  meta.binning_y = 1;
  meta.start_x = 0;
  meta.start_y = 0;
  meta.step_x = 1;
  meta.step_y = 1;
  meta.image_id = frameCounter_++;
  {
    auto& wcs = base::Wcs::Instance();
    std::lock_guard<std::mutex> wcsLock(wcs.Mutex());
    meta.wcs = wcs.values;
    meta.wcs_type_x = wcs.typeX;
    meta.wcs_type_y = wcs.typeY;
  }
  encoder_.Encode(meta);
  const auto& encoded = encoder_.get_meta_data();

  // Never more than the display buffer holds, whatever the record says.
  const long long pixels = std::max(0LL, static_cast<long long>(display.nx) * display.ny);
  const std::size_t bytes = std::min(static_cast<std::size_t>(pixels) * pixel.bytes, display.data.size());
  const void* data = display.data.data();
  if (pixel.int64ToDouble) {
    ToDoubles(display.data.data(), bytes / sizeof(double), converted_);
    data = converted_.data();
  }
  stream_->WriteData(0, data, bytes, encoded.data(), encoded.size());
  Unlock(outIdx_);
  stream_->Publish();
  inIdx_ = 0;
  return Success();
}

}  // namespace zyn::gateway::wex
