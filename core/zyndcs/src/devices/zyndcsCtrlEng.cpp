// Engineering access of the controller: register reads and writes along a
// route typed by hand, procedure calls, the interface boards' own registers
// and the reset of the interface devices.
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/dfe/zynbResult.h"
#include "zynb/zynbStr.h"

namespace {

// Sends hand-made register accesses and procedure calls to an interface and turns the outcome into
// the controller's error state. Reads and writes end in AccessResult_, which sorts out failed
// calls and bad results. The IOR, IOW, PCR and PCW calls reach the board's own registers through
// IfcReg_, and ResetDev uses the same write path; both do so with a route of one special hop.
constexpr const char* kCtrlEngUnit = "core/zyndcs/src/zyndcsCTRL";
constexpr int kCtrlEngLineRead = 1200;
constexpr int kCtrlEngLineWrite = 1300;
constexpr int kCtrlEngLineResetDev = 1400;
constexpr int kCtrlEngLineRpc = 1500;
constexpr int kCtrlEngLineIfcReg = 1600;

}  // namespace

// Two kinds of failure arrive here: rc says that the call itself failed, result carries error bits
// of a call that went through. devErr_ is raised for an interface in error state or a link i/o
// error, not for other bad results.
int zyndcsCTRL::AccessResult_(zynbIFC* ifc, int line, const char* what, int rc, int result) {
  if (rc != 0) {
    if (ifc->ErrorState() != 0) devErr_ = 1;
    return Fail_(line, zynbFmt("%s failed - %s", what, ifc->ErrMsg()));
  }
  if (result == 0) return Success();
  SetErr(zynbFmt("%s failed - %s", what, zynbIFC::Result2Err(result).c_str()));
  // A link i/o error goes to the listener, which decides whether the
  // interface is closed.
  if ((result & ZYNB_RES_IO_ERROR) != 0) {
    devErr_ = 1;
    ifc->ErrState(ErrMsg(), 0, nullptr);
  }
  // The text was set above, since ErrState needs it too, so only the place is added here.
  return BailOut(kCtrlEngUnit, line);
}

int zyndcsCTRL::ReadAddr(zynbIFC* ifc, zynb_route_t route, int addr, int* data, int count) {
  if (ifc == nullptr) return Fail_(kCtrlEngLineRead, "no i/o-device configured");
  int result = 0;
  const int rc = ifc->ReadAddr(route, addr, data, count, &result);
  return AccessResult_(ifc, kCtrlEngLineRead, "read", rc, result);
}

int zyndcsCTRL::WriteAddr(zynbIFC* ifc, zynb_route_t route, int addr, const int* data, int count) {
  if (ifc == nullptr) return Fail_(kCtrlEngLineWrite, "no i/o-device configured");
  int result = 0;
  const int rc = ifc->WriteAddr(route, addr, data, count, &result);
  return AccessResult_(ifc, kCtrlEngLineWrite, "write", rc, result);
}

int zyndcsCTRL::RPC(zynbIFC* ifc, int module, int channel, int code, void* payload, unsigned size,
                    unsigned* status) {
  if (ifc == nullptr) {
    Fail_(kCtrlEngLineRpc, "no i/o-device configured");
    return -1;
  }
  Say_("zyndcsCTRL: RPC %d %d 0x%08x size=%u\n", module, channel, static_cast<unsigned>(code), size);
  const int rc = ifc->RPC(module, channel, code, payload, size, status);
  // Zero and above is the caller's answer and is passed on as it is; failures give -1, not
  // Failure().
  if (rc >= 0) return rc;
  if (ifc->ErrorState() != 0) devErr_ = 1;
  Fail_(kCtrlEngLineRpc, zynbFmt("RPC failed - %s", ifc->ErrMsg()));
  return -1;
}

int zyndcsCTRL::IfcReg_(int dev, int hop, int addr, int* read, const int* write) {
  zynbIFC* ifc = Dev(dev);
  if (ifc == nullptr) return Fail_(kCtrlEngLineIfcReg, "invalid device index");
  zynb_route_t route;
  route.n = 1;
  route.hop[0] = hop;
  // The read pointer chooses the direction, so a caller passes null for the one it does not use.
  if (read != nullptr) return ReadAddr(ifc, route, addr, read, 1);
  return WriteAddr(ifc, route, addr, write, 1);
}

int zyndcsCTRL::IOR(int dev, int addr, int* value) { return IfcReg_(dev, zynbIFC::kHopLocalReg, addr, value, nullptr); }
int zyndcsCTRL::IOW(int dev, int addr, int value) { return IfcReg_(dev, zynbIFC::kHopLocalReg, addr, nullptr, &value); }
int zyndcsCTRL::PCR(int dev, int addr, int* value) { return IfcReg_(dev, zynbIFC::kHopCfgReg, addr, value, nullptr); }
int zyndcsCTRL::PCW(int dev, int addr, int value) { return IfcReg_(dev, zynbIFC::kHopCfgReg, addr, nullptr, &value); }

int zyndcsCTRL::ResetDev() {
  zynb_route_t reset;
  reset.n = 1;
  reset.hop[0] = zynbIFC::kHopDevReset;
  const int word = 0;
  for (int i = 0; i < numDev_; ++i) {
    zynbIFC* ifc = Dev(i);
    // Remembered so that each device is left as it was found: one connected only for the reset is
    // disconnected again, also when the write fails.
    const bool wasConnected = ifc->Connected() != 0;
    if (!wasConnected && ifc->Connect() != 0) {
      Say_("zyndcsCTRL: cannot connect to device %d - %s\n", i + 1, ifc->ErrMsg());
      // A device that cannot be reached is reported and passed over, and the call can still
      // succeed. A failed reset write, in contrast, ends the loop, and later devices are not
      // reset.
      continue;
    }
    Say_("zyndcsCTRL: resetting interface device %d\n", i + 1);
    if (WriteAddr(ifc, reset, 0, &word, 1) != Success()) {
      if (!wasConnected) ifc->Disconnect();
      return BailOut(kCtrlEngUnit, kCtrlEngLineResetDev);
    }
    if (!wasConnected) ifc->Disconnect();
  }
  return Success();
}
