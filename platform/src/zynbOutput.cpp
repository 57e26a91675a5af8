// Diagnostic output that never holds or ends the process.
//
// Why a pipe is written through a description of its own: O_NONBLOCK on
// descriptor 1 or 2 would change the file description this process shares
// with the shell, a supervisor and the programs it starts (their writes
// would start failing with EAGAIN), and poll before a blocking write leaves
// a window in which another writer of the same pipe fills it. Opening the
// pipe anew through /proc/self/fd gives a description that only this one
// write uses, non-blocking, so a full pipe is an EAGAIN and never a wait.
// The open costs a few microseconds per line; the verbose output is far
// from a hot path. The description is closed right after the write: kept,
// it would hold the pipe open after the process redirected its output
// elsewhere, and a forked copy of the process would inherit it.
//
// Why a notice of lost lines shares the write of the next text: a pipe
// takes a write of up to PIPE_BUF bytes whole or not at all, so the notice
// arrives with that text or neither does and the count goes on; a notice
// is never cut, and never followed at once by a second notice for the
// text it went out with. A text too long for one such write follows the
// notice in a write of its own.
#include "zynb/zynbOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "zynb/zynbStr.h"
#include "zynbOutputLoss.h"

namespace {

// One attempt: 0 whole, 1 only a part or nothing because the reader is
// behind, -1 with errno; `done` counts the bytes that went out.
// `retryPartial`: a write that stopped short is continued (a file: the next
// write reports why it stopped).
int WriteAttempt(int fd, std::string_view text, bool retryPartial, size_t& done) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = zynbWriteNoSigpipe(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 1 : -1;
    at += static_cast<size_t>(n);
    done += static_cast<size_t>(n);
    if (at < text.size() && !retryPartial) return 1;
  }
  return 0;
}

int SendAttempt(int fd, std::string_view text, size_t& done) {
  for (;;) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 1 : -1;
    done += static_cast<size_t>(n);
    return static_cast<size_t>(n) == text.size() ? 0 : 1;
  }
}

// True when a write to `fd` would not wait now; an error or hang-up counts
// as ready, so that the write reports it.
bool TakesDataNow(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// One write of `text` to `fd` (described by `st`) as its kind asks; results
// as zynbWriteNoWait's, `done` counts the bytes that went out.
int WriteNow(int fd, const struct stat& st, std::string_view text, size_t& done) {
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return WriteAttempt(fd, text, true, done);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) return WriteAttempt(fd, text, false, done);
  if (S_ISSOCK(st.st_mode)) return SendAttempt(fd, text, done);
  if (S_ISFIFO(st.st_mode)) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) {
      const int result = WriteAttempt(own, text, false, done);
      const int error = errno;
      ::close(own);
      errno = error;
      return result;
    }
    // A named FIFO refuses a non-blocking writer once its readers are gone.
    if (errno == ENXIO) {
      errno = EPIPE;
      return -1;
    }
  }
  if (!TakesDataNow(fd)) return 1;
  return WriteAttempt(fd, text, false, done);
}

}  // namespace

ssize_t zynbWriteNoSigpipe(int fd, const void* data, size_t size) {
  sigset_t pipeOnly;
  sigset_t old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  sigset_t pending;
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t written = ::write(fd, data, size);
  const int error = errno;
  if (written < 0 && error == EPIPE && !wasPending) {
    const timespec noWait{};
    while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return written;
}

int zynbWriteNoWait(int fd, std::string_view text) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  if (text.empty()) return 0;
  zynb_output::LossAccount account({st.st_dev, st.st_ino});
  const std::string& head = account.Head();
  size_t done = 0;
  int result = 0;
  if (head.empty()) {
    result = WriteNow(fd, st, text, done);
  } else if (head.size() + text.size() <= PIPE_BUF) {
    result = WriteNow(fd, st, head + std::string(text), done);
  } else {
    result = WriteNow(fd, st, head, done);
    if (result == 0) result = WriteNow(fd, st, text, done);
  }
  const int error = errno;
  account.Settle(text, done, !(result < 0 && error == EPIPE));
  errno = error;
  return result;
}

int zynbPrintNoWait(int fd, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  return zynbWriteNoWait(fd, text);
}
