// Helpers shared by the frame-source back ends: bounded messages, the
// "not open" check, the monotonic clock and the wait deadline.
//
// The deadline of zynbDmaWaitTmo2 travels to the back end in a thread-local
// word rather than through a process-wide alarm: each waiting thread has its
// own, no signal handler is installed, and a back end that waits in poll,
// ppoll or a semaphore folds it into its own time-out.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <new>

#include "zyn/drv/zynbDma.h"

namespace zynbdma {

// Writes a formatted line into `msg` (at most ZYNB_DMA_MSG_SIZE bytes with
// the terminator; longer texts are cut). A null `msg` receives nothing.
void Msg(char* msg, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "DMA-device is not open" and -1 when `dev` is null or its fd negative;
// 0 otherwise.
int CheckOpen(const zynb_dma_dev_t* dev, char* msg);

// Monotonic time of the installed clock in nanoseconds.
int64_t MonoNs();

// The deadline of the current thread's timed wait (monotonic ns), 0 for none.
int64_t Deadline();

// Sets the current thread's deadline for the lifetime of the guard.
class DeadlineGuard {
 public:
  explicit DeadlineGuard(int64_t deadline_ns);
  ~DeadlineGuard();
  DeadlineGuard(const DeadlineGuard&) = delete;
  DeadlineGuard& operator=(const DeadlineGuard&) = delete;

 private:
  int64_t previous_;
};

// The earlier of the thread's deadline and `timeout_s` seconds from
// `start_ns` (negative: no limit). 0 means no deadline at all.
int64_t WaitDeadline(int timeout_s, int64_t start_ns);

// Milliseconds left until `deadline_ns` for poll(2): -1 without deadline,
// 0 when it has passed, rounded up otherwise.
int PollMs(int64_t deadline_ns);

// The exported functions are called from C and from acquisition programs
// that expect a result, never an exception: `body` runs, and a failed
// allocation inside it answers -1 with `text` in `msg` (`undo` first, which
// must not allocate).
template <typename Body, typename Undo>
int NoThrowAlloc(char* msg, const char* text, Body body, Undo undo) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    undo();
    Msg(msg, "%s", text);
    return -1;
  }
}
template <typename Body>
int NoThrowAlloc(char* msg, const char* text, Body body) noexcept {
  return NoThrowAlloc(msg, text, body, [] {});
}

// Writes one zero byte into every page of `block` (page size from sysconf,
// 4096 when unknown), so the memory is present before an acquisition runs.
void TouchPages(void* block, uint64_t bytes);

}  // namespace zynbdma
