// The system configuration file loader behind zyndcsSRV::LoadSysCfg,
// shared by its sources: zyndcsSrvSysCfg.cpp (the two passes, the value
// readers, the whole-name switches, the marks and the counts),
// zyndcsSrvSysCfgMods.cpp (the module keys and DEVIDX),
// zyndcsSrvSysCfgDev.cpp (the device and register keys) and
// zyndcsSrvSysCfgAcq.cpp (the frame, alias and acquisition module keys).
//
// Messages: "<keyword as written>: <reason> - line <n>"; the first bad line
// stops the load.
#pragma once

#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbPARAM.h"

namespace zyndcs_syscfg {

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

inline constexpr table_info_t kTables[kNumTables] = {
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

inline bool IsModuleTable(int table) { return table >= kCldc && table <= kSca; }

// The table a group word names, or -1.
inline int TableOf(const std::string& group) {
  for (int t = 0; t < kNumTables; ++t)
    if (group == kTables[t].group) return t;
  return -1;
}

// Counts and small ranges are compared unsigned: a negative value is out of range.
inline bool Above(int value, int max) { return static_cast<unsigned>(value) > static_cast<unsigned>(max); }

// 0-based entry of an index as written: an index below 1, or none, is entry 1.
inline int EntryOf(int index) { return index < 1 ? 0 : index - 1; }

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
  // Whether the file loaded last holds a keyword that describes the system
  // (one that is no preset keyword).
  bool Described() const { return described_; }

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
  // A name (of a file, a device, a host): stored whole, or refused with
  // "<what> is too long (<n> characters, at most <max>)" - never cut.
  int Name(std::string& out, size_t max, const char* what);
  int List(std::vector<int>& out, size_t max, const char* reason);
  int RouteValue(zynb_route_t& route);
  int BoardIdValue(zynb_route_t& route);
  // The current keyword as a preset keyword "DET.<name>".
  int Preset();

  // Pass 1 (zyndcsSrvSysCfg.cpp).
  int WholeName(const std::string& name);
  int Mark();
  int Count();
  // Pass 2: modules (zyndcsSrvSysCfgMods.cpp), devices and registers
  // (zyndcsSrvSysCfgDev.cpp), frames, aliases and acquisition modules
  // (zyndcsSrvSysCfgAcq.cpp).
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
  int presets_ = 0;         // keywords that became preset keywords
  bool described_ = false;  // see Described
};

}  // namespace zyndcs_syscfg
