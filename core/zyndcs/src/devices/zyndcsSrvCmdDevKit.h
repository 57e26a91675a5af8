// The shared form of the device-action commands ("shutter", "tec",
// "geosnap"): "-module <n>" picks the module (`fallback` without it), the
// rest of the line is the action text, and the module's own answer (or the
// server's error text) becomes the reply. A word after "-module" that is
// no number ("2x") is refused naming it as `what` ("the TEC module index").
#pragma once

#include <string>
#include <string_view>

#include "zyn/core/zyndcsSRV.h"

using zyndcsDevAction = int (zyndcsSRV::*)(int n, const char* action, std::string& reply);

inline int zyndcsDevActionCmd(zyndcsSRV& srv, zynb_cmd_handle_t& handle, zynbReply& reply, int fallback,
                              zyndcsDevAction action, std::string_view what) {
  const int given = handle.IdIndex("-module");
  if (given != -2 && !zynbIndexWordFits(handle.word, what, reply)) return -1;
  std::string text;
  if ((srv.*action)(given == -2 ? fallback : given, handle.args.c_str(), text) != 0) {
    reply.Set(srv.ErrMsg());
    return -1;
  }
  reply.Set(text);
  return 0;
}
