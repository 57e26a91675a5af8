// The check of a detector configuration before it is put in force: the
// read-mode table, the default window and read mode, the chip table and its
// distribution over the acquisition modules, and the converter and
// sequencer settings, each against what the system has. The first rule
// that fails gives the text; nothing is changed.
#include <algorithm>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

constexpr int kMaxTimeFac = 65535;
constexpr int kMaxTimeAdd = 65535;

// Converter settings of module k (from 1) against its converters.
int CheckAdc(int k, const zyndcs_detadc_t& adc, const zyndcsSRV::DetLimits::Adc& limits, std::string& error) {
  if (adc.delay < 0 || adc.delay > zyndcs_detadc_t::kMaxDelay) {
    error = zynbFmt("ADC module %d - delay out of range [0,%d]", k, zyndcs_detadc_t::kMaxDelay);
    return -1;
  }
  // A negative enable count means "not set" and passes.
  if (adc.enable > limits.converters) {
    error = zynbFmt("ADC module %d - number of enabled ADCs out of range [0,%d]", k, limits.converters);
    return -1;
  }
  if (adc.enable > 0 && limits.pixPerWord > 0 && adc.enable % limits.pixPerWord != 0) {
    error = zynbFmt("ADC module %d - enabled ADCs must be a multiple of %d", k, limits.pixPerWord);
    return -1;
  }
  if (adc.pktSize < 0 || adc.pktSize > zyndcs_detadc_t::kMaxPktSize) {
    error = zynbFmt("ADC module %d - packet size out of range [0,%d]", k, zyndcs_detadc_t::kMaxPktSize);
    return -1;
  }
  // The packet count is reported with the packet-size text.
  if (adc.pktCnt < 0 || adc.pktCnt > zyndcs_detadc_t::kMaxPktCnt) {
    error = zynbFmt("ADC module %d - packet size out of range [0,%d]", k, zyndcs_detadc_t::kMaxPktCnt);
    return -1;
  }
  if (adc.filter < 0 || adc.filter > 1) {
    error = zynbFmt("ADC module %d - filter out of range [0,1]", k);
    return -1;
  }
  return 0;
}

int CheckReadModes(const zyndcs_detcfg_t& cfg, const zyndcsSRV::DetLimits& limits, std::string& error) {
  for (int r = 0; r < cfg.numReadMode; ++r) {
    const zyndcs_readmode_t& mode = cfg.readMode[static_cast<size_t>(r)];
    if (mode.name.empty()) {
      error = zynbFmt("no name specified for read-mode %d", mode.id);
      return -1;
    }
    for (int s = std::max(limits.numSeq, 0); s < zyndcs_readmode_t::kMaxSeq; ++s) {
      if (!mode.seqFile[static_cast<size_t>(s)].empty()) {
        error = zynbFmt("read-mode %d - invalid sequencer", mode.id);
        return -1;
      }
    }
    for (int a = std::max(limits.numAcq, 0); a < zyndcs_readmode_t::kMaxAcq; ++a) {
      if (!mode.acqText[static_cast<size_t>(a)].empty()) {
        error = zynbFmt("read-mode %d - invalid acq.-module", mode.id);
        return -1;
      }
    }
  }
  return 0;
}

}  // namespace

int zyndcsSRV::CheckDetCfg(const zyndcs_detcfg_t& cfg, const DetLimits& limits, std::string& error) {
  if (cfg.numReadMode < 0 || cfg.numReadMode > zyndcs_detcfg_t::kMaxReadMode) {
    error = zynbFmt("number of read-modes out of range [0,%d]", zyndcs_detcfg_t::kMaxReadMode);
    return -1;
  }
  const zyndcs_detwin_t& win = cfg.win;
  if (win.strx < 1 || win.stry < 1 || win.nx < 0 || win.ny < 0) {
    error = zynbFmt("invalid detector default window [%d,%d,%d,%d]", win.strx, win.stry, win.nx, win.ny);
    return -1;
  }
  bool defaultFound = false;
  for (int r = 0; r < cfg.numReadMode; ++r)
    defaultFound = defaultFound || cfg.readMode[static_cast<size_t>(r)].id == cfg.defReadMode;
  if (!defaultFound) {
    error = zynbFmt("default read-mode (%d) is not defined", cfg.defReadMode);
    return -1;
  }
  if (cfg.outputs < 0) {
    error = "total number of outputs must not be negative";
    return -1;
  }
  if (cfg.numChip > zyndcs_detcfg_t::kMaxChip) {
    error = zynbFmt("number of detectors out of range [0,%d]", zyndcs_detcfg_t::kMaxChip);
    return -1;
  }

  if (limits.numAcq >= 1) {
    for (int k = 0; k < zyndcs_detcfg_t::kMaxChip; ++k) {
      const int acqIdx = cfg.chip[static_cast<size_t>(k)].acqIdx;
      if (acqIdx < 0 || acqIdx > limits.numAcq) {
        error = zynbFmt("acq.-module index of chip %d is out of range [0,%d]", k + 1, limits.numAcq);
        return -1;
      }
    }
    std::vector<int> count(static_cast<size_t>(limits.numAcq));
    std::vector<int> first(static_cast<size_t>(limits.numAcq));
    if (ChipMap(limits.numAcq, cfg, count.data(), first.data()) != 0) {
      error = "invalid chip mapping";
      return -1;
    }
  }

  // The record holds the settings of at most kMaxAdc converter modules.
  for (size_t k = 0; k < limits.adc.size() && k < cfg.adc.size(); ++k)
    if (CheckAdc(static_cast<int>(k) + 1, cfg.adc[k], limits.adc[k], error) != 0) return -1;

  for (int s = 0; s < limits.numSeq && s < zyndcs_detcfg_t::kMaxSeq; ++s) {
    const zyndcs_detseq_t& seq = cfg.seq[static_cast<size_t>(s)];
    if (seq.timeFac < 1 || seq.timeFac > kMaxTimeFac) {
      error = zynbFmt("sequencer module %d - invalid time factor [1,%d]", s + 1, kMaxTimeFac);
      return -1;
    }
    if (seq.timeAdd < -kMaxTimeAdd || seq.timeAdd > kMaxTimeAdd) {
      error = zynbFmt("sequencer module %d - invalid time add [-%d,%d]", s + 1, kMaxTimeAdd, kMaxTimeAdd);
      return -1;
    }
  }
  return CheckReadModes(cfg, limits, error);
}

zyndcsSRV::DetSystem zyndcsSRV::DetSystem_() const {
  DetSystem system;
  system.cfg = syscfg_.get();
  system.numSeq = numSeq_;
  system.numAcq = numAcq_;
  system.numCldc = numCldc_;
  if (ctrl_ == nullptr) return system;
  system.numAdc = ctrl_->adc.Count();
  system.numZynii = ctrl_->zyn2.Count();
  system.numDadi = ctrl_->dadi.Count();
  system.numAo = ctrl_->ao.Count();
  return system;
}

// The counts as BuildModules_ and BuildAcquisition_ leave them: modules
// only with a controller and a device, an ASIC module standing for a
// sequencer and a clock/bias module each.
zyndcsSRV::DetSystem zyndcsSRV::DetSystemOf_(zyndcs_syscfg_t& cfg) const {
  DetSystem system;
  system.cfg = &cfg;
  system.numAcq = std::max(cfg.numAcq, 0);
  if (ctrl_ == nullptr || cfg.numDev < 1) return system;
  system.numSeq = std::max(cfg.numSeq, 0);
  system.numCldc = std::max(cfg.numCldc, 0);
  if (cfg.numSca >= 1) {
    system.numSeq = cfg.numSca;
    system.numCldc = cfg.numSca;
  }
  system.numAdc = std::max(cfg.numAdc, 0);
  system.numZynii = std::max(cfg.numZynii, 0);
  system.numDadi = std::max(cfg.numDadi, 0);
  system.numAo = std::max(cfg.numAo, 0);
  return system;
}

zyndcsSRV::DetLimits zyndcsSRV::DetLimitsOf(const DetSystem& system) {
  DetLimits limits;
  limits.numAcq = system.numAcq;
  limits.numSeq = system.numSeq;
  if (system.cfg == nullptr) return limits;
  // The converter modules' sizes come from their configuration entries:
  // pixels per 32-bit word follow the bits per pixel (sign ignored).
  for (int k = 0; k < system.numAdc && k < zyndcs_syscfg_t::kMaxAdc; ++k) {
    const zyndcs_adc_cfg_t& entry = system.cfg->adc[static_cast<size_t>(k)];
    const int bits = entry.bitpix < 0 ? -entry.bitpix : entry.bitpix;
    limits.adc.push_back({entry.num, bits <= 8 ? 4 : bits <= 16 ? 2 : 1});
  }
  return limits;
}

zyndcsSRV::DetLimits zyndcsSRV::DetLimits_() const { return DetLimitsOf(DetSystem_()); }

int zyndcsSRV::Check(const zyndcs_detcfg_t& cfg) {
  std::string error;
  if (CheckDetCfg(cfg, DetLimits_(), error) != 0) return SetErr(error);
  return 0;
}
