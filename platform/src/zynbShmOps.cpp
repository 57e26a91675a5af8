// Bounded semaphore operations and whole-word socket i/o of the registry.
#include "zynbShmOps.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "zynb/zynbSHM.h"
#include "zynb/zynbStr.h"

namespace zynb_shm {

// Carries out semaphore operations with an optional time bound and moves whole buffers over
// descriptors, resuming after signals and partial transfers. SemOps with a negative waitMs retries
// without limit; otherwise each retry waits only for what is left until one fixed deadline: 1000
// ms interrupted after 300 leaves 700. WriteFull and ReadFull loop until the size is done, and the
// word functions build on them.
int SemOps(int semId, sembuf* ops, size_t count, int waitMs) {
  if (waitMs < 0) {
    int rc;
    while ((rc = semop(semId, ops, count)) != 0 && errno == EINTR) {
    }
    return rc;
  }
  // The kernel waits in real time, so the deadline is kept in real time too.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    const long long ns = left.count() > 0 ? left.count() : 0;
    const timespec timeout{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    if (semtimedop(semId, ops, count, &timeout) == 0) return 0;
    if (errno != EINTR) return -1;
    // A signal that interrupts the last, zero-length try is reported like a timeout, so the loop
    // ends.
    if (ns == 0) {
      errno = EAGAIN;
      return -1;
    }
  }
}

std::string ErrnoText(const char* what) { return zynbFmt("%s - %s", what, strerror(errno)); }

int WriteFull(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    // write serves descriptors that are not sockets; on sockets MSG_NOSIGNAL turns a closed peer
    // into EPIPE instead of SIGPIPE.
    if (n < 0 && errno == ENOTSOCK) n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

long ReadFull(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

}  // namespace zynb_shm

int zynbShmWordWrite(int fd, int32_t value) { return zynb_shm::WriteFull(fd, &value, sizeof value); }

int zynbShmWordRead(int fd, int32_t& value) {
  const long n = zynb_shm::ReadFull(fd, &value, sizeof value);
  if (n == static_cast<long>(sizeof value)) return 0;
  // errno 0 tells an end of file, even in the middle of a word, from a read error.
  if (n >= 0) errno = 0;
  return -1;
}
