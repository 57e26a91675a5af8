// The ZODU camera head: it watches the head's temperature, humidity and
// pressure sensors (limits, alarms, settling), selects the external
// reference of the head's bias generator and switches the generator off
// when the head goes to standby.
//
// Sensor masks: bit 0 temperature, bit 1 humidity, bit 2 pressure (7: all).
//
// Registers: 0x8000 takes the bias-generator command word (chip 0..2 in
// bits 28-29, command in bits 20-23: 7 external reference, 5 shut down);
// 0x8400 is the word both the humidity and the temperature sensor convert;
// 0x8401 gives the pressure conversion and its three coefficient words.
//
// Settling: after a reset the readings of the settle time (DET.ZODU.SENSTIM)
// do not count. An update without waiting still reads the registers then but
// keeps the previous values; an update with waiting sleeps the rest of the
// settle time first.
//
// Read failures are counted per sensor and logged, never returned: the
// humidity/temperature pair is marked failed (status 1) after more than 10,
// the pressure sensor after more than 40. A failed sensor is skipped by
// every update until it is reset.
//
// Results: Success() (0) or Failure() with the text in ErrMsg().
//
// Log lines: "zyndcsZODU%d: ..." with the instance number plus one.
//
// Ownership: the sensors are the module's; the sequencer and the alarm
// system are only pointed to and must outlive their use here.
#pragma once

#include <string>

#include "zyn/core/zyndcsPEER.h"
#include "zyn/core/zyndcsSENS.h"
#include "zyn/dfe/zynbMOD.h"

class zynbALARM_SYS;

class zyndcsZODU : public zynbMOD, public zyndcsPEER {
 public:
  static constexpr int kKind = 10;
  static constexpr int kMaskTemp = 1;
  static constexpr int kMaskRHum = 2;
  static constexpr int kMaskPressure = 4;
  static constexpr int kMaskAll = 7;
  static constexpr int kRegBiasGen = 0x8000;
  static constexpr int kRegSensor = 0x8400;
  static constexpr int kRegPressure = 0x8401;
  static constexpr int kCmdExtRef = 7;
  static constexpr int kCmdShutdown = 5;
  static constexpr int kChips = 3;
  static constexpr int kFilterLength = 9;
  static constexpr int kMaxPairErrors = 10;
  static constexpr int kMaxPressureErrors = 40;

  // `reference`: the external reference in volts; 0 or below selects the
  // internal one (stored as 0).
  zyndcsZODU(const zynb_route_t& route, double reference);
  zyndcsZODU(zynbIFC* ifc, const zynb_route_t& route, double reference);
  // Logs "zyndcsZODU%d: terminating" and "zyndcsZODU%d: down".
  ~zyndcsZODU() override;
  zyndcsZODU(const zyndcsZODU&) = delete;
  zyndcsZODU& operator=(const zyndcsZODU&) = delete;

  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }

  // The bias-generator command word of `command` for `chip`.
  static int BiasGenWord(int chip, int command) { return (chip << 28) | (command << 20); }

  // ---- life cycle ----

  // New settle start, board identification, sequencer post-stop wait 50
  // ms, alarm names "ZODU%d-RHUM/TEMP/PRESSURE", ResetCamera_. The argument
  // is unused.
  int Enable(int on) override;
  // Resets the sensors; connected: command 5 to chips 0..2 with the quiet
  // flag raised, failures ignored. Always Success().
  int Disable() override;
  // New settle start and fresh sensors.
  int Reset() override;
  int Selftest() { return Success(); }
  // Connected: with an external reference command 7 to chips 0..2 (the
  // first failure is returned), then every sensor reset and a new settle
  // start.
  int ResetCamera_();

  double ExtRef() const { return extRef_; }
  // 1 when a sensor of `mask` has failed (status 1), else 0.
  int SensorError(int mask) const;

  // ---- sensors ----

  // Reads the sensors of `mask` once (see Settling); read failures are
  // counted, not returned.
  int UpdateSensors_(int mask, int wait);
  // Nothing unless connected and mask != 0. Without wait one reading; with
  // wait a reading every 20 ms until no selected good sensor's filter is
  // still filling (or the link is lost).
  int Update(int mask, int wait);
  int ResetRHum();
  int ResetTemp();
  int ResetPressure();
  // Humidity, temperature, pressure in this order; with `onlyFailed` only
  // those whose status is not 0. Offline: Success().
  int ResetSensors(int onlyFailed);
  // "zyndcsZODU%d: <text>" to the verbose output; at log level 0 or below
  // also "ZODU%d <text>" to the log.
  void Log_(const std::string& text);

  // ---- keywords ----

  // DET.ZODU keywords (`key` without indexes; `idx` is not used by this
  // family). `found` is set to 1, and to 0 for a keyword of another family
  // ("invalid keyword" without `found`).
  int SetupKey(const char* key, const int* idx, const char* value, int* found);
  int StatusKey(const char* key, const int* idx, std::string& out, int* found);

  // ---- settings ----

  void PeerSEQ(zyndcsSEQ0* seq) override { seq_ = seq; }
  zyndcsSEQ0* Seq() const { return seq_; }
  // Where the sensors raise their out-of-range alarms (not owned; null:
  // nowhere).
  void Alarms(zynbALARM_SYS* alarms) { alarms_ = alarms; }
  int SensEna() const { return sensEna_; }
  int Fill() const { return fill_; }
  double SettleTime() const { return settleTime_; }
  const zyndcsSENS& Temp() const { return temp_; }
  const zyndcsSENS& RHum() const { return rhum_; }
  const zyndcsSENS& Pressure() const { return pressure_; }

 private:
  void Init_(double reference);
  int N_() const { return Instance() + 1; }
  // The bias-generator command to chips 0..2; the first failure when
  // `stopAtFailure`, else all three are tried.
  int BiasGen_(int command, bool stopAtFailure);
  // Up to three reads of `count` words at `addr` with the quiet flag
  // raised; the first failure stops them.
  void Flush_(int addr, int count);
  // Reset and empty filter of one sensor.
  void Fresh_(zyndcsSENS& sensor);
  static void Sleep_(long long us);

  zyndcsSHTx_TEMP temp_{kFilterLength};
  zyndcsSHTx_RHUM rhum_{kFilterLength};
  zyndcsMPL115A pressure_{kFilterLength};
  int sensEna_ = 0;
  int fill_ = 1;
  double settleTime_ = 2.0;
  zyndcsSEQ0* seq_ = nullptr;
  double extRef_ = 0.0;
  double settleStart_ = 0.0;  // seconds (installed clock)
  zynbALARM_SYS* alarms_ = nullptr;
  int modKind_ = kKind;
};
