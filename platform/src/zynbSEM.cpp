// Counting semaphore on a mutex and a condition variable.
#include "zynb/zynbSEM.h"

#include <algorithm>

namespace {

// A mutex holds 0 (taken) or 1 (free); a counting semaphore never goes below 0.
int Bound(zynbSEM::Kind kind, int value) {
  value = std::max(value, 0);
  return kind == zynbSEM::kMutex ? std::min(value, 1) : value;
}

}  // namespace

zynbSEM::zynbSEM(Kind kind, int initial) : kind_(kind), value_(Bound(kind, initial)) {}

int zynbSEM::Lock() { return Wait(); }

int zynbSEM::TryLock() { return TryWait(); }

int zynbSEM::Unlock() { return Post(); }

int zynbSEM::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return value_ > 0; });
  --value_;
  // A decrement may hand the turn to a WaitCnt waiter.
  if (turnWaiters_ > 0) changed_.notify_all();
  return 0;
}

int zynbSEM::TryWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value_ <= 0) return -1;
  --value_;
  if (turnWaiters_ > 0) changed_.notify_all();
  return 0;
}

int zynbSEM::Post() {
  bool turnWaiters = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = Bound(kind_, value_ + 1);
    turnWaiters = turnWaiters_ > 0;
  }
  // With WaitCnt waiters present every waiter must look: one of them woken
  // instead of a Wait waiter would swallow the wake-up.
  if (turnWaiters) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
  return 0;
}

int zynbSEM::WaitCnt(int n) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++turnWaiters_;
  changed_.wait(lock, [this, n] { return value_ == 0 || value_ == n; });
  --turnWaiters_;
  return 0;
}

bool zynbSEM::PassTurn(int mine, int next) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value_ != mine) return false;
    value_ = Bound(kind_, next);
  }
  changed_.notify_all();
  return true;
}

int zynbSEM::Value() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

void zynbSEM::Set(int value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = Bound(kind_, value);
  }
  // Several waiters may now pass at once.
  changed_.notify_all();
}
