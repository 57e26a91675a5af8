// The ZODU camera head on the front-end simulator, in virtual time:
// - the external reference: none (a negative one) writes nothing to the
//   bias generator, 2.5 V selects it on chips 0..2 at Enable, and Disable
//   shuts every chip down;
// - the settle rule: within the settle time a status request reads the
//   register but answers the previous value;
// - failed reads counted per sensor until the pair is marked failed, then
//   cleared by a reset; the out-of-range alarm named after the head;
// - Update with waiting reads until the filters are full (or once without
//   filling);
// - the keyword values with their rounding and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/zyndcsCldcTestKit.h"
#include "zyn/core/zyndcsZODU.h"
#include "zynb/zynbALARM.h"
#include "zynb/zynbTime.h"

namespace {

using cldc_test::SimIfc;

// Sensor words of 0x8400: humidity in bits 16-27, temperature in bits 0-13
// (raw 6465: 25.00 degC; raw 7465: 35.00 degC).
constexpr int kWord25 = (1024 << 16) | 6465;
constexpr int kWord35 = (1024 << 16) | 7465;
constexpr int kPair = zyndcsZODU::kMaskTemp | zyndcsZODU::kMaskRHum;

class ZoduTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    const int head = 0x0106;  // the ZODU head: a board without DACs
    ASSERT_EQ(ifc_.zynbIFC::WriteAddr(zynb_route_t(1), 0x1002, &head, 1), 0);
    Sim().SensorWords(0x8400, {kWord25});
  }
  zyndcsZODU& Head(double reference) {
    head_ = std::make_unique<zyndcsZODU>(&ifc_, zynb_route_t(1), reference);
    head_->Alarms(&alarms_);
    return *head_;
  }
  zynbSIM& Sim() { return *ifc_.Simulator(); }
  int SetupKey(const char* key, const char* value) {
    int found = 0;
    const int rc = head_->SetupKey(key, nullptr, value, &found);
    EXPECT_EQ(found, 1) << key;
    return rc;
  }
  int Status(const char* key, std::string& out) {
    int found = 0;
    const int rc = head_->StatusKey(key, nullptr, out, &found);
    EXPECT_EQ(found, 1) << key;
    return rc;
  }
  std::string Status(const char* key) {
    std::string out;
    EXPECT_EQ(Status(key, out), 0) << key << ": " << head_->ErrMsg();
    return out;
  }

  zynbScopedVirtualClock clock_;
  zynbALARM_SYS alarms_;
  SimIfc ifc_;
  std::unique_ptr<zyndcsZODU> head_;
};

TEST_F(ZoduTest, ExternalReferenceAndShutdown) {
  zyndcsZODU& none = Head(-1.0);
  ASSERT_EQ(none.Enable(0), 0) << none.ErrMsg();
  EXPECT_TRUE(ifc_.WritesTo(0x8000).empty());
  EXPECT_EQ(Status("DET.ZODU.EXTREF"), "0.000");

  zyndcsZODU& head = Head(2.5);
  ifc_.writes.clear();
  ASSERT_EQ(head.Enable(0), 0) << head.ErrMsg();
  EXPECT_EQ(ifc_.WordsTo(0x8000), (std::vector<int>{0x00700000, 0x10700000, 0x20700000}));
  EXPECT_EQ(Status("DET.ZODU.EXTREF"), "2.500");
  ASSERT_EQ(head.Disable(), 0);
  for (int chip = 0; chip < 3; ++chip) {
    EXPECT_EQ(Sim().BiasGenCount(chip, 7), 1) << chip;
    EXPECT_EQ(Sim().BiasGenCount(chip, 5), 1) << chip;
  }
  EXPECT_EQ(Sim().BiasGenCount(3, 5), 0);

  // Shutdown failures are ignored; a failing reference selection stops Enable.
  ifc_.failAddr = 0x8000;
  EXPECT_EQ(head.Disable(), 0);
  EXPECT_NE(head.Enable(0), 0);
  EXPECT_STREQ(head.ErrMsg(), "write failed (0x00008000) - refused by the test");
}

TEST_F(ZoduTest, SettleTimeKeepsThePreviousValueWhileReading) {
  zyndcsZODU& head = Head(0.0);
  ASSERT_EQ(SetupKey("DET.ZODU.SENSTIM", "0"), 0);
  ASSERT_EQ(head.Enable(0), 0) << head.ErrMsg();
  ASSERT_EQ(head.Update(kPair, 1), 0) << head.ErrMsg();  // until the filters are full
  EXPECT_EQ(Status("DET.ZODU.TEMP"), "25.00");

  ASSERT_EQ(SetupKey("DET.ZODU.SENSTIM", "2.46"), 0);
  EXPECT_EQ(Status("DET.ZODU.SENSTIM"), "2.5");
  ASSERT_EQ(head.Reset(), 0);
  Sim().SensorWords(0x8400, {kWord35});
  Sim().SensorReadFailures(0x8400, 1);
  // The status request reads the register (the primed failure is used up
  // and counted) and answers the value from before the reset.
  EXPECT_EQ(Status("DET.ZODU.TEMP"), "25.00");
  EXPECT_EQ(head.Temp().errorCount, 1);
  EXPECT_EQ(Status("DET.ZODU.TEMP"), "25.00");
  clock_->Advance(2600000);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(head.Update(zyndcsZODU::kMaskTemp, 0), 0);
  EXPECT_EQ(Status("DET.ZODU.TEMP"), "35.00");
}

TEST_F(ZoduTest, FailedReadsMarkThePairUntilReset) {
  zyndcsZODU& head = Head(0.0);
  ASSERT_EQ(SetupKey("DET.ZODU.SENSTIM", "0"), 0);
  ASSERT_EQ(head.Enable(0), 0) << head.ErrMsg();
  Sim().SensorReadFailures(0x8400, 11);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(head.Update(kPair, 0), 0);  // counted, never returned
  EXPECT_EQ(head.SensorError(kPair), 0);
  ASSERT_EQ(head.Update(kPair, 0), 0);
  EXPECT_EQ(head.SensorError(zyndcsZODU::kMaskRHum), 1);
  EXPECT_EQ(head.SensorError(zyndcsZODU::kMaskTemp), 1);
  EXPECT_EQ(head.SensorError(zyndcsZODU::kMaskPressure), 0);
  std::string out;
  EXPECT_NE(Status("DET.ZODU.RHUM", out), 0);
  EXPECT_STREQ(head.ErrMsg(), "humidity sensor error");
  EXPECT_NE(Status("DET.ZODU.TEMP", out), 0);
  EXPECT_STREQ(head.ErrMsg(), "temperature sensor error");

  ASSERT_EQ(head.ResetRHum(), 0);
  EXPECT_EQ(Status("DET.ZODU.RHUM").empty(), false);
  EXPECT_EQ(head.SensorError(zyndcsZODU::kMaskTemp), 1);
  ASSERT_EQ(head.ResetSensors(1), 0);
  EXPECT_EQ(head.SensorError(zyndcsZODU::kMaskAll), 0);
}

TEST_F(ZoduTest, TemperatureAlarmCarriesTheHeadName) {
  zyndcsZODU& head = Head(0.0);
  ASSERT_EQ(SetupKey("DET.ZODU.SENSTIM", "0"), 0);
  ASSERT_EQ(head.Enable(0), 0) << head.ErrMsg();
  ASSERT_EQ(head.Update(kPair, 1), 0) << head.ErrMsg();
  ASSERT_EQ(SetupKey("DET.ZODU.TEMPMAX", "20"), 0);
  ASSERT_EQ(SetupKey("DET.ZODU.TEMPCHK", "T"), 0);
  EXPECT_EQ(alarms_.Count(), 0U);
  Status("DET.ZODU.TEMP");
  ASSERT_EQ(alarms_.Count(), 1U);
  std::string name;
  ASSERT_EQ(alarms_.Stored(alarms_.Ids()[0], &name), 1);
  EXPECT_EQ(name, "ZODU1-TEMP");
}

TEST_F(ZoduTest, UpdateWithWaitingFillsTheFilters) {
  struct Case {
    const char* fill;
    long long minUs;
    long long maxUs;
  };
  const Case cases[] = {{"T", 8 * 20000, 12 * 20000}, {"F", 20000, 20000}};
  for (const Case& tc : cases) {
    zyndcsZODU& head = Head(0.0);
    ASSERT_EQ(SetupKey("DET.ZODU.SENSTIM", "0"), 0);
    ASSERT_EQ(SetupKey("DET.ZODU.SENSFILL", tc.fill), 0);
    ASSERT_EQ(head.Enable(0), 0) << head.ErrMsg();
    const double before = zynbMonoTime();
    ASSERT_EQ(head.Update(kPair, 1), 0) << head.ErrMsg();
    const auto spent = static_cast<long long>((zynbMonoTime() - before) * 1e6 + 0.5);
    EXPECT_GE(spent, tc.minUs) << "fill " << tc.fill;
    EXPECT_LE(spent, tc.maxUs) << "fill " << tc.fill;
    EXPECT_EQ(head.Temp().FilterStatus(), 0);
    EXPECT_EQ(head.RHum().FilterStatus(), 0);
  }
  // Offline nothing is read.
  ifc_.Close();
  EXPECT_EQ(head_->Update(zyndcsZODU::kMaskAll, 1), 0);
}

TEST_F(ZoduTest, KeywordValues) {
  Head(0.0);
  struct Case {
    const char* key;
    const char* value;
    const char* status;  // null: refused with the text in `error`
    const char* error;
  };
  const Case cases[] = {
      {"DET.ZODU.TEMPMIN", "-5.126", "-5.13", nullptr},
      {"DET.ZODU.PMAX", "150.004", "150.00", nullptr},
      {"DET.ZODU.RHUMCHK", "T", "T", nullptr},
      {"DET.ZODU.SENSENA", "x", nullptr, "invalid parameter value"},
      {"DET.ZODU.SENSTIM", "-1", nullptr, "invalid parameter value"},
      {"DET.ZODU.SENSTIM", "nan", nullptr, "invalid parameter value"},
      {"DET.ZODU.RHUMMAX", "1e300", nullptr, "invalid parameter value"},
      {"DET.ZODU.TEMPMAX", "inf", nullptr, "invalid parameter value"},
      {"DET.ZODU.EXTREF", "1.0", nullptr, "cannot change reference voltage via setup"},
  };
  for (const Case& tc : cases) {
    const int rc = SetupKey(tc.key, tc.value);
    if (tc.status != nullptr) {
      EXPECT_EQ(rc, 0) << tc.key << " " << tc.value << ": " << head_->ErrMsg();
      EXPECT_EQ(Status(tc.key), tc.status) << tc.key;
    } else {
      EXPECT_NE(rc, 0) << tc.key << " " << tc.value;
      EXPECT_STREQ(head_->ErrMsg(), tc.error) << tc.key;
    }
  }
  EXPECT_EQ(Status("DET.ZODU.SENSTIM"), "2.0");
  EXPECT_EQ(Status("DET.ZODU.RHUMMAX"), "100.00");
  EXPECT_EQ(Status("DET.ZODU.SENSFILL"), "T");
  int found = 1;
  std::string out;
  EXPECT_EQ(head_->StatusKey("DET.AO.TEMP", nullptr, out, &found), 0);
  EXPECT_EQ(found, 0);
}

}  // namespace
