// The exporter's side of the registry: announcing a published buffer and the
// write lock of the buffer sets.
#include <sys/sem.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <vector>

#include "zynb/zynbSHM.h"
#include "zynbShmOps.h"

namespace {

// How long an announcement waits for a reader that holds the registry lock
// (it holds it only to look at the registry and lock its buffer).
constexpr int kAnnounceLockWaitMs = 1000;

}  // namespace

int zynbSHM::Announce(int segId) {
  if (semId_ < 0 || regSeg_ == nullptr) {
    Fail_("invalid semaphore");
    return -1;
  }
  uint32_t next = counter_.load(std::memory_order_relaxed) + 1;
  if (next == 0) next = 1;
  if (RegistryLock_(kAnnounceLockWaitMs) != 0) return -1;
  std::atomic_ref<int32_t>(regSeg_[zynb_shm::kRegLastWord]).store(segId);
  std::atomic_ref<int32_t>(regSeg_[zynb_shm::kRegCounterWord]).store(static_cast<int32_t>(next));
  counter_.store(next, std::memory_order_relaxed);
  RegistryUnlock_();
  // Only waiting subscribers (0) are raised; one look at all slots saves a
  // system call per free or pending slot. A slot that changes after the
  // look loses nothing: a reader that has just taken its notification
  // reads the registry afterwards under the lock and finds this buffer.
  std::array<unsigned short, zynb_shm::kSemCount> values{};
  zynb_shm::SemArg arg{};
  arg.array = values.data();
  if (semctl(semId_, 0, GETALL, arg) != 0) {
    const int err = errno;
    Fail_(zynb_shm::ErrnoText("semaphore error") + "\n");
    NoteRemovedSet_(err);
    return -1;
  }
  // All waiting slots in one operation; when one of them has changed in the
  // meantime (the operation is all or nothing), slot by slot.
  std::vector<sembuf> ops;
  for (int slot = 0; slot < kSlots; ++slot) {
    const auto sem = static_cast<unsigned short>(zynb_shm::kFirstSlotSem + slot);
    if (values[sem] != 0) continue;
    ops.push_back({sem, 0, zynb_shm::kNoWait});
    ops.push_back({sem, 1, 0});
  }
  if (ops.empty() || zynb_shm::SemOps(semId_, ops.data(), ops.size(), -1) == 0) return 0;
  for (size_t i = 0; i < ops.size(); i += 2)
    if (RaiseSlot_(ops[i].sem_num - zynb_shm::kFirstSlotSem) != 0) return -1;
  return 0;
}

// A waiting subscriber (0) becomes pending (1); a free (2) or still pending
// (1) slot is left alone, so nobody is notified twice.
int zynbSHM::RaiseSlot_(int slot) {
  const auto sem = static_cast<unsigned short>(zynb_shm::kFirstSlotSem + slot);
  std::array<sembuf, 2> ops{{{sem, 0, zynb_shm::kNoWait}, {sem, 1, 0}}};
  if (zynb_shm::SemOps(semId_, ops) == 0 || errno == EAGAIN) return 0;
  const int err = errno;
  Fail_(zynb_shm::ErrnoText("semaphore error") + "\n");
  NoteRemovedSet_(err);
  return -1;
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
