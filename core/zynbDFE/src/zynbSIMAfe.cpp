// The analog front-end boards of a simulated camera head: the serial
// control port that the host drives bit by bit through 0x8600 (left board)
// and 0x8601 (right board), decoded back into register writes.
//
// The host sends a frame as idle words, then two words per bit: the data
// word (bits 0-1 carry the bit, bits 8-11 the channel mask) and the same
// word with the clock bits 4-5 raised. The board samples on the clock word,
// so a bit is taken only there. Inside a frame a data word always follows a
// clock word; two non-clock zero words in a row can therefore only be idle,
// and they drop a frame that was cut short by a failed write.
#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

namespace {

constexpr uint32_t kAfeRegLeft = 0x8600;
constexpr uint32_t kAfeRegRight = 0x8601;
constexpr int kClockBits = 0x30;
constexpr int kFrameBits = 15;  // start, A0, A1, zero, 11 value bits
constexpr int kAfeRegControl = 0;
constexpr int kAfeRegGain = 1;
constexpr int kAfeRegClamp = 2;
constexpr int kChannels = 4;

bool ValidChannel(int board, int channel) { return board >= 0 && board <= 1 && channel >= 1 && channel <= kChannels; }

}  // namespace

int zynbSIM::AfeGain(int board, int channel) const {
  if (!ValidChannel(board, channel)) return -1;
  return afe_[static_cast<size_t>(board)].gain[static_cast<size_t>(channel - 1)];
}

int zynbSIM::AfeClamp(int board, int channel) const {
  if (!ValidChannel(board, channel)) return -1;
  return afe_[static_cast<size_t>(board)].clamp[static_cast<size_t>(channel - 1)];
}

int zynbSIM::AfeControl(int board) const {
  if (board < 0 || board > 1) return -1;
  return afe_[static_cast<size_t>(board)].control;
}

void zynbSIM::AfeWord_(int board, int word) {
  AfeBoard& b = afe_[static_cast<size_t>(board)];
  if ((word & kClockBits) == 0) {
    if (word == 0 && b.lastIdle) {
      b.bits = 0;
      b.count = 0;
      b.mask = 0;
    }
    b.lastIdle = word == 0;
    return;
  }
  b.lastIdle = false;
  if ((word & 3) != 0) b.bits |= 1u << static_cast<unsigned int>(b.count);
  b.mask = (word >> 8) & 0xF;
  if (++b.count < kFrameBits) return;

  AfeFrame frame;
  frame.board = board;
  frame.mask = b.mask;
  frame.reg = static_cast<int>((b.bits >> 1) & 3u);
  frame.value = static_cast<int>((b.bits >> 4) & 0x7FFu);
  b.bits = 0;
  b.count = 0;
  b.mask = 0;

  if (frame.reg == kAfeRegControl) b.control = frame.value;
  for (int k = 0; k < kChannels; ++k) {
    if ((frame.mask & (1 << k)) == 0) continue;
    if (frame.reg == kAfeRegGain) b.gain[static_cast<size_t>(k)] = frame.value;
    if (frame.reg == kAfeRegClamp) b.clamp[static_cast<size_t>(k)] = frame.value;
  }
  afeFrames_.push_back(frame);
  if (afeFrames_.size() > kAfeFrames) afeFrames_.pop_front();
}

int zynbSIM::AfeRead_(uint32_t a, std::span<int> /*out*/) {
  // The serial port is write-only: a read is refused.
  if (a == kAfeRegLeft || a == kAfeRegRight) return zynb_sim::kAckOnly;
  return zynb_sim::kNotMine;
}

int zynbSIM::AfeWrite_(uint32_t a, std::span<const int> in) {
  if (a != kAfeRegLeft && a != kAfeRegRight) return zynb_sim::kNotMine;
  const int board = a == kAfeRegLeft ? 0 : 1;
  for (const int word : in) AfeWord_(board, word);
  return zynb_sim::OneWord(in.size());
}
