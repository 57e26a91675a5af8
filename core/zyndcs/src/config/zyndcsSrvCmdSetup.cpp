// The command "setup": "-default" applies the default setup of the current
// read mode; any other argument text (a setup file name, "-file <name>",
// or keyword/value pairs) goes to the setup transaction.
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

int zyndcsSRV::ExecSetup_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const std::string args(zynbStrTrimView(handle.args, zynbIsBlankOrEol));
  const int result = args == "-default" ? ParamDefault() : SetupList(args.c_str());
  if (result != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}
