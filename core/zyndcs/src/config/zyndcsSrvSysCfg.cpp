// The system configuration file loader: reads the DET.* keywords of one
// file into a configuration record. This file holds the passes, the value
// readers and the preset keywords; the keys of each group that pass 2
// stores are in zyndcsSrvSysCfgMods.cpp (modules and DEVIDX),
// zyndcsSrvSysCfgDev.cpp (devices and registers) and zyndcsSrvSysCfgAcq.cpp
// (frames, aliases and acquisition modules), the loader class and the group
// tables in zyndcsSrvSysCfgKit.h.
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
// record keeps what was stored until then. A statement outside the DET
// family stops it before anything is stored: the file is no configuration.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zyndcsSrvSysCfgKit.h"
#include "zyn/core/zyndcsLimits.h"
#include "zyndcsCfgValue.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kCfgMaxValue = 255;         // a value is prepared from at most this many characters
constexpr size_t kMaxPresetKeyword = 263; // "DET." and the name
constexpr int kMaxBoardId = 15;           // BOARDID: boards 0..15 give routes of 1..16 hops
constexpr const char* kFileName = "file name";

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
bool ParseCfgInt(const std::string& text, int& out) { return zynbCMD_SRV::KeyVal(text, &out) != 0; }

}  // namespace

namespace zyndcs_syscfg {

int SysCfgLoader::Value(std::string& out) {
  std::string value = zynbStrCut(key_->param->Get(), kCfgMaxValue);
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
  return ParseCfgInt(value, out) ? 0 : ParseError();
}

int SysCfgLoader::Text(std::string& out, size_t max) {
  std::string value;
  if (Value(value) != 0) return -1;
  out = zynbStrCut(value, max);
  return 0;
}

int SysCfgLoader::Name(std::string& out, size_t max, const char* what) {
  // Prepared from the whole value: the copy every other value gets is cut
  // at kCfgMaxValue, and a name cut there would name another file.
  const std::string& raw = key_->param->Get();
  std::string value;
  std::string error;
  if (zyndcsCfgValue(raw, value, error) != 0) return Fail("parse error", error);
  if (value.size() > max)
    return Fail(zynbFmt("%s is too long (%zu characters, at most %zu)", what, value.size(), max));
  if (raw.size() > kCfgMaxValue)
    return Fail(zynbFmt("%s is too long (%zu characters, at most %zu)", what, raw.size(), kCfgMaxValue));
  out = std::move(value);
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
  // A preset is applied as a SETUP keyword later, often one that names a
  // file: its value is taken whole or refused, never cut.
  if (const size_t size = key_->param->Get().size(); size > kCfgMaxValue)
    return Fail(zynbFmt("value is too long (%zu characters, at most %zu)", size, kCfgMaxValue));
  std::string value;
  if (Value(value) != 0) return -1;
  const std::string keyword = zynbStrCut("DET." + key_->param->Name(), kMaxPresetKeyword);
  // The preset list holds names of limited length; a keyword it cannot hold
  // would be lost without a word, so it stops the load instead.
  if (srv_.SysCfgPreset_(keyword, value) == nullptr) return Fail("keyword too long for a preset keyword");
  ++presets_;
  return 0;
}

// ---- pass 1 ----

int SysCfgLoader::WholeName(const std::string& name) {
  if (name == "DSUP") return Name(cfg_.defaultSetup, zyndcs_syscfg_t::kMaxFileName, kFileName);
  if (name == "DETCFG") return Name(cfg_.detCfg, zyndcs_syscfg_t::kMaxFileName, kFileName);
  if (name == "MACRO") return Name(cfg_.macro, zyndcs_syscfg_t::kMaxFileName, kFileName);

  std::string value;
  if (Value(value) != 0) return -1;
  const std::string lower = zynbStrLower(value);
  int number = 0;

  if (name == "OPMODE" || name == "CON.OPMODE") {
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
    if (!ParseCfgInt(value, number)) return ParseError();
    cfg_.pollInterval = number < 0 ? 0 : number;
  } else if (name == "PROCMON" || name == "CON.PROCMON") {
    if (!ParseCfgInt(value, number)) return ParseError();
    cfg_.procMon = number < 0 ? 0 : number;
  } else if (name == "FRAM.NUMBLOCK") {
    if (!ParseCfgInt(value, number)) return ParseError();
    // The same limit as a setup gives the header.
    if (number > zyndcs_limits::kMaxHeaderBlocks)
      return Fail(zynbFmt("invalid value %d (at most %d)", number, zyndcs_limits::kMaxHeaderBlocks));
    cfg_.numBlock = number < 0 ? 0 : number;
  } else if (name == "NUMDEV") {
    if (!ParseCfgInt(value, number)) return ParseError();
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

int SysCfgLoader::Load(const std::string& file) {
  // The record keeps the file's name for a later reload: a name it could
  // hold only cut would reload another file.
  if (file.size() > zyndcs_syscfg_t::kMaxFileName)
    return srv_.SetErr(zynbErrHeld::Fitted(
        zynbErrAboutFile(file, zynbFmt("file name is too long (%zu characters, at most %zu)", file.size(),
                                       zyndcs_syscfg_t::kMaxFileName)),
        zynbErrText()));
  std::string error;
  zynbPARAM_LIST list;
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

  cfg_.fileName = file;
  cfg_.refFile = cfg_.ref;
  described_ = presets_ < static_cast<int>(keys.size());
  return 0;
}

}  // namespace zyndcs_syscfg

int zyndcsSRV::LoadSysCfg(zyndcs_syscfg_t* cfg, const std::string& file) {
  if (cfg == nullptr) return SetErr("no configuration record");
  zyndcs_syscfg::SysCfgLoader loader(*this, *cfg);
  sysCfgDescribes_ = 0;
  const int result = loader.Load(file);
  sysCfgDescribes_ = loader.Described() ? 1 : 0;
  return result;
}

zynbPARAM* zyndcsSRV::SysCfgPreset_(std::string_view keyword, std::string_view value) {
  if (!presetList_) presetList_ = std::make_unique<zynbPARAM_LIST>();
  return presetList_->Add(keyword, value);
}
