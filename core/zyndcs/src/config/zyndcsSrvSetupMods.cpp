// Setup keyword families of the front-end device kinds other than the
// clock/bias boards and the sequencers: video converters (DET.ADC),
// preamplifiers (DET.PREAMP), second-generation basic modules (DET.ZYNII),
// AO cameras (DET.AO), DADI cameras (DET.DADI), ZODU heads (DET.ZODU),
// temperature controllers (DET.TEC), GEOSNAP modules (DET.GEOSNAP), ASIC
// modules (DET.SCA) and shutters (DET.SHUT).
//
// Every family runs the same walk (SetupFamily): a controller and at least
// one module of the kind must exist, the keyword is split into its name and
// indexes, the index of the kind's component selects the module (above the
// module count: the family's index text); "all" families apply a keyword
// without index to every module in turn, "single" families to module 1.
// The first module that fails ends the walk with the family's module text
// ("ADC module %d - %s"); the modules before it keep the new value.
//
// Each kind's per-module step hands the keyword to its device class's
// SetupKey (a module filed through the module base knows no keyword and
// leaves it to the run-time parameters, found 0) and adds the few keywords
// that need the server (pre-processor settings of the video converters,
// output switching of the basic modules).
#include <string>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsPREAMP.h"
#include "zyn/core/zyndcsSCA.h"
#include "zyn/core/zyndcsSHUTTER.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zyn/core/zyndcsDADI.h"
#include "zyn/core/zyndcsGEOSNAP.h"
#include "zyn/core/zyndcsZODU.h"
#include "zyn/core/zyndcsTEC.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

struct SetupFamily {
  const char* noModule;    // no module of the kind
  const char* outOfRange;  // module index above the count
  const char* failure;     // in front of the module's text: a format of its number (1-based)
  bool all;                // a keyword without module index: every module (else module 1)
};

constexpr SetupFamily kSetupAdc{"no ADC module configured", "DET.ADCi index out of range", "ADC module %d - ", true};
constexpr SetupFamily kSetupPreamp{"no preamplifier module configured", "DET.PREAMPi index out of range",
                         "preamplifier module %d - ", true};
constexpr SetupFamily kSetupZyn2{"no ZYN2 module configured", "DET.ZYNIIi index out of range", "ZYN2 %d - ", true};
constexpr SetupFamily kZyn2Enable{"no ZYN2 module configured", "DET.ZYNIIi index out of range", "ZYNII module %d - ",
                             true};
constexpr SetupFamily kSetupAo{"no AO camera module configured", "DET.AOi index out of range", "AO camera %d - ",
                               true};
constexpr SetupFamily kSetupDadi{"no DADI camera module configured", "DET.LISAi index out of range", "DADI %d - ",
                                 true};
constexpr SetupFamily kSetupZodu{"no ZODU module configured", "DET.NGSDi index out of range", "ZODU module %d - ",
                                 true};
constexpr SetupFamily kSetupTec{"no TEC module configured", "DET.TECi index out of range", "TEC module %d - ", false};
constexpr SetupFamily kSetupGeosnap{"no GEOSNAP module configured", "DET.GEOSNAPi index out of range",
                                    "GEOSNAP module %d - ", false};
constexpr SetupFamily kSetupSca{"no Sidecar ASIC module configured", "DET.SCAi index out of range",
                                "ASIC module %d - ", true};
constexpr SetupFamily kSetupShut{"no shutter module configured", "DET.SHUTi index out of range",
                                 "shutter module %d - ", false};

// What a module step receives: the module (0-based number and object), the
// keyword name without indexes, the indexes from the third component on,
// the value, the found flag; it returns 0, or -1 with the module's text in
// `text`.
struct ModuleCall {
  int number;
  zynbMOD* mod;
  const std::string& name;
  const std::vector<int>& idx;
  const char* value;
  int* found;
};

// Runs `step` on the modules `key` selects in `table`; the results and
// texts of the family walk described above.
template <class Step>
int SetupFamily(zyndcsSRV& server, const zyndcsMODLIST* table, const SetupFamily& family, const char* key,
                const char* value, int* found, Step step) {
  if (table == nullptr) return server.SetErr("no controller instance");
  if (table->Count() < 1) return server.SetErr(family.noModule);

  const std::string given = key != nullptr ? key : "";
  std::string name;
  std::vector<int> indexes;
  std::string error;
  if (zynbKeyIdx(given, name, indexes, error) != 0) return server.Err("invalid keyword - %s", given.c_str());
  const int index = indexes.size() > 1 ? indexes[1] : 0;
  if (index > table->Count()) return server.SetErr(family.outOfRange);

  std::vector<int> idx;
  for (size_t i = 2; i < indexes.size(); ++i) idx.push_back(indexes[i]);
  const int first = index >= 1 ? index - 1 : 0;
  const int last = index >= 1 || !family.all ? first : table->Count() - 1;
  const char* text = value != nullptr ? value : "";
  for (int i = first; i <= last; ++i) {
    std::string reason;
    if (step(ModuleCall{i, table->Mod(i), name, idx, text, found}, reason) != 0) {
      const std::string prefix = zynbFmt(family.failure, i + 1);
      // A module's own text (a loader's, with its place) is fitted anew
      // behind the prefix.
      const zynbMOD* mod = table->Mod(i);
      if (mod != nullptr && reason == mod->ErrText()) return server.ErrFrom(prefix, *mod);
      return server.SetErr(prefix + reason);
    }
  }
  return 0;
}

// The module step of a module filed through the module base: it knows no
// keyword, which is left to the run-time parameters.
int UnknownKeyword(const ModuleCall& call, std::string& text) {
  (void)text;
  if (call.found != nullptr) *call.found = 0;
  return 0;
}

// The module step of a kind whose class takes SetupKey(name, index of the
// level after the kind, value, found); a module of another class is left to
// the run-time parameters.
template <class T>
int ClassKeyword(const ModuleCall& call, std::string& text) {
  auto* mod = dynamic_cast<T*>(call.mod);
  if (mod == nullptr) return UnknownKeyword(call, text);
  const int index = call.idx.empty() ? 0 : call.idx[0];
  if (mod->SetupKey(call.name.c_str(), &index, call.value, call.found) == mod->Success()) return 0;
  text = mod->ErrText();
  return -1;
}

// The module tables of the controller, or null without one.
template <class Table>
const zyndcsMODLIST* TableOf(const zyndcsCTRL* ctrl, Table zyndcsCTRL::*table) {
  return ctrl != nullptr ? &(ctrl->*table) : nullptr;
}

}  // namespace

int zyndcsSRV::SetupADC_(const char* key, const char* value, int* found) {
  // DET.ADC.PPENA, PPNINTX, PPNINT, PPNSAMP, PPFOWLER and PPINVERT change
  // the video converter's pre-processor (stopping the sequencers first);
  // the video-converter class handles them in its module step, before its
  // SetupKey.
  return SetupFamily(*this, TableOf(ctrl_, &zyndcsCTRL::adc), kSetupAdc, key, value, found,
                     [this](const ModuleCall& call, std::string& text) {
                       return SetupAdcKey_(call.mod, call.name, call.idx, call.value, call.found, text);
                     });
}

int zyndcsSRV::SetupPREAMP_(const char* key, const char* value, int* found) {
  return SetupFamily(*this, TableOf(ctrl_, &zyndcsCTRL::preamp), kSetupPreamp, key, value, found,
                     ClassKeyword<zyndcsPREAMP>);
}

int zyndcsSRV::SetupZYN2_(const char* key, const char* value, int* found) {
  const zyndcsMODLIST* table = TableOf(ctrl_, &zyndcsCTRL::zyn2);
  std::string name;
  std::vector<int> indexes;
  std::string error;
  if (key != nullptr && zynbKeyIdx(key, name, indexes, error) == 0 && name == "DET.ZYNII.ENABLE") {
    // Switches the outputs of the selected modules on (T) or off (F); the
    // basic-module class provides the switch.
    const std::string flag = value != nullptr ? value : "";
    if (table != nullptr && table->Count() > 0 && flag != "T" && flag != "F")
      return SetErr("invalid parameter value");
    return SetupFamily(*this, table, kZyn2Enable, key, value, found,
                       [&flag](const ModuleCall& call, std::string& text) {
                         auto* mod = dynamic_cast<zyndcsZYN2*>(call.mod);
                         if (mod == nullptr) return UnknownKeyword(call, text);
                         if ((flag == "T" ? mod->OutputEnable() : mod->OutputDisable()) == mod->Success()) return 0;
                         text = mod->ErrText();
                         return -1;
                       });
  }
  return SetupFamily(*this, table, kSetupZyn2, key, value, found, [](const ModuleCall& call, std::string& text) {
    auto* mod = dynamic_cast<zyndcsZYN2*>(call.mod);
    if (mod == nullptr) return UnknownKeyword(call, text);
    const int index = call.idx.empty() ? 0 : call.idx[0];
    if (mod->SetupKey(call.name, &index, call.value, call.found) == mod->Success()) return 0;
    text = mod->ErrText();
    return -1;
  });
}

int zyndcsSRV::SetupAO_(const char* key, const char* value, int* found) {
  return SetupFamily(*this, TableOf(ctrl_, &zyndcsCTRL::ao), kSetupAo, key, value, found,
                     [](const ModuleCall& call, std::string& text) {
                       auto* ao = dynamic_cast<zyndcsAO*>(call.mod);
                       if (ao == nullptr) return UnknownKeyword(call, text);
                       if (ao->SetupKey(call.name, call.idx, call.value, call.found) == ao->Success()) return 0;
                       text = ao->ErrText();
                       return -1;
                     });
}

int zyndcsSRV::SetupDADI_(const char* key, const char* value, int* found) {
  return SetupFamily(*this, TableOf(ctrl_, &zyndcsCTRL::dadi), kSetupDadi, key, value, found, ClassKeyword<zyndcsDADI>);
}

int zyndcsSRV::SetupZODU_(const char* key, const char* value, int* found) {
  return SetupFamily(*this, TableOf(ctrl_, &zyndcsCTRL::zodu), kSetupZodu, key, value, found, ClassKeyword<zyndcsZODU>);
}

int zyndcsSRV::SetupTEC_(const char* key, const char* value, int* found) {
  return SetupFamily(*this, TableOf(ctrl_, &zyndcsCTRL::tec), kSetupTec, key, value, found, ClassKeyword<zyndcsTEC>);
}

int zyndcsSRV::SetupGeosnap_(const char* key, const char* value, int* found) {
  return SetupFamily(*this, TableOf(ctrl_, &zyndcsCTRL::geosnap), kSetupGeosnap, key, value, found,
                     ClassKeyword<zyndcsGEOSNAP>);
}

int zyndcsSRV::SetupSCA_(const char* key, const char* value, int* found) {
  // The ASIC class takes its keywords with ScaSetup, which also tells
  // whether the ASIC configuration changed (then paramsChanged_ is set).
  return SetupFamily(*this, TableOf(ctrl_, &zyndcsCTRL::sca), kSetupSca, key, value, found,
                     [this](const ModuleCall& call, std::string& text) {
                       auto* asic = dynamic_cast<zyndcsSCA*>(call.mod);
                       if (asic == nullptr) return UnknownKeyword(call, text);
                       int changed = 0;
                       if (asic->ScaSetup(call.name.c_str(), call.idx.data(), call.value, &changed, call.found) !=
                           asic->Success()) {
                         text = asic->ErrText();
                         return -1;
                       }
                       if (changed != 0) paramsChanged_ = 1;
                       return 0;
                     });
}

int zyndcsSRV::SetupSHUT_(const char* key, const char* value, int* found) {
  return SetupFamily(*this, TableOf(ctrl_, &zyndcsCTRL::shutter), kSetupShut, key, value, found,
                     ClassKeyword<zyndcsSHUTTER>);
}

int zyndcsSRV::SetupSCA_() {
  // Every ASIC module with a pending setup applies it.
  if (ctrl_ == nullptr) return 0;
  for (int i = 0; i < ctrl_->sca.Count(); ++i) {
    auto* asic = dynamic_cast<zyndcsSCA*>(ctrl_->sca.Mod(i));
    if (asic == nullptr || asic->NewSetup() == 0) continue;
    if (asic->Setup() != asic->Success()) return ErrFrom(zynbFmt("ASIC module %d - ", i + 1), *asic);
  }
  return 0;
}
