// The system configuration file loader: reads the DET.* keywords of one
// file into a configuration record.
//
// Two passes over the keywords in file order. Pass 1 applies the whole-name
// switches (DSUP, POLL, FRAM.FORMAT, ...) and marks which devices, modules
// and acquisition modules exist (a module exists when its DEVIDX is given),
// then recomputes every count; pass 2 stores the keys of each group, so that
// device and sequencer indexes are checked against the counts whatever the
// order of the lines. Keywords that no table knows become preset keywords,
// which the system applies later as SETUP keywords.
//
// Messages name the keyword as written in the file and its line (from 1):
// "<keyword>: <reason> - line <n>". The first bad line stops the load; the
// record keeps what was stored until then.
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsCfgValue.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxValue = 255;         // a value is prepared from at most this many characters
constexpr size_t kMaxPresetKeyword = 263; // "DET." and the name
constexpr int kMaxBoardId = 15;           // BOARDID: boards 0..15 give routes of 1..16 hops
constexpr size_t kMaxListValues = kZynbKeyLineMax;  // a frame's ACQ list keeps the first 8 of any length

// The tables whose entries exist by being mentioned, in the order in which
// their counts are computed.
enum table_t : int {
  kDev,
  kCldc,
  kSeq,
  kAdc,
  kShut,
  kPreamp,
  kZynii,
  kAo,
  kDadi,
  kZodu,
  kTec,
  kGeosnap,
  kSca,
  kAcq,
  kNumTables,
};

struct table_info_t {
  const char* group;        // group word in the file
  int size;                 // entries of the table
  int zyndcs_syscfg_t::*count;
  const char* indexReason;  // reason for an index above the table size
  const char* gapText;      // an entry is given while its predecessor is not
};

constexpr table_info_t kTables[kNumTables] = {
    {"DEV", zyndcs_syscfg_t::kMaxDev, &zyndcs_syscfg_t::numDev, "device index out of range",
     "device numbers are not consecutive"},
    {"CLDC", zyndcs_syscfg_t::kMaxCldc, &zyndcs_syscfg_t::numCldc, "CLDC index out of range",
     "CLDC module numbers are not consecutive"},
    {"SEQ", zyndcs_syscfg_t::kMaxSeq, &zyndcs_syscfg_t::numSeq, "sequencer index out of range",
     "sequencer module numbers are not consecutive"},
    {"ADC", zyndcs_syscfg_t::kMaxAdc, &zyndcs_syscfg_t::numAdc, "ADC module index out of range",
     "ADC module numbers are not consecutive"},
    {"SHUT", zyndcs_syscfg_t::kMaxShut, &zyndcs_syscfg_t::numShut, "shutter module index out of range",
     "shutter module numbers are not consecutive"},
    {"PREAMP", zyndcs_syscfg_t::kMaxPreamp, &zyndcs_syscfg_t::numPreamp, "preamplifier module index out of range",
     "preamplifier module numbers are not consecutive"},
    {"ZYNII", zyndcs_syscfg_t::kMaxZynii, &zyndcs_syscfg_t::numZynii, "ZYNII index out of range",
     "ZYN2 basic module numbers are not consecutive"},
    {"AO", zyndcs_syscfg_t::kMaxAo, &zyndcs_syscfg_t::numAo, "AO camera index out of range",
     "AO camera numbers are not consecutive"},
    {"DADI", zyndcs_syscfg_t::kMaxDadi, &zyndcs_syscfg_t::numDadi, "DADI camera index out of range",
     "DADI camera numbers are not consecutive"},
    {"ZODU", zyndcs_syscfg_t::kMaxZodu, &zyndcs_syscfg_t::numZodu, "ZODU index out of range",
     "ZODU numbers are not consecutive"},
    {"TEC", zyndcs_syscfg_t::kMaxTec, &zyndcs_syscfg_t::numTec, "TEC index out of range",
     "TEC module numbers are not consecutive"},
    {"GEOSNAP", zyndcs_syscfg_t::kMaxGeosnap, &zyndcs_syscfg_t::numGeosnap, "GEOSNAP index out of range",
     "GEOSNAP module numbers are not consecutive"},
    {"SCA", zyndcs_syscfg_t::kMaxSca, &zyndcs_syscfg_t::numSca, "sidecar ASIC module index out of range",
     "Sidecar ASIC module numbers are not consecutive"},
    {"ACQ", zyndcs_syscfg_t::kMaxAcq, &zyndcs_syscfg_t::numAcq, "aquisition module index out of range",
     "acqusition module numbers are not consecutive"},
};

bool IsModuleTable(int table) { return table >= kCldc && table <= kSca; }

// The table a group word names, or -1.
int TableOf(const std::string& group) {
  for (int t = 0; t < kNumTables; ++t)
    if (group == kTables[t].group) return t;
  return -1;
}

// Whole-name keywords: switches that pass 1 applies and pass 2 skips.
constexpr const char* kWholeNames[] = {
    "DSUP",         "OPMODE",      "CON.OPMODE",    "AUTONLIN",      "CON.AUTONLIN", "AUTOSTRT",
    "CON.AUTOSTRT", "FRAM.EXTHDR", "POLL",          "CON.POLL",      "POLLINT",      "CON.POLLINT",
    "PROCMON",      "CON.PROCMON", "NUMDEV",        "LED",           "FRAM.MULTFILE", "FRAM.LRGFILE",
    "DETCFG",       "MACRO",       "FRAM.FORMAT",   "FRAM.NAMING",   "FRAM.NUMBLOCK", "RTD.DB",
};

bool IsWholeName(const std::string& name) {
  for (const char* whole : kWholeNames)
    if (name == whole) return true;
  return false;
}

// Values.
bool ParseBool(const std::string& text, int& out) {
  if (text == "T") out = 1;
  else if (text == "F") out = 0;
  else return false;
  return true;
}
bool ParseInt(const std::string& text, int& out) { return zynbCMD_SRV::KeyVal(text, &out) != 0; }
bool ParseDouble(const std::string& text, double& out) { return zynbCMD_SRV::KeyVal(text, &out) != 0; }
bool ParseHex(const std::string& text, int& out) { return zynbCMD_SRV::KeyValHex(text, &out) != 0; }

// Counts and small ranges are compared unsigned: a negative value is out of range.
bool Above(int value, int max) { return static_cast<unsigned>(value) > static_cast<unsigned>(max); }

// The absolute value rounded to 0.001.
double Millis(double value) { return static_cast<double>(zynbRound(std::fabs(value) * 1000.0)) / 1000.0; }

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// ACCESS text (lower-cased) to access bits: bit 0 read, bit 1 write.
int AccessBits(const std::string& text) {
  int bits = 0;
  if (text == "r" || text == "rw" || text == "wr" || Contains(text, "read") || Contains(text, "r |") ||
      Contains(text, "| r") || Contains(text, "r|") || Contains(text, "|r"))
    bits |= zyndcs_reg_cfg_t::kRead;
  if (text == "w" || text == "rw" || text == "wr" || Contains(text, "write") || Contains(text, "w |") ||
      Contains(text, "| w") || Contains(text, "w|") || Contains(text, "|w"))
    bits |= zyndcs_reg_cfg_t::kWrite;
  return bits;
}

// Number of the lowest set bit; 32 when no bit is set.
int LowestBit(int mask) {
  const auto bits = static_cast<unsigned>(mask);
  for (int bit = 0; bit < 32; ++bit)
    if (bits & (1U << bit)) return bit;
  return 32;
}

// 0-based entry of an index as written: an index below 1, or none, is entry 1.
int EntryOf(int index) { return index < 1 ? 0 : index - 1; }

// One keyword of the file, cut into words with the index of each word.
struct cfg_key_t {
  const zynbPARAM* param = nullptr;
  std::vector<std::string> words;
  std::vector<int> indexes;
  bool whole = false;

  const std::string& Group() const { return words[0]; }
  int Entry() const { return EntryOf(indexes[0]); }
  // Word k is `word` written without an index.
  bool Is(size_t k, const char* word) const { return k < words.size() && words[k] == word && indexes[k] == 0; }
};

class SysCfgLoader {
 public:
  SysCfgLoader(zyndcsSRV& server, zyndcs_syscfg_t& cfg) : srv_(server), cfg_(cfg) {}

  int Load(const std::string& file);

 private:
  // ---- messages: "<keyword as written>: <reason> - line <n>" ----
  int Fail(const std::string& reason) {
    return srv_.Err("%s: %s - line %d", key_->param->Keyword().c_str(), reason.c_str(), key_->param->Mark() + 1);
  }
  int Fail(const std::string& reason, const std::string& detail) {
    return srv_.Err("%s: %s - line %d - %s", key_->param->Keyword().c_str(), reason.c_str(),
                    key_->param->Mark() + 1, detail.c_str());
  }
  int ParseError() { return Fail("parse error"); }
  int NotBool() { return Fail("value must be T or F"); }

  // The current keyword's value, prepared for use: a revision-control stamp
  // "$Revision: 1.12 $" becomes "Revision 1.12"; any other value has its
  // environment references replaced.
  int Value(std::string& out);

  // Readers of the current value; each writes its failure text.
  int Bool(int& out);
  int Int(int& out);
  int Text(std::string& out, size_t max);
  int List(std::vector<int>& out, size_t max, const char* reason);
  int RouteValue(zynb_route_t& route);
  int BoardIdValue(zynb_route_t& route);
  // The current keyword as a preset keyword "DET.<name>".
  int Preset();

  // Pass 1.
  int WholeName(const std::string& name);
  int Mark();
  int Count();
  // Pass 2.
  int DevIdx();
  int DeviceKey();
  int ModuleKey(int table);
  int FrameKey();
  int AliasKey();
  int RegKey();
  int AcqKey();

  zyndcs_mod_cfg_t& ModEntry(int table, int entry);

  zyndcsSRV& srv_;
  zyndcs_syscfg_t& cfg_;
  const cfg_key_t* key_ = nullptr;
  std::vector<std::vector<char>> marks_;
};

int SysCfgLoader::Value(std::string& out) {
  std::string value = zynbStrCut(key_->param->Get(), kMaxValue);
  std::string error;
  if (zyndcsCfgValue(std::move(value), out, error) == 0) return 0;
  return Fail("parse error", error);
}

int SysCfgLoader::Bool(int& out) {
  std::string value;
  if (Value(value) != 0) return -1;
  return ParseBool(value, out) ? 0 : NotBool();
}

int SysCfgLoader::Int(int& out) {
  std::string value;
  if (Value(value) != 0) return -1;
  return ParseInt(value, out) ? 0 : ParseError();
}

int SysCfgLoader::Text(std::string& out, size_t max) {
  std::string value;
  if (Value(value) != 0) return -1;
  out = zynbStrCut(value, max);
  return 0;
}

int SysCfgLoader::List(std::vector<int>& out, size_t max, const char* reason) {
  std::string value;
  if (Value(value) != 0) return -1;
  std::string error;
  if (zynbKeyGetVecInt(value, out, max, error) < 0) return Fail(reason, error);
  return 0;
}

int SysCfgLoader::RouteValue(zynb_route_t& route) {
  std::vector<int> hops;
  if (List(hops, zynb_route_t::kMaxHops, "invalid route") != 0) return -1;
  route.n = static_cast<int>(hops.size());
  for (size_t i = 0; i < route.hop.size(); ++i) route.hop[i] = i < hops.size() ? hops[i] : 0;
  return 0;
}

int SysCfgLoader::BoardIdValue(zynb_route_t& route) {
  int board = 0;
  if (Int(board) != 0) return -1;
  if (Above(board, kMaxBoardId)) return Fail(zynbFmt("board id out of range [0,%d]", kMaxBoardId));
  route = zynb_route_t(board + 1);
  return 0;
}

int SysCfgLoader::Preset() {
  std::string value;
  if (Value(value) != 0) return -1;
  const std::string keyword = zynbStrCut("DET." + key_->param->Name(), kMaxPresetKeyword);
  // The preset list holds names of limited length; a keyword it cannot hold
  // would be lost without a word, so it stops the load instead.
  if (srv_.SysCfgPreset_(keyword, value) == nullptr) return Fail("keyword too long for a preset keyword");
  return 0;
}

// ---- pass 1 ----

int SysCfgLoader::WholeName(const std::string& name) {
  std::string value;
  if (Value(value) != 0) return -1;
  const std::string lower = zynbStrLower(value);
  int number = 0;

  if (name == "DSUP") {
    cfg_.defaultSetup = zynbStrCut(value, zyndcs_syscfg_t::kMaxFileName);
  } else if (name == "DETCFG") {
    cfg_.detCfg = zynbStrCut(value, zyndcs_syscfg_t::kMaxFileName);
  } else if (name == "MACRO") {
    cfg_.macro = zynbStrCut(value, zyndcs_syscfg_t::kMaxFileName);
  } else if (name == "OPMODE" || name == "CON.OPMODE") {
    if (lower == "normal") cfg_.opMode = 0;
    else if (lower == "hw-sim") cfg_.opMode = 1;
    else if (lower == "lcu-sim" || lower == "ws-sim") cfg_.opMode = 2;
    else return Fail("invalid operation mode");
  } else if (name == "AUTONLIN" || name == "CON.AUTONLIN") {
    if (!ParseBool(value, cfg_.autoOnline)) return NotBool();
  } else if (name == "AUTOSTRT" || name == "CON.AUTOSTRT") {
    if (!ParseBool(value, cfg_.autoStart)) return NotBool();
  } else if (name == "FRAM.EXTHDR") {
    if (!ParseBool(value, cfg_.extHdr)) return NotBool();
  } else if (name == "POLL" || name == "CON.POLL") {
    if (!ParseBool(value, cfg_.polling)) return NotBool();
  } else if (name == "LED") {
    if (!ParseBool(value, cfg_.led)) return NotBool();
  } else if (name == "FRAM.LRGFILE") {
    if (!ParseBool(value, cfg_.largeFile)) return NotBool();
  } else if (name == "RTD.DB") {
    if (!ParseBool(value, cfg_.rtdDb)) return NotBool();
  } else if (name == "FRAM.MULTFILE") {
    // The record holds the inverse: single files when the keyword is F.
    if (!ParseBool(value, number)) return NotBool();
    cfg_.multFile = number ? 0 : 1;
  } else if (name == "POLLINT" || name == "CON.POLLINT") {
    if (!ParseInt(value, number)) return ParseError();
    cfg_.pollInterval = number < 0 ? 0 : number;
  } else if (name == "PROCMON" || name == "CON.PROCMON") {
    if (!ParseInt(value, number)) return ParseError();
    cfg_.procMon = number < 0 ? 0 : number;
  } else if (name == "FRAM.NUMBLOCK") {
    if (!ParseInt(value, number)) return ParseError();
    cfg_.numBlock = number < 0 ? 0 : number;
  } else if (name == "NUMDEV") {
    if (!ParseInt(value, number)) return ParseError();
    cfg_.ref.numDev.Set(number);
  } else if (name == "FRAM.FORMAT") {
    if (lower == "single" || lower == "fits-single") cfg_.format = 1;
    else if (lower == "cube" || lower == "fits-cube") cfg_.format = 2;
    else if (lower == "extension" || lower == "fits-mef") cfg_.format = 3;
    else if (lower == "single-ext" || lower == "fits-sef") cfg_.format = 4;
    else if (lower == "cube-ext" || lower == "fits-cef") cfg_.format = 5;
    else if (lower == "generic-1") cfg_.format = 6;
    else if (lower == "generic-2") cfg_.format = 7;
    else return Fail("unsupported file format");
  } else if (name == "FRAM.NAMING") {
    if (lower == "request" || lower == "explicit") cfg_.naming = 1;
    else if (lower == "sequence") cfg_.naming = 2;
    else if (lower == "auto" || lower == "auto-index") cfg_.naming = 3;
    else if (lower == "id" || lower == "recording-id") cfg_.naming = 4;
    else if (lower == "automatic") cfg_.naming = 5;
    else return Fail("unsupported naming scheme");
  }
  return 0;
}

// Marks the device, module or acquisition module a keyword mentions and
// checks the indexes of the groups whose entries exist by being mentioned.
int SysCfgLoader::Mark() {
  const std::string& group = key_->Group();
  const int index = key_->indexes[0];
  const int table = TableOf(group);
  if (group == "REG") {
    if (index > zyndcs_syscfg_t::kMaxReg) return Fail("register index out of range");
    return 0;
  }
  if (table < 0) return 0;
  // A module exists only when its DEVIDX is given.
  if (IsModuleTable(table) && !key_->Is(1, "DEVIDX")) return 0;
  if (index > kTables[table].size) return Fail(kTables[table].indexReason);
  marks_[table][key_->Entry()] = 1;
  return 0;
}

// Counts, table by table: the marked entries must be entries 1 to count.
int SysCfgLoader::Count() {
  for (int t = 0; t < kNumTables; ++t) cfg_.*kTables[t].count = 0;
  for (int t = 0; t < kNumTables; ++t) {
    int count = 0;
    for (int i = 0; i < kTables[t].size; ++i) {
      if (!marks_[t][i]) continue;
      if (i > 0 && !marks_[t][i - 1]) return srv_.SetErr(kTables[t].gapText);
      ++count;
    }
    cfg_.*kTables[t].count = count;
  }
  return 0;
}

// ---- pass 2 ----

zyndcs_mod_cfg_t& SysCfgLoader::ModEntry(int table, int entry) {
  switch (table) {
    case kCldc: return cfg_.cldc[entry];
    case kSeq: return cfg_.seq[entry];
    case kAdc: return cfg_.adc[entry];
    case kShut: return cfg_.shut[entry];
    case kPreamp: return cfg_.preamp[entry];
    case kZynii: return cfg_.zynii[entry];
    case kAo: return cfg_.ao[entry];
    case kDadi: return cfg_.dadi[entry];
    case kZodu: return cfg_.zodu[entry];
    case kTec: return cfg_.tec[entry];
    case kGeosnap: return cfg_.geosnap[entry];
    default: return cfg_.sca[entry];
  }
}

// <group><i>.DEVIDX n: module i hangs on device n (1..number of devices).
int SysCfgLoader::DevIdx() {
  int device = 0;
  if (Int(device) != 0) return -1;
  if (device < 1 || device > cfg_.numDev) return Fail("invalid device index");
  const int table = TableOf(key_->Group());
  if (IsModuleTable(table)) {
    ModEntry(table, key_->Entry()).devIdx = device - 1;
  } else if (key_->Group() == "REG") {
    cfg_.reg[key_->Entry()].devIdx = device - 1;
  } else {
    return Preset();
  }
  return 0;
}

int SysCfgLoader::DeviceKey() {
  zyndcs_dev_cfg_t& dev = cfg_.dev[key_->Entry()];
  zyndcs_refdev_t& ref = cfg_.ref.dev[key_->Entry()];
  const cfg_key_t& k = *key_;
  int number = 0;
  std::string text;

  if (k.words.size() == 3 && k.words[1] == "BOARD") {
    const char* field = nullptr;
    for (const char* known : {"TYPE", "REV", "SERNO", "TRANS", "BCKPL", "VERSION"})
      if (k.Is(2, known)) field = known;
    if (field == nullptr) return Preset();
    if (k.indexes[1] > zyndcs_refdev_t::kMaxBoards)
      return srv_.Err("board number out of range [1, %d]", zyndcs_refdev_t::kMaxBoards);
    zyndcs_refboard_t& board = ref.board[EntryOf(k.indexes[1])];
    const std::string name = field;
    if (name == "VERSION") {
      if (Int(number) != 0) return -1;
      board.version.Set(number);
      return 0;
    }
    const bool isType = name == "TYPE";
    const bool isRev = name == "REV";
    if (Text(text, isType ? zyndcs_refboard_t::kMaxType
                          : (isRev ? zyndcs_refboard_t::kMaxRev : zyndcs_refboard_t::kMaxSerNo)) != 0)
      return -1;
    if (isType) board.type.Set(text);
    else if (isRev) board.rev.Set(text);
    else if (name == "SERNO") board.serno.Set(text);
    else if (name == "TRANS") board.trans.Set(text);
    else board.bckpl.Set(text);
    return 0;
  }
  if (k.words.size() != 2) return Preset();

  if (k.Is(1, "NAME")) return Text(dev.name, zyndcs_dev_cfg_t::kMaxName);
  if (k.Is(1, "HOST")) return Text(dev.host, zyndcs_dev_cfg_t::kMaxText);
  if (k.Is(1, "SRV")) return Text(dev.srv, zyndcs_dev_cfg_t::kMaxText);
  if (k.Is(1, "TYPE")) return Text(dev.type, zyndcs_dev_cfg_t::kMaxText);
  if (k.Is(1, "SETUP")) return Text(dev.setup, zyndcs_dev_cfg_t::kMaxText);
  if (k.Is(1, "TMO")) {
    if (Int(number) != 0) return -1;
    dev.timeout = number < -1 ? -1 : number;
    return 0;
  }
  if (k.Is(1, "BACKPLN")) return Int(dev.backplane);
  if (k.Is(1, "MASTER")) {
    if (Int(number) != 0) return -1;
    if (number < 1 || number > cfg_.numDev) return Fail("invalid device index");
    dev.master = number - 1;
    return 0;
  }
  if (k.Is(1, "SIDELINK")) return Bool(dev.sideLink);
  if (k.Is(1, "PMC")) return Bool(dev.pmc);
  if (k.Is(1, "CFGROUTE")) return RouteValue(dev.cfgRoute);
  if (k.Is(1, "ENV")) {
    if (Text(text, zyndcs_dev_cfg_t::kMaxEnv) != 0) return -1;
    dev.env = text == "NORQL" ? std::string() : text;
    return 0;
  }
  if (k.Is(1, "REV")) {
    if (Text(text, zyndcs_refdev_t::kMaxRev) != 0) return -1;
    ref.rev.Set(text);
    return 0;
  }
  if (k.Is(1, "SERNO")) {
    if (Text(text, zyndcs_refdev_t::kMaxSerNo) != 0) return -1;
    ref.serno.Set(text);
    return 0;
  }
  if (k.Is(1, "BOARDS")) {
    if (Int(number) != 0) return -1;
    ref.boards.Set(number);
    return 0;
  }
  return Preset();
}

int SysCfgLoader::ModuleKey(int table) {
  const cfg_key_t& k = *key_;
  if (k.words.size() != 2) return Preset();
  // Only entries of the table may be stored.
  if (k.indexes[0] > kTables[table].size) return Fail(kTables[table].indexReason);
  const int i = k.Entry();
  zyndcs_mod_cfg_t& mod = ModEntry(table, i);
  if (k.Is(1, "ROUTE")) return RouteValue(mod.route);
  if (k.Is(1, "BOARDID")) return BoardIdValue(mod.route);

  int number = 0;
  double real = 0.0;
  std::string value;
  switch (table) {
    case kCldc: {
      zyndcs_cldc_cfg_t& cldc = cfg_.cldc[i];
      if (k.Is(1, "GROUP")) return Text(cldc.group, kZyndcsMaxModText);
      if (k.Is(1, "NAME")) return Text(cldc.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(cldc.specName, kZyndcsMaxModText);
      // The voltage limits of a board that does not exist are left to the
      // presets.
      if (i >= cfg_.numCldc) return Preset();
      if (k.Is(1, "MAXCLK")) {
        if (Int(number) != 0) return -1;
        if (Above(number, zyndcs_cldc_cfg_t::kMaxClk))
          return Fail(zynbFmt("number of clocks out of range[0,%d]", zyndcs_cldc_cfg_t::kMaxClk));
        cldc.maxClk = number;
        return 0;
      }
      if (k.Is(1, "MAXDC")) {
        if (Int(number) != 0) return -1;
        if (Above(number, zyndcs_cldc_cfg_t::kMaxDc))
          return Fail(zynbFmt("number of biases out of range[0,%d]", zyndcs_cldc_cfg_t::kMaxDc));
        cldc.maxDc = number;
        return 0;
      }
      if (k.Is(1, "MARGIN") || k.Is(1, "CALMAX")) {
        if (Value(value) != 0) return -1;
        if (!ParseDouble(value, real)) return Fail("parse error", value);
        real = Millis(real);
        if (k.Is(1, "MARGIN")) {
          if (real > zyndcs_cldc_cfg_t::kMaxMargin) return Fail("voltage margin exceeds hard limit");
          cldc.margin = real;
        } else {
          if (real > zyndcs_cldc_cfg_t::kMaxCalRange) return Fail("calibration range exceeds hard limit");
          cldc.calMax = real;
        }
        return 0;
      }
      if (k.Is(1, "AUTOENA")) return Bool(cldc.autoEna);
      if (k.Is(1, "ILCK")) return Bool(cldc.ilck);
      if (k.Is(1, "AUTOCTRL")) return Bool(cldc.autoCtrl);
      if (k.Is(1, "AUTOCAL")) return Bool(cldc.autoCal);
      break;
    }
    case kSeq: {
      zyndcs_seq_cfg_t& seq = cfg_.seq[i];
      if (k.Is(1, "CLOCK")) {
        if (Value(value) != 0) return -1;
        if (!ParseDouble(value, real)) return Fail("parse error", value);
        if (!(real > 0.0)) return Fail("invalid clock speed");
        seq.clock = real;
        return 0;
      }
      if (k.Is(1, "SOFTMON")) return Bool(seq.softMon);
      if (k.Is(1, "GROUP")) return Text(seq.group, kZyndcsMaxModText);
      if (k.Is(1, "NAME")) return Text(seq.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(seq.specName, kZyndcsMaxModText);
      break;
    }
    case kAdc: {
      zyndcs_adc_cfg_t& adc = cfg_.adc[i];
      if (k.Is(1, "GROUP")) return Text(adc.group, kZyndcsMaxModText);
      if (k.Is(1, "NAME")) return Text(adc.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(adc.specName, kZyndcsMaxModText);
      if (k.Is(1, "NUM")) {
        if (Int(number) != 0) return -1;
        if (number < 1) return Fail("number of ADCs must be positive");
        adc.num = number;
        return 0;
      }
      if (k.Is(1, "BITPIX")) {
        if (Int(number) != 0) return -1;
        if (number == 0) return Fail("number of pixels must not be zero");
        adc.bitpix = number;
        return 0;
      }
      if (k.Is(1, "PKTCNT")) {
        if (Int(number) != 0) return -1;
        if (Above(number, zyndcs_adc_cfg_t::kMaxPktCnt))
          return Fail(zynbFmt("packet routing length out of range [0, %d]", zyndcs_adc_cfg_t::kMaxPktCnt));
        adc.pktCnt = number;
        return 0;
      }
      if (k.Is(1, "FIRST")) return Bool(adc.first);
      break;
    }
    case kPreamp: {
      zyndcs_preamp_cfg_t& preamp = cfg_.preamp[i];
      if (k.Is(1, "GROUP")) return Text(preamp.group, kZyndcsMaxModText);
      if (k.Is(1, "NAME")) return Text(preamp.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(preamp.specName, kZyndcsMaxModText);
      if (k.Is(1, "REV")) {
        if (Value(value) != 0) return -1;
        if (!ParseDouble(value, real)) return ParseError();
        if (real < 0.0) return Fail("invalid version");
        preamp.rev = Millis(real);
        return 0;
      }
      if (k.Is(1, "NUMCHAN")) {
        if (Int(number) != 0) return -1;
        if (number < 1 || number > zyndcs_preamp_cfg_t::kMaxChan)
          return Fail(zynbFmt("number of channels out of range [1, %d]", zyndcs_preamp_cfg_t::kMaxChan));
        preamp.numChan = number;
        return 0;
      }
      break;
    }
    case kZodu: {
      zyndcs_zodu_cfg_t& zodu = cfg_.zodu[i];
      if (k.Is(1, "NAME")) return Text(zodu.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(zodu.specName, kZyndcsMaxModText);
      if (k.Is(1, "EXTREF")) {
        if (Value(value) != 0) return -1;
        if (!ParseDouble(value, real)) return ParseError();
        zodu.extRef = real < 0.0 ? 0.0 : Millis(real);
        return 0;
      }
      break;
    }
    case kSca: {
      zyndcs_sca_cfg_t& sca = cfg_.sca[i];
      if (k.Is(1, "NAME")) return Text(sca.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(sca.specName, kZyndcsMaxModText);
      if (k.Is(1, "ID")) {
        if (Int(number) != 0) return -1;
        if (Above(number, zyndcs_sca_cfg_t::kMaxId))
          return Fail(zynbFmt("ASCI-ID out of range [0, %d]", zyndcs_sca_cfg_t::kMaxId));
        sca.id = number;
        return 0;
      }
      break;
    }
    default: {
      // Modules with a name and a kind text only.
      auto& named = static_cast<zyndcs_named_mod_cfg_t&>(mod);
      if (k.Is(1, "NAME")) return Text(named.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(named.specName, kZyndcsMaxModText);
      break;
    }
  }
  return Preset();
}

int SysCfgLoader::FrameKey() {
  const cfg_key_t& k = *key_;
  if (k.indexes[0] > zyndcs_syscfg_t::kMaxFrame)
    return Fail(zynbFmt("frame index out of range [1,%d]", zyndcs_syscfg_t::kMaxFrame));
  if (k.words.size() != 2) return Preset();
  zyndcs_frame_cfg_t& frame = cfg_.frame[k.Entry()];
  if (k.Is(1, "NAME")) return Text(frame.name, zyndcs_frame_cfg_t::kMaxText);
  if (k.Is(1, "PARAM")) return Text(frame.param, zyndcs_frame_cfg_t::kMaxText);
  if (k.Is(1, "ACQ")) {
    std::vector<int> modules;
    if (List(modules, kMaxListValues, "invalid acquisition process list") != 0) return -1;
    size_t n = 0;
    for (; n < modules.size() && n < static_cast<size_t>(zyndcs_frame_cfg_t::kMaxAcq); ++n) frame.acq[n] = modules[n];
    frame.acq[n] = -1;
    return 0;
  }
  return Preset();
}

int SysCfgLoader::AliasKey() {
  const cfg_key_t& k = *key_;
  if (k.indexes[0] > zyndcs_syscfg_t::kMaxAlias)
    return Fail(zynbFmt("alias index out of range [1, %d]", zyndcs_syscfg_t::kMaxAlias));
  if (k.words.size() != 2) return Preset();
  zyndcs_alias_t& alias = cfg_.alias[k.Entry()];
  if (k.Is(1, "NAME")) return Text(alias.name, zyndcs_alias_t::kMaxName);
  if (k.Is(1, "CMD")) return Text(alias.cmd, zyndcs_alias_t::kMaxCmd);
  return Preset();
}

int SysCfgLoader::RegKey() {
  const cfg_key_t& k = *key_;
  if (k.words.size() != 2) return Preset();
  zyndcs_reg_cfg_t& reg = cfg_.reg[k.Entry()];
  std::string value;
  if (k.Is(1, "ROUTE")) return RouteValue(reg.route);
  if (k.Is(1, "BOARDID")) return BoardIdValue(reg.route);
  if (k.Is(1, "NAME")) {
    if (Value(value) != 0) return -1;
    if (value.size() > zyndcs_reg_cfg_t::kMaxName) return Fail("string too large");
    reg.name = value;
    return 0;
  }
  if (k.Is(1, "VALUE")) return Text(reg.value, zyndcs_reg_cfg_t::kMaxValue);
  if (k.Is(1, "ADDRESS") || k.Is(1, "MASK")) {
    int number = 0;
    if (Value(value) != 0) return -1;
    if (!ParseHex(value, number)) return ParseError();
    if (k.Is(1, "ADDRESS")) {
      reg.address = number;
    } else {
      reg.mask = number;
      reg.shift = LowestBit(number);
    }
    return 0;
  }
  if (k.Is(1, "ACCESS")) {
    if (Value(value) != 0) return -1;
    reg.access = AccessBits(zynbStrLower(value));
    return 0;
  }
  return Preset();
}

int SysCfgLoader::AcqKey() {
  const cfg_key_t& k = *key_;
  if (k.words.size() != 2) return Preset();
  zyndcs_acq_cfg_t& acq = cfg_.acq[k.Entry()];
  int number = 0;
  if (k.words[1] == "DEV") {
    if (k.indexes[1] > zyndcs_acq_cfg_t::kMaxDev)
      return Fail(zynbFmt("device index out of range [1, %d]", zyndcs_acq_cfg_t::kMaxDev));
    return Text(acq.dev[EntryOf(k.indexes[1])], zyndcs_acq_cfg_t::kMaxDevName);
  }
  if (k.Is(1, "HOST")) return Text(acq.host, zyndcs_acq_cfg_t::kMaxHost);
  if (k.Is(1, "NAME")) return Text(acq.name, zyndcs_acq_cfg_t::kMaxName);
  if (k.Is(1, "SPEC")) return Text(acq.specName, zyndcs_acq_cfg_t::kMaxName);
  if (k.Is(1, "CMDPORT") || k.Is(1, "DATAPORT")) {
    if (Int(number) != 0) return -1;
    if (number < 0) return Fail("invalid port number");
    (k.Is(1, "CMDPORT") ? acq.cmdPort : acq.dataPort) = number;
    return 0;
  }
  if (k.Is(1, "SEQIDX")) {
    if (Int(number) != 0) return -1;
    // Without a sequencer a Sidecar ASIC module drives the acquisition. An
    // index below 1 would name no sequencer at all.
    const int sequencers = cfg_.numSeq > 0 ? cfg_.numSeq : cfg_.numSca;
    if (number < 1 || number > sequencers) return Fail("invalid sequencer index");
    acq.seqIdx = number - 1;
    return 0;
  }
  if (k.Is(1, "NCLIENT")) {
    if (Int(number) != 0) return -1;
    if (number < 0) return Fail("invalid number of data server clients");
    acq.numClients = number;
    return 0;
  }
  if (k.Is(1, "JDELAY")) {
    if (Int(number) != 0) return -1;
    if (number < 0) return Fail("invalid multicast joiner delay");
    acq.joinDelay = number;
    return 0;
  }
  if (k.Is(1, "CONNECT")) return Bool(acq.connect);
  if (k.Is(1, "EXP")) return Bool(acq.exposure);
  return Preset();
}

int SysCfgLoader::Load(const std::string& file) {
  zynbPARAM_LIST list;
  std::string error;
  if (list.Load(file, "DET*.", error) != 0) return srv_.SetErr(error);

  // Pass 1: switches, marks, counts.
  std::vector<cfg_key_t> keys;
  keys.reserve(list.Size());
  marks_.assign(kNumTables, {});
  for (int t = 0; t < kNumTables; ++t) marks_[t].assign(static_cast<size_t>(kTables[t].size), 0);
  for (const zynbPARAM& param : list) {
    cfg_key_t& key = keys.emplace_back();
    key.param = &param;
    key_ = &key;
    if (IsWholeName(param.Name())) {
      key.whole = true;
      if (WholeName(param.Name()) != 0) return -1;
      continue;
    }
    if (zynbKeySplit(param.Name(), key.words, key.indexes, error) != 0) return Fail("parse error", error);
    if (Mark() != 0) return -1;
  }
  if (Count() != 0) return -1;

  // Pass 2: the keys of every group.
  for (const cfg_key_t& key : keys) {
    if (key.whole) continue;
    key_ = &key;
    const int table = TableOf(key.Group());
    int rc = 0;
    if (table == kDev) rc = DeviceKey();
    else if (key.Is(1, "DEVIDX")) rc = DevIdx();
    else if (IsModuleTable(table)) rc = ModuleKey(table);
    else if (table == kAcq) rc = AcqKey();
    else if (key.Group() == "FRAM") rc = FrameKey();
    else if (key.Group() == "ALIAS") rc = AliasKey();
    else if (key.Group() == "REG") rc = RegKey();
    else rc = Preset();
    if (rc != 0) return -1;
  }

  cfg_.fileName = zynbStrCut(file, zyndcs_syscfg_t::kMaxFileName);
  cfg_.refFile = cfg_.ref;
  return 0;
}

}  // namespace

int zyndcsSRV::LoadSysCfg(zyndcs_syscfg_t* cfg, const std::string& file) {
  if (cfg == nullptr) return SetErr("no configuration record");
  SysCfgLoader loader(*this, *cfg);
  return loader.Load(file);
}

zynbPARAM* zyndcsSRV::SysCfgPreset_(std::string_view keyword, std::string_view value) {
  if (!presetList_) presetList_ = std::make_unique<zynbPARAM_LIST>();
  return presetList_->Add(keyword, value);
}
