// Operation mode: normal operation, hardware simulation or workstation
// simulation.
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

int zyndcsSRV::OpMode(int code) {
  if (code < 0 || code > 2) return Err("invalid operation mode (%d)", code);
  // A switch to or from workstation simulation needs the system below
  // STANDBY, any other switch needs it below ONLINE; the server refuses
  // until those transitions exist.
  if (code != syscfg_->opMode) {
    const bool workstation = code == 2 || syscfg_->opMode == 2;
    if (state_ == ZYNDCS_STATE_ONLINE || (workstation && state_ == ZYNDCS_STATE_STANDBY))
      return Err("cannot switch operation mode in state %s", stateName_.c_str());
  }

  if (ctrl_ != nullptr && ctrl_->Sim(code) != ctrl_->Success()) return SetErr(ctrl_->ErrText());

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
