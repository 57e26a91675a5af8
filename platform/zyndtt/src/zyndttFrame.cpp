/*
 * Converts exported frames to the pixel types and byte order that display buffers use. The swap
 * width follows from the pixel size, and pixels already in host order, or one byte wide, are
 * copied as they are.
 */
#include "zyndtt/zyndttFrame.h"

#include <cstring>

#include "zyndtt/zyndttPUBLISH.h"
#include "zynb/zynbEndian.h"

int zyndttPixelTypeOfBitpix(int bitpix) {
  switch (bitpix) {
    case 8: return kZyndttPixelUInt8;
    case 16: return kZyndttPixelInt16;
    case -16: return kZyndttPixelUInt16;
    case 32: return kZyndttPixelInt32;
    case 64: return kZyndttPixelInt64;
    case -32: return kZyndttPixelFloat;
    case -64: return kZyndttPixelDouble;
    default: return kZyndttPixelByte;
  }
}

// zynbEndian gives 1 for a big-endian host, while frame headers write that order as 0, hence the
// inversion.
int zyndttHostByteOrder() { return zynbEndian() == 1 ? 0 : 1; }

namespace {

// Reverses the bytes of each `Word`-sized pixel; the loop vectorises.
template <typename Word, Word (*Swap)(Word)>
void CopySwapped(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    Word word;
    // Going through memcpy lets pixels start at any address; a cast pointer would need aligned
    // data.
    std::memcpy(&word, from + i * sizeof(Word), sizeof(Word));
    word = Swap(word);
    std::memcpy(to + i * sizeof(Word), &word, sizeof(Word));
  }
}

std::uint16_t Swap16(std::uint16_t w) { return __builtin_bswap16(w); }
std::uint32_t Swap32(std::uint32_t w) { return __builtin_bswap32(w); }
std::uint64_t Swap64(std::uint64_t w) { return __builtin_bswap64(w); }

}  // namespace

void zyndttCopyToHost(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes, int pixelBytes, int fromOrder) {
  // Keeps memcpy from being called with the null pointers that empty buffers may give.
  if (bytes == 0) return;
  if (fromOrder == zyndttHostByteOrder() || pixelBytes <= 1) {
    std::memcpy(to, from, bytes);
    return;
  }
  // Whole pixels only: 7 bytes of 2-byte pixels give a count of 3, and the last byte is not
  // written.
  const std::size_t count = bytes / static_cast<std::size_t>(pixelBytes);
  switch (pixelBytes) {
    case 2: CopySwapped<std::uint16_t, Swap16>(from, to, count); break;
    case 4: CopySwapped<std::uint32_t, Swap32>(from, to, count); break;
    default: CopySwapped<std::uint64_t, Swap64>(from, to, count); break;
  }
}
