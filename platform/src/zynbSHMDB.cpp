// A System V shared-memory record guarded by one semaphore, found through a
// key file under /tmp (the ftok key of the file, project id 31; the file is
// opened as zynbShmKey.h says and the key made from the open file).
//
// The semaphore is 0 when free. Lock waits for 0 and adds 1, unlock takes
// the 1 back; both with SEM_UNDO so that a holder's death releases the lock.
//
// Owners and users look at what stands at the key before they use it
// (zynbShmAtKey.h): an owner removes only a record its user's dead owner
// left behind and otherwise moves the key; a user takes only a record of
// the key file's owner (zynbSHMDB.h).
#include "zynb/zynbSHMDB.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "zynb/zynbShmAtKey.h"
#include "zynb/zynbShmKey.h"
#include "zynb/zynbStr.h"
#include "zynbShmOps.h"

namespace {

constexpr int kDbProjectId = 31;
constexpr int kIpcMode = 0666;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPublicFileMode = 0666;
const std::string kDbPublicTag = "pub_";

bool IsPublicName(const std::string& name) { return name.compare(0, kDbPublicTag.size(), kDbPublicTag) == 0; }

std::string PrivatePath(const std::string& prefix, const std::string& name) {
  return zynbFmt("/tmp/%s_%u_%s", prefix.c_str(), static_cast<unsigned>(getuid()), name.c_str());
}

std::string PublicPath(const std::string& prefix, const std::string& name) {
  return zynbFmt("/tmp/%s_%s", prefix.c_str(), name.c_str());
}

// The key file under which a record of this name is created.
std::string OwnPath(const std::string& prefix, const std::string& name) {
  return IsPublicName(name) ? PublicPath(prefix, name) : PrivatePath(prefix, name);
}

mode_t OwnMode(const std::string& name) { return IsPublicName(name) ? kPublicFileMode : kPrivateFileMode; }

// Waits for the semaphore to be free and takes it; EINTR is not a failure.
int SemLock(int semId) {
  std::array<sembuf, 2> ops{{{0, 0, 0}, {0, 1, SEM_UNDO}}};
  int rc;
  while ((rc = semop(semId, ops.data(), ops.size())) != 0 && errno == EINTR) {
  }
  return rc;
}

int SemUnlock(int semId) {
  sembuf op{0, -1, SEM_UNDO | IPC_NOWAIT};
  return semop(semId, &op, 1);
}

void RemoveSem(int semId) { semctl(semId, 0, IPC_RMID); }

void RemoveShm(int shmId) { shmctl(shmId, IPC_RMID, nullptr); }

}  // namespace

zynbSHMDB::zynbSHMDB(const char* prefix, const char* name, const void* data, size_t size) {
  const char* safePrefix = prefix ? prefix : "";
  const char* safeName = name ? name : "";
  if (data)
    Create_(safePrefix, safeName, data, size);
  else
    Attach_(safePrefix, safeName, size);
}

zynbSHMDB::~zynbSHMDB() {
  if (locked_ && !owner_) SemUnlock(semId_);  // the undo would wait for the process to end
  if (data_) shmdt(data_);
  if (owner_) {
    RemoveShm(shmId_);
    RemoveSem(semId_);
  }
  if (keyFileOwned_ && KeyFileStillOurs_()) unlink(keyPath_.c_str());
  if (keyFd_ >= 0) close(keyFd_);
}

void zynbSHMDB::Fail_(const std::string& text) {
  errText_ = text;
  ok_ = false;
}

void zynbSHMDB::Create_(const char* prefix, const char* name, const void* data, size_t size) {
  const std::string recordName = name;
  if (recordName.empty() || recordName == kDbPublicTag) return Fail_("invalid key");
  const int fileMode = static_cast<int>(OwnMode(recordName));
  bool made = false;
  if (OpenKeyFile_(OwnPath(prefix, recordName), fileMode, made) != 0) return;

  // Only a record this user's previous owner left behind is removed; at
  // anything else the key moves to a new key file (zynbSHMDB.h).
  const zynbIpcShape shape{size, false, 1, 1};
  std::vector<int> givenUp;
  for (int tries = 1;; ++tries) {
    key_ = zynbShmKeyOf(keyFd_, kDbProjectId);
    if (key_ == -1) {
      Fail_(zynb_shm::ErrnoText("cannot get key"));
      DropKeyFile_();
      break;
    }
    const zynbIpcAtKey found = zynbIpcJudgeKey(key_, shape, geteuid());
    std::string taken = found.what;
    if (found.state == zynbIpcState::kFree || found.state == zynbIpcState::kLeftBehind) {
      if (zynbIpcRemoveLeftBehind(found) == 0)
        Note_(zynbFmt("key %#x of %s: removed a record left behind - %s", static_cast<unsigned>(key_), keyPath_.c_str(),
                      found.what.c_str()));
      const int result = MakeRecord_(data, size);
      if (result < 0) DropKeyFile_();
      if (result <= 0) break;
      taken = "an object made there meanwhile";
    }
    const std::string why =
        zynbFmt("key %#x of %s taken - %s", static_cast<unsigned>(key_), keyPath_.c_str(), taken.c_str());
    if (tries == kKeyFileTries) {
      Fail_(why);
      DropKeyFile_();
      break;
    }
    Note_(why);
    if (ReplaceKeyFile_(fileMode, givenUp) != 0) break;
  }
  for (const int fd : givenUp) close(fd);
  if (ok_ && !givenUp.empty())
    Note_(zynbFmt("the record stands at key %#x of a new key file", static_cast<unsigned>(key_)));
}

int zynbSHMDB::MakeRecord_(const void* data, size_t size) {
  semId_ = semget(key_, 1, IPC_CREAT | IPC_EXCL | kIpcMode);
  if (semId_ < 0) {
    if (errno == EEXIST) return 1;
    Fail_(zynb_shm::ErrnoText("error creating semaphore"));
    return -1;
  }
  auto dropSem = [this] {
    RemoveSem(semId_);
    semId_ = -1;
  };
  zynb_shm::SemArg zero{};
  zero.val = 0;
  if (semctl(semId_, 0, SETVAL, zero) != 0) {
    Fail_(zynb_shm::ErrnoText("semaphore error"));
    dropSem();
    return -1;
  }
  // Held while the data goes in, so that nobody reads a half-filled record.
  if (SemLock(semId_) != 0) {
    Fail_(zynb_shm::ErrnoText("cannot lock semaphore"));
    dropSem();
    return -1;
  }
  auto unlockAndDropSem = [&] {
    SemUnlock(semId_);
    dropSem();
  };

  shmId_ = shmget(key_, size, IPC_CREAT | IPC_EXCL | kIpcMode);
  if (shmId_ < 0) {
    const bool taken = errno == EEXIST;
    if (!taken) Fail_(zynb_shm::ErrnoText("error creating shared memory"));
    unlockAndDropSem();
    return taken ? 1 : -1;
  }
  void* at = shmat(shmId_, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    Fail_(zynb_shm::ErrnoText("cannot attach to shared memory"));
    RemoveShm(shmId_);
    shmId_ = -1;
    unlockAndDropSem();
    return -1;
  }
  data_ = at;
  std::memcpy(data_, data, size);
  SemUnlock(semId_);

  size_ = size;
  owner_ = true;
  ok_ = true;
  return 0;
}

void zynbSHMDB::Attach_(const char* prefix, const char* name, size_t size) {
  const std::string recordName = name;
  if (recordName.empty()) return Fail_("invalid key");

  std::vector<std::string> candidates{PrivatePath(prefix, recordName)};
  if (IsPublicName(recordName)) candidates.push_back(PublicPath(prefix, recordName));
  candidates.push_back(PublicPath(prefix, kDbPublicTag + recordName));
  // A record of somebody else is found through their key file, so another
  // user's file is taken; but a link, a FIFO (whose plain open would wait
  // for a writer) or any other odd node at a name is refused, not skipped.
  for (const std::string& path : candidates) {
    bool made = false;
    std::string why;
    keyFd_ = zynbShmKeyOpen(path, zynbShmKeyRule{}, made, why);
    if (keyFd_ >= 0) {
      keyPath_ = path;
      break;
    }
    if (errno != ENOENT) return Fail_("invalid key - " + why);
  }
  // No record published yet: the key file is made here (and removed again by
  // this object), so the key is well defined and the lookup below fails
  // with the real reason. One that an owner made meanwhile is the owner's.
  bool made = false;
  if (keyFd_ < 0) {
    if (OpenKeyFile_(OwnPath(prefix, recordName), static_cast<int>(OwnMode(recordName)), made) != 0) return;
    keyFileOwned_ = made;
  }

  struct stat file {};
  key_ = fstat(keyFd_, &file) == 0 ? zynbShmKeyOf(keyFd_, kDbProjectId) : -1;
  const int keyErrno = errno;
  close(keyFd_);
  keyFd_ = -1;
  if (key_ == -1) {
    errno = keyErrno;
    return Fail_(zynb_shm::ErrnoText("cannot get key"));
  }
  // A key file just made names no record: whatever stands at its key came
  // there by chance and is somebody else's.
  if (made) {
    errno = ENOENT;
    return Fail_(zynb_shm::ErrnoText("cannot access shared memory"));
  }

  shmId_ = shmget(key_, size, kIpcMode);
  if (shmId_ < 0) return Fail_(zynb_shm::ErrnoText("cannot access shared memory"));
  // Only a record of the key file's owner is used (zynbSHMDB.h).
  const zynbIpcAtKey found = zynbIpcJudgeKey(key_, zynbIpcShape{size, true, 1, 0}, file.st_uid);
  if (found.state == zynbIpcState::kForeign || found.shmId != shmId_) {
    shmId_ = -1;
    return Fail_(zynbFmt("cannot access shared memory - key %#x of %s holds %s", static_cast<unsigned>(key_),
                         keyPath_.c_str(), found.what.empty() ? "another segment now" : found.what.c_str()));
  }
  void* at = shmat(shmId_, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    shmId_ = -1;
    return Fail_(zynb_shm::ErrnoText("error attaching to shared memory"));
  }
  semId_ = semget(key_, 1, kIpcMode);
  if (semId_ < 0 || semId_ != found.semId) {
    if (semId_ >= 0) errno = EIDRM;  // not the set judged: it was replaced meanwhile
    Fail_(zynb_shm::ErrnoText("cannot get semaphore"));
    semId_ = -1;
    shmdt(at);
    shmId_ = -1;
    return;
  }
  data_ = at;
  size_ = size;
  owner_ = false;
  ok_ = true;
}

int zynbSHMDB::Lock() {
  if (semId_ < 0) {
    errText_ = "invalid semaphore";
    return -1;
  }
  if (SemLock(semId_) != 0) {
    // A set removed behind our back will not come back: the lock is gone
    // (EIDRM while waiting, EINVAL when it was gone before the call).
    if (errno == EIDRM || errno == EINVAL) {
      semId_ = -1;
      errText_ = "invalid semaphore";
      return -1;
    }
    errText_ = zynb_shm::ErrnoText("cannot lock semaphore");
    return -1;
  }
  locked_ = true;
  return 0;
}

int zynbSHMDB::Unlock() {
  if (semId_ < 0) {
    errText_ = "invalid semaphore";
    return -1;
  }
  if (SemUnlock(semId_) != 0) {
    errText_ = zynb_shm::ErrnoText("cannot unlock semaphore");
    return -1;
  }
  locked_ = false;
  return 0;
}
