// The receiver thread of the UDP frame source: common start (priority,
// processor, draining stale datagrams), the frame-mode receiver (whole
// frames with leader and trailer, resynchronisation, decimation, pacing) and
// the packet-mode receiver (data packets only, images spanning areas).
//
// Datagrams go straight into their slots with recvmmsg; the receiver polls
// the socket together with the stop descriptor first and then takes what is
// queued without blocking, so a Stop ends it between two batches.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

#include "zynb/zynbSched.h"
#include "zynb/zynbTime.h"
#include "zynbAcqUdpState.h"
#include "zynbDmaCommon.h"

namespace zynbdma {

namespace {

constexpr int kStopped = -1;  // result of a receive that the stop descriptor ended
constexpr double kDrainLimitS = 5.0;

void Notify(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof(one));
}

// Waits until the socket has input; kStopped when the stop descriptor fired.
int WaitInput(zynb_dma_dev_t* dev, UdpState* st) {
  for (;;) {
    pollfd fds[2] = {{dev->fd, POLLIN, 0}, {st->stop, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (fds[1].revents != 0) return kStopped;
    if (fds[0].revents != 0) return 0;
  }
}

// Receives datagrams into receiving slots [from, to) of frame area `frame`.
// 0 when all arrived, kStopped, or an errno.
int Receive(zynb_dma_dev_t* dev, UdpState* st, int frame, int from, int to) {
  mmsghdr* headers = st->headers.data() + static_cast<size_t>(frame) * st->slotsPerFrame;
  while (from < to) {
    if (const int r = WaitInput(dev, st); r != 0) return r;
    for (int i = from; i < to; ++i) headers[i].msg_hdr.msg_flags = 0;
    const int got = ::recvmmsg(dev->fd, headers + from, static_cast<unsigned>(to - from), MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return errno;
    }
    from += got;
  }
  return 0;
}

// Receives single datagrams into slot `slot` until a frame-starting leader
// arrives. With `strict`, anything else is EPROTO; otherwise it is discarded.
int SyncOnLeader(zynb_dma_dev_t* dev, UdpState* st, int frame, int slot, bool strict) {
  for (;;) {
    if (const int r = Receive(dev, st, frame, slot, slot + 1); r != 0) return r;
    if (IsFrameStart(static_cast<const unsigned char*>(st->headers[static_cast<size_t>(frame) * st->slotsPerFrame + slot]
                                                         .msg_hdr.msg_iov->iov_base))) {
      return 0;
    }
    if (strict) return EPROTO;
  }
}

void Record(UdpState* st, int err) {
  {
    std::lock_guard guard(st->lock);
    st->error = err;
    st->state = 0;
  }
  Notify(st->wake);
}

void Deliver(UdpState* st) {
  {
    std::lock_guard guard(st->lock);
    ++st->delivered;
  }
  Notify(st->wake);
}

void AddState(UdpState* st, uint32_t value) {
  std::lock_guard guard(st->lock);
  st->state += value;
}

void SetState(UdpState* st, uint32_t value) {
  std::lock_guard guard(st->lock);
  st->state = value;
}

uint32_t CurrentState(UdpState* st) {
  std::lock_guard guard(st->lock);
  return st->state;
}

bool Active(const zynb_dma_dev_t* dev) { return __atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) != 0; }

// Priority, processor and draining; false when the receiver must end.
bool CommonStart(zynb_dma_dev_t* dev, UdpState* st) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // Refusals leave normal priority and any processor: the receiver still runs.
  zynbSetPrio(20, ZYNB_PRIO_FIFO_NOFORK, -2);
  const int cpu = st->name.cpu >= 0 ? st->name.cpu : zynbCpuRT();
  if (cpu > 0) zynbCpuAssign(cpu, 1);
  if (dev->keep_group != 0) {
    unsigned char* scratch = Slot(dev, st, 0, 0);
    const double start = zynbGetTime();
    bool drained = false;
    while (::recv(dev->fd, scratch, st->slotSize, MSG_DONTWAIT) >= 0) {
      drained = true;
      if (zynbGetTime() - start > kDrainLimitS) {
        Record(st, EDEADLK);
        return false;
      }
    }
    if (drained) AddState(st, 4);
  }
  AddState(st, 1);
  return true;
}

// The start signal that Init waits for. Each mode gives it once its state
// word says what it does next (in step, or discarding until a leader), so a
// Stat right after Init sees that word.
void Started(UdpState* st) {
  {
    std::lock_guard guard(st->lock);
    st->started = true;
  }
  Notify(st->wake);
}

void FrameMode(zynb_dma_dev_t* dev, UdpState* st) {
  const int slots = st->slotsPerFrame;
  const bool pacing = dev->rate > 0.0 && dev->decimation <= 1;
  const long long period = pacing ? std::llround(1000000.0 / dev->rate) : 0;
  const bool sync = pacing || st->name.sync;
  const bool check = pacing || dev->check != 0;
  const int decimation = dev->decimation > 1 ? dev->decimation : 1;
  int frame = 0;
  int next = 0;  // first slot still to fill in the current area
  const uint32_t base = CurrentState(st);
  if (sync) {
    SetState(st, base + 8);
    Started(st);
    if (const int r = SyncOnLeader(dev, st, frame, 0, false); r != 0) {
      if (r != kStopped) Record(st, r);
      return;
    }
    SetState(st, base + 1);
    next = 1;
  } else {
    SetState(st, base + 1);
    Started(st);
  }
  int64_t noted = MonoNs();
  long long step = 0;
  while (Active(dev)) {
    int r = Receive(dev, st, frame, next, slots);
    // Out of step: find the next frame-starting leader and refill; again
    // until the frame is whole, so that only whole frames are delivered.
    while (r == 0 && check && (!IsLeader(Slot(dev, st, frame, 0)) || !IsTrailer(Slot(dev, st, frame, slots - 1)))) {
      __atomic_add_fetch(&dev->resync, 1U, __ATOMIC_RELAXED);
      r = SyncOnLeader(dev, st, frame, 0, false);
      noted = MonoNs();
      if (r == 0) r = Receive(dev, st, frame, 1, slots);
    }
    if (r == kStopped) break;
    if (r != 0) {
      Record(st, r);
      return;
    }
    next = 0;
    if (++step % decimation != 0) continue;  // received again into the same area
    frame = (frame + 1) % st->frames;
    Deliver(st);
    if (pacing) {
      const long long spent = (MonoNs() - noted) / 1000;
      if (period - spent > 1999) zynbMicroSleep(-1, period - spent);
      noted = MonoNs();
    }
  }
  SetState(st, 0);
  Notify(st->wake);
}

void PacketMode(zynb_dma_dev_t* dev, UdpState* st) {
  std::vector<unsigned char> leader(st->slotSize);
  std::vector<unsigned char> trailer(st->slotSize);
  const uint64_t unitsPerPacket = st->payload / static_cast<uint32_t>(dev->unit_size);
  // Receives one datagram into `into`; 0, kStopped or an errno (EBADFD for 0 bytes).
  auto single = [&](std::vector<unsigned char>& into) {
    if (const int r = WaitInput(dev, st); r != 0) return r;
    for (;;) {
      const ssize_t got = ::recv(dev->fd, into.data(), into.size(), MSG_DONTWAIT);
      if (got > 0) return 0;
      if (got == 0) return EBADFD;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
      if (const int r = WaitInput(dev, st); r != 0) return r;
    }
  };
  const uint32_t base = CurrentState(st);
  if (st->name.sync) SetState(st, base + 8);
  Started(st);
  for (;;) {
    if (const int r = single(leader); r != 0) {
      if (r != kStopped) Record(st, r);
      return;
    }
    if (IsFrameStart(leader.data())) break;
    if (!st->name.sync) {
      Record(st, EPROTO);
      return;
    }
  }
  SetState(st, base + 1);
  auto packetsOf = [&](const std::vector<unsigned char>& l) {
    return (Be(l.data() + 40, 4) + unitsPerPacket - 1) / unitsPerPacket;
  };
  uint64_t left = packetsOf(leader);  // data packets of the image still to come
  int frame = 0;
  int filled = 0;                     // receiving slots filled in the current area
  bool deliveredArea = false;
  while (Active(dev)) {
    if (left > 0) {
      const int room = st->slotsPerFrame - filled;
      const int take = static_cast<int>(left < static_cast<uint64_t>(room) ? left : static_cast<uint64_t>(room));
      const int r = Receive(dev, st, frame, filled, filled + take);
      if (r == kStopped) break;
      if (r != 0) {
        Record(st, r);
        return;
      }
      std::memcpy(Slot(dev, st, frame, filled) + 16, leader.data() + 16, 8);
      filled += take;
      left -= static_cast<uint64_t>(take);
      deliveredArea = false;
      if (left > 0) {  // the image goes on in the next area
        Deliver(st);
        frame = (frame + 1) % st->frames;
        filled = 0;
        continue;
      }
    }
    // The image is complete: a trailer, then the next image's leader.
    int r = single(trailer);
    if (r == 0 && !IsTrailer(trailer.data())) r = EPROTO;
    if (r == 0 && filled == st->slotsPerFrame && !deliveredArea) {
      Deliver(st);
      deliveredArea = true;
    }
    if (r == 0) r = single(leader);
    if (r == 0 && !IsFrameStart(leader.data())) r = EPROTO;
    if (r == kStopped) break;
    if (r != 0) {
      Record(st, r);
      return;
    }
    left = packetsOf(leader);
    if (filled == st->slotsPerFrame) {
      if (!deliveredArea) Deliver(st);
      frame = (frame + 1) % st->frames;
      filled = 0;
      deliveredArea = false;
    }
  }
  SetState(st, 0);
  Notify(st->wake);
}

}  // namespace

void RunReceiver(zynb_dma_dev_t* dev, UdpState* st) {
  if (dev->fd < 0) {
    Record(st, EBADF);
    return;
  }
  if (!CommonStart(dev, st)) return;
  if (st->name.packet) {
    PacketMode(dev, st);
  } else {
    FrameMode(dev, st);
  }
}

}  // namespace zynbdma
