// The system build-up: from a system configuration record to the living
// object tree (interfaces, modules in the controller's tables, the
// real-time-display table, acquisition proxies, run-time parameters), and
// the start-up sequence around it.
//
// Nothing here opens a device or starts a process: the objects only learn
// their interface and route until the system goes online. A second build-up
// always tears the first one down completely; there is no incremental
// re-configuration.
#include <filesystem>
#include <memory>
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC2.h"
#include "zyn/dfe/zynbIFC3.h"
#include "zyn/dfe/zynbIFC_TCP.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kBuildMaxType = 63;

// The directory part of `file`, environment references expanded and the
// path normalised; keeps its trailing "/".
std::string ParentDir(const std::string& file) {
  std::string dir = zynbParentDir(file);
  std::string error;
  std::string expanded = dir;
  if (zynbExpand(expanded, error) == 0) dir = expanded;
  std::string clean = std::filesystem::path(dir).lexically_normal().string();
  if (clean.empty()) clean = "./";
  if (clean.back() != '/') clean += '/';
  return clean;
}

bool IsDefaultDevice(const std::string& name, bool capitalisedToo) {
  return name.empty() || name == "default" || name == "DEFAULT" || (capitalisedToo && name == "Default");
}

}  // namespace

// ---- hooks ----

int zyndcsSRV::ConfigureSystemCB1(zyndcs_syscfg_t& cfg) {
  Verbose("zyndcsSRV: configuration callback 1 - %d device(s)\n", cfg.numDev);
  return 0;
}

int zyndcsSRV::ConfigureSystemCB2(zyndcs_syscfg_t& cfg) {
  Verbose("zyndcsSRV: configuration callback 2 - %d device(s)\n", cfg.numDev);
  return 0;
}

// ---- accessors ----

zynbIFC* zyndcsSRV::Ifc(int i) const {
  return i >= 0 && i < numIfc_ ? ifc_[static_cast<size_t>(i)].get() : nullptr;
}

zyndcsTCCD* zyndcsSRV::Tccd(int i) const {
  return i >= 0 && i < NumTccd() ? tccd_[static_cast<size_t>(i)].get() : nullptr;
}

const zyndcs_mod_cfg_t& zyndcsSRV::ScaRouteEntry(const zyndcs_syscfg_t& cfg, int k) {
  // An ASIC module stands in for the sequencer of the same index; without
  // that sequencer entry the table slot holds only defaults or the remains
  // of an earlier configuration, so the module keeps its own route.
  if (k >= 0 && k < cfg.numSeq && k < zyndcs_syscfg_t::kMaxSeq) return cfg.seq[static_cast<size_t>(k)];
  return cfg.sca[static_cast<size_t>(k < 0 ? 0 : k % zyndcs_syscfg_t::kMaxSca)];
}

// ---- the build-up ----

int zyndcsSRV::ConfigureSystem(const zyndcs_syscfg_t& in, int store) {
  // A preset or hook must not start another build-up inside this one.
  if (building_) return SetErr("a system configuration is being built");
  struct Building {
    int& flag;
    explicit Building(int& f) : flag(f) { flag = 1; }
    ~Building() { flag = 0; }
  } building(building_);

  // The record is large: the build and its hooks work on a heap copy.
  const auto copy = std::make_unique<zyndcs_syscfg_t>(in);
  zyndcs_syscfg_t& cfg = *copy;

  // Directory against which modules and proxies resolve relative names.
  if (!cfg.fileName.empty())
    cfgDir_ = ParentDir(cfg.fileName);
  else if (!cfg.detCfg.empty())
    cfgDir_ = ParentDir(cfg.detCfg);
  else
    cfgDir_.clear();

  // A running exposure driver works on the modules about to be replaced:
  // it refuses and nothing is changed.
  if (ExpDrvClose() != 0) return -1;

  if (!configuredOnce_)
    configuredOnce_ = 1;
  else
    Shutdown();

  State(ZYNDCS_STATE_LOADED, 1);
  Verbose("zyndcsSRV: configuring system\n");

  if (cfg.format < 1 || cfg.format > 7) {
    expStatusText_ = zynbFmt("unsupported data file format (%d)", cfg.format);
    return Err("unable to set exposure file format - %s", expStatusText_.c_str());
  }
  if (cfg.naming < 1 || cfg.naming > 5) {
    expStatusText_ = zynbFmt("unsupported naming scheme %d", cfg.naming);
    return Err("unable to set exposure naming scheme - %s", expStatusText_.c_str());
  }
  exp_->format = cfg.format;
  exp_->naming = cfg.naming;
  exp_->singleFile = cfg.multFile;
  exp_->extHeader = cfg.extHdr;
  if (cfg.numBlock > 0) numBlock_ = cfg.numBlock;
  fitsHeader_.NumBlock(numBlock_);

  polling_ = cfg.polling;
  pollInterval_ = cfg.pollInterval;
  PollStatConfigure(polling_, pollInterval_);

  if (ConfigureSystemCB1(cfg) != 0) {
    const std::string text = errText_;
    Shutdown();
    return SetErr(text);
  }

  // Chopper parameters.
  ParamDefine("DET.CHOP.ST%c", "F", zyndcsSRV::kSourceSystem, nullptr);
  ParamDefine("DET.CHOP.CYCSYNC%c", "F", zyndcsSRV::kSourceSystem, nullptr);
  ParamDefine("DET.CHOP.CYCSUM%c", "T", zyndcsSRV::kSourceSystem, nullptr);
  ParamDefine("DET.CHOP.FREQ%.6lf", "0.0", zyndcsSRV::kSourceSystem, nullptr);
  ParamDefine("DET.CHOP.TIM%.7lf", "0.0", zyndcsSRV::kSourceSystem, nullptr);
  ParamDefine("DET.CHOP.TRANSTIM%.3lf", "0.025", zyndcsSRV::kSourceSystem, nullptr);

  numSeq_ = 0;
  numCldc_ = 0;
  if (ctrl_ != nullptr) {
    if (cfg.numDev >= 1) {
      if (BuildInterfaces_(cfg) != 0 || BuildModules_(cfg) != 0) return -1;
      paramsChanged_ = 1;
      double dit = 0.0;
      if (numSeq_ >= 1 && paramList_->ValDouble("DET.SEQ1.DIT", dit) == 0) paramList_->Set("DET.CHOP.TIM", dit);
    }
    if (ctrl_->Initialize() != ctrl_->Success()) {
      const std::string text = zynbFmt("error initializing controller - %s", ctrl_->ErrMsg());
      Shutdown();
      return SetErr(text);
    }
    if (cfg.opMode != 0) ctrl_->Sim(cfg.opMode);
  }

  if (BuildAcquisition_(cfg) != 0) return -1;

  if (cfg.opMode == 0)
    opModeName_ = "NORMAL";
  else if (cfg.opMode == 1)
    opModeName_ = "HW-SIM";
  else
    opModeName_ = IsQOR() ? "WS-SIM" : "LCU-SIM";
  sysConfigured_ = 1;

  if (store == 1) *syscfg_ = cfg;

  zynbErrHeld presetError;
  ApplyPresets_(presetError);

  if (ConfigureSystemCB2(cfg) != 0) {
    const std::string text = errText_;
    Shutdown();
    return SetErr(text);
  }

  // Test hook (DET.TEST): a build-up that fails after everything is made.
  if (srvSetup_.testText == "CFG_ERROR2") {
    Shutdown();
    return SetErr("system configuration error test 2");
  }

  if (!presetError.Empty()) return SetErr(presetError);
  return 0;
}

int zyndcsSRV::BuildInterfaces_(zyndcs_syscfg_t& cfg) {
  for (int d = 0; d < cfg.numDev; ++d) {
    const zyndcs_dev_cfg_t& dev = cfg.dev[static_cast<size_t>(d)];
    const std::string type = zynbStrLower(zynbStrCut(dev.type, kBuildMaxType));
    std::unique_ptr<zynbIFC> ifc;
    if (!InterfaceTypeKnown_(type)) {
      Shutdown();
      return Err("unsupported interface type (%s)", dev.type.c_str());
    }
    if (type == "zyn" || type == "local" || type == "localdev" || (type.empty() && dev.host.empty())) {
      ifc = IsDefaultDevice(dev.name, true) ? std::make_unique<zynbIFC>() : std::make_unique<zynbIFC>(dev.name.c_str());
    } else if (type == "zyn2" || type == "zynii") {
      ifc = std::make_unique<zynbIFC2>(dev.name.c_str());
    } else if (type == "zyn2v3" || type == "zyniiv3") {
      ifc = std::make_unique<zynbIFC3>(dev.name.c_str());
    } else if (type == "socket" || type == "tcp" || type == "tcp/ip" || type == "tcp-ip" || type.empty()) {
      std::string connection;
      if (!dev.host.empty()) {
        std::string host;
        std::string error;
        if (zynbReplaceEnv(zynbStrCut(dev.host, zynbIFC::kMaxHostName), host, error) != 0) {
          Shutdown();
          return SetErr(error);
        }
        connection = dev.srv.empty() ? host : zynbFmt("%s,%s", host.c_str(), dev.srv.c_str());
      }
      auto tcp = std::make_unique<zynbIFC_TCP>(connection.c_str());
      if (!IsDefaultDevice(dev.name, false)) tcp->Arg(zynbFmt("-dev %s", dev.name.c_str()));
      ifc = std::move(tcp);
    }
    ifc_[static_cast<size_t>(d)] = std::move(ifc);
    numIfc_ = d + 1;
    const zynbIFC* made = Ifc(d);
    Verbose("zyndcsSRV: created %s interface %s\n", made->Type().c_str(), made->Name().c_str());
  }

  for (int d = 0; d < cfg.numDev; ++d) {
    const zyndcs_dev_cfg_t& dev = cfg.dev[static_cast<size_t>(d)];
    zynbIFC* ifc = Ifc(d);
    ifc->backPlane = dev.backplane;
    ifc->sideLink = dev.sideLink;
    ifc->master = dev.master;
    ifc->upLinkSkip = dev.pmc;
    ifc->upLinkChain = dev.upLinks;
    if (dev.timeout >= -1) {
      ifc->tmoSetting = dev.timeout;
      ifc->DefaultTimeout(dev.timeout);
    }
    ifc->cfgRoute = dev.cfgRoute;
    if (!dev.setup.empty()) ifc->Configure(dev.setup.c_str());
    ifc->listener = ctrl_->Service();
    if (ctrl_->AddDev(ifc) != ctrl_->Success()) {
      const std::string text = ctrl_->ErrText();
      Shutdown();
      return SetErr(text);
    }
  }
  return 0;
}

// ---- presets ----

void zyndcsSRV::ApplyPresets_(zynbErrHeld& error) {
  error = zynbErrHeld();
  if (!presetList_ || presetList_->Empty()) return;
  Verbose("zyndcsSRV: presetting\n");
  // The presets are the configuration's word, whoever's command applies them.
  const VoiceScope voice(*this, zyndcsVoice::kServer);
  // Loaded entries carry their line numbers as marks: start from "not taken".
  for (zynbPARAM& p : *presetList_) p.Mark(0);
  if (SetupList(presetList_.get()) != 0) error = ErrHeld().Behind("preset error - ", kErrSize);
  // What a module took is done; the rest waits for a later build-up.
  for (auto it = presetList_->begin(); it != presetList_->end();) {
    const zynbPARAM* taken = it->Mark() == 1 ? &*it : nullptr;
    ++it;
    if (taken != nullptr) presetList_->Remove(taken);
  }
}

// ---- start-up ----

int zyndcsSRV::DefaultSetup_(const std::string& name) {
  std::string path;
  if (CfgPath(path, name) != 0) return -1;
  return ApplyDefaultSetup_(path, zyndcsSRV::kSourceSystem);
}

int zyndcsSRV::InitialCfg_() {
  if (Check(*syscfg_) != 0) {
    std::string text = errText_;
    zynbStrPut(text, "invalid system configuration - ");
    return SetErr(text);
  }
  if (ConfigureSystem(*syscfg_, 0) != 0) return -1;

  // The default setup file is optional at start-up: a failure is logged.
  if (!syscfg_->defaultSetup.empty() && DefaultSetup_(syscfg_->defaultSetup) != 0)
    Verbose("zyndcsSRV: %s\n", errText_.c_str());

  // The detector side: its configuration file, or the reset state without
  // one or when it fails (zyndcsSrvDetCfg.cpp).
  if (!syscfg_->detCfg.empty() && DetCfg_(syscfg_->detCfg.c_str(), false) == 0) return 0;
  const std::string failure = errText_;
  ResetDetector_();
  if (syscfg_->detCfg.empty()) return 0;
  return SetErr(failure);
}
