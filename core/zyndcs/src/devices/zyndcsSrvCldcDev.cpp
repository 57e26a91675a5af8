// Device actions that pass a text to a shutter, a temperature controller or
// a GEOSNAP head, and the self-tests of every module kind.
//
// The controller holds these modules through their module base; each
// action and self-test reaches the module's own class.
#include <string>

#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsPREAMP.h"
#include "zyn/core/zyndcsSHUTTER.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsTEC.h"
#include "zyn/core/zyndcsGEOSNAP.h"

namespace {

// Module numbers 1..count (or 0..count when `all` is allowed) of one kind.
int CheckNumber(zyndcsSRV& srv, int n, int count, bool all, const char* kind) {
  const int low = all ? 0 : 1;
  if (n < low || n > count) return srv.Err("%s module index out of range [%d,%d]", kind, low, count);
  return 0;
}

// The 0-based range that number n addresses among `count` modules.
struct ModuleRange {
  int first;
  int last;  // one past
};
ModuleRange Addressed(int n, int count) { return n > 0 ? ModuleRange{n - 1, n} : ModuleRange{0, count}; }

}  // namespace

int zyndcsSRV::ShutterAction(int n, const char* action, std::string& reply) {
  reply.clear();
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  if (ctrl_->shutter.Count() == 0) return SetErr("no shutter configured");
  if (CheckNumber(*this, n, ctrl_->shutter.Count(), false, "shutter") != 0) return -1;
  auto* shutter = dynamic_cast<zyndcsSHUTTER*>(ctrl_->shutter[n - 1]);
  if (shutter == nullptr) return SetErr("no shutter configured");
  if (shutter->Action(action, &reply) != shutter->Success()) return SetErr(shutter->ErrMsg());
  return 0;
}

int zyndcsSRV::TecAction(int n, const char* action, std::string& reply) {
  reply.clear();
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->tec.Count();
  if (count == 0) return SetErr("no TEC configured");
  if (CheckNumber(*this, n, count, true, "TEC") != 0) return -1;
  // Module 0: every controller in turn, up to the first that fails; the
  // reply is what the last one wrote.
  const ModuleRange r = Addressed(n, count);
  for (int i = r.first; i < r.last; ++i) {
    auto* tec = dynamic_cast<zyndcsTEC*>(ctrl_->tec[i]);
    if (tec == nullptr) continue;
    if (tec->Action(action, &reply) != tec->Success()) return SetErr(tec->ErrMsg());
  }
  return 0;
}

int zyndcsSRV::GeosnapAction(int n, const char* action, std::string& reply) {
  reply.clear();
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->geosnap.Count();
  if (count == 0) return SetErr("no GEOSNAP configured");
  if (CheckNumber(*this, n, count, true, "GEOSNAP") != 0) return -1;
  // Module 0: every module in turn, up to the first that fails.
  const ModuleRange r = Addressed(n, count);
  for (int i = r.first; i < r.last; ++i) {
    auto* head = dynamic_cast<zyndcsGEOSNAP*>(ctrl_->geosnap[i]);
    if (head == nullptr) continue;
    if (head->Action(action, &reply) != head->Success()) return SetErr(head->ErrMsg());
  }
  return 0;
}

int zyndcsSRV::SelftestShutter(int n) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->shutter.Count();
  if (CheckNumber(*this, n, count, true, "shutter") != 0) return -1;
  const ModuleRange r = Addressed(n, count);
  for (int i = r.first; i < r.last; ++i) {
    auto* shutter = dynamic_cast<zyndcsSHUTTER*>(ctrl_->shutter[i]);
    if (shutter == nullptr) continue;
    Verbose("zyndcsSRV: executing selftest on shutter module %d\n", i + 1);
    if (shutter->Selftest() != shutter->Success()) return SetErr(shutter->ErrMsg());
  }
  return 0;
}

int zyndcsSRV::SelftestPreamp(int n) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->preamp.Count();
  if (CheckNumber(*this, n, count, true, "preamplifier") != 0) return -1;
  const ModuleRange r = Addressed(n, count);
  for (int i = r.first; i < r.last; ++i) {
    auto* pre = dynamic_cast<zyndcsPREAMP*>(ctrl_->preamp[i]);
    if (pre == nullptr) continue;
    Verbose("zyndcsSRV: executing selftest on preamplifier %d\n", i + 1);
    if (pre->Selftest() != pre->Success()) return SetErr(pre->ErrMsg());
  }
  return 0;
}

int zyndcsSRV::SelftestAdc(int n) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->adc.Count();
  if (CheckNumber(*this, n, count, true, "ADC") != 0) return -1;
  const ModuleRange r = Addressed(n, count);
  for (int i = r.first; i < r.last; ++i) {
    auto* adc = dynamic_cast<zyndcsADC*>(ctrl_->adc[i]);
    if (adc == nullptr) continue;
    Verbose("zyndcsSRV: executing selftest on ADC module %d\n", i + 1);
    if (adc->Selftest() != adc->Success()) return SetErr(adc->ErrMsg());
  }
  return 0;
}

int zyndcsSRV::SelftestSca(int n) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->sca.Count();
  if (CheckNumber(*this, n, count, true, "ASIC") != 0) return -1;
  const ModuleRange r = Addressed(n, count);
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
  const ModuleRange r = Addressed(n, count);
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
  const ModuleRange r = Addressed(n, count);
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
