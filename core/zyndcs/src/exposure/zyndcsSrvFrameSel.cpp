// Server-level frame selection: which frame types the acquisition modules
// generate, store, keep local and export, where an exposure breaks, which
// window is taken; the listing of the frame definitions; and the checks
// that an exposure stores something and ends by itself.
//
// The definitions belong to the proxies; their receiver threads read them
// during an exposure, so every field changes under the definition's lock.
#include <cstdint>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbSEM.h"
#include "zynb/zynbStr.h"

namespace {

// Sets one selection field when it differs; the module then publishes its
// definitions again.
void SetFrameField(zyndcsACQ& acq, zyndcs_framedef_t& def, int zyndcs_framedef_t::*field, int value) {
  const zynbSemGuard lock(def.lock);
  if (def.*field == value) return;
  def.*field = value;
  acq.frameDefChanged = 1;
}

}  // namespace

// The modules that frame selection operation n addresses, or -1 with the
// range text.
static int ChosenModules(zyndcsSRV& srv, int n, std::vector<zyndcsACQ*>& chosen) {
  chosen.clear();
  if (n < 0 || n > srv.NumAcq()) return srv.Err("acquisition module index out of range [0,%d]", srv.NumAcq());
  const int first = n == 0 ? 0 : n - 1;
  const int last = n == 0 ? srv.NumAcq() - 1 : n - 1;
  for (int i = first; i <= last; ++i)
    if (zyndcsACQ* acq = srv.Acq(i)) chosen.push_back(acq);
  return 0;
}

// Applies `change` to every chosen module that knows frame type `name`.
template <typename Change>
static int ForEachDefinition(zyndcsSRV& srv, int n, const char* name, Change change) {
  std::vector<zyndcsACQ*> chosen;
  if (ChosenModules(srv, n, chosen) != 0) return -1;
  const char* typeName = name != nullptr ? name : "";
  bool known = false;
  for (zyndcsACQ* acq : chosen) {
    zyndcs_framedef_t* def = acq->Frame(typeName);
    if (def == nullptr) continue;
    known = true;
    change(*acq, *def);
  }
  if (!known) return srv.Err("frame <%s> is currently not defined", typeName);
  return 0;
}

int zyndcsSRV::FrameGen(int n, const char* name, int on) {
  const char* typeName = name != nullptr ? name : "";
  bool accepted = false;
  const int result = ForEachDefinition(*this, n, typeName, [&](zyndcsACQ& acq, zyndcs_framedef_t& def) {
    if (acq.FrameGen(typeName, on) != 0) return;
    accepted = true;
    {
      const zynbSemGuard lock(def.lock);
      def.gen = on;
    }
    paramsChanged_ = 1;
  });
  if (result != 0) return result;
  if (!accepted) return Err("frame generation for <%s> is hard-coded", typeName);
  return 0;
}

int zyndcsSRV::FrameStore(int n, const char* name, int on) {
  return ForEachDefinition(*this, n, name, [&](zyndcsACQ& acq, zyndcs_framedef_t& def) {
    SetFrameField(acq, def, &zyndcs_framedef_t::store, on);
  });
}

int zyndcsSRV::FrameLocal(int n, const char* name, int on) {
  return ForEachDefinition(*this, n, name, [&](zyndcsACQ& acq, zyndcs_framedef_t& def) {
    SetFrameField(acq, def, &zyndcs_framedef_t::local, on);
  });
}

int zyndcsSRV::FrameExport(int n, const char* name, int on) {
  return ForEachDefinition(*this, n, name, [&](zyndcsACQ& acq, zyndcs_framedef_t& def) {
    SetFrameField(acq, def, &zyndcs_framedef_t::exportShm, on);
  });
}

int zyndcsSRV::FrameBreak(int n, const char* name, int count) {
  const int stored = count < 0 ? 0 : count;
  return ForEachDefinition(*this, n, name, [&](zyndcsACQ& acq, zyndcs_framedef_t& def) {
    SetFrameField(acq, def, &zyndcs_framedef_t::breakCount, stored);
  });
}

int zyndcsSRV::FrameWin(int n, const char* name, int x, int y, int nx, int ny) {
  // An empty extent means the whole frame along that axis, which starts at 1.
  if (nx < 1) {
    nx = 0;
    x = 1;
  }
  if (ny < 1) {
    ny = 0;
    y = 1;
  }
  return ForEachDefinition(*this, n, name, [&](zyndcsACQ& acq, zyndcs_framedef_t& def) {
    const zynbSemGuard lock(def.lock);
    auto set = [&](int& field, int value) {
      if (field == value) return;
      field = value;
      acq.frameDefChanged = 1;
    };
    if (x >= 0) set(def.startX, x);
    if (y >= 0) set(def.startY, y);
    set(def.nx, nx);
    set(def.ny, ny);
  });
}

int zyndcsSRV::GetFrames(int n, std::string& out) {
  out.clear();
  if (n < 0 || n > NumAcq()) return Err("acquisition module index out of range [0,%d]", NumAcq());
  const int first = n == 0 ? 1 : n;
  const int last = n == 0 ? NumAcq() : n;
  std::vector<zyndcs_framedef_t> defs;
  for (int m = first; m <= last; ++m) {
    if (m > 1) out += '\n';
    zyndcsACQ* acq = Acq(m - 1);
    if (acq == nullptr || acq->Status() == zyndcsACQ::kIdle) {
      out += zynbFmt("process %d: no frames", m);
      continue;
    }
    const int count = acq->FrameDef(defs);
    if (count < 0) {
      out += zynbFmt("process %d: %s", m, acq->ErrMsg());
    } else if (count == 0) {
      out += zynbFmt("process %d: no frames", m);
    } else {
      out += zynbFmt("process %d:", m);
      for (const zyndcs_framedef_t& def : defs)
        out += zynbFmt("\n    %s (gen = %d, store = %d, break = %d, win=[%d,%d,%d,%d])", def.name.c_str(), def.gen,
                       def.store, def.breakCount, def.startX, def.startY, def.nx, def.ny);
    }
  }
  return 0;
}

// Whether some launched module has a definition that `wanted` accepts.
template <typename Wanted>
static int AnyDefinition(const zyndcsSRV& srv, Wanted wanted) {
  std::vector<zyndcs_framedef_t> defs;
  for (int i = 0; i < srv.NumAcq(); ++i) {
    zyndcsACQ* acq = srv.Acq(i);
    if (acq == nullptr || acq->Status() == zyndcsACQ::kIdle) continue;
    if (acq->FrameDef(defs) <= 0) continue;
    for (const zyndcs_framedef_t& def : defs)
      if (wanted(def)) return 1;
  }
  return 0;
}

int zyndcsSRV::HaveFrame_() {
  return AnyDefinition(*this, [](const zyndcs_framedef_t& def) { return def.store != 0; });
}

int zyndcsSRV::HaveBreakCond_() {
  return AnyDefinition(*this, [](const zyndcs_framedef_t& def) { return def.breakCount > 0; });
}

uint64_t zyndcsSRV::FramesProcessed() {
  uint64_t sum = 0;
  for (int i = 0; i < NumAcq(); ++i)
    if (zyndcsACQ* acq = Acq(i)) sum += acq->FramesProcessed();
  return sum;
}

uint64_t zyndcsSRV::SizeRecorded() {
  uint64_t sum = 0;
  for (int i = 0; i < NumAcq(); ++i)
    if (zyndcsACQ* acq = Acq(i)) sum += acq->SizeRecorded();
  return sum;
}
