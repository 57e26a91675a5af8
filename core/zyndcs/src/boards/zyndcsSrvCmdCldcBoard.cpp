// The commands that reach the controller's clock/bias boards directly,
// whatever stands in for them as voltage module: telchan (select a
// telemetry channel), teldata (read it), dacchan (write one DAC channel)
// and clkmon (route a clock to a monitor output).
//
// Boards count from 1 in configuration order (the controller's clock/bias
// modules); the board comes from "-module <n>" or from a leading number,
// as each command says, and is 1 by default. Channels count from 0.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvCmdCldcKit.h"

namespace {

// Board `module` (from 1) of the controller, or null with the reply set:
// "no controller instance", "CLDC module index out of range [1,%d]", or a
// module that is not a register-mapped clock/bias board.
zyndcsCLDC* Board(zyndcsSRV& srv, int module, zynbReply& reply) {
  zyndcsCTRL* ctrl = srv.Controller();
  if (ctrl == nullptr) {
    reply.Set("no controller instance");
    return nullptr;
  }
  const int count = ctrl->cldc.Count();
  if (module < 1 || module > count) {
    reply.Printf("CLDC module index out of range [1,%d]", count);
    return nullptr;
  }
  auto* board = dynamic_cast<zyndcsCLDC*>(ctrl->cldc[module - 1]);
  if (board == nullptr) reply.Printf("CLDC module %d has no DAC and telemetry channels", module);
  return board;
}

int Result(zyndcsCLDC& board, int result, zynbReply& reply) {
  if (result != board.Success()) {
    reply.Set(board.ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

size_t CountWords(const std::string& text) {
  size_t count = 0;
  bool inWord = false;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!blank && !inWord) ++count;
    inWord = !blank;
  }
  return count;
}

}  // namespace

int zyndcsSRV::ExecTelChan_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int module = CldcModuleOption(handle);
  int channel = 0;
  const char* args = handle.args.c_str();
  bool haveChannel = false;
  if (module != -3) {
    haveChannel = std::sscanf(args, "%10d", &channel) == 1;
  } else if (zynbScanIndex(args, module, " %10d", &channel) == 2) {
    haveChannel = true;
  } else {
    module = 1;
    haveChannel = std::sscanf(args, "%10d", &channel) == 1;
  }
  if (!haveChannel) {
    reply.Set("missing channel number");
    return -1;
  }
  zyndcsCLDC* board = Board(*this, module, reply);
  if (board == nullptr) return -1;
  return Result(*board, board->TelChan(channel), reply);
}

int zyndcsSRV::ExecTelData_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int module = CldcModuleOption(handle);
  if (module == -3 && zynbLeadIndex(handle.args, module) == 0) module = 1;
  zyndcsCLDC* board = Board(*this, module, reply);
  if (board == nullptr) return -1;
  double volts = 0.0;
  if (board->TelData(&volts) != board->Success()) {
    reply.Set(board->ErrMsg());
    return -1;
  }
  reply.Printf("voltage = %.3f", volts);
  return 0;
}

int zyndcsSRV::ExecDacChan_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int module = CldcModuleOption(handle);
  int channel = 0;
  double volts = 0.0;
  const char* args = handle.args.c_str();
  bool complete = false;
  if (module != -3) {
    complete = std::sscanf(args, "%10d %80lf", &channel, &volts) == 2;
  } else if (CountWords(handle.args) == 3) {
    complete = zynbScanIndex(args, module, " %10d %80lf", &channel, &volts) == 3;
  } else {
    module = 1;
    complete = std::sscanf(args, "%10d %80lf", &channel, &volts) == 2;
  }
  if (!complete) {
    reply.Set("missing parameter");
    return -1;
  }
  // "nan" and "inf" read as numbers, but pass no range check: refused here.
  if (!std::isfinite(volts)) {
    reply.Set("invalid voltage - not a finite number");
    return -1;
  }
  zyndcsCLDC* board = Board(*this, module, reply);
  if (board == nullptr) return -1;
  return Result(*board, board->DacChan(channel, volts), reply);
}

int zyndcsSRV::ExecClkMon_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int module = CldcModuleOption(handle);
  int monitor = 0;
  int clock = 0;
  const char* args = handle.args.c_str();
  bool complete = false;
  if (module != -3) {
    complete = std::sscanf(args, "%10d %10d", &monitor, &clock) == 2;
  } else if (zynbScanIndex(args, module, " %10d %10d", &monitor, &clock) == 3) {
    complete = true;
  } else {
    module = 1;
    complete = std::sscanf(args, "%10d %10d", &monitor, &clock) == 2;
  }
  if (!complete) {
    reply.Set("missing parameter");
    return -1;
  }
  zyndcsCLDC* board = Board(*this, module, reply);
  if (board == nullptr) return -1;
  if (clock < 1 || clock > board->NumClk()) {
    reply.Printf("clock number out of range [1,%d]", board->NumClk());
    return -1;
  }
  return Result(*board, board->Monitor(monitor, clock), reply);
}
