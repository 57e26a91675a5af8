// The exposure receiver thread: start, the wait for frames and wake-ups,
// the end of each exposure and the end of the thread. What happens to one
// frame is in zyndcsAcqRecvFrame.cpp.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "zyndcsAcqRecvCtx.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr uint32_t kCubeLastType = 4;  // its cube is closed after the others

}  // namespace

void zyndcsACQ::RecvProc_(zynbTHREAD* thread, void* /*arg*/) {
  RecvCtx_ ctx(*this, thread);
  ctx.Run();
}

zyndcsACQ::RecvCtx_::RecvCtx_(zyndcsACQ& owner, zynbTHREAD* self)
    : acq(owner), thread(self), header(owner.recvHdrBlocks) {
  fdIn = thread->FdIn();
  fdData = acq.data.Fd();
  {
    zynbSemGuard guard(&acq.recv.lock);
    active = acq.expActive;
  }
  ev.type = ZYNDCS_EVT_STATUS;
  ev.instance = static_cast<uint32_t>(acq.Instance());
  finfo.instance = acq.Instance();
  finfo.appFlag = acq.appInl;
  // The export is used by this thread when one is selected now; a failure
  // switches it off for the rest of the thread.
  exportOn = acq.shmMode != 0 ? 1 : 0;
  // Room for the longest texts, so that frames do not allocate.
  ev.text.reserve(zyndcs_expevt_t::kMaxText + 1);
  spareText.reserve(zyndcs_expevt_t::kMaxText + 1);
  finfo.name.reserve(zyndcs_finfo_t::kMaxName + 1);
  finfo.utc.reserve(zyndcs_finfo_t::kMaxUtc + 1);
  finfo.localName.reserve(zyndcs_finfo_t::kMaxLocalName + 1);
  finfo.handlerFile.reserve(zyndcs_finfo_t::kMaxHandlerFile + 1);
  lastFile.reserve(zyndcs_finfo_t::kMaxHandlerFile + 1);
  handlerMsg.reserve(zyndcs_recv_t::kMaxErrText + 1);
  frameName.reserve(zyndcs_finfo_t::kMaxName + 1);
  acq.recvSelf_ = thread;
}

void zyndcsACQ::RecvCtx_::Run() {
  const int inst = acq.Instance() + 1;
  // Alarm signals belong to the main loop.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);

  acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: sending request\n", inst);
  if (acq.data.Request(-1) == acq.data.Success()) {
    acq.Verbose(0, "zyndcsACQ%d: entering recv.-thread (0x%016llX)\n", inst,
                static_cast<unsigned long long>(thread->Thread()));
    acq.Verbose(0, "zyndcsACQ%d: fd = %d\n", inst, fdIn);
    running = 1;
  } else {
    ev.text = acq.data.ErrMsg();
    ev.ioError = 1;
    ev.status = ZYNDCS_EXP_FAILED;
    running = 0;
  }
  {
    zynbSemGuard guard(&acq.recv.lock);
    acq.recv.busy = 1;
    acq.recv.last = 0;
    acq.recv.sample = zyndcs_acqperf_t{};
  }
  acq.recv.start.Post();

  passStart = zynbMonoTime();
  Step step = running != 0 ? Step::kPass : Step::kEnding;
  for (;;) {
    switch (step) {
      case Step::kPass: step = Pass(); break;
      case Step::kStatusCheck: step = StatusCheck(); break;
      case Step::kExposureEnd: step = ExposureEnd(); break;
      case Step::kEnding: Ending(false); return;
      case Step::kEndingEvent: Ending(true); return;
      case Step::kEndingFinished: Ending(false, true); return;
    }
  }
}

auto zyndcsACQ::RecvCtx_::Pass() -> Step {
  constexpr short kReadyEvents = POLLIN | POLLERR | POLLHUP | POLLNVAL;
  GiveBack();
  ev.type = ZYNDCS_EVT_STATUS;
  ev.status = 0;
  ev.error = -3;
  ev.text.clear();

  // Waits without a time-out: a frame, a wake-up word or the end of the
  // wake-up pipe (the handle is being deleted) ends the wait.
  std::array<pollfd, 2> fds{{{fdIn, POLLIN, 0}, {fdData, POLLIN, 0}}};
  int n = 0;
  do {
    n = ::poll(fds.data(), fds.size(), -1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    ev.text = n == 0 ? std::string("poll error - unexpected timeout")
                     : zynbFmt("poll error - %s", std::strerror(errno));
    ev.ioError = 1;
    ev.status = ZYNDCS_EXP_FAILED;
    acq.data.Cancel();
    return Step::kEndingEvent;
  }

  passStart = zynbMonoTime();
  {
    zynbSemGuard guard(&acq.recv.lock);
    active = acq.expActive;
    guiding = acq.guiding;
    transfer = acq.transfer;
  }
  const bool wake = (fds[0].revents & kReadyEvents) != 0;
  const bool dataReady = (fds[1].revents & kReadyEvents) != 0;
  if (wake) {
    // Any word is an abort of the running exposure; the end of the pipe
    // also ends the transfer.
    const ssize_t got = TakeWakeWord();
    ev.status = ZYNDCS_EXP_ABORTED;
    if (got <= 0) {
      if (!dataReady) return Step::kEnding;
      transfer = 0;
    }
    return dataReady ? FrameHeader() : Step::kStatusCheck;
  }
  if (dataReady) return FrameHeader();
  return Step::kStatusCheck;
}

ssize_t zyndcsACQ::RecvCtx_::TakeWakeWord() const {
  uint32_t word = 0;
  ssize_t got = 0;
  do {
    got = ::read(fdIn, &word, sizeof word);
  } while (got < 0 && errno == EINTR);
  return got;
}

void zyndcsACQ::RecvCtx_::DropWakeWords() const {
  pollfd wake{fdIn, POLLIN, 0};
  for (;;) {
    int n = 0;
    do {
      n = ::poll(&wake, 1, 0);
    } while (n < 0 && errno == EINTR);
    // Only a word is taken: at the pipe's end the read gives 0 and the end
    // stays for the next pass.
    if (n != 1 || (wake.revents & POLLIN) == 0 || TakeWakeWord() <= 0) return;
  }
}

auto zyndcsACQ::RecvCtx_::StatusCheck() const -> Step {
  if (ev.status == ZYNDCS_EXP_FAILED) return Step::kEnding;
  if (ev.status == ZYNDCS_EXP_COMPLETED || ev.status == ZYNDCS_EXP_ABORTED) return Step::kExposureEnd;
  return Step::kPass;
}

auto zyndcsACQ::RecvCtx_::ExposureEnd() -> Step {
  if (transfer == 0) return Step::kEnding;
  // The module stores nothing more for this exposure: the others no longer
  // wait for its store turn. Left before the module is free, so that the
  // order armed for its next exposure keeps it.
  acq.exp->LeaveStoreTurns(acq.Instance());
  SettleKept();
  CloseFiles();
  // Accounted while the exposure is still the module's: its start time is
  // the next exposure's once the module is free.
  AccountExposure();
  if (acq.beforeExposureEnd) acq.beforeExposureEnd();
  // The module is free before the main loop hears of the end: it may start
  // the next exposure as soon as it has read the event. An abort word the
  // main loop wrote meanwhile was meant for this exposure (StopExposure
  // writes one only while the exposure is active, under the same lock): it
  // goes now, or it would abort the next one.
  //
  // Whether the transfer goes on is decided again in that same hold: a
  // switch-off since this pass looked was left to this receiver, since the
  // exposure was still active (Transfer), and from the module's freeing on
  // nobody else would end it. The receiver then counts as gone at once - a
  // switch-on from now starts a receiver of its own, after this one - and
  // frees the module only once its data request is cancelled.
  {
    zynbSemGuard guard(&acq.recv.lock);
    transfer = acq.transfer;
    if (transfer == 0) {
      acq.recv.busy = 0;
    } else {
      acq.expActive = 0;
      DropWakeWords();
    }
  }
  if (transfer == 0) return Step::kEndingFinished;
  Send();
  active = 0;
  activeSent = 0;
  return Step::kPass;
}

auto zyndcsACQ::RecvCtx_::LinkError() -> Step {
  ev.text = acq.data.ErrMsg();
  // Through the data-transfer program the link is the program's: its end
  // (it died) ends the link, and the text says where to look.
  if (acq.dtt.Mode() != 0)
    ev.text = zynbStrCut(zynbFmt("data link through %s - %s", zyndcsDTT_COM::kProgram, acq.data.ErrMsg()),
                         zyndcs_expevt_t::kMaxText);
  ev.ioError = 1;
  ev.status = ZYNDCS_EXP_FAILED;
  running = 0;
  return Step::kEnding;
}

void zyndcsACQ::RecvCtx_::CloseFiles() {
  // Single-frame files are complete when stored; the multi-extension file
  // is completed and announced before the exposure's final status, and a
  // close that fails turns that status into a failure.
  if (acq.expSet.fileName.empty())
    acq.Verbose(0, "zyndcsACQ%d: finishing empty exposure\n", acq.Instance() + 1);
  auto failed = [this]() {
    if (ev.status == ZYNDCS_EXP_FAILED) return;
    ev.text = acq.ErrText();
    ev.status = ZYNDCS_EXP_FAILED;
  };
  if (acq.expSet.format == zyndcsEXP::kFormatCube || acq.expSet.format == zyndcsEXP::kFormatCubeExt) {
    // In index order, the type-4 cube last; every cube is closed even when
    // one of them fails. Every open cube: one whose type stopped being
    // stored during the exposure is still completed, not left open.
    zyndcs_framedef_t* last = nullptr;
    for (zyndcs_framedef_t& def : acq.frameDef) {
      if (!def.cube.IsOpen()) continue;
      if (def.type == kCubeLastType) {
        if (last == nullptr) last = &def;
        continue;
      }
      if (acq.CubeClose_(&def.cube, nullptr) != acq.Success()) failed();
    }
    if (last != nullptr && acq.CubeClose_(&last->cube, nullptr) != acq.Success()) failed();
    return;
  }
  if (acq.expSet.format != zyndcsEXP::kFormatExtension) return;
  if (acq.ExtFitsClose_(0) != acq.Success()) failed();
}

void zyndcsACQ::RecvCtx_::AccountExposure() {
  const zyndcs_time_t start = acq.ExpStartStamp().time;
  zyndcs_acqperf_t& sample = acq.recv.sample;
  if (start.sec > 0) {
    const double since = zynbGetTime() - (static_cast<double>(start.sec) + 1e-6 * static_cast<double>(start.usec));
    sample.triple[zyndcs_acqperf_t::kExposure].mean += since;
  }
  uint64_t lost = 0;
  {
    zynbSemGuard guard(&acq.recv.lock);
    acq.perf.triple[zyndcs_acqperf_t::kExposure] = zyndcs_acqperf_t::Triple{};
    acq.perf.Add(sample);
    lost = acq.framesLost;
  }
  sample = zyndcs_acqperf_t{};
  // Said once, at the end of the exposure: frames that were dropped do not
  // show in the files, which keep their numbering with gaps.
  if (lost > 0)
    acq.Verbose(0, "zyndcsACQ%d: %llu frames lost by the acquisition process\n", acq.Instance() + 1,
                static_cast<unsigned long long>(lost));
}

void zyndcsACQ::RecvCtx_::Ending(bool cancelled, bool finished) {
  const int inst = acq.Instance() + 1;
  GiveBack();
  if (!cancelled) {
    if (acq.data.protocolVersion < 1) {
      if (running != 0) {
        acq.data.Cancel();
      } else {
        // An old process releases its frame queue only on a request.
        acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: releasing acquisition process data queue\n", inst);
        if (acq.data.Request() != acq.data.Success()) {
          ev.text = acq.data.ErrMsg();
          ev.ioError = 1;
          ev.status = ZYNDCS_EXP_FAILED;
        } else {
          acq.data.Cancel();
        }
      }
    } else if (running != 0) {
      acq.data.Cancel();
    }
  }
  if (!finished) {
    // As at an exposure's end: a module whose part ends with the receiver
    // leaves the store turns before it counts as free. Asked of the module
    // too, since this thread may not have seen a start that came since its
    // last pass.
    bool part = active != 0;
    if (!part) {
      zynbSemGuard guard(&acq.recv.lock);
      part = acq.expActive != 0;
    }
    if (part) acq.exp->LeaveStoreTurns(acq.Instance());
  }
  if (active != 0 && !finished) {
    SettleKept();
    CloseFiles();
    AccountExposure();
  }
  // The receiver counts as gone before its last event is sent: a main loop
  // that starts the next exposure on that event starts a new receiver
  // instead of counting on this one.
  {
    zynbSemGuard guard(&acq.recv.lock);
    acq.recv.busy = 0;
    acq.expActive = 0;
    // Guiding goes on between exposures. Started in this section, so that
    // Guiding() on the main loop sees either the transfer or the start.
    if (acq.guiding != 0 && acq.RecvBgStart_() == 0) {
      zynbSemGuard bgGuard(&acq.bgRecv.lock);
      acq.recv.errFlag = -1;
      acq.recv.errText.clear();
      acq.recv.errText.swap(acq.bgRecv.errText);
    }
    if (acq.recv.testErr[zyndcs_recv_t::kTestThread] != 0) {
      acq.recv.testErr[zyndcs_recv_t::kTestThread] = 0;
      acq.recv.errFlag = -1;
      acq.recv.errText = "test error - data receiver thread failed";
    }
  }
  if (active != 0 || ev.status == ZYNDCS_EXP_FAILED) Send();
  acq.Verbose(0, "zyndcsACQ%d: leaving recv.-thread main-loop\n", inst);
  acq.recvSelf_ = nullptr;
}

void zyndcsACQ::RecvCtx_::SendFileEvt(const std::string& file) {
  const uint32_t status = ev.status;
  spareText.swap(ev.text);
  ev.text.assign(file);
  ev.status = 0;
  Send();
  ev.text.swap(spareText);
  ev.status = status;
}

void zyndcsACQ::RecvCtx_::StampUtc() {
  // As zynbGetUTC(4), written into the record's own text.
  const timespec now = zynbClock().Realtime();
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  std::array<char, 64> text{};
  const int n = std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%04ld",
                              parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                              parts.tm_sec, static_cast<long>(now.tv_nsec / 100000));
  finfo.utc.assign(text.data(), n > 0 ? static_cast<size_t>(n) : 0);
}
