// The thermo-electric cooler module's actions: the texts of the "tec"
// command.
//
// A cool-down or warm-up is three writes; when one fails the controller was
// not (fully) told, so the module puts its cooling state back instead of
// claiming a transition that is not happening.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zyn/core/zyndcsTEC.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kTecActionUnit = "core/zyndcs/src/zyndcsTecAction";
constexpr long kMaxParam = 0xFFFF;  // four hexadecimal digits in a frame

}  // namespace

int zyndcsTEC::Action(const char* text, std::string* reply) {
  const std::string action = zynbStrTrim(text != nullptr ? text : "");
  const int n = Instance() + 1;
  if (reply != nullptr) *reply = "OK";
  auto done = [this](int rc) { return rc == Success() ? Success() : BailOut(kTecActionUnit, __LINE__); };

  if (action == "reset") {
    Verbose(0, "zyndcsTEC%d: reset\n", n);
    return done(Command("RS"));
  }
  if (action == "stop") {
    Verbose(0, "zyndcsTEC%d: emergency stop\n", n);
    return done(Command("ES"));
  }
  if (action == "cooldown") return done(Cooldown_());
  if (action == "warmup") return done(Warmup_());
  if (action == "errno") {
    if (reply == nullptr) {
      SetErr("no reply buffer for errno");
      return BailOut(kTecActionUnit, __LINE__);
    }
    *reply = zynbFmt("instance %d, param %d, ", stat_.errInstance, stat_.errParam) +
             Err2String(static_cast<unsigned>(stat_.errNum));
    return Success();
  }
  return ParamAction_(action.c_str(), reply);
}

int zyndcsTEC::Cooldown_() {
  const int before = coolingState_;
  Verbose(0, "zyndcsTEC%d: cooldown\n", Instance() + 1);
  CoolingState(kCoolingDown);
  if (SetTemp(coldTemp_) != Success() || SetParam(kParWarmup, 0, 1) != Success() ||
      SetParam(kParOutput, 1, 1) != Success()) {
    CoolingState(before);
    return BailOut(kTecActionUnit, __LINE__);
  }
  return Success();
}

int zyndcsTEC::Warmup_() {
  const int before = coolingState_;
  Verbose(0, "zyndcsTEC%d: warming up\n", Instance() + 1);
  CoolingState(kWarmingUp);
  if (SetParam(kParWarmup, 1, 1) != Success() || SetParam(kParOutput, 1, 1) != Success() ||
      SetTemp(warmTemp_) != Success()) {
    CoolingState(before);
    return BailOut(kTecActionUnit, __LINE__);
  }
  return Success();
}

int zyndcsTEC::ParamAction_(const char* text, std::string* reply) {
  std::vector<char> word(32, '\0');
  std::vector<char> number(64, '\0');
  std::vector<char> value(64, '\0');
  // The parameter word is read whole: one longer than its buffer holds no
  // parameter number in range, and its tail must not be taken for the value.
  int numberEnd = -1;
  int fields = std::sscanf(text, "%31s %63s%n", word.data(), number.data(), &numberEnd);
  const bool numberCut = numberEnd >= 0 && text[numberEnd] != '\0' && !zynbIsSpace(text[numberEnd]);
  if (fields == 2 && std::sscanf(text + numberEnd, "%63s", value.data()) == 1) fields = 3;
  const std::string verb = fields >= 1 ? word.data() : "";
  const bool get = verb == "get" || verb == "getf";
  const bool set = verb == "set" || verb == "setf";
  auto fail = [this](const char* why) {
    SetErr(why);
    return BailOut(kTecActionUnit, __LINE__);
  };
  if (!get && !set) return fail("invalid TEC command");

  // The parameter number as a decimal number at the start of its word,
  // every digit judged.
  int param = 0;
  bool beyond = false;
  const bool haveParam = fields >= 2 && zynbLeadIndex(number.data(), param, &beyond) > 0;
  if (get && !haveParam) return fail("missing parameter");
  if (set && (!haveParam || fields < 3)) return fail("missing parameter/value");
  if (beyond || numberCut || param < 0 || param > kMaxParam) return fail("invalid parameter value");
  const int p = param;

  if (get) {
    if (reply == nullptr) return fail("no reply buffer for get");
    if (verb == "get") {
      int result = 0;
      if (GetParam(p, &result, 1) != Success()) return BailOut(kTecActionUnit, __LINE__);
      *reply = zynbFmt("%d", result);
    } else {
      double result = 0.0;
      if (GetParam(p, &result, 1) != Success()) return BailOut(kTecActionUnit, __LINE__);
      *reply = zynbFmt("%.3f", result);
    }
    return Success();
  }
  if (verb == "set") {
    int v = 0;
    if (zynbCMD_SRV::KeyVal(value.data(), &v) == 0) return fail("invalid parameter value");
    if (SetParam(p, v, 1) != Success()) return BailOut(kTecActionUnit, __LINE__);
    return Success();
  }
  // A real goes out in single precision: anything it cannot hold is
  // refused here rather than sent as infinity.
  double v = 0.0;
  if (zynbCMD_SRV::KeyVal(value.data(), &v) == 0 || !std::isfinite(v) || std::fabs(v) > FLT_MAX)
    return fail("invalid parameter value");
  if (SetParam(p, v, 1) != Success()) return BailOut(kTecActionUnit, __LINE__);
  return Success();
}
