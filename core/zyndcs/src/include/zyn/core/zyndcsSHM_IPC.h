// The frame export in System V shared memory, for display programs in other
// processes.
//
// Each buffer is a segment of its own: the 384-byte header of
// zynb/zynbShmHeader.h, then the pixels. Each has a two-semaphore set
// (0 the write lock, 1 the readers). The server holds every buffer's write
// lock from creation until the buffer is first published; publishing buffer
// i releases it, takes buffer i + 1 (ring of two or more) and announces
// buffer i in the registry named Name() (zynb/zynbSHM.h), whose subscribers
// are woken. All locks are taken with SEM_UNDO, so a process that dies
// releases them.
//
// Segments and sets are private to the user (mode 0600); names beginning
// with "pub_" make them readable and writable by everybody (0666).
// With a watchdog, "ipcrm -m <id>" and "ipcrm -s <id>" are registered for
// every segment and set, and "<dir>/zynbShmEvt <name> -update" (the
// dispatcher's clean-up of the registry) for the export; they are
// withdrawn when the export removes them itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSHM.h"

class zynbSHM;

class zyndcsSHM_IPC : public zyndcsSHM {
 public:
  // After the base: joins or creates the registry of the name. Ready() 0
  // with "error creating event interface - <reason>" when that fails.
  zyndcsSHM_IPC();
  explicit zyndcsSHM_IPC(zynbWATCHDOG* watchdog);
  zyndcsSHM_IPC(zynbWATCHDOG* watchdog, int nbuf);
  zyndcsSHM_IPC(zynbWATCHDOG* watchdog, const char* name);
  zyndcsSHM_IPC(zynbWATCHDOG* watchdog, const char* name, int nbuf);
  // Removes segments and sets, leaves the registry.
  ~zyndcsSHM_IPC() override;

  // Segments and sets: "shared memory not available", "shared memory
  // creation failed - %s", "cannot attach to shared memory - %s". A set
  // that cannot be made leaves its buffer without locking.
  uint8_t* Alloc(unsigned long size) override;
  void Free() override;
  // Rebuilds the registry under the new name; on failure under the old one
  // again (the name becomes "invalid" when that fails too). 0 or -1.
  int SetName(const char* name) override;
  void InvalidateEvent() override;
  int BufferWait(int i) override;
  int BufferLocked(int i) override;
  int BufferLock(int i) override;
  int BufferTryLock(int i) override;
  void BufferUnlock(int i) override;
  // "not enough shared memory allocated" for a frame larger than a buffer
  // (the buffer stays write-locked); registry failures ("invalid
  // semaphore", "cannot lock semaphore - %s", "semaphore error - %s").
  int Publish(int i, const zyndcs_finfo_t& info, int byteOrder, int lockNext) override;

  // Segment and semaphore-set ids of buffer i (-1 none), the registry.
  int SegmentId(int i) const;
  int SemaphoreId(int i) const;
  zynbSHM* Registry() const { return registry_.get(); }

 private:
  struct Entry {
    int shmId = -1;
    int semId = -1;        // the buffer's set (-1: used without locking)
    int held = 0;          // this object holds the write lock
    bool stalled = false;  // a bounded wait ran out: only tried until it is free
    uint8_t* segment = nullptr;
  };

  void InitIpc_();
  int OpenRegistry_(const std::string& name);
  void CloseRegistry_();
  void Free_();
  int LockBuffer_(int i, bool wait);
  const Entry* EntryAt_(int i) const;
  void Watch_(const std::string& command, bool add);

  std::vector<Entry> entries_;
  std::unique_ptr<zynbSHM> registry_;
  std::string updateCmd_;  // the registry's clean-up command while registered
};
