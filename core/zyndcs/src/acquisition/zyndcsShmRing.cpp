// The ring operations of the frame export, called by the receiver thread
// for every frame.
#include <algorithm>
#include <cmath>
#include <exception>

#include "zyn/core/zyndcsSHM.h"
#include "zynb/zynbTime.h"

// Hands out a buffer for each frame, publishes it and moves on round the ring. Buffer returns the
// current slot, Update publishes it and Next advances index_; Export joins the last two. With two
// or more buffers the following slot is locked ahead, so Buffer does not wait; a single buffer
// must first be won back from its readers, or spare_ takes the frame. spareUsed_ and bufferMissed_
// carry that outcome to LockNext.
uint8_t* zyndcsSHM::Buffer(int noWait) {
  NoteFrame_();
  spareUsed_ = 0;  // each frame finds its own buffer
  bufferMissed_ = false;
  if (index_ < 0 || BufferAt(index_) == nullptr) return nullptr;
  if (nbuf_ == 1) {
    if (noWait && spare_ != nullptr) {
      if (BufferTryLock(index_) == 0) return BufferAt(index_);
      spareUsed_ = 1;
      return spare_;
    }
    // Readers woken from now on find nothing, and those still reading are
    // waited for (bounded).
    InvalidateEvent();
    if (Wait() != 0) {
      bufferMissed_ = true;
      return nullptr;
    }
  }
  return BufferAt(index_);
}

void zyndcsSHM::Unlock(int noWait) {
  // The test mirrors the branch in Buffer: the lock is released here only for a single buffer
  // outside the mode that falls back to spare_.
  if (nbuf_ == 1 && index_ >= 0 && !(noWait && spare_ != nullptr)) BufferUnlock(index_);
}

int zyndcsSHM::LockNext(int noWait) {
  if (nbuf_ >= 2 && index_ >= 0) {
    const int next = (index_ + 1) % nbuf_;
    return noWait ? BufferTryLock(next) : BufferLock(next);
  }
  // With one buffer there is no next one to lock, so the result tells whether this frame got the
  // ring's buffer: -1 after a spare, a failed wait or without an allocation.
  return spareUsed_ || bufferMissed_ || index_ < 0 || BufferAt(index_) == nullptr ? -1 : 0;
}

int zyndcsSHM::Update(const zyndcs_finfo_t& info, int byteOrder, int lockNext) {
  if (!ready_) {
    errText_ = "shared memory not available";
    return -1;
  }
  if (index_ < 0) {
    errText_ = "no buffer allocated";
    return -1;
  }
  return Publish(index_, info, byteOrder, lockNext) == 0 ? 0 : -1;
}

// Moves on even when Update fails, so one failed publication does not hold the ring at that slot.
int zyndcsSHM::Export(const zyndcs_finfo_t& info, int byteOrder) {
  const int rc = Update(info, byteOrder, 1);
  Next();
  return rc;
}

void zyndcsSHM::Next() {
  spareUsed_ = 0;
  if (nbuf_ > 0 && index_ >= 0) index_ = (index_ + 1) % nbuf_;
}

int zyndcsSHM::Wait() { return index_ >= 0 && BufferAt(index_) != nullptr ? BufferWait(index_) : 0; }

int zyndcsSHM::TryWait() { return index_ >= 0 && BufferLocked(index_) ? -1 : 0; }

int zyndcsSHM::Locked() { return nbuf_ >= 2 && index_ >= 0 ? BufferLocked((index_ + 1) % nbuf_) : 0; }

int zyndcsSHM::NumBuf(int n) {
  // Read before Free sets size_ to 0, so that the new ring can be allocated at the old size.
  const unsigned long previous = size_;
  Free();
  buffers_.clear();
  hasRing_ = false;
  index_ = -1;
  nbuf_ = n;
  if (n <= 0) return 0;
  try {
    buffers_.assign(static_cast<size_t>(n), nullptr);
  } catch (const std::exception&) {
    errText_ = "buffer allocation failed";
    return -1;
  }
  hasRing_ = true;
  index_ = 0;
  if (previous > 0 && Alloc(previous) == nullptr) {
    errText_ = "shared memory allocation failed";
    index_ = -1;
    return -1;
  }
  return 0;
}

// A configured limit, 0 included, wins. Until two frames have been timed there is no period, and
// kFirstWaitMs applies.
int zyndcsSHM::WaitLimit() const {
  if (waitLimitMs_ >= 0) return waitLimitMs_;
  if (framePeriod_ < 0.0) return kFirstWaitMs;
  const double ms = std::ceil(framePeriod_ * 1000.0 * kWaitFrames);
  // Clamped while still a double, so a very long period cannot overflow the conversion to int.
  return static_cast<int>(std::clamp(ms, static_cast<double>(kMinWaitMs), static_cast<double>(kMaxWaitMs)));
}

// Times successive Buffer calls; a negative lastFrame_ means none yet. Calls at 10.0 s and 10.5 s
// give a period of 0.5, which WaitLimit turns into 500 ms times kWaitFrames before clamping.
void zyndcsSHM::NoteFrame_() {
  const double now = zynbMonoTime();
  if (lastFrame_ >= 0.0) framePeriod_ = now - lastFrame_;
  lastFrame_ = now;
}
