// The commands of the camera modules of the second-generation controller:
// "geosnap" (an action text for the GEOSNAP modules) and "sensrst" (the
// sensor resets of the ZODU heads).
//
// "sensrst all" stops every sequencer before it resets the sensors: a reset
// in the middle of a readout would disturb it. The sequencers are not
// restarted here; the command's restore flag lets the command layer do it.
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvCmdDevKit.h"
#include "zyn/core/zyndcsZODU.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvCmdEngArgs.h"

using zyndcs_eng::Refuse;

int zyndcsSRV::ExecGeosnap_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  return zyndcsDevActionCmd(*this, handle, reply, 0, &zyndcsSRV::GeosnapAction,
                            "the GEOSNAP module index");
}

int zyndcsSRV::ExecSensReset_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int camera = 0;
  std::string function;
  if (!zyndcs_eng::CameraFunction(handle, camera, function, reply)) return -1;

  if (ctrl_ == nullptr) return Refuse(reply, "no controller instance");
  const int count = ctrl_->zodu.Count();
  if (count == 0) return Refuse(reply, "no camera configured");
  if (camera < 0 || camera > count) return Refuse(reply, zynbFmt("camera index out of range [0,%d]", count));

  using Reset = int (zyndcsZODU::*)();
  Reset reset = nullptr;
  if (function == "rhum") {
    reset = &zyndcsZODU::ResetRHum;
  } else if (function == "temp") {
    reset = &zyndcsZODU::ResetTemp;
  } else if (function == "pressure") {
    reset = &zyndcsZODU::ResetPressure;
  } else if (function == "ovrillum") {
    reply.Set("OK");  // a ZODU head has no over-illumination detector
    return 0;
  } else if (function != "all") {
    return Refuse(reply, "function not available");
  }
  if (reset == nullptr && SeqStop(0) != 0) return Refuse(reply, errText_);

  for (int n = 1; n <= count; ++n) {
    if (camera != 0 && n != camera) continue;
    auto* head = dynamic_cast<zyndcsZODU*>(ctrl_->zodu[n - 1]);
    if (head == nullptr) continue;
    int rc = head->Success();
    if (reset != nullptr) {
      rc = (head->*reset)();
    } else {
      rc = head->ResetSensors(0);
      if (rc == head->Success()) rc = head->Update(zyndcsZODU::kMaskAll, 0);
    }
    if (rc != head->Success()) return Refuse(reply, zynbFmt("camera %d - %s", n, head->ErrMsg()));
  }
  reply.Set("OK");
  return 0;
}
