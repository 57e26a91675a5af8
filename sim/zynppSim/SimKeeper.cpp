// Keeping the frames a data client sends (SimKeeper.h).
#include "SimKeeper.h"

#include <chrono>
#include <mutex>

#include "zynpp/zynppNet.h"

namespace zynppsim {

bool FrameKeeper::DumpReady(const QueueDump& dump) {
  std::call_once(dump.kept, [&] {
    std::string err;
    if (kept_.KeepDump(dump, err)) return;
    dump.report = Failed(err);
    dump.reportedAt = std::chrono::steady_clock::now();
  });
  if (dump.report == 0 || errStack_.Settled(dump.report)) return true;
  // A server that reads no error stack never acknowledges: the dump goes
  // out after the time the server itself waits for a reply.
  return std::chrono::steady_clock::now() - dump.reportedAt >= std::chrono::milliseconds(zynpp::net::ReplyTimeoutMs());
}

void FrameKeeper::KeepSent(const Frame& f, const iovec* pieces, int count, bool local) {
  // The keep flag of an acknowledgement stays with the client (the link
  // carries no acknowledgements), so every frame is kept while a local
  // data path is set. With a dump the server takes that alone from the
  // process's disk (an aborted one leaves nothing behind).
  if (dumps_ || !(local || kept_.PathSet())) return;
  std::string err;
  if (!kept_.Keep(f.header, pieces, count, err)) Failed(err);
}

std::uint64_t FrameKeeper::Failed(const std::string& err) {
  log_.Line(err);
  // Code 1: an error of the process, not of its link.
  return kept_.TakeReport() ? errStack_.Post(1, err) : 0;
}

}  // namespace zynppsim
