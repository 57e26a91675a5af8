// Keyword dictionaries: the server dictionary and the -ld dictionaries loaded
// at start-up, and the descriptions they give the run-time parameters.
#include <string_view>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

// The server dictionary under its names, first found wins, and how the log
// names each.
struct ServerDic {
  const char* file;
  const char* label;
};
constexpr ServerDic kServerDics[] = {
    {"OXU-KWO-DIC.ZYNDCS", "ZYNDCS"},
    {"zyn.did", "zyn.did"},
    {"zyn.did.yaml", "zyn.did.yaml"},
};

// A dictionary that declares this marker indexes detector keywords; the
// FITS header preparation asks for it.
constexpr std::string_view kDetIdxMarker = "(DETi DIDi)";

constexpr size_t kMaxDicList = 255;

}  // namespace

void zyndcsSRV::LoadServerDic_() {
  dic_.AttachBuffer(&fileBuf_);
  for (const ServerDic& dic : kServerDics) {
    if (dic_.Load(dic.file) == 0) {
      Verbose("zyndcsSRV: dictionary %s loaded\n", dic.label);
      dicDetIdx_ = fileBuf_.find(kDetIdxMarker) != std::string::npos ? 1 : 0;
      return;
    }
  }
  // The server runs without descriptions; parameters keep their own.
  Verbose("zyndcsSRV: ZYN dictionary not loaded - %s\n", dic_.ErrMsg());
}

int zyndcsSRV::LoadExtraDics_(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "-ld") continue;
    if (i + 1 >= argc) return -1;
    const std::string name = argv[++i];
    if (name == "ZYNDCS") continue;  // the server dictionary is loaded already
    if (dic_.Load(name) != 0) {
      Verbose("zyndcsSRV: dictionary %s not loaded - %s\n", name.c_str(), dic_.ErrMsg());
      continue;
    }
    Verbose("zyndcsSRV: dictionary %s loaded\n", name.c_str());
    dicList_ = zynbStrCut(dicList_ + " -ld " + name, kMaxDicList);
  }
  return 0;
}

void zyndcsSRV::AttachDic_(zynbPARAM_LIST& list) {
  for (zynbPARAM& entry : list) {
    const zynbPARAM* description = dic_.Lookup(entry.Name());
    if (description == nullptr) continue;
    if (entry.Type() != description->Type()) entry.Type(description->Type());
    if (!description->Format().empty()) entry.Format(description->Format());
    if (!description->Comment().empty()) entry.Comment(description->Comment());
    entry.Unit(description->Unit());
    entry.HeaderAttr(description->HeaderAttr());
  }
}
