// The exposure guard: whether a setting that a running exposure depends on
// may change now.
#include "zyn/core/zyndcsSRV.h"

int zyndcsSRV::CheckExp() {
  if (!exp_->secure) return 0;
  // No exposure driver can be installed in this build, so only the
  // exposure itself guards. A server that was in error when the current
  // command began may be repaired while an exposure hangs.
  if (!zyndcsExpActive(exp_->status) || ErrState()) return 0;
  return SetErr(exp_->status == ZYNDCS_EXP_PENDING ? "an exposure is still pending" : "an exposure is still active");
}
