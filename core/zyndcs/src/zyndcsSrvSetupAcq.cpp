// The DET.ACQ keywords: settings of the acquisition modules (process,
// transfer, shared-memory export, calibration frames, queues, disk memory,
// display command).
//
// The acquisition proxies are not part of this build, so a system never
// has an acquisition module: every keyword is answered with "no
// acquisition module configured" once its keyword is known to be well
// formed. Two keywords name a program that would run on this host (the
// acquisition process, DET.ACQ.PROC, and the real-time-display command,
// DET.ACQ.RTDCMD); a client that is not logged in is refused before
// anything else is looked at, whatever the system holds.
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbKey.h"

int zyndcsSRV::SetupACQ_(const char* key, const char* value, int* found) {
  (void)value;
  if (found != nullptr) *found = 1;
  const std::string given = key != nullptr ? key : "";
  std::string name;
  std::vector<int> idx;
  std::string error;
  if (zynbKeyIdx(given, name, idx, error) != 0) return Err("invalid keyword - %s", given.c_str());

  if ((name == "DET.ACQ.PROC" || name == "DET.ACQ.RTDCMD") && TrustedRun_(name.c_str()) != 0) return -1;
  if (numAcq_ < 1) return SetErr("no acquisition module configured");
  const int index = idx.size() > 1 ? idx[1] : 0;
  if (index > numAcq_) return SetErr("DET.ACQi index out of range");
  // The build-up makes no acquisition module without the proxy class, so
  // no system reaches this point.
  return Err("acquisition module %d - acquisition modules are not available in this build", index > 0 ? index : 1);
}
