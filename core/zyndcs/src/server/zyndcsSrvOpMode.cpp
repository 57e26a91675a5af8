// Operation mode: normal operation, hardware simulation or workstation
// simulation.
#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

int zyndcsSRV::OpMode(int code) {
  if (code < 0 || code > 2) return Err("invalid operation mode (%d)", code);
  // Workstation simulation replaces the whole front end: switching to or
  // from it takes the system down to LOADED. Any other switch only needs
  // the devices out of ONLINE.
  if (code != syscfg_->opMode) {
    if (code == 2 || syscfg_->opMode == 2) {
      if ((state_ == ZYNDCS_STATE_STANDBY || state_ == ZYNDCS_STATE_ONLINE) && Off() != 0)
        return SetErr("error going to LOADED state - " + errText_);
    } else if (state_ == ZYNDCS_STATE_ONLINE && Disable() != 0) {
      return SetErr("error going standby - " + errText_);
    }
  }

  if (ctrl_ != nullptr && ctrl_->Sim(code) != ctrl_->Success()) return SetErr(ctrl_->ErrText());
  // The acquisition processes are launched in the mode of the front end
  // (simulation options, the host of a workstation simulation). Their mode
  // changes only once the controller took the new one, so that a refused
  // switch leaves every part in the old mode.
  for (int i = 0; i < numAcq_; ++i)
    if (zyndcsACQ* acq = Acq(i)) acq->Sim(code);

  syscfg_->opMode = code;
  if (code == 0) {
    opModeName_ = "NORMAL";
  } else if (code == 1) {
    opModeName_ = "HW-SIM";
  } else {
    opModeName_ = IsQOR() ? "WS-SIM" : "LCU-SIM";
  }
  ClearSubState();
  return 0;
}

int zyndcsSRV::OpMode(const char* name) {
  const std::string mode = zynbStrLower(zynbStrCut(name != nullptr ? name : "", 31));
  if (mode == "normal") return OpMode(0);
  if (mode == "hw-sim") return OpMode(1);
  if (mode == "lcu-sim" || mode == "ws-sim") return OpMode(2);
  return SetErr("invalid operation mode");
}
