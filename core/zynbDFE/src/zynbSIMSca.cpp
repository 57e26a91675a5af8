// The ASIC simulator: the register space of one Sidecar ASIC and the
// execution of its write and read packets.
#include <algorithm>
#include <new>

#include "zyn/dfe/zynbSCASIM.h"

namespace {

constexpr int kHeaderSingle = 0x8000;   // single-value write
constexpr int kHeader24Bit = 0x0001;    // 24-bit read; must be clear in a 24-bit block write
constexpr int kRegFlagged = 0x6900;     // bits 0 and 1 cannot both stay set
constexpr int kScaBusyBit = 0x2;           // bit 1 of 0x6900
constexpr uint32_t kCrcPoly = 0x8005;
constexpr int64_t k24BitBase = 0xE000;  // byte of 24-bit register 0 (4 x 0x7000 - 0xE000 = 0xE000)

}  // namespace

zynbSCASIM::zynbSCASIM(int id) : id_(id) { Init_(); }

// Without memory size_ is 0, so Has_ refuses each real access: writes are dropped, Get returns 0
// and reads get the one-word refusal.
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

// Only the registers and the busy countdown are cleared; the packet record and the CRC error count
// survive.
void zynbSCASIM::Reset() {
  std::fill(memory_.begin(), memory_.end(), 0);
  busyLeft_ = 0;
}

// Words missing from a short packet count as 0, so the decoders can index by the length the header
// claims.
int zynbSCASIM::At_(std::span<const int> packet, size_t index) { return index < packet.size() ? packet[index] : 0; }

bool zynbSCASIM::Has_(int64_t byte, int64_t bytes) const { return byte >= 0 && bytes >= 0 && byte + bytes <= size_; }

// Sign-extended: a stored 0xFFFF comes back as -1. There is no range check here, so callers must
// ask Has_ first.
int zynbSCASIM::Quantity16_(int64_t reg) const {
  const auto byte = static_cast<size_t>(2 * reg);
  return static_cast<int16_t>(memory_[byte] | (memory_[byte + 1] << 8));
}

// Low byte first, all four bytes; callers mask the top one off and must have checked the range.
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
  // Writing 2 or 3 stores 0 in both bits, writing 1 keeps bit 0. Bit 1 is therefore never in
  // memory; a read sees it only through BusyOverlay_.
  if (reg == kRegFlagged && (v & 0x2) != 0) v &= 0xFFFC;
  const auto byte = static_cast<size_t>(2 * reg);
  memory_[byte] = static_cast<uint8_t>(v);
  memory_[byte + 1] = static_cast<uint8_t>(v >> 8);
}

// Reads memory directly and unsigned, so it neither shows the busy bit nor uses up the countdown.
// Registers out of range give 0.
int zynbSCASIM::Get(int reg) const {
  if (reg >= 0 && reg < kFirst24Bit && Has_(2 * int64_t{reg}, 2)) return Quantity16_(reg) & 0xFFFF;
  if (reg >= kFirst24Bit && reg <= kLastRegister && Has_(4 * int64_t{reg} - k24BitBase, 4)) {
    return static_cast<int>(Word24_(reg) & 0xFFFFFF);
  }
  return 0;
}

int zynbSCASIM::CrcWord(std::span<const int> words) {
  // The packet as one bit stream, 17 bits per word (the marker bit, 1 for
  // the header, then bits 15..0), shifted through the CRC register most
  // significant bit first, with one zero bit to close.
  std::vector<uint8_t> bits;
  bits.reserve(words.size() * 17 + 1);
  for (size_t i = 0; i < words.size(); ++i) {
    const auto w = static_cast<uint32_t>(words[i]);
    bits.push_back(i == 0 ? 1 : static_cast<uint8_t>((w >> 16) & 1u));
    for (int b = 15; b >= 0; --b) bits.push_back(static_cast<uint8_t>((w >> b) & 1u));
  }
  uint32_t crc = 0xFFFF;
  if (!words.empty()) {
    bits.push_back(0);
    for (const uint8_t bit : bits) {
      const bool top = (crc & 0x8000u) != 0;
      crc = (crc << 1) & 0xFFFFu;
      // The polynomial is applied when the bit shifted out differs from the incoming one.
      if (top != (bit != 0)) crc ^= kCrcPoly;
    }
  } else {
    // The state after the closing zero bit alone: 0xFFFF shifts to 0xFFFE, and XOR with 0x8005
    // gives 0x7FFB. The result is then 0x8004.
    crc = 0x7FFB;
  }
  return static_cast<int>(~crc & 0xFFFFu);
}

void zynbSCASIM::Keep_(Packet packet) {
  if (record_.size() >= kRecordPackets) record_.pop_front();
  record_.push_back(std::move(packet));
}

// Covers the header, the address and the data before crcIndex. Both CRC words go into the record
// entry, so a refused packet can still be examined there.
bool zynbSCASIM::CheckCrc_(std::span<const int> packet, size_t crcIndex, Packet& entry) {
  std::vector<int> covered(crcIndex);
  for (size_t i = 0; i < crcIndex; ++i) covered[i] = At_(packet, i);
  entry.crcGiven = At_(packet, crcIndex) & 0xFFFF;
  entry.crcExpected = CrcWord(covered);
  entry.taken = entry.crcGiven == entry.crcExpected;
  if (!entry.taken) ++crcErrors_;
  return entry.taken;
}

// Returns 0 for a single write, which carries no CRC, and 1 for a block write, whose acknowledge
// is reply[0]. Every packet is recorded, refused ones too.
int zynbSCASIM::Write(std::span<const int> packet, std::span<int> reply) {
  if (!reply.empty()) reply[0] = 0;
  const int h = At_(packet, 0);
  const int a = At_(packet, 1);
  Packet entry;
  entry.reg = a;
  entry.words.assign(packet.begin(), packet.end());

  if ((h & kHeaderSingle) != 0) {
    entry.kind = Kind::kWriteOne;
    if (a < kFirst24Bit) {
      const int v = At_(packet, 2) & 0xFFFF;
      Set_(a, v);
      // Tests the value as sent, because Set_ has already dropped bit 1 from memory. Only a single
      // write starts the busy period; a block write over this register does not.
      if (a == kRegFlagged && (v & kScaBusyBit) != 0) busyLeft_ = busyReads_;
      entry.values = {v};
    } else {
      // The header's low byte carries bits 16 to 23: header 0x8012 with data 0x3456 stores
      // 0x123456.
      const uint32_t v = (static_cast<uint32_t>(h & 0xFF) << 16) | (static_cast<uint32_t>(At_(packet, 2)) & 0xFFFF);
      Store24_(a, v);
      entry.values = {static_cast<int>(v)};
    }
    Keep_(std::move(entry));
    return 0;
  }

  entry.kind = Kind::kWriteBlock;
  if (a < kFirst24Bit) {
    // Values that would reach the 24-bit area are dropped.
    const int m = (h & 0x1FF) + 1;
    // Header 0x0003 announces four values, which puts the CRC at index 6. Nothing is stored before
    // it matches.
    if (CheckCrc_(packet, static_cast<size_t>(2 + m), entry)) {
      for (int j = 0; j < m; ++j) {
        const int v = At_(packet, static_cast<size_t>(2 + j));
        entry.values.push_back(v & 0xFFFF);
        if (int64_t{a} + j < kFirst24Bit) Set_(a + j, v);
      }
    }
  } else if ((h & kHeader24Bit) == 0) {
    // Bits 1 to 8 hold the register count less one, and each register takes two words: header
    // 0x0006 means four registers with the CRC at index 10.
    const int m = ((h >> 1) & 0xFF) + 1;
    // A block running past the last register stores nothing, unlike a 16-bit block, which stores
    // the part that fits.
    if (CheckCrc_(packet, static_cast<size_t>(2 + 2 * m), entry) && int64_t{a} + m - 1 <= kLastRegister) {
      for (int j = 0; j < m; ++j) {
        const auto hi = static_cast<uint32_t>(At_(packet, static_cast<size_t>(2 + 2 * j))) & 0xFF;
        const auto lo = static_cast<uint32_t>(At_(packet, static_cast<size_t>(3 + 2 * j))) & 0xFFFF;
        Store24_(a + j, (hi << 16) | lo);
        entry.values.push_back(static_cast<int>((hi << 16) | lo));
      }
    }
  } else {
    // Refused before any CRC check, so crcErrors_ does not count it.
    entry.taken = false;  // a 24-bit block count is always even
  }
  if (!entry.taken && !reply.empty() && entry.crcGiven != entry.crcExpected) reply[0] = kAckCrcError;
  Keep_(std::move(entry));
  return 1;
}

// Bit 1 of 0x6900 while a test-set busy period lasts, when a read of `m`
// 16-bit registers from `first` covers it.
int zynbSCASIM::BusyOverlay_(int64_t first, int m) {
  // Only reads that cover 0x6900 count down: with two left, two such reads see the bit and the
  // third does not.
  if (busyLeft_ <= 0 || kRegFlagged < first || kRegFlagged >= first + m) return 0;
  --busyLeft_;
  return kScaBusyBit;
}

// Returns the number of reply words. A refused read gives one word, 0, and is still recorded; an
// empty reply buffer returns 0 and leaves no record.
int zynbSCASIM::Read(std::span<const int> packet, std::span<int> reply) {
  if (reply.empty()) return 0;
  reply[0] = 0;
  const int h = At_(packet, 0);
  const int a = At_(packet, 1);
  const int c = At_(packet, 2) & 0x1FF;
  const int header = id_ << 9;
  Packet entry;
  entry.kind = Kind::kRead;
  entry.reg = a;
  entry.words.assign(packet.begin(), packet.end());
  // Moves the entry away, so its values must be filled in before this is called.
  const auto answered = [&](int n) {
    Keep_(std::move(entry));
    return n;
  };

  if ((h & kHeader24Bit) == 0) {
    const int m = c + 1;
    // Room for m + 3 words is required even for a single register, whose answer takes only three.
    // The check comes before BusyOverlay_, so a refused read does not use up a busy read.
    if (!Has_(2 * int64_t{a}, 2 * int64_t{m}) || reply.size() < static_cast<size_t>(m + 3)) return answered(1);
    // Asked once per packet, since each call lowers the countdown while value() runs more than
    // once per register.
    const int busy = BusyOverlay_(a, m);
    const auto value = [&](int i) {
      const int64_t reg = int64_t{a} + i;
      return Quantity16_(reg) | (reg == kRegFlagged ? busy : 0);
    };
    // The record keeps the values unsigned, while the reply carries them sign-extended.
    for (int i = 0; i < m; ++i) entry.values.push_back(value(i) & 0xFFFF);
    if (c == 0) {
      reply[0] = header | 0x8000;
      reply[1] = a;
      reply[2] = value(0);
      return answered(3);
    }
    // A block answer is the header with the count less one, the address, m values and a closing 0,
    // so c + 4 equals m + 3 words.
    reply[0] = header | c;
    reply[1] = a;
    for (int i = 0; i < m; ++i) reply[static_cast<size_t>(2 + i)] = value(i);
    reply[static_cast<size_t>(m + 2)] = 0;
    return answered(c + 4);
  }

  if ((At_(packet, 2) & 1) != 0) return answered(1);  // a 24-bit count is always even
  // The count field is twice the register count less one: 6 asks for four registers and gives 11
  // reply words.
  const int m = (c >> 1) + 1;
  if (!Has_(4 * int64_t{a} - k24BitBase, 4 * int64_t{m}) || reply.size() < static_cast<size_t>(2 * m + 3)) {
    return answered(1);
  }
  for (int j = 0; j < m; ++j) entry.values.push_back(static_cast<int>(Word24_(int64_t{a} + j) & 0xFFFFFF));
  if (m == 1) {
    const uint32_t word = Word24_(a);
    // A single register fits in three words because its high byte travels in the header: with id
    // 0, 0x123456 answers 0x112, the address and 0x3456.
    reply[0] = header | 0x100 | static_cast<int>((word >> 16) & 0xFF);
    reply[1] = a;
    reply[2] = static_cast<int>(word & 0xFFFF);
    return answered(3);
  }
  reply[0] = header | 0x4000 | c;
  reply[1] = a;
  for (int j = 0; j < m; ++j) {
    const uint32_t word = Word24_(int64_t{a} + j);
    // High byte first, then the low 16 bits, the same order Write takes them in.
    reply[static_cast<size_t>(2 + 2 * j)] = static_cast<int>((word >> 16) & 0xFF);
    reply[static_cast<size_t>(3 + 2 * j)] = static_cast<int>(word & 0xFFFF);
  }
  reply[static_cast<size_t>(2 * m + 2)] = 0;
  return answered(2 * m + 3);
}
