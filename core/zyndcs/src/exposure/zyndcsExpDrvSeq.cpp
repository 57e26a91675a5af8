// The sequence loop between the server and its exposure driver: start,
// the next step after every exposure, the pause a driver asks for before
// an exposure, abort, and the end of a sequence.
//
// Every "\n<INIT!>\n" is followed by exactly one end mark and one Exit:
// the end paths below all go through `active`, which is set before the
// first Exec and cleared with the one Exit call.
//
// The pause (delayMs) is not slept on the main loop: commands, events and
// alarms would stand still meanwhile. A one-shot timer descriptor is
// attached to the loop instead and the sequence goes on when it fires
// (ExpDrvTimerEvt_); an abort in the pause disarms it, so no exposure
// starts.
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbStr.h"

namespace {

// Sets the on-behalf flag for the life of one action of the server for
// its driver, so that every return path clears it.
class OnBehalf {
 public:
  explicit OnBehalf(int& flag) : flag_(flag) { flag_ = 1; }
  ~OnBehalf() { flag_ = 0; }
  OnBehalf(const OnBehalf&) = delete;
  OnBehalf& operator=(const OnBehalf&) = delete;

 private:
  int& flag_;
};

}  // namespace

void zyndcsSRV::ExpDrvEnd_(int status, const char* mark) {
  zyndcsEXPDRV* driver = ExpDrv();
  driver->nextSetup.Clear();
  if (driver->active == 0) return;
  driver->Exit(status);
  driver->active = 0;
  driver->SendFeedBack(mark);
}

int zyndcsSRV::ExpDrvApply_(const char* logText) {
  zyndcsEXPDRV* driver = ExpDrv();
  Log("zyndcsSRV: %s\n", logText);
  std::vector<std::string> items;
  for (const zynbPARAM& param : driver->nextSetup) {
    items.push_back(param.Name());
    items.push_back(param.Get());
  }
  // A driver's setups carry what its client configured (file names among
  // them): they are that client's word, also when an exposure's end
  // applies them outside any command.
  const VoiceScope voice(*this, drvVoice_);
  const zynbJudgedScope judged;  // outside a command too
  return SetupList(items);
}

void zyndcsSRV::ExpDrvRestore_() {
  zyndcsEXPDRV* driver = ExpDrv();
  if (driver == nullptr || driver->nextSetup.Empty()) return;
  if (ExpDrvApply_("restoring system setup") != 0) Log("zyndcsSRV: %s\n", ErrMsg());
  if (Update() != 0) Log("zyndcsSRV: %s\n", ErrMsg());
  driver->nextSetup.Clear();
}

void zyndcsSRV::ExpDrvFail_() {
  ExpDrvStatus(ZYNDCS_EXP_FAILED);
  ExpDrvEnd_(-1, zyndcsEXPDRV::kFailureMark);
  ExpDrvRestore_();
}

void zyndcsSRV::ExpDrvDisarm_() {
  if (drvTimerFd_ < 0) return;
  FdDetach(drvTimerFd_);
  close(drvTimerFd_);
  drvTimerFd_ = -1;
}

int zyndcsSRV::ExpDrvPause_(int first) {
  zyndcsEXPDRV* driver = ExpDrv();
  ExpDrvDisarm_();
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return Err("cannot arm exposure-driver pause - %s", std::strerror(errno));
  itimerspec when{};
  when.it_value.tv_sec = driver->delayMs / 1000;
  when.it_value.tv_nsec = static_cast<long>(driver->delayMs % 1000) * 1000000L;
  if (timerfd_settime(fd, 0, &when, nullptr) != 0 || FdAttach(fd) != 0) {
    const std::string reason = std::strerror(errno);
    close(fd);
    return Err("cannot arm exposure-driver pause - %s", reason.c_str());
  }
  drvTimerFd_ = fd;
  drvPauseFirst_ = first;
  return 0;
}

// The exposure of a step: header, identifier, start, refresh and the
// count-down hook. A failure is logged and becomes the driver's error
// with `step` -1.
void zyndcsSRV::ExpDrvExpose_(int first) {
  zyndcsEXPDRV* driver = ExpDrv();
  const auto stepFailure = [this, driver] {
    Log("zyndcsSRV: %s\n", ErrMsg());
    driver->SetErr(errText_);
    driver->step = -1;
  };
  if (PrepareFits(1) != 0) return stepFailure();
  if (first == 0 && driver->step > 0) {
    ++driver->expCount;
    exp_->expId = zynbFmt("%u", static_cast<unsigned>(driver->expCount));
  }
  if (ExpStart(driver->acqMask, 0.0) != 0)
    stepFailure();
  else
    driver->exposing = 1;
  if (first == 0 && Update() != 0) return stepFailure();
  if (driver->step > 0 && ExpCountDownCB() != 0) stepFailure();
}

void zyndcsSRV::ExpDrvJudge_() {
  zyndcsEXPDRV* driver = ExpDrv();
  if (driver->step > 0) {
    ExpDrvStatus(ZYNDCS_EXP_PROCESSING);
    return;
  }
  if (driver->step == 0) {
    ExpDrvStatus(ZYNDCS_EXP_COMPLETED);
    ExpDrvEnd_(0, zyndcsEXPDRV::kSuccessMark);
    return;
  }
  exp_->drvMessage = zynbStrCut(driver->ErrText(), zyndcsEXP::kMaxDrvMessage);
  ExpDrvFail_();
}

int zyndcsSRV::ExpDrvStart() {
  zyndcsEXPDRV* driver = ExpDrv();
  if (driver == nullptr) return SetErr("exposure driver not installed");
  if (driver->active != 0) return SetErr("exposure driver is still active");
  if (State() != ZYNDCS_STATE_ONLINE)
    return SetErr(IsQOR() ? "core system is not enabled/operational" : "core system is not online");

  exp_->drvMessage.clear();
  drvVoice_ = Voice();
  const OnBehalf onBehalf(drvOnBehalf_);
  driver->exposing = 0;
  ExpDrvStatus(ZYNDCS_EXP_INACTIVE);
  driver->step = 0;
  driver->expCount = 0;
  driver->SendFeedBack(zyndcsEXPDRV::kInitMark);
  driver->nextSetup.Clear();
  driver->delayMs = 0;
  driver->active = 1;
  driver->ClearErr();
  const int result = driver->Exec();
  if (result == -1) driver->step = -1;

  const auto fail = [this, driver](bool fromDriver) {
    if (fromDriver)
      SetErr(driver->ErrText());
    else
      driver->SetErr(errText_);
    const std::string reason = errText_;
    ExpDrvEnd_(-1, zyndcsEXPDRV::kFailureMark);
    SetErr(reason);
    return -1;
  };
  if (result != 0) return fail(true);
  if (!driver->nextSetup.Empty() && ExpDrvApply_("setting up next exposure") != 0) return fail(false);
  if (driver->step < 1) {
    ExpDrvEnd_(0, zyndcsEXPDRV::kSuccessMark);
    return 0;
  }
  if (driver->delayMs > 0) {
    if (ExpDrvPause_(1) != 0) return fail(false);
    ExpDrvStatus(ZYNDCS_EXP_PROCESSING);
    return 0;
  }
  if (PrepareFits(1) != 0 || ExpStart(driver->acqMask, 0.0) != 0) return fail(false);
  driver->exposing = 1;
  if (ExpCountDownCB() != 0) return fail(false);
  ExpDrvStatus(ZYNDCS_EXP_PROCESSING);
  return 0;
}

void zyndcsSRV::ExpDrvNext_() {
  zyndcsEXPDRV* driver = ExpDrv();
  // Only a sequence that waits for its exposure takes a step: a driver
  // that ended (or was aborted) and a pending pause ignore the event.
  if (driver == nullptr || driver->active == 0 || drvTimerFd_ >= 0 || driver->exposing == 0) return;
  const OnBehalf onBehalf(drvOnBehalf_);
  if (driver->step <= 0) return;

  if (zyndcsExpActive(exp_->status)) return;
  driver->exposing = 0;
  switch (exp_->status) {
    case ZYNDCS_EXP_COMPLETED:
    case ZYNDCS_EXP_STOPPED:
      break;
    case ZYNDCS_EXP_ABORTED:
      exp_->drvMessage = "exposure aborted";
      ExpDrvStatus(ZYNDCS_EXP_ABORTED);
      ExpDrvEnd_(1, zyndcsEXPDRV::kAbortedMark);
      ExpDrvRestore_();
      return;
    case ZYNDCS_EXP_FAILED:
      exp_->drvMessage = "exposure failure";
      ExpDrvFail_();
      return;
    default:
      return;
  }

  driver->nextSetup.Clear();
  driver->delayMs = 0;
  driver->active = 1;
  driver->ClearErr();
  const int result = driver->Exec();
  if (result == -1) driver->step = -1;
  if (result != 0) {
    Log("zyndcsSRV: %s\n", driver->ErrMsg());
    // A refused step asks for no exposure: waiting for one would hang.
    if (driver->step > 0) driver->step = -1;
  }

  if (result == 0 && !driver->nextSetup.Empty()) {
    if (ExpDrvApply_(driver->step > 0 ? "setting up next exposure" : "system setup") != 0) {
      Log("zyndcsSRV: %s\n", ErrMsg());
      driver->SetErr(errText_);
      driver->step = -1;
    }
    if (Update() != 0) {
      Log("zyndcsSRV: %s\n", ErrMsg());
      driver->SetErr(errText_);
      driver->step = -1;
    }
  }
  if (driver->step > 0) {
    if (driver->delayMs > 0) {
      if (ExpDrvPause_(0) == 0) {
        ExpDrvStatus(ZYNDCS_EXP_PROCESSING);
        return;
      }
      Log("zyndcsSRV: %s\n", ErrMsg());
      driver->SetErr(errText_);
      driver->step = -1;
    } else {
      ExpDrvExpose_(0);
    }
  }
  ExpDrvJudge_();
}

int zyndcsSRV::ExpDrvTimerEvt_(int fd) {
  if (fd < 0 || fd != drvTimerFd_) return 0;
  uint64_t expirations = 0;
  if (read(fd, &expirations, sizeof expirations) < 0 && errno == EAGAIN) return 1;  // not yet due
  const int first = drvPauseFirst_;
  ExpDrvDisarm_();
  zyndcsEXPDRV* driver = ExpDrv();
  if (driver == nullptr || driver->active == 0) return 1;
  const OnBehalf onBehalf(drvOnBehalf_);
  ExpDrvExpose_(first);
  ExpDrvJudge_();
  return 1;
}

int zyndcsSRV::ExpDrvAbort() {
  zyndcsEXPDRV* driver = ExpDrv();
  if (driver == nullptr || driver->active == 0) return 0;
  const OnBehalf onBehalf(drvOnBehalf_);
  ExpDrvDisarm_();
  driver->exposing = 0;
  ExpDrvStatus(ZYNDCS_EXP_ABORTED);
  ExpDrvEnd_(1, zyndcsEXPDRV::kAbortedMark);
  exp_->drvMessage =
      zynbStrCut(zynbFmt("exposure sequence <%s> aborted!", driver->name.c_str()), zyndcsEXP::kMaxDrvMessage);
  if (zyndcsExpActive(exp_->status) && ExpAbort(driver->acqMask) != 0) return -1;
  ExpDrvRestore_();
  return 0;
}

void zyndcsSRV::ExpDrvShutdown_() {
  zyndcsEXPDRV* driver = ExpDrv();
  if (driver != nullptr) {
    ExpDrvDisarm_();
    driver->nextSetup.Clear();
    if (driver->active != 0) {
      driver->Exit(0);
      driver->active = 0;
      driver->SendFeedBack(zyndcsEXPDRV::kSuccessMark);
    }
    ExpDrvClose();
  }
  ExpDrvStatus(0);
}
