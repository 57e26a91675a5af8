// Sequencer look-up and the sequencer questions the actions ask: which
// module is sequencer i, which sequencers run in step with it, whether the
// sequencers are idle or waiting, and how long a break may take.
#include <algorithm>

#include "zyndcsSrvSeqKit.h"

zyndcsSEQ0* zyndcsSRV::SeqFn(int i) const {
  if (ctrl_ == nullptr || i < 0 || i >= numSeq_) return nullptr;
  // An ASIC module does the work of a sequencer: a system that has them
  // addresses them in place of the sequencer modules.
  if (ctrl_->sca.Count() > 0) return ctrl_->sca[i];
  return ctrl_->seq[i];
}

zyndcsCLDC0* zyndcsSRV::CldcFn(int i) const {
  if (ctrl_ == nullptr || i < 0 || i >= numCldc_) return nullptr;
  if (ctrl_->sca.Count() > 0) return ctrl_->sca[i];
  return ctrl_->cldc[i];
}

namespace zyndcs_seq {

std::vector<int> Partners(const zyndcsSRV& srv, int i) {
  std::vector<int> out;
  const zyndcsSEQ0* self = srv.SeqFn(i);
  if (self == nullptr || !self->BpSync()) return out;
  const int plane = self->BackPlane();
  if (plane <= 0) return out;
  for (int j = 0; j < srv.NumSeq(); ++j) {
    const zyndcsSEQ0* other = srv.SeqFn(j);
    if (j != i && other != nullptr && other->BpSync() && other->BackPlane() == plane) out.push_back(j);
  }
  return out;
}

int CheckSeqNumber(zyndcsSRV& srv, int n) {
  if (srv.Controller() == nullptr) return srv.SetErr("no controller instance");
  if (n < 0 || n > srv.NumSeq()) return srv.Err("sequencer module index out of range [0,%d]", srv.NumSeq());
  return 0;
}

std::vector<int> Addressed(const zyndcsSRV& srv, int n) {
  std::vector<int> out;
  if (n > 0) {
    out.push_back(n - 1);
  } else {
    for (int i = 0; i < srv.NumSeq(); ++i) out.push_back(i);
  }
  return out;
}

}  // namespace zyndcs_seq

int zyndcsSRV::SeqIdle(int n) {
  if (n < 0 || n > numSeq_) return 1;
  for (int i : zyndcs_seq::Addressed(*this, n)) {
    const zyndcsSEQ0* seq = SeqFn(i);
    if (seq != nullptr && zyndcs_seq::Active(seq->StatusCode())) return 0;
  }
  return 1;
}

int zyndcsSRV::SeqWaiting() {
  if (ctrl_ == nullptr) return 1;
  Verbose("zyndcsSRV: checking sequencers\n");
  for (int i = 0; i < numSeq_; ++i) {
    const zyndcsSEQ0* seq = SeqFn(i);
    if (seq != nullptr && seq->StatusCode() != zyndcsSEQ0::kWaiting) return 0;
  }
  return 1;
}

int zyndcsSRV::SeqBreakTmo_(int n) {
  if (seqBreakTmo_ != 0) return seqBreakTmo_;
  if (ctrl_ == nullptr || n < 0 || n > numSeq_) return 0;

  // The break has to wait for the slowest of the sequencers that stop
  // together; one that cannot tell its time-out makes the whole wait
  // unbounded, which the callers take as "no break".
  std::vector<int> group;
  if (n == 0) {
    group = zyndcs_seq::Addressed(*this, 0);
  } else {
    group = zyndcs_seq::Partners(*this, n - 1);
    group.insert(group.begin(), n - 1);
  }
  int longest = 0;
  for (int i : group) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) return 0;
    const int t = seq->BreakTimeout(0);
    if (t < 1) return 0;
    longest = std::max(longest, t);
  }
  return longest;
}
