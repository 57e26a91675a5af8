// Window steps of the setup transaction: the server frame window, the
// acquisition modules' hardware windows and the sequencer windows are
// collected from their keywords first and applied after the keywords that
// may change the sequencers' programs and files.
//
// A module fed by a sequencer whose window is applied takes its part of
// that window (the mosaic of the modules on one sequencer splits it), or
// what the setup named for the module itself; a module whose window was
// named without its sequencer's takes it on its own.
#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <utility>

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
void SetWinField(zyndcs_win_t& w, int f, int value) {
  switch (f) {
    case 0: w.strx = value; w.strxGiven = 1; break;
    case 1: w.stry = value; w.stryGiven = 1; break;
    case 2: w.nx = value; w.nxGiven = 1; break;
    case 3: w.ny = value; w.nyGiven = 1; break;
    default: w.rot = value == 90 || value == 270 ? value : 0; w.rotGiven = 1; break;
  }
}

// Start and size of one direction of a window, with their given marks.
struct Dir {
  int start = 1;
  int size = 0;
  bool startGiven = false;
  bool sizeGiven = false;
};

// Direction d (0 x, 1 y) of `w`.
Dir DirOf(const zyndcs_win_t& w, int d) {
  return d == 0 ? Dir{w.strx, w.nx, w.strxGiven != 0, w.nxGiven != 0}
                : Dir{w.stry, w.ny, w.stryGiven != 0, w.nyGiven != 0};
}

// One direction of the window mapping of an acquisition module.
struct Axis {
  Dir own;                 // the module's own request
  Dir seq;                 // the sequencer's window (requested, else current);
                           // given: named by this setup or changed since
  bool follows = false;    // neither its program nor the read mode fixes it
  bool binDriven = false;  // the binning was given or changed
  int cells = 1;           // distinct chip columns (rows) on the sequencer
  int cell = 1;            // the module's own, from 1
  int bin = 0;
  int hwStart = 1;         // the module's current hardware window
  int hwSize = 0;
};

// Start and size of the module in one direction.
std::pair<int, int> MapAxis(const Axis& a) {
  const int derived = a.seq.size / std::max(a.cells, 1) / (a.bin > 0 ? a.bin : 1);
  const bool sized = !a.own.sizeGiven && a.follows && (a.seq.sizeGiven || a.binDriven);
  const int size = a.own.sizeGiven ? a.own.size : (sized ? derived : a.hwSize);
  int start = a.hwStart;
  if (a.own.startGiven) {
    start = a.own.start;
  } else if (a.follows && (a.seq.startGiven || (sized && a.cells > 1))) {
    // Wide enough for any window a client names.
    const long long offset = a.cells > 1 ? static_cast<long long>(a.cell - 1) * derived : 0;
    start = static_cast<int>(std::clamp(a.seq.start + offset, 1LL, static_cast<long long>(INT_MAX)));
  }
  return {start, size};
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
      for (int i = 0; i < count; ++i) SetWinField(st.seqWin[static_cast<size_t>(i)], f, value);
  }
  if (ctrl_ == nullptr) return 0;
  for (int i = 0; i < count; ++i)
    for (int f = 0; f < 5; ++f) {
      int value = 0;
      const int given = TakeInt(list, zynbFmt("DET.SEQ%d.WIN.%s", i + 1, fields[f]), value, error);
      if (given < 0) return SetErr(error);
      if (given > 0) SetWinField(st.seqWin[static_cast<size_t>(i)], f, value);
    }
  return 0;
}

// DET.ACQ.WIN.* set every module's request, then "DET.ACQ%d.WIN.*" one
// module's; starts below 1 are 1, sizes below 0 are 0 (the full extent).
int zyndcsSRV::SetupAcqWinKeys_(zynbPARAM_LIST& list, SetupState_& st) {
  const char* const fields[4] = {"STRX", "STRY", "NX", "NY"};
  const int count = std::min(numAcq_, zyndcs_syscfg_t::kMaxAcq);
  std::string error;
  auto take = [&](const std::string& key, int f, int first, int last) {
    int value = 0;
    const int given = TakeInt(list, key, value, error);
    if (given <= 0) return given;
    value = f < 2 ? std::max(value, 1) : std::max(value, 0);
    for (int i = first; i < last; ++i) SetWinField(st.acqWin[static_cast<size_t>(i)], f, value);
    return 0;
  };
  for (int f = 0; f < 4; ++f)
    if (take(zynbFmt("DET.ACQ.WIN.%s", fields[f]), f, 0, count) < 0) return SetErr(error);
  for (int i = 0; i < count; ++i)
    for (int f = 0; f < 4; ++f)
      if (take(zynbFmt("DET.ACQ%d.WIN.%s", i + 1, fields[f]), f, i, i + 1) < 0) return SetErr(error);
  return 0;
}

int zyndcsSRV::AcqHwWin_(int i, int x, int y, int nx, int ny) {
  zyndcsACQ* acq = Acq(i);
  if (acq == nullptr) return 0;
  AcqDetach_(acq);
  const int result = acq->HwWin(x, y, nx, ny);
  const std::string failure = result != acq->Success() ? acq->ErrText() : std::string();
  AcqAttach_(acq);
  if (result != acq->Success()) return Err("acquisition module %d error - %s", i + 1, failure.c_str());
  return 0;
}

int zyndcsSRV::SetupAcqFollow_(int s, const zyndcs_win_t& seq, bool binXDriven, bool binYDriven, int binX,
                               int binY, const SetupState_& st) {
  const int count = std::min(numAcq_, zyndcs_syscfg_t::kMaxAcq);
  for (int i = 0; i < count; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr || acq->seqIdx != s) continue;
    int columns = 1;
    int rows = 1;
    int column = 1;
    int row = 1;
    AcqWinMap_(i, &columns, &rows, &column, &row);
    std::array<std::pair<int, int>, 2> mapped{};
    for (int d = 0; d < 2; ++d) {
      Axis a;
      a.own = DirOf(st.acqWin[static_cast<size_t>(i)], d);
      a.seq = DirOf(seq, d);
      a.follows = (d == 0 ? acq->winFromSetupX : acq->winFromSetupY) != 0;
      a.binDriven = d == 0 ? binXDriven : binYDriven;
      a.cells = d == 0 ? columns : rows;
      a.cell = d == 0 ? column : row;
      a.bin = d == 0 ? binX : binY;
      a.hwStart = d == 0 ? acq->winStartX : acq->winStartY;
      a.hwSize = d == 0 ? acq->winNx : acq->winNy;
      mapped[static_cast<size_t>(d)] = MapAxis(a);
    }
    if (AcqHwWin_(i, mapped[0].first, mapped[1].first, mapped[0].second, mapped[1].second) != 0) return -1;
  }
  return 0;
}

// A request of a module whose sequencer's window was not applied: a size
// of 0 is the full extent in its direction (a saved setup writes 0 for a
// direction it leaves alone), fields not named keep the current window.
int zyndcsSRV::SetupAcqWinApply_(const SetupState_& st) {
  const int count = std::min(numAcq_, zyndcs_syscfg_t::kMaxAcq);
  for (int i = 0; i < count; ++i) {
    zyndcsACQ* acq = Acq(i);
    zyndcs_win_t w = st.acqWin[static_cast<size_t>(i)];
    if (acq == nullptr || st.acqWinApplied[static_cast<size_t>(i)]) continue;
    if (!(w.strxGiven || w.stryGiven || w.nxGiven || w.nyGiven)) continue;
    if (w.nxGiven && w.nx == 0) {
      w.strx = 1;
      w.strxGiven = 1;
    }
    if (w.nyGiven && w.ny == 0) {
      w.stry = 1;
      w.stryGiven = 1;
    }
    const int x = w.strxGiven ? w.strx : acq->winStartX;
    const int y = w.stryGiven ? w.stry : acq->winStartY;
    const int nx = w.nxGiven ? w.nx : acq->winNx;
    const int ny = w.nyGiven ? w.ny : acq->winNy;
    // A window that changes nothing leaves the sequencer running.
    if (x == acq->winStartX && y == acq->winStartY && nx == acq->winNx && ny == acq->winNy) continue;
    if (AcqStop_(i) != 0 || AcqHwWin_(i, x, y, nx, ny) != 0) return -1;
  }
  return 0;
}

// A requested size of 0 in either direction is the full frame; a request
// that gives anything goes to the sequencer, and the modules it feeds take
// their part of the new window (also of the window in force when only the
// binning is new).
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
    const bool request = w.strxGiven || w.stryGiven || w.nxGiven || w.nyGiven || w.rotGiven;
    if (request && SeqWin_(s, w) != 0) return Err("sequencer %d window parameters out of range", s + 1);
    // A new binning alone changes what the modules read of the window too.
    if (!request && !st.binXGiven && !st.binYGiven) continue;

    // The request over the window now in force: fields not given are the
    // sequencer's current ones.
    zyndcs_win_t seqWin = w;
    if (const zyndcsSEQ0* seq = SeqFn(s)) {
      const zyndcs_win_t now = seq->Win();
      if (!w.strxGiven) seqWin.strx = now.strx;
      if (!w.stryGiven) seqWin.stry = now.stry;
      if (!w.nxGiven) seqWin.nx = now.nx;
      if (!w.nyGiven) seqWin.ny = now.ny;
    }
    if (SetupAcqFollow_(s, seqWin, st.binXGiven, st.binYGiven, st.binX, st.binY, st) != 0) return -1;
    const int numAcq = std::min(numAcq_, zyndcs_syscfg_t::kMaxAcq);
    for (int i = 0; i < numAcq; ++i)
      if (const zyndcsACQ* acq = Acq(i); acq != nullptr && acq->seqIdx == s)
        st.acqWinApplied[static_cast<size_t>(i)] = true;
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
    if (CheckExp() != 0 || AcqStop_(i) != 0 || AcqRelaunch_(i) != 0) return -1;
  }
  return 0;
}
