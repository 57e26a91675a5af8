// The setup transaction after the run-time parameters are applied: program
// reloads may have moved a sequencer's window (the program compiler marks
// each field it changed in the sequencer's kept window), and the binning
// in force may differ from the one the transaction began with. Either
// reaches the AO camera of the sequencer's index, which must show the
// window the sequencer now reads, and the acquisition modules the
// sequencer feeds, which take their part of it.
//
// The change marks are cleared before the camera is told, so that a camera
// or module that refuses its size reports it once instead of failing every
// later setup on the same marks.
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyndcsSrvSetupKit.h"

int zyndcsSRV::SetupPropagate_(const SetupState_& st) {
  if (ctrl_ == nullptr) return 0;
  int binX = 0;
  int binY = 0;
  if (paramList_->ValInt("DET.BINX", binX) != 0) binX = 0;
  if (paramList_->ValInt("DET.BINY", binY) != 0) binY = 0;
  const bool binXChanged = binX != st.binX;
  const bool binYChanged = binY != st.binY;

  const int count = numSeq_ < zyndcs_syscfg_t::kMaxSeq ? numSeq_ : zyndcs_syscfg_t::kMaxSeq;
  for (int s = 0; s < count; ++s) {
    zyndcsSEQ0* seq = SeqFn(s);
    if (seq == nullptr) continue;
    zyndcs_win_t w = seq->Win();
    const bool moved = w.strxGiven || w.stryGiven || w.nxGiven || w.nyGiven || w.rotGiven;
    if (!moved && !binXChanged && !binYChanged) continue;

    const bool xFollows = binXChanged || w.nxGiven != 0;
    const bool yFollows = binYChanged || w.nyGiven != 0;
    // A size that became 0 is the full frame.
    if ((w.nxGiven && w.nx == 0) || (w.nyGiven && w.ny == 0)) {
      w.strx = w.stry = 1;
      w.nx = w.ny = 0;
      w.strxGiven = w.stryGiven = w.nxGiven = w.nyGiven = 1;
    }
    const zyndcs_win_t changed = w;
    w.strxGiven = w.stryGiven = w.nxGiven = w.nyGiven = w.rotGiven = 0;
    seq->Win(w);

    if (SetupAoSize_(s, xFollows, w.nx, yFollows, w.ny, binX, binY, st) != 0) return -1;
    if (SetupAcqFollow_(s, changed, binXChanged, binYChanged, binX, binY, st) != 0) return -1;
  }
  return 0;
}
