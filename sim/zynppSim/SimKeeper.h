// What a data client does about keeping the frames it sends (SimKeep.h):
// every frame while a local data path is set, the frames of a queue dump
// before the dump goes out; and a frame that could not be kept is reported
// on the error stack (the server then fails the exposure with the text).
//
// The report of a dump that could not be kept must reach the server before
// the dump does, for the dump ends the exposure: the dump is held back
// until the server acknowledged the record. The data client is not blocked
// meanwhile - it goes on reading its link (a server that stops its receiver
// cancels the requests first and acknowledges the record only afterwards).
#pragma once

#include <sys/uio.h>

#include <string>

#include "SimErrStack.h"
#include "SimFrames.h"
#include "SimKeep.h"
#include "SimLog.h"

namespace zynppsim {

class FrameKeeper {
 public:
  // `dumps`: the process dumps its queue (-dump).
  FrameKeeper(KeptFrames& kept, ErrStack& errStack, Logger& log, bool dumps)
      : kept_(kept), errStack_(errStack), log_(log), dumps_(dumps) {}

  // Keeps the frames of `dump` (once, whichever client asks first); true
  // once the dump may be handed over: its frames are kept, or the failure
  // was acknowledged by the server (at the latest after the reply time-out).
  bool DumpReady(const QueueDump& dump);
  // Keeps frame `f`, sent as `pieces[0..count)`, when a local data path is
  // set or the client's request asks for it (`local`) - unless the process
  // dumps its queue: the server then keeps no frame but the dump's.
  void KeepSent(const Frame& f, const iovec* pieces, int count, bool local);

 private:
  // Logs `err`; the first failure of an exposure is posted on the error
  // stack. The record's number, 0 when none was posted.
  std::uint64_t Failed(const std::string& err);

  KeptFrames& kept_;
  ErrStack& errStack_;
  Logger& log_;
  const bool dumps_;
};

}  // namespace zynppsim
