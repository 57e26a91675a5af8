// The AO camera head's sensors and over-illumination detector on the
// simulated board (virtual clock):
// - inside the settle time a query reads the registers but does not feed
//   the filters; a waiting update sleeps out the settle time and polls until
//   the filters are full, and a sensor whose reads keep failing ends the
//   wait by passing its error limit;
// - eleven failed reads of the shared word fail temperature and humidity,
//   which are then no longer read until they are reset;
// - over-illumination latches only after two readings in a row, raises one
//   alarm "AO1-OI" (or logs "over-illumination!" without an alarm system),
//   and ResetOvrIllum clears the flag, the alarm and the simulated bit with
//   the detector reset pulse; a failed pulse leaves them;
// - a failed status read fails the update.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zynb/zynbALARM.h"
#include "zyndcsAoTestKit.h"

namespace {

constexpr int kStatusIdle = 1;
constexpr int kOvrBit = 1 << 18;
// Temperature s = 6000 (20.35 degC) and humidity s = 1000 (33.70 %).
constexpr int kShtWord = (1000 << 16) | 6000;

class AoSensorsTest : public aotest::AoFixture {
 protected:
  void SetUp() override {
    AoFixture::SetUp();
    NewHead();
    ASSERT_EQ(Sim().SensorWords(zyndcsAO::kRegTempRhum, {kShtWord}), 0);
  }
  void NewHead() {
    ao_ = std::make_unique<aotest::RecordingAO>(&ifc_, aotest::First(), lines_);
    ao_->AlarmSystem(&alarms_);
    lines_.clear();
  }
  void TearDown() override { ao_.reset(); }

  int Lines(const std::string& part) const {
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  void OvrBit(bool on) {
    const int word = kStatusIdle | (on ? kOvrBit : 0);
    ASSERT_EQ(ifc_.WriteAddr(aotest::First(), zyndcsAO::kRegStatus, &word, 1), 0) << ifc_.ErrMsg();
  }
  std::vector<std::string> AlarmNames() const {
    std::vector<std::string> names;
    for (const unsigned long id : alarms_.Ids()) {
      std::string name;
      alarms_.Stored(id, &name);
      names.push_back(name);
    }
    return names;
  }

  zynbALARM_SYS alarms_;  // outlives the head
  std::vector<std::string> lines_;
};

TEST_F(AoSensorsTest, SettleTimeDecidesWhetherReadingsAreUsed) {
  ao_->SensTim(2.0);
  // Just constructed: the read happens (a failed one is counted) but the
  // filters get nothing.
  ASSERT_EQ(Sim().SensorReadFailures(zyndcsAO::kRegTempRhum, 1), 0);
  ASSERT_EQ(ao_->Update(15, 0), 0) << ao_->ErrMsg();
  EXPECT_EQ(ao_->TempSensor().errorCount, 1);
  ASSERT_EQ(ao_->Update(15, 0), 0);
  EXPECT_EQ(ao_->TempSensor().valid, 0);
  EXPECT_EQ(ao_->TempSensor().value, 0.0);

  clock_->Advance(2'100'000);
  ASSERT_EQ(ao_->Update(15, 0), 0);
  EXPECT_EQ(ao_->TempSensor().valid, 1);
  EXPECT_DOUBLE_EQ(ao_->TempSensor().value, 20.35);
  EXPECT_DOUBLE_EQ(ao_->RhumSensor().value, 33.70);
  EXPECT_EQ(ao_->TempSensor().errorCount, 0);
}

TEST_F(AoSensorsTest, WaitingUpdateSettlesThenFillsTheFilters) {
  ao_->SensTim(2.0);
  ASSERT_EQ(ao_->ResetSensors(0), 0) << ao_->ErrMsg();  // the filters start filling
  // The pressure sensor never answers: its limit ends the wait.
  ASSERT_EQ(Sim().SensorReadFailures(zyndcsAO::kRegPressure, 1000), 0);
  const long long before = clock_->ElapsedMicroseconds();
  ASSERT_EQ(ao_->Update(15, 1), 0) << ao_->ErrMsg();
  EXPECT_GE(clock_->ElapsedMicroseconds() - before, 2'000'000);
  EXPECT_EQ(Lines("waiting"), 1);
  EXPECT_EQ(ao_->TempSensor().FilterStatus(), 0);
  EXPECT_EQ(ao_->RhumSensor().FilterStatus(), 0);
  EXPECT_DOUBLE_EQ(ao_->TempSensor().value, 20.35);
  EXPECT_EQ(ao_->PressureSensor().status, 1);
  EXPECT_EQ(ao_->PressureSensor().errorCount, 41);
  EXPECT_EQ(ao_->SensorError(4), 1);
  EXPECT_EQ(ao_->SensorError(3), 0);
  EXPECT_GE(Lines("pressure sensor error - "), 1);
}

TEST_F(AoSensorsTest, ElevenFailedReadsFailTemperatureAndHumidityUntilReset) {
  ao_->SensTim(0.0);
  ASSERT_EQ(Sim().SensorReadFailures(zyndcsAO::kRegTempRhum, 11), 0);
  for (int i = 1; i <= 11; ++i) {
    ASSERT_EQ(ao_->Update(1, 0), 0) << i;  // read failures never fail the update
    EXPECT_EQ(ao_->SensorError(3), i == 11 ? 1 : 0) << i;
  }
  EXPECT_EQ(ao_->RhumSensor().status, 1);  // only temperature was selected
  EXPECT_EQ(ao_->TempSensor().status, 1);
  EXPECT_EQ(Lines("temp/rhum sensor error - "), 11);
  EXPECT_EQ(ao_->SensorError(4), 0);

  // Failed sensors are no longer read.
  ASSERT_EQ(Sim().SensorReadFailures(zyndcsAO::kRegTempRhum, 5), 0);
  ASSERT_EQ(ao_->Update(3, 0), 0);
  EXPECT_EQ(ao_->TempSensor().errorCount, 11);

  // The temperature reset clears temperature only; the failed-only reset
  // the rest.
  ASSERT_EQ(Sim().SensorReadFailures(zyndcsAO::kRegTempRhum, 0), 0);
  ASSERT_EQ(ao_->ResetTemp(), 0);
  EXPECT_EQ(ao_->SensorError(1), 0);
  EXPECT_EQ(ao_->SensorError(2), 1);
  ASSERT_EQ(ao_->ResetSensors(1), 0);
  EXPECT_EQ(ao_->SensorError(7), 0);
  ASSERT_EQ(ao_->Update(3, 0), 0);
  EXPECT_EQ(ao_->RhumSensor().valid, 1);
  EXPECT_EQ(ao_->TempSensor().errorCount, 0);
}

TEST_F(AoSensorsTest, OverIlluminationLatchesAfterTwoReadingsInARow) {
  struct Case {
    const char* name;
    std::vector<bool> bits;
    int flag;
    int internalResets;
    size_t alarms;
  };
  const Case cases[] = {
      {"once, then clear", {true, false}, 0, 1, 0},
      {"twice", {true, true}, 1, 0, 1},
      {"latched through clear readings", {true, true, true, false, true}, 1, 1, 1},
      {"interrupted twice", {true, false, true, false}, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewHead();
    for (const bool bit : c.bits) {
      OvrBit(bit);
      ASSERT_EQ(ao_->Update(8, 0), 0) << ao_->ErrMsg();
    }
    EXPECT_EQ(ao_->OvrIllum(), c.flag);
    EXPECT_EQ(Lines("over-illumination internal reset"), c.internalResets);
    EXPECT_EQ(alarms_.Count(), c.alarms);
    if (c.alarms == 1) {
      EXPECT_EQ(AlarmNames(), std::vector<std::string>{"AO1-OI"});
    }
    EXPECT_EQ(Lines("over-illumination!"), 0);
  }
}

TEST_F(AoSensorsTest, WithoutAlarmSystemTheLatchIsLogged) {
  ao_->AlarmSystem(nullptr);
  ao_->Instance(2);
  OvrBit(true);
  ASSERT_EQ(ao_->CheckOvrIllum(), 0);
  EXPECT_EQ(Lines("over-illumination!"), 0);
  ASSERT_EQ(ao_->CheckOvrIllum(), 0);
  EXPECT_EQ(ao_->OvrIllum(), 1);
  EXPECT_EQ(Lines("zyndcsAO3: over-illumination!"), 1);
  EXPECT_TRUE(ao_->OvrAlarmHeld());
}

TEST_F(AoSensorsTest, ResetPulsesTheDetectorAndClearsTheLatch) {
  OvrBit(true);
  ASSERT_EQ(ao_->Update(8, 0), 0);
  ASSERT_EQ(ao_->Update(8, 0), 0);
  ASSERT_EQ(ao_->OvrIllum(), 1);

  // A refused pulse leaves flag and alarm.
  ifc_.failWrites = {zyndcsAO::kRegCtrl};
  EXPECT_EQ(ao_->ResetOvrIllum(), -1);
  EXPECT_EQ(ao_->OvrIllum(), 1);
  EXPECT_EQ(alarms_.Count(), 1u);

  ifc_.failWrites.clear();
  Clear();
  ASSERT_EQ(ao_->ResetOvrIllum(), 0) << ao_->ErrMsg();
  EXPECT_EQ(ao_->OvrIllum(), 0);
  EXPECT_EQ(ao_->OvrIllumCount(), 0);
  EXPECT_EQ(alarms_.Count(), 0u);
  EXPECT_EQ(Read(zyndcsAO::kRegStatus) & kOvrBit, 0);
  const unsigned bits = zyndcsAO::kCtrlOvrReset;
  std::vector<int> pulse;
  for (const auto& [addr, words] : Journal())
    if (addr == zyndcsAO::kRegCtrl) pulse.push_back(words.at(0));
  EXPECT_EQ(pulse, (std::vector<int>{0, static_cast<int>(bits), 0}));
  EXPECT_EQ(ao_->CtrlImage() & bits, 0u);

  // A detector still illuminated latches again only after two readings.
  OvrBit(true);
  ASSERT_EQ(ao_->ResetOvrIllum(), 0);
  EXPECT_EQ(ao_->OvrIllum(), 0);
  EXPECT_EQ(ao_->OvrIllumCount(), 0);  // the simulated bit was cleared first
}

TEST_F(AoSensorsTest, FailedStatusReadFailsTheUpdate) {
  // Nothing answers behind the first board.
  aotest::RecordingAO far(&ifc_, zynb_route_t(2), lines_);
  EXPECT_EQ(far.Update(8, 0), -1);
  EXPECT_EQ(far.Update(15, 0), -1);
  EXPECT_EQ(far.Update(7, 0), 0);  // the sensors' failures are only counted
  EXPECT_EQ(far.TempSensor().errorCount, 1);
}

}  // namespace
