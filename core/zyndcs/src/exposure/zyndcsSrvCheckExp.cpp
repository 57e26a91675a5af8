// What other parts of the server ask of the exposure without running one:
// the exposure guard (whether a setting that a running exposure depends on
// may change now) and the expected exposure time.
#include <cmath>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

int zyndcsSRV::CheckExp() {
  if (!exp_->secure) return 0;
  // The server's own start, step and abort of a driver sequence.
  if (drvOnBehalf_ != 0) return 0;
  const zyndcsEXPDRV* driver = ExpDrv();
  if (driver != nullptr && driver->active) return SetErr("exposure driver is still active");
  // A server that was in error when the current command began may be
  // repaired while an exposure hangs.
  if (!zyndcsExpActive(exp_->status) || ErrState()) return 0;
  return SetErr(exp_->status == ZYNDCS_EXP_PENDING ? "an exposure is still pending" : "an exposure is still active");
}

void zyndcsSRV::ComputeExpTime_() {
  if (ctrl_ == nullptr) return;
  double longest = 0.0;
  for (int i = 1; i <= NumSeq(); ++i) {
    const zynbPARAM* param = paramList_->Get(zynbFmt("DET.SEQ%d.EXPTIME", i));
    double value = 0.0;
    if (param != nullptr && param->ValDouble(value) == 0 && value > longest) longest = value;
  }
  // Frames that integrate over several read-outs (the running sum and the
  // standard deviation) make the exposure last their break count times.
  int factor = 1;
  for (int n = 0; n < NumAcq(); ++n) {
    zyndcsACQ* acq = Acq(n);
    if (acq == nullptr || acq->Status() == zyndcsACQ::kIdle) continue;
    std::vector<zyndcs_framedef_t> defs;
    if (acq->FrameDef(defs) <= 0) continue;
    for (const zyndcs_framedef_t& def : defs)
      if (def.store && def.breakCount > factor && (def.name == "INT" || def.name == "STDEV")) factor = def.breakCount;
  }
  if (longest > 0.0) exp_->expTime = static_cast<int>(std::lround(longest)) * factor + 1;
}
