// The module object: construction, ownership of its interface, copies,
// queries and the default bodies of the device-class hooks.
#include "zyn/dfe/zynbMOD.h"

#include "zynb/zynbStr.h"

namespace {

// Source unit named in failure locations.
constexpr const char* kModUnit = "core/zynbDFE/src/zynbMOD";

}  // namespace

zynbMOD::zynbMOD(const zynb_route_t& route) : zynbMOD(nullptr, route) {}

zynbMOD::zynbMOD(zynbIFC* ifc, const zynb_route_t& route) : route_(route) {
  ClassName("zynbMOD");
  Init_();
  if (ifc == nullptr) {
    owned_ = std::make_unique<zynbIFC>(zynbIFC::kDefaultName);
    ifc = owned_.get();
  }
  ifc_ = ifc;
}

zynbMOD::zynbMOD(const zynbMOD& other) : zynbOBJ(), route_(other.route_) {
  ClassName("zynbMOD");
  Init_();
  CopyFrom_(other);
}

zynbMOD& zynbMOD::operator=(const zynbMOD& other) {
  if (this != &other) CopyFrom_(other);
  return *this;
}

zynbMOD::~zynbMOD() {
  Verbose(0, "zynbMOD: terminating\n");
  if (OwnsDev() != 0) {
    Verbose(0, "zynbMOD: shutdown %s interface %s\n", owned_->Type().c_str(), owned_->Name().c_str());
  }
  // unique_ptr deletes an owned interface, also one the module no longer uses
  // after an assignment.
}

void zynbMOD::Init_() {
  name_.clear();
  moduleId_ = -1;
  fits_ = 1;
  identity_ = 0;
  idField_ = {};
}

void zynbMOD::CopyFrom_(const zynbMOD& other) {
  // A copy never owns the interface; an interface this module owns is kept
  // (and deleted with the module), since other objects may still use it.
  ifc_ = other.ifc_;
  route_ = other.route_;
  name_ = other.name_;
  identity_ = other.identity_;
  idField_ = other.idField_;
  moduleId_ = other.moduleId_;
  fits_ = other.fits_;
}

int zynbMOD::Fail_(int line) { return BailOut(kModUnit, line); }

void zynbMOD::Dev(zynbIFC* ifc) {
  if (OwnsDev() != 0 && owned_.get() != ifc) owned_.reset();
  ifc_ = ifc;
}

void zynbMOD::Name(std::string_view name) { name_ = zynbStrCut(name, kMaxName); }

int zynbMOD::Connected() const { return ifc_ != nullptr ? ifc_->Connected() : 0; }

int zynbMOD::Sim() const { return ifc_ != nullptr ? ifc_->SimMode() : 1; }

int zynbMOD::BackPlane() const { return ifc_ != nullptr ? ifc_->backPlane : 0; }

// ---- hooks ----

int zynbMOD::CkAddrCB(int /*addr*/, const int* /*data*/, int /*count*/) { return Success(); }

void zynbMOD::WrAddrCB(int /*addr*/, const int* /*data*/, int /*count*/) {}

void zynbMOD::CV(int /*channel*/, double /*value*/) {}

int zynbMOD::Reset() { return 0; }

int zynbMOD::Disable() { return Success(); }

int zynbMOD::Enable(int /*on*/) { return Success(); }
