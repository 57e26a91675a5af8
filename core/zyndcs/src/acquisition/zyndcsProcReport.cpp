// The process's reports of an exposure, from the main loop to the receiver
// (include/zyn/core/zyndcsProcReport.h).
#include "zyn/core/zyndcsProcReport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "zynb/zynbFd.h"
#include "zynb/zynbTime.h"

namespace {

void Signal(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void Drain(int fd) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

long long MonoMs() {
  const timespec now = zynbClock().Monotonic();
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

zyndcsProcReport::zyndcsProcReport() : eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

zyndcsProcReport::~zyndcsProcReport() { zynbCloseFd(eventFd_); }

void zyndcsProcReport::Begin(bool expected) {
  std::lock_guard<std::mutex> lock(mutex_);
  expected_ = expected;
  reported_ = false;
  text_.clear();
  // A signal of the last exposure is no report of this one.
  if (eventFd_ >= 0) Drain(eventFd_);
}

void zyndcsProcReport::Post(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reported_) return;
    reported_ = true;
    text_ = text;
  }
  if (eventFd_ >= 0) Signal(eventFd_);
}

void zyndcsProcReport::Closed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_ = false;
  }
  if (eventFd_ >= 0) Signal(eventFd_);
}

zyndcsProcReport::Outcome zyndcsProcReport::Await(int wakeFd, int timeoutMs, std::string& text) {
  const long long deadline = MonoMs() + timeoutMs;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (reported_) {
        text = text_;
        return Outcome::kReported;
      }
      // Without a descriptor to wait on, no report can be waited for.
      if (!expected_ || eventFd_ < 0) return Outcome::kNone;
    }
    const long long left = deadline - MonoMs();
    if (left <= 0) return Outcome::kTimedOut;
    std::array<pollfd, 2> fds{{{eventFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}}};
    const int n = zynbClock().Poll(fds.data(), wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
    if (n < 0 && errno != EINTR) return Outcome::kTimedOut;
    // A report that came with the wake-up is taken first.
    if (n > 0 && fds[0].revents != 0) {
      Drain(eventFd_);
      continue;
    }
    if (n > 0 && fds[1].revents != 0) return Outcome::kWoken;
  }
}
