// The last sources of a status answer, asked in order when neither the
// server nor a family answered: the frame types of the system
// configuration, the configured registers, then the header keyword list and
// the dictionary (stored or default values, result -3).
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbSEM.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvStatusKit.h"

namespace {

// Frame types answered by STATUS (the configuration holds more).
constexpr int kStatusFrames = 32;

// The value of a list entry: texts in double quotes.
std::string StoredValue(const zynbPARAM& entry) {
  return entry.Type() == zynbPARAM::kString ? zyndcsQuoted(entry.Get()) : entry.Get();
}

// The acquisition list of a frame type: "1,3", "0" (every module), or
// empty when it starts with -1.
std::string AcqList(const zyndcs_frame_cfg_t& frame) {
  std::string text;
  for (size_t i = 0; i < zyndcs_frame_cfg_t::kMaxAcq && frame.acq[i] != -1; ++i) {
    if (frame.acq[i] == 0) return "0";
    if (!text.empty()) text += ',';
    text += std::to_string(frame.acq[i]);
  }
  return text;
}

// What the acquisition modules of a frame type report about its frame
// definitions of that name, folded into one answer per suffix.
struct FrameFold {
  int count = 0;  // definitions seen
  bool gen = false, store = false, local = false, exported = false;
  int expCnt = 0;                       // of the last definition seen
  long long no = 0, initCnt = 0;        // frame number and initial counter of that one
  int breakCnt = 0;                     // the largest
  std::array<int, 4> win{};             // x start, y start, nx, ny of the first
  std::array<bool, 4> same{true, true, true, true};
};

// The suffixes after the frame type's keyword that the definitions answer.
constexpr std::array<std::string_view, 12> kFrameSuffixes{"GEN",     "STORE", "LOCAL", "EXPORT",
                                                          "EXPCNT",  "NO",    "INITCNT", "BREAK",
                                                          "WIN.STRX", "WIN.STRY", "WIN.NX", "WIN.NY"};

std::string FoldedValue(const FrameFold& fold, std::string_view suffix) {
  if (suffix == "GEN") return zyndcsTF(fold.gen);
  if (suffix == "STORE") return zyndcsTF(fold.store);
  if (suffix == "LOCAL") return zyndcsTF(fold.local);
  if (suffix == "EXPORT") return zyndcsTF(fold.exported);
  if (suffix == "EXPCNT") return std::to_string(fold.expCnt);
  if (suffix == "NO") return std::to_string(fold.no);
  if (suffix == "INITCNT") return std::to_string(fold.initCnt);
  if (suffix == "BREAK") return std::to_string(fold.breakCnt);
  // Windows: the value the definitions share; the start counts from 1 and
  // defaults to 1, the size defaults to 0.
  const size_t w = suffix == "WIN.STRX" ? 0 : suffix == "WIN.STRY" ? 1 : suffix == "WIN.NX" ? 2 : 3;
  const int fallback = w < 2 ? 1 : 0;
  return std::to_string(fold.count > 0 && fold.same[w] ? fold.win[w] : fallback);
}

// Folds the definitions named like the frame type from the acquisition
// modules of its list (every module when the list holds 0). EXPCNT is the
// stored count of the running exposure, NO its frame number and INITCNT the
// counter of its first frame.
void FoldFrame(const zyndcsSRV& server, const zyndcs_frame_cfg_t& frame, FrameFold& fold) {
  std::vector<int> modules;
  for (size_t i = 0; i < zyndcs_frame_cfg_t::kMaxAcq && frame.acq[i] != -1; ++i) {
    if (frame.acq[i] == 0) {
      modules.clear();
      for (int n = 1; n <= server.NumAcq(); ++n) modules.push_back(n);
      break;
    }
    modules.push_back(frame.acq[i]);
  }
  for (int n : modules) {
    zyndcsACQ* acq = server.Acq(n - 1);
    zyndcs_framedef_t* def = acq != nullptr ? acq->Frame(frame.name.c_str()) : nullptr;
    if (def == nullptr) continue;
    if (def->lock != nullptr) def->lock->Lock();
    const std::array<int, 4> win{def->startX, def->startY, def->nx, def->ny};
    fold.gen = fold.gen || def->gen != 0;
    fold.store = fold.store || def->store != 0;
    fold.local = fold.local || def->local != 0;
    fold.exported = fold.exported || def->exportShm != 0;
    fold.expCnt = def->nStored;
    fold.no = def->frameNo;
    fold.initCnt = zyndcsFrameCount(def->initCounter);
    fold.breakCnt = std::max(fold.breakCnt, def->breakCount);
    if (def->lock != nullptr) def->lock->Unlock();
    for (size_t w = 0; w < win.size(); ++w) {
      if (fold.count == 0) fold.win[w] = win[w];
      if (win[w] != fold.win[w]) fold.same[w] = false;
    }
    ++fold.count;
  }
}

// The register value in the form the dictionary gives its keyword.
std::string RegisterValue(const zynbPARAM* entry, unsigned value) {
  if (entry != nullptr && entry->Type() == zynbPARAM::kLogical) return zyndcsTF(value != 0);
  if (entry != nullptr && entry->Type() == zynbPARAM::kInteger) {
    // The format comes from a dictionary file: print with it only when it
    // takes exactly this one integer.
    const std::string& format = entry->Format();
    if (!format.empty() && zynbPARAM::SafeFormat(format, zynbPARAM::kInteger)) {
      std::vector<char> text(256);
      const int n = std::snprintf(text.data(), text.size(), format.c_str(), static_cast<int>(value));
      if (n >= 0) return std::string(text.data(), std::min(static_cast<size_t>(n), text.size() - 1));
    }
    return std::to_string(static_cast<int>(value));
  }
  return zynbFmt("0x%08x", value);
}

}  // namespace

int zyndcsSRV::StatusFallback_(const std::string& key, std::string& out) {
  // 1. Frame types with a name.
  for (int i = 1; i <= kStatusFrames && i <= zyndcs_syscfg_t::kMaxFrame; ++i) {
    const zyndcs_frame_cfg_t& frame = syscfg_->frame[static_cast<size_t>(i - 1)];
    if (frame.name.empty()) continue;
    const std::string base = zynbFmt("DET.FRAM%d", i);
    const std::string param = frame.param.empty() ? base : frame.param;
    if (key == base + ".NAME") {
      out = zyndcsQuoted(frame.name);
      return 0;
    }
    if (key == base + ".PARAM") {
      out = zyndcsQuoted(param);
      return 0;
    }
    if (key == base + ".ACQ") {
      out = zyndcsQuoted(AcqList(frame));
      return 0;
    }
    for (std::string_view suffix : kFrameSuffixes) {
      std::string tail = ".";
      tail += suffix;
      if (key != param + tail && key != base + tail) continue;
      FrameFold fold;
      FoldFrame(*this, frame, fold);
      out = FoldedValue(fold, suffix);
      return 0;
    }
  }

  // 2. Configured registers: read from the hardware when readable.
  for (const zyndcs_reg_cfg_t& reg : syscfg_->reg) {
    if (reg.address == 0 || reg.name != key) continue;
    if ((reg.access & zyndcs_reg_cfg_t::kRead) == 0) {
      out = reg.value;
      return 0;
    }
    zynbIFC* ifc = ctrl_ != nullptr ? ctrl_->Dev(reg.devIdx) : nullptr;
    if (ifc == nullptr) return Err("no interface device %d for register %s", reg.devIdx + 1, key.c_str());
    int word = 0;
    if (ifc->ReadAddr(reg.route, reg.address, &word, 1) != 0) return SetErr(ifc->ErrMsg());
    const unsigned mask = static_cast<unsigned>(reg.mask);
    const unsigned value = reg.shift < 32 ? (static_cast<unsigned>(word) & mask) >> reg.shift : 0U;
    out = RegisterValue(dic_.Lookup(key), value);
    return 0;
  }

  // 3. Lists. The run-time list is answered by the callers before the
  // dispatcher: a caller that did not ask it gets no answer here.
  if (paramList_->Get(key) != nullptr) return SetErr("parameter is not defined");
  if (const zynbPARAM* entry = hdrList_->Get(key)) {
    out = StoredValue(*entry);
    return -3;
  }
  if (const zynbPARAM* entry = dic_.Lookup(key)) {
    out = StoredValue(*entry);
    return -3;
  }
  return SetErr("parameter is not defined");
}
