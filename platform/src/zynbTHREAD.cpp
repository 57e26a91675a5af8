// The thread base: thread start, wake-up pipe, stop and join.
#include "zynb/zynbTHREAD.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Runs a caller's body on a pthread and ends it by request, through three pipes: wake, stop and
// done. NewThread makes the pipes and starts Main_, which runs the body and then closes the done
// pipe's write end. The destructor asks for the stop by closing the other write ends, waits on the
// done pipe for a limited time, reports an overrun, and then joins without a limit. Diagnostics go
// through one process-wide sink behind one mutex.
std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

zynbTHREAD::DiagnosticSink& Sink() {
  static zynbTHREAD::DiagnosticSink sink;
  return sink;
}

// A stack size pthreads accepts: at least the minimum, whole pages.
size_t StackBytes(long requested) {
  size_t bytes = static_cast<size_t>(requested);
  if (bytes < static_cast<size_t>(PTHREAD_STACK_MIN)) bytes = PTHREAD_STACK_MIN;
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t pageBytes = page > 0 ? static_cast<size_t>(page) : 4096;
  // Rounds up to whole pages: with 4096-byte pages, 20000 gives 24095 / 4096 = 5 pages, so 20480
  // bytes.
  return (bytes + pageBytes - 1) / pageBytes * pageBytes;
}

}  // namespace

void zynbTHREAD::SetDiagnosticSink(DiagnosticSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

void zynbTHREAD::Diagnose_(const std::string& text) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  // The sink runs with the mutex held, so it must not call SetDiagnosticSink or cause another
  // diagnostic itself: that would deadlock.
  if (Sink()) {
    Sink()(text);
  } else {
    zynbWriteNoWait(STDERR_FILENO, text + "\n");
  }
}

void zynbTHREAD::CloseFd_(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::unique_ptr<zynbTHREAD> zynbTHREAD::NewThread(Body body, void* arg, long stackSize) {
  std::array<std::array<int, 2>, 3> pipes{{{-1, -1}, {-1, -1}, {-1, -1}}};
  for (size_t i = 0; i < pipes.size(); ++i) {
    if (::pipe2(pipes[i].data(), O_CLOEXEC) == 0) continue;
    for (size_t j = 0; j < i; ++j) {
      ::close(pipes[j][0]);
      ::close(pipes[j][1]);
    }
    return nullptr;
  }
  const auto& [wake, stop, done] = pipes;
  auto handle = std::make_unique<zynbTHREAD>();
  handle->fdIn_ = wake[0];
  handle->fdOut_ = wake[1];
  handle->stopIn_ = stop[0];
  handle->stopOut_ = stop[1];
  handle->doneIn_ = done[0];
  handle->doneOut_ = done[1];
  handle->body_ = std::move(body);
  handle->arg_ = arg;

  pthread_attr_t attr;
  // From here on a failure still returns the handle, with started_ false; nullptr means only that
  // the pipes could not be made.
  if (::pthread_attr_init(&attr) != 0) return handle;
  bool ready = true;
  if (stackSize > 0) ready = ::pthread_attr_setstacksize(&attr, StackBytes(stackSize)) == 0;
  if (ready) handle->started_ = ::pthread_create(&handle->thread_, &attr, &zynbTHREAD::Main_, handle.get()) == 0;
  ::pthread_attr_destroy(&attr);
  return handle;
}

void* zynbTHREAD::Main_(void* self) {
  auto* thread = static_cast<zynbTHREAD*>(self);
  try {
    thread->body_(thread, thread->arg_);
  } catch (const std::exception& e) {
    thread->Diagnose_(zynbFmt("zynbTHREAD: thread body ended by an exception - %s", e.what()));
  } catch (...) {
    thread->Diagnose_("zynbTHREAD: thread body ended by an unknown exception");
  }
  thread->finished_ = true;
  // End of file on doneIn_ tells the destructor that the body has returned.
  thread->CloseFd_(thread->doneOut_);
  return nullptr;
}

zynbTHREAD::~zynbTHREAD() {
  if (started_) {
    // Set before the descriptors close, so a body woken by one of them already finds the flag
    // true.
    stop_ = true;
    CloseFd_(stopOut_);  // StopFd() turns readable
    // The exchange takes the descriptor out in one step, so no one else can pick up its number
    // once it is closed here.
    const int out = fdOut_.exchange(-1);
    if (out >= 0) ::close(out);  // the body's poll on FdIn() sees end of file

    pollfd done{};
    done.fd = doneIn_;
    done.events = POLLIN;
    int ready = 0;
    do {
      ready = zynbClock().Poll(&done, 1, stopTimeoutMs_);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      Diagnose_(zynbFmt("zynbTHREAD: thread 0x%lx did not end within %d ms of the stop request - still waiting",
                        static_cast<unsigned long>(thread_), stopTimeoutMs_));
    }
    ::pthread_join(thread_, nullptr);
  } else {
    int out = fdOut_.exchange(-1);
    CloseFd_(out);
  }
  // Closed only after the join, because the body may still poll these descriptors until it
  // returns.
  CloseFd_(fdIn_);
  CloseFd_(stopIn_);
  CloseFd_(stopOut_);
  CloseFd_(doneIn_);
  CloseFd_(doneOut_);
}
