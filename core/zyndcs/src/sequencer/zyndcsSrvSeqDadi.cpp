// The DADI cameras around a sequencer start or stop: a camera's
// acquisition manager follows the sequencer of its board index, so a start
// or stop of one sequencer concerns only the cameras on that board index
// (every camera for all sequencers).
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsDADI.h"
#include "zyndcsSrvSeqKit.h"

int zyndcsSRV::SeqDadiHook_(int n, int (zyndcsDADI::*hook)(), bool all, const char* format) {
  if (ctrl_ == nullptr) return 0;
  return zyndcs_seq::EachAttached(*this, n, ctrl_->dadi, hook, all, format);
}
