// The register space of one simulated Sidecar ASIC and the execution of the
// ASIC packets that a board simulator queues for it.
//
// Register space (little-endian bytes): 16-bit register a (0x0000-0x6FFF) is
// the 2-byte quantity at byte 2a; 24-bit register a (0x7000-0xFFFF) is the
// 4-byte word at byte 4a - 0xE000, of which bits 0-23 are used. The two areas
// fill the 204800-byte memory exactly.
//
// Packets (one 32-bit word per element): word 0 the header, word 1 the ASIC
// register, then the data words or, for a read, the count word. Words that a
// packet would need beyond the given span read as 0. Answers go to `reply`,
// which must hold kMaxAnswer words (the largest answer).
//
// No time, no thread, no lock: every call answers at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class zynbSCASIM {
 public:
  static constexpr int kMemoryBytes = 204800;  // 0x32000
  static constexpr int kFirst24Bit = 0x7000;
  static constexpr int kLastRegister = 0xFFFF;
  static constexpr int kMaxAnswer = 515;

  // Stores the id (which goes into every answer header) and allocates the
  // memory; Size() is 0 when that failed.
  explicit zynbSCASIM(int id);
  zynbSCASIM(const zynbSCASIM&) = delete;
  zynbSCASIM& operator=(const zynbSCASIM&) = delete;
  virtual ~zynbSCASIM() = default;

  // Zeros the memory.
  void Reset();
  // Executes a write packet: reply[0] = 0; returns the answer words (0 for a
  // single-value write, 1 for a block write).
  int Write(std::span<const int> packet, std::span<int> reply);
  // Executes a read packet; returns the answer words (1 for a refused read
  // or one that would reach outside the memory).
  int Read(std::span<const int> packet, std::span<int> reply);
  // Stores one 16-bit register (only below 0x7000); register 0x6900 written
  // with bit 1 set keeps bits 0 and 1 clear.
  void Set_(int reg, int value);

  // ---- inspection ----
  int Size() const { return size_; }
  int Id() const { return id_; }
  // A register's value (16-bit area zero-extended, 24-bit area bits 0-23);
  // 0 outside the memory.
  int Get(int reg) const;

 private:
  void Init_();
  bool Has_(int64_t byte, int64_t bytes) const;
  int Quantity16_(int64_t reg) const;  // sign-extended
  uint32_t Word24_(int64_t reg) const;
  void Store24_(int64_t reg, uint32_t value);
  static int At_(std::span<const int> packet, size_t index);

  std::vector<uint8_t> memory_;
  int size_ = 0;
  int id_ = 0;
};
