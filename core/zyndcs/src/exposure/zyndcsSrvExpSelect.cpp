// Steps of the exposure start: which acquisition modules and sequencers take
// part, the running number of the exposure, the exposure file list, and the
// roll-back of modules that a failed start had already started.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbIndex.h"
#include "zyn/core/zyndcsEXP.h"

namespace {

// The burst program that runs its own frame loop: its module needs a
// freshly started sequencer even when that sequencer runs continuously.
constexpr const char* kBurstProgram = "zynppBurst";

// Whether exposure data of `acq` reach the server at all.
bool TakesExposures(const zyndcsACQ& acq) { return acq.connect != 0 && acq.expFlag != 0; }

}  // namespace

int zyndcsSRV::ExpSelectModules_(int mask, std::vector<int>& selected) {
  selected.clear();
  zyndcsEXP& e = *exp_;
  for (int n = 0; n < NumAcq(); ++n) {
    zyndcsACQ* acq = Acq(n);
    if (acq == nullptr) continue;
    if (acq->Status() == zyndcsACQ::kIdle) {
      // A module without a process cannot report: forget its bits so that
      // the status of this exposure never waits for it.
      e.runMask &= ~zyndcsModuleBit(n);
      e.abortMask &= ~zyndcsModuleBit(n);
      e.activeMask &= ~zyndcsModuleBit(n);
      continue;
    }
    if (mask != 0 && (static_cast<uint32_t>(mask) & zyndcsModuleBit(n)) == 0) continue;
    if (acq->ExpActive()) return Err("an exposure is already active on acquisition module %d", n + 1);
    selected.push_back(n);
  }
  if (mask == 0) {
    e.runMask = 0;
    e.abortMask = 0;
    e.activeMask = 0;
  }
  if (selected.empty()) return SetErr("cannot start exposure - no acquisition process defined");
  // AO heads deliver their frames only over the data link.
  if (ctrl_ != nullptr && ctrl_->ao.Count() > 0) {
    bool linked = false;
    for (int i = 0; i < ctrl_->ao.Count(); ++i)
      if (const auto* ao = dynamic_cast<const zyndcsAO*>(ctrl_->ao.Mod(i)); ao != nullptr && ao->DataLinkFlag() != 0)
        linked = true;
    if (!linked) return SetErr("cannot start exposure - AO-datalink not enabled");
  }
  return 0;
}

std::vector<int> zyndcsSRV::ExpSelectSeq_(const std::vector<int>& selected) {
  std::vector<int> out;
  if (ctrl_ == nullptr) return out;
  for (int i = 0; i < NumSeq(); ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    for (const int n : selected) {
      const zyndcsACQ* acq = Acq(n);
      if (acq == nullptr || acq->seqIdx != i) continue;
      // A healthy sequencer that runs continuously keeps running through
      // the exposure; any other one is (re)started for it.
      const bool burst = acq->burstNum > 0 && acq->burstProc == kBurstProgram;
      if (!seq->Continuous() || seq->FailureState() || !seq->RunningState() || burst) {
        out.push_back(i);
        break;
      }
    }
  }
  return out;
}

int zyndcsSRV::ExpNaming_() {
  zyndcsEXP& e = *exp_;
  if (e.naming == 2) {
    // The running number is a client's setting (DET.FRAM.SEQNO): the last
    // one an int holds has no successor to name the exposure with.
    if (e.seqNo == INT_MAX) return Err("cannot start exposure - sequence number %d cannot be increased", e.seqNo);
    ++e.seqNo;
  } else if (e.naming == 3) {
    std::string text;
    int index = zynbFindIndex(e.Path(), e.seqNo, text);
    if (index < 0) return SetErr(text);
    e.seqNo = index == 0 ? 1 : index;
  }
  return 0;
}

void zyndcsSRV::ExpListOpen_(const std::vector<int>& selected) {
  int taking = 0;
  for (const int n : selected)
    if (TakesExposures(*Acq(n))) ++taking;
  bool local = false;
  for (const int n : selected) {
    zyndcsACQ* acq = Acq(n);
    // File writers add the module number to names only when several
    // modules write files of the same exposure.
    acq->multiAcq = taking > 1 ? 1 : 0;
    if (acq->LocalMedia()) local = true;
  }
  if (!local) return;

  zyndcsEXP& e = *exp_;
  Verbose("zyndcsSRV: creating exposure file list\n");
  constexpr size_t kMaxListName = 575;
  std::string name = e.Path();
  if (e.naming == 2 || e.naming == 3) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", e.seqNo);
    name += number;
  }
  name += ".lst";
  if (name.size() > kMaxListName) name.resize(kMaxListName);
  zynbSemGuard guard(e.lock.get());
  // Without a list the exposure still runs; the frames kept by the
  // processes are then only named in the files' own headers. A list of an
  // earlier exposure (which a merge may still read) is never replaced: the
  // new one takes the next free version of the name.
  std::string why;
  const int fd = zynbCreateNewFileIn(DataRoot(), name, why);
  e.listFile.reset(fd < 0 ? nullptr : ::fdopen(fd, "w"));
  if (fd >= 0 && e.listFile == nullptr) {
    ::close(fd);
    zynbRemoveFileIn(DataRoot(), name);
  }
  expListName_ = e.listFile != nullptr ? name : std::string();
  if (e.listFile != nullptr) ServerWrote(name);  // a client may have it merged and cleaned up
}

void zyndcsSRV::ExpListDrop_() {
  zyndcsEXP& e = *exp_;
  zynbSemGuard guard(e.lock.get());
  if (e.listFile == nullptr) return;
  e.listFile.reset();
  if (!expListName_.empty()) zynbRemoveFileIn(DataRoot(), expListName_);
  expListName_.clear();
}

void zyndcsSRV::ExpUndoStart_(const std::vector<int>& started) {
  zyndcsEXP& e = *exp_;
  for (const int n : started) {
    zyndcsACQ* acq = Acq(n);
    if (acq == nullptr) continue;
    Verbose("zyndcsSRV: stopping exposure on acquisition module %d\n", n + 1);
    acq->StopExposure();
    e.runMask &= ~zyndcsModuleBit(n);
  }
}
