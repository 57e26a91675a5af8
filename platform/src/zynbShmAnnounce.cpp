// The exporter's side of the registry: announcing a published buffer (the
// registry update on the caller's thread, the raising of the waiting
// subscribers there or on the object's raiser thread) and the write lock
// of the buffer sets.
#include <linux/futex.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>

#include "zynb/zynbSHM.h"
#include "zynbShmOps.h"

namespace {

// How long an announcement waits for a reader that holds the registry lock
// (it holds it only to read the registry's two words).
constexpr int kAnnounceLockWaitMs = 1000;

// After a raise the raiser keeps watching for the next request, looking
// every kRaiserLookNs, for kRaiserWatchLooks looks before it goes to sleep:
// while frames come at least that often, an announcement costs its caller
// no wake-up at all, and a waiting subscriber learns of a frame at most one
// look later. Frames that come more rarely wake the sleeping raiser each.
constexpr long kRaiserLookNs = 250'000;
constexpr int kRaiserWatchLooks = 8;

// The raiser's requests word, on which it waits (a private futex).
void RaiserFutexWait(uint32_t& word, uint32_t seen, const timespec* timeout) {
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}

void RaiserFutexWake(uint32_t& word) { syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

}  // namespace

int zynbSHM::Announce(int segId) {
  if (semId_ < 0 || regSeg_ == nullptr) {
    Fail_("invalid semaphore");
    return -1;
  }
  if (const int err = raiseErr_.exchange(0); err != 0) {
    NoteRemovedSet_(err);  // the raiser's text is in ErrText
    return -1;
  }
  uint32_t next = counter_.load(std::memory_order_relaxed) + 1;
  if (next == 0) next = 1;
  if (RegistryLock_(kAnnounceLockWaitMs) != 0) return -1;
  std::atomic_ref<int32_t>(regSeg_[zynb_shm::kRegLastWord]).store(segId);
  std::atomic_ref<int32_t>(regSeg_[zynb_shm::kRegCounterWord]).store(static_cast<int32_t>(next));
  counter_.store(next, std::memory_order_relaxed);
  RegistryUnlock_();
  if (!raiser_.joinable()) {
    int err = 0;
    if (RaiseWaiting_(semId_, err) == 0) return 0;
    NoteRemovedSet_(err);
    return -1;
  }
  // One look at the slots: with nobody waiting, the raiser is left asleep.
  std::array<unsigned short, zynb_shm::kSemCount> values{};
  zynb_shm::SemArg arg{};
  arg.array = values.data();
  if (semctl(semId_, 0, GETALL, arg) != 0) {
    const int err = errno;
    Fail_(zynb_shm::ErrnoText("semaphore error") + "\n");
    NoteRemovedSet_(err);
    return -1;
  }
  for (int slot = 0; slot < kSlots; ++slot) {
    if (values[zynb_shm::kFirstSlotSem + slot] != 0) continue;
    // Only a raiser asleep is woken; a watching one finds the request at
    // its next look. (Both sides write, then read the other's word, in one
    // sequentially consistent order: either the raiser sees this request
    // before it sleeps, or this sees it asleep.)
    std::atomic_ref<uint32_t>(raiseRequests_).fetch_add(1);
    if (raiserAsleep_.load()) RaiserFutexWake(raiseRequests_);
    break;
  }
  return 0;
}

// Only waiting subscribers (0) are raised; one look at all slots saves a
// system call per free or pending slot. A slot that changes after the look
// loses nothing: a reader that has just taken its notification reads the
// registry afterwards under the lock and finds this buffer.
int zynbSHM::RaiseWaiting_(int semId, int& err) {
  std::array<unsigned short, zynb_shm::kSemCount> values{};
  zynb_shm::SemArg arg{};
  arg.array = values.data();
  if (semctl(semId, 0, GETALL, arg) != 0) {
    err = errno;
    Fail_(zynb_shm::ErrnoText("semaphore error") + "\n");
    return -1;
  }
  // All waiting slots in one operation; when one of them has changed in the
  // meantime (the operation is all or nothing), slot by slot.
  std::array<sembuf, 2 * kSlots> ops{};
  size_t count = 0;
  for (int slot = 0; slot < kSlots; ++slot) {
    const auto sem = static_cast<unsigned short>(zynb_shm::kFirstSlotSem + slot);
    if (values[sem] != 0) continue;
    ops[count++] = {sem, 0, zynb_shm::kNoWait};
    ops[count++] = {sem, 1, 0};
  }
  if (count == 0 || zynb_shm::SemOps(semId, ops.data(), count, -1) == 0) return 0;
  for (size_t i = 0; i < count; i += 2)
    if (RaiseSlot_(semId, ops[i].sem_num - zynb_shm::kFirstSlotSem, err) != 0) return -1;
  return 0;
}

// A waiting subscriber (0) becomes pending (1); a free (2) or still pending
// (1) slot is left alone, so nobody is notified twice.
int zynbSHM::RaiseSlot_(int semId, int slot, int& err) {
  const auto sem = static_cast<unsigned short>(zynb_shm::kFirstSlotSem + slot);
  std::array<sembuf, 2> ops{{{sem, 0, zynb_shm::kNoWait}, {sem, 1, 0}}};
  if (zynb_shm::SemOps(semId, ops) == 0 || errno == EAGAIN) return 0;
  err = errno;
  Fail_(zynb_shm::ErrnoText("semaphore error") + "\n");
  return -1;
}

int zynbSHM::RaiseInBackground() {
  if (raiser_.joinable()) return 0;
  if (dispatcher_ || semId_ < 0) {
    Fail_("event interface not initialized");
    return -1;
  }
  raiserSemId_ = semId_;
  raiserStop_.store(false);
  try {
    // Requests from now on are the thread's, even those before it runs.
    const uint32_t seen = std::atomic_ref<uint32_t>(raiseRequests_).load();
    raiser_ = std::thread([this, seen] { RaiserLoop_(seen); });
  } catch (const std::system_error& e) {
    Fail_(std::string("cannot start the announcing thread - ") + e.what());
    return -1;
  }
  return 0;
}

// Raising the slots wakes the subscribers' processes, which is what costs:
// here it is paid beside the exporter instead of on its thread. Requests
// that come while a raise is under way are raised together at the next. A
// failure is kept for the next Announce, and the thread goes on (a set
// that has disappeared fails every later raise as well, and Announce
// reports it).
void zynbSHM::RaiserLoop_(uint32_t seen) {
  std::atomic_ref<uint32_t> requests(raiseRequests_);
  int idleLooks = 0;
  for (;;) {
    if (raiserStop_.load()) return;
    const uint32_t now = requests.load();
    if (now != seen) {
      seen = now;
      idleLooks = 0;
      int err = 0;
      if (RaiseWaiting_(raiserSemId_, err) != 0) raiseErr_.store(err != 0 ? err : EIO);
      continue;
    }
    if (idleLooks < kRaiserWatchLooks) {
      const timespec look{0, kRaiserLookNs};
      RaiserFutexWait(raiseRequests_, seen, &look);
      ++idleLooks;
      continue;
    }
    raiserAsleep_.store(true);
    if (requests.load() == seen && !raiserStop_.load()) RaiserFutexWait(raiseRequests_, seen, nullptr);
    raiserAsleep_.store(false);
    idleLooks = 0;
  }
}

void zynbSHM::StopRaiser_() {
  if (!raiser_.joinable()) return;
  raiserStop_.store(true);
  std::atomic_ref<uint32_t>(raiseRequests_).fetch_add(1);
  RaiserFutexWake(raiseRequests_);
  raiser_.join();
}

int zynbSHM::Invalidate() {
  if (regSeg_ == nullptr || RegistryLock_(kAnnounceLockWaitMs) != 0) return -1;
  std::atomic_ref<int32_t>(regSeg_[zynb_shm::kRegLastWord]).store(-1);
  RegistryUnlock_();
  return 0;
}

int zynbSHM::BufferLock(int bufSemId, int waitMs) {
  if (zynb_shm::SemOps(bufSemId, zynb_shm::WriteLockOps(waitMs == 0), waitMs) == 0) return kLocked;
  if (errno == EAGAIN) return kBusy;
  Fail_(zynb_shm::ErrnoText("cannot lock semaphore"));
  return kLockFailed;
}

int zynbSHM::BufferUnlock(int bufSemId) {
  if (zynb_shm::SemOps(bufSemId, zynb_shm::WriteUnlockOps()) == 0) return 0;
  Fail_(zynb_shm::ErrnoText("semaphore error"));
  return -1;
}

int zynbSHM::BufferReaders(int bufSemId) { return semctl(bufSemId, zynb_shm::kReadSem, GETVAL); }
