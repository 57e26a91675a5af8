// Division of summed frames by their divisor, in place.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zynpp/zynppInt.h"

namespace {

// Pixel i of a buffer, read and written through memcpy (no alignment demands).
template <typename T>
T Get(const void* data, std::size_t i) {
  T v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(data) + i * sizeof(T), sizeof(T));
  return v;
}

template <typename T>
void Put(void* data, std::size_t i, T v) {
  std::memcpy(static_cast<std::uint8_t*>(data) + i * sizeof(T), &v, sizeof(T));
}

// Integer division rounded to the nearest integer, halves away from zero.
template <typename T>
T DivideRounded(T v, std::int64_t d) {
  const std::int64_t x = static_cast<std::int64_t>(v);
  // Adding d / 2 before the truncating division rounds to nearest, and negative values are negated
  // first so that they mirror positive ones. With d = 4, 6 gives (6 + 2) / 4 = 2 and -6 gives -((6
  // + 2) / 4) = -2.
  const std::int64_t q = x >= 0 ? (x + d / 2) / d : -((-x + d / 2) / d);
  // Fits T again: zynppScale gets here only with d of at least 2, and the rounded quotient is then
  // no larger in magnitude than v.
  return static_cast<T>(q);
}

template <typename T>
void DivideInts(void* data, std::size_t n, std::int64_t d) {
  for (std::size_t i = 0; i < n; ++i) Put<T>(data, i, DivideRounded(Get<T>(data, i), d));
}

template <typename T>
void DivideReals(void* data, std::size_t n, double d) {
  // d is a double, so float pixels are divided in double precision and rounded to T once.
  for (std::size_t i = 0; i < n; ++i) Put<T>(data, i, static_cast<T>(Get<T>(data, i) / d));
}

// Converts to float while dividing. Wider sources go front to back, narrower
// ones back to front, so that no pixel is overwritten before it is read.
template <typename T>
void ToReal(void* data, std::size_t n, double d) {
  // An 8-byte pixel i is read at byte 8i and written at 4i, behind the reads still to come. With
  // 2-byte pixels, writing pixel 1 to bytes 4-7 would destroy source pixels 2 and 3, so that case
  // starts at the end.
  if (sizeof(T) >= sizeof(float)) {
    for (std::size_t i = 0; i < n; ++i) Put<float>(data, i, static_cast<float>(static_cast<double>(Get<T>(data, i)) / d));
  } else {
    // The test comes before the decrement, so i runs from n - 1 down to 0, and n = 0 makes no pass
    // although i is unsigned.
    for (std::size_t i = n; i-- > 0;) Put<float>(data, i, static_cast<float>(static_cast<double>(Get<T>(data, i)) / d));
  }
}

// Sets n to the pixel count and tells whether the buffer can hold that many pixels of
// bytesPerPixel. An empty frame passes even with null data, since no loop will touch it.
bool Check(const zynpp_frame_t* frame, std::size_t bytesPerPixel, std::size_t& n) {
  if (frame == nullptr || frame->header.nx < 0 || frame->header.ny < 0) return false;
  n = static_cast<std::size_t>(frame->header.nx) * static_cast<std::size_t>(frame->header.ny);
  // Dividing the size avoids a product that could overflow. 100 bytes at 4 per pixel hold 25
  // pixels: a 5 x 5 frame passes, a 5 x 6 one does not.
  return n == 0 || (frame->data != nullptr && frame->size / bytesPerPixel >= n);
}

}  // namespace

int zynppScale(zynpp_frame_t* frame) {
  std::size_t n = 0;
  if (frame == nullptr) return 1;
  const std::int32_t type = frame->header.dataType;
  // Keeps unknown types away from zynppDatumSize, whose result Check divides by.
  if (type < ZYNPP_TYPE_FLOAT || type > ZYNPP_TYPE_UINT16) return 1;
  if (!Check(frame, static_cast<std::size_t>(zynppDatumSize(type)), n)) return 1;
  const std::int64_t d = frame->header.divisor;
  // A divisor of 1 or less leaves nothing to divide: success, with pixels and header unchanged.
  if (d <= 1) return 0;
  void* p = frame->data;
  switch (type) {
    case ZYNPP_TYPE_FLOAT: DivideReals<float>(p, n, static_cast<double>(d)); break;
    case ZYNPP_TYPE_DOUBLE: DivideReals<double>(p, n, static_cast<double>(d)); break;
    case ZYNPP_TYPE_INT16: DivideInts<std::int16_t>(p, n, d); break;
    case ZYNPP_TYPE_INT32: DivideInts<std::int32_t>(p, n, d); break;
    case ZYNPP_TYPE_INT64: DivideInts<std::int64_t>(p, n, d); break;
    // Pixels of this type are taken as unsigned bytes, here and in zynppScale2Real: a byte of 200
    // with divisor 4 becomes 50.
    case ZYNPP_TYPE_INT8: DivideInts<std::uint8_t>(p, n, d); break;
    case ZYNPP_TYPE_UINT16: DivideInts<std::uint16_t>(p, n, d); break;
    default: return 1;
  }
  // With the divisor back at 1, a second call returns early instead of dividing the pixels again.
  frame->header.divisor = 1;
  return 0;
}

int zynppScale2Real(zynpp_frame_t* frame) {
  std::size_t n = 0;
  if (frame == nullptr) return 1;
  const std::int32_t type = frame->header.dataType;
  if (type < ZYNPP_TYPE_FLOAT || type > ZYNPP_TYPE_UINT16) return 1;
  // The result takes 4 bytes per pixel in the same buffer, so narrow types need room to grow: 100
  // INT16 pixels need 400 bytes, not 200, or the frame is refused.
  const auto need = static_cast<std::size_t>(std::max(zynppDatumSize(type), 4));
  if (!Check(frame, need, n)) return 1;
  // Unlike zynppScale, a divisor of 1 or less does not end the call; the pixels must still be
  // converted, so they are divided by 1.0.
  const double d = frame->header.divisor > 1 ? frame->header.divisor : 1.0;
  void* p = frame->data;
  switch (type) {
    case ZYNPP_TYPE_FLOAT: ToReal<float>(p, n, d); break;
    case ZYNPP_TYPE_DOUBLE: ToReal<double>(p, n, d); break;
    case ZYNPP_TYPE_INT16: ToReal<std::int16_t>(p, n, d); break;
    case ZYNPP_TYPE_INT32: ToReal<std::int32_t>(p, n, d); break;
    case ZYNPP_TYPE_INT64: ToReal<std::int64_t>(p, n, d); break;
    case ZYNPP_TYPE_INT8: ToReal<std::uint8_t>(p, n, d); break;
    case ZYNPP_TYPE_UINT16: ToReal<std::uint16_t>(p, n, d); break;
    default: return 1;
  }
  // The type changes only after the pixels have, so a refused frame keeps a header that matches
  // its data.
  frame->header.dataType = ZYNPP_TYPE_FLOAT;
  if (frame->header.divisor > 1) frame->header.divisor = 1;
  return 0;
}
