// The real-time frame simulation: a thread that raises a frame event every
// `period_us`, so that acquisition programs run and can be timed without a
// detector. Frames carry no data; the null back end's ring stays as it is.
//
// The frame "semaphore" is an eventfd in semaphore mode: the thread adds one
// per frame and each Wait takes one. Unlike a POSIX semaphore it can be
// polled through the installed clock, so a Wait with a time-out (or a timed
// wait's deadline) runs in virtual time in tests and needs no signal.
// `count` is changed by the thread and read by GetCnt under the state's lock.
//
// Stop closes the second end of the termination pair: the thread's sleep on
// the first end ends at once, the thread posts one last event (which
// releases a waiter) and ends. Init and Close join it.
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "zyn/drv/zynbDmaRtSim.h"
#include "zynb/zynbSched.h"
#include "zynb/zynbTime.h"
#include "zynbDmaCommon.h"

using zynbdma::CheckOpen;
using zynbdma::Msg;

namespace {

struct SimState {
  int frames = -1;  // eventfd, one count per pending frame
  std::mutex lock;  // guards dev->count against GetCnt
  std::thread thread;
  int term[2] = {-1, -1};
};

SimState* SimOf(zynb_dma_dev_t* dev) { return static_cast<SimState*>(dev->priv); }

// The reader thread on its way out and Stop may close the same end at once:
// the exchange lets exactly one of them close it.
void CloseEndOnce(int& fd) {
  const int old = __atomic_exchange_n(&fd, -1, __ATOMIC_ACQ_REL);
  if (old >= 0) ::close(old);
}

void Post(SimState* st) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(st->frames, &one, sizeof(one));
}

// Takes one pending frame; false when none is pending.
bool Take(SimState* st) {
  uint64_t value = 0;
  return ::read(st->frames, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}

// The period is read at the start: a caller may tune the fields for the
// next start while this one runs.
void Simulate(zynb_dma_dev_t* dev, SimState* st, long long period_us) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  zynbSetPrio(20, ZYNB_PRIO_FIFO_NOFORK, -2);  // a refusal leaves normal priority
  const int term = st->term[0];
  for (;;) {
    if (zynbMicroSleep(term, period_us) < 0) {
      CloseEndOnce(st->term[0]);
      Post(st);  // releases a waiter that would otherwise wait for ever
      return;
    }
    {
      std::lock_guard guard(st->lock);
      __atomic_add_fetch(&dev->count, 1U, __ATOMIC_RELAXED);
    }
    Post(st);
  }
}

void EndThread(SimState* st) {
  CloseEndOnce(st->term[1]);
  if (st->thread.joinable()) st->thread.join();
  CloseEndOnce(st->term[0]);
}

}  // namespace

extern "C" {

int zynbDmaRtSimOpen(const char* name, zynb_dma_dev_t* dev, char* msg) {
  zynbDma0Open(name, dev, msg);
  return zynbdma::NoThrowAlloc(
      msg, "unable to allocate synchronization structure",
      [&] {
        auto st = std::make_unique<SimState>();
        st->frames = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
        if (st->frames < 0) {
          zynbDma0Close(dev, nullptr);
          Msg(msg, "semaphore creation failed");
          return -1;
        }
        dev->priv = st.release();
        return 0;
      },
      [dev] { zynbDma0Close(dev, nullptr); });
}

int zynbDmaRtSimInit(zynb_dma_dev_t* dev, void* /*unused*/, int /*nframes*/, uint64_t /*frame_size*/,
                     uint32_t* start_count, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  SimState* st = SimOf(dev);
  if (st == nullptr) {
    Msg(msg, "real-time simulation not initialized");
    return -1;
  }
  EndThread(st);
  while (Take(st)) {
  }
  {
    std::lock_guard guard(st->lock);
    dev->count = 0;
  }
  if (start_count != nullptr) *start_count = 0;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, st->term) < 0) {
    st->term[0] = st->term[1] = -1;
    Msg(msg, "cannot create termination-pipe - %s", std::strerror(errno));
    return -1;
  }
  try {
    st->thread = std::thread(Simulate, dev, st, static_cast<long long>(dev->period_us));
  } catch (const std::system_error&) {
    CloseEndOnce(st->term[0]);
    CloseEndOnce(st->term[1]);
    Msg(msg, "unable to start real-time simulator");
    return -1;
  }
  __atomic_store_n(&dev->active, 1, __ATOMIC_RELEASE);
  return 0;
}

int zynbDmaRtSimWait(zynb_dma_dev_t* dev, uint64_t* stamp, char* msg) {
  SimState* st = SimOf(dev);
  if (dev->fd < 0 || __atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) == 0 || st == nullptr) {
    *stamp = zynbTimeStamp64();
    return 0;
  }
  const int64_t deadline = zynbdma::WaitDeadline(dev->timeout, zynbdma::MonoNs());
  while (!Take(st)) {
    if (deadline != 0 && zynbdma::MonoNs() >= deadline) {
      Msg(msg, "timeout");
      return -1;
    }
    pollfd p{st->frames, POLLIN, 0};
    if (zynbClock().Poll(&p, 1, zynbdma::PollMs(deadline)) < 0 && errno != EINTR) {
      Msg(msg, "cannot retrieve semaphore");
      return -1;
    }
  }
  *stamp = zynbTimeStamp64();
  return 0;
}

int zynbDmaRtSimStop(zynb_dma_dev_t* dev, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  if (SimState* st = SimOf(dev)) CloseEndOnce(st->term[1]);
  __atomic_store_n(&dev->active, 0, __ATOMIC_RELEASE);
  return 0;
}

int zynbDmaRtSimGetCnt(zynb_dma_dev_t* dev, uint32_t* count, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  SimState* st = SimOf(dev);
  if (st == nullptr) {
    Msg(msg, "real-time simulation not initialized");
    return -1;
  }
  std::lock_guard guard(st->lock);
  *count = __atomic_load_n(&dev->count, __ATOMIC_RELAXED);
  return 0;
}

int zynbDmaRtSimClose(zynb_dma_dev_t* dev, char* msg) {
  std::unique_ptr<SimState> st(SimOf(dev));
  dev->priv = nullptr;
  dev->active = 0;
  if (st) {
    EndThread(st.get());
    if (st->frames >= 0) ::close(st->frames);
  }
  return zynbDma0Close(dev, msg);
}

const zynb_dma_ops_t zynbDmaRtSim = {zynbDma0Alloc,    zynbDma0Free,     zynbDmaRtSimOpen,   zynbDmaRtSimClose,
                                     zynbDmaRtSimInit, zynbDmaRtSimStop, zynbDma0Clr,        zynbDmaRtSimGetCnt,
                                     zynbDmaRtSimWait, zynbDma0Stat,     zynbDma0Overflow,   zynbDma0IppCfg,
                                     zynbDma0DevRd,    zynbDma0DevWr,    {nullptr, nullptr}};

}  // extern "C"
