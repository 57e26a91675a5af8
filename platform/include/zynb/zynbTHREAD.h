// The thread base: a thread that runs one body function, with a wake-up pipe
// through which other threads reach a body that waits in poll().
//
// A zynbTHREAD plays two roles:
// - as a base class (acquisition proxies, stream writers) it starts threads:
//   NewThread returns a handle that owns the new thread;
// - the handle is itself a zynbTHREAD; the body receives it and polls its
//   FdIn() next to its own descriptors. Other threads write 4-byte words to
//   FdOut() to wake it.
//
// Deleting a handle ends its thread: the destructor marks the stop request
// (StopRequested()) and closes the write end of the wake-up pipe, so a body
// blocked in poll() on FdIn() sees input, and its read() returns 0 (end of
// file) - that is how a body knows it must end. StopFd() turns readable at
// the same moment and stays so; unlike FdIn() it is never readable before,
// so a body that waits for something else (room in a full channel, say)
// while a wake-up word sits unread can still poll for the stop alone. The destructor then waits
// for the body to return; when it has not returned within StopTimeout()
// milliseconds (measured on zynbClock()) a diagnostic line goes to the
// diagnostic sink and the destructor goes on waiting, since the body may
// still use objects that die after the handle.
//
// Bodies end by returning. A body never deletes its own handle (the owner
// does), and whoever writes to FdOut() does so before deleting the handle.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class zynbTHREAD {
 public:
  using Body = std::function<void(zynbTHREAD* thread, void* arg)>;
  using DiagnosticSink = std::function<void(const std::string& text)>;

  static constexpr int kDefaultStopTimeoutMs = 5000;

  // The base form: no thread of its own.
  zynbTHREAD() = default;
  virtual ~zynbTHREAD();
  zynbTHREAD(const zynbTHREAD&) = delete;
  zynbTHREAD& operator=(const zynbTHREAD&) = delete;

  // Starts `body(handle, arg)` on a new thread with `stackSize` bytes of
  // stack (0 or less: the system's default; small sizes are raised to the
  // system's minimum). Null when the wake-up pipe cannot be made; a handle
  // whose Initialized() is 0 when the thread could not be started.
  std::unique_ptr<zynbTHREAD> NewThread(Body body, void* arg, long stackSize);
  template <class Owner>
  std::unique_ptr<zynbTHREAD> NewThread(Owner* owner, void (Owner::*body)(zynbTHREAD*, void*), void* arg,
                                        long stackSize) {
    return NewThread([owner, body](zynbTHREAD* thread, void* a) { (owner->*body)(thread, a); }, arg, stackSize);
  }

  // Handle: 1 when the thread was started, 0 otherwise (also for the base form).
  int Initialized() const { return started_ ? 1 : 0; }
  // Handle: the read end of the wake-up pipe (for the body), the write end
  // (for the others); -1 in the base form and, for FdOut, once stopping.
  int FdIn() const { return fdIn_; }
  int FdOut() const { return fdOut_.load(); }
  // Handle: set when the destructor asked the body to end.
  bool StopRequested() const { return stop_.load(); }
  // Handle: readable (end of file) from the stop request on; -1 in the
  // base form. Only poll it: reading it tells nothing more.
  int StopFd() const { return stopIn_; }
  // Handle: 1 once the body has returned.
  int Finished() const { return finished_.load() ? 1 : 0; }
  // Handle: the thread's identifier (meaningful when Initialized()).
  pthread_t Thread() const { return thread_; }

  // Handle: how long the destructor waits before it reports a body that
  // does not end (milliseconds, 0 = report at once).
  int StopTimeout() const { return stopTimeoutMs_; }
  void StopTimeout(int ms) { stopTimeoutMs_ = ms < 0 ? 0 : ms; }

  // The calling thread's identifier, and the comparison of two.
  static pthread_t ThreadId() { return pthread_self(); }
  static int ThrEqual(pthread_t a, pthread_t b) { return pthread_equal(a, b) != 0 ? 1 : 0; }

  // Where the destructor's diagnostics go (process-wide; null restores the
  // default, standard error).
  static void SetDiagnosticSink(DiagnosticSink sink);

 private:
  static void* Main_(void* self);
  void Diagnose_(const std::string& text);
  void CloseFd_(int& fd);

  Body body_;
  void* arg_ = nullptr;
  pthread_t thread_{};
  bool started_ = false;
  int fdIn_ = -1;
  std::atomic<int> fdOut_{-1};
  int stopIn_ = -1;   // readable (end of file) once the stop is requested
  int stopOut_ = -1;  // closed by the destructor
  int doneIn_ = -1;   // readable (end of file) once the body has returned
  int doneOut_ = -1;  // closed by the thread when the body returns
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  int stopTimeoutMs_ = kDefaultStopTimeoutMs;
};
