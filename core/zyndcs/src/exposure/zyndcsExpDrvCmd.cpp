// The "expdrv" command: exposure-driver modules, selection, configuration
// and sequences. Loading and unloading modules runs code from a shared
// library on the server's host, and a feedback channel to a host connects
// out: the trust rule lets only logged-in clients (zyndcsTrust.h).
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

bool HasWord(std::string_view text) {
  for (const char c : text)
    if (!Blank(c)) return true;
  return false;
}

}  // namespace

int zyndcsSRV::ExecExpDrv_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  char function[32] = {0};
  char first[64] = {0};
  char second[64] = {0};
  if (std::sscanf(handle.args.c_str(), "%31s %63s %63s", function, first, second) < 1) {
    reply.Set("missing parameter");
    return -1;
  }
  const std::string word = function;
  const auto answer = [this, &reply](int result) {
    if (result != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    reply.Set("OK");
    return 0;
  };
  const char* symbol = second[0] != '\0' ? second : nullptr;

  if (word == "load" || word == "unload") {
    if (ClientMay(zyndcsRoad::kLibrary, "expdrv " + word, first) != 0) return answer(-1);
    return answer(word == "load" ? ExpDrvLoad(first, symbol) : ExpDrvUnload(first, symbol));
  }
  if (word == "select") {
    // "fb=" is DET.EXP.DRVFB given with the selection: a channel to a host
    // and port connects out on the client's word, for logged-in clients
    // only (the keyword's row of the road table decides).
    char feedback[33] = {0};
    if (std::sscanf(second, "fb=%32s", feedback) == 1) {
      zynbPARAM_LIST asked;
      asked.Add("DET.EXP.DRVFB", feedback);
      if (SetupTrust_(asked) != 0) return answer(-1);
      srvSetup_.drvFeedback = feedback;
    }
    return answer(ExpDrvSelect(first));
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
