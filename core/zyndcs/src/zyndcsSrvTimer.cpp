// The timer of the socket server as the server configures it: the status
// polling interval, shortened to the high-resolution tick while device
// events are polled.
#include <algorithm>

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
