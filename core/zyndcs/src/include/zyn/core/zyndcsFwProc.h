// One procedure call to the firmware of a clock/bias board: a payload of
// 32-bit items (integers and IEEE single floats) copied one at a time in the
// interface's payload byte order, sent on channel 1 of the module's
// procedure path, the reply read back from the same buffer.
//
// Calling protocol:
//
//   zyndcsFwProc call(board, 8);
//   call.Int(0, channel);
//   call.Float(4, volts);
//   if (call.Call(zyndcsFwProc::kSetOutput) < 0) return failure;  // text in board.ErrMsg()
//
// Outside simulation an interface without procedure transport answers every
// call with status 255 and the size as if it had been done; Call turns that
// into a failure ("no procedure transport on interface <name>") so that a
// voltage write or a switch never reports success while nothing was sent.
// In simulation the same answer is the expected one (the payload comes back
// unchanged).
//
// Reads beyond the buffer give 0; writes beyond it are dropped.
#pragma once

#include <cstddef>
#include <vector>

#include "zyn/dfe/zynbMOD.h"

class zyndcsFwProc {
 public:
  static constexpr int kChannel = 1;  // "RTM"
  // Procedures shared by the firmware boards.
  static constexpr int kSnapshot = 0x20001;
  static constexpr int kReadChan = 0x20003;
  static constexpr int kSetOutput = 0x60002;
  static constexpr int kOutState = 0x90001;
  static constexpr int kOutOn = 0x90002;
  static constexpr int kOutOff = 0x90003;
  // Telemetry item of a snapshot: 48 bytes, the value a float at byte 40.
  static constexpr size_t kItemSize = 48;
  static constexpr size_t kItemValue = 40;
  static constexpr size_t kReadChanSize = 68;
  static constexpr unsigned kNoTransport = 255;

  // A zeroed payload of `size` bytes for `module` (which must outlive it).
  zyndcsFwProc(zynbMOD& module, size_t size) : mod_(module), buf_(size, 0) {}

  void Int(size_t offset, int value) { Put_(offset, &value); }
  void Float(size_t offset, float value) { Put_(offset, &value); }
  void Byte(size_t offset, unsigned char value) {
    if (offset < buf_.size()) buf_[offset] = value;
  }
  int Int(size_t offset);
  unsigned Uint(size_t offset) { return static_cast<unsigned>(Int(offset)); }
  float Float(size_t offset);
  unsigned char Byte(size_t offset) const { return offset < buf_.size() ? buf_[offset] : 0; }
  size_t Size() const { return buf_.size(); }

  // Calls procedure `code`; the reply byte count (at most Size()), or -1
  // with the text in the module's error buffer.
  int Call(int code);

 private:
  void Put_(size_t offset, const void* item);

  zynbMOD& mod_;
  std::vector<unsigned char> buf_;
};
