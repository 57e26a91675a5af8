// The reader's side of the registry: subscriber slots, the reader loop and
// the consumer end through which Take() and Release() meet the loop.
#include <poll.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "zynb/zynbSHM.h"
#include "zynb/zynbTime.h"
#include "zynbShmOps.h"

namespace {

// Results of the loop's steps.
enum Step { kGo, kMissed, kEnd };

// Buffer segments a consumer keeps mapped (a ring of the exporter's).
constexpr size_t kMaxAttachments = 16;
// How long stopping waits for a reader that holds the registry lock.
constexpr int kStopLockWaitMs = 1000;
constexpr int32_t kAnswer = 1;

}  // namespace

int zynbSHM::TakeSlot() {
  if (slot_ >= 0) return 0;
  if (dispatcher_ || semId_ < 0) {
    Fail_("event interface not initialized");
    return -1;
  }
  for (int slot = 0; slot < kSlots; ++slot) {
    const auto sem = static_cast<unsigned short>(zynb_shm::kFirstSlotSem + slot);
    std::array<sembuf, 1> take{{{sem, -zynb_shm::kSlotFree, zynb_shm::kUndoNoWait}}};
    if (zynb_shm::SemOps(semId_, take) == 0) {
      slot_ = slot;
      return 0;
    }
    if (errno != EAGAIN) {
      Fail_(zynb_shm::ErrnoText("semaphore error"));
      return -1;
    }
  }
  Fail_("no free subscriber slot");
  return -1;
}

void zynbSHM::FreeSlot() {
  if (slot_ >= 0 && semId_ >= 0) {
    zynb_shm::SemArg arg{};
    arg.val = zynb_shm::kSlotFree;
    semctl(semId_, zynb_shm::kFirstSlotSem + slot_, SETVAL, arg);
  }
  slot_ = -1;
}

void zynbSHM::ConsumerFd(int fd) {
  if (consumerFd_ >= 0 && consumerFd_ != fd) close(consumerFd_);
  consumerFd_ = fd;
}

void zynbSHM::Thread() {
  if (dispatcher_) return DispatcherLoop_();
  // The loop works on its own copy of the set id: the owner's thread may
  // mark the registry unusable meanwhile.
  const int semId = semId_;
  if (semId < 0 || regSeg_ == nullptr) return Fail_("event interface not initialized");
  if (slot_ < 0) return Fail_("not attached to events");
  for (;;) {
    int segId = -1;
    if (WaitSlot_(semId, segId) != kGo) return;
    if (segId == -1) {
      if (Report_(kNoBuffer) != 0) return;
      continue;
    }
    int bufSem = -1;
    const int read = ReadBuffer_(segId, bufSem);
    if (read == kMissed) continue;
    if (read == kEnd) return;
    const int reported = Report_(segId);
    if (bufSem >= 0) zynb_shm::SemOps(bufSem, zynb_shm::ReadUnlockOps());
    if (reported != 0) return;
  }
}

// Waits for a notification on the own slot and takes the registry lock in
// the same operation, for as long as it takes to read the registry's two
// words: the exporter's next announcement waits for this lock, so nothing
// slower (mapping the buffer, its read lock) happens under it. kGo with the
// id of the buffer published last; kEnd when stopped (the stop request is
// then cleared) or on an error.
int zynbSHM::WaitSlot_(int semId, int& segId) {
  const auto sem = static_cast<unsigned short>(zynb_shm::kFirstSlotSem + slot_);
  std::array<sembuf, 3> ops{{{sem, -1, 0}, {zynb_shm::kLockSem, 0, 0}, {zynb_shm::kLockSem, 1, zynb_shm::kUndo}}};
  for (;;) {
    if (zynb_shm::SemOps(semId, ops) != 0) {
      if (errno == EAGAIN) continue;
      Fail_(zynb_shm::ErrnoText("semaphore error"));
      return kEnd;
    }
    const auto published = static_cast<uint32_t>(std::atomic_ref<int32_t>(regSeg_[zynb_shm::kRegCounterWord]).load());
    const int32_t last = std::atomic_ref<int32_t>(regSeg_[zynb_shm::kRegLastWord]).load();
    const bool fresh = published != 0 && published != counter_.load(std::memory_order_relaxed);
    counter_.store(published, std::memory_order_relaxed);
    const bool stopping = stop_.exchange(false);
    zynb_shm::SemOps(semId, zynb_shm::RegistryUnlockOps());
    if (stopping) return kEnd;
    if (fresh) {
      segId = last;
      return kGo;
    }
  }
}

// Maps the buffer, takes its read lock and copies its header. The buffer
// may have been taken back since the registry named it: the read lock is
// refused while the exporter writes, and a buffer it has published again
// in the meantime is simply the newer frame (its header says so). A buffer
// written or removed in the meantime is a missed frame (kMissed), not an
// error.
int zynbSHM::ReadBuffer_(int segId, int& bufSem) {
  void* at = shmat(segId, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) {
    const bool gone = zynb_shm::Removed(errno);
    if (!gone) Fail_(zynb_shm::ErrnoText("cannot attach to shared memory"));
    return gone ? kMissed : kEnd;
  }
  bufSem = std::atomic_ref<int32_t>(*static_cast<int32_t*>(at)).load();
  if (bufSem >= 0 && zynb_shm::SemOps(bufSem, zynb_shm::ReadLockOps()) != 0) {
    const bool missed = errno == EAGAIN || zynb_shm::Removed(errno);
    if (!missed) Fail_(zynb_shm::ErrnoText("cannot lock buffer"));
    shmdt(at);
    return missed ? kMissed : kEnd;
  }
  std::memcpy(&header_, at, sizeof header_);
  counter_.store(static_cast<uint32_t>(header_.publication), std::memory_order_relaxed);
  shmdt(at);
  return kGo;
}

// Tells the consumer and waits for its answer. 0, or -1 when the consumer
// has gone.
int zynbSHM::Report_(int segId) {
  if (consumerFd_ < 0) return 0;
  int32_t answer = 0;
  if (zynbShmWordWrite(consumerFd_, segId) == 0 && zynbShmWordRead(consumerFd_, answer) == 0) return 0;
  if (!stop_.load()) Fail_("event consumer is gone");
  return -1;
}

int zynbSHM::Subscribe() {
  if (!ok_) return -1;
  if (reader_.joinable()) return 0;
  if (!dispatcher_ && TakeSlot() != 0) return -1;
  std::array<int, 2> ends{};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    Fail_(zynb_shm::ErrnoText("error opening event pipe"));
    FreeSlot();
    return -1;
  }
  ConsumerFd(ends[0]);
  if (reportFd_ >= 0) close(reportFd_);
  reportFd_ = ends[1];
  stop_.store(false);
  reader_ = std::thread([this] {
    Thread();
    // The consumer learns from the end of file that the loop has ended.
    shutdown(consumerFd_, SHUT_RDWR);
  });
  return 0;
}

void zynbSHM::Unsubscribe() {
  StopThread_();
  ConsumerFd(-1);
  if (reportFd_ >= 0) close(reportFd_);
  reportFd_ = -1;
  holding_ = false;
  DropAttachments_(true);
  if (!dispatcher_) FreeSlot();
}

void zynbSHM::Stop() {
  if (!dispatcher_ && semId_ >= 0 && slot_ >= 0) {
    const bool locked = RegistryLock_(kStopLockWaitMs) == 0;
    stop_.store(true);
    if (locked) RegistryUnlock_();
    int err = 0;
    if (RaiseSlot_(semId_, slot_, err) != 0) NoteRemovedSet_(err);
  } else {
    stop_.store(true);
  }
}

void zynbSHM::StopThread_() {
  if (!reader_.joinable()) return;
  Stop();
  // A loop that waits for its consumer or its dispatcher wakes up here.
  if (reportFd_ >= 0) shutdown(reportFd_, SHUT_RDWR);
  if (eventFd_ >= 0) shutdown(eventFd_, SHUT_RDWR);
  reader_.join();
  stop_.store(false);
}

int zynbSHM::Take(int waitMs) {
  Release();
  if (reportFd_ < 0) {
    Fail_("not attached to events");
    return -1;
  }
  const double deadline = zynbMonoTime() + waitMs / 1000.0;
  for (;;) {
    int timeout = -1;
    if (waitMs >= 0) timeout = std::max(0, static_cast<int>((deadline - zynbMonoTime()) * 1000.0 + 0.5));
    pollfd pfd{reportFd_, POLLIN, 0};
    const int ready = zynbClock().Poll(&pfd, 1, timeout);
    if (ready == 0) return 0;
    if (ready < 0) {
      if (errno == EINTR) continue;
      Fail_(zynb_shm::ErrnoText("event interface poll failed"));
      return -1;
    }
    int32_t segId = 0;
    if (zynbShmWordRead(reportFd_, segId) != 0) {
      if (ErrText().empty()) Fail_("event interface stopped");
      return -1;
    }
    // A withdrawn buffer, or one removed before we could map it: nothing to
    // show; the loop waits for the next publication.
    if (segId == kNoBuffer || AttachFrame_(segId) != 0) {
      zynbShmWordWrite(reportFd_, kAnswer);
      continue;
    }
    holding_ = true;
    return 1;
  }
}

void zynbSHM::Release() {
  if (!holding_) return;
  holding_ = false;
  frameData_ = nullptr;
  frameBytes_ = 0;
  zynbShmWordWrite(reportFd_, kAnswer);
}

// Maps the buffer (mappings are kept for the next round of the ring) and
// takes its header.
int zynbSHM::AttachFrame_(int segId) {
  auto it = std::find_if(attachments_.begin(), attachments_.end(),
                         [segId](const Attachment& a) { return a.segId == segId; });
  if (it == attachments_.end()) {
    DropAttachments_(false);
    void* at = shmat(segId, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return -1;
    shmid_ds ds{};
    if (shmctl(segId, IPC_STAT, &ds) != 0 || ds.shm_segsz < kShmHeaderSize) {
      shmdt(at);
      return -1;
    }
    if (attachments_.size() >= kMaxAttachments) {
      shmdt(attachments_.front().base);
      attachments_.erase(attachments_.begin());
    }
    attachments_.push_back({segId, static_cast<const uint8_t*>(at), ds.shm_segsz});
    it = attachments_.end() - 1;
  }
  std::memcpy(&frame_, it->base, sizeof frame_);
  frameData_ = it->base + kShmHeaderSize;
  frameBytes_ = std::min<uint64_t>(frame_.DataBytes(), it->size - kShmHeaderSize);
  frameSeg_ = segId;
  return 0;
}

// Unmaps all buffers, or only those the exporter has removed.
void zynbSHM::DropAttachments_(bool all) {
  auto gone = [all](const Attachment& a) {
    shmid_ds ds{};
    const bool drop = all || shmctl(a.segId, IPC_STAT, &ds) != 0 || (ds.shm_perm.mode & SHM_DEST) != 0;
    if (drop) shmdt(a.base);
    return drop;
  };
  attachments_.erase(std::remove_if(attachments_.begin(), attachments_.end(), gone), attachments_.end());
}
