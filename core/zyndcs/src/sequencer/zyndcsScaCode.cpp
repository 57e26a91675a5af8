// The detector ASIC module's micro-code: upload of a micro-code file (with
// its includes) into the ASIC's registers, and the module brought up to
// date after it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSCA.h"
#include "zyndcsScaLines.h"
#include "zyndcsScaParams.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

// Loads a text file of hexadecimal register settings into the ASIC and then brings the module's
// own state in line with the new code. UploadMcFile_ runs the sequence: upload through LdCode_,
// remember the file name, reconfigure, read values back, and for an operational module reload
// voltages and program. LdCode_ handles one file statement by statement and calls itself for
// includes. Single registers are written as they are read, whereas a block is collected and
// written when it closes.
constexpr const char* kScaCodeUnit = "core/zyndcs/src/zyndcsScaCode";

constexpr long long kMaxBlock = 0x10000;  // a block never exceeds the register space

// A block passes through these in order: "blockstart" leads to kStarted, "address" to kAddressed,
// "length" to kData, and "blockend" back to kOutside.
enum class State { kOutside, kStarted, kAddressed, kData };

// Ten characters leave room for "0x" and eight digits, and keep the number far from overflowing.
// Signs are refused because strtoull accepts "-1" and wraps it to a huge value. The end pointer
// must reach the end of the text, so "12g" fails.
bool ParseHexBounded(const std::string& text, long long max, long long& out) {
  if (text.empty() || text.size() > 10 || text.front() == '-' || text.front() == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 16);
  if (errno != 0 || end != text.c_str() + text.size() || v > static_cast<unsigned long long>(max)) return false;
  out = static_cast<long long>(v);
  return true;
}

// Compares device and inode, so another spelling of the path or a symbolic link to the same file
// is recognised. If either file cannot be examined the answer is false.
bool SameInode(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// A null or empty name only forgets the stored file; the registers are not touched.
int zyndcsSCA::UploadMcFile(const char* file) {
  if (file == nullptr || *file == '\0') {
    mcFile_.clear();
    mcJudged_ = {};
    return Success();
  }
  return UploadMcFile_(file, zynbJudgedStoredOf(file));
}

int zyndcsSCA::UploadMcFile_(const std::string& name, const zynbJudgedStored& judged) {
  if (name.size() > kMaxFileName) {
    SetErr("filename is too long");
    return BailOut(kScaCodeUnit, __LINE__);
  }
  // Without a connection the name and its judgement are just stored, and nothing is read or
  // uploaded.
  if (Connected() == 0) {
    mcFile_ = name;
    mcJudged_ = judged;
    return Success();
  }
  if (Initialize_() != Success()) return BailOut(kScaCodeUnit, __LINE__);
  {
    // The check object lives only for the upload and is gone before the later steps run.
    const zynbJudgedCheck check(judged, zynbFmt("DET.SCA%d.MCFILE", Instance() + 1));
    if (LdCode_(name.c_str(), 0) != Success()) return BailOut(kScaCodeUnit, __LINE__);
  }
  // Stored as soon as the upload has succeeded, so the name stays even if one of the following
  // steps fails. A failed upload keeps the previous name.
  mcFile_ = name;
  mcJudged_ = judged;
  if (Reconfigure() != Success()) return BailOut(kScaCodeUnit, __LINE__);
  if (Update() != Success()) return BailOut(kScaCodeUnit, __LINE__);
  if (CodeLevel_() < 2) {
    DetachParamList_();
  } else if (paramsAttached_ == 0) {
    UpdateParamList_();
  }
  if (operational_ != 0) {
    if (!cfgFile_.empty()) {
      if (ReloadCfgFile_() != Success()) return BailOut(kScaCodeUnit, __LINE__);
      if (VSetup(0) != Success()) return BailOut(kScaCodeUnit, __LINE__);
    }
    // Code below level 2 gets its output marked as disabled without a command being sent; from
    // level 2 on, the earlier output state is applied again.
    if (CodeLevel_() < 2) {
      outputEnabled_ = 0;
      vStatus_ = "disabled";
    } else if ((outputEnabled_ != 0 ? OutputEnable() : OutputDisable()) != Success()) {
      return BailOut(kScaCodeUnit, __LINE__);
    }
    if (!PrgFileName().empty()) {
      // Reloaded as stored: judged again as the name was judged.
      if (LoadPrgFile(nullptr) != Success()) return BailOut(kScaCodeUnit, __LINE__);
    } else if (CodeLevel_() == 2 && Setup() != Success()) {
      return BailOut(kScaCodeUnit, __LINE__);
    }
  }
  return Success();
}

int zyndcsSCA::Update() {
  if (RdVolt_() != Success()) return BailOut(kScaCodeUnit, __LINE__);
  if (RdPreAmp_() != Success()) return BailOut(kScaCodeUnit, __LINE__);
  if (RdExp_() != Success()) return BailOut(kScaCodeUnit, __LINE__);
  return Success();
}

// Each call has its own text, position and block state, so an include is worked off completely
// before the next statement of the including file. Nothing is rolled back: registers written
// before a faulty line keep their new values.
int zyndcsSCA::LdCode_(const char* file, int depth) {
  if (file == nullptr || std::string_view(file).size() > kMaxFileName) {
    SetErr("filename is too long");
    return BailOut(kScaCodeUnit, __LINE__);
  }
  std::string path = file;
  std::string text;
  std::string error;
  if (zyndcs_sca::LoadTextFile({"code-file", kMaxCodeFile, true, true}, path, text, error) != 0) {
    SetErr(error);
    return BailOut(kScaCodeUnit, __LINE__);
  }
  if (text.empty()) return Success();
  Log(0, "zyndcsSCA%d: loading %s\n", Instance() + 1, path.c_str());
  Log(0, "zyndcsSCA%d: uploading micro-code\n", Instance() + 1);

  State state = State::kOutside;
  long long address = 0;
  long long length = 0;
  std::vector<int> block;
  size_t pos = 0;
  int line = 0;
  std::string key;
  std::string value;
  // Inside a block each error is reported as "missing blockend", whatever `text0` says; the
  // specific message appears only outside blocks.
  const auto fail = [&](const std::string& text0) {
    SetErr(state != State::kOutside ? std::string("missing blockend") : text0);
    return BailOut(kScaCodeUnit, __LINE__);
  };
  for (;;) {
    // Here 0 means the end of the text and a positive code a statement.
    const int rc = zyndcs_sca::NextStatement(text, pos, line, key, value, error);
    if (rc < 0) return fail(zynbFmt("parse error - line %d - %s", line + 1, error.c_str()));
    if (rc == 0) break;
    const std::string parseError = zynbFmt("parse error - line %d", line + 1);
    switch (state) {
      case State::kOutside:
        if (key == "include") {
          if (value.empty()) return fail(zynbFmt("missing include-file name - line %d", line + 1));
          std::string inc = value;
          if (zynbExpand(inc, error) != 0) return fail(zynbFmt("invalid include file - line %d - %s", line + 1, error.c_str()));
          const std::string dir = zynbParentDir(path);
          // A relative include is looked up beside the file that names it, not in the working
          // directory: "x" included from a file in "code" becomes "code/x".
          if (inc.front() != '/' && !dir.empty() && dir != "./" && dir != ".") inc = dir + "/" + inc;
          if (SameInode(inc, path)) return fail(zynbFmt("invalid self inclusion - line %d", line + 1));
          // Includes that go round through other files would never end.
          if (depth + 1 >= kMaxIncludeDepth) {
            return fail(zynbErrFit(zynbErrText(zynbFmt("include nesting deeper than %d files", kMaxIncludeDepth)),
                                   zynbErrPlace(path, line + 1)));
          }
          if (LdCode_(inc.c_str(), depth + 1) != Success()) return BailOut(kScaCodeUnit, __LINE__);
        } else if (key == "blockstart") {
          state = State::kStarted;
        } else {
          long long reg = 0;
          long long v = 0;
          if (!ParseHexBounded(key, 0xFFFF, reg) || !ParseHexBounded(value, 0xFFFFFFFFLL, v)) return fail(parseError);
          // Values up to 0xFFFFFFFF are passed on as int with the same bits, so 0xFFFFFFFF arrives
          // as -1.
          if (WrReg(static_cast<int>(reg), static_cast<int>(v)) != Success()) return BailOut(kScaCodeUnit, __LINE__);
        }
        break;
      case State::kStarted:
        if (key != "address" || !ParseHexBounded(value, 0xFFFF, address)) return fail(parseError);
        state = State::kAddressed;
        break;
      case State::kAddressed:
        // The length goes through ParseInt, unlike the address and data, which are read as
        // hexadecimal. Zero or less passes here but fails at the first data word or at "blockend".
        if (key != "length" || !zyndcs_sca::ParseInt(value, length) || length > kMaxBlock) return fail(parseError);
        block.clear();
        if (length >= 1) {
          try {
            block.reserve(static_cast<size_t>(length));
          } catch (const std::exception&) {
            return fail(zynbFmt("unable to allocte block - line %d", line + 1));
          }
        }
        state = State::kData;
        break;
      case State::kData:
        if (key == "blockend") {
          // The number of words must match the announced length exactly, and only then is the
          // block written, in a single call. With length 2, the words "10" and "1F" are sent as 16
          // and 31.
          if (length < 1 || static_cast<long long>(block.size()) != length) return fail(parseError);
          if (Write(static_cast<int>(address), block.data(), static_cast<int>(block.size())) != Success()) {
            return BailOut(kScaCodeUnit, __LINE__);
          }
          block.clear();
          state = State::kOutside;
        } else {
          long long v = 0;
          // A data word stands alone as the key, so a statement with a value is an error, as is
          // one word more than announced.
          if (!value.empty() || static_cast<long long>(block.size()) >= length ||
              !ParseHexBounded(key, 0xFFFFFFFFLL, v)) {
            return fail(parseError);
          }
          block.push_back(static_cast<int>(v));
        }
        break;
    }
  }
  // Each file must close its own blocks; one left open at the end is not written.
  if (state != State::kOutside) return fail("missing blockend");
  return Success();
}
