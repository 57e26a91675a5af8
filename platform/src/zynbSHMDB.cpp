// A System V shared-memory record guarded by one semaphore, found through a
// key file under /tmp (the ftok key of the file, project id 31; the file is
// opened as zynbShmKey.h says and the key made from the open file).
//
// The semaphore is 0 when free. Lock waits for 0 and adds 1, unlock takes
// the 1 back; both with SEM_UNDO so that a holder's death releases the lock.
//
// Owners and users look at what stands at the key before they use it
// (zynbShmAtKey.h): an owner removes only a record its user's dead owner
// left behind and otherwise moves the key; a user takes only a key file and
// a record of the uid the name carries (zynbSHMDB.h, zynbShmdbAttach.cpp).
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
#include "zynbShmdbNames.h"

namespace {

constexpr int kIpcMode = 0666;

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

zynbSHMDB::zynbSHMDB(const char* prefix, const char* name, const void* data, size_t size)
    : prefix_(prefix ? prefix : ""), name_(name ? name : "") {
  if (data)
    Create_(data, size);
  else
    Attach_(size);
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

void zynbSHMDB::Create_(const void* data, size_t size) {
  if (name_.empty() || name_ == zynb_shmdb::kPublicTag) return Fail_("invalid key");
  const int fileMode =
      static_cast<int>(zynb_shmdb::IsPublicName(name_) ? zynb_shmdb::kPublicFileMode : zynb_shmdb::kPrivateFileMode);

  // A name where something stands that is no key file of this user can be
  // neither used nor removed: the next name is taken (zynbSHMDB.h).
  const std::vector<std::string> names = OwnKeyFiles(prefix_, name_, getuid());
  for (size_t n = 0;; ++n) {
    bool made = false;
    std::string why;
    const int opened = OpenKeyFile_(names[n], fileMode, made, why);
    if (opened == 0) break;
    if (opened < 0 || n + 1 == names.size()) return Fail_("invalid key - " + why);
    Note_(why);
  }

  // Only a record this user's previous owner left behind is removed; at
  // anything else the key moves to a new key file (zynbSHMDB.h).
  const zynbIpcShape shape{size, false, 1, 1};
  std::vector<int> givenUp;
  for (int tries = 1;; ++tries) {
    key_ = zynbShmKeyOf(keyFd_, zynb_shmdb::kProjectId);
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
  if (!ok_) return;
  if (keyPath_ != names.front())
    Note_(zynbFmt("the record stands at key %#x of %s", static_cast<unsigned>(key_), keyPath_.c_str()));
  else if (!givenUp.empty())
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
