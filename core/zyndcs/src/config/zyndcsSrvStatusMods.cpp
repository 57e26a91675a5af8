// Status keywords of the front-end module families: clock/bias boards
// (DET.CLDC), video converters (DET.ADC), second-generation basic modules
// (DET.ZYNII), AO cameras (DET.AO), DADI cameras (DET.DADI), ZODU heads
// (DET.ZODU), temperature controllers (DET.TEC), GEOSNAP modules
// (DET.GEOSNAP), ASIC modules (DET.SCA), preamplifiers (DET.PREAMP) and
// shutters (DET.SHUT); and the board type names of the clock/bias modules.
//
// Every family runs the same steps (StatusFamily) on its row of the family
// table: a controller must exist; the key is analysed and its family level
// selects module i (none: 1); an index above the family's module count
// fails with the family's none-configured text when it has no module, else
// with its out-of-range text; the family's GROUP and SPEC keywords answer
// the module's entry of the system configuration, quoted; every other
// keyword goes to the module's own StatusKey: a clock/bias board with the
// keyword's entry index (DET.CLDC.MON.NAME1 and DET.CLDC.DC3.MARGIN alike),
// the other kinds with the index of each level from level 2 on. A module
// kind that arrives later plugs in with its row: its counts, its entry texts
// and its status call.
//
// A module filed through the module base knows no keyword of its own
// (found 0).
#include <string>
#include <vector>

#include "zyn/core/zyndcsADC.h"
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
#include "zyn/core/zyndcsValueText.h"
#include "zyndcsSrvCldcIdx.h"
#include "zyndcsSrvStatusKit.h"

namespace {

using zyndcs_status::Key;

// Index slots handed to the StatusKey of the kinds other than the clock/bias
// boards (levels 2 and beyond).
constexpr size_t kIdxSlots = 8;

// A module's own status call for the analysed key: 0 with `found` set, or
// -1 with the module's text in `err`. Each call hands the key's indexes on
// in the form its module kind reads them.
using StatusCall = int (*)(zynbMOD* mod, const Key& key, std::string& out, int* found, std::string& err);
// The text of a module's entry in the system configuration (module i from
// 0); null in a row: the family has no such keyword.
using EntryText = std::string (*)(zyndcsSRV& srv, int i);
using Count = int (*)(const zyndcsSRV& srv);
using ModuleOf = zynbMOD* (*)(const zyndcsSRV& srv, int i);

struct ModFamily {
  const char* prefix;      // DET.ADC: the family's own keywords are prefix + ".GROUP" / ".SPEC"
  const char* noModule;    // the family has no module
  const char* outOfRange;  // module index above the count
  Count count;
  ModuleOf module;
  EntryText group;
  EntryText kindName;  // answers the family's SPEC keyword
  StatusCall status;
};

// Keywords of a clock/bias board: it reads the entry index only.
int CldcStatus(zynbMOD* mod, const Key& key, std::string& out, int* found, std::string& err) {
  auto* board = dynamic_cast<zyndcsCLDC0*>(mod);
  if (board == nullptr) {
    *found = 0;
    return 0;
  }
  const std::vector<int> idx = zyndcs_cldc::EntryIdx(key.idx);
  if (board->StatusKey(key.name, idx.data(), out, found) != board->Success()) {
    err = board->ErrText();
    return -1;
  }
  return 0;
}

// Keywords of a video converter.
int AdcStatus(zynbMOD* mod, const Key& key, std::string& out, int* found, std::string& err) {
  auto* adc = dynamic_cast<zyndcsADC*>(mod);
  if (adc == nullptr) {
    *found = 0;
    return 0;
  }
  const std::vector<int> idx = key.From2(kIdxSlots);
  if (adc->StatusKey(key.name, idx.data(), out, found) != adc->Success()) {
    err = adc->ErrText();
    return -1;
  }
  return 0;
}

// A module filed through the module base: no keyword of its own.
int NoKeywords(zynbMOD*, const Key&, std::string&, int* found, std::string&) {
  *found = 0;
  return 0;
}

// Keywords of a kind whose class answers StatusKey(name, indexes from level
// 2, out, found).
template <class T>
int ClassStatus(zynbMOD* mod, const Key& key, std::string& out, int* found, std::string& err) {
  auto* m = dynamic_cast<T*>(mod);
  if (m == nullptr) return NoKeywords(mod, key, out, found, err);
  const std::vector<int> idx = key.From2(kIdxSlots);
  if (m->StatusKey(key.name.c_str(), idx.data(), out, found) != m->Success()) {
    err = m->ErrText();
    return -1;
  }
  return 0;
}

// Texts of entry i of a configuration table; empty outside the table.
template <class Table, class Field>
std::string Entry(const Table& table, int i, Field field) {
  if (i < 0 || static_cast<size_t>(i) >= table.size()) return {};
  return table[static_cast<size_t>(i)].*field;
}

// The controller's table of a kind: count and module.
template <auto Table>
int TableCount(const zyndcsSRV& srv) {
  const zyndcsCTRL* ctrl = srv.Controller();
  return ctrl != nullptr ? (ctrl->*Table).Count() : 0;
}
template <auto Table>
zynbMOD* TableModule(const zyndcsSRV& srv, int i) {
  const zyndcsCTRL* ctrl = srv.Controller();
  return ctrl != nullptr ? (ctrl->*Table).Mod(i) : nullptr;
}

// The family table, in the order of the dispatcher's prefixes.
const ModFamily kCldc{
    "DET.CLDC",
    "no CLDC module configured",
    "DET.CLDCi index out of range",
    // The clock/bias count is the server's: with ASIC modules it counts
    // those, which CldcFn then yields.
    [](const zyndcsSRV& srv) { return srv.NumCldc(); },
    [](const zyndcsSRV& srv, int i) -> zynbMOD* { return srv.CldcFn(i); },
    [](zyndcsSRV& srv, int i) { return Entry(srv.SysCfg().cldc, i, &zyndcs_cldc_cfg_t::group); },
    [](zyndcsSRV& srv, int i) { return srv.GetCldcType(i); },
    CldcStatus};

const ModFamily kStatusAdc{"DET.ADC",
                  "no ADC module configured",
                  "DET.ADCi index out of range",
                  TableCount<&zyndcsCTRL::adc>,
                  TableModule<&zyndcsCTRL::adc>,
                  [](zyndcsSRV& srv, int i) { return Entry(srv.SysCfg().adc, i, &zyndcs_adc_cfg_t::group); },
                  [](zyndcsSRV& srv, int i) { return Entry(srv.SysCfg().adc, i, &zyndcs_adc_cfg_t::specName); },
                  AdcStatus};

// Keywords of a basic module: its own index from level 2.
int Zyn2Status(zynbMOD* mod, const Key& key, std::string& out, int* found, std::string& err) {
  auto* zyn2 = dynamic_cast<zyndcsZYN2*>(mod);
  if (zyn2 == nullptr) return NoKeywords(mod, key, out, found, err);
  const std::vector<int> idx = key.From2(kIdxSlots);
  if (zyn2->StatusKey(key.name, idx.data(), out, found) != zyn2->Success()) {
    err = zyn2->ErrText();
    return -1;
  }
  return 0;
}

const ModFamily kStatusZyn2{"DET.ZYNII",
                   "no ZYN2 module configured",
                   "DET.ZYNIIi index out of range",
                   TableCount<&zyndcsCTRL::zyn2>,
                   TableModule<&zyndcsCTRL::zyn2>,
                   nullptr,
                   [](zyndcsSRV& srv, int i) {
                     return Entry(srv.SysCfg().zynii, i, &zyndcs_named_mod_cfg_t::specName);
                   },
                   Zyn2Status};

// Keywords of an AO camera head: its numbers from level 2 on.
int AoStatus(zynbMOD* mod, const Key& key, std::string& out, int* found, std::string& err) {
  auto* ao = dynamic_cast<zyndcsAO*>(mod);
  if (ao == nullptr) return NoKeywords(mod, key, out, found, err);
  if (ao->StatusKey(key.name, key.From2(kIdxSlots), out, found) != ao->Success()) {
    err = ao->ErrText();
    return -1;
  }
  return 0;
}

const ModFamily kStatusAo{"DET.AO",
                 "no AO camera module configured",
                 "DET.AOi index out of range",
                 TableCount<&zyndcsCTRL::ao>,
                 TableModule<&zyndcsCTRL::ao>,
                 nullptr,
                 [](zyndcsSRV& srv, int i) { return Entry(srv.SysCfg().ao, i, &zyndcs_named_mod_cfg_t::specName); },
                 AoStatus};

// The DADI cameras keep the out-of-range text of their former name.
const ModFamily kStatusDadi{"DET.DADI",
                   "no DADI module configured",
                   "DET.LISAi index out of range",
                   TableCount<&zyndcsCTRL::dadi>,
                   TableModule<&zyndcsCTRL::dadi>,
                   nullptr,
                   [](zyndcsSRV& srv, int i) {
                     return Entry(srv.SysCfg().dadi, i, &zyndcs_named_mod_cfg_t::specName);
                   },
                   ClassStatus<zyndcsDADI>};

const ModFamily kStatusZodu{"DET.ZODU",
                   "no ZODU module configured",
                   "DET.NGSDi index out of range",
                   TableCount<&zyndcsCTRL::zodu>,
                   TableModule<&zyndcsCTRL::zodu>,
                   nullptr,
                   [](zyndcsSRV& srv, int i) { return Entry(srv.SysCfg().zodu, i, &zyndcs_zodu_cfg_t::specName); },
                   ClassStatus<zyndcsZODU>};

const ModFamily kStatusTec{"DET.TEC",
                  "no TEC module configured",
                  "DET.TECi index out of range",
                  TableCount<&zyndcsCTRL::tec>,
                  TableModule<&zyndcsCTRL::tec>,
                  nullptr,
                  [](zyndcsSRV& srv, int i) { return Entry(srv.SysCfg().tec, i, &zyndcs_named_mod_cfg_t::specName); },
                  ClassStatus<zyndcsTEC>};

const ModFamily kStatusGeosnap{"DET.GEOSNAP",
                      "no GEOSNAP module configured",
                      "DET.GEOSNAPi index out of range",
                      TableCount<&zyndcsCTRL::geosnap>,
                      TableModule<&zyndcsCTRL::geosnap>,
                      nullptr,
                      [](zyndcsSRV& srv, int i) {
                        return Entry(srv.SysCfg().geosnap, i, &zyndcs_named_mod_cfg_t::specName);
                      },
                      ClassStatus<zyndcsGEOSNAP>};

// The ASIC modules answer their keywords with the ASIC class's own status
// call.
int ScaStatus(zynbMOD* mod, const Key& key, std::string& out, int* found, std::string& err) {
  auto* asic = dynamic_cast<zyndcsSCA*>(mod);
  if (asic == nullptr) return NoKeywords(mod, key, out, found, err);
  const std::vector<int> idx = key.From2(kIdxSlots);
  if (asic->ScaStatus(key.name.c_str(), idx.data(), out, found) != asic->Success()) {
    err = asic->ErrText();
    return -1;
  }
  return 0;
}

const ModFamily kStatusSca{"DET.SCA",
                  "no Sidecar ASIC module configured",
                  "DET.SCAi index out of range",
                  TableCount<&zyndcsCTRL::sca>,
                  TableModule<&zyndcsCTRL::sca>,
                  nullptr,
                  [](zyndcsSRV& srv, int i) { return Entry(srv.SysCfg().sca, i, &zyndcs_sca_cfg_t::specName); },
                  ScaStatus};

const ModFamily kStatusPreamp{"DET.PREAMP",
                     "no preamplifier module configured",
                     "DET.PREAMPi index out of range",
                     TableCount<&zyndcsCTRL::preamp>,
                     TableModule<&zyndcsCTRL::preamp>,
                     [](zyndcsSRV& srv, int i) { return Entry(srv.SysCfg().preamp, i, &zyndcs_preamp_cfg_t::group); },
                     [](zyndcsSRV& srv, int i) {
                       return Entry(srv.SysCfg().preamp, i, &zyndcs_preamp_cfg_t::specName);
                     },
                     ClassStatus<zyndcsPREAMP>};

const ModFamily kStatusShut{"DET.SHUT",
                   "no shutter module configured",
                   "DET.SHUTi index out of range",
                   TableCount<&zyndcsCTRL::shutter>,
                   TableModule<&zyndcsCTRL::shutter>,
                   nullptr,
                   [](zyndcsSRV& srv, int i) { return Entry(srv.SysCfg().shut, i, &zyndcs_named_mod_cfg_t::specName); },
                   ClassStatus<zyndcsSHUTTER>};

// The common steps of every family handler.
int StatusFamily(zyndcsSRV& srv, const ModFamily& family, const char* key, std::string& out, int* found) {
  int dummy = 0;
  int& hit = found != nullptr ? *found : dummy;
  hit = 1;
  if (srv.Controller() == nullptr) {
    hit = 0;
    return srv.SetErr("no controller instance");
  }
  Key parts;
  std::string error;
  if (zyndcs_status::Parse(key, parts, error) != 0) {
    hit = 0;
    return srv.Err("invalid keyword - %s", error.c_str());
  }
  const int count = family.count(srv);
  const int i = parts.Module();
  if (i > count) {
    hit = 0;
    return srv.SetErr(count < 1 ? family.noModule : family.outOfRange);
  }

  const std::string prefix = family.prefix;
  if (family.group != nullptr && parts.name == prefix + ".GROUP") {
    out = zyndcsQuoted(family.group(srv, i - 1));
    return 0;
  }
  if (family.kindName != nullptr && parts.name == prefix + ".SPEC") {
    out = zyndcsQuoted(family.kindName(srv, i - 1));
    return 0;
  }

  zynbMOD* mod = family.module(srv, i - 1);
  if (mod == nullptr) {
    // A slot whose module was deleted: nothing answers for it.
    hit = 0;
    return 0;
  }
  std::string failure;
  if (family.status(mod, parts, out, &hit, failure) != 0) return srv.SetErr(failure);
  return 0;
}

}  // namespace

int zyndcsSRV::StatusCLDC_(const char* key, std::string& out, int* found) {
  return StatusFamily(*this, kCldc, key, out, found);
}
int zyndcsSRV::StatusADC_(const char* key, std::string& out, int* found) {
  return StatusFamily(*this, kStatusAdc, key, out, found);
}
int zyndcsSRV::StatusZYN2_(const char* key, std::string& out, int* found) {
  return StatusFamily(*this, kStatusZyn2, key, out, found);
}
int zyndcsSRV::StatusAO_(const char* key, std::string& out, int* found) {
  return StatusFamily(*this, kStatusAo, key, out, found);
}
int zyndcsSRV::StatusDADI_(const char* key, std::string& out, int* found) {
  return StatusFamily(*this, kStatusDadi, key, out, found);
}
int zyndcsSRV::StatusZODU_(const char* key, std::string& out, int* found) {
  return StatusFamily(*this, kStatusZodu, key, out, found);
}
int zyndcsSRV::StatusTEC_(const char* key, std::string& out, int* found) {
  return StatusFamily(*this, kStatusTec, key, out, found);
}
int zyndcsSRV::StatusGeosnap_(const char* key, std::string& out, int* found) {
  return StatusFamily(*this, kStatusGeosnap, key, out, found);
}
int zyndcsSRV::StatusSCA_(const char* key, std::string& out, int* found) {
  return StatusFamily(*this, kStatusSca, key, out, found);
}
int zyndcsSRV::StatusPREAMP_(const char* key, std::string& out, int* found) {
  return StatusFamily(*this, kStatusPreamp, key, out, found);
}
int zyndcsSRV::StatusSHUT_(const char* key, std::string& out, int* found) {
  return StatusFamily(*this, kStatusShut, key, out, found);
}

std::string zyndcsSRV::GetCldcType(int i) const {
  if (ctrl_ == nullptr || i < 0 || i >= numCldc_) return {};
  const zyndcsCLDC0* board = CldcFn(i);
  if (board == nullptr) return {};
  // The kind code without its variant bits (bit 16 on: VARU, ...).
  switch (board->ModKind() & 0xFFFF) {
    case 9:
      return "AOCAM";
    case 15:
      return "VIDAR";
    case 17:
      return "DADI";
    case 19: {
      const std::string boardType = Entry(syscfg_->cldc, i, &zyndcs_cldc_cfg_t::specName);
      return boardType == "C20B20" ? boardType : "ZYNII";
    }
    case 20:
      return "APD";
    case 21:
      return "B24";
    case 22:
      return "C24";
    default:
      return "CLDC";
  }
}
