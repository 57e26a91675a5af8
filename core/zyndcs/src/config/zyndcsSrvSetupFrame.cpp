// The setup step of the frame-type keywords: for every frame type of the
// system configuration, "<base>.GEN", ".STORE", ".LOCAL", ".EXPORT",
// ".BREAK" and ".WIN.STRX/STRY/NX/NY" select what the acquisition modules
// that produce the type do with its frames. The base is the frame type's
// keyword (PARAM); "DET.FRAM<n>" names the type too, when the setup does
// not use its keyword.
//
// A keyword applies to every listed module that knows the type (its
// process declared it). A keyword that no module could take yet, before
// the processes are launched, stays in the list: a preset keyword is then
// kept and applied when the system goes online. The receiver threads read
// the definitions during an exposure: every field changes under the
// definition's lock, and only while no exposure forbids it.
#include <array>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcs_syscfg_t.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbSEM.h"
#include "zynb/zynbStr.h"

namespace {

enum class FrameKey { kGen, kStore, kLocal, kExport, kBreak, kStartX, kStartY, kNx, kNy };

struct FrameKeyRow {
  const char* suffix;
  FrameKey key;
};

constexpr std::array<FrameKeyRow, 9> kFrameKeys{{
    {"GEN", FrameKey::kGen},
    {"STORE", FrameKey::kStore},
    {"LOCAL", FrameKey::kLocal},
    {"EXPORT", FrameKey::kExport},
    {"BREAK", FrameKey::kBreak},
    {"WIN.STRX", FrameKey::kStartX},
    {"WIN.STRY", FrameKey::kStartY},
    {"WIN.NX", FrameKey::kNx},
    {"WIN.NY", FrameKey::kNy},
}};

}  // namespace

int zyndcsSRV::SetupFrames_(zynbPARAM_LIST& list) {
  if (syscfg_ == nullptr) return 0;
  for (int n = 1; n <= zyndcs_syscfg_t::kMaxFrame; ++n) {
    const zyndcs_frame_cfg_t& frame = syscfg_->frame[static_cast<size_t>(n - 1)];
    if (frame.name.empty()) continue;
    const std::string numbered = "DET.FRAM" + std::to_string(n);
    const std::string base = frame.param.empty() ? numbered : frame.param;

    // The modules the entry lists (0: every module; -1 ends the list).
    std::vector<zyndcsACQ*> modules;
    for (int number : frame.acq) {
      if (number < 0) break;
      for (int i = 0; i < NumAcq(); ++i)
        if (number == 0 || number == i + 1)
          if (zyndcsACQ* acq = Acq(i)) modules.push_back(acq);
    }

    for (const FrameKeyRow& row : kFrameKeys) {
      // The frame type's own keyword first, else its number's, as STATUS
      // answers both.
      std::string keyword = base + "." + row.suffix;
      zynbPARAM* entry = list.Get(keyword);
      if (entry == nullptr && base != numbered) {
        keyword = numbered + "." + row.suffix;
        entry = list.Get(keyword);
      }
      if (entry == nullptr) continue;
      int value = 0;
      if (entry->ValInt(value) != 0)
        return Err("failed to set %s - invalid parameter value (%s)", keyword.c_str(), entry->Get().c_str());

      bool taken = false;
      for (zyndcsACQ* acq : modules) {
        zyndcs_framedef_t* def = acq->Frame(frame.name.c_str());
        if (def == nullptr) continue;
        taken = true;

        if (row.key == FrameKey::kGen) {
          if (CheckExp() != 0 || acq->FrameGen(frame.name.c_str(), value) != 0) {
            const std::string reason = CheckExp() != 0 ? errText_ : acq->ErrText();
            return Err("failed to set %s - %s", keyword.c_str(), reason.c_str());
          }
          const zynbSemGuard lock(def->lock);
          def->gen = value;
          continue;
        }
        // Negative window starts and sizes are ignored; an empty size is the
        // whole extent along that axis, which starts at 1.
        const bool window = row.key >= FrameKey::kStartX;
        if (window && value < 0) continue;
        int* field = nullptr;
        int* start = nullptr;
        switch (row.key) {
          case FrameKey::kStore: field = &def->store; break;
          case FrameKey::kLocal: field = &def->local; break;
          case FrameKey::kExport: field = &def->exportShm; break;
          case FrameKey::kBreak:
            field = &def->breakCount;
            if (value < 1) value = 0;
            break;
          case FrameKey::kStartX: field = &def->startX; break;
          case FrameKey::kStartY: field = &def->startY; break;
          case FrameKey::kNx:
            field = &def->nx;
            start = &def->startX;
            break;
          case FrameKey::kNy:
            field = &def->ny;
            start = &def->startY;
            break;
          case FrameKey::kGen: break;
        }
        if (start != nullptr && value < 1) value = 0;
        const bool changes = *field != value || (start != nullptr && value == 0 && *start != 1);
        if (!changes) continue;
        if (CheckExp() != 0) return Err("failed to set %s - %s", keyword.c_str(), errText_.c_str());
        const zynbSemGuard lock(def->lock);
        *field = value;
        if (start != nullptr && value == 0) *start = 1;
        acq->frameDefChanged = 1;
      }
      if (taken) entry->Mark(1);
    }
  }
  return 0;
}
