// Acquisition actions: start and stop the acquisition of the proxies, stop
// the sequencer that feeds one, switch burst mode, place a proxy's chip in
// the mosaic of its sequencer, tell whether a setup value needs a restart,
// and the self-test.
//
// Proxy numbers n count from 1, 0 meaning every proxy; a proxy whose
// process was never launched (status idle) is passed over by start and
// stop. Each action stops at its first failure; what it did before stays
// done.
#include <sys/time.h>

#include <algorithm>
#include <set>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbPARAM.h"

namespace {

// The sequencer (0-based) that feeds `acq`, or -1 when none of the
// system's sequencers does.
int FeedingSeq(const zyndcsACQ& acq, int numSeq) { return acq.seqIdx >= 0 && acq.seqIdx < numSeq ? acq.seqIdx : -1; }

}  // namespace

int zyndcsSRV::AcqStart(int n) {
  if (n < 0 || n > numAcq_) return Err("acquisition module index out of range [0,%d]", numAcq_);
  if (CheckExp() != 0) return -1;
  timeval now{};
  gettimeofday(&now, nullptr);
  for (int i = 0; i < numAcq_; ++i) {
    if (n != 0 && i != n - 1) continue;
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr || acq->Status() == zyndcsACQ::kIdle) continue;
    if (acq->Start(0.0) != acq->Success()) return Err("acquisition module %d - %s", i + 1, acq->ErrMsg());
    // Started together: the frames of every process carry one start time.
    if (n == 0) acq->SeqStartTime(now);
  }
  return 0;
}

int zyndcsSRV::AcqStop(int n) {
  if (n < 0 || n > numAcq_) return Err("acquisition module index out of range [0,%d]", numAcq_);
  if (CheckExp() != 0) return -1;
  for (int i = 0; i < numAcq_; ++i) {
    if (n != 0 && i != n - 1) continue;
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr || acq->Status() == zyndcsACQ::kIdle) continue;
    // A stopped acquisition is not restarted behind the command's back: the
    // was-running entry of its sequencer is forgotten, or its own in a
    // system without sequencers (whose entries are the proxies').
    const int seq = FeedingSeq(*acq, NumSeq());
    if (seq >= 0) {
      ClearState(seq + 1);
    } else if (NumSeq() == 0) {
      ClearState(i + 1);
    }
    if (acq->Stop() != acq->Success()) return Err("acquisition module %d - %s", i + 1, acq->ErrMsg());
  }
  return 0;
}

int zyndcsSRV::AcqStop_(int i) {
  if (state_ != ZYNDCS_STATE_ONLINE) return 0;
  if (i < 0 || i >= numAcq_) return SetErr("acquisition module index out of range");
  const zyndcsACQ* acq = Acq(i);
  const int seq = acq != nullptr ? FeedingSeq(*acq, NumSeq()) : -1;
  if (seq < 0) return 0;
  return SeqStop(seq + 1) != 0 ? -1 : 0;
}

int zyndcsSRV::AcqBurst_(int n, int mode) {
  if (n < 0 || n > numAcq_) return Err("acquisition module index out of range [0,%d]", numAcq_);
  if (CheckExp() != 0) return -1;
  // The sequencers go first: a process must not lose frames of a running
  // program while it changes its mode.
  for (int i = 0; i < numAcq_; ++i) {
    if (n != 0 && i != n - 1) continue;
    const zyndcsACQ* acq = Acq(i);
    if (acq == nullptr || acq->burstNum == mode) continue;
    const int seq = FeedingSeq(*acq, NumSeq());
    if (seq >= 0 && SeqFn(seq) != nullptr && SeqStop(seq + 1) != 0) return -1;
  }
  for (int i = 0; i < numAcq_; ++i) {
    if (n != 0 && i != n - 1) continue;
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr || acq->burstNum == mode) continue;
    // A launched process is told, or started again in the other kind of
    // mode, while its descriptors are away from the main loop.
    AcqDetach_(acq);
    const int result = acq->Burst(mode);
    const std::string failure = result != acq->Success() ? acq->ErrText() : std::string();
    AcqAttach_(acq);
    if (result != acq->Success()) return Err("acquisition module %d - %s", i + 1, failure.c_str());
  }
  return 0;
}

int zyndcsSRV::AcqWinMap_(int i, int* columns, int* rows, int* column, int* row) {
  int nCol = 1;
  int nRow = 1;
  int col = 1;
  int rw = 1;
  const zyndcsACQ* acq = Acq(i);
  if (acq != nullptr) {
    const zyndcs_detcfg_t& det = DetCfgRec();
    const int numChip = std::clamp(det.numChip, 0, zyndcs_detcfg_t::kMaxChip);
    const zyndcs_chip_t* own = nullptr;
    for (int c = 0; c < numChip && own == nullptr; ++c)
      if (det.chip[static_cast<size_t>(c)].acqIdx == i + 1) own = &det.chip[static_cast<size_t>(c)];
    if (own != nullptr) {
      const int ownX = own->x;
      const int ownY = own->y;
      // Positions already counted: proxy i's own counts as seen.
      std::set<int> seenX{ownX};
      std::set<int> seenY{ownY};
      for (int c = 0; c < numChip; ++c) {
        const zyndcs_chip_t& chip = det.chip[static_cast<size_t>(c)];
        const int reader = chip.acqIdx - 1;
        if (reader == i || Acq(reader) == nullptr || Acq(reader)->seqIdx != acq->seqIdx) continue;
        if (seenX.insert(chip.x).second) {
          ++nCol;
          if (chip.x < ownX) ++col;
        }
        if (seenY.insert(chip.y).second) {
          ++nRow;
          if (chip.y < ownY) ++rw;
        }
      }
    }
  }
  if (columns != nullptr) *columns = nCol;
  if (rows != nullptr) *rows = nRow;
  if (column != nullptr) *column = col;
  if (row != nullptr) *row = rw;
  return 0;
}

int zyndcsSRV::AcqCheckRestart_(zynbPARAM* param) {
  if (param == nullptr) return 0;
  const zynbPARAM* stored = paramList_->Get(param->Name());
  if (stored == nullptr) return 0;
  return stored->Comp(*param) != 0 ? 0 : 1;  // Comp: nonzero when equal
}

int zyndcsSRV::SelftestAcq(int n) {
  if (n < 0 || n > numAcq_) return Err("acquisition module index out of range [0,%d]", numAcq_);
  for (int i = 0; i < numAcq_; ++i)
    if (n == 0 || i == n - 1) Verbose("zyndcsSRV: executing selftest on acquisition module %d\n", i + 1);
  return 0;
}
