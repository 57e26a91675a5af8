// The AO gain-calibration factory: picks the AO camera head by the number
// in the driver name.
#include <string>
#include <string_view>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsAOCAL.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zynb/zynbStr.h"

zyndcsAOCAL_FACTORY zyndcsAoCal;

std::unique_ptr<zyndcsEXPDRV> zyndcsAOCAL_FACTORY::Make(const char* driverName, const zyndcs_system_t& system,
                                                        const zynb_fb_t& fb) {
  if (system.controller == nullptr) {
    SetErr("no controller instance");
    return nullptr;
  }
  // "aocal<n>": camera n, every digit judged (a number no int holds is out
  // of range, not camera 1 after a wrap; "aocal2x" names no camera);
  // "aocal" alone: camera 1.
  constexpr std::string_view kPrefix = "aocal";
  const std::string_view name = driverName != nullptr ? driverName : "";
  int camera = 1;
  if (name.substr(0, kPrefix.size()) != kPrefix || zynbLeadIndex(name.substr(kPrefix.size()), camera) == 0) camera = 1;
  if (name.substr(0, kPrefix.size()) == kPrefix) {
    const std::string refusal = zynbIndexWordText(zynbLeadWord(name.substr(kPrefix.size())), "the AO camera instance");
    if (!refusal.empty()) {
      SetErr(refusal);
      return nullptr;
    }
  }
  const int count = system.controller->ao.Count();
  if (camera < 1 || camera > count) {
    SetErr(zynbFmt("AO camera instance out of range [1,%d]", count));
    return nullptr;
  }
  auto* head = dynamic_cast<zyndcsAO*>(system.controller->ao[camera - 1]);
  if (head == nullptr) {
    SetErr(zynbFmt("AO camera %d is not an AO camera head", camera));
    return nullptr;
  }
  return std::make_unique<zyndcsAOCAL>(head, fb);
}
