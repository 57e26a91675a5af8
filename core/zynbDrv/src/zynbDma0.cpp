// The null frame source: no data, a frame counted every `period_us` (at once
// when 0). Its operations also fill the slots of the other tables that have
// nothing of their own to do there.
//
// The termination pair is a connected socket pair: Wait sleeps on the first
// end, Stop closes the second, and the hang-up ends a pending Wait at once
// from any thread without a signal. `active` and `count` are touched with
// atomic accesses because Stop and GetCnt may run beside a Wait.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zyn/drv/zynbDma.h"
#include "zynb/zynbFd.h"
#include "zynb/zynbTime.h"
#include "zynbDmaCommon.h"

using zynbdma::CheckOpen;
using zynbdma::Msg;

namespace {

void ReleaseBuffer(zynb_dma_dev_t* dev) {
  std::free(dev->buffer);
  dev->buffer = nullptr;
  dev->buffer_size = 0;
}

}  // namespace

extern "C" {

int zynbDma0Open(const char* /*name*/, zynb_dma_dev_t* dev, char* /*msg*/) {
  dev->buffer = nullptr;
  dev->buffer_size = 0;
  dev->count = 0;
  dev->priv = nullptr;
  dev->term_fd[0] = -1;
  dev->term_fd[1] = -1;
  dev->fd = 1;
  dev->active = 0;
  return 0;
}

int zynbDma0Alloc(zynb_dma_dev_t* dev, void** frames, int nframes, uint64_t frame_size, char* msg) {
  // The network sources connect at their first Init, after the caller has
  // allocated the ring: their private state marks them open until then.
  if ((dev == nullptr || dev->priv == nullptr) && CheckOpen(dev, msg) < 0) return -1;
  ReleaseBuffer(dev);
  if (nframes <= 0) return 0;
  if (frame_size == 0) {
    for (int i = 0; i < nframes; ++i) frames[i] = nullptr;
    return 0;
  }
  const uint64_t frames64 = static_cast<uint64_t>(nframes);
  if (frame_size > UINT64_MAX / frames64) {
    Msg(msg, "DMA memory allocation failed");
    return -1;
  }
  const uint64_t total = frames64 * frame_size;
  if (total > SIZE_MAX) {
    Msg(msg, "DMA memory allocation failed");
    return -1;
  }
  char* block = static_cast<char*>(std::malloc(static_cast<size_t>(total)));
  if (block == nullptr) {
    Msg(msg, "DMA memory allocation failed");
    return -1;
  }
  zynbdma::TouchPages(block, total);
  dev->buffer = block;
  dev->buffer_size = total;
  for (int i = 0; i < nframes; ++i) frames[i] = block + static_cast<uint64_t>(i) * frame_size;
  return 0;
}

void zynbDma0Free(zynb_dma_dev_t* dev, void** frames, int nframes) {
  if (dev != nullptr) ReleaseBuffer(dev);
  if (frames == nullptr) return;
  for (int i = 0; i < nframes; ++i) frames[i] = nullptr;
}

int zynbDma0Close(zynb_dma_dev_t* dev, char* /*msg*/) {
  ReleaseBuffer(dev);
  zynbCloseFd(dev->term_fd[0]);
  zynbCloseFd(dev->term_fd[1]);
  dev->fd = -1;
  return 0;
}

int zynbDma0Init(zynb_dma_dev_t* dev, void* /*unused*/, int /*nframes*/, uint64_t /*frame_size*/,
                 uint32_t* start_count, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  zynbCloseFd(dev->term_fd[0]);
  zynbCloseFd(dev->term_fd[1]);
  dev->count = 0;
  if (start_count != nullptr) *start_count = dev->count;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
    Msg(msg, "cannot create termination-pipe - %s", std::strerror(errno));
    return -1;
  }
  dev->term_fd[0] = pair[0];
  dev->term_fd[1] = pair[1];
  __atomic_store_n(&dev->active, 1, __ATOMIC_RELEASE);
  return 0;
}

int zynbDma0Stop(zynb_dma_dev_t* dev, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  const int end = __atomic_exchange_n(&dev->term_fd[1], -1, __ATOMIC_ACQ_REL);
  if (end >= 0) ::close(end);
  __atomic_store_n(&dev->active, 0, __ATOMIC_RELEASE);
  return 0;
}

int zynbDma0Clr(zynb_dma_dev_t* dev, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  dev->count = 0;
  return 0;
}

int zynbDma0GetCnt(zynb_dma_dev_t* dev, uint32_t* count, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  *count = __atomic_load_n(&dev->count, __ATOMIC_RELAXED);
  return 0;
}

int zynbDma0Wait(zynb_dma_dev_t* dev, uint64_t* stamp, char* msg) {
  if (dev->fd < 0 || __atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) == 0) {
    *stamp = zynbTimeStamp64();
    return 0;
  }
  if (dev->period_us > 0) {
    long long sleep_us = dev->period_us;
    bool cut = false;  // the caller's deadline comes before the period ends
    if (const int64_t deadline = zynbdma::Deadline(); deadline != 0) {
      const long long left_us = (deadline - zynbdma::MonoNs()) / 1000;
      if (left_us < sleep_us) {
        sleep_us = left_us > 0 ? left_us : 0;
        cut = true;
      }
    }
    const int slept = zynbMicroSleep(dev->term_fd[0], sleep_us);
    if (slept == -2) {
      Msg(msg, "timer interrupted");
      return -1;
    }
    if (slept == -1) {
      zynbCloseFd(dev->term_fd[0]);  // a Stop hung up the other end
    } else if (cut) {
      Msg(msg, "timeout");
      return -1;
    }
  }
  __atomic_add_fetch(&dev->count, 1U, __ATOMIC_RELAXED);
  *stamp = zynbTimeStamp64();
  return 0;
}

int zynbDma0Stat(zynb_dma_dev_t* dev, uint32_t* word1, uint32_t* word2, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  *word1 = 0;
  *word2 = 0;
  return 0;
}

int zynbDma0Overflow(zynb_dma_dev_t* /*dev*/, char* /*msg*/) { return 0; }

int zynbDma0IppCfg(zynb_dma_dev_t* dev, int /*set*/, const uint32_t* /*params*/, int /*nparams*/, char* msg) {
  return CheckOpen(dev, msg);
}

int zynbDma0DevRd(zynb_dma_dev_t* dev, int /*address*/, uint32_t* value, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  *value = 0;
  return 0;
}

int zynbDma0DevWr(zynb_dma_dev_t* dev, int /*address*/, int /*value*/, char* msg) {
  return CheckOpen(dev, msg);
}

const zynb_dma_ops_t zynbDma0 = {zynbDma0Alloc, zynbDma0Free,   zynbDma0Open,     zynbDma0Close,
                                 zynbDma0Init,  zynbDma0Stop,   zynbDma0Clr,      zynbDma0GetCnt,
                                 zynbDma0Wait,  zynbDma0Stat,   zynbDma0Overflow, zynbDma0IppCfg,
                                 zynbDma0DevRd, zynbDma0DevWr,  {nullptr, nullptr}};

}  // extern "C"
