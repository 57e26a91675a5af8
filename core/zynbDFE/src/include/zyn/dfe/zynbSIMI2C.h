// The serial bus of a simulated board behind its state register 0xC000: the
// slave devices the preamplifier and its reference converters put there.
//
// Write() takes each state word the bus master writes (bit 0 clock, bit 1
// data, bit 3 release: the master lets the data line float high) and decodes
// the line changes into start, repeated start and stop conditions, bits,
// bytes and acknowledgements. A word that changes both lines counts as a data
// change while the clock is low: a falling clock goes first, a rising one
// last. Read() answers what the master senses: bit 0 the clock, bit 1 the
// data line, bit 2 the data line again (the acknowledgement the master reads
// at the ninth clock; 0 = acknowledged).
//
// Devices (seven-bit addresses; 0x78-0x7F, the ten-bit and reserved forms,
// are not acknowledged):
// - 0x20-0x27, the preamplifier's registers: 16-bit words, low byte first;
//   each complete word written becomes the register's value, and reads send
//   the value's two bytes again and again.
// - every other address, among them the reference converters 0x10
//   (channels 1-4) and 0x2C (channels 5-8): the bytes of the last write
//   transaction (at most kMaxBytes), which reads send back in order, then
//   0xFF.
//
// Threads: none; driven by the simulator's register access.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <vector>

class zynbSIMI2C {
 public:
  static constexpr std::size_t kMaxBytes = 64;
  static constexpr std::size_t kMaxTransfers = 1024;

  // One addressed transfer as the slave saw it.
  struct Transfer {
    int device = 0;
    bool read = false;
    std::vector<unsigned char> bytes;  // data bytes (without the address)
  };

  void Write(int state);
  int Read() const;

  // The register value of word device 0x20-0x27; -1 while never written.
  int Word(int device) const;
  // The bytes of the last write to a byte device (empty: none).
  std::vector<unsigned char> Bytes(int device) const;
  // The last kMaxTransfers transfers, oldest first.
  const std::deque<Transfer>& Transfers() const { return transfers_; }
  void ClearTransfers() { transfers_.clear(); }

 private:
  enum class Mode { kIdle, kAddr, kRecv, kSend, kIgnore };

  static bool IsWordDevice(int device) { return device >= 0x20 && device <= 0x27; }
  bool Sda_() const { return masterSda_ && !slaveLow_; }
  void Condition_(bool rising);
  void ClockRise_();
  void ClockFall_();
  bool Received_(unsigned char byte);  // true: acknowledged
  unsigned char NextSendByte_();

  Mode mode_ = Mode::kIdle;
  Mode next_ = Mode::kIdle;  // after the acknowledgement clock
  bool scl_ = true;
  bool masterSda_ = true;
  bool slaveLow_ = false;
  int bits_ = 0;  // bits of the current byte clocked; 9 is the acknowledgement
  unsigned shift_ = 0;
  bool ack_ = false;
  bool masterAcked_ = true;
  unsigned char sending_ = 0xFF;
  std::size_t sendIndex_ = 0;
  int device_ = -1;
  std::vector<unsigned char> pending_;  // bytes of the current write
  std::map<int, int> words_;
  std::map<int, std::vector<unsigned char>> bytes_;
  std::deque<Transfer> transfers_;
};
