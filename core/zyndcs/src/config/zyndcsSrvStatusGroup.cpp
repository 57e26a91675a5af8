// Status keywords that the server answers for a family prefix of its own:
// the dictionary identification (DET.DIDi, OCS.DET.DICTi), the sub-frame
// table (DET.SUBFRMi.*) and the merger settings (DET.MERGEi.*).
//
// Each returns 0 answered, -1 failed with the text, 1 for a key of the
// prefix that it does not answer (the dispatcher's fallbacks try it).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvStatusKit.h"

namespace {

// A key split into its name without indexes and the index of each word.
struct GroupKey {
  std::string name;
  std::vector<std::string> words;
  std::vector<int> indexes;

  // The index carried by the first word `word`; 0 when no word is it.
  int IndexOf(std::string_view word) const {
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i] == word) return indexes[i];
    return 0;
  }
};

// 0, or -1 with the parser's text in `error`.
int Split(const std::string& key, GroupKey& split, std::string& error) {
  if (zynbKeySplit(key, split.words, split.indexes, error) != 0) return -1;
  split.name.clear();
  for (const std::string& word : split.words) split.name += (split.name.empty() ? "" : ".") + word;
  return 0;
}

}  // namespace

int zyndcsSRV::StatusDid_(const std::string& key, std::string& out) {
  GroupKey split;
  std::string error;
  if (Split(key, split, error) != 0) return Err("invalid keyword - %s", error.c_str());

  int n = 0;
  if (split.name == "DET.DID")
    n = split.IndexOf("DID");
  else if (split.name == "OCS.DET.DICT")
    n = split.IndexOf("DICT");
  else
    return 1;

  const std::vector<zynbDIC::Loaded>& loaded = dic_.Dictionaries();
  if (n >= 1) {
    out = static_cast<size_t>(n) <= loaded.size() ? zyndcsQuoted(loaded[static_cast<size_t>(n - 1)].Ident())
                                                  : zyndcsQuoted("");
    return 0;
  }
  out = zyndcsQuoted("");
  for (const zynbDIC::Loaded& dic : loaded)
    if (dic.name == zyndcsSRV::kServerDicName) {
      out = zyndcsQuoted(dic.Ident());
      break;
    }
  return 0;
}

int zyndcsSRV::StatusSubFrm_(const std::string& key, std::string& out) {
  GroupKey split;
  std::string error;
  if (Split(key, split, error) != 0) return Err("invalid keyword - %s", error.c_str());
  const int n = split.IndexOf("SUBFRM");
  if (n < 1 || n > zyndcs_srvsetup_t::kMaxSubFrm) return SetErr("DET.SUBFRMi index out of range");

  const zyndcs_subfrm_t& frame = srvSetup_.subFrm[static_cast<size_t>(n - 1)];
  if (split.name == "DET.SUBFRM.STRX")
    out = std::to_string(frame.x + 1);
  else if (split.name == "DET.SUBFRM.STRY")
    out = std::to_string(frame.y + 1);
  else if (split.name == "DET.SUBFRM.NX")
    out = std::to_string(frame.nx);
  else if (split.name == "DET.SUBFRM.NY")
    out = std::to_string(frame.ny);
  else
    return 1;
  return 0;
}

int zyndcsSRV::StatusMerge_(const std::string& key, std::string& out) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  GroupKey split;
  std::string error;
  if (Split(key, split, error) != 0) return Err("invalid keyword - %s", error.c_str());
  // The merger settings are the server's; the index selects the merger
  // whose status is read.
  const std::string& name = split.name;
  const zyndcs_srvsetup_t& setup = srvSetup_;

  if (name == "DET.MERGE.STATUS") {
    std::string text;
    if (MergeStatus(std::max(1, split.IndexOf("MERGE")), &text) < 0) return -1;
    out = zyndcsQuoted(text);
    return 0;
  }
  if (name == "DET.MERGE.DISPLAY")
    out = zyndcsTF(setup.mergeDisplay);
  else if (name == "DET.MERGE.VERIFY")
    out = zyndcsTF(setup.mergeVerify);
  else if (name == "DET.MERGE.INVLDT")
    out = zyndcsTF(setup.mergeInvalidate);
  else if (name == "DET.MERGE.AUTO")
    out = zyndcsTF(setup.mergeAuto);
  else if (name == "DET.MERGE.CONCUR")
    out = zyndcsTF(setup.mergeConcur);
  else if (name == "DET.MERGE.CHUNK")
    out = std::to_string(setup.mergeChunk);
  else if (name == "DET.MERGE.ARG")
    out = zyndcsQuoted(setup.mergeArg);
  else
    return 1;
  return 0;
}
