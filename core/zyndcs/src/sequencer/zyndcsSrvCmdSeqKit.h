// What the sequencer commands share: the sequencer of "-module <n>" or of a
// leading number, and the checks of a sequencer number.
#pragma once

#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbReply.h"

class zyndcsSEQ;

namespace zyndcs_seqcmd {

// The number given with "-module" (-1 for a negative one, zynbIndexBeyond
// for one that no int holds), or kAbsent.
constexpr int kAbsent = -3;
int ModuleOption(zynb_cmd_handle_t& handle);

// One-module commands: true when sequencer n (from 1) exists; otherwise
// false with the reply "no controller instance" or "sequencer module index
// out of range [1,%d]".
bool OneValid(zyndcsSRV& srv, int n, zynbReply& reply);
// All-allowed commands: as OneValid for 0..NumSeq() ("[0,%d]").
bool AllValid(zyndcsSRV& srv, int n, zynbReply& reply);

// The sequencer module n (from 1) of the controller, or null with the reply
// "sequencer module %d is no program sequencer" (an ASIC module, say).
zyndcsSEQ* Module(zyndcsSRV& srv, int n, zynbReply& reply);

// The index and one integer of a one-module command: "-module" and the
// whole text, or a leading index (zynbScanIndex) and "%10d", or index 1 and
// the whole text. False when no value was given (the index is still set).
bool IndexAndValue(zynb_cmd_handle_t& handle, int& index, int& value);

// The whole text as an integer; false when it reads as none.
bool WholeInt(const std::string& text, int& value);
// The whole text as a sequencer index, every digit judged (zynbLeadIndex);
// false when it reads as none.
bool WholeIndex(const std::string& text, int& index);

}  // namespace zyndcs_seqcmd
