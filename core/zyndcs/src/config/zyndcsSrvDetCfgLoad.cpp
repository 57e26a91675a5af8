// The detector configuration file loader (zyndcsSRV::LoadDetCfg): the two
// passes over the DET.* keywords, the value readers and the detector,
// hardware-reference, chip, read-mode, sequencer, acquisition and clock/bias
// keywords. The converter, basic-module, DADI and AO keywords are in
// zyndcsSrvDetCfgLoadMods.cpp.
//
// Pass 1 applies every keyword group in file order and registers the read
// modes (any READid keyword). The chip keywords build a private chip table:
// after pass 1, chip 1 (with the index-free chip keywords) is the template
// that every other chip the file mentions starts from, and pass 2 applies
// the indexed chip keywords again over it. Pass 2 also resolves the default
// read mode and fills the read modes, whose ids are all known by then.
// Chips the file never mentions are copies of chip 1 placed one column
// further each, or, without chip 1, keep their entry of the record.
//
// Messages name the file and the line (from 1): "<file>: <reason> - line
// <n>"; the first bad line stops the load.
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "zyndcsSrvDetCfgLoadKit.h"
#include "zyndcsCfgValue.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

constexpr int kMaxNameParts = 3;  // a keyword has at most three name parts

}  // namespace

// Fills the caller's record for the system this server describes through DetSystem_(). The record
// and the name are checked first, so a call without them ends before that description is asked
// for.
int zyndcsSRV::LoadDetCfg(zyndcs_detcfg_t* cfg, const char* file) {
  if (cfg == nullptr) return SetErr("no detector configuration record");
  if (file == nullptr || *file == '\0') return SetErr("no detector configuration file");
  return LoadDetCfgIn(DetSystem_(), cfg, file);
}

// Loads against whatever system description it is given, which supplies the module counts, the
// sequencer groups and the reference record. The keywords are written into cfg while the file is
// being read, so a failed load leaves it half changed; DetCfg_ therefore passes a working copy.
int zyndcsSRV::LoadDetCfgIn(const DetSystem& system, zyndcs_detcfg_t* cfg, const char* file) {
  if (cfg == nullptr) return SetErr("no detector configuration record");
  if (file == nullptr || *file == '\0') return SetErr("no detector configuration file");
  if (system.cfg == nullptr) return SetErr("no system configuration record");
  zyndcsDetCfgLoader loader(*this, system, *cfg, file);
  return loader.Run();
}

// ---- keywords ----

const std::string& zyndcsDetCfgLoader::key_t::Word(size_t k) const {
  // A missing part reads as an empty word, so callers may compare Word(1) or Word(2) without
  // looking at the size first. The string is static because a reference to it is returned.
  static const std::string kNone;
  return k < words.size() ? words[k] : kNone;
}

// Real indexes start at 1, so 0 can stand for "no index" as well as for "no such part". The index
// helpers below turn it into the first entry.
int zyndcsDetCfgLoader::key_t::Index(size_t k) const { return k < indexes.size() ? indexes[k] : 0; }

// Breaks a name into parallel lists: DEV1.BOARD2.TYPE gives the words DEV, BOARD, TYPE and the
// indexes 1, 2, 0. The key keeps a pointer to the parameter, so the list must outlive the keys.
int zyndcsDetCfgLoader::Split(const zynbPARAM& param, key_t& key) {
  key.param = &param;
  // Set before the split, because Fail takes the line number from key_ and the split itself may
  // fail.
  key_ = &key;
  std::string error;
  if (zynbKeySplit(param.Name(), key.words, key.indexes, error) != 0) return Fail("parse error", error);
  if (key.words.size() > static_cast<size_t>(kMaxNameParts))
    return Fail("parse error", zynbFmt("more than %d name parts in <%s>", kMaxNameParts, param.Name().c_str()));
  return 0;
}

// ---- messages ----

// The file's path gives way before the reason and the line: a caller puts
// its prefix in front and the whole is fitted anew (zynbErrHeld).
int zyndcsDetCfgLoader::Fail(const char* reason) {
  // Mark() counts lines from 0, the messages from 1. The line goes in as the second argument, the
  // part that is kept when the text has to be shortened.
  return srv_.SetErr(zynbErrHeld::Fitted(zynbErrText().QuoteFile(file_).Say(": ").Say(reason),
                                         zynbErrLine(key_->param->Mark() + 1)));
}

int zyndcsDetCfgLoader::Fail(const char* reason, const std::string& detail) {
  // With a detail, the line number stands in the middle and the quoted detail comes last, so the
  // held part stays empty.
  const zynbErrText text = zynbErrText()
                               .QuoteFile(file_)
                               .Say(": ")
                               .Say(reason)
                               .Say(zynbFmt(" - line %d - ", key_->param->Mark() + 1))
                               .Quote(detail);
  return srv_.SetErr(zynbErrHeld::Fitted(text, zynbErrText()));
}

// For values that can be read but are not allowed. Parameter names are held without their DET.
// prefix, which is put back so that the message shows the keyword as the file has it.
int zyndcsDetCfgLoader::InvalidValue() {
  return srv_.SetErr(zynbErrHeld::Fitted(
      zynbErrText().QuoteFile(file_).Say(": invalid value for ").Quote("DET." + key_->param->Name()),
      zynbErrLine(key_->param->Mark() + 1)));
}

// ---- values ----

int zyndcsDetCfgLoader::Value(std::string& out) {
  // The readers below all fetch their text here, so a value that zyndcsCfgValue refuses is
  // reported the same way whatever type was expected.
  std::string value = key_->param->Get();
  std::string error;
  if (zyndcsCfgValue(std::move(value), out, error) == 0) return 0;
  return Fail("parse error", error);
}

int zyndcsDetCfgLoader::Text(std::string& out, size_t max) {
  std::string value;
  if (Value(value) != 0) return -1;
  // Longer text is cut to max without an error, which suits descriptive fields. Where a shortened
  // value would mean something else, use Name, which refuses it.
  out = zynbStrCut(value, max);
  return 0;
}

int zyndcsDetCfgLoader::Name(std::string& out, size_t max, const char* what) {
  std::string value;
  if (Value(value) != 0) return -1;
  // Checked before out is written, so a refused value leaves the field as it was.
  if (value.size() > max)
    return Fail(zynbFmt("%s is too long (%zu characters, at most %zu)", what, value.size(), max).c_str());
  out = value;
  return 0;
}

int zyndcsDetCfgLoader::Bool(int& out) {
  std::string value;
  if (Value(value) != 0) return -1;
  // Only the capital letters T and F count; "t", "1" or an empty value stop the load.
  if (value == "T") out = 1;
  else if (value == "F") out = 0;
  else return Fail("value must be T or F");
  return 0;
}

int zyndcsDetCfgLoader::Int(int& out) {
  std::string value;
  if (Value(value) != 0) return -1;
  // KeyVal reports success with a nonzero result, the reverse of the 0 for success used by the
  // loader's own methods.
  return zynbCMD_SRV::KeyVal(value, &out) != 0 ? 0 : ParseError();
}

int zyndcsDetCfgLoader::Double(double& out) {
  std::string value;
  if (Value(value) != 0) return -1;
  return zynbCMD_SRV::KeyVal(value, &out) != 0 ? 0 : ParseError();
}

// Both bounds are allowed values. The number is read into a local first, so a field keeps its
// earlier value when the text is no number or lies out of range.
int zyndcsDetCfgLoader::IntIn(int& out, int min, int max) {
  int number = 0;
  if (Int(number) != 0) return -1;
  if (number < min || number > max) return InvalidValue();
  out = number;
  return 0;
}

int zyndcsDetCfgLoader::IntMin(int& out, int min) {
  int number = 0;
  if (Int(number) != 0) return -1;
  if (number < min) return InvalidValue();
  out = number;
  return 0;
}

int zyndcsDetCfgLoader::DoubleMin(double& out, double min) {
  double number = 0.0;
  if (Double(number) != 0) return -1;
  // Written as a negated >= so that a NaN is refused too; number < min would be false for it and
  // let it pass.
  if (!(number >= min)) return InvalidValue();
  out = number;
  return 0;
}

int zyndcsDetCfgLoader::Rounded(double& out, int perUnit) {
  double number = 0.0;
  if (Double(number) != 0) return -1;
  // Rounds to the nearest 1/perUnit, halves away from zero. With perUnit 1000, 1.23456 becomes
  // 1234.56, then 1235, then 1.235.
  out = std::round(number * perUnit) / perUnit;
  return 0;
}

// Takes T or F as well as the numbers 1 and 0. The result of KeyVal is tested before the number,
// so the range test applies only to a number that was really read.
int zyndcsDetCfgLoader::BoolOrBit(int& out) {
  std::string value;
  if (Value(value) != 0) return -1;
  int number = 0;
  if (value == "T") number = 1;
  else if (value == "F") number = 0;
  else if (zynbCMD_SRV::KeyVal(value, &number) == 0 || number < 0 || number > 1) return InvalidValue();
  out = number;
  return 0;
}

// ---- indexes ----

int zyndcsDetCfgLoader::Module(int count, const char* reason, int& entry) {
  const int index = key_->Index(0);
  // A keyword without index means the first module. Comparing the entry instead of the index also
  // catches a system without such modules: with count 0, entry 0 is already refused. With count 2,
  // index 2 gives entry 1 and index 3 fails.
  entry = index < 1 ? 0 : index - 1;
  if (entry >= count) return Fail(reason);
  return 0;
}

int zyndcsDetCfgLoader::Sub(int index, int max, const char* reason, int& entry) {
  // Here max is the highest index allowed, not a count compared with the entry. Index 0 again
  // falls on the first entry, and entry is not written when the index is refused.
  if (index > max) return Fail(reason);
  entry = index < 1 ? 0 : index - 1;
  return 0;
}

// ---- detector keywords ----

// Sets `taken` when `name` is a detector keyword. READ.DEFAULT is taken
// but resolved in pass 2.
int zyndcsDetCfgLoader::Detector(const std::string& name, int& taken) {
  // Names are compared whole, so a keyword with an index in it is not taken here. Because taken is
  // set before the value is read, the caller must look at the result first and at taken
  // afterwards.
  taken = 1;
  if (name == "DSUP") return FileName(cfg_.dsup, zyndcs_detcfg_t::kMaxFileName);
  if (name == "NAME") return Text(cfg_.name, zyndcs_detcfg_t::kMaxText);
  if (name == "ID") return Text(cfg_.id, zyndcs_detcfg_t::kMaxText);
  if (name == "CHIPS") return IntIn(cfg_.numChip, 0, zyndcs_detcfg_t::kMaxChip);
  if (name == "OUTPUTS") return IntMin(cfg_.outputs, 0);
  if (name == "WIN.STRX") return IntMin(cfg_.win.strx, 1);
  if (name == "WIN.STRY") return IntMin(cfg_.win.stry, 1);
  if (name == "WIN.NX") return IntMin(cfg_.win.nx, 0);
  if (name == "WIN.NY") return IntMin(cfg_.win.ny, 0);
  // Has to be claimed here: in the READ group it would reach RegisterReadMode with index 0 and be
  // refused as an invalid read mode.
  if (name == "READ.DEFAULT") return 0;
  taken = 0;
  return 0;
}

int zyndcsDetCfgLoader::ReadDefault() {
  int id = 0;
  if (Int(id) != 0) return -1;
  // The id when a read mode has it, else the first read mode's (0 without).
  for (int i = 0; i < cfg_.numReadMode; ++i)
    if (cfg_.readMode[static_cast<size_t>(i)].id == id) {
      cfg_.defReadMode = id;
      return 0;
    }
  // An unknown id is not an error. With read modes 3 and 5 in the file, in that order, a default
  // of 4 becomes 3.
  cfg_.defReadMode = cfg_.numReadMode > 0 ? cfg_.readMode[0].id : 0;
  return 0;
}

// ---- hardware reference: DEVi.BOARDj.TYPE / REV / SERNO ----

int zyndcsDetCfgLoader::Dev() {
  // Keywords of the DEV group with another shape are skipped without a message.
  if (key_->Size() != 3 || key_->Word(1) != "BOARD") return 0;
  const int dev = key_->Index(0);
  const int board = key_->Index(1);
  // The reference record has room for these many devices and boards.
  if (dev > zyndcs_refsys_t::kMaxDev)
    return srv_.Err("device number out of range [1, %d]", zyndcs_refsys_t::kMaxDev);
  if (board > zyndcs_refdev_t::kMaxBoards)
    return srv_.Err("board number out of range [1, %d]", zyndcs_refdev_t::kMaxBoards);
  // This goes into the system configuration's reference record and not into the working copy.
  // Dropping the copy does not undo it, which is why DetCfg_ saves the record beforehand and
  // restores it on failure.
  zyndcs_refboard_t& entry = sys_.cfg->ref.dev[static_cast<size_t>(dev < 1 ? 0 : dev - 1)]
                                 .board[static_cast<size_t>(board < 1 ? 0 : board - 1)];
  std::string text;
  if (key_->Is(2, "TYPE")) {
    if (Text(text, zyndcs_refboard_t::kMaxType) != 0) return -1;
    entry.type.Set(text);
  } else if (key_->Is(2, "REV")) {
    if (Text(text, zyndcs_refboard_t::kMaxRev) != 0) return -1;
    entry.rev.Set(text);
  } else if (key_->Is(2, "SERNO")) {
    if (Text(text, zyndcs_refboard_t::kMaxSerNo) != 0) return -1;
    entry.serno.Set(text);
  }
  return 0;
}

// ---- chips ----

int zyndcsDetCfgLoader::ChipEntry(int& entry) {
  const int index = key_->Index(0);
  if (index > zyndcs_detcfg_t::kMaxChip)
    return srv_.Err("%s: chip index out of range [1, %d] - line %d", file_.c_str(), zyndcs_detcfg_t::kMaxChip,
                    key_->param->Mark() + 1);
  // Remembers that the file numbers its chips. CHIP.NX and CHIP1.NX both land in entry 0, but only
  // the second sets this flag.
  if (index >= 1) cfg_.chipsIndexed = 1;
  entry = index < 1 ? 0 : index - 1;
  return 0;
}

// Runs in both passes for an indexed keyword, so it must only set fields from the value and never
// add to what is there. Unknown words are ignored.
int zyndcsDetCfgLoader::Chip(zyndcs_chip_t& chip) {
  const std::string& word = key_->Word(1);
  if (word == "OUT" && key_->Is(2, "GAIN") && key_->Size() == 3) {
    const int output = key_->Index(1);
    if (output < 1) return 0;  // an output gain without output number is ignored
    if (output > zyndcs_chip_t::kMaxOut) return Fail("output index out of range [1, 64]");
    // Outputs are numbered from 1: OUT3.GAIN goes into slot 2.
    return Double(chip.outGain[static_cast<size_t>(output - 1)]);
  }
  // From here on a keyword has exactly two parts and no index on the second; anything else is
  // skipped.
  if (key_->Size() != 2 || key_->Index(1) != 0) return 0;

  if (word == "NAME") return Text(chip.name, zyndcs_chip_t::kMaxText);
  if (word == "ID") return Text(chip.id, zyndcs_chip_t::kMaxText);
  if (word == "TYPE") return Text(chip.type, zyndcs_chip_t::kMaxText);
  if (word == "DATE") return Text(chip.date, zyndcs_chip_t::kMaxDate);
  if (word == "LIVE") return Bool(chip.live);
  if (word == "PXSPACE") return DoubleMin(chip.pxSpace, 0.0);
  if (word == "GAIN") return Double(chip.gain);
  if (word == "RON") return DoubleMin(chip.ron, 0.0);
  if (word == "PSZX") return DoubleMin(chip.pszx, 0.0);
  if (word == "PSZY") return DoubleMin(chip.pszy, 0.0);
  if (word == "XGAP") return DoubleMin(chip.xgap, 0.0);
  if (word == "YGAP") return DoubleMin(chip.ygap, 0.0);
  if (word == "RGAP") return Double(chip.rgap);
  if (word == "ROTANGLE") return IntMin(chip.rotAngle, 0);
  if (word == "X") return IntMin(chip.x, 0);
  if (word == "Y") return IntMin(chip.y, 0);
  // The chip record holds the gains of at most 64 outputs.
  if (word == "OUTPUTS") return IntIn(chip.outputs, 0, zyndcs_chip_t::kMaxOut);
  if (word == "NX") return IntMin(chip.nx, 0);
  if (word == "NY") return IntMin(chip.ny, 0);
  if (word == "INDEX") return Int(chip.index);
  if (word == "PIXCHANN") return Int(chip.pixChann);
  // 0 is allowed beside the module numbers and ties the chip to no particular module. Finish gives
  // the same 0 to chips the file does not mention.
  if (word == "ACQIDX") return IntIn(chip.acqIdx, 0, sys_.numAcq);
  if (word == "ADJUSTX") return IntMin(chip.adjustX, 1);
  if (word == "ADJUSTY") return IntMin(chip.adjustY, 1);
  if (word == "ADJUST") {
    std::string mode;
    if (Value(mode) != 0) return -1;
    // Compared in lower case, so "Free" and "CENTER" are accepted too.
    mode = zynbStrLower(mode);
    if (mode == "free") chip.adjust = 0;
    else if (mode == "center") chip.adjust = 1;
    else return Fail("invalid adjustment mode");
  }
  return 0;
}

// ---- read modes: READid.key ----

int zyndcsDetCfgLoader::RegisterReadMode() {
  const int id = key_->Index(0);
  // Ids are free numbers from 1, not positions: the place in the list follows the first mention in
  // the file.
  if (id < 1) return Fail("invalid read-mode index");
  for (int i = 0; i < cfg_.numReadMode; ++i)
    if (cfg_.readMode[static_cast<size_t>(i)].id == id) return 0;
  if (cfg_.numReadMode >= zyndcs_detcfg_t::kMaxReadMode)
    return srv_.Err("too many read-modes (max. %d)", zyndcs_detcfg_t::kMaxReadMode);
  zyndcs_readmode_t& mode = cfg_.readMode[static_cast<size_t>(cfg_.numReadMode++)];
  // The slot may still hold a mode of an earlier configuration, since lowering numReadMode does
  // not clear the entries.
  mode = zyndcs_readmode_t{};
  mode.id = id;
  return 0;
}

int zyndcsDetCfgLoader::ReadModeKey() {
  const int id = key_->Index(0);
  zyndcs_readmode_t* mode = nullptr;
  // Registration skips an id that is already listed, so the search is by id and not by position.
  for (int i = 0; i < cfg_.numReadMode; ++i)
    if (cfg_.readMode[static_cast<size_t>(i)].id == id) mode = &cfg_.readMode[static_cast<size_t>(i)];
  if (mode == nullptr)
    return srv_.Err("%s: invalid read-mode id (%d)- line %d", file_.c_str(), id, key_->param->Mark() + 1);
  if (key_->Size() != 2) return 0;

  const std::string& word = key_->Word(1);
  const int index = key_->Index(1);
  if (word == "SEQ") {
    // The second test is needed for a keyword without index: with no sequencers, 0 > 0 is false
    // and entry 0 would be accepted.
    if (index > sys_.numSeq || sys_.numSeq < 1) return Fail("invalid sequencer module index");
    const int entry = index < 1 ? 0 : index - 1;
    std::string file;
    if (FileName(file, zyndcs_readmode_t::kMaxText) != 0) return -1;
    mode->seqFile[static_cast<size_t>(entry)] = file;
    // Sequencers of one group run the same program.
    const zyndcs_syscfg_t& sys = *sys_.cfg;
    // With sequencers 1 and 3 in one group, READ2.SEQ1 fills the entries of both, and a READ2.SEQ3
    // further down replaces both. The last keyword in the file decides for the group.
    const std::string& group = sys.seq[static_cast<size_t>(entry)].group;
    // An empty group means the sequencer stands alone; without this test all ungrouped sequencers
    // would count as one group.
    if (!group.empty())
      for (int s = 0; s < sys_.numSeq && s < zyndcs_readmode_t::kMaxSeq; ++s)
        if (s != entry && sys.seq[static_cast<size_t>(s)].group == group) mode->seqFile[static_cast<size_t>(s)] = file;
    return 0;
  }
  if (word == "ACQ") {
    if (index > sys_.numAcq || sys_.numAcq < 1) return Fail("invalid acquisition module index");
    // Refused rather than cut when too long, because DetCfgDefaultReadMode_ hands the text to the
    // module as its process command, and a shortened command would be a different one.
    return Name(mode->acqText[static_cast<size_t>(index < 1 ? 0 : index - 1)], zyndcs_readmode_t::kMaxText,
                "process command");
  }
  if (index != 0) return 0;
  if (word == "NAME") {
    std::string name;
    if (Value(name) != 0) return -1;
    // Blanks and tabs become underscores, so that the name stays one word: "LOW NOISE" is kept as
    // "LOW_NOISE".
    for (char& c : name)
      if (c == ' ' || c == '\t') c = '_';
    mode->name = zynbStrCut(name, zyndcs_readmode_t::kMaxName);
    return 0;
  }
  if (word == "DESC") return Text(mode->desc, zyndcs_readmode_t::kMaxText);
  if (word == "DSUP") return FileName(mode->dsup, zyndcs_readmode_t::kMaxText);
  return 0;
}

// ---- sequencers, acquisition modules, clock/bias boards ----

int zyndcsDetCfgLoader::Seq() {
  int entry = 0;
  // The module index is checked before the rest of the keyword, so a number beyond the system's
  // sequencers stops the load even when the word after it is unknown.
  if (Module(sys_.numSeq, "invalid sequencer module index", entry) != 0) return -1;
  zyndcs_detseq_t& seq = cfg_.seq[static_cast<size_t>(entry)];
  if (key_->Size() != 2 || key_->Index(1) != 0) return 0;
  const std::string& word = key_->Word(1);
  if (word == "CLKFILE") return FileName(seq.clkFile, zyndcs_detcfg_t::kMaxFileName);
  if (word == "TIMEFAC") return IntIn(seq.timeFac, 1, 65535);
  if (word == "TIMEADD") return IntIn(seq.timeAdd, -65535, 65535);
  if (word == "CONT") return Bool(seq.cont);
  if (word == "RUNCTRL") return Bool(seq.runCtrl);
  if (word == "CVTEXT") return Bool(seq.cvtExt);
  if (word == "SYNCEXT") return Bool(seq.syncExt);
  if (word == "AUTOSTOP") return Bool(seq.autoStop);
  return 0;
}

int zyndcsDetCfgLoader::Acq() {
  int entry = 0;
  if (Module(sys_.numAcq, "invalid acquisition module index", entry) != 0) return -1;
  const auto k = static_cast<size_t>(entry);
  // DetCfgApplyAcq_ treats a module as split once the product of both values reaches 2: 1 x 2 is
  // split, while 1 x 1 or a 0 is not.
  if (key_->Size() == 2 && key_->Is(1, "SPLITX")) return IntIn(cfg_.splitX[k], 0, zyndcs_detcfg_t::kMaxSplit);
  if (key_->Size() == 2 && key_->Is(1, "SPLITY")) return IntIn(cfg_.splitY[k], 0, zyndcs_detcfg_t::kMaxSplit);
  if (key_->Size() != 3 || !key_->Is(1, "WIN") || key_->Index(2) != 0) return 0;
  zyndcs_acqwin_t& acq = cfg_.acqWin[k];
  const std::string& word = key_->Word(2);
  // The word only selects the field and its flag; reading happens once below. The flag lets
  // DetCfgApplyAcq_ tell a given value from a missing one, for which it uses start 1 or the chips'
  // common size. It is set only after the value was read.
  int* value = nullptr;
  int* given = nullptr;
  if (word == "STRX") value = &acq.win.strx, given = &acq.strxGiven;
  else if (word == "STRY") value = &acq.win.stry, given = &acq.stryGiven;
  else if (word == "NX") value = &acq.win.nx, given = &acq.nxGiven;
  else if (word == "NY") value = &acq.win.ny, given = &acq.nyGiven;
  else return 0;
  if (Int(*value) != 0) return -1;
  *given = 1;
  return 0;
}

int zyndcsDetCfgLoader::Cldc() {
  int entry = 0;
  if (Module(sys_.numCldc, "invalid CLDC module index", entry) != 0) return -1;
  zyndcs_detcldc_t& cldc = cfg_.cldc[static_cast<size_t>(entry)];
  if (key_->Size() != 2 || key_->Index(1) != 0) return 0;
  const std::string& word = key_->Word(1);
  if (word == "FILE") return FileName(cldc.file, zyndcs_detcfg_t::kMaxFileName);
  if (word == "INITFILE") return FileName(cldc.initFile, zyndcs_detcfg_t::kMaxFileName);
  if (word == "ILCK") return Bool(cldc.ilck);
  if (word == "DIODE") return Rounded(cldc.diode, 1000);
  if (word == "PREAMP") return Rounded(cldc.preamp, 1000);
  return 0;
}

// ---- the passes ----

int zyndcsDetCfgLoader::Pass1(const zynbPARAM_LIST& list) {
  // Every keyword is split in file order, so that a bad keyword is reported
  // at its place among the bad values.
  keys_.clear();
  // Room for one entry per parameter, so that the vector does not move its entries while key_
  // points at one of them.
  keys_.reserve(list.Size());
  for (const zynbPARAM& param : list) {
    keys_.emplace_back();
    if (Split(param, keys_.back()) != 0) return -1;
    const key_t& key = keys_.back();
    int taken = 0;
    // Whole detector names go first, before the name is sorted by its group. A group that matches
    // none of the branches below leaves the result at 0 and is passed over.
    if (Detector(key.param->Name(), taken) != 0) return -1;
    if (taken) continue;
    const std::string& group = key.Word(0);
    int result = 0;
    if (group == "DEV") {
      result = Dev();
    } else if (group == "CHIP") {
      int entry = 0;
      if (ChipEntry(entry) != 0) return -1;
      // Any keyword counts as a mention, even one whose word Chip ignores. An index-free chip
      // keyword marks chip 1.
      defined_[static_cast<size_t>(entry)] = true;
      result = Chip(chips_[static_cast<size_t>(entry)]);
    } else if (group == "READ") {
      result = RegisterReadMode();
    } else if (group == "SEQ") {
      result = Seq();
    } else if (group == "ACQ") {
      result = Acq();
    } else if (group == "CLDC") {
      result = Cldc();
    } else if (group == "ADC") {
      result = Adc();
    } else if (group == "ZYNII") {
      result = Zynii();
    } else if (group == "LISA") {
      result = Dadi();
    } else if (group == "AO") {
      result = Ao();
    }
    if (result != 0) return -1;
  }
  return 0;
}

int zyndcsDetCfgLoader::Pass2() {
  for (const key_t& key : keys_) {
    // The value readers and messages work on key_, so it has to follow the loop here as Split made
    // it do in pass 1.
    key_ = &key;
    const std::string& name = key.param->Name();
    int result = 0;
    if (name == "READ.DEFAULT") {
      result = ReadDefault();
    } else if (key.Word(0) == "CHIP" && key.Index(0) >= 1) {
      // The index needs no check, as ChipEntry passed it in pass 1. Indexed keywords win over
      // index-free ones wherever they stand: with CHIP1.NX = 100 followed by CHIP.NX = 200, pass 1
      // ends with 200, which the other mentioned chips inherit, and this sets chip 1 back to 100.
      result = Chip(chips_[static_cast<size_t>(key.Index(0) - 1)]);
    } else if (key.Word(0) == "READ") {
      result = ReadModeKey();
    }
    if (result != 0) return -1;
  }
  return 0;
}

void zyndcsDetCfgLoader::Finish() {
  // Taken after pass 2, so the copies made below carry chip 1's final values.
  const zyndcs_chip_t& first = chips_[0];
  // Fills the whole table and not just numChip entries.
  for (int k = 0; k < zyndcs_detcfg_t::kMaxChip; ++k) {
    const auto i = static_cast<size_t>(k);
    zyndcs_chip_t& chip = cfg_.chip[i];
    if (defined_[i]) {
      chip = chips_[i];
      continue;
    }
    if (defined_[0]) {
      chip = first;
      // With chip 1 at x = 2, chip 4 (k = 3) is placed at x = 5; y stays that of chip 1.
      chip.x = first.x + k;
    } else {
      chip.x = k + 1;
      chip.y = 1;
    }
    // Applies to both kinds of unmentioned chip: each gets its own number, and a module assignment
    // is not inherited from chip 1.
    chip.index = k + 1;
    chip.acqIdx = 0;
  }
  cfg_.fileName = file_;
}

int zyndcsDetCfgLoader::Run() {
  // The chip table starts from defaults and not from the record, so a chip the file mentions takes
  // nothing over from the previous configuration.
  chips_.fill(zyndcs_chip_t{});
  defined_.fill(false);

  // The record keeps the file's name for a later reload: a name it could
  // hold only cut would reload another file.
  if (file_.size() > zyndcs_detcfg_t::kMaxFileName)
    return srv_.SetErr(zynbErrHeld::Fitted(
        zynbErrAboutFile(file_, zynbFmt("file name is too long (%zu characters, at most %zu)", file_.size(),
                                        zyndcs_detcfg_t::kMaxFileName)),
        zynbErrText()));
  // The keys of both passes point into this list, so it has to live until Pass2 is done.
  zynbPARAM_LIST list;
  std::string error;
  if (list.Load(file_, "DET*.", error) != 0)
    return srv_.SetErr(zynbErrHeld::Fitted(zynbErrAboutFile(file_, error), zynbErrText()));
  if (Pass1(list) != 0) return -1;

  // Chip 1 is the template of every other chip the file mentions; pass 2
  // puts their own keywords back on top.
  if (defined_[0])
    for (size_t k = 1; k < chips_.size(); ++k)
      if (defined_[k]) chips_[k] = chips_[0];

  // The read modes take their files from this file alone.
  for (int i = 0; i < cfg_.numReadMode; ++i) {
    // Must stand between the passes: pass 1 has registered the modes, and pass 2 writes the files
    // and commands that this would otherwise wipe.
    zyndcs_readmode_t& mode = cfg_.readMode[static_cast<size_t>(i)];
    for (std::string& file : mode.seqFile) file.clear();
    for (std::string& text : mode.acqText) text.clear();
  }
  // A window without an area is dropped whole, start included: NX = 512 with NY = 0 keeps neither.
  // This waits for the end of pass 1 because the four keywords may come in any order.
  if (cfg_.win.nx == 0 || cfg_.win.ny == 0) cfg_.win = zyndcs_detwin_t{};

  if (Pass2() != 0) return -1;
  // Reached only when both passes succeeded; until then the record's chip table and file name are
  // untouched.
  Finish();
  return 0;
}
