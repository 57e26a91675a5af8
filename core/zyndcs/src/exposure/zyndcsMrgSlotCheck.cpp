// Checks of the objects at a merger slot's key: size and owner of the
// segment and of the semaphore set, and their description in a refusal.
#include "zyndcsMrgSlotCheck.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zynb/zynbChildren.h"
#include "zynb/zynbShmAtKey.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr long long kHalfLookUs = 10000;

unsigned Number(const std::string& word, int base = 10) {
  return static_cast<unsigned>(std::strtoul(word.c_str(), nullptr, base));
}

// A process that still runs (a zombie has let go of its segments and its
// semaphore adjustments). Another user's process counts.
bool SlotHalfOwnerRuns(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  return !zynbIsZombie(pid);
}

// A segment alone that its creator, still running, is about to give a set.
bool SegmentBeingMade(int shmId) {
  shmid_ds info{};
  return ::shmctl(shmId, IPC_STAT, &info) == 0 && SlotHalfOwnerRuns(info.shm_cpid);
}

// A set alone held locked by a process that still runs: its slot's segment
// was just removed, the set follows.
bool SetBeingRemoved(int semId) {
  return ::semctl(semId, 0, GETVAL) > 0 && SlotHalfOwnerRuns(::semctl(semId, 0, GETPID));
}

std::string SegmentAloneText(int shmId) {
  shmid_ds info{};
  if (::shmctl(shmId, IPC_STAT, &info) != 0) return "shared memory without a semaphore set";
  return "shared memory without a semaphore set: " + zynbIpcOwnerText(info.shm_perm.uid, info.shm_perm.mode);
}

std::string SetAloneText(int semId) {
  semid_ds info{};
  if (::semctl(semId, 0, IPC_STAT, &info) != 0) return "semaphore set without shared memory";
  return "semaphore set without shared memory: " + zynbIpcOwnerText(info.sem_perm.uid, info.sem_perm.mode);
}

// One look: the ids at `key` and, for anything that is not a slot's object
// of this user, the fault.
zyndcsMrgAtKey LookOnceAtKey(int key, size_t slotSize) {
  zyndcsMrgAtKey found;
  // Flags 0 ask for no permission: an object of any owner is found, and
  // then judged by its owner and shape, never used. The set first: a slot
  // is made segment first, so a segment found after no set is no slot
  // that lost its set.
  found.semId = ::semget(key, 0, 0);
  const int semError = errno;
  found.shmId = ::shmget(key, 0, 0);
  const int shmError = errno;
  if (found.shmId >= 0)
    found.fault = zyndcsMrgSegmentFault(key, found.shmId, slotSize);
  else if (shmError != ENOENT)
    found.fault = "shared memory: " + std::string(std::strerror(shmError)) + zyndcsMrgSegmentOwner(key);
  if (!found.fault.empty()) return found;
  if (found.semId >= 0)
    found.fault = zyndcsMrgSetFault(found.semId);
  else if (semError != ENOENT)
    found.fault = "semaphore set: " + std::string(std::strerror(semError));
  return found;
}

}  // namespace

std::string zyndcsMrgUnusable(int index, int key, const std::string& why) {
  return zynbFmt("merger %d slot (key %#x) not usable - %s", index + 1, static_cast<unsigned>(key), why.c_str());
}

std::string zyndcsMrgSegmentOwner(int key) {
  // key shmid perms size cpid lpid nattch uid ...
  const std::vector<std::string> row = zynbSysvRow("/proc/sysvipc/shm", 0, key);
  if (row.size() < 8) return std::string();
  return zynbFmt(" (%s, %s bytes)", zynbIpcOwnerText(Number(row[7]), Number(row[2], 8)).c_str(), row[3].c_str());
}

std::string zyndcsMrgSetOwner(int semId) {
  // key semid perms nsems uid ...
  const std::vector<std::string> row = zynbSysvRow("/proc/sysvipc/sem", 1, semId);
  if (row.size() < 5) return std::string();
  return zynbFmt(" (%s, %s semaphores)", zynbIpcOwnerText(Number(row[4]), Number(row[2], 8)).c_str(),
                 row[3].c_str());
}

std::string zyndcsMrgSegmentFault(int key, int shmId, size_t slotSize) {
  shmid_ds info{};
  if (::shmctl(shmId, IPC_STAT, &info) != 0) {
    const std::string reason = std::strerror(errno);
    return "shared memory: " + reason + zyndcsMrgSegmentOwner(key);
  }
  const std::string owner = zynbIpcOwnerText(info.shm_perm.uid, info.shm_perm.mode);
  if (info.shm_segsz != slotSize)
    return zynbFmt("shared memory of another size: %zu bytes, a slot has %zu (%s)", static_cast<size_t>(info.shm_segsz),
                   slotSize, owner.c_str());
  if (info.shm_perm.uid != ::geteuid()) return "shared memory of another user: " + owner;
  return std::string();
}

std::string zyndcsMrgSetFault(int semId) {
  semid_ds info{};
  if (::semctl(semId, 0, IPC_STAT, &info) != 0) {
    const std::string reason = std::strerror(errno);
    return "semaphore set: " + reason + zyndcsMrgSetOwner(semId);
  }
  const std::string owner = zynbIpcOwnerText(info.sem_perm.uid, info.sem_perm.mode);
  if (info.sem_perm.uid != ::geteuid()) return "semaphore set of another user: " + owner;
  if (info.sem_nsems != 1)
    return zynbFmt("semaphore set of another size: %lu semaphores, a slot has 1 (%s)",
                   static_cast<unsigned long>(info.sem_nsems), owner.c_str());
  return std::string();
}

bool zyndcsMrgHalfIsOurs(const zyndcsMrgAtKey& found, size_t slotSize, const std::vector<int>& makers) {
  if ((found.shmId >= 0) == (found.semId >= 0)) return false;  // a whole slot or nothing: no half
  const uid_t me = ::geteuid();
  pid_t maker = 0;
  if (found.shmId >= 0) {
    shmid_ds info{};
    if (::shmctl(found.shmId, IPC_STAT, &info) != 0) return false;
    if (info.shm_perm.uid != me || info.shm_perm.cuid != me || info.shm_segsz != slotSize) return false;
    maker = info.shm_cpid;
  } else {
    semid_ds info{};
    if (::semctl(found.semId, 0, IPC_STAT, &info) != 0) return false;
    if (info.sem_perm.uid != me || info.sem_perm.cuid != me || info.sem_nsems != 1) return false;
    maker = ::semctl(found.semId, 0, GETPID);
  }
  if (maker <= 0) return false;
  bool known = false;
  for (const int pid : makers) known = known || pid == maker;
  return known && (maker == ::getpid() || !SlotHalfOwnerRuns(maker));
}

bool zyndcsMrgRemoveOurHalf(int key, size_t slotSize, const std::vector<int>& makers) {
  if (key == -1) return false;
  zyndcsMrgAtKey found;
  found.semId = ::semget(key, 0, 0);
  found.shmId = ::shmget(key, 0, 0);
  if (!zyndcsMrgHalfIsOurs(found, slotSize, makers)) return false;
  if (found.shmId >= 0) return ::shmctl(found.shmId, IPC_RMID, nullptr) == 0;
  return ::semctl(found.semId, 0, IPC_RMID) == 0;
}

zyndcsMrgAtKey zyndcsMrgLookAtKey(int key, size_t slotSize) {
  zyndcsMrgAtKey found = LookOnceAtKey(key, slotSize);
  for (long long waited = 0;; waited += kHalfLookUs) {
    const bool segmentAlone = found.shmId >= 0 && found.semId < 0;
    const bool setAlone = found.semId >= 0 && found.shmId < 0;
    if (found.fault.empty() && !segmentAlone && !setAlone) return found;
    // A fault or a half counts once a second look finds the same objects:
    // between two looks a slot may have been made or removed, and an
    // object that vanished under its status is no fault.
    const zyndcsMrgAtKey again = LookOnceAtKey(key, slotSize);
    const bool same = again.shmId == found.shmId && again.semId == found.semId;
    found = again;
    if (!same && waited < zyndcsMrgHalfWaitUs) continue;
    if (!found.fault.empty() || (found.shmId >= 0) == (found.semId >= 0)) return found;
    // One half: our own slot being made or removed this moment, or what
    // somebody left (a maker or remover that died between its two steps,
    // another program's half-made slot).
    const bool moving = found.semId < 0 ? SegmentBeingMade(found.shmId) : SetBeingRemoved(found.semId);
    if (!moving || waited >= zyndcsMrgHalfWaitUs) {
      found.fault = found.semId < 0 ? SegmentAloneText(found.shmId) : SetAloneText(found.semId);
      return found;
    }
    zynbMicroSleep(-1, kHalfLookUs);
    found = LookOnceAtKey(key, slotSize);
  }
}
