// Device actions that pass a text to a shutter, a temperature controller or
// a GEOSNAP head, and the self-tests of every module kind.
//
// The shutter, temperature-controller, GEOSNAP, preamplifier and converter
// classes are held by the controller through their module base, which has
// neither an action nor a self-test entry: for those kinds the actions check
// their module numbers and announce the test, and the module call itself
// joins with the module's class.
#include <string>

#include "zyn/core/zyndcsSRV.h"

namespace {

// Module numbers 1..count (or 0..count when `all` is allowed) of one kind.
int CheckNumber(zyndcsSRV& srv, int n, int count, bool all, const char* kind) {
  const int low = all ? 0 : 1;
  if (n < low || n > count) return srv.Err("%s module index out of range [%d,%d]", kind, low, count);
  return 0;
}

// The 0-based range that number n addresses among `count` modules.
struct Range {
  int first;
  int last;  // one past
};
Range Addressed(int n, int count) { return n > 0 ? Range{n - 1, n} : Range{0, count}; }

}  // namespace

int zyndcsSRV::ShutterAction(int n, const char* action, std::string& reply) {
  (void)action;
  reply.clear();
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  if (ctrl_->shutter.Count() == 0) return SetErr("no shutter configured");
  return CheckNumber(*this, n, ctrl_->shutter.Count(), false, "shutter");
}

int zyndcsSRV::TecAction(int n, const char* action, std::string& reply) {
  (void)action;
  reply.clear();
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  if (ctrl_->tec.Count() == 0) return SetErr("no TEC configured");
  return CheckNumber(*this, n, ctrl_->tec.Count(), true, "TEC");
}

int zyndcsSRV::GeosnapAction(int n, const char* action, std::string& reply) {
  (void)action;
  reply.clear();
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  if (ctrl_->geosnap.Count() == 0) return SetErr("no GEOSNAP configured");
  return CheckNumber(*this, n, ctrl_->geosnap.Count(), true, "GEOSNAP");
}

int zyndcsSRV::SelftestShutter(int n) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->shutter.Count();
  if (CheckNumber(*this, n, count, true, "shutter") != 0) return -1;
  const Range r = Addressed(n, count);
  for (int i = r.first; i < r.last; ++i) Verbose("zyndcsSRV: executing selftest on shutter module %d\n", i + 1);
  return 0;
}

int zyndcsSRV::SelftestPreamp(int n) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->preamp.Count();
  if (CheckNumber(*this, n, count, true, "preamplifier") != 0) return -1;
  const Range r = Addressed(n, count);
  for (int i = r.first; i < r.last; ++i) Verbose("zyndcsSRV: executing selftest on preamplifier %d\n", i + 1);
  return 0;
}

int zyndcsSRV::SelftestAdc(int n) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->adc.Count();
  if (CheckNumber(*this, n, count, true, "ADC") != 0) return -1;
  const Range r = Addressed(n, count);
  for (int i = r.first; i < r.last; ++i) Verbose("zyndcsSRV: executing selftest on ADC module %d\n", i + 1);
  return 0;
}

int zyndcsSRV::SelftestSca(int n) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->sca.Count();
  if (CheckNumber(*this, n, count, true, "ASIC") != 0) return -1;
  const Range r = Addressed(n, count);
  for (int i = r.first; i < r.last; ++i) {
    zyndcsSEQ0* mod = ctrl_->sca[i];
    if (mod == nullptr) continue;
    Verbose("zyndcsSRV: executing selftest on ASIC module %d\n", i + 1);
    if (mod->Selftest() != mod->Success()) return SetErr(mod->ErrMsg());
  }
  return 0;
}

int zyndcsSRV::SelftestSeq(int n) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->seq.Count();
  if (CheckNumber(*this, n, count, true, "sequencer") != 0) return -1;
  // The test rewrites the pattern RAM: nothing may run meanwhile.
  if (SeqStop(n) != 0) return -1;
  const Range r = Addressed(n, count);
  for (int i = r.first; i < r.last; ++i) {
    zyndcsSEQ0* mod = ctrl_->seq[i];
    if (mod == nullptr) continue;
    Verbose("zyndcsSRV: executing selftest on sequencer module %d\n", i + 1);
    if (mod->Selftest() != mod->Success()) return SetErr(mod->ErrMsg());
  }
  return 0;
}

int zyndcsSRV::SelftestCldc(int n) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->cldc.Count();
  if (CheckNumber(*this, n, count, true, "CLDC") != 0) return -1;
  const Range r = Addressed(n, count);
  for (int i = r.first; i < r.last; ++i) {
    zyndcsCLDC0* mod = ctrl_->cldc[i];
    if (mod == nullptr) continue;
    const int wasOn = mod->OutputEnabled();
    Verbose("zyndcsSRV: executing selftest on CLDC module %d\n", i + 1);
    const bool failed = mod->Selftest() != mod->Success();
    const std::string testText = mod->ErrMsg();
    if (failed) {
      Verbose("zyndcsSRV: %s\n", testText.c_str());
      AddLog("SELFTEST CLDC %d fialed: %s", i + 1, testText.c_str());
      // Without a voltage file the board goes back to the default setup, so
      // that the next enable does not drive the test voltages.
      if (mod->CfgFile().empty()) {
        mod->LoadCfgFile(nullptr);
        return SetErr(testText);
      }
    }
    // The test steps the outputs through test voltages: the board goes back
    // to its configured voltages and output state.
    if (mod->LoadCfgFile(nullptr) != mod->Success() || mod->VSetup(0) != mod->Success() ||
        mod->Check() != mod->Success() || (wasOn && mod->OutputEnable() != mod->Success()))
      return SetErr(mod->ErrMsg());
    if (failed) return SetErr(testText);
  }
  return 0;
}
