// The timer of the socket server as the server configures it: the status
// polling interval, shortened to the high-resolution tick while device
// events are polled.
#include <algorithm>
#include <cmath>

#include "zyn/core/zyndcsSRV.h"

void zyndcsSRV::PollStatConfigure(int on, int interval) {
  const int period = hiResTimer_ ? std::min(interval, hiResTick_) : interval;
  TimerSet(period);
  if (on || hiResTimer_) {
    Verbose("zyndcsSRV: timer active (%d ms)\n", period);
    TimerOn();
  } else {
    Verbose("zyndcsSRV: timer off\n");
    TimerOff();
  }
  if (!hiResTimer_) tickCount_ = 0;
}

void zyndcsSRV::HiResTimer(int on) {
  if (on == hiResTimer_) return;
  hiResTimer_ = on;
  PollStatConfigure(polling_, pollInterval_);
}

// Device events of the interfaces are not polled here: no interface queues
// them locally yet, so the high-resolution timer only paces the query.
int zyndcsSRV::TimerCB() {
  if (hiResTimer_ == 0) {
    if (polling_ == 0) return -1;
  } else {
    if (polling_ == 0) return 0;
    if (tickCount_ > 0) {
      --tickCount_;
      return 0;
    }
  }
  Query();
  // The query keeps the polling interval when the timer ticks faster.
  const long ticks = std::lround(static_cast<double>(pollInterval_) / static_cast<double>(hiResTick_)) - 1;
  tickCount_ = ticks > 0 ? static_cast<int>(ticks) : 0;
  if (polling_ != 0 || hiResTimer_ != 0) return 0;
  return -1;
}
