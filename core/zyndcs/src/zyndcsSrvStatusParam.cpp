// The status dispatcher: who answers a status keyword.
//
// In order: the application's LookupCB hook; the device family that the
// keyword names (the first family prefix found anywhere in the keyword);
// then the lists: a run-time parameter is no status keyword (its callers
// answer it from the run-time list), a keyword of the header keyword list
// or of the dictionary is answered with its stored or default value.
//
// Of the device families, this build answers the clock/bias boards; the
// keywords of the other families, and the server's own status keywords,
// fall through to the lists.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxKey = 63;
constexpr size_t kIdxSlots = 8;  // indexes handed to a module: from the third component on

// Family prefixes in their order of precedence.
constexpr std::array<std::string_view, 19> kFamilies{
    "DET.DID", "OCS.DET", "DET.DEV",  "DET.SEQ",     "DET.CLDC", "DET.ADC",    "DET.ZYNII",
    "DET.AO",  "DET.DADI", "DET.ZODU", "DET.TEC",    "DET.GEOSNAP", "DET.SCA", "DET.ACQ",
    "DET.PREAMP", "DET.SHUT", "DET.CHIP", "DET.SUBFRM", "DET.MERGE"};

std::string_view FamilyOf(std::string_view key) {
  for (std::string_view prefix : kFamilies)
    if (key.find(prefix) != std::string_view::npos) return prefix;
  return {};
}

std::string StoredValue(const zynbPARAM& entry) {
  return entry.Type() == zynbPARAM::kString ? "\"" + entry.Get() + "\"" : entry.Get();
}

}  // namespace

int zyndcsSRV::StatusParam_(const char* key, std::string& out) {
  const std::string name = key != nullptr ? key : "";
  if (name.size() > kMaxKey) return SetErr("parameter name is too long");
  if (LookupCB(name.c_str(), out) != 0) return 0;

  if (FamilyOf(name) == "DET.CLDC") {
    if (ctrl_ == nullptr) return SetErr("no controller instance");
    std::string plain;
    std::vector<int> indexes;
    std::string error;
    if (zynbKeyIdx(name, plain, indexes, error) != 0) return Err("invalid keyword - %s", error.c_str());
    const int index = indexes.size() > 1 ? indexes[1] : 0;
    if (index > numCldc_ || numCldc_ < 1)
      return SetErr(numCldc_ < 1 ? "no CLDC module configured" : "DET.CLDCi index out of range");
    zyndcsCLDC0* board = CldcFn(index < 1 ? 0 : index - 1);
    if (board == nullptr) return SetErr("no CLDC module configured");
    std::vector<int> idx(kIdxSlots, 0);
    for (size_t i = 2; i < indexes.size() && i - 2 < kIdxSlots; ++i) idx[i - 2] = indexes[i];
    int found = 0;
    if (board->StatusKey(plain, idx.data(), out, &found) != board->Success()) return SetErr(board->ErrText());
    if (found != 0) return 0;
  }

  if (paramList_->Get(name) != nullptr) return SetErr("parameter is not defined");
  if (const zynbPARAM* entry = hdrList_->Get(name)) {
    out = StoredValue(*entry);
    return -3;
  }
  if (const zynbPARAM* entry = dic_.Lookup(name)) {
    out = StoredValue(*entry);
    return -3;
  }
  return SetErr("parameter is not defined");
}
