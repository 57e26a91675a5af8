// The AO camera head's environment sensors and over-illumination detector.
//
// The temperature and humidity sensors share one register word (0x8400),
// so a failed read counts against both whatever the mask selected; the
// pressure sensor has its own four words (0x8401) and a looser limit,
// because its reads go through a slower serial bridge. A sensor whose
// failed reads pass its limit is marked failed (state 1) and no longer read
// until it is reset, so a dead sensor costs one failed read per query only
// until then. Read failures are logged and counted, never returned: the
// status query must go on with the other sensors and heads.
//
// Over-illumination is latched: the first reading with the detector bit
// only counts, the second one in a row sets the flag and raises the alarm,
// and nothing but ResetOvrIllum (or Reset) clears it, so a short flash seen
// once does not stop operations while a lasting one is never missed.
#include <cstdio>
#include <memory>
#include <string>

#include "zyn/core/zyndcsAO.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr int kTempRhumErrorLimit = 10;
constexpr int kPressureErrorLimit = 40;
constexpr int kSensorPollMs = 20;
constexpr int kResetReads = 3;

// Reads a sensor register up to three times, stopping at the first failed
// read; the readings are discarded (the sensor chip restarts its conversion
// cycle on the reads after a reset).
void DiscardReads(zyndcsAO& ao, int reg, int words) {
  zyndcsAO::QuietGuard quiet(ao);
  int raw[zyndcsMPL115A::kRawWords] = {};
  for (int i = 0; i < kResetReads; ++i) {
    if (ao.ReadAddr(reg, raw, words) != ao.Success()) break;
  }
}

void ClearSensor(zyndcsSENS& sensor, int fill) {
  sensor.Reset();
  sensor.ClearFilter(fill);
}

// A selected working sensor whose filter is still filling.
bool Filling(const zyndcsSENS& sensor, bool selected) {
  return selected && sensor.status == 0 && sensor.FilterStatus() != 0;
}

}  // namespace

int zyndcsAO::UpdateSensors_(int mask, int wait) {
  bool process = true;
  const double remaining = SettleRemaining();
  if (remaining > 0.0) {
    if (wait != 0) {
      Say_("zyndcsAO%d: waiting %.1f seconds to settle sensors...\n", Number(), remaining);
      zynbMicroSleep(-1, static_cast<long long>(remaining * 1000000.0 + 1.0));
    } else {
      process = false;
    }
  }

  QuietGuard quiet(*this);
  ClearErr();

  const bool rhum = (mask & kSensRhum) != 0 && rhum_.status != 1;
  const bool temp = (mask & kSensTemp) != 0 && temp_.status != 1;
  if (rhum || temp) {
    int raw = 0;
    if (ReadAddr(kRegTempRhum, &raw, 1) == Success()) {
      if (process && rhum) rhum_.Process(&raw, alarmSys_);
      if (process && temp) temp_.Process(&raw, alarmSys_);
    } else {
      std::string text = ErrText();
      zynbStrPut(text, "temp/rhum sensor error - ");
      SetErr(text);
      Log_(ErrMsg());
      ++rhum_.errorCount;
      ++temp_.errorCount;
    }
    if (rhum_.errorCount > kTempRhumErrorLimit) rhum_.status = 1;
    if (temp_.errorCount > kTempRhumErrorLimit) temp_.status = 1;
  }

  if ((mask & kSensPressure) != 0 && pressure_.status != 1) {
    int raw[zyndcsMPL115A::kRawWords] = {};
    if (ReadAddr(kRegPressure, raw, zyndcsMPL115A::kRawWords) == Success()) {
      if (process) pressure_.Process(raw, alarmSys_);
    } else {
      std::string text = ErrText();
      zynbStrPut(text, "pressure sensor error - ");
      SetErr(text);
      Log_(ErrMsg());
      ++pressure_.errorCount;
    }
    if (pressure_.errorCount > kPressureErrorLimit) pressure_.status = 1;
  }
  return Success();
}

int zyndcsAO::Update(int mask, int wait) {
  if ((mask & kSensOvrIllum) != 0 && CheckOvrIllum() != Success()) return Fail_(__LINE__);
  if (Vidar()) return Success();  // the VIDAR head carries no sensors
  if (Connected() == 0 || (mask & (kSensTemp | kSensRhum | kSensPressure)) == 0) return Success();
  if (wait == 0) return UpdateSensors_(mask, 0) == Success() ? Success() : Fail_(__LINE__);

  // Poll until every selected working sensor has a full filter. A sensor
  // that keeps failing ends the wait by passing its error limit.
  for (;;) {
    if (Connected() == 0) return Success();
    Wait_(kSensorPollMs);
    if (UpdateSensors_(mask, wait) != Success()) return Fail_(__LINE__);
    if (!Filling(rhum_, (mask & kSensRhum) != 0) && !Filling(temp_, (mask & kSensTemp) != 0) &&
        !Filling(pressure_, (mask & kSensPressure) != 0))
      return Success();
  }
}

int zyndcsAO::SensorError(int mask) const {
  if ((mask & kSensTemp) != 0 && temp_.status == 1) return 1;
  if ((mask & kSensRhum) != 0 && rhum_.status == 1) return 1;
  if ((mask & kSensPressure) != 0 && pressure_.status == 1) return 1;
  return 0;
}

int zyndcsAO::CheckOvrIllum() {
  if (Connected() == 0) return Success();
  int status = 0;
  if (ReadAddr(kRegStatus, &status, 1) != Success()) return Fail_(__LINE__);

  if ((status & kStatusOvrIllum) == 0) {
    if (ovrCount_ > 0) Log_("over-illumination internal reset");
    ovrCount_ = 0;
    return Success();
  }
  if (ovrIllum_ != 0) return Success();
  if (++ovrCount_ > 1) {
    ovrIllum_ = 1;
    if (!ovrAlarm_) {
      char name[32];
      std::snprintf(name, sizeof name, "AO%d-OI", Number());
      ovrAlarm_ = std::make_unique<zynbALARM>(alarmSys_, kAlarmCode, name, "over-illumination");
    }
    if (alarmSys_ == nullptr) Log_("over-illumination!");
  }
  return Success();
}

int zyndcsAO::ResetOvrIllum() {
  if (Connected() == 0 || Vidar()) {
    ovrIllum_ = 0;
    ovrCount_ = 0;
    return Success();
  }
  Say_("zyndcsAO%d: resetting over-illumination flag\n", Number());

  // A simulated head has no detector to reset: its latched bit is cleared
  // by hand.
  if (Sim() != 0) {
    int status = 0;
    if (ReadAddr(kRegStatus, &status, 1) != Success()) return Fail_(__LINE__);
    if (Write1_(kRegStatus, static_cast<unsigned>(status) & ~static_cast<unsigned>(kStatusOvrIllum)) != Success())
      return Fail_(__LINE__);
  }

  const struct {
    bool set;
    int waitMs;
  } pulse[] = {{false, 1}, {true, 1}, {false, 10}};
  for (const auto& step : pulse) {
    const unsigned word = step.set ? (ctrlImg_ | kCtrlOvrReset) : (ctrlImg_ & ~kCtrlOvrReset);
    if (Write1_(kRegCtrl, word) != Success()) return Fail_(__LINE__);
    ctrlImg_ = word;
    Say_("zyndcsAO%d: control register = 0x%08x\n", Number(), word);
    Wait_(step.waitMs);
  }

  ovrIllum_ = 0;
  ovrCount_ = 0;
  ovrAlarm_.reset();
  // A detector that is still illuminated raises the flag again only after
  // a second reading.
  if (CheckOvrIllum() != Success()) return Fail_(__LINE__);
  return Success();
}

int zyndcsAO::ResetRHum() {
  if (Connected() != 0 && !Vidar()) {
    Say_("zyndcsAO%d: resetting humidity sensor\n", Number());
    Wait_(10);
  }
  ClearSensor(rhum_, sensFill_);
  return Success();
}

int zyndcsAO::ResetTemp() {
  if (Connected() != 0 && !Vidar()) {
    Say_("zyndcsAO%d: resetting temperature sensor\n", Number());
    Wait_(10);
    DiscardReads(*this, kRegTempRhum, 1);
  }
  ClearSensor(temp_, sensFill_);
  return Success();
}

int zyndcsAO::ResetPressure() {
  if (Connected() != 0 && !Vidar()) {
    Say_("zyndcsAO%d: resetting pressure sensor\n", Number());
    Wait_(50);
    DiscardReads(*this, kRegPressure, zyndcsMPL115A::kRawWords);
    Wait_(10);
  }
  ClearSensor(pressure_, sensFill_);
  return Success();
}

int zyndcsAO::ResetSensors(int onlyFailed) {
  if (Connected() == 0 || Vidar()) return Success();
  const bool all = onlyFailed == 0;
  if ((all || ovrIllum_ != 0) && ResetOvrIllum() != Success()) return Fail_(__LINE__);
  if ((all || rhum_.status != 0) && ResetRHum() != Success()) return Fail_(__LINE__);
  if ((all || temp_.status != 0) && ResetTemp() != Success()) return Fail_(__LINE__);
  if ((all || pressure_.status != 0) && ResetPressure() != Success()) return Fail_(__LINE__);
  return Success();
}
