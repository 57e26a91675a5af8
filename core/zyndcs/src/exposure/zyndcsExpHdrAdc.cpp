// Controller-module cards of the video converter boards: temperature (when
// the board could be read just now), offset, conversion strobe, clamp and
// filter, and the pre-processor settings.
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsExpHdrBlock.h"
#include "zynb/zynbFITS.h"

// Section 5: every enabled board of the controller's converter table.
int zyndcsExpHdrBlock::Converters() {
  const zyndcsCTRL& ctrl = *s_.Controller();
  // Boards count from 1 in the keys and from 0 in the table, so adc[0] gives DET.ADC1.TEMP. A
  // skipped board keeps its number: with the first one disabled, the second still writes DET.ADC2
  // cards.
  for (int a = 1; a <= ctrl.adc.Count(); ++a) {
    auto* adc = dynamic_cast<zyndcsADC*>(ctrl.adc[a - 1]);
    if (adc == nullptr || adc->Fits() == 0) continue;
    // A zero from Update() only leaves the TEMP card out and the remaining cards still follow; the
    // section fails here only when Dic cannot write the card.
    if (adc->Update() != 0 &&
        Dic(Key("ADC", a, "TEMP"), adc->TemperatureValue(), adcTemp_, false, "%.2f", "[C] Board temperature") != 0)
      return -1;
    if (Dic(Key("ADC", a, "OFFSET"), adc->OffsetValue(), adcOffset_, false, "%.3f", "[V] Offset value for ADC") != 0 ||
        Check(h_.Add(Key("ADC", a, "DELAY"), adc->DelayValue(), "Conv.-strobe delay (ticks)")) != 0 ||
        Check(h_.AddLogical(Key("ADC", a, "CLAMP"), adc->ClampValue(), "Clamp-and-Sample")) != 0)
      return -1;
    // FILTER is written only while clamp-and-sample is off, so a header with CLAMP true has no
    // FILTER card for that board.
    if (adc->ClampValue() == 0 &&
        Check(h_.Add(Key("ADC", a, "FILTER"), adc->FilterValue(), "Filter (0 = 0.5us, 1 = 5us)")) != 0)
      return -1;
    // These settings are written even when PPENA is false. The first card that fails ends the
    // chain, with the server's error text already set by Check.
    if (Check(h_.AddLogical(Key("ADC", a, "PPENA"), adc->PPOn(), "Pre-processor enabled")) != 0 ||
        Check(h_.Add(Key("ADC", a, "PPNINT"), adc->PPInt(), "Integration frame counter")) != 0 ||
        Check(h_.Add(Key("ADC", a, "PPNSAMP"), adc->PPSamp(), "Sub-pixel samples")) != 0 ||
        Check(h_.Add(Key("ADC", a, "PPNX"), adc->PPNx(), "Pre-processor x-dimension")) != 0 ||
        Check(h_.Add(Key("ADC", a, "PPNY"), adc->PPNy(), "Pre-processor y-dimension")) != 0 ||
        Check(h_.AddLogical(Key("ADC", a, "PPFOWLER"), adc->PPFowlerValue(), "Fowler mode")) != 0 ||
        Check(h_.AddLogical(Key("ADC", a, "PPINVERT"), adc->PPInvertValue(), "Invert Fowler-Pairs")) != 0)
      return -1;
  }
  return 0;
}
