// Leaving ONLINE: off (LOADED), standby, recovery from an error, the reset
// of the system, of the front-end electronics and of the camera sensors.
//
// Off and standby end the acquisition processes (going online launches them
// again). Standby also resets the failed sensors of the ZODU heads, whose
// bias generators their Disable has just switched off.
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

// Disables the camera-head placeholders; every one is tried. The first
// failure's text goes to `failure` unless an earlier one is there.
void zyndcsSRV::DisableTccd_(std::string& failure) {
  for (int i = 0; i < NumTccd(); ++i) {
    zyndcsTCCD* tccd = Tccd(i);
    if (tccd == nullptr || tccd->Disable() == tccd->Success()) continue;
    Verbose("zyndcsSRV: tccd module %d error - %s\n", i + 1, tccd->ErrMsg());
    if (failure.empty()) failure = zynbFmt("tccd module %d error - %s", i + 1, tccd->ErrMsg());
  }
}

int zyndcsSRV::Off() {
  Verbose("zyndcsSRV: disabling system\n");
  paramsChanged_ = 1;
  CloseDebugConnection();  // the devices go off anyway

  std::string failure;
  if (ctrl_ != nullptr) {
    DetachDevEvents_();
    if (ctrl_->Off() != ctrl_->Success()) failure = ctrl_->ErrText();
  }
  DisableTccd_(failure);
  AcqDown_(1);

  paramList_->ClrCtrlList(29);  // read-mode defaults end with the system going off

  State(ZYNDCS_STATE_LOADED, 1);
  if (!failure.empty()) {
    SubState(ZYNDCS_SUB_ERROR);
    return SetErr(failure);
  }
  ClearSubState();
  return 0;
}

int zyndcsSRV::Disable() {
  // Without LOADED, off is the way to standby.
  if (!standbyEnabled_) return Off();

  if (!sysConfigured_ && ErrState()) return SetErr("system is not properly configured");

  Verbose("zyndcsSRV: going standby\n");
  paramsChanged_ = 1;
  if (CloseDebugConnection() != 0) return -1;

  std::string failure;
  if (ctrl_ != nullptr) {
    const std::vector<int> before = DevEventFds_();
    if (ctrl_->Standby() != ctrl_->Success()) failure = ctrl_->ErrText();
    (void)ZoduResetSensors_();
    ReattachDevEvents_(before, "zyndcsSRV: device events attached (fd = %d)\n");
  }
  DisableTccd_(failure);
  AcqDown_(0);

  paramList_->ClrCtrlList(29);

  if (!failure.empty()) {
    // From LOADED a failed standby leaves the state as it was.
    if (state_ == ZYNDCS_STATE_STANDBY || state_ == ZYNDCS_STATE_ONLINE) {
      State(ZYNDCS_STATE_STANDBY, 1);
      SubState(ZYNDCS_SUB_ERROR);
    }
    return SetErr(failure);
  }
  State(ZYNDCS_STATE_STANDBY, 1);
  ClearSubState();
  return 0;
}

int zyndcsSRV::Recover() {
  if (!ErrState()) return 0;
  int result = 0;
  switch (state_) {
    case ZYNDCS_STATE_ONLINE:
      SubState(ZYNDCS_SUB_RECOVERING);
      result = Online_(1);
      break;
    case ZYNDCS_STATE_STANDBY:
      SubState(ZYNDCS_SUB_RECOVERING);
      result = Disable();
      break;
    case ZYNDCS_STATE_LOADED:
      SubState(ZYNDCS_SUB_RECOVERING);
      result = Off();
      break;
    default:
      return 0;
  }
  if (result != 0) {
    SubState(ZYNDCS_SUB_ERROR);
    return -1;
  }
  SubState(ZYNDCS_SUB_IDLE);
  return 0;
}

int zyndcsSRV::Reset() {
  if (Off() != 0) return -1;
  // The frame types of the acquisition processes take the whole frame too.
  window_ = {1, 1, 0, 0};
  for (int i = 0; i < numAcq_; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    for (int k = 0; k < zyndcsACQ::kMaxFrameDefs; ++k) {
      zyndcs_framedef_t* frame = acq->Frame(k);
      if (frame == nullptr) continue;
      // Receiver threads read the window during an exposure.
      if (frame->lock != nullptr) frame->lock->Lock();
      frame->WholeFrame();
      if (frame->lock != nullptr) frame->lock->Unlock();
      acq->frameDefChanged = 1;
    }
    acq->QueueWin(1, 1, 0, 0);
  }
  if (IsQOR()) SubState(ZYNDCS_SUB_NOTREADY);
  return 0;
}

int zyndcsSRV::ResetDfe() {
  if (TrustedVoice() == 0) return SetErr("no permission too reset the DFE");

  paramsChanged_ = 1;
  for (int i = 0; i < numAcq_; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr || acq->Status() == zyndcsACQ::kIdle) continue;
    if (acq->Stop() != acq->Success())
      return Err("error stopping acquisiton process %d - %s", i + 1, acq->ErrMsg());
  }
  ClearState(0);
  paramList_->ClrCtrlList(29);
  if (ctrl_ == nullptr) return 0;

  Verbose("zyndcsSRV: resetting controller\n");
  // The modules lost their settings: the next "online" must enable them.
  needEnableCycle_ = 1;
  if (ctrl_->Reset() != ctrl_->Success()) return SetErr(ctrl_->ErrText());
  if (ctrl_->Refresh(0) != ctrl_->Success()) return SetErr(ctrl_->ErrText());
  return 0;
}

// The failed sensors of every camera head that carries sensors; every head
// is reset even after another failed.
int zyndcsSRV::ResetSensors() {
  if (ctrl_ == nullptr) return 0;
  bool failed = !ZoduResetSensors_();
  for (int i = 0; i < ctrl_->ao.Count(); ++i) {
    auto* ao = dynamic_cast<zyndcsAO*>(ctrl_->ao[i]);
    if (ao != nullptr && ao->ResetSensors(1) != ao->Success()) failed = true;
  }
  return failed ? SetErr("sensor reset failed") : 0;
}
