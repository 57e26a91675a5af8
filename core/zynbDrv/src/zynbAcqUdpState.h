// Private state of the UDP frame source, shared by its set-up (open, alloc,
// start, stop), its receiver thread and its waits.
//
// Threads: the caller (Open, Alloc, Init, Wait, Stop, Close; Stop and GetCnt
// may come from another thread) and one receiver thread per start. The lock
// guards `error`, `state`, `delivered`, `taken` and the device's `count`.
// The receiver writes frame areas and raises `delivered`; Wait reads the
// area at `readIndex` once `delivered` exceeds `taken`. `wake` (an eventfd)
// is written after every change a waiter may care about; `stop` (an
// eventfd) is polled by the receiver together with the socket, so Stop ends
// it between two receives without cancelling a thread that holds the lock.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "zyn/drv/zynbAcqUdp.h"

namespace zynbdma {

struct UdpState {
  UdpName name;
  in_addr group{};
  in_addr source{};

  int wake = -1;  // eventfd: something for a waiter
  int stop = -1;  // eventfd: the receiver must end

  // Ring (built by Alloc).
  std::vector<mmsghdr> headers;  // frames x receiving slots
  std::vector<iovec> vectors;
  int slotsPerFrame = 0;         // receiving slots: d + 2 (frame mode) or d (packet mode)
  int dataSlots = 0;             // d
  int frames = 0;
  uint64_t stride = 0;           // bytes per frame area
  uint64_t slotSize = 9000;
  uint64_t frameSize = 0;
  uint32_t payload = 8192;

  std::mutex lock;
  int error = 0;        // errno recorded by the receiver
  uint32_t state = 0;   // state word of Stat
  bool started = false; // the receiver gave its start signal
  uint64_t delivered = 0;
  uint64_t taken = 0;
  int readIndex = 0;
  bool firstFrame = true;
  bool firstStart = true;
  bool joined = false;

  std::thread receiver;
};

// Helpers of the receiver (zynbAcqUdpRecv.cpp).
void RunReceiver(zynb_dma_dev_t* dev, UdpState* st);

// Datagram fields.
inline bool IsLeader(const unsigned char* slot) { return (slot[32] & 0xe0) == 0x80; }
inline bool IsTrailer(const unsigned char* slot) { return (slot[32] & 0xe0) == 0x20; }
inline bool IsFrameStart(const unsigned char* slot) { return IsLeader(slot) && (slot[36] & 0x0f) == 0; }
inline uint64_t Be(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Frame area `frame` of the ring and receiving slot `slot` in it.
unsigned char* Area(const zynb_dma_dev_t* dev, const UdpState* st, int frame);
unsigned char* Slot(const zynb_dma_dev_t* dev, const UdpState* st, int frame, int slot);

}  // namespace zynbdma
