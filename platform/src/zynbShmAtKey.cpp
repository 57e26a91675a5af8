// What stands at a record's System V key (zynbShmAtKey.h): the segment and
// the semaphore set there judged by owner, creator, shape and use, and
// described from their status, or from the system's tables in /proc when
// this user may not read their status.
#include "zynb/zynbShmAtKey.h"

#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zynb/zynbChildren.h"
#include "zynb/zynbStr.h"

namespace {

// Decides what a System V key holds at the moment and whether it may be removed. zynbIpcJudgeKey
// looks up the segment and the semaphore set, has each judged separately, and merges the verdicts
// into one state, one text and the ids still present. Both judges go from identity to use: another
// owner, creator or shape makes the object foreign, then signs of use make it in use, and what
// passes all of that is left behind. zynbIpcRemoveLeftBehind acts on the merged result in that
// last state only.
union AtKeySemArg {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

struct AtKeyVerdict {
  zynbIpcState state = zynbIpcState::kFree;
  std::string what;
};

// Permissions in the /proc tables are octal digits: "600" read with base 8 is 384, which
// zynbIpcOwnerText prints as 0600 again.
unsigned AtKeyNumber(const std::string& word, int base = 10) {
  return static_cast<unsigned>(std::strtoul(word.c_str(), nullptr, base));
}

// A process that still runs (a zombie no longer does: it has let go of its
// segments and its semaphore adjustments). Another user's process counts.
bool AtKeyAlive(pid_t pid) {
  // kill with pid 0 or a negative pid addresses process groups, so such values must be turned away
  // first. Signal 0 delivers nothing and only tests existence, and EPERM still proves that the
  // process exists.
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  return !zynbIsZombie(pid);
}

// An object that vanished between the lookup and its status is no longer
// there; any other failure to read it makes it somebody else's.
bool Vanished(int err) { return err == EINVAL || err == EIDRM; }

AtKeyVerdict JudgeSegment(int shmId, const zynbIpcShape& shape, uid_t owner) {
  shmid_ds ds{};
  if (::shmctl(shmId, IPC_STAT, &ds) != 0) {
    const int err = errno;
    if (Vanished(err)) return {};
    // key shmid perms size cpid lpid nattch uid gid cuid ...
    const std::vector<std::string> row = zynbSysvRow("/proc/sysvipc/shm", 1, shmId);
    std::string detail;
    if (row.size() > 7)
      detail = zynbFmt(" (%s, %s bytes)", zynbIpcOwnerText(AtKeyNumber(row[7]), AtKeyNumber(row[2], 8)).c_str(),
                       row[3].c_str());
    return {zynbIpcState::kForeign, "shared memory not readable - " + std::string(std::strerror(err)) + detail};
  }
  std::string detail = zynbIpcOwnerText(ds.shm_perm.uid, ds.shm_perm.mode) +
                       zynbFmt(", %zu bytes", static_cast<size_t>(ds.shm_segsz));
  if (ds.shm_perm.cuid != ds.shm_perm.uid) detail += zynbFmt(", made by uid %u", static_cast<unsigned>(ds.shm_perm.cuid));
  // IPC_SET can change the owner but not the creator, so both must match.
  if (ds.shm_perm.uid != owner || ds.shm_perm.cuid != owner)
    return {zynbIpcState::kForeign, "shared memory of another user (" + detail + ")"};
  if (!shape.anySize && ds.shm_segsz != shape.bytes)
    return {zynbIpcState::kForeign, "shared memory of another size (" + detail + zynbFmt("; the record has %zu)", shape.bytes)};
  if (ds.shm_nattch > 0)
    return {zynbIpcState::kInUse,
            "shared memory in use (" + detail + zynbFmt("; %lu attached)", static_cast<unsigned long>(ds.shm_nattch))};
  // Having no attachments is not enough: a living creator may not have attached yet, so the
  // segment still counts as in use.
  if (AtKeyAlive(ds.shm_cpid))
    return {zynbIpcState::kInUse,
            "shared memory in use (" + detail + zynbFmt("; its creator, pid %d, runs)", static_cast<int>(ds.shm_cpid))};
  return {zynbIpcState::kLeftBehind, "shared memory left behind (" + detail + ")"};
}

// The first shape.busy semaphores must read 0 for the set to count as idle. With `alone`, when
// there is no segment whose use could be judged, the set's own history must show disuse too: it
// has been operated on, and no process that last used a semaphore still runs.
AtKeyVerdict JudgeSet(int semId, const zynbIpcShape& shape, uid_t owner, bool alone) {
  semid_ds ds{};
  AtKeySemArg arg{};
  arg.buf = &ds;
  if (::semctl(semId, 0, IPC_STAT, arg) != 0) {
    const int err = errno;
    if (Vanished(err)) return {};
    // key semid perms nsems uid gid cuid ...
    const std::vector<std::string> row = zynbSysvRow("/proc/sysvipc/sem", 1, semId);
    std::string detail;
    if (row.size() > 4)
      detail = zynbFmt(" (%s, %s semaphores)", zynbIpcOwnerText(AtKeyNumber(row[4]), AtKeyNumber(row[2], 8)).c_str(),
                       row[3].c_str());
    return {zynbIpcState::kForeign, "semaphore set not readable - " + std::string(std::strerror(err)) + detail};
  }
  const auto count = static_cast<unsigned long>(ds.sem_nsems);
  std::string detail = zynbIpcOwnerText(ds.sem_perm.uid, ds.sem_perm.mode) +
                       zynbFmt(", %lu semaphore%s", count, count == 1 ? "" : "s");
  if (ds.sem_perm.cuid != ds.sem_perm.uid) detail += zynbFmt(", made by uid %u", static_cast<unsigned>(ds.sem_perm.cuid));
  if (ds.sem_perm.uid != owner || ds.sem_perm.cuid != owner)
    return {zynbIpcState::kForeign, "semaphore set of another user (" + detail + ")"};
  if (count != static_cast<unsigned long>(shape.semaphores))
    return {zynbIpcState::kForeign,
            "semaphore set of another size (" + detail + zynbFmt("; the record has %d)", shape.semaphores)};
  for (int n = 0; n < shape.busy; ++n) {
    const int value = ::semctl(semId, n, GETVAL);
    if (value < 0 && Vanished(errno)) return {};
    // A read that fails for a reason other than removal leaves -1 here, so it counts as in use
    // rather than idle.
    if (value != 0)
      return {zynbIpcState::kInUse, "semaphore set in use (" + detail + zynbFmt("; semaphore %d is %d)", n, value)};
  }
  if (alone) {
    // sem_otime stays 0 until the first semop, so 0 may mean a set that its maker is still
    // preparing.
    if (ds.sem_otime == 0)
      return {zynbIpcState::kInUse, "semaphore set in use (" + detail + "; not operated on yet)"};
    for (int n = 0; n < shape.semaphores; ++n) {
      const int last = ::semctl(semId, n, GETPID);
      if (AtKeyAlive(last))
        return {zynbIpcState::kInUse, "semaphore set in use (" + detail + zynbFmt("; last used by pid %d, which runs)", last)};
    }
  }
  return {zynbIpcState::kLeftBehind, "semaphore set left behind (" + detail + ")"};
}

}  // namespace

zynbIpcAtKey zynbIpcJudgeKey(key_t key, const zynbIpcShape& shape, uid_t owner) {
  zynbIpcAtKey found;
  // Flags 0 ask for no permission: an object of any owner is found, then
  // only looked at.
  const int shmId = ::shmget(key, 0, 0);
  const int shmErr = errno;
  const int semId = ::semget(key, 0, 0);
  const int semErr = errno;
  std::vector<AtKeyVerdict> verdicts;
  if (shmId >= 0) {
    verdicts.push_back(JudgeSegment(shmId, shape, owner));
    // A segment that vanished keeps its id out of the result, and the set below is then judged as
    // standing alone.
    if (verdicts.back().state != zynbIpcState::kFree) found.shmId = shmId;
  } else if (shmErr != ENOENT) {
    verdicts.push_back({zynbIpcState::kForeign, "shared memory not readable - " + std::string(std::strerror(shmErr))});
  }
  if (semId >= 0) {
    verdicts.push_back(JudgeSet(semId, shape, owner, found.shmId < 0));
    if (verdicts.back().state != zynbIpcState::kFree) found.semId = semId;
  } else if (semErr != ENOENT) {
    verdicts.push_back({zynbIpcState::kForeign, "semaphore set not readable - " + std::string(std::strerror(semErr))});
  }
  for (const AtKeyVerdict& verdict : verdicts) {
    if (verdict.state == zynbIpcState::kFree) continue;
    // The greater enumerator wins, so the merged state depends on the declaration order of
    // zynbIpcState.
    found.state = std::max(found.state, verdict.state);
    found.what += (found.what.empty() ? "" : " and ") + verdict.what;
  }
  return found;
}

// Takes the result of zynbIpcJudgeKey; any state but left behind, free included, gives -1 with
// nothing removed. Negative ids are skipped, so a key that holds only a segment or only a set
// works too.
int zynbIpcRemoveLeftBehind(const zynbIpcAtKey& found) {
  if (found.state != zynbIpcState::kLeftBehind) return -1;
  if (found.semId >= 0) ::semctl(found.semId, 0, IPC_RMID);
  if (found.shmId >= 0) ::shmctl(found.shmId, IPC_RMID, nullptr);
  return 0;
}

// The name is added only if the lookup succeeds within the 1024-byte buffer; otherwise the uid
// stands alone. The mask keeps just the permission bits: 01600 prints as 0600.
std::string zynbIpcOwnerText(uid_t uid, unsigned mode) {
  std::array<char, 1024> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  std::string text = "owner ";
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    text += std::string(found->pw_name) + ", ";
  return text + zynbFmt("uid %u, mode %04o", static_cast<unsigned>(uid), mode & 0777U);
}

// Gives the first row whose `column` equals `value`, or an empty one when none matches or the
// table cannot be opened. Only that column is sure to exist, so callers check the size before
// using later ones.
std::vector<std::string> zynbSysvRow(const char* table, size_t column, long long value) {
  std::ifstream rows(table);
  std::string line;
  std::getline(rows, line);  // the heading
  while (std::getline(rows, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    if (row.size() > column && std::strtoll(row[column].c_str(), nullptr, 10) == value) return row;
  }
  return {};
}
