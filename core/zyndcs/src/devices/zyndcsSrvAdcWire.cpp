// The server's calls on all video converters: LEDs, the data-chain reset
// after the sequencers stop, and the periodic status refresh.
#include <algorithm>
#include <vector>

#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"

namespace {

int BackPlane(const zynbMOD* mod) { return mod != nullptr && mod->Dev() != nullptr ? mod->Dev()->backPlane : 0; }

}  // namespace

void zyndcsSRV::AdcLED_(int on) {
  if (ctrl_ == nullptr) return;
  for (int i = 0; i < ctrl_->adc.Count(); ++i)
    if (auto* adc = dynamic_cast<zyndcsADC*>(ctrl_->adc[i])) adc->LED(on);
}

int zyndcsSRV::AdcClear_(const std::vector<int>& stopped) {
  if (ctrl_ == nullptr) return 0;
  auto clear = [this](int i) {
    auto* adc = dynamic_cast<zyndcsADC*>(ctrl_->adc[i]);
    if (adc == nullptr || adc->Clear() == adc->Success()) return 0;
    return Err("error clearing ADC-module %d - %s", i + 1, adc->ErrMsg());
  };
  if (stopped.empty()) {
    // Longest route first, so that no converter sends into a chain that a
    // later reset would cut.
    const auto& order = ctrl_->AdcOrder();
    for (int k = 0; k < ctrl_->adc.Count() && k < static_cast<int>(order.size()); ++k)
      if (clear(order[static_cast<size_t>(k)]) != 0) return -1;
    return 0;
  }
  std::vector<int> planes;
  for (int s : stopped)
    if (const int plane = BackPlane(SeqFn(s)); plane > 0) planes.push_back(plane);
  for (int i = 0; i < ctrl_->adc.Count(); ++i) {
    const int plane = BackPlane(ctrl_->adc[i]);
    if (plane > 0 && std::find(planes.begin(), planes.end(), plane) != planes.end() && clear(i) != 0) return -1;
  }
  return 0;
}

void zyndcsSRV::AdcUpdate_() {
  if (ctrl_ == nullptr) return;
  for (int i = 0; i < ctrl_->adc.Count(); ++i)
    if (auto* adc = dynamic_cast<zyndcsADC*>(ctrl_->adc[i]); adc != nullptr && adc->Connected() != 0) adc->Update();
}
