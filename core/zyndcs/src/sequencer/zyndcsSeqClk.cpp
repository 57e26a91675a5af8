// The sequencer module's clock-pattern files: loading a ".clk" or ".bclk"
// file into the pattern table and RAM, and saving the patterns.
//
// A load reads and checks the whole file first (zyndcsClkFile.h), dwell
// times included, so that a bad file is refused with its line before
// anything changes. Only then is the setup saved, the initial pattern
// applied and the patterns set one by one; a failure on the way (a register
// access) puts the saved table, state store and initial pattern back, and
// the RAM too while the interface is connected without link error.
#include <cstring>
#include <string>

#include "zyn/core/zyndcsClkFile.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kSeqClkUnit = "core/zyndcs/src/zyndcsSeqClk";

}  // namespace

int zyndcsSEQ::LoadClkFile(const char* file) {
  constexpr size_t kMaxFileName = 255;  // longest file name
  if (StatusCode() == kIdle && AutoInit() != 0 && NotStarted() == 0 && AutoInit_() != Success())
    return BailOut(kSeqClkUnit, __LINE__);
  if (file != nullptr && std::strlen(file) > kMaxFileName) {
    SetErr("filename is too long");
    return BailOut(kSeqClkUnit, __LINE__);
  }
  if (file == nullptr || file[0] == '\0') {
    ClkFileName("");
    if (ResetPatterns_(1) != Success()) return BailOut(kSeqClkUnit, __LINE__);
    return Success();
  }
  Log(0, "zyndcsSEQ%d: loading %s\n", Instance() + 1, file);
  const std::string ext = zynbGetFileExt(file);
  int rc = 0;
  if (ext == "clk") {
    rc = LoadClkAscii_(file);
  } else if (ext == "bclk") {
    rc = LoadClkBin_(file);
  } else {
    rc = LoadClk(file);
  }
  if (rc != Success()) return BailOut(kSeqClkUnit, __LINE__);
  ClkFileName(zynbPathNormal(file));
  if (Sim() != 0 && SimSeqTiming() != Success()) return BailOut(kSeqClkUnit, __LINE__);
  return Success();
}

int zyndcsSEQ::LoadClkAscii_(const char* path) {
  zyndcs_clkfile_t file;
  std::string error;
  if (path == nullptr) {
    SetErr("no clock pattern filename specified");
    return BailOut(kSeqClkUnit, __LINE__);
  }
  if (zyndcsClkReadAscii(path, file, error) != 0 || zyndcsClkMapAddresses(file, error) != 0) {
    SetErr(error);
    return BailOut(kSeqClkUnit, __LINE__);
  }
  return CommitClk_(file);
}

int zyndcsSEQ::LoadClkBin_(const char* path) {
  if (path == nullptr) {
    SetErr("no clock pattern filename specified");
    return BailOut(kSeqClkUnit, __LINE__);
  }
  zyndcs_clkfile_t file;
  std::string error;
  const auto logInclude = [this](const std::string& name) {
    Log(0, "zyndcsSEQ%d: loading %s\n", Instance() + 1, name.c_str());
  };
  zynbErrHeld unread;
  if (zyndcsClkReadBin(path, file, unread, logInclude) != 0) {
    SetErr(unread);
    return BailOut(kSeqClkUnit, __LINE__);
  }
  if (zyndcsClkMapAddresses(file, error) != 0) {
    SetErr(error);
    return BailOut(kSeqClkUnit, __LINE__);
  }
  return CommitClk_(file);
}

int zyndcsSEQ::CommitClk_(zyndcs_clkfile_t& file) {
  // Every state must fit the RAM's dwell field under the current factor and
  // addend; the file's line says where a bad one stands.
  for (const zyndcs_clkdef_t& def : file.patterns) {
    for (size_t s = 0; s < def.states.size(); ++s) {
      const std::string why = zyndcsPatDwellError(def.name, def.address, static_cast<int>(s),
                                                  def.states[s].Scaled(TimeFactorValue(), TimeAddValue()));
      if (!why.empty()) {
        ErrAt(why, zynbFmt(" - line %d", def.stateLines[s]));
        return BailOut(kSeqClkUnit, __LINE__);
      }
    }
  }

  // From here on every failure puts the setup back.
  StorePatSetup();
  const uint32_t oldLow = initPatLow_;
  const uint32_t oldHigh = initPatHigh_;
  const auto rollBack = [&]() {
    const zynbErrHeld why = ErrHeld();
    RestorePatHost_();
    const bool initChanged = initPatLow_ != oldLow || initPatHigh_ != oldHigh;
    initPatLow_ = oldLow;
    initPatHigh_ = oldHigh;
    if (Connected() != 0 && Dev() != nullptr && Dev()->ErrorState() == 0) {
      int rc = Success();
      if (initChanged) rc = InitPat_(static_cast<int>(oldLow), static_cast<int>(oldHigh));
      if (rc == Success()) rc = SetupPat(1);
      if (rc != Success()) Log(0, "zyndcsSEQ%d: restoring the patterns failed - %s\n", Instance() + 1, ErrMsg());
      RestorePatHost_();  // whatever the upload did, the host copy is the saved one
    }
    SetErr(why);
    return BailOut(kSeqClkUnit, __LINE__);
  };

  if (initPatSrc_ == 0) {
    const uint32_t low = file.hasInit != 0 ? file.initLow : defInitPatLow_;
    const uint32_t high = file.hasInit != 0 ? file.initHigh : defInitPatHigh_;
    if ((low != initPatLow_ || high != initPatHigh_) &&
        InitPat_(static_cast<int>(low), static_cast<int>(high)) != Success())
      return rollBack();
  }

  for (int i = 1; i < kNumPat; ++i) {
    pat_[static_cast<size_t>(i)].nstates = 0;
    pat_[static_cast<size_t>(i)].time = 0;
  }
  for (zyndcs_clkdef_t& def : file.patterns) {
    zyndcs_pat_t pat;
    pat.address = def.address;
    pat.states = def.states.data();
    pat.nstates = static_cast<int>(def.states.size());
    pat.name = def.name;
    if (SetPat(def.index, pat) != Success()) return rollBack();
  }
  return Success();
}

int zyndcsSEQ::LoadClk(const char* /*path*/) {
  SetErr("unsupported clock pattern file format");
  return BailOut(kSeqClkUnit, __LINE__);
}

int zyndcsSEQ::SaveClk(const char* /*path*/) {
  SetErr("unsupported clock pattern file format");
  return BailOut(kSeqClkUnit, __LINE__);
}

int zyndcsSEQ::SaveClkFile(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    SetErr("no clock pattern filename specified");
    return BailOut(kSeqClkUnit, __LINE__);
  }
  Log(0, "zyndcsSEQ%d: saving %s\n", Instance() + 1, path);
  const std::string ext = zynbGetFileExt(path);
  int rc = 0;
  if (ext == "bclk") {
    rc = SaveClkBin_(path);
  } else if (ext == "clk") {
    rc = SaveClkAscii_(path);
  } else {
    rc = SaveClk(path);
  }
  return rc == Success() ? Success() : BailOut(kSeqClkUnit, __LINE__);
}

int zyndcsSEQ::SaveClkAscii_(const char* path) {
  std::string text;
  std::string error;
  if (zyndcsClkFormatAscii(pat_, initPatLow_, initPatHigh_, text, error) != 0) {
    SetErr(error);
    return BailOut(kSeqClkUnit, __LINE__);
  }
  if (WriteNamedFile_(path, text) != Success()) return BailOut(kSeqClkUnit, __LINE__);
  return Success();
}

int zyndcsSEQ::SaveClkBin_(const char* path) {
  std::string text;
  std::string error;
  if (zyndcsClkFormatBin(pat_, initPatLow_, initPatHigh_, text, error) != 0) {
    SetErr(error);
    return BailOut(kSeqClkUnit, __LINE__);
  }
  if (WriteNamedFile_(path, text) != Success()) return BailOut(kSeqClkUnit, __LINE__);
  return Success();
}
