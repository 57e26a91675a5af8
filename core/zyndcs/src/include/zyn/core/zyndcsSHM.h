// The frame export of an acquisition module: a ring of frame buffers that
// display programs read.
//
// zyndcsSHM ("TPL") keeps the ring in ordinary memory inside the server: no
// locking, nothing published. zyndcsSHM_IPC ("IPC", zyndcsSHM_IPC.h) puts
// each buffer into a System V segment behind the 384-byte header of
// zynb/zynbShmHeader.h, guards it with a write lock, and announces every
// published buffer in the shared-memory registry of its name.
//
// The receiver thread is the only writer. Per frame it asks Buffer() for the
// buffer to fill, calls LockNext() before exporting (a non-zero result: the
// export is locked, the frame is not exported) and Export() to publish it;
// at the start of each pass Unlock() gives back a buffer that was filled
// but not exported. Every wait of these operations for the buffers' readers
// is bounded (WaitLimit): a reader never stalls the receiver. When the
// bound runs out the frame is not exported, and that buffer is afterwards
// only tried, without waiting, until its readers have let go.
//
// Results: 0 (or a buffer), -1 (or null) with the reason in ErrText().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class zynbWATCHDOG;
struct zyndcs_finfo_t;

class zyndcsSHM {
 public:
  static constexpr size_t kMaxName = 63;
  static constexpr size_t kMaxHost = 45;
  static constexpr int kDefaultNumBuf = 2;
  static constexpr const char* kDefaultName = "ZYN";
  // Bounds of the automatic wait limit, and the limit before the frame
  // period is known (milliseconds).
  static constexpr int kMinWaitMs = 1;
  static constexpr int kMaxWaitMs = 1000;
  static constexpr int kFirstWaitMs = 100;
  static constexpr int kWaitFrames = 3;

  // The watchdog (may be null) gets the clean-up commands of an IPC export.
  // A negative number of buffers gives kDefaultNumBuf.
  zyndcsSHM();
  explicit zyndcsSHM(zynbWATCHDOG* watchdog);
  zyndcsSHM(zynbWATCHDOG* watchdog, int nbuf);
  zyndcsSHM(zynbWATCHDOG* watchdog, const char* name);
  zyndcsSHM(zynbWATCHDOG* watchdog, const char* name, int nbuf);
  virtual ~zyndcsSHM();
  zyndcsSHM(const zyndcsSHM&) = delete;
  zyndcsSHM& operator=(const zyndcsSHM&) = delete;

  // ---- virtual operations, in slot order after the destructors
  // Makes NumBuf() buffers of `size` bytes (freeing any before) and returns
  // the first, or null: "shared memory not available", "no buffers
  // available", "allocation error".
  virtual uint8_t* Alloc(unsigned long size);
  // Frees the buffers: Size() 0, Index() -1.
  virtual void Free();
  // Takes the name (at most 63 characters). 0 or -1.
  virtual int SetName(const char* name);
  // Tells the readers that no buffer is readable now.
  virtual void InvalidateEvent();
  // Takes buffer i's write lock, waiting (bounded) for its readers. 0 or -1.
  virtual int BufferWait(int i);
  // 1 while readers hold buffer i.
  virtual int BufferLocked(int i);
  // As BufferWait. 0 or -1.
  virtual int BufferLock(int i);
  // Takes buffer i's write lock only when nobody reads it. 0 or -1.
  virtual int BufferTryLock(int i);
  // Releases buffer i's write lock.
  virtual void BufferUnlock(int i);
  // Publishes buffer i with the frame's description (header, write lock
  // released, with `lockNext` the next buffer's write lock taken,
  // announcement). 0 or -1.
  virtual int Publish(int i, const zyndcs_finfo_t& info, int byteOrder, int lockNext);

  // ---- ring operations of the receiver thread
  // The buffer to fill for the current frame, or null (no buffer, or with
  // one buffer its readers did not let go in time). With one buffer and
  // `noWait` and a spare buffer (Spare()), the spare when readers hold the
  // buffer.
  uint8_t* Buffer(int noWait);
  // With one buffer: releases its write lock unless no-wait with a spare
  // buffer is active.
  void Unlock(int noWait);
  // With two buffers or more: takes the next buffer's write lock (bounded
  // wait, or none with `noWait`). With one: -1 when the frame went to the
  // spare buffer or has no buffer. 0 when the frame can be exported.
  int LockNext(int noWait);
  // Publishes the current buffer: "shared memory not available", "no
  // buffer allocated", or the failure of Publish.
  int Update(const zyndcs_finfo_t& info, int byteOrder, int lockNext);
  // Update(info, byteOrder, 1), then Next().
  int Export(const zyndcs_finfo_t& info, int byteOrder);
  // Moves on to the next buffer.
  void Next();
  // BufferWait of the current buffer. TryWait: -1 while readers hold it.
  int Wait();
  int TryWait();
  // With two buffers or more: 1 while readers hold the next buffer.
  int Locked();
  // A new ring of n buffers, allocated again with the previous size when
  // there was one ("buffer allocation failed", "shared memory allocation
  // failed"); n of 0 or less leaves no ring.
  int NumBuf(int n);
  int NumBuf() const { return nbuf_; }

  // ---- settings and state
  const std::string& Name() const { return name_; }
  const std::string& TypeTag() const { return typeTag_; }
  const std::string& ErrText() const { return errText_; }
  int Ready() const { return ready_; }
  int Index() const { return index_; }
  unsigned long Size() const { return size_; }
  // Buffer i of the ring (null when there is none).
  uint8_t* BufferAt(int i) const;
  // The spare frame buffer for no-wait mode with one buffer (not owned).
  void Spare(uint8_t* buffer) { spare_ = buffer; }
  uint8_t* Spare() const { return spare_; }
  int SpareUsed() const { return spareUsed_; }
  // The longest a lock waits for readers, in milliseconds; -1 (the default)
  // sets it automatically to kWaitFrames frame periods (the time between
  // two calls of Buffer), between kMinWaitMs and kMaxWaitMs.
  void WaitLimit(int ms) { waitLimitMs_ = ms; }
  int WaitLimit() const;

 protected:
  // The start of every Alloc: the export usable and a ring there, the old
  // buffers freed, at least one buffer wanted. 0, or -1 with the reason.
  int PrepareAlloc_();
  void SetBuffer_(int i, uint8_t* buffer) { buffers_[static_cast<size_t>(i)] = buffer; }
  void ClearBuffers_();

  std::string name_ = kDefaultName;
  std::string typeTag_ = "TPL";
  zynbWATCHDOG* watchdog_ = nullptr;
  unsigned long size_ = 0;
  std::string host_;
  std::string errText_;
  int ready_ = 1;
  int nbuf_ = kDefaultNumBuf;
  int index_ = -1;

 private:
  void Init_(zynbWATCHDOG* watchdog, const char* name, int nbuf);
  void NoteFrame_();

  uint8_t* spare_ = nullptr;
  std::vector<uint8_t*> buffers_;
  bool hasRing_ = false;
  std::vector<std::vector<uint8_t>> heap_;  // the TPL buffers
  int spareUsed_ = 0;
  bool bufferMissed_ = false;  // one buffer: its readers did not let go in time
  int waitLimitMs_ = -1;
  double lastFrame_ = -1.0;    // monotonic seconds of the last Buffer() call
  double framePeriod_ = -1.0;
};
