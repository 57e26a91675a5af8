// The system clock and the process-wide clock switch.
#include "zynb/zynbTime.h"

#include <cerrno>
#include <atomic>

#include "zynb/zynbStr.h"

namespace {

constexpr long long kNsPerSecond = 1000000000LL;

class SystemClock final : public zynbCLOCK {
 public:
  timespec Realtime() override { return Now(CLOCK_REALTIME); }
  timespec Monotonic() override { return Now(CLOCK_MONOTONIC); }

  int Sleep(int fd, long long microseconds) override {
    if (microseconds < 0) microseconds = 0;
    // ppoll keeps the microsecond resolution that poll's milliseconds lose.
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(microseconds / 1000000);
    wait.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    const int result = ::ppoll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, &wait, nullptr);
    if (result < 0) return errno == EINTR ? -2 : -1;
    return result == 0 ? 0 : -1;
  }

  int Poll(pollfd* fds, nfds_t count, int timeout_ms) override { return ::poll(fds, count, timeout_ms); }

 private:
  static timespec Now(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return t;
  }
};

SystemClock& TheSystemClock() {
  static SystemClock clock;
  return clock;
}

// nullptr means the system clock, so no start-up order matters.
std::atomic<zynbCLOCK*> installedClock{nullptr};

}  // namespace

zynbCLOCK& zynbClock() {
  zynbCLOCK* clock = installedClock.load(std::memory_order_acquire);
  return clock ? *clock : TheSystemClock();
}

void zynbSetClock(zynbCLOCK* clock) { installedClock.store(clock, std::memory_order_release); }

double zynbGetTime() {
  const timespec now = zynbClock().Realtime();
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec / 1000) * 1e-6;
}

double zynbMonoTime() {
  const timespec now = zynbClock().Monotonic();
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

extern "C" uint64_t zynbTimeStamp64(void) {
  const timespec now = zynbClock().Realtime();
  return static_cast<uint64_t>(now.tv_sec) * static_cast<uint64_t>(kNsPerSecond) + static_cast<uint64_t>(now.tv_nsec);
}

int zynbMicroSleep(int fd, long long microseconds) { return zynbClock().Sleep(fd, microseconds); }

std::string zynbGetUTC(int precision) { return zynbFormatUTC(zynbClock().Realtime(), precision); }

std::string zynbFormatUTC(const timespec& when, int precision) {
  // Bring a time with an out-of-range nanosecond part into normal form so the
  // seconds and the fraction always agree.
  long long seconds = static_cast<long long>(when.tv_sec) + when.tv_nsec / kNsPerSecond;
  long long ns = when.tv_nsec % kNsPerSecond;
  if (ns < 0) {
    ns += kNsPerSecond;
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  std::string text = zynbFmt("%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                             parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  if (precision <= 0) return text;
  if (precision > 9) precision = 9;
  // Truncated, not rounded: a time stamp never shows a moment that has not
  // come yet (and never rolls over into the next second).
  long long fraction = ns;
  for (int i = precision; i < 9; ++i) fraction /= 10;
  text += zynbFmt(".%0*lld", precision, fraction);
  return text;
}
