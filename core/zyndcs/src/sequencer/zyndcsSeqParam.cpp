// Program parameters of the sequencer module: the look-up of a parameter
// value for the program compiler, the sequencer numbers in keyword names,
// the entries of the server's parameter list, and the scan of program files
// for the parameters they declare with USE.
//
// Look-up order (Lookup_): a subclass's LookupCB, the server's ParamLookup
// through the service interface, then the values this module knows itself.
// Window and pattern names never go to the server: only the module knows
// its rotated window and its clock states.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zyndcsSeqPrgCompile.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kSeqParamUnit = "core/zyndcs/src/zyndcsSeqParam";

constexpr size_t kSeqMaxParamName = 63;     // names of parameters and USE entries
constexpr size_t kMaxIncludeName = 255;  // longest INCLUDE operand; a longer one is refused
constexpr int kMaxIncludes = 256;        // INCLUDE lines per file
// Program files open at once, as the compiler allows them.
constexpr int kMaxOpenFiles = zyndcsSeqPrgCompile::kMaxDepth;
constexpr long long kMaxScanFile = 128 * 1024;  // program files the scan reads

constexpr int kMaxPatIndex = 511;
constexpr int kMaxClockLine = 64;

// Inserts `number` into `name` after its first `prefix.size() - 1`
// characters, when the name begins with `prefix` ("DET.SEQ." -> "DET.SEQ3.").
void InsertIndex(std::string& name, std::string_view prefix, int number) {
  if (!name.starts_with(prefix)) return;
  name.insert(prefix.size() - 1, std::to_string(number));
}

// True when both names denote the same file: the same device and inode,
// or, when either cannot be examined, the same text.
bool SamePath(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return a == b;
}

// True when `list` already holds `name` as one of its lines.
bool ListHolds(const std::string& list, std::string_view name) {
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t end = std::min(list.find('\n', pos), list.size());
    if (std::string_view(list).substr(pos, end - pos) == name) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

// ---- names ----

void zyndcsSEQ::AddSeqIdx_(std::string& name) const {
  if (name.starts_with("DET.SEQ.")) {
    InsertIndex(name, "DET.SEQ.", Instance() + 1);
  } else if (name.starts_with("DET.DEV.") && Dev() != nullptr) {
    InsertIndex(name, "DET.DEV.", Dev()->Instance() + 1);
  }
}

void zyndcsSEQ::DelSeqIdx_(std::string& name) const {
  constexpr std::string_view kPrefix = "DET.SEQ";
  if (!name.starts_with(kPrefix)) return;
  size_t end = kPrefix.size();
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == kPrefix.size()) return;
  // Only a whole component counts: "DET.SEQ2.DIT" and "DET.SEQ2", not
  // "DET.SEQ2X".
  if (end < name.size() && name[end] != '.') return;
  int number = 0;
  if (zynbStr2Int(std::string_view(name).substr(kPrefix.size(), end - kPrefix.size()), number) != 0) return;
  if (number != Instance() + 1) return;
  name.erase(kPrefix.size(), end - kPrefix.size());
}

zynbPARAM* zyndcsSEQ::DynParam_(std::string_view name) const {
  return serverParams_ != nullptr ? serverParams_->Get(name) : nullptr;
}

// ---- look-up ----

int zyndcsSEQ::Lookup_(std::string_view name, std::string& value) {
  if (name.size() > kSeqMaxParamName) return 0;
  std::string key(name);
  zynbCMD_SRV::DiscardDetIdx(key);

  std::string hooked;
  if (LookupCB(key.c_str(), hooked) != 0) {
    value = std::move(hooked);
    return 1;
  }

  DelSeqIdx_(key);

  if (!zynbStrContains(key, "DET.PAT") && !zynbStrContains(key, "DET.SEQ.WIN")) {
    std::string served;
    const int found = ServerLookup_(std::string(name), served);
    if (found > 0) {
      value = std::move(served);
      return found;
    }
  }

  const zyndcs_win_t& w = Win();
  const bool turned = w.rot == 90 || w.rot == 270;
  auto put = [&](int number) {
    value = std::to_string(number);
    return 1;
  };

  if (key == "DET.SEQ.WIN.STRX") {
    int sx = w.strx;
    if (w.rot == 270) {
      sx = w.stry;
    } else if (w.rot == 90) {
      const int height = w.refNy != 0 ? w.refNy : w.ny;
      sx = height + 2 - w.ny - w.stry;
    }
    if (turned && sx < 1) sx = 1;
    put(sx);
    Log(0, "zyndcsSEQ%d: sx = %s\n", Instance() + 1, value.c_str());
    return 1;
  }
  if (key == "DET.SEQ.WIN.STRY") {
    int sy = w.stry;
    if (w.rot == 90) {
      sy = w.strx;
    } else if (w.rot == 270) {
      const int width = w.refNx != 0 ? w.refNx : w.nx;
      sy = width + 2 - w.nx - w.strx;
    }
    if (turned && sy < 1) sy = 1;
    put(sy);
    Log(0, "zyndcsSEQ%d: sy = %s\n", Instance() + 1, value.c_str());
    return 1;
  }
  if (key == "DET.SEQ.WIN.NX") {
    put(turned ? w.ny : w.nx);
    Log(0, "zyndcsSEQ%d: nx = %s\n", Instance() + 1, value.c_str());
    return 1;
  }
  if (key == "DET.SEQ.WIN.NY") {
    put(turned ? w.nx : w.ny);
    Log(0, "zyndcsSEQ%d: ny = %s\n", Instance() + 1, value.c_str());
    return 1;
  }
  if (key == "DET.SEQ.TIMEFAC") return put(TimeFactorValue());
  if (key == "DET.SEQ.TIMEADD") return put(TimeAddValue());
  if (key == "DET.SEQ.CLOCK") {
    value = zynbFmt("%f", ClockPeriod() * 1e9);
    return 1;
  }

  // Data-link settings: the name without a number is channel 1.
  struct LinkKey {
    const char* name;
    int (zyndcsSEQ::*get)(int) const;
  };
  static constexpr LinkKey kLinkKeys[] = {
      {"DET.SEQ.PDU", &zyndcsSEQ::Pdu},
      {"DET.SEQ.PACKETS", &zyndcsSEQ::Packets},
      {"DET.SEQ.BPIX", &zyndcsSEQ::BytesPerPix},
  };
  for (const LinkKey& link : kLinkKeys) {
    const std::string_view base = link.name;
    if (!key.starts_with(base)) continue;
    const std::string_view tail = std::string_view(key).substr(base.size());
    if (tail.empty()) return put((this->*link.get)(0));
    if (tail.size() == 1 && tail[0] >= '1' && tail[0] <= '4') return put((this->*link.get)(tail[0] - '1'));
  }

  if (zynbStrContains(key, "DET.PAT")) {
    std::string plain;
    std::vector<int> indexes;
    std::string error;
    if (zynbKeyIdx(key, plain, indexes, error) != 0 || plain != "DET.PAT.CLK" || indexes.size() != 3) return 0;
    const int index = indexes[1];
    const int line = indexes[2];
    if (index < 1 || index > kMaxPatIndex || line < 1 || line > kMaxClockLine) return 0;
    const zyndcs_pat_t& pat = pat_[static_cast<size_t>(index)];
    std::string states;
    if (pat.states != nullptr) {
      for (int s = 0; s < pat.nstates; ++s) states.push_back(ClockVal_(line, pat.states[s]) != 0 ? '1' : '0');
    }
    value = std::move(states);
    return 1;
  }
  return 0;
}

// ---- declared parameters ----

int zyndcsSEQ::Parameters(const char* file, std::string* list) {
  if (list == nullptr) {
    SetErr("invalid parameter list");
    return BailOut(kSeqParamUnit, __LINE__);
  }
  if (file == nullptr) {
    SetErr("no sequencer program filename specified");
    return BailOut(kSeqParamUnit, __LINE__);
  }
  std::vector<std::string> open;
  return ScanParameters_(file, list, &open);
}

int zyndcsSEQ::ScanParameters_(const std::string& file, std::string* list, std::vector<std::string>* open) {
  if (file.empty()) {
    SetErr("no filename");
    return BailOut(kSeqParamUnit, __LINE__);
  }
  if (file.size() > kMaxFileName) {
    SetErr("filename is too long");
    return BailOut(kSeqParamUnit, __LINE__);
  }
  std::string path = file;
  std::string error;
  if (zynbExpand(path, error) != 0) {
    SetErr(error);
    return BailOut(kSeqParamUnit, __LINE__);
  }
  Log(0, "zyndcsSEQ%d: scanning %s\n", Instance() + 1, path.c_str());

  // Only regular files of a sane size: a FIFO or a device would block or
  // never end. A file that cannot be examined is left to the reader's text.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      ErrMsg("%s is not a regular file", path.c_str());
      return BailOut(kSeqParamUnit, __LINE__);
    }
    if (st.st_size > kMaxScanFile) {
      ErrMsg("%s is larger than %lld bytes", path.c_str(), kMaxScanFile);
      return BailOut(kSeqParamUnit, __LINE__);
    }
  }
  std::string text;
  if (zynbLoadFile(path, text, error) != 0) {
    SetErr(error);
    return BailOut(kSeqParamUnit, __LINE__);
  }
  if (text.empty()) return Success();
  if (text.find('\0') != std::string::npos) {
    SetErr("parse error - line 1 - binary data (NUL byte)");
    return BailOut(kSeqParamUnit, __LINE__);
  }

  // The files above this one, for the cycle check of its includes.
  open->push_back(path);
  struct Pop {
    std::vector<std::string>* files;
    ~Pop() { files->pop_back(); }
  } pop{open};

  zyndcsSeqPrgReader reader(text);
  zyndcsSeqPrgLine stmt;
  int includes = 0;
  for (;;) {
    const int got = reader.Next(stmt, error);
    if (got == 1) break;
    if (got < 0) {
      ErrMsg("parse error - line %d - %s", stmt.number, error.c_str());
      return BailOut(kSeqParamUnit, __LINE__);
    }
    if (stmt.word == "USE") {
      for (const std::string& word : zyndcsSeqPrgWords(stmt.operands)) {
        const std::string name = zynbStrCut(word, kSeqMaxParamName);
        if (!ListHolds(*list, name)) *list += name + "\n";
      }
    } else if (stmt.word == "INCLUDE") {
      if (++includes > kMaxIncludes) {
        ErrMsg("too many include files (max. %d)", kMaxIncludes);
        return BailOut(kSeqParamUnit, __LINE__);
      }
      // A cut name would include another file.
      if (stmt.operands.size() > kMaxIncludeName) {
        ErrMsg("invalid include file - line %d - file name is too long (%zu characters, at most %zu)", stmt.number,
               stmt.operands.size(), kMaxIncludeName);
        return BailOut(kSeqParamUnit, __LINE__);
      }
      std::string name;
      if (zynbReplaceEnv(stmt.operands, name, error) != 0) {
        ErrMsg("invalid include file - line %d - %s", stmt.number, error.c_str());
        return BailOut(kSeqParamUnit, __LINE__);
      }
      const std::string dir = zynbParentDir(path);
      if (!name.empty() && name[0] != '/' && dir != "./") name = dir + name;
      if (SamePath(name, path)) {
        ErrMsg("invalid self inclusion - line %d", stmt.number);
        return BailOut(kSeqParamUnit, __LINE__);
      }
      // A file that includes one of the files above it would never end.
      for (const std::string& above : *open) {
        if (SamePath(name, above)) {
          ErrAt(zynbErrText("invalid recursive inclusion of <").Quote(zynbProcName(name)).Say(">"),
                zynbErrLine(stmt.number));
          return BailOut(kSeqParamUnit, __LINE__);
        }
      }
      if (static_cast<int>(open->size()) >= kMaxOpenFiles) {
        ErrMsg("program files nested too deep (max. %d) - line %d", kMaxOpenFiles, stmt.number);
        return BailOut(kSeqParamUnit, __LINE__);
      }
      if (ScanParameters_(name, list, open) != Success()) {
        // The innermost text says what failed: the names of the files it
        // came through go in front only while the error buffer holds them.
        const std::string prefix = zynbFmt("error in include file <%s> - ", name.c_str());
        if (prefix.size() + ErrText().size() <= kMaxErrText) {
          std::string inner = ErrText();
          zynbStrPut(inner, prefix);
          SetErr(inner);
        }
        return BailOut(kSeqParamUnit, __LINE__);
      }
    } else if (stmt.word == "SCRIPT") {
      // The script text is no statement: go on at the line of the next
      // SCRIPT_END, whatever the script holds.
      const size_t from = reader.Pos();
      const size_t mark = text.find("SCRIPT_END", from);
      if (mark == std::string::npos) {
        ErrMsg("missing SCRIPT_END statement - line %d", stmt.number);
        return BailOut(kSeqParamUnit, __LINE__);
      }
      const size_t lineStart = text.rfind('\n', mark);
      const size_t start = lineStart == std::string::npos || lineStart < from ? from : lineStart + 1;
      const int skipped = static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                                      text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
      reader.Seek(start, reader.NextNumber() + skipped);
    }
  }
  return Success();
}

int zyndcsSEQ::ServerLookup_(const std::string& name, std::string& value) {
  // The server's service interface is the listener of the module's
  // interface; a listener that is no server (a plain front-end listener)
  // has no parameters to offer.
  auto* service = Dev() != nullptr ? dynamic_cast<zyndcsACQ_SERVICE*>(Dev()->listener) : nullptr;
  if (service == nullptr) return 0;
  return service->ParamLookup(name.c_str(), value, 0);
}
