// Window steps of the setup transaction: the server frame window and the
// sequencer windows are collected from their keywords first and applied
// after the keywords that may change the sequencers' programs and files.
#include <string>

#include "zyndcsSrvSetupKit.h"
#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSEQ0.h"

using zyndcs_setup::IntValue;

namespace {

// Reads one integer window keyword and removes it; 1 when it was given,
// 0 when not, -1 (text in `error`) when the value is no integer.
int TakeInt(zynbPARAM_LIST& list, const std::string& key, int& out, std::string& error) {
  const zynbPARAM* entry = list.Get(key);
  if (entry == nullptr) return 0;
  if (IntValue(*entry, out) != 0) {
    error = zynbFmt("failed to set %s - invalid parameter value (%s)", key.c_str(), entry->Get().c_str());
    return -1;
  }
  list.Remove(entry);
  return 1;
}

// Sets field `f` (0 x, 1 y, 2 nx, 3 ny, 4 rot) of a window request and its
// given mark; a rotation other than 90 or 270 is no rotation.
void SetField(zyndcs_win_t& w, int f, int value) {
  switch (f) {
    case 0: w.strx = value; w.strxGiven = 1; break;
    case 1: w.stry = value; w.stryGiven = 1; break;
    case 2: w.nx = value; w.nxGiven = 1; break;
    case 3: w.ny = value; w.nyGiven = 1; break;
    default: w.rot = value == 90 || value == 270 ? value : 0; w.rotGiven = 1; break;
  }
}

}  // namespace

// DET.WIN.* (or the dcs.expo.* names): starts below 1 become 1, sizes
// below 0 become 0 (the full extent).
int zyndcsSRV::SetupSrvWinKeys_(zynbPARAM_LIST& list, SetupState_& st) {
  const char* const keys[4][2] = {{"DET.WIN.STRX", "dcs.expo.win_start_x"},
                                  {"DET.WIN.STRY", "dcs.expo.win_start_y"},
                                  {"DET.WIN.NX", "dcs.expo.win_width"},
                                  {"DET.WIN.NY", "dcs.expo.win_height"}};
  std::string error;
  for (int f = 0; f < 4; ++f)
    for (const char* key : keys[f]) {
      int value = 0;
      const int given = TakeInt(list, key, value, error);
      if (given < 0) return SetErr(error);
      if (given == 0) continue;
      st.srvWin[static_cast<size_t>(f)] = f < 2 ? (value < 1 ? 1 : value) : (value < 0 ? 0 : value);
      st.srvWinGiven[static_cast<size_t>(f)] = true;
    }
  return 0;
}

// The generic DET.SEQ.WIN.* keywords set every sequencer's request, then
// "DET.SEQ%d.WIN.*" one sequencer's. Without a controller the generic ones
// are dropped and the indexed ones left to the pass.
int zyndcsSRV::SetupSeqWinKeys_(zynbPARAM_LIST& list, SetupState_& st) {
  const char* const fields[5] = {"STRX", "STRY", "NX", "NY", "ROT"};
  const int order[5] = {4, 0, 1, 2, 3};  // generic keywords: the rotation first
  std::string error;
  const int count = numSeq_ < zyndcs_syscfg_t::kMaxSeq ? numSeq_ : zyndcs_syscfg_t::kMaxSeq;
  for (int f : order) {
    int value = 0;
    const int given = TakeInt(list, zynbFmt("DET.SEQ.WIN.%s", fields[f]), value, error);
    if (given < 0) return SetErr(error);
    if (given > 0 && ctrl_ != nullptr)
      for (int i = 0; i < count; ++i) SetField(st.seqWin[static_cast<size_t>(i)], f, value);
  }
  if (ctrl_ == nullptr) return 0;
  for (int i = 0; i < count; ++i)
    for (int f = 0; f < 5; ++f) {
      int value = 0;
      const int given = TakeInt(list, zynbFmt("DET.SEQ%d.WIN.%s", i + 1, fields[f]), value, error);
      if (given < 0) return SetErr(error);
      if (given > 0) SetField(st.seqWin[static_cast<size_t>(i)], f, value);
    }
  return 0;
}

// A requested size of 0 in either direction is the full frame; a request
// that gives anything goes to the sequencer.
int zyndcsSRV::SetupSeqWinApply_(SetupState_& st) {
  if (ctrl_ == nullptr) return 0;
  const int count = numSeq_ < zyndcs_syscfg_t::kMaxSeq ? numSeq_ : zyndcs_syscfg_t::kMaxSeq;
  for (int s = 0; s < count; ++s) {
    zyndcs_win_t& w = st.seqWin[static_cast<size_t>(s)];
    if ((w.nxGiven && w.nx == 0) || (w.nyGiven && w.ny == 0)) {
      w.strx = w.stry = 1;
      w.nx = w.ny = 0;
      w.strxGiven = w.stryGiven = w.nxGiven = w.nyGiven = 1;
    }
    if (!(w.strxGiven || w.stryGiven || w.nxGiven || w.nyGiven || w.rotGiven)) continue;
    if (SeqWin_(s, w) != 0) return Err("sequencer %d window parameters out of range", s + 1);
  }
  return 0;
}

// The server frame window that every frame type inherits: a size given as
// 0 makes it the full frame, other given fields replace the current ones.
// Every acquisition module takes it for its frame types and its frame
// queue; a module that runs a queue is relaunched, since the queue window
// is on the process's command line.
int zyndcsSRV::SetupSrvWinApply_(const SetupState_& st) {
  bool any = false;
  for (bool given : st.srvWinGiven) any = any || given;
  if (!any) return 0;
  if ((st.srvWinGiven[2] && st.srvWin[2] == 0) || (st.srvWinGiven[3] && st.srvWin[3] == 0)) {
    window_ = {1, 1, 0, 0};
  } else {
    for (size_t f = 0; f < 4; ++f)
      if (st.srvWinGiven[f]) window_[f] = st.srvWin[f];
  }
  for (int i = 0; i < numAcq_; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    for (int k = 0; k < zyndcsACQ::kMaxFrameDefs; ++k) {
      zyndcs_framedef_t* frame = acq->Frame(k);
      if (frame == nullptr) continue;
      zynbSemGuard guard(frame->lock != nullptr ? frame->lock : &acq->StatsLock());
      frame->startX = window_[0];
      frame->startY = window_[1];
      frame->nx = window_[2];
      frame->ny = window_[3];
    }
    acq->frameDefChanged = 1;
    acq->QueueWin(window_[0], window_[1], window_[2], window_[3]);
    if (acq->queue <= 0 || acq->Status() == zyndcsACQ::kIdle) continue;
    if (CheckExp() != 0 || AcqStop_(i) != 0) return -1;
    AcqDetach_(acq);
    const int result = acq->Exec();
    const std::string failure = result != acq->Success() ? acq->ErrText() : std::string();
    AcqAttach_(acq);
    if (result != acq->Success()) return Err("acquisition module %d error - %s", i + 1, failure.c_str());
  }
  return 0;
}
