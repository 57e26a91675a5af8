// The server's own setup keywords: data-product naming and format, the
// exposure and merger settings, logging and polling, the sequencer break
// and restart settings, DET.MACRO, and the indexed groups DET.SUBFRMi,
// DET.CHIPi, DET.EXP.DRVLIBi with the test text DET.TEST.
//
// The keywords are compared whole, in the order of the table below; the
// dispatcher asks this table before any device family. Values are texts:
// booleans are exactly "T" or "F", integers and reals go through the
// command server's KeyVal, texts are cut at their field size. A value that
// does not read gives "invalid parameter value" and changes nothing.
// Guarded keywords ask the exposure guard first and return its text.
//
// Settings that objects made later need (acquisition modules, exposure
// drivers, the file merger) are kept in the server, so that a module or
// driver made by a later build-up or selection finds them.
#include <array>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsEDDM.h"
#include "zyn/core/zyndcsFileNameLimit.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

// "T" 1, "F" 0; false for any other text.
bool ReadBool(std::string_view text, int& out) {
  if (text == "T") {
    out = 1;
    return true;
  }
  if (text == "F") {
    out = 0;
    return true;
  }
  return false;
}

bool ReadInt(std::string_view text, int& out) { return zynbCMD_SRV::KeyVal(text, &out) != 0; }
bool ReadReal(std::string_view text, double& out) { return zynbCMD_SRV::KeyVal(text, &out) != 0; }

struct Code {
  const char* name;
  int code;
};

// Naming schemes and file formats by their lower-case names.
constexpr std::array<Code, 7> kNaming{{{"request", 1},
                                       {"sequence", 2},
                                       {"auto", 3},
                                       {"id", 4},
                                       {"explicit", 1},
                                       {"automatic", 5},
                                       {"recording-id", 4}}};
constexpr std::array<Code, 12> kFormat{{{"single", 1},
                                        {"fits-single", 1},
                                        {"cube", 2},
                                        {"fits-cube", 2},
                                        {"extension", 3},
                                        {"fits-mef", 3},
                                        {"single-ext", 4},
                                        {"fits-sef", 4},
                                        {"cube-ext", 5},
                                        {"fits-cef", 5},
                                        {"generic-1", 6},
                                        {"generic-2", 7}}};

template <size_t N>
int Lookup(const std::array<Code, N>& table, std::string_view text) {
  const std::string lower = zynbStrLower(text);
  for (const Code& entry : table)
    if (lower == entry.name) return entry.code;
  return 0;
}

// One row of the keyword table: up to three names, whether the exposure
// guard decides, and the handler.
using SetupHandler = int (*)(zyndcsSRV& server, const std::string& value);
struct SetupRow {
  std::array<const char*, 3> names;
  bool guarded;
  SetupHandler handler;
};

// A boolean into `field`.
int SetBool(zyndcsSRV& server, const std::string& value, int& field) {
  int flag = 0;
  if (!ReadBool(value, flag)) return server.SetErr(kZyndcsInvalidValue);
  field = flag;
  return 0;
}

// An integer into `field`; negative values become 0 with `clampZero`.
int SetInt(zyndcsSRV& server, const std::string& value, int& field, bool clampZero) {
  int number = 0;
  if (!ReadInt(value, number)) return server.SetErr(kZyndcsInvalidValue);
  field = clampZero && number < 0 ? 0 : number;
  return 0;
}

// The file settings decide what the transfer and file statistics measure:
// a new one starts every acquisition module's statistics anew.
int ClearStatistics(zyndcsSRV& server, int result) {
  if (result != 0) return result;
  for (int i = 0; i < server.NumAcq(); ++i)
    if (zyndcsACQ* acq = server.Acq(i)) acq->ClearStatistics();
  return 0;
}

}  // namespace

int zyndcsSRV::SetupSrvKey_(const char* key, const char* value) {
  const std::string name = key != nullptr ? key : "";
  const std::string text = value != nullptr ? value : "";
  // The handlers are lambdas of this member: they reach the server's
  // settings as the member does.
  static const std::vector<SetupRow> kRows{
      {{"DET.MACRO"}, true,
       [](zyndcsSRV& s, const std::string& v) {
         if (s.state_ != ZYNDCS_STATE_ONLINE) return 0;
         std::unique_ptr<zynbReply> reply;
         try {
           reply = std::make_unique<zynbReply>(kReplySize);
           reply->Reserve();
         } catch (const std::bad_alloc&) {
           return s.SetErr("cannot allocate temproray buffer");
         }
         if (s.Macro(v, *reply, 0) != 0) return s.SetErr(reply->Text());
         return 0;
       }},
      {{"DET.FRAM.FILENAME", "data_product.base_name"}, true,
       [](zyndcsSRV& s, const std::string& v) { return s.SetupBaseName_(v); }},
      {{"data_product.cube_timestamps"}, true,
       [](zyndcsSRV& s, const std::string& v) {
         if (SetBool(s, v, s.srvSetup_.cubeTimestamps) != 0) return -1;
         // Every module's cubes write (or omit) their time-stamp table.
         for (int i = 0; i < s.NumAcq(); ++i) {
           if (zyndcsACQ* acq = s.Acq(i)) acq->cubeSetting = s.srvSetup_.cubeTimestamps;
         }
         return 0;
       }},
      {{"DET.FRAM.SEQNO", "data_product.sequence_number"}, true,
       [](zyndcsSRV& s, const std::string& v) { return SetInt(s, v, s.exp_->seqNo, false); }},
      {{"DET.FRAM.NUMBLOCK"}, true,
       [](zyndcsSRV& s, const std::string& v) {
         int blocks = 0;
         if (!ReadInt(v, blocks)) return s.SetErr(kZyndcsInvalidValue);
         if (blocks <= 0) blocks = s.syscfg_->numBlock;
         if (blocks > 0) s.numBlock_ = blocks;
         s.fitsHeader_.NumBlock(s.numBlock_);
         return 0;
       }},
      {{"DET.FRAM.EXTBLOCK"}, true,
       [](zyndcsSRV& s, const std::string& v) {
         int blocks = 0;
         if (!ReadInt(v, blocks)) return s.SetErr(kZyndcsInvalidValue);
         s.exp_->extBlocks = blocks < 2 ? 2 : blocks;
         // The proxies hold their own extension header objects.
         for (int i = 0; i < s.NumAcq(); ++i) {
           if (zyndcsACQ* acq = s.Acq(i)) acq->NumExtBlocks(s.exp_->extBlocks);
         }
         return 0;
       }},
      {{"DET.FRAM.EXTHDR"}, true,
       [](zyndcsSRV& s, const std::string& v) { return SetBool(s, v, s.exp_->extHeader); }},
      {{"DET.FRAM.FCHECK"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetBool(s, v, s.exp_->checkDir); }},
      {{"DET.FRAM.INSTLOCK"}, true,
       [](zyndcsSRV& s, const std::string& v) { return ClearStatistics(s, SetBool(s, v, s.exp_->instLock)); }},
      {{"DET.FRAM.MULTFILE"}, true,
       [](zyndcsSRV& s, const std::string& v) {
         int multiple = 0;
         if (!ReadBool(v, multiple)) return s.SetErr(kZyndcsInvalidValue);
         s.exp_->singleFile = multiple ? 0 : 1;
         return ClearStatistics(s, 0);
       }},
      {{"DET.FRAM.SPLIT"}, true,
       [](zyndcsSRV& s, const std::string& v) { return ClearStatistics(s, SetBool(s, v, s.exp_->split)); }},
      {{"DET.FRAM.LRGFILE"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         if (SetBool(s, v, s.syscfg_->largeFile) != 0) return -1;
         for (int i = 0; i < s.NumAcq(); ++i) {
           if (zyndcsACQ* acq = s.Acq(i)) acq->cubeCfg = s.syscfg_->largeFile;
         }
         return 0;
       }},
      {{"DET.FRAM.NAMING", "data_product.naming_scheme"}, true,
       [](zyndcsSRV& s, const std::string& v) {
         const int code = Lookup(kNaming, v);
         if (code == 0) return s.Err("unsupported naming scheme (%s)", v.c_str());
         s.exp_->naming = code;
         s.syscfg_->naming = code;
         return 0;
       }},
      {{"DET.FRAM.FORMAT", "data_product.format"}, true,
       [](zyndcsSRV& s, const std::string& v) {
         const int code = Lookup(kFormat, v);
         if (code == 0) return s.SetErr("unsupported data file format");
         s.exp_->format = code;
         s.syscfg_->format = code;
         return ClearStatistics(s, 0);
       }},
      {{"DET.FRAM.ORIGIN", "DET.ORIGIN", "ORIGIN"}, true,
       [](zyndcsSRV& s, const std::string& v) {
         s.exp_->origin = zynbStrCut(v, zyndcsEXP::kMaxOrigin);
         return 0;
       }},
      {{"DET.EXP.ID"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         if (zyndcsExpActive(s.exp_->status)) return s.SetErr("exposure is active");
         // The id names the files of the recording-id scheme: never cut.
         if (v.size() > zyndcsEXP::kMaxExpId)
           return s.Err("exposure id is too long (%zu characters, at most %zu)", v.size(), zyndcsEXP::kMaxExpId);
         s.exp_->expId = v;
         return 0;
       }},
      {{"DET.EXP.TIME"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetInt(s, v, s.exp_->expTime, false); }},
      {{"DET.EXP.SECURE"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetBool(s, v, s.exp_->secure); }},
      {{"DET.EXP.TMPFILE"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetBool(s, v, s.exp_->tmpFile); }},
      {{"DET.EXP.CKFRAM"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetBool(s, v, s.exp_->checkFrames); }},
      {{"DET.EXP.POSTPROC"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetBool(s, v, s.srvSetup_.postProc); }},
      {{"DET.EXP.DRVFB"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         s.srvSetup_.drvFeedback = zynbStrCut(v, zyndcs_srvsetup_t::kMaxDrvFb);
         return 0;
       }},
      {{"DET.EXP.DRVNAME"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         if (v.empty() || zyndcsIsNone(v)) return s.ExpDrvClose();
         return s.ExpDrvSelect(v.c_str());
       }},
      {{"DET.MERGE.DISPLAY"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetBool(s, v, s.srvSetup_.mergeDisplay); }},
      {{"DET.MERGE.VERIFY"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetBool(s, v, s.srvSetup_.mergeVerify); }},
      {{"DET.MERGE.INVLDT"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetBool(s, v, s.srvSetup_.mergeInvalidate); }},
      {{"DET.MERGE.CHUNK"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetInt(s, v, s.srvSetup_.mergeChunk, false); }},
      {{"DET.MERGE.AUTO"}, false,
       // With T the next pending merge starts at once.
       [](zyndcsSRV& s, const std::string& v) {
         if (SetBool(s, v, s.srvSetup_.mergeAuto) != 0) return -1;
         if (s.srvSetup_.mergeAuto) s.MergeNext();
         return 0;
       }},
      {{"DET.MERGE.CONCUR"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetBool(s, v, s.srvSetup_.mergeConcur); }},
      {{"DET.MERGE.ARG"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         s.srvSetup_.mergeArg = zynbStrCut(v, zyndcs_srvsetup_t::kMaxMergeArg);
         return 0;
       }},
      {{"DET.SOFW.STATLOG"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         // State logging publishes the busy periods of every command on the
         // event port. The QOR profile has none: any value is accepted.
         if (s.IsQOR()) {
           s.publishBusy_ = 0;
           return 0;
         }
         return SetBool(s, v, s.publishBusy_);
       }},
      {{"DET.LED"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         if (SetBool(s, v, s.srvSetup_.led) != 0) return -1;
         s.AdcLED_(s.srvSetup_.led);
         return 0;
       }},
      {{"DET.CON.POLL"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         int on = 0;
         if (!ReadBool(v, on)) return s.SetErr(kZyndcsInvalidValue);
         if (on == s.polling_) return 0;
         s.polling_ = on;
         s.PollStatConfigure(s.polling_, s.pollInterval_);
         return 0;
       }},
      {{"DET.CON.POLLINT"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         int interval = 0;
         if (!ReadInt(v, interval)) return s.SetErr(kZyndcsInvalidValue);
         if (interval < 0) interval = 0;
         if (interval == s.pollInterval_) return 0;
         s.pollInterval_ = interval;
         s.PollStatConfigure(s.polling_, s.pollInterval_);
         return 0;
       }},
      {{"DET.HIRESTIM"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         int on = 0;
         if (!ReadBool(v, on)) return s.SetErr(kZyndcsInvalidValue);
         s.HiResTimer(on);
         return 0;
       }},
      {{"DET.CON.FITSLOG"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetInt(s, v, s.srvSetup_.fitsLog, true); }},
      {{"DET.CON.LOGINT"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetInt(s, v, s.srvSetup_.logInterval, true); }},
      {{"DET.SEQ.BREAK"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         int on = 0;
         if (!ReadBool(v, on)) return s.SetErr(kZyndcsInvalidValue);
         s.seqBreak_ = on;
         s.ApplyBreakMode_();
         return 0;
       }},
      {{"DET.SEQ.BREAKTMO"}, false,
       [](zyndcsSRV& s, const std::string& v) {
         int seconds = 0;
         if (!ReadInt(v, seconds)) return s.SetErr(kZyndcsInvalidValue);
         s.seqBreakTmo_ = seconds < 0 ? 0 : seconds;
         s.ApplyBreakMode_();
         return 0;
       }},
      {{"DET.SEQ.RESTART"}, false,
       [](zyndcsSRV& s, const std::string& v) { return SetBool(s, v, s.restartSeq_); }},
  };

  if (name.empty()) return 1;
  for (const SetupRow& row : kRows) {
    bool match = false;
    for (const char* candidate : row.names)
      if (candidate != nullptr && name == candidate) match = true;
    if (!match) continue;
    if (row.guarded && CheckExp() != 0) return -1;
    return row.handler(*this, text) != 0 ? -1 : 0;
  }
  return 1;
}

// Break mode and time-out handed to every sequencer: with break on and no
// server time-out, each sequencer computes its own from its program now.
void zyndcsSRV::ApplyBreakMode_() {
  if (ctrl_ == nullptr) return;
  const int compute = seqBreak_ && seqBreakTmo_ == 0;
  for (int i = 0; i < numSeq_; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    seq->BreakFlag(seqBreak_);
    seq->BreakTmoRequest(compute);
    if (compute) seq->BreakTimeout(1);
  }
}

int zyndcsSRV::SetupBaseName_(const std::string& value) {
  if (value.empty()) {
    exp_->fileName.clear();
    srvSetup_.fullPath.clear();
    return 0;
  }
  if (value.size() > zyndcs_srvsetup_t::kMaxBaseNameIn) {
    expStatusText_ = "exposure base name is too long";
    return Err("cannot set exposure base name - %s", expStatusText_.c_str());
  }
  std::string path = value;
  if (value.front() != '.' && value.front() != '/' && !exp_->dataDir.empty()) path = exp_->dataDir + "/" + value;
  // Every file and list of an exposure is named by this path and more: a
  // path beyond a file name's limit could make none of them whole.
  if (path.size() > kZyndcsMaxFileName) {
    expStatusText_ = zynbFmt("file path is too long (%zu characters, at most %zu)", path.size(), kZyndcsMaxFileName);
    return Err("cannot set exposure base name - %s", expStatusText_.c_str());
  }
  if (exp_->checkDir) {
    const std::string dir = zynbParentDir(path);
    if (!zynbIsDir(dir)) {
      expStatusText_ = zynbFmt("%s is no directory", dir.c_str());
      return Err("cannot set exposure base name - %s", expStatusText_.c_str());
    }
  }
  exp_->fileName = value;  // at most kMaxBaseNameIn, within the field
  srvSetup_.fullPath = path;
  return 0;
}

int zyndcsSRV::SetupSrvGroup_(const char* key, const char* value) {
  const std::string given = key != nullptr ? key : "";
  const std::string text = value != nullptr ? value : "";

  if (given == "DET.TEST") {
    if (text.size() > zyndcs_srvsetup_t::kMaxTest) return SetErr("invalid parameter value - string too long");
    srvSetup_.testText = text;
    return 0;
  }

  const bool subFrm = given.rfind("DET.SUBFRM", 0) == 0;
  const bool chip = given.rfind("DET.CHIP", 0) == 0;
  const bool exp = given.rfind("DET.EXP", 0) == 0;
  if (!subFrm && !chip && !exp) return 1;

  std::string name;
  std::vector<int> indexes;
  std::string error;
  if (zynbKeyIdx(given, name, indexes, error) != 0) return Err("invalid keyword - %s", given.c_str());
  indexes.resize(4, 0);
  if (subFrm) return SetupSubFrame_(name, indexes[1], text);
  if (chip) return SetupChip_(name, indexes[1], indexes[2], text);
  return SetupDrvLib_(name, indexes[2], text);  // the library number rides on DRVLIB
}

int zyndcsSRV::SetupSubFrame_(const std::string& name, int index, const std::string& value) {
  static constexpr std::array<const char*, 4> kKeys{"DET.SUBFRM.STRX", "DET.SUBFRM.STRY", "DET.SUBFRM.NX",
                                                    "DET.SUBFRM.NY"};
  int field = -1;
  for (int k = 0; k < 4; ++k)
    if (name == kKeys[static_cast<size_t>(k)]) field = k;
  if (field < 0) return 1;
  if (index < 1 || index > zyndcs_srvsetup_t::kMaxSubFrm) return SetErr("DET.SUBFRMi index out of range");
  int number = 0;
  if (!ReadInt(value, number)) return SetErr(kZyndcsInvalidValue);

  zyndcs_subfrm_t& frame = srvSetup_.subFrm[static_cast<size_t>(index - 1)];
  switch (field) {
    case 0: frame.x = number < 1 ? -1 : number - 1; break;
    case 1: frame.y = number < 1 ? -1 : number - 1; break;
    case 2: frame.nx = number < 0 ? 0 : number; break;
    default: frame.ny = number < 0 ? 0 : number; break;
  }
  if (index > srvSetup_.numSubFrm) srvSetup_.numSubFrm = index;
  return 0;
}

int zyndcsSRV::SetupChip_(const std::string& name, int index, int output, const std::string& value) {
  const bool gain = name == "DET.CHIP.GAIN";
  const bool outGain = name == "DET.CHIP.OUT.GAIN";
  const bool ron = name == "DET.CHIP.RON";
  if (!gain && !outGain && !ron) return 1;
  if (index > zyndcs_detcfg_t::kMaxChip) return SetErr("DET.CHIPi index out of range");
  if (outGain && (output < 1 || output > zyndcs_chip_t::kMaxOut)) return SetErr("chip output index out of range");
  double number = 0.0;
  if (!ReadReal(value, number)) return SetErr(kZyndcsInvalidValue);
  if (ron && number < 0.0) return SetErr(kZyndcsInvalidValue);

  // The chip table of the current detector configuration. No chip index,
  // or 0: every chip.
  const int first = index < 1 ? 0 : index - 1;
  const int last = index < 1 ? zyndcs_detcfg_t::kMaxChip - 1 : index - 1;
  for (int i = first; i <= last; ++i) {
    zyndcs_chip_t& entry = detCfg_->chip[static_cast<size_t>(i)];
    if (gain) entry.gain = number;
    if (ron) entry.ron = number;
    if (outGain) entry.outGain[static_cast<size_t>(output - 1)] = number;
  }
  return 0;
}

int zyndcsSRV::SetupDrvLib_(const std::string& name, int index, const std::string& value) {
  if (name != "DET.EXP.DRVLIB") return 1;
  if (index < 1) return SetErr("missing DRVLIB index");
  const std::string key = zynbFmt("DET.EXP.DRVLIB%d", index);

  static constexpr std::array<std::string_view, 7> kClear{"-", "clr", "Clr", "CLR", "none", "None", "NONE"};
  bool load = !value.empty();
  for (std::string_view word : kClear)
    if (value == word) load = false;
  zynbPARAM* kept = hdrList_->Get(key);
  const std::string old = kept != nullptr ? kept->Get() : std::string();
  const bool unload = !old.empty() && ExpDrvLoaded(old.c_str()) != 0;
  // Loading runs a shared library's code on this host: the same rule as
  // "expdrv load" (the module name itself is checked by the loader).
  if ((load || unload) && ClientMay(zyndcsRoad::kLibrary, key, load ? value : old) != 0) return -1;
  if (load && !zyndcsEDDM::ValidModuleName(value)) return SetErr("invalid module name");

  // A library kept for this index is unloaded first.
  if (unload && ExpDrvUnload(old.c_str(), nullptr) != 0) return -1;
  if (zynbPARAM* entry = hdrList_->Get(key); entry != nullptr) entry->Set("");
  if (!load) return 0;
  if (ExpDrvLoad(value.c_str(), nullptr) != 0) return -1;
  if (zynbPARAM* entry = hdrList_->Get(key); entry != nullptr) {
    entry->Set(value);
  } else if (hdrList_->Add(key, value) == nullptr) {
    return Err("could not save %s to list - out of space", value.c_str());
  }
  return 0;
}
