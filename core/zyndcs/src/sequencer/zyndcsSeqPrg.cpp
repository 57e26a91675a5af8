// The sequencer program compiler: LdCode_ and the passes over one file.
//
// A file compiles in one or more passes (two at least when it declares
// SUBRT names, more when its script asks for them); each pass reads the
// whole text twice. Phase A counts the words of every statement so that
// labels get their addresses, and compiles the included files in place;
// phase B writes the words and compiles the file subroutines behind the
// code. Between passes the subroutines are timed for the script of the next
// pass. See zyndcsSeqPrgCompile.h for the layout of a program.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zyndcsSeqPrgCompile.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbFd.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kSeqPrgUnit = "core/zyndcs/src/zyndcsSeqPrg";

}  // namespace

int zyndcsSEQ::LdCode_(const char* file, uint32_t* code, int* length, zyndcs_shift_t* shift, std::string* params) {
  if (code == nullptr || length == nullptr) {
    SetErr("no program record given");
    return BailOut(kSeqPrgUnit, __LINE__);
  }
  zyndcsSeqPrgCompile compile(*this, code, shift, params, nullptr, zyndcsSeqPrgCompile::Kind::kMain);
  if (compile.Run(file, length) != 0) {
    SetErr(compile.Error());
    return BailOut(kSeqPrgUnit, __LINE__);
  }
  return Success();
}

zyndcsSeqPrgCompile::zyndcsSeqPrgCompile(zyndcsSEQ& seq, uint32_t* code, zyndcs_shift_t* shift, std::string* params,
                                         const zyndcsSeqPrgCompile* parent, Kind kind)
    : seq_(seq), code_(code), shift_(shift), params_(params), parent_(parent), kind_(kind) {}

int zyndcsSeqPrgCompile::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A formatted text may carry words of any length (a path, another
  // layer's text): as a whole it is what gives way.
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  return Fail(zynbErrText().Quote(text));
}

int zyndcsSeqPrgCompile::Fail(const zynbErrText& text) {
  error_ = text;
  errorPlace_ = zynbErrText();
  return -1;
}

int zyndcsSeqPrgCompile::FailAt(const zyndcsSeqPrgLine& line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  return FailAt(line, zynbErrText().Quote(text));
}

int zyndcsSeqPrgCompile::FailAt(const zyndcsSeqPrgLine& line, const zynbErrText& text) {
  error_ = text;
  errorPlace_ = zynbErrLine(line.number);
  return -1;
}

zynbErrHeld zyndcsSeqPrgCompile::Error() const { return zynbErrHeld::Fitted(error_, errorPlace_); }

void zyndcsSeqPrgCompile::DecideScripts_() {
  if (kind_ == Kind::kMain) {
    seq_.DecideScripts_(real_);
    scriptBlock_ = seq_.ScriptBlock();
  } else if (scriptBlock_.empty()) {
    scriptBlock_ = seq_.ScriptBlockOf(real_);
  }
}

bool zyndcsSeqPrgCompile::PlacesFileSubs_() const { return kind_ != Kind::kInclude || pass_ < passes_ - 1; }

int zyndcsSeqPrgCompile::Depth_() const {
  int depth = 0;
  for (const zyndcsSeqPrgCompile* p = parent_; p != nullptr; p = p->parent_) ++depth;
  return depth;
}

int zyndcsSeqPrgCompile::Load_(const char* file) {
  if (file == nullptr) return Fail("no sequencer program filename specified");
  if (std::strlen(file) > kMaxFileName) return Fail("filename is too long");
  given_ = file;
  path_ = file;
  std::string error;
  if (zynbExpand(path_, error) != 0) return Fail("%s", error.c_str());
  if (path_.size() > kMaxFileName) return Fail("filename is too long");
  dir_ = zynbParentDir(path_);

  // One descriptor for the checks, the text and the file's place, so that
  // what is judged is what is read: the script decision is made on the
  // descriptor before a byte of the text is read, whatever the name leads
  // to meanwhile. Opened as every file named by its path
  // (zynbDataRead.h): only a regular file, a FIFO refused without waiting,
  // and no link followed inside the data directory, where a main program,
  // an included file and a file subroutine alike could otherwise lead to a
  // file elsewhere and run its script. A refusal names the path already.
  std::string why;
  const int fd = zynbOpenRegularFile(path_, why);
  if (fd < 0) {
    // The path gives way in front of its end, never the reason.
    if (why.rfind(path_, 0) == 0) return Fail(zynbErrAboutFile(path_, why));
    return Fail(zynbErrText("cannot open ").QuoteFile(path_).Say(": ").Quote(why));
  }
  const zynbFdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail("cannot read %s: %s", path_.c_str(), std::strerror(errno));
  if (st.st_size > kMaxFile) {
    return Fail("sequencer program file is too long (%lld bytes, limit %lld)", static_cast<long long>(st.st_size),
                kMaxFile);
  }
  dev_ = static_cast<unsigned long long>(st.st_dev);
  ino_ = static_cast<unsigned long long>(st.st_ino);
  identified_ = true;
  real_ = zynbFdRealPath(fd);
  DecideScripts_();
  zynbJudged(path_);
  text_.clear();
  std::vector<char> buffer(65536);  // on the heap: compilations nest
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail("cannot read %s: %s", path_.c_str(), std::strerror(errno));
    if (got == 0) break;
    text_.append(buffer.data(), static_cast<size_t>(got));
    // A file that grows while it is read.
    if (static_cast<long long>(text_.size()) > kMaxFile) {
      return Fail("sequencer program file is too long (%zu bytes, limit %lld)", text_.size(), kMaxFile);
    }
  }
  return 0;
}

int zyndcsSeqPrgCompile::Run(const char* file, int* length) {
  if (length == nullptr) return Fail("no program length given");
  if (Load_(file) != 0) return -1;
  start_ = *length;
  seq_.Verbose(0, "zyndcsSEQ%d: loading %s to offset %d\n", seq_.Instance() + 1, path_.c_str(), start_);
  if (start_ < 0 || start_ > kMaxWords) return Fail("program start address out of range (%d)", start_);
  if (text_.empty()) return 0;

  passes_ = 1;
  for (pass_ = 0; pass_ < passes_; ++pass_) {
    if (Pass_() != 0) return -1;
    if (pass_ < passes_ - 1 && Measure_() != 0) return -1;
  }
  pass_ = passes_ - 1;
  if (ApplyResults_() != 0) return -1;
  MarkDit_();
  // A main program leaves no words of earlier passes behind its end.
  if (kind_ == Kind::kMain) {
    for (int i = length_; i < kMaxWords; ++i) code_[i] = 0u;
  }
  *length = length_;
  return 0;
}

int zyndcsSeqPrgCompile::Pass_() {
  section_ = Section::kDecl;
  codeSeen_ = false;
  hasScript_ = false;
  codeFrom_ = 0;
  codeFromLine_ = 1;
  codeFromIfs_.clear();
  patAssign_.clear();
  subrt_.clear();
  results_.clear();
  includes_.clear();
  nextInclude_ = 0;
  ifs_.clear();
  deferred_.clear();
  returnSeen_ = false;
  includeCount_ = 0;
  addr_ = start_;
  length_ = start_;

  if (Walk_(Phase::kCount) != 0) return -1;

  fileSubEnd_ = addr_;
  ifs_ = hasScript_ ? codeFromIfs_ : std::vector<IfLevel>{};
  nextInclude_ = 0;
  returnSeen_ = false;
  if (Walk_(Phase::kWrite) != 0) return -1;
  if (fileSubEnd_ > length_) length_ = fileSubEnd_;
  return 0;
}

int zyndcsSeqPrgCompile::Walk_(Phase phase) {
  zyndcsSeqPrgReader reader(text_);
  if (phase == Phase::kWrite && hasScript_) reader.Seek(codeFrom_, codeFromLine_);
  for (;;) {
    // The program RAM is full: no further line may follow.
    if (phase == Phase::kWrite && !reader.AtEnd() && length_ > kMaxWords - 1) {
      return Fail("sequencer program is too long");
    }
    zyndcsSeqPrgLine line;
    std::string error;
    const int rc = reader.Next(line, error);
    if (rc == 1) return 0;
    if (rc < 0) return Fail("parse error - line %d - %s", line.number, error.c_str());
    if (Statement_(line, phase, reader) != 0) return -1;
  }
}

int zyndcsSeqPrgCompile::Measure_() {
  for (Subrt& s : subrt_) {
    if (s.address < 0) continue;  // placed by the routine around this file
    int ret = -1;
    for (int i = s.address; i < length_ && i < kMaxWords; ++i) {
      if (zyndcs_op::Opcode(code_[i]) == zyndcs_op::kReturn) {
        ret = i;
        break;
      }
    }
    if (ret < 0) return Fail("missing RETURN from sub-routine <%s>", s.name.c_str());
    s.length = ret - s.address + 1;
    double t = 0.0;
    if (seq_.ExecTime(&t, code_, s.address, s.length) != seq_.Success()) return Fail("%s", seq_.ErrMsg());
    s.time = t;
  }
  for (KeyValue& decl : subrtDecl_) {
    const Subrt* found = nullptr;
    for (const Subrt& s : subrt_) {
      if (s.name == decl.name) {
        found = &s;
        break;
      }
    }
    if (found == nullptr) return Fail("subroutine <%s> not found", decl.name.c_str());
    decl.value = zynbFmt("%.7g", found->time * 1000.0);
  }
  return 0;
}
