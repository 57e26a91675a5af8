// The "expdrv" command: exposure-driver modules, selection, configuration
// and sequences. Loading and unloading modules runs code from a shared
// library on the server's host, and a feedback channel to a host connects
// out: only logged-in clients, and the trust rule judges the names
// (zyndcsTrust.h).
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

namespace {

bool Blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The configuration text: what follows the function word and the one
// character behind it.
std::string CfgText(std::string_view args) {
  size_t pos = 0;
  while (pos < args.size() && Blank(args[pos])) ++pos;
  while (pos < args.size() && !Blank(args[pos])) ++pos;
  if (pos < args.size()) ++pos;
  return std::string(args.substr(pos));
}

// The refusal of a module, symbol or driver name longer than the loader
// and the selection take, "" for one that fits.
std::string NameTooLong(const std::string& name) {
  constexpr size_t kName = 63;
  if (name.size() <= kName) return std::string();
  return zynbFmt("name <%s> is too long (%zu characters, at most %zu)", name.c_str(), name.size(), kName);
}

bool HasWord(std::string_view text) {
  for (const char c : text)
    if (!Blank(c)) return true;
  return false;
}

}  // namespace

int zyndcsSRV::ExecExpDrv_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  // The words are taken whole: a module, symbol or driver name cut to a
  // buffer would name another library or driver than the client wrote.
  std::string afterWord;
  std::string afterFirst;
  std::string rest;
  const std::string word = zynbFirstWord(handle.args, &afterWord);
  const std::string first = zynbFirstWord(afterWord, &afterFirst);
  const std::string second = zynbFirstWord(afterFirst, &rest);
  if (word.empty()) {
    reply.Set("missing parameter");
    return -1;
  }
  const auto refuse = [&reply](const std::string& why) {
    reply.Set(why);
    return -1;
  };
  const auto answer = [this, &reply](int result) {
    if (result != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    reply.Set("OK");
    return 0;
  };
  const char* symbol = !second.empty() ? second.c_str() : nullptr;

  if (word == "load" || word == "unload") {
    if (const std::string_view extra = zynbStrTrimView(rest); !extra.empty())
      return refuse(zynbFmt("unexpected <%.*s> after the module <%s>%s", static_cast<int>(extra.size()), extra.data(),
                            first.c_str(), symbol != nullptr ? (" and symbol <" + second + ">").c_str() : ""));
    for (const std::string* name : {&first, &second})
      if (const std::string tooLong = NameTooLong(*name); !tooLong.empty()) return refuse(tooLong);
    // Only a logged-in client loads or unloads code; the trust rule then
    // judges the name as for DET.EXP.DRVLIBi.
    if (TrustedVoice() == 0)
      return refuse(word == "load" ? "no permission to load external driver modules"
                                   : "no permission to unload driver modules");
    if (ClientMay(zyndcsRoad::kLibrary, "expdrv " + word, first) != 0) return answer(-1);
    return answer(word == "load" ? ExpDrvLoad(first.c_str(), symbol) : ExpDrvUnload(first.c_str(), symbol));
  }
  if (word == "select") {
    // "fb=" is DET.EXP.DRVFB given with the selection: a channel to a host
    // and port connects out on the client's word, for logged-in clients
    // only (the keyword's row of the road table decides).
    char feedback[33] = {0};
    if (const std::string tooLong = NameTooLong(first); !tooLong.empty()) return refuse(tooLong);
    if (second.rfind("fb=", 0) == 0 && second.size() - 3 >= sizeof feedback)
      return refuse(zynbFmt("feedback channel <%s> is too long (at most %zu characters)", second.c_str() + 3,
                            sizeof feedback - 1));
    if (std::sscanf(second.c_str(), "fb=%32s", feedback) == 1) {
      zynbPARAM_LIST asked;
      asked.Add("DET.EXP.DRVFB", feedback);
      if (SetupTrust_(asked) != 0) return answer(-1);
      srvSetup_.drvFeedback = feedback;
    }
    return answer(ExpDrvSelect(first.c_str()));
  }
  if (word == "config" || word == "cfg") {
    const std::string text = CfgText(handle.args);
    if (HasWord(text)) return answer(ExpDrvCfg(text.c_str()));
    zyndcsEXPDRV* driver = ExpDrv();
    if (driver == nullptr) {
      reply.Set("exposure driver not installed");
      return -1;
    }
    zynbPARAM_LIST list;
    driver->CfgStatus(&list);
    reply.Set(list.Print());
    return 0;
  }
  if (word == "start") return answer(ExpDrvStart());
  if (word == "abort") return answer(ExpDrvAbort());
  if (word == "wait") {
    const zyndcsEXPDRV* driver = ExpDrv();
    if (driver == nullptr) {
      reply.Set("exposure driver not installed");
      return -1;
    }
    if (!zyndcsExpActive(exp_->drvStatus)) {
      reply.Set(exp_->drvStatusText);
      return 0;
    }
    if (ExpDrvAddWait(handle.fd) != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    reply.Set("wait");
    return 0;
  }
  if (word == "close") return answer(ExpDrvClose());
  if (word == "delete") {
    reply.Set("option 'delete' is discarded, use 'close' instead");
    return -1;
  }
  if (word == "list" || word == "modules") {
    std::string out;
    if ((word == "list" ? ExpDrvList(out) : ExpDrvModList(out)) != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    reply.Set(out);
    return 0;
  }
  reply.Set("invalid exposure driver function");
  return -1;
}
