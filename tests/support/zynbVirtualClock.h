// A virtual clock for unit tests.
//
// Installed with zynbScopedClock, it replaces the system clock for the whole
// process: time stands still until something sleeps, polls with a time-out or
// a test calls Advance(), and then it jumps forward at once. Waits of seconds
// therefore run instantly and every run sees the same times.
//
// Descriptors stay real: a sleep on a descriptor that is already readable (or
// hung up) ends at once with -1, and Poll() reports descriptors that are ready
// right now. Poll() without a time-out (-1) waits a short real time (10 ms) so
// that a thread waiting for another thread still makes progress.
//
// All members are safe to call from several threads at once.
#pragma once

#include <atomic>
#include <ctime>

#include "zynb/zynbTime.h"

class zynbVirtualClock : public zynbCLOCK {
 public:
  // 2026-01-01T00:00:00 UTC.
  static constexpr long long kStartWallSeconds = 1767225600;
  // The monotonic clock starts at 1000 s so that "0" never looks like a
  // valid time stamp to the code under test.
  static constexpr long long kStartMonoSeconds = 1000;
  // The real wait of Poll() without a time-out.
  static constexpr int kIdlePollMs = 10;

  zynbVirtualClock() = default;
  zynbVirtualClock(const zynbVirtualClock&) = delete;
  zynbVirtualClock& operator=(const zynbVirtualClock&) = delete;

  timespec Realtime() override;
  timespec Monotonic() override;
  int Sleep(int fd, long long microseconds) override;
  int Poll(pollfd* fds, nfds_t count, int timeout_ms) override;

  // Moves both clocks forward (negative values are ignored).
  void Advance(long long microseconds);

  // Virtual time passed since construction, in microseconds.
  long long ElapsedMicroseconds() const;

 private:
  std::atomic<long long> elapsedNs_{0};
};

// Installs a clock for the lifetime of the guard; the destructor puts the
// system clock back.
class zynbScopedClock {
 public:
  explicit zynbScopedClock(zynbCLOCK& clock) { zynbSetClock(&clock); }
  ~zynbScopedClock() { zynbSetClock(nullptr); }
  zynbScopedClock(const zynbScopedClock&) = delete;
  zynbScopedClock& operator=(const zynbScopedClock&) = delete;
};

// A virtual clock installed for the lifetime of the object: the usual member
// of a test fixture.
class zynbScopedVirtualClock {
 public:
  zynbScopedVirtualClock() = default;
  zynbVirtualClock& operator*() { return clock_; }
  zynbVirtualClock* operator->() { return &clock_; }

 private:
  zynbVirtualClock clock_;
  zynbScopedClock installed_{clock_};
};
