// `$name` operands of program files: the script results of the file, then
// the sequencer's own values (Lookup_), then the server's parameter list.
// A number read from the server's list puts the parameter on this
// sequencer's control list, so that a change of it reloads the program.
#include <cmath>

#include "zyndcsSeqPrgCompile.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"

namespace {

// Bit n of the mask stands for sequencer instance n, so instance 2 sets 0x4. An instance outside 0
// to 31 has no bit and is ignored, as is a null parameter, so callers can pass a lookup result
// unchecked.
void MarkControl(zynbPARAM* p, int instance) {
  if (p != nullptr && instance >= 0 && instance < 32) p->SeqMask(p->SeqMask() | (1u << instance));
}

}  // namespace

int zyndcsSeqPrgCompile::Text_(const zyndcsSeqPrgLine& line, const std::string& operand, std::string* text) {
  if (!operand.empty() && operand[0] == '$') return Param_(line, std::string_view(operand).substr(1), text, nullptr);
  *text = operand;
  return 0;
}

int zyndcsSeqPrgCompile::Int_(const zyndcsSeqPrgLine& line, const std::string& operand, int* value) {
  if (!operand.empty() && operand[0] == '$') return Param_(line, std::string_view(operand).substr(1), nullptr, value);
  if (zynbStr2Int(operand, *value) != 0) return FailAt(line, "parse error");
  return 0;
}

// Exactly one of `text` and `value` is non-null, and that choice selects a text or an integer
// read. The first source that knows the name decides: a value there that does not parse is an
// error, not a reason to try the next source.
int zyndcsSeqPrgCompile::Param_(const zyndcsSeqPrgLine& line, std::string_view ref, std::string* text, int* value) {
  const std::string name = zynbStrCut(ref, kMaxShortName);

  for (const KeyValue& r : results_) {
    if (r.name != name) continue;
    if (text != nullptr) {
      *text = r.value;
      return 0;
    }
    // A script result is a single-precision number, rounded.
    double d = 0.0;
    if (zynbStr2Double(r.value, d) != 0) return FailAt(line, "parse error");
    const float f = static_cast<float>(d);
    // Checked before the cast, since converting an out-of-range float to int is undefined. The
    // bounds differ because -2^31 fits an int and 2^31 does not; 2147483647 becomes 2147483648.0f
    // as a float and is refused.
    if (!std::isfinite(f) || f >= 2147483648.0f || f < -2147483648.0f) {
      return FailAt(line, "parse error");
    }
    *value = static_cast<int>(zynbRound(f));
    return 0;
  }

  // Script results were matched by the name as written; the index is added only for the lookups
  // below.
  std::string numbered = name;
  seq_.AddSeqIdx_(numbered);
  std::string found;
  if (seq_.Lookup_(numbered, found) != 0) {
    if (text != nullptr) {
      *text = found;
    } else if (zynbStr2Int(found, *value) != 0) {
      return FailAt(line, "parse error");
    }
    return 0;
  }

  if (zynbPARAM_LIST* list = seq_.ServerParams(); list != nullptr) {
    if (zynbPARAM* p = list->Get(numbered); p != nullptr) {
      if (text != nullptr) {
        *text = p->Get();
        return 0;
      }
      int v = 0;
      if (p->ValInt(v) != 0) return FailAt(line, "parse error");
      *value = v;
      MarkControl(p, seq_.Instance());
      return 0;
    }
  }
  return FailAt(line, zynbErrText("parameter <").Quote(name).Say("> is not defined"));
}

// Returns -1 without setting an error when neither source has the name. Unlike Param_, it ignores
// script results and marks nothing for control.
int zyndcsSeqPrgCompile::UseValue_(const std::string& name, std::string* value) {
  std::string numbered = name;
  zynbCMD_SRV::DiscardDetIdx(numbered);
  seq_.AddSeqIdx_(numbered);
  if (seq_.Lookup_(numbered, *value) != 0) return 0;
  if (const zynbPARAM_LIST* list = seq_.ServerParams(); list != nullptr && list->ValString(numbered, *value) == 0) {
    return 0;
  }
  return -1;
}

// Instances count from 0 but the keyword from 1: instance 0 marks DET.SEQ1.DIT.
void zyndcsSeqPrgCompile::MarkDit_() {
  if (zynbPARAM_LIST* list = seq_.ServerParams(); list != nullptr) {
    MarkControl(list->Get(zynbFmt("DET.SEQ%d.DIT", seq_.Instance() + 1)), seq_.Instance());
  }
}
