// The AO camera heads around a sequencer start or stop: a head is clocked
// by the sequencer of its board index, so a start or stop of one sequencer
// concerns only the heads with that board index (all heads for all
// sequencers).
#include <string>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyndcsSrvSeqKit.h"
#include "zynb/zynbStr.h"

int zyndcsSRV::SeqAoHook_(int n, int (zyndcsAO::*hook)(), bool all) {
  if (ctrl_ == nullptr) return 0;
  const zyndcsSEQ0* seq = n > 0 ? SeqFn(n - 1) : nullptr;
  if (n > 0 && seq == nullptr) return 0;
  std::string first;
  for (int i = 0; i < ctrl_->ao.Count(); ++i) {
    auto* ao = dynamic_cast<zyndcsAO*>(ctrl_->ao.Mod(i));
    if (ao == nullptr || (seq != nullptr && ao->Board() != seq->Board())) continue;
    if ((ao->*hook)() == ao->Success()) continue;
    const std::string text = zynbFmt("AO camera %d failure - %s", i + 1, ao->ErrMsg());
    if (!all) return SetErr(text);
    if (first.empty())
      first = text;
    else
      Verbose("zyndcsSrv: %s\n", text.c_str());
  }
  return first.empty() ? 0 : SetErr(first);
}
