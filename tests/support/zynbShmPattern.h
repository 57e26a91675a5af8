// The test pattern of exported frames: pixel i of frame f holds 31 f + i,
// cut to the pixel size of the frame's BITPIX, in the byte order its header
// states. Readers compare what they receive with the same pattern.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zynb/zynbShmHeader.h"

inline std::uint64_t zynbShmPatternValue(long frame, std::uint64_t pixel) {
  return static_cast<std::uint64_t>(31 * frame) + pixel;
}

// The pixel bytes of frame `frame` for `header` (size, BITPIX, byte order).
inline std::vector<std::uint8_t> zynbShmPattern(const zynb_shmhdr_t& header, long frame) {
  const std::size_t pixelBytes = static_cast<std::size_t>(std::abs(header.bitpix) / 8);
  std::vector<std::uint8_t> bytes(header.DataBytes());
  for (std::size_t i = 0; pixelBytes > 0 && i < bytes.size() / pixelBytes; ++i) {
    const std::uint64_t value = zynbShmPatternValue(frame, i);
    for (std::size_t b = 0; b < pixelBytes; ++b) {
      const std::size_t at = header.byteOrder == 1 ? b : pixelBytes - 1 - b;
      bytes[i * pixelBytes + at] = static_cast<std::uint8_t>(value >> (8 * b));
    }
  }
  return bytes;
}
