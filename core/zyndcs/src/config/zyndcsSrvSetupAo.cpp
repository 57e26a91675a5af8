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

// The size that sequencer request `req` (or the sequencer's current window)
// gives one direction, divided by a positive binning; false when the setup
// asks for none.
bool FromSeq(const zyndcsSEQ0* seq, bool requested, int reqSize, int curSize, bool binGiven, int bin, int& out) {
  if (seq == nullptr || (!binGiven && !requested)) return false;
  out = requested ? reqSize : curSize;
  if (bin > 0) out /= bin;
  // A window of size 0 (the full frame) names no size for the camera.
  return out > 0;
}

}  // namespace

int zyndcsSRV::SetupAoDim_(zynbPARAM_LIST& list, const SetupState_& st) {
  if (ctrl_ == nullptr) return 0;
  for (int i = 0; i < ctrl_->ao.Count(); ++i) {
    auto* ao = dynamic_cast<zyndcsAO*>(ctrl_->ao.Mod(i));
    const zyndcsSEQ0* seq = ctrl_->seq[i];
    const zyndcs_win_t& req = st.seqWin[static_cast<size_t>(i)];
    int nx = 0;
    int ny = 0;
    bool haveX = seq != nullptr && FromSeq(seq, req.nxGiven != 0, req.nx, seq->Win().nx, st.binXGiven, st.binX, nx);
    bool haveY = seq != nullptr && FromSeq(seq, req.nyGiven != 0, req.ny, seq->Win().ny, st.binYGiven, st.binY, ny);

    for (const char* axis : {"NX", "NY"}) {
      const std::string key = zynbFmt("DET.AO%d.%s", i + 1, axis);
      const zynbPARAM* entry = list.Get(key);
      if (entry == nullptr) continue;
      int value = 0;
      if (zyndcs_setup::IntValue(*entry, value) != 0) return Err("AO camera %d - invalid parameter value", i + 1);
      list.Remove(entry);
      (axis[1] == 'X' ? nx : ny) = value;
      (axis[1] == 'X' ? haveX : haveY) = true;
    }
    if (ao == nullptr) continue;
    haveX = haveX && nx != ao->Width();
    haveY = haveY && ny != ao->Height();
    int rc = ao->Success();
    if (haveX && haveY)
      rc = ao->Dim(nx, ny);
    else if (haveX)
      rc = ao->DimX(nx);
    else if (haveY)
      rc = ao->DimY(ny);
    if (rc != ao->Success()) return Err("AO camera %d - %s", i + 1, ao->ErrMsg());
  }
  return 0;
}
