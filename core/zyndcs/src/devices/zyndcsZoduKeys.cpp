// The DET.ZODU keywords of a ZODU camera head, setup and status. A status
// request for a sensor value reads that sensor first (without waiting), so
// the answer is as fresh as the settle rule allows.
#include <cmath>
#include <string_view>

#include "zyn/core/zyndcsZODU.h"
#include "zyn/core/zyndcsValueText.h"
#include "zyndcsCamKeys.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kZoduSetupUnit = "core/zyndcs/src/zyndcsZoduSetup";
constexpr const char* kZoduStatusUnit = "core/zyndcs/src/zyndcsZoduStatus";
constexpr std::string_view kZoduFamily = "DET.ZODU";
// Limits and times beyond this are refused before rounding.
constexpr double kZoduMaxMagnitude = 1e9;

// `value` rounded to a multiple of `step`; false for a magnitude the
// rounding cannot hold.
bool Rounded(double value, double step, double& out) {
  // The comparison is negated so that NaN, for which every ordered comparison is false, is refused
  // along with infinities and magnitudes beyond the limit; `out` then keeps what it held.
  if (!(std::fabs(value) <= kZoduMaxMagnitude)) return false;
  // Halves round away from zero. With a step of 0.01, 12.346 becomes 1234.6, then 1235, then
  // 12.35.
  out = std::round(value / step) * step;
  return true;
}

}  // namespace

// Tries the keyword against the switches, the limits and then the two single keywords. A limit or
// settle time is written only after its value has passed, so a refused one leaves the old setting.
// An unknown keyword is an error only when `found` is null; otherwise the call succeeds with
// `*found` at 0.
int zyndcsZODU::SetupKey(const char* key, const int* idx, const char* value, int* found) {
  (void)idx;
  // Set before any check, so a known keyword with a bad value still counts as found and the caller
  // can tell it from an unknown one.
  if (found != nullptr) *found = 1;
  const std::string_view k = key != nullptr ? key : "";
  // Each row pairs a keyword with the address of the member it sets; StatusKey keeps a matching
  // table of values, so a new limit needs a row in both.
  struct Limit {
    std::string_view key;
    double* field;
  };
  const Limit limits[] = {{"DET.ZODU.RHUMMIN", &rhum_.lowLimit}, {"DET.ZODU.RHUMMAX", &rhum_.highLimit},
                          {"DET.ZODU.TEMPMIN", &temp_.lowLimit}, {"DET.ZODU.TEMPMAX", &temp_.highLimit},
                          {"DET.ZODU.PMIN", &pressure_.lowLimit}, {"DET.ZODU.PMAX", &pressure_.highLimit}};
  struct Switch {
    std::string_view key;
    int* field;
  };
  const Switch flags[] = {{"DET.ZODU.SENSENA", &sensEna_},
                          {"DET.ZODU.SENSFILL", &fill_},
                          {"DET.ZODU.RHUMCHK", &rhum_.check},
                          {"DET.ZODU.TEMPCHK", &temp_.check},
                          {"DET.ZODU.PCHK", &pressure_.check}};
  int rc = Success();
  bool known = false;
  // The loops run on after a match. The keywords in the two tables all differ, so one row at most
  // writes `rc`.
  for (const Switch& s : flags) {
    if (k == s.key) {
      known = true;
      rc = zyndcs_dev::ParseFlag(*this, value, *s.field);
    }
  }
  for (const Limit& l : limits) {
    if (k != l.key) continue;
    known = true;
    double v = 0.0;
    double r = 0.0;
    rc = zyndcs_dev::ParseReal(*this, value, v);
    if (rc == Success() && !Rounded(v, 0.01, r)) rc = SetErr("invalid parameter value");
    if (rc == Success()) *l.field = r;
  }
  if (k == "DET.ZODU.SENSTIM") {
    known = true;
    double v = 0.0;
    double r = 0.0;
    rc = zyndcs_dev::ParseReal(*this, value, v);
    // A settle time runs forward only.
    if (rc == Success() && (v < 0.0 || !Rounded(v, 0.1, r))) rc = SetErr("invalid parameter value");
    if (rc == Success()) settleTime_ = r;
  } else if (k == "DET.ZODU.EXTREF") {
    known = true;
    // The keyword is known, so it gets its own refusal instead of counting as unknown; StatusKey
    // still reports extRef_.
    rc = SetErr("cannot change reference voltage via setup");
  }
  if (!known) {
    if (found == nullptr) return SetErr("invalid keyword");
    *found = 0;
  }
  return rc == Success() ? Success() : BailOut(kZoduSetupUnit, 60);
}

// Identity keywords are answered first, then the stored settings, then the sensor values, which go
// through Update. `found` works as in SetupKey.
int zyndcsZODU::StatusKey(const char* key, const int* idx, std::string& out, int* found) {
  (void)idx;
  if (found != nullptr) *found = 1;
  const std::string_view k = key != nullptr ? key : "";
  if (zyndcs_dev::IdentityKey(*this, kZoduFamily, k, out)) return Success();
  struct Real {
    std::string_view key;
    double value;
  };
  const Real limits[] = {{"DET.ZODU.RHUMMIN", rhum_.lowLimit}, {"DET.ZODU.RHUMMAX", rhum_.highLimit},
                         {"DET.ZODU.TEMPMIN", temp_.lowLimit}, {"DET.ZODU.TEMPMAX", temp_.highLimit},
                         {"DET.ZODU.PMIN", pressure_.lowLimit}, {"DET.ZODU.PMAX", pressure_.highLimit}};
  for (const Real& r : limits) {
    if (k == r.key) {
      // Two decimals match the 0.01 step to which SetupKey rounds the limits.
      out = zynbFmt("%.2f", r.value);
      return Success();
    }
  }
  struct Switch {
    std::string_view key;
    int value;
  };
  const Switch flags[] = {{"DET.ZODU.RHUMCHK", rhum_.check},
                          {"DET.ZODU.TEMPCHK", temp_.check},
                          {"DET.ZODU.PCHK", pressure_.check},
                          {"DET.ZODU.SENSENA", sensEna_},
                          {"DET.ZODU.SENSFILL", fill_}};
  for (const Switch& s : flags) {
    if (k == s.key) {
      out = zyndcsTF(s.value);
      return Success();
    }
  }
  struct Sensor {
    std::string_view key;
    int mask;
    const zyndcsSENS* sensor;
    const char* error;
  };
  const Sensor sensors[] = {{"DET.ZODU.RHUM", kMaskRHum, &rhum_, "humidity sensor error"},
                            {"DET.ZODU.TEMP", kMaskTemp, &temp_, "temperature sensor error"},
                            {"DET.ZODU.PRESSURE", kMaskPressure, &pressure_, "pressure sensor error"}};
  for (const Sensor& s : sensors) {
    if (k != s.key) continue;
    // With wait 0 this makes one pass at most. A failed read does not fail the call: it raises the
    // error count, and the last stored value is reported until the status turns to 1. Offline
    // nothing is read.
    if (Update(s.mask, 0) != Success()) return BailOut(kZoduStatusUnit, 70);
    // Checked after the update, because that very read may have pushed the sensor over its error
    // limit.
    if (s.sensor->status == 1) {
      SetErr(s.error);
      return BailOut(kZoduStatusUnit, 75);
    }
    out = zynbFmt("%.2f", s.sensor->value);
    return Success();
  }
  if (k == "DET.ZODU.SENSTIM") {
    // One decimal matches the 0.1 step used for the settle time in SetupKey.
    out = zynbFmt("%.1f", settleTime_);
  } else if (k == "DET.ZODU.EXTREF") {
    out = zynbFmt("%.3f", extRef_);
  } else {
    if (found == nullptr) return SetErr("invalid keyword");
    *found = 0;
  }
  return Success();
}
