// The detector ASIC module: construction, destruction and the access to the
// ASIC's registers through the interface's ASIC block addresses.
#include "zyn/core/zyndcsSCA.h"

#include <string>

namespace {

constexpr const char* kScaUnit = "core/zyndcs/src/zyndcsSCA";

constexpr uint32_t kAsicBase = 0xA0000000u;
constexpr int kFlagShift = 20;
constexpr int kIdShift = 16;
constexpr int kLast16Bit = 0x6FFF;
constexpr double kRangeMin = 0.0;
constexpr double kRangeMax = 3.3;

}  // namespace

zyndcsSCA::zyndcsSCA(const zynb_route_t& route) : zyndcsSCA(nullptr, route) {}

zyndcsSCA::zyndcsSCA(zynbIFC* ifc, const zynb_route_t& route) : zyndcsSEQ0(ifc, route, 0, kNumDC) { Init_(); }

zyndcsSCA::zyndcsSCA(zynbIFC* ifc, const zynb_route_t& route, zynbPARAM_LIST* params)
    : zyndcsSEQ0(ifc, route, 0, kNumDC) {
  Init_();
  paramList_ = params;
  UpdateParamList_();
}

zyndcsSCA::zyndcsSCA(const zynb_route_t& route, zynbPARAM_LIST* params) : zyndcsSCA(nullptr, route, params) {}

zyndcsSCA::~zyndcsSCA() {
  Log(0, "zyndcsSCA%d: terminating\n", Instance() + 1);
  DetachParamList_();
  Log(0, "zyndcsSCA%d: down\n", Instance() + 1);
}

void zyndcsSCA::Init_() {
  asicId_ = 0;
  mcFile_.clear();
  mcJudged_ = {};
  packetSize_ = 0;
  operational_ = 0;
  paramList_ = nullptr;
  paramsAttached_ = 0;
  heldCfg_.clear();
  windowMode_ = 0;
  PrgFileName("");
  HeldCfg_("", "");
  outputEnabled_ = 0;
  NewStatus(kIdle);
  flags_ = kDefaultFlags;
  delay_ = kDefaultDelay;
  vStatus_ = "disabled";
  pixelTime_ = 1e-5;
  readTime_ = 0.0;
  resetTime_ = 0.0;
  InitReadout_();
  if (DcTable* dc = DC()) {
    for (int i = 0; i < NumDC(); ++i) {
      zyndcs_dc_t& e = (*dc)[static_cast<size_t>(i)];
      e.minimum = kRangeMin;
      e.maximum = kRangeMax;
      e.used = 1;
      e.dacChan = i;
      e.telChan = i;
      refDC_[static_cast<size_t>(i)] = e.value;
    }
  }
  DefaultVoltages_();
}

int zyndcsSCA::LookupCB(const char*, char*) { return 0; }

int zyndcsSCA::Address(int reg, int flags) const {
  return static_cast<int>(kAsicBase | (static_cast<uint32_t>(flags & 0xF) << kFlagShift) |
                          (static_cast<uint32_t>(asicId_ & 0xF) << kIdShift) | (static_cast<uint32_t>(reg) & 0xFFFFu));
}

int zyndcsSCA::CodeLevel_() const {
  if (mcFile_.empty()) return 0;
  const size_t dot = mcFile_.rfind('.');
  const size_t slash = mcFile_.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && mcFile_.substr(dot) == ".mcd0") {
    return 1;
  }
  return 2;
}

int zyndcsSCA::NotOnline_(int line) {
  SetErr("system is not online");
  return BailOut(kScaUnit, line);
}

int zyndcsSCA::Read(int reg, int* data, int n, int mode) {
  if (Connected() == 0) return NotOnline_(__LINE__);
  int flags = flags_ & ~kFlag24Bit;
  if (mode > 0 || (mode < 0 && reg > kLast16Bit)) flags |= kFlag24Bit;
  if (ReadAddr(Address(reg, flags), data, n) != Success()) return BailOut(kScaUnit, __LINE__);
  return Success();
}

int zyndcsSCA::Write(int reg, const int* data, int n) {
  if (Connected() == 0) return NotOnline_(__LINE__);
  if (WriteAddr(Address(reg, flags_), data, n) != Success()) return BailOut(kScaUnit, __LINE__);
  Mirror_(reg, data, n);
  return Success();
}

int zyndcsSCA::RdReg(int reg, int* value, int mode) { return Read(reg, value, 1, mode); }

int zyndcsSCA::WrReg(int reg, int value) { return Write(reg, &value, 1); }

void zyndcsSCA::Mirror_(int reg, const int* data, int n) {
  DcTable* dc = DC();
  if (dc == nullptr || data == nullptr) return;
  for (int k = 0; k < n; ++k) {
    const int addr = reg + k;
    if (addr < kRegDac || addr > kRegDac + 2 * (kNumDC - 1) || (addr - kRegDac) % 2 != 0) continue;
    const int i = (addr - kRegDac) / 2;
    if (i < NumDC()) (*dc)[static_cast<size_t>(i)].dacReg = data[k];
  }
}
