// Helpers shared by the server's sequencer-action units (zyndcsSrvSeq*.cpp):
// the partners of a sequencer and the checks every action opens with.
#pragma once

#include <vector>

#include "zyn/core/zyndcsSRV.h"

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

// True when sequencer code `status` waits for a trigger or runs.
inline bool Active(int status) { return status == zyndcsSEQ0::kWaiting || status == zyndcsSEQ0::kRunning; }

}  // namespace zyndcs_seq
