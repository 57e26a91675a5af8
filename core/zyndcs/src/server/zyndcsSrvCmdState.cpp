// Handlers of the state commands: init, reset, online (Enable), standby
// (Disable), off, recover, rstdfe, simulat, stopsim and debug. Each runs
// the server operation of the same meaning and replies "OK", or the
// server's error text.
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

// "OK" for 0, else the error text; the handler's result.
int StateAnswer(int result, const zyndcsSRV& server, zynbReply& reply) {
  if (result != 0) {
    reply.Set(server.ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

}  // namespace

int zyndcsSRV::ExecInit_(zynb_cmd_handle_t&, zynbReply& reply) { return StateAnswer(Initialize(), *this, reply); }

int zyndcsSRV::ExecReset_(zynb_cmd_handle_t&, zynbReply& reply) { return StateAnswer(Reset(), *this, reply); }

// "online [nocheck]": the full transition when one is needed; a system that
// is online without error only has its sensors reset.
int zyndcsSRV::ExecEnable_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const int check = handle.args == "nocheck" ? 0 : integrityCheck_;
  return StateAnswer(NeedEnableCycle() ? Enable(check) : ResetSensors(), *this, reply);
}

int zyndcsSRV::ExecDisable_(zynb_cmd_handle_t&, zynbReply& reply) { return StateAnswer(Disable(), *this, reply); }

int zyndcsSRV::ExecOff_(zynb_cmd_handle_t&, zynbReply& reply) { return StateAnswer(Off(), *this, reply); }

int zyndcsSRV::ExecRecover_(zynb_cmd_handle_t&, zynbReply& reply) { return StateAnswer(Recover(), *this, reply); }

int zyndcsSRV::ExecResetDfe_(zynb_cmd_handle_t&, zynbReply& reply) { return StateAnswer(ResetDfe(), *this, reply); }

// "simulat [HW|LCU]": hardware simulation without a word.
int zyndcsSRV::ExecSimulat_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const std::string word = zynbStrLower(zynbStrCut(zynbFirstWord(handle.args), 31));
  int mode = 0;
  if (word.empty() || word == "hw") {
    mode = 1;
  } else if (word == "lcu") {
    mode = 2;
  } else {
    reply.Set("invalid simulation mode");
    return -1;
  }
  return StateAnswer(OpMode(mode), *this, reply);
}

int zyndcsSRV::ExecStopSim_(zynb_cmd_handle_t&, zynbReply& reply) { return StateAnswer(OpMode(0), *this, reply); }

int zyndcsSRV::ExecDebug_(zynb_cmd_handle_t&, zynbReply& reply) {
  return StateAnswer(OpenDebugConnection(), *this, reply);
}
