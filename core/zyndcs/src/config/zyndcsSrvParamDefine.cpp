// The "define" command's definition: a run-time parameter from source 31
// with an optional unit, pushed at once to the acquisition processes and
// the sequencer programs that read it.
#include <cstring>
#include <optional>
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

int zyndcsSRV::ParamDefine(const char* name, const char* value, const char* unit) {
  // The entry as it was, so that a value an acquisition process refuses
  // leaves the list untouched.
  std::optional<zynbPARAM> before;
  if (name != nullptr) {
    const std::string key(name, std::strcspn(name, "%"));
    if (const zynbPARAM* old = paramList_->Get(key); old != nullptr) before = *old;
  }

  int err = 0;
  zynbPARAM* entry = ParamDefine(name, value, 31, &err);
  if (err != 0) return -1;
  if (entry == nullptr) return 0;  // a device or server keyword, applied as SETUP

  if (unit != nullptr && unit[0] != '\0') entry->Unit(zynbStrCut(unit, zynbPARAM::kMaxUnit));
  if (AcqParamDefine_(*entry, before ? &*before : nullptr) != 0) return -1;

  // A program reads its parameters when it is loaded: reload every program
  // that uses this one, so that it sees the new value. The mask is read
  // once: a reload may change the list.
  const uint32_t users = entry->SeqMask();
  for (int i = 0; i < numSeq_; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    const int instance = seq->Instance();
    if (instance < 0 || instance >= zyndcsSRV::kSeqMaskBits || (users & (1U << instance)) == 0) continue;
    if (SeqStopSync_(instance + 1, 0) != 0) return -1;
    if (SeqPrgFile_(seq, nullptr) != 0) return -1;
  }
  return ParamList2PP_();
}
