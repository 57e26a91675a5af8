// The device commands "shutter" and "rstdev".
//
// "shutter [-module <idx>] <action>" hands the whole remaining text to the
// shutter's action (module 1 by default); its reply ("OK" once the command
// word is written) becomes the command's reply.
// "rstdev" resets the interface devices; while ONLINE the sequencers are
// stopped first, so that no program runs through the reset.
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvCmdDevKit.h"

int zyndcsSRV::ExecShutter_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  return zyndcsDevActionCmd(*this, handle, reply, 1, &zyndcsSRV::ShutterAction, "the shutter module index");
}

int zyndcsSRV::ExecResetDev_(zynb_cmd_handle_t&, zynbReply& reply) {
  if (ctrl_ == nullptr) {
    reply.Set("OK");
    return 0;
  }
  if (state_ == ZYNDCS_STATE_ONLINE && SeqStop(0) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  if (ctrl_->ResetDev() != ctrl_->Success()) {
    reply.Set(ctrl_->ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}
