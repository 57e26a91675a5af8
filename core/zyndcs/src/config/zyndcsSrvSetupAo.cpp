// The AO camera sizes of a setup transaction: each AO camera i shows the
// window of sequencer i divided by the binning, unless DET.AOi.NX/NY name
// a size of their own. The size keywords are taken out of the list here, so
// the camera's own keyword table never sees them; the camera is told only
// what changes (Dim for both, DimX or DimY for one).
#include <string>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyndcsSrvSetupKit.h"

namespace {

// The camera size that a sequencer size gives, divided by a positive
// binning; false when the window is the full frame (size 0 or less), which
// names no size for the camera.
bool Binned(int size, int bin, int& out) {
  out = bin > 0 ? size / bin : size;
  return out > 0;
}

}  // namespace

int zyndcsSRV::SetupAoSize_(int i, bool xFollows, int nx, bool yFollows, int ny, int binX, int binY,
                            const SetupState_& st) {
  auto* ao = ctrl_ != nullptr ? dynamic_cast<zyndcsAO*>(ctrl_->ao.Mod(i)) : nullptr;
  if (ao == nullptr) return 0;
  int width = 0;
  int height = 0;
  bool haveX = xFollows && Binned(nx, binX, width);
  bool haveY = yFollows && Binned(ny, binY, height);
  // A size the setup named stands against what the sequencer gives.
  if (i >= 0 && static_cast<size_t>(i) < st.aoSize.size()) {
    const SetupState_::AoSize& named = st.aoSize[static_cast<size_t>(i)];
    if (named.nxGiven) width = named.nx, haveX = true;
    if (named.nyGiven) height = named.ny, haveY = true;
  }
  haveX = haveX && width != ao->Width();
  haveY = haveY && height != ao->Height();
  int rc = ao->Success();
  if (haveX && haveY)
    rc = ao->Dim(width, height);
  else if (haveX)
    rc = ao->DimX(width);
  else if (haveY)
    rc = ao->DimY(height);
  if (rc != ao->Success()) return Err("AO camera %d - %s", i + 1, ao->ErrMsg());
  return 0;
}

int zyndcsSRV::SetupAoDim_(zynbPARAM_LIST& list, SetupState_& st) {
  if (ctrl_ == nullptr) return 0;
  st.aoSize.assign(static_cast<size_t>(ctrl_->ao.Count()), SetupState_::AoSize{});
  for (int i = 0; i < ctrl_->ao.Count(); ++i) {
    SetupState_::AoSize& named = st.aoSize[static_cast<size_t>(i)];
    for (const char* axis : {"NX", "NY"}) {
      const std::string key = zynbFmt("DET.AO%d.%s", i + 1, axis);
      const zynbPARAM* entry = list.Get(key);
      if (entry == nullptr) continue;
      int value = 0;
      if (zyndcs_setup::IntValue(*entry, value) != 0) return Err("AO camera %d - invalid parameter value", i + 1);
      list.Remove(entry);
      (axis[1] == 'X' ? named.nx : named.ny) = value;
      (axis[1] == 'X' ? named.nxGiven : named.nyGiven) = true;
    }

    // The sequencer's request, or its current window, when the setup gives
    // the binning or the size; no sequencer i, no size from it.
    const zyndcsSEQ0* seq = ctrl_->seq[i];
    const zyndcs_win_t& req = st.seqWin[static_cast<size_t>(i)];
    const bool xFollows = seq != nullptr && (st.binXGiven || req.nxGiven != 0);
    const bool yFollows = seq != nullptr && (st.binYGiven || req.nyGiven != 0);
    const int nx = seq == nullptr ? 0 : req.nxGiven != 0 ? req.nx : seq->Win().nx;
    const int ny = seq == nullptr ? 0 : req.nyGiven != 0 ? req.ny : seq->Win().ny;
    if (SetupAoSize_(i, xFollows, nx, yFollows, ny, st.binX, st.binY, st) != 0) return -1;
  }
  return 0;
}
