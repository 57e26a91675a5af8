// The registry object: names, joining or creating the registry, leaving it.
//
// Joining races with other processes that create or remove the same
// registry; every step that can lose such a race is retried (at most ten
// attempts in all) instead of failing.
#include "zynb/zynbSHM.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "zynb/zynbShmAtKey.h"
#include "zynb/zynbShmKey.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"
#include "zynbShmOps.h"

namespace {

constexpr int kProjectId = 31;
constexpr mode_t kKeyFileMode = 0644;
constexpr long long kRetryPauseUs = 10000;
// How long leaving waits for a reader that holds the registry lock.
constexpr int kLeaveLockWaitMs = 1000;
const std::string kPublicTag = "pub_";

bool IsShmNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Result of one registration attempt.
enum Attempt { kDone, kRetry, kFailed };

}  // namespace

bool zynbShmNameValid(const std::string& name) {
  return !name.empty() && name.size() <= zynbSHM::kMaxName && std::all_of(name.begin(), name.end(), IsShmNameChar);
}

std::string zynbShmKeyFile(const std::string& name) {
  return zynbFmt("/tmp/zynshmio_%u_%s", static_cast<unsigned>(getuid()), name.c_str());
}

int zynbSHM::IpcMode(const std::string& name) { return name.compare(0, kPublicTag.size(), kPublicTag) == 0 ? 0666 : 0600; }

zynbSHM::zynbSHM(const char* name) {
  if (ParseName_(name) != 0) return;
  ipcMode_ = IpcMode(name_);
  keyFile_ = zynbShmKeyFile(name_);
  if (dispatcher_)
    StartDispatcher_();
  else
    Register_();
}

zynbSHM::~zynbSHM() {
  StopRaiser_();
  StopThread_();
  StopDispatcher_();
  ConsumerFd(-1);
  if (reportFd_ >= 0) close(reportFd_);
  reportFd_ = -1;
  DropAttachments_(true);
  DetachRegistry_();
  Leave_();
}

std::string zynbSHM::ErrText() const {
  std::lock_guard<std::mutex> hold(errMutex_);
  return errText_;
}

void zynbSHM::Fail_(const std::string& text) {
  std::lock_guard<std::mutex> hold(errMutex_);
  errText_ = text;
}

int zynbSHM::ParseName_(const char* name) {
  std::string text = name != nullptr ? name : "";
  if (text.empty() || text.size() > kMaxName) {
    Fail_("invalid id name");
    return -1;
  }
  if (text[0] == '.' || text[0] == ':') {
    dispatcher_ = text[0] == '.';
    text.erase(0, 1);
  }
  if (!zynbShmNameValid(text)) {
    dispatcher_ = false;
    Fail_("invalid id name");
    return -1;
  }
  name_ = text;
  return 0;
}

void zynbSHM::Register_() {
  for (;;) {
    bool creator = false;
    const int attempt = TryRegister_(creator);
    if (attempt == kDone) {
      ok_ = true;
      return;
    }
    if (attempt == kFailed || --retries_ <= 0) return;
    zynbMicroSleep(-1, kRetryPauseUs);
  }
}

// One attempt: key, segment, semaphore set, attach count.
int zynbSHM::TryRegister_(bool& creator) {
  DetachRegistry_();
  // The key file is never truncated, never reached through a link, never
  // waited on (a FIFO planted there), and must be ours: its inode makes the
  // key.
  bool madeKeyFile = false;
  std::string why;
  const int fd = zynbShmKeyOpen(keyFile_, zynbShmKeyRule{true, kKeyFileMode, true}, madeKeyFile, why);
  key_ = fd >= 0 ? zynbShmKeyOf(fd, kProjectId) : -1;
  if (fd >= 0) close(fd);
  if (key_ == -1) {
    Fail_(why.empty() ? zynb_shm::ErrnoText("unable to retrieve IPC-key") : "unable to retrieve IPC-key - " + why);
    return kFailed;
  }

  regShmId_ = shmget(key_, 0, 0);
  if (regShmId_ < 0 && errno != ENOENT) {
    Fail_(zynb_shm::ErrnoText("error creating shared memory"));
    return kFailed;
  }
  if (!JoinableAt_(regShmId_)) {
    if (const int rc = ClearKey_(); rc != kDone) return rc;
    regShmId_ = shmget(key_, kRegistrySize, IPC_CREAT | IPC_EXCL | ipcMode_);
    if (regShmId_ >= 0) {
      creator = true;
    } else if (errno == EEXIST) {
      regShmId_ = shmget(key_, kRegistrySize, 0);  // another process won the race
      if (regShmId_ < 0) {
        Fail_(zynb_shm::ErrnoText("error creating shared memory"));
        return kRetry;
      }
    } else {
      Fail_(zynb_shm::ErrnoText("error creating shared memory"));
      return kFailed;
    }
  }

  void* at = shmat(regShmId_, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    const int rc = zynb_shm::Removed(errno) ? kRetry : kFailed;
    Fail_(zynb_shm::ErrnoText("cannot attach to shared memory"));
    if (creator) shmctl(regShmId_, IPC_RMID, nullptr);
    regShmId_ = -1;
    return rc;
  }
  regSeg_ = static_cast<int32_t*>(at);

  if (creator) {
    if (const int rc = CreateRegistry_(); rc != kDone) return rc;
  } else {
    semId_ = semget(key_, 0, 0);
    if (semId_ < 0) {
      const int rc = errno == ENOENT ? kRetry : kFailed;
      Fail_(zynb_shm::ErrnoText("semaphore error"));
      DetachRegistry_();
      return rc;
    }
    if (std::atomic_ref<int32_t>(regSeg_[zynb_shm::kRegSemWord]).load() != semId_) {
      // The creator has not finished, or the set belongs to a newer registry.
      Fail_("semaphore mismatch");
      semId_ = -1;
      DetachRegistry_();
      return kRetry;
    }
    counter_ = static_cast<uint32_t>(std::atomic_ref<int32_t>(regSeg_[zynb_shm::kRegCounterWord]).load());
  }
  return AttachCount_(creator);
}

// A registry segment of this user is joined, whoever made it.
bool zynbSHM::JoinableAt_(int shmId) const {
  shmid_ds ds{};
  const uid_t self = geteuid();
  return shmId >= 0 && shmctl(shmId, IPC_STAT, &ds) == 0 && ds.shm_segsz == static_cast<size_t>(kRegistrySize) &&
         ds.shm_perm.uid == self && ds.shm_perm.cuid == self;
}

// No registry segment at the key: what else stands there is removed only
// when it is a registry (or a segment of another size) that a process of
// this user left behind (zynbShmAtKey.h). Another user's object or a live
// one of another shape fails the join with what it is; a registry set
// alone that a process is still making or leaving is waited for.
int zynbSHM::ClearKey_() {
  const zynbIpcShape shape{static_cast<size_t>(kRegistrySize), true, zynb_shm::kSemCount, 2};
  const zynbIpcAtKey found = zynbIpcJudgeKey(key_, shape, geteuid());
  if (found.state == zynbIpcState::kForeign || (found.state == zynbIpcState::kInUse && found.shmId >= 0)) {
    Fail_(zynbFmt("error creating shared memory - key %#x of %s holds %s", static_cast<unsigned>(key_),
                  keyFile_.c_str(), found.what.c_str()));
    return kFailed;
  }
  if (found.state == zynbIpcState::kInUse) {
    Fail_("semaphore error - " + found.what);
    return kRetry;
  }
  zynbIpcRemoveLeftBehind(found);
  return kDone;
}

// The creator's part: the set with its initial values, named in the segment.
int zynbSHM::CreateRegistry_() {
  auto undo = [this](const std::string& text, int result) {
    Fail_(text);
    if (semId_ >= 0) semctl(semId_, 0, IPC_RMID);
    semId_ = -1;
    shmctl(regShmId_, IPC_RMID, nullptr);
    DetachRegistry_();
    return result;
  };
  regSeg_[zynb_shm::kRegSemWord] = -1;
  regSeg_[1] = 0;
  regSeg_[zynb_shm::kRegLastWord] = -1;
  regSeg_[zynb_shm::kRegCounterWord] = 0;
  semId_ = semget(key_, zynb_shm::kSemCount, IPC_CREAT | IPC_EXCL | ipcMode_);
  if (semId_ < 0) {
    const int rc = errno == EEXIST ? kRetry : kFailed;
    return undo(zynb_shm::ErrnoText("error creating semaphore"), rc);
  }
  std::array<unsigned short, zynb_shm::kSemCount> values{};
  std::fill(values.begin() + zynb_shm::kFirstSlotSem, values.end(), static_cast<unsigned short>(zynb_shm::kSlotFree));
  zynb_shm::SemArg arg{};
  arg.array = values.data();
  if (semctl(semId_, 0, SETALL, arg) != 0) return undo(zynb_shm::ErrnoText("semaphore error"), kFailed);
  if (zynb_shm::SemOps(semId_, zynb_shm::RegistryLockOps(false)) != 0)
    return undo(zynb_shm::ErrnoText("cannot lock semaphore"), kFailed);
  std::atomic_ref<int32_t>(regSeg_[zynb_shm::kRegSemWord]).store(semId_);
  zynb_shm::SemOps(semId_, zynb_shm::RegistryUnlockOps());
  counter_ = 0;
  return kDone;
}

// Counts this object in: wait for the lock to be free and add 1 to the
// attach count with SEM_UNDO, in one operation.
int zynbSHM::AttachCount_(bool creator) {
  std::array<sembuf, 2> ops{{{zynb_shm::kLockSem, 0, 0}, {zynb_shm::kAttachSem, 1, zynb_shm::kUndo}}};
  if (zynb_shm::SemOps(semId_, ops) == 0) return kDone;
  const bool removed = zynb_shm::Removed(errno);
  Fail_(zynb_shm::ErrnoText("semaphore error"));
  if (creator) {
    semctl(semId_, 0, IPC_RMID);
    shmctl(regShmId_, IPC_RMID, nullptr);
  }
  if (removed || creator) semId_ = -1;
  DetachRegistry_();
  return kRetry;
}

void zynbSHM::DetachRegistry_() {
  if (regSeg_ != nullptr) shmdt(regSeg_);
  regSeg_ = nullptr;
}

// Gives the slot back and leaves; the last object attached removes the
// registry and its key file.
void zynbSHM::Leave_() {
  if (!ok_ || dispatcher_ || semId_ < 0) return;
  FreeSlot();
  if (RegistryLock_(kLeaveLockWaitMs) != 0) return;
  if (semctl(semId_, zynb_shm::kAttachSem, GETVAL) == 1) {
    shmctl(regShmId_, IPC_RMID, nullptr);
    semctl(semId_, 0, IPC_RMID);
    unlink(keyFile_.c_str());
  } else {
    std::array<sembuf, 1> detach{{{zynb_shm::kAttachSem, -1, zynb_shm::kUndo}}};
    zynb_shm::SemOps(semId_, detach);
    RegistryUnlock_();
  }
  semId_ = -1;
  ok_ = false;
}

int zynbSHM::RegistryLock_(int waitMs) {
  if (semId_ < 0) {
    Fail_("invalid semaphore");
    return -1;
  }
  if (zynb_shm::SemOps(semId_, zynb_shm::RegistryLockOps(false), waitMs) == 0) return 0;
  const int err = errno;
  Fail_(zynb_shm::ErrnoText("cannot lock semaphore"));
  NoteRemovedSet_(err);
  return -1;
}

void zynbSHM::RegistryUnlock_() {
  if (semId_ >= 0 && zynb_shm::SemOps(semId_, zynb_shm::RegistryUnlockOps()) != 0) NoteRemovedSet_(errno);
}

// A set that has disappeared will not come back: the registry is unusable.
// (Owner's thread only: the reader loop ends instead.)
void zynbSHM::NoteRemovedSet_(int err) {
  if (zynb_shm::Removed(err)) semId_ = -1;
}

int zynbSHM::RemoveUnused(const char* name, std::string& error) {
  std::string bare = name != nullptr ? name : "";
  if (!bare.empty() && (bare[0] == '.' || bare[0] == ':')) bare.erase(0, 1);
  if (!zynbShmNameValid(bare)) {
    error = "invalid id name";
    return -1;
  }
  const std::string keyFile = zynbShmKeyFile(bare);
  bool made = false;
  std::string why;
  const int fd = zynbShmKeyOpen(keyFile, zynbShmKeyRule{false, kKeyFileMode, true}, made, why);
  if (fd < 0 && errno == ENOENT) return 0;
  if (fd < 0) {
    error = zynbFmt("%s is not a key file of this user", keyFile.c_str());
    return -1;
  }
  const key_t key = zynbShmKeyOf(fd, kProjectId);
  close(fd);
  if (key == -1) return 0;
  // Somebody else's object at the key, and the key file, are left alone.
  const zynbIpcShape shape{static_cast<size_t>(kRegistrySize), false, zynb_shm::kSemCount, 0};
  const zynbIpcAtKey found = zynbIpcJudgeKey(key, shape, geteuid());
  if (found.state == zynbIpcState::kForeign) return 0;
  const int shmId = found.shmId;
  const int semId = found.semId;
  if (semId >= 0) {
    // In use while somebody holds the lock or is attached; a dead process
    // has been taken off the count by its undo.
    if (zynb_shm::SemOps(semId, zynb_shm::RegistryLockOps(true)) != 0) return 0;
    if (semctl(semId, zynb_shm::kAttachSem, GETVAL) != 0) {
      zynb_shm::SemOps(semId, zynb_shm::RegistryUnlockOps());
      return 0;
    }
    semctl(semId, 0, IPC_RMID);
  }
  if (shmId >= 0) shmctl(shmId, IPC_RMID, nullptr);
  unlink(keyFile.c_str());
  return 1;
}
