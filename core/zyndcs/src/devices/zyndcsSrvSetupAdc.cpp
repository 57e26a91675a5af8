// The server's step of the DET.ADC setup keywords: the pre-processor
// keywords that must stop the running sequencers before they change, and
// every other key handed to the converter's own table.
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

namespace {

// T/F, or where `numbers` allows an integer of at most 1: 0 off, any
// other on.
bool Switch(const char* value, bool numbers, int& out) {
  const std::string v = value != nullptr ? value : "";
  if (v == "T") return out = 1, true;
  if (v == "F") return out = 0, true;
  int n = 0;
  if (!numbers || zynbCMD_SRV::KeyVal(v, &n) == 0 || n > 1) return false;
  out = n != 0 ? 1 : 0;
  return true;
}

}  // namespace

int zyndcsSRV::SetupAdcKey_(zynbMOD* mod, const std::string& name, const std::vector<int>& idx, const char* value,
                            int* found, std::string& text) {
  auto* adc = dynamic_cast<zyndcsADC*>(mod);
  if (adc == nullptr) {
    if (found != nullptr) *found = 0;
    return 0;
  }
  auto fail = [&]() {
    text = adc->ErrText();
    return -1;
  };
  auto invalid = [&]() {
    text = "invalid parameter value";
    return -1;
  };
  // A changed pre-processor setting must not meet a running readout.
  auto change = [&](int (zyndcsADC::*op)(int), int now, int wanted) {
    if (found != nullptr) *found = 1;
    if (now == wanted) return 0;
    SeqStop(0);
    return (adc->*op)(wanted) != adc->Success() ? fail() : 0;
  };
  int flag = 0;
  int number = 0;
  if (name == "DET.ADC.PPENA") {
    if (found != nullptr) *found = 1;
    if (!Switch(value, false, flag)) return invalid();
    if (flag == 0) return adc->PPDisable() != adc->Success() ? fail() : 0;
    if (adc->PPOn() != 0) return 0;
    SeqStop(0);
    return adc->PPEnable() != adc->Success() ? fail() : 0;
  }
  if (name == "DET.ADC.PPNINT" || name == "DET.ADC.PPNSAMP") {
    if (zynbCMD_SRV::KeyVal(value != nullptr ? value : "", &number) == 0) return invalid();
    if (name == "DET.ADC.PPNINT") return change(&zyndcsADC::PPNumInt, adc->PPInt(), number);
    return change(&zyndcsADC::PPNumSamp, adc->PPSamp(), number);
  }
  if (name == "DET.ADC.PPFOWLER" || name == "DET.ADC.PPINVERT") {
    if (!Switch(value, true, flag)) return invalid();
    if (name == "DET.ADC.PPFOWLER") return change(&zyndcsADC::PPFowler, adc->PPFowlerValue(), flag);
    return change(&zyndcsADC::PPInvert, adc->PPInvertValue(), flag);
  }
  if (name == "DET.ADC.PPNINTX") {
    if (found != nullptr) *found = 1;
    if (!Switch(value, false, flag)) return invalid();
    adc->PPIntX(flag);
    // Switched on, the integrations follow the run-time samples at once.
    if (flag != 0 && ParamList2PP_() != 0) {
      text = errText_;
      return -1;
    }
    return 0;
  }
  if (adc->SetupKey(name, idx.empty() ? nullptr : idx.data(), value, found) != adc->Success()) return fail();
  return 0;
}

int zyndcsSRV::SetupAdcDim_(zynbPARAM_LIST& list) {
  if (ctrl_ == nullptr) return 0;
  for (int i = 0; i < ctrl_->adc.Count(); ++i) {
    auto* adc = dynamic_cast<zyndcsADC*>(ctrl_->adc[i]);
    if (adc == nullptr) continue;
    int nx = adc->PPNx();
    int ny = adc->PPNy();
    // Either size alone replaces its half of the stored frame size.
    for (auto [key, size] : {std::pair{zynbFmt("DET.ADC%d.PPNX", i + 1), &nx},
                             std::pair{zynbFmt("DET.ADC%d.PPNY", i + 1), &ny}}) {
      const zynbPARAM* entry = list.Get(key);
      if (entry == nullptr) continue;
      const bool valid = zynbCMD_SRV::KeyVal(entry->Get(), size) != 0;
      list.Remove(entry);
      if (!valid) return Err("failed to set %s - invalid parameter value", key.c_str());
    }
    if (nx == adc->PPNx() && ny == adc->PPNy()) continue;
    // The frame size must not change under a running readout.
    SeqStop(0);
    if (adc->PPDim(nx, ny) != adc->Success()) return Err("ADC-module %d - %s", i + 1, adc->ErrMsg());
  }
  return 0;
}
