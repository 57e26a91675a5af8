#include "zynbVirtualClock.h"

#include <sched.h>

namespace {

constexpr long long kNsPerSecond = 1000000000LL;

timespec AddNs(long long seconds, long long ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(seconds + ns / kNsPerSecond);
  t.tv_nsec = static_cast<long>(ns % kNsPerSecond);
  return t;
}

// True when poll reports fd readable, hung up or unusable right now.
bool ReadyNow(int fd) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLIN;
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

timespec zynbVirtualClock::Realtime() { return AddNs(kStartWallSeconds, elapsedNs_.load()); }

timespec zynbVirtualClock::Monotonic() { return AddNs(kStartMonoSeconds, elapsedNs_.load()); }

void zynbVirtualClock::Advance(long long microseconds) {
  if (microseconds > 0) elapsedNs_.fetch_add(microseconds * 1000);
}

long long zynbVirtualClock::ElapsedMicroseconds() const { return elapsedNs_.load() / 1000; }

int zynbVirtualClock::Sleep(int fd, long long microseconds) {
  if (fd >= 0 && ReadyNow(fd)) return -1;
  Advance(microseconds);
  // Loops that sleep in a thread would otherwise spin without letting the
  // thread they wait for run.
  sched_yield();
  return 0;
}

int zynbVirtualClock::Poll(pollfd* fds, nfds_t count, int timeout_ms) {
  if (timeout_ms < 0) return ::poll(fds, count, kIdlePollMs);
  const int ready = ::poll(fds, count, 0);
  if (ready != 0) return ready;
  Advance(static_cast<long long>(timeout_ms) * 1000);
  sched_yield();
  return 0;
}
