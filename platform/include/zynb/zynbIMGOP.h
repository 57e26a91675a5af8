// An image operation applied to received frames in place: a mirror, a half
// turn or a transposition of one frame part (nx x ny pixels).
//
// Off by default. Per frame the receiver calls Dim(nx, ny) (negative: the
// operation cannot apply to that size), Apply() (prepares it for that
// size), and when Status() is non-zero Trans(frame, bitpix); NX()/NY() then
// give the frame's size after the operation (exchanged by a transposition).
//
// Memory: a transposition needs a scratch copy of the frame; Apply grows it
// when a frame is larger than any before and never shrinks it, so the
// per-frame path does not allocate once the largest frame has been seen.
//
// Results: 0 done, -1 refused. One thread uses an object at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class zynbIMGOP {
 public:
  enum Op : int {
    kNone = 0,
    kFlipX = 1,      // mirror left-right
    kFlipY = 2,      // mirror top-bottom
    kRotate180 = 3,  // half turn
    kTranspose = 4,  // rows become columns: nx x ny becomes ny x nx
  };

  // Switches the operation on (non-zero) or off; Op selects which one.
  void Enable(int on) { enabled_ = on != 0; }
  int Enabled() const { return enabled_ ? 1 : 0; }
  void Operation(Op op) { op_ = op; }
  Op Operation() const { return op_; }

  // Size of the next frame; -1 (nothing applies) when either is below 1.
  int Dim(int nx, int ny);
  // Prepares the selected operation for the size of Dim; -1 when no scratch
  // memory could be had (Status() is then 0).
  int Apply();
  // Non-zero when Trans will change the frame.
  int Status() const { return active_ ? 1 : 0; }
  // Transforms nx x ny pixels of `bitpix` (8, 16, -16, 32, -32, 64, -64) in
  // place; -1 for another BITPIX or without a prepared operation.
  int Trans(void* frame, int bitpix);
  // Size after Trans.
  int NX() const { return outNx_; }
  int NY() const { return outNy_; }

 private:
  bool enabled_ = false;
  Op op_ = kNone;
  bool active_ = false;
  int nx_ = 0;
  int ny_ = 0;
  int outNx_ = 0;
  int outNy_ = 0;
  std::vector<uint8_t> scratch_;
};
