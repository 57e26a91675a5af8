// INCLUDE and file subroutines: the program files that a program file
// names, compiled by nested compilations that share the code array.
//
// Every nested file is checked against the file itself and against every
// file open above it, so that an include or call cycle through any number
// of files ends with an error at the statement that closes it; the nesting
// depth is bounded as well.
#include <sys/stat.h>

#include <filesystem>

#include "zyndcsSeqPrgCompile.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"

namespace {

// True when `path` names the file that `dev`/`ino` identify, or, for a file
// that cannot be examined, when both names are the same after normalising.
bool SameSource(const std::string& path, bool identified, unsigned long long dev, unsigned long long ino,
              const std::string& other) {
  struct stat st {};
  if (identified && ::stat(path.c_str(), &st) == 0) {
    return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
  }
  return std::filesystem::path(path).lexically_normal() == std::filesystem::path(other).lexically_normal();
}

// The name of a nested file in front of what came through it.
zynbErrText Through(const std::string& path, const zynbErrText& via) {
  return zynbErrText().Quote(zynbProcName(path)).Say(" - ").Add(via);
}

}  // namespace

int zyndcsSeqPrgCompile::FailIn(const zynbErrText& via, const std::string& path, const zyndcsSeqPrgCompile& inner) {
  zynbErrText text = via;
  error_ = text.Add(Through(path, inner.error_));
  errorPlace_ = inner.errorPlace_;
  return -1;
}

int zyndcsSeqPrgCompile::FileName_(const zyndcsSeqPrgLine& line, const std::string& operand, bool include,
                                   std::string* path) {
  std::string name;
  std::string error;
  if (zynbReplaceEnv(operand, name, error) != 0) {
    return Fail("invalid include file - line %d - %s", line.number, error.c_str());
  }
  if (name.empty()) {
    return include ? FailAt(line, "missing include-file name") : FailAt(line, "missing sub-routine name");
  }
  if (name[0] != '/') name = dir_ + name;
  if (name.size() > kMaxFileName) return FailAt(line, "filename is too long");

  if (SameSource(name, identified_, dev_, ino_, path_)) {
    return include ? FailAt(line, "invalid self inclusion") : FailAt(line, "invalid self reference");
  }
  for (const zyndcsSeqPrgCompile* p = parent_; p != nullptr; p = p->parent_) {
    if (SameSource(name, p->identified_, p->dev_, p->ino_, p->path_)) {
      zynbErrText text(include ? "invalid recursive inclusion of <" : "invalid recursive call of <");
      return FailAt(line, text.Quote(zynbProcName(name)).Say(">"));
    }
  }
  if (Depth_() + 1 >= kMaxDepth) {
    return FailAt(line, "program files nested too deep (max. %d)", kMaxDepth);
  }
  *path = std::move(name);
  return 0;
}

int zyndcsSeqPrgCompile::Include_(const zyndcsSeqPrgLine& line) {
  if (line.operands.empty()) return FailAt(line, "missing include-file name");
  if (includeCount_ >= kMaxIncludes) return Fail("too many include files (max. %d)", kMaxIncludes);
  ++includeCount_;
  std::string path;
  if (FileName_(line, line.operands, true, &path) != 0) return -1;

  zyndcsSeqPrgCompile inner(seq_, code_, shift_, nullptr, this, Kind::kInclude);
  inner.scriptBlock_ = scriptBlock_;
  int end = addr_;
  if (inner.Run(path.c_str(), &end) != 0) return FailIn({}, path, inner);
  Include inc;
  inc.end = end;
  inc.deferred = std::move(inner.Left());
  for (Deferred& d : inc.deferred) d.via = Through(path, d.via);
  includes_.push_back(std::move(inc));
  addr_ = end;
  return 0;
}

int zyndcsSeqPrgCompile::IncludeEnd_(const zyndcsSeqPrgLine& line) {
  if (nextInclude_ >= includes_.size()) {
    return FailAt(line, "include file out of step with the first reading");
  }
  Include& inc = includes_[nextInclude_++];
  length_ = inc.end;
  for (Deferred& d : inc.deferred) {
    if (PlacesFileSubs_()) {
      if (Place_(d) != 0) return -1;
    } else {
      deferred_.push_back(std::move(d));
    }
  }
  inc.deferred.clear();
  return 0;
}

int zyndcsSeqPrgCompile::Place_(Deferred& d) {
  zyndcsSeqPrgCompile inner(seq_, code_, shift_, nullptr, this, Kind::kSubroutine);
  inner.scriptBlock_ = d.scriptBlock;
  const int address = fileSubEnd_;
  int end = address;
  if (inner.Run(d.path.c_str(), &end) != 0) return FailIn(d.via, d.path, inner);
  for (int at : d.jsrAt) code_[at] = (code_[at] & ~zyndcs_op::kAddressMask) | static_cast<uint32_t>(address);
  fileSubEnd_ = end;
  return 0;
}

int zyndcsSeqPrgCompile::FileSub_(const zyndcsSeqPrgLine& line, const std::string& name, Subrt** sub) {
  if (static_cast<int>(subrt_.size()) >= kMaxSubrt) return Fail("too many subroutines");
  std::string path;
  if (FileName_(line, name, false, &path) != 0) return -1;

  Subrt s;
  s.name = name;
  s.index = static_cast<int>(subrt_.size());
  if (PlacesFileSubs_()) {
    zyndcsSeqPrgCompile inner(seq_, code_, shift_, nullptr, this, Kind::kSubroutine);
    inner.scriptBlock_ = scriptBlock_;
    int end = fileSubEnd_;
    if (inner.Run(path.c_str(), &end) != 0) return FailIn({}, path, inner);
    s.address = fileSubEnd_;
    fileSubEnd_ = end;
  } else {
    // Called from an included file: placed by the routine around it.
    s.address = -1;
    s.deferred = static_cast<int>(deferred_.size());
    deferred_.push_back({path, {}, {}, scriptBlock_});
  }
  subrt_.push_back(std::move(s));
  *sub = &subrt_.back();
  return 0;
}
