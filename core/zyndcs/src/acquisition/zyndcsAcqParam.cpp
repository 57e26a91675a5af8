// The process's parameter table: single reads and writes, pushing the
// server's list to the process, the synchronisation a launch performs
// (process and server exchange values in at most two passes), and the
// write-back of process values into the server's list.
//
// Values cross the interface as 32-bit words: an integer (booleans 0/1) or
// the bits of a single-precision float, chosen by the parameter's type.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsACQ.h"
#include "zyndcsAcqLink.h"
#include "zynb/zynbDIC.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppInt.h"

namespace {

constexpr const char* kAcqParamUnit = "zyndcsAcqParam";
constexpr const char* kSetupIdParam = "DET.SETUPID";
// Generic process parameters that the server keeps per module as
// "DET.ACQ<n>.<rest>"; the per-module name is held in a 32-byte field.
constexpr std::string_view kGenericPrefix = "DET.ACQ.";
constexpr size_t kMaxModuleKey = 31;
// The process refuses a whole table with this code when one value does not
// fit; the launch then lets the process's values win.
constexpr int kTableRefused = 402;
constexpr int kSyncWait = 20;  // tenths of a second the process may take

// Parameters a launch leaves alone: their values belong to the process
// (frame generation switches) or to the proxy (the setup identifier).
bool KeptByProcess(std::string_view name) {
  return name == "DET.FRAM.DIT" || name == "DET.FRAM.SAMPLE" || name == "DET.FRAM.IINT" ||
         name == "DET.FRAM.STDEV" || name == "DET.FRAM.HCYC" || name == kSetupIdParam;
}

// A complete integer: decimal, or hexadecimal with "0x".
bool ParseParamInt(std::string_view text, int& out) {
  if (zynbStr2Int(text, out) == 0) return true;
  const std::string t = zynbStrTrim(text);
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(t.c_str() + 2, &end, 16);
    if (end != nullptr && *end == '\0' && v <= 0xFFFFFFFFull) {
      out = static_cast<int>(static_cast<uint32_t>(v));
      return true;
    }
  }
  return false;
}

// A float parameter travels in single precision: a number beyond its range
// has no word (the conversion itself would be undefined, and a host that
// makes it an infinity would hand the process one).
bool FloatWord(double v, uint32_t& word) {
  if (!(std::fabs(v) <= FLT_MAX)) return false;
  word = zynppFloatWord(static_cast<float>(v));
  return true;
}

// The word of a list entry for a process parameter of `type`; false when
// the type is not one the proxy handles or the value does not convert.
bool ListWord(const zynbPARAM& entry, int type, uint32_t& word) {
  if (type == ZYNPP_PARAM_FLOAT) {
    double v = 0.0;
    return entry.ValDouble(v) == 0 && FloatWord(v, word);
  }
  if (type == ZYNPP_PARAM_INT || type == ZYNPP_PARAM_BOOL) {
    int v = 0;
    if (entry.ValInt(v) != 0) return false;
    word = zynppIntWord(v);
    return true;
  }
  return false;
}

}  // namespace

int zyndcsACQ::ParamIdx_(std::string_view wanted) const {
  const int n = std::min<int>(nParam, static_cast<int>(paramName.size()));
  for (int k = 0; k < n; ++k)
    if (paramName[k] == wanted) return k;
  return -1;
}

// ---- single parameters ----

int zyndcsACQ::GetParam(const char* param, std::string& out) {
  if (status == kIdle) return Fail_(kAcqParamUnit, __LINE__, "acquisition process not launched");
  uint32_t word = 0;
  std::string text;
  const int result = zynppGetParam(fdCmd, param, &word, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqParamUnit, __LINE__, result, text);
  const int k = ParamIdx_(param);
  if (k < 0) return Success();
  const int type = k < static_cast<int>(paramType.size()) ? paramType[k] : -1;
  switch (type) {
    case ZYNPP_PARAM_FLOAT: out = zynbFmt("%.6G", static_cast<double>(zynppWordFloat(word))); break;
    case ZYNPP_PARAM_INT: out = zynbFmt("%d", zynppWordInt(word)); break;
    case ZYNPP_PARAM_BOOL: out.assign(1, word != 0 ? 'T' : 'F'); break;
    default: return Fail_(kAcqParamUnit, __LINE__, zynbFmt("unknown parameter type for %s", param));
  }
  return Success();
}

int zyndcsACQ::SetParam(const char* param, const char* value, int sync) {
  if (status == kIdle) return Fail_(kAcqParamUnit, __LINE__, "acquisition process not launched");
  const int k = ParamIdx_(param);
  if (k < 0) return Success();  // not a parameter of this process
  const int type = k < static_cast<int>(paramType.size()) ? paramType[k] : -1;
  const std::string_view text = value != nullptr ? value : "";
  uint32_t word = 0;
  bool converted = false;
  switch (type) {
    case ZYNPP_PARAM_FLOAT: {
      double v = 0.0;
      converted = zynbStr2Double(text, v) == 0 && FloatWord(v, word);
      break;
    }
    case ZYNPP_PARAM_INT: {
      int v = 0;
      converted = ParseParamInt(text, v);
      word = zynppIntWord(v);
      break;
    }
    case ZYNPP_PARAM_BOOL: {
      const std::string t = zynbStrTrim(text);
      int v = 0;
      if (t == "T") {
        converted = true;
        v = 1;
      } else if (t == "F") {
        converted = true;
      } else {
        converted = ParseParamInt(t, v);
      }
      word = v != 0 ? 1u : 0u;
      break;
    }
    default: return Fail_(kAcqParamUnit, __LINE__, zynbFmt("unknown parameter type for %s", param));
  }
  if (!converted)
    return Fail_(kAcqParamUnit, __LINE__, zynbFmt("invalid parameter value (%s=<%s>)", param, std::string(text).c_str()));
  std::string reason;
  const int result = zynppSetParam(fdCmd, param, word, reason);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqParamUnit, __LINE__, result, reason);
  if (sync != 0 && SyncParam(kSyncWait) != Success()) return BailOut(kAcqParamUnit, __LINE__);
  return Success();
}

int zyndcsACQ::SyncParam(int arg) {
  std::string text;
  const int result = zynppParamSync(fdCmd, arg, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqParamUnit, __LINE__, result, "parameter sync error - " + text);
  return Success();
}

// ---- the server's list to the process ----

int zyndcsACQ::ApplyParamList(zynbPARAM_LIST* list, int sync) {
  if (status == kIdle) return Success();
  std::vector<uint32_t> values;
  std::string text;
  int result = zynppGetParamBuf(fdCmd, values, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqParamUnit, __LINE__, result, "cannot get actual parameter buffer - " + text);
  bool changed = false;
  const int n = std::min({nParam, static_cast<int>(paramName.size()), static_cast<int>(paramType.size()),
                          static_cast<int>(values.size())});
  for (int k = 0; list != nullptr && k < n; ++k) {
    const std::string& pname = paramName[k];
    const zynbPARAM* entry = list->Get(pname);
    if (entry == nullptr && pname.size() > kGenericPrefix.size() && pname.starts_with(kGenericPrefix)) {
      // A generic process parameter is kept per module by the server. A
      // module keyword that would not fit its field is not looked up, so a
      // cut name never finds another parameter.
      const std::string key = zynbFmt("DET.ACQ%d.%s", Instance() + 1, pname.c_str() + kGenericPrefix.size());
      if (key.size() <= kMaxModuleKey) entry = list->Get(key);
    }
    if (entry == nullptr) continue;
    uint32_t word = 0;
    if (!ListWord(*entry, paramType[k], word)) {
      // A number the parameter cannot hold is refused, not skipped: the
      // setup that stored it would otherwise succeed while the process
      // keeps its old value.
      double v = 0.0;
      if (paramType[k] == ZYNPP_PARAM_FLOAT && entry->ValDouble(v) == 0)
        return Fail_(kAcqParamUnit, __LINE__,
                     zynbFmt("invalid parameter value (%s=<%s>)", entry->Name().c_str(), entry->Get().c_str()));
      continue;
    }
    if (word != values[k]) {
      values[k] = word;
      changed = true;
    }
  }
  if (!changed) return Success();
  Verbose(0, "zyndcsACQ%d: updating parameters\n", Instance() + 1);
  Log(0, "zyndcsACQ%d: updating parameters\n", Instance() + 1);
  result = zynppSetParamBuf(fdCmd, values, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqParamUnit, __LINE__, result, "error updating parameters - " + text);
  if (sync != 0 && SyncParam(kSyncWait) != Success()) return BailOut(kAcqParamUnit, __LINE__);
  return Success();
}

// ---- the process's values to the server's list ----

void zyndcsACQ::Export_(const std::vector<uint32_t>& values) {
  if (params == nullptr) return;
  const int n = std::min({nParam, static_cast<int>(paramName.size()), static_cast<int>(paramType.size()),
                          static_cast<int>(values.size())});
  for (int k = 0; k < n; ++k) {
    zynbPARAM* entry = params->Get(paramName[k]);
    if (entry == nullptr || (entry->AcqMask() & zyndcsAcqMaskBit(Instance())) == 0) continue;
    if (paramType[k] == ZYNPP_PARAM_FLOAT) {
      entry->Set(zynppWordFloat(values[k]));
    } else if (paramType[k] == ZYNPP_PARAM_INT || paramType[k] == ZYNPP_PARAM_BOOL) {
      entry->Set(zynppWordInt(values[k]));
    }
  }
}

// ---- launch: table and synchronisation ----

int zyndcsACQ::SaveParamSetup_(ParamSetup& saved) {
  saved = ParamSetup{};
  std::string text;
  const int result = zynppGetParamSetup(fdCmd, saved.names, saved.values, text);
  if (result != 0) {
    CheckResult_(result);
    saved = ParamSetup{};
    return Fail_(kAcqParamUnit, __LINE__, "cannot get orig. parameter setup - " + text);
  }
  // A relaunch starts a new setup sequence in the process.
  for (size_t k = 0; k < saved.names.size() && k < saved.values.size(); ++k)
    if (saved.names[k] == kSetupIdParam) saved.values[k] = 0;
  saved.valid = true;
  return Success();
}

int zyndcsACQ::ReadParamTable_(const ParamSetup& saved, bool rereadNames, std::vector<uint32_t>& values,
                               bool& changed) {
  changed = false;
  std::vector<std::string> names;
  std::vector<uint32_t> current;
  if (!saved.valid || rereadNames) {
    std::string text;
    const int result = zynppGetParamSetup(fdCmd, names, current, text);
    if (result != 0) return zyndcsAcqLinkFail(*this, kAcqParamUnit, __LINE__, result, "cannot get parameter setup - " + text);
  }
  if (!saved.valid) {
    values = std::move(current);
  } else {
    if (!rereadNames) names = saved.names;
    values = saved.values;
    changed = true;
  }
  // The table never holds more entries than both names and values give.
  const size_t n = std::min({names.size(), values.size(), static_cast<size_t>(kMaxParams)});
  names.resize(n);
  values.resize(n);
  paramName = std::move(names);
  paramType.assign(n, -1);
  nParam = static_cast<int>(n);
  return Success();
}

int zyndcsACQ::SyncParamTable_(const std::vector<uint32_t>& table, bool tableChanged) {
  const int n = std::min({nParam, static_cast<int>(paramName.size()), static_cast<int>(table.size())});
  // The types are needed for every later read and write, also when the
  // server keeps no list to synchronise with.
  paramType.assign(static_cast<size_t>(std::max(n, 0)), -1);
  for (int k = 0; k < n; ++k) {
    std::string text;
    int type = -1;
    const int result = zynppGetParamType(fdCmd, paramName[k].c_str(), &type, text);
    if (result != 0) return zyndcsAcqLinkFail(*this, kAcqParamUnit, __LINE__, result, zynbFmt("cannot get parameter type for %s - %s", paramName[k].c_str(), text.c_str()));
    paramType[k] = type;
  }
  if (params == nullptr) return Success();
  for (int pass = 1; pass <= 2; ++pass) {
    std::vector<uint32_t> values = table;
    bool changed = tableChanged;
    for (int k = 0; k < n; ++k) {
      const std::string& pname = paramName[k];
      const int type = paramType[k];
      if (KeptByProcess(pname)) continue;
      if (pname == "DET.BURST.NUM" || pname == "DET.BURST.SKIP") {
        const int v = pname == "DET.BURST.NUM" ? burstNum : burstSkip;
        if (type == ZYNPP_PARAM_FLOAT) {
          values[k] = zynppFloatWord(static_cast<float>(v));
        } else if (type == ZYNPP_PARAM_INT) {
          values[k] = zynppIntWord(v);
        }
        changed = true;
        continue;
      }
      zynbPARAM* entry = params->Get(pname);
      if (pass == 1 && entry != nullptr) {
        // The server's value wins.
        uint32_t word = 0;
        if (ListWord(*entry, type, word)) values[k] = word;
        changed = true;
      } else {
        entry = TakeProcessValue_(pname, type, values[k]);
      }
      if (entry != nullptr) entry->AcqMask(entry->AcqMask() | zyndcsAcqMaskBit(Instance()));
    }
    if (!changed) continue;  // nothing to send: the second pass runs too
    std::string text;
    const int result = zynppSetParamBuf(fdCmd, values, text);
    if (result == 0) return Success();
    CheckResult_(result);
    if (result == kTableRefused && pass == 1) {
      Verbose(1, "zyndcsACQ%d: parameter table refused - taking the process's values\n", Instance() + 1);
      continue;
    }
    return Fail_(kAcqParamUnit, __LINE__, "error updating parameters - " + text);
  }
  return Success();
}

zynbPARAM* zyndcsACQ::TakeProcessValue_(const std::string& pname, int type, uint32_t word) {
  if (type != ZYNPP_PARAM_FLOAT && type != ZYNPP_PARAM_INT && type != ZYNPP_PARAM_BOOL) return params->Get(pname);
  zynbPARAM* entry = params->Get(pname);
  if (entry == nullptr) {
    if (type == ZYNPP_PARAM_FLOAT) {
      entry = params->Add(pname, zynppWordFloat(word));
    } else if (type == ZYNPP_PARAM_INT) {
      entry = params->Add(pname, zynppWordInt(word));
    } else {
      entry = params->Add(pname, word != 0 ? 'T' : 'F');
    }
  } else if (type == ZYNPP_PARAM_FLOAT) {
    entry->Set(zynppWordFloat(word));
  } else if (type == ZYNPP_PARAM_INT) {
    entry->Set(zynppWordInt(word));
  } else {
    entry->Set(word != 0 ? 'T' : 'F');
  }
  const zynbPARAM* described = dic != nullptr && entry != nullptr ? dic->Lookup(pname) : nullptr;
  if (described != nullptr) {
    // A print format suits only the float parameters.
    if (!described->Format().empty() && type == ZYNPP_PARAM_FLOAT) entry->Format(described->Format());
    entry->Unit(described->Unit());
    entry->Comment(described->Comment());
    entry->HeaderAttr(described->HeaderAttr());
  }
  return entry;
}
