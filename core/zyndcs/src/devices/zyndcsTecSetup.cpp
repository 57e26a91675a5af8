// The thermo-electric cooler module's setup keywords: the set-point, which
// goes to the controller at once while online, and the targets of the next
// cool-down and warm-up, which stay in the module until that action.
#include <cmath>

#include "zyn/core/zyndcsTEC.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kTecSetupUnit = "core/zyndcs/src/zyndcsTecSetup";
// Temperatures beyond this are no temperatures (and would not round).
constexpr double kTecMaxMagnitude = 1e6;

}  // namespace

int zyndcsTEC::SetupKey(const std::string& key, const int* index, const char* value, int* found) {
  (void)index;
  if (found != nullptr) *found = 1;
  double* target = nullptr;
  if (key == "DET.TEC.COLDTEMP") {
    target = &coldTemp_;
  } else if (key == "DET.TEC.WARMTEMP") {
    target = &warmTemp_;
  } else if (key != "DET.TEC.TEMPSET") {
    if (found != nullptr) {
      *found = 0;
      return Success();
    }
    SetErr("invalid keyword");
    return BailOut(kTecSetupUnit, __LINE__);
  }
  double degrees = 0.0;
  if (zynbCMD_SRV::KeyVal(value != nullptr ? value : "", &degrees) == 0 || !std::isfinite(degrees) ||
      std::fabs(degrees) > kTecMaxMagnitude) {
    SetErr("invalid parameter value");
    return BailOut(kTecSetupUnit, __LINE__);
  }
  const double rounded = static_cast<double>(zynbRound(degrees * 1000.0)) / 1000.0;
  if (target != nullptr) {
    *target = rounded;
    return Success();
  }
  if (SetTemp(rounded) != Success()) return BailOut(kTecSetupUnit, __LINE__);
  return Success();
}
