// The readout window of a sequencer as the setup transaction requests it:
// fields the request does not give keep the sequencer's current values, and
// a request that changes nothing does not reach the sequencer (a new window
// makes it reload its program).
#include "zyndcsSrvSeqKit.h"

int zyndcsSRV::SeqWin_(int i, zyndcs_win_t win) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  zyndcsSEQ0* seq = SeqFn(i);
  if (seq == nullptr) return Err("sequencer module index out of range [0,%d]", numSeq_);

  const zyndcs_win_t& now = seq->Win();
  if (!win.strxGiven) win.strx = now.strx;
  if (!win.stryGiven) win.stry = now.stry;
  if (!win.nxGiven) win.nx = now.nx;
  if (!win.nyGiven) win.ny = now.ny;
  if (!win.rotGiven) win.rot = now.rot;
  if (win.SameArea(now)) return 0;

  if (seq->Window(win) != seq->Success())
    return Err("error setting sequencer %d window - %s", seq->Instance() + 1, seq->ErrMsg());
  return 0;
}
