// The ASIC simulator: the register space of one Sidecar ASIC and the
// execution of its write and read packets.
#include <algorithm>
#include <new>

#include "zyn/dfe/zynbSCASIM.h"

namespace {

constexpr int kHeaderSingle = 0x8000;   // single-value write
constexpr int kHeader24Bit = 0x0001;    // 24-bit read; must be clear in a 24-bit block write
constexpr int kRegFlagged = 0x6900;     // bits 0 and 1 cannot both stay set
constexpr int64_t k24BitBase = 0xE000;  // byte of 24-bit register 0 (4 x 0x7000 - 0xE000 = 0xE000)

}  // namespace

zynbSCASIM::zynbSCASIM(int id) : id_(id) { Init_(); }

void zynbSCASIM::Init_() {
  size_ = kMemoryBytes;
  try {
    memory_.assign(static_cast<size_t>(size_), 0);
  } catch (const std::bad_alloc&) {
    memory_.clear();
    size_ = 0;
  }
  Reset();
}

void zynbSCASIM::Reset() { std::fill(memory_.begin(), memory_.end(), 0); }

int zynbSCASIM::At_(std::span<const int> packet, size_t index) { return index < packet.size() ? packet[index] : 0; }

bool zynbSCASIM::Has_(int64_t byte, int64_t bytes) const { return byte >= 0 && bytes >= 0 && byte + bytes <= size_; }

int zynbSCASIM::Quantity16_(int64_t reg) const {
  const auto byte = static_cast<size_t>(2 * reg);
  return static_cast<int16_t>(memory_[byte] | (memory_[byte + 1] << 8));
}

uint32_t zynbSCASIM::Word24_(int64_t reg) const {
  const auto byte = static_cast<size_t>(4 * reg - k24BitBase);
  return memory_[byte] | (memory_[byte + 1] << 8) | (memory_[byte + 2] << 16) |
         (static_cast<uint32_t>(memory_[byte + 3]) << 24);
}

void zynbSCASIM::Store24_(int64_t reg, uint32_t value) {
  const int64_t byte = 4 * reg - k24BitBase;
  if (reg < kFirst24Bit || reg > kLastRegister || !Has_(byte, 4)) return;
  for (size_t i = 0; i < 4; ++i) memory_[static_cast<size_t>(byte) + i] = static_cast<uint8_t>(value >> (8 * i));
}

void zynbSCASIM::Set_(int reg, int value) {
  if (reg < 0 || reg >= kFirst24Bit || !Has_(2 * int64_t{reg}, 2)) return;
  int v = value & 0xFFFF;
  if (reg == kRegFlagged && (v & 0x2) != 0) v &= 0xFFFC;
  const auto byte = static_cast<size_t>(2 * reg);
  memory_[byte] = static_cast<uint8_t>(v);
  memory_[byte + 1] = static_cast<uint8_t>(v >> 8);
}

int zynbSCASIM::Get(int reg) const {
  if (reg >= 0 && reg < kFirst24Bit && Has_(2 * int64_t{reg}, 2)) return Quantity16_(reg) & 0xFFFF;
  if (reg >= kFirst24Bit && reg <= kLastRegister && Has_(4 * int64_t{reg} - k24BitBase, 4)) {
    return static_cast<int>(Word24_(reg) & 0xFFFFFF);
  }
  return 0;
}

int zynbSCASIM::Write(std::span<const int> packet, std::span<int> reply) {
  if (!reply.empty()) reply[0] = 0;
  const int h = At_(packet, 0);
  const int a = At_(packet, 1);

  if (a < kFirst24Bit) {
    if ((h & kHeaderSingle) != 0) {
      Set_(a, At_(packet, 2));
      return 0;
    }
    // A block; values that would reach the 24-bit area are dropped, and the
    // CRC word behind the data is not examined.
    const int m = (h & 0x1FF) + 1;
    for (int j = 0; j < m; ++j) {
      if (int64_t{a} + j < kFirst24Bit) Set_(a + j, At_(packet, static_cast<size_t>(2 + j)));
    }
    return 1;
  }

  if ((h & kHeaderSingle) != 0) {
    Store24_(a, (static_cast<uint32_t>(h & 0xFF) << 16) | (static_cast<uint32_t>(At_(packet, 2)) & 0xFFFF));
    return 0;
  }
  if ((h & kHeader24Bit) == 0) {
    const int m = ((h >> 1) & 0xFF) + 1;
    if (int64_t{a} + m - 1 <= kLastRegister) {
      for (int j = 0; j < m; ++j) {
        const auto hi = static_cast<uint32_t>(At_(packet, static_cast<size_t>(2 + 2 * j))) & 0xFF;
        const auto lo = static_cast<uint32_t>(At_(packet, static_cast<size_t>(3 + 2 * j))) & 0xFFFF;
        Store24_(a + j, (hi << 16) | lo);
      }
    }
  }
  return 1;
}

int zynbSCASIM::Read(std::span<const int> packet, std::span<int> reply) {
  if (reply.empty()) return 0;
  reply[0] = 0;
  const int h = At_(packet, 0);
  const int a = At_(packet, 1);
  const int c = At_(packet, 2) & 0x1FF;
  const int header = id_ << 9;

  if ((h & kHeader24Bit) == 0) {
    const int m = c + 1;
    if (!Has_(2 * int64_t{a}, 2 * int64_t{m}) || reply.size() < static_cast<size_t>(m + 3)) return 1;
    if (c == 0) {
      reply[0] = header | 0x8000;
      reply[1] = a;
      reply[2] = Quantity16_(a);
      return 3;
    }
    reply[0] = header | c;
    reply[1] = a;
    for (int i = 0; i < m; ++i) reply[static_cast<size_t>(2 + i)] = Quantity16_(int64_t{a} + i);
    reply[static_cast<size_t>(m + 2)] = 0;
    return c + 4;
  }

  if ((At_(packet, 2) & 1) != 0) return 1;  // a 24-bit count is always even
  const int m = (c >> 1) + 1;
  if (!Has_(4 * int64_t{a} - k24BitBase, 4 * int64_t{m}) || reply.size() < static_cast<size_t>(2 * m + 3)) return 1;
  if (m == 1) {
    const uint32_t word = Word24_(a);
    reply[0] = header | 0x100 | static_cast<int>((word >> 16) & 0xFF);
    reply[1] = a;
    reply[2] = static_cast<int>(word & 0xFFFF);
    return 3;
  }
  reply[0] = header | 0x4000 | c;
  reply[1] = a;
  for (int j = 0; j < m; ++j) {
    const uint32_t word = Word24_(int64_t{a} + j);
    reply[static_cast<size_t>(2 + 2 * j)] = static_cast<int>((word >> 16) & 0xFF);
    reply[static_cast<size_t>(3 + 2 * j)] = static_cast<int>(word & 0xFFFF);
  }
  reply[static_cast<size_t>(2 * m + 2)] = 0;
  return 2 * m + 3;
}
