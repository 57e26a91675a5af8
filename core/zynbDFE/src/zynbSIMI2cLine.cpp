// The line decoding of the slave side of a simulated serial bus.
#include "zyn/dfe/zynbSIMI2CLine.h"

void zynbSIMI2CLine::Write(int state) {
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

int zynbSIMI2CLine::Read() const {
  const int sda = Sda_() ? 1 : 0;
  return (scl_ ? 1 : 0) | sda << 1 | sda << 2;
}

// Start (data falls while the clock is high) or stop (data rises).
void zynbSIMI2CLine::Condition_(bool rising) {
  slaveLow_ = false;
  bits_ = 0;
  shift_ = 0;
  ack_ = false;
  mode_ = rising ? Mode::kIdle : Mode::kRecv;
  Condition(rising);
}

void zynbSIMI2CLine::ClockRise_() {
  if (mode_ == Mode::kIdle || mode_ == Mode::kIgnore) return;
  ++bits_;
  if (mode_ == Mode::kSend) {
    // The ninth clock carries the master's answer: low asks for more.
    if (bits_ == 9) {
      masterAcked_ = !Sda_();
      Sent(sending_, masterAcked_);
    }
    return;
  }
  if (bits_ > 8) return;
  shift_ = (shift_ << 1) | (Sda_() ? 1u : 0u);
  if (bits_ == 8) {
    const Answer answer = Received(static_cast<unsigned char>(shift_ & 0xFFu));
    ack_ = answer != Answer::kNack;
    next_ = answer == Answer::kSend ? Mode::kSend : answer == Answer::kReceive ? Mode::kRecv : Mode::kIgnore;
  }
}

// The first bit of the next byte to send goes on the line while the clock
// is low.
void zynbSIMI2CLine::LoadByte_() {
  sending_ = Sending();
  bits_ = 0;
  slaveLow_ = (sending_ & 0x80) == 0;
}

void zynbSIMI2CLine::ClockFall_() {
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
      LoadByte_();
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
    if (mode_ == Mode::kSend) LoadByte_();
  }
}
