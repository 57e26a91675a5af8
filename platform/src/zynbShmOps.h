// Private helpers of the shared-memory registry (zynbSHM*.cpp): the System V
// semaphore operation tables, bounded semaphore waits and whole reads and
// writes on the report and dispatcher sockets.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zynb_shm {

// Semaphores of the registry set.
constexpr unsigned short kLockSem = 0;
constexpr unsigned short kAttachSem = 1;
constexpr unsigned short kFirstSlotSem = 2;
constexpr int kSlotFree = 2;
constexpr int kSemCount = 10;
// Semaphores of a buffer set.
constexpr unsigned short kWriteSem = 0;
constexpr unsigned short kReadSem = 1;

// Registry segment, 32-bit words.
constexpr int kRegSemWord = 0;
constexpr int kRegLastWord = 2;
constexpr int kRegCounterWord = 3;

constexpr short kUndo = SEM_UNDO;
constexpr short kNoWait = IPC_NOWAIT;
constexpr short kUndoNoWait = SEM_UNDO | IPC_NOWAIT;

// Buffer sets.
inline std::array<sembuf, 3> WriteLockOps(bool noWait) {
  const short flag = noWait ? kNoWait : 0;
  return {{{kReadSem, 0, flag}, {kWriteSem, 0, flag}, {kWriteSem, 1, kUndo}}};
}
inline std::array<sembuf, 1> WriteUnlockOps() { return {{{kWriteSem, -1, kUndoNoWait}}}; }
inline std::array<sembuf, 2> ReadLockOps() { return {{{kWriteSem, 0, kNoWait}, {kReadSem, 1, kUndo}}}; }
inline std::array<sembuf, 1> ReadUnlockOps() { return {{{kReadSem, -1, kUndoNoWait}}}; }

// Registry set.
inline std::array<sembuf, 2> RegistryLockOps(bool noWait) {
  return {{{kLockSem, 0, static_cast<short>(noWait ? kNoWait : 0)}, {kLockSem, 1, kUndo}}};
}
inline std::array<sembuf, 1> RegistryUnlockOps() { return {{{kLockSem, -1, kUndoNoWait}}}; }

// semctl's fourth argument: the caller defines it (see semctl(2)).
union SemArg {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

// semop with EINTR retried. `waitMs` bounds a blocking operation (-1: no
// bound); when the time runs out the result is -1 with errno EAGAIN, as for
// an operation that would block.
int SemOps(int semId, sembuf* ops, size_t count, int waitMs);

template <size_t N>
int SemOps(int semId, std::array<sembuf, N> ops, int waitMs = -1) {
  return SemOps(semId, ops.data(), N, waitMs);
}

// True for the errors of a semaphore set or segment that has been removed.
inline bool Removed(int err) { return err == EIDRM || err == EINVAL; }

// "<what> - <strerror(errno)>".
std::string ErrnoText(const char* what);

// Whole 4-byte words: zynbShmWordWrite and zynbShmWordRead (zynbSHM.h).
// Writes all `size` bytes: 0 or -1.
int WriteFull(int fd, const void* data, size_t size);
// Reads `size` bytes: the count read (fewer at end of file), -1 on error.
long ReadFull(int fd, void* data, size_t size);

}  // namespace zynb_shm
