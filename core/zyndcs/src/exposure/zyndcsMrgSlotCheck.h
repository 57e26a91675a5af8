// Whether what stands at a merger slot's key is a slot of this user. The
// keys come from ftok of a directory and keep 16 bits of its inode: on a
// shared machine another program's segment or semaphore set may stand at
// one by chance. Such an object is never written, never removed and never
// read as a slot; the refusal names the key and what was found there, so
// that the user can see whose it is.
#pragma once

#include <string>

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

// What is wrong with the semaphore set at `key`: "" when none stands there
// or it is a slot's set of this user (zyndcsMrgSetFault).
std::string zyndcsMrgSetAtKeyFault(int key);

// " (owner <name>, uid <uid>, mode <mode>, <size> bytes)" of the segment at
// `key` from the system's table of segments, or "" when it cannot be read
// or holds none.
std::string zyndcsMrgSegmentOwner(int key);

// " (owner <name>, uid <uid>, mode <mode>, <n> semaphores)" of the set with
// id `semId` from the system's table of sets, or "".
std::string zyndcsMrgSetOwner(int semId);
