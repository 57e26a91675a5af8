// The acquisition proxy's shared-memory export: choosing it (DET.ACQi.SHM,
// SHMNAME, SHMBUF), its no-wait mode (DET.ACQi.SHMNOWT) and the receive
// buffers it holds.
//
// The export object is made by the first allocation of the receive buffers
// (ShMemAlloc_, through Alloc) and lives until the settings change or the
// proxy goes. A change of type, name or buffer count frees the receive
// buffers, deletes the export and allocates again with the old size, which
// makes the new export; when that fails the old settings are put back and
// allocated again, so a failed reselection leaves the previous export. A
// name the registry cannot take is refused before anything is given up:
// the export made again would get a key file, and a key, of its own, and
// its readers would lose it.
//
// All of this runs on the main-loop thread; the receiver thread uses the
// export while it transfers, so every change is refused then.
#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSHM_IPC.h"
#include "zynb/zynbSHM.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kAcqShmUnit = "zyndcsAcqShm";
constexpr size_t kMaxShmType = 255;

// The export type of a type text (case ignored); -1 for an unknown one.
int ParseShmType(const char* type) {
  std::string word = zynbStrCut(type != nullptr ? type : "", kMaxShmType);
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  if (word.empty() || word == "none") return 0;
  if (word == "tpl") return 1;
  if (word == "ipc") return 2;
  if (word == "rtd") return 3;
  return -1;
}

// "" when the export name `name` fits; else the refusal: cut, it would name
// another export (and its key file). The name is also the registry's
// (zynbSHM), which takes at most zynbSHM::kMaxName characters, a leading
// "." or ":" counted: a longer one would pass here and fail only when the
// export is made.
std::string ShmNameRefusal(const std::string& name) {
  if (name.size() <= zynbSHM::kMaxName) return std::string();
  return zynbFmt("shared memory name is too long (%zu characters, at most %zu)", name.size(), zynbSHM::kMaxName);
}

bool IsDefaultShmName(const std::string& name) {
  return name.empty() || name == "default" || name == "DEFAULT" || name == "Default";
}

// Whether the registry takes `name` (empty: the default name), its
// leading "." or ":" aside.
bool ShmNameValid(const std::string& name) {
  if (name.empty()) return true;
  const bool prefixed = name.front() == '.' || name.front() == ':';
  return zynbShmNameValid(prefixed ? name.substr(1) : name);
}

}  // namespace

std::unique_ptr<zyndcsSHM> zyndcsACQ::NewShm(const char* name) {
  switch (shmMode) {
    case 1: return std::make_unique<zyndcsSHM>(watchdog, name, shmNumBuf);
    case 2: return std::make_unique<zyndcsSHM_IPC>(watchdog, name, shmNumBuf);
    default: return nullptr;
  }
}

// The export's settings changed: free, delete, store, allocate again; on
// failure back to the old settings. `fallbackPrefix` goes in front of the
// first reason after a successful fallback.
int zyndcsACQ::ShmReselect_(int mode, const std::string& name, int nbuf, const char* fallbackPrefix) {
  const int oldMode = shmMode;
  const std::string oldName = shmName;
  const int oldNbuf = shmNumBuf;
  const long size = static_cast<long>(frameBuf.size());
  if (!ShmNameValid(name)) return Fail_(kAcqShmUnit, __LINE__, std::string(fallbackPrefix) + "invalid id name");
  auto drop = [this]() {
    Free();
    if (shm != nullptr) {
      Verbose(1, "zyndcsACQ%d: deleting shared memory\n", Instance() + 1);
      shm.reset();
    }
    std::vector<uint8_t>().swap(shmSpare);
  };
  drop();
  shmMode = mode;
  shmName = name;  // its callers refused one beyond the registry's limit
  shmNumBuf = nbuf;
  if (size == 0 || Alloc(size) == Success()) return Success();

  const std::string first = ErrText();
  drop();
  shmMode = oldMode;
  shmName = oldName;
  shmNumBuf = oldNbuf;
  if (Alloc(size) != Success()) return BailOut(kAcqShmUnit, __LINE__);  // the second text stands
  return Fail_(kAcqShmUnit, __LINE__, fallbackPrefix + first);
}

int zyndcsACQ::ShmSelect(const char* type, const char* name, int nbuf) {
  const int mode = ParseShmType(type);
  if (mode < 0) return Fail_(kAcqShmUnit, __LINE__, "invalid shared memory interface type");
  if (nbuf < 0) return Fail_(kAcqShmUnit, __LINE__, "number of buffers must be greater than zero");
  const std::string wanted = name != nullptr && *name != '\0' ? std::string(name) : shmName;
  if (const std::string refusal = ShmNameRefusal(wanted); !refusal.empty())
    return Fail_(kAcqShmUnit, __LINE__, refusal);
  const int count = nbuf != 0 ? nbuf : shmNumBuf;
  if (mode == shmMode && wanted == shmName && count == shmNumBuf) return Success();
  if (Transferring() != 0) return Fail_(kAcqShmUnit, __LINE__, "transfer is in progress");
  return ShmReselect_(mode, wanted, count, "shared memory selection failed - ");
}

int zyndcsACQ::ShmName(const char* name) {
  const std::string wanted = name != nullptr ? name : "";
  if (const std::string refusal = ShmNameRefusal(wanted); !refusal.empty())
    return Fail_(kAcqShmUnit, __LINE__, refusal);
  if (wanted == shmName) return Success();
  if (shm == nullptr) {
    // Checked before it is stored: a bad name would only fail the export
    // later, when the module goes online. Empty selects the default name.
    if (!ShmNameValid(wanted)) return Fail_(kAcqShmUnit, __LINE__, "invalid id name");
    shmName = wanted;
    return Success();
  }
  if (Transferring() != 0) return Fail_(kAcqShmUnit, __LINE__, "transfer is in progress");
  return ShmReselect_(shmMode, wanted, shmNumBuf, "cannot set shared memory name - ");
}

int zyndcsACQ::ShmNumBuf(int nbuf) {
  if (nbuf < 1) return Fail_(kAcqShmUnit, __LINE__, "number of buffers must be greater than zero");
  if (nbuf == shmNumBuf) return Success();
  if (shm == nullptr) {
    shmNumBuf = nbuf;
    return Success();
  }
  if (Transferring() != 0) return Fail_(kAcqShmUnit, __LINE__, "transfer is in progress");
  return ShmReselect_(shmMode, shmName, nbuf, "cannot set shared memory buffers - ");
}

// The spare buffer takes frames that readers leave no room for; a failed
// allocation only costs those frames their display.
void zyndcsACQ::ShmSpare_(size_t size) {
  const int inst = Instance() + 1;
  Verbose(0, "zyndcsACQ%d: allocating spare-buffer\n", inst);
  try {
    shmSpare.assign(size, 0);
  } catch (const std::exception&) {  // bad_alloc, or a size beyond any vector
    std::vector<uint8_t>().swap(shmSpare);
    Verbose(0, "zyndcsACQ%d: spare-buffer not available\n", inst);
  }
  if (shm != nullptr) shm->Spare(shmSpare.empty() ? nullptr : shmSpare.data());
}

void zyndcsACQ::ShmSpareFree_() {
  if (shmSpare.empty()) return;
  Verbose(0, "zyndcsACQ%d: releasing spare-buffer\n", Instance() + 1);
  if (shm != nullptr) shm->Spare(nullptr);
  std::vector<uint8_t>().swap(shmSpare);
}

uint8_t* zyndcsACQ::ShMemAlloc_(unsigned long size) {
  const int inst = Instance() + 1;
  if (shm == nullptr) {
    std::string name = shmName;
    if (IsDefaultShmName(name)) {
      const bool major = zynbOBJ_MAJOR != nullptr && !zynbOBJ_MAJOR->empty();
      name = major ? zynbFmt("%s%d_%s", zyndcsSHM::kDefaultName, inst, zynbOBJ_MAJOR->c_str())
                   : zynbFmt("%s%d", zyndcsSHM::kDefaultName, inst);
      // A long instance name: cut, the name could be another server's export.
      if (const std::string refusal = ShmNameRefusal(name); !refusal.empty()) {
        Fail_(kAcqShmUnit, __LINE__, refusal);
        return nullptr;
      }
    }
    Verbose(0, "zyndcsACQ%d: creating shared memory interface <%s>\n", inst, name.c_str());
    std::unique_ptr<zyndcsSHM> made = NewShm(name.c_str());
    if (made == nullptr) {
      Fail_(kAcqShmUnit, __LINE__, "shared memory interface not available");
      return nullptr;
    }
    if (made->Ready() == 0) {
      Fail_(kAcqShmUnit, __LINE__, made->ErrText());
      Verbose(0, "zyndcsACQ%d: %s\n", inst, made->ErrText().c_str());
      return nullptr;
    }
    shm = std::move(made);
    Verbose(0, "zyndcsACQ%d: shared memory = %s <%s> (%d frame buffers)\n", inst, shm->TypeTag().c_str(),
            shm->Name().c_str(), shm->NumBuf());
  }
  if (size != 0 && shm->NumBuf() == 1 && shmNoWait != 0) ShmSpare_(size);
  uint8_t* first = shm->Alloc(size);
  if (first == nullptr) Fail_(kAcqShmUnit, __LINE__, shm->ErrText());
  return first;
}

void zyndcsACQ::ShMemFree_() {
  if (shm == nullptr) return;
  shm->Free();
  ShmSpareFree_();
}

int zyndcsACQ::ShmNoWait(int on) {
  if (shm == nullptr) {
    shmNoWait = on;
    return Success();
  }
  if (on != 0 && shm->NumBuf() == 1) {
    if (shmSpare.empty() && !frameBuf.empty()) {
      if (Transferring() != 0) return Fail_(kAcqShmUnit, __LINE__, "transfer is in progress");
      ShmSpare_(frameBuf.size());
    }
    shmNoWait = on;
    return Success();
  }
  if (!shmSpare.empty()) {
    if (Transferring() != 0) return Fail_(kAcqShmUnit, __LINE__, "transfer is in progress");
    ShmSpareFree_();
  }
  shmNoWait = on;
  return Success();
}
