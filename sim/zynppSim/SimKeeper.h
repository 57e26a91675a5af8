// Which frames the process keeps (SimKeep.h), and nothing else: the frames
// of a queue dump, before the dump goes out, and a frame a client
// acknowledges with the keep flag - the server asks so for the frames its
// exposure stores - before the acknowledgement returns. Frames merely sent,
// skipped or acknowledged without the flag are never kept, so nothing piles
// up between exposures. A frame that could not be kept is reported on the
// error stack (the server then fails the exposure with the text).
//
// Once the server has a dump, or its acknowledgement of a frame returned,
// the file is there or the failure is on its way to the error stack. The
// server relies on it - it looks for every kept frame it lists - and waits
// for the report of a frame it did not find before it ends the exposure.
//
// The report of a dump that could not be kept goes ahead of the dump: the
// dump is held back until the server acknowledged the record. The data
// client is not blocked meanwhile - it goes on reading its link (a server
// that stops its receiver cancels the requests first and acknowledges the
// record only afterwards).
//
// Exposures and faults: an exposure begins at a start or counter reset
// (BeginExposure) - the frames produced from then on are its own. The keep
// faults injected for it (SimFaults.h) make its keeps fail from a given
// frame on, or hold its first report back until a given number of its
// frames have gone out (Sent); a report held back when the next exposure
// begins goes out then. Data clients run on threads of their own: the
// exposure's counts are kept under the keeper's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "SimErrStack.h"
#include "SimFaults.h"
#include "SimFrames.h"
#include "SimKeep.h"
#include "SimLog.h"
#include "zynpp/zynppWindow.h"

namespace zynppsim {

class FrameKeeper {
 public:
  FrameKeeper(KeptFrames& kept, ErrStack& errStack, Faults& faults, Logger& log)
      : kept_(kept), errStack_(errStack), faults_(faults), log_(log) {}

  // An exposure begins: the frames produced after production number `seq`
  // are its own, and the keep faults set for it are taken.
  void BeginExposure(std::uint64_t seq);
  // Keeps the frames of the dump `f` (once, whichever client asks first);
  // true once the dump may be handed over: its frames are kept, or the
  // failure was acknowledged by the server (at the latest after the reply
  // time-out), or its report is held back (a fault).
  bool DumpReady(const Frame& f);
  // Keeps the window `w` of frame `f`, which a client acknowledged with the
  // keep flag; returns once it is kept or its failure was reported (or
  // held back by a fault). Called on the thread of the client's query.
  void KeepAcknowledged(const Frame& f, const zynpp::Window& w);
  // Frame `f` went out to a client: a report held back may be due now.
  void Sent(const Frame& f);

 private:
  // The frame's own fault: the errno its keep is to fail with (0: none),
  // counting `frames` more frames kept in the exposure when `f` is one of
  // its own; for a dump, the index of its first frame to fail in `failAt`.
  int Injected(const Frame& f, std::uint64_t frames, std::uint64_t& failAt);
  // Logs `err`; the first failure of an exposure is posted on the error
  // stack, or held back by a fault. The record's number, 0 when none was
  // posted.
  std::uint64_t Failed(const std::string& err);
  std::uint64_t Post(const std::string& report);

  KeptFrames& kept_;
  ErrStack& errStack_;
  Faults& faults_;
  Logger& log_;

  std::mutex mutex_;              // guards the exposure's state below
  std::uint64_t begin_ = 0;       // frames produced after this one are the exposure's
  KeepFault fault_;               // the exposure's keep faults
  std::uint64_t keptFrames_ = 0;  // frames of the exposure kept or tried so far
  std::uint64_t sentFrames_ = 0;  // frames of the exposure sent so far
  std::string held_;              // a report held back (fault_.lateAfter)
};

}  // namespace zynppsim
