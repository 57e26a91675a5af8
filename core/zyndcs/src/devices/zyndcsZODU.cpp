// The ZODU camera head's life cycle: construction with its reference,
// enable (alarm names, camera reset), standby (bias generator off) and the
// soft reset.
#include "zyn/core/zyndcsZODU.h"

#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsQuietErr.h"
#include "zyndcsCamKeys.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Brings the camera head up and down around its three sensors and its bias generator chips. Enable
// initializes the module, names the sensors for their log lines and ends in the camera reset,
// which selects the external reference if one was given. Disable clears the sensors and shuts the
// bias generators down. The settle start time is shared by construction, Enable, Reset and the
// camera reset, each of which restarts it.
constexpr const char* kZoduUnit = "core/zyndcs/src/zyndcsZODU";
// In microseconds, as Sleep_ takes it: 10 ms.
constexpr long long kResetWait = 10000;

}  // namespace

zyndcsZODU::zyndcsZODU(const zynb_route_t& route, double reference) : zyndcsZODU(nullptr, route, reference) {}

zyndcsZODU::zyndcsZODU(zynbIFC* ifc, const zynb_route_t& route, double reference) : zynbMOD(ifc, route) {
  ClassName("zyndcsZODU");
  Init_(reference);
}

zyndcsZODU::~zyndcsZODU() {
  Verbose(0, "zyndcsZODU%d: terminating\n", N_());
  Verbose(0, "zyndcsZODU%d: down\n", N_());
  // The sensors log through this object: they must not reach it while its
  // base is going away.
  temp_.AttachLogging(nullptr);
  rhum_.AttachLogging(nullptr);
  pressure_.AttachLogging(nullptr);
}

void zyndcsZODU::Init_(double reference) {
  auto setup = [this](zyndcsSENS& sensor, double low, double high, double hysteresis) {
    sensor.lowLimit = low;
    sensor.highLimit = high;
    sensor.hysteresis = hysteresis;
    sensor.check = 0;
    sensor.AttachLogging(this);
  };
  setup(temp_, -20.0, 200.0, 1.0);
  setup(rhum_, 0.0, 100.0, 1.0);
  setup(pressure_, 0.0, 200.0, 0.0);
  // A NaN or negative reference selects the internal one as 0 does.
  extRef_ = reference > 0.0 ? reference : 0.0;
  settleStart_ = zynbGetTime();
}

void zyndcsZODU::Sleep_(long long us) { zynbMicroSleep(-1, us); }

// Sends one command to each chip in turn, through the same register. With stopAtFailure the first
// failed write ends the loop; without it the remaining chips are still tried and the result is
// success.
int zyndcsZODU::BiasGen_(int command, bool stopAtFailure) {
  for (int chip = 0; chip < kChips; ++chip) {
    const int word = BiasGenWord(chip, command);
    if (WriteAddr(kRegBiasGen, &word, 1) != Success() && stopAtFailure) return BailOut(kZoduUnit, 60);
  }
  return Success();
}

int zyndcsZODU::Enable(int) {
  settleStart_ = zynbGetTime();
  if (Initialize() != Success()) return BailOut(kZoduUnit, 70);
  if (seq_ != nullptr) seq_->PostStopWait(zyndcs_dev::kPostStopWaitMs);
  temp_.Prefix(zynbFmt("ZODU%d-TEMP", N_()));
  rhum_.Prefix(zynbFmt("ZODU%d-RHUM", N_()));
  pressure_.Prefix(zynbFmt("ZODU%d-PRESSURE", N_()));
  return ResetCamera_();
}

int zyndcsZODU::ResetCamera_() {
  if (Connected() == 0) return Success();
  Verbose(0, "zyndcsZODU%d: resetting ZODU camera\n", N_());
  Sleep_(kResetWait);
  if (extRef_ > 0.0) {
    Verbose(0, "zyndcsZODU%d: external reference\n", N_());
    if (BiasGen_(kCmdExtRef, true) != Success()) return Failure();
    Sleep_(kResetWait);
  }
  if (ResetSensors(0) != Success()) return Failure();
  // Restarted because the waits and the sensor reset have used up time since Enable set it;
  // offline, Enable's value stands.
  settleStart_ = zynbGetTime();
  return Success();
}

int zyndcsZODU::Disable() {
  temp_.Reset();
  rhum_.Reset();
  pressure_.Reset();
  if (Connected() != 0) {
    Verbose(0, "zyndcsZODU%d: shutdown bias generator\n", N_());
    // Covers the shutdown writes below, whose failures must not keep the module from reaching
    // standby.
    zyndcsQuietErr quiet(*this);
    BiasGen_(kCmdShutdown, false);
  }
  Verbose(0, "zyndcsZODU%d: standby\n", N_());
  return Success();
}

int zyndcsZODU::Reset() {
  Verbose(0, "zyndcsZODU%d: soft-reset\n", N_());
  settleStart_ = zynbGetTime();
  temp_.Reset();
  rhum_.Reset();
  pressure_.Reset();
  return Success();
}

int zyndcsZODU::SensorError(int mask) const {
  // A sensor counts only if its mask bit is set and its status is exactly 1.
  return ((mask & kMaskTemp) != 0 && temp_.status == 1) || ((mask & kMaskRHum) != 0 && rhum_.status == 1) ||
                 ((mask & kMaskPressure) != 0 && pressure_.status == 1)
             ? 1
             : 0;
}

void zyndcsZODU::Log_(const std::string& text) {
  Verbose(0, "zyndcsZODU%d: %s\n", N_(), text.c_str());
  if (LogLevel() <= 0) ErrLog("ZODU%d %s", N_(), text.c_str());
}
