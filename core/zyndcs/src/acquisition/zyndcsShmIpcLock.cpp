// The System V frame export's locks and publication.
//
// Every wait for a buffer's readers is bounded by WaitLimit(): a reader that
// stops (or is stopped) while it holds a buffer costs the receiver at most
// that time once. After it the buffer counts as stalled and is only tried,
// without waiting, until its readers have let go.
#include <cstring>

#include "zyn/core/zyndcsSHM_IPC.h"
#include "zyn/core/zyndcs_finfo_t.h"
#include "zynb/zynbSHM.h"
#include "zynb/zynbShmHeader.h"
#include "zynb/zynbStr.h"

int zyndcsSHM_IPC::LockBuffer_(int i, bool wait) {
  if (i < 0 || static_cast<size_t>(i) >= entries_.size() || !registry_) return -1;
  Entry& entry = entries_[static_cast<size_t>(i)];
  if (entry.held || entry.semId < 0) return 0;
  const int waitMs = wait && !entry.stalled ? WaitLimit() : 0;
  const int rc = registry_->BufferLock(entry.semId, waitMs);
  if (rc == zynbSHM::kLocked) {
    entry.held = 1;
    entry.stalled = false;
    return 0;
  }
  if (rc == zynbSHM::kBusy) {
    if (wait) {
      entry.stalled = true;
      errText_ = zynbFmt("buffer %d is still held by its readers", i);
    }
    return -1;
  }
  errText_ = registry_->ErrText();
  return -1;
}

int zyndcsSHM_IPC::BufferWait(int i) { return LockBuffer_(i, true); }

int zyndcsSHM_IPC::BufferLock(int i) { return LockBuffer_(i, true); }

int zyndcsSHM_IPC::BufferTryLock(int i) { return LockBuffer_(i, false); }

int zyndcsSHM_IPC::BufferLocked(int i) {
  const Entry* entry = EntryAt_(i);
  return entry != nullptr && entry->semId >= 0 && zynbSHM::BufferReaders(entry->semId) > 0 ? 1 : 0;
}

// A failure keeps the lock marked as held (the registry keeps the reason).
void zyndcsSHM_IPC::BufferUnlock(int i) {
  if (i < 0 || static_cast<size_t>(i) >= entries_.size() || !registry_) return;
  Entry& entry = entries_[static_cast<size_t>(i)];
  if (entry.held && entry.semId >= 0 && registry_->BufferUnlock(entry.semId) == 0) entry.held = 0;
}

void zyndcsSHM_IPC::InvalidateEvent() {
  if (registry_) registry_->Invalidate();
}

int zyndcsSHM_IPC::Publish(int i, const zyndcs_finfo_t& info, int byteOrder, int lockNext) {
  if (entries_.empty() || !registry_) return 0;
  const Entry* entry = EntryAt_(i);
  if (entry == nullptr || entry->segment == nullptr) {
    errText_ = "no buffer allocated";
    return -1;
  }
  zynb_shmhdr_t header;
  std::memcpy(&header, entry->segment, sizeof header);
  header.bitpix = info.bitpix;
  header.frameType = static_cast<int32_t>(info.type);
  header.startX = info.startx - 1;
  header.startY = info.starty - 1;
  header.nx = info.nx;
  header.ny = info.ny;
  if (size_ < header.DataBytes()) {
    errText_ = "not enough shared memory allocated";
    return -1;
  }
  header.frameCounter = info.counter;
  header.frameCounter0 = info.counter0;
  header.typeValue = info.fileNo;
  header.divisor = info.divisor;
  header.setupFlag = info.setupMatch;
  header.byteOrder = byteOrder;
  const bool lockingNext = lockNext != 0 && nbuf_ >= 2;
  header.nextLocked = lockingNext ? 1 : 0;
  uint32_t publication = registry_->Counter() + 1;
  if (publication == 0) publication = 1;
  header.publication = static_cast<int32_t>(publication);
  std::memcpy(entry->segment, &header, sizeof header);

  BufferUnlock(i);
  if (lockingNext && BufferLock((i + 1) % nbuf_) != 0) return -1;
  if (registry_->Announce(entry->shmId) != 0) {
    errText_ = registry_->ErrText();
    return -1;
  }
  return 0;
}
