// Checks of the objects at a merger slot's key: size and owner of the
// segment and of the semaphore set, and their description in a refusal.
#include "zyndcsMrgSlotCheck.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zynb/zynbShmAtKey.h"
#include "zynb/zynbStr.h"

namespace {

unsigned Number(const std::string& word, int base = 10) {
  return static_cast<unsigned>(std::strtoul(word.c_str(), nullptr, base));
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

std::string zyndcsMrgSetAtKeyFault(int key) {
  // Flags 0 ask for no permission: a set of any owner is found, and then
  // judged by its owner and size, never used.
  const int semId = ::semget(key, 0, 0);
  if (semId < 0) return std::string();
  return zyndcsMrgSetFault(semId);
}
