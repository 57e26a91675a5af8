// What the event clients are told of each merge this server starts: its
// start ("merging") once, then its end once, and on each merger the end of
// one merge before the start of the next. Four roads carry them, and each
// merge remembers what was told (mergeRuns_), so that whichever comes
// first tells and the others change nothing:
// - the relay's status lines, while it stands and looks at the slots;
// - the slot, when the relay is lost (dead, stopped, its connection
//   closed): a running merge's start, an end it did not tell;
// - the slot, when the next merge takes the merger (MergeSettle_);
// - the slot, when the server collects the merge process while no relay
//   stands that could tell its end (the core shell, "merge -delete", a
//   relay starting again), and whenever the slot cannot hold the end: a
//   slot removed and made anew under a running merge ("merge -reset")
//   shows nothing of it, and the process's exit status (0: done) tells.
// A slot's end is the merge's own only while the slot is the one the merge
// took (its segment, and a run number of at least the merge's). The relay
// notes in the slot the run whose end it is about to tell: its line of an
// earlier merge's end, arriving after the server told that end at the next
// start and after the next merge ended too, is not taken for the next
// merge's end. Main-loop thread only; slot fields are read and written
// under the slot lock.
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "zyn/core/zyndcsMRGSHM.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbChildren.h"
#include "zynb/zynbStr.h"

namespace {

constexpr int kToldDone = 128;
constexpr int kToldFailed = 256;
constexpr int kToldAborted = 512;
constexpr const char* kToldRunningText = "merging";

bool RunningState(int status) { return status >= 2 && status <= 127; }

// What a merger's slot holds, read in one step under its lock; `own` when
// `isRuns` (asked under the lock) takes the slot for the server's runs.
struct SlotLook {
  bool own = false;
  int holder = 0;
  int status = 0;
  int run = 0;
  int endTold = 0;
  std::string text;
  std::string message;
};

template <typename IsRuns>
SlotLook LookAtSlot(int merger, IsRuns isRuns) {
  SlotLook look;
  zyndcsMRGSHM slot(merger - 1);
  if (slot.Valid() && slot.Lock_() == 0) {
    look.own = isRuns(slot);
    look.holder = slot.Pid();
    look.status = slot.Status();
    look.run = slot.Run();
    look.endTold = slot.EndTold();
    look.text = slot.StatusText();
    look.message = slot.Message();
    slot.Unlock();
  }
  return look;
}

// Whether child `pid`, not collected yet, has ended, and how: a zombie's
// wait status is looked at and left for the collection. A process that is
// no child any more ended unseen (a failure).
bool ChildEndedUncollected(int pid, int& waitStatus) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc = 0;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    waitStatus = W_EXITCODE(1, 0);
    return errno == ECHILD;
  }
  if (info.si_pid != pid) return false;
  waitStatus = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : W_EXITCODE(0, info.si_status);
  return true;
}

// The queue entry of merge process `pid` that still runs; null when none
// (a merge the command started, or an entry whose end was taken already).
zyndcs_mfile_t* EntryStillRunning(const zyndcsMRGLIST& list, int pid) {
  for (zyndcs_mfile_t* e = list.First(); e != nullptr; e = e->next.get())
    if (!e->name.empty() && e->pid == pid && RunningState(e->status)) return e;
  return nullptr;
}

}  // namespace

bool zyndcsSRV::MergeSlotIsRuns_(const zyndcsMRGSHM& slot, int merger) const {
  const MergeRun& run = mergeRuns_[static_cast<size_t>(merger - 1)];
  return (run.segment < 0 || slot.ShmId() == run.segment) && slot.Run() >= run.run;
}

zyndcsSRV::MergeRunState zyndcsSRV::MergeRunState_(int merger) {
  const MergeRun& run = mergeRuns_[static_cast<size_t>(merger - 1)];
  MergeRunState state;
  state.text = kToldRunningText;
  if (run.pid <= 0) return state;
  const SlotLook look = LookAtSlot(merger, [&](const zyndcsMRGSHM& slot) { return MergeSlotIsRuns_(slot, merger); });
  // A merge process writes its final status and lets the slot go under one
  // lock.
  if (look.own && look.holder != run.pid && look.status > 127) {
    state.ended = true;
    state.fromSlot = true;
    state.status = look.status;
    state.text = look.text;
    state.message = look.message;
    return state;
  }
  if (look.own && RunningState(look.status) && !look.text.empty()) state.text = look.text;
  int waitStatus = run.waitStatus;
  if (!run.collected && !ChildEndedUncollected(run.pid, waitStatus)) return state;
  // Ended, and no final status of its own in its slot: a process that
  // still held the slot never wrote one; where the slot cannot show it,
  // the merge's exit status says whether it merged.
  state.ended = true;
  if (!(look.own && look.holder == run.pid) && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) {
    state.status = kToldDone;
    state.text = "done";
    return state;
  }
  state.status = kToldFailed;
  state.text = "failed";
  state.message = zynbFmt("merger %d - merge process %d of %s ended without a final status (%s)", merger, run.pid,
                          run.list.c_str(), zynbChildEndText(waitStatus).c_str());
  return state;
}

bool zyndcsSRV::MergeRunHolds_(int merger) {
  const MergeRun& run = mergeRuns_[static_cast<size_t>(merger - 1)];
  return run.pid > 0 && !run.endTold && !MergeRunState_(merger).ended;
}

void zyndcsSRV::MergeTellStart_(int merger, int state, const std::string& text) {
  MergeRun& run = mergeRuns_[static_cast<size_t>(merger - 1)];
  if (run.endTold || (run.startTold && run.startText == text)) {
    Verbose("zyndcsSRV: merger %d - start of merge process %d told already\n", merger, run.pid);
    return;
  }
  run.startTold = true;
  run.startText = text;
  if (RunningState(state))
    if (zyndcs_mfile_t* entry = EntryStillRunning(mergeList_, run.pid)) entry->status = state;
  AnnounceMergeStatus_(merger, text);
}

void zyndcsSRV::MergeTellEnd_(int merger, const MergeRunState& end) {
  MergeRun& run = mergeRuns_[static_cast<size_t>(merger - 1)];
  if (run.endTold) return;
  if (!run.startTold) MergeTellStart_(merger, 0, kToldRunningText);
  run.endTold = true;
  if (zyndcs_mfile_t* entry = EntryStillRunning(mergeList_, run.pid)) {
    entry->status = end.status;
    entry->merger = -1;
    if (end.status == kToldDone) {
      mergeList_.Delete(entry);
    } else if (end.status == kToldAborted) {
      entry->message = "aborted";
    } else if (end.status == kToldFailed) {
      entry->message = zynbStrCutUtf8(end.message.empty() ? std::string("error") : end.message,
                                      zyndcs_mfile_t::kMaxMessage);
    }
  }
  AnnounceMergeStatus_(merger, end.text);
  // Told: a relay that looks at the slot later (one started again) does
  // not tell it a second time.
  zyndcsMRGSHM slot(merger - 1);
  if (slot.Valid() && slot.Lock_() == 0) {
    if (MergeSlotIsRuns_(slot, merger) && slot.Pid() != run.pid) slot.SetEndTold(slot.Run());
    slot.Unlock();
  }
}

int zyndcsSRV::MergeRelayStatus_(int merger, int state, const std::string& text) {
  MergeRun& run = mergeRuns_[static_cast<size_t>(merger - 1)];
  if (RunningState(state)) {
    MergeTellStart_(merger, state, text);
    return 0;
  }
  if (state <= 127) {
    AnnounceMergeStatus_(merger, text);  // no state of a merge: passed on as it came
    return 0;
  }
  const bool lateEnd = run.lateEnd;
  run.lateEnd = false;
  if (run.endTold) {
    Verbose("zyndcsSRV: merger %d - end of merge process %d told already\n", merger, run.pid);
    return 0;
  }
  const SlotLook look = LookAtSlot(merger, [&](const zyndcsMRGSHM& slot) { return MergeSlotIsRuns_(slot, merger); });
  // While the merge holds its slot, or the slot is not its own, the end is
  // an earlier merge's, told from the slot before this one started. So is
  // one whose run the relay did not note as the slot's, while such a late
  // line may still come.
  if (look.holder == run.pid || !look.own || (lateEnd && look.endTold < look.run)) {
    Verbose("zyndcsSRV: merger %d - end of an earlier merge, not that of merge process %d\n", merger, run.pid);
    return 0;
  }
  MergeRunState end;
  end.ended = true;
  end.fromSlot = true;
  end.status = state;
  end.text = text;
  end.message = look.message;
  MergeTellEnd_(merger, end);
  return 0;
}

void zyndcsSRV::MergeTellUntold_() {
  for (int merger = 1; merger <= zyndcsMRGSHM::kSlots; ++merger) {
    const MergeRun& run = mergeRuns_[static_cast<size_t>(merger - 1)];
    if (run.pid <= 0 || run.endTold) continue;
    const MergeRunState state = MergeRunState_(merger);
    if (state.ended) {
      Verbose("zyndcsSRV: merger %d - end of merge process %d taken from the slot\n", merger, run.pid);
      MergeTellEnd_(merger, state);
    } else if (!run.startTold) {
      MergeTellStart_(merger, 0, state.text);
    }
  }
}
