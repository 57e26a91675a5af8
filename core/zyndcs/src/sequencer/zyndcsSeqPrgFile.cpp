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

// Adds the name of the file an error came from in front of its text.
std::string Through(const std::string& path, const std::string& error) {
  return zynbProcName(path) + " - " + error;
}

}  // namespace

int zyndcsSeqPrgCompile::FileName_(const zyndcsSeqPrgLine& line, const std::string& operand, bool include,
                                   std::string* path) {
  std::string name;
  std::string error;
  if (zynbReplaceEnv(operand, name, error) != 0) {
    return Fail("invalid include file - line %d - %s", line.number, error.c_str());
  }
  if (name.empty()) {
    return include ? Fail("missing include-file name - line %d", line.number)
                   : Fail("missing sub-routine name - line %d", line.number);
  }
  if (name[0] != '/') name = dir_ + name;
  if (name.size() > kMaxFileName) return Fail("filename is too long - line %d", line.number);

  if (SameSource(name, identified_, dev_, ino_, path_)) {
    return include ? Fail("invalid self inclusion - line %d", line.number)
                   : Fail("invalid self reference - line %d", line.number);
  }
  for (const zyndcsSeqPrgCompile* p = parent_; p != nullptr; p = p->parent_) {
    if (SameSource(name, p->identified_, p->dev_, p->ino_, p->path_)) {
      const std::string file = zynbProcName(name);
      return include ? Fail("invalid recursive inclusion of <%s> - line %d", file.c_str(), line.number)
                     : Fail("invalid recursive call of <%s> - line %d", file.c_str(), line.number);
    }
  }
  if (Depth_() + 1 >= kMaxDepth) {
    return Fail("program files nested too deep (max. %d) - line %d", kMaxDepth, line.number);
  }
  *path = std::move(name);
  return 0;
}

int zyndcsSeqPrgCompile::Include_(const zyndcsSeqPrgLine& line) {
  if (line.operands.empty()) return Fail("missing include-file name - line %d", line.number);
  if (includeCount_ >= kMaxIncludes) return Fail("too many include files (max. %d)", kMaxIncludes);
  ++includeCount_;
  std::string path;
  if (FileName_(line, line.operands, true, &path) != 0) return -1;

  zyndcsSeqPrgCompile inner(seq_, code_, shift_, nullptr, this, Kind::kInclude);
  int end = addr_;
  if (inner.Run(path.c_str(), &end) != 0) {
    error_ = Through(path, inner.Error());
    return -1;
  }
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
    return Fail("include file out of step with the first reading - line %d", line.number);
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
  const int address = fileSubEnd_;
  int end = address;
  if (inner.Run(d.path.c_str(), &end) != 0) {
    error_ = d.via + Through(d.path, inner.Error());
    return -1;
  }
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
    int end = fileSubEnd_;
    if (inner.Run(path.c_str(), &end) != 0) {
      error_ = Through(path, inner.Error());
      return -1;
    }
    s.address = fileSubEnd_;
    fileSubEnd_ = end;
  } else {
    // Called from an included file: placed by the routine around it.
    s.address = -1;
    s.deferred = static_cast<int>(deferred_.size());
    deferred_.push_back({path, {}, ""});
  }
  subrt_.push_back(std::move(s));
  *sub = &subrt_.back();
  return 0;
}
