// A model of one I2C slave device on the state register 0xC000 of a front-end
// board, for tests of the bus master.
//
// The line decoding is the simulator's (zynbSIMI2CLine.h): Write() takes
// each state word the master writes (bit 0 clock, bit 1 data, bit 3
// release), Read() answers the state the master senses (bit 0 the clock,
// low while the slave stretches it; bits 1 and 2 the data line).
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

#include "zyn/dfe/zynbSIMI2CLine.h"

class zynbI2cSlave : public zynbSIMI2CLine {
 public:
  // ---- configuration ----
  int address = 0x50;               // seven-bit, or ten-bit with tenBit
  bool tenBit = false;
  std::deque<unsigned char> readData;  // bytes sent on reads, in order
  int holdClockReads = 0;           // the next reads that show the clock low
  int nackFromByte = -1;            // index of the first received byte (address
                                    // bytes count) not acknowledged; -1 never

  // ---- the bus ----
  // The line state, with the clock held low for the next holdClockReads
  // reads; counts the reads.
  int Read();

  // ---- what the slave saw ----
  std::vector<std::string> transcript;
  std::vector<unsigned char> received;  // data bytes written to the slave
  int reads = 0;                        // reads of the state register

 protected:
  void Condition(bool stop) override;
  Answer Received(unsigned char byte) override;
  unsigned char Sending() override;
  void Sent(unsigned char byte, bool masterAcked) override;

 private:
  enum class Phase { kAddr, kAddr2, kData };

  Answer Ack(unsigned char byte);  // decides the answer to a received byte

  Phase phase_ = Phase::kAddr;
  bool started_ = false;     // between a start and a stop
  bool tenBitSelected_ = false;
  int byteIndex_ = 0;        // bytes received since construction
};
