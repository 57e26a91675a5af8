// Handlers of "Start" and "Stop" (QOR profile): the acquisition loop, that
// is every sequencer together with the acquisition processes it feeds.
// Distinct from "start", which begins an exposure. Both are refused while
// a secured exposure or exposure driver runs (CheckExp), as "seq start" and
// "seq stop" are: stopping the sequencers would cut the exposure short.
#include "zyn/core/zyndcsSRV.h"

int zyndcsSRV::ExecStart_(zynb_cmd_handle_t&, zynbReply& reply) {
  if (ctrl_ == nullptr) {
    reply.Set("no controller instance");
    return -1;
  }
  if (CheckExp() != 0) {
    reply.Set(errText_);
    return -1;
  }
  // Started here on purpose: nothing to restart after the command.
  ClearState(0);
  if (SeqStart(0, nullptr, 0.0) != 0) {
    reply.Set(errText_);
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecStop_(zynb_cmd_handle_t&, zynbReply& reply) {
  if (ctrl_ == nullptr) {
    reply.Set("no controller instance");
    return -1;
  }
  if (CheckExp() != 0) {
    reply.Set(errText_);
    return -1;
  }
  // Stopped here on purpose: not to be restarted after the command.
  ClearState(0);
  if (SeqStop(0) != 0) {
    reply.Set(errText_);
    return -1;
  }
  reply.Set("OK");
  return 0;
}
