// What stands at the System V key of a record this process is about to
// create: nothing, a record a previous owner of this user left behind, a
// record of this user still in use, or somebody else's object.
//
// Keys come from ftok of a file or folder and keep only 16 bits of its
// inode: on a shared machine another user's segment or semaphore set, or a
// live record of another object of this user, may stand at a key by chance.
// Such an object is never removed. A record is "left behind" - and may be
// removed by the next owner - only when every object at the key is provably
// one that a previous owner of this user made and nobody uses any more:
//
// - segment: owned and created by the record's user, of the record's size
//   (any size where the shape says so), no process attached, and its
//   creator process gone (a creator between shmget and shmat has none
//   attached yet, but still runs);
// - semaphore set: owned and created by the record's user, of the record's
//   number of semaphores, its first `busy` semaphores at 0 (a lock held or a
//   count of users kept with SEM_UNDO drops to 0 when its holders die); a
//   set without a segment beside it must also have been operated on, last
//   by a process that is gone (a creator between semget and shmget has
//   not operated on it yet, or still runs).
//
// Everything else is "in use" (this user's object of the record's shape that
// a live process holds) or "foreign" (another user's, another shape, or not
// readable), and is described for a log line or a refusal, e.g. "shared
// memory of another user (owner nobody, uid 65534, mode 0600, 16 bytes)" or
// "semaphore set in use (owner root, uid 0, mode 0666, 1 semaphore; semaphore
// 0 is 1)".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// The shape of a record's objects.
struct zynbIpcShape {
  size_t bytes = 0;     // the segment's size
  bool anySize = false;  // a segment of any size counts as the record's
  int semaphores = 1;   // semaphores in the set
  int busy = 1;         // the first `busy` semaphores are 0 while nobody uses the record
};

enum class zynbIpcState { kFree, kLeftBehind, kInUse, kForeign };

struct zynbIpcAtKey {
  zynbIpcState state = zynbIpcState::kFree;
  int shmId = -1;    // the segment at the key, -1 none
  int semId = -1;    // the semaphore set at the key, -1 none
  std::string what;  // what stands there (empty when free)
};

// Looks at both objects at `key` (without using or changing them) as those
// of a record of user `owner` (the effective user when this process creates
// the record, the key file's owner when it attaches to one); the worst of
// the two decides: foreign, then in use, then left behind.
zynbIpcAtKey zynbIpcJudgeKey(key_t key, const zynbIpcShape& shape, uid_t owner);

// Removes the objects of a judgement that found a record left behind, by
// the ids judged; 0, or -1 when something else was judged.
int zynbIpcRemoveLeftBehind(const zynbIpcAtKey& found);

// "owner <name>, uid <uid>, mode <mode>" of a System V object, for a
// refusal that names what stands at a key; the name is left out when the
// user database does not know the uid.
std::string zynbIpcOwnerText(uid_t uid, unsigned mode);

// The words of the row of System V table `table` (/proc/sysvipc/shm or
// /proc/sysvipc/sem: a heading, then one object per line) whose column
// `column` holds `value`; empty when there is none or the table cannot be
// read. It describes an object whose status this user may not read.
std::vector<std::string> zynbSysvRow(const char* table, size_t column, long long value);
