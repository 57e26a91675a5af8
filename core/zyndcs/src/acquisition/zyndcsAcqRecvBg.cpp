// Guiding between exposures: starting and stopping the background receiver
// (its body is in zyndcsAcqRecvBgProc.cpp) and the DET.ACQi.GUIDING switch.
//
// Who starts and stops it: the launch (DataConnect), Guiding(1) and the
// exposure receiver when it ends with guiding on start it; Guiding(0),
// StartTransferring, Abort and the destructor stop it. The two receivers
// share the data connection, so one is always gone before the other starts.
//
// bgThread is touched by the main loop and, while it ends, by the exposure
// receiver. They never do so at the same time: the exposure receiver starts
// the background receiver in the same statistics-lock section in which it
// stops counting as transferring, and Guiding sets the wish and reads that
// flag under the same lock, so exactly one of them sees the start due.
#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kAcqRecvBgUnit = "zyndcsAcqRecvBg";

// Failure of RecvBgStart_: the text goes to the background record only.
int StartFailed(zyndcs_recv_t& bg, const char* text) {
  zynbSemGuard guard(&bg.lock);
  bg.errText = text;
  return 0;
}

}  // namespace

int zyndcsACQ::RecvBgOn_() {
  zynbSemGuard guard(&bgRecv.lock);
  return bgRecv.busy;
}

int zyndcsACQ::RecvBgStart_() {
  if (status == kIdle) return StartFailed(bgRecv, "acquisition process not launched");
  if (status == kFailure) return StartFailed(bgRecv, "acquisition process is in error state");
  if (RecvBgOn_() != 0) {
    if (bgThread != nullptr) return 1;
    zynbSemGuard guard(&bgRecv.lock);
    bgRecv.busy = 0;  // left over by a thread that is gone
  } else if (bgThread != nullptr) {
    // A thread that ended by itself leaves its handle behind. Only the
    // handle goes here: the store-turn hand-shake of RecvBgStop_ is not
    // wanted while the caller may hold the statistics lock.
    bgThread.reset();
  }
  if (data.Fd() < 0) return StartFailed(bgRecv, "data connection not established");
  {
    zynbSemGuard guard(&bgRecv.lock);
    bgRecv.errText.clear();
    bgRecv.errFlag = 0;
  }
  bgThread = NewThread(this, &zyndcsACQ::RecvBgProc_, nullptr, 0);
  if (bgThread == nullptr) return StartFailed(bgRecv, "cannot start background receiver thread");
  if (bgThread->Initialized() == 0) {
    bgThread.reset();
    return StartFailed(bgRecv, "cannot initilaize background receiver thread");
  }
  // The thread posts once its first request went out (or failed).
  bgRecv.start.Wait();
  return 1;
}

int zyndcsACQ::RecvBgStop_() {
  if (bgThread == nullptr) return 1;
  if (exp->instLock != 0 && exp->lock != nullptr) {
    // As for the exposure receiver: a module waiting for its turn to store
    // is let go.
    {
      zynbSemGuard guard(exp->lock.get());
      exp->lockCancel = 1;
    }
    if (exp->lockAck != nullptr) exp->lockAck->Post();
  }
  bgThread.reset();  // ends the thread and waits for it
  zynbSemGuard guard(&bgRecv.lock);
  const int flag = bgRecv.errFlag;
  bgRecv.busy = 0;
  return flag == 0 ? 1 : 0;
}

int zyndcsACQ::Guiding(int on) {
  {
    zynbSemGuard guard(&recv.lock);
    guiding = on;
  }
  if (on == 0) {
    if (RecvBgOn_() != 0) RecvBgStop_();
    return Success();
  }
  // While the exposure receiver transfers it takes the offset frames and
  // starts the background receiver when it ends; without a process the
  // launch starts it.
  if (Transferring() != 0 || status == kIdle) return Success();
  if (DttOn_() != Success()) {
    const std::string why = ErrText();
    {
      zynbSemGuard guard(&recv.lock);
      guiding = 0;
    }
    return Fail_(kAcqRecvBgUnit, __LINE__, why);
  }
  if (RecvBgStart_() != 0) return Success();
  return GuidingStartFailed_();
}

int zyndcsACQ::GuidingStartFailed_() {
  std::string why;
  {
    zynbSemGuard guard(&recv.lock);
    guiding = 0;
    zynbSemGuard bgGuard(&bgRecv.lock);
    why.swap(bgRecv.errText);
  }
  return Fail_(kAcqRecvBgUnit, __LINE__, why);
}
