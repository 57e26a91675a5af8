// What stands at a System V key, told apart by who made it.
//
// Keys come from ftok of a file or folder and keep 16 bits of its inode: on
// a machine shared with other users another program's segment or semaphore
// set may stand at a test's key by chance, at any moment. A test that asks
// what its code left at a key, or removes its objects there, asks these
// instead of shmget(key)/semget(key), so that such an object is never
// counted as the test's and never removed:
//
// - zynbIpcMadeAt(key, pid): the segment at `key` that process `pid`
//   created (its creator pid) and the semaphore set at `key` one of whose
//   semaphores `pid` last operated on or set; -1 for none. A set of this
//   user that nobody has operated on yet names no process: it is counted
//   too (another user's never is; a program of this user that leaves its
//   set untouched is the one it cannot tell apart).
// - zynbIpcPairAt(key, bytes, semaphores): a segment and set of this user
//   as the system pairs them (the merger slots, the registries): a segment
//   of `bytes` bytes whose first int is the id of the set of `semaphores`
//   semaphores at the same key; -1 for both when the key holds no such pair.
// - zynbIpcRemove(ids): removes the objects named (-1: none).
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>

struct zynbIpcIds {
  int shmId = -1;
  int semId = -1;
  bool Any() const { return shmId >= 0 || semId >= 0; }
};

namespace zynb_ipcat {

union SemArg {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

inline bool ShmStat(int shmId, shmid_ds& ds) { return shmId >= 0 && ::shmctl(shmId, IPC_STAT, &ds) == 0; }

inline bool SemStat(int semId, semid_ds& ds) {
  SemArg arg{};
  arg.buf = &ds;
  return semId >= 0 && ::semctl(semId, 0, IPC_STAT, arg) == 0;
}

}  // namespace zynb_ipcat

inline zynbIpcIds zynbIpcMadeAt(key_t key, pid_t pid) {
  zynbIpcIds ids;
  const int shmId = ::shmget(key, 0, 0);
  shmid_ds shm{};
  if (zynb_ipcat::ShmStat(shmId, shm) && shm.shm_cpid == pid) ids.shmId = shmId;
  const int semId = ::semget(key, 0, 0);
  semid_ds sem{};
  if (zynb_ipcat::SemStat(semId, sem)) {
    bool touched = false;
    for (unsigned long n = 0; n < static_cast<unsigned long>(sem.sem_nsems); ++n) {
      const int last = ::semctl(semId, static_cast<int>(n), GETPID);
      if (last == pid) ids.semId = semId;
      touched = touched || last > 0;
    }
    if (!touched && sem.sem_perm.cuid == ::geteuid()) ids.semId = semId;
  }
  return ids;
}

inline zynbIpcIds zynbIpcPairAt(key_t key, size_t bytes, int semaphores) {
  const int shmId = ::shmget(key, 0, 0);
  shmid_ds shm{};
  if (!zynb_ipcat::ShmStat(shmId, shm) || shm.shm_segsz != bytes || shm.shm_perm.uid != ::geteuid()) return {};
  void* at = ::shmat(shmId, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return {};
  int named = -1;
  std::memcpy(&named, at, sizeof named);
  ::shmdt(at);
  const int semId = ::semget(key, 0, 0);
  semid_ds sem{};
  if (semId != named || !zynb_ipcat::SemStat(semId, sem) || static_cast<unsigned long>(sem.sem_nsems) != static_cast<unsigned long>(semaphores) ||
      sem.sem_perm.uid != ::geteuid())
    return {};
  return {shmId, semId};
}

inline void zynbIpcRemove(const zynbIpcIds& ids) {
  if (ids.shmId >= 0) ::shmctl(ids.shmId, IPC_RMID, nullptr);
  if (ids.semId >= 0) ::semctl(ids.semId, 0, IPC_RMID);
}
