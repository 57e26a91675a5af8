// The command "ack": acknowledges an alarm of the alarm system by number.
#include <charconv>
#include <string>
#include <system_error>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

int zyndcsSRV::ExecAck_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const std::string word = zynbFirstWord(handle.args);
  unsigned long id = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), id);
  if (word.empty() || (error == std::errc::invalid_argument && word.front() != '-')) {
    reply.Set("missing alarm-id");
    return -1;
  }
  // The whole word, in range: a number the alarm system cannot hold (or a
  // negative one) would otherwise acknowledge another alarm, or none, and
  // answer OK.
  if (error != std::errc() || end != word.data() + word.size()) {
    reply.Printf("invalid alarm-id <%s>", zynbStrCut(word, 32).c_str());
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
