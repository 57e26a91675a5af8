// The status dispatcher: who answers a status keyword.
//
// In order: the application's LookupCB hook; the server's exact keywords;
// the family whose prefix occurs first (a substring test, in the order of
// kFamilies below); the test text; then the fallbacks (frame types,
// registers, the header keyword list and the dictionary). A family that
// does not know a keyword of its prefix answers "not found", and the
// fallbacks try it.
#include <array>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvStatusKit.h"

namespace {

using StatusHandler = int (zyndcsSRV::*)(const char*, std::string&, int*);

struct FamilyRow {
  std::string_view prefix;
  StatusHandler handler;  // null: the server answers the prefix itself (see StatusParam_)
};

// Family prefixes in their order of precedence.
const std::array<FamilyRow, 19> kFamilies{{
    {"DET.DID", nullptr},
    {"OCS.DET", nullptr},
    {"DET.DEV", &zyndcsSRV::StatusDEV_},
    {"DET.SEQ", &zyndcsSRV::StatusSEQ_},
    {"DET.CLDC", &zyndcsSRV::StatusCLDC_},
    {"DET.ADC", &zyndcsSRV::StatusADC_},
    {"DET.ZYNII", &zyndcsSRV::StatusZYN2_},
    {"DET.AO", &zyndcsSRV::StatusAO_},
    {"DET.DADI", &zyndcsSRV::StatusDADI_},
    {"DET.ZODU", &zyndcsSRV::StatusZODU_},
    {"DET.TEC", &zyndcsSRV::StatusTEC_},
    {"DET.GEOSNAP", &zyndcsSRV::StatusGeosnap_},
    {"DET.SCA", &zyndcsSRV::StatusSCA_},
    {"DET.ACQ", &zyndcsSRV::StatusACQ_},
    {"DET.PREAMP", &zyndcsSRV::StatusPREAMP_},
    {"DET.SHUT", &zyndcsSRV::StatusSHUT_},
    {"DET.CHIP", &zyndcsSRV::StatusCHIP_},
    {"DET.SUBFRM", nullptr},
    {"DET.MERGE", nullptr},
}};

const FamilyRow* FamilyOf(std::string_view key) {
  for (const FamilyRow& row : kFamilies)
    if (key.find(row.prefix) != std::string_view::npos) return &row;
  return nullptr;
}

}  // namespace

int zyndcsSRV::StatusParam_(const char* key, std::string& out) {
  const std::string name = key != nullptr ? key : "";
  if (name.size() > zyndcs_status::kMaxKey) return SetErr("parameter name is too long");
  if (LookupCB(name.c_str(), out) != 0) return 0;

  if (const int result = StatusSrvKey_(name, out); result <= 0) return result;

  if (const FamilyRow* family = FamilyOf(name)) {
    int result = 1;
    if (family->handler != nullptr) {
      int found = 0;
      if ((this->*family->handler)(name.c_str(), out, &found) != 0) return -1;
      result = found != 0 ? 0 : 1;
    } else if (family->prefix == "DET.DID" || family->prefix == "OCS.DET") {
      result = StatusDid_(name, out);
    } else if (family->prefix == "DET.SUBFRM") {
      result = StatusSubFrm_(name, out);
    } else if (family->prefix == "DET.MERGE") {
      result = StatusMerge_(name, out);
    }
    if (result <= 0) return result;
  } else if (name == "DET.TEST") {
    out = "\"" + srvSetup_.testText + "\"";
    return 0;
  }

  return StatusFallback_(name, out);
}
