// What of a build-up can fail, checked on the record before the running
// system is touched: a new system configuration (SysCfg) that the build-up
// would refuse halfway leaves the old system as it was instead of torn
// down. The build-up keeps its own checks (a start-up has no old system).
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbNET.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kCheckMaxType = 63;

}  // namespace

bool zyndcsSRV::InterfaceTypeKnown_(std::string_view type) {
  for (std::string_view known : {"", "zyn", "local", "localdev", "zyn2", "zynii", "zyn2v3", "zyniiv3", "socket",
                                 "tcp", "tcp/ip", "tcp-ip"})
    if (type == known) return true;
  return false;
}

int zyndcsSRV::CheckBuild_(const zyndcs_syscfg_t& cfg) {
  const int devices = std::min(cfg.numDev, zyndcs_syscfg_t::kMaxDev);
  for (int d = 0; d < devices; ++d) {
    const zyndcs_dev_cfg_t& dev = cfg.dev[static_cast<size_t>(d)];
    if (!InterfaceTypeKnown_(zynbStrLower(zynbStrCut(dev.type, kCheckMaxType))))
      return Err("unsupported interface type (%s)", dev.type.c_str());
    std::string host;
    std::string error;
    if (!dev.host.empty() && zynbReplaceEnv(zynbStrCut(dev.host, zynbIFC::kMaxHostName), host, error) != 0)
      return Err("device %d - %s", d + 1, error.c_str());
  }

  // The routes as the controller files them: the side links first, then
  // every module on the board tree of its device.
  std::array<zynbNET, zyndcs_syscfg_t::kMaxDev> nets;
  std::string msg;
  for (int d = 0; d < devices; ++d) {
    const zyndcs_dev_cfg_t& dev = cfg.dev[static_cast<size_t>(d)];
    if (dev.sideLink == 0 || dev.master < 0 || dev.master >= devices || dev.cfgRoute.n < 1) continue;
    if (nets[static_cast<size_t>(dev.master)].Add(dev.cfgRoute, msg) < 0)
      return Err("device %d - side link - %s", d + 1, msg.c_str());
  }
  auto file = [&](const char* kind, int count, auto& table, auto&& routeOf) {
    for (int k = 0; k < count && k < static_cast<int>(table.size()); ++k) {
      const int d = table[static_cast<size_t>(k)].devIdx;
      if (d < 0 || d >= devices) return Err("%s module %d is not on a configured device", kind, k + 1);
      if (nets[static_cast<size_t>(d)].Add(routeOf(k), msg) < 0)
        return Err("%s module %d - %s", kind, k + 1, msg.c_str());
    }
    return 0;
  };
  auto own = [](auto& table) { return [&table](int k) { return table[static_cast<size_t>(k)].route; }; };
  if (file("CLDC", cfg.numCldc, cfg.cldc, own(cfg.cldc)) != 0 ||
      file("sequencer", cfg.numSeq, cfg.seq, own(cfg.seq)) != 0 ||
      file("ADC", cfg.numAdc, cfg.adc, own(cfg.adc)) != 0 ||
      file("shutter", cfg.numShut, cfg.shut, own(cfg.shut)) != 0 ||
      file("preamplifier", cfg.numPreamp, cfg.preamp, own(cfg.preamp)) != 0 ||
      file("ZYN2", cfg.numZynii, cfg.zynii, own(cfg.zynii)) != 0 ||
      file("AO", cfg.numAo, cfg.ao, own(cfg.ao)) != 0 ||
      file("DADI", cfg.numDadi, cfg.dadi, own(cfg.dadi)) != 0 ||
      file("ZODU", cfg.numZodu, cfg.zodu, own(cfg.zodu)) != 0 ||
      file("TEC", cfg.numTec, cfg.tec, own(cfg.tec)) != 0 ||
      file("GEOSNAP", cfg.numGeosnap, cfg.geosnap, own(cfg.geosnap)) != 0 ||
      file("ASIC", cfg.numSca, cfg.sca, [&cfg](int k) { return ScaRouteEntry(cfg, k).route; }) != 0)
    return -1;
  return 0;
}
