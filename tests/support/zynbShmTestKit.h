// Shared-memory registry and frame-export tests: unique registry names per
// test, a look at the System V objects behind a name, a minimal frame buffer
// as an exporter makes it, and a clean-up that removes whatever a failed
// test left under its names.
#pragma once

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbSHM.h"
#include "zynb/zynbShmHeader.h"
#include "zynb/zynbStr.h"
#include "zynbIpcAtKey.h"

namespace zynb_shmkit {

union SemArg {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

// A registry name no other test (or test process) uses.
inline std::string UniqueName(const std::string& tag) {
  static int counter = 0;
  // zynbFmt, not `"x" + std::to_string(n)`: GCC 12 at -O3 reports a false
  // -Wrestrict overlap in that operator's inlined string insert.
  return zynbFmt("t%dx%d", static_cast<int>(getpid()), ++counter) + tag;
}

inline key_t KeyOf(const std::string& name) { return ftok(zynbShmKeyFile(name).c_str(), 31); }

// A registry's segment and semaphore set (zynbSHM.h: the lock, the attach
// count and the subscriber slots).
constexpr size_t kRegistryBytes = zynbSHM::kRegistrySize;
constexpr int kRegistrySemaphores = 2 + zynbSHM::kSlots;

inline bool ShmExists(int id) {
  shmid_ds ds{};
  return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0;
}

inline bool SemExists(int id) {
  semid_ds ds{};
  SemArg arg{};
  arg.buf = &ds;
  return id >= 0 && semctl(id, 0, IPC_STAT, arg) == 0;
}

inline int SemValue(int semId, int sem) { return semctl(semId, sem, GETVAL); }

inline int ShmMode(int id) {
  shmid_ds ds{};
  return shmctl(id, IPC_STAT, &ds) == 0 ? (ds.shm_perm.mode & 0777) : -1;
}

inline int SemMode(int id) {
  semid_ds ds{};
  SemArg arg{};
  arg.buf = &ds;
  return semctl(id, 0, IPC_STAT, arg) == 0 ? (ds.sem_perm.mode & 0777) : -1;
}

// The registry's four words (semaphore set, 0, last buffer, counter).
inline std::vector<int32_t> RegistryWords(int regShmId) {
  std::vector<int32_t> words(4, 0);
  void* at = shmat(regShmId, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return {};
  std::memcpy(words.data(), at, 16);
  shmdt(at);
  return words;
}

// Polls `done` until it holds or ten seconds have passed (a wait for another
// process or thread, never a measurement).
inline bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// One frame buffer as an exporter makes it: a segment with the header and
// the pixels, and its two-semaphore set, write-locked through `registry`.
class Buffer {
 public:
  Buffer(zynbSHM& registry, size_t bytes) : registry_(registry) {
    shmId = shmget(IPC_PRIVATE, kShmHeaderSize + bytes, IPC_CREAT | 0600);
    semId = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    if (shmId < 0 || semId < 0) return;
    base = static_cast<uint8_t*>(shmat(shmId, nullptr, 0));
    zynb_shmhdr_t header;
    header.semId = semId;
    std::memcpy(base, &header, sizeof header);
    locked = registry_.BufferLock(semId, -1) == zynbSHM::kLocked;
  }
  ~Buffer() {
    if (base != nullptr) shmdt(base);
    if (shmId >= 0) shmctl(shmId, IPC_RMID, nullptr);
    if (semId >= 0) semctl(semId, 0, IPC_RMID);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Writes a frame of 16-bit pixels `value`, value + 1, ... and announces it.
  int Publish(int nx, int ny, uint16_t value) {
    zynb_shmhdr_t header;
    std::memcpy(&header, base, sizeof header);
    header.bitpix = 16;
    header.nx = nx;
    header.ny = ny;
    header.publication = static_cast<int32_t>(registry_.Counter() + 1);
    std::memcpy(base, &header, sizeof header);
    for (int i = 0; i < nx * ny; ++i) {
      const auto pixel = static_cast<uint16_t>(value + i);
      std::memcpy(base + kShmHeaderSize + 2 * i, &pixel, 2);
    }
    if (locked && registry_.BufferUnlock(semId) != 0) return -1;
    locked = false;
    return registry_.Announce(shmId);
  }
  // Takes the buffer back (waits at most `waitMs`).
  int Lock(int waitMs) {
    const int rc = registry_.BufferLock(semId, waitMs);
    if (rc == zynbSHM::kLocked) locked = true;
    return rc;
  }

  int shmId = -1;
  int semId = -1;
  uint8_t* base = nullptr;
  bool locked = false;

 private:
  zynbSHM& registry_;
};

// Names whose keys are free, and a clean-up: removes the registries, the
// objects this process made at their keys and the key files of the names a
// test used; another program's object at such a key (met by chance) stays.
//
// A key keeps 16 bits of the key file's inode, and a file system hands a
// freed inode to the next file made: a test beside this one that just
// removed a key file, with another user's object still at its key, would
// give that key to the next registry made here. Name() makes the key file
// (the registry takes a key file of its user that stands) and keeps it only
// when nothing stands at its key; a refused one is held until the test
// ends, so that its inode cannot come straight back, and another name is
// tried. A test that plants another node at the name removes the file
// first (PlantAt).
class RegistryFixture : public ::testing::Test {
 protected:
  std::string Name(const std::string& tag = "") {
    constexpr int kTries = 100;
    for (int i = 0; i < kTries; ++i) {
      std::string name = UniqueName(tag);
      const std::string keyFile = zynbShmKeyFile(name);
      const int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) continue;
      ::close(fd);
      const key_t key = ::ftok(keyFile.c_str(), 31);
      const bool free = key != -1 && ::shmget(key, 0, 0) < 0 && errno == ENOENT && ::semget(key, 0, 0) < 0 &&
                        errno == ENOENT;
      if (free) {
        names_.push_back(name);
        return name;
      }
      heldKeyFiles_.push_back(keyFile);
    }
    ADD_FAILURE() << "no registry name with a free key in " << kTries << " tries";
    names_.push_back(UniqueName(tag));
    return names_.back();
  }
  // The key file of `name`, removed for a test that plants something else
  // there.
  static std::string PlantAt(const std::string& name) {
    const std::string keyFile = zynbShmKeyFile(name);
    ::unlink(keyFile.c_str());
    return keyFile;
  }
  void TearDown() override {
    for (const std::string& keyFile : heldKeyFiles_) ::unlink(keyFile.c_str());
    for (const std::string& name : names_) {
      const key_t key = KeyOf(name);
      if (key != -1) {
        zynbIpcRemove(zynbIpcPairAt(key, kRegistryBytes, kRegistrySemaphores));
        zynbIpcRemove(zynbIpcMadeAt(key, getpid()));
      }
      std::error_code ignored;
      std::filesystem::remove(zynbShmKeyFile(name), ignored);
    }
  }
  std::vector<std::string> names_;
  std::vector<std::string> heldKeyFiles_;
};

}  // namespace zynb_shmkit
