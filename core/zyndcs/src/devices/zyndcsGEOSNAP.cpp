// The GEOSNAP module's life cycle, action and keywords: everything it does
// goes through instruction files.
#include "zyn/core/zyndcsGEOSNAP.h"
#include "zyn/core/zyndcsValueText.h"

#include <string_view>

#include "zyndcsCamKeys.h"
#include "zynb/zynbStr.h"

namespace {

// Runs a GEOSNAP module through two lists of instruction files, one for enabling and one for
// disabling. SetupKey fills the lists, InstrFiles selects one of them for the moment asked for,
// and Enable and Disable have the selected files run. Both lists live in the Files object that
// Init_ creates during construction, and the other methods use it without a null check. Reset and
// the accepted action words touch no hardware.
constexpr const char* kGeosnapUnit = "core/zyndcs/src/zyndcsGEOSNAP";
constexpr const char* kGeosnapSetupUnit = "core/zyndcs/src/zyndcsGeosnapSetup";
constexpr const char* kGeosnapStatusUnit = "core/zyndcs/src/zyndcsGeosnapStatus";
constexpr std::string_view kGeosnapFamily = "DET.GEOSNAP";

}  // namespace

struct zyndcsGEOSNAP::Files {
  zyndcs_dev::FileList init;
  zyndcs_dev::FileList rst;
};

// Delegates with a null interface so that the class name and the file lists are set up in one
// constructor only.
zyndcsGEOSNAP::zyndcsGEOSNAP(const zynb_route_t& route) : zyndcsGEOSNAP(nullptr, route) {}

zyndcsGEOSNAP::zyndcsGEOSNAP(zynbIFC* ifc, const zynb_route_t& route) : zynbMOD(ifc, route) {
  ClassName("zyndcsGEOSNAP");
  Init_();
}

zyndcsGEOSNAP::~zyndcsGEOSNAP() {
  zyndcs_dev::Say(*this, zynbFmt("zyndcsGEOSNAP%d: terminating\n", N_()));
  zyndcs_dev::Say(*this, zynbFmt("zyndcsGEOSNAP%d: down\n", N_()));
}

// Must run before any keyword or file access, because InitFile, RstFile, InstrFiles and SetupKey
// dereference files_ directly.
void zyndcsGEOSNAP::Init_() { files_ = std::make_unique<Files>(); }

int zyndcsGEOSNAP::Enable(int) {
  // The module has to be initialized before its files can run; when that fails, no file is
  // started.
  if (Initialize() != Success()) return BailOut(kGeosnapUnit, 60);
  if (RunInstrFiles(InstrWhen::kEnable) != Success()) return BailOut(kGeosnapUnit, 65);
  return Success();
}

int zyndcsGEOSNAP::Disable() {
  // Disabling a module that is not connected is a success without any file being run.
  if (Connected() == 0) return Success();
  if (RunInstrFiles(InstrWhen::kDisable) != Success()) return BailOut(kGeosnapUnit, 75);
  return Success();
}

std::vector<zynbInstrFile> zyndcsGEOSNAP::InstrFiles(InstrWhen when) const {
  // The enable list is returned whatever the connection state. Any other moment gets the reset
  // list, and only while connected; offline it is empty.
  if (when == InstrWhen::kEnable) return files_->init.Files();
  return Connected() != 0 ? files_->rst.Files() : std::vector<zynbInstrFile>{};
}

int zyndcsGEOSNAP::Reset() {
  zyndcs_dev::Say(*this, zynbFmt("zyndcsGEOSNAP%d: soft-reset\n", N_()));
  return Success();
}

int zyndcsGEOSNAP::Action(const char* command, std::string* reply) {
  if (reply != nullptr) *reply = "OK";
  const std::string_view text = command != nullptr ? command : "";
  // Only the first four characters count, so "dump" and "dump all" both succeed without doing
  // anything. A null command is treated as empty text and falls through to the error.
  if (text.substr(0, 4) == "dump") return Success();
  SetErr("invalid GEOSNAP command");
  return BailOut(kGeosnapUnit, 95);
}

const std::string& zyndcsGEOSNAP::InitFile(int i) const { return files_->init.Get(i); }
const std::string& zyndcsGEOSNAP::RstFile(int i) const { return files_->rst.Get(i); }

int zyndcsGEOSNAP::SetupKey(const char* key, const int* idx, const char* value, int* found) {
  if (found != nullptr) *found = 1;
  const std::string_view k = key != nullptr ? key : "";
  const int index = idx != nullptr ? idx[0] : 0;
  int rc = Success();
  if (k == "DET.GEOSNAP.REGFILE") {
    // Register files act on the live module only: offline the key is accepted, but the value is
    // neither checked nor remembered.
    if (Connected() != 0) {
      std::string path;
      rc = CfgPath(path, value != nullptr ? value : "");
      if (rc == Success()) rc = LoadNamed(zynbInstrFile::Named(path));
    }
  } else if (k == "DET.GEOSNAP.INITFILE") {
    // The name handed to the list carries the module number, which the generic key compared above
    // lacks.
    rc = files_->init.Set(*this, index, value, zynbFmt("DET.GEOSNAP%d.INITFILE", N_()));
  } else if (k == "DET.GEOSNAP.RSTFILE") {
    rc = files_->rst.Set(*this, index, value, zynbFmt("DET.GEOSNAP%d.RSTFILE", N_()));
  } else {
    if (found == nullptr) return SetErr("invalid keyword");
    *found = 0;
  }
  // Failures from the branches above are reported once at this point; an unknown key has already
  // returned or has left rc at success.
  return rc == Success() ? Success() : BailOut(kGeosnapSetupUnit, 40);
}

int zyndcsGEOSNAP::StatusKey(const char* key, const int* idx, std::string& out, int* found) {
  if (found != nullptr) *found = 1;
  const std::string_view k = key != nullptr ? key : "";
  const int index = idx != nullptr ? idx[0] : 0;
  // Identity keywords are answered before the index is looked at, so they work without one.
  if (zyndcs_dev::IdentityKey(*this, kGeosnapFamily, k, out)) return Success();
  if (k == "DET.GEOSNAP.INITFILE" || k == "DET.GEOSNAP.RSTFILE") {
    if (index < 1 || index > zyndcs_dev::kMaxFiles) {
      ErrMsg("index out of range [1, %d]", zyndcs_dev::kMaxFiles);
      return BailOut(kGeosnapStatusUnit, 40);
    }
    out = zyndcsQuoted(k == "DET.GEOSNAP.INITFILE" ? InitFile(index) : RstFile(index));
  } else if (k == "DET.GEOSNAP.REGFILE") {
    out = zyndcsQuoted("");
  } else {
    if (found == nullptr) return SetErr("invalid keyword");
    *found = 0;
  }
  return Success();
}
