// What every board tells about itself: its identity register and its
// temperature; and the module's error-state report.
#include <algorithm>
#include <cstdint>

#include "zyn/dfe/zynbMOD.h"

namespace {

constexpr int kLineInitNoDev = 163;
constexpr int kLineInitFailed = 175;
constexpr int kLineTemperature = 690;

// A temperature word with this tag in bits 24-31 carries a digital reading.
constexpr uint32_t kDigitalTag = 0xB1;
constexpr int kDigitalMin = -880;   // -55 degrees
constexpr int kDigitalMax = 2000;   // 125 degrees
constexpr double kDigitalStep = 0.0625;
// Analog sensor: 10 bits over 503.975 K of absolute temperature.
constexpr double kAnalogSpan = 503.975;
constexpr double kAnalogSteps = 1024.0;
constexpr double kZeroCelsius = 273.15;

}  // namespace

int zynbMOD::Initialize() {
  Log(0, "zynbMOD: initializing %s\n", name_.c_str());
  if (ifc_ == nullptr) {
    SetErr("no i/o-device");
    return Fail_(kLineInitNoDev);
  }
  int word = 0;
  if (ifc_->ReadAddr(route_, kRegIdentity, &word, 1) != 0) {
    // A connected board that does not answer the identity read (and no link
    // error) is taken as a board without identity.
    if (ifc_->ErrorState() != 0 || ifc_->Connected() == 0) {
      ErrMsg("read failed (0x%08x) - %s", static_cast<unsigned>(kRegIdentity), ifc_->ErrMsg());
      return Fail_(kLineInitFailed);
    }
    word = 0;
  }
  identity_ = word;
  idField_ = {word & 0xFF, (word >> 8) & 0xF, (word >> 12) & 0xFF};
  return Success();
}

double zynbMOD::TemperatureOf(int word) {
  const auto raw = static_cast<uint32_t>(word);
  if ((raw >> 24) == kDigitalTag) {
    const int value = std::clamp(static_cast<int>(static_cast<int16_t>(raw & 0xFFFFu)), kDigitalMin, kDigitalMax);
    return value * kDigitalStep;
  }
  const double counts = static_cast<double>(raw & 0x3FFu);
  return counts * kAnalogSpan / kAnalogSteps - kZeroCelsius;
}

int zynbMOD::Temperature(double* celsius) {
  int word = 0;
  if (ReadAddr(kRegTemperature, &word, 1) != Success()) return Fail_(kLineTemperature);
  if (celsius != nullptr) *celsius = TemperatureOf(word);
  return Success();
}

void zynbMOD::VerboseCB(const std::string& text, int level) {
  if (ifc_ != nullptr && ifc_->listener != nullptr) {
    ifc_->listener->Logger(1, text.c_str());
  } else {
    zynbOBJ::VerboseCB(text, level);
  }
}

void zynbMOD::LogCB(const std::string& text, int level) {
  if (ifc_ != nullptr && ifc_->listener != nullptr) {
    ifc_->listener->Logger(2, text.c_str());
  } else {
    zynbOBJ::LogCB(text, level);
  }
}

void zynbMOD::ErrState(const char* text, int id) {
  if (ifc_ != nullptr) ifc_->ErrState(text, id, this);
}
