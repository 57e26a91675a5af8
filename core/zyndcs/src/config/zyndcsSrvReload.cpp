// Loading and re-loading the system configuration at run time.
//
// SysCfg prepares the new configuration on a copy of the one in force and
// touches the running system only once the whole file loaded and passed
// the checks: a bad file leaves the system, the configuration in force and
// its preset keywords as they were. A file that is no configuration is bad:
// one with a statement outside the DET family (the loader), and one of
// which every keyword would only be a preset keyword (a setup, voltage or
// detector file: it describes no system to replace the running one with;
// the file in force, applied again, is what runs now and stays good).
// What the build-up would refuse of the record (interface types, hosts,
// routes) is checked here too, before anything stops, and so is what the
// build-up and the next online read from files (ReloadCheck_: the default
// setup, the detector configuration against the new system, the programs
// and module files they name). The rebuild itself
// is never incremental: the whole system is torn down and built again from
// the new record.
#include <memory>
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsCfgValue.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kReloadMaxKeptText = 255;

// Gives the fields that a configuration file may leave out their defaults
// before the file is read into `cfg`; what a file cannot leave out (the
// counts, the file name) the load sets anyway. Module entries keep their
// device index, route and label, so that a file without NAME keeps the
// label it had.
void PrepareReload(zyndcs_syscfg_t& cfg) {
  for (zyndcs_dev_cfg_t& dev : cfg.dev) dev = zyndcs_dev_cfg_t{};
  for (zyndcs_cldc_cfg_t& e : cfg.cldc) {
    zyndcs_cldc_cfg_t fresh;
    fresh.devIdx = e.devIdx;
    fresh.route = e.route;
    fresh.name = e.name;
    e = fresh;
  }
  for (zyndcs_seq_cfg_t& e : cfg.seq) {
    e.clock = zyndcs_seq_cfg_t{}.clock;
    e.softMon = 0;
    e.group.clear();
    e.specName.clear();
  }
  for (zyndcs_adc_cfg_t& e : cfg.adc) e.group.clear();
  for (zyndcs_preamp_cfg_t& e : cfg.preamp) e.group.clear();
  for (zyndcs_named_mod_cfg_t& e : cfg.ao) e.specName.clear();
  for (zyndcs_sca_cfg_t& e : cfg.sca) e.id = 0;
  for (zyndcs_reg_cfg_t& e : cfg.reg) {
    zyndcs_reg_cfg_t fresh;
    fresh.route = e.route;
    fresh.value = e.value;
    e = fresh;
  }
  for (zyndcs_acq_cfg_t& e : cfg.acq) {
    for (size_t d = 1; d < e.dev.size(); ++d) e.dev[d].clear();
    e.joinDelay = -1;
    e.connect = 1;
    e.exposure = 1;
  }
  for (zyndcs_alias_t& alias : cfg.alias) alias = zyndcs_alias_t{};
  cfg.ref = zyndcs_refsys_t{};
  cfg.defaultSetup.clear();
  cfg.detCfg.clear();
  cfg.macro.clear();
  cfg.autoOnline = 0;
  cfg.autoStart = 0;
  cfg.polling = 0;
  cfg.rtdDb = 0;
  cfg.ditDecimals = 0;
}

}  // namespace

int zyndcsSRV::InitSysCfg(const char* name) {
  const std::string given = name != nullptr ? name : "";
  std::string path;
  // A name the search path cannot resolve is taken as given, whole: a cut
  // name would load another file.
  if (ResolvePath(path, given) != 0 || path.empty()) path = given;
  Verbose("zyndcsSRV: loading <%s>\n", path.c_str());
  if (LoadSysCfg(syscfg_.get(), path) != 0) return -1;
  std::string error;
  zynbExpand(syscfg_->fileName, error);
  SysCfgOverride(syscfg_.get());
  return 0;
}

int zyndcsSRV::SysCfg(const char* name) { return SysCfg_(name, nullptr); }

int zyndcsSRV::SysCfg_(const char* name, const char* detCfg) {
  // What the file says is the configuration's word: a client without login
  // names only a file the search path finds (SetupTrust_).
  const VoiceScope voice(*this, zyndcsVoice::kServer);
  const auto cfg = std::make_unique<zyndcs_syscfg_t>(*syscfg_);

  // Without a file (a start on a built-in preset) the record in force and
  // its remaining preset keywords are applied again.
  if (name == nullptr || *name == '\0') {
    if (Check(*cfg) != 0) return -1;
    return Rebuild_(*cfg);
  }

  PrepareReload(*cfg);
  std::string path;
  if (ResolvePath(path, name) != 0) return -1;
  DefaultFrames_(cfg.get());

  // The file's preset keywords replace the old ones only when it is taken.
  std::unique_ptr<zynbPARAM_LIST> oldPresets = std::move(presetList_);
  auto restorePresets = [&]() {
    presetList_ = std::move(oldPresets);
    return -1;
  };
  Verbose("zyndcsSRV: loading <%s>\n", path.c_str());
  sysCfgDescribes_ = -1;  // unknown, should an application's loader not say
  if (LoadSysCfg(cfg.get(), path) != 0) return restorePresets();
  const std::string inForce = zynbRealPath(syscfg_->fileName);
  if (sysCfgDescribes_ == 0 && (inForce.empty() || zynbRealPath(path) != inForce)) {
    Err("%s: no keyword of a system configuration", zyndcsCfgShown(name, kReloadMaxKeptText).c_str());
    return restorePresets();
  }
  SysCfgOverride(cfg.get());
  if (Check(*cfg) != 0 || CheckBuild_(*cfg) != 0 || ReloadCheck_(*cfg, detCfg) != 0) return restorePresets();
  oldPresets.reset();

  return Rebuild_(*cfg);
}

int zyndcsSRV::Rebuild_(const zyndcs_syscfg_t& cfg) {
  // The sub-frames were set for the system being replaced.
  srvSetup_.ResetSubFrames();
  if ((state_ == ZYNDCS_STATE_STANDBY || state_ == ZYNDCS_STATE_ONLINE) && Off() != 0) return -1;

  paramList_->ClrCtrlList(29);
  paramList_->ClrCtrlList(30);
  paramList_->ClrCtrlList(31);
  paramsChanged_ = 1;

  // The text is kept with its pieces, so that a caller's prefix fits the
  // whole anew.
  zynbErrHeld kept;
  if (ConfigureSystem(cfg, 1) != 0 ||
      (!syscfg_->defaultSetup.empty() && DefaultSetup_(syscfg_->defaultSetup) != 0))
    kept = ErrHeld();

  if (DbConfigure() != 0) {
    SubState(ZYNDCS_SUB_ERROR);
    return -1;
  }
  if (!kept.Empty()) {
    SetErr(kept);
    SubState(ZYNDCS_SUB_ERROR);
    return -1;
  }
  ClearSubState();
  return 0;
}
