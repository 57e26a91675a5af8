// The detector ASIC module's DET.SCA setup and status keywords, and the
// module-index forms of keyword texts.
#include <cctype>
#include <string>

#include "zyn/core/zyndcsSCA.h"
#include "zyndcsScaParams.h"
#include "zynb/zynbStr.h"

namespace {

// Translates between DET.SCA keyword texts and the module's state. ScaSetup parses a value and
// hands it to the matching setter, flag bit or, for readout parameters, to Preset; ScaStatus first
// refreshes the read-back values from a connected ASIC and then formats one answer. Both compare
// the keyword as it is given, so a module number must be gone before the call. AddIdx_ and DelIdx_
// convert between the plain and the numbered form, with numbers counting from 1.
constexpr const char* kScaKeysUnit = "core/zyndcs/src/zyndcsScaKeys";

constexpr size_t kIndexPos = 7;  // "DET.SEQ" and "DET.SCA" are seven characters

std::string Bool(long long v) { return v != 0 ? "T" : "F"; }

}  // namespace

// In the first module "DET.SEQ.DIT" becomes "DET.SEQ1.DIT". A key that already has a number has a
// digit, not a dot, at the index position and comes back unchanged, as does one with another
// prefix. The prefix must be seven characters long.
std::string zyndcsSCA::AddIdx_(std::string key, const char* prefix) const {
  const std::string_view p(prefix);
  if (key.compare(0, p.size(), p) == 0 && key.size() > kIndexPos && key[kIndexPos] == '.') {
    key.insert(kIndexPos, std::to_string(Instance() + 1));
  }
  return key;
}

// Removes only this module's own number: in the second module "DET.SEQ2.WIN.NX" becomes
// "DET.SEQ.WIN.NX", while "DET.SEQ3.WIN.NX" stays as it is, so it cannot be mistaken for a key of
// this module.
std::string zyndcsSCA::DelIdx_(std::string key, const char* prefix) const {
  const std::string_view p(prefix);
  if (key.compare(0, p.size(), p) != 0 || key.size() <= kIndexPos ||
      std::isdigit(static_cast<unsigned char>(key[kIndexPos])) == 0) {
    return key;
  }
  size_t end = kIndexPos;
  while (end < key.size() && std::isdigit(static_cast<unsigned char>(key[end])) != 0) ++end;
  // The length is tested first because std::stoi throws on a number beyond int; nine digits always
  // fit.
  if (end - kIndexPos > 9 || std::stoi(key.substr(kIndexPos, end - kIndexPos)) != Instance() + 1) return key;
  if (end < key.size() && key[end] == '.') return key.erase(kIndexPos, end - kIndexPos);
  // A key that ends with the number, such as "DET.SEQ2", is cut to the bare prefix; other text
  // after the digits leaves the key unchanged.
  if (end == key.size()) return key.substr(0, kIndexPos);
  return key;
}

// An unknown keyword is an error only when the caller passes no found pointer; otherwise found
// becomes 0 and the call succeeds, so the caller can try elsewhere. Null key and value count as
// empty texts.
int zyndcsSCA::ScaSetup(const char* key, const int*, const char* value, int* changed, int* found) {
  if (found != nullptr) *found = 1;
  if (changed != nullptr) *changed = 0;
  const std::string k = key != nullptr ? key : "";
  const std::string v = value != nullptr ? value : "";
  const auto bad = [this] {
    SetErr("invalid parameter value");
    return BailOut(kScaKeysUnit, __LINE__);
  };
  // Sets or clears one bit and leaves the others alone; a value that is not a flag changes
  // nothing.
  const auto flagBit = [&](int bit) {
    int on = 0;
    if (!zyndcs_sca::ParseFlag(v, on)) return bad();
    flags_ = on != 0 ? flags_ | bit : flags_ & ~bit;
    return Success();
  };

  if (k == "DET.SCA.MCFILE") {
    // Raised before the upload is tried, so it reads 1 even when the upload fails.
    if (changed != nullptr) *changed = 1;
    // Just these three spellings mean no code file; other text is resolved as a path.
    if (v == "NONE" || v == "none" || v == "None") {
      if (UploadMcFile(nullptr) != Success()) return BailOut(kScaKeysUnit, __LINE__);
      return Success();
    }
    std::string path;
    if (CfgPath(path, v) != Success()) return BailOut(kScaKeysUnit, __LINE__);
    if (UploadMcFile(path.c_str()) != Success()) return BailOut(kScaKeysUnit, __LINE__);
    return Success();
  }
  if (k == "DET.SCA.FLAGS") {
    long long n = 0;
    if (!zyndcs_sca::ParseInt(v, n)) return bad();
    // Only the low four bits are kept: "0x1F" is stored as 0xF.
    flags_ = static_cast<int>(n & 0xF);
    return Success();
  }
  if (k == "DET.SCA.FITS") {
    int on = 0;
    if (!zyndcs_sca::ParseFlag(v, on)) return bad();
    Fits(on);
    return Success();
  }
  if (k == "DET.SCA.DMA") return flagBit(kFlagDma);
  if (k == "DET.SCA.BRDCST") return flagBit(kFlagBroadcast);
  if (k == "DET.SCA.IOWAIT") return flagBit(kFlagIoWait);
  if (k == "DET.SCA.PKTSIZE" || k == "DET.SCA.DELAY") {
    long long n = 0;
    if (!zyndcs_sca::ParseInt(v, n)) return bad();
    // ParseInt has bounded the number to int, so the casts lose nothing; the range of the packet
    // size is checked in PacketSize.
    const int rc = k == "DET.SCA.PKTSIZE" ? PacketSize(static_cast<int>(n)) : Delay(static_cast<int>(n));
    if (rc != Success()) return BailOut(kScaKeysUnit, __LINE__);
    return Success();
  }
  int known = 0;
  if (Preset(k.c_str(), v.c_str(), &known) != Success()) return BailOut(kScaKeysUnit, __LINE__);
  if (known != 0) {
    if (changed != nullptr) *changed = 1;
    return Success();
  }
  if (found != nullptr) {
    *found = 0;
    return Success();
  }
  SetErr("invalid keyword");
  return BailOut(kScaKeysUnit, __LINE__);
}

int zyndcsSCA::ScaStatus(const char* key, const int*, std::string& out, int* found) {
  if (found != nullptr) *found = 1;
  if (Connected() != 0) {
    // The read-back comes before the keyword is looked at, so a null key serves as a pure refresh,
    // and a failed read fails the query of any keyword, even one answered from memory.
    if (RdExp_() != Success()) return BailOut(kScaKeysUnit, __LINE__);
    if (RdPreAmp_() != Success()) return BailOut(kScaKeysUnit, __LINE__);
    if (paramsAttached_ != 0) UpdateParamList_();
  }
  if (key == nullptr) return Success();
  const std::string k = key;

  std::string answer;
  const Param p = zyndcs_sca::Find(k);
  if (p == kNEXP) {
    // This parameter is answered with the requested value, the other parameters with what was read
    // back.
    answer = std::to_string(req_[p]);
  } else if (p == kTFOWLER) {
    // Printed unsigned, so a word with its top bit set does not appear negative: -1 reads
    // 4294967295.
    answer = zynbFmt("%u", static_cast<unsigned>(rb_[p]));
  } else if (p != kNumParams) {
    answer = zyndcs_sca::kParams[p].flag ? Bool(rb_[p]) : std::to_string(rb_[p]);
  } else if (k == "DET.SCA.DEVIDX") {
    answer = std::to_string(Dev() != nullptr ? Dev()->Instance() + 1 : 0);
  } else if (k == "DET.SCA.NAME") {
    answer = "\"" + Name() + "\"";
  } else if (k == "DET.SCA.BOARDID") {
    const int b = Route().n - 1;
    // Numbers outside 0 to 15, such as the -1 of an empty route, are all reported as -1.
    answer = std::to_string(b >= 0 && b <= 15 ? b : -1);
  } else if (k == "DET.SCA.ROUTE") {
    answer = "\"";
    // Hops 2 and 5 give "2,5", with the quotes part of the answer.
    for (int i = 0; i < Route().Hops(); ++i) answer += zynbFmt(i == 0 ? "%d" : ",%d", Route().hop[static_cast<size_t>(i)]);
    answer += "\"";
  } else if (k == "DET.SCA.ID") {
    answer = std::to_string(asicId_);
  } else if (k == "DET.SCA.FITS") {
    answer = Bool(Fits());
  } else if (k == "DET.SCA.FLAGS") {
    answer = zynbFmt("0x%1x", static_cast<unsigned>(flags_));
  } else if (k == "DET.SCA.DMA") {
    answer = Bool(flags_ & kFlagDma);
  } else if (k == "DET.SCA.BRDCST") {
    answer = Bool(flags_ & kFlagBroadcast);
  } else if (k == "DET.SCA.IOWAIT") {
    answer = Bool(flags_ & kFlagIoWait);
  } else if (k == "DET.SCA.PKTSIZE") {
    answer = std::to_string(packetSize_);
  } else if (k == "DET.SCA.DELAY") {
    answer = std::to_string(delay_);
  } else if (k == "DET.SCA.MCFILE") {
    answer = "\"" + mcFile_ + "\"";
  } else if (k == "DET.SCA.TREAD") {
    answer = zynbFmt("%.6f", readTime_);
  } else if (k == "DET.SCA.TRESET") {
    answer = zynbFmt("%.6f", resetTime_);
  } else if (k == "DET.SCA.TPIXEL") {
    answer = zynbFmt("%.6f", pixelTime_);
  } else {
    if (found != nullptr) {
      *found = 0;
      return Success();
    }
    SetErr("invalid keyword");
    return BailOut(kScaKeysUnit, __LINE__);
  }
  // Out is written only here, so a null key, an unknown keyword or a failed read leaves the
  // caller's text untouched.
  out = answer;
  return Success();
}
