// Supervision of the processes the server starts and leaves running: the
// merger-event relay, the merge processes, the watchdog's reaper and the
// command shell. (Acquisition processes and driver-interface processes
// register themselves the same way; their end shows as a closed link, which
// their own code reports.) Each process goes into the registry of children
// (zynbChildren.h) as it starts; the main loop reaps it once it ends, so
// no zombie is left, and its end comes here on the main-loop thread. What
// the server stops on purpose it takes back from the registry first: only
// ends nobody asked for arrive here.
//
// What an unexpected end costs, and the repair:
// - relay: merged files and merge statuses no longer reach the event
//   clients. Reported (log, lasterr, SYS_alarm) and started again at once;
//   a relay that dies again before the next merge starts stays down until
//   that start, so a relay that cannot run is not restarted in a loop.
//   Merges wait for the new relay to stand; when none comes, what waits
//   fails with the reason (zyndcsSrvMergeRelay.cpp).
// - watchdog: a later crash of the server would leave its shared memory,
//   semaphores and processes behind. Reported and replaced at once by a
//   reaper that knows every clean-up registered so far.
// - merge process: nothing to repair; one that ended without a final
//   status failed its merge: its queue entry says how it ended, and the
//   end is reported (log, lasterr, SYS_alarm). The relay gives its slot
//   the failure status. Where no relay stands to tell the end (the core
//   shell, "merge -delete", a relay starting again), it is told here and
//   the next queued list starts.
// - command shell: forgotten, so that the shutdown does not stop a process
//   id that may belong to someone else by then.
// None of them changes the detector's state: the exposure system works on.
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbChildren.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbWatchdog.h"

void zyndcsSRV::WatchChild_(int pid, ChildKind kind) {
  if (pid <= 0) return;
  zynbChildWatch(pid, static_cast<const zynbSIO*>(this),
                 [this, kind](int child, int status) { ChildEnded_(child, kind, status); });
}

void zyndcsSRV::ChildEnded_(int pid, ChildKind kind, int status) {
  const std::string how = zynbChildEndText(status);
  switch (kind) {
    case ChildKind::kRelay:
      RelayEnded_(pid, how);
      break;
    case ChildKind::kWatchdog:
      WatchdogEnded_(pid, how);
      break;
    case ChildKind::kMerge:
      MergeEnded_(pid, status);
      break;
    case ChildKind::kShell:
      if (pid != shellPid_) break;
      Verbose("zyndcsSRV: command shell (pid = %d) ended (%s)\n", pid, how.c_str());
      if (watchdog_) watchdog_->RemoveProc(localHost_ ? "localhost" : hostName_, pid);
      shellPid_ = 0;
      break;
  }
}

void zyndcsSRV::RelayEnded_(int pid, const std::string& how) {
  if (pid != mergerPid_) return;  // a relay this server no longer counts on
  mergerPid_ = 0;
  relayStands_ = false;
  relayFd_ = -1;
  relayDown_ = zynbFmt("file-merger interface (pid = %d) ended (%s)", pid, how.c_str());
  if (watchdog_) watchdog_->RemoveProc(localHost_ ? "localhost" : hostName_, pid);
  MergeTellUntold_();  // what it saw and did not tell, before the next relay looks
  const bool again = relayWanted_ && !relayRestartSpent_;
  BroadcastAlarm(relayDown_ + (again ? " - starting it again" : " - started again with the next merge"));
  if (again) {
    relayRestartSpent_ = true;
    MergeRelayStart_(relayLine_);
  }
  // No relay comes by itself: what waits for one fails.
  if (mergerPid_ <= 0) MergeRelayLost_();
}

void zyndcsSRV::WatchdogEnded_(int pid, const std::string& how) {
  if (!watchdog_ || watchdog_->ReaperPid() != pid) return;
  std::string error;
  if (watchdog_->Restart(error) != 0) {
    BroadcastAlarm(zynbFmt("watchdog (pid = %d) ended (%s) - cannot replace it - %s", pid, how.c_str(), error.c_str()));
    return;
  }
  WatchChild_(watchdog_->ReaperPid(), ChildKind::kWatchdog);
  BroadcastAlarm(zynbFmt("watchdog (pid = %d) ended (%s) - replaced (pid = %d)", pid, how.c_str(),
                         static_cast<int>(watchdog_->ReaperPid())));
}
