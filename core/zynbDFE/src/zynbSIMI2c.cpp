// The serial bus of a simulated board on register 0xC000: the line decoding,
// the byte protocol of its slave devices, and the simulator's register
// access that drives it.
#include "zyn/dfe/zynbSIMI2C.h"

#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

using namespace zynb_sim;

namespace {

constexpr uint32_t kStateReg = 0xC000;
constexpr int kFirstReserved = 0x78;  // ten-bit heads and reserved addresses

}  // namespace

// ---- line decoding ----

void zynbSIMI2C::Write(int state) {
  const bool scl = (state & 1) != 0;
  const bool sda = (state & 2) != 0 || (state & 8) != 0;
  if (!scl && scl_) {
    scl_ = false;
    ClockFall_();
  }
  if (sda != masterSda_) {
    const bool before = Sda_();
    masterSda_ = sda;
    if (scl_ && before != Sda_()) Condition_(Sda_());
  }
  if (scl && !scl_) {
    scl_ = true;
    ClockRise_();
  }
}

int zynbSIMI2C::Read() const {
  const int sda = Sda_() ? 1 : 0;
  return (scl_ ? 1 : 0) | sda << 1 | sda << 2;
}

// Start (data falls while the clock is high) or stop (data rises).
void zynbSIMI2C::Condition_(bool rising) {
  slaveLow_ = false;
  bits_ = 0;
  shift_ = 0;
  ack_ = false;
  device_ = -1;
  if (rising) {
    mode_ = Mode::kIdle;
    return;
  }
  mode_ = Mode::kAddr;
}

void zynbSIMI2C::ClockRise_() {
  if (mode_ == Mode::kIdle || mode_ == Mode::kIgnore) return;
  ++bits_;
  if (mode_ == Mode::kSend) {
    // The ninth clock carries the master's answer: low asks for more.
    if (bits_ == 9) masterAcked_ = !Sda_();
    return;
  }
  if (bits_ > 8) return;
  shift_ = (shift_ << 1) | (Sda_() ? 1u : 0u);
  if (bits_ == 8) ack_ = Received_(static_cast<unsigned char>(shift_ & 0xFFu));
}

void zynbSIMI2C::ClockFall_() {
  if (mode_ == Mode::kIdle) return;
  if (mode_ == Mode::kIgnore) {
    slaveLow_ = false;
    return;
  }
  if (mode_ == Mode::kSend) {
    if (bits_ == 9) {
      if (!masterAcked_) {
        slaveLow_ = false;
        mode_ = Mode::kIgnore;
        return;
      }
      sending_ = NextSendByte_();
      bits_ = 0;
      slaveLow_ = (sending_ & 0x80) == 0;
    } else if (bits_ < 8) {
      slaveLow_ = ((sending_ >> (7 - bits_)) & 1) == 0;
    } else {
      slaveLow_ = false;  // the master answers at the ninth clock
    }
    return;
  }
  if (bits_ == 8) {
    slaveLow_ = ack_;
  } else if (bits_ == 9) {
    slaveLow_ = false;
    bits_ = 0;
    shift_ = 0;
    mode_ = next_;
    if (mode_ == Mode::kSend) {
      sendIndex_ = 0;
      sending_ = NextSendByte_();
      slaveLow_ = (sending_ & 0x80) == 0;
    }
  }
}

// ---- bytes ----

bool zynbSIMI2C::Received_(unsigned char byte) {
  next_ = Mode::kIgnore;
  if (mode_ == Mode::kAddr) {
    const int device = byte >> 1;
    if (device >= kFirstReserved) return false;
    const bool read = (byte & 1) != 0;
    device_ = device;
    pending_.clear();
    if (transfers_.size() >= kMaxTransfers) transfers_.pop_front();
    transfers_.push_back(Transfer{device, read, {}});
    next_ = read ? Mode::kSend : Mode::kRecv;
    return true;
  }
  // A data byte of a write.
  next_ = Mode::kRecv;
  if (!transfers_.empty()) transfers_.back().bytes.push_back(byte);
  if (pending_.size() < kMaxBytes) pending_.push_back(byte);
  if (IsWordDevice(device_)) {
    if (pending_.size() % 2 == 0) words_[device_] = pending_[pending_.size() - 2] | pending_.back() << 8;
  } else {
    bytes_[device_] = pending_;
  }
  return true;
}

unsigned char zynbSIMI2C::NextSendByte_() {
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
  if (a != kStateReg) return kNotMine;
  return ReadOne(out, i2c_.Read());
}

int zynbSIM::I2cWrite_(uint32_t a, std::span<const int> in) {
  if (a != kStateReg) return kNotMine;
  i2c_.Write(in[0]);
  return OneWord(in.size());
}
