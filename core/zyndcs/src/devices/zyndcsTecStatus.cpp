// The thermo-electric cooler module's status keywords. Every answer comes
// from the module's members (the last status read, the set-point, the
// cooling state): a status request never talks to the controller, so it
// answers even while the controller does not.
#include "zyn/core/zyndcsTEC.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kTecStatusUnit = "core/zyndcs/src/zyndcsTecStatus";

}  // namespace

int zyndcsTEC::StatusKey(const std::string& key, const int* index, std::string& answer, int* found) {
  (void)index;
  if (found != nullptr) *found = 1;
  if (key == "DET.TEC.DEVIDX") {
    answer = zynbFmt("%d", Dev() != nullptr ? Dev()->Instance() + 1 : 0);
  } else if (key == "DET.TEC.NAME") {
    answer = zyndcsQuoted(Name());
  } else if (key == "DET.TEC.BOARDID") {
    answer = zynbFmt("%d", Board());
  } else if (key == "DET.TEC.ROUTE") {
    std::string hops;
    for (int h = 0; h < Route().Hops(); ++h) hops += zynbFmt(h == 0 ? "%d" : ",%d", Route().hop[static_cast<size_t>(h)]);
    answer = zyndcsQuoted(hops);
  } else if (key == "DET.TEC.TEMPSET") {
    answer = zynbFmt("%.3f", setPoint_);
  } else if (key == "DET.TEC.COLDTEMP") {
    answer = zynbFmt("%.3f", coldTemp_);
  } else if (key == "DET.TEC.WARMTEMP") {
    answer = zynbFmt("%.3f", warmTemp_);
  } else if (key == "DET.TEC.TEMP") {
    answer = zynbFmt("%.3f", stat_.objTemp);
  } else if (key == "DET.TEC.STATUS") {
    answer = zyndcsQuoted(statusText_);
  } else if (found != nullptr) {
    *found = 0;
  } else {
    SetErr("invalid keyword");
    return BailOut(kTecStatusUnit, __LINE__);
  }
  return Success();
}
