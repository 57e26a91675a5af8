// A fresh temporary folder at whose System V keys nothing stands.
//
// A server takes IPC keys from folders and files: the merger slots from
// ftok(HOME, 110..113), key files with project 31. A key keeps only 16 bits
// of the inode, so on a machine shared with other users a segment or
// semaphore set of somebody else may already stand at the keys of a folder
// a test has just made - the more so as a file system hands a freed inode
// to the next folder made, with the keys of the folder removed just before.
// The server refuses such an object rightly ("not usable - shared memory of
// another user"); a test must not have chosen that folder. Fixtures that
// give a server a HOME (or another folder its keys derive from) make it
// here:
//
// - zynbKeysFree(dir): no segment and no set of any user stands at
//   ftok(dir, p) for p in 31, 110..113;
// - zynbMakeKeyFreeDir(pattern, error): mkdtemp(pattern) ("...XXXXXX")
//   until the folder's keys are free; a folder refused is removed only
//   after the good one is made, so that its inode (and keys) cannot come
//   straight back. The folder's path, or "" with `error` set.
//
// Another user's object may still come to such a key later (the check and
// the server's start are not one step): a chance the test runs with, as
// any program on such a machine.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

// The projects of the keys a folder gives a server: key files, merger slots.
inline constexpr std::array<int, 5> kZynbKeyProjects{31, 110, 111, 112, 113};

// True when nothing of any user stands at the keys of `dir`. Whatever
// stands at a key is seen, also without the right to use it (EACCES).
inline bool zynbKeysFree(const std::string& dir) {
  for (const int project : kZynbKeyProjects) {
    const key_t key = ::ftok(dir.c_str(), project);
    if (key == -1) return false;
    if (::shmget(key, 0, 0) >= 0 || errno != ENOENT) return false;
    if (::semget(key, 0, 0) >= 0 || errno != ENOENT) return false;
  }
  return true;
}

inline std::string zynbMakeKeyFreeDir(const std::string& pattern, std::string& error) {
  // A refused folder is held until the end, so each try takes another inode;
  // a load that just freed hundreds of folders with objects at their keys
  // costs hundreds of tries.
  constexpr int kTries = 1000;
  std::vector<std::string> refused;
  std::string made;
  for (int i = 0; i < kTries && made.empty(); ++i) {
    std::string path = pattern;
    if (::mkdtemp(path.data()) == nullptr) {
      error = "cannot create " + pattern + " - " + std::strerror(errno);
      break;
    }
    if (zynbKeysFree(path))
      made = path;
    else
      refused.push_back(path);
  }
  for (const std::string& path : refused) ::rmdir(path.c_str());
  if (made.empty() && error.empty())
    error = "no folder " + pattern + " with free IPC keys in " + std::to_string(kTries) + " tries";
  return made;
}
