// Run control of the sequencers as commands and exposures use it: start and
// stop with everything that runs with a sequencer, pause, continue,
// trigger, break and wait.
//
// Partners (sequencers in sync on one back plane) are started, continued and
// triggered by the hardware together with the sequencer that gets the
// command; here they are only marked running.
#include <algorithm>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsDADI.h"
#include "zyndcsSrvSeqKit.h"
#include "zynb/zynbStr.h"

namespace {

// Keeps the first failure text of an action that goes on after failures;
// every later one goes to the verbose output only.
class FirstFailure {
 public:
  explicit FirstFailure(zyndcsSRV& srv) : srv_(srv) {}
  void Note(const std::string& text) {
    if (!failed_) {
      failed_ = true;
      first_ = text.substr(0, zyndcsSRV::kErrSize);
    } else {
      srv_.Verbose("zyndcsSrv: %s\n", text.c_str());
    }
  }
  int Result() { return failed_ ? srv_.SetErr(first_) : 0; }

 private:
  zyndcsSRV& srv_;
  bool failed_ = false;
  std::string first_;
};

}  // namespace

int zyndcsSRV::SeqStart(int n, const timeval* start, double delay) {
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;
  // A start at a given time joins sequencers that are already armed for
  // it; any other start begins from a stopped sequencer.
  if (start == nullptr && SeqStopSync_(n, 1) != 0) return -1;
  if (SeqAoHook_(n, &zyndcsAO::AtStart, false) != 0) return -1;
  if (SeqDadiHook_(n, &zyndcsDADI::AtStart, false, "DADI %d failure - %s") != 0) return -1;

  // The acquisition processes fed by the sequencer (or its partners) are
  // restarted before it, after `delay` seconds, so that none of its frames
  // is lost; each learns when its sequencer starts.
  const std::vector<int> fed = zyndcs_seq::Addressed(*this, n);
  const std::vector<int> partners = n > 0 ? zyndcs_seq::Partners(*this, n - 1) : std::vector<int>{};
  bool all = true;
  auto restart = [&](const std::vector<int>& sequencers, const char* format) {
    for (int k = 0; k < NumAcq(); ++k) {
      zyndcsACQ* acq = Acq(k);
      if (acq == nullptr || acq->Status() == zyndcsACQ::kIdle) continue;
      if (n > 0 && std::find(sequencers.begin(), sequencers.end(), acq->seqIdx) == sequencers.end()) {
        all = false;
        continue;
      }
      if (acq->Restart(delay) != 0) return Err(format, k + 1, acq->ErrMsg());
      if (start != nullptr) {
        acq->SeqStartTime(*start);
      } else if (delay > 0.0) {
        timeval after{};
        after.tv_sec = static_cast<time_t>(delay);
        after.tv_usec = static_cast<suseconds_t>((delay - static_cast<double>(after.tv_sec)) * 1e6);
        acq->SeqStartTime(after);
      }
    }
    return 0;
  };
  if (restart(fed, "error starting acquisition process %d - %s") != 0) return -1;
  if (!partners.empty() && restart(partners, "error starting acquisiton process %d - %s") != 0) return -1;
  // An error raised by acquisition data ends with the restart of the
  // acquisition: every process that could report it has been restarted.
  if (ErrCause() && (n == 0 || all)) ClearSubState();
  if (SeqStartSync_(n) != 0) return -1;
  if (SeqAoHook_(n, &zyndcsAO::AutoStart, false) != 0) return -1;
  if (SeqDadiHook_(n, &zyndcsDADI::AutoStart, false, "DADI camera %d failure - %s") != 0) return -1;
  return 0;
}

int zyndcsSRV::SeqStop(int n) {
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;
  FirstFailure failure(*this);
  if (SeqAoHook_(n, &zyndcsAO::AtStop, true) != 0) failure.Note(errText_);
  // All sequencers name a failing camera "DADI %d", one sequencer "DADI camera %d".
  const char* dadiFailure = n == 0 ? "DADI %d failure - %s" : "DADI camera %d failure - %s";
  if (SeqDadiHook_(n, &zyndcsDADI::AtStop, true, dadiFailure) != 0) failure.Note(errText_);
  if (SeqStopSync_(n, 1) != 0) failure.Note(errText_);
  // The acquisition processes the stopped sequencers fed stop with them.
  auto stop = [&](const std::vector<int>* sequencers) {
    for (int k = 0; k < NumAcq(); ++k) {
      zyndcsACQ* acq = Acq(k);
      if (acq == nullptr || acq->Status() == zyndcsACQ::kIdle) continue;
      if (sequencers != nullptr &&
          std::find(sequencers->begin(), sequencers->end(), acq->seqIdx) == sequencers->end()) {
        continue;
      }
      if (acq->Stop() != 0) {
        failure.Note(zynbFmt("error stopping acquisiton process %d - %s", k + 1, acq->ErrMsg()));
      }
    }
  };
  if (n == 0) {
    stop(nullptr);
    // With every sequencer stopped no acquisition process produces data
    // any more, so an error raised by acquisition data is over.
    if (ErrCause()) ClearSubState();
    if (SeqAoHook_(n, &zyndcsAO::AfterStop, true) != 0) failure.Note(errText_);
    if (SeqDadiHook_(n, &zyndcsDADI::AfterStop, true, dadiFailure) != 0) failure.Note(errText_);
    return failure.Result();
  }
  const std::vector<int> self = {n - 1};
  stop(&self);
  if (ErrCause()) {
    bool busy = false;
    for (int k = 0; k < NumAcq(); ++k) {
      const zyndcsACQ* acq = Acq(k);
      if (acq != nullptr && (acq->Status() == zyndcsACQ::kRunning || acq->Status() == zyndcsACQ::kFailure)) busy = true;
    }
    if (!busy) ClearSubState();
  }
  const std::vector<int> partners = zyndcs_seq::Partners(*this, n - 1);
  if (!partners.empty()) stop(&partners);
  if (SeqAoHook_(n, &zyndcsAO::AfterStop, true) != 0) failure.Note(errText_);
  if (SeqDadiHook_(n, &zyndcsDADI::AfterStop, true, dadiFailure) != 0) failure.Note(errText_);
  return failure.Result();
}

int zyndcsSRV::SeqPause(int n) {
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;
  int failed = 0;
  for (int i : zyndcs_seq::Addressed(*this, n)) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    // A paused sequencer is not started again at the end of the command.
    ClearState(i + 1);
    if (seq->Pause() != seq->Success()) {
      Err("cannot pause sequencer %d - %s", i + 1, seq->ErrMsg());
      failed = 1;
    }
  }
  return failed ? -1 : 0;
}

int zyndcsSRV::SeqContinue(int n) {
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;
  if (n > 0) {
    ClearState(n);
    return SeqStartSync_(n);
  }
  // Every paused sequencer is continued, once per group of partners: the
  // hardware continues the partners with it, so they are only marked
  // running (and only they: a synchronised sequencer on another back plane
  // was not continued).
  std::vector<bool> handled(static_cast<size_t>(numSeq_), false);
  for (int i = 0; i < numSeq_; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (handled[static_cast<size_t>(i)] || seq == nullptr || seq->StatusCode() != zyndcsSEQ0::kPaused) continue;
    handled[static_cast<size_t>(i)] = true;
    ClearState(i + 1);
    if (seq->Start() != seq->Success()) return Err("error starting sequencer %d - %s", i + 1, seq->ErrMsg());
    for (int p : zyndcs_seq::Partners(*this, i)) {
      handled[static_cast<size_t>(p)] = true;
      ClearState(p + 1);
      SeqFn(p)->NewStatus(zyndcsSEQ0::kRunning);
    }
  }
  return 0;
}

int zyndcsSRV::SeqTrigger(int n) {
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;
  std::vector<bool> handled(static_cast<size_t>(numSeq_), false);
  for (int i : zyndcs_seq::Addressed(*this, n)) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr || handled[static_cast<size_t>(i)]) continue;
    if (seq->Trigger(1) != seq->Success()) return Err("error triggering sequencer %d - %s", i + 1, seq->ErrMsg());
    handled[static_cast<size_t>(i)] = true;
    for (int p : zyndcs_seq::Partners(*this, i)) {
      zyndcsSEQ0* partner = SeqFn(p);
      if (partner->StatusCode() == zyndcsSEQ0::kWaiting) {
        partner->NewStatus(zyndcsSEQ0::kRunning);
        handled[static_cast<size_t>(p)] = true;
      }
    }
  }
  return 0;
}

namespace {

// Runs `op` on sequencer module n of the controller (0: each in order),
// forgetting its was-running entry first; the first failure ends it with
// "sequencer module %d - %s".
template <class Op>
int ForSeqModules(zyndcsSRV& srv, int n, Op op) {
  zyndcsCTRL* ctrl = srv.Controller();
  if (ctrl == nullptr) return srv.SetErr("no controller instance");
  const int count = ctrl->seq.Count();
  if (n < 0 || n > count) return srv.Err("sequencer module index out of range [0,%d]", count);
  const int first = n > 0 ? n - 1 : 0;
  const int last = n > 0 ? n : count;
  for (int i = first; i < last; ++i) {
    zyndcsSEQ0* seq = ctrl->seq[i];
    if (seq == nullptr) continue;
    srv.ClearState(i + 1);
    if (op(*seq) != seq->Success()) return srv.ErrFrom(zynbFmt("sequencer module %d - ", i + 1), *seq);
  }
  return 0;
}

}  // namespace

int zyndcsSRV::SeqBreak(int n) {
  return ForSeqModules(*this, n, [](zyndcsSEQ0& seq) { return seq.Break(1); });
}

int zyndcsSRV::SeqWait(int n, int event, int timeout, int period) {
  return ForSeqModules(*this, n, [&](zyndcsSEQ0& seq) { return seq.Wait(event, timeout, period); });
}
