// The server's side of the trust rule (zyn/core/zyndcsTrust.h): who speaks
// for the text applied now, the search and the data directory the rule
// checks names against, and the road table of the setup keywords.
//
// The voice follows the source of a text, not the client that triggered
// it: what the server's own configuration says is applied in a VoiceScope
// of the server (init, online, DET.SYSCFG and DET.DETCFG once their file
// passed the rule), whoever sent the command; a text a client gave keeps
// that client's voice when the server applies it later (a driver's
// setups, a program's scripts: see the roads).
//
// Every setup transaction passes its pairs through SetupTrust_ before the
// first one is applied, so a refused keyword leaves the whole transaction
// unapplied. The keyword families that start a program check again
// themselves (they are also reached without a transaction).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsCfgValue.h"
#include "zyn/dfe/zynbMOD.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

// What a keyword's value names.
enum class Kind {
  kPower,         // a program, script, library or host: the road alone decides
  kFile,          // a file to read
  kConfiguration, // a configuration: read, and what it says is the server's own word
  kInstructions,  // an instruction file: read, and its TASK lines run scripts
  kOutput,        // an output name taken as it is (the road joins it with the data directory)
  kOutputDir,     // an output directory the process gets as an absolute path
  kDictionary,    // a dictionary: a plain name is looked up on the dictionary path, a path read as it is
  kOptions,       // options appended to a program's command line: only the row's options without login
  kNamed,         // a file a command that only a logged-in client sends names: its characters alone are judged
};

// The descriptors of lines no client sent (Execute_).
constexpr int kMacroLineFd = -1;
constexpr int kCoreShellFd = -2;

// Values that name nothing on a road.
enum class Free { kNothing, kNone, kDefault, kFeedback, kClear, kThisHost };

struct SetupRoad {
  std::string_view key;  // without indexes
  zyndcsRoad road;
  Kind kind;
  Free free;
  std::span<const zyndcsTrustOption> options = {};  // kOptions: what a client without login may give
};

// The merge program's options that name no file and leave its list, its
// slot and its files alone: display, verification, large files and chunk
// size. "-name" and "-id" would replace the list or the slot the server
// gives; "-cleanup" deletes what a list names, also in merges that other
// clients and the merge queue start later with the stored text.
constexpr zyndcsTrustOption kMergeOptions[] = {
    {"-silent"}, {"-close"}, {"-iv"}, {"-lf"}, {"-sv"}, {"-cs", true},
};

constexpr SetupRoad kSetupRoads[] = {
    {"DET.ACQ.PROC", zyndcsRoad::kRun, Kind::kPower, Free::kNothing},
    {"DET.ACQ.RTDCMD", zyndcsRoad::kRun, Kind::kPower, Free::kNothing},
    {"DET.ACQ.BURST.PROC", zyndcsRoad::kRun, Kind::kPower, Free::kNone},
    {"DET.DEV.TASK", zyndcsRoad::kScript, Kind::kPower, Free::kNothing},
    {"DET.MACRO", zyndcsRoad::kScript, Kind::kPower, Free::kNothing},
    {"DET.EXP.DRVLIB", zyndcsRoad::kLibrary, Kind::kPower, Free::kClear},
    {"DET.EXP.DRVFB", zyndcsRoad::kHost, Kind::kPower, Free::kFeedback},
    {"DET.SYSCFG", zyndcsRoad::kRead, Kind::kConfiguration, Free::kNothing},
    {"DET.DETCFG", zyndcsRoad::kRead, Kind::kConfiguration, Free::kNothing},
    {"DET.SEQ.PRGFILE", zyndcsRoad::kRead, Kind::kFile, Free::kNone},
    {"DET.SEQ.CLKFILE", zyndcsRoad::kRead, Kind::kFile, Free::kNone},
    {"DET.SCA.MCFILE", zyndcsRoad::kRead, Kind::kFile, Free::kNone},
    {"DET.CLDC.FILE", zyndcsRoad::kRead, Kind::kFile, Free::kNone},
    {"DET.ACQ.DARK", zyndcsRoad::kRead, Kind::kFile, Free::kNone},
    {"DET.ACQ.FLAT", zyndcsRoad::kRead, Kind::kFile, Free::kNone},
    {"DET.ACQ.BPIXMASK", zyndcsRoad::kRead, Kind::kFile, Free::kNone},
    {"DET.DADI.GAINMAP", zyndcsRoad::kRead, Kind::kFile, Free::kNone},
    {"DET.AO.PIXMASK", zyndcsRoad::kRead, Kind::kFile, Free::kNone},
    {"DET.CLDC.INITFILE", zyndcsRoad::kRead, Kind::kFile, Free::kNone},
    {"DET.ZYNII.REGFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNothing},
    {"DET.ZYNII.INITFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNone},
    {"DET.ZYNII.RSTFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNone},
    {"DET.DADI.REGFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNothing},
    {"DET.DADI.INITFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNone},
    {"DET.DADI.RSTFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNone},
    {"DET.GEOSNAP.REGFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNothing},
    {"DET.GEOSNAP.INITFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNone},
    {"DET.GEOSNAP.RSTFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNone},
    {"DET.AO.REGFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNothing},
    {"DET.AO.INITFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNone},
    {"DET.AO.RSTFILE", zyndcsRoad::kRead, Kind::kInstructions, Free::kNone},
    {"DET.FRAM.FILENAME", zyndcsRoad::kWrite, Kind::kOutput, Free::kNone},
    {"data_product.base_name", zyndcsRoad::kWrite, Kind::kOutput, Free::kNone},
    {"DET.ACQ.LPATH", zyndcsRoad::kWrite, Kind::kOutputDir, Free::kDefault},
    {"DET.ACQ.DMPATH", zyndcsRoad::kWrite, Kind::kOutputDir, Free::kNothing},
    {"DET.ACQ.HOST", zyndcsRoad::kHost, Kind::kPower, Free::kThisHost},
    {"DET.MERGE.ARG", zyndcsRoad::kOptions, Kind::kOptions, Free::kNothing, kMergeOptions},
    {"DICTIONARY", zyndcsRoad::kRead, Kind::kDictionary, Free::kNothing},
    {"DET.DICTIONARY", zyndcsRoad::kRead, Kind::kDictionary, Free::kNothing},
    {"DET.DICT", zyndcsRoad::kRead, Kind::kDictionary, Free::kNothing},
};

// Commands whose text names a dictionary or a command macro: judged as the
// setup keywords of the same kind (DICTIONARY, DET.MACRO). The commands
// that only a logged-in client sends (the command table's login flag, or
// their handler's own check) may name any file, but not with a character
// no one may give: a name no reply could show as it is.
constexpr SetupRoad kCommandRoads[] = {
    {"dictionary", zyndcsRoad::kRead, Kind::kDictionary, Free::kNothing},
    {"ldmacro", zyndcsRoad::kScript, Kind::kPower, Free::kNothing},
    {"task", zyndcsRoad::kScript, Kind::kNamed, Free::kNothing},
    {"ld", zyndcsRoad::kRead, Kind::kNamed, Free::kNothing},
    {"save", zyndcsRoad::kWrite, Kind::kNamed, Free::kNothing},
    {"dump", zyndcsRoad::kWrite, Kind::kNamed, Free::kNothing},
    {"sv", zyndcsRoad::kWrite, Kind::kNamed, Free::kNothing},
    {"sverr", zyndcsRoad::kWrite, Kind::kNamed, Free::kNothing},
    {"svclk", zyndcsRoad::kWrite, Kind::kNamed, Free::kNothing},
    {"sdebug copy", zyndcsRoad::kWrite, Kind::kNamed, Free::kNothing},
};

// File keywords whose handler answers a name longer than a file road takes
// with its own text before it resolves, reads or stores anything (the
// board's "filename is too long", the exposure base name's "exposure base
// name is too long" beyond 192 characters): the rule leaves such a name to
// them, so that every length beyond their limit gets the same answer.
constexpr std::string_view kOwnNameLength[] = {"DET.CLDC.FILE", "DET.FRAM.FILENAME", "data_product.base_name"};

bool OwnNameLength(const SetupRoad& row, const std::string& value) {
  if (value.size() <= kZyndcsTrustMaxName) return false;
  for (const std::string_view key : kOwnNameLength)
    if (row.key == key) return true;
  return false;
}

bool IsFree(Free free, const std::string& value) {
  const bool none = value.empty() || value == "NONE" || value == "none" || value == "None";
  switch (free) {
    case Free::kNothing:
      return false;
    case Free::kNone:
      return none;
    case Free::kDefault:
      // What the process takes as its own default place; "none" would be
      // a directory of that name.
      return value.empty() || value == "default" || value == "Default" || value == "DEFAULT";
    case Free::kFeedback: {
      const std::string lower = zynbStrLower(value);
      return lower.empty() || lower == "stdout" || lower == "stderr" || lower == "none" || lower == "log" ||
             lower == "mon";
    }
    case Free::kClear:
      return none || value == "-" || value == "clr" || value == "Clr" || value == "CLR";
    case Free::kThisHost:
      // The process runs here: no remote shell connects anywhere.
      return zynbHostCompare(value, "") == 0;
  }
  return false;
}

const SetupRoad* FindRoad(const std::string& key) {
  std::string name;
  std::vector<int> indexes;
  std::string error;
  if (zynbKeyIdx(key, name, indexes, error) != 0) name = key;
  // A keyword of one component keeps its number in its name ("DICTIONARY2").
  if (name.find('.') == std::string::npos || name.rfind("DET.DICT", 0) == 0)
    while (!name.empty() && name.back() >= '0' && name.back() <= '9') name.pop_back();
  for (const SetupRoad& row : kSetupRoads)
    if (row.key == name) return &row;
  return nullptr;
}

}  // namespace

zyndcsSRV::VoiceScope::VoiceScope(zyndcsSRV& server, zyndcsVoice voice)
    : server_(server), wasSet_(server.voiceSet_), was_(server.voice_) {
  server_.voiceSet_ = 1;
  server_.voice_ = voice;
}

zyndcsSRV::VoiceScope::~VoiceScope() {
  server_.voiceSet_ = wasSet_;
  server_.voice_ = was_;
}

zyndcsVoice zyndcsSRV::Voice() const {
  if (voiceSet_ != 0) return voice_;
  // No command, a macro line the server runs by itself (descriptor -1
  // outermost), or a line of the core shell (-2): the operator at the
  // server's own terminal, who runs system commands there with "!".
  if (execDepth_ == 0 || Session() == kMacroLineFd || Session() == kCoreShellFd) return zyndcsVoice::kServer;
  return LoggedIn() != 0 ? zyndcsVoice::kLoggedIn : zyndcsVoice::kAnonymous;
}

std::string zyndcsSRV::DataRoot() const { return zyndcsTrustDataRoot(exp_->dataDir); }

int zyndcsSRV::ClientMay(zyndcsRoad road, std::string_view what, std::string_view name, const std::string* found,
                         std::span<const zyndcsTrustOption> options) {
  const zyndcsVoice voice = Voice();
  zyndcsTrustAsk ask;
  ask.road = road;
  ask.what = what;
  ask.name = name;
  ask.options = options;
  std::string path;
  std::string root;
  // The place checks matter only for a client without login; the search
  // and the disk are looked at only then.
  if (voice == zyndcsVoice::kAnonymous) {
    // A name the search cannot expand ("$NOSUCH/x") leaves no path: the
    // rule then refuses it as outside the configuration path.
    if ((road == zyndcsRoad::kRead || road == zyndcsRoad::kWrite) && found != nullptr) path = *found;
    else if (road == zyndcsRoad::kRead && CfgPath(path, name) != 0) path.clear();
    if (road == zyndcsRoad::kWrite || road == zyndcsRoad::kOwnFile) root = DataRoot();
    if (road == zyndcsRoad::kOwnFile) ask.serverWrote = WrittenByServer(zyndcsTrustReadBackPath(root, name));
  }
  ask.path = path;
  ask.dataRoot = root;
  // A file to read is judged as it is opened for the read and kept open
  // for it: the readers of this command read what was judged, whatever
  // the name leads to by then (zynb/zynbJudgedFile.h). A name a module
  // stores takes this rule with it and is judged by it again at each
  // later read.
  if (voice == zyndcsVoice::kAnonymous && road == zyndcsRoad::kRead && !path.empty())
    ask.opened = [&path, what, name] { return zynbJudgedKeep(path, zyndcsTrustReadRule(what, name, path)); };
  const std::string refusal = zyndcsTrustRefusal(voice, ask);
  if (!refusal.empty()) return SetErr(refusal);
  if (ask.opened) zynbJudged(path);
  // Output of any client waits for a usable data directory: it never goes
  // beside the installation instead.
  if (road == zyndcsRoad::kWrite && voice != zyndcsVoice::kServer && !dataDirFault_.empty())
    return SetErr(zynbFmt("%.*s %s refused - data directory unusable: %s", static_cast<int>(what.size()),
                          what.data(), zyndcsCfgShown(name, kZyndcsTrustMaxName).c_str(), dataDirFault_.c_str()));
  return 0;
}

int zyndcsSRV::ClientOutput(std::string_view what, std::string_view name, std::string& path) {
  if (ClientMay(zyndcsRoad::kWrite, what, name) != 0) return -1;
  path = Voice() == zyndcsVoice::kAnonymous ? zyndcsTrustOutputPath(DataRoot(), name) : std::string(name);
  return 0;
}

int zyndcsSRV::ClientWrite(const std::string& name, const std::string& path, std::string_view text,
                           std::string& taken, zynbErrText& error) {
  taken = name;
  if (Voice() != zyndcsVoice::kAnonymous) return ReplaceNamedFile(path, text, error);
  std::string written = path;
  if (std::string why; zynbWriteNewFileIn(DataRoot(), written, text, why) != 0) {
    error = zynbErrAboutFile(path, why);
    return -1;
  }
  // Only the leaf changes: the version keeps the form of the given name.
  taken = written.substr(path.size() - name.size());
  return 0;
}

int zyndcsSRV::ReplaceNamedFile(const std::string& path, std::string_view text, zynbErrText& error, bool* opened) {
  std::string why;
  if (zynbReplaceFileIn(DataRoot(), path, text, why, opened) == 0) return 0;
  error = zynbErrAboutFile(path, why);
  return -1;
}

void zyndcsSRV::ServerWrote(const std::string& path) {
  const std::string real = zynbRealPath(path);
  serverFiles_.push_back(real.empty() ? path : real);
  if (serverFiles_.size() > kMaxServerFiles) serverFiles_.pop_front();
}

bool zyndcsSRV::WrittenByServer(const std::string& path) const {
  const std::string real = zynbRealPath(path);
  if (real.empty()) return false;
  for (const std::string& own : serverFiles_)
    if (own == real) return true;
  return false;
}

void zyndcsSRV::SeqNamed_(zyndcsSEQ0& seq, std::string_view what) {
  // The refusal goes with the name, not with the command that compiles:
  // going online recompiles the program on anyone's command.
  std::string refusal;
  if (Voice() == zyndcsVoice::kAnonymous)
    refusal = zynbFmt("permission denied - SCRIPT block of a program named by %.*s requires login",
                      static_cast<int>(what.size()), what.data());
  seq.RefuseScripts(std::move(refusal));
}

int zyndcsSRV::SeqPrgFileNamed_(zyndcsSEQ0* seq, const char* path, std::string_view what) {
  if (seq == nullptr) return SeqPrgFile_(seq, path);
  const std::string before = seq->ScriptRefusal();
  SeqNamed_(*seq, what);
  if (SeqPrgFile_(seq, path) == 0) return 0;
  seq->RefuseScripts(before);
  return -1;
}

int zyndcsSRV::ExpDrvTrust_(zyndcsEXPDRV& driver, const zynbPARAM_LIST& list) {
  for (const zynbPARAM& entry : list) {
    zyndcsRoad road = zyndcsRoad::kRead;
    std::string path;
    if (!driver.FileKey(entry.Name(), entry.Get(), road, path)) continue;
    // A file is judged where the driver reads or writes it: a file to read
    // by the search's result, output by its place (the driver's own folders,
    // which may or may not lie inside the data directory).
    if (ClientMay(road, entry.Name(), entry.Get(), &path) != 0) return -1;
  }
  driver.dataDir = DataRoot();
  driver.newFilesOnly = Voice() == zyndcsVoice::kAnonymous ? 1 : 0;
  return 0;
}

int zyndcsSRV::SetupTrust_(zynbPARAM_LIST& keys) {
  const zyndcsVoice voice = Voice();
  for (zynbPARAM& entry : keys) {
    const SetupRoad* row = FindRoad(entry.Name());
    if (row == nullptr || IsFree(row->free, entry.Get()) || OwnNameLength(*row, entry.Get())) continue;
    const std::string& what = entry.Name();
    const std::string value = entry.Get();
    if (row->kind == Kind::kOutputDir) {
      std::string path;
      if (ClientOutput(what, value, path) != 0) return -1;
      entry.Set(path);
      continue;
    }
    if (row->kind == Kind::kDictionary) {
      if (DictionaryTrust_(what, value) != 0) return -1;
      continue;
    }
    if (ClientMay(row->road, what, value, nullptr, row->options) != 0) return -1;
    if (voice != zyndcsVoice::kAnonymous) continue;
    if (row->kind == Kind::kConfiguration && ConfigurationRefusal_(what, value) != 0) return -1;
    if (row->kind == Kind::kInstructions && InstructionsRefusal_(what, value) != 0) return -1;
  }
  return 0;
}

int zyndcsSRV::CommandTrust_(std::string_view word, const std::string& name) {
  for (const SetupRoad& row : kCommandRoads) {
    if (row.key != word) continue;
    if (row.kind == Kind::kDictionary) return DictionaryTrust_(word, name);
    if (row.kind == Kind::kNamed) {
      const std::string refusal = zyndcsTrustNameRefusal(Voice(), row.road, word, name);
      return refusal.empty() ? 0 : SetErr(refusal);
    }
    return ClientMay(row.road, word, name, nullptr, row.options);
  }
  return 0;
}

int zyndcsSRV::DictionaryTrust_(std::string_view what, const std::string& name) {
  // The dictionary path finds a plain name, but its characters are judged
  // as any file name's.
  const zyndcsVoice voice = Voice();
  if (const std::string refusal = zyndcsTrustNameRefusal(voice, zyndcsRoad::kRead, what, name); !refusal.empty())
    return SetErr(refusal);
  if (voice != zyndcsVoice::kAnonymous || name.find('/') == std::string::npos) return 0;
  // No search finds a name with a directory: the rule refuses it as
  // outside the configuration path.
  const std::string nowhere;
  return ClientMay(zyndcsRoad::kRead, what, name, &nowhere);
}

std::vector<std::string> zyndcsSRV::RefusalPlaces_() {
  // The places as the texts write them (a path the search made of the
  // configuration's directory as given) and with their links resolved (a
  // path a check made real); the data directory's as well.
  std::vector<std::string> places = InstallationDirs_();
  for (const std::string& dir : SearchDirs()) places.push_back(dir);
  const std::string data = DataRoot();
  places.push_back(data);
  places.push_back(zynbRealPath(data));
  return places;
}

std::string zyndcsSRV::RefusalShown_(std::string_view text, std::string_view request) {
  if (Voice() != zyndcsVoice::kAnonymous) return std::string(text);
  return zyndcsTrustPlacesHidden(text, RefusalPlaces_(), request);
}

std::string zyndcsSRV::RefusalShown_(const zynbErrHeld& held, std::string_view request) {
  if (Voice() != zyndcsVoice::kAnonymous) return held.Shown();
  return zyndcsTrustPlacesHidden(held, RefusalPlaces_(), request, kErrSize).Shown();
}

bool zyndcsSRV::SetupReadsFile_(const std::string& key, const std::string& value) {
  const SetupRoad* row = FindRoad(key);
  return row != nullptr && row->road == zyndcsRoad::kRead &&
         (row->kind == Kind::kFile || row->kind == Kind::kInstructions) && !IsFree(row->free, value) &&
         !OwnNameLength(*row, value);
}

// What a configuration file says the server applies as its own word: one a
// client may have written (in the data directory) is not the
// installation's.
int zyndcsSRV::ConfigurationRefusal_(const std::string& what, const std::string& value) {
  std::string path;
  if (CfgPath(path, value) != 0) return -1;
  // The file kept open for the load when the road judged it.
  const std::string real = zynbJudgedKeep(path);
  const std::string data = zynbRealPath(DataRoot());
  if (real.empty() || data.empty() || !zyndcsTrustHoldsAny(data, {real})) return 0;
  return Err("%s %s in the data directory requires login", what.c_str(),
             zyndcsCfgShown(value, kZyndcsTrustMaxName).c_str());
}

// A TASK line runs a script: an instruction file that has one and is not
// the installation's is refused before any line of it runs. A file that
// cannot be read now passes here: the module asks again at every read
// (zynbMOD::LoadNamed), where a file it cannot open runs nothing.
int zyndcsSRV::InstructionsRefusal_(const std::string& what, const std::string& value) {
  std::string path;
  if (CfgPath(path, value) != 0) return -1;
  // The file kept open for the load when the road judged it: the lines
  // counted and the place judged are that file's.
  const int line = zynbMOD::TaskLine(path);
  if (line <= 0) return 0;
  const std::string why = ScriptFileRefusal(zynbJudgedKeep(path));
  if (why.empty()) return 0;
  return Err("permission denied - %s - TASK line %d of %s requires login - %s", what.c_str(), line,
             zynbProcName(path).c_str(), why.c_str());
}
