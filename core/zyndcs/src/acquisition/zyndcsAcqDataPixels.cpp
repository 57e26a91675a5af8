// The data connection client: pixel rules, scaling of summed frames and the
// conversion of unsigned 16-bit pixels.
#include <cmath>
#include <cstring>

#include "zyn/core/zyndcsACQ_DATA.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppInt.h"

namespace {

// Data-type code of a FITS BITPIX as the receiver records it.
int TypeOfBitPix(int bitpix) {
  // Each value listed here comes back unchanged through BitPix; any other value gives 0.
  switch (bitpix) {
    case 16: return ZYNPP_TYPE_INT16;
    case 32: return ZYNPP_TYPE_INT32;
    case 64: return ZYNPP_TYPE_INT64;
    case -32: return ZYNPP_TYPE_FLOAT;
    case -16: return ZYNPP_TYPE_UINT16;
    case -64: return ZYNPP_TYPE_DOUBLE;
    default: return 0;
  }
}

// Adds 32768 modulo 65536 to `count` 16-bit pixels in place (the top bit
// flips); the buffer need not be aligned.
void Shift16(void* data, long long count) {
  auto* bytes = static_cast<unsigned char*>(data);
  for (long long i = 0; i < count; ++i) {
    uint16_t value = 0;
    std::memcpy(&value, bytes + 2 * i, sizeof value);
    // As a signed number the result is the old value less 32768: 0 becomes -32768, 32768 becomes 0
    // and 40000 becomes 7232.
    value = static_cast<uint16_t>(value ^ 0x8000u);
    std::memcpy(bytes + 2 * i, &value, sizeof value);
  }
}

}  // namespace

int zyndcsACQ_DATA::BitPix(int type) {
  switch (type) {
    case ZYNPP_TYPE_FLOAT: return -32;
    case ZYNPP_TYPE_DOUBLE: return -64;
    case ZYNPP_TYPE_INT16: return 16;
    case ZYNPP_TYPE_INT32: return 32;
    case ZYNPP_TYPE_INT64: return 64;
    case ZYNPP_TYPE_INT8: return 8;
    case ZYNPP_TYPE_UINT16: return -16;
    default: return 8;
  }
}

int zyndcsACQ_DATA::DatumSize() const {
  // Without a valid frame the size is 0, which also makes FrameSize 0; an unlisted type in a valid
  // frame counts as one byte per pixel.
  if (!Valid()) return 0;
  switch (DataType()) {
    case ZYNPP_TYPE_INT16:
    case ZYNPP_TYPE_UINT16: return 2;
    case ZYNPP_TYPE_FLOAT:
    case ZYNPP_TYPE_INT32: return 4;
    case ZYNPP_TYPE_DOUBLE:
    case ZYNPP_TYPE_INT64: return 8;
    default: return 1;
  }
}

long long zyndcsACQ_DATA::NumPix() const {
  // Both sides are widened before the product, so a large frame does not overflow a 32-bit int.
  return Valid() ? static_cast<long long>(NX()) * static_cast<long long>(NY()) : 0;
}

long long zyndcsACQ_DATA::FrameSize() const { return NumPix() * DatumSize(); }

double zyndcsACQ_DATA::ExpFactor() const {
  const double factor = header_.expFactor;
  // Small factors are returned as they are, since four decimals would spoil them: 0.00004 would
  // become 0.
  if (factor < 0.1) return factor;
  // Rounded in double: a 32-bit integer would overflow for large factors.
  return std::trunc(10000.0 * factor + 0.5) / 10000.0;
}

// Returns the library's own result code, so callers test it against 0. The error text is set here
// for all the overloads, which end up in this one.
int zyndcsACQ_DATA::Scale(zynpp_frame_t* frame) {
  const int result = scaleToReal != 0 ? zynppScale2Real(frame) : zynppScale(frame);
  if (result != 0) {
    SetErr(zynbFmt("cannot scale frame of data type %d (%d x %d pixels, buffer of %zu bytes)",
                   frame->header.dataType, frame->header.nx, frame->header.ny, frame->size));
  }
  return result;
}

// Wraps a bare buffer in a frame record. The type and divisor are read as input and written back
// after the scaling, also when it fails, so the caller has to look at the result before relying on
// them.
int zyndcsACQ_DATA::Scale(void* data, size_t size, int nx, int ny, int* type, int* divisor) {
  if (data == nullptr) {
    SetErr("invalid data buffer (NULL)");
    return Failure();
  }
  zynpp_frame_t frame;
  frame.header.dataType = *type;
  frame.header.nx = nx;
  frame.header.ny = ny;
  frame.header.divisor = *divisor;
  frame.data = data;
  frame.size = size;
  const int result = Scale(&frame);
  *type = frame.header.dataType;
  *divisor = frame.header.divisor;
  return result;
}

int zyndcsACQ_DATA::Scale(void* data, size_t size) {
  int type = DataType();
  int divisor = Divisor();
  const int result = Scale(data, size, NX(), NY(), &type, &divisor);
  // The header follows the result, so DataType and later size calculations describe the pixels as
  // they are now.
  header_.dataType = type;
  header_.divisor = divisor;
  return result;
}

int zyndcsACQ_DATA::Scale(void* data, size_t size, zyndcs_finfo_t* fi) {
  int type = TypeOfBitPix(fi->bitpix);
  // The starting divisor comes from the current frame header, not from the record, while type and
  // dimensions come from the record.
  int divisor = Divisor();
  const int result = Scale(data, size, fi->nx, fi->ny, &type, &divisor);
  if (result != 0) return result;  // the record keeps describing the pixels as they are
  fi->bitpix = BitPix(type);
  if (divisor != 0) {
    fi->divisor = divisor;
    // The scale undoes the divisor: a divisor of 4 gives a bscale of 0.25. A divisor of 0 means
    // none and is recorded as 1, which also avoids dividing by zero.
    fi->bscale = 1.0 / divisor;
  } else {
    fi->divisor = 1;
    fi->bscale = 1.0;
  }
  return result;
}

int zyndcsACQ_DATA::Cv16(void* data, size_t size) {
  if (DataType() != ZYNPP_TYPE_UINT16) return Success();
  const long long count = NumPix();
  // The check comes before any pixel is touched: 1024 x 1024 pixels need 2097152 bytes. A null
  // buffer passes only when there are no pixels to convert.
  if ((data == nullptr && count > 0) || static_cast<unsigned long long>(count) * 2 > size) {
    return Fail_(__LINE__, zynbFmt("buffer of %zu bytes is too small for %lld 16-bit pixels", size, count));
  }
  Shift16(data, count);
  // The new type makes a second call return at once; flipping the top bit again would restore the
  // unsigned values.
  header_.dataType = ZYNPP_TYPE_INT16;
  return Success();
}

int zyndcsACQ_DATA::Cv16(void* data, size_t size, zyndcs_finfo_t* fi) {
  if (fi->bitpix != -16) return Success();
  // Here the record alone decides type and dimensions, and header_ is left as it is. A zero or
  // negative dimension counts as no pixels.
  const long long count = fi->nx > 0 && fi->ny > 0 ? static_cast<long long>(fi->nx) * fi->ny : 0;
  if ((data == nullptr && count > 0) || static_cast<unsigned long long>(count) * 2 > size) {
    return Fail_(__LINE__, zynbFmt("buffer of %zu bytes is too small for %lld 16-bit pixels", size, count));
  }
  if (count > 0) Shift16(data, count);
  // As with the header's type in the other overload, this keeps a second call from flipping the
  // pixels back.
  fi->bitpix = 16;
  fi->bzero += 32768.0;
  return Success();
}
