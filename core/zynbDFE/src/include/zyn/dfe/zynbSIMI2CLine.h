// The slave side of a serial bus behind a state register (bit 0 clock, bit 1
// data, bit 3 release: the master lets the data line float high), down to
// bytes: what a slave does with the bytes is left to the class that derives.
//
// Write() takes each state word the master writes and decodes the line
// changes into start, repeated start and stop conditions, bits, bytes and
// acknowledgements. A word that changes both lines counts as a data change
// while the clock is low: a falling clock goes first, a rising one last, so
// the master's single-word steps (1 -> 2 after a start, 2 -> 1 before a
// stop) are no conditions. Read() answers what the master senses: bit 0 the
// clock, bit 1 the data line, bit 2 the data line again (the
// acknowledgement the master reads at the ninth clock; 0 = acknowledged).
//
// The calls a derived class answers, in bus order:
//
//   Condition(stop)     start or repeated start (false), stop (true)
//   Received(byte)      each byte after a start, address bytes included;
//                       the answer acknowledges it or not, and says
//                       whether more bytes come in or the slave sends
//   Sending()           the next byte to send, while the master acknowledges
//   Sent(byte, acked)   the master's answer to a sent byte at its ninth clock
//
// A byte not acknowledged ends the slave's part until the next condition.
//
// Threads: none; driven by the caller's register access.
#pragma once

class zynbSIMI2CLine {
 public:
  virtual ~zynbSIMI2CLine() = default;

  void Write(int state);
  int Read() const;

  // Whether the slave pulls the data line low right now.
  bool SdaHeldLow() const { return slaveLow_; }

 protected:
  enum class Answer { kNack, kReceive, kSend };

  virtual void Condition(bool stop) = 0;
  virtual Answer Received(unsigned char byte) = 0;
  virtual unsigned char Sending() = 0;
  virtual void Sent(unsigned char /*byte*/, bool /*masterAcked*/) {}

 private:
  enum class Mode { kIdle, kRecv, kSend, kIgnore };

  bool Sda_() const { return masterSda_ && !slaveLow_; }
  void Condition_(bool rising);
  void ClockRise_();
  void ClockFall_();
  void LoadByte_();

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
};
