// Steps of the exposure start: which acquisition modules and sequencers take
// part, the running number of the exposure, the names its files will have
// (each must be announced whole, as the version of a taken name that its
// writer will take, or the start is refused before anything is made), the
// exposure file list, and the roll-back of modules that a failed start had
// already started, with their last reports read before the start answers.
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsExpFiles.h"
#include "zyn/core/zyndcsFileNameLimit.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbIndex.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"
#include "zyn/core/zyndcsEXP.h"
#include "zynpp/zynppNet.h"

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

bool zyndcsSRV::ExpShareNames_(const std::vector<int>& selected) {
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
  return local;
}

std::string zyndcsSRV::ExpListName_() const {
  std::string name = exp_->Path();
  if (exp_->naming == 2 || exp_->naming == 3) name += zynbFmt("%04d", exp_->seqNo);
  return name + ".lst";
}

int zyndcsSRV::ExpNamesCheck_(const std::vector<int>& selected, bool list) {
  std::vector<zyndcs_expfile_t> files;
  if (list) {
    zyndcs_expfile_t listed;
    listed.name = [name = ExpListName_()](int) { return name; };
    files.push_back(std::move(listed));
  }
  for (const int n : selected) {
    zyndcsACQ* acq = Acq(n);
    if (!TakesExposures(*acq)) continue;
    for (zyndcs_expfile_t& file : acq->ExpFiles(exp_->seqNo)) files.push_back(std::move(file));
  }
  // One folder for the look-ups of all names: the files of an exposure
  // mostly share one.
  zynbDataFolder folder;
  const std::string root = DataRoot();
  for (const zyndcs_expfile_t& file : files) {
    const std::string name = zyndcsExpFileTooLong(file, folder, root);
    if (name.empty()) continue;
    // Named as the client named it, below the data directory, and last: an
    // error text longer than the server keeps loses the end of the name,
    // never the limit.
    const std::string& dir = exp_->dataDir;
    const bool inside = !dir.empty() && name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 &&
                        name[dir.size()] == '/';
    return Err("cannot start exposure - file name longer than %zu characters (%zu)%s: %s", kZyndcsMaxFileName,
               name.size(), inside ? " in the data directory" : "",
               inside ? name.c_str() + dir.size() + 1 : name.c_str());
  }
  return 0;
}

int zyndcsSRV::ExpListOpen_(bool list) {
  if (!list) return 0;
  zyndcsEXP& e = *exp_;
  Verbose("zyndcsSRV: creating exposure file list\n");
  std::string name = ExpListName_();
  zynbSemGuard guard(e.lock.get());
  // Without a list the exposure still runs; the frames kept by the
  // processes are then only named in the files' own headers. A list of an
  // earlier exposure (which a merge may still read) is never replaced: the
  // new one takes the next free version of the name - one that must still
  // pass whole to the merger, or the start is refused.
  std::string why;
  const int fd = zynbCreateNewFileIn(DataRoot(), name, why);
  e.listFile.reset(fd < 0 ? nullptr : ::fdopen(fd, "w"));
  if (fd >= 0 && e.listFile == nullptr) {
    ::close(fd);
    zynbRemoveFileIn(DataRoot(), name);
  }
  if (const std::string refusal = zyndcsFileNameRefusal(name); e.listFile != nullptr && !refusal.empty()) {
    e.listFile.reset();
    zynbRemoveFileIn(DataRoot(), name);
    expListName_.clear();
    return Err("cannot start exposure - %s", refusal.c_str());
  }
  expListName_ = e.listFile != nullptr ? name : std::string();
  if (e.listFile != nullptr) ServerWrote(name);  // a client may have it merged and cleaned up
  return 0;
}

void zyndcsSRV::ExpListDrop_() {
  zyndcsEXP& e = *exp_;
  zynbSemGuard guard(e.lock.get());
  if (e.listFile == nullptr) return;
  e.listFile.reset();
  e.listClosed = 1;  // a module that stores on is refused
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
    expUndone_ |= zyndcsModuleBit(n);
  }
}

void zyndcsSRV::ExpSettleUndone_() {
  // Each module a start stopped again ends its part with one event, aborted
  // or failed, which its receiver may send only after the start has
  // returned. Read here, it reaches the exposure status - and a failure
  // with a lost link the error sub-state - before the start answers, rather
  // than after a next command that the main loop may serve first.
  zyndcsEXP& e = *exp_;
  while (expUndone_ != 0 && e.readFd >= 0) {
    if (expBacklog_.empty() && e.Kept() == 0) {
      pollfd ready{e.readFd, POLLIN, 0};
      if (zynbClock().Poll(&ready, 1, zynpp::net::ReplyTimeoutMs()) <= 0) break;
    }
    zyndcs_expevt_t evt;
    if (ExpNextEvt_(evt) != 0) {
      ExpChannelError_(e.ErrText());
      break;
    }
    if (evt.type == ZYNDCS_EVT_STATUS && evt.status != 0 && !zyndcsExpActive(evt.status))
      expUndone_ &= ~zyndcsModuleBit(static_cast<int>(evt.instance % 32));
    if (ExpDispatch_(evt) != 0) break;
  }
  expUndone_ = 0;
}
