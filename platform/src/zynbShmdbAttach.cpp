// Attaching to a shared-memory record (zynbSHMDB.h): the names where its
// owner may have put the key file are looked at in the owner's order, and
// the first record found that is the user's own is taken.
//
// The key files lie in /tmp, where every local user may put anything at a
// name - above all at the first name of somebody's record, which the owner
// then has to pass over. What stands at a name is only looked at, never
// used, unless the uid the name carries owns the key file and both objects
// at its key: a file or a record of anybody else there would hand the
// caller somebody else's data (a display connecting to their host). Such a
// name is passed over, and the reason kept for the failure when no name
// holds the record. It is no missing name, though: whoever took it can put
// a record of their choosing at the public names as well, so these are
// tried only when none of the user's names has anything standing at it.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zynb/zynbSHMDB.h"
#include "zynb/zynbShmAtKey.h"
#include "zynb/zynbShmKey.h"
#include "zynb/zynbStr.h"
#include "zynbShmOps.h"
#include "zynbShmdbNames.h"

namespace {

constexpr int kIpcMode = 0666;

}  // namespace

void zynbSHMDB::Attach_(size_t size) {
  if (name_.empty()) return Fail_("invalid key");

  // This user's names, the first one and its alternatives.
  const uid_t uid = getuid();
  std::string firstWhy;
  std::string firstPath;
  // A key file of this user without its record, or a squat at a private
  // name of a private record: no public record is taken in its place.
  bool namesTaken = false;
  const bool publicName = zynb_shmdb::IsPublicName(name_);
  for (const std::string& path : zynb_shmdb::PrivateKeyFiles(prefix_, name_, uid, kAlternativeNames)) {
    std::string why;
    const Found found = AttachAt_(path, &uid, size, why);
    if (found == Found::kRecord) return;
    if (found == Found::kNothing) continue;
    namesTaken = namesTaken || found == Found::kNoRecord || (found == Found::kSquat && !publicName);
    if (firstWhy.empty()) {
      firstWhy = why;
      firstPath = path;
    }
  }

  // The public names, only where this user published nothing: the first
  // key file there names the record, of whichever user it is.
  if (!namesTaken) {
    std::vector<std::string> publicNames;
    if (publicName) publicNames.push_back(zynb_shmdb::PublicKeyFile(prefix_, name_));
    publicNames.push_back(zynb_shmdb::PublicKeyFile(prefix_, zynb_shmdb::kPublicTag + name_));
    for (const std::string& path : publicNames) {
      std::string why;
      const Found found = AttachAt_(path, nullptr, size, why);
      if (found == Found::kRecord) return;
      if (found == Found::kNothing) continue;
      if (firstWhy.empty()) {
        firstWhy = why;
        firstPath = path;
      }
      break;
    }
  }
  if (!firstWhy.empty()) {
    keyPath_ = firstPath;
    return Fail_(firstWhy);
  }

  // No record published yet: the key file is made here (and removed again by
  // this object), so the key is well defined and the failure names the real
  // reason. A key file made at nothing names no record: whatever stands at
  // its key came there by chance and is somebody else's. One that an owner
  // made meanwhile is looked at as any other.
  const std::string path = OwnKeyFiles(prefix_, name_, uid).front();
  const int mode = static_cast<int>(zynb_shmdb::IsPublicName(name_) ? zynb_shmdb::kPublicFileMode
                                                                    : zynb_shmdb::kPrivateFileMode);
  bool made = false;
  std::string why;
  if (OpenKeyFile_(path, mode, made, why) != 0) return Fail_("invalid key - " + why);
  keyFileOwned_ = made;
  key_ = zynbShmKeyOf(keyFd_, zynb_shmdb::kProjectId);
  const int keyErrno = errno;
  close(keyFd_);
  keyFd_ = -1;
  if (key_ == -1) {
    errno = keyErrno;
    return Fail_(zynb_shm::ErrnoText("cannot get key"));
  }
  if (!made) {
    if (AttachAt_(path, zynb_shmdb::IsPublicName(name_) ? nullptr : &uid, size, why) != Found::kRecord) Fail_(why);
    return;
  }
  errno = ENOENT;
  Fail_(zynb_shm::ErrnoText("cannot access shared memory"));
}

zynbSHMDB::Found zynbSHMDB::AttachAt_(const std::string& path, const uid_t* owner, size_t size, std::string& why) {
  bool made = false;
  const int fd = zynbShmKeyOpen(path, zynbShmKeyRule{}, made, why);
  if (fd < 0) {
    if (errno == ENOENT) return Found::kNothing;
    // Another user's key file is mostly private to them: its name tells
    // whose it is where it cannot be opened.
    if (owner != nullptr) {
      const NameAt at = JudgeName(path, *owner);
      if (at.state == NameState::kAbsent) return Found::kNothing;
      if (at.state == NameState::kSquat) {
        why = "invalid key - " + at.why;
        return Found::kSquat;
      }
    }
    why = "invalid key - " + why;
    return Found::kRefused;
  }
  struct stat file {};
  const key_t key = fstat(fd, &file) == 0 ? zynbShmKeyOf(fd, zynb_shmdb::kProjectId) : -1;
  const int keyErrno = errno;
  close(fd);
  if (key == -1) {
    errno = keyErrno;
    why = zynb_shm::ErrnoText("cannot get key");
    return Found::kRefused;
  }
  if (owner != nullptr) {
    if (const NameAt at = JudgeName(path, *owner, &file); at.state != NameState::kOurs) {
      why = "invalid key - " + at.why;
      return Found::kSquat;
    }
  }
  keyPath_ = path;
  key_ = key;

  const int shmId = shmget(key, size, kIpcMode);
  if (shmId < 0) {
    why = zynb_shm::ErrnoText("cannot access shared memory");
    return Found::kNoRecord;
  }
  // Only a record of the key file's owner is used (zynbSHMDB.h).
  const zynbIpcAtKey found = zynbIpcJudgeKey(key, zynbIpcShape{size, true, 1, 0}, file.st_uid);
  if (found.state == zynbIpcState::kForeign || found.shmId != shmId) {
    why = zynbFmt("cannot access shared memory - key %#x of %s holds %s", static_cast<unsigned>(key), path.c_str(),
                  found.what.empty() ? "another segment now" : found.what.c_str());
    return Found::kNoRecord;
  }
  void* at = shmat(shmId, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    why = zynb_shm::ErrnoText("error attaching to shared memory");
    return Found::kNoRecord;
  }
  const int semId = semget(key, 1, kIpcMode);
  if (semId < 0 || semId != found.semId) {
    if (semId >= 0) errno = EIDRM;  // not the set judged: it was replaced meanwhile
    why = zynb_shm::ErrnoText("cannot get semaphore");
    shmdt(at);
    return Found::kNoRecord;
  }
  data_ = at;
  shmId_ = shmId;
  semId_ = semId;
  size_ = size;
  owner_ = false;
  ok_ = true;
  return Found::kRecord;
}
