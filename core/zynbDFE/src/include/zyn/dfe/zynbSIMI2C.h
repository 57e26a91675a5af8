// The serial bus of a simulated board behind its state register 0xC000: the
// slave devices the preamplifier and its reference converters put there.
//
// The base (zynbSIMI2CLine.h) decodes the lines that Write() and Read()
// carry; this class holds the devices and answers their bytes.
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

#include "zyn/dfe/zynbSIMI2CLine.h"

class zynbSIMI2C : public zynbSIMI2CLine {
 public:
  static constexpr std::size_t kMaxBytes = 64;
  static constexpr std::size_t kMaxTransfers = 1024;

  // One addressed transfer as the slave saw it.
  struct Transfer {
    int device = 0;
    bool read = false;
    std::vector<unsigned char> bytes;  // data bytes (without the address)
  };

  // The register value of word device 0x20-0x27; -1 while never written.
  int Word(int device) const;
  // The bytes of the last write to a byte device (empty: none).
  std::vector<unsigned char> Bytes(int device) const;
  // The last kMaxTransfers transfers, oldest first.
  const std::deque<Transfer>& Transfers() const { return transfers_; }
  void ClearTransfers() { transfers_.clear(); }

 protected:
  void Condition(bool stop) override;
  Answer Received(unsigned char byte) override;
  unsigned char Sending() override;

 private:
  static bool IsWordDevice(int device) { return device >= 0x20 && device <= 0x27; }

  std::size_t sendIndex_ = 0;
  int device_ = -1;  // the addressed device; -1: the address byte comes next
  std::vector<unsigned char> pending_;  // bytes of the current write
  std::map<int, int> words_;
  std::map<int, std::vector<unsigned char>> bytes_;
  std::deque<Transfer> transfers_;
};
