// The sensor's range check, filter, copies and log lines: limits inclusive,
// the hysteresis band open at both ends, one alarm per violation (code 17,
// named by the prefix, value format with unit), an alarm awaiting
// acknowledgement kept, the check switched off, the violation logged once
// without an alarm system; the median in front of the check, FilterStatus
// while filling, no filter at length 0; copies with a fresh filter and no
// alarm; the two log lines and their cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSENS.h"
#include "zynb/zynbALARM.h"
#include "zyndcsSensTestKit.h"

namespace {

using sens_test::Holder;
using sens_test::Hundredths;

// A sensor with limits -20/200 and hysteresis 1 and no filter.
Hundredths Checked() {
  Hundredths sensor(0);
  sensor.check = 1;
  sensor.lowLimit = -20.0;
  sensor.highLimit = 200.0;
  sensor.hysteresis = 1.0;
  sensor.unit = "kPa";
  return sensor;
}

struct Step {
  double value;
  bool ackFirst;   // acknowledge the standing alarm before the reading
  bool alarmAfter; // an alarm stands after the reading
  int statusAfter;
};

TEST(SensorRange, LimitsAndHysteresisBand) {
  const std::vector<std::pair<const char*, std::vector<Step>>> runs = {
      {"limits are in range",
       {{200.0, false, false, 0}, {-20.0, false, false, 0}, {200.01, false, true, 2}}},
      {"high side: 199 keeps, 198.99 withdraws",
       {{200.01, false, true, 2}, {250.0, false, true, 2}, {199.0, true, true, 2}, {198.99, false, false, 0}}},
      {"low side: -19 keeps, -18.99 withdraws",
       {{-20.01, false, true, 2}, {-19.0, true, true, 2}, {-18.99, false, false, 0}}},
      {"awaiting acknowledgement stays",
       {{300.0, false, true, 2}, {50.0, false, true, 2}, {50.0, false, true, 2}, {50.0, true, false, 0}}},
      {"a new violation after withdrawal raises anew",
       {{-40.0, false, true, 2}, {0.0, true, false, 0}, {201.0, false, true, 2}}},
  };
  for (const auto& [what, steps] : runs) {
    SCOPED_TRACE(what);
    zynbALARM_SYS system;
    Hundredths sensor = Checked();
    unsigned long lastId = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.value);
      if (step.ackFirst) {
        ASSERT_NE(sensor.alarm, nullptr);
        system.Ack(sensor.alarm->Id());
      }
      const bool hadAlarm = sensor.alarm != nullptr;
      EXPECT_EQ(sensor.Feed(step.value, &system), 0);
      EXPECT_EQ(sensor.alarm != nullptr, step.alarmAfter);
      EXPECT_EQ(sensor.status, step.statusAfter);
      if (sensor.alarm != nullptr && hadAlarm) {
        EXPECT_EQ(sensor.alarm->Id(), lastId);  // never raised twice
      }
      if (sensor.alarm != nullptr) lastId = sensor.alarm->Id();
    }
  }
}

TEST(SensorRange, AlarmCarriesCodePrefixTextAndValueFormat) {
  zynbALARM_SYS system;
  Hundredths sensor = Checked();
  sensor.Prefix("ZODU1-PRESS");
  ASSERT_EQ(sensor.Feed(212.5, &system), 0);
  ASSERT_NE(sensor.alarm, nullptr);
  EXPECT_EQ(sensor.alarm->Code(), 17);
  EXPECT_EQ(sensor.alarm->Name(), "ZODU1-PRESS");
  EXPECT_EQ(sensor.alarm->Text(), "sensor value out of range");
  EXPECT_EQ(sensor.alarm->Format(), "%.2f kPa");
  EXPECT_EQ(sensor.alarm->Value(1), "212.50 kPa");
  EXPECT_EQ(system.Count(), 1u);
  // With an alarm system nothing is logged or kept as message.
  EXPECT_EQ(sensor.message, "");

  // Reset withdraws the alarm and keeps the value; so does deleting.
  sensor.Reset();
  EXPECT_EQ(system.Count(), 0u);
  EXPECT_EQ(sensor.status, 0);
  EXPECT_EQ(sensor.valid, 0);
  EXPECT_DOUBLE_EQ(sensor.value, 212.5);
  {
    Hundredths scoped = Checked();
    scoped.Feed(-50.0, &system);
    EXPECT_EQ(system.Count(), 1u);
  }
  EXPECT_EQ(system.Count(), 0u);
}

TEST(SensorRange, CheckOffRaisesNothingAndKeepsAStandingAlarm) {
  zynbALARM_SYS system;
  Hundredths sensor = Checked();
  sensor.check = 0;
  EXPECT_EQ(sensor.Feed(1000.0, &system), 0);
  EXPECT_EQ(sensor.alarm, nullptr);
  EXPECT_EQ(sensor.status, 0);

  sensor.check = 1;
  sensor.Feed(1000.0, &system);
  ASSERT_NE(sensor.alarm, nullptr);
  system.Ack(sensor.alarm->Id());
  sensor.check = 0;
  sensor.Feed(1000.0, &system);  // outside the band: the alarm stays
  EXPECT_NE(sensor.alarm, nullptr);
  EXPECT_EQ(sensor.status, 2);
  sensor.Feed(100.0, &system);
  EXPECT_EQ(sensor.alarm, nullptr);
  EXPECT_EQ(sensor.status, 0);
}

TEST(SensorRange, WithoutAlarmSystemTheViolationIsLoggedOnce) {
  Holder holder;
  Hundredths sensor = Checked();
  sensor.AttachLogging(&holder.module);
  ASSERT_EQ(sensor.Feed(200.01, nullptr), 0);
  ASSERT_NE(sensor.alarm, nullptr);  // created on no system
  EXPECT_EQ(sensor.alarm->Id(), 0u);
  EXPECT_EQ(sensor.status, 2);
  EXPECT_EQ(sensor.message, "sensor value out of range: 200.01 kPa");
  sensor.Feed(300.0, nullptr);
  sensor.Feed(-300.0, nullptr);
  EXPECT_EQ(holder.service.At(2), (std::vector<std::string>{"SENSOR sensor value out of range: 200.01 kPa"}));
  EXPECT_TRUE(holder.service.At(1).empty());  // verbose level 0

  // A format written by a holder that does not take one double prints
  // with "%g" instead of reading an argument that is not there.
  Hundredths odd = Checked();
  odd.format = "%s%s";
  odd.unit = "";
  odd.Feed(250.0, nullptr);
  EXPECT_EQ(odd.message, "sensor value out of range: 250");

  // A holder-declared failure (status 1) is not overwritten or logged.
  Hundredths failed = Checked();
  failed.AttachLogging(&holder.module);
  failed.status = 1;
  holder.service.lines.clear();
  failed.Feed(500.0, nullptr);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.alarm, nullptr);
  EXPECT_TRUE(holder.service.lines.empty());
}

TEST(SensorRange, LogLinesNeedAModuleWithListenerAndAreCut) {
  Holder holder;
  zyndcsSENS sensor(0);
  sensor.OpsLog("nobody listens");  // no logger: nothing, no crash
  zynbOBJ plain;
  sensor.AttachLogging(&plain);
  sensor.OpsLog("not a module");
  zynbIFC quiet;
  zynbMOD unheard(&quiet, zynb_route_t(1));
  sensor.AttachLogging(&unheard);
  sensor.OpsLog("no listener");
  EXPECT_TRUE(holder.service.lines.empty());

  sensor.AttachLogging(&holder.module);
  holder.module.VerboseLevel(1);
  sensor.Prefix("");  // empty keeps the prefix
  EXPECT_EQ(sensor.prefix, "SENSOR");
  sensor.Prefix(std::string(40, 'P'));
  EXPECT_EQ(sensor.prefix, std::string(31, 'P'));
  sensor.Prefix("AO2-TEMP");
  sensor.OpsLog("short");
  sensor.OpsLog(std::string(300, 'x'));
  const auto verbose = holder.service.At(1);
  const auto log = holder.service.At(2);
  ASSERT_EQ(verbose.size(), 2u);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(verbose[0], "AO2-TEMP: short\n");
  EXPECT_EQ(log[0], "AO2-TEMP short");
  EXPECT_EQ(verbose[1].size(), 255u);
  EXPECT_EQ(verbose[1].back(), '\n');
  EXPECT_EQ(log[1], "AO2-TEMP " + std::string(246, 'x'));
  // Verbose line first, then the log line.
  EXPECT_EQ(holder.service.lines[0].first, 1);
  EXPECT_EQ(holder.service.lines[1].first, 2);
}

TEST(SensorFilter, MedianRunsBeforeTheCheckAndReportsFilling) {
  zynbALARM_SYS system;
  Hundredths sensor(3);
  sensor.check = 1;
  sensor.lowLimit = 0.0;
  sensor.highLimit = 100.0;
  EXPECT_EQ(sensor.FilterStatus(), 0);  // fill flag off
  sensor.ClearFilter(1);                // seeded with the value 0
  EXPECT_EQ(sensor.FilterStatus(), 1);
  sensor.Feed(50.0, &system);           // {0, 50}
  EXPECT_DOUBLE_EQ(sensor.value, 25.0);
  EXPECT_EQ(sensor.FilterStatus(), 1);
  sensor.Feed(50.0, &system);           // {0, 50, 50}: full
  EXPECT_EQ(sensor.FilterStatus(), 0);
  sensor.Feed(900.0, &system);          // a single spike never reaches the check
  EXPECT_DOUBLE_EQ(sensor.value, 50.0);
  EXPECT_EQ(sensor.alarm, nullptr);
  sensor.Feed(900.0, &system);          // two of three do
  EXPECT_DOUBLE_EQ(sensor.value, 900.0);
  EXPECT_NE(sensor.alarm, nullptr);

  sensor.ClearFilter(0);
  EXPECT_EQ(sensor.filter->Num(), 1);
  EXPECT_EQ(sensor.FilterStatus(), 0);
}

TEST(SensorFilter, LengthZeroPassesValuesThrough) {
  Hundredths sensor(0);
  EXPECT_EQ(sensor.filter, nullptr);
  sensor.ClearFilter(1);
  EXPECT_EQ(sensor.FilterStatus(), 0);
  for (double v : {10.0, 900.0, -3.25}) {
    sensor.Feed(v, nullptr);
    EXPECT_DOUBLE_EQ(sensor.value, v);
  }
}

TEST(SensorCopy, CopiesGetAFreshFilterNoAlarmAndNoMessage) {
  Holder holder;
  zynbALARM_SYS system;
  Hundredths source(5);
  source.check = 1;
  source.highLimit = 10.0;
  source.hysteresis = 0.5;
  source.unit = "degC";
  source.name = "head temperature";
  source.Prefix("AO1-TEMP");
  source.AttachLogging(&holder.module);
  source.ClearFilter(1);
  source.Feed(42.0, &system);
  source.Feed(42.0, &system);
  source.errorCount = 3;
  source.message = "last words";
  ASSERT_NE(source.alarm, nullptr);

  auto same = [&](const zyndcsSENS& copy) {
    EXPECT_DOUBLE_EQ(copy.value, 42.0);
    EXPECT_EQ(copy.status, 2);
    EXPECT_EQ(copy.errorCount, 3);
    EXPECT_EQ(copy.check, 1);
    EXPECT_DOUBLE_EQ(copy.highLimit, 10.0);
    EXPECT_DOUBLE_EQ(copy.hysteresis, 0.5);
    EXPECT_EQ(copy.unit, "degC");
    EXPECT_EQ(copy.name, "head temperature");
    EXPECT_EQ(copy.prefix, "AO1-TEMP");
    EXPECT_EQ(copy.logger, &holder.module);
    ASSERT_NE(copy.filter, nullptr);
    EXPECT_NE(copy.filter.get(), source.filter.get());
    EXPECT_EQ(copy.filter->Size(), 5);
    EXPECT_EQ(copy.filter->Num(), 1);  // seeded with the value
    EXPECT_EQ(copy.filter->fill, 1);
    EXPECT_EQ(copy.FilterStatus(), 1);
    EXPECT_EQ(copy.alarm, nullptr);
    EXPECT_EQ(copy.valid, 0);
    EXPECT_EQ(copy.message, "");
  };
  {
    SCOPED_TRACE("copy constructor");
    Hundredths copy(source);
    same(copy);
  }
  {
    SCOPED_TRACE("assignment releases the target's filter and alarm");
    Hundredths target(2);
    target.check = 1;
    target.Feed(-1.0, &system);
    ASSERT_NE(target.alarm, nullptr);
    EXPECT_EQ(system.Count(), 2u);
    target = source;
    same(target);
    EXPECT_EQ(system.Count(), 1u);  // only the source's alarm stands
  }
  {
    SCOPED_TRACE("self-assignment");
    const Hundredths* alias = &source;
    source = *alias;
    EXPECT_NE(source.alarm, nullptr);
    EXPECT_EQ(source.valid, 1);
    EXPECT_EQ(source.filter->Num(), 3);
  }
  {
    SCOPED_TRACE("no filter stays no filter");
    Hundredths plain(0);
    plain.value = 7.0;
    Hundredths copy(plain);
    EXPECT_EQ(copy.filter, nullptr);
    EXPECT_DOUBLE_EQ(copy.value, 7.0);
  }
  EXPECT_EQ(system.Count(), 1u);
}

}  // namespace
