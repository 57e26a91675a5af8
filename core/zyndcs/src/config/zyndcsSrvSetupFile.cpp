// Setup files: default setup files, applied keyword by keyword as
// parameter definitions, and setup files loaded for one SETUP transaction.
//
// A default setup file is read as one text into which include directives
// insert the included files where they stand; reading goes on at the
// inserted text, so an included file may include further files. The whole
// text is bounded (kMaxSetupText): that bound is also what ends an include
// cycle, which otherwise would grow the text for ever.
//
// A setup file loaded for one SETUP transaction is a plain list of pairs:
// only the error switches are passed over; an include directive stays a
// pair, which the transaction refuses as a parameter nobody defines.
//
// Failures of single keywords are ignored unless the file switches error
// checking on (_check_err T, _ignore_err F), which then stops the file at
// the first keyword that fails; what was defined before stays defined.
//
// Files are read with the keyword file reader's loader: regular files only,
// opened without blocking, so that a name that leads to a FIFO or a device
// (an include of /dev/zero) fails at once instead of hanging the server.
// An include that fails names the file and the reason; it never quotes the
// file's text.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsSetupPath.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"
#include "zyndcsCfgValue.h"

namespace {

// Longest setup text with all its included files: a text buffer of
// 0x40000 bytes holds it with a terminating NUL.
constexpr size_t kMaxSetupText = 262143;
constexpr size_t kSetupMaxFileName = 255;
constexpr size_t kMaxItemValue = 511;
// Pairs of a setup file applied as one SETUP: 4096 items.
constexpr int kMaxSetupItems = 4096;

bool IsInclude(std::string_view key) { return key == "_include" || key == "DET.INCLUDE" || key == "PAF.INCLUDE"; }

bool IsTrue(std::string_view v) { return v == "T" || v == "TRUE" || v == "True" || v == "true"; }
bool IsFalse(std::string_view v) { return v == "F" || v == "FALSE" || v == "False" || v == "false"; }

// Whether an error switch (_check_err, _ignore_err) is on: T, TRUE, True
// and true are, F, FALSE, False and false are not; any other value is read
// as an integer in any notation, 0 off, another number or a text that is
// no number on.
bool SwitchOn(const std::string& value) {
  if (IsTrue(value)) return true;
  if (IsFalse(value)) return false;
  int number = 0;
  return zynbCMD_SRV::KeyValFmt(value, &number) == 0 || number != 0;
}

}  // namespace

int zyndcsSetupFilePath(zyndcsSRV& server, const std::string& name, bool anyName, std::string& path) {
  const char* insRoot = std::getenv("INS_ROOT");
  if (!name.empty() && (name.front() == '.' || name.front() == '/')) {
    path = name;
  } else if (insRoot != nullptr && (anyName || zynbGetFileExt(name) == "sup")) {
    const char* insUser = std::getenv("INS_USER");
    path = zynbFmt("%s/%s/COMMON/SETUPFILES/DET/%s", insRoot, insUser != nullptr ? insUser : "SYSTEM", name.c_str());
  } else if (server.CfgPathOrHere(path, name) != 0) {
    return -1;
  }
  if (path.size() <= zyndcsSRV::kMaxCfgPath) return 0;
  const size_t length = path.size();
  path.clear();
  return server.Err("file path is too long (%zu characters, at most %zu)", length, zyndcsSRV::kMaxCfgPath);
}

namespace {

// Inserts the file named by an include directive into `text` behind the
// directive's line and moves `pos` to its first character. `pos` is the
// position behind the directive's value, `line` the directive's 0-based
// line; both describe the combined text afterwards. 0, or -1 with the text.
int Include(zyndcsSRV& server, const zyndcs_syscfg_t& home, bool quiet, std::string& text, size_t& pos, int& line,
            const std::string& name) {
  size_t p = pos;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  if (p < text.size() && text[p] == ';') ++p;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;

  std::string path;
  if (server.CfgPathFor(home, path, name) != 0) return -1;
  if (path.empty()) return server.Err("include file error - line %d - no file name", line + 1);
  const long long size = zynbFileSize(path);
  if (size < 0) {
    const int why = errno;
    return server.Err("include file error - line %d - %s: %s", line + 1, path.c_str(), std::strerror(why));
  }
  const int directive = line;
  const size_t restLength = text.size() - p;
  if (static_cast<unsigned long long>(size) + p + 1 + restLength > kMaxSetupText)
    return server.Err("include file is too long - line %d", line + 1);

  // The rest of the text follows the included text. Memory for it that
  // cannot be had ends the load with the line of the directive; the text
  // is then no longer read.
  try {
    std::string rest = text.substr(p);
    text.resize(p);
    text += '\n';
    ++line;
    pos = p + 1;

    if (!quiet) server.Verbose("zyndcsSRV: including <%s>\n", path.c_str());
    std::string included;
    std::string error;
    if (zynbKeyFileLoad(path, included, error) != 0)
      return server.Err("include file error - line %d - %s", line, error.c_str());
    if (pos + included.size() + rest.size() > kMaxSetupText)
      return server.Err("include file is too long - line %d", line);
    text.reserve(text.size() + included.size() + rest.size());
    text += included;
    text += rest;
  } catch (const std::bad_alloc&) {
    return server.Err("include file allocation error - line %d", directive + 1);
  }
  return 0;
}

}  // namespace

int zyndcsSRV::ReadDefaultSetup_(const std::string& path, const zyndcs_syscfg_t& home, bool quiet,
                                 const SetupPairFn& pair) {
  if (!quiet) Verbose("zyndcsSRV: loading <%s>\n", path.c_str());
  // A main file beyond the bound is refused before it is read at all.
  if (const long long size = zynbFileSize(path); size > static_cast<long long>(kMaxSetupText))
    return Err("%s: file larger than %zu bytes", path.c_str(), kMaxSetupText);
  std::string text;
  std::string error;
  if (zynbKeyFileLoad(path, text, error) != 0) return SetErr(error);
  if (text.size() > kMaxSetupText) return Err("%s: file larger than %zu bytes", path.c_str(), kMaxSetupText);

  bool checking = false;  // failures are ignored until a switch says otherwise
  size_t pos = 0;
  int line = 0;
  for (;;) {
    std::string key;
    std::string value;
    const int rc = zynbKeyGetNext(text, pos, line, "", key, value, error);
    if (rc < 0) return Err("parse error - line %d - %s", line + 1, error.c_str());
    if (rc == 1) break;

    if (IsInclude(key)) {
      if (Include(*this, home, quiet, text, pos, line, value) != 0) return -1;
      continue;
    }
    if (key == "_check_err") {
      checking = SwitchOn(value);
      continue;
    }
    if (key == "_ignore_err") {
      checking = !SwitchOn(value);
      continue;
    }

    DiscardDetIdx(key);
    std::string expanded;
    if (zynbReplaceEnv(value, expanded, error) != 0)
      return Err("parse error - line %d - %s", line + 1, error.c_str());
    if (pair(key, expanded, line + 1, checking) != 0) return -1;
  }
  return 0;
}

int zyndcsSRV::ApplyDefaultSetup_(const std::string& path, int source) {
  // A default setup file is named by the configuration (system, detector,
  // read mode): its keywords and includes are the configuration's word.
  const VoiceScope voice(*this, zyndcsVoice::kServer);
  zynbPARAM_LIST applied;
  auto apply = [&](const std::string& key, const std::string& value, int, bool checking) {
    int errFlag = 0;
    int* errPtr = checking ? &errFlag : nullptr;
    // Each definition is checked on its own: ParamDefine clears the flag.
    auto define = [&](const std::string& name, const std::string& setting, bool keep) {
      zynbPARAM* entry = ParamDefine(name.c_str(), setting.c_str(), source, errPtr);
      if (entry != nullptr && keep) applied.Add(*entry);
      return errPtr != nullptr && *errPtr != 0 ? -1 : 0;
    };

    if (key == "DET.SEQ.DIT") {
      if (ctrl_ != nullptr) {
        for (int n = 1; n <= NumSeq(); ++n)
          if (define(zynbFmt("DET.SEQ%d.DIT", n), value, false) != 0) return -1;
        return 0;
      }
      return define(key, value, true);
    }

    // A keyword given for one member of a module group stands for all.
    zynbPARAM_LIST group;
    if (group.Add(key, value) == nullptr) return define(key, value, true);
    GroupList_(&group);
    for (const zynbPARAM& member : group)
      if (define(member.Name(), member.Get(), true) != 0) return -1;
    return 0;
  };
  if (ReadDefaultSetup_(path, *syscfg_, false, apply) != 0) return -1;

  if (ApplyParamList_(&applied, 0) != 0) return -1;
  Verbose("zyndcsSRV: default setup done\n");
  return 0;
}

int zyndcsSRV::DefaultSetupCheck_(const zyndcs_syscfg_t& home, const std::string& path, zynbPARAM_LIST* pairs) {
  auto check = [&](const std::string& key, const std::string& value, int, bool checking) {
    if (pairs != nullptr && pairs->Set(key, value) != 0) pairs->Add(key, value);
    if (SetupReadsFile_(key, value)) {
      // A module keeps the name it resolved and reads the file then or
      // when it is enabled or disabled, whether or not this file checks
      // errors: it must open. A name that does not resolve is stored
      // nowhere; applying it fails only while errors are checked.
      std::string resolved;
      if (CfgPathFor(home, resolved, value) != 0) {
        if (checking) return Err("%s: %s - %s", path.c_str(), key.c_str(), errText_.c_str());
      } else if (NamedFileCheck_(home, path + ": " + key, value) != 0) {
        return -1;
      }
    }
    if (!checking) return 0;
    // DET.SEQ.DIT stands for the DIT of every sequencer, which all read
    // their value alike.
    const std::string name = key == "DET.SEQ.DIT" ? std::string("DET.SEQ1.DIT") : key;
    std::string error;
    return ParamFault_(name, value, error) != 0 ? SetErr(error) : 0;
  };
  return ReadDefaultSetup_(path, home, true, check);
}

int zyndcsSRV::LoadSetup(const std::string& name, std::vector<std::string>& items, int max) {
  // No name reads nothing, so there is nothing to ask the trust rule about.
  if (name.empty()) return SetErr("no filename specified");
  if (name.size() > kSetupMaxFileName) return SetErr("filename is too long");
  std::string path;
  if (zyndcsSetupFilePath(*this, name, false, path) != 0) return -1;
  // A client that is not logged in reads only what the configuration
  // search path finds; the server's own set-up reads anything.
  if (ClientMay(zyndcsRoad::kRead, "setup file", name, &path) != 0) return -1;

  Verbose("zyndcsSRV: loading <%s>\n", path.c_str());
  zynbPARAM_LIST list;
  std::string error;
  if (list.Load(path, "", error) != 0) return SetErr(zyndcsCfgCutQuotes(error));

  // Collected apart, so that a failure leaves the caller's items as they
  // were; copies that cannot be made end the load the same way.
  try {
    std::vector<std::string> added;
    const size_t have = items.size();
    for (const zynbPARAM& entry : list) {
      // The reader refused a keyword beyond 255 characters; a value (a file
      // name among them) is taken whole or refused, since cut it names another.
      const std::string& key = entry.Name();
      if (entry.Get().size() > kMaxItemValue)
        return Err("parse error - line %d - value of %s is too long (%zu characters, at most %zu)", entry.Mark() + 1,
                   zyndcsCfgShown(key, 64).c_str(), entry.Get().size(), kMaxItemValue);
      std::string value;
      if (zynbReplaceEnv(entry.Get(), value, error) != 0)
        return Err("parse error - line %d - %s", entry.Mark() + 1, error.c_str());
      if (key.empty() || value.empty() || key == "_check_err" || key == "_ignore_err") continue;
      // Room for the whole pair, so that the item count stays even.
      if (max >= 0 && have + added.size() + 2 > static_cast<size_t>(max)) return SetErr("too many parameters");
      added.push_back(key);
      added.push_back(std::move(value));
    }
    items.reserve(items.size() + added.size());
    items.insert(items.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  } catch (const std::bad_alloc&) {
    return SetErr("allocation error");
  }
  return 0;
}

int zyndcsSRV::LoadSetup(const std::string& name) {
  std::vector<std::string> items;
  try {
    items.reserve(kMaxSetupItems);
  } catch (const std::bad_alloc&) {
    return SetErr("error allocating temporary setup list");
  }
  if (LoadSetup(name, items, kMaxSetupItems) != 0) return -1;
  return SetupList(items);
}
