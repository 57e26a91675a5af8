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
// Block writes (header bit 15 clear) carry a CRC word behind their data:
// the inverted CRC16 (polynomial 0x8005, initial 0xFFFF, 17 bits per word
// with a marker bit, one closing step) of the header, register and data
// words. A block whose CRC word differs changes no register, answers a
// non-zero acknowledgement word and counts as a CRC error.
//
// Record: every executed packet is kept (the last kRecordPackets), with its
// words, kind, register and values, and for block writes the CRC given, the
// CRC expected and whether the block was taken.
//
// No time, no thread, no lock: every call answers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
  static constexpr std::size_t kRecordPackets = 1024;  // a whole busy poll fits
  static constexpr int kAckCrcError = 0xBAD;  // acknowledgement of a refused block

  enum class Kind { kWriteOne, kWriteBlock, kRead };
  struct Packet {
    Kind kind = Kind::kWriteOne;
    int reg = 0;
    std::vector<int> words;   // the packet as executed
    std::vector<int> values;  // values written, or answered by a read
    int crcGiven = 0;         // block writes: the CRC word of the packet
    int crcExpected = 0;      // block writes: the CRC word it should carry
    bool taken = true;        // false: a block refused for its CRC
  };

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

  // ---- test settings and inspection ----
  // After a write of a value with bit 1 set to 0x6900, bit 1 of 0x6900 reads
  // as set for the next `reads` reads (0: never).
  void BusyReads(int reads) { busyReads_ = reads < 0 ? 0 : reads; }
  const std::deque<Packet>& Record() const { return record_; }
  void ClearRecord() { record_.clear(); }
  int CrcErrors() const { return crcErrors_; }
  // The CRC word (inverted CRC16) that words[0..m-1] must be followed by.
  static int CrcWord(std::span<const int> words);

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

  void Keep_(Packet packet);
  bool CheckCrc_(std::span<const int> packet, size_t crcIndex, Packet& entry);
  int BusyOverlay_(int64_t first, int m);

  std::vector<uint8_t> memory_;
  std::deque<Packet> record_;
  int crcErrors_ = 0;
  int busyReads_ = 0;
  int busyLeft_ = 0;
  int size_ = 0;
  int id_ = 0;
};
