// The acquisition process's reports of the running exposure, handed from
// the main loop, which reads the process's error stack, to the module's
// receiver thread, which ends the exposure.
//
// Why: a process keeps frames on its own disk (frames kept local, queue
// dumps) and tells of a frame it could not keep on its error stack, which
// nothing orders with its frames: the report may come after the
// exposure's last frame. The receiver lists only the kept frames it finds;
// when it found one missing it must not end the exposure before it knows
// why, so it waits here for the process's report (Await) - bounded, since
// a process may never send one.
//
// Threads: Begin, Post and Closed run on the main loop, Await on the
// receiver thread; the fields are guarded by the object's mutex. A report
// also makes the object's descriptor readable, which is what Await polls
// besides the receiver's own wake-up pipe, so an abort or a stop never
// waits for a report.
#pragma once

#include <mutex>
#include <string>

class zyndcsProcReport {
 public:
  zyndcsProcReport();
  ~zyndcsProcReport();
  zyndcsProcReport(const zyndcsProcReport&) = delete;
  zyndcsProcReport& operator=(const zyndcsProcReport&) = delete;

  // An exposure starts: the reports of the last one are forgotten.
  // `expected`: the process has an error stack, so a report can come.
  void Begin(bool expected);
  // The process reported an error (the text of its error-stack record);
  // the first report of the exposure is the one kept.
  void Post(const std::string& text);
  // The error stack closed: no report comes any more.
  void Closed();

  enum class Outcome {
    kReported,  // `text` holds the exposure's first report
    kNone,      // the process has no error stack (any more)
    kTimedOut,  // no report within the time
    kWoken,     // `wakeFd` turned readable first (its input is not read)
  };
  // The exposure's first report, waiting for it up to `timeoutMs` (on
  // zynbClock()) unless `wakeFd` turns readable first.
  Outcome Await(int wakeFd, int timeoutMs, std::string& text);

 private:
  std::mutex mutex_;
  bool expected_ = false;
  bool reported_ = false;
  std::string text_;
  int eventFd_ = -1;  // readable after a Post or Closed
};
