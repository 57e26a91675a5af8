// The debug connection: the front-end links opened for engineering access
// (register reads and writes) while the system is not online, for example
// to look into an error.
#include "zyn/core/zyndcsSRV.h"

int zyndcsSRV::OpenDebugConnection() {
  if (ctrl_ == nullptr) return SetErr("no controller instance defined");
  if (state_ == ZYNDCS_STATE_ONLINE && !ErrState()) return SetErr("debug connection is not available in ONLINE state");
  if (debugMask_ != 0) return 0;

  bool first = true;
  for (int i = 0; i < ctrl_->NumDev() && i < 32; ++i) {
    zynbIFC* ifc = ctrl_->Dev(i);
    if (ifc == nullptr || ifc->Connected()) continue;
    if (first) {
      // The periodic query would talk to devices that are not online.
      Verbose("zyndcsSRV: opening debug connection\n");
      HiResTimer(0);
      PollStatConfigure(0, pollInterval_);
      first = false;
    }
    if (ifc->Connect() != 0) return Err("error connecting to device %d - %s", i + 1, ifc->ErrMsg());
    debugMask_ |= 1u << i;
  }
  return 0;
}

int zyndcsSRV::CloseDebugConnection() {
  if (ctrl_ == nullptr || debugMask_ == 0) return 0;
  Verbose("zyndcsSRV: closing debug connection\n");
  for (int i = 0; i < ctrl_->NumDev() && i < 32; ++i) {
    const uint32_t bit = 1u << i;
    if ((debugMask_ & bit) == 0) continue;
    zynbIFC* ifc = ctrl_->Dev(i);
    if (ifc != nullptr && ifc->Connected() && ifc->Disconnect() != 0)
      return Err("error disconnecting from device %d - %s", i + 1, ifc->ErrMsg());
    debugMask_ &= ~bit;
  }
  debugMask_ = 0;
  PollStatConfigure(polling_, pollInterval_);
  return 0;
}
