// The ZODU camera heads in the server's online step, status query and
// sensor resets. Sensor failures never keep the system from going online:
// going online reads quietly and ignores the result; the status query
// raises an alarm per failing head and goes on.
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsZODU.h"
#include "zynb/zynbStr.h"

namespace {

zyndcsZODU* Head(const zyndcsCTRL* ctrl, int i) { return dynamic_cast<zyndcsZODU*>(ctrl->zodu[i]); }

}  // namespace

void zyndcsSRV::ZoduOnline_() {
  if (ctrl_ == nullptr) return;
  for (int i = 0; i < ctrl_->zodu.Count(); ++i) {
    zyndcsZODU* head = Head(ctrl_, i);
    if (head == nullptr || (polling_ != 0 && head->SensEna() != 0)) continue;
    const int quiet = head->IgnoreErr();
    head->IgnoreErr(1);
    (void)head->Update(zyndcsZODU::kMaskAll, 1);
    head->IgnoreErr(quiet);
  }
}

void zyndcsSRV::ZoduQuery_() {
  if (ctrl_ == nullptr) return;
  for (int i = 0; i < ctrl_->zodu.Count(); ++i) {
    zyndcsZODU* head = Head(ctrl_, i);
    if (head == nullptr || head->Connected() == 0 || head->SensEna() == 0) continue;
    if (head->Update(zyndcsZODU::kMaskAll, 0) != head->Success())
      BroadcastAlarm(zynbFmt("ZODU%d - %s", i + 1, head->ErrMsg()));
  }
}

bool zyndcsSRV::ZoduResetSensors_() {
  if (ctrl_ == nullptr) return true;
  bool good = true;
  for (int i = 0; i < ctrl_->zodu.Count(); ++i) {
    zyndcsZODU* head = Head(ctrl_, i);
    if (head != nullptr && head->ResetSensors(1) != head->Success()) good = false;
  }
  return good;
}
