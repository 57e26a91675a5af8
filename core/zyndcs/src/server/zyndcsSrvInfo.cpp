// The "info" report: life time and exposure counters of the server.
#include <cmath>

#include "zyn/core/zyndcsSRV.h"

void zyndcsSRV::Info(zynbReply& out) {
  // Whole seconds are taken first because %02.0f rounds: a remainder of 59.7 would otherwise print
  // as 60.
  const double life = std::floor(LifeTime());
  const double days = std::floor(life / 86400.0);
  // For example, 93784 s gives 1 day with 7384 s left, hence 2 hours, 3 minutes and 4 seconds,
  // printed as "1 day 02:03:04".
  const double rest = life - days * 86400.0;
  const double hours = std::floor(rest / 3600.0);
  const double minutes = std::floor((rest - hours * 3600.0) / 60.0);
  const double seconds = rest - hours * 3600.0 - minutes * 60.0;

  out.Clear();
  // The exact comparison holds because floor leaves a whole number.
  if (days == 1.0)
    out.AppendPrintf("Life-time: 1 day %02.0f:%02.0f:%02.0f [hh:mm:ss]\n", hours, minutes, seconds);
  else
    out.AppendPrintf("Life-time: %.0f days %02.0f:%02.0f:%02.0f [hh:mm:ss]\n", days, hours, minutes, seconds);
  out.AppendPrintf("Recordings started:   %u\n", recStarted_);
  out.AppendPrintf("Recordings completed: %u\n", recCompleted_);
  out.AppendPrintf("Recordings aborted:   %u\n", recAborted_);
  out.AppendPrintf("Recordings failed:    %u\n", recFailed_);
  // The semaphore covers just the copy, so formatting does not hold it.
  expSem_->Lock();
  const unsigned frames = framesProcessed_;
  expSem_->Unlock();
  out.AppendPrintf("Frames processed:     %u\n", frames);
  out.AppendPrintf("FITS-files saved:     %u\n", fitsSaved_);
  out.Append("Current/last recording:\n");
  // These getters run after the unlock, one by one, so their values need not belong to the same
  // instant.
  out.AppendPrintf("  Remaining time:   %.2f\n", RemainingTime());
  out.AppendPrintf("  Time elapsed:     %.2f\n", TimeElapsed());
  out.AppendPrintf("  Frames processed: %lu\n", FramesProcessed());
  out.AppendPrintf("  Size recorded:    %lu\n", SizeRecorded());
}
