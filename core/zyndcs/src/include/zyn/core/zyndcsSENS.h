// Environment sensors of the camera heads: raw register words turned into a
// physical value, smoothed by a running median, checked against limits with
// an out-of-range alarm.
//
// A sensor does no input/output. Its holder (a camera-head module) reads the
// registers and drives it:
//
//   zyndcsSHTx_TEMP temp(9);             // filter of 9 values
//   temp.AttachLogging(module);          // log lines go through the module
//   temp.Prefix("ZODU1-TEMP");           // alarm name and log prefix
//   temp.check = 1; temp.lowLimit = -20; temp.highLimit = 40; temp.hysteresis = 1;
//   ...
//   if (module->ReadAddr(reg, raw, n) == module->Success()) {
//     if (temp.status != 1) temp.Process(raw, alarmSystem);
//   } else if (++temp.errorCount > threshold) {
//     temp.status = 1;                   // only the holder declares a failure
//   }
//   report(temp.value);
//
// Members are public: the holder reads and writes them directly. Texts keep
// the lengths the log and alarm lines rely on: unit and format at most 7
// characters, name and prefix at most 31, message at most 255 (Prefix cuts;
// direct writes are cut where the texts are used).
//
// Results: Value and Process return 0 when the reading was accepted and
// nonzero (Process: 1) when the conversion failed, with the reason in
// `message`.
//
// Alarms: an out-of-range value raises one zynbALARM (code 17, named by the
// prefix) on the holder's alarm system, or on none when the holder has none;
// the sensor owns it and withdraws it by deleting it. Back inside the
// hysteresis band the alarm is withdrawn only once it is no longer awaiting
// acknowledgement (zynbALARM::Pending() 0): an operator sees every
// violation before it disappears.
//
// Log lines (OpsLog, only with a logger whose interface has a listener):
// "<prefix>: <text>\n" at Logger level 1 while the logger's verbose level is
// above 0, then "<prefix> <text>" at level 2; each cut at 255 characters.
//
// Ownership: the sensor owns its filter and its alarm; the logger is only
// pointed to and must outlive the sensor's last OpsLog. Copies get their own
// filter and no alarm.
//
// Threads: no locks; used by the holder's thread (the server's main loop).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zynb/zynbALARM.h"
#include "zynb/zynbMEDIAN.h"

class zynbOBJ;

class zyndcsSENS {
 public:
  static constexpr int kAlarmCode = 17;
  static constexpr size_t kMaxUnit = 7;
  static constexpr size_t kMaxFormat = 7;
  static constexpr size_t kMaxName = 31;
  static constexpr size_t kMaxPrefix = 31;
  static constexpr size_t kMaxMessage = 255;
  static constexpr size_t kMaxLogLine = 255;
  // Raw words Value reads (raw[0]).
  static constexpr int kRawWords = 1;

  // A filter of `filterLength` values when the length is above 0, none
  // otherwise.
  explicit zyndcsSENS(int filterLength);
  // Deletes the filter and the alarm (which withdraws it).
  virtual ~zyndcsSENS();
  // Copies the settings, value, status and error count; the copy gets a new
  // filter of the source filter's size seeded with the copied value and the
  // source's fill flag, no alarm, valid 0 and an empty message.
  zyndcsSENS(const zyndcsSENS& other);
  // The same copy; the target's own filter and alarm are released first.
  // Self-assignment does nothing.
  zyndcsSENS& operator=(const zyndcsSENS& other);

  // Converts the raw words (kRawWords of the class at least) into `result`:
  // 0, or nonzero with the reason in `message`. The base returns raw[0].
  virtual int Value(const int* raw, double* result);

  // One reading: converts, filters, stores the value and checks its range.
  // 0 when accepted; 1 when the conversion failed (logged, counted in
  // errorCount; value, valid and filter stay).
  int Process(const int* raw, zynbALARM_SYS* alarms);
  // Status 0, error count 0, valid 0, alarm withdrawn; value and filter stay.
  void Reset();
  // With a filter: empties it, seeds it with the current value and sets its
  // fill flag to `fill`. Without a filter nothing happens.
  void ClearFilter(int fill);
  // 1 while the filter is filling (fill flag set and fewer values than its
  // size), else 0.
  int FilterStatus() const;
  // Sets the prefix (cut at 31 characters); an empty text keeps it.
  void Prefix(std::string_view text);
  // The object whose interface listener and verbose level carry the log
  // lines (a zynbMOD; any other object logs nothing). Null detaches.
  void AttachLogging(zynbOBJ* object) { logger = object; }
  // Logs one line (see above).
  void OpsLog(std::string_view text) const;

  // ---- members (read and written by the holder) ----
  double value = 0.0;           // last accepted value, after the filter
  int status = 0;               // 0 good, 1 failed (holder), 2 out of range
  int errorCount = 0;           // consecutive failed readings
  int check = 0;                // range check on (nonzero)
  double lowLimit = 0.0;        // lowest value in range
  double highLimit = 0.0;       // highest value in range
  double hysteresis = 0.0;      // margin inside the limits for withdrawal
  std::string unit;             // appended to formatted values
  std::string format = "%.2f";  // printf format of one value
  std::string name = "sensor value";
  std::unique_ptr<zynbMEDIAN> filter;  // running median, may be absent
  int valid = 0;                // 1 once a reading was accepted since Reset
  std::string message;          // last conversion error or range message
  std::unique_ptr<zynbALARM> alarm;    // the raised out-of-range alarm
  std::string prefix = "SENSOR";       // alarm name and log prefix
  zynbOBJ* logger = nullptr;    // not owned

 protected:
  // The limit check of one accepted value (called by Process).
  void RangeCheck_(double v, zynbALARM_SYS* alarms);
  // Sets `message` (cut at 255 characters).
  void Message_(std::string_view text);
  // A null raw array: "no raw sensor data" in `message`, returns 1.
  int NoRaw_();

 private:
  void CopyFrom_(const zyndcsSENS& other);
};

// SHTx temperature: raw[0] bits 0-13; -39.65 + 0.01 s degC, to 0.01.
class zyndcsSHTx_TEMP : public zyndcsSENS {
 public:
  static constexpr int kRawWords = 1;
  explicit zyndcsSHTx_TEMP(int filterLength);
  int Value(const int* raw, double* result) override;
};

// SHTx relative humidity: raw[0] bits 16-27 (the temperature's word);
// -4 + 0.0405 s - 2.8e-6 s^2 %, to 0.01, limited to 0..100.
class zyndcsSHTx_RHUM : public zyndcsSENS {
 public:
  static constexpr int kRawWords = 1;
  explicit zyndcsSHTx_RHUM(int filterLength);
  int Value(const int* raw, double* result) override;
};

// SHT31 temperature: bytes raw[0], raw[1]; 175 s / 65535 - 45 degC, to 0.01.
class zyndcsSHT31_TEMP : public zyndcsSENS {
 public:
  static constexpr int kRawWords = 2;
  explicit zyndcsSHT31_TEMP(int filterLength);
  int Value(const int* raw, double* result) override;
};

// SHT31 relative humidity: bytes raw[3], raw[4]; 100 s / 65535 %, to 0.01,
// limited to 0..100.
class zyndcsSHT31_RHUM : public zyndcsSENS {
 public:
  static constexpr int kRawWords = 5;
  explicit zyndcsSHT31_RHUM(int filterLength);
  int Value(const int* raw, double* result) override;
};

// MPL3115A2 temperature: bytes raw[4] (signed degrees) and raw[5] (1/16 in
// the upper four bits), not rounded.
class zyndcsMPL3115A2_TEMP : public zyndcsSENS {
 public:
  static constexpr int kRawWords = 6;
  explicit zyndcsMPL3115A2_TEMP(int filterLength);
  int Value(const int* raw, double* result) override;
};

// MPL3115A2 pressure: bytes raw[1] to raw[3] (18.2 bits of pascal), in kPa,
// not rounded.
class zyndcsMPL3115A2_PRESSURE : public zyndcsSENS {
 public:
  static constexpr int kRawWords = 4;
  explicit zyndcsMPL3115A2_PRESSURE(int filterLength);
  int Value(const int* raw, double* result) override;
};

// MPL115A pressure: raw[0] the conversions (pressure in bits 22-31,
// temperature in bits 6-15), raw[1] to raw[3] the six compensation
// coefficients. Fixed-point compensation to kPa, to 0.01; a result outside
// 0..200 kPa fails ("sensor out of range: %.2f kPa") after logging the
// register words. While valid, changed coefficient words are logged
// ("coeff.-N error - 0x<kept> / 0x<new>") and the new ones used.
class zyndcsMPL115A : public zyndcsSENS {
 public:
  static constexpr int kRawWords = 4;
  explicit zyndcsMPL115A(int filterLength);
  int Value(const int* raw, double* result) override;

  // The coefficient words of the last accepted reading (0 before).
  uint32_t coeff1 = 0;
  uint32_t coeff2 = 0;
  uint32_t coeff3 = 0;
};
