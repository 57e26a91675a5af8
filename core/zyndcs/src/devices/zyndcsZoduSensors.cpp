// The ZODU head's sensor readings and resets.
//
// Both SHTx sensors convert the same word of 0x8400, so one read serves
// both and one failed read counts against both. Within the settle time
// after a reset the registers are still read (the sensors' bus keeps its
// rhythm) but the readings are not passed on.
#include "zyn/core/zyndcsZODU.h"
#include "zyn/core/zyndcsQuietErr.h"
#include "zyndcsCamKeys.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr long long kUpdatePeriod = 20000;  // us between readings while waiting
constexpr long long kSensorWait = 10000;
constexpr long long kPressureWait = 50000;
constexpr int kFlushReads = 3;

}  // namespace

// Makes one pass over the sensors in `mask`. Read failures are logged and counted, not returned,
// so callers must look at each sensor's status to learn of a failure.
int zyndcsZODU::UpdateSensors_(int mask, int wait) {
  bool process = true;
  // With a settle time of 5 s and 2 s gone since settleStart_, 3 s remain; zero or less means the
  // sensors have settled.
  const double remaining = settleTime_ - (zynbGetTime() - settleStart_);
  if (remaining > 0.0) {
    if (wait != 0) {
      Verbose(0, "zyndcsZODU%d: waiting %.1f seconds to settle sensors...\n", N_(), remaining);
      // Sleep_ takes microseconds. The cast drops the fraction, and the added 1 keeps the sleep
      // from ending short of the settle time.
      Sleep_(static_cast<long long>(remaining * 1000000.0) + 1);
    } else {
      process = false;
    }
  }
  zyndcsQuietErr quiet(*this);
  ClearErr();

  // A sensor whose status is already 1 takes no part; when neither of the pair is wanted, the
  // shared register is not read.
  const bool rhum = (mask & kMaskRHum) != 0 && rhum_.status != 1;
  const bool temp = (mask & kMaskTemp) != 0 && temp_.status != 1;
  if (rhum || temp) {
    int word = 0;
    if (ReadAddr(kRegSensor, &word, 1) == Success()) {
      if (process && rhum) rhum_.Process(&word, alarms_);
      if (process && temp) temp_.Process(&word, alarms_);
    } else {
      // The old error text is joined into the argument before SetErr runs, so the cause of the
      // failed read is kept behind the new prefix.
      SetErr("temp/rhum sensor error - " + ErrText());
      Log_(ErrText());
      ++rhum_.errorCount;
      ++temp_.errorCount;
    }
    for (zyndcsSENS* sensor : {static_cast<zyndcsSENS*>(&rhum_), static_cast<zyndcsSENS*>(&temp_)}) {
      // The count has to pass the limit: kMaxPairErrors failures are tolerated and the next one
      // sets the status.
      if (sensor->errorCount > kMaxPairErrors) sensor->status = 1;
    }
  }

  if ((mask & kMaskPressure) != 0 && pressure_.status != 1) {
    int words[zyndcsMPL115A::kRawWords] = {};
    if (ReadAddr(kRegPressure, words, zyndcsMPL115A::kRawWords) == Success()) {
      if (process) pressure_.Process(words, alarms_);
    } else {
      SetErr("pressure sensor error - " + ErrText());
      Log_(ErrText());
      ++pressure_.errorCount;
    }
    if (pressure_.errorCount > kMaxPressureErrors) pressure_.status = 1;
  }
  return Success();
}

int zyndcsZODU::Update(int mask, int wait) {
  if (Connected() == 0 || mask == 0) return Success();
  if (wait == 0) return UpdateSensors_(mask, 0);
  // A sensor holds up the loop only while it is asked for, has status 0 and its filter reports 1.
  // One that fails on the way drops out, so it cannot keep the loop running.
  auto filling = [mask](int bit, const zyndcsSENS& sensor) {
    return (mask & bit) != 0 && sensor.status == 0 && sensor.FilterStatus() == 1;
  };
  // The connection is tested again on each pass, so losing it ends the wait, and that too counts
  // as success.
  while (Connected() != 0) {
    Sleep_(kUpdatePeriod);
    if (UpdateSensors_(mask, 1) != Success()) return Failure();
    if (!filling(kMaskRHum, rhum_) && !filling(kMaskTemp, temp_) && !filling(kMaskPressure, pressure_))
      return Success();
  }
  return Success();
}

// Reads the register up to kFlushReads times and drops the words, stopping at the first failure.
// `count` must not exceed kRawWords, the size of the buffer.
void zyndcsZODU::Flush_(int addr, int count) {
  zyndcsQuietErr quiet(*this);
  int words[zyndcsMPL115A::kRawWords] = {};
  for (int i = 0; i < kFlushReads; ++i) {
    if (ReadAddr(addr, words, count) != Success()) break;
  }
}

void zyndcsZODU::Fresh_(zyndcsSENS& sensor) {
  sensor.Reset();
  sensor.ClearFilter(fill_);
}

int zyndcsZODU::ResetRHum() {
  if (Connected() == 0) return Success();
  Verbose(0, "zyndcsZODU%d: resetting humidity sensor\n", N_());
  Sleep_(kSensorWait);
  Fresh_(rhum_);
  return Success();
}

int zyndcsZODU::ResetTemp() {
  if (Connected() == 0) return Success();
  Verbose(0, "zyndcsZODU%d: resetting temperature sensor\n", N_());
  Sleep_(kSensorWait);
  Flush_(kRegSensor, 1);
  Fresh_(temp_);
  return Success();
}

int zyndcsZODU::ResetPressure() {
  if (Connected() == 0) return Success();
  Verbose(0, "zyndcsZODU%d: resetting pressure sensor\n", N_());
  Sleep_(kPressureWait);
  // The old words are read away before Fresh_ clears the sensor's state and filter.
  Flush_(kRegPressure, zyndcsMPL115A::kRawWords);
  Sleep_(kSensorWait);
  Fresh_(pressure_);
  return Success();
}

// With `onlyFailed` set, only sensors whose status is not 0 are reset. A full reset sleeps at
// least 10 + 10 + 50 + 10 = 80 ms, besides the reads.
int zyndcsZODU::ResetSensors(int onlyFailed) {
  if (Connected() == 0) return Success();
  if ((onlyFailed == 0 || rhum_.status != 0) && ResetRHum() != Success()) return Failure();
  if ((onlyFailed == 0 || temp_.status != 0) && ResetTemp() != Success()) return Failure();
  if ((onlyFailed == 0 || pressure_.status != 0) && ResetPressure() != Success()) return Failure();
  return Success();
}
