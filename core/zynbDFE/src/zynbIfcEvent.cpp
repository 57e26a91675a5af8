// Register-condition events: adding, removing and waiting (Event), the
// condition check, and the background watch (Poll).
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbResult.h"
#include "zynb/zynbTime.h"

namespace {

constexpr int kWaitPeriodMs = 50;
constexpr long long kUsPerMs = 1000;
constexpr long long kUsPerSecond = 1000000;

timeval Now() {
  const timespec now = zynbClock().Realtime();
  timeval tv{};
  tv.tv_sec = now.tv_sec;
  tv.tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
  return tv;
}

// Microseconds from `start` to now.
long long ElapsedUs(const timeval& start) {
  const timeval now = Now();
  return (static_cast<long long>(now.tv_sec) - start.tv_sec) * kUsPerSecond +
         (static_cast<long long>(now.tv_usec) - start.tv_usec);
}

// The default route of a condition's hop count, clamped to 1..16.
zynb_route_t CondRoute(int hops) {
  return zynb_route_t(std::clamp(hops, 1, zynb_route_t::kMaxHops));
}

bool Passes(const zynb_evt_cond_t& c, int reg) {
  const auto r = static_cast<uint32_t>(reg);
  const auto mask = static_cast<uint32_t>(c.mask);
  const auto value = static_cast<uint32_t>(c.value);
  if ((c.flags & zynb_evt_cond_t::kFlagEqual) != 0) return (r & mask) == (value & mask);
  return (r & mask) != (~value & mask);
}

}  // namespace

int zynbIFC::Event(zynbEVT* evt) {
  int status = 0;
  return Event(evt, &status);
}

int zynbIFC::Event(zynbEVT* evt, int* status) {
  int own = 0;
  int& st = status != nullptr ? *status : own;
  st = 0;
  if (evt == nullptr) {
    ClrEvt_();
    return 0;
  }
  Verbose("zynbIFC: configuring event (id = 0x%08x)\n", evt->id);
  if (InProcess() == 0) {
    Verbose("zynbIFC: no event interface (ignored)\n");
    return 0;
  }

  if (evt->count == 0) {
    // Take the copies out first: the listener may call back into this
    // interface while it is told.
    std::vector<std::unique_ptr<zynbEVT>> removed;
    for (auto it = events_.begin(); it != events_.end();) {
      if ((*it)->id == evt->id) {
        removed.push_back(std::move(*it));
        it = events_.erase(it);
      } else {
        ++it;
      }
    }
    if (checking_ != nullptr && checking_->id == evt->id) checkDropped_ = true;
    for (const auto& gone : removed) {
      if (listener != nullptr) {
        zynb_evt_st_t report{gone->id, ZYNB_EVT_INVALID};
        listener->DeviceEvent(this, &report);
      }
    }
    return 0;
  }

  if (evt->notify != 0) {
    auto copy = std::make_unique<zynbEVT>(evt->cond.size());
    copy->id = evt->id;
    copy->notify = evt->notify;
    copy->all = evt->all;
    copy->timeout = evt->timeout;
    copy->done = 0;
    const size_t used = static_cast<size_t>(std::min<uint64_t>(evt->count, evt->cond.size()));
    std::copy_n(evt->cond.begin(), used, copy->cond.begin());
    copy->count = used;
    copy->start = Now();
    Verbose("zynbIFC: adding event (id = 0x%08x)\n", copy->id);
    events_.push_back(std::move(copy));
    return 0;
  }

  return Wait(evt, kWaitPeriodMs, &st);
}

int zynbIFC::CheckEvent(zynbEVT* evt, int* status) {
  int own = 0;
  int& st = status != nullptr ? *status : own;
  st = 0;
  if (evt == nullptr) {
    st = ZYNB_RES_INVALID_BUFFER;
    return SetErr("no event");
  }
  if (evt->done != 0) return 0;

  // The outcome goes to the listener once, with the notify flag only; the
  // event's id is taken first, as the listener may drop the interface's
  // copy while it is told.
  const uint32_t id = evt->id;
  const bool notify = evt->notify != 0;
  auto report = [&](uint32_t code) {
    if (notify && listener != nullptr) {
      zynb_evt_st_t out{id, code};
      listener->DeviceEvent(this, &out);
    }
  };

  if (Connected() == 0) {
    report(ZYNB_EVT_INVALID);
    st = ZYNB_RES_NOT_OPEN;
    return SetErr("device is not online");
  }

  if (evt->count == 0) {
    evt->done = 1;
  } else {
    // A private copy of the records: a read may reach the listener (link
    // error state), which may clear the list that owns a watched event.
    const size_t used = static_cast<size_t>(std::min<uint64_t>(evt->count, evt->cond.size()));
    const std::vector<zynb_evt_cond_t> conds(evt->cond.begin(), evt->cond.begin() + static_cast<long>(used));
    const bool all = evt->all != 0;
    bool passedAll = true;
    bool decided = false;
    for (const zynb_evt_cond_t& c : conds) {
      if (c.addr < 1) continue;
      const bool failure = (c.flags & zynb_evt_cond_t::kFlagFailure) != 0;
      bool holds = true;
      for (int n = 0; n < 2; ++n) {
        int reg = 0;
        int code = 0;
        if (ReadAddr(CondRoute(c.hops), c.addr, &reg, 1, &code) != 0) {
          st = code != 0 ? code : ZYNB_RES_FAILED;
          report(ZYNB_EVT_FAILED);
          return -1;
        }
        holds = holds && Passes(c, reg);
      }
      if (failure) {
        if (holds) {
          report(ZYNB_EVT_FAILED);
          st = ZYNB_RES_FAILED;
          return SetErr("event failure condition");
        }
        // A failure that does not hold decides nothing.
        continue;
      }
      if (!holds) {
        passedAll = false;
        break;
      }
      if (!all) {
        decided = true;
        break;
      }
    }
    if (decided || passedAll) evt->done = 1;
  }

  if (evt->done != 0) {
    report(ZYNB_EVT_RECEIVED);
    return 0;
  }
  if (evt->timeout < 0) return 0;
  if (evt->timeout > 0 && static_cast<long long>(evt->timeout) * kUsPerSecond > ElapsedUs(evt->start)) return 0;
  report(ZYNB_EVT_TIMEOUT);
  st = ZYNB_RES_TIMEOUT;
  return SetErr("timeout");
}

int zynbIFC::Wait(zynbEVT* evt, int period_ms, int* status) {
  int own = 0;
  int& st = status != nullptr ? *status : own;
  st = 0;
  if (evt == nullptr) {
    st = ZYNB_RES_INVALID_BUFFER;
    return SetErr("no event");
  }
  Verbose("zynbIFC: wait for event (id = 0x%08x)\n", evt->id);
  evt->start = Now();
  while (evt->done == 0) {
    if (CheckEvent(evt, &st) != 0) return -1;
    if (evt->done != 0) break;
    if (period_ms >= 1) zynbMicroSleep(-1, static_cast<long long>(period_ms) * kUsPerMs);
  }
  Verbose("zynbIFC: event done (id = 0x%08x)\n", evt->id);
  return 0;
}

void zynbIFC::Poll() {
  if (InProcess() == 0) return;
  size_t i = 0;
  while (i < events_.size()) {
    // The event under check is held here, outside the list: the listener
    // may clear the list or remove this id while it is told of a link error
    // or of this event's outcome.
    std::unique_ptr<zynbEVT> held = std::move(events_[i]);
    events_.erase(events_.begin() + static_cast<long>(i));
    checking_ = held.get();
    checkDropped_ = false;
    int status = 0;
    const int rc = CheckEvent(held.get(), &status);
    const bool finished = rc != 0 || held->done != 0;
    const bool dropped = checkDropped_;
    checking_ = nullptr;
    checkDropped_ = false;
    if (dropped) {
      // Whoever dropped the list could not tell this one; it was told
      // nothing yet unless its check finished it.
      if (!finished && held->notify != 0 && listener != nullptr) {
        zynb_evt_st_t report{held->id, ZYNB_EVT_INVALID};
        listener->DeviceEvent(this, &report);
      }
      continue;
    }
    if (!finished) {
      events_.insert(events_.begin() + static_cast<long>(std::min(i, events_.size())), std::move(held));
      ++i;
    }
  }
}
