// Transfer control of the acquisition proxy: starting and stopping the
// exposure receiver thread, the DET.ACQi.TRANSFER switch, the receiver's
// state queries, and the sending of the receiver's events.
#include <poll.h>

#include <array>
#include <cerrno>

#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kAcqRecvUnit = "zyndcsAcqRecv";
// While an abort word waits in the wake-up pipe, a full event channel is
// re-checked at this interval for a stop request.
constexpr int kStopCheckMs = 50;

// Waits until the event channel `out` takes a write. A full channel blocks
// a write until the main loop reads; should the main loop meanwhile be
// stopping this thread (it then reads nothing until the thread has ended),
// waiting would never end: false when a stop is requested first.
bool RoomForEvent(int out, zynbTHREAD& self) {
  pollfd room{out, POLLOUT, 0};
  if (::poll(&room, 1, 0) != 0) return true;  // room, or an error the write reports
  for (;;) {
    if (self.StopRequested()) return false;
    std::array<pollfd, 2> fds{{{out, POLLOUT, 0}, {self.FdIn(), POLLIN, 0}}};
    // An unread abort word keeps the wake-up pipe readable: then only the
    // channel is watched, with a look at the stop request now and then.
    pollfd wake{self.FdIn(), POLLIN, 0};
    const bool wordWaiting = ::poll(&wake, 1, 0) > 0;
    const int n = wordWaiting ? ::poll(fds.data(), 1, kStopCheckMs) : ::poll(fds.data(), 2, -1);
    if (n < 0 && errno != EINTR) return true;
    if (n > 0 && fds[0].revents != 0) return true;
  }
}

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
  // Through the data-transfer program frames come only while it transfers.
  if (DttOn_() != Success()) return BailOut(kAcqRecvUnit, __LINE__);
  {
    zynbSemGuard guard(&recv.lock);
    recv.errText.clear();
    recv.errFlag = 0;
  }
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
  // turn order is released first, as the end of the exposure does.
  if (exp->storeTurn) exp->storeTurn->Set(0);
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
    transfer = 0;
  }
  // During an exposure the receiver sees the cleared flag at its next
  // wake-up and ends once the exposure is over (the program keeps passing
  // its frames on meanwhile). Between exposures the receiver goes now, and
  // the program stops transferring unless guiding still reads its frames.
  if (active == 0) {
    StopTransferring();
    if (program && guiding == 0 && DttTransfer_(0) != Success()) return BailOut(kAcqRecvUnit, __LINE__);
  }
  return Success();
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

  if (exp->writeFd >= 0 && recvSelf_ != nullptr && !RoomForEvent(exp->writeFd, *recvSelf_)) {
    zynbSemGuard guard(&recv.lock);
    recv.errFlag = -1;
    recv.errText = "error sending exposure event - receiver stopped while the event channel was full";
    return;
  }
  if (exp->IssueEvt(ev) != 0) {
    const std::string why = exp->ErrText();
    {
      zynbSemGuard guard(&recv.lock);
      recv.errText = zynbStrCut("error sending exposure event - " + why, zyndcs_recv_t::kMaxErrText);
      recv.errFlag = -1;
    }
    Verbose(dataVerbose, "zyndcsACQ%d: error sending exposure event - %s\n", inst, why.c_str());
  }
}
