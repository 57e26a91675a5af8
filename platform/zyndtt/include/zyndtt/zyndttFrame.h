// How the gateway framework turns an exported frame into display-buffer
// pixels: the pixel-type code of its BITPIX, and a copy into host byte order.
#pragma once

#include <cstddef>
#include <cstdint>

// Pixel-type code (zyndttPUBLISH.h) of a FITS BITPIX: 8 -> 6, 16 -> 3,
// -16 (unsigned 16-bit) -> 7, 32 -> 4, 64 -> 5, -32 -> 1, -64 -> 2; any
// other value -> 0 (bytes).
int zyndttPixelTypeOfBitpix(int bitpix);

// Byte order of the host as the frame headers write it: 1 little-endian,
// 0 big-endian.
int zyndttHostByteOrder();

// Copies `bytes` bytes of pixels of `pixelBytes` bytes each from `from`
// (in byte order `fromOrder`) to `to` in the host's byte order.
void zyndttCopyToHost(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes, int pixelBytes, int fromOrder);
