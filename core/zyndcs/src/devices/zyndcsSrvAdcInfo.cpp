// "adcinfo": the settings of the video converters and, for those online,
// their status registers.
#include <string>

#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvCmdEngArgs.h"
#include "zynb/zynbStr.h"

using zyndcs_eng::Refuse;

namespace {

void Report(int number, zyndcsADC& adc, zynbReply& out) {
  out.AppendPrintf(adc.FirstValue() != 0 ? "ADC module %d (first in chain):\n" : "ADC module %d:\n", number);
  out.AppendPrintf("units: %d\n", adc.Channels());
  out.AppendPrintf("enabled: %d\n", adc.Active());
  out.Append(adc.ClampValue() != 0 ? "clamp&sample enabled\n" : "filter enabled\n");
  out.Append(adc.FilterValue() == 1 ? "filter time constant: 5 us\n" : "filter time constant: 0.5 us\n");
  out.AppendPrintf("packet size: %d\n", adc.PacketSizeValue());
  out.AppendPrintf("routing length: %d\n", adc.PacketCntValue());
  out.Append(adc.Strobe1() != 0 ? "conversion strobe 1 enabled\n" : "conversion strobe 1 disabled\n");
  out.Append(adc.Strobe2() != 0 ? "conversion strobe 2 enabled\n" : "conversion strobe 2 disabled\n");
  out.Append(adc.OpModeValue() != 0 ? "operation mode: simulation\n" : "operation mode: normal\n");
  out.Append(adc.SimModeValue() == 1 ? "simulation mode: counter\n" : "simulation mode: numbers\n");
  out.AppendPrintf("conversion strobe delay: %d (ticks)\n", adc.DelayValue());
  out.AppendPrintf("offset: %.3f V\n", adc.OffsetValue());
  if (adc.Connected() == 0) return;
  int hw = 0;
  int sw = 0;
  if (adc.Status(&hw, &sw) == adc.Success())
    out.AppendPrintf("status register: 0x%08x (HW), 0x%08x (SW)", static_cast<unsigned>(hw), static_cast<unsigned>(sw));
  else
    out.AppendPrintf("status register (failure): %s", adc.ErrMsg());
}

}  // namespace

int zyndcsSRV::AdcInfo(int idx, zynbReply& out) {
  out.Clear();
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->adc.Count();
  if (idx < 0 || idx > count) return Err("ADC module index out of range [0,%d]", count);
  const int first = idx == 0 ? 1 : idx;
  const int last = idx == 0 ? count : idx;
  for (int n = first; n <= last; ++n) {
    auto* adc = dynamic_cast<zyndcsADC*>(ctrl_->adc[n - 1]);
    if (adc == nullptr) continue;
    // "\n\n" before every module but the first, as in the acquisition
    // reports: a connected module's status line has no newline of its own.
    if (!out.Empty()) out.Append("\n\n");
    Report(n, *adc, out);
  }
  return 0;
}

int zyndcsSRV::ExecAdcInfo_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  // The module of "-module" or the whole text; a text that is no number
  // ("2x", "abc") is refused naming it, a number no int holds is out of range.
  constexpr std::string_view kWhat = "the ADC module index";
  int index = handle.IdIndex("-module");
  if (index != -2 && !zynbIndexWordFits(handle.word, kWhat, reply)) return -1;
  if (index == -2) {
    index = 0;
    const std::string text = zynbStrTrim(handle.args);
    if (!text.empty() && zynbStr2Index(text, index) != 0) {
      reply.Set(zynbIndexWordText(text, kWhat));
      return -1;
    }
  }
  if (AdcInfo(index, reply) != 0) return Refuse(reply, ErrMsg());
  return 0;
}
