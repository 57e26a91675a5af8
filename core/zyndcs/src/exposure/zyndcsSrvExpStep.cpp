// The stepped exposure of the test mode (exposure record mode 2): the server
// walks the exposure through starting, wiping, integrating and reading
// itself, one step per status query, triggering the sequencers between the
// phases and letting the acquisition processes' frame simulation go on for
// the read-out. In normal mode (mode 1) nothing here changes the exposure.
#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"

int zyndcsSRV::ExpStepInit_() {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  Verbose("zyndcsSRV: initiating exposure state machine\n");
  ExpStatus(ZYNDCS_EXP_STARTING);
  return 0;
}

// Wiping and integrating are the phases that the sequencers end: the next
// step waits until every sequencer waits for its trigger.
int zyndcsSRV::ExpStepTriggered_(int unused) {
  (void)unused;
  return exp_->status == ZYNDCS_EXP_INTEGRATING || exp_->status == ZYNDCS_EXP_WIPING ? 1 : 0;
}

int zyndcsSRV::ExpStepWiping_() {
  Verbose("zyndcsSRV: exposure wiping\n");
  ExpStatus(ZYNDCS_EXP_WIPING);
  return 0;
}

int zyndcsSRV::ExpStepIntegrating_() {
  Verbose("zyndcsSRV: exposure integrating\n");
  ExpStatus(ZYNDCS_EXP_INTEGRATING);
  return SeqTrigger(0);
}

int zyndcsSRV::ExpStepReading_() {
  for (int i = 0; i < numAcq_; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr || acq->Status() == zyndcsACQ::kIdle) continue;  // not launched
    if (acq->ResumeSim() != acq->Success()) return Err("acquisition module %d error - %s", i + 1, acq->ErrMsg());
  }
  Verbose("zyndcsSRV: exposure reading\n");
  ExpStatus(ZYNDCS_EXP_READING);
  return SeqTrigger(0);
}

int zyndcsSRV::ExpStateHandler_() {
  if (exp_->mode == 1 || !zyndcsExpActive(exp_->status)) return 0;
  if (ExpStepTriggered_(0) && SeqWaiting() == 0) return 0;  // again at the next tick
  Verbose("zyndcsSRV: exposure state handler\n");
  switch (exp_->status) {
    case ZYNDCS_EXP_STARTING: return ExpStepWiping_();
    case ZYNDCS_EXP_WIPING: return ExpStepIntegrating_();
    case ZYNDCS_EXP_INTEGRATING: return ExpStepReading_();
    default: return 0;  // reading, paused, transferring: the modules' events end it
  }
}

void zyndcsSRV::ExpPoll() {
  if (ExpStateHandler_() == 0 || !zyndcsExpActive(exp_->status)) return;
  const std::string failure = errText_;
  Verbose("zyndcsSRV: stepped exposure failed - %s\n", failure.c_str());
  ExpAbort(0);
  ExpStatus(ZYNDCS_EXP_FAILED, failure.c_str());
}
