// Transfer control of the acquisition proxy: starting and stopping the
// exposure receiver thread, the DET.ACQi.TRANSFER switch, the receiver's
// state queries, and the sending of the receiver's events.
#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kAcqRecvUnit = "zyndcsAcqRecv";

}  // namespace

int zyndcsACQ::StartTransferring() {
  if (status == kIdle) return Fail_(kAcqRecvUnit, __LINE__, "acquisition process not launched");
  if (status == kFailure) return Fail_(kAcqRecvUnit, __LINE__, "acquisition process is in error state");
  if (Transferring() != 0) {
    if (recvThread != nullptr) return Fail_(kAcqRecvUnit, __LINE__, "data transfer is already started");
    zynbSemGuard guard(&recv.lock);
    recv.busy = 0;  // left over by a thread that is gone
  } else {
    StopTransferring();  // a thread that ended by itself leaves its handle behind
  }
  // The background receiver gives the data connection back first; an error
  // it ended with fails the start.
  if (RecvBgStop_() == 0) {
    std::string why;
    {
      zynbSemGuard guard(&bgRecv.lock);
      why = bgRecv.errText;
    }
    return Fail_(kAcqRecvUnit, __LINE__, why);
  }
  if (data.Fd() < 0) return Fail_(kAcqRecvUnit, __LINE__, "data connection not established");
  // The folder the process keeps queue dumps in while this receiver runs:
  // a new path waits until no receiver runs (DataPath). A dump kept before
  // the last switch may still be handed over, in the folder before.
  recvProcPath_ = procPath;
  recvPrevPath_ = pathBefore_;
  recvDataRoot_ = zyndcsTrustDataRoot(exp->dataDir);
  // Through the data-transfer program frames come only while it transfers.
  if (DttOn_() != Success()) return BailOut(kAcqRecvUnit, __LINE__);
  {
    zynbSemGuard guard(&recv.lock);
    recv.errText.clear();
    recv.errFlag = 0;
  }
  recvHdrBlocks = exp->header.NumBlock();
  recvThread = NewThread(this, &zyndcsACQ::RecvProc_, nullptr, threadStack);
  if (recvThread == nullptr) return Fail_(kAcqRecvUnit, __LINE__, "cannot start data receiver thread");
  if (recvThread->Initialized() == 0) {
    recvThread.reset();
    return Fail_(kAcqRecvUnit, __LINE__, "cannot initialize data receiver thread");
  }
  // The thread posts once its first request went out (or failed).
  recv.start.Wait();
  return Success();
}

void zyndcsACQ::StopTransferring() {
  if (recvThread == nullptr) return;
  if (exp->instLock != 0 && exp->lock != nullptr) {
    // A receiver waiting for its turn to store is let go.
    {
      zynbSemGuard guard(exp->lock.get());
      exp->lockCancel = 1;
    }
    if (exp->lockAck != nullptr) exp->lockAck->Post();
  }
  // A receiver waiting for its store turn would never see the stop: the
  // turn order is released first, as the end of the exposure does - but
  // only for a receiver that may still store. One that has left its loop
  // by itself (the handle a start removes before the next exposure's
  // receiver) waits for nothing, and the order the exposure start has just
  // armed for all modules stays.
  bool storing = false;
  {
    zynbSemGuard guard(&recv.lock);
    storing = recv.busy != 0;
  }
  if (storing && exp->storeTurn) exp->storeTurn->Set(0);
  EndReceiver_();
}

void zyndcsACQ::EndReceiver_() {
  if (recvThread == nullptr) return;
  recvThread.reset();  // ends the thread and waits for it
  std::string text;
  int flag = 0;
  {
    zynbSemGuard guard(&recv.lock);
    recv.busy = 0;
    flag = recv.errFlag;
    text = recv.errText;
  }
  if (flag != 0) ErrState(text.c_str(), -1);
}

int zyndcsACQ::Transfer(int on) {
  // Through the data-transfer program the program hears of it first; the
  // server's receiver then follows as on a direct connection.
  const bool program = dtt.Mode() != 0 && status != kIdle;
  if (on != 0) {
    if (program && DttTransfer_(1) != Success()) return BailOut(kAcqRecvUnit, __LINE__);
    int busy = 0;
    {
      zynbSemGuard guard(&recv.lock);
      busy = recv.busy;
      transfer = 1;
      if (expActive != 0) transferOffInExp_ = 0;  // on again before the exposure ends
    }
    // Without a process the receiver starts at the next launch.
    if (busy == 0 && status != kIdle && StartTransferring() != Success()) {
      zynbSemGuard guard(&recv.lock);
      transfer = 0;
      return BailOut(kAcqRecvUnit, __LINE__);
    }
    return Success();
  }
  int active = 0;
  {
    zynbSemGuard guard(&recv.lock);
    active = expActive;
    if (active != 0 && transfer != 0) transferOffInExp_ = 1;
    transfer = 0;
  }
  // During an exposure the receiver sees the cleared flag at its next
  // wake-up, or as it frees the module at the latest, and ends with the
  // exposure (the program keeps passing its frames on meanwhile); the
  // exposure's end then says so. Between exposures the receiver goes now,
  // and the program stops transferring unless guiding still reads its
  // frames.
  if (active == 0) {
    StopTransferring();
    if (program && guiding == 0 && DttTransfer_(0) != Success()) return BailOut(kAcqRecvUnit, __LINE__);
  }
  return Success();
}

int zyndcsACQ::TransferOffInExposure() {
  zynbSemGuard guard(&recv.lock);
  return transferOffInExp_;
}

int zyndcsACQ::Transferring() {
  zynbSemGuard guard(&recv.lock);
  return recv.busy;
}

int zyndcsACQ::LastTransfer() {
  zynbSemGuard guard(&recv.lock);
  return recv.last;
}

void zyndcsACQ::RecvEvt_(const zyndcs_expevt_t& ev) {
  const int inst = Instance() + 1;
  if (!ev.text.empty()) Verbose(dataVerbose, "zyndcsACQ%d: data event - %s\n", inst, ev.text.c_str());
  if (ev.status != 0) Verbose(dataVerbose, "zyndcsACQ%d: exposure status = %u\n", inst, ev.status);

  // The main loop reads nothing while it stops this thread: from the stop
  // on, an event that finds the channel full is kept for it instead.
  if (exp->IssueEvt(ev, recvSelf_ != nullptr ? recvSelf_->StopFd() : -1) != 0) {
    const std::string why = exp->ErrText();
    {
      zynbSemGuard guard(&recv.lock);
      recv.errText = zynbStrCut("error sending exposure event - " + why, zyndcs_recv_t::kMaxErrText);
      recv.errFlag = -1;
    }
    Verbose(dataVerbose, "zyndcsACQ%d: error sending exposure event - %s\n", inst, why.c_str());
  }
}
