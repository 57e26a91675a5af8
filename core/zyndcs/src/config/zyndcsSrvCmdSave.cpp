// The command "save": stores the current configuration as a setup file.
//
// The file is written on the server's host, so the word is registered for
// logged-in clients only (trusted mode, see the command table).
#include <cstdio>
#include <vector>

#include "zyn/core/zyndcsSRV.h"

int zyndcsSRV::ExecSave_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  std::vector<char> name(256, '\0');
  if (std::sscanf(handle.args.c_str(), "%255s", name.data()) != 1) {
    reply.Set("missing file name");
    return -1;
  }
  if (StoreCfg(name.data()) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}
