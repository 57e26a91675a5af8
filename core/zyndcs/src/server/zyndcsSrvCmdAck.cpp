// The command "ack": acknowledges an alarm of the alarm system by number.
#include <cstdio>

#include "zyn/core/zyndcsSRV.h"

int zyndcsSRV::ExecAck_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  unsigned long id = 0;
  if (std::sscanf(handle.args.c_str(), "%20lu", &id) != 1) {
    reply.Set("missing alarm-id");
    return -1;
  }
  if (!alarmSys_) {
    reply.Set("no alarm system installed");
    return -1;
  }
  // An alarm that is no longer stored (cancelled meanwhile) is no failure.
  alarmSys_->Ack(id);
  reply.Set("OK");
  return 0;
}
