// The DET.SEQ keywords: settings of the sequencers.
//
// The second index of a keyword selects sequencer i (none or 0: every
// sequencer in turn); further indexes belong to the setting (the clock of
// CLKj, the convert strobe of CONVERTj, the data channel of PDUj, ...).
//
// The program and clock-pattern files go through the sequencer actions,
// which address one or every sequencer themselves. The other settings of
// the sequencer interface apply to "sequencer i" (an ASIC module where the
// controller holds them); the settings of the sequencer module proper
// (monitors, data link, clock mask, initial pattern, pattern clocks) are
// offered only when the controller holds such modules, and apply to them.
// Keywords that the family does not know (the DIT, the windows) are left
// to the later steps of the setup transaction.
//
// "Autostop": a sequencer with the automatic-stop setting is stopped
// before its program or its time factor or addend changes, so that a
// running program never sees its timing change under it.
//
// Nothing is undone: sequencers handled before a failing one keep the new
// setting; only DET.SEQ.TIMESIM puts its old setting back when the timing
// cannot be recomputed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"
#include "zyn/dfe/zynbIFC.h"

namespace {

constexpr size_t kMaxPatDigits = 64;
constexpr size_t kWordDigits = 32;

enum class SeqOutcome { kDone, kFailed, kModuleFailed, kUnknown };

// Up to 64 binary digits: the last 32 give the low word, those before them
// the high word.
bool BinaryPattern(std::string_view value, int& low, int& high) {
  const std::string digits = zynbStrTrim(value);
  if (digits.empty() || digits.size() > kMaxPatDigits) return false;
  uint64_t bits = 0;
  for (char c : digits) {
    if (c != '0' && c != '1') return false;
    bits = (bits << 1) | static_cast<uint64_t>(c - '0');
  }
  low = static_cast<int>(static_cast<uint32_t>(bits & 0xFFFFFFFFu));
  high = static_cast<int>(static_cast<uint32_t>(bits >> kWordDigits));
  return true;
}

// One keyword applied to sequencer i (0-based). A failure of the
// sequencer itself leaves its text in the sequencer's error buffer
// (kModuleFailed); any other failure leaves the text in `err` (kFailed)
// or in the server's buffer (autostop).
class SeqKey {
 public:
  SeqKey(zyndcsSRV& srv, int i, std::string_view name, const std::vector<int>& idx, std::string_view value)
      : srv_(srv), i_(i), name_(name), idx_(idx), value_(value) {}

  // Settings of the sequencer interface.
  SeqOutcome Common(zyndcsSEQ0& seq) {
    int n = 0;
    if (name_ == "DET.SEQ.TIMEFAC" || name_ == "DET.SEQ.TIMEADD") {
      if (!Int(n)) return Fail(kZyndcsInvalidValue);
      if (AutoStop(seq) != 0) return SeqOutcome::kFailed;
      return Op(seq, name_ == "DET.SEQ.TIMEFAC" ? seq.TimeFactor(n) : seq.TimeAdd(n));
    }
    if (name_ == "DET.SEQ.TRIGMODE") return AnyInt(n) ? Op(seq, seq.TriggerMode(n)) : Fail(kZyndcsInvalidValue);

    struct Setting {
      const char* name;
      void (*set)(zyndcsSEQ0&, int);
    };
    static constexpr Setting kSettings[] = {
        {"DET.SEQ.OPTIMIZE", [](zyndcsSEQ0& s, int f) { s.Optimize(f); }},
        {"DET.SEQ.CONT", [](zyndcsSEQ0& s, int f) { s.Continuous(f); }},
        {"DET.SEQ.FITS", [](zyndcsSEQ0& s, int f) { s.Fits(f); }},
        {"DET.SEQ.AUTOSTOP", [](zyndcsSEQ0& s, int f) { s.AutoStop(f); }},
        {"DET.SEQ.TRIGCTRL", [](zyndcsSEQ0& s, int f) { s.TrigCtrl(f); }},
        {"DET.SEQ.TIMAUTO", [](zyndcsSEQ0& s, int f) { s.TimAuto(f); }},
        {"DET.SEQ.SYNC", [](zyndcsSEQ0& s, int f) { s.Sync(f != 0 ? 1 : 2); }},
    };
    for (const Setting& s : kSettings) {
      if (name_ != s.name) continue;
      if (!zyndcsTFValue(value_, n)) return Fail(kZyndcsInvalidValue);
      s.set(seq, n);
      return SeqOutcome::kDone;
    }

    struct Operation {
      const char* name;
      int (*op)(zyndcsSEQ0&, int, int);
    };
    static constexpr Operation kOperations[] = {
        {"DET.SEQ.RUNCTRL", [](zyndcsSEQ0& s, int, int f) { return s.RunCtrl(f); }},
        {"DET.SEQ.CVTEXT", [](zyndcsSEQ0& s, int, int f) { return s.CvtExt(f); }},
        {"DET.SEQ.SYNCEXT", [](zyndcsSEQ0& s, int, int f) { return s.SyncExt(f); }},
        {"DET.SEQ.CONVERT", [](zyndcsSEQ0& s, int j, int f) { return s.Convert(j, f); }},
        {"DET.SEQ.TRIGGER", [](zyndcsSEQ0& s, int, int f) { return s.TriggerOn(f); }},
    };
    for (const Operation& o : kOperations) {
      if (name_ != o.name) continue;
      if (!zyndcsTFValue(value_, n)) return Fail(kZyndcsInvalidValue);
      return Op(seq, o.op(seq, Idx(2), n));
    }

    if (name_ == "DET.SEQ.TIMESIM") {
      if (!zyndcsTFValue(value_, n)) return Fail(kZyndcsInvalidValue);
      const int old = seq.TimeSim();
      if (old == n) return SeqOutcome::kDone;
      seq.TimeSim(n);
      if (seq.SimSeqTiming() == seq.Success()) return SeqOutcome::kDone;
      seq.TimeSim(old);
      return SeqOutcome::kModuleFailed;
    }
    return SeqOutcome::kUnknown;
  }

  // Settings of a sequencer module proper.
  SeqOutcome Module(zyndcsSEQ0& base) {
    int n = 0;
    if (name_ == "DET.SEQ.SOFTMON" || name_ == "DET.SEQ.AUTOINIT") {
      if (!zyndcsTFValue(value_, n)) return Fail(kZyndcsInvalidValue);
      if (name_ == "DET.SEQ.SOFTMON") base.SoftMon(n);
      else base.AutoInit(n);
      return SeqOutcome::kDone;
    }
    if (name_.rfind("DET.SEQ.SLX", 0) == 0) {
      // The readout-mode shift configuration (SELEX): the item (column or
      // window) is the index of the fourth component.
      auto* slx = dynamic_cast<zyndcsSEQ*>(&base);
      if (slx == nullptr) return SeqOutcome::kUnknown;
      int known = 1;
      if (slx->SlxSetup(std::string(name_), Idx(3), std::string(value_), &known) != slx->Success())
        return SeqOutcome::kModuleFailed;
      return known != 0 ? SeqOutcome::kDone : SeqOutcome::kUnknown;
    }
    if (!Known()) return SeqOutcome::kUnknown;

    auto* seq = dynamic_cast<zyndcsSEQ*>(&base);
    if (seq == nullptr) return Fail(zynbFmt("sequencer %d - %s is not a setting of this module", i_ + 1,
                                            std::string(name_).c_str()));

    if (name_ == "DET.SEQ.MON") return Int(n) ? Op(*seq, seq->Monitor(Idx(2), n)) : Fail(kZyndcsInvalidValue);
    if (name_ == "DET.SEQ.PDU" || name_ == "DET.SEQ.PACKETS" || name_ == "DET.SEQ.BPIX") {
      const int chan = Idx(2) < 1 ? 1 : Idx(2);
      if (chan > zynbIFC::kNumChannels) return Fail("channel index out of range");
      if (!Int(n)) return Fail(kZyndcsInvalidValue);
      if (name_ == "DET.SEQ.PDU") return Op(*seq, seq->SetPdu(n, chan - 1));
      if (name_ == "DET.SEQ.PACKETS") return Op(*seq, seq->SetPackets(n, chan - 1));
      return Op(*seq, seq->SetBytesPerPix(n, chan - 1));
    }
    if (name_ == "DET.SEQ.CLK")
      return zyndcsTFValue(value_, n) ? Op(*seq, seq->ClkState(Idx(2), n)) : Fail(kZyndcsInvalidValue);
    if (name_ == "DET.SEQ.INIT.FIRST") return Int(n) ? Op(*seq, seq->InitPatFirst(n)) : Fail(kZyndcsInvalidValue);
    if (name_ == "DET.SEQ.INIT.LAST") return Int(n) ? Op(*seq, seq->InitPatLast(n)) : Fail(kZyndcsInvalidValue);
    if (name_ == "DET.SEQ.INITPAT") {
      int low = 0;
      int high = 0;
      return BinaryPattern(value_, low, high) ? Op(*seq, seq->InitPat(low, high)) : Fail(kZyndcsInvalidValue);
    }
    if (name_ == "DET.SEQ.INITLOW") return AnyInt(n) ? Op(*seq, seq->InitPatLow(n)) : Fail(kZyndcsInvalidValue);
    if (name_ == "DET.SEQ.INITHIGH") return AnyInt(n) ? Op(*seq, seq->InitPatHigh(n)) : Fail(kZyndcsInvalidValue);
    // DET.SEQ.PAT.CLK
    if (Idx(2) < 1) return Fail("invalid pattern number");
    if (Idx(3) < 1) return Fail("invalid clock number");
    const std::string states(value_);
    return Op(*seq, seq->SetPatClk(Idx(2), Idx(3), states.c_str()));
  }

  const std::string& Err() const { return err_; }

 private:
  bool Known() const {
    for (const char* k : {"DET.SEQ.MON", "DET.SEQ.PDU", "DET.SEQ.PACKETS", "DET.SEQ.BPIX", "DET.SEQ.CLK",
                          "DET.SEQ.INIT.FIRST", "DET.SEQ.INIT.LAST", "DET.SEQ.INITPAT", "DET.SEQ.INITLOW",
                          "DET.SEQ.INITHIGH", "DET.SEQ.PAT.CLK"})
      if (name_ == k) return true;
    return false;
  }
  int Idx(size_t pos) const { return pos < idx_.size() ? idx_[pos] : 0; }
  bool Int(int& n) const { return zynbCMD_SRV::KeyVal(value_, &n) != 0; }
  bool AnyInt(int& n) const { return zynbCMD_SRV::KeyValFmt(value_, &n) != 0; }
  SeqOutcome Fail(std::string_view text) {
    err_ = text;
    return SeqOutcome::kFailed;
  }
  static SeqOutcome Op(const zyndcsSEQ0& seq, int result) {
    return result == seq.Success() ? SeqOutcome::kDone : SeqOutcome::kModuleFailed;
  }
  int AutoStop(zyndcsSEQ0& seq) {
    if (!seq.AutoStop() || srv_.SeqStopSync_(i_ + 1, 0) == 0) return 0;
    err_ = srv_.ErrMsg();
    return -1;
  }

  zyndcsSRV& srv_;
  int i_;
  std::string_view name_;
  const std::vector<int>& idx_;
  std::string_view value_;
  std::string err_;
};

}  // namespace

int zyndcsSRV::SetupSEQ_(const char* key, const char* value, int* found) {
  if (found != nullptr) *found = 1;
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  if (numSeq_ < 1) return SetErr("no sequencer module configured");

  const std::string given = key != nullptr ? key : "";
  const std::string text = value != nullptr ? value : "";
  std::string name;
  std::vector<int> idx;
  std::string error;
  if (zynbKeyIdx(given, name, idx, error) != 0) return Err("invalid keyword - %s", given.c_str());
  const int index = idx.size() > 1 && idx[1] > 0 ? idx[1] : 0;
  if (index > numSeq_) return SetErr("DET.SEQi index out of range");

  // The file actions address one sequencer, or every one for 0.
  if (name == "DET.SEQ.PRGFILE") return SeqPrgFileKey_(index, text.c_str()) != 0 ? -1 : 0;
  if (name == "DET.SEQ.CLKFILE") return SeqClkFile_(index, text.c_str()) != 0 ? -1 : 0;
  // Set by the program loader; clients only read it.
  if (name == "DET.SEQ.REALDIT") return SetErr("invalid parameter");

  const int first = index > 0 ? index - 1 : 0;
  const int last = index > 0 ? index - 1 : numSeq_ - 1;
  const bool modules = ctrl_->seq.Count() > 0;
  for (int i = first; i <= last; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    SeqKey setting(*this, i, name, idx, text);
    SeqOutcome out = setting.Common(*seq);
    zyndcsSEQ0* proper = seq;
    if (out == SeqOutcome::kUnknown && modules) {
      proper = ctrl_->seq[i];
      if (proper == nullptr) continue;  // an ASIC module beyond the sequencer modules
      out = setting.Module(*proper);
    }
    switch (out) {
      case SeqOutcome::kUnknown:
        if (found != nullptr) *found = 0;
        return 0;
      case SeqOutcome::kFailed:
        return SetErr(setting.Err());
      case SeqOutcome::kModuleFailed:
        return Err("sequencer %d - %s", i + 1, proper->ErrMsg());
      case SeqOutcome::kDone:
        break;
    }
  }
  return 0;
}
