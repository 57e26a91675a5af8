// The real-time display of an acquisition module ("rtd"): the display's
// start command of the module is run with the server's instance and the
// module number, so that the display finds the module's data port in the
// real-time-display connection table. The display is not tracked: it
// outlives the server.
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxRtdLine = 511;

}  // namespace

int zyndcsSRV::Rtd(int module) {
  if (module < 1 || module > numAcq_) return Err("acquisition module index out of range [1, %d]", numAcq_);
  if (!rtdDb_) return SetErr("RTD engineering interface is disabled - connection database is not configured");
  const zyndcsACQ* acq = Acq(module - 1);
  if (acq == nullptr || acq->rtdCmd.empty())
    return SetErr("RTD engineering interface is disabled - startup command ist not defined");

  std::string line =
      zynbFmt("%s -dcs %s -mod %d", acq->rtdCmd.c_str(), instance_.empty() ? "default" : instance_.c_str(), module);
  if (line.find("-camera ") == std::string::npos && !instance_.empty()) line += " -camera " + instance_;
  line = zynbStrCut(line, kMaxRtdLine);

  RecheckRecords_();  // the display looks for the table by its name
  Verbose("zyndcsSRV: launching RTD for acquisition module %d\n", module);
  Verbose("zyndcsSRV: executing <%s>\n", line.c_str());
  const int pid = Exec(localHost_ ? "localhost" : nullptr, line.c_str());
  if (pid <= 0) return SetErr(SioErrMsg());
  Verbose("zyndcsSRV: PID = %d\n", pid);
  return 0;
}
