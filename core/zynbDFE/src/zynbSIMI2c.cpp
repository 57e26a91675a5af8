// The serial bus of a simulated board on register 0xC000: the byte protocol
// of its slave devices and the simulator's register access that drives it.
#include "zyn/dfe/zynbSIMI2C.h"

#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

namespace {

constexpr uint32_t kStateReg = 0xC000;
// Seven-bit addresses from here up get no acknowledge; each lower one is acknowledged, even if
// nothing was ever written to that device.
constexpr int kFirstReserved = 0x78;  // ten-bit heads and reserved addresses

}  // namespace

// ---- bytes ----

void zynbSIMI2C::Condition(bool /*stop*/) { device_ = -1; }

// Condition() sets device_ to -1 on a start and on a stop, so the next byte is taken as an
// address: 0xA1 selects device 0x50 for reading, 0xA0 for writing.
zynbSIMI2CLine::Answer zynbSIMI2C::Received(unsigned char byte) {
  if (device_ < 0) {
    const int device = byte >> 1;
    if (device >= kFirstReserved) return Answer::kNack;
    const bool read = (byte & 1) != 0;
    device_ = device;
    pending_.clear();
    sendIndex_ = 0;
    if (transfers_.size() >= kMaxTransfers) transfers_.pop_front();
    transfers_.push_back(Transfer{device, read, {}});
    return read ? Answer::kSend : Answer::kReceive;
  }
  // A data byte of a write.
  if (!transfers_.empty()) transfers_.back().bytes.push_back(byte);
  // Bytes past the limit are still acknowledged and logged in the transfer, but no longer stored.
  if (pending_.size() < kMaxBytes) pending_.push_back(byte);
  if (IsWordDevice(device_)) {
    // Low byte first: 0x34 then 0x12 stores 0x1234. An odd last byte changes nothing.
    if (pending_.size() % 2 == 0) words_[device_] = pending_[pending_.size() - 2] | pending_.back() << 8;
  } else {
    // The first data byte already replaces what an earlier write left; an address alone keeps it.
    bytes_[device_] = pending_;
  }
  return Answer::kReceive;
}

// A word device repeats its two bytes for as long as the master acknowledges. Missing data reads
// as 0xFF, which leaves the data line high.
unsigned char zynbSIMI2C::Sending() {
  const std::size_t i = sendIndex_++;
  unsigned char byte = 0xFF;
  if (IsWordDevice(device_)) {
    const int word = Word(device_);
    if (word >= 0) byte = static_cast<unsigned char>(i % 2 == 0 ? word & 0xFF : (word >> 8) & 0xFF);
  } else {
    const auto it = bytes_.find(device_);
    if (it != bytes_.end() && i < it->second.size()) byte = it->second[i];
  }
  if (!transfers_.empty()) transfers_.back().bytes.push_back(byte);
  return byte;
}

// Stored words are 0 to 0xFFFF, so -1 can only mean that none was written.
int zynbSIMI2C::Word(int device) const {
  const auto it = words_.find(device);
  return it != words_.end() ? it->second : -1;
}

std::vector<unsigned char> zynbSIMI2C::Bytes(int device) const {
  const auto it = bytes_.find(device);
  return it != bytes_.end() ? it->second : std::vector<unsigned char>{};
}

// ---- the simulator's state register ----

int zynbSIM::I2cRead_(uint32_t a, std::span<int> out) {
  if (a != kStateReg) return zynb_sim::kNotMine;
  return zynb_sim::ReadOne(out, i2c_.Read());
}

int zynbSIM::I2cWrite_(uint32_t a, std::span<const int> in) {
  if (a != kStateReg) return zynb_sim::kNotMine;
  // The line decoder compares this state with the last one and calls Received() and Sending() from
  // the clock edges it finds.
  i2c_.Write(in[0]);
  return zynb_sim::OneWord(in.size());
}
