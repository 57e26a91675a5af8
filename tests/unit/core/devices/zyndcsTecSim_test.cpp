// The thermo-electric cooler module against the simulated temperature
// controller, in virtual time: a cool-down settles to "cold" and a warm-up
// ends "warm" with the output switched off; going online sends the stored
// set-point, takes over a regulating controller's and resumes a warm-up;
// the controller's refusals (limits, read-only, unknown) reach the caller as
// their texts; every injected fault gives its text and the next request
// succeeds; a failed cool-down or warm-up step leaves the cooling state as it
// was; a device error and an emergency stop show in "errno"; an overlong
// identification text is cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zyn/core/zyndcsTEC.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbTECSIM.h"
#include "zynbVirtualClock.h"

namespace {

class TecSimTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    tec_ = std::make_unique<zyndcsTEC>(&ifc_, zynb_route_t(1));
  }
  // A controller with `faults` for the module.
  zynbTECSIM& Sim(const std::string& faults = "") {
    tec_->AttachSim(std::make_unique<zynbTECSIM>(faults));
    return *tec_->SimController();
  }
  std::string Act(const char* action) {
    std::string reply;
    if (tec_->Action(action, &reply) != 0) return std::string("FAILED: ") + tec_->ErrMsg();
    return reply;
  }
  // Polls once a second until the cooling state is `state`; false after
  // `seconds`.
  bool PollUntil(int state, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_->Advance(1000000);
      EXPECT_EQ(tec_->Update(), 0) << tec_->ErrMsg();
      if (tec_->CoolingStateValue() == state) return true;
    }
    return false;
  }

  zynbScopedVirtualClock clock_;
  zynbIFC ifc_;
  std::unique_ptr<zyndcsTEC> tec_;
};

TEST_F(TecSimTest, CooldownReachesColdAndWarmupSwitchesOff) {
  zynbTECSIM& sim = Sim();
  ASSERT_EQ(tec_->Enable(0), 0) << tec_->ErrMsg();
  ASSERT_EQ(tec_->SetupKey("DET.TEC.COLDTEMP", nullptr, "-30", nullptr), 0);
  ASSERT_EQ(Act("cooldown"), "OK");
  EXPECT_EQ(tec_->StatusString(), "cooling down");
  EXPECT_DOUBLE_EQ(sim.Value(3000), -30.0);
  EXPECT_EQ(sim.Value(2010), 1.0);
  EXPECT_EQ(sim.Value(3020), 0.0);

  ASSERT_TRUE(PollUntil(zyndcsTEC::kCold, 20)) << tec_->StatusString();
  EXPECT_NEAR(tec_->Stat().objTemp, -30.0, 0.1);
  EXPECT_EQ(tec_->Stat().tempStatus, 2);

  ASSERT_EQ(Act("warmup"), "OK");
  EXPECT_EQ(tec_->StatusString(), "warming up");
  EXPECT_EQ(sim.Value(3020), 1.0);
  clock_->Advance(1000000);
  ASSERT_EQ(tec_->Update(), 0);
  EXPECT_GT(tec_->Stat().peltierCurrent, 0.05) << "still warming: the output stays on";
  EXPECT_EQ(tec_->CoolingStateValue(), zyndcsTEC::kWarmingUp);
  ASSERT_TRUE(PollUntil(zyndcsTEC::kWarm, 20)) << tec_->StatusString();
  EXPECT_EQ(sim.Value(2010), 0.0) << "the output is off at the end";
  EXPECT_NEAR(tec_->Stat().objTemp, 25.0, 0.1);
}

TEST_F(TecSimTest, EnableSendsStoredSetPointOrTakesTheControllers) {
  zynbTECSIM& sim = Sim();
  ASSERT_EQ(tec_->SetTemp(-10.0), 0);
  ASSERT_EQ(tec_->Enable(0), 0) << tec_->ErrMsg();
  EXPECT_DOUBLE_EQ(sim.Value(3000), -10.0) << "idle controller gets the stored set-point";

  // A controller found warming up: the module follows it.
  auto again = std::make_unique<zyndcsTEC>(&ifc_, zynb_route_t(1));
  again->AttachSim(std::make_unique<zynbTECSIM>(""));
  zynbTECSIM& other = *again->SimController();
  other.Force(3000, 20.0);
  other.Force(3020, 1);
  other.Force(2010, 1);
  ASSERT_EQ(again->Enable(0), 0) << again->ErrMsg();
  EXPECT_DOUBLE_EQ(again->SetPoint(), 20.0);
  EXPECT_EQ(again->StatusString(), "warming up");

  // A module that was warming up repeats the warm-up when it comes back.
  other.Force(2010, 0);
  ASSERT_EQ(again->Enable(0), 0) << again->ErrMsg();
  EXPECT_EQ(other.Value(2010), 1.0);
  EXPECT_EQ(other.Value(3020), 1.0);
  EXPECT_DOUBLE_EQ(other.Value(3000), 25.0) << "the warm-up target";
}

TEST_F(TecSimTest, ControllerRefusalsComeBackAsTexts) {
  Sim();
  const struct {
    const char* action;
    const char* reply;
  } cases[] = {
      {"setf 3000 -400", "FAILED: error 28 - parameter write value out of range"},
      {"set 2010 5", "FAILED: error 28 - parameter write value out of range"},
      {"setf 1000 3", "FAILED: error 6 - MCU system malfunction - parameter is read-only"},
      {"get 9999", "FAILED: error 5 - MCU system malfunction - parameter not available"},
      {"getf 1000", "25.000"},
      {"get 102", "4711"},
      {"setf 3000 -5.5", "OK"},
      {"getf 3000", "-5.500"},
  };
  for (const auto& c : cases) EXPECT_EQ(Act(c.action), c.reply) << c.action;
}

TEST_F(TecSimTest, EachFaultGivesItsTextAndTheNextRequestSucceeds) {
  const struct {
    const char* fault;
    const char* action;
    std::string text;
  } cases[] = {
      {"seqnr", "get 102", "sequence number mismatch - expected 1, got 2"},
      {"error 1C", "reset", "error 28 - parameter write value out of range"},
      {"noreply", "set 2010 0", "timeout - no reply from temperature controller"},
      {"nocr", "get 102", "non-terminated response"},
      {"crc", "set 2010 0", "CRC mismatch - expected 0x"},
      {"crc", "get 102", "CRC mismatch - expected 0x"},
  };
  for (const auto& c : cases) {
    Sim(c.fault);
    tec_->ResetSeqNr();
    const long long before = clock_->ElapsedMicroseconds();
    const std::string reply = Act(c.action);
    EXPECT_EQ(reply.rfind("FAILED: " + c.text, 0), 0u) << c.fault << ": " << reply;
    if (std::string(c.fault) == "noreply") {
      EXPECT_EQ(clock_->ElapsedMicroseconds() - before, zyndcsTEC::kReplyTimeoutUs);
    }
    EXPECT_EQ(Act("get 102"), "4711") << c.fault << ": the next request succeeds";
  }
}

TEST_F(TecSimTest, CrcMismatchNamesBothValues) {
  Sim("crc");
  ASSERT_NE(tec_->SetParam(2010, 0, 1), 0);
  const std::string request = tec_->RequestFrame();
  const std::string sent = request.substr(request.size() - 4);
  const std::string got = tec_->ReplyFrame().substr(7, 4);
  EXPECT_EQ(std::string(tec_->ErrMsg()), "CRC mismatch - expected 0x" + sent + ", got 0x" + got);
  EXPECT_NE(sent, got);
}

TEST_F(TecSimTest, FaultWaitsForItsCommand) {
  zynbTECSIM& sim = Sim("error 02 on ?VR0066");
  EXPECT_EQ(Act("get 100"), "1089");
  EXPECT_EQ(sim.PendingFaults(), 1u);
  EXPECT_EQ(Act("get 102"), "FAILED: error 2 - MCU system malfunction - device busy");
  EXPECT_EQ(sim.PendingFaults(), 0u);
}

TEST_F(TecSimTest, FailedCooldownOrWarmupKeepsTheCoolingState) {
  // The third step of a cool-down (output on, 2010 = 0x7DA) fails.
  zynbTECSIM& sim = Sim("error 1C on VS07DA");
  EXPECT_EQ(Act("cooldown"), "FAILED: error 28 - parameter write value out of range");
  EXPECT_EQ(tec_->StatusString(), "warm");
  EXPECT_EQ(sim.Value(2010), 0.0);

  tec_->CoolingState(zyndcsTEC::kCold);
  // The first step of a warm-up (3020 = 0xBCC) gets no answer.
  sim.Faults("noreply on VS0BCC");
  EXPECT_EQ(Act("warmup"), "FAILED: timeout - no reply from temperature controller");
  EXPECT_EQ(tec_->StatusString(), "cold");
}

TEST_F(TecSimTest, DeviceErrorAndEmergencyStopShowInErrno) {
  Sim("deverr 130 1 1000");
  ASSERT_EQ(tec_->Update(), 0) << tec_->ErrMsg();
  EXPECT_EQ(tec_->Stat().devStatus, 3);
  EXPECT_EQ(Act("errno"),
            "instance 1, param 1000, error 130 - object temperature measurement circuit initialization failure - "
            "wrong detected ready signal");

  ASSERT_EQ(Act("reset"), "OK");
  ASSERT_EQ(tec_->Update(), 0);
  EXPECT_EQ(Act("errno"), "instance 0, param 0, error 0 - no error");

  ASSERT_EQ(Act("cooldown"), "OK");
  ASSERT_EQ(Act("stop"), "OK");
  ASSERT_EQ(tec_->Update(), 0);
  EXPECT_EQ(tec_->Stat().devStatus, 3);
  EXPECT_EQ(tec_->Stat().tempStatus, 0) << "an emergency stop ends the regulation";
  EXPECT_EQ(Act("errno"), "instance 1, param 0, error 11 - LTR-1200 emergency stop");
}

TEST_F(TecSimTest, InfoReadsIdentityAndCutsLongText) {
  zynbTECSIM& sim = Sim();
  sim.Ident(std::string(70, 'x') + "tail");
  zyndcs_tec_info info;
  ASSERT_EQ(tec_->Info(&info), 0) << tec_->ErrMsg();
  EXPECT_EQ(info.type, 1089);
  EXPECT_EQ(info.serial, 4711);
  EXPECT_EQ(info.text, std::string(67, 'x'));
}

TEST(TecSimFaults, EnvironmentAndMalformedInstructions) {
  zynbTECSIM sim("crc; ; nocr on ?IF;error XYZ;deverr 1 2;bogus");
  EXPECT_EQ(sim.PendingFaults(), 2u) << "two good instructions, the others ignored";
}

}  // namespace
