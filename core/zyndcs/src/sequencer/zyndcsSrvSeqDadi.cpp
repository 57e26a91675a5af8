// The DADI cameras around a sequencer start or stop: a camera's
// acquisition manager follows the sequencer of its board index, so a start
// or stop of one sequencer concerns only the cameras on that board index
// (every camera for all sequencers).
#include <string>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsDADI.h"
#include "zyndcsSrvSeqKit.h"
#include "zynb/zynbStr.h"

int zyndcsSRV::SeqDadiHook_(int n, int (zyndcsDADI::*hook)(), bool all, const char* format) {
  if (ctrl_ == nullptr) return 0;
  const zyndcsSEQ0* seq = n > 0 ? SeqFn(n - 1) : nullptr;
  if (n > 0 && seq == nullptr) return 0;
  std::string first;
  for (int i = 0; i < ctrl_->dadi.Count(); ++i) {
    auto* cam = dynamic_cast<zyndcsDADI*>(ctrl_->dadi.Mod(i));
    if (cam == nullptr || (seq != nullptr && cam->ModuleId() != seq->ModuleId())) continue;
    if ((cam->*hook)() == cam->Success()) continue;
    const std::string text = zynbFmt(format, i + 1, cam->ErrMsg());
    if (!all) return SetErr(text);
    if (first.empty())
      first = text;
    else
      Verbose("zyndcsSrv: %s\n", text.c_str());
  }
  return first.empty() ? 0 : SetErr(first);
}
