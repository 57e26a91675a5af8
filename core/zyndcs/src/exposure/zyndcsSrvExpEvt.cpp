// The exposure events of the acquisition modules, handled on the main loop:
// module statuses combined into the exposure status, waiting clients
// answered, files counted, the changes published to event clients; error-log
// texts, autoguider offsets and the lock hand-shake.
//
// Events travel through the exposure record's channel, a socket pair with
// small buffers. Two waits of the main loop could stall it while receiver
// threads keep writing: the lock hand-shake (the main loop reads until the
// unlock event) and the record's lock (a receiver may hold it while its
// write blocks on the full channel). In both the main loop goes on reading
// and keeps what it reads in a backlog, which it handles in arrival order
// before it returns. Events the channel kept in memory for a receiver that
// was stopped while the channel was full (zyndcsEXP) are taken the same way,
// right after what the socket held. The module masks that RecvEvt keeps are
// put back while an event waits in the backlog and applied when its turn
// comes, so that an early read never lets a module's end count before the
// events ahead of it.
#include <poll.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Messages taken from an event. A file name is taken whole (the event's
// text, at most zyndcs_expevt_t::kMaxText): the event line carries any
// length, and a cut name would announce another file.
constexpr size_t kMaxEvtText = 255;

// Keeps SIGALRM away from the calling thread until released or destroyed.
class AlarmBlock {
 public:
  AlarmBlock() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    blocked_ = pthread_sigmask(SIG_BLOCK, &alarm, &previous_) == 0;
  }
  ~AlarmBlock() { Release(); }
  AlarmBlock(const AlarmBlock&) = delete;
  AlarmBlock& operator=(const AlarmBlock&) = delete;
  void Release() {
    if (blocked_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    blocked_ = false;
  }

 private:
  sigset_t previous_{};
  bool blocked_ = false;
};

int MapEvtError(int code) {
  switch (code) {
    case -3: return 14;
    case -2: return 15;
    case -1: return 5;
    default: return code;
  }
}

bool IsHeaderFile(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".hdr") == 0;
}

// Takes `lock` without ever blocking the channel's writers: while another
// thread holds the lock, events waiting in the channel are taken off it with
// `drain` (0, or -1 once reading failed: then the lock is simply waited for).
template <class Drain>
void LockDraining(zynbSEM& lock, int readFd, Drain drain) {
  bool draining = readFd >= 0;
  while (lock.TryLock() != 0) {
    if (!draining) {
      lock.Lock();
      return;
    }
    pollfd ready{readFd, POLLIN, 0};
    if (zynbClock().Poll(&ready, 1, 1) > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (drain() != 0) draining = false;
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace

// ---- reading ----

int zyndcsSRV::HandleExpEvt() {
  zyndcs_expevt_t evt;
  if (ExpNextEvt_(evt) != 0) return ExpChannelError_(exp_->ErrText());
  if (ExpDispatch_(evt) != 0) return -1;
  // Events kept behind the channel (a writer stopped while it was full)
  // make no descriptor readable once the socket is empty: they are all
  // taken now.
  while (!expBacklog_.empty() || exp_->Kept() > 0) {
    if (ExpNextEvt_(evt) != 0) return ExpChannelError_(exp_->ErrText());
    if (ExpDispatch_(evt) != 0) return -1;
  }
  return 0;
}

int zyndcsSRV::ExpNextEvt_(zyndcs_expevt_t& evt) {
  if (expBacklog_.empty()) {
    evt = zyndcs_expevt_t{};
    return exp_->RecvEvt(&evt);
  }
  evt = std::move(expBacklog_.front());
  expBacklog_.pop_front();
  ExpApplyMasks_(evt);
  return 0;
}

int zyndcsSRV::ExpDrainOne_() {
  const uint32_t run = exp_->runMask;
  const uint32_t active = exp_->activeMask;
  const uint32_t aborted = exp_->abortMask;
  zyndcs_expevt_t evt;
  const int result = exp_->RecvEvt(&evt);
  exp_->runMask = run;
  exp_->activeMask = active;
  exp_->abortMask = aborted;
  if (result != 0) return -1;
  expBacklog_.push_back(std::move(evt));
  return 0;
}

// What RecvEvt does to the masks when it reads an event.
void zyndcsSRV::ExpApplyMasks_(const zyndcs_expevt_t& evt) {
  if (evt.type != ZYNDCS_EVT_STATUS || evt.status == 0) return;
  const uint32_t bit = 1u << (evt.instance % 32);
  if (!zyndcsExpActive(evt.status)) {
    exp_->runMask &= ~bit;
    exp_->activeMask &= ~bit;
    if (evt.status == ZYNDCS_EXP_ABORTED) exp_->abortMask |= bit;
  } else if (evt.status == ZYNDCS_EXP_TRANSFERRING) {
    exp_->activeMask |= bit;
  }
}

int zyndcsSRV::ExpChannelError_(const std::string& text) {
  Err("exposure event error - %s", text.c_str());
  const std::string failure = errText_;
  ErrorEvent(5, failure.c_str());
  StopServer();
  return -1;
}

int zyndcsSRV::ExpEnded_() {
  if (!exp_->lock) return exp_->ended;
  LockDraining(*exp_->lock, exp_->readFd, [this] { return ExpDrainOne_(); });
  const int ended = exp_->ended;
  exp_->lock->Unlock();
  return ended;
}

// ---- dispatch ----

int zyndcsSRV::ExpDispatch_(zyndcs_expevt_t& evt) {
  evt.error = MapEvtError(evt.error);
  switch (evt.type) {
    case ZYNDCS_EVT_UNLOCK: return 0;  // no hand-shake is running
    case ZYNDCS_EVT_LOCK: return ExpHandshake_();
    case ZYNDCS_EVT_ERRLOG: ErrLogEvent(evt.error, evt.text.c_str()); return 0;
    case ZYNDCS_EVT_GUIDING: ExpAgEvt_(evt); return 0;
    default: return ExpStatusEvt_(evt);
  }
}

// The thread that sent the lock event owns the server until its unlock
// event: the main loop does nothing else meanwhile. What other threads send
// in that time waits in the backlog.
int zyndcsSRV::ExpHandshake_() {
  // A receiver stopped while its transfer was to store in turn may have
  // left its request behind: nobody would unlock. The acknowledgement still
  // lets any thread that waits for it go on.
  int cancelled = 0;
  if (exp_->lock) {
    LockDraining(*exp_->lock, exp_->readFd, [this] { return ExpDrainOne_(); });
    cancelled = exp_->lockCancel;
    exp_->lock->Unlock();
  }
  if (cancelled != 0) {
    Verbose("zyndcsSRV: lock request of a stopped transfer - not locked\n");
    if (exp_->lockAck) exp_->lockAck->Post();
    return 0;
  }

  AlarmBlock alarmBlocked;
  Verbose("zyndcsSRV: LOCKED!\n");
  if (exp_->lockAck) exp_->lockAck->Post();
  while (exp_->readFd >= 0) {
    if (ExpDrainOne_() != 0) {
      alarmBlocked.Release();
      return ExpChannelError_(exp_->ErrText());
    }
    if (expBacklog_.back().type == ZYNDCS_EVT_UNLOCK) {
      expBacklog_.pop_back();
      break;
    }
  }
  alarmBlocked.Release();
  Verbose("zyndcsSRV: UNLOCKED!\n");
  return 0;
}

void zyndcsSRV::ExpAgEvt_(zyndcs_expevt_t& evt) {
  const int module = static_cast<int>(evt.instance) + 1;
  if (evt.ioError != 0) {
    evt.error = 13;
    SaveErr("ag-event i/o-error");
    SubState(ZYNDCS_SUB_ERROR);
  }
  std::string message;
  if (evt.error != 0) {
    message = zynbStrCut(zynbFmt("acq-module %d guiding error - %s", module, evt.text.c_str()), kMaxEvtText);
    BroadcastAlarm(message);
  } else {
    Verbose(2, "zyndcsSRV: 2-AG offet (%.3f, %.3f, %.3f, %.9f)\n", static_cast<double>(evt.ag.offset[0]),
            static_cast<double>(evt.ag.offset[1]), static_cast<double>(evt.ag.offset[2]), evt.ag.timeStamp);
  }
  AgEvent(static_cast<int>(evt.instance), evt.ag, evt.error, message.c_str());
}

int zyndcsSRV::AgEvent(int instance, zyndcs_2ag_t offsets, int error, const char* message) {
  (void)instance;
  (void)offsets;
  (void)error;
  (void)message;
  return 0;
}

// ---- status events ----

int zyndcsSRV::ExpStatusEvt_(zyndcs_expevt_t& evt) {
  unsigned reported = evt.status;
  unsigned next = reported;
  int code = 0;
  int merge = 0;
  std::string message;
  std::string file;
  // A module that fails an exposure which has failed already (its process's
  // report reached the main loop, then its receiver ends with the same
  // report) is published, but its late word does not take the place of the
  // errors met since as the last error - a restart's that "state" ran, say.
  bool lateFailure = false;
  const int module = static_cast<int>(evt.instance) + 1;
  const uint32_t bit = 1u << (evt.instance % 32);

  if (reported != 0) {
    if (ExpEnded_() != 0 && reported == ZYNDCS_EXP_COMPLETED && IsQOR()) reported = ZYNDCS_EXP_STOPPED;
    const std::string text = ExpStatus2String(reported);
    if (zyndcsExpActive(reported)) {
      // Transferring once every running module transfers.
      next = reported == ZYNDCS_EXP_TRANSFERRING && exp_->activeMask == exp_->runMask ? reported : 0u;
    } else {
      // The module is done: clients waiting for it (and no other) are answered.
      const double start =
          static_cast<double>(exp_->startTime.sec) + static_cast<double>(exp_->startTime.usec) * 1e-6;
      expElapsed_ = zynbGetTime() - start;
      for (zyndcs_wait_t& slot : expWait_) {
        if (slot.fd < 0 || (static_cast<uint32_t>(slot.value) & bit) == 0) continue;
        slot.value = static_cast<int>(static_cast<uint32_t>(slot.value) & ~bit);
        if (slot.value == 0) ExpAnswer_(slot, text);
      }
      const bool othersRun = exp_->runMask != 0;
      const bool failed = exp_->status == ZYNDCS_EXP_FAILED;
      switch (reported) {
        case ZYNDCS_EXP_FAILED:
          // One module failing fails the exposure: every module stops now.
          if (exp_->storeTurn) exp_->storeTurn->Set(0);
          for (int i = 0; i < numAcq_; ++i) {
            if (zyndcsACQ* acq = Acq(i)) acq->StopExposure();
          }
          code = evt.error;
          message = zynbStrCut(zynbFmt("acq.-module %d error - %s", module, evt.text.c_str()), kMaxEvtText);
          next = ZYNDCS_EXP_FAILED;
          lateFailure = failed;
          break;
        case ZYNDCS_EXP_ABORTED:
          next = othersRun || failed ? 0u : reported;
          break;
        case ZYNDCS_EXP_COMPLETED:
        case ZYNDCS_EXP_STOPPED:
          if (othersRun || failed)
            next = 0;
          else
            next = exp_->abortMask != 0 ? ZYNDCS_EXP_ABORTED : reported;
          break;
        default:
          next = 0;
          break;
      }
    }
    Verbose(2, "zyndcsSRV: exposure (instance %d) status - %s\n", module, text.c_str());
    if (!evt.text.empty()) {
      if (reported == ZYNDCS_EXP_FAILED)
        Verbose(2, "zyndcsSRV: exposure (instance %d) - %s\n", module, evt.text.c_str());
      else
        file = evt.text;
    }
  } else {
    file = evt.text;
    next = 0;
  }

  if (evt.ioError != 0) {
    if (!lateFailure) SaveErr("exposure i/o-error");
    SubState(ZYNDCS_SUB_ERROR);
    code = 13;
  }
  if (next == exp_->status) next = 0;

  if (!file.empty()) {
    if (evt.merge != 0 || IsHeaderFile(file)) {
      Verbose("zyndcsSRV: new file (to merge) - %s\n", file.c_str());
      merge = 1;
    } else {
      Verbose("zyndcsSRV: new file - %s\n", file.c_str());
      lastFile_ = file;
    }
    ++fitsSaved_;
    ++exp_->fileCount;
  }

  // The exposure status.
  const unsigned current = exp_->status;
  bool finish = false;
  if (next == 0) {
    finish = !zyndcsExpActive(current);
  } else if (zyndcsExpActive(current)) {
    switch (next) {
      case ZYNDCS_EXP_ABORTED:
        ++recAborted_;
        exp_->status = next;
        finish = true;
        break;
      case ZYNDCS_EXP_FAILED:
        ++recFailed_;
        exp_->status = next;
        finish = true;
        break;
      case ZYNDCS_EXP_COMPLETED:
      case ZYNDCS_EXP_STOPPED:
        if (exp_->checkFrames != 0 && exp_->fileCount <= 0 && !exp_->fileName.empty()) {
          message = "exposure is empty - no file produced";
          code = 0;
          ++recFailed_;
          next = ZYNDCS_EXP_FAILED;
        } else {
          ++recCompleted_;
        }
        exp_->status = next;
        finish = true;
        break;
      default:
        exp_->status = next;
        finish = !zyndcsExpActive(next);
        break;
    }
  } else if (zyndcsExpActive(next) &&
             (current == ZYNDCS_EXP_FAILED || current == ZYNDCS_EXP_ABORTED)) {
    // A module still busy after the exposure failed or was aborted does
    // not bring it back to life: its end would then count as a success.
    next = 0;
    finish = true;
  } else {
    exp_->status = next;
    if (zyndcsExpActive(next)) {
      next = ZYNDCS_EXP_TRANSFERRING;
      exp_->status = next;
    } else {
      finish = true;
    }
  }

  if (finish) {
    if (exp_->listFile && MergeList_() != 0) {
      if (message.empty()) message = errText_;
      next = ZYNDCS_EXP_FAILED;
    }
    // An exposure ending now without a word of its own says that its
    // transfer was switched off before its end, with the files it wrote.
    if (message.empty() && zyndcsExpActive(current)) message = ExpTransferOff();
    ExpIdle_();
    if (next != 0) exp_->status = next;
    // Clients waiting for the whole exposure learn how it ended.
    const std::string text = ExpStatusString();
    for (zyndcs_wait_t& slot : expWait_) {
      if (slot.fd >= 0 && slot.value == 0) ExpAnswer_(slot, text);
    }
  }

  // Publish.
  if (!message.empty()) {
    Verbose("zyndcsSRV: %s\n", message.c_str());
    if (!lateFailure) SaveErr(message);
  }
  PublishExpEvent(code, next, file.c_str(), merge, message.c_str());
  // A driver sequence takes its next step once the exposure has ended.
  if (finish && ExpDrv() != nullptr) ExpDrvNext_();
  return 0;
}

// ---- the exposure file list at the end of an exposure ----

// Closes the exposure's file list; an empty one is removed. The receiver
// threads append to it under the record's lock, and a frame they store
// after the list was taken out here is refused (listClosed). With automatic
// merging the list is queued for the merger (zyndcsSrvMerge.cpp).
int zyndcsSRV::MergeList_() {
  if (!exp_->listFile) return 0;  // the main loop alone opens and closes it
  zyndcsFilePtr list;
  if (exp_->lock) LockDraining(*exp_->lock, exp_->readFd, [this] { return ExpDrainOne_(); });
  list = std::move(exp_->listFile);
  exp_->listClosed = 1;
  if (exp_->lock) exp_->lock->Unlock();

  std::fseek(list.get(), 0, SEEK_END);
  const long length = std::ftell(list.get());
  Verbose("zyndcsSRV: closing exposure file list\n");
  const bool closed = std::fclose(list.release()) == 0;
  if (length == 0 && !expListName_.empty()) {
    Verbose("zyndcsSRV: removing exposure file list\n");
    std::remove(expListName_.c_str());
  }
  if (!closed) return Err("cannot close exposure file list %s", expListName_.c_str());
  if (length == 0 || !srvSetup_.mergeAuto || expListName_.empty()) return 0;
  return MergeQueue_(expListName_);
}
