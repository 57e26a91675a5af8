// The I2C slave model: the byte-level protocol of one device on the
// simulator's line decoding.
#include "zynbI2cSlave.h"

#include <cstdio>

namespace {

std::string ByteText(const char* dir, unsigned int byte, bool ack) {
  char text[16];
  std::snprintf(text, sizeof text, "%s:0x%02x%c", dir, byte & 0xFFu, ack ? '+' : '-');
  return text;
}

}  // namespace

int zynbI2cSlave::Read() {
  ++reads;
  int state = zynbSIMI2CLine::Read();
  // Only the returned copy loses bit 0, one read at a time, so a count of 2 shows the clock low
  // twice.
  if (holdClockReads > 0) {
    --holdClockReads;
    state &= ~1;
  }
  return state;
}

// A stop forgets the ten-bit selection but a repeated start keeps it, because the read header that
// follows relies on it.
void zynbI2cSlave::Condition(bool stop) {
  if (stop) {
    transcript.emplace_back("P");
    started_ = false;
    tenBitSelected_ = false;
    return;
  }
  transcript.emplace_back(started_ ? "Sr" : "S");
  started_ = true;
  phase_ = Phase::kAddr;
}

zynbSIMI2CLine::Answer zynbI2cSlave::Received(unsigned char byte) {
  const Answer answer = Ack(byte);
  transcript.push_back(ByteText("W", byte, answer != Answer::kNack));
  return answer;
}

zynbSIMI2CLine::Answer zynbI2cSlave::Ack(unsigned char byte) {
  // The index runs on across starts and stops, and a byte refused here is neither stored nor moves
  // the phase.
  const int index = byteIndex_++;
  if (nackFromByte >= 0 && index >= nackFromByte) return Answer::kNack;
  switch (phase_) {
    case Phase::kAddr: {
      const bool read = (byte & 1) != 0;
      if ((byte & 0xF8) == 0xF0) {
        // Address 0x2A5 has top bits 2, so it takes header 0xF4 to write, then 0xA5, and 0xF5 to
        // read after a repeated start.
        if (!tenBit || ((byte >> 1) & 3) != ((address >> 8) & 3)) return Answer::kNack;
        if (!read) {
          phase_ = Phase::kAddr2;
          return Answer::kReceive;
        }
        return tenBitSelected_ ? Answer::kSend : Answer::kNack;
      }
      // Address 0x50 matches 0xA0 for a write and 0xA1 for a read.
      if (tenBit || (byte >> 1) != address) return Answer::kNack;
      phase_ = Phase::kData;
      return read ? Answer::kSend : Answer::kReceive;
    }
    case Phase::kAddr2:
      if (byte != (address & 0xFF)) return Answer::kNack;
      tenBitSelected_ = true;
      phase_ = Phase::kData;
      return Answer::kReceive;
    case Phase::kData:
      received.push_back(byte);
      return Answer::kReceive;
  }
  return Answer::kNack;
}

unsigned char zynbI2cSlave::Sending() {
  // An empty queue leaves the data line high for the whole byte.
  if (readData.empty()) return 0xFF;
  const unsigned char byte = readData.front();
  readData.pop_front();
  return byte;
}

// Here the sign records the master's answer, not the slave's.
void zynbI2cSlave::Sent(unsigned char byte, bool masterAcked) {
  transcript.push_back(ByteText("R", byte, masterAcked));
}
