// The system configuration record: acquisition module defaults and the
// built-in presets.
#include "zyn/core/zyndcs_syscfg_t.h"

#include <cstdlib>

#include "zynb/zynbStr.h"

zyndcs_acq_cfg_t::zyndcs_acq_cfg_t() {
  const char* hostName = std::getenv("HOSTNAME");
  host = hostName != nullptr && *hostName != '\0' ? zynbStrCut(hostName, kMaxHost) : std::string("localhost");
  dev[0] = kDefaultDma;
}

int zyndcs_syscfg_t::PresetCode(std::string_view name) {
  const std::string lower = zynbStrLower(name);
  if (lower.empty() || lower == "none" || lower == "default") return ZYNDCS_PRESET_DEFAULT;
  if (lower == "opt") return ZYNDCS_PRESET_OPT;
  if (lower == "asic") return ZYNDCS_PRESET_ASIC;
  if (lower == "ao") return ZYNDCS_PRESET_AO;
  if (lower == "zodu") return ZYNDCS_PRESET_ZODU;
  return ZYNDCS_PRESET_FILE;
}

namespace {

// The counts each preset sets; the ZYNII count is never touched.
struct preset_counts_t {
  int dev, cldc, seq, adc, shut, preamp, ao, dadi, zodu, tec, geosnap, sca, acq;
};

constexpr preset_counts_t kPresets[] = {
    //  dev cldc seq adc shut preamp ao dadi zodu tec geosnap sca acq
    {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1},  // 1 none, default
    {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1},  // 2 opt
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},  // 3 asic
    {1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1},  // 4 ao
    {1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1},  // 5 zodu
};

}  // namespace

int zyndcs_syscfg_t::Preset(int code) {
  if (code < ZYNDCS_PRESET_DEFAULT || code > ZYNDCS_PRESET_ZODU) return -1;
  const preset_counts_t& counts = kPresets[code - 1];
  numDev = counts.dev;
  numCldc = counts.cldc;
  numSeq = counts.seq;
  numAdc = counts.adc;
  numShut = counts.shut;
  numPreamp = counts.preamp;
  numAo = counts.ao;
  numDadi = counts.dadi;
  numZodu = counts.zodu;
  numTec = counts.tec;
  numGeosnap = counts.geosnap;
  numSca = counts.sca;
  numAcq = counts.acq;
  return 0;
}
