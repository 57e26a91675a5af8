// The command "save": stores the current configuration as a setup file.
//
// The file is written on the server's host, so the word is registered for
// logged-in clients only (trusted mode, see the command table). The name is
// one word, taken whole: words after it are refused (zyndcsFileArg.h).
#include <string>

#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSRV.h"

int zyndcsSRV::ExecSave_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  std::string name;
  const std::string refusal = zyndcsFileArg(handle.args, name, kMaxStoreName);
  if (name.empty()) {
    reply.Set("missing file name");
    return -1;
  }
  if (!refusal.empty()) {
    reply.Set(refusal);
    return -1;
  }
  if (CommandTrust_("save", name) != 0 || StoreCfg(name) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}
