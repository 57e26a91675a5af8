// The shared form of the device-action commands ("shutter", "tec",
// "geosnap"): "-module <n>" picks the module (`fallback` without it), the
// rest of the line is the action text, and the module's own answer (or the
// server's error text) becomes the reply.
#pragma once

#include <string>

#include "zyn/core/zyndcsSRV.h"

using zyndcsDevAction = int (zyndcsSRV::*)(int n, const char* action, std::string& reply);

inline int zyndcsDevActionCmd(zyndcsSRV& srv, zynb_cmd_handle_t& handle, zynbReply& reply, int fallback,
                              zyndcsDevAction action) {
  const int given = handle.IdIndex("-module");
  std::string text;
  if ((srv.*action)(given == -2 ? fallback : given, handle.args.c_str(), text) != 0) {
    reply.Set(srv.ErrMsg());
    return -1;
  }
  reply.Set(text);
  return 0;
}
