// Bounded messages, the open check, the monotonic clock and wait deadlines
// of the frame-source back ends.
#include "zynbDmaCommon.h"

#include <unistd.h>

#include <cstdio>

#include "zynb/zynbTime.h"

namespace zynbdma {

namespace {

constexpr int64_t kNsPerSecond = 1000000000LL;

// Zero is reserved for "no deadline", so Deadline() and PollMs need no separate flag.
thread_local int64_t threadDeadline = 0;

int64_t ToNs(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec; }

}  // namespace

void Msg(char* msg, const char* format, ...) {
  if (msg == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(msg, ZYNB_DMA_MSG_SIZE, format, args);
  va_end(args);
}

int CheckOpen(const zynb_dma_dev_t* dev, char* msg) {
  if (dev != nullptr && dev->fd >= 0) return 0;
  Msg(msg, "DMA-device is not open");
  return -1;
}

int64_t MonoNs() { return ToNs(zynbClock().Monotonic()); }

int64_t Deadline() { return threadDeadline; }

DeadlineGuard::DeadlineGuard(int64_t deadline_ns) : previous_(threadDeadline) { threadDeadline = deadline_ns; }

// Restoring the earlier value, not 0, lets guards nest.
DeadlineGuard::~DeadlineGuard() { threadDeadline = previous_; }

int64_t WaitDeadline(int timeout_s, int64_t start_ns) {
  int64_t deadline = threadDeadline;
  if (timeout_s >= 0) {
    // With a thread deadline of 5 s, a start at 1 s and a time-out of 3, own is 4 s and wins; a
    // time-out of 0 expires at start_ns itself.
    const int64_t own = start_ns + static_cast<int64_t>(timeout_s) * kNsPerSecond;
    if (deadline == 0 || own < deadline) deadline = own;
  }
  return deadline;
}

int PollMs(int64_t deadline_ns) {
  if (deadline_ns == 0) return -1;
  const int64_t left = deadline_ns - MonoNs();
  if (left <= 0) return 0;
  // Rounding up matters: 1 ns left gives 1 ms, whereas 0 would make poll return before the
  // deadline and the caller spin.
  const int64_t ms = (left + 999999) / 1000000;
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

void TouchPages(void* block, uint64_t bytes) {
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  // The write overwrites data, so call this only on memory whose content does not matter yet.
  for (uint64_t offset = 0; offset < bytes; offset += static_cast<uint64_t>(page)) {
    static_cast<char*>(block)[offset] = 0;
  }
}

}  // namespace zynbdma
