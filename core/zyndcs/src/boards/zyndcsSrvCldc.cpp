// Clock/bias actions: switching the outputs of the clock/bias modules on and
// off, loading their default voltages, checking and calibrating them and
// restoring voltages from a text.
//
// Groups: boards whose configuration entries name the same GROUP supply one
// detector and are switched together. Enabling a group enables only its
// boards that have a voltage configuration (the others would drive
// undefined voltages); a failure while enabling takes the boards of the
// failing board's group that are on off again, so that the detector never
// sees half of its voltages.
//
// The second-generation basic modules carry outputs of their own: the
// actions for every module (number 0) switch them too, after the clock/bias
// boards on and after them off.
#include <string>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsZYN2.h"

namespace {

// "no controller instance", or "CLDC module index out of range [0,%d]"
// for n outside 0..NumCldc().
int CheckCldcNumber(zyndcsSRV& srv, int n) {
  if (srv.Controller() == nullptr) return srv.SetErr("no controller instance");
  if (n < 0 || n > srv.NumCldc()) return srv.Err("CLDC module index out of range [0,%d]", srv.NumCldc());
  return 0;
}

int ModFailure(zyndcsSRV& srv, int i, const zyndcsCLDC0& mod) {
  return srv.Err("CLDC module %d - %s", i + 1, mod.ErrMsg());
}

// Writes the voltage table to the board while it can be reached; an offline
// board gets it when it is enabled.
int UploadIfConnected(zyndcsCLDC0& mod) {
  if (!mod.Connected()) return mod.Success();
  return mod.VSetup(1);
}

// The group of clock/bias module i (0-based), empty for none. The groups
// are those of the board entries; ASIC modules standing in for the boards
// belong to none.
std::string GroupOf(zyndcsSRV& srv, int i) {
  if (srv.Controller()->sca.Count() > 0) return {};
  const zyndcs_syscfg_t& cfg = srv.SysCfg();
  if (i < 0 || i >= cfg.numCldc || i >= zyndcs_syscfg_t::kMaxCldc) return {};
  return cfg.cldc[static_cast<size_t>(i)].group;
}

// Basic module i (0-based) of the controller; null for an entry of another
// class.
zyndcsZYN2* BasicModule(zyndcsSRV& srv, int i) { return dynamic_cast<zyndcsZYN2*>(srv.Controller()->zyn2[i]); }

int BasicFailure(zyndcsSRV& srv, int i, const zyndcsZYN2& mod) {
  return srv.Err("ZYNII module %d - %s", i + 1, mod.ErrMsg());
}

}  // namespace

int zyndcsSRV::CldcEnable(int n) {
  if (CheckCldcNumber(*this, n) != 0) return -1;

  // Modules to enable, in order.
  std::vector<int> order;
  const std::string group = n > 0 ? GroupOf(*this, n - 1) : std::string();
  if (n > 0 && numCldc_ > 1 && !group.empty()) {
    for (int i = 0; i < numCldc_; ++i) {
      const zyndcsCLDC0* mod = CldcFn(i);
      if (mod != nullptr && GroupOf(*this, i) == group && !mod->CfgFile().empty()) order.push_back(i);
    }
  } else if (n > 0) {
    order.push_back(n - 1);
  } else {
    // ASIC modules carry their voltages in their own code: they are enabled
    // with or without a voltage file.
    const bool asic = ctrl_->sca.Count() > 0;
    for (int i = 0; i < numCldc_; ++i) {
      const zyndcsCLDC0* mod = CldcFn(i);
      if (mod != nullptr && (asic || !mod->CfgFile().empty())) order.push_back(i);
    }
  }

  for (int i : order) {
    zyndcsCLDC0* mod = CldcFn(i);
    if (mod == nullptr || mod->OutputEnable() == mod->Success()) continue;
    ModFailure(*this, i, *mod);
    const std::string failedGroup = GroupOf(*this, i);
    if (failedGroup.empty()) return -1;
    for (int j = numCldc_ - 1; j >= 0; --j) {
      zyndcsCLDC0* other = CldcFn(j);
      if (j == i || other == nullptr || GroupOf(*this, j) != failedGroup) continue;
      if (!other->OutputEnabled() || !other->Connected()) continue;
      const int ignore = other->IgnoreErr();
      other->IgnoreErr(1);
      other->OutputDisable();
      other->IgnoreErr(ignore);
    }
    return -1;
  }
  if (n > 0) return 0;
  for (int i = 0; i < ctrl_->zyn2.Count(); ++i) {
    zyndcsZYN2* mod = BasicModule(*this, i);
    if (mod != nullptr && mod->OutputEnable() != mod->Success()) return BasicFailure(*this, i, *mod);
  }
  return 0;
}

int zyndcsSRV::CldcDisable(int n) {
  if (CheckCldcNumber(*this, n) != 0) return -1;

  const std::string group = n > 0 ? GroupOf(*this, n - 1) : std::string();
  const bool wholeGroup = n > 0 && numCldc_ > 1 && !group.empty();
  std::string first;
  for (int i = numCldc_ - 1; i >= 0; --i) {
    if (n > 0 && !(wholeGroup ? GroupOf(*this, i) == group : i == n - 1)) continue;
    zyndcsCLDC0* mod = CldcFn(i);
    if (mod == nullptr || mod->OutputDisable() == mod->Success()) continue;
    // Every board is still switched off; the first failure is reported.
    if (first.empty()) {
      ModFailure(*this, i, *mod);
      first = errText_;
    }
  }
  // A module number addresses clock/bias boards only.
  const int basics = n > 0 ? 0 : ctrl_->zyn2.Count();
  for (int i = basics - 1; i >= 0; --i) {
    zyndcsZYN2* mod = BasicModule(*this, i);
    if (mod == nullptr || mod->OutputDisable() == mod->Success()) continue;
    if (first.empty()) {
      BasicFailure(*this, i, *mod);
      first = errText_;
    }
  }
  if (first.empty()) return 0;
  return SetErr(first);
}

namespace {

// Runs `op` on clock/bias module n (0: each in order); the first failure
// ends it with "CLDC module %d - %s".
template <class Op>
int ForCldc(zyndcsSRV& srv, int n, Op op) {
  if (CheckCldcNumber(srv, n) != 0) return -1;
  const int first = n > 0 ? n - 1 : 0;
  const int last = n > 0 ? n : srv.NumCldc();
  for (int i = first; i < last; ++i) {
    zyndcsCLDC0* mod = srv.CldcFn(i);
    if (mod != nullptr && op(*mod) != mod->Success()) return ModFailure(srv, i, *mod);
  }
  return 0;
}

}  // namespace

int zyndcsSRV::CldcDefault(int n) {
  return ForCldc(*this, n, [](zyndcsCLDC0& mod) {
    if (mod.LoadCfgFile(nullptr) != mod.Success()) return mod.Failure();
    return UploadIfConnected(mod);
  });
}

int zyndcsSRV::CldcCheck(int n) {
  return ForCldc(*this, n, [](zyndcsCLDC0& mod) { return mod.Check(); });
}

int zyndcsSRV::CldcCalibrate(int n) {
  return ForCldc(*this, n, [](zyndcsCLDC0& mod) { return mod.Calibrate(0); });
}

int zyndcsSRV::CldcClearCalibration(int n) {
  return ForCldc(*this, n, [](zyndcsCLDC0& mod) {
    mod.ClearCalibration();
    return UploadIfConnected(mod);
  });
}

int zyndcsSRV::CldcRestore(int n, const char* text) {
  if (text == nullptr || text[0] == '\0') return CldcDefault(n);
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  if (n < 1 || n > numCldc_) return Err("CLDC module index out of range [1,%d]", numCldc_);
  zyndcsCLDC0* mod = CldcFn(n - 1);
  if (mod == nullptr) return 0;
  if (mod->Restore(text) != mod->Success() || UploadIfConnected(*mod) != mod->Success())
    return SetErr(mod->ErrMsg());
  return 0;
}
