// A System V shared-memory record guarded by one semaphore, found through a
// key file under /tmp (the ftok key of the file, project id 31; the file is
// opened as zynbShmKey.h says and the key made from the open file).
//
// The semaphore is 0 when free. Lock waits for 0 and adds 1, unlock takes
// the 1 back; both with SEM_UNDO so that a holder's death releases the lock.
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
  if (keyFd_ >= 0) close(keyFd_);
  if (keyFileOwned_) unlink(keyPath_.c_str());
}

void zynbSHMDB::Fail_(const std::string& text) {
  errText_ = text;
  ok_ = false;
}

// Creates the key file, or empties an existing one, and keeps it open. The
// file lies in a folder every local user may write in: a link planted at
// its name is never followed, and only a regular file of a single name that
// this user owns is emptied (through its descriptor, once it is known to be
// ours), so nobody else's file is cut short in our place. A missing file is
// made anew (O_EXCL). Non-blocking, so that a FIFO planted there cannot hold
// the open.
int zynbSHMDB::OpenKeyFile_(const std::string& path, int mode) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  keyFd_ = open(path.c_str(), kFlags | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
  if (keyFd_ < 0 && errno == EEXIST) keyFd_ = open(path.c_str(), kFlags);
  if (keyFd_ < 0) {
    Fail_(errno == ELOOP ? "invalid key - " + path + " is a symbolic link" : zynb_shm::ErrnoText("invalid key"));
    return -1;
  }
  struct stat st {};
  const bool ours = fstat(keyFd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
  if (!ours || ftruncate(keyFd_, 0) != 0) {
    Fail_(ours ? zynb_shm::ErrnoText("invalid key")
               : "invalid key - " + path + " is not a regular file of this user with a single name");
    close(keyFd_);
    keyFd_ = -1;
    return -1;
  }
  keyPath_ = path;
  keyFileOwned_ = true;
  return 0;
}

void zynbSHMDB::Create_(const char* prefix, const char* name, const void* data, size_t size) {
  const std::string recordName = name;
  if (recordName.empty() || recordName == kDbPublicTag) return Fail_("invalid key");
  if (OpenKeyFile_(OwnPath(prefix, recordName), static_cast<int>(OwnMode(recordName))) != 0) return;

  // A failed creation takes its key file with it.
  auto dropKeyFile = [this] {
    close(keyFd_);
    keyFd_ = -1;
    unlink(keyPath_.c_str());
    keyFileOwned_ = false;
  };

  key_ = zynbShmKeyOf(keyFd_, kDbProjectId);
  if (key_ == -1) {
    Fail_(zynb_shm::ErrnoText("cannot get key"));
    return dropKeyFile();
  }

  // A record left behind by a previous owner under this key is stale.
  if (const int stale = semget(key_, 0, 0); stale >= 0) RemoveSem(stale);
  if (const int stale = shmget(key_, 0, 0); stale >= 0) RemoveShm(stale);

  semId_ = semget(key_, 1, IPC_CREAT | IPC_EXCL | kIpcMode);
  if (semId_ < 0) {
    Fail_(zynb_shm::ErrnoText("error creating semaphore"));
    return dropKeyFile();
  }
  auto dropSem = [&] {
    RemoveSem(semId_);
    semId_ = -1;
    dropKeyFile();
  };
  zynb_shm::SemArg zero{};
  zero.val = 0;
  if (semctl(semId_, 0, SETVAL, zero) != 0) {
    Fail_(zynb_shm::ErrnoText("semaphore error"));
    return dropSem();
  }
  // Held while the data goes in, so that nobody reads a half-filled record.
  if (SemLock(semId_) != 0) {
    Fail_(zynb_shm::ErrnoText("cannot lock semaphore"));
    return dropSem();
  }
  auto unlockAndDropSem = [&] {
    SemUnlock(semId_);
    dropSem();
  };

  shmId_ = shmget(key_, size, IPC_CREAT | IPC_EXCL | kIpcMode);
  if (shmId_ < 0) {
    Fail_(zynb_shm::ErrnoText("error creating shared memory"));
    return unlockAndDropSem();
  }
  void* at = shmat(shmId_, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    Fail_(zynb_shm::ErrnoText("cannot attach to shared memory"));
    RemoveShm(shmId_);
    shmId_ = -1;
    return unlockAndDropSem();
  }
  data_ = at;
  std::memcpy(data_, data, size);
  SemUnlock(semId_);

  size_ = size;
  owner_ = true;
  ok_ = true;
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
  // with the real reason.
  if (keyFd_ < 0 && OpenKeyFile_(OwnPath(prefix, recordName), static_cast<int>(OwnMode(recordName))) != 0)
    return;

  key_ = zynbShmKeyOf(keyFd_, kDbProjectId);
  const int keyErrno = errno;
  close(keyFd_);
  keyFd_ = -1;
  if (key_ == -1) {
    errno = keyErrno;
    return Fail_(zynb_shm::ErrnoText("cannot get key"));
  }

  shmId_ = shmget(key_, size, kIpcMode);
  if (shmId_ < 0) return Fail_(zynb_shm::ErrnoText("cannot access shared memory"));
  void* at = shmat(shmId_, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    shmId_ = -1;
    return Fail_(zynb_shm::ErrnoText("error attaching to shared memory"));
  }
  semId_ = semget(key_, 1, kIpcMode);
  if (semId_ < 0) {
    Fail_(zynb_shm::ErrnoText("cannot get semaphore"));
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
