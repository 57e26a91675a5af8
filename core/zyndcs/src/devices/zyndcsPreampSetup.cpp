// The SETUP keywords of the preamplifier module. The channel is the
// keyword's own index (the 3 of DET.PREAMP2.GAIN3).
#include <string>

#include "zyn/core/zyndcsPREAMP.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbCMD_SRV.h"

namespace {

// Turns preamplifier SETUP keywords into calls of the module's setters. Keys are grouped by value
// type, so the text is parsed once per group, as a flag, a voltage or an integer, before the
// matching setter runs. Channel and range checks are left to the setters.
constexpr const char* kPreampSetupUnit = "core/zyndcs/src/zyndcsPreampSetup";
constexpr int kPreampSetupLineKey = 100;

}  // namespace

int zyndcsPREAMP::SetupKey(const std::string& key, const int* index, const char* value, int* found) {
  const char* text = value != nullptr ? value : "";
  const int channel = index != nullptr ? *index : 0;
  auto fail = [&](const char* why) {
    SetErr(why);
    return BailOut(kPreampSetupUnit, kPreampSetupLineKey);
  };
  // Adds this unit's own trace entry when a setter has failed; the setter has already recorded the
  // error text.
  auto done = [&](int rc) { return rc == Success() ? Success() : BailOut(kPreampSetupUnit, kPreampSetupLineKey); };
  int flag = 0;
  int number = 0;
  double volts = 0.0;
  if (found != nullptr) *found = 1;

  if (key == "DET.PREAMP.SHORT" || key == "DET.PREAMP.ATTN" || key == "DET.PREAMP.INVERT") {
    // An unreadable value is refused before any setter runs, so the stored setting and the board
    // stay unchanged.
    if (!zyndcsTFValue(text, flag)) return fail("invalid parameter value");
    if (key == "DET.PREAMP.SHORT") return done(ShortInput(channel, flag));
    if (key == "DET.PREAMP.ATTN") return done(Attn(channel, flag));
    return done(Invert(flag));
  }
  if (key == "DET.PREAMP.VREF") {
    if (zynbCMD_SRV::KeyVal(text, &volts) == 0) return fail("invalid parameter value");
    return done(Vref(channel, volts));
  }
  const bool integer = key == "DET.PREAMP.GAIN" || key == "DET.PREAMP.BW" || key == "DET.PREAMP.VREFCMD" ||
                       key == "DET.PREAMP.BUSCMD" || key == "DET.PREAMP.NUMCHAN" || key == "DET.PREAMP.MON";
  if (integer) {
    if (zynbCMD_SRV::KeyValFmt(text, &number) == 0) return fail("invalid parameter value");
    if (key == "DET.PREAMP.GAIN") return done(Gain(channel, number));
    if (key == "DET.PREAMP.BW") return done(Bandwidth(channel, number));
    if (key == "DET.PREAMP.NUMCHAN") return done(Channels(number));
    // The monitored channel comes from the value, unlike GAIN or BW, where the value is a code and
    // the index names the channel.
    if (key == "DET.PREAMP.MON") return done(Monitor(number));
    if (key == "DET.PREAMP.VREFCMD") {
      RefCommand(number);
    } else {
      BusCommand(number);
    }
    return Success();
  }
  // With a found pointer an unknown key is a success with found at 0, which lets the caller tell
  // it from a failed setting.
  if (found != nullptr) {
    *found = 0;
    return Success();
  }
  return fail("invalid keyword");
}
