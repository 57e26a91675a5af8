// The setup transaction: keyword/value pairs applied to the running system.
//
// Keywords with effects beyond one module are applied first, in a fixed
// order, and taken out of the list (zyndcsSrvSetupSteps.cpp,
// zyndcsSrvSetupWin.cpp). Every keyword left is then offered to the keyword
// dispatcher SetupParam_: the server's own keywords by exact name, then the
// family of the module kind the keyword names, then the server's indexed
// groups. What follows the pass (registers, run-time parameters, header
// keywords: zyndcsSrvSetupPost.cpp) takes what the families left. A keyword
// nobody takes keeps the mark 0, and the caller decides what that means (a
// preset keyword waits for a later build-up, a client's SETUP answers
// "parameter %s is not defined").
//
// Nothing is rolled back: a failure ends the transaction and what was
// applied before it stays applied.
//
// The acquisition modules: a new value of a keyword their processes read
// only at their start stops every sequencer first; a new host (checked: a
// plain host name) relaunches a launched process on it; their hardware
// windows are collected with the sequencer windows and applied with them,
// each module taking its part of the feeding sequencer's window, and again
// when a program or the binning moved that window
// (zyndcsSrvSetupPropagate.cpp); a module that asked for a relaunch is
// launched again at the end. Bursts and paths are taken by their family
// handler in the per-keyword pass (zyndcsSrvSetupAcq.cpp).
//
// An installed exposure driver takes the keywords of its configuration
// (GetCfg) after the pass; it is configured only when the list names one
// of them, so that the setups a running sequence makes itself never meet a
// driver that refuses configuration while it runs.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zyndcsCfgValue.h"
#include "zyndcsSrvSetupKit.h"
#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsFileArg.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kSetupMaxKey = 63;

// A module's DET.ACQi.SHM given together with its SHMNAME and/or SHMBUF is
// applied as one selection, so that the export is made once, with all of
// them; a DET.ACQi.SHM alone stays for the per-keyword pass.
int SetupShm(zyndcsSRV& srv, zynbPARAM_LIST& list) {
  for (int i = 1; i <= srv.NumAcq(); ++i) {
    const std::string typeKey = zynbFmt("DET.ACQ%d.SHM", i);
    const std::string nameKey = zynbFmt("DET.ACQ%d.SHMNAME", i);
    const std::string bufKey = zynbFmt("DET.ACQ%d.SHMBUF", i);
    const bool named = list.Get(nameKey) != nullptr;
    const bool counted = list.Get(bufKey) != nullptr;
    if (list.Get(typeKey) == nullptr || (!named && !counted)) continue;
    const std::string prefix =
        zynbFmt("failed to set %s,%s - ", typeKey.c_str(), named ? nameKey.c_str() : bufKey.c_str());
    int nbuf = 0;
    bool validCount = true;
    if (const zynbPARAM* entry = list.Get(bufKey); entry != nullptr)
      validCount = zyndcs_setup::IntValue(*entry, nbuf) == 0;
    std::string type;
    std::string name;
    std::string count;
    zyndcs_setup::Take(list, typeKey, type);
    zyndcs_setup::Take(list, nameKey, name);
    zyndcs_setup::Take(list, bufKey, count);
    if (!validCount) return srv.SetErr(prefix + "invalid parameter value (" + count + ")");
    if (counted && nbuf < 1) return srv.SetErr(prefix + "number of buffers must be greater than zero");
    zyndcsACQ* acq = srv.Acq(i - 1);
    if (acq != nullptr && acq->ShmSelect(type.c_str(), name.c_str(), nbuf) != acq->Success())
      return srv.SetErr(prefix + acq->ErrText());
  }
  return 0;
}

// The keywords of the installed exposure driver's configuration go to the
// driver in one Configure call and are marked taken.
int SetupExpDrv(zyndcsSRV& srv, zynbPARAM_LIST& list) {
  zyndcsEXPDRV* driver = srv.ExpDrv();
  if (driver == nullptr) return 0;
  zynbPARAM_LIST known;
  driver->GetCfg(&known);
  zynbPARAM_LIST taken;
  for (zynbPARAM& entry : list) {
    if (known.Get(entry.Name()) == nullptr) continue;
    taken.Add(entry.Name(), entry.Get());
    entry.Mark(1);
  }
  if (taken.Empty()) return 0;
  if (srv.ExpDrvTrust_(*driver, taken) != 0) return -1;
  if (driver->Configure(&taken) != driver->Success()) return srv.SetErr(driver->ErrText());
  return 0;
}

}  // namespace

int zyndcsSRV::SetupList(zynbPARAM_LIST* list) {
  if (list == nullptr) return 0;
  zynbPARAM_LIST& keys = *list;
  auto st = std::make_unique<SetupState_>();

  // Every number is checked before anything is applied, so that a refused
  // value leaves the whole transaction unapplied.
  for (const zynbPARAM& entry : keys) {
    std::string error;
    if (zyndcsCfgCheckValue(*paramList_, dic_, entry.Name(), entry.Get(), error) != 0) return SetErr(error);
  }
  // So is every name of a program, script, library, host or file.
  if (SetupTrust_(keys) != 0) return -1;

  if (SetupLogging_(keys) != 0) return -1;
  if (SetupRestart_(keys) != 0) return -1;
  SetupBinning_(keys, *st);
  if (GroupList_(list) != 0) return -1;
  SetupSpread_(keys);
  SetupFirstDit_(keys);
  if (SetupDics_(keys) != 0) return -1;
  if (const int result = SetupSysCfg_(keys); result != 0) return result;
  if (SetupOpMode_(keys) != 0) return -1;
  if (SetupDetCfg_(keys) != 0) return -1;
  if (SetupAcqHost_(keys) != 0) return -1;
  if (SetupReadMode_(keys) != 0) return -1;
  if (SetupShm(*this, keys) != 0) return -1;
  if (SetupSeqTiming_(keys) != 0) return -1;
  if (SetupChopSt_(keys) != 0) return -1;
  if (SetupSrvWinKeys_(keys, *st) != 0) return -1;
  if (SetupAcqWinKeys_(keys, *st) != 0) return -1;
  if (SetupSeqWinKeys_(keys, *st) != 0) return -1;
  if (SetupAoDim_(keys, *st) != 0) return -1;
  if (SetupSeqWinApply_(*st) != 0) return -1;
  if (SetupAcqWinApply_(*st) != 0) return -1;
  if (SetupSrvWinApply_(*st) != 0) return -1;
  if (SetupSeqFiles_(keys) != 0) return -1;
  if (SetupAdcDim_(keys) != 0) return -1;

  if (SetupPass_(keys) != 0) return -1;

  if (SetupFrames_(keys) != 0) return -1;
  if (SetupRegisters_(keys) != 0) return -1;
  if (ApplyParamList_(list, 0) != 0) return -1;
  // The SELEX keywords of this setup (or an earlier one made offline) are
  // configured once the values they depend on are in place.
  if (SlxCfg_() != 0) return -1;
  if (SetupPropagate_(*st) != 0) return -1;
  if (ParamList2PP_() != 0) return -1;
  if (SetupRelaunch_() != 0) return -1;
  if (SetupExpDrv(*this, keys) != 0) return -1;
  if (SetupHdrKeys_(keys) != 0) return -1;
  return SetupSCA_() != 0 ? -1 : 0;
}

// Every keyword left, in list order, through the dispatcher; a failure
// names the keyword in front of the family's text.
int zyndcsSRV::SetupPass_(zynbPARAM_LIST& list) {
  for (zynbPARAM& entry : list) {
    entry.Mark(0);
    int found = 0;
    if (SetupParam_(entry.Name().c_str(), entry.Get().c_str(), &found) != 0) {
      return ErrFrom(zynbFmt("failed to set %s - ", entry.Name().c_str()));
    }
    if (found) entry.Mark(1);
  }
  return 0;
}

// A detector index sits on the first component of a dotted keyword
// ("DET1.WIN.NX"); a keyword of one component ("DICTIONARY1") has none,
// and its number belongs to its name.
int zyndcsSRV::SetupParsed_(zynbPARAM_LIST& list) {
  for (zynbPARAM& entry : list) {
    std::string name = entry.Name();
    if (name.find('.') == std::string::npos) continue;
    DiscardDetIdx(name);
    entry.Name(name);
  }
  if (SetupList(&list) != 0) return -1;
  for (const zynbPARAM& entry : list)
    if (entry.Mark() == 0) return Err("parameter %s is not defined", entry.Name().c_str());
  return 0;
}

// "-file <name>" and a lone word name a setup file; anything else is
// keyword/value pairs. The name after "-file" is one word, taken whole
// (LoadSetup refuses a long one): words after it are refused. A text
// without words names no file, which LoadSetup answers.
int zyndcsSRV::SetupList(const char* text) {
  const std::string given = text != nullptr ? text : "";
  constexpr std::string_view kFileOption = "-file";
  if (given.starts_with(kFileOption)) {
    std::string name;
    const std::string refusal = zyndcsFileArg(std::string_view(given).substr(kFileOption.size()), name);
    if (!name.empty()) return refusal.empty() ? LoadSetup(name) : SetErr(refusal);
  }

  std::istringstream words(given);
  std::string first;
  std::string second;
  if (!(words >> first >> second)) return LoadSetup(first);

  zynbPARAM_LIST list;
  std::string error;
  if (list.LoadText(given, error) != 0) return SetErr(error);
  return SetupParsed_(list);
}

int zyndcsSRV::SetupList(const std::vector<std::string>& items) {
  if (items.empty()) return 0;
  zynbPARAM_LIST list;
  std::string error;
  if (list.Load(items, error) != 0) return SetErr(error);
  return SetupParsed_(list);
}

int zyndcsSRV::SetupParam(const char* key, const char* value) {
  const std::string given = key != nullptr ? key : "";
  if (given.size() > kSetupMaxKey) return SetErr("parameter name is too long");
  zynbPARAM_LIST list;
  if (list.Add(given, value != nullptr ? value : "") == nullptr)
    return Err("parameter %s is not defined", given.c_str());
  return SetupParsed_(list);
}

int zyndcsSRV::SetupParam_(const char* key, const char* value, int* found) {
  int taken = 1;
  if (found == nullptr) found = &taken;
  *found = 1;
  const std::string name = key != nullptr ? key : "";
  if (name.size() > kSetupMaxKey) return SetErr("parameter name is too long");
  if (value == nullptr) value = "";

  // The server's own keywords by their exact name.
  if (const int result = SetupSrvKey_(name.c_str(), value); result <= 0) return result;

  // Family prefixes in their order of precedence: the first that occurs
  // anywhere in the keyword selects the family.
  using Family = int (zyndcsSRV::*)(const char*, const char*, int*);
  struct Row {
    const char* prefix;
    Family handler;
  };
  static const Row kFamilies[] = {
      {"DET.DEV", &zyndcsSRV::SetupDEV_},       {"DET.SEQ", &zyndcsSRV::SetupSEQ_},
      {"DET.CLDC", &zyndcsSRV::SetupCLDC_},     {"DET.ADC", &zyndcsSRV::SetupADC_},
      {"DET.PREAMP", &zyndcsSRV::SetupPREAMP_}, {"DET.ZYNII", &zyndcsSRV::SetupZYN2_},
      {"DET.AO", &zyndcsSRV::SetupAO_},         {"DET.DADI", &zyndcsSRV::SetupDADI_},
      {"DET.ZODU", &zyndcsSRV::SetupZODU_},     {"DET.TEC", &zyndcsSRV::SetupTEC_},
      {"DET.GEOSNAP", &zyndcsSRV::SetupGeosnap_}, {"DET.SCA", &zyndcsSRV::SetupSCA_},
      {"DET.ACQ", &zyndcsSRV::SetupACQ_},       {"DET.SHUT", &zyndcsSRV::SetupSHUT_},
  };
  for (const Row& row : kFamilies)
    if (name.find(row.prefix) != std::string::npos)
      return (this->*row.handler)(name.c_str(), value, found) != 0 ? -1 : 0;

  // The server's indexed groups (and DET.TEST).
  if (const int result = SetupSrvGroup_(name.c_str(), value); result <= 0) return result;

  *found = 0;
  return 0;
}
