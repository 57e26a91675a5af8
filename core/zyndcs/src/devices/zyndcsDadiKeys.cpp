// The DET.DADI keywords of a DADI camera, setup and status, tested in the
// order of their tables. A register step follows every stored change; it
// does nothing while the camera is offline.
#include <string_view>

#include "zyn/core/zyndcsDADI.h"
#include "zyn/core/zyndcsValueText.h"
#include "zyndcsDadiFiles.h"
#include "zyndcsCamKeys.h"
#include "zynb/zynbStr.h"

namespace {

// Maps DET.DADI keywords to the camera's members through one chain of full-key comparisons for
// each direction. SetupKey parses the text, stores the result in a member or a file list and then
// runs the register step that belongs to it; StatusKey formats the same members back into text.
// Both set found to 1 on entry and back to 0 for an unknown key, which is an error only when the
// caller passes no found pointer.
constexpr const char* kDadiKeysUnit = "core/zyndcs/src/zyndcsDADI";
constexpr std::string_view kDadiFamily = "DET.DADI";

}  // namespace

int zyndcsDADI::SetupKey(const char* key, const int* idx, const char* value, int* found) {
  if (found != nullptr) *found = 1;
  const std::string_view k = key != nullptr ? key : "";
  const int index = idx != nullptr ? idx[0] : 0;
  int rc = Success();
  if (k == "DET.DADI.REGFILE") {
    // Offline the path is not even resolved and the key succeeds. Nothing is kept for a later
    // load, and StatusKey answers this key with empty quotes.
    if (Connected() != 0) {
      std::string path;
      rc = CfgPath(path, value != nullptr ? value : "");
      if (rc == Success()) rc = LoadNamed(zynbInstrFile::Named(path));
    }
  } else if (k == "DET.DADI.INITFILE") {
    rc = files_->init.Set(*this, index, value, zynbFmt("DET.DADI%d.INITFILE", N_()));
  } else if (k == "DET.DADI.RSTFILE") {
    rc = files_->rst.Set(*this, index, value, zynbFmt("DET.DADI%d.RSTFILE", N_()));
  } else if (k == "DET.DADI.AUTOSTRT") {
    rc = zyndcs_dev::ParseFlag(*this, value, autoStart_);
  } else if (k == "DET.DADI.CHAN") {
    int on = 0;
    // Keyword indices start at 1 and chan_ at 0, so index 1 sets chan_[0]. A missing index arrives
    // as 0 and is rejected here before it can address the array.
    if (index < 1 || index > kChannels) {
      rc = SetErr("channel index out of range [1, 12]");
    } else if ((rc = zyndcs_dev::ParseFlag(*this, value, on)) == Success()) {
      chan_[static_cast<size_t>(index - 1)] = on;
      rc = ChanSetup_();
    }
  } else if (k == "DET.DADI.RGTOP" || k == "DET.DADI.RGBOT" || k == "DET.DADI.NUMRG") {
    int number = 0;
    // Parsing goes into a local first, so a malformed value leaves the stored row group setting as
    // it was.
    if ((rc = zyndcs_dev::ParseInt(*this, value, number)) == Success()) {
      (k == "DET.DADI.RGTOP" ? rowGroupTop_ : k == "DET.DADI.RGBOT" ? rowGroupBottom_ : rowGroups_) = number;
      rc = RowGroupSetup_();
    }
  } else if (k == "DET.DADI.GAINMAP") {
    if (zyndcsIsNone(value)) {
      DefaultGain_();
      gainMapFile_.clear();
      gainMapJudged_ = {};
    } else {
      std::string path;
      rc = zyndcs_dev::ResolvePath(*this, value, path);
      if (rc == Success()) rc = LdGain_(path.c_str());
      if (rc == Success()) {
        // The name is recorded only after the map has loaded, so a failed load leaves the previous
        // name in the status answer.
        gainMapFile_ = path;
        gainMapJudged_ = zynbJudgedStoredOf(path);
      }
    }
    // Both branches meet here: the defaults after a "none" value need the register step just as a
    // loaded map does.
    if (rc == Success() && Connected() != 0) rc = GainSetup_();
  } else {
    if (found == nullptr) return SetErr("invalid keyword");
    *found = 0;
  }
  return rc == Success() ? Success() : BailOut(kDadiKeysUnit, 700);
}

int zyndcsDADI::StatusKey(const char* key, const int* idx, std::string& out, int* found) {
  if (found != nullptr) *found = 1;
  const std::string_view k = key != nullptr ? key : "";
  const int index = idx != nullptr ? idx[0] : 0;
  if (zyndcs_dev::IdentityKey(*this, kDadiFamily, k, out)) return Success();
  if (k == "DET.DADI.INITFILE" || k == "DET.DADI.RSTFILE") {
    // The range is checked before the list is asked, so index 0, which also stands for a missing
    // index, never reaches InitFile or RstFile.
    if (index < 1 || index > zyndcs_dev::kMaxFiles) {
      ErrMsg("index out of range [1, %d]", zyndcs_dev::kMaxFiles);
      return BailOut(kDadiKeysUnit, 720);
    }
    out = zyndcsQuoted(k == "DET.DADI.INITFILE" ? InitFile(index) : RstFile(index));
  } else if (k == "DET.DADI.REGFILE") {
    out = zyndcsQuoted("");
  } else if (k == "DET.DADI.AUTOSTRT") {
    out = zyndcsTF(autoStart_);
  } else if (k == "DET.DADI.CHAN") {
    if (index < 1 || index > kChannels) {
      SetErr("channel index out of range [1, 12]");
      return BailOut(kDadiKeysUnit, 730);
    }
    out = zyndcsTF(Chan(index));
  } else if (k == "DET.DADI.RGTOP") {
    out = zynbFmt("%d", rowGroupTop_);
  } else if (k == "DET.DADI.RGBOT") {
    out = zynbFmt("%d", rowGroupBottom_);
  } else if (k == "DET.DADI.NUMRG") {
    out = zynbFmt("%d", rowGroups_);
  } else if (k == "DET.DADI.GAINMAP") {
    out = zyndcsQuoted(gainMapFile_);
  } else {
    if (found == nullptr) return SetErr("invalid keyword");
    *found = 0;
  }
  return Success();
}
