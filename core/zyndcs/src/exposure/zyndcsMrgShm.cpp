// Merger slots: attach, lock, field access and removal. A slot is shared
// with outside processes that may die at any moment, so the lock carries
// SEM_UNDO, and a set removed under a handle (EIDRM) makes the handle
// invalid instead of being retried.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zyn/core/zyndcsMRGSHM.h"
#include "zyndcsMrgSlotCheck.h"
#include "zynb/zynbChildren.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr long long kSemRetryUs = 1000000;
constexpr int kSemTries = 3;
constexpr timespec kCreateLockWait = {2, 0};

static_assert(zyndcsMRGSHM::kFileNameSize > 255 &&
                  zyndcsMRGSHM::kFileNameAt + zyndcsMRGSHM::kFileNameSize <= zyndcsMRGSHM::kStartSeenAt &&
                  zyndcsMRGSHM::kLookedAt + 4 <= zyndcsMRGSHM::kMessageAt,
              "a merged name of 255 characters and the relay's notes fit before the message");

// The system's monotonic clock in milliseconds, as a 32-bit number that
// wraps: the same for every process of the host.
uint32_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

// The semaphore-set id a slot's segment names at its start.
int StoredSemId(const void* segment) {
  int stored = 0;
  std::memcpy(&stored, segment, sizeof stored);
  return stored;
}

}  // namespace

int zyndcsMRGSHM::Key(int index) {
  for (const char* name : {"HOME", "INS_ROOT", "INTROOT"}) {
    const char* dir = std::getenv(name);
    if (dir == nullptr || *dir == '\0') continue;
    const key_t key = ::ftok(dir, (index + 110) & 255);
    if (key != static_cast<key_t>(-1)) return static_cast<int>(key);
  }
  return -1;
}

std::function<void()> zyndcsMRGSHM::beforeFreshSlot;

int zyndcsMRGSHM::Create(int index, std::string& err, bool* made) {
  const int key = Key(index);
  if (key == -1) {
    err = "unable to retrieve IPC-key";
    return -1;
  }
  // Only a slot of this user is taken, both its objects: anything else at
  // the key - another user's or shape, a segment or a set alone - is left
  // as it is, and nothing is made beside it.
  int shmId = -1;
  int semId = -1;
  if (made != nullptr) *made = false;
  for (int tries = 0; semId < 0; ++tries) {
    const zyndcsMrgAtKey found = zyndcsMrgLookAtKey(key, kSize);
    if (!found.fault.empty()) {
      err = zyndcsMrgUnusable(index, key, found.fault);
      return -1;
    }
    if (found.shmId >= 0) {
      shmId = found.shmId;
      semId = found.semId;
      break;
    }
    // Nothing stands there: the segment first, then its set (a process
    // that looks in between sees a segment whose creator runs, and waits).
    shmId = ::shmget(key, kSize, IPC_CREAT | IPC_EXCL | 0600);
    int error = errno;
    if (shmId >= 0) {
      semId = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
      if (semId >= 0) {
        if (made != nullptr) *made = true;
        break;
      }
      error = errno;
      ::shmctl(shmId, IPC_RMID, nullptr);  // no half slot stays behind
    }
    // Something came to the key since the look (another process's slot,
    // or a set beside the new segment): looked at again.
    if (error == EEXIST && tries < kSemTries) continue;
    const std::string reason = std::strerror(error);
    err = zyndcsMrgUnusable(index, key,
                            shmId < 0 ? "shared memory: " + reason + zyndcsMrgSegmentOwner(key)
                                      : "semaphore set: " + reason);
    return -1;
  }
  void* segment = ::shmat(shmId, nullptr, 0);
  if (segment == reinterpret_cast<void*>(-1)) {
    err = zynbFmt("error attaching to shared memory - %s", std::strerror(errno));
    return -1;
  }
  // A fresh slot (or one whose set was made again) is emptied, then given
  // the id that lets others accept the set - under the slot lock (a new
  // set starts free), since the relay and a merge process may make the
  // same slot at once: the second finds the id stored and leaves the slot
  // alone, also when the first one's merge already writes there.
  if (StoredSemId(segment) != semId) {
    if (beforeFreshSlot) beforeFreshSlot();
    // A lock nobody gives back within kCreateLockWait (a set made by other
    // means, never unlocked) is set free, as a fresh slot's is.
    sembuf lock[2] = {{0, 0, SEM_UNDO}, {0, 1, SEM_UNDO}};
    const timespec patience = kCreateLockWait;
    int locked = 0;
    do {
      locked = ::semtimedop(semId, lock, 2, &patience);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno != EAGAIN) {
      err = zynbFmt("cannot lock semaphore - %s", std::strerror(errno));
      ::shmdt(segment);
      return -1;
    }
    if (locked != 0) ::semctl(semId, 0, SETVAL, 0);
    if (StoredSemId(segment) != semId) {
      std::memset(static_cast<char*>(segment) + sizeof semId, 0, kSize - sizeof semId);
      std::memcpy(segment, &semId, sizeof semId);
    }
    if (locked == 0) {
      sembuf unlock = {0, -1, SEM_UNDO | IPC_NOWAIT};
      ::semop(semId, &unlock, 1);
    }
  }
  ::shmdt(segment);
  return 0;
}

zyndcsMRGSHM::zyndcsMRGSHM(int index) : index_(index) {
  lockOps_[0] = sembuf{0, 0, SEM_UNDO};
  lockOps_[1] = sembuf{0, 1, SEM_UNDO};
  unlockOps_[0] = sembuf{0, -1, SEM_UNDO | IPC_NOWAIT};
  if (Attach_() == 0) valid_ = 1;
}

zyndcsMRGSHM::~zyndcsMRGSHM() {
  if (locked_) Unlock();
  if (segment_ != nullptr) ::shmdt(segment_);
}

int zyndcsMRGSHM::Attach_() {
  key_ = Key(index_);
  if (key_ == -1) {
    errText_ = "unable to retrieve IPC-key";
    unusable_ = 1;
    return -1;
  }
  // A slot removed while it is attached (its segment marked destroyed, its
  // set gone) is let go, and what stands at the key then is looked at.
  for (int round = 1;; ++round) {
    const int rc = AttachOnce_();
    if (rc == 0) return 0;
    if (rc < 0 || round >= kSemTries) return -1;
  }
}

int zyndcsMRGSHM::AttachOnce_() {
  // Only a slot of this user is attached: another program's segment or
  // set at the key (of another size or owner), and a segment or set alone,
  // is neither read nor written - a set alone is no slot still to be made.
  const zyndcsMrgAtKey found = zyndcsMrgLookAtKey(key_, kSize);
  if (!found.fault.empty()) {
    errText_ = zyndcsMrgUnusable(index_, key_, found.fault);
    unusable_ = 1;
    return -1;
  }
  if (found.shmId < 0) {
    errText_ = "resources not available";  // not made yet
    missing_ = 1;
    return -1;
  }
  shmId_ = found.shmId;
  void* segment = ::shmat(shmId_, nullptr, 0);
  if (segment == reinterpret_cast<void*>(-1)) {
    const int error = errno;
    errText_ = zynbFmt("error attaching to shared memory - %s", std::strerror(error));
    return error == EINVAL || error == EIDRM ? 1 : -1;  // removed since the look
  }
  segment_ = segment;
  for (int attempt = 1; attempt <= kSemTries; ++attempt) {
    const int id = ::semget(key_, 0, 0666);
    if (id >= 0 && id == IntAt(kSemIdAt) && !Removed_()) {
      semId_ = id;
      return 0;
    }
    errText_ = id >= 0 ? std::string("semaphore mismatch") : zynbFmt("semaphore error - %s", std::strerror(errno));
    straySemId_ = id;
    if (Removed_()) break;
    zynbMicroSleep(-1, kSemRetryUs);
  }
  ::shmdt(segment_);
  segment_ = nullptr;
  if (Removed_()) return 1;
  // A segment whose set went away meanwhile is half a slot: not this
  // handle's to remove.
  if (straySemId_ < 0) shmId_ = -1;
  return -1;
}

bool zyndcsMRGSHM::Removed_() const {
  shmid_ds info{};
  if (::shmctl(shmId_, IPC_STAT, &info) != 0) return errno == EINVAL || errno == EIDRM;
  return (info.shm_perm.mode & SHM_DEST) != 0;
}

int zyndcsMRGSHM::Lock_() {
  if (locked_) return 0;
  if (semId_ < 0) {
    errText_ = "invalid semaphore";
    return -1;
  }
  int rc = 0;
  do {
    rc = ::semop(semId_, lockOps_.data(), lockOps_.size());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    errText_ = zynbFmt("cannot lock semaphore - %s", std::strerror(error));
    if (error == EIDRM || error == EINVAL) {
      semId_ = -1;
      valid_ = 0;
    }
    return -1;
  }
  locked_ = 1;
  return 0;
}

void zyndcsMRGSHM::Unlock() {
  if (semId_ < 0) return;
  if (::semop(semId_, unlockOps_.data(), unlockOps_.size()) == 0) {
    locked_ = 0;
  } else if (errno == EIDRM || errno == EINVAL) {
    locked_ = 0;
    semId_ = -1;
    valid_ = 0;
  }
}

char* zyndcsMRGSHM::Field(size_t at) const { return static_cast<char*>(segment_) + at; }

int zyndcsMRGSHM::IntAt(size_t at) const {
  int value = 0;
  if (segment_ != nullptr) std::memcpy(&value, Field(at), sizeof value);
  return value;
}

void zyndcsMRGSHM::SetIntAt(size_t at, int value) {
  if (segment_ != nullptr && locked_) std::memcpy(Field(at), &value, sizeof value);
}

std::string zyndcsMRGSHM::TextAt(size_t at, size_t size) const {
  if (segment_ == nullptr || !locked_) return std::string();
  const char* text = Field(at);
  return std::string(text, ::strnlen(text, size - 1));
}

void zyndcsMRGSHM::SetTextAt(size_t at, size_t size, const std::string& text) {
  if (segment_ == nullptr || !locked_) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(Field(at), text.data(), n);
  std::memset(Field(at) + n, 0, size - n);
}

int zyndcsMRGSHM::Pid() const { return locked_ ? IntAt(kPidAt) : 0; }
int zyndcsMRGSHM::Status() const { return locked_ ? IntAt(kStatusAt) : 0; }
std::string zyndcsMRGSHM::StatusText() const { return TextAt(kStatusTextAt, kStatusTextSize); }
std::string zyndcsMRGSHM::Message() const { return TextAt(kMessageAt, kMessageSize); }
void zyndcsMRGSHM::SetStop(int value) { SetIntAt(kStopAt, value); }
int zyndcsMRGSHM::Stop() const { return locked_ ? IntAt(kStopAt) : 0; }
void zyndcsMRGSHM::SetPid(int pid) { SetIntAt(kPidAt, pid); }

void zyndcsMRGSHM::SetStatus(int status, const std::string& text) {
  SetIntAt(kStatusAt, status);
  SetTextAt(kStatusTextAt, kStatusTextSize, text);
}

void zyndcsMRGSHM::SetMessage(const std::string& text) { SetTextAt(kMessageAt, kMessageSize, text); }

void zyndcsMRGSHM::Announce(const std::string& expId, const std::string& file) {
  if (!locked_) return;
  SetTextAt(kFileExpIdAt, kFileExpIdSize, expId);
  SetTextAt(kFileNameAt, kFileNameSize, file);
  SetIntAt(kFileSeqAt, IntAt(kFileSeqAt) + 1);
}

int zyndcsMRGSHM::FileSeq() const { return locked_ ? IntAt(kFileSeqAt) : 0; }
int zyndcsMRGSHM::FileAck() const { return locked_ ? IntAt(kFileAckAt) : 0; }
void zyndcsMRGSHM::SetFileAck(int seq) { SetIntAt(kFileAckAt, seq); }
int zyndcsMRGSHM::Run() const { return locked_ ? IntAt(kRunAt) : 0; }
void zyndcsMRGSHM::NextRun() { SetIntAt(kRunAt, IntAt(kRunAt) + 1); }
int zyndcsMRGSHM::EndTold() const { return locked_ ? IntAt(kEndToldAt) : 0; }
void zyndcsMRGSHM::SetEndTold(int run) { SetIntAt(kEndToldAt, run); }
int zyndcsMRGSHM::StartSeen() const { return locked_ ? IntAt(kStartSeenAt) : 0; }
void zyndcsMRGSHM::SetStartSeen(int run) { SetIntAt(kStartSeenAt, run); }
void zyndcsMRGSHM::NoteLook() { SetIntAt(kLookedAt, static_cast<int>(MonotonicMs())); }
bool zyndcsMRGSHM::Looking() const {
  if (!locked_) return false;
  // Both times wrap as 32-bit numbers: their difference does not.
  const uint32_t age = MonotonicMs() - static_cast<uint32_t>(IntAt(kLookedAt));
  return age < static_cast<uint32_t>(kLookingMs);
}
std::string zyndcsMRGSHM::FileExpId() const { return TextAt(kFileExpIdAt, kFileExpIdSize); }
std::string zyndcsMRGSHM::FileName() const { return TextAt(kFileNameAt, kFileNameSize); }

void zyndcsMRGSHM::SetKeeper(Keeper keeper) { SetIntAt(kKeeperAt, static_cast<int>(keeper)); }
zyndcsMRGSHM::Keeper zyndcsMRGSHM::KeptBy() const {
  const int keeper = locked_ ? IntAt(kKeeperAt) : 0;
  return keeper == 1 ? Keeper::kMerge : keeper == 2 ? Keeper::kMergeLog : Keeper::kRelay;
}

void zyndcsMRGSHM::Detach_() {
  if (locked_) Unlock();
  if (segment_ != nullptr) ::shmdt(segment_);
  segment_ = nullptr;
  valid_ = 0;
}

void zyndcsMRGSHM::RemoveObjects_() {
  if (segment_ != nullptr) {
    ::shmdt(segment_);
    segment_ = nullptr;
  }
  // The segment first: a process that looks at the key meanwhile finds the
  // set alone and held by this running process, and waits for it to go.
  if (shmId_ >= 0) {
    ::shmctl(shmId_, IPC_RMID, nullptr);
  }
  if (semId_ >= 0) {
    ::semctl(semId_, 0, IPC_RMID);
  } else if (straySemId_ >= 0 && zyndcsMrgSetFault(straySemId_).empty()) {
    // The set beside the segment whose id the segment does not name
    // ("semaphore mismatch") is still this slot's, when it is this user's.
    ::semctl(straySemId_, 0, IPC_RMID);
  }
  straySemId_ = -1;
  shmId_ = -1;
  semId_ = -1;
  locked_ = 0;
  valid_ = 0;
}

void zyndcsMRGSHM::Remove(const std::vector<int>& makers) {
  if (semId_ >= 0) Lock_();  // a removed set invalidates the handle: nothing to wait for
  RemoveObjects_();
  // A half slot is no slot to attach (the handle is unusable), but one our
  // own makers left goes too: otherwise nothing would ever make the slot
  // whole again.
  zyndcsMrgRemoveOurHalf(key_, kSize, makers);
}

bool zyndcsMRGSHM::MergeWorks_() const {
  const int pid = IntAt(kPidAt);
  if (pid <= 0 || pid == static_cast<int>(::getpid())) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  return !zynbIsZombie(pid);
}

bool zyndcsMRGSHM::RemoveIfLast_() {
  ::shmdt(segment_);
  segment_ = nullptr;
  // Every process that uses the slot keeps it attached (the relay for its
  // life, a merge process for its merge, the server for each look): one
  // still attached lets it go later, and one that attaches from now on
  // finds the set removed when it takes the lock, and looks again.
  shmid_ds info{};
  const bool last =
      ::shmctl(shmId_, IPC_STAT, &info) == 0 && info.shm_nattch == 0 && (info.shm_perm.mode & SHM_DEST) == 0;
  if (!last) {
    Detach_();
    return false;
  }
  RemoveObjects_();
  return true;
}

bool zyndcsMRGSHM::LetGo(const std::vector<int>& makers) {
  if (segment_ == nullptr || Lock_() != 0) {
    // Never attached (a half slot at the key), or its set went away while
    // it was attached: the half left is removed when our makers left it.
    Detach_();
    return zyndcsMrgRemoveOurHalf(key_, kSize, makers);
  }
  // A slot the merge log needs stays for the next start. Otherwise whoever
  // stays attached - a merge process still at work, another relay of a
  // server with the same HOME - removes it when it lets go last; a merge
  // process does so only when the slot is left to it.
  if (KeptBy() == Keeper::kMergeLog) {
    Detach_();
    return false;
  }
  SetKeeper(Keeper::kMerge);
  if (MergeWorks_()) {
    Detach_();
    return false;
  }
  return RemoveIfLast_();
}

bool zyndcsMRGSHM::LetGoAfterMerge() {
  if (segment_ == nullptr || Lock_() != 0) {
    Detach_();
    return zyndcsMrgRemoveOurHalf(key_, kSize, {static_cast<int>(::getpid())});
  }
  // A slot a relay keeps stays for the ends the server reads from it (also
  // while the relay is started again after its death); one the next merge
  // has taken is that merge's.
  if (KeptBy() != Keeper::kMerge || MergeWorks_()) {
    Detach_();
    return false;
  }
  return RemoveIfLast_();
}
