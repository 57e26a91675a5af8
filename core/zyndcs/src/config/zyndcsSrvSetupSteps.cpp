// Steps of the setup transaction that run before the window steps: logging,
// the restart marks, binning, the spreading of generic keywords to every
// module, the first DIT, dictionaries, a new system configuration, the
// operation mode, the detector configuration, the hosts of the acquisition
// processes, read modes, and the sequencer timing keywords.
// Each step takes the keywords it applied out of the list unless it says
// otherwise, so that the per-keyword pass does not see them again.
#include <algorithm>
#include <cctype>
#include <string>

#include "zyndcsSrvSetupKit.h"
#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zynb/zynbStr.h"

using zyndcs_setup::IntValue;
using zyndcs_setup::Take;

namespace {

// What goes in front of the error text of a keyword that failed.
std::string FailedTo(const std::string& key) { return zynbFmt("failed to set %s - ", key.c_str()); }

// A host name as the process launch takes it: letters, digits, dots and
// dashes only, so that it can never be read as more than one name (the
// launch joins it with the port) nor as anything but a host. "" when
// acceptable, else what is wrong with it.
std::string HostFault(const std::string& host) {
  if (host.empty()) return "empty host name";
  if (host.size() > zyndcsACQ::kMaxName)
    return zynbFmt("host name is too long (%zu characters, max. %zu)", host.size(), zyndcsACQ::kMaxName);
  const bool plain = std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '.' || c == '-';
  });
  return plain ? std::string() : "invalid host name - only letters, digits, '.' and '-' are allowed";
}

}  // namespace

// DET.CON.VERBOSE, DET.CON.LOG and DET.CON.XTERM are applied together, so
// that the controller and its modules follow all three at once.
int zyndcsSRV::SetupLogging_(zynbPARAM_LIST& list) {
  int levels[3] = {verboseLevel_, logLevel_, xterm_};
  const char* const keys[3] = {"DET.CON.VERBOSE", "DET.CON.LOG", "DET.CON.XTERM"};
  bool given = false;
  for (int k = 0; k < 3; ++k) {
    const zynbPARAM* entry = list.Get(keys[k]);
    if (entry == nullptr) continue;
    int value = 0;
    if (IntValue(*entry, value) != 0)
      return Err("failed to set %s - invalid parameter value (%s)", keys[k], entry->Get().c_str());
    levels[k] = k < 2 ? (value < 0 ? 0 : value) : (value > 0 ? 1 : 0);
    list.Remove(entry);
    given = true;
  }
  return given ? ConfigureLogging(levels[0], levels[1], levels[2]) : 0;
}

// A new value of a keyword that the acquisition processes read only when
// they start (averaging, chopping cycles, frame processing, the setup id)
// stops every sequencer before anything else changes. The keywords stay for
// the run-time parameters.
int zyndcsSRV::SetupRestart_(zynbPARAM_LIST& list) {
  bool differs = false;
  for (const char* key : {"DET.NAVRG", "DET.CHOP.CYCSUM", "DET.CHOP.CYCSYNC", "DET.FRAM.PRC", "DET.SETUP"})
    if (AcqCheckRestart_(list.Get(key)) != 0) differs = true;
  return differs && SeqStopSync_(0, 0) != 0 ? -1 : 0;
}

// The binning in force, replaced by what the setup gives; the keywords stay
// for the run-time parameters.
void zyndcsSRV::SetupBinning_(zynbPARAM_LIST& list, SetupState_& st) {
  if (paramList_->ValInt("DET.BINX", st.binX) != 0) st.binX = 0;
  if (paramList_->ValInt("DET.BINY", st.binY) != 0) st.binY = 0;
  if (const zynbPARAM* e = list.Get("DET.BINX"); e != nullptr && IntValue(*e, st.binX) == 0) st.binXGiven = true;
  if (const zynbPARAM* e = list.Get("DET.BINY"); e != nullptr && IntValue(*e, st.binY) == 0) st.binYGiven = true;
}

// Generic keywords that stand for every module of a kind become one keyword
// per module; a setup that names a program file marks the sequencers, so
// that the run-time parameter application does not load it a second time.
// Without modules of the kind the generic keyword stays for the pass, whose
// family handler reports what is missing.
void zyndcsSRV::SetupSpread_(zynbPARAM_LIST& list) {
  std::string value;
  if (numSeq_ > 0 && Take(list, "DET.SEQ.DIT", value))
    for (int i = 1; i <= numSeq_; ++i) list.Add(zynbFmt("DET.SEQ%d.DIT", i), value);

  const bool generic = list.Get("DET.SEQ.PRGFILE") != nullptr;
  for (int i = 1; i <= numSeq_; ++i)
    if (generic || list.Get(zynbFmt("DET.SEQ%d.PRGFILE", i)) != nullptr)
      if (zyndcsSEQ0* seq = SeqFn(i - 1)) seq->PrgFileMark(1);

  if (numAcq_ > 0)
    for (const char* field : {"SHM", "SHMNAME", "SHMBUF"})
      if (Take(list, zynbFmt("DET.ACQ.%s", field), value))
        for (int i = 1; i <= numAcq_; ++i) list.Add(zynbFmt("DET.ACQ%d.%s", i, field), value);
}

// A new DIT of the first sequencer with a program loaded is the chopping
// time as well; the keyword stays.
void zyndcsSRV::SetupFirstDit_(zynbPARAM_LIST& list) {
  const zynbPARAM* dit = list.Get("DET.SEQ1.DIT");
  zyndcsSEQ0* seq = SeqFn(0);
  if (dit == nullptr || seq == nullptr || seq->PrgFileName().empty()) return;
  if (const zynbPARAM* now = paramList_->Get("DET.SEQ1.DIT"); now != nullptr && now->Comp(*dit) != 0) return;
  double seconds = 0.0;
  if (dit->ValDouble(seconds) != 0 || seconds < 0.0) seconds = 0.0;
  if (paramList_->Set("DET.CHOP.TIM", seconds) != 0) paramList_->Add("DET.CHOP.TIM", seconds);
  paramsChanged_ = 1;
}

// One dictionary keyword without a number is loaded alone; otherwise the
// numbered ones 1 to 10.
int zyndcsSRV::SetupDics_(zynbPARAM_LIST& list) {
  auto load = [&](const std::string& key) {
    std::string name;
    if (!Take(list, key, name)) return 0;
    if (dic_.Load(name) != 0) return Err("failed to set %s - %s", key.c_str(), dic_.ErrMsg());
    return 0;
  };
  for (const char* key : {"DICTIONARY", "DET.DICTIONARY", "DET.DICT"})
    if (list.Get(key) != nullptr) return load(key);
  for (int n = 1; n <= 10; ++n)
    for (const char* base : {"DICTIONARY", "DET.DICTIONARY", "DET.DICT"})
      if (load(zynbFmt("%s%d", base, n)) != 0) return -1;
  return 0;
}

// DET.SYSCFG rebuilds the system; the keywords after it see the new one.
// Without a DET.DETCFG in the same setup the new system's own detector
// configuration follows.
int zyndcsSRV::SetupSysCfg_(zynbPARAM_LIST& list) {
  std::string value;
  if (!Take(list, "DET.SYSCFG", value)) return 0;
  if (CheckExp() != 0) return -1;
  if (building_) return SetErr("failed to set DET.SYSCFG - a system configuration is being built");
  // The detector configuration this setup loads after it is checked with
  // the new system before the running one stops.
  const zynbPARAM* detCfg = list.Get("DET.DETCFG");
  const std::string detName = detCfg != nullptr ? detCfg->Get() : std::string();
  if (SysCfg_(value.c_str(), detCfg != nullptr ? detName.c_str() : nullptr) != 0)
    return ErrFrom(FailedTo("DET.SYSCFG"));
  if (detCfg != nullptr) return 0;
  if (syscfg_->detCfg.empty()) {
    ResetDetector_();
    detCfg_->name.clear();
    return 0;
  }
  if (DetCfg(syscfg_->detCfg.c_str()) == 0) return 0;
  ErrFrom("detector configuration failed - ");
  Verbose("zyndcsSRV: %s\n", errText_.c_str());
  return -2;
}

int zyndcsSRV::SetupOpMode_(zynbPARAM_LIST& list) {
  std::string value;
  for (const char* key : {"DET.CON.OPMODE", "DET.OPMODE"})
    if (Take(list, key, value)) return OpMode(value.c_str()) != 0 ? ErrFrom(FailedTo(key)) : 0;
  return 0;
}

// A detector configuration resets the sub-frame table and loads the file;
// the keywords after it see the new configuration.
int zyndcsSRV::SetupDetCfg_(zynbPARAM_LIST& list) {
  std::string value;
  if (!Take(list, "DET.DETCFG", value)) return 0;
  if (CheckExp() != 0) return -1;
  srvSetup_.ResetSubFrames();
  if (DetCfg(value.c_str()) != 0) return ErrFrom(FailedTo("DET.DETCFG"));
  return 0;
}

// A new host of an acquisition module's process. A process not launched
// only takes the new configuration; a launched one is taken down (its
// feeding sequencer stopped first) and launched again on the new host. A
// failed launch leaves the module without a process and its descriptors
// detached.
int zyndcsSRV::SetupAcqHost_(zynbPARAM_LIST& list) {
  const int count = std::min(numAcq_, static_cast<int>(syscfg_->acq.size()));
  for (int i = 0; i < count; ++i) {
    const std::string key = zynbFmt("DET.ACQ%d.HOST", i + 1);
    std::string host;
    if (!Take(list, key, host)) continue;
    if (const std::string fault = HostFault(host); !fault.empty())
      return Err("failed to set %s - %s", key.c_str(), fault.c_str());
    if (CheckExp() != 0) return -1;
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    zyndcs_acq_cfg_t& cfg = syscfg_->acq[static_cast<size_t>(i)];
    if (acq->Status() == zyndcsACQ::kIdle) {
      cfg.host = host;
      acq->Configure(cfg);
      continue;
    }
    const int seq = acq->seqIdx;
    if (seq >= 0 && seq < numSeq_ && SeqStop(seq + 1) != 0) return -1;
    AcqDetach_(acq);
    acq->Abort();
    cfg.host = host;
    acq->Configure(cfg);
    if (acq->Exec() != acq->Success()) return Err("acquisition module %d error - %s", i + 1, acq->ErrMsg());
    AcqAttach_(acq);
  }
  return 0;
}

// A read mode of the current detector configuration, by id and then by
// name. A switch that fails leaves the previous read mode in force: when
// it still is the current one it is applied again, so that what the failed
// switch stopped runs again.
int zyndcsSRV::SetupReadMode_(zynbPARAM_LIST& list) {
  auto apply = [this](const char* key, int index) {
    if (CheckExp() != 0) return -1;
    const int previous = readModeId_;
    if (ReadMode(index) == 0) return 0;
    const zynbErrHeld text = ErrHeld().Behind(FailedTo(key), kErrSize);
    const int previousIndex = ReadModeIdx(previous);
    if (readModeId_ == previous && previous >= 0 && previousIndex >= 0) ReadMode(previousIndex);
    return SetErr(text);
  };
  std::string value;
  if (Take(list, "DET.READ.CURID", value)) {
    int id = 0;
    if (!KeyValFmt(value, &id))
      return Err("failed to set DET.READ.CURID - invalid parameter value (%s)", value.c_str());
    const int index = ReadModeIdx(id);
    if (index < 0) return Err("invalid read-mode id (%d)", id);
    if (apply("DET.READ.CURID", index) != 0) return -1;
  }
  if (Take(list, "DET.READ.CURNAME", value)) {
    const int index = ReadModeIdx(value.c_str());
    if (index < 0) return Err("invalid read-mode (%s)", value.c_str());
    if (apply("DET.READ.CURNAME", index) != 0) return -1;
  }
  return 0;
}

// The clock-pattern file and the dwell times of every sequencer; the time
// factor and addend are applied only together.
int zyndcsSRV::SetupSeqTiming_(zynbPARAM_LIST& list) {
  std::string value;
  if (Take(list, "DET.SEQ.CLKFILE", value) && SeqClkFile_(0, value.c_str()) != 0)
    return ErrFrom(FailedTo("DET.SEQ.CLKFILE"));

  const zynbPARAM* fac = list.Get("DET.SEQ.TIMEFAC");
  const zynbPARAM* add = list.Get("DET.SEQ.TIMEADD");
  if (fac == nullptr || add == nullptr) return 0;
  int factor = 0;
  int addend = 0;
  const bool valid = IntValue(*fac, factor) == 0 && IntValue(*add, addend) == 0;
  list.Remove(fac);
  list.Remove(add);
  if (!valid) return SetErr("failed to set DET.SEQ.TIMEFAC,DET.SEQ.TIMEADD - invalid parameter value");
  if (SeqDwellTime_(0, factor, addend) != 0) return ErrFrom("failed to set DET.SEQ.TIMEFAC,DET.SEQ.TIMEADD - ");
  return 0;
}

// DET.CHOP.ST switches the trigger flag of every sequencer; the keyword
// stays for the run-time parameters.
int zyndcsSRV::SetupChopSt_(zynbPARAM_LIST& list) {
  const zynbPARAM* entry = list.Get("DET.CHOP.ST");
  if (entry == nullptr) return 0;
  int on = 0;
  if (IntValue(*entry, on) != 0)
    return Err("failed to set DET.CHOP.ST - invalid parameter value (%s)", entry->Get().c_str());
  for (int i = 0; i < numSeq_; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq != nullptr && seq->TriggerOn(on) != seq->Success()) return Err("sequencer %d - %s", i + 1, seq->ErrMsg());
  }
  return 0;
}

// Per sequencer: its clock-pattern file, then its time factor and addend
// (only together; a sequencer with automatic stop is stopped first).
int zyndcsSRV::SetupSeqFiles_(zynbPARAM_LIST& list) {
  if (ctrl_ == nullptr) return 0;
  for (int n = 1; n <= numSeq_; ++n) {
    const std::string clkKey = zynbFmt("DET.SEQ%d.CLKFILE", n);
    std::string file;
    if (Take(list, clkKey, file) && SeqClkFile_(n, file.c_str()) != 0) return ErrFrom(FailedTo(clkKey));

    const std::string facKey = zynbFmt("DET.SEQ%d.TIMEFAC", n);
    const std::string addKey = zynbFmt("DET.SEQ%d.TIMEADD", n);
    const zynbPARAM* fac = list.Get(facKey);
    const zynbPARAM* add = list.Get(addKey);
    if (fac == nullptr || add == nullptr) continue;
    int factor = 0;
    int addend = 0;
    const bool valid = IntValue(*fac, factor) == 0 && IntValue(*add, addend) == 0;
    list.Remove(fac);
    list.Remove(add);
    const std::string prefix = zynbFmt("failed to set %s,%s - ", facKey.c_str(), addKey.c_str());
    if (!valid) return SetErr(prefix + "invalid parameter value");
    zyndcsSEQ0* seq = SeqFn(n - 1);
    if (seq != nullptr && seq->AutoStop() && SeqStopSync_(n, 0) != 0) return -1;
    if (SeqDwellTime_(n, factor, addend) != 0) return ErrFrom(prefix);
  }
  return 0;
}
