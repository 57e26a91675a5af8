// Whether what stands at a merger slot's key is a slot of this user. The
// keys come from ftok of a directory and keep 16 bits of its inode: on a
// shared machine another program's segment or semaphore set may stand at
// one by chance. Such an object is never written, never removed and never
// read as a slot; the refusal names the key and what was found there, so
// that the user can see whose it is.
//
// A slot is both objects: a segment of this user without a set beside it,
// or a set without a segment, is somebody's half-made or half-removed slot
// and is no more ours than another user's. Only one such half is taken for
// a moment of our own processes: a segment whose creator still runs (the
// slot's maker makes the segment first, then the set) and a set held locked
// by a process that still runs (a slot is removed under its lock, the
// segment first) are looked at again until the other half comes or both
// are gone, within zyndcsMrgHalfWaitUs.
//
// A half that one of the server's own slot makers left behind is the
// exception: zyndcsMrgHalfIsOurs tells it, and the roads that remove slots
// (the server's reset and end, the relay's and the merge process's end, the
// watchdog's clean-up) remove it, so that the next maker can make the slot
// whole again instead of meeting it for ever.
#pragma once

#include <string>
#include <vector>

// "merger <index + 1> slot (key <key>) not usable - <why>".
std::string zyndcsMrgUnusable(int index, int key, const std::string& why);

// Empty when the segment `shmId` is a slot of this user (the slot's size,
// owned by the effective user); otherwise what is wrong with it, e.g.
// "shared memory of another size: 16 bytes, a slot has 664 (owner root,
// uid 0, mode 0600)". A segment that cannot be inspected is described from
// the system's table of segments when that can be read.
std::string zyndcsMrgSegmentFault(int key, int shmId, size_t slotSize);

// The same for the semaphore set `semId` (owned by the effective user, one
// semaphore), e.g. "semaphore set of another user: owner nobody, uid
// 65534, mode 0600" or "semaphore set of another size: 3 semaphores, a slot
// has 1 (owner ...)". A set that cannot be inspected is described from the
// system's table of sets when that can be read.
std::string zyndcsMrgSetFault(int semId);

// How long a half slot of a process that still runs is waited for: a slot's
// maker and remover need two system calls, a loaded machine may take its
// time between them.
constexpr long long zyndcsMrgHalfWaitUs = 1000000;

// What stands at a slot's key, as zyndcsMrgLookAtKey found it.
struct zyndcsMrgAtKey {
  int shmId = -1;     // the segment at the key, -1: none
  int semId = -1;     // the semaphore set at the key, -1: none
  std::string fault;  // why the key holds no slot of this user; "" when it
                      // holds one (both ids) or nothing (neither)
};

// Looks at the segment and the set at `key`: another user's or another
// shape, or one of them alone, gives the fault, e.g. "semaphore set without
// shared memory: owner zyn, uid 1000, mode 0600" or "shared memory without a
// semaphore set: owner zyn, uid 1000, mode 0600". Waits (virtual time) while
// a half slot belongs to a process that runs, as said above.
zyndcsMrgAtKey zyndcsMrgLookAtKey(int key, size_t slotSize);

// " (owner <name>, uid <uid>, mode <mode>, <size> bytes)" of the segment at
// `key` from the system's table of segments, or "" when it cannot be read
// or holds none.
std::string zyndcsMrgSegmentOwner(int key);

// " (owner <name>, uid <uid>, mode <mode>, <n> semaphores)" of the set with
// id `semId` from the system's table of sets, or "".
std::string zyndcsMrgSetOwner(int semId);

// Whether `found` is a half slot that the caller's own slot makers left: a
// segment or a set alone at the key, both owner and creator the effective
// user and of a slot's shape, whose maker is one of `makers` (the relays
// and merge processes the caller's server started, or the caller itself)
// and is this process or no longer runs. The maker of a segment is its
// creator. A set names no creator: its maker is the last process that
// operated on it - every slot maker takes a new set's lock the moment it
// made it, and every user of a slot takes that lock, so a set of ours
// names one of our processes; one nobody operated on (no pid) was made by
// something that never used it as a slot's lock, and is not ours. A maker
// that still runs (other than this process) may be making or removing the
// slot this moment: its half is left to it. A half of a process that is
// not named - another program's, also one of this user that has ended -
// stays, whoever asks.
bool zyndcsMrgHalfIsOurs(const zyndcsMrgAtKey& found, size_t slotSize, const std::vector<int>& makers);

// Looks once at `key` and removes what stands there when it is a half slot
// of ours (zyndcsMrgHalfIsOurs); anything else stays. True when removed.
bool zyndcsMrgRemoveOurHalf(int key, size_t slotSize, const std::vector<int>& makers);
