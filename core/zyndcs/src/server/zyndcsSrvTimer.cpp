// The timer of the socket server as the server configures it: the status
// polling interval, shortened to the high-resolution tick while device
// events are polled.
#include <algorithm>
#include <cmath>

#include "zyn/core/zyndcsSRV.h"

namespace {

// A polling interval of 0 is allowed; the timer would then fire every
// millisecond and run the whole query (pings included) on the main-loop
// thread, starving the commands. The period never goes below this; the
// configured interval stays what STATUS reports.
constexpr int kMinPeriodMs = 10;

}  // namespace

void zyndcsSRV::PollStatConfigure(int on, int interval) {
  const int period = std::max(kMinPeriodMs, hiResTimer_ ? std::min(interval, hiResTick_) : interval);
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

void zyndcsSRV::DevPoll() {
  if (ctrl_ != nullptr) {
    for (int i = 0; i < ctrl_->NumDev(); ++i) {
      zynbIFC* ifc = ctrl_->Dev(i);
      if (ifc != nullptr) ifc->Poll();
    }
  }
  if (HaveLocalEvents() == 0) HiResTimer(0);
}

int zyndcsSRV::HaveLocalEvents() const {
  if (ctrl_ == nullptr) return 0;
  for (int i = 0; i < ctrl_->NumDev(); ++i) {
    // Interfaces run by a driver process report their events themselves.
    const zynbIFC* ifc = ctrl_->Dev(i);
    if (ifc != nullptr && ifc->InProcess() != 0 && ifc->PendingEvents() > 0) return 1;
  }
  return 0;
}

// While the high-resolution timer runs with device events enabled, the
// interfaces' watched events are checked at every tick; the query keeps its
// own interval by counting ticks.
int zyndcsSRV::TimerCB() {
  if (hiResTimer_ == 0) {
    if (polling_ == 0) return -1;
  } else {
    if (devEvents_ != 0) {
      DevPoll();  // may switch the high-resolution timer off
      if (polling_ == 0) return hiResTimer_ != 0 ? 0 : -1;
    } else if (polling_ == 0) {
      return 0;
    }
    if (hiResTimer_ != 0 && tickCount_ > 0) {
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
