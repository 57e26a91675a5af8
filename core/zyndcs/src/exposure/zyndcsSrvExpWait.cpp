// Clients parked until the exposure ends, and the exposure's elapsed and
// remaining time.
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbTime.h"

int zyndcsSRV::ExpAddWait(int fd, int mask) {
  if (fd < 0) return SetErr("invalid waiting client");
  for (zyndcs_wait_t& slot : expWait_) {
    if (slot.fd >= 0) continue;
    slot.fd = fd;
    slot.value = mask;
    slot.request = CurrentRequest(fd);
    return 0;
  }
  return SetErr("maximum number of waiting clients has been reached");
}

void zyndcsSRV::ExpAnswer_(zyndcs_wait_t& slot, const std::string& text) {
  Verbose(2, "zyndcsSRV: calling wait-object (fd = %d)\n", slot.fd);
  TcpWriteAnswer(slot.fd, slot.request, text, 1);
  slot = zyndcs_wait_t{};
  Verbose(2, "zyndcsSRV: removed wait-object\n");
}

namespace {

// The error sub-state, also while a command runs (busy) that began in it.
bool InErrorState(const zyndcsSRV& server) {
  return server.SubState() == ZYNDCS_SUB_ERROR || server.ErrState();
}

}  // namespace

double zyndcsSRV::TimeElapsed() const {
  if (!zyndcsExpActive(exp_->status) || InErrorState(*this)) return expElapsed_;
  const double start = static_cast<double>(exp_->startTime.sec) + static_cast<double>(exp_->startTime.usec) * 1e-6;
  return zynbGetTime() - start;
}

double zyndcsSRV::RemainingTime() const {
  if (!zyndcsExpActive(exp_->status) || InErrorState(*this)) return 0.0;
  return static_cast<double>(exp_->expTime) - TimeElapsed();
}
