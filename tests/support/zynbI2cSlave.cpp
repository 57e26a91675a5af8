// The I2C slave model: line decoding and the byte-level protocol.
#include "zynbI2cSlave.h"

#include <cstdio>

namespace {

std::string ByteText(const char* dir, unsigned int byte, bool ack) {
  char text[16];
  std::snprintf(text, sizeof text, "%s:0x%02x%c", dir, byte & 0xFFu, ack ? '+' : '-');
  return text;
}

}  // namespace

void zynbI2cSlave::Write(int state) {
  const bool scl = (state & 1) != 0;
  const bool sda = (state & 2) != 0 || (state & 8) != 0;
  // A falling clock goes first and a rising one last, so that a data change
  // in the same word happens while the clock is low.
  if (!scl && scl_) {
    scl_ = false;
    ClockFall();
  }
  if (sda != masterSda_) {
    const bool before = BusSda();
    masterSda_ = sda;
    if (scl_ && before != BusSda()) Condition(BusSda());
  }
  if (scl && !scl_) {
    scl_ = true;
    ClockRise();
  }
}

int zynbI2cSlave::Read() {
  ++reads;
  bool clock = scl_;
  if (holdClockReads > 0) {
    --holdClockReads;
    clock = false;
  }
  const int sda = BusSda() ? 1 : 0;
  return (clock ? 1 : 0) | sda << 1 | sda << 2;
}

void zynbI2cSlave::Condition(bool rising) {
  slaveLow_ = false;
  bits_ = 0;
  shift_ = 0;
  ackPending_ = false;
  if (rising) {
    transcript.emplace_back("P");
    mode_ = Mode::kIdle;
    started_ = false;
    tenBitSelected_ = false;
    return;
  }
  transcript.emplace_back(started_ ? "Sr" : "S");
  started_ = true;
  mode_ = Mode::kAddr;
}

bool zynbI2cSlave::Ack(unsigned char byte) {
  const int index = byteIndex_++;
  nextMode_ = Mode::kIgnore;
  if (nackFromByte >= 0 && index >= nackFromByte) return false;
  switch (mode_) {
    case Mode::kAddr: {
      const bool read = (byte & 1) != 0;
      if ((byte & 0xF8) == 0xF0) {
        if (!tenBit || ((byte >> 1) & 3) != ((address >> 8) & 3)) return false;
        if (!read) {
          nextMode_ = Mode::kAddr2;
          return true;
        }
        if (!tenBitSelected_) return false;
        nextMode_ = Mode::kSend;
        return true;
      }
      if (tenBit || (byte >> 1) != address) return false;
      nextMode_ = read ? Mode::kSend : Mode::kRecv;
      return true;
    }
    case Mode::kAddr2:
      if (byte != (address & 0xFF)) return false;
      tenBitSelected_ = true;
      nextMode_ = Mode::kRecv;
      return true;
    case Mode::kRecv:
      received.push_back(byte);
      nextMode_ = Mode::kRecv;
      return true;
    default:
      return false;
  }
}

void zynbI2cSlave::ClockRise() {
  if (mode_ == Mode::kIdle || mode_ == Mode::kIgnore) return;
  ++bits_;
  if (mode_ == Mode::kSend) {
    if (bits_ == 9) {
      masterAcked_ = !BusSda();
      transcript.push_back(ByteText("R", sending_, masterAcked_));
    }
    return;
  }
  if (bits_ <= 8) {
    shift_ = (shift_ << 1) | (BusSda() ? 1u : 0u);
    if (bits_ == 8) {
      const auto byte = static_cast<unsigned char>(shift_ & 0xFFu);
      ackPending_ = Ack(byte);
      transcript.push_back(ByteText("W", byte, ackPending_));
    }
  }
}

// The next bit of the byte being sent goes on the line while the clock is low.
void zynbI2cSlave::LoadNextByte() {
  if (!readData.empty()) {
    sending_ = readData.front();
    readData.pop_front();
  } else {
    sending_ = 0xFF;
  }
  bits_ = 0;
  slaveLow_ = (sending_ & 0x80) == 0;
}

void zynbI2cSlave::ClockFall() {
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
      LoadNextByte();
    } else if (bits_ < 8) {
      slaveLow_ = ((sending_ >> (7 - bits_)) & 1) == 0;
    } else {
      slaveLow_ = false;  // the master answers at the ninth clock
    }
    return;
  }
  if (bits_ == 8) {
    slaveLow_ = ackPending_;
  } else if (bits_ == 9) {
    slaveLow_ = false;
    bits_ = 0;
    shift_ = 0;
    mode_ = nextMode_;
    if (mode_ == Mode::kSend) LoadNextByte();
  }
}
