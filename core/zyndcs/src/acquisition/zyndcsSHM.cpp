// The frame export's base: its settings and the ring of heap buffers
// ("TPL"), which needs no locking and publishes nothing.
#include "zyn/core/zyndcsSHM.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "zynb/zynbStr.h"

// Keeps the export's settings and the buffer pointers that the ring operations use, with ordinary
// heap memory behind them. Each constructor goes through Init_, which makes a ring of null slots;
// Alloc fills them and sets index_ to 0, while Free empties them and sets it to -1. The lock and
// publish calls here just report success, so the same ring code also serves a derived class that
// really locks.
zyndcsSHM::zyndcsSHM() { Init_(nullptr, nullptr, kDefaultNumBuf); }
zyndcsSHM::zyndcsSHM(zynbWATCHDOG* watchdog) { Init_(watchdog, nullptr, kDefaultNumBuf); }
zyndcsSHM::zyndcsSHM(zynbWATCHDOG* watchdog, int nbuf) { Init_(watchdog, nullptr, nbuf); }
zyndcsSHM::zyndcsSHM(zynbWATCHDOG* watchdog, const char* name) { Init_(watchdog, name, kDefaultNumBuf); }
zyndcsSHM::zyndcsSHM(zynbWATCHDOG* watchdog, const char* name, int nbuf) { Init_(watchdog, name, nbuf); }

zyndcsSHM::~zyndcsSHM() = default;

// A negative nbuf selects the default, but 0 is kept: the ring is then empty and PrepareAlloc_
// refuses to allocate.
void zyndcsSHM::Init_(zynbWATCHDOG* watchdog, const char* name, int nbuf) {
  watchdog_ = watchdog;
  if (name != nullptr) name_ = zynbStrCut(name, kMaxName);
  const char* host = std::getenv("HOSTNAME");
  host_ = zynbStrCut(host != nullptr && *host != '\0' ? host : "localhost", kMaxHost);
  nbuf_ = nbuf < 0 ? kDefaultNumBuf : nbuf;
  buffers_.assign(static_cast<size_t>(nbuf_), nullptr);
  hasRing_ = true;
  ready_ = 1;
}

// Any index outside the ring, including the -1 that index_ holds after Free, gives null, so
// callers may pass index_ unchecked.
uint8_t* zyndcsSHM::BufferAt(int i) const {
  return i >= 0 && static_cast<size_t>(i) < buffers_.size() ? buffers_[static_cast<size_t>(i)] : nullptr;
}

void zyndcsSHM::ClearBuffers_() { std::fill(buffers_.begin(), buffers_.end(), nullptr); }

// The old buffers go before the new ones are made, so pointers from an earlier Alloc are dead even
// if the new one fails later.
int zyndcsSHM::PrepareAlloc_() {
  if (!ready_ || !hasRing_) {
    errText_ = "shared memory not available";
    return -1;
  }
  Free();
  if (nbuf_ < 1) {
    errText_ = "no buffers available";
    return -1;
  }
  return 0;
}

uint8_t* zyndcsSHM::Alloc(unsigned long size) {
  if (PrepareAlloc_() != 0) return nullptr;
  try {
    // Each buffer is a zeroed copy of a temporary one, so three buffers briefly need the memory of
    // four.
    heap_.assign(static_cast<size_t>(nbuf_), std::vector<uint8_t>(size));
  } catch (const std::exception&) {  // bad_alloc, or a size beyond any vector
    heap_.clear();
    errText_ = "allocation error";
    return nullptr;
  }
  // The slots point into heap_, which must not be resized or reassigned while they are in use.
  for (int i = 0; i < nbuf_; ++i) SetBuffer_(i, heap_[static_cast<size_t>(i)].data());
  size_ = size;
  index_ = 0;
  return BufferAt(0);
}

void zyndcsSHM::Free() {
  ClearBuffers_();
  heap_.clear();
  size_ = 0;
  index_ = -1;
}

int zyndcsSHM::SetName(const char* name) {
  name_ = zynbStrCut(name != nullptr ? name : "", kMaxName);
  return 0;
}

// Heap buffers have no readers in other processes: nothing to lock or tell.
void zyndcsSHM::InvalidateEvent() {}
int zyndcsSHM::BufferWait(int) { return 0; }
int zyndcsSHM::BufferLocked(int) { return 0; }
int zyndcsSHM::BufferLock(int) { return 0; }
int zyndcsSHM::BufferTryLock(int) { return 0; }
void zyndcsSHM::BufferUnlock(int) {}
int zyndcsSHM::Publish(int, const zyndcs_finfo_t&, int, int) { return 0; }
