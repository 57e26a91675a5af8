// Test kit: a minimal FITS primary HDU written byte by byte (header cards,
// big-endian pixels), for the readers of calibration frames. Independent of
// the product's FITS writer, so a reader is never checked against its own
// conventions.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zynbfitskit {

inline std::string Card(const std::string& key, const std::string& value) {
  std::string card = key;
  card.resize(8, ' ');
  card += "= ";
  std::string v = value;
  if (v.size() < 20) v = std::string(20 - v.size(), ' ') + v;
  card += v;
  card.resize(80, ' ');
  return card;
}

// A header with SIMPLE, BITPIX, NAXIS and the axes given, padded to 2880.
inline std::string Header(int bitpix, const std::vector<long long>& axes, int naxis = -1) {
  std::string h = Card("SIMPLE", "T") + Card("BITPIX", std::to_string(bitpix)) +
                  Card("NAXIS", std::to_string(naxis >= 0 ? naxis : static_cast<int>(axes.size())));
  for (size_t i = 0; i < axes.size(); ++i) h += Card("NAXIS" + std::to_string(i + 1), std::to_string(axes[i]));
  std::string end = "END";
  end.resize(80, ' ');
  h += end;
  h.resize((h.size() + 2879) / 2880 * 2880, ' ');
  return h;
}

// Values as big-endian elements of `width` bytes from host-order bytes.
inline std::string BigEndian(const void* host, size_t bytes, size_t width) {
  std::string out(static_cast<const char*>(host), bytes);
  for (size_t at = 0; at + width <= bytes; at += width)
    for (size_t i = 0, j = width - 1; i < j; ++i, --j) std::swap(out[at + i], out[at + j]);
  return out;
}

// A whole file: header plus the padded data of `host` values of `width`.
inline std::string File(int bitpix, long long nx, long long ny, const void* host, size_t bytes) {
  std::string data = BigEndian(host, bytes, static_cast<size_t>(bitpix < 0 ? -bitpix : bitpix) / 8);
  data.resize((data.size() + 2879) / 2880 * 2880, '\0');
  return Header(bitpix, {nx, ny}) + data;
}

// FNV-1a 64, as the simulated process reports its uploads.
inline uint64_t Fnv(const void* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<const uint8_t*>(p)[i];
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace zynbfitskit
