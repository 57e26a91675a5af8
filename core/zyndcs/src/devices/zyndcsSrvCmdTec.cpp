// The "tec" command: an action text for the temperature controllers. The
// module comes from "-module <n>"; without it every controller acts in turn
// (module 0). The controller's own reply ("OK", a value, the error state)
// becomes the command's reply.
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvCmdDevKit.h"

int zyndcsSRV::ExecTec_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  return zyndcsDevActionCmd(*this, handle, reply, 0, &zyndcsSRV::TecAction, "the TEC module index");
}
