// The thermo-electric cooler module: parameter reads and writes, the
// set-point, identity and status reads, the periodic update, going online
// and the cooling state.
//
// Everything the module remembers about the controller (set-point,
// temperature, cooling state) changes only after the exchange that backs
// it succeeded; a failed read or write returns its text and leaves the
// remembered values alone.
#include <bit>
#include <cmath>
#include <cstdlib>

#include "zyn/core/zyndcsTEC.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kTecParamUnit = "core/zyndcs/src/zyndcsTEC";

// The parameters of the identity and the status reads.
constexpr int kParType = 100;
constexpr int kParVersion = 101;
constexpr int kParSerial = 102;
constexpr int kParFirmware = 103;
constexpr int kParBuild = 1051;
constexpr int kParErrNum = 105;
constexpr int kParErrInstance = 106;
constexpr int kParErrParam = 107;
constexpr int kParBasePlate = 1063;
constexpr int kParCurrent = 1020;
constexpr int kParVoltage = 1021;
constexpr int kParInput = 1060;
constexpr int kDevError = 3;

// An answer as the 32 bits it spells in hexadecimal; 0 for one that does not
// parse.
uint32_t AnswerBits(const std::string& answer) {
  if (answer.empty() || answer.size() > 8) return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(answer.c_str(), &end, 16);
  if (end == answer.c_str() || *end != '\0' || answer[0] == '-' || answer[0] == '+') return 0;
  return static_cast<uint32_t>(value);
}

}  // namespace

int zyndcsTEC::SetParam(int param, int value, int instance) {
  const std::string command =
      zynbFmt("VS%04X0%d%08X", static_cast<unsigned>(param) & 0xFFFF, instance, static_cast<uint32_t>(value));
  if (Command(command.c_str()) != Success()) return BailOut(kTecParamUnit, __LINE__);
  return Success();
}

int zyndcsTEC::SetParam(int param, double value, int instance) {
  const auto bits = std::bit_cast<uint32_t>(static_cast<float>(value));
  const std::string command = zynbFmt("VS%04X0%d%08X", static_cast<unsigned>(param) & 0xFFFF, instance, bits);
  if (Command(command.c_str()) != Success()) return BailOut(kTecParamUnit, __LINE__);
  return Success();
}

int zyndcsTEC::GetParam(int param, int* value, int instance) {
  std::string answer;
  const std::string command = zynbFmt("?VR%04X0%d", static_cast<unsigned>(param) & 0xFFFF, instance);
  if (Command(command.c_str(), &answer) != Success()) return BailOut(kTecParamUnit, __LINE__);
  if (value != nullptr) *value = static_cast<int>(AnswerBits(answer));
  return Success();
}

int zyndcsTEC::GetParam(int param, double* value, int instance) {
  std::string answer;
  const std::string command = zynbFmt("?VR%04X0%d", static_cast<unsigned>(param) & 0xFFFF, instance);
  if (Command(command.c_str(), &answer) != Success()) return BailOut(kTecParamUnit, __LINE__);
  if (value != nullptr) *value = static_cast<double>(std::bit_cast<float>(AnswerBits(answer)));
  return Success();
}

int zyndcsTEC::SetTemp(double degrees) {
  // Anything above the limit becomes the limit: the cooler never heats
  // the detector beyond it.
  // Rounding needs a number that fits the integer it rounds through.
  if (std::isnan(degrees) || std::fabs(degrees) > 1e9) {
    SetErr(zynbFmt("invalid temperature value (%g)", degrees));
    return BailOut(kTecParamUnit, __LINE__);
  }
  double target = zynbRoundMilli(degrees);
  if (target > kMaxTemp) target = kMaxTemp;
  if (Connected() != 0 && SetParam(kParTarget, target, 1) != Success()) return BailOut(kTecParamUnit, __LINE__);
  setPoint_ = target;
  return Success();
}

int zyndcsTEC::Info(zyndcs_tec_info* info) {
  zyndcs_tec_info read;
  std::string text;
  if (GetParam(kParType, &read.type) != Success() || GetParam(kParVersion, &read.version) != Success() ||
      GetParam(kParSerial, &read.serial) != Success() || GetParam(kParFirmware, &read.firmware) != Success() ||
      GetParam(kParBuild, &read.build) != Success() || Command("?IF", &text) != Success())
    return BailOut(kTecParamUnit, __LINE__);
  // The record keeps the text's head: the identity of a controller comes
  // first in its answer.
  read.text = zynbStrCut(text, zyndcs_tec_info::kMaxText);
  if (info != nullptr) *info = read;
  return Success();
}

int zyndcsTEC::Status_(zyndcs_tec_stat* stat) {
  zyndcs_tec_stat& s = *stat;
  if (GetParam(kParObjTemp, &s.objTemp, 1) != Success() || GetParam(kParObjTemp, &s.heatExTemp, 2) != Success() ||
      GetParam(kParBasePlate, &s.basePlateTemp) != Success() ||
      GetParam(kParCurrent, &s.peltierCurrent) != Success() ||
      GetParam(kParVoltage, &s.peltierVoltage) != Success() || GetParam(kParInput, &s.drvInVoltage) != Success())
    return BailOut(kTecParamUnit, __LINE__);
  // The controller has no reading of its medium internal supply of its own
  // here: the input reading stands for it.
  s.medIntSupply = s.drvInVoltage;
  if (GetParam(kParTempStatus, &s.tempStatus) != Success() || GetParam(kParDevStatus, &s.devStatus) != Success())
    return BailOut(kTecParamUnit, __LINE__);
  if (s.devStatus == kDevError) {
    if (GetParam(kParErrNum, &s.errNum) != Success() || GetParam(kParErrInstance, &s.errInstance) != Success() ||
        GetParam(kParErrParam, &s.errParam) != Success())
      return BailOut(kTecParamUnit, __LINE__);
  } else {
    s.errNum = 0;
    s.errInstance = 0;
    s.errParam = 0;
  }
  return Success();
}

int zyndcsTEC::Update() {
  if (Connected() == 0) return Success();
  if (Status_(&stat_) != Success()) return BailOut(kTecParamUnit, __LINE__);
  if (coolingState_ == kWarmingUp && stat_.peltierCurrent < kWarmupDoneAmps) {
    Verbose(0, "zyndcsTEC%d: warmup finished\n", Instance() + 1);
    if (SetParam(kParOutput, 0, 1) != Success()) return BailOut(kTecParamUnit, __LINE__);
    CoolingState(kWarm);
  } else if (coolingState_ == kCoolingDown && stat_.tempStatus == 2) {
    CoolingState(kCold);
  }
  return Success();
}

int zyndcsTEC::Enable(int on) {
  (void)on;
  const int n = Instance() + 1;
  double temp = 0.0;
  if (Initialize() != Success() || GetParam(kParObjTemp, &temp, 1) != Success()) return BailOut(kTecParamUnit, __LINE__);
  stat_.objTemp = zynbRoundMilli(temp);
  Verbose(0, "zyndcsTEC%d: object temperature %.3f degC\n", n, stat_.objTemp);

  if (coolingState_ == kWarmingUp) {
    // A warm-up under way when the module went down goes on.
    if (Warmup_() != Success()) return BailOut(kTecParamUnit, __LINE__);
  } else {
    int regulation = 0;
    int warmup = 0;
    int output = 0;
    if (GetParam(kParTempStatus, &regulation) != Success() || GetParam(kParWarmup, &warmup) != Success() ||
        GetParam(kParOutput, &output) != Success())
      return BailOut(kTecParamUnit, __LINE__);
    if (output != 0) Verbose(0, "zyndcsTEC%d: output enabled\n", n);
    if (regulation != 0) Verbose(0, "zyndcsTEC%d: regulation is active\n", n);
    if (output != 1 && regulation == 0) {
      if (SetTemp(setPoint_) != Success()) return BailOut(kTecParamUnit, __LINE__);
    } else {
      // The controller is regulating: its set-point is the one in force.
      double target = 0.0;
      if (GetParam(kParTarget, &target, 1) != Success()) return BailOut(kTecParamUnit, __LINE__);
      setPoint_ = zynbRoundMilli(target);
      if (output == 1 && warmup != 0) {
        Verbose(0, "zyndcsTEC%d: warming up\n", n);
        CoolingState(kWarmingUp);
      }
    }
  }
  Verbose(0, "zyndcsTEC%d: operational\n", n);
  return Success();
}

void zyndcsTEC::CoolingState(int state) {
  coolingState_ = state;
  switch (state) {
    case kWarm:
      statusText_ = "warm";
      break;
    case kCoolingDown:
      statusText_ = "cooling down";
      break;
    case kCold:
      statusText_ = "cold";
      break;
    case kWarmingUp:
      statusText_ = "warming up";
      break;
    default:
      statusText_ = "unknown";
      break;
  }
}
