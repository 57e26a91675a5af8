// The "define" command's definition: a run-time parameter from source 31
// with an optional unit, pushed at once to the sequencer programs that
// read it.
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

// Bits 0..28 of a sequencer mask name sequencer instances; 29..31 are
// source bits.
constexpr int kSeqMaskBits = 29;

}  // namespace

int zyndcsSRV::ParamDefine(const char* name, const char* value, const char* unit) {
  int err = 0;
  zynbPARAM* entry = ParamDefine(name, value, 31, &err);
  if (err != 0) return -1;
  if (entry == nullptr) return 0;  // a device or server keyword, applied as SETUP

  if (unit != nullptr && unit[0] != '\0') entry->Unit(zynbStrCut(unit, zynbPARAM::kMaxUnit));

  // A program reads its parameters when it is loaded: reload every program
  // that uses this one, so that it sees the new value. The mask is read
  // once: a reload may change the list.
  const uint32_t users = entry->SeqMask();
  for (int i = 0; i < numSeq_; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    const int instance = seq->Instance();
    if (instance < 0 || instance >= kSeqMaskBits || (users & (1U << instance)) == 0) continue;
    if (SeqStopSync_(instance + 1, 0) != 0) return -1;
    if (SeqPrgFile_(seq, nullptr) != 0) return -1;
  }
  // Acquisition processes that declare the parameter would receive it here;
  // this build launches none.

  return ParamList2PP_();
}
