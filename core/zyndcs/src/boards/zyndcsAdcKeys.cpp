// The SETUP and STATUS keywords of the video converter module.
#include <cmath>
#include <string>

#include "zyn/core/zyndcsADC.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"

namespace {

// Turns keyword text into setter calls and module values into answer text. SetupKey parses the
// value as a flag, an integer or a real and hands it to the matching setter; StatusKey formats
// stored values, and for the status words and temperature asks the board. Both set found to 1
// before matching, so a bad value still counts as a recognized key. An unknown key clears found
// and succeeds, letting the caller look elsewhere; with a null found it is an error.
constexpr const char* kSetupUnit = "core/zyndcs/src/zyndcsAdcSetup";
constexpr const char* kStatusUnit = "core/zyndcs/src/zyndcsAdcStatus";
constexpr int kAdcKeysLineKey = 100;
// The limit gives 1e18 millivolts, below the long long maximum of about 9.2e18.
constexpr double kMaxOffsetVolts = 1e15;  // 1000 x this still rounds exactly

// A null index reads as 0, which the strobe and monitor keywords refuse because they count from 1.
int IndexOf(const int* index) { return index != nullptr ? *index : 0; }

}  // namespace

int zyndcsADC::SetupKey(const std::string& key, const int* index, const char* value, int* found) {
  // A null value is parsed as empty text, so the parsers get a valid string.
  const char* text = value != nullptr ? value : "";
  int flag = 0;
  int number = 0;
  double real = 0.0;
  auto bad = [&]() {
    SetErr("invalid parameter value");
    return BailOut(kSetupUnit, kAdcKeysLineKey);
  };
  auto done = [&](int rc) {
    if (rc != Success()) return BailOut(kSetupUnit, kAdcKeysLineKey);
    return Success();
  };
  // The member pointer lets the plain integer keywords share one path: parse, refuse unreadable
  // text, call the setter. Range checks are left to the setter.
  auto integer = [&](int (zyndcsADC::*op)(int)) {
    if (zynbCMD_SRV::KeyVal(text, &number) == 0) return bad();
    return done((this->*op)(number));
  };
  if (found != nullptr) *found = 1;

  if (key == "DET.ADC.CONVERT") {
    if (!zyndcsTFValue(text, flag)) return bad();
    const int i = IndexOf(index);
    // Convert takes both strobes at once, so the one not addressed is passed back with its present
    // value.
    if (i == 1) return done(Convert(flag, Strobe2()));
    if (i == 2) return done(Convert(Strobe1(), flag));
    SetErr("invalid conversion strobe index");
    return BailOut(kSetupUnit, kAdcKeysLineKey);
  }
  if (key == "DET.ADC.FITS") {
    if (!zyndcsTFValue(text, flag)) return bad();
    Fits(flag);
    return Success();
  }
  if (key == "DET.ADC.PKTSIZE") return integer(&zyndcsADC::PacketSize);
  if (key == "DET.ADC.PKTCNT") return integer(&zyndcsADC::PacketCnt);
  if (key == "DET.ADC.ENABLE") return integer(static_cast<int (zyndcsADC::*)(int)>(&zyndcsADC::ChanEnable));
  if (key == "DET.ADC.OPMODE") return integer(&zyndcsADC::OpMode);
  if (key == "DET.ADC.SIMMODE") return integer(&zyndcsADC::SimMode);
  if (key == "DET.ADC.DELAY") return integer(&zyndcsADC::Delay);
  if (key == "DET.ADC.MON") {
    if (zynbCMD_SRV::KeyVal(text, &number) == 0) return bad();
    // Neither the index nor the channel is checked here; Monitor refuses a monitor other than 1 or
    // 2 and a channel outside its range.
    return done(Monitor(IndexOf(index), number));
  }
  if (key == "DET.ADC.OFFSET") {
    if (zynbCMD_SRV::KeyVal(text, &real) == 0) return bad();
    // The millivolts are rounded to a long long: beyond it the rounding has
    // no value and the DAC would get an arbitrary one.
    if (std::fabs(real) > kMaxOffsetVolts) {
      SetErr(zynbFmt("offset %s V out of range [%g,%g]", text, -kMaxOffsetVolts, kMaxOffsetVolts));
      return BailOut(kSetupUnit, kAdcKeysLineKey);
    }
    // Rounds to whole millivolts: 1.2346 V becomes 1234.6, then 1235, then 1.235 V.
    return done(Offset(static_cast<double>(zynbRound(1000.0 * real)) / 1000.0));
  }
  if (key == "DET.ADC.FILTER") {
    // The filter accepts a flag word or a number, so text that is no flag gets a second try as an
    // integer.
    if (!zyndcsTFValue(text, flag)) {
      if (zynbCMD_SRV::KeyVal(text, &number) == 0) return bad();
      // The unsigned cast turns -1 into a huge value, so one comparison refuses negatives as well
      // as numbers above 1.
      if (static_cast<unsigned>(number) > 1) {
        SetErr("parameter out of range [0,1]");
        return BailOut(kSetupUnit, kAdcKeysLineKey);
      }
      flag = number;
    }
    return done(Filter(flag));
  }
  if (key == "DET.ADC.CLAMP" || key == "DET.ADC.DLINK") {
    if (!zyndcsTFValue(text, flag)) return bad();
    return done(key == "DET.ADC.CLAMP" ? Clamp(flag) : DualLink(flag));
  }
  if (found != nullptr) {
    *found = 0;
    return Success();
  }
  SetErr("invalid keyword");
  return BailOut(kSetupUnit, kAdcKeysLineKey);
}

int zyndcsADC::StatusKey(const std::string& key, const int* index, std::string& answer, int* found) {
  if (found != nullptr) *found = 1;
  const int i = IndexOf(index);
  auto num = [&](int value) {
    answer = zynbFmt("%d", value);
    return Success();
  };
  auto tf = [&](int on) {
    answer = zyndcsTF(on);
    return Success();
  };
  if (key == "DET.ADC.NAME") return answer = "\"" + Name() + "\"", Success();
  // Device numbers are shown counting from 1, which leaves 0 to mean that no device is attached.
  if (key == "DET.ADC.DEVIDX") return num(Dev() != nullptr ? Dev()->Instance() + 1 : 0);
  if (key == "DET.ADC.BOARDID") return num(Board());
  if (key == "DET.ADC.ROUTE") {
    std::string hops;
    // The hops are joined with commas inside quotes: hops 2 and 5 give "2,5", and an empty route
    // gives just the quotes.
    for (int h = 0; h < Route().Hops(); ++h) {
      if (h > 0) hops += ",";
      hops += zynbFmt("%d", Route().hop[static_cast<size_t>(h)]);
    }
    answer = "\"" + hops + "\"";
    return Success();
  }
  if (key == "DET.ADC.CONVERT") {
    if (i == 1) return tf(Strobe1());
    if (i == 2) return tf(Strobe2());
    SetErr("invalid conversion strobe index");
    return BailOut(kStatusUnit, kAdcKeysLineKey);
  }
  if (key == "DET.ADC.FITS") return tf(Fits());
  if (key == "DET.ADC.HWSTAT" || key == "DET.ADC.SWSTAT") {
    int hw = 0;
    int sw = 0;
    // One call fetches both words and the key picks one. The hardware word is 0 when the board is
    // not connected or the read fails.
    Status(&hw, &sw);
    answer = zynbFmt("0x%08x", static_cast<unsigned>(key == "DET.ADC.HWSTAT" ? hw : sw));
    return Success();
  }
  if (key == "DET.ADC.TEMP") {
    double celsius = 0.0;
    // A failed reading fails the keyword here, whereas Update ignores it and keeps the older
    // temperature.
    if (Temperature(&celsius) != Success()) return BailOut(kStatusUnit, kAdcKeysLineKey);
    answer = zynbFmt("%.2f", celsius);
    return Success();
  }
  if (key == "DET.ADC.PKTSIZE") return num(PacketSizeValue());
  if (key == "DET.ADC.PKTCNT") return num(PacketCntValue());
  if (key == "DET.ADC.ENABLE") return num(Active());
  if (key == "DET.ADC.BITPIX") return num(Bits());
  if (key == "DET.ADC.OPMODE") return num(OpModeValue());
  if (key == "DET.ADC.SIMMODE") return num(SimModeValue());
  if (key == "DET.ADC.DELAY") return num(DelayValue());
  if (key == "DET.ADC.MON") {
    // The check comes before the lookup, so MonitorChannel is asked only for monitors 1 and 2.
    if (i == 1 || i == 2) return num(MonitorChannel(i));
    SetErr("monitor number out of range [1,2]");
    return BailOut(kStatusUnit, kAdcKeysLineKey);
  }
  if (key == "DET.ADC.CLAMP") return tf(ClampValue());
  if (key == "DET.ADC.DLINK") return tf(DualLinkValue());
  if (key == "DET.ADC.FIRST") return tf(FirstValue());
  // Answered as a number, although the setup keyword also takes a flag word.
  if (key == "DET.ADC.FILTER") return num(FilterValue());
  // Three decimals show the stored offset in full, since Offset rounds it to millivolts.
  if (key == "DET.ADC.OFFSET") return answer = zynbFmt("%.3f", OffsetValue()), Success();
  if (key == "DET.ADC.PPNX") return num(PPNx());
  if (key == "DET.ADC.PPNY") return num(PPNy());
  if (key == "DET.ADC.PPNINT") return num(PPInt());
  if (key == "DET.ADC.PPNINTX") return tf(PPIntX());
  if (key == "DET.ADC.PPNSAMP") return num(PPSamp());
  if (key == "DET.ADC.PPENA") return tf(PPOn());
  if (key == "DET.ADC.PPFOWLER") return tf(PPFowlerValue());
  if (key == "DET.ADC.PPINVERT") return tf(PPInvertValue());
  if (found != nullptr) {
    *found = 0;
    return Success();
  }
  SetErr("invalid keyword");
  return BailOut(kStatusUnit, kAdcKeysLineKey);
}
