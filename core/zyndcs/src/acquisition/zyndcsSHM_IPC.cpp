// The System V frame export: construction, the buffer segments and their
// semaphore sets, the registry and the watchdog's clean-up commands.
#include "zyn/core/zyndcsSHM_IPC.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "zynb/zynbSHM.h"
#include "zynb/zynbShmHeader.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbWatchdog.h"

namespace {

// semctl's fourth argument: the caller defines it (see semctl(2)).
union SemArg {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

std::string ErrnoText(const char* what) { return zynbFmt("%s - %s", what, strerror(errno)); }

}  // namespace

zyndcsSHM_IPC::zyndcsSHM_IPC() { InitIpc_(); }
zyndcsSHM_IPC::zyndcsSHM_IPC(zynbWATCHDOG* watchdog) : zyndcsSHM(watchdog) { InitIpc_(); }
zyndcsSHM_IPC::zyndcsSHM_IPC(zynbWATCHDOG* watchdog, int nbuf) : zyndcsSHM(watchdog, nbuf) { InitIpc_(); }
zyndcsSHM_IPC::zyndcsSHM_IPC(zynbWATCHDOG* watchdog, const char* name) : zyndcsSHM(watchdog, name) { InitIpc_(); }
zyndcsSHM_IPC::zyndcsSHM_IPC(zynbWATCHDOG* watchdog, const char* name, int nbuf)
    : zyndcsSHM(watchdog, name, nbuf) {
  InitIpc_();
}

zyndcsSHM_IPC::~zyndcsSHM_IPC() {
  Free_();
  CloseRegistry_();
}

void zyndcsSHM_IPC::InitIpc_() {
  typeTag_ = "IPC";
  ready_ = 0;
  if (OpenRegistry_(name_) == 0) {
    ready_ = 1;
  } else {
    errText_ = "error creating event interface - " + errText_;
  }
}

// Joins or creates the registry `name`; its clean-up command goes to the
// watchdog. 0, or -1 with the registry's reason in errText_.
int zyndcsSHM_IPC::OpenRegistry_(const std::string& name) {
  auto registry = std::make_unique<zynbSHM>(name.c_str());
  if (!registry->Ok()) {
    errText_ = registry->ErrText();
    return -1;
  }
  // Waking the displays costs more than the frame's copy: it happens beside
  // the receiver thread (without the thread the registry wakes them itself).
  (void)registry->RaiseInBackground();
  registry_ = std::move(registry);
  updateCmd_ = zynbFmt("%s %s -update", zynbShmEvtProgram().c_str(), registry_->Name().c_str());
  Watch_(updateCmd_, true);
  return 0;
}

void zyndcsSHM_IPC::CloseRegistry_() {
  if (!registry_) return;
  registry_.reset();
  Watch_(updateCmd_, false);
  updateCmd_.clear();
}

void zyndcsSHM_IPC::Watch_(const std::string& command, bool add) {
  if (watchdog_ == nullptr || command.empty()) return;
  if (add)
    watchdog_->AddCmd(host_, command);
  else
    watchdog_->RemoveCmd(host_, command);
}

uint8_t* zyndcsSHM_IPC::Alloc(unsigned long size) {
  if (PrepareAlloc_() != 0) return nullptr;
  const int mode = zynbSHM::IpcMode(name_);
  entries_.assign(static_cast<size_t>(nbuf_), Entry{});
  for (Entry& entry : entries_) {
    zynb_shmhdr_t header;  // no set yet, BITPIX 8, byte order 1
    entry.shmId = shmget(IPC_PRIVATE, size + kShmHeaderSize, IPC_CREAT | mode);
    if (entry.shmId < 0) {
      errText_ = ErrnoText("shared memory creation failed");
      Free();
      return nullptr;
    }
    void* at = shmat(entry.shmId, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      errText_ = ErrnoText("cannot attach to shared memory");
      Free();
      return nullptr;
    }
    entry.segment = static_cast<uint8_t*>(at);
    // The write lock starts held by the server (1), no readers (0).
    const int semId = semget(IPC_PRIVATE, 2, IPC_CREAT | mode);
    std::array<unsigned short, 2> values{1, 0};
    SemArg arg{};
    arg.array = values.data();
    if (semId >= 0 && semctl(semId, 0, SETALL, arg) == 0) {
      header.semId = semId;
      entry.semId = semId;
    } else {
      // Not fatal: the buffer is then used without locking.
      errText_ = ErrnoText("semaphore init failed");
      if (semId >= 0) semctl(semId, 0, IPC_RMID);
    }
    std::memcpy(entry.segment, &header, sizeof header);
    entry.held = 1;
  }
  for (size_t i = 0; i < entries_.size(); ++i) SetBuffer_(static_cast<int>(i), entries_[i].segment + kShmHeaderSize);
  size_ = size;
  for (const Entry& entry : entries_) {
    Watch_(zynbFmt("ipcrm -m %d", entry.shmId), true);
    if (entry.semId >= 0) Watch_(zynbFmt("ipcrm -s %d", entry.semId), true);
  }
  index_ = 0;
  return BufferAt(0);
}

void zyndcsSHM_IPC::Free() { Free_(); }

// Removes every buffer: readers still reading are given their bounded time
// before the set disappears under them.
void zyndcsSHM_IPC::Free_() {
  ClearBuffers_();
  for (const Entry& entry : entries_) {
    if (entry.shmId >= 0) Watch_(zynbFmt("ipcrm -m %d", entry.shmId), false);
    if (entry.semId >= 0) Watch_(zynbFmt("ipcrm -s %d", entry.semId), false);
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (entry.segment == nullptr) continue;
    LockBuffer_(static_cast<int>(i), true);
    if (entry.semId >= 0) semctl(entry.semId, 0, IPC_RMID);
    shmdt(entry.segment);
  }
  for (const Entry& entry : entries_)
    if (entry.shmId >= 0) shmctl(entry.shmId, IPC_RMID, nullptr);
  entries_.clear();
  size_ = 0;
  index_ = -1;
}

int zyndcsSHM_IPC::SetName(const char* name) {
  const std::string wanted = zynbStrCut(name != nullptr ? name : "", kMaxName);
  const std::string previous = name_;
  CloseRegistry_();
  if (OpenRegistry_(wanted) == 0) {
    name_ = wanted;
    ready_ = 1;
    return 0;
  }
  const std::string reason = errText_;
  if (OpenRegistry_(previous) != 0) {
    name_ = "invalid";
    ready_ = 0;
  }
  errText_ = reason;
  return -1;
}

const zyndcsSHM_IPC::Entry* zyndcsSHM_IPC::EntryAt_(int i) const {
  return i >= 0 && static_cast<size_t>(i) < entries_.size() ? &entries_[static_cast<size_t>(i)] : nullptr;
}

int zyndcsSHM_IPC::SegmentId(int i) const {
  const Entry* entry = EntryAt_(i);
  return entry != nullptr ? entry->shmId : -1;
}

int zyndcsSHM_IPC::SemaphoreId(int i) const {
  const Entry* entry = EntryAt_(i);
  return entry != nullptr ? entry->semId : -1;
}
