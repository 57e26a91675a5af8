// The background receiver thread: between exposures it keeps the data
// connection drained, so that the acquisition process is never held up by
// frames nobody reads, and turns the offset frames of a guiding module into
// guiding events (type 2) for the main loop.
//
// One pass: wait for a frame or a wake-up; a frame header is read, an offset
// frame (type 0x200, while `guiding` is on) is accepted and its three floats
// go out unchanged with the frame's time stamp, any other frame is skipped;
// then the next request, or the end when a wake-up came. A wake-up word, or
// the end of the wake-up pipe when the handle is deleted, ends the thread.
//
// The data link keeps requests outstanding ahead of the one answered, and
// the exposure receiver that comes next must start from a link on which no
// frame is under way: whenever the thread ends with a sound link it
// withdraws every outstanding request, also after a frame was answered
// (the client's own cancel only withdraws a request it still waits for).
//
// Errors end the thread with one event: a type-2 event with the text and
// ioError 1 (link, poll and test errors), or a type-1 event when the very
// first request failed. An event that cannot be sent is left in bgRecv for
// RecvBgStop_. A stop that comes while the event channel is full drops the
// event instead of waiting for a main loop that is busy stopping the thread.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppInt.h"

namespace {

constexpr size_t kMaxFrameName = 63;

class BgReceiver {
 public:
  BgReceiver(zyndcsACQ& acq, zynbTHREAD* thread)
      : acq_(acq), data_(acq.data), inst_(acq.Instance() + 1), fdIn_(thread->FdIn()), fdData_(acq.data.Fd()),
        thread_(thread) {
    ev_.type = ZYNDCS_EVT_STATUS;
    ev_.instance = static_cast<uint32_t>(acq.Instance());
  }

  void Run() {
    // Alarm signals belong to the main loop.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);

    acq_.Verbose(acq_.dataVerbose, "zyndcsACQ%d: sending request\n", inst_);
    const bool requested = data_.Request(-1) == data_.Success();
    if (requested) {
      acq_.Verbose(0, "zyndcsACQ%d: entering background recv.-thread (0x%016llX)\n", inst_,
                   static_cast<unsigned long long>(thread_->Thread()));
    } else {
      ev_.text = data_.ErrMsg();
      ev_.ioError = 1;
      linkBroken_ = true;
    }
    {
      zynbSemGuard guard(&acq_.bgRecv.lock);
      acq_.bgRecv.busy = 1;
    }
    // The starter may hold the statistics lock until this post.
    acq_.bgRecv.start.Post();

    Step step = requested ? Step::kPass : Step::kRelease;
    while (step == Step::kPass) step = Pass();
    if (step == Step::kRelease) Release();
    End();
  }

 private:
  static constexpr short kReadyEvents = POLLIN | POLLERR | POLLHUP | POLLNVAL;
  enum class Step {
    kPass,     // wait for the next frame or wake-up
    kRelease,  // give the link back, then end
    kEnd,      // end (the link is given back already)
  };
  enum class Sent { kOk, kFailed, kStopping };

  Step Pass() {
    ev_.type = ZYNDCS_EVT_GUIDING;
    ev_.text.clear();
    ev_.status = 0;
    ev_.error = 0;
    ev_.ioError = 0;
    ev_.ag = zyndcs_2ag_t{};

    std::array<pollfd, 2> fds{{{fdIn_, POLLIN, 0}, {fdData_, POLLIN, 0}}};
    int n = 0;
    do {
      n = ::poll(fds.data(), fds.size(), -1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ev_.text = n == 0 ? std::string("poll error - unexpected timeout")
                        : zynbFmt("poll error - %s", std::strerror(errno));
      ev_.ioError = 1;
      Withdraw();
      return Step::kEnd;
    }
    {
      zynbSemGuard guard(&acq_.recv.lock);
      guiding_ = acq_.guiding;
    }
    const bool wake = (fds[0].revents & kReadyEvents) != 0;
    if ((fds[1].revents & kReadyEvents) != 0) return Frame(wake);
    if (wake) {
      ReadWake();
      Withdraw();
      return Step::kEnd;
    }
    return Step::kPass;
  }

  // A frame header is due; `wake`: a wake-up came in the same pass (the
  // frame is handled, then the thread ends without a new request).
  Step Frame(bool wake) {
    if (data_.Wait() != data_.Success()) return LinkError();
    {
      zynbSemGuard guard(&acq_.recv.lock);
      int& armed = acq_.recv.testErr[zyndcs_recv_t::kTestDataIo];
      if (armed != 0) {
        armed = 0;
        ev_.text = "test error - data i/o failed";
        ev_.ioError = 1;
        return Step::kRelease;
      }
    }
    if (!data_.Valid()) {
      if (data_.Request() != data_.Success()) return LinkError();
      return Step::kPass;
    }
    frameName_ = zynbStrCut(data_.FrameName(), kMaxFrameName);
    // The word is taken now: an offset event that waits for room in the
    // event channel must see only a new wake-up as a request to stop.
    if (wake) ReadWake();
    if (guiding_ != 0 && data_.FrameType() == zyndcs_framedef_t::kTypeOffset) {
      if (const Step next = Offset(); next != Step::kPass) return next;
    } else {
      acq_.Verbose(acq_.dataVerbose, "zyndcsACQ%d: skipping %s\n", inst_, frameName_.c_str());
      if (data_.Skip() != data_.Success()) return LinkError();
    }
    if (wake) return Step::kRelease;
    if (data_.Request() != data_.Success()) return LinkError();
    return Step::kPass;
  }

  // Accepts the offset frame and sends its event; kPass when it went out.
  Step Offset() {
    acq_.Verbose(acq_.dataVerbose, "zyndcsACQ%d: accepting %s\n", inst_, frameName_.c_str());
    std::array<float, 3> offsets{};
    if (data_.Accept(0) != data_.Success()) return LinkError();
    if (data_.Receive(offsets.data(), 0, sizeof offsets) != data_.Success()) return LinkError();
    ev_.text.clear();
    ev_.type = ZYNDCS_EVT_GUIDING;
    ev_.status = 0;
    ev_.error = 0;
    ev_.ioError = 0;
    ev_.ag.offset = offsets;
    ev_.ag.timeStamp = data_.TimeStamp();
    std::string why;
    switch (Send(why)) {
      case Sent::kOk:
        return Step::kPass;
      case Sent::kStopping:
        acq_.Verbose(acq_.dataVerbose, "zyndcsACQ%d: offset event dropped - receiver stopped\n", inst_);
        return Step::kRelease;
      case Sent::kFailed:
        break;
    }
    {
      zynbSemGuard guard(&acq_.bgRecv.lock);
      acq_.bgRecv.errText = zynbStrCut("offset event error - " + why, zyndcs_recv_t::kMaxErrText);
      acq_.bgRecv.errFlag = -1;
    }
    acq_.Verbose(acq_.dataVerbose, "zyndcsACQ%d: offset event error - %s\n", inst_, why.c_str());
    return Step::kRelease;
  }

  Step LinkError() {
    ev_.text = data_.ErrMsg();
    ev_.ioError = 1;
    linkBroken_ = true;
    return Step::kRelease;
  }

  // Gives the link back to whoever reads it next.
  void Release() {
    if (data_.protocolVersion >= 1) {
      if (!linkBroken_) Withdraw();
      return;
    }
    // An old process releases its frame queue only on a request.
    acq_.Verbose(acq_.dataVerbose, "zyndcsACQ%d: releasing acquisition process data queue\n", inst_);
    if (data_.Request() != data_.Success()) {
      ev_.text = data_.ErrMsg();
      ev_.ioError = 1;
      ev_.status = ZYNDCS_EXP_FAILED;
      return;
    }
    data_.Cancel();
  }

  void End() {
    if (!ev_.text.empty())
      acq_.Verbose(acq_.dataVerbose, "zyndcsACQ%d: background receiver - %s\n", inst_, ev_.text.c_str());
    if (ev_.error != 0 || ev_.ioError != 0) {
      std::string why;
      const Sent sent = Send(why);
      if (sent == Sent::kFailed) {
        {
          zynbSemGuard guard(&acq_.bgRecv.lock);
          acq_.bgRecv.errText = zynbStrCut("error sending status event - " + why, zyndcs_recv_t::kMaxErrText);
          acq_.bgRecv.errFlag = -1;
        }
        acq_.Verbose(acq_.dataVerbose, "zyndcsACQ%d: error sending status event  - %s\n", inst_, why.c_str());
      } else if (sent == Sent::kStopping) {
        acq_.Verbose(acq_.dataVerbose, "zyndcsACQ%d: status event dropped - receiver stopped\n", inst_);
      }
    }
    acq_.Verbose(0, "zyndcsACQ%d: leaving background recv.-thread\n", inst_);
    zynbSemGuard guard(&acq_.bgRecv.lock);
    acq_.bgRecv.busy = 0;
  }

  // Withdraws every request outstanding on the link: the one waited for
  // and those the link sent ahead. A failure is only logged: the link is
  // then broken, which its next user finds out.
  void Withdraw() {
    if (data_.Cancel() != data_.Success())
      acq_.Verbose(acq_.dataVerbose, "zyndcsACQ%d: cannot withdraw frame requests - %s\n", inst_, data_.ErrMsg());
  }

  void ReadWake() {
    uint32_t word = 0;
    ssize_t got = 0;
    do {
      got = ::read(fdIn_, &word, sizeof word);
    } while (got < 0 && errno == EINTR);
  }

  // Sends the event once the channel has room. The main loop reads nothing
  // while it stops this thread, so a wake-up (a word or the end of the pipe)
  // during the wait means: give up the event (kStopping).
  Sent Send(std::string& why) {
    const int out = acq_.exp->writeFd;
    if (out >= 0) {
      for (;;) {
        std::array<pollfd, 2> fds{{{out, POLLOUT, 0}, {fdIn_, POLLIN, 0}}};
        const int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[0].revents != 0) break;  // room, or an error the write reports
        if (fds[1].revents != 0) return Sent::kStopping;
      }
    }
    if (acq_.exp->IssueEvt(ev_) != 0) {
      why = acq_.exp->ErrText();
      return Sent::kFailed;
    }
    return Sent::kOk;
  }

  zyndcsACQ& acq_;
  zyndcsACQ_DATA& data_;
  const int inst_;
  const int fdIn_;
  const int fdData_;
  zynbTHREAD* thread_;
  zyndcs_expevt_t ev_;
  std::string frameName_;
  int guiding_ = 0;
  bool linkBroken_ = false;
};

}  // namespace

void zyndcsACQ::RecvBgProc_(zynbTHREAD* thread, void* /*arg*/) {
  BgReceiver receiver(*this, thread);
  receiver.Run();
}
