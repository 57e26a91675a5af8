// The standard clock/bias board: DAC conversion, single voltage writes, the
// upload of the whole tables and the clearing of every DAC.
#include <algorithm>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbStr.h"

namespace {

// Turns voltages into DAC codes and back, writes them to the board and keeps the tables in step
// with what was written. The single-voltage calls convert with Volt2Reg or Reg2Volt and meet in
// SetEntry_, which checks the range, writes through DAC_ and records the result. VSetup runs the
// bias and clock tables through these calls, after the offsets, because the conversion of most
// channels depends on the offset codes. DacChan bypasses SetEntry_ and updates the entries on its
// channel itself, while Zero clears the DACs and the record of applied voltages.
constexpr const char* kCldcDacUnit = "core/zyndcs/src/zyndcsCLDC";

// These numbers go to Fail_ and BailOut to tell the failing steps apart.
constexpr int kCldcDacLineDacWrite = 234;
constexpr int kCldcDacLineSetupOff = 1016;
constexpr int kCldcDacLineSetupIlckOn = 1037;
constexpr int kCldcDacLineSetupIlckNone = 1046;
constexpr int kCldcDacLineSetupOffsetDC = 1055;
constexpr int kCldcDacLineSetupOffsetClk = 1060;
constexpr int kCldcDacLineSetupDCReg = 1088;
constexpr int kCldcDacLineSetupDC = 1097;
constexpr int kCldcDacLineSetupClkReg = 1124;
constexpr int kCldcDacLineSetupClk = 1133;
constexpr int kCldcDacLineSetupIlckOff = 1156;
constexpr int kCldcDacLineSetupOn = 1171;
constexpr int kCldcDacLineDCIndex = 1458;
constexpr int kCldcDacLineDCRange = 1480;
constexpr int kCldcDacLineDCWrite = 1491;
constexpr int kCldcDacLineDCAdjust = 1525;
constexpr int kCldcDacLineClkIndex = 1540;
constexpr int kCldcDacLineClkLevel = 1546;
constexpr int kCldcDacLineClkRange = 1571;
constexpr int kCldcDacLineClkWrite = 1582;
constexpr int kCldcDacLineClkAdjust = 1615;
constexpr int kCldcDacLineClkPair = 1630;
constexpr int kCldcDacLineRegDCIndex = 1644;
constexpr int kCldcDacLineRegDCRange = 1666;
constexpr int kCldcDacLineRegDCWrite = 1677;
constexpr int kCldcDacLineRegDCAdjust = 1711;
constexpr int kCldcDacLineRegClkIndex = 1725;
constexpr int kCldcDacLineRegClkLevel = 1731;
constexpr int kCldcDacLineRegClkRange = 1755;
constexpr int kCldcDacLineRegClkWrite = 1766;
constexpr int kCldcDacLineRegClkAdjust = 1800;
constexpr int kCldcDacLineZeroIlck = 1815;
constexpr int kCldcDacLineZeroClear = 1824;
constexpr int kCldcDacLineZeroDac2 = 1837;
constexpr int kCldcDacLineChanRange = 1343;
constexpr int kCldcDacLineChanWrite = 1402;
// DacChan indexes prog_ and listeners_ with nothing but this bound, so it must not exceed their
// size.
constexpr int kEngChannels = 64;  // DAC channels the engineering write reaches

// The 16-bit second DAC spans -5.1 V .. +11.284 V in 65536 steps.
constexpr double kDac2Span = 16.384;
// Stored as a positive number: it is added on the way to a code and subtracted on the way back.
constexpr double kDac2Low = 5.1;
// For 0 V, 5.1 times this factor is 20399.69, which rounds to code 20400.
constexpr double kDac2StepsPerVolt = 65535.0 / kDac2Span;  // 3999.93896484375

// The range check: a value that is not a number is outside every range.
bool InRange(double v, const zyndcs_dc_t& e) { return v >= e.minimum && v <= e.maximum; }

}  // namespace

// ---- conversion ----

int zyndcsCLDC::Code_(double steps, int max) {
  // Written as a negation so that NaN also ends here, before the cast to int, which is undefined
  // for it.
  if (!(steps > 0.0)) return 0;
  // Clamping before the cast keeps huge or infinite step counts from overflowing the int.
  if (steps >= max) return max;
  return static_cast<int>(zynbRound(steps));
}

// Conversion, word layout and register choice all ask here, so that they agree on which DAC a
// channel belongs to.
bool zyndcsCLDC::SecondDacChan_(int chan) const {
  return secondDac_ != 0 && (chan == 56 || chan == 57 || chan == 60 || chan == 61);
}

// The offset code is part of the conversion: after it changes, the same DAC code stands for
// another voltage.
int zyndcsCLDC::OffsetCode_(int chan) const { return chan < kOffsetClkChannels ? clkOffCode_ : dcOffCode_; }

// On return, volts holds what the rounded and clamped code produces, not what was asked for. The
// gain must not be zero except on second-DAC channels, which use neither gain, calibration nor
// offset.
int zyndcsCLDC::Volt2Reg(double* volts, int chan, double gain) {
  double v = *volts;
  int code = 0;
  if (SecondDacChan_(chan)) {
    code = Code_((v + kDac2Low) * kDac2StepsPerVolt, kMaxCode2);
    v = code * kDac2Span / kMaxCode2 - kDac2Low;
  } else {
    const bool varu = (ModKind() & kVaruFlag) != 0 && chan == kVaruChan;
    // The high-voltage channel has its own offset and gain in place of the calibration offset.
    const double x = varu ? (v + lbnlOff_) / (gain * lbnlGn_) : (v - Cal(chan)) / gain;
    const int off = OffsetCode_(chan);
    // The factor 1000 turns volts into the millivolts of cvg1_ and cvg2_. With gain 2, cvg1_ 1,
    // cvg2_ 2, offset code 1000 and no other offsets, 3 V gives x = 1.5 and code (1.5 + 2) * 1000
    // = 3500; the way back gives (3500 - 2000) / 1000 * 2 = 3 V.
    code = Code_((x - cvOff_ + off * cvg2_ / 1000.0) * 1000.0 / cvg1_, kMaxCode);
    // The produced voltage of the DAC path; the calibration offset is not
    // added back.
    v = ((code * cvg1_ - off * cvg2_) / 1000.0 + cvOff_) * gain;
    if (varu) v = v * lbnlGn_ - lbnlOff_;
  }
  *volts = v;
  Verbose(2, "zyndcsCLDC%d: DAC[%d] value = 0x%08x\n", Instance() + 1, chan, static_cast<unsigned>(code));
  return code;
}

// Unlike the voltage that Volt2Reg hands back, the result includes the channel's calibration
// offset.
double zyndcsCLDC::Reg2Volt(int code, int chan, double gain) {
  // The mask drops the sub-channel bits, so a full register word may be passed as well as a bare
  // code.
  if (SecondDacChan_(chan)) return (code & 0xFFFF) * kDac2Span / kMaxCode2 - kDac2Low;
  const bool varu = (ModKind() & kVaruFlag) != 0 && chan == kVaruChan;
  const double cal = varu ? 0.0 : Cal(chan);
  // cal / gain scaled back by the gain: written without the division, so
  // that a zero gain gives a number.
  double v = cvOff_ + cal + ((code & kMaxCode) * cvg1_ - OffsetCode_(chan) * cvg2_) * gain / 1000.0;
  if (varu) v = v * lbnlGn_ - lbnlOff_;
  return v;
}

// The code sits in the low bits and the address starts at bit 16. Channel 5 with code 0x1234 gives
// 0x51234; channel 57 on the second DAC has sub-channel 1, so code 0x8000 gives 0x18000.
int zyndcsCLDC::DacReg(int code, int chan) {
  if (SecondDacChan_(chan)) {
    const unsigned sub = chan == 56 ? 3u : chan == 57 ? 1u : chan == 60 ? 0u : 2u;
    return static_cast<int>((static_cast<unsigned>(code) & 0xFFFFu) | (sub << 16));
  }
  return static_cast<int>((static_cast<unsigned>(code) & 0x3FFFu) | (static_cast<unsigned>(chan) << 16));
}

int zyndcsCLDC::DAC_(int code, int chan) {
  const int word = DacReg(code, chan);
  if (Write1_(SecondDacChan_(chan) ? kRegDac2 : kRegDac, word) != Success())
    return BailOut(kCldcDacUnit, kCldcDacLineDacWrite);
  // Stamped only after a successful write, as Calibrate and Check measure the settling time from a
  // channel's last write.
  TimeStamp(chan);
  return Success();
}

// This version has nothing to adjust, but SetEntry_ calls it after a write to the board and passes
// on a failure.
int zyndcsCLDC::Adjust(int /*chan*/) { return Success(); }

// ---- single voltages ----

int zyndcsCLDC::CheckDCIdx_(int i, int line) {
  // The caller passes its own line number, so a shared check still reports which call was refused.
  if (i < 0 || i >= ndc_) return Fail_(kCldcDacUnit, zynbFmt("bias channel number out of range [0,%d]", ndc_ - 1), line);
  return Success();
}

int zyndcsCLDC::CheckClkIdx_(int i, int level, int line, int levelLine) {
  if (i < 0 || i >= nclk_) return Fail_(kCldcDacUnit, zynbFmt("clock channel number out of range [0,%d]", nclk_ - 1), line);
  if (level < 0 || level > 1) return Fail_(kCldcDacUnit, zynbFmt("clock level number out of range [0,%d]", 1), levelLine);
  return Success();
}

// The entry keeps the requested voltage, while w.out receives the one the code produces. When the
// board is not connected, only the entry changes, and a later VSetup can upload it.
int zyndcsCLDC::SetEntry_(const EntryWrite& w) {
  zyndcs_dc_t& e = w.entry;
  if (e.dacChan < 0) {
    // No DAC behind the entry: the value is only kept.
    e.value = w.value;
    e.dacReg = w.code;
    w.out = w.value;
    return Success();
  }
  // Checked before the write, so a refused voltage changes neither the DAC nor the entry. Entries
  // without a DAC have already returned and are not checked.
  if (w.check != 0 && !InRange(w.value, e)) {
    const std::string text =
        w.level < 0
            ? zynbFmt("bias voltage %s out of range [%.4f, %.4f]", e.name.c_str(), e.minimum, e.maximum)
            : zynbFmt("clock %d level %d out of range [%.4f, %.4f]", w.index + 1, w.level, e.minimum, e.maximum);
    return Fail_(kCldcDacUnit, text, w.lineRange);
  }
  const int chan = e.dacChan;
  const bool connected = Connected() != 0;
  if (connected) {
    if (DAC_(w.code, chan) != Success()) return BailOut(kCldcDacUnit, w.lineWrite);
    if (ChanOk_(chan)) {
      // The requested voltage is recorded, not the produced one, so the error that Calibrate
      // measures also contains the rounding to a DAC step.
      prog_[static_cast<size_t>(chan)] = w.value;
      zynbMOD* listener = listeners_[static_cast<size_t>(chan)];
      if (listener != nullptr) listener->CV(chan, w.value);
    }
    e.written = 1;
    w.out = w.produced;
  }
  // Reached only when the write succeeded or no board is connected; a failed write leaves the old
  // code and value in the entry.
  e.dacReg = w.code;
  e.value = w.value;
  if (connected && Adjust(chan) != Success()) return BailOut(kCldcDacUnit, w.lineAdjust);
  return Success();
}

int zyndcsCLDC::VoltageDC(int i, double v, int check) {
  if (CheckDCIdx_(i, kCldcDacLineDCIndex) != Success()) return Failure();
  zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
  double produced = v;
  const int code = Volt2Reg(&produced, e.dacChan, e.gain);
  // Level -1 marks a bias entry and selects the wording of the range error.
  return SetEntry_({e, (*dcOut_)[static_cast<size_t>(i)], i, -1, v, produced, code, check, kCldcDacLineDCRange,
                    kCldcDacLineDCWrite, kCldcDacLineDCAdjust});
}

int zyndcsCLDC::VoltageClk(int i, int level, double v, int check) {
  if (CheckClkIdx_(i, level, kCldcDacLineClkIndex, kCldcDacLineClkLevel) != Success()) return Failure();
  zyndcs_dc_t& e = (*clk_)[static_cast<size_t>(i)].level[static_cast<size_t>(level)];
  double produced = v;
  const int code = Volt2Reg(&produced, e.dacChan, e.gain);
  return SetEntry_({e, (*clkOut_)[static_cast<size_t>(i)][static_cast<size_t>(level)], i, level, v, produced, code,
                    check, kCldcDacLineClkRange, kCldcDacLineClkWrite, kCldcDacLineClkAdjust});
}

// The low level is written first; if the high level then fails, the new low level stays in place.
int zyndcsCLDC::VoltageClk(int i, zyndcs_clkv_t v, int check) {
  if (VoltageClk(i, 0, v.low, check) != Success()) return BailOut(kCldcDacUnit, kCldcDacLineClkPair);
  if (VoltageClk(i, 1, v.high, check) != Success()) return BailOut(kCldcDacUnit, kCldcDacLineClkPair);
  return Success();
}

// The code is sent as given, and the voltage computed from it serves as requested and produced
// value alike. The range check therefore applies to register writes too.
int zyndcsCLDC::VoltageRegDC(int i, int code, int check) {
  if (CheckDCIdx_(i, kCldcDacLineRegDCIndex) != Success()) return Failure();
  zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
  const double v = Reg2Volt(code, e.dacChan, e.gain);
  return SetEntry_({e, (*dcOut_)[static_cast<size_t>(i)], i, -1, v, v, code, check, kCldcDacLineRegDCRange,
                    kCldcDacLineRegDCWrite, kCldcDacLineRegDCAdjust});
}

int zyndcsCLDC::VoltageRegClk(int i, int level, int code, int check) {
  if (CheckClkIdx_(i, level, kCldcDacLineRegClkIndex, kCldcDacLineRegClkLevel) != Success()) return Failure();
  zyndcs_dc_t& e = (*clk_)[static_cast<size_t>(i)].level[static_cast<size_t>(level)];
  const double v = Reg2Volt(code, e.dacChan, e.gain);
  return SetEntry_({e, (*clkOut_)[static_cast<size_t>(i)][static_cast<size_t>(level)], i, level, v, v, code, check,
                    kCldcDacLineRegClkRange, kCldcDacLineRegClkWrite, kCldcDacLineRegClkAdjust});
}

// ---- one DAC channel ----

int zyndcsCLDC::DacChan(int chan, double volts) {
  if (chan < 0 || chan >= kEngChannels)
    return Fail_(kCldcDacUnit, zynbFmt("DAC channel number out of range [0,%d]", kEngChannels - 1),
                 kCldcDacLineChanRange);
  // The gain of the output the channel drives, else of the one it measures.
  const zyndcs_dc_t* drives = FirstOn_(chan, &zyndcs_dc_t::dacChan);
  const zyndcs_dc_t* source = drives != nullptr ? drives : FirstOn_(chan, &zyndcs_dc_t::telChan);
  // A channel that no entry names is converted with gain 1.
  const double gain = source != nullptr ? source->gain : 1.0;

  double produced = volts;
  const int code = Volt2Reg(&produced, chan, gain);
  // The write is attempted without asking Connected, and the entries' ranges are not applied to
  // this direct access.
  if (DAC_(code, chan) != Success()) return BailOut(kCldcDacUnit, kCldcDacLineChanWrite);
  const size_t slot = static_cast<size_t>(chan);
  // Here the produced voltage is recorded, whereas SetEntry_ records the requested one.
  prog_[slot] = produced;
  if (listeners_[slot] != nullptr) listeners_[slot]->CV(chan, produced);

  // Several entries may share the channel, so each one driven by it takes the new voltage, even if
  // the gain came from another entry.
  const auto take = [&](zyndcs_dc_t& e, double& out) {
    if (e.dacChan != chan) return;
    e.value = produced;
    e.dacReg = code;
    e.written = 1;
    out = produced;
  };
  for (int j = 0; j < ndc_; ++j) take((*dc_)[static_cast<size_t>(j)], (*dcOut_)[static_cast<size_t>(j)]);
  for (int c = 0; c < nclk_; ++c) {
    for (int l = 0; l < 2; ++l)
      take((*clk_)[static_cast<size_t>(c)].level[static_cast<size_t>(l)],
           (*clkOut_)[static_cast<size_t>(c)][static_cast<size_t>(l)]);
  }

  // Either half of a pair changes the difference: with 1.5 V on channel 60 and -0.5 V on channel
  // 61, preamp_ becomes 2.0 V.
  if (chan == 60 || chan == 61) preamp_ = prog_[60] - prog_[61];
  if (chan == 62 || chan == 63) diode_ = prog_[62] - prog_[63];
  return Success();
}

// ---- the whole tables ----

int zyndcsCLDC::VSetup(int mode) {
  const bool ilckBoard = BoardType() == 1 || BoardType() == 3;
  // Refused before anything is written, also before the outputs are
  // switched off for the upload.
  if (ilckActive_ != 0 && ilckBoard && !IlckCapable())
    return Fail_(kCldcDacUnit, "voltage setup rejected - interlock not supported", kCldcDacLineSetupIlckNone);

  // The outputs are cycled only if they were on, autoCtrl_ is set and the caller did not pass mode
  // 0.
  const bool reswitch = OutputEnabled() != 0 && autoCtrl_ != 0 && mode != 0;
  if (reswitch && OutputDisable() != Success()) return BailOut(kCldcDacUnit, kCldcDacLineSetupOff);

  // The interlock is switched on before the first voltage goes out. ctrlCopy_ takes the new word
  // only after the write succeeded, so that it keeps matching the register.
  if (ilckActive_ != 0 && ilckBoard) {
    const int word = ctrlCopy_ | kCtrlIlck;
    if (Write1_(kRegCtrl, word) != Success()) return BailOut(kCldcDacUnit, kCldcDacLineSetupIlckOn);
    ctrlCopy_ = word;
    ilck_ = 1;
    Verbose(0, "zyndcsCLDC%d: interlock enabled\n", Instance() + 1);
  }

  Verbose(0, "zyndcsCLDC%d: uploading voltage setup\n", Instance() + 1);
  // The offsets come first because the codes of the voltages below are computed from them.
  if (OffsetDC(dcOffSet_) != Success()) return BailOut(kCldcDacUnit, kCldcDacLineSetupOffsetDC);
  if (OffsetClk(clkOffSet_) != Success()) return BailOut(kCldcDacUnit, kCldcDacLineSetupOffsetClk);

  // Cleared up front so that, after an upload that stops halfway, the flags show which entries
  // were written.
  for (int j = 0; j < ndc_; ++j) (*dc_)[static_cast<size_t>(j)].written = 0;
  for (int c = 0; c < nclk_; ++c) {
    for (zyndcs_dc_t& e : (*clk_)[static_cast<size_t>(c)].level) e.written = 0;
  }

  for (int j = 0; j < ndc_; ++j) {
    const int i = dcOrder_[static_cast<size_t>(j)];
    // An order entry outside the table goes to the write, which names it.
    const bool inTable = i >= 0 && i < ndc_;
    if (inTable && (*dc_)[static_cast<size_t>(i)].dacChan < 0) continue;
    // An entry set by register code is sent as that code again, not recomputed from its voltage.
    const bool raw = inTable && (*dc_)[static_cast<size_t>(i)].rawReg != 0;
    const int result = raw ? VoltageRegDC(i, (*dc_)[static_cast<size_t>(i)].dacReg, 1)
                           : VoltageDC(i, inTable ? (*dc_)[static_cast<size_t>(i)].value : 0.0, 1);
    if (result != Success()) {
      // The text is fetched before Fail_ reports the extended one. Numbers in it count from 1, so
      // index 4 appears as DC5.
      std::string text = ErrText();
      zynbStrPut(text, zynbFmt("DC%d setup error - ", i + 1));
      return Fail_(kCldcDacUnit, text, raw ? kCldcDacLineSetupDCReg : kCldcDacLineSetupDC);
    }
  }

  for (int j = 0; j < nclk_; ++j) {
    // The upload order comes from clkOrder_; within a clock, level 0 goes before level 1.
    const int c = clkOrder_[static_cast<size_t>(j)];
    const bool inTable = c >= 0 && c < nclk_;
    for (int l = 0; l < 2; ++l) {
      const zyndcs_dc_t* e = inTable ? &(*clk_)[static_cast<size_t>(c)].level[static_cast<size_t>(l)] : nullptr;
      if (e != nullptr && e->dacChan < 0) continue;
      const bool raw = e != nullptr && e->rawReg != 0;
      const int result = raw ? VoltageRegClk(c, l, e->dacReg, 1) : VoltageClk(c, l, e != nullptr ? e->value : 0.0, 1);
      if (result != Success()) {
        std::string text = ErrText();
        zynbStrPut(text, zynbFmt("CLK%d-LVL%d setup error - ", c + 1, l));
        return Fail_(kCldcDacUnit, text, raw ? kCldcDacLineSetupClkReg : kCldcDacLineSetupClk);
      }
    }
  }

  // The interlock is released only after the whole upload succeeded, and only on a board that has
  // one.
  if (ilckActive_ == 0 && IlckCapable()) {
    const int word = ctrlCopy_ & ~kCtrlIlck;
    if (Write1_(kRegCtrl, word) != Success()) return BailOut(kCldcDacUnit, kCldcDacLineSetupIlckOff);
    ctrlCopy_ = word;
    ilck_ = 0;
    Verbose(0, "zyndcsCLDC%d: interlock disabled\n", Instance() + 1);
  }

  // An earlier failure returns before this point, so outputs switched off for the upload stay off
  // when the tables are only partly written.
  if (reswitch && OutputEnable() != Success()) return BailOut(kCldcDacUnit, kCldcDacLineSetupOn);
  return Success();
}

int zyndcsCLDC::Zero() {
  // Either a currently active interlock or a configured one is enough to refuse the command.
  if (ilckActive_ != 0 || ilckCfg_ != 0)
    return Fail_(kCldcDacUnit, "command rejected - interlock is enabled", kCldcDacLineZeroIlck);
  // The clear bit is not stored in ctrlCopy_, so later control writes do not repeat the clearing.
  if (Write1_(kRegCtrl, ctrlCopy_ | kCtrlClearDacs) != Success()) return BailOut(kCldcDacUnit, kCldcDacLineZeroClear);
  if (secondDac_ != 0) {
    for (int sub = 0; sub < 4; ++sub) {
      // The words 0x00000, 0x10000, 0x20000 and 0x30000 carry code 0 to the four sub-channels, in
      // the layout of DacReg.
      if (Write1_(kRegDac2, sub << 16) != Success()) return BailOut(kCldcDacUnit, kCldcDacLineZeroDac2);
    }
  }
  voltChanged_ = 1;
  // Only the record of applied voltages is reset. The table entries keep their values, so a later
  // VSetup brings the voltages back.
  std::fill(prog_.begin(), prog_.end(), 0.0);
  for (int c = 0; c < nclk_; ++c) (*clkOut_)[static_cast<size_t>(c)] = {0.0, 0.0};
  for (int j = 0; j < ndc_; ++j) (*dcOut_)[static_cast<size_t>(j)] = 0.0;
  appliedClkOff_ = appliedDcOff_ = 0.0;
  // Conversions count with no offset until the offsets are applied again, as VSetup does before
  // its first voltage.
  clkOffCode_ = dcOffCode_ = 0;
  return Success();
}
