// The STATUS transaction: a request's keywords answered in order as
// "key value" pairs joined by ", ", and the "status" command.
//
// Every keyword is asked of the run-time parameter list first (a parameter
// wins over any device or server keyword of the same name), then of the
// status dispatcher StatusParam_. The first keyword that fails stops the
// request; the error text names it.
//
// Bounds: a request holds at most kMaxStatusKeys keywords of at most 63
// characters; a value holds at most kMaxStatusValue characters; the whole
// answer must fit the reply buffer. A request beyond any bound is refused
// with a text that names the offending value: an answer is never cut.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSCA.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvStatusKit.h"

namespace {

// The blank-separated words of `text`, in order; runs of blanks separate
// like one blank.
std::vector<std::string_view> StatusWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && zynbIsBlankOrEol(text[pos])) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !zynbIsBlankOrEol(text[pos])) ++pos;
    if (pos > start) words.push_back(text.substr(start, pos - start));
  }
  return words;
}

// The value of a run-time parameter as STATUS answers it.
std::string ParamValue(const zynbPARAM& param) {
  return param.Type() == zynbPARAM::kString ? "\"" + param.Get() + "\"" : param.Get();
}

// A keyword named in an error text: long keywords are shown by their
// start, cut between two characters.
std::string Shown(std::string_view key) {
  return key.size() <= zyndcs_status::kMaxKey ? std::string(key) : zynbStrCutUtf8(key, zyndcs_status::kMaxKey) + "...";
}

}  // namespace

int zyndcsSRV::StatusList(const char* text, zynbReply& out) {
  out.Clear();
  // The keyword list and its copies: what cannot be had ends the request
  // before any keyword is answered.
  std::vector<std::string> keys;
  try {
    const std::vector<std::string_view> words = StatusWords(text != nullptr ? text : "");
    if (words.size() > kMaxStatusKeys)
      return Err("too many keywords in status request (%zu, at most %zu)", words.size(), kMaxStatusKeys);
    for (std::string_view word : words)
      if (word.size() > zyndcs_status::kMaxKey)
        return Err("parameter name is too long - %s (%zu characters, at most %zu)", Shown(word).c_str(), word.size(),
                   zyndcs_status::kMaxKey);
    keys.assign(words.begin(), words.end());
  } catch (const std::bad_alloc&) {
    return SetErr("cannot allocate temporary setup list");
  }
  return StatusList(keys, out);
}

int zyndcsSRV::StatusList(const std::vector<std::string>& keys, zynbReply& out) {
  out.Clear();
  if (keys.size() > kMaxStatusKeys)
    return Err("too many keywords in status request (%zu, at most %zu)", keys.size(), kMaxStatusKeys);

  // ASIC modules read their exposure and preamplifier state back before
  // any keyword is answered, so that every answer of one request agrees.
  if (ctrl_ != nullptr) {
    for (int i = 0; i < ctrl_->sca.Count(); ++i) {
      auto* asic = dynamic_cast<zyndcsSCA*>(ctrl_->sca.Mod(i));
      std::string unused;
      int found = 0;
      if (asic != nullptr && asic->ScaStatus(nullptr, nullptr, unused, &found) != asic->Success())
        return Err("ASIC module %d error - %s", i + 1, asic->ErrMsg());
    }
  }

  if (keys.empty()) {
    out.Set(StateName());
    return 0;
  }

  std::string answer;
  for (const std::string& key : keys) {
    if (key.size() > zyndcs_status::kMaxKey)
      return Err("parameter name is too long - %s (%zu characters, at most %zu)", Shown(key).c_str(), key.size(),
                 zyndcs_status::kMaxKey);
    std::string plain = key;
    DiscardDetIdx(plain);

    std::string value;
    if (const zynbPARAM* param = paramList_->Get(plain)) {
      value = ParamValue(*param);
    } else if (StatusParam_(plain.c_str(), value) == -1) {
      const std::string cause = errText_;
      out.Set(answer);
      return Err("failed to retrieve %s - %s", key.c_str(), cause.c_str());
    }
    if (value.size() > kMaxStatusValue) {
      out.Set(answer);
      return Err("failed to retrieve %s - value is too long (%zu characters, at most %zu)", key.c_str(), value.size(),
                 kMaxStatusValue);
    }

    const size_t grown = answer.size() + (answer.empty() ? 0 : 2) + key.size() + 1 + value.size();
    if (grown > out.Capacity()) {
      out.Set(answer);
      return Err("failed to retrieve %s - status answer exceeds the reply buffer (%zu bytes)", key.c_str(),
                 out.Capacity());
    }
    if (!answer.empty()) answer += ", ";
    answer += key;
    answer += ' ';
    answer += value;
  }
  out.Set(answer);
  return 0;
}

int zyndcsSRV::StatusParam(const char* key, std::string& out) {
  const std::string given = key != nullptr ? key : "";
  if (given.size() > zyndcs_status::kMaxKey) return SetErr("parameter name is too long");
  std::string plain = given;
  DiscardDetIdx(plain);

  if (const zynbPARAM* param = paramList_->Get(plain)) {
    out = ParamValue(*param);
    return 0;
  }
  if (StatusParam_(plain.c_str(), out) == -1) {
    const std::string cause = errText_;
    return Err("failed to retrieve %s - %s", given.c_str(), cause.c_str());
  }
  return 0;
}

int zyndcsSRV::ExecStatus_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  // Without keywords the answer is the state: refresh it first.
  if (StatusWords(handle.args).empty()) Query();
  if (StatusList(handle.args.c_str(), reply) != 0 || Update() != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  return 0;
}
