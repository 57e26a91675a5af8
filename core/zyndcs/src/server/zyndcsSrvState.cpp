// The state machine: main state and sub-state with their names in both site
// profiles, the record of what was running before a command, and Update.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbOBJ.h"

namespace {

struct Names {
  const char* kwo;
  const char* qor;
};

Names StateNames(int state) {
  switch (state) {
    case ZYNDCS_STATE_OFF: return {"OFF", "Off"};
    case ZYNDCS_STATE_LOADED: return {"LOADED", "NotOperational"};
    case ZYNDCS_STATE_STANDBY: return {"STANDBY", "NotOperational"};
    case ZYNDCS_STATE_ONLINE: return {"ONLINE", "Operational"};
    default: return {"UNKNOWN", "Unknown"};
  }
}

Names SubStateNames(int sub) {
  switch (sub) {
    case ZYNDCS_SUB_IDLE: return {"idle", "Idle"};
    case ZYNDCS_SUB_BUSY: return {"busy", "Busy"};
    case ZYNDCS_SUB_READY: return {"unknown", "Ready"};
    case ZYNDCS_SUB_NOTREADY: return {"unknown", "NotReady"};
    case ZYNDCS_SUB_INITIALIZING: return {"unknown", "Initializing"};
    case ZYNDCS_SUB_ACTIVE: return {"active", "Recording"};
    case ZYNDCS_SUB_RECOVERING: return {"unknown", "Recovering"};
    case ZYNDCS_SUB_ERROR: return {"error", "Error"};
    case ZYNDCS_SUB_ACQUISITION: return {"idle", "Acquisition"};
    default: return {"unknown", "unknown"};
  }
}

}  // namespace

void zyndcsSRV::State(int state, int publish) {
  if (!standbyEnabled_ && state == ZYNDCS_STATE_LOADED) state = ZYNDCS_STATE_STANDBY;
  state_ = state;
  const Names names = StateNames(state);
  stateName_ = IsQOR() ? names.qor : names.kwo;
  if (publish) PublishState();
}

void zyndcsSRV::SubState2String_(int sub, std::string& out) const {
  const Names names = SubStateNames(sub);
  out = IsQOR() ? names.qor : names.kwo;
}

void zyndcsSRV::SubState(int sub) {
  if (sub == subState_) return;
  bool publish = true;
  if (sub == ZYNDCS_SUB_BUSY) {
    savedSubState_ = subState_;
    publish = publishBusy_ != 0;
  } else if (sub == ZYNDCS_SUB_IDLE) {
    // The end of a busy period restores what was current before it; the
    // QOR wording tells idle from acquisition by the sequencers as they are
    // now: the command may have started or stopped them.
    sub = savedSubState_;
    if (IsQOR() && (sub == ZYNDCS_SUB_IDLE || sub == ZYNDCS_SUB_ACQUISITION))
      sub = SeqIdle(0) ? ZYNDCS_SUB_IDLE : ZYNDCS_SUB_ACQUISITION;
    publish = sub != lastPublishedSubState_ || publishBusy_ != 0;
  } else if (sub == ZYNDCS_SUB_RECOVERING && !IsQOR()) {
    return;
  }
  subState_ = sub;
  SubState2String_(sub, subStateName_);
  Verbose(2, "zyndcsSRV: substate %s\n", subStateName_.c_str());
  if (publish) {
    PublishSubState();
    lastPublishedSubState_ = sub;
  }
}

void zyndcsSRV::ClearSubState() {
  savedSubState_ = (!IsQOR() || state_ == ZYNDCS_STATE_ONLINE) ? ZYNDCS_SUB_IDLE : ZYNDCS_SUB_READY;
  errCause_ = 0;
}

namespace {

// Sequencers that the hardware runs together: both carry the back-plane
// sync flag and sit on the same positive back-plane number.
bool Partners(const zyndcsSEQ0* a, const zyndcsSEQ0* b) {
  return a != nullptr && b != nullptr && a->BpSync() != 0 && b->BpSync() != 0 && a->BackPlane() > 0 &&
         a->BackPlane() == b->BackPlane();
}

}  // namespace

int zyndcsSRV::NeedEnableCycle() const {
  return (needEnableCycle_ != 0 || ErrState() || state_ != ZYNDCS_STATE_ONLINE) ? 1 : 0;
}

// The was-running table holds one entry per sequencer. A system without
// sequencers keeps one per acquisition process (running: status 2).
void zyndcsSRV::StoreState() {
  if (!restartSeq_) {
    ClearState(0);
    return;
  }
  const int sequencers = ctrl_ != nullptr ? NumSeq() : 0;
  if (sequencers == 0) {
    wasRunning_.assign(static_cast<size_t>(numAcq_), 0);
    for (int i = 0; i < numAcq_; ++i) {
      const zyndcsACQ* acq = Acq(i);
      wasRunning_[static_cast<size_t>(i)] = acq != nullptr && acq->Status() == zyndcsACQ::kRunning ? 1 : 0;
    }
    return;
  }
  wasRunning_.assign(static_cast<size_t>(sequencers), 0);
  for (int i = 0; i < sequencers; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    wasRunning_[static_cast<size_t>(i)] = seq != nullptr && seq->RunningState() != 0 ? 1 : 0;
  }
}

void zyndcsSRV::ClearState(int n) {
  const int count = static_cast<int>(wasRunning_.size());
  if (n < 1 || count == 0) {
    std::fill(wasRunning_.begin(), wasRunning_.end(), 0);
    return;
  }
  if (n > count) n = count;
  wasRunning_[static_cast<size_t>(n - 1)] = 0;
  if (ctrl_ == nullptr || NumSeq() == 0) return;  // entries of acquisition processes have no partners
  // Partners were started together with sequencer n: forget them as well.
  const zyndcsSEQ0* seq = SeqFn(n - 1);
  for (int i = 0; i < count; ++i) {
    if (i != n - 1 && Partners(seq, SeqFn(i))) wasRunning_[static_cast<size_t>(i)] = 0;
  }
}

int zyndcsSRV::RestoreState() {
  if (state_ != ZYNDCS_STATE_ONLINE || !restartSeq_) return 0;
  if (ctrl_ == nullptr || NumSeq() == 0) {
    // Without sequencers the acquisition processes that ran start again.
    const int count = std::min(static_cast<int>(wasRunning_.size()), numAcq_);
    for (int i = 0; i < count; ++i) {
      const zyndcsACQ* acq = Acq(i);
      if (acq == nullptr || wasRunning_[static_cast<size_t>(i)] == 0 || acq->Status() != zyndcsACQ::kReady) continue;
      if (SeqStart(0, nullptr, 0.0) != 0) return -1;
      ClearState(i + 1);
    }
    return 0;
  }
  const int count = std::min(static_cast<int>(wasRunning_.size()), ctrl_ != nullptr ? NumSeq() : 0);
  for (int i = 0; i < count; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr || wasRunning_[static_cast<size_t>(i)] == 0 || seq->RunningState() != 0) continue;
    if (SeqStart(i + 1, nullptr, 0.0) != 0) return -1;
    ClearState(i + 1);
  }
  return 0;
}

namespace {

// The readout window that the frame types of every launched acquisition
// module agree on, per value, in place of `current`: a first column or row
// counts from 1, a width or height of 0 is the whole frame. A value that
// differs between frame types, or that no frame type gives, stays as in
// `current`; so does the whole window while a module queues frames, since
// such a module keeps a queue window of its own.
std::array<int, 4> AgreedFrameWindow(const zyndcsSRV& srv, std::array<int, 4> current) {
  for (int i = 0; i < srv.NumAcq(); ++i) {
    const zyndcsACQ* acq = srv.Acq(i);
    if (acq != nullptr && acq->queue > 0) return current;
  }
  // Per value: unset until the first frame type, then the common value, or
  // mixed once two frame types differ.
  std::array<std::optional<int>, 4> common;
  std::array<bool, 4> mixed{};
  std::vector<zyndcs_framedef_t> defs;
  for (int i = 0; i < srv.NumAcq(); ++i) {
    zyndcsACQ* acq = srv.Acq(i);
    if (acq == nullptr || acq->Status() == zyndcsACQ::kIdle || acq->FrameDef(defs) < 0) continue;
    for (const zyndcs_framedef_t& def : defs) {
      const std::array<int, 4> values = {def.startX, def.startY, def.nx, def.ny};
      for (size_t k = 0; k < values.size(); ++k) {
        if (!common[k])
          common[k] = values[k];
        else if (*common[k] != values[k])
          mixed[k] = true;
      }
    }
  }
  const std::array<int, 4> lowest = {1, 1, 0, 0};
  for (size_t k = 0; k < common.size(); ++k)
    if (common[k] && !mixed[k] && *common[k] >= lowest[k]) current[k] = *common[k];
  return current;
}

}  // namespace

// Derived data: the expected exposure time and the window of the frame
// types, then the event-port database; a stopped transfer's cancel of lock
// requests ends once none of them is left.
int zyndcsSRV::Update() {
  // Before the database refresh, so that a new value goes out with it.
  // Both ask the acquisition processes for their frame definitions: not
  // from a signal handler.
  if (zynbInSignalHandler == 0) {
    ComputeExpTime_();
    window_ = AgreedFrameWindow(*this, window_);
  }
  const int result = DbUpdate_();
  // The blocks went out with this update (zyndcsSrvDbUpdate.cpp).
  paramsChanged_ = 0;
  readModeListChanged_ = 0;
  for (int i = 0; i < NumAcq(); ++i)
    if (zyndcsACQ* acq = Acq(i)) acq->frameDefChanged = 0;
  // Takes the exposure record's lock, which the interrupted main loop may hold.
  if (zynbInSignalHandler == 0) ExpLockCancelEnd_();
  return result;
}
