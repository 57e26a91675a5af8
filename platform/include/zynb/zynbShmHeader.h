// The 384-byte header in front of every exported frame buffer.
//
// An exporter puts each frame buffer into a System V shared-memory segment of
// its own: this header at offset 0, the pixels from offset kShmHeaderSize on.
// All fields are 32-bit integers in the exporter's host byte order; a reader
// on the same host reads them as they are. The pixels follow in the order
// that `byteOrder` states (0 big-endian, 1 little-endian).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

constexpr size_t kShmHeaderSize = 384;

struct zynb_shmhdr_t {
  int32_t semId = -1;         // the buffer's two-semaphore set (-1: used without locking)
  int32_t reserved4 = 0;
  int32_t publication = 0;    // registry counter of this publication (0: never published)
  int32_t reserved12 = 0;
  int32_t frameType = 0;      // frame-type bit
  int32_t bitpix = 8;         // FITS BITPIX of the pixels; -16 marks unsigned 16-bit pixels
  int32_t startX = 0;         // window start, counted from 0
  int32_t startY = 0;
  int32_t nx = 0;             // width and height in pixels
  int32_t ny = 0;
  int32_t byteOrder = 1;      // 0 big-endian pixels, 1 little-endian
  int32_t nextLocked = 0;     // 1: the exporter held the next buffer when it published this one
  int32_t reserved48 = 0;
  int32_t frameCounter = 0;
  int32_t frameCounter0 = 0;  // the acquisition's second (initial) frame counter
  int32_t typeValue = 0;      // per-frame-type sequence number
  int32_t divisor = 1;        // frames averaged into this one
  int32_t setupFlag = 0;      // 1: taken with the current setup
  std::array<int32_t, 78> reserved72{};

  // Pixel bytes that the header describes (|BITPIX| / 8 x nx x ny; 0 for
  // a negative size).
  uint64_t DataBytes() const {
    if (nx <= 0 || ny <= 0) return 0;
    return static_cast<uint64_t>(std::abs(bitpix) / 8) * static_cast<uint64_t>(nx) * static_cast<uint64_t>(ny);
  }
};

static_assert(sizeof(zynb_shmhdr_t) == kShmHeaderSize, "the buffer header is 384 bytes");
static_assert(offsetof(zynb_shmhdr_t, publication) == 8);
static_assert(offsetof(zynb_shmhdr_t, frameType) == 16);
static_assert(offsetof(zynb_shmhdr_t, byteOrder) == 40);
static_assert(offsetof(zynb_shmhdr_t, frameCounter) == 52);
static_assert(offsetof(zynb_shmhdr_t, setupFlag) == 68);
