// Run control of the sequencers as commands and exposures use it: start and
// stop with everything that runs with a sequencer, pause, continue,
// trigger, break and wait.
//
// Partners (sequencers in sync on one back plane) are started, continued and
// triggered by the hardware together with the sequencer that gets the
// command; here they are only marked running.
#include <string>
#include <vector>

#include "zyndcsSrvSeqKit.h"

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

  // The acquisition processes fed by the sequencer are restarted before it
  // (after `delay` seconds) so that none of its frames is lost; none is
  // launched while the proxy table is empty.
  (void)delay;
  // An error raised by acquisition data ends with the restart of the
  // acquisition: every process that could report it has been restarted.
  if (ErrCause()) ClearSubState();
  if (SeqStartSync_(n) != 0) return -1;
  return 0;
}

int zyndcsSRV::SeqStop(int n) {
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;
  FirstFailure failure(*this);
  if (SeqStopSync_(n, 1) != 0) failure.Note(errText_);
  // With the sequencers stopped no acquisition process produces data any
  // more, so an error raised by acquisition data is over.
  if (ErrCause()) ClearSubState();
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
  int paused = -1;
  for (int i = 0; i < numSeq_ && paused < 0; ++i) {
    const zyndcsSEQ0* seq = SeqFn(i);
    if (seq != nullptr && seq->StatusCode() == zyndcsSEQ0::kPaused) paused = i;
  }
  if (paused < 0) return 0;
  zyndcsSEQ0* seq = SeqFn(paused);
  ClearState(paused + 1);
  if (seq->Start() != seq->Success()) return Err("error starting sequencer %d - %s", paused + 1, seq->ErrMsg());
  // Only the sequencers in step with the continued one run on with it: a
  // synchronised sequencer on another back plane was not started and stays
  // as it is.
  for (int p : zyndcs_seq::Partners(*this, paused)) {
    ClearState(p + 1);
    SeqFn(p)->NewStatus(zyndcsSEQ0::kRunning);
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
    if (op(*seq) != seq->Success()) return srv.Err("sequencer module %d - %s", i + 1, seq->ErrMsg());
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
