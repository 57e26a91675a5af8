// Controller-module cards of the second-generation basic modules: the
// preamplifier supplies and AQ banks of the modules with an analog stage,
// and with the extended header the supply telemetry of every module.
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zyndcsExpHdrBlock.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"

// Section 4: enabled modules whose kind has the single-supply (bit 16) or
// the dual-supply (bit 17) analog stage.
int zyndcsExpHdrBlock::BasicModules() {
  const zyndcsCTRL& ctrl = *s_.Controller();
  // These entries are looked up once before the loop, since the generic keywords carry no module
  // number.
  const zynbPARAM* pa = Look("DET.ZYNII.PA");
  const zynbPARAM* paPos = Look("DET.ZYNII.PAPOS");
  const zynbPARAM* paNeg = Look("DET.ZYNII.PANEG");
  const zynbPARAM* aqGain = Look("DET.ZYNII.AQGAIN");
  const zynbPARAM* aqOffset = Look("DET.ZYNII.AQOFFSET");
  const zynbPARAM* aqFilter = Look("DET.ZYNII.AQFILTER");
  for (int m = 1; m <= ctrl.zyn2.Count(); ++m) {
    auto* mod = dynamic_cast<zyndcsZYN2*>(ctrl.zyn2[m - 1]);
    if (mod == nullptr || mod->Fits() == 0) continue;
    // The two bits are tested separately, so a kind with both set gets the PA card as well as the
    // PAPOS and PANEG cards.
    const bool single = (mod->ModKind() & zyndcsZYN2::kSingleSupply) != 0;
    const bool dual = (mod->ModKind() & zyndcsZYN2::kDualSupply) != 0;
    if (!single && !dual) continue;
    if (single && Dic(Key("ZYNII", m, "PA"), mod->Pa(), pa, false, "%.6f", "[V] Preamplifier supply") != 0) return -1;
    if (dual && (Dic(Key("ZYNII", m, "PAPOS"), mod->PaPos(), paPos, false, "%.6f", "[V] Preamplifier pos. supply") != 0 ||
                 Dic(Key("ZYNII", m, "PANEG"), mod->PaNeg(), paNeg, false, "%.6f", "[V] Preamplifier neg. supply") != 0))
      return -1;
    // The loop condition includes dual, so a module with only the single supply writes no offset
    // cards.
    for (int b = 1; b <= 2 && dual; ++b) {
      // Banks count from 1 in the keyword and from 0 in the array.
      if (Dic(Indexed("ZYNII", m, "AQOFFSET", b), mod->AqOffset()[static_cast<size_t>(b - 1)], aqOffset, false, "%.6f",
              "AQ bank offset") != 0)
        return -1;
    }
    for (int b = 1; b <= 2; ++b) {
      if (Dic(Indexed("ZYNII", m, "AQGAIN", b), mod->AqGain()[static_cast<size_t>(b - 1)], aqGain, false, "%.6f",
              "AQ bank gain") != 0)
        return -1;
    }
    // The default format is scientific: 150000 Hz is written as 1.500E+05.
    for (int b = 1; b <= 2; ++b) {
      if (Dic(Indexed("ZYNII", m, "AQFILTER", b), mod->AqFilter()[static_cast<size_t>(b - 1)], aqFilter, false, "%.3E",
              "[Hz] AQ bank filter") != 0)
        return -1;
    }
    for (int b = 1; b <= 2; ++b) {
      if (Check(h_.AddLogical(Indexed("ZYNII", m, "AQSHORT", b), mod->AqShort()[static_cast<size_t>(b - 1)],
                              "AQ bank short input")) != 0)
        return -1;
    }
    // Modules with neither stage were skipped above, so this branch is dual-supply only. A kind
    // with both bits takes the other branch and gets AQCANCEL, not AQCROSS and AQBYPASS.
    if (!single) {
      if (Check(h_.AddLogical(Key("ZYNII", m, "AQCROSS"), mod->AqCross(), "AQ bank cross mode")) != 0) return -1;
      for (int b = 1; b <= 2; ++b) {
        if (Check(h_.AddLogical(Indexed("ZYNII", m, "AQBYPASS", b), mod->AqBypass()[static_cast<size_t>(b - 1)],
                                "AQ bank bypass")) != 0)
          return -1;
      }
    } else {
      for (int b = 1; b <= 2; ++b) {
        if (Check(h_.AddLogical(Indexed("ZYNII", m, "AQCANCEL", b), mod->AqCancel()[static_cast<size_t>(b - 1)],
                                "AQ bank bias cancel")) != 0)
          return -1;
      }
    }
  }
  return 0;
}

// Every enabled module's supply telemetry, read now; channels without
// a name give no card.
int zyndcsExpHdrBlock::BasicModuleTelemetry() {
  const zyndcsCTRL& ctrl = *s_.Controller();
  const zynbPARAM* entry = Look("DET.ZYNII.TEL");
  for (int m = 1; m <= ctrl.zyn2.Count(); ++m) {
    auto* mod = dynamic_cast<zyndcsZYN2*>(ctrl.zyn2[m - 1]);
    if (mod == nullptr || mod->Fits() == 0) continue;
    // The snapshot must be taken before Tel() is read below. A module that fails ends the whole
    // block with its own error text, and later modules are not read.
    if (mod->Telemetry() != mod->Success()) return s_.SetErr(mod->ErrMsg());
    for (int t = 1; t <= zyndcsZYN2::kTel; ++t) {
      const zyndcs_zyn2_tel_t& channel = mod->Tel()[static_cast<size_t>(t - 1)];
      // Skipped channels keep their number: if only channels 1 and 3 have names, the cards are
      // TEL1 and TEL3.
      if (channel.name.empty()) continue;
      // A channel named "VDD" with unit "V" gives the comment "[V] VDD".
      const std::string comment =
          zynbStrCut(zynbFmt("[%s] %s", channel.unit.c_str(), channel.name.c_str()), zyndcsExpHdrBlock::kMaxTelComment);
      // The final true keeps this channel comment even when the dictionary has an entry, since one
      // generic entry can't describe each channel. Rule D may still drop the card.
      if (Dic(Indexed("ZYNII", m, "TEL", t), channel.value, entry, false, "%.6f", comment, true) != 0) return -1;
    }
  }
  return 0;
}
