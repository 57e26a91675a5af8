// Descriptor ownership shared by the libraries: a guard that closes a
// descriptor on every path out of a scope, and the close of a descriptor
// member that leaves it marked closed. Inline: a few lines each.
#pragma once

#include <unistd.h>

// Closes `fd` (when open) at the end of the scope. Close() closes early and
// returns close()'s result: a failed close of a written file may have lost
// data, which the caller must report.
class zynbFdCloser {
 public:
  explicit zynbFdCloser(int fd) : fd_(fd) {}
  ~zynbFdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  zynbFdCloser(const zynbFdCloser&) = delete;
  zynbFdCloser& operator=(const zynbFdCloser&) = delete;

  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Closes `fd` when it is open and sets it to -1, so that a second call (or
// an owner's destructor) closes nothing that a later open reused.
inline void zynbCloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
