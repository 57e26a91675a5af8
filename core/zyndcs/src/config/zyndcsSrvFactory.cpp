// Module factories and selectors: the only place where the system build-up
// gets its module objects.
//
// A factory (Make*) allocates one object of a fixed device class; an
// application overrides it to build its own subclass. A selector picks the
// factory for a module's configured name, calls it through the virtual
// table and then stamps the module-kind code, so that an override never has
// to set it. Kinds whose device class this build does not contain make no
// object: their selectors fail with a text that names the kind.
#include <cstddef>
#include <cstring>
#include <memory>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsALBIAS.h"
#include "zyn/core/zyndcsB24.h"
#include "zyn/core/zyndcsC20B20.h"
#include "zyn/core/zyndcsC24.h"
#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsLISABIAS.h"
#include "zyn/core/zyndcsSCA.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSRV.h"

namespace {

// Module-kind codes; variants add bits from 0x10000 upward.
constexpr int kKindSeq = 2;
constexpr int kKindSeqGen2 = 0x10002;
constexpr int kKindCldc = 3;
constexpr int kKindCldcVaru = 0x10003;
constexpr int kKindAlbias = 15;
constexpr int kKindLisabias = 17;
constexpr int kKindC20B20 = 19;
constexpr int kKindB24 = 21;
constexpr int kKindC24 = 22;

bool Is(const char* name, const char* text) { return name != nullptr && std::strcmp(name, text) == 0; }
bool Begins(const char* name, const char* prefix) {
  return name != nullptr && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

std::nullptr_t zyndcsSRV::Unavailable_(const char* kind) {
  kindUnavailable_ = 1;
  if (kind != nullptr && *kind != '\0')
    Err("module kind %s not available in this build", kind);
  else
    SetErr("module kind not available in this build");
  return nullptr;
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

std::unique_ptr<zyndcsALBIAS> zyndcsSRV::MakeALBIAS(zynbIFC* ifc, const zynb_route_t& route, int biases) {
  return std::make_unique<zyndcsALBIAS>(ifc, route, biases);
}

std::unique_ptr<zyndcsLISABIAS> zyndcsSRV::MakeLISABIAS(zynbIFC* ifc, const zynb_route_t& route, int biases) {
  return std::make_unique<zyndcsLISABIAS>(ifc, route, biases);
}

std::unique_ptr<zyndcsSEQ> zyndcsSRV::MakeSEQ(zynbIFC* ifc, const zynb_route_t& route, zynbPARAM_LIST* params) {
  return std::make_unique<zyndcsSEQ>(ifc, route, params);
}

std::unique_ptr<zyndcsACQ> zyndcsSRV::MakeACQ(const zyndcs_acq_cfg_t& cfg, zynbPARAM_LIST* params) {
  return std::make_unique<zyndcsACQ>(cfg, params);
}

// ---- selectors ----

std::unique_ptr<zyndcsCLDC0> zyndcsSRV::CldcMod(const char* name, zynbIFC* ifc, const zynb_route_t& route,
                                                int clocks, int biases, double reference) {
  (void)reference;  // the reference voltage of a ZODU bias board
  // The factory's object with its kind code stamped afterwards, so that an
  // override never has to set it.
  auto stamped = [](auto board, int code) -> std::unique_ptr<zyndcsCLDC0> {
    if (board) board->ModKind(code);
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
  if (Is(name, "ZYN2") || Is(name, "ZYNII") || Is(name, "C20B20")) {
    if (needDc(name)) return nullptr;
    return stamped(MakeC20B20(ifc, route, clocks, biases), kKindC20B20);
  }
  if (Is(name, "B24")) {
    if (needDc(name)) return nullptr;
    return stamped(MakeB24(ifc, route, biases), kKindB24);
  }
  if (Is(name, "C24")) return stamped(MakeC24(ifc, route), kKindC24);
  // Boards built on the standard board that this build does not contain.
  for (const char* kind : {"APD", "AOBIAS", "ZODU"})
    if (Is(name, kind)) return Unavailable_(name);
  if (Is(name, "VARU")) return stamped(MakeCLDC(ifc, route, clocks, biases), kKindCldcVaru);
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
  seq->ModKind(Is(name, "ZYN2") || Is(name, "ZYNII") ? kKindSeqGen2 : kKindSeq);
  return seq;
}

std::unique_ptr<zynbMOD> zyndcsSRV::AdcMod(const char*, zynbIFC* ifc, const zynb_route_t& route, int converters,
                                          int bits) {
  return MakeADC(ifc, route, converters, bits);
}

std::unique_ptr<zynbMOD> zyndcsSRV::ShutterMod(const char*, zynbIFC*, const zynb_route_t&) {
  return Unavailable_(nullptr);
}

std::unique_ptr<zynbMOD> zyndcsSRV::PreampMod(const char*, zynbIFC*, const zynb_route_t&) {
  return Unavailable_(nullptr);
}

std::unique_ptr<zynbMOD> zyndcsSRV::ZYN2Mod(const char*, zynbIFC*, const zynb_route_t&) {
  return Unavailable_(nullptr);
}

std::unique_ptr<zynbMOD> zyndcsSRV::AOMod(const char*, zynbIFC*, const zynb_route_t&) {
  return Unavailable_(nullptr);
}

std::unique_ptr<zynbMOD> zyndcsSRV::DADIMod(const char*, zynbIFC*, const zynb_route_t&) {
  return Unavailable_(nullptr);
}

std::unique_ptr<zynbMOD> zyndcsSRV::ZODUMod(const char*, zynbIFC*, const zynb_route_t&, double) {
  return Unavailable_(nullptr);
}

std::unique_ptr<zynbMOD> zyndcsSRV::TECMod(const char*, zynbIFC*, const zynb_route_t&) {
  return Unavailable_(nullptr);
}

std::unique_ptr<zynbMOD> zyndcsSRV::GeosnapMod(const char*, zynbIFC*, const zynb_route_t&) {
  return Unavailable_(nullptr);
}

std::unique_ptr<zyndcsSEQ0> zyndcsSRV::ScaMod(const char*, zynbIFC* ifc, const zynb_route_t& route,
                                             zynbPARAM_LIST* params) {
  auto asic = std::make_unique<zyndcsSCA>(ifc, route, params);
  asic->ModKind(7);
  return asic;
}

// The proxy carries no module-kind field of its own: the server knows its
// proxies by their table, and the error mapping names the kind itself.
std::unique_ptr<zyndcsACQ> zyndcsSRV::AcqMod(const char* name, const zyndcs_acq_cfg_t& cfg, zynbPARAM_LIST* params) {
  (void)name;  // every acquisition module is the same proxy class
  std::unique_ptr<zyndcsACQ> acq = MakeACQ(cfg, params);
  if (!acq) return nullptr;
  acq->Profile(profile_);
  return acq;
}
