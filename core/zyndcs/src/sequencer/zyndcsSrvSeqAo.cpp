// The AO camera heads around a sequencer start or stop: a head is clocked
// by the sequencer of its board index, so a start or stop of one sequencer
// concerns only the heads with that board index (all heads for all
// sequencers).
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyndcsSrvSeqKit.h"

int zyndcsSRV::SeqAoHook_(int n, int (zyndcsAO::*hook)(), bool all) {
  if (ctrl_ == nullptr) return 0;
  return zyndcs_seq::EachAttached(*this, n, ctrl_->ao, hook, all, "AO camera %d failure - %s");
}
