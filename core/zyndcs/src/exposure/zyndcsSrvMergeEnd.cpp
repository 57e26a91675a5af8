// How the end of a merge reaches the merge list: the relay's status events
// (each announced as its line gives it, once), an end the relay did not
// report before the next merge takes the merger,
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
  int& settled = mergeSettledRun_[index];
  settled = -1;
  // The merge that held the merger: a queued one still running in the
  // list, or one the command started whose end nobody told yet.
  zyndcs_mfile_t* entry = mergeList_.Get(merger);
  const bool queued = entry != nullptr && entry->status >= 2 && entry->status <= 127;
  if (!queued && !mergeEndUntold_[index]) return false;
  zyndcsMRGSHM slot(merger - 1);
  if (!slot.Valid() || slot.Lock_() != 0) return false;
  const int holder = slot.Pid();
  const int status = slot.Status();
  const std::string text = slot.StatusText();
  const int run = slot.Run();
  slot.Unlock();
  if (holder > 0) return false;  // still held: the caller does not take it
  // The merge let the slot go before the relay told its end (the relay
  // looks at the slots now and then, and may not run at all): the end is
  // told now, before the next merge overwrites the slot. The relay may
  // have seen it too, its line still on the way: that line is known by
  // the run.
  Verbose("zyndcsSRV: merger %d - <%s> ended unreported, status %d taken from the slot\n", merger,
          queued ? entry->name.c_str() : mergeRuns_[index].list.c_str(), status);
  settled = run;
  mergeEndUntold_[index] = false;
  if (status > 127) {
    MergeStatEvt_(merger, status, &text, false);
    return true;
  }
  // No final status: the process died before writing one, or the slot was
  // made anew under it.
  const std::string failed = "failed";
  MergeStatEvt_(merger, kMergeFailed, &failed, false);
  if (queued && (entry->message.empty() || entry->message == "error"))
    entry->message = "merge ended without a final status";
  return true;
}

int zyndcsSRV::MergeStatEvt_(int merger, int state, const std::string* text, bool fromRelay) {
  Verbose("zyndcsSRV: merger %d event - state = %d\n", merger, state);
  const bool known = merger >= 1 && merger <= zyndcsMRGSHM::kSlots;
  if (fromRelay && known && state > 127) {
    const size_t index = static_cast<size_t>(merger - 1);
    int& settled = mergeSettledRun_[index];
    int holder = 0;
    int run = -1;
    zyndcsMRGSHM slot(merger - 1);
    if (slot.Valid() && slot.Lock_() == 0) {
      holder = slot.Pid();
      run = slot.Run();
      slot.Unlock();
    }
    // An end while the slot is held by the merge started since, or while
    // it still shows the run told, is the end told from the slot at that
    // start.
    if (settled >= 0 && (holder > 0 || run == settled)) {
      Verbose("zyndcsSRV: merger %d - end of run %d told already\n", merger, settled);
      settled = -1;
      return 0;
    }
    settled = -1;
    // The end of the merge that held the merger last is told.
    if (holder <= 0) mergeEndUntold_[index] = false;
  } else if (fromRelay && known) {
    // A running state: the relay has seen the merge started since, and the
    // ends it reports from then on are that merge's.
    mergeSettledRun_[static_cast<size_t>(merger - 1)] = -1;
  }
  zyndcs_mfile_t* entry = mergeList_.Get(merger);
  if (entry != nullptr && state > 127 && entry->pid > 0) {
    // An end is the entry's own only once its process has let the slot go.
    // While that process still holds the slot the end is an earlier merge's
    // on this merger, which MergeSettle_ took from the slot before this one
    // started; the relay's report of it may come later. Once let go, the
    // slot holds the entry's own final status.
    zyndcsMRGSHM slot(merger - 1);
    if (slot.Valid() && slot.Lock_() == 0) {
      const int holder = slot.Pid();
      const int final = slot.Status();
      slot.Unlock();
      if (holder == entry->pid) {
        Verbose("zyndcsSRV: merger %d - end of an earlier merge, <%s> still runs\n", merger, entry->name.c_str());
        entry = nullptr;
      } else if (holder <= 0 && final > 127) {
        state = final;
      }
    }
  }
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
  const MergeRun run = mergeRuns_[static_cast<size_t>(merger - 1)];
  mergeRuns_[static_cast<size_t>(merger - 1)] = MergeRun{};
  // A merge process writes its final status and lets the slot go under one
  // lock. One that still holds the slot never wrote it; one killed by a
  // signal did not end its merge either, unless its slot shows it done or
  // aborted.
  bool reached = false;
  bool holds = false;
  int final = 0;
  zyndcsMRGSHM slot(merger - 1);
  if (slot.Valid() && slot.Lock_() == 0) {
    reached = true;
    holds = slot.Pid() == pid;
    final = slot.Status();
    slot.Unlock();
  }
  const bool killed = WIFSIGNALED(status) && final != kMergeDone && final != kMergeAborted;
  // A process whose slot cannot be reached wrote no final status there;
  // one that also ended with a failure did not merge.
  const bool unreached = !reached && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (!holds && !killed && !unreached) {
    Verbose(2, "zyndcsSRV: merge process %d ended (%s)\n", pid, how.c_str());
    return;
  }
  const std::string text = zynbFmt("merger %d - merge process %d of %s ended without a final status (%s)", merger,
                                   pid, run.list.c_str(), how.c_str());
  if (zyndcs_mfile_t* entry = EntryTakingFailure(mergeList_, pid, run.list)) FailEntry(*entry, text);
  BroadcastAlarm(text);
}
