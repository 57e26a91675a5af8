// Exposure start: the start command's entry (RecStart), the start itself
// (ExpStart) and its two application hooks; the end of a stopped transfer's
// cancel of lock requests (ExpLockCancelEnd_), at a start and at a status
// update.
//
// ExpStart prepares every selected acquisition module for the exposure,
// starts the sequencers that feed them and then the modules' processes. Whatever goes wrong once the first module has
// started is rolled back: every module started so far is stopped again and
// the exposure file list is removed, so that a failed start never leaves a
// module collecting frames for an exposure the server does not run.
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcs_kept_t.h"
#include "zynb/zynbTime.h"
#include "zyn/core/zyndcsEXP.h"

namespace {

timeval NowTimeval() {
  const timespec now = zynbClock().Realtime();
  return timeval{now.tv_sec, static_cast<suseconds_t>(now.tv_nsec / 1000)};
}

// `start` above 0 is an absolute time in seconds since the epoch; anything
// else means now.
timeval StartTime(double start) {
  if (start <= 0.0) return NowTimeval();
  const auto seconds = static_cast<time_t>(start);
  return timeval{seconds, static_cast<suseconds_t>((start - static_cast<double>(seconds)) * 1000000.0)};
}

double MsSince(const timeval& t) {
  const timeval now = NowTimeval();
  return static_cast<double>(now.tv_sec - t.tv_sec) * 1000.0 + static_cast<double>(now.tv_usec - t.tv_usec) / 1000.0;
}

bool Launched(const zyndcsACQ& acq) { return acq.Status() != zyndcsACQ::kIdle; }

// Whether a selected module takes part in the exposure: it is started for
// it and stores its frames.
bool TakesPart(const zyndcsACQ& acq) { return Launched(acq) && acq.connect != 0 && acq.expFlag != 0; }

bool Acquiring(const zyndcsACQ& acq) {
  return acq.Status() == zyndcsACQ::kRunning || acq.Status() == zyndcsACQ::kPaused;
}

}  // namespace

int zyndcsSRV::ExpStartCB() { return 0; }

int zyndcsSRV::ExpCountDownCB() { return 0; }

int zyndcsSRV::RecStart(const char* id, double start) {
  const std::string expId = id != nullptr ? id : "";
  // The id names the files of the recording-id scheme: cut, it would name others.
  if (expId.size() > zyndcsEXP::kMaxExpId)
    return Err("exposure id is too long (%zu characters, at most %zu)", expId.size(), zyndcsEXP::kMaxExpId);
  // Clients name the running exposure by its id (end, abort, pause, wait
  // "-id"): a start refused while it runs leaves it the id it has.
  const std::string runningId = exp_->expId;
  const bool running = zyndcsExpActive(exp_->status);
  const auto refused = [&]() {
    if (running && zyndcsExpActive(exp_->status)) exp_->expId = runningId;
    return -1;
  };
  exp_->expId = expId;
  if (CheckExp() != 0) return refused();
  if (ErrState()) {
    SetErr("system is in error state");
    return refused();
  }
  if (PrepareFits(1) != 0) return refused();
  if (ExpStart(0, start) != 0) {
    // The start's own reason is the answer, whatever the modules report.
    const zynbErrHeld why = ErrHeld();
    ExpSettleUndone_();
    SetErr(why);
    return refused();
  }
  // The exposure runs even when the count-down hook objects.
  if (ExpCountDownCB() != 0) return -1;
  return 0;
}

void zyndcsSRV::ExpLockCancelEnd_() {
  zyndcsEXP& e = *exp_;
  if (!e.lock) return;
  // Decided in one hold of the record's lock, under which a stop sets the
  // flag. A stop ends its thread before it returns, so every request the
  // thread sent is counted by then; while one is still to be read, the flag
  // stays: honoured, it would hold the main loop for an unlock that never
  // comes.
  zynbSemGuard guard(e.lock.get());
  if (e.lockCancel == 0) return;
  const bool waiting = e.LockRequests() > 0 ||
                       std::any_of(expBacklog_.begin(), expBacklog_.end(),
                                   [](const zyndcs_expevt_t& evt) { return evt.type == ZYNDCS_EVT_LOCK; });
  if (waiting) return;
  e.lockCancel = 0;
  // The stop's post that its thread did not take, and those of the
  // cancelled requests, would let the next requester go on before the main
  // loop is its.
  if (e.lockAck)
    while (e.lockAck->TryWait() == 0) {
    }
}

int zyndcsSRV::ExpStart(int mask, double start) {
  zyndcsEXP& e = *exp_;
  const int seqNo = e.seqNo;
  expUndone_ = 0;
  ClearState(0);
  {
    zynbSemGuard guard(e.lock.get());
    e.extFrames = 0;
  }
  e.fileCount = 0;
  ExpLockCancelEnd_();

  if (ErrState()) return SetErr("cannot start exposure - system is in error state");
  if (e.checkFrames) {
    if (!HaveFrame_() && !e.fileName.empty())
      return SetErr("empty exposure rejected - no frame selected for storage");
    if (!HaveBreakCond_()) return SetErr("infinite exposure rejected - no break condition found");
  }

  std::vector<int> selected;
  if (ExpSelectModules_(mask, selected) != 0) return -1;
  const std::vector<int> sequencers = ExpSelectSeq_(selected);

  if (ExpNaming_() != 0) return -1;
  // Names that could not be announced whole refuse the exposure before
  // anything is made or stopped.
  const bool list = ExpShareNames_(selected);
  if (ExpNamesCheck_(selected, list) != 0 || ExpStartCB() != 0) {
    e.seqNo = seqNo;
    return -1;
  }
  for (const int i : sequencers)
    if (SeqStop(i + 1) != 0) return -1;

  if (ExpListOpen_(list) != 0) return -1;
  {
    zynbSemGuard guard(e.lock.get());
    e.extClosed = 0;
    e.ended = 0;
    e.listClosed = 0;
  }

  timeval t = StartTime(start);
  e.startTime = {t.tv_sec, t.tv_usec};
  // Modules of an exposure that has ended no longer count for the frames
  // the exposure lost; modules started into a running one join it.
  const bool joins = mask != 0 && zyndcsExpActive(e.status);
  if (!joins) expModules_ = 0;
  // The store turns go round the modules that take part, armed before any
  // of them can take a frame of this exposure.
  uint32_t storing = 0;
  for (const int n : selected)
    if (TakesPart(*Acq(n))) storing |= zyndcsModuleBit(n);
  e.ArmStoreTurns(storing, joins);

  // From here on a failure stops the modules started so far again.
  std::vector<int> started;
  auto fail = [&](int n, const std::string& text) {
    ExpListDrop_();
    ExpUndoStart_(started);
    ExpAbort(mask);
    return n < 0 ? SetErr(text) : Err("acquisition module %d error - %s", n + 1, text.c_str());
  };

  // One moment for the frames every module's process keeps: a module that
  // waits for it to settle waits for all that follow.
  const int64_t keptSince = zyndcsKeptMoment();
  for (const int n : selected) {
    zyndcsACQ* acq = Acq(n);
    if (!TakesPart(*acq)) continue;
    acq->ExpStartTime(t);
    if (acq->StartExposure(keptSince) != 0) return fail(n, acq->ErrText());
    e.runMask |= zyndcsModuleBit(n);
    e.abortMask &= ~zyndcsModuleBit(n);
    expModules_ |= zyndcsModuleBit(n);
    started.push_back(n);
  }
  for (const int n : selected) {
    zyndcsACQ* acq = Acq(n);
    if (Acquiring(*acq) && acq->ResetCnt() != 0) return fail(n, acq->ErrText());
  }
  for (const int n : selected) {
    zyndcsACQ* acq = Acq(n);
    if (Launched(*acq) && acq->NewSetup() != 0) return fail(n, acq->ErrText());
  }

  // Sequencers and modules start from one common time.
  if (start == 0.0) t = NowTimeval();
  for (const int n : selected) {
    zyndcsACQ* acq = Acq(n);
    if (!Acquiring(*acq)) acq->ExpStartTime(t);
  }
  for (const int i : sequencers) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr || seq->RunningState()) continue;
    if (SeqStart(i + 1, &t, start) != 0) return fail(-1, ErrMsg());
    if (start == 0.0) Verbose("zyndcsSRV: sequencer-%d time after start = %.4f ms\n", i + 1, MsSince(t));
  }
  for (const int n : selected) {
    zyndcsACQ* acq = Acq(n);
    if (Launched(*acq) && acq->Start(0.0) != 0) return fail(n, acq->ErrText());
  }

  if (e.naming == 2 || e.naming == 3) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", e.seqNo);
    e.expName = e.fileName + number;
  } else {
    e.expName = e.fileName;
  }
  if (e.expName.size() > zyndcsEXP::kMaxExpName) e.expName.resize(zyndcsEXP::kMaxExpName);

  if (e.mode == 1) {
    ExpStatus(ZYNDCS_EXP_INTEGRATING);
  } else if (ExpStepInit_() != 0) {
    return fail(-1, ErrMsg());
  }
  ++recStarted_;
  return 0;
}
