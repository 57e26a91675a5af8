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
#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSRV.h"

namespace {

// Module-kind codes; variants add bits from 0x10000 upward.
constexpr int kKindSeq = 2;
constexpr int kKindSeqGen2 = 0x10002;
constexpr int kKindCldc = 3;
constexpr int kKindCldcVaru = 0x10003;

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
  // Boards built on the standard board that this build does not contain.
  for (const char* kind : {"ZYN2", "ZYNII", "C20B20", "B24", "C24", "APD", "AOBIAS", "ZODU"})
    if (Is(name, kind)) return Unavailable_(name);

  int code = kKindCldc;
  if (Is(name, "VARU")) {
    code = kKindCldcVaru;
  } else if (Begins(name, "VIDAR")) {
    return Unavailable_(name);
  } else if (Begins(name, "DADI")) {
    return Unavailable_(name);
  }
  std::unique_ptr<zyndcsCLDC> board = MakeCLDC(ifc, route, clocks, biases);
  if (!board) return nullptr;
  board->ModKind(code);
  return board;
}

std::unique_ptr<zyndcsSEQ0> zyndcsSRV::SeqMod(const char* name, zynbIFC* ifc, const zynb_route_t& route,
                                              zynbPARAM_LIST* params) {
  std::unique_ptr<zyndcsSEQ> seq = MakeSEQ(ifc, route, params);
  if (!seq) return nullptr;
  seq->ModKind(Is(name, "ZYN2") || Is(name, "ZYNII") ? kKindSeqGen2 : kKindSeq);
  return seq;
}

std::unique_ptr<zynbMOD> zyndcsSRV::AdcMod(const char*, zynbIFC*, const zynb_route_t&, int, int) {
  return Unavailable_(nullptr);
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

std::unique_ptr<zyndcsSEQ0> zyndcsSRV::ScaMod(const char*, zynbIFC*, const zynb_route_t&, zynbPARAM_LIST*) {
  return Unavailable_(nullptr);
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
