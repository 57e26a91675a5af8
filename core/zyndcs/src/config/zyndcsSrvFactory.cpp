// Module factories and selectors: the only place where the system build-up
// gets its module objects.
//
// A factory (Make*) allocates one object of a fixed device class; an
// application overrides it to build its own subclass. A selector picks the
// factory for a module's configured name, calls it through the virtual
// table and then stamps the module-kind code, so that an override never has
// to set it. A bias-only board whose configuration gives no DC entry makes
// no object: its selector fails with a text that names the kind.
//
// Sequencers and ASIC modules made while the script debugging capture
// ("sdebug") is open write to it from the start, as those made before.
// The files a command names for a clock/bias, sequencer or ASIC module
// ("sv", "sverr", "svclk") go through the server's one writer of such
// files, whichever factory made the module.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsALBIAS.h"
#include "zyn/core/zyndcsAOBIAS.h"
#include "zyn/core/zyndcsAPD.h"
#include "zyn/core/zyndcsB24.h"
#include "zyn/core/zyndcsC20B20.h"
#include "zyn/core/zyndcsC24.h"
#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsLISABIAS.h"
#include "zyn/core/zyndcsNGSDBIAS.h"
#include "zyn/core/zyndcsSCA.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsPREAMP.h"
#include "zyn/core/zyndcsSHUTTER.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zyn/core/zyndcsDADI.h"
#include "zyn/core/zyndcsGEOSNAP.h"
#include "zyn/core/zyndcsZODU.h"
#include "zyn/core/zyndcsTEC.h"
#include "zynb/zynbTmpFile.h"

namespace {

// Module-kind codes; variants add bits from 0x10000 upward.
constexpr int kKindSeq = 2;
constexpr int kKindSeqGen2 = 0x10002;
constexpr int kKindCldc = 3;
constexpr int kKindCldcVaru = 0x10003;
constexpr int kKindAobias = 9;
constexpr int kKindNgsdbias = 11;
constexpr int kKindAlbias = 15;
constexpr int kKindLisabias = 17;
constexpr int kKindC20B20 = 19;
constexpr int kKindApd = 20;
constexpr int kKindB24 = 21;
constexpr int kKindC24 = 22;
constexpr int kKindAdc = 4;
constexpr int kKindShutter = 5;
constexpr int kKindPreamp = 6;
constexpr int kKindSca = 7;
// Board names of the basic module's two analog variants (docs/basic-module.md).
constexpr const char* kZyn2SingleSupply = "ZYNII-SS";
constexpr const char* kZyn2DualSupply = "ZYNII-DS";

bool IsName(const char* name, const char* text) { return name != nullptr && std::strcmp(name, text) == 0; }
bool Begins(const char* name, const char* prefix) {
  return name != nullptr && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

zyndcsCLDC0::FileWriter zyndcsSRV::NamedFileWriter_() {
  // The modules live in the controller, which the server outlives.
  return [this](const std::string& path, std::string_view text, zynbErrText& error) {
    return ReplaceNamedFile(path, text, error);
  };
}

// ---- factories ----

std::unique_ptr<zyndcsCLDC> zyndcsSRV::MakeCLDC(zynbIFC* ifc, const zynb_route_t& route, int clocks, int biases) {
  return std::make_unique<zyndcsCLDC>(ifc, route, clocks, biases);
}

std::unique_ptr<zyndcsADC> zyndcsSRV::MakeADC(zynbIFC* ifc, const zynb_route_t& route, int channels, int bits) {
  return std::make_unique<zyndcsADC>(ifc, route, channels, bits);
}

std::unique_ptr<zyndcsC20B20> zyndcsSRV::MakeC20B20(zynbIFC* ifc, const zynb_route_t& route, int clocks,
                                                    int biases) {
  return std::make_unique<zyndcsC20B20>(ifc, route, clocks, biases);
}

std::unique_ptr<zyndcsB24> zyndcsSRV::MakeB24(zynbIFC* ifc, const zynb_route_t& route, int biases) {
  return std::make_unique<zyndcsB24>(ifc, route, biases);
}

std::unique_ptr<zyndcsC24> zyndcsSRV::MakeC24(zynbIFC* ifc, const zynb_route_t& route) {
  return std::make_unique<zyndcsC24>(ifc, route);
}

std::unique_ptr<zyndcsAPD> zyndcsSRV::MakeAPD(zynbIFC* ifc, const zynb_route_t& route, int biases) {
  return std::make_unique<zyndcsAPD>(ifc, route, biases);
}

std::unique_ptr<zyndcsAOBIAS> zyndcsSRV::MakeAOBIAS(zynbIFC* ifc, const zynb_route_t& route, int biases) {
  return std::make_unique<zyndcsAOBIAS>(ifc, route, biases);
}

std::unique_ptr<zyndcsALBIAS> zyndcsSRV::MakeALBIAS(zynbIFC* ifc, const zynb_route_t& route, int biases) {
  return std::make_unique<zyndcsALBIAS>(ifc, route, biases);
}

std::unique_ptr<zyndcsLISABIAS> zyndcsSRV::MakeLISABIAS(zynbIFC* ifc, const zynb_route_t& route, int biases) {
  return std::make_unique<zyndcsLISABIAS>(ifc, route, biases);
}

std::unique_ptr<zyndcsNGSDBIAS> zyndcsSRV::MakeNGSDBIAS(zynbIFC* ifc, const zynb_route_t& route, int biases,
                                                       double reference) {
  return std::make_unique<zyndcsNGSDBIAS>(ifc, route, biases, reference);
}

std::unique_ptr<zyndcsSEQ> zyndcsSRV::MakeSEQ(zynbIFC* ifc, const zynb_route_t& route, zynbPARAM_LIST* params) {
  return std::make_unique<zyndcsSEQ>(ifc, route, params);
}

std::unique_ptr<zyndcsZYN2> zyndcsSRV::MakeZYN2(zynbIFC* ifc, const zynb_route_t& route) {
  return std::make_unique<zyndcsZYN2>(ifc, route);
}

std::unique_ptr<zyndcsDADI> zyndcsSRV::MakeDADI(zynbIFC* ifc, const zynb_route_t& route) {
  return std::make_unique<zyndcsDADI>(ifc, route);
}

std::unique_ptr<zyndcsZODU> zyndcsSRV::MakeZODU(zynbIFC* ifc, const zynb_route_t& route, double reference) {
  return std::make_unique<zyndcsZODU>(ifc, route, reference);
}

std::unique_ptr<zyndcsTEC> zyndcsSRV::MakeTEC(zynbIFC* ifc, const zynb_route_t& route) {
  return std::make_unique<zyndcsTEC>(ifc, route);
}

std::unique_ptr<zyndcsGEOSNAP> zyndcsSRV::MakeGeosnap(zynbIFC* ifc, const zynb_route_t& route) {
  return std::make_unique<zyndcsGEOSNAP>(ifc, route);
}

std::unique_ptr<zyndcsSCA> zyndcsSRV::MakeSCA(zynbIFC* ifc, const zynb_route_t& route, zynbPARAM_LIST* params) {
  return std::make_unique<zyndcsSCA>(ifc, route, params);
}

std::unique_ptr<zyndcsACQ> zyndcsSRV::MakeACQ(const zyndcs_acq_cfg_t& cfg, zynbPARAM_LIST* params) {
  return std::make_unique<zyndcsACQ>(cfg, params);
}

// ---- selectors ----

std::unique_ptr<zyndcsCLDC0> zyndcsSRV::CldcMod(const char* name, zynbIFC* ifc, const zynb_route_t& route,
                                                int clocks, int biases, double reference) {
  // The factory's object with its kind code stamped afterwards, so that an
  // override never has to set it.
  auto stamped = [this](auto board, int code) -> std::unique_ptr<zyndcsCLDC0> {
    if (board) {
      board->ModKind(code);
      board->NamedFileWriter(NamedFileWriter_());
    }
    return board;
  };
  // Boards whose defaults and maps are DC tables cannot be built without one.
  auto needDc = [this, biases](const char* kind) {
    if (biases > 0) return false;
    kindUnavailable_ = 1;
    Err("module kind %s needs DC entries (MAXDC %d)", kind, biases);
    return true;
  };
  if (name == nullptr) return stamped(MakeCLDC(ifc, route, clocks, biases), kKindCldc);
  if (IsName(name, "ZYN2") || IsName(name, "ZYNII") || IsName(name, "C20B20")) {
    if (needDc(name)) return nullptr;
    return stamped(MakeC20B20(ifc, route, clocks, biases), kKindC20B20);
  }
  if (IsName(name, "B24")) {
    if (needDc(name)) return nullptr;
    return stamped(MakeB24(ifc, route, biases), kKindB24);
  }
  if (IsName(name, "C24")) return stamped(MakeC24(ifc, route), kKindC24);
  if (IsName(name, "APD")) {
    if (needDc(name)) return nullptr;
    // The channel plan has channels for four entries.
    return stamped(MakeAPD(ifc, route, std::min(biases, 4)), kKindApd);
  }
  if (IsName(name, "AOBIAS")) {
    if (needDc(name)) return nullptr;
    return stamped(MakeAOBIAS(ifc, route, biases), kKindAobias);
  }
  if (IsName(name, "ZODU")) {
    if (needDc(name)) return nullptr;
    return stamped(MakeNGSDBIAS(ifc, route, biases, reference), kKindNgsdbias);
  }
  if (IsName(name, "VARU")) return stamped(MakeCLDC(ifc, route, clocks, biases), kKindCldcVaru);
  if (Begins(name, "VIDAR")) {
    if (needDc(name)) return nullptr;
    return stamped(MakeALBIAS(ifc, route, biases), kKindAlbias);
  }
  if (Begins(name, "DADI")) {
    if (needDc(name)) return nullptr;
    return stamped(MakeLISABIAS(ifc, route, biases), kKindLisabias);
  }
  return stamped(MakeCLDC(ifc, route, clocks, biases), kKindCldc);
}

std::unique_ptr<zyndcsSEQ0> zyndcsSRV::SeqMod(const char* name, zynbIFC* ifc, const zynb_route_t& route,
                                              zynbPARAM_LIST* params) {
  std::unique_ptr<zyndcsSEQ> seq = MakeSEQ(ifc, route, params);
  if (!seq) return nullptr;
  seq->ModKind(IsName(name, "ZYN2") || IsName(name, "ZYNII") ? kKindSeqGen2 : kKindSeq);
  seq->NamedFileWriter(NamedFileWriter_());
  if (seqDebug_) seq->ScriptDebug(seqDebug_->Stream());
  return seq;
}

std::unique_ptr<zynbMOD> zyndcsSRV::AdcMod(const char*, zynbIFC* ifc, const zynb_route_t& route, int converters,
                                          int bits) {
  std::unique_ptr<zyndcsADC> mod = MakeADC(ifc, route, converters, bits);
  if (mod) mod->ModKind(kKindAdc);
  return mod;
}

std::unique_ptr<zyndcsSHUTTER> zyndcsSRV::MakeSHUTTER(zynbIFC* ifc, const zynb_route_t& route) {
  return std::make_unique<zyndcsSHUTTER>(ifc, route);
}

std::unique_ptr<zyndcsPREAMP> zyndcsSRV::MakePREAMP(zynbIFC* ifc, const zynb_route_t& route) {
  return std::make_unique<zyndcsPREAMP>(ifc, route);
}

std::unique_ptr<zynbMOD> zyndcsSRV::ShutterMod(const char*, zynbIFC* ifc, const zynb_route_t& route) {
  std::unique_ptr<zyndcsSHUTTER> mod = MakeSHUTTER(ifc, route);
  if (mod) mod->ModKind(kKindShutter);
  return mod;
}

std::unique_ptr<zynbMOD> zyndcsSRV::PreampMod(const char*, zynbIFC* ifc, const zynb_route_t& route) {
  std::unique_ptr<zyndcsPREAMP> mod = MakePREAMP(ifc, route);
  if (mod) mod->ModKind(kKindPreamp);
  return mod;
}

std::unique_ptr<zynbMOD> zyndcsSRV::ZYN2Mod(const char* name, zynbIFC* ifc, const zynb_route_t& route) {
  std::unique_ptr<zyndcsZYN2> mod = MakeZYN2(ifc, route);
  if (!mod) return nullptr;
  // Any other name: a module without analog stage.
  const int variant = IsName(name, kZyn2SingleSupply)  ? zyndcsZYN2::kSingleSupply
                      : IsName(name, kZyn2DualSupply) ? zyndcsZYN2::kDualSupply
                                                  : 0;
  mod->ModKind(zyndcsZYN2::kKind | variant);
  return mod;
}

std::unique_ptr<zyndcsAO> zyndcsSRV::MakeAO(zynbIFC* ifc, const zynb_route_t& route) {
  return std::make_unique<zyndcsAO>(ifc, route);
}

// A name beginning with "VIDAR" makes the VIDAR head ("VIDAR0" its first
// revision): its high voltages come from bias channels 34, 61, 29 and 2
// (33, 60, 28, 1 counted from 0) and it has no analog front-end boards.
std::unique_ptr<zynbMOD> zyndcsSRV::AOMod(const char* name, zynbIFC* ifc, const zynb_route_t& route) {
  std::unique_ptr<zyndcsAO> mod = MakeAO(ifc, route);
  if (!mod) return nullptr;
  mod->AlarmSystem(AlarmSystem());
  // With several heads the last one made decides.
  aoType_ = Begins(name, "VIDAR") ? 1 : 0;
  if (!Begins(name, "VIDAR")) {
    mod->ModKind(zyndcsAO::kKind);
    return mod;
  }
  mod->ModKind(IsName(name, "VIDAR0") ? zyndcsAO::kKindVidar0 : zyndcsAO::kKindVidar);
  const int channels[] = {33, 60, 28, 1};
  for (int q = 1; q <= zyndcsAO::kQuads; ++q) mod->HvChannel(q, channels[q - 1]);
  mod->Afe().enable = 0;
  return mod;
}

std::unique_ptr<zynbMOD> zyndcsSRV::DADIMod(const char* name, zynbIFC* ifc, const zynb_route_t& route) {
  std::unique_ptr<zyndcsDADI> mod = MakeDADI(ifc, route);
  if (mod) mod->ModKind(IsName(name, "DADI0") ? zyndcsDADI::kKind | zyndcsDADI::kRev0 : zyndcsDADI::kKind);
  return mod;
}

std::unique_ptr<zynbMOD> zyndcsSRV::ZODUMod(const char*, zynbIFC* ifc, const zynb_route_t& route, double reference) {
  std::unique_ptr<zyndcsZODU> mod = MakeZODU(ifc, route, reference);
  if (!mod) return nullptr;
  mod->ModKind(zyndcsZODU::kKind);
  // The sensors raise their out-of-range alarms on the server's system,
  // which outlives every module.
  mod->Alarms(alarmSys_.get());
  return mod;
}

std::unique_ptr<zynbMOD> zyndcsSRV::TECMod(const char*, zynbIFC* ifc, const zynb_route_t& route) {
  std::unique_ptr<zyndcsTEC> mod = MakeTEC(ifc, route);
  if (mod) mod->ModKind(zyndcsTEC::kKind);
  return mod;
}

std::unique_ptr<zynbMOD> zyndcsSRV::GeosnapMod(const char*, zynbIFC* ifc, const zynb_route_t& route) {
  std::unique_ptr<zyndcsGEOSNAP> mod = MakeGeosnap(ifc, route);
  if (mod) mod->ModKind(zyndcsGEOSNAP::kKind);
  return mod;
}

std::unique_ptr<zyndcsSEQ0> zyndcsSRV::ScaMod(const char*, zynbIFC* ifc, const zynb_route_t& route,
                                             zynbPARAM_LIST* params) {
  std::unique_ptr<zyndcsSCA> asic = MakeSCA(ifc, route, params);
  if (!asic) return nullptr;
  asic->ModKind(kKindSca);
  asic->NamedFileWriter(NamedFileWriter_());
  if (seqDebug_) asic->ScriptDebug(seqDebug_->Stream());
  return asic;
}

// The proxy carries no module-kind field of its own: the server knows its
// proxies by their table, and the error mapping names the kind itself.
std::unique_ptr<zyndcsACQ> zyndcsSRV::AcqMod(const char* name, const zyndcs_acq_cfg_t& cfg, zynbPARAM_LIST* params) {
  (void)name;  // every acquisition module is the same proxy class
  std::unique_ptr<zyndcsACQ> acq = MakeACQ(cfg, params);
  if (!acq) return nullptr;
  acq->ModKind(zyndcsACQ::kKind);
  acq->Profile(profile_);
  return acq;
}
