// Controller-module cards of the AO camera heads: revision, environment
// sensors without error, synchronisation, gain, delays and the front-end
// boards; with the extended header also the phase levels.
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsExpHdrBlock.h"
#include "zynb/zynbFITS.h"

namespace {

// Tested as a single bit of ModKind(), so the rest of the kind value does not matter.
constexpr int kVidarFlag = 0x10000;
constexpr int kDelaysVidar = 41;
constexpr int kDelaysStandard = 16;
constexpr int kPhaseLevels = 4;

}  // namespace

// Section 6: every head, enabled or not.
int zyndcsExpHdrBlock::CameraHeads() {
  const zyndcsCTRL& ctrl = *s_.Controller();
  // The dictionary keys carry no head number, so one look-up before the loop serves all heads.
  const zynbPARAM* rhum = Look("DET.AO.RHUM");
  const zynbPARAM* temp = Look("DET.AO.TEMP");
  const zynbPARAM* pres = Look("DET.AO.PRES");
  const zynbPARAM* afeGain = Look("DET.AO.AFEGAIN");
  for (int c = 1; c <= ctrl.ao.Count(); ++c) {
    auto* ao = dynamic_cast<zyndcsAO*>(ctrl.ao[c - 1]);
    // A table entry that is not a zyndcsAO is passed over without an error, and the heads after it
    // keep their own numbers.
    if (ao == nullptr) continue;
    if (Check(h_.Add(Key("AO", c, "REV"), ao->Rev(), "Revision")) != 0) return -1;
    // A sensor with an error gets no card at all, so a reader of the header must expect RHUM, TEMP
    // or PRESSURE to be absent. The error does not end the section.
    if (ao->SensorError(zyndcsAO::kSensRhum) == 0 &&
        Dic(Key("AO", c, "RHUM"), ao->RhumSensor().value, rhum, false, "%.3f", "Relative humidity (%)") != 0)
      return -1;
    if (ao->SensorError(zyndcsAO::kSensTemp) == 0 &&
        Dic(Key("AO", c, "TEMP"), ao->TempSensor().value, temp, false, "%.3f", "[C] Temperature") != 0)
      return -1;
    if (ao->SensorError(zyndcsAO::kSensPressure) == 0 &&
        Dic(Key("AO", c, "PRESSURE"), ao->PressureSensor().value, pres, false, "%.3f", "[kPa] Pressure") != 0)
      return -1;
    if (Check(h_.AddLogical(Key("AO", c, "MASTER"), ao->MasterFlag(), "Synchronization master")) != 0 ||
        Check(h_.Add(Key("AO", c, "GAIN"), ao->GainValue(), "Gain")) != 0)
      return -1;
    // The flag decides how many delay cards a head gets: kind 0x10003 has the bit set and gives
    // DELAY1 to DELAY41, kind 3 gives DELAY1 to DELAY16.
    const int delays = (ao->ModKind() & kVidarFlag) != 0 ? kDelaysVidar : kDelaysStandard;
    for (int d = 1; d <= delays; ++d) {
      // DelayValue() takes the one-based number of the card, whereas the AFE channel array below
      // needs f - 1.
      if (Check(h_.Add(Indexed("AO", c, "DELAY", d), ao->DelayValue(d), "Delay (ticks)")) != 0) return -1;
    }
    const zyndcs_afe_t& afe = ao->Afe();
    for (int f = 1; f <= zyndcs_afe_t::kChannels; ++f) {
      // The gain passes useAlways as true and so follows rule U, while the sensor cards above
      // follow rule D.
      if (Dic(Indexed("AO", c, "AFEGAIN", f), afe.chan[static_cast<size_t>(f - 1)].gain, afeGain, true, "%.4f",
              "[dB] AFE amplifier gain") != 0)
        return -1;
    }
    if (Check(h_.AddLogical(Key("AO", c, "CLMPL"), afe.clampLeft, "Clamp-left enabled")) != 0 ||
        Check(h_.AddLogical(Key("AO", c, "CLMPR"), afe.clampRight, "Clamp-right enabled")) != 0)
      return -1;
    // Separate loops group the cards by kind: all gains, the two clamp switches, all clamp levels,
    // then all inputs. Joining the loops would change the card order in the header.
    for (int f = 1; f <= zyndcs_afe_t::kChannels; ++f) {
      if (Check(h_.Add(Indexed("AO", c, "AFECLAMP", f), afe.chan[static_cast<size_t>(f - 1)].clamp,
                       "AFE clamp level")) != 0)
        return -1;
    }
    for (int f = 1; f <= zyndcs_afe_t::kChannels; ++f) {
      if (Check(h_.Add(Indexed("AO", c, "AFEIN", f), afe.chan[static_cast<size_t>(f - 1)].input,
                       "AFE input (0=CCD,1=AUX1,2=AUX2)")) != 0)
        return -1;
    }
  }
  return 0;
}

// The I- and S-phase levels of every head.
int zyndcsExpHdrBlock::PhaseLevels() {
  const zyndcsCTRL& ctrl = *s_.Controller();
  const zynbPARAM* iph = Look("DET.AO.IPHLVL");
  const zynbPARAM* sph = Look("DET.AO.SPHLVL");
  // Heads are numbered as in CameraHeads(), so the levels of a head carry the same DET.AO number
  // as its other cards.
  for (int c = 1; c <= ctrl.ao.Count(); ++c) {
    auto* ao = dynamic_cast<zyndcsAO*>(ctrl.ao[c - 1]);
    if (ao == nullptr) continue;
    // Levels are one-based in both the getter and the key: for the second head, IPhLvl(4) becomes
    // DET.AO2.IPHLVL4. All I-phase cards of a head come before its S-phase cards.
    for (int l = 1; l <= kPhaseLevels; ++l) {
      if (Dic(Indexed("AO", c, "IPHLVL", l), ao->IPhLvl(l), iph, true, "%.3f", "[V] I-phase level") != 0) return -1;
    }
    for (int l = 1; l <= kPhaseLevels; ++l) {
      if (Dic(Indexed("AO", c, "SPHLVL", l), ao->SPhLvl(l), sph, true, "%.3f", "[V] S-phase level") != 0) return -1;
    }
  }
  return 0;
}
