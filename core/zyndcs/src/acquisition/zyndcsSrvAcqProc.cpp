// The processes of the acquisition proxies: which program a proxy runs,
// launching them when the system goes online, taking them down when it
// leaves ONLINE or is torn down, and the main-loop descriptors of their
// command answers and error messages.
//
// A proxy's descriptors are detached before anything relaunches or ends its
// process and attached again afterwards, so the main loop never watches a
// descriptor that the proxy closed (a closed descriptor reads as readable
// for ever, and its number may already belong to another connection).
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

enum class ProcChange { kRemove, kRelaunch, kSelect };

ProcChange ChangeOf(const char* name) {
  std::string word = name != nullptr ? name : "";
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  if (word.empty() || word == "none" || word == "null" || word == "delete" || word == "del") return ProcChange::kRemove;
  if (word == "relaunch") return ProcChange::kRelaunch;
  return ProcChange::kSelect;
}

}  // namespace

bool zyndcsSRV::AcqProcSelects(const char* name) { return ChangeOf(name) == ProcChange::kSelect; }

void zyndcsSRV::AcqDetach_(zyndcsACQ* acq) {
  if (acq == nullptr) return;
  if (acq->FdCmd() >= 0) DelSockCB(acq->FdCmd());
  if (acq->FdErr() >= 0) DelSockCB(acq->FdErr());
}

int zyndcsSRV::AcqAttach_(zyndcsACQ* acq) {
  if (acq == nullptr) return 0;
  int result = 0;
  // AddSockCB leaves the socket server's text in the error buffer.
  if (acq->FdCmd() >= 0 && AddSockCB(acq->FdCmd()) != 0) result = -1;
  if (acq->FdErr() >= 0 && AddSockCB(acq->FdErr()) != 0) result = -1;
  return result;
}

int zyndcsSRV::AcqProc_(int n, const char* name) {
  if (n < 0 || n > numAcq_) return Err("acquisition module index out of range [0,%d]", numAcq_);
  if (CheckExp() != 0) return -1;
  if (name != nullptr && std::string_view(name).size() > kMaxProcName) return SetErr("process name is too long");
  const ProcChange change = ChangeOf(name);

  if (state_ != ZYNDCS_STATE_ONLINE) {
    // The next going online launches what is named now.
    for (int i = 0; i < numAcq_; ++i) {
      if (n != 0 && i != n - 1) continue;
      zyndcsACQ* acq = Acq(i);
      if (acq == nullptr) continue;
      if (change == ProcChange::kRemove) acq->procCmd.clear();
      if (change == ProcChange::kSelect) acq->procCmd = name;
    }
    return 0;
  }

  for (int i = 0; i < numAcq_; ++i)
    if ((n == 0 || i == n - 1) && AcqStop_(i) != 0) return -1;

  // One proxy, or every process ending: index order; otherwise the
  // launch order of going online.
  std::vector<int> order;
  if (n != 0) {
    order.push_back(n - 1);
  } else if (change == ProcChange::kRemove) {
    for (int i = 0; i < numAcq_; ++i) order.push_back(i);
  } else {
    order = acqOrder_;
  }
  for (const int i : order) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    AcqDetach_(acq);
    paramsChanged_ = 1;
    int result = acq->Success();
    if (change == ProcChange::kRemove)
      result = acq->Exec(nullptr);
    else if (change == ProcChange::kRelaunch)
      result = acq->Exec();
    else
      result = acq->Exec(name);
    if (result != acq->Success()) return Err("acquisition module %d - %s", i + 1, acq->ErrMsg());
    if (change != ProcChange::kRemove) AcqAttach_(acq);
  }
  return 0;
}

int zyndcsSRV::AcqProc(int n, const char* name) {
  if (AcqProc_(n, name) != 0) return -1;
  return ParamList2PP_();
}

int zyndcsSRV::AcqLaunch_() {
  for (const std::unique_ptr<zyndcsACQ, zyndcsAcqDeleter>& acq : acq_) {
    acq->threadStack = zyndcsACQ::kDefaultThreadStack;
    if (acq->Status() == zyndcsACQ::kIdle) continue;
    AcqDetach_(acq.get());
    acq->Abort();
  }
  for (const int i : acqOrder_) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    paramsChanged_ = 1;
    if (acq->Exec() != acq->Success()) return Err("acquisition module %d error - %s", i + 1, acq->ErrMsg());
    AcqAttach_(acq);
  }
  return 0;
}

int zyndcsSRV::AcqParams_() {
  for (int i = 0; i < numAcq_; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq != nullptr && acq->ApplyParamList(1) != acq->Success())
      return Err("acquisition module %d - %s", i + 1, acq->ErrMsg());
  }
  return 0;
}

void zyndcsSRV::AcqDown_(int ringLine) {
  for (int i = 0; i < numAcq_; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    // Taking the processes down is what the transition is about: a process
    // that does not answer its reset is ended all the same.
    const int ignore = acq->IgnoreErr();
    acq->IgnoreErr(1);
    if (acq->Reset() != acq->Success()) {
      Verbose("zyndcsSRV: acquisition module %d error - %s\n", i + 1, acq->ErrMsg());
      if (ringLine) AddLog("OFF-command failed: acquisition module %d error - %s", i + 1, acq->ErrMsg());
    }
    acq->IgnoreErr(ignore);
    AcqDetach_(acq);
    acq->Abort();
  }
}

int zyndcsSRV::AcqFdEvt_(int fd) {
  for (int i = 0; i < numAcq_; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    const int cmd = acq->FdCmd();
    const int err = acq->FdErr();
    if (fd != cmd && fd != err) continue;
    int failed = 0;
    if (fd == cmd)
      acq->HandleFdCmdEvt();
    else
      failed = acq->HandleFdErrEvt() != acq->Success() ? 1 : 0;
    // A process that ended takes both links along: whatever the proxy
    // closed or replaced is no longer watched.
    if (cmd >= 0 && acq->FdCmd() != cmd) DelSockCB(cmd);
    if (err >= 0 && (acq->FdErr() != err || (failed && fd == err))) DelSockCB(err);
    return 1;
  }
  return 0;
}

void zyndcsSRV::AcqShutdown_() {
  for (size_t i = 0; i < acq_.size(); ++i) {
    AcqDetach_(acq_[i].get());
    Verbose("zyndcsSRV: shutdown acquisition module %d\n", static_cast<int>(i) + 1);
    acq_[i].reset();
  }
  acq_.clear();
  acqOrder_.clear();
  numAcq_ = 0;
}
