// The hardware start and stop of the sequencers. Sequencers that share a
// back plane in sync mode start and stop together in the hardware: the
// start is sent to one of them and the others are only marked running.
// The time-stamp units of interfaces in automatic mode follow the
// sequencers: started after them, stopped before them.
#include <vector>

#include "zyndcsSrvSeqKit.h"

namespace {

// Starts or stops the time-stamp unit of `ifc` when it follows the
// sequencers; the interface's text on failure.
int Tsu(zyndcsSRV& srv, zynbIFC* ifc, bool start) {
  if (ifc == nullptr || !ifc->tsuAutoCtrl) return 0;
  const int rc = start ? ifc->TsuStart() : ifc->TsuStop();
  if (rc != 0) return srv.SetErr(ifc->ErrMsg());
  return 0;
}

int TsuAll(zyndcsSRV& srv, bool start) {
  const zyndcsCTRL* ctrl = srv.Controller();
  for (int d = 0; d < ctrl->NumDev(); ++d) {
    if (Tsu(srv, ctrl->Dev(d), start) != 0) return -1;
  }
  return 0;
}

}  // namespace

int zyndcsSRV::SeqStartSync_(int n) {
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;

  if (n > 0) {
    zyndcsSEQ0* seq = SeqFn(n - 1);
    if (seq == nullptr) return 0;
    if (seq->Start() != seq->Success()) return Err("error starting sequencer %d - %s", n, seq->ErrMsg());
    if (Tsu(*this, seq->Dev(), true) != 0) return -1;
    for (int p : zyndcs_seq::Partners(*this, n - 1)) SeqFn(p)->NewStatus(zyndcsSEQ0::kRunning);
    return 0;
  }

  std::vector<bool> started(static_cast<size_t>(numSeq_), false);
  for (int i = 0; i < numSeq_; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (started[static_cast<size_t>(i)] || seq == nullptr) continue;
    if (seq->Start() != seq->Success()) return Err("error starting sequencer %d - %s", i + 1, seq->ErrMsg());
    started[static_cast<size_t>(i)] = true;
    for (int p : zyndcs_seq::Partners(*this, i)) {
      SeqFn(p)->NewStatus(zyndcsSEQ0::kRunning);
      started[static_cast<size_t>(p)] = true;
    }
  }
  return TsuAll(*this, true);
}

int zyndcsSRV::SeqStopSync_(int n, int force) {
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;
  const int tmo = SeqBreakTmo_(n);
  if (!force && SeqIdle(n)) return 0;

  if (n == 0) {
    if (TsuAll(*this, false) != 0) return -1;
  } else {
    const zyndcsSEQ0* seq = SeqFn(n - 1);
    if (seq != nullptr && Tsu(*this, seq->Dev(), false) != 0) return -1;
  }

  // The sequencers this stop acts on: all, or sequencer n and the ones the
  // hardware stops with it.
  std::vector<int> set;
  std::vector<int> partners;
  if (n == 0) {
    set = zyndcs_seq::Addressed(*this, 0);
  } else {
    partners = zyndcs_seq::Partners(*this, n - 1);
    set.push_back(n - 1);
    set.insert(set.end(), partners.begin(), partners.end());
  }

  auto disarm = [this](int i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr || seq->Disarm() == seq->Success()) return 0;
    return Err("cannot disarm sequencer %d - %s", i + 1, seq->ErrMsg());
  };

  if (seqBreak_ && tmo > 0) {
    // A break lets the program run to its next breakpoint, so that the
    // detector is left in a defined state; the partners are disarmed first
    // so that none of them starts the group again meanwhile.
    for (int i : (n == 0 ? set : partners)) {
      if (disarm(i) != 0) return -1;
    }
    for (int i : set) {
      zyndcsSEQ0* seq = SeqFn(i);
      if (seq != nullptr && seq->Break(1) != seq->Success())
        return Err("sequencer %d break command error - %s", i + 1, seq->ErrMsg());
    }
    Verbose("zyndcsSRV: wait for idle-state (timeout = %d s) \n", tmo);
    for (int i : set) {
      zyndcsSEQ0* seq = SeqFn(i);
      if (seq == nullptr) continue;
      if (seq->Wait(zyndcsSEQ0::kEvtBreak, tmo, 100) != seq->Success()) {
        Err("error waiting for sequencer %d - %s", i + 1, seq->ErrMsg());
        // A sequencer that did not reach its breakpoint is stopped hard.
        for (int k : set) {
          if (SeqFn(k) != nullptr) SeqFn(k)->Stop(1, 1);
        }
        return -1;
      }
      if (disarm(i) != 0) return -1;
    }
    for (int i : set) {
      zyndcsSEQ0* seq = SeqFn(i);
      if (seq == nullptr) continue;
      if (seq->Status(nullptr) != seq->Success())
        return Err("sequencer %d status check failed - %s", i + 1, seq->ErrMsg());
      if (zyndcs_seq::Active(seq->StatusCode())) {
        Verbose("zyndcsSRV: sequencer %d active after break!\n", i + 1);
        AddLog("# Sequencer %d active after break!", i + 1);
      }
    }
  }

  for (int i : set) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq != nullptr && seq->Stop(1, 1) != seq->Success())
      return Err("error stopping sequencer %d - %s", i + 1, seq->ErrMsg());
  }
  // The video converters keep data of the interrupted readout.
  return AdcClear_(n == 0 ? std::vector<int>() : set);
}
