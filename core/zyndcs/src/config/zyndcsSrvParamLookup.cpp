// The parameter look-up of the service interface: sequencer and ASIC
// program loaders and exposure drivers read status and parameter values by
// keyword.
#include "zyn/core/zyndcsSRV.h"

namespace {

constexpr size_t kMaxLookupName = 63;

// A status answer loses one pair of surrounding double quotes.
std::string UnquotedAnswer(const std::string& text) {
  if (text.empty() || text.front() != '"') return text;
  std::string inner = text.substr(1);
  if (!inner.empty() && inner.back() == '"') inner.pop_back();
  return inner;
}

}  // namespace

int zyndcsSRV::ParamLookup(const char* name, std::string& out, int withParams) {
  if (name == nullptr) return 0;
  std::string key(name);
  if (key.size() > kMaxLookupName) return 0;
  DiscardDetIdx(key);

  // A look-up is no command: a key nobody answers must not replace the
  // text of an error that is being reported.
  const zynbErrHeld kept = ErrHeld();
  std::string answer;
  const int status = StatusParam_(key.c_str(), answer);
  SetErr(kept);

  if (status == -1) {
    if (withParams == 0) return 0;
    const zynbPARAM* param = paramList_->Get(key);
    if (param == nullptr) return 0;
    out = param->Type() == zynbPARAM::kString ? "\"" + param->Get() + "\"" : param->Get();
    return 1;
  }
  out = withParams == 0 ? UnquotedAnswer(answer) : answer;
  return status == -3 ? 2 : 1;
}
