// Semaphores of the base library: a mutual-exclusion form and a counting form.
//
// A zynbSEM is a counting semaphore; the mutex form is a semaphore whose value
// never rises above 1. Unlike std::mutex it may be released by a thread other
// than the one that took it, which the recovery paths (Release) rely on.
#pragma once

#include <condition_variable>
#include <mutex>

class zynbSEM {
 public:
  enum Kind { kMutex, kCounting };

  // A mutex starts free (value 1); a counting semaphore starts at `initial`.
  explicit zynbSEM(Kind kind = kMutex, int initial = 1);
  zynbSEM(const zynbSEM&) = delete;
  zynbSEM& operator=(const zynbSEM&) = delete;

  // Mutex form. Lock blocks until free; TryLock returns 0 when taken, -1 when
  // busy; Unlock frees it (freeing a free mutex changes nothing).
  int Lock();
  int TryLock();
  int Unlock();

  // Counting form (also valid on a mutex). Wait blocks until the value is
  // positive and decrements it; TryWait returns -1 instead of blocking.
  // Post increments (a mutex stays at 1 at most).
  int Wait();
  int TryWait();
  int Post();

  // Current value; Set forces it (the recovery paths reset semaphores).
  int Value() const;
  void Set(int value);

  // Turn-token use of a counting semaphore (the value names whose turn it
  // is, passed on with Set): blocks until the value equals `n`, and returns
  // at once while the value is 0 (no turn order armed) - also when it drops
  // to 0 during the wait. Leaves the value unchanged. Returns 0.
  int WaitCnt(int n);
  // Passes the turn from `mine` to `next` in one step, only while the value
  // still is `mine`: a turn order reset meanwhile (to 0 when an exposure
  // ends) stays as the reset left it, where a look at Value() followed by
  // a Set would undo it. Returns whether the turn was passed.
  bool PassTurn(int mine, int next);

 private:
  const Kind kind_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int value_;
  int turnWaiters_ = 0;  // threads in WaitCnt
};

// Takes a semaphore for the lifetime of the guard (null: no locking).
class zynbSemGuard {
 public:
  explicit zynbSemGuard(zynbSEM* sem) : sem_(sem) {
    if (sem_) sem_->Lock();
  }
  ~zynbSemGuard() {
    if (sem_) sem_->Unlock();
  }
  zynbSemGuard(const zynbSemGuard&) = delete;
  zynbSemGuard& operator=(const zynbSemGuard&) = delete;

 private:
  zynbSEM* sem_;
};
