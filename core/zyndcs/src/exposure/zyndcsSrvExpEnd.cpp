// Acting on a running exposure: end early (keep what was taken), abort,
// pause and continue. The final status of an ended or aborted exposure
// arrives with the modules' events; only a pending exposure, which no
// module reports on yet, is aborted here at once.
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"

namespace {

bool Running(const zyndcsACQ* acq) { return acq != nullptr && acq->Status() != zyndcsACQ::kIdle; }

}  // namespace

int zyndcsSRV::ExpEnd(int n) {
  zyndcsEXP& e = *exp_;
  if (!zyndcsExpActive(e.status)) return 0;
  if (e.status == ZYNDCS_EXP_PENDING) return SetErr("an expsoure is still pending - use ABORT command");
  if (n < 0 || n > NumAcq()) return Err("acquisition module index out of range [0,%d]", NumAcq());

  // No module waits for its turn to store any more; the end request itself
  // releases a module that does.
  if (e.storeTurn) e.storeTurn->Set(0);
  {
    zynbSemGuard guard(e.lock.get());
    e.ended = 1;
  }
  // Every chosen module is asked, also after one failed: the others still
  // finish their frames.
  std::string firstError;
  for (int i = n > 0 ? n - 1 : 0; i < (n > 0 ? n : NumAcq()); ++i) {
    zyndcsACQ* acq = Acq(i);
    if (!Running(acq)) continue;
    if (acq->End() != 0 && firstError.empty()) firstError = acq->ErrText();
  }
  return firstError.empty() ? 0 : SetErr(firstError);
}

int zyndcsSRV::ExpAbort(int mask) {
  zyndcsEXP& e = *exp_;
  if (!zyndcsExpActive(e.status)) return 0;
  if (e.storeTurn) e.storeTurn->Set(0);
  for (int i = 0; i < NumAcq(); ++i) {
    if (mask != 0 && (i >= 32 || (static_cast<uint32_t>(mask) & (uint32_t{1} << i)) == 0)) continue;
    zyndcsACQ* acq = Acq(i);
    if (Running(acq)) acq->StopExposure();
  }
  // A pending exposure has no module that would report the abort; nor has
  // an exposure of a system without modules.
  if (e.status == ZYNDCS_EXP_PENDING || NumAcq() == 0) ExpStatus(ZYNDCS_EXP_ABORTED);
  return 0;
}

int zyndcsSRV::ExpPause(int seq) {
  zyndcsEXP& e = *exp_;
  if (!zyndcsExpActive(e.status)) return SetErr("exposure is not active");
  if (e.status == ZYNDCS_EXP_PAUSED) return 0;
  if (e.status == ZYNDCS_EXP_PENDING) return SetErr("exposure pending - use ABORT and START at a new start-time");
  if (e.status != ZYNDCS_EXP_INTEGRATING) return SetErr("exposure is not integrating");
  e.resumeStatus = ZYNDCS_EXP_INTEGRATING;
  // The sequencers stop producing before the processes stop taking frames.
  if (SeqPause(seq) != 0) return -1;
  for (int i = 0; i < NumAcq(); ++i) {
    zyndcsACQ* acq = Acq(i);
    if (Running(acq) && acq->Pause() != 0) return Err("acquisition module %d error - %s", i + 1, acq->ErrMsg());
  }
  ExpStatus(ZYNDCS_EXP_PAUSED);
  return 0;
}

int zyndcsSRV::ExpCont(int seq) {
  zyndcsEXP& e = *exp_;
  if (e.status != ZYNDCS_EXP_PAUSED) return SetErr("exposure has not been paused");
  // The processes take frames again before the sequencers produce them.
  for (int i = 0; i < NumAcq(); ++i) {
    zyndcsACQ* acq = Acq(i);
    if (Running(acq) && acq->Cont() != 0) return Err("acquisition module %d error - %s", i + 1, acq->ErrMsg());
  }
  if (SeqContinue(seq) != 0) return -1;
  if (e.resumeStatus != 0) {
    const unsigned resume = e.resumeStatus;
    e.resumeStatus = 0;
    ExpStatus(resume);
  }
  return 0;
}
