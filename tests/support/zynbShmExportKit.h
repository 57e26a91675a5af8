// A small frame exporter for tests and benchmarks of display readers: a ring
// of System V buffer segments (the 384-byte header, then the pixels), each
// guarded by its two-semaphore set, announced through a registry exactly as
// the detector server's export does.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zynb/zynbSHM.h"

class ShmExportKit {
 public:
  // `nbuf` buffers of `bytes` pixel bytes each under registry `name`.
  ShmExportKit(const std::string& name, std::size_t bytes, int nbuf = 2) : registry_(name.c_str()), bytes_(bytes) {
    if (!registry_.Ok()) {
      err_ = registry_.ErrText();
      return;
    }
    for (int i = 0; i < nbuf; ++i) {
      Buffer buffer;
      buffer.segId = shmget(IPC_PRIVATE, bytes + kShmHeaderSize, IPC_CREAT | 0600);
      buffer.semId = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
      buffers_.push_back(buffer);
      if (buffer.segId < 0 || buffer.semId < 0) {
        err_ = std::string("cannot create a buffer - ") + std::strerror(errno);
        return;
      }
      void* base = shmat(buffer.segId, nullptr, 0);
      if (base == reinterpret_cast<void*>(-1)) {
        err_ = std::string("cannot attach a buffer - ") + std::strerror(errno);
        return;
      }
      buffers_.back().base = static_cast<std::uint8_t*>(base);
      zynb_shmhdr_t header;
      header.semId = buffer.semId;
      std::memcpy(base, &header, sizeof header);
    }
  }

  ~ShmExportKit() {
    for (const auto& buffer : buffers_) {
      if (buffer.base != nullptr) shmdt(buffer.base);
      if (buffer.segId >= 0) shmctl(buffer.segId, IPC_RMID, nullptr);
      if (buffer.semId >= 0) semctl(buffer.semId, 0, IPC_RMID);
    }
  }

  ShmExportKit(const ShmExportKit&) = delete;
  ShmExportKit& operator=(const ShmExportKit&) = delete;

  bool Ok() const { return err_.empty(); }
  const std::string& ErrText() const { return err_; }
  zynbSHM& Registry() { return registry_; }
  int SegmentOf(int buffer) const { return buffers_.at(static_cast<std::size_t>(buffer)).segId; }

  // Writes a frame into the next buffer and announces it: `header` (its
  // semaphore id and publication number are filled in) and `bytes` of
  // pixels. 0; 1 when readers held that buffer for `waitMs` (the frame is
  // skipped, as the server skips it); -1 on an error (ErrText()).
  int Export(zynb_shmhdr_t header, const void* pixels, std::size_t bytes, int waitMs = 1000) {
    if (!Ok() || bytes > bytes_) return -1;
    Buffer& buffer = buffers_[next_];
    const int locked = registry_.BufferLock(buffer.semId, waitMs);
    if (locked == zynbSHM::kBusy) return 1;
    if (locked != zynbSHM::kLocked) return Fail_();
    next_ = (next_ + 1) % buffers_.size();
    header.semId = buffer.semId;
    header.publication = static_cast<std::int32_t>(registry_.Counter() + 1 == 0 ? 1 : registry_.Counter() + 1);
    std::memcpy(buffer.base, &header, sizeof header);
    if (bytes > 0) std::memcpy(buffer.base + kShmHeaderSize, pixels, bytes);
    if (registry_.BufferUnlock(buffer.semId) != 0 || registry_.Announce(buffer.segId) != 0) return Fail_();
    return 0;
  }

 private:
  struct Buffer {
    int segId = -1;
    int semId = -1;
    std::uint8_t* base = nullptr;
  };

  int Fail_() {
    err_ = registry_.ErrText();
    return -1;
  }

  zynbSHM registry_;
  std::size_t bytes_;
  std::vector<Buffer> buffers_;
  std::size_t next_ = 0;
  std::string err_;
};
