// The SETUP keywords of the shutter module: the raw control register and
// the exposure time.
#include <string>

#include "zyn/core/zyndcsSHUTTER.h"
#include "zynb/zynbCMD_SRV.h"

namespace {

constexpr const char* kShutterSetupUnit = "core/zyndcs/src/zyndcsShutterSetup";
constexpr int kShutterSetupLineKey = 100;

}  // namespace

int zyndcsSHUTTER::SetupKey(const std::string& key, const int* index, const char* value, int* found) {
  (void)index;  // no setup keyword of the shutter takes one
  const char* text = value != nullptr ? value : "";
  auto fail = [&](const char* why) {
    SetErr(why);
    return BailOut(kShutterSetupUnit, kShutterSetupLineKey);
  };
  if (found != nullptr) *found = 1;
  int number = 0;
  if (key == "DET.SHUT.REGCTRL") {
    if (zynbCMD_SRV::KeyValFmt(text, &number) == 0) return fail("invalid parameter value");
    return CtrlReg_(number) == Success() ? Success() : BailOut(kShutterSetupUnit, kShutterSetupLineKey);
  }
  if (key == "DET.SHUT.EXPTIME") {
    // Milliseconds: a negative number would wrap to a time of weeks.
    if (zynbCMD_SRV::KeyValFmt(text, &number) == 0 || number < 0) return fail("invalid parameter value");
    return ExpTime_(static_cast<unsigned int>(number)) == Success() ? Success()
                                                                    : BailOut(kShutterSetupUnit, kShutterSetupLineKey);
  }
  if (found != nullptr) {
    *found = 0;
    return Success();
  }
  return fail("invalid keyword");
}
