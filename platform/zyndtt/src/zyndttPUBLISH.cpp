/*
 * Keeps display buffers in memory and tracks which one was published last. Configure sizes buffer
 * 0 from the pixel type already set in its record, the caller fills it, and Publish notes its
 * index and counts it. Shutdown frees the pixels but keeps the records, so Configure can allocate
 * again.
 */
#include "zyndtt/zyndttPUBLISH.h"

#include <algorithm>
#include <new>

#include "zynb/zynbEndian.h"

int zyndttBytesPerPixel(int type) {
  switch (type) {
    case kZyndttPixelFloat:
    case kZyndttPixelInt32:
      return 4;
    case kZyndttPixelDouble:
    case kZyndttPixelInt64:
      return 8;
    case kZyndttPixelInt16:
    case kZyndttPixelUInt16:
      return 2;
    default:
      return 1;
  }
}

zyndttPUBLISH::zyndttPUBLISH(int nbuf) : buffers_(static_cast<std::size_t>(std::clamp(nbuf, 0, kMaxBuffers))) {
  ClassName("zyndttPUBLISH");
  for (auto& record : buffers_) record.byteOrder = zynbEndian() == 1 ? 0 : 1;
}

zyndttPUBLISH::~zyndttPUBLISH() = default;

int zyndttPUBLISH::AllocBuffer(int i, std::size_t bytes) {
  if (i < 0 || i >= NumBuf()) return ErrMsg("no display buffer %d (the publisher has %d)", i, NumBuf());
  try {
    Buffer(i).data.assign(bytes, 0);
    // Returns spare capacity, since assign alone would keep the memory of an earlier, larger
    // frame.
    Buffer(i).data.shrink_to_fit();
    return 0;
  } catch (const std::bad_alloc&) {
    FreeBuffer(i);
    return ErrMsg("allocation error");
  }
}

void zyndttPUBLISH::FreeBuffer(int i) {
  if (i < 0 || i >= NumBuf()) return;
  // Swapping with an empty vector releases the memory; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(Buffer(i).data);
}

int zyndttPUBLISH::Configure(const char* /*name*/, int nx, int ny) {
  if (NumBuf() < 1) return ErrMsg("no display buffers available");
  zyndtt_dispbuf_t& record = Buffer(0);
  // Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than a 32-bit int holds. A
  // product of zero or less asks for 0 bytes, which frees the buffer and still succeeds.
  const long long pixels = static_cast<long long>(nx) * ny;
  if (AllocBuffer(0, pixels > 0 ? static_cast<std::size_t>(pixels) * zyndttBytesPerPixel(record.type) : 0) != 0) {
    return Failure();
  }
  record.nx = nx;
  record.ny = ny;
  return Success();
}

void zyndttPUBLISH::Shutdown() {
  for (int i = 0; i < NumBuf(); ++i) FreeBuffer(i);
  idxOut_ = -1;
}

int zyndttPUBLISH::IdxOut() { return idxOut_; }
// Buffer 0 is the one the main loop fills, so its Publish(IdxIn()) names that buffer.
int zyndttPUBLISH::IdxIn() { return 0; }
int zyndttPUBLISH::Locked(int) { return 0; }
int zyndttPUBLISH::Lock(int) { return 0; }
int zyndttPUBLISH::TryLock(int) { return 0; }
int zyndttPUBLISH::Unlock(int) { return 0; }
int zyndttPUBLISH::Wait(int) { return 0; }

int zyndttPUBLISH::Publish(int idx) {
  idxOut_ = idx;
  ++published_;
  return Success();
}

void zyndttPUBLISH::Invalidate(int) {}
