// Checks of the objects at a merger slot's key: size and owner of the
// segment and of the semaphore set, and their description in a refusal.
#include "zyndcsMrgSlotCheck.h"

#include <pwd.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "zynb/zynbStr.h"

namespace {

// "owner <name>, uid <uid>, mode <mode>"; the name is left out when the
// user database does not know the uid.
std::string MrgSlotOwnerText(uid_t uid, unsigned mode) {
  std::array<char, 1024> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  std::string text = "owner ";
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    text += std::string(found->pw_name) + ", ";
  return text + zynbFmt("uid %u, mode %04o", static_cast<unsigned>(uid), mode & 0777U);
}

}  // namespace

std::string zyndcsMrgUnusable(int index, int key, const std::string& why) {
  return zynbFmt("merger %d slot (key %#x) not usable - %s", index + 1, static_cast<unsigned>(key), why.c_str());
}

std::string zyndcsMrgSegmentOwner(int key) {
  // key shmid perms size cpid lpid nattch uid ...
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream row(line);
    long long rowKey = 0;
    long long id = 0;
    unsigned mode = 0;
    unsigned long long size = 0;
    long long cpid = 0;
    long long lpid = 0;
    long long attached = 0;
    unsigned uid = 0;
    if (!(row >> rowKey >> id >> std::oct >> mode >> std::dec >> size >> cpid >> lpid >> attached >> uid)) continue;
    if (static_cast<int>(rowKey) != key) continue;
    return zynbFmt(" (%s, %llu bytes)", MrgSlotOwnerText(uid, mode).c_str(), size);
  }
  return std::string();
}

std::string zyndcsMrgSetOwner(int semId) {
  // key semid perms nsems uid ...
  std::ifstream table("/proc/sysvipc/sem");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream row(line);
    long long rowKey = 0;
    long long id = 0;
    unsigned mode = 0;
    unsigned long long count = 0;
    unsigned uid = 0;
    if (!(row >> rowKey >> id >> std::oct >> mode >> std::dec >> count >> uid)) continue;
    if (id != semId) continue;
    return zynbFmt(" (%s, %llu semaphores)", MrgSlotOwnerText(uid, mode).c_str(), count);
  }
  return std::string();
}

std::string zyndcsMrgSegmentFault(int key, int shmId, size_t slotSize) {
  shmid_ds info{};
  if (::shmctl(shmId, IPC_STAT, &info) != 0) {
    const std::string reason = std::strerror(errno);
    return "shared memory: " + reason + zyndcsMrgSegmentOwner(key);
  }
  const std::string owner = MrgSlotOwnerText(info.shm_perm.uid, info.shm_perm.mode);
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
  const std::string owner = MrgSlotOwnerText(info.sem_perm.uid, info.sem_perm.mode);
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
