// The state machine: main state and sub-state with their names in both site
// profiles, the record of what was running before a command, and Update.
#include <algorithm>

#include "zyn/core/zyndcsSRV.h"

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
    // QOR wording tells idle from acquisition by the sequencers, of which
    // none runs.
    sub = savedSubState_;
    if (IsQOR() && (sub == ZYNDCS_SUB_IDLE || sub == ZYNDCS_SUB_ACQUISITION)) sub = ZYNDCS_SUB_IDLE;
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
}

// The was-running table holds one entry per sequencer, or per acquisition
// proxy in a system without sequencers; the system has neither until it has
// been built up, so the table is empty.
void zyndcsSRV::StoreState() {
  if (!restartSeq_) ClearState(0);
}

void zyndcsSRV::ClearState(int n) {
  if (n < 1) {
    std::fill(wasRunning_.begin(), wasRunning_.end(), 0);
    return;
  }
  if (static_cast<size_t>(n) <= wasRunning_.size()) wasRunning_[n - 1] = 0;
}

int zyndcsSRV::RestoreState() { return 0; }

int zyndcsSRV::Update() {
  const int result = DbUpdate_();
  paramsChanged_ = 0;
  return result;
}
