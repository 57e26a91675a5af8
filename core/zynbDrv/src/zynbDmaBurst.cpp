// Burst recording over any frame source: a real-time thread copies chunk
// after chunk from the source's ring into one buffer; the caller follows the
// progress; an optional watchdog stops the burst after `watchdog` seconds.
//
// The progress semaphore is only a wake-up: Wait decides from the counters
// and flags under the status lock (error, chunks copied and delivered,
// running), so an error stays reported, a Wait after the last chunk returns
// at once, and a Stop (which posts progress) wakes a blocked Wait instead of
// leaving it waiting for a post that will never come.
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "zyn/drv/zynbDmaBurst.h"
#include "zynb/zynbSched.h"
#include "zynb/zynbFd.h"
#include "zynb/zynbTime.h"
#include "zynbDmaCommon.h"

using zynbdma::Msg;

namespace {

// The status lock as a scope.
class Locked {
 public:
  explicit Locked(zynb_dma_burst_t* b) : b_(b) {
    while (sem_wait(&b_->sem_lock) < 0 && errno == EINTR) {
    }
  }
  ~Locked() { sem_post(&b_->sem_lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  zynb_dma_burst_t* b_;
};

void WaitSem(sem_t* sem) {
  while (sem_wait(sem) < 0 && errno == EINTR) {
  }
}

void DrainSem(sem_t* sem) {
  while (sem_trywait(sem) == 0) {
  }
}

void SetError(zynb_dma_burst_t* b, const char* text) {
  std::snprintf(b->error, sizeof(b->error), "%s", text);
}

// Ends the thread with `text` as the burst's error and wakes the caller. A
// failure caused by a Stop (the source's wait ended by it) is no error: the
// caller learns "DMA transfer aborted"; one caused by the watchdog is "timeout".
void* Fail(zynb_dma_burst_t* b, const char* text) {
  {
    Locked lock(b);
    if (b->running == 0 && b->timed_out == 0) return nullptr;
    SetError(b, b->timed_out != 0 ? "timeout" : text);
  }
  sem_post(&b->sem_progress);
  return nullptr;
}

void* BurstThread(void* arg) {
  auto* b = static_cast<zynb_dma_burst_t*>(arg);
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  zynbSetPrio(20, ZYNB_PRIO_FIFO_NOFORK, -2);  // a refusal leaves normal priority
  sem_post(&b->sem_progress);  // ready
  WaitSem(&b->sem_start);
  {
    Locked lock(b);
    if (b->running == 0) return nullptr;  // the start failed
  }
  if (b->burst_size == 0) return nullptr;
  char msg[ZYNB_DMA_MSG_SIZE];
  uint64_t offset = 0;
  int index = 0;
  uint32_t consumed = 0;
  for (;;) {
    msg[0] = '\0';
    if (zynbDmaWait(b->dma, msg) < 0) return Fail(b, msg);
    {
      Locked lock(b);
      if (b->watchdog >= 0 && b->timed_out != 0) {
        SetError(b, "timeout");
        sem_post(&b->sem_progress);
        return nullptr;
      }
      if (b->running == 0) return nullptr;  // stopped; Stop wakes the caller
    }
    if (zynbDmaOverflow(b->dma, msg) != 0) return Fail(b, msg);
    uint32_t count = 0;
    if (zynbDmaGetCnt(b->dma, &count, msg) < 0) return Fail(b, msg);
    const uint32_t pending = count - b->start_count - consumed;
    if (pending >= static_cast<uint32_t>(b->nchunks)) return Fail(b, "ring-buffer overrun");
    std::memcpy(static_cast<char*>(b->buffer) + offset, b->chunks[index], b->chunk_size);
    offset += b->chunk_size;
    index = (index + 1) % b->nchunks;
    ++consumed;
    {
      Locked lock(b);
      ++b->copied;
    }
    sem_post(&b->sem_progress);
    if (offset >= b->burst_size) return nullptr;
  }
}

// Stops the source and joins the burst thread; shared by Stop and the watchdog.
int Abort(zynb_dma_burst_t* b, char* msg) {
  bool join = false;
  {
    Locked lock(b);
    zynbCloseFd(b->wd_fd[1]);  // releases a waiting watchdog
    if (b->running != 0) {
      b->running = 0;
      if (zynbDmaStop(b->dma, msg) < 0) return -1;
    }
    join = b->thread_running != 0;
    b->thread_running = 0;
  }
  if (join) {
    sem_post(&b->sem_start);  // a thread still waiting for a start ends at once
    pthread_join(b->thread, nullptr);
  }
  // After the join: the thread has left its error (a watchdog's "timeout")
  // before a blocked Wait looks again.
  sem_post(&b->sem_progress);
  return 0;
}

void* WatchdogThread(void* arg) {
  auto* b = static_cast<zynb_dma_burst_t*>(arg);
  {
    Locked lock(b);
    b->timed_out = 0;
  }
  sem_post(&b->sem_wd_ready);
  WaitSem(&b->sem_wd_go);
  int fd = -1;
  {
    Locked lock(b);
    if (b->wd_running == 0) {
      zynbCloseFd(b->wd_fd[0]);
      zynbCloseFd(b->wd_fd[1]);
      return nullptr;
    }
    fd = b->wd_fd[0];
  }
  if (zynbMicroSleep(fd, static_cast<long long>(b->watchdog) * 1000000LL) == 0) {
    {
      // Set here too: the burst thread may be anywhere (even before its
      // first wait) when the time runs out.
      Locked lock(b);
      b->timed_out = 1;
      if (b->error[0] == '\0') SetError(b, "timeout");
    }
    Abort(b, nullptr);
  }
  Locked lock(b);
  zynbCloseFd(b->wd_fd[0]);
  zynbCloseFd(b->wd_fd[1]);
  return nullptr;
}

void StopWatchdog(zynb_dma_burst_t* b) {
  if (b->wd_running == 0) return;
  {
    Locked lock(b);
    zynbCloseFd(b->wd_fd[1]);
  }
  pthread_join(b->wd_thread, nullptr);
  b->wd_running = 0;
}

}  // namespace

extern "C" {

int zynbDmaBurstInit(zynb_dma_burst_t* b, char* msg) {
  std::memset(static_cast<void*>(b), 0, sizeof(*b));
  b->watchdog = -1;
  b->wd_fd[0] = b->wd_fd[1] = -1;
  b->dma.dev.fd = -1;
  if (sem_init(&b->sem_start, 0, 0) < 0) {
    Msg(msg, "error initializing start semaphore");
    return -1;
  }
  if (sem_init(&b->sem_progress, 0, 0) < 0) {
    sem_destroy(&b->sem_start);
    Msg(msg, "error initializing synchronization semaphore");
    return -1;
  }
  if (sem_init(&b->sem_lock, 0, 1) < 0) {
    sem_destroy(&b->sem_start);
    sem_destroy(&b->sem_progress);
    Msg(msg, "error initializing status protection semaphore");
    return -1;
  }
  // Unnamed process-private semaphores cannot fail beyond this point on
  // Linux (sem_init only checks the value), so the last two share the path.
  sem_init(&b->sem_wd_go, 0, 0);
  sem_init(&b->sem_wd_ready, 0, 0);
  return 0;
}

void zynbDmaBurstRelease(zynb_dma_burst_t* b) {
  if (b->thread_running != 0 || b->wd_running != 0) zynbDmaBurstStop(b, nullptr);  // threads use the semaphores
  sem_destroy(&b->sem_start);
  sem_destroy(&b->sem_progress);
  sem_destroy(&b->sem_lock);
  sem_destroy(&b->sem_wd_go);
  sem_destroy(&b->sem_wd_ready);
}

int zynbDmaBurstOpen(const char* name, zynb_dma_burst_t* b, char* msg) { return zynbDmaOpen(name, &b->dma, msg); }

int zynbDmaBurstAlloc(zynb_dma_burst_t* b, uint64_t burst_size, uint64_t chunk_size, int nchunks, char* msg) {
  zynbDmaBurstFree(b);
  if (chunk_size == 0) {
    Msg(msg, "invalid chunk size 0 - must be at least 1 byte");
    return -1;
  }
  if (burst_size % chunk_size != 0) {
    Msg(msg, "invalid burst size - must be a multiple of the DMA-chunks");
    return -1;
  }
  if (nchunks <= 0) {
    Msg(msg, "invalid number of DMA-chunks %d - must be at least 1", nchunks);
    return -1;
  }
  void* buffer = burst_size != 0 && burst_size <= SIZE_MAX ? std::malloc(static_cast<size_t>(burst_size)) : nullptr;
  if (buffer == nullptr) {
    Msg(msg, "burst buffer allocation failed");
    return -1;
  }
  zynbdma::TouchPages(buffer, burst_size);
  void** chunks = static_cast<void**>(std::calloc(static_cast<size_t>(nchunks), sizeof(void*)));
  if (chunks == nullptr) {
    std::free(buffer);
    Msg(msg, "dma buffer pointer allocation failed");
    return -1;
  }
  if (zynbDmaAlloc(b->dma, chunks, nchunks, chunk_size, msg) < 0) {
    std::free(chunks);
    std::free(buffer);
    return -1;
  }
  b->buffer = buffer;
  b->burst_size = burst_size;
  b->chunks = chunks;
  b->chunk_size = chunk_size;
  b->nchunks = nchunks;
  return 0;
}

int zynbDmaBurstStart(zynb_dma_burst_t* b, char* msg) {
  if (b->thread_running != 0 || b->wd_running != 0) zynbDmaBurstStop(b, nullptr);
  {
    Locked lock(b);
    b->error[0] = '\0';
    b->start_count = 0;
    b->thread_running = 0;
    b->running = 0;
    b->wd_running = 0;
    b->timed_out = 0;
    b->copied = 0;
    b->delivered = 0;
  }
  DrainSem(&b->sem_start);
  DrainSem(&b->sem_progress);
  DrainSem(&b->sem_wd_go);
  DrainSem(&b->sem_wd_ready);
  if (pthread_create(&b->thread, nullptr, BurstThread, b) != 0) {
    Msg(msg, "error creating burst thread");
    return -1;
  }
  b->thread_running = 1;
  if (b->watchdog > 0) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b->wd_fd) < 0) {
      b->wd_fd[0] = b->wd_fd[1] = -1;
      Msg(msg, "cannot create watchdog pipe - %s", std::strerror(errno));
      zynbDmaBurstStop(b, nullptr);
      return -1;
    }
    if (pthread_create(&b->wd_thread, nullptr, WatchdogThread, b) != 0) {
      zynbCloseFd(b->wd_fd[0]);
      zynbCloseFd(b->wd_fd[1]);
      Msg(msg, "error creating burst thread");
      zynbDmaBurstStop(b, nullptr);
      return -1;
    }
    WaitSem(&b->sem_wd_ready);
    b->wd_running = 1;
  }
  WaitSem(&b->sem_progress);  // the burst thread is ready
  if (zynbDmaInit(&b->dma, nullptr, b->nchunks, b->chunk_size, &b->start_count, msg) < 0) {
    // Release both threads: running is clear, so each ends at its first check.
    if (b->wd_running != 0) {
      {
        Locked lock(b);
        b->wd_running = 0;
      }
      sem_post(&b->sem_wd_go);
      pthread_join(b->wd_thread, nullptr);
    }
    sem_post(&b->sem_start);
    pthread_join(b->thread, nullptr);
    b->thread_running = 0;
    return -1;
  }
  {
    Locked lock(b);
    b->running = 1;
  }
  sem_post(&b->sem_start);
  if (b->wd_running != 0) sem_post(&b->sem_wd_go);
  return 0;
}

int zynbDmaBurstWait(zynb_dma_burst_t* b, char* msg) {
  const uint64_t total = b->chunk_size != 0 ? b->burst_size / b->chunk_size : 0;
  for (;;) {
    {
      Locked lock(b);
      if (b->error[0] != '\0') {
        Msg(msg, "%s", b->error);
        return -1;
      }
      if (b->running == 0) {
        Msg(msg, "DMA transfer aborted");
        return -1;
      }
      if (b->delivered < b->copied) {
        ++b->delivered;
        return 0;
      }
      if (b->delivered >= total) {
        Msg(msg, "burst complete");
        return -1;
      }
    }
    WaitSem(&b->sem_progress);
  }
}

int zynbDmaBurstStop(zynb_dma_burst_t* b, char* msg) {
  if (Abort(b, msg) < 0) return -1;
  StopWatchdog(b);
  return 0;
}

void zynbDmaBurstFree(zynb_dma_burst_t* b) {
  // A burst still running would copy into freed memory: stop it first.
  if (b->thread_running != 0 || b->wd_running != 0 || b->running != 0) zynbDmaBurstStop(b, nullptr);
  if (b->chunks != nullptr) {
    if (b->nchunks > 0) zynbDmaFree(b->dma, b->chunks, b->nchunks);
    std::free(static_cast<void*>(b->chunks));
    b->chunks = nullptr;
    b->chunk_size = 0;
    b->nchunks = 0;
  }
  std::free(b->buffer);
  b->buffer = nullptr;
  b->burst_size = 0;
}

int zynbDmaBurstClose(zynb_dma_burst_t* b, char* msg) {
  zynbDmaBurstFree(b);
  return zynbDmaClose(&b->dma, msg);
}

}  // extern "C"
