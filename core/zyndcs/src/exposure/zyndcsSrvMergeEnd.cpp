// How the end of a merge reaches the merge list: the relay's status events
// (each announced as its line gives it, once), an end the relay did not
// report before the next merge takes the merger, a merge process collected
// while no relay stands to tell its end (zyndcsSrvMergeTell.cpp),
// a merge process that ended without a final status (killed, crashed), and
// a queued merge that cannot start on a merger that is not busy (its list
// is gone, its slot cannot be reached, its program does not start). A merge
// that ends so has failed: its entry takes the failure
// status and a message that says how its process ended, and the end is
// reported (log, lasterr, SYS_alarm). A merge the command "merge" started
// has no entry: one is made for its failure, so that it counts in the
// list's statistics as a queued merge's does. Whichever comes first - the
// server collecting the process or the relay giving its slot the failure
// status - the entry ends up the same. Main-loop thread only; slot fields
// are read under the slot lock.
#include <sys/wait.h>

#include <string>

#include "zyn/core/zyndcsMRGSHM.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbChildren.h"
#include "zynb/zynbStr.h"

namespace {

constexpr int kMergeFailed = 256;
constexpr int kMergeDone = 128;
constexpr int kMergeAborted = 512;

bool EndedMergeWasRunning(int status) { return status >= 2 && status <= 127; }

// The entry that takes the failure of merge process `pid` of list `name`:
// the entry it merged (none when that ended done or aborted); else, for a
// merge without an entry, an entry of the list made now (an entry of that
// list still queued or running belongs to its own merge and stays).
zyndcs_mfile_t* EntryTakingFailure(zyndcsMRGLIST& list, int pid, const std::string& name) {
  for (zyndcs_mfile_t* e = list.First(); e != nullptr; e = e->next.get()) {
    if (e->name.empty() || e->pid != pid) continue;
    return EndedMergeWasRunning(e->status) || e->status == kMergeFailed ? e : nullptr;
  }
  zyndcs_mfile_t* entry = list.Get(name);
  if (entry != nullptr && entry->status < kMergeDone) return nullptr;
  if (entry == nullptr) entry = list.Add(name);
  if (entry != nullptr) entry->pid = pid;
  return entry;
}

// Marks `entry` failed with `message`: the status the history counts under
// FAILURE, no merger, and the reason as its message.
void FailEntry(zyndcs_mfile_t& entry, const std::string& message) {
  entry.status = kMergeFailed;
  entry.merger = -1;
  entry.message = zynbStrCutUtf8(message, zyndcs_mfile_t::kMaxMessage);
}

}  // namespace

bool zyndcsSRV::MergeSettle_(int merger) {
  const size_t index = static_cast<size_t>(merger - 1);
  const MergeRun& run = mergeRuns_[index];
  if (run.pid > 0 && !run.endTold) {
    // The merge this server started here last ended before a relay line
    // told it (the relay looks now and then, and may not run at all): it
    // is told now, before the next merge overwrites the slot.
    const MergeRunState end = MergeRunState_(merger);
    if (!end.ended) return false;  // MergeSlot_ keeps its merger busy
    Verbose("zyndcsSRV: merger %d - <%s> ended unreported, status %d taken from the %s\n", merger,
            run.list.c_str(), end.status, end.fromSlot ? "slot" : "process");
    MergeTellEnd_(merger, end);
    return end.fromSlot;
  }
  // A queued merge that no process of this server runs (a merge the merge
  // log carried across a restart, still running in the list).
  zyndcs_mfile_t* entry = mergeList_.Get(merger);
  if (entry == nullptr || entry->status < 2 || entry->status > 127 || (run.pid > 0 && entry->pid == run.pid))
    return false;
  zyndcsMRGSHM slot(merger - 1);
  if (!slot.Valid() || slot.Lock_() != 0) return false;
  const int holder = slot.Pid();
  const int status = slot.Status();
  const std::string text = slot.StatusText();
  if (holder <= 0) slot.SetEndTold(slot.Run());
  slot.Unlock();
  if (holder > 0) return false;  // still held: the caller does not take it
  Verbose("zyndcsSRV: merger %d - <%s> ended unreported, status %d taken from the slot\n", merger,
          entry->name.c_str(), status);
  if (status > 127) {
    MergeStatEvt_(merger, status, &text, false);
    return true;
  }
  // No final status: the process died before writing one, or the slot was
  // made anew under it.
  const std::string failed = "failed";
  MergeStatEvt_(merger, kMergeFailed, &failed, false);
  if (entry->message.empty() || entry->message == "error") entry->message = "merge ended without a final status";
  return false;
}

int zyndcsSRV::MergeStatEvt_(int merger, int state, const std::string* text, bool fromRelay) {
  Verbose("zyndcsSRV: merger %d event - state = %d\n", merger, state);
  const bool known = merger >= 1 && merger <= zyndcsMRGSHM::kSlots;
  // A merge this server started: the relay's line is told once, in order
  // (zyndcsSrvMergeTell.cpp).
  if (fromRelay && known && mergeRuns_[static_cast<size_t>(merger - 1)].pid > 0) {
    if (text == nullptr) return 0;  // a line without a text whose slot cannot be read: nothing to tell
    return MergeRelayStatus_(merger, state, *text);
  }
  zyndcs_mfile_t* entry = mergeList_.Get(merger);
  if (entry != nullptr) {
    entry->status = state;
    if (state > 127) entry->merger = -1;
    if (state == 128) {
      mergeList_.Delete(entry);
    } else if (state == 512) {
      entry->message = "aborted";
    } else if (state == 256) {
      std::string message;
      entry->message = MergeMsg(merger, message) == 0 ? zynbStrCut(message, zyndcs_mfile_t::kMaxMessage) : "error";
    }
  }
  if (text != nullptr) AnnounceMergeStatus_(merger, *text);
  return 0;
}

void zyndcsSRV::BroadcastMergeStatus_(int merger) {
  std::string text;
  if (MergeStatus(merger, &text) < 0) return;
  AnnounceMergeStatus_(merger, text);
}

void zyndcsSRV::AnnounceMergeStatus_(int merger, const std::string& text) {
  if (merger < 1 || merger > zyndcsMRGSHM::kSlots) return;
  // No longer than a slot holds it: the relay's line is cut nowhere else.
  const std::string shown = zynbStrCutUtf8(text, zyndcsMRGSHM::kStatusTextSize - 1);
  DbLock();
  Broadcast(zynbFmt("MERGE_mrgStatus%d %s\n", merger, shown.c_str()));
  DbUnlock();
}

void zyndcsSRV::MergeNotStarted_(zyndcs_mfile_t* entry, int merger) {
  const std::string reason = errText_;
  FailEntry(*entry, reason);
  entry->pid = 0;
  mergeNotStarted_[static_cast<size_t>(merger - 1)] = reason;
  BroadcastAlarm(zynbFmt("merge of %s not started - %s", entry->name.c_str(), reason.c_str()));
  BroadcastMergeStatus_(merger);
}

void zyndcsSRV::MergeEnded_(int pid, int status) {
  const std::string how = zynbChildEndText(status);
  int merger = 0;
  for (size_t i = 0; i < mergeRuns_.size(); ++i)
    if (mergeRuns_[i].pid == pid) merger = static_cast<int>(i) + 1;
  if (merger == 0) {
    Verbose(2, "zyndcsSRV: merge process %d ended (%s)\n", pid, how.c_str());
    return;
  }
  MergeRun& run = mergeRuns_[static_cast<size_t>(merger - 1)];
  run.collected = true;
  run.waitStatus = status;
  // A merge process writes its final status and lets the slot go under one
  // lock. One that still holds the slot never wrote it; one killed by a
  // signal did not end its merge either, unless its slot shows it done or
  // aborted.
  bool reached = false;
  bool holds = false;
  int final = 0;
  {
    zyndcsMRGSHM slot(merger - 1);
    if (slot.Valid() && slot.Lock_() == 0) {
      // A slot made anew under the merge shows nothing of it.
      reached = MergeSlotIsRuns_(slot, merger);
      holds = reached && slot.Pid() == pid;
      final = reached ? slot.Status() : 0;
      slot.Unlock();
    }
  }
  const bool killed = WIFSIGNALED(status) && final != kMergeDone && final != kMergeAborted;
  // A process whose slot cannot be reached wrote no final status there;
  // one that also ended with a failure did not merge.
  const bool unreached = !reached && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const bool failed = holds || killed || unreached;
  const std::string text = zynbFmt("merger %d - merge process %d of %s ended without a final status (%s)", merger,
                                   pid, run.list.c_str(), how.c_str());
  if (failed) {
    if (zyndcs_mfile_t* entry = EntryTakingFailure(mergeList_, pid, run.list)) FailEntry(*entry, text);
    BroadcastAlarm(text);
  } else {
    Verbose(2, "zyndcsSRV: merge process %d ended (%s)\n", pid, how.c_str());
  }
  // A standing relay tells an end its slot shows (or, held, the next start
  // or its loss does). Without one - the core shell, "merge -delete", a
  // relay starting again - or where the slot cannot show it, the end is
  // told now, and the merger takes the next list.
  if (run.endTold || (relayStands_ && reached)) return;
  if (holds) {
    // Its slot is free again, with the failure its process never wrote.
    zyndcsMRGSHM slot(merger - 1);
    if (slot.Valid() && slot.Lock_() == 0) {
      if (slot.Pid() == pid) {
        slot.SetMessage(text);
        slot.SetStatus(kMergeFailed, "failed");
        slot.SetPid(0);
      }
      slot.Unlock();
    }
  }
  MergeTellEnd_(merger, MergeRunState_(merger));
  if (srvSetup_.mergeAuto) MergeNext();
}
