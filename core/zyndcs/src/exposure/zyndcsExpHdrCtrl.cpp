// Controller-module cards of the exposure header: the block's driver, the
// dictionary rules, and the sequencer sections (integration time, mode
// flags, trigger, read-out window; SELEX interfaces). The other sections
// (basic modules, converters, camera heads, clock/bias modules) live in the
// files named in zyndcsExpHdrBlock.h.
#include "zyndcsExpHdrCtrl.h"

#include <cctype>
#include <cstdio>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsExpHdrBlock.h"
#include "zynb/zynbDIC.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"

namespace {

// Writes one header card per setting of the controller's modules. zyndcsExpHdrCtrl builds a
// zyndcsExpHdrBlock and calls its Run, which first stores the dictionary entries the sections
// share, then runs the sections in header order and stops at the first failure. A section reads a
// module's present values and adds them to h_, either directly or through zyndcsHdrDicCard, which
// picks the format and comment. Check turns a failed add into the server's error; cards added
// before it stay in the header.
constexpr size_t kMaxValueText = 127;

}  // namespace

// The group number sits inside the keyword: Key("SEQ", 2, "DIT") gives "DET.SEQ2.DIT".
std::string zyndcsExpHdrBlock::Key(const char* group, int n, const char* name) {
  return zynbFmt("DET.%s%d.%s", group, n, name);
}

// Adds a second number at the end: Indexed("ZYNII", 1, "AQGAIN", 2) gives "DET.ZYNII1.AQGAIN2".
std::string zyndcsExpHdrBlock::Indexed(const char* group, int n, const char* name, int i) {
  return zynbFmt("DET.%s%d.%s%d", group, n, name, i);
}

// Callers pass the generic keyword without a module number, so one entry serves all modules of a
// kind. The result may be null, which zyndcsHdrDicCard accepts.
const zynbPARAM* zyndcsExpHdrBlock::Look(const char* key) const { return s_.Dictionary().Lookup(key); }

int zyndcsExpHdrBlock::Check(int result) { return result == 0 ? 0 : s_.SetErr(h_.ErrText()); }

int zyndcsExpHdrBlock::Dic(const std::string& key, double value, const zynbPARAM* entry, bool useAlways,
                           const char* format, const std::string& comment, bool commentAlways) {
  // A card dropped by rule D also returns 0, so callers can't tell it from a written one and
  // simply go on.
  return Check(zyndcsHdrDicCard(h_, key, value, entry, useAlways, format, comment, commentAlways));
}

int zyndcsExpHdrBlock::Run() {
  // Section 1: the generic entries of the sections, once per call.
  realDit_ = Look("DET.SEQ.REALDIT");
  adcOffset_ = Look("DET.ADC.OFFSET");
  adcTemp_ = Look("DET.ADC.TEMP");
  // The short-circuit chain fixes the order of the cards and skips the later sections once one
  // fails, so the first error text is the one kept.
  if (Sequencers() != 0 || Selex() != 0 || BasicModules() != 0 || Converters() != 0 || CameraHeads() != 0) return -1;
  return s_.Exposure().extHeader ? ClockBiasExtended() : ClockBiasShort();
}

// Section 2.
int zyndcsExpHdrBlock::Sequencers() {
  for (int k = 1; k <= s_.NumSeq(); ++k) {
    zyndcsSEQ0* seq = s_.SeqFn(k - 1);
    if (seq == nullptr || seq->Fits() == 0) continue;
    double dit = seq->RealDit();
    // The time reported by the sequencer comes first; the DET.SEQ<k>.DIT parameter is only the
    // fallback when that time is zero or negative.
    if (dit > 0.0) {
      // Only sequencer 1 sets the exposure's own integration time, and only with a reported time,
      // not with the fallback parameter.
      if (k == 1) s_.Exposure().dit = dit;
    } else if (s_.ParamList() == nullptr || s_.ParamList()->ValDouble(Key("SEQ", k, "DIT").c_str(), dit) != 0) {
      dit = 0.0;
    }
    // With no positive time from either source the REALDIT card is left out, while the other cards
    // of the sequencer still follow.
    if (dit > 0.0 && Check(RealDit(k, dit)) != 0) return -1;
    const zyndcs_win_t& win = seq->Win();
    const int sync = seq->Sync();
    if (Check(h_.AddLogical(Key("SEQ", k, "CONT"), seq->Continuous(), "Continuous mode active")) != 0 ||
        Check(h_.AddLogical(Key("SEQ", k, "OPTIMIZE"), seq->Optimize(), "Instruction optimization")) != 0 ||
        Check(h_.AddLogical(Key("SEQ", k, "RUNCTRL"), seq->RunCtrlFlag(), "Run-control active")) != 0 ||
        Check(h_.AddLogical(Key("SEQ", k, "CVTEXT"), seq->CvtExtFlag(), "External convert active")) != 0 ||
        Check(h_.AddLogical(Key("SEQ", k, "SYNCEXT"), seq->SyncExtFlag(), "External SYNC-pulse")) != 0)
      return -1;
    // SYNC appears only in continuous mode with bit value 2 of sync clear: sync 0 or 1 gives a
    // card, 2 or 3 gives none.
    if (seq->Continuous() != 0 && (sync & 2) == 0 &&
        Check(h_.AddLogical(Key("SEQ", k, "SYNC"), sync, "Sequencer synchronized")) != 0)
      return -1;
    if (Check(h_.AddLogical(Key("SEQ", k, "TRIGGER"), seq->TriggerFlag(), "Trigger mode active")) != 0 ||
        Check(h_.Add(Key("SEQ", k, "TRIGMODE"), seq->TriggerModeValue(), "Trigger mode (0=direct,1=shutter)")) != 0 ||
        Check(h_.Add(Key("SEQ", k, "TIMEFAC"), seq->TimeFactorValue(), "Dwell-time factor")) != 0 ||
        Check(h_.Add(Key("SEQ", k, "TIMEADD"), seq->TimeAddValue(), "Dwell-time add value")) != 0 ||
        Check(h_.Add(Key("SEQ", k, "WIN.STRX"), win.strx, "Read-out window start-x")) != 0 ||
        Check(h_.Add(Key("SEQ", k, "WIN.STRY"), win.stry, "Read-out window start-y")) != 0 ||
        Check(h_.Add(Key("SEQ", k, "WIN.NX"), win.nx, "Read-out window NX")) != 0 ||
        Check(h_.Add(Key("SEQ", k, "WIN.NY"), win.ny, "Read-out window NY")) != 0 ||
        Check(h_.Add(Key("SEQ", k, "WIN.ROT"), win.rot, "[deg] Read-out window rotation")) != 0)
      return -1;
  }
  return 0;
}

// DET.SEQ<k>.REALDIT: the configured number of DIT decimals wins over
// the dictionary's format.
int zyndcsExpHdrBlock::RealDit(int k, double dit) {
  const std::string key = Key("SEQ", k, "REALDIT");
  const char* comment = "[s] Actual integration time";
  const int decimals = s_.SysCfg().ditDecimals;
  // Without a configured count of at least 1 the normal dictionary rule D applies, with seven
  // decimals as the default.
  if (decimals < 1) return zyndcsHdrDicCard(h_, key, dit, realDit_, false, "%.7f", comment);
  // The doubled percent sign leaves one in the result: 3 decimals give "%.3f", which prints 1.5 as
  // 1.500.
  const std::string format = zynbFmt("%%.%df", decimals);
  // Add takes the print format glued to the end of the key, as in "DET.SEQ1.REALDIT%.3f".
  if (realDit_ == nullptr) return h_.Add(key + format, dit, comment);
  // Configured decimals replace only the format; an entry not marked for headers still suppresses
  // the card.
  if (realDit_->HeaderAttr() == 0) return 0;
  return h_.AddFree(key, zynbStrCut(zynbFmt(format.c_str(), dit), kMaxValueText), realDit_->Comment());
}

// Section 3: the SELEX interface of every enabled sequencer of the
// controller (not the ASIC modules in the sequencer role). The settings
// follow only while the interface is on and the loaded program defines
// them; each logical card reads as the sequencer's own status keyword.
int zyndcsExpHdrBlock::Selex() {
  // The dereference relies on zyndcsExpHdrCtrl having returned early when there is no controller.
  const zyndcsCTRL& ctrl = *s_.Controller();
  struct Flag {
    const char* name;
    const char* comment;
  };
  // Each name is used twice, as the end of the card's keyword and as the end of the status keyword
  // asked of the sequencer.
  static constexpr Flag kFlags[] = {
      {"REFPIX", "Ref.-pixels enabled"}, {"EXTRST", "External reset"},    {"CBENA", "Ballast cap."},
      {"CBREFENA", "Ballast cap. (ref)"}, {"LSPENA", "LSP output enabled"}, {"CLAMP", "Clamp enabled"},
      {"WIN", "Window readout"},
  };
  for (int s = 1; s <= ctrl.seq.Count(); ++s) {
    // Modules of another class fail the cast and are skipped, but s still counts them, so the
    // keyword number stays the module's position in the list.
    auto* seq = dynamic_cast<zyndcsSEQ*>(ctrl.seq[s - 1]);
    if (seq == nullptr || seq->Fits() == 0) continue;
    // Written before the test below, so an interface that is off still shows its state.
    if (Check(h_.AddLogical(Key("SEQ", s, "SLX.ENA"), seq->SlxActive(), "SELEX interface enabled")) != 0) return -1;
    if (seq->SlxActive() == 0 || seq->SlxConfigured() == 0) continue;
    const int mode = seq->Slx().mode;
    const char* modeName = mode == 0 ? "ITR" : mode == 1 ? "ROLLING" : mode == 2 ? "RDRSTRD" : "UNKNOWN";
    if (Check(h_.Add(Key("SEQ", s, "SLX.MODE"), modeName, "SELEX readout mode")) != 0) return -1;
    for (const Flag& flag : kFlags) {
      std::string text;
      int found = 0;
      seq->SlxStatus(std::string("DET.SEQ.SLX.") + flag.name, 0, text, &found);
      const std::string key = Key("SEQ", s, "SLX.") + flag.name;
      // Only the exact text "T" gives a true card; a text left empty by the status call reads as
      // false.
      if (Check(h_.AddLogical(key, text == "T" ? 1 : 0, flag.comment)) != 0) return -1;
    }
  }
  return 0;
}

// Walks the text once: percent sign, flags, width, precision, conversion letter. "%.6f" and
// "%8.3E" pass; "%lf", "%.6f s" and "%d" fail. The check matters because the format comes from the
// dictionary and is handed to a printf-style call with one double.
bool zyndcsHdrFloatFormat(std::string_view format) {
  size_t i = 0;
  if (i >= format.size() || format[i] != '%') return false;
  ++i;
  while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
  // At most two digits are taken for width and for precision, so in "%123f" the 3 is left where
  // the letter should be and the format is refused.
  size_t digits = 0;
  while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])) != 0 && digits < 2) ++i, ++digits;
  if (i < format.size() && format[i] == '.') {
    ++i;
    digits = 0;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])) != 0 && digits < 2) ++i, ++digits;
  }
  // Exactly one character must remain. The length is tested first, so the index is in range even
  // when the text ends early, as in "%.6".
  return i + 1 == format.size() && std::string_view("eEfFgG").find(format[i]) != std::string_view::npos;
}

int zyndcsHdrDicCard(zynbFITS& header, const std::string& key, double value, const zynbPARAM* entry, bool useAlways,
                     const char* defaultFormat, const std::string& comment, bool commentAlways) {
  if (entry == nullptr) return header.Add(key + defaultFormat, value, comment);
  // Rule D drops an unmarked value and reports success; rule U skips this test.
  if (!useAlways && entry->HeaderAttr() == 0) return 0;
  const std::string format = zyndcsHdrFloatFormat(entry->Format()) ? entry->Format() : std::string(defaultFormat);
  // The cut bounds the card's value: 1e300 printed with "%.6f" would take 308 characters.
  const std::string text = zynbStrCut(zynbFmt(format.c_str(), value), kMaxValueText);
  return header.AddFree(key, text, commentAlways ? comment : entry->Comment());
}

int zyndcsExpHdrCtrl(zyndcsSRV& server, zynbFITS& header, int telemetry) {
  // Having no controller is no error: the block is simply absent.
  if (server.Controller() == nullptr) return 0;
  return zyndcsExpHdrBlock(server, header, telemetry).Run();
}
