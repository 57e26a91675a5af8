// The system configuration check: validates a configuration record as a
// whole (counts, device indexes, routes, per-kind values, no two modules of
// one kind at the same place) before a system is built from it. It reads
// only the entries in use and touches no hardware.
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

// Counts and bounded values are compared unsigned: a negative value fails
// as too large.
bool Above(int value, int max) { return static_cast<unsigned>(value) > static_cast<unsigned>(max); }

// Routing header codes: every hop but the last passes a board on to the
// next one (5, 6 or 7); the last one addresses the module itself (2).
bool IsPassCode(int code) { return code == 5 || code == 6 || code == 7; }
constexpr int kLastHopCode = 2;

// The texts of the place checks of one module kind; each begins with the
// kind and the module number.
struct place_texts_t {
  const char* devIdx;   // "%s %d device index (%d) is out of range" and the like
  const char* length;   // route length out of range
  const char* header;   // invalid routing header
  const char* lastHop;  // last hop is not 2
};

constexpr place_texts_t kCldcTexts{
    "CLDC %d device index (%d) is out of range",
    "CLDC %d - route length out of range [1,%d]",
    "CLDC %d - invalid routing header (%d)",
    "CLDC %d - last routing header header must be 0x2",
};
constexpr place_texts_t kSeqTexts{
    "sequencer %d - device index (%d) is out of range",
    "sequencer %d - route length out of range [1,%d]",
    "sequencer %d - invalid routing header (%d)",
    "sequencer %d - last routing header header must be 0x2",
};
constexpr place_texts_t kAdcTexts{
    "ADC module %d - device index (%d) is out of range",
    "ADC module %d - route length out of range [1,%d]",
    "ADC module %d - invalid routing header (%d)",
    "ADC module %d - last routing header header must be 0x2",
};

// Device index and route of module `number` (from 1); an empty text when
// they are sound.
std::string CheckPlace(const zyndcs_mod_cfg_t& mod, int number, int numDev, const place_texts_t& texts) {
  if (mod.devIdx < 0 || mod.devIdx >= numDev) return zynbFmt(texts.devIdx, number, mod.devIdx);
  if (mod.route.n < 1 || mod.route.n > zynb_route_t::kMaxHops)
    return zynbFmt(texts.length, number, zynb_route_t::kMaxHops);
  const int last = mod.route.n - 1;
  for (int i = 0; i < last; ++i)
    if (!IsPassCode(mod.route.hop[i])) return zynbFmt(texts.header, number, mod.route.hop[i]);
  if (mod.route.hop[last] != kLastHopCode) return zynbFmt(texts.lastHop, number);
  return {};
}

// True when a later module of the table uses the same device and route as
// module `index` (from 0).
template <typename Table>
bool MappedTwice(const Table& table, int count, int index) {
  for (int later = index + 1; later < count; ++later)
    if (table[later].devIdx == table[index].devIdx && table[later].route.SameHops(table[index].route))
      return true;
  return false;
}

struct count_rule_t {
  int zyndcs_syscfg_t::*count;
  int max;
  const char* text;
};

// Rule order matters: the first violation is the one reported.
constexpr count_rule_t kCountRules[] = {
    {&zyndcs_syscfg_t::numCldc, zyndcs_syscfg_t::kMaxCldc, "number of CLDC modules is out of range [0,%d]"},
    {&zyndcs_syscfg_t::numSeq, zyndcs_syscfg_t::kMaxSeq, "number of sequencer modules is out of range [0,%d]"},
    {&zyndcs_syscfg_t::numAdc, zyndcs_syscfg_t::kMaxAdc, "number of ADC modules is out of range [0,%d]"},
    {&zyndcs_syscfg_t::numAcq, zyndcs_syscfg_t::kMaxAcq, "number of acquisition modules is out of range [0,%d]"},
    {&zyndcs_syscfg_t::numShut, zyndcs_syscfg_t::kMaxShut, "number of shutter modules is out of range [0,%d]"},
    {&zyndcs_syscfg_t::numPreamp, zyndcs_syscfg_t::kMaxPreamp,
     "number of preamplifier modules is out of range [0,%d]"},
    {&zyndcs_syscfg_t::numZynii, zyndcs_syscfg_t::kMaxZynii, "number of ZYN2 basic modules is out of range [0,%d]"},
    {&zyndcs_syscfg_t::numAo, zyndcs_syscfg_t::kMaxAo, "number of AO cameras is out of range [0,%d]"},
    {&zyndcs_syscfg_t::numDadi, zyndcs_syscfg_t::kMaxDadi, "number of DADI cameras is out of range [0,%d]"},
    {&zyndcs_syscfg_t::numZodu, zyndcs_syscfg_t::kMaxZodu, "number of ZODU cameras is out of range [0,%d]"},
    {&zyndcs_syscfg_t::numTec, zyndcs_syscfg_t::kMaxTec, "number of TEC modules is out of range [0,%d]"},
    {&zyndcs_syscfg_t::numGeosnap, zyndcs_syscfg_t::kMaxGeosnap,
     "number of GEOSNAP modules is out of range [0,%d]"},
    // The Sidecar ASIC table is read below and by the build-up like every
    // other table, so its count is bounded too.
    {&zyndcs_syscfg_t::numSca, zyndcs_syscfg_t::kMaxSca, "number of Sidecar ASIC modules is out of range [0,%d]"},
};

}  // namespace

int zyndcsSRV::Check(const zyndcs_syscfg_t& cfg) {
  Verbose("zyndcsSRV: checking system configuration\n");

  if (cfg.format < 1 || cfg.format > 7) return SetErr("invalid file format");
  if (cfg.naming < 1 || cfg.naming > 5) return SetErr("invalid naming scheme");
  if (cfg.numDev < 0 || cfg.numDev > zyndcs_syscfg_t::kMaxDev)
    return Err("number of devices is out of range [0,%d]", zyndcs_syscfg_t::kMaxDev);
  for (const count_rule_t& rule : kCountRules)
    if (Above(cfg.*rule.count, rule.max)) return Err(rule.text, rule.max);

  for (int d = 0; d < cfg.numDev; ++d) {
    const int master = cfg.dev[d].master;
    if (master < 0 || master >= cfg.numDev) return Err("device %d - master index (%d) is out of range", d + 1, master);
  }

  for (int i = 0; i < cfg.numCldc; ++i) {
    const zyndcs_cldc_cfg_t& cldc = cfg.cldc[i];
    if (std::string text = CheckPlace(cldc, i + 1, cfg.numDev, kCldcTexts); !text.empty()) return SetErr(text);
    if (Above(cldc.maxClk, zyndcs_cldc_cfg_t::kMaxClk))
      return Err("CLDC %d - number of clocks out of range[0,%d]", i + 1, zyndcs_cldc_cfg_t::kMaxClk);
    if (Above(cldc.maxDc, zyndcs_cldc_cfg_t::kMaxDc))
      return Err("CLDC %d - number of biases out of range[0,%d]", i + 1, zyndcs_cldc_cfg_t::kMaxDc);
    if (MappedTwice(cfg.cldc, cfg.numCldc, i)) return SetErr("multiple CLDC-module mapping");
  }

  for (int i = 0; i < cfg.numSeq; ++i) {
    const zyndcs_seq_cfg_t& seq = cfg.seq[i];
    if (std::string text = CheckPlace(seq, i + 1, cfg.numDev, kSeqTexts); !text.empty()) return SetErr(text);
    if (!(seq.clock > 0.0)) return Err("sequencer %d - clock speed must be positive", i + 1);
    if (MappedTwice(cfg.seq, cfg.numSeq, i)) return SetErr("multiple sequencer module mapping");
  }

  for (int i = 0; i < cfg.numAdc; ++i) {
    const zyndcs_adc_cfg_t& adc = cfg.adc[i];
    if (std::string text = CheckPlace(adc, i + 1, cfg.numDev, kAdcTexts); !text.empty()) return SetErr(text);
    if (adc.num < 0) return Err("ADC module %d - invalid number of ADCs", i + 1);
    if (adc.bitpix == 0) return Err("ADC module %d - number of bits per pixels must not be zero", i + 1);
    if (Above(adc.pktCnt, zyndcs_adc_cfg_t::kMaxPktCnt))
      return Err("ADC module %d - packet routing length out of range [0, %d]", i + 1, zyndcs_adc_cfg_t::kMaxPktCnt);
    if (adc.first != 0 && adc.first != 1) return Err("ADC module %d - illegal value of first-in-chain flag", i + 1);
    if (MappedTwice(cfg.adc, cfg.numAdc, i)) return SetErr("multiple ADC-module mapping");
  }

  for (int i = 0; i < cfg.numPreamp; ++i) {
    const zyndcs_preamp_cfg_t& preamp = cfg.preamp[i];
    if (preamp.numChan < 1 || preamp.numChan > zyndcs_preamp_cfg_t::kMaxChan)
      return Err("preamplifier module %d - channels out of range [1, %d]", i + 1, zyndcs_preamp_cfg_t::kMaxChan);
    if (preamp.rev < 0.0) return Err("preamplifier module %d - invalid version", i + 1);
  }

  for (int i = 0; i < cfg.numSca; ++i)
    if (Above(cfg.sca[i].id, zyndcs_sca_cfg_t::kMaxId))
      return Err("Sidecar ASIC %d - ASIC-ID out of range [0, %d]", i + 1, zyndcs_sca_cfg_t::kMaxId);

  // Without a sequencer a Sidecar ASIC module drives the acquisition.
  const int sequencers = cfg.numSeq > 0 ? cfg.numSeq : cfg.numSca;
  for (int i = 0; i < cfg.numAcq; ++i) {
    const zyndcs_acq_cfg_t& acq = cfg.acq[i];
    if (acq.transfer != 1 && acq.transfer != 2) return Err("acquisition module %d - unsupported transfer mode", i + 1);
    if (sequencers > 0 && Above(acq.seqIdx, sequencers - 1))
      return Err("acquisition module %d - invalid sequencer index", i + 1);
  }
  return 0;
}
