// The frame queue: the process holds up to `queue` frames of one type in
// memory. Size and window reach the process on its command line, so a
// changed size relaunches a launched process (outside a burst, whose
// program takes the queue from the burst settings).
#include "zyn/core/zyndcsACQ.h"

namespace {

constexpr const char* kAcqQueueUnit = "zyndcsAcqQueue";

}  // namespace

int zyndcsACQ::Queue(int n) {
  if (n < 0) n = 0;
  if (n == queue) return Success();
  queue = n;
  if (status != kIdle && burstNum <= 0 && Exec() != Success()) return BailOut(kAcqQueueUnit, __LINE__);
  return Success();
}

void zyndcsACQ::QueueWin(int x, int y, int nx, int ny) {
  queueWin = {x - winStartX + 1, y - winStartY + 1, nx, ny};
  Verbose(0, "zyndcsACQ%d: queue window = {%d, %d, %d, %d}\n", Instance() + 1, queueWin[0], queueWin[1], queueWin[2],
          queueWin[3]);
}

void zyndcsACQ::QueueAlign() {
  if (queue < 1 || queueType == 0) return;
  zyndcs_framedef_t* def = Frame(zyndcsACQ_DATA::FrameIdx(static_cast<uint32_t>(queueType)));
  if (def == nullptr) return;
  zynbSemGuard guard(def->lock);
  def->savedStore = def->store;
  def->store = 1;
  def->breakCount = queue;
}
