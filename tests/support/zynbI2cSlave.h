// A model of one I2C slave device on the state register 0xC000 of a front-end
// board, for tests of the bus master.
//
// Write() takes each state word the master writes (bit 0 clock, bit 1 data,
// bit 3 release: the master lets the data line float high) and decodes the
// line changes into start, repeated start and stop conditions, bits, bytes
// and acknowledgements. A word that changes both lines is taken as a data
// change while the clock is low: a falling clock first, a rising one last
// (the master's single-word steps 1 -> 2 after a start and 2 -> 1 before a
// stop are no conditions).
// Read() answers the state the master senses: bit 0 the clock (low while the
// slave stretches it), bit 1 the data line, bit 2 the data line as well (the
// acknowledgement the master reads at the ninth clock, 0 = acknowledged).
//
// The slave answers seven-bit or ten-bit addressing (the latter with the
// repeated start of a read), stores the bytes written to it, sends the bytes
// queued in `readData` (0xFF once they run out) until the master answers
// not-acknowledge, and keeps a transcript of what it saw:
//   "S", "Sr", "P"      start, repeated start, stop
//   "W:0xa0+"           a byte the slave received and acknowledged ("-": not)
//   "R:0x34+"           a byte the slave sent, with the master's answer
#pragma once

#include <deque>
#include <string>
#include <vector>

class zynbI2cSlave {
 public:
  // ---- configuration ----
  int address = 0x50;               // seven-bit, or ten-bit with tenBit
  bool tenBit = false;
  std::deque<unsigned char> readData;  // bytes sent on reads, in order
  int holdClockReads = 0;           // the next reads that show the clock low
  int nackFromByte = -1;            // index of the first received byte (address
                                    // bytes count) not acknowledged; -1 never

  // ---- the bus ----
  void Write(int state);
  int Read();

  // ---- what the slave saw ----
  std::vector<std::string> transcript;
  std::vector<unsigned char> received;  // data bytes written to the slave
  int reads = 0;                        // reads of the state register
  bool SdaHeldLow() const { return slaveLow_; }

 private:
  enum class Mode { kIdle, kAddr, kAddr2, kRecv, kSend, kIgnore };

  bool BusSda() const { return masterSda_ && !slaveLow_; }
  void Condition(bool rising);
  void ClockRise();
  void ClockFall();
  bool Ack(unsigned char byte);  // decides the answer to a received byte
  void LoadNextByte();

  Mode mode_ = Mode::kIdle;
  Mode nextMode_ = Mode::kIdle;  // after the acknowledgement clock
  bool scl_ = true;
  bool masterSda_ = true;
  bool slaveLow_ = false;
  bool started_ = false;     // between a start and a stop
  bool tenBitSelected_ = false;
  int bits_ = 0;             // bits of the current byte clocked (9 = the ack clock)
  unsigned int shift_ = 0;
  unsigned char sending_ = 0;
  int byteIndex_ = 0;        // bytes received since construction
  bool ackPending_ = false;  // the slave acknowledges at the ninth clock
  bool masterAcked_ = true;
};
