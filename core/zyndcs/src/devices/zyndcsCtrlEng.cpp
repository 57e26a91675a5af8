// Engineering access of the controller that its life cycle needs: register
// writes along a route typed by hand, and the reset of the interface
// devices.
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/dfe/zynbResult.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kUnit = "core/zyndcs/src/zyndcsCTRL";
constexpr int kLineWrite = 1300;
constexpr int kLineResetDev = 1400;

}  // namespace

int zyndcsCTRL::WriteAddr(zynbIFC* ifc, zynb_route_t route, int addr, const int* data, int count) {
  if (ifc == nullptr) return Fail_(kLineWrite, "no i/o-device configured");
  int result = 0;
  if (ifc->WriteAddr(route, addr, data, count, &result) != 0) {
    if (ifc->ErrorState() != 0) devErr_ = 1;
    return Fail_(kLineWrite, zynbFmt("write failed - %s", ifc->ErrMsg()));
  }
  if (result == 0) return Success();
  const std::string text = "write failed - " + zynbIFC::Result2Err(result);
  SetErr(text);
  if ((result & ZYNB_RES_IO_ERROR) != 0) {
    devErr_ = 1;
    ifc->ErrState(ErrMsg(), 0, nullptr);
  }
  return BailOut(kUnit, kLineWrite);
}

int zyndcsCTRL::ResetDev() {
  zynb_route_t reset;
  reset.n = 1;
  reset.hop[0] = zynbIFC::kHopDevReset;
  const int word = 0;
  for (int i = 0; i < numDev_; ++i) {
    zynbIFC* ifc = Dev(i);
    const bool wasConnected = ifc->Connected() != 0;
    if (!wasConnected && ifc->Connect() != 0) {
      Say_("zyndcsCTRL: cannot connect to device %d - %s\n", i + 1, ifc->ErrMsg());
      continue;
    }
    Say_("zyndcsCTRL: resetting interface device %d\n", i + 1);
    if (WriteAddr(ifc, reset, 0, &word, 1) != Success()) {
      if (!wasConnected) ifc->Disconnect();
      return BailOut(kUnit, kLineResetDev);
    }
    if (!wasConnected) ifc->Disconnect();
  }
  return Success();
}
