// Run-time parameters: definitions in the server's parameter list and
// their withdrawal.
//
// A definition names its source (29 read-mode default setup, 30 detector
// default setup, 31 system default setup, "define" and the system
// build-up), recorded as that bit of the entry's sequencer mask so that the
// source can later withdraw what it defined; the lower bits belong to the
// sequencers whose programs read the parameter. A print format given after
// the name ("DET.SEQ1.DIT%.7lf") fixes the type of the value.
//
// A name that the status dispatcher knows but the list does not hold is a
// device or server keyword: its value goes to SETUP, and the name never
// enters the list.
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"
#include "zyndcsCfgValue.h"

namespace {

constexpr size_t kParamMaxValue = 511;

bool IsSource(int source) { return source == 29 || source == 30 || source == 31; }

// The sequencer-mask bit of a source; any other source counts as 31.
uint32_t SourceBit(int source) {
  const int bit = source == 29 || source == 30 ? source : 31;
  return 1U << bit;
}

// The type of a value defined without a type-giving format: numbers are
// numbers (so that STATUS answers them unquoted), all else is text.
int TypeOfValue(const std::string& value) {
  int asInt = 0;
  if (zynbStr2Int(value, asInt) == 0) return zynbPARAM::kInteger;
  double asDouble = 0.0;
  if (zynbStr2Double(value, asDouble) == 0) return zynbPARAM::kDouble;
  return zynbPARAM::kString;
}

// The value without one opening and one closing quote (double or single).
std::string StripQuotes(std::string text) {
  if (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.erase(0, 1);
  if (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.pop_back();
  return text;
}

}  // namespace

int zyndcsSRV::ParamFault_(const std::string& full, const std::string& given, std::string& error) const {
  // The format part counts towards the name's limit, as it travels with it.
  if (full.size() > zynbPARAM::kMaxName) {
    error = "parameter name is too long";
    return -1;
  }
  if (given.size() > kParamMaxValue) {
    error = zynbFmt("parameter value is too long (%zu characters)", given.size());
    return -1;
  }
  const size_t percent = full.find('%');
  if (percent != std::string::npos && full.size() - percent > zynbPARAM::kMaxFormat) {
    error = "parameter format is too long - " + full.substr(percent);
    return -1;
  }
  if (percent == 0 || full.empty()) {
    error = "missing parameter name";
    return -1;
  }
  // A number is checked against the type the name gives it before it is
  // stored anywhere.
  return zyndcsCfgCheckValue(*paramList_, dic_, full, StripQuotes(given), error) != 0 ? -1 : 0;
}

zynbPARAM* zyndcsSRV::ParamDefine(const char* name, const char* value, int source, int* err) {
  if (err != nullptr) *err = 0;
  auto fail = [&](std::string_view text) -> zynbPARAM* {
    SetErr(text);
    if (err != nullptr) *err = 1;
    return nullptr;
  };

  const std::string full = name != nullptr ? name : "";
  const std::string given = value != nullptr ? value : "";
  if (std::string bad; ParamFault_(full, given, bad) != 0) return fail(bad);
  const std::string text = StripQuotes(given);

  std::string key = full;
  std::string format;
  if (const size_t percent = full.find('%'); percent != std::string::npos) {
    key = full.substr(0, percent);
    format = full.substr(percent);
  }

  if (zynbPARAM* entry = paramList_->Get(key)) {
    paramsChanged_ = 1;
    if (!format.empty()) {
      if (const int type = zynbPARAM::TypeOfFormat(format); type >= 0) entry->Type(type);
      entry->Format(format);
    }
    entry->Set(text);
    if (IsSource(source)) entry->SeqMask(entry->SeqMask() | SourceBit(source));
    return entry;
  }

  // A keyword that a device or the server answers is set, not stored.
  // The probe must not leave its text behind when it does not answer.
  {
    const zynbErrHeld kept = ErrHeld();
    std::string scratch;
    const int status = StatusParam_(key.c_str(), scratch);
    SetErr(kept);
    if (status == 0) {
      if (err == nullptr) {
        SetupParam(key.c_str(), text.c_str());
        return nullptr;
      }
      IgnoreErr_(1);
      const int result = SetupParam(key.c_str(), text.c_str());
      IgnoreErr_(0);
      if (result != 0) *err = 1;
      return nullptr;
    }
  }

  paramsChanged_ = 1;
  const zynbPARAM* known = dic_.Lookup(key);
  if (format.empty() && known != nullptr) format = known->Format();
  const int formatType = format.empty() ? -1 : zynbPARAM::TypeOfFormat(format);
  zynbPARAM* entry = paramList_->Add(key, text, formatType >= 0 ? formatType : TypeOfValue(text));
  if (entry == nullptr) return fail("unable to put parameter to global list");
  entry->Format(known != nullptr && !known->Format().empty() ? known->Format() : format);
  if (known != nullptr) {
    entry->Comment(known->Comment());
    entry->Unit(known->Unit());
    entry->HeaderAttr(known->HeaderAttr());
  }
  entry->SeqMask(entry->SeqMask() | SourceBit(source));
  return entry;
}

void zyndcsSRV::ParamUndefine(const char* name, int source) {
  if (name == nullptr) return;
  std::string key(name);
  if (key.size() > zynbPARAM::kMaxName) return;
  if (const size_t percent = key.find('%'); percent != std::string::npos) key.resize(percent);
  zynbPARAM* entry = paramList_->Get(key);
  if (entry == nullptr || !IsSource(source)) return;
  paramsChanged_ = 1;
  entry->SeqMask(entry->SeqMask() & ~SourceBit(source));
  // Kept while a sequencer program, an acquisition process or another
  // source still uses it.
  if (entry->SeqMask() == 0 && entry->AcqMask() == 0) paramList_->Remove(entry);
}

int zyndcsSRV::ParamDefault() {
  // The default setup of the current read mode (the detector
  // configuration's word); nothing without one.
  const VoiceScope voice(*this, zyndcsVoice::kServer);
  const int index = ReadModeIdx(readModeId_);
  if (index < 0) return 0;
  const std::string file = detCfg_->readMode[static_cast<size_t>(index)].dsup;
  if (file.empty()) return 0;
  Verbose("zyndcsSRV: loading default setup\n");
  std::string path;
  if (CfgPath(path, file) != 0) return -1;
  // One transaction of the file's pairs, without include directives.
  zynbPARAM_LIST list;
  std::string error;
  if (list.Load(path, "", error) != 0) return SetErr(error);
  for (zynbPARAM& entry : list) entry.Mark(0);  // loaded marks are line numbers
  return SetupParsed_(list);
}

void zyndcsSRV::IgnoreErr_(int flag) {
  // The acquisition proxies carry the flag whether or not there is a
  // controller.
  for (int i = 0; i < numAcq_; ++i)
    if (zyndcsACQ* acq = Acq(i)) acq->IgnoreErr(flag);
  if (ctrl_ == nullptr) return;
  for (int i = 0; i < numSeq_; ++i)
    if (zyndcsSEQ0* seq = SeqFn(i)) seq->IgnoreErr(flag);
  for (int i = 0; i < numCldc_; ++i)
    if (zyndcsCLDC0* board = CldcFn(i)) board->IgnoreErr(flag);
  for (const zyndcsMODLIST* table : {static_cast<const zyndcsMODLIST*>(&ctrl_->adc),
                                     static_cast<const zyndcsMODLIST*>(&ctrl_->preamp),
                                     static_cast<const zyndcsMODLIST*>(&ctrl_->shutter),
                                     static_cast<const zyndcsMODLIST*>(&ctrl_->ao)})
    for (int i = 0; i < table->Count(); ++i)
      if (zynbMOD* mod = table->Mod(i)) mod->IgnoreErr(flag);
}
