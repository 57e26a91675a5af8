// Pixels in the form FITS stores them: big-endian, and unsigned 16-bit
// values as signed ones less 32768 (read back through BZERO 32768). Shared
// by the receiver, which turns a frame into that form in place before it
// is stored, and by the layout writers, which convert while they write.
//
// Each function makes one pass over `count` pixels of any alignment and is
// written so that the compiler can vectorise it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// FITS 16-bit integers from unsigned 16-bit pixels in host order:
// (v - 32768) mod 65536, big-endian. `out` may be `in` (in place).
inline void zyndcsFitsFromUnsigned16(uint8_t* out, const uint8_t* in, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint16_t v;
    std::memcpy(&v, in + 2 * i, sizeof v);
    v = static_cast<uint16_t>(v ^ 0x8000u);
    if constexpr (std::endian::native == std::endian::little) v = static_cast<uint16_t>((v << 8) | (v >> 8));
    std::memcpy(out + 2 * i, &v, sizeof v);
  }
}

// The same as a copy of `bytes` bytes (the stream writer's copy form).
inline void zyndcsFitsFromUnsigned16Copy(uint8_t* out, const uint8_t* in, size_t bytes) {
  zyndcsFitsFromUnsigned16(out, in, bytes / 2);
}

// Host-order pixels of `bytesPerPixel` bytes (2, 4 or 8) made big-endian in
// place; any other size, and a big-endian host, leave them as they are.
inline void zyndcsFitsBigEndian(uint8_t* data, size_t count, size_t bytesPerPixel) {
  if constexpr (std::endian::native != std::endian::little) return;
  auto swap = [&](auto zero, auto reverse) {
    for (size_t i = 0; i < count; ++i) {
      decltype(zero) v;
      std::memcpy(&v, data + sizeof v * i, sizeof v);
      v = reverse(v);
      std::memcpy(data + sizeof v * i, &v, sizeof v);
    }
  };
  switch (bytesPerPixel) {
    case 2: swap(uint16_t{}, [](uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }); break;
    case 4: swap(uint32_t{}, [](uint32_t v) { return __builtin_bswap32(v); }); break;
    case 8: swap(uint64_t{}, [](uint64_t v) { return __builtin_bswap64(v); }); break;
    default: break;
  }
}
