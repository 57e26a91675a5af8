// The gateway framework's publisher base and the template publisher.
//
// A publisher owns a number of display buffers; the framework writes each
// frame into display buffer 0 (its record says pixel type, size and byte
// order) and calls Publish. The base keeps the last frame in that buffer and
// publishes nothing outside the process; derived publishers send it on.
//
// Buffer protocol (Lock .. Wait) for publishers whose display buffers are
// shared with readers; the base's operations do nothing and report 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zynb/zynbOBJ.h"

// Pixel-type codes of display buffers.
enum zyndtt_pixel_t : int {
  kZyndttPixelByte = 0,     // also 6 and any unknown code: 8-bit
  kZyndttPixelFloat = 1,
  kZyndttPixelDouble = 2,
  kZyndttPixelInt16 = 3,
  kZyndttPixelInt32 = 4,
  kZyndttPixelInt64 = 5,
  kZyndttPixelUInt8 = 6,
  kZyndttPixelUInt16 = 7,
};

// Bytes per pixel of a pixel-type code (1 for unknown codes).
int zyndttBytesPerPixel(int type);

// One display buffer: its pixels and what they are.
struct zyndtt_dispbuf_t {
  std::vector<std::uint8_t> data;  // empty: no buffer
  int type = kZyndttPixelByte;     // pixel-type code
  int nx = 0;                      // width and height in pixels
  int ny = 0;
  int byteOrder = 1;               // 0 big-endian pixels, 1 little-endian (set to the host's)
};

class zyndttPUBLISH : public zynbOBJ {
 public:
  // Most display buffer records a publisher keeps.
  static constexpr int kMaxBuffers = 16;

  // A publisher with `nbuf` display buffer records (none allocated; a
  // negative count gives 0, more than kMaxBuffers give kMaxBuffers).
  explicit zyndttPUBLISH(int nbuf);
  ~zyndttPUBLISH() override;

  // Prepares for frames of nx x ny pixels of display buffer 0's pixel type
  // on stream `name`: allocates buffer 0. 0, or -1 with ErrMsg().
  virtual int Configure(const char* name, int nx, int ny);
  // Frees the display buffers.
  virtual void Shutdown();
  // Buffer being published (-1: none) and buffer to fill next.
  virtual int IdxOut();
  virtual int IdxIn();
  virtual int Locked(int idx);
  virtual int Lock(int idx);
  virtual int TryLock(int idx);
  virtual int Unlock(int idx);
  virtual int Wait(int idx);
  // Publishes display buffer `idx` (the base keeps it and counts it).
  virtual int Publish(int idx);
  virtual void Invalidate(int idx);

  // Type name ("TEMPLATE" for the base).
  const std::string& Type() const { return type_; }
  void Type(const std::string& name) { type_ = name; }
  int NumBuf() const { return static_cast<int>(buffers_.size()); }
  // Broker address of the display-data middleware (empty: none).
  const std::string& BrokerAddress() const { return broker_; }
  void BrokerAddress(const std::string& address) { broker_ = address; }
  // Display buffer record i (0 <= i < NumBuf()).
  zyndtt_dispbuf_t& Buffer(int i) { return buffers_.at(static_cast<std::size_t>(i)); }
  // Allocates record i's pixels with `bytes` bytes (zeroed; 0 frees them).
  // 0, or -1 when the memory cannot be had or there is no record i.
  int AllocBuffer(int i, std::size_t bytes);
  void FreeBuffer(int i);
  // Frames the base has published.
  long Published() const { return published_; }

 private:
  std::string type_ = "TEMPLATE";
  std::string broker_;
  std::vector<zyndtt_dispbuf_t> buffers_;
  int idxOut_ = -1;
  long published_ = 0;
};
