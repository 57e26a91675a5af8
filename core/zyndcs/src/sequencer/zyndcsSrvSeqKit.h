// Helpers shared by the server's sequencer-action units (zyndcsSrvSeq*.cpp):
// the partners of a sequencer, the checks every action opens with and the
// hooks of the camera modules attached to a sequencer.
#pragma once

#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace zyndcs_seq {

// The 0-based indexes of the sequencers that run in step with sequencer i:
// both have the back-plane sync flag and sit on the same positive
// back-plane number. Sequencer i itself is not in the list; a sequencer
// without the flag has no partners.
std::vector<int> Partners(const zyndcsSRV& srv, int i);

// "no controller instance" without a controller, "sequencer module index
// out of range [0,%d]" (with NumSeq()) for n outside 0..NumSeq(). 0 or -1
// with the text in the server's error buffer.
int CheckSeqNumber(zyndcsSRV& srv, int n);

// The 0-based indexes that sequencer number n addresses: every sequencer
// for 0, sequencer n - 1 otherwise. Numbers are checked by the caller.
std::vector<int> Addressed(const zyndcsSRV& srv, int n);

// Calls `hook` (AtStart, AutoStart, AtStop or AfterStop) on the camera
// modules of controller table `mods` that are attached to sequencer n: those
// with the sequencer's board index, as the controller links a head to the
// first sequencer of its board index (n = 0: every module; an unknown
// sequencer: none). With `all` every module is called, the first failure
// text is kept and later ones only go to the verbose output; without it the
// first failure ends the call. A failure text is `format` with the module's
// number in the table (from 1) and its error text. 0, or -1 with the first
// failure text in the server's error buffer.
template <class Module, class Table>
int EachAttached(zyndcsSRV& srv, int n, Table& mods, int (Module::*hook)(), bool all, const char* format) {
  const zyndcsSEQ0* seq = n > 0 ? srv.SeqFn(n - 1) : nullptr;
  if (n > 0 && seq == nullptr) return 0;
  std::string first;
  for (int i = 0; i < mods.Count(); ++i) {
    auto* mod = dynamic_cast<Module*>(mods.Mod(i));
    if (mod == nullptr || (seq != nullptr && mod->ModuleId() != seq->ModuleId())) continue;
    if ((mod->*hook)() == mod->Success()) continue;
    const std::string text = zynbFmt(format, i + 1, mod->ErrMsg());
    if (!all) return srv.SetErr(text);
    if (first.empty())
      first = text;
    else
      srv.Verbose("zyndcsSrv: %s\n", text.c_str());
  }
  return first.empty() ? 0 : srv.SetErr(first);
}

// True when sequencer code `status` waits for a trigger or runs.
inline bool Active(int status) { return status == zyndcsSEQ0::kWaiting || status == zyndcsSEQ0::kRunning; }

}  // namespace zyndcs_seq
