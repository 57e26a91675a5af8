// Keeping the frames the server asks the process to keep (SimKeeper.h).
#include "SimKeeper.h"

#include <sys/uio.h>

#include <chrono>
#include <utility>
#include <vector>

#include "SimPixels.h"
#include "zynpp/zynppNet.h"

namespace zynppsim {

void FrameKeeper::BeginExposure(std::uint64_t seq) {
  std::string late;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    begin_ = seq;
    fault_ = faults_.TakeKeepFault();
    keptFrames_ = 0;
    sentFrames_ = 0;
    late.swap(held_);
  }
  // The last exposure ended before the frame its report waited for.
  if (!late.empty()) Post(late);
}

int FrameKeeper::Injected(const Frame& f, std::uint64_t frames, std::uint64_t& failAt) {
  std::lock_guard<std::mutex> lock(mutex_);
  failAt = 0;
  if (f.seq <= begin_) return 0;  // a frame of an earlier exposure, sent late
  const std::uint64_t before = keptFrames_;
  keptFrames_ += frames;
  if (fault_.error == 0 || keptFrames_ < fault_.from) return 0;
  failAt = fault_.from > before + 1 ? fault_.from - before - 1 : 0;
  return fault_.error;
}

bool FrameKeeper::DumpReady(const Frame& f) {
  const QueueDump& dump = *f.dump;
  std::call_once(dump.kept, [&] {
    std::uint64_t failAt = 0;
    const int injected = Injected(f, dump.counters.size(), failAt);
    std::string err;
    if (kept_.KeepDump(dump, err, failAt, injected)) return;
    dump.report = Failed(err);
    dump.reportedAt = std::chrono::steady_clock::now();
  });
  dump.gone = true;
  if (dump.report == 0 || errStack_.Settled(dump.report)) return true;
  // A server that reads no error stack never acknowledges: the dump goes
  // out after the time the server itself waits for a reply.
  return std::chrono::steady_clock::now() - dump.reportedAt >= std::chrono::milliseconds(zynpp::net::ReplyTimeoutMs());
}

void FrameKeeper::KeepAcknowledged(const Frame& f, const zynpp::Window& w) {
  std::vector<iovec> pieces;
  AppendPixels(f, w, pieces);
  std::uint64_t failAt = 0;
  const int injected = Injected(f, 1, failAt);
  std::string err;
  if (!kept_.Keep(f.header, pieces.data(), static_cast<int>(pieces.size()), err, 0, injected)) Failed(err);
}

void FrameKeeper::Sent(const Frame& f) {
  std::string due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (f.seq <= begin_) return;
    ++sentFrames_;
    if (held_.empty() || sentFrames_ < fault_.lateAfter) return;
    due.swap(held_);
  }
  Post(due);
}

std::uint64_t FrameKeeper::Failed(const std::string& err) {
  log_.Line(err);
  if (!kept_.TakeReport()) return 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_.lateAfter > sentFrames_) {
      held_ = err;
      return 0;
    }
  }
  return Post(err);
}

std::uint64_t FrameKeeper::Post(const std::string& report) {
  // Code 1: an error of the process, not of its link.
  return errStack_.Post(1, report);
}

}  // namespace zynppsim
