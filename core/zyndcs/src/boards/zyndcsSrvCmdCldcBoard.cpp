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

}  // namespace

int zyndcsSRV::ExecTelChan_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int module = -3;
  if (!CldcModuleOption(handle, module, reply)) return -1;
  // "[idx] <channel>" or "-module <idx> <channel>", numbers only.
  const auto numbers = zynbNumberWords(handle.args);
  if (!CldcFits(zynbSurplusText(numbers, module == -3 ? 2 : 1), reply)) return -1;
  if (numbers.empty()) {
    reply.Set("missing channel number");
    return -1;
  }
  const size_t at = numbers.size() == 2 ? 1 : 0;
  if (at == 1) {
    if (!CldcIndexWordFits(numbers[0].text, reply)) return -1;
    module = numbers[0].value;
  } else if (module == -3) {
    module = 1;
  }
  if (!CldcValuesFit(numbers, at, {"the channel number"}, reply)) return -1;
  const int channel = numbers[at].value;
  zyndcsCLDC* board = Board(*this, module, reply);
  if (board == nullptr) return -1;
  return Result(*board, board->TelChan(channel), reply);
}

int zyndcsSRV::ExecTelData_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int module = -3;
  if (!CldcModuleOption(handle, module, reply)) return -1;
  if (module == -3) module = zynbWholeIndex(handle.args, 1);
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
  int module = -3;
  if (!CldcModuleOption(handle, module, reply)) return -1;
  // "[idx] <channel> <volts>" (the index only when three words are given)
  // or "-module <idx> <channel> <volts>"; nothing after the voltage.
  const auto words = zynbNumberWords(handle.args);
  if (!CldcFits(zynbSurplusText(words, module == -3 ? 3 : 2), reply)) return -1;
  const bool indexed = module == -3 && words.size() == 3;
  if (module == -3 && !indexed) module = 1;
  const size_t count = indexed ? 2 : 1;
  // The voltage as "%lf" reads it: a word that does not open as one is
  // none.
  double volts = 0.0;
  if (words.size() <= count || std::sscanf(std::string(words[count].text).c_str(), "%80lf", &volts) != 1) {
    reply.Set("missing parameter");
    return -1;
  }
  if (indexed && !CldcIndexWordFits(words[0].text, reply)) return -1;
  if (indexed) module = words[0].value;
  if (!CldcValuesFit(words, count - 1, {"the channel number"}, reply)) return -1;
  const int channel = words[count - 1].value;
  // The voltage is the whole word: "1.5x" is no 1.5 V. "nan" and "inf"
  // read as numbers, but pass no range check: refused with their own text.
  zynbLeadNumber word = words[count];
  if (zynbStr2Double(word.text, volts) != 0 && !zynbIsNonFinite(word.text)) {
    word.beyond = true;
    reply.Set(zynbBeyondText({word}, 0, {"the voltage"}));
    return -1;
  }
  if (!std::isfinite(volts)) {
    reply.Set("invalid voltage - not a finite number");
    return -1;
  }
  zyndcsCLDC* board = Board(*this, module, reply);
  if (board == nullptr) return -1;
  return Result(*board, board->DacChan(channel, volts), reply);
}

int zyndcsSRV::ExecClkMon_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int module = -3;
  if (!CldcModuleOption(handle, module, reply)) return -1;
  // "[idx] <monitor> <clock>" or "-module <idx> <monitor> <clock>",
  // numbers only.
  const auto numbers = zynbNumberWords(handle.args);
  if (!CldcFits(zynbSurplusText(numbers, module == -3 ? 3 : 2), reply)) return -1;
  if (numbers.size() < 2) {
    reply.Set("missing parameter");
    return -1;
  }
  const size_t at = numbers.size() == 3 ? 1 : 0;
  if (at == 1) {
    if (!CldcIndexWordFits(numbers[0].text, reply)) return -1;
    module = numbers[0].value;
  } else if (module == -3) {
    module = 1;
  }
  if (!CldcValuesFit(numbers, at, {"the monitor number", "the clock number"}, reply)) return -1;
  const int monitor = numbers[at].value;
  const int clock = numbers[at + 1].value;
  zyndcsCLDC* board = Board(*this, module, reply);
  if (board == nullptr) return -1;
  if (clock < 1 || clock > board->NumClk()) {
    reply.Printf("clock number out of range [1,%d]", board->NumClk());
    return -1;
  }
  return Result(*board, board->Monitor(monitor, clock), reply);
}
