// The environment-sensor base: filter, copies, the range check with its
// alarm, and the log lines that go through the holder module.
//
// The range check raises the alarm on the first out-of-range value and keeps
// it; it is withdrawn only from inside the hysteresis band and once it is no
// longer awaiting acknowledgement, so a value wandering around a limit does
// not raise and withdraw alarms at every reading.
#include "zyn/core/zyndcsSENS.h"

#include "zyndcsSensText.h"
#include "zyn/dfe/zynbMOD.h"

namespace {

// Longest out-of-range text, formatted value and alarm value format.
constexpr size_t kMaxRangeText = 63;
constexpr size_t kMaxValueFormat = 15;

}  // namespace

zyndcsSENS::zyndcsSENS(int filterLength) {
  if (filterLength > 0) filter = std::make_unique<zynbMEDIAN>(filterLength);
}

zyndcsSENS::~zyndcsSENS() = default;

zyndcsSENS::zyndcsSENS(const zyndcsSENS& other) { CopyFrom_(other); }

zyndcsSENS& zyndcsSENS::operator=(const zyndcsSENS& other) {
  if (this == &other) return *this;
  filter.reset();
  alarm.reset();
  CopyFrom_(other);
  return *this;
}

void zyndcsSENS::CopyFrom_(const zyndcsSENS& other) {
  value = other.value;
  status = other.status;
  errorCount = other.errorCount;
  check = other.check;
  lowLimit = other.lowLimit;
  highLimit = other.highLimit;
  hysteresis = other.hysteresis;
  unit = other.unit;
  format = other.format;
  name = other.name;
  prefix = other.prefix;
  logger = other.logger;
  if (other.filter != nullptr) {
    filter = std::make_unique<zynbMEDIAN>(other.filter->Size());
    filter->fill = other.filter->fill;
    filter->Save(value);
  }
  valid = 0;
  message.clear();
}

int zyndcsSENS::Value(const int* raw, double* result) {
  if (raw == nullptr) return NoRaw_();
  *result = static_cast<double>(raw[0]);
  return 0;
}

int zyndcsSENS::NoRaw_() {
  Message_("no raw sensor data");
  return 1;
}

int zyndcsSENS::Process(const int* raw, zynbALARM_SYS* alarms) {
  double v = 0.0;
  if (Value(raw, &v) != 0) {
    OpsLog(message);
    ++errorCount;
    return 1;
  }
  valid = 1;
  errorCount = 0;
  if (filter != nullptr) v = filter->Process(v);
  value = v;
  RangeCheck_(v, alarms);
  return 0;
}

void zyndcsSENS::Reset() {
  status = 0;
  errorCount = 0;
  valid = 0;
  alarm.reset();
}

void zyndcsSENS::ClearFilter(int fill) {
  if (filter == nullptr) return;
  filter->Clear();
  filter->Save(value);
  filter->fill = fill;
}

int zyndcsSENS::FilterStatus() const {
  if (filter == nullptr || filter->fill == 0) return 0;
  return filter->Num() < filter->Size() ? 1 : 0;
}

void zyndcsSENS::Prefix(std::string_view text) {
  if (text.empty()) return;
  prefix = zyndcsSensCut(text, kMaxPrefix);
}

void zyndcsSENS::Message_(std::string_view text) { message = zyndcsSensCut(text, kMaxMessage); }

void zyndcsSENS::OpsLog(std::string_view text) const {
  // Only a module knows where its lines go: its interface's listener.
  const auto* module = dynamic_cast<const zynbMOD*>(logger);
  if (module == nullptr || module->Dev() == nullptr || module->Dev()->listener == nullptr) return;
  zynbSERVICE* service = module->Dev()->listener;
  const std::string head = zyndcsSensCut(prefix, kMaxPrefix);
  if (logger->VerboseLevel() > 0) {
    // The newline survives the cut, so that the next line starts on its own.
    std::string line = zyndcsSensCut(head + ": " + std::string(text), kMaxLogLine - 1);
    line += '\n';
    service->Logger(1, line.c_str());
  }
  service->Logger(2, zyndcsSensCut(head + " " + std::string(text), kMaxLogLine).c_str());
}

void zyndcsSENS::RangeCheck_(double v, zynbALARM_SYS* alarms) {
  const bool outside = check != 0 && (v < lowLimit || v > highLimit);
  if (!outside) {
    if (v > lowLimit + hysteresis && v < highLimit - hysteresis && alarm != nullptr && alarm->Pending() == 0) {
      status = 0;
      alarm.reset();
    }
    return;
  }
  const std::string text = zyndcsSensCut(zyndcsSensCut(name, kMaxName) + " out of range", kMaxRangeText);
  if (alarm == nullptr) {
    std::string valueFormat = zyndcsSensCut(format, kMaxFormat);
    if (!unit.empty()) {
      valueFormat += ' ';
      valueFormat += zyndcsSensCut(unit, kMaxUnit);
    }
    alarm = std::make_unique<zynbALARM>(alarms, kAlarmCode, zyndcsSensCut(prefix, kMaxPrefix), text, v,
                                        zyndcsSensCut(valueFormat, kMaxValueFormat));
  }
  if (status != 0) return;
  status = 2;
  if (alarms != nullptr) return;
  // Without an alarm system nobody else reports the violation: log it once.
  std::string shown = zyndcsSensFormat(format, v);
  const std::string shownUnit = zyndcsSensCut(unit, kMaxUnit);
  if (!shownUnit.empty() && shown.size() + 1 + shownUnit.size() <= kMaxRangeText) shown += " " + shownUnit;
  Message_(text + ": " + shown);
  OpsLog(message);
}
