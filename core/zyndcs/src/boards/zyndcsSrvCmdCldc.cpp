// The voltage-module commands: cldc (outputs, defaults, calibration,
// checks, self-test, zero and conversion gains), vget (set values), tel
// (telemetry) and restore (one voltage back to its configured value).
//
// Voltage modules count from 1 (CldcFn); the module comes from
// "-module <n>" or from a number at the start of the argument text, as
// each command says. Numbers are decimal.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvCmdCldcKit.h"

namespace {

constexpr double kCvg1Default = 1.259;
constexpr double kCvg2Default = 1.076;

// A conversion gain factor for "cvg1"/"cvg2": the default for "default", a
// missing value or a word that is no number at all. A factor divides every
// DAC conversion, so only a positive finite one is taken: NaN, an infinity
// or a number beyond double is refused, and so is zero or less. "" with
// `value` set, else the refusal.
std::string GainValue(const std::string& text, double fallback, double& value) {
  value = fallback;
  if (text.empty() || zynbStrLower(text) == "default") return {};
  double parsed = 0.0;
  if (zynbStr2Double(text, parsed) != 0) {
    if (zynbIsNonFinite(text))
      return zynbFmt("invalid conversion gain factor <%s> - not a finite number", text.c_str());
    return {};
  }
  if (!(parsed > 0.0)) return zynbFmt("invalid conversion gain factor <%s> - must be a positive number", text.c_str());
  value = parsed;
  return {};
}

// "<module> <function> <value>": the module number ends at the first
// character that is no digit, as "%d" reads it, so "2x disable" is module
// 2, function "x" and value "disable"; a number no int holds is a module
// beyond every range. True when all three are there.
bool LeadModule(const char* args, int& module, std::vector<char>& function, std::vector<char>& value) {
  int number = 0;
  const size_t used = zynbLeadDigits(args, number);
  if (used == 0 || std::sscanf(args + used, " %127s %127s", function.data(), value.data()) != 2) return false;
  module = number;
  return true;
}

}  // namespace

int zyndcsSRV::ExecCldc_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  std::vector<char> first(128, '\0');
  std::vector<char> second(128, '\0');
  std::string fnText;  // the function as written
  std::string value;
  int module = 0;
  int option = -3;
  if (!CldcModuleOption(handle, option, reply)) return -1;
  const char* args = handle.args.c_str();
  if (option != -3) {
    module = option;
    const int words = std::sscanf(args, "%127s %127s", first.data(), second.data());
    if (words >= 1) fnText = first.data();
    if (words >= 2) value = second.data();
  } else if (LeadModule(args, module, first, second)) {
    fnText = first.data();
    value = second.data();
  } else {
    module = 0;
    first[0] = '\0';
    second[0] = '\0';
    const int words = std::sscanf(args, "%127s %127s", first.data(), second.data());
    if (words >= 2 && std::isdigit(static_cast<unsigned char>(first[0])) != 0) {
      // A leading number is the module, the word after it the function.
      if (zynbStr2Index(first.data(), module) != 0) {
        reply.Set("parameter syntax error");
        return -1;
      }
      fnText = second.data();
    } else if (words >= 1) {
      fnText = first.data();
      if (words >= 2) value = second.data();
    }
  }
  if (fnText.empty()) {
    reply.Set("missing parameter");
    return -1;
  }
  if (CheckExp() != 0) {
    reply.Set(ErrMsg());
    return -1;
  }

  const std::string function = zynbStrLower(fnText);
  int result = 0;
  if (function == "enable") {
    result = CldcEnable(module);
  } else if (function == "disable") {
    result = CldcDisable(module);
  } else if (function == "default") {
    result = CldcDefault(module);
  } else if (function == "check") {
    result = CldcCheck(module);
  } else if (function == "calibrate") {
    result = CldcCalibrate(module);
  } else if (function == "clear") {
    result = CldcClearCalibration(module);
  } else if (function == "snapshot") {
    if (Snapshot(module == 0 ? 1 : module, reply) != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    return 0;
  } else if (function == "selftest") {
    if (TrustedVoice() == 0) {
      reply.Set("no permission to execute CLDC selftest");
      return -1;
    }
    result = CheckExp() != 0 ? -1 : SelftestCldc(module);
  } else {
    // zero, cvg1, cvg2 and unknown words: the module's own operations.
    if (TrustedVoice() == 0) {
      // The word as "%127s" read it: its last character may be cut short.
      const std::string shown(zynbUtf8Whole(fnText));
      reply.Printf("no permission to execute command cldc <%s>", shown.c_str());
      return -1;
    }
    if (function != "zero" && function != "cvg1" && function != "cvg2") {
      reply.Set("unknown CLDC command");
      return -1;
    }
    if (Controller() == nullptr) {
      reply.Set("no controller instance");
      return -1;
    }
    if (module < 0 || module > NumCldc()) {
      reply.Printf("CLDC module index out of range [0,%d]", NumCldc());
      return -1;
    }
    double gain = 0.0;
    if (function != "zero") {
      const std::string refusal = GainValue(value, function == "cvg1" ? kCvg1Default : kCvg2Default, gain);
      if (!refusal.empty()) {
        reply.Set(refusal);
        return -1;
      }
    }
    const int first = module > 0 ? module - 1 : 0;
    const int last = module > 0 ? module : NumCldc();
    for (int i = first; i < last; ++i) {
      zyndcsCLDC0* mod = CldcFn(i);
      if (mod == nullptr) continue;
      if (function == "zero") {
        if (mod->Zero() != mod->Success()) {
          reply.Printf("CLDC module %d - %s", i + 1, mod->ErrMsg());
          return -1;
        }
      } else if (function == "cvg1") {
        mod->Cvg1(gain);
      } else {
        mod->Cvg2(gain);
      }
    }
    reply.Set("OK");
    return 0;
  }
  if (result != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecVget_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int module = -3;
  if (!CldcModuleOption(handle, module, reply)) return -1;
  // The whole text as the module: a missing, unreadable ("2x", "2.5") or
  // non-positive number means module 1, a number no int holds none at all.
  if (module == -3) module = zynbWholeIndex(handle.args, 1);
  if (module < 1) module = 1;
  if (!CldcModuleValid(*this, module, reply)) return -1;
  Voltages(CldcFn(module - 1), reply);
  return 0;
}

namespace {

// One measured value of "tel": "chan", "dc" or "clk" of voltage module
// `module` (1..NumCldc()). 0 with the reply, or -1 with the text.
int TelValue(zyndcsSRV& srv, int module, const std::string& word, int number, zynbReply& reply) {
  const std::string id = zynbStrLower(word);
  zyndcsCTRL* ctrl = srv.Controller();
  double value = 0.0;
  if (id == "chan" && module <= ctrl->cldc.Count()) {
    auto* board = dynamic_cast<zyndcsCLDC*>(ctrl->cldc[module - 1]);
    if (board == nullptr) {
      reply.Printf("CLDC module %d has no telemetry channels", module);
      return -1;
    }
    if (board->TelChan(number, &value) != board->Success()) {
      reply.Set(board->ErrMsg());
      return -1;
    }
    reply.Printf("%.3f", value);
    return 0;
  }
  zyndcsCLDC0* mod = srv.CldcFn(module - 1);
  if (mod == nullptr) {
    reply.Printf("CLDC module index out of range [1,%d]", srv.NumCldc());
    return -1;
  }
  if (id == "dc") {
    if (number < 1 || number > mod->NumDC() || mod->DC() == nullptr) {
      reply.Printf("bias voltage number out of range [1, %d]", mod->NumDC());
      return -1;
    }
    const zyndcs_dc_t& e = (*mod->DC())[static_cast<size_t>(number - 1)];
    if (e.telChan < 0) {
      reply.Set("not connected!");
      return 0;
    }
    if (mod->TelDC(number - 1, &value) != mod->Success()) {
      reply.Set(mod->ErrMsg());
      return -1;
    }
    if (e.used != 0) {
      reply.Printf("%.3f (%.3f)", value, e.value);
    } else {
      reply.Printf("%.3f (-.---)", value);
    }
    // Boards measure currents in amperes; the reply shows milliamperes.
    if (mod->CurrentFlag() != 0) reply.AppendPrintf(", current = %.3f mA", mod->TelCurrent(number - 1) * 1000.0);
    return 0;
  }
  if (id == "clk") {
    if (number < 1 || number > mod->NumClk() || mod->Clk() == nullptr) {
      reply.Printf("clock number out of range [1, %d]", mod->NumClk());
      return -1;
    }
    const zyndcs_clk_t& clock = (*mod->Clk())[static_cast<size_t>(number - 1)];
    if (clock.level[0].telChan < 0 || clock.level[1].telChan < 0) {
      reply.Set("not connected!");
      return 0;
    }
    zyndcs_clkv_t levels;
    if (mod->TelClk(number - 1, &levels) != mod->Success()) {
      reply.Set(mod->ErrMsg());
      return -1;
    }
    if (clock.used != 0) {
      reply.Printf("%.3f %.3f (%.3f %.3f)", levels.low, levels.high, clock.level[0].value, clock.level[1].value);
    } else {
      reply.Printf("%.3f %.3f (-.---)", levels.low, levels.high);
    }
    return 0;
  }
  reply.Printf("invalid voltage identifier <%s>", word.c_str());
  return -1;
}

// The words of "tel" after its module: the voltage identifier (as "%63s"
// reads it) and the number after it, every digit judged. The number of
// them read: 0, 1 or 2; `used` gets the characters they take.
int TelWords(std::string_view text, std::string& id, zynbLeadNumber& number, size_t& used) {
  constexpr size_t kMaxId = 63;
  size_t begin = 0;
  while (begin < text.size() && zynbIsSpace(text[begin])) ++begin;
  size_t end = begin;
  while (end < text.size() && !zynbIsSpace(text[end])) ++end;
  used = end;
  if (end == begin) return 0;
  id = zynbStrCut(text.substr(begin, end - begin), kMaxId);
  const auto numbers = zynbLeadNumbers(text.substr(end), 1);
  if (numbers.empty()) return 1;
  number = numbers[0];
  used = end + number.end;
  return 2;
}

}  // namespace

int zyndcsSRV::ExecTel_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  std::string id;
  zynbLeadNumber number;
  int module = 1;
  bool single = false;
  const std::string& args = handle.args;
  size_t used = 0;  // the characters the form read; nothing may follow them
  int option = -3;
  if (!CldcModuleOption(handle, option, reply)) return -1;
  if (option != -3) {
    module = option;
    const int read = TelWords(args, id, number, used);
    if (read == 1) {
      reply.Set("missing parameter");
      return -1;
    }
    single = read == 2;
  } else {
    // "<idx> <id> <num>", "<id> <num>" or "<idx>".
    int given = 0;
    const size_t lead = zynbLeadIndex(args, given);
    size_t after = 0;
    const int read = lead == 0 ? 0 : TelWords(std::string_view(args).substr(lead), id, number, after);
    if (read == 2) {
      if (!CldcIndexWordFits(zynbLeadWord(args), reply)) return -1;
      module = given;
      single = true;
      used = lead + after;
    } else if (read == 1) {
      if (TelWords(args, id, number, used) != 2) {
        reply.Set("missing parameter");
        return -1;
      }
      single = true;
    } else {
      const int words = TelWords(args, id, number, used);
      if (words == 2) {
        single = true;
      } else if (words == 1 && zynbStr2Index(id, module) != 0) {
        reply.Set("command syntax error");
        return -1;
      }
    }
  }
  if (single && number.beyond) {
    reply.Set(zynbBeyondText({number}, 0, {"the voltage number"}));
    return -1;
  }
  if (!CldcFits(zynbSurplusText(zynbNumberWords(std::string_view(args).substr(used)), 0), reply)) return -1;
  if (module < 1) module = 1;

  if (!single) {
    if (Telemetry(module, reply) != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    return 0;
  }
  if (!CldcModuleValid(*this, module, reply)) return -1;
  return TelValue(*this, module, id, number.value, reply);
}

int zyndcsSRV::ExecRestore_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  std::vector<char> keyword(64, '\0');
  int module = -3;
  if (!CldcModuleOption(handle, module, reply)) return -1;
  const char* args = handle.args.c_str();
  if (module != -3) {
    if (std::sscanf(args, "%63s", keyword.data()) != 1) keyword[0] = '\0';
  } else if (zynbScanIndex(args, module, " %63s", keyword.data()) != 2) {
    module = 1;
    if (std::sscanf(args, "%63s", keyword.data()) != 1) keyword[0] = '\0';
  } else if (!CldcIndexWordFits(zynbLeadWord(args), reply)) {
    return -1;
  }
  if (CldcRestore(module, keyword.data()) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}
