// Operation mode: switching by code and by name, the mode names of both
// site profiles, the controller's mode and how far a switch takes the
// system down.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

struct NameCase {
  const char* name;
  int code;
  const char* kwoName;
  const char* qorName;
};

TEST(SrvOpMode, ByNameInBothProfiles) {
  const NameCase cases[] = {
      {"hw-sim", 1, "HW-SIM", "HW-SIM"},   {"HW-SIM", 1, "HW-SIM", "HW-SIM"},
      {"lcu-sim", 2, "LCU-SIM", "WS-SIM"}, {"WS-Sim", 2, "LCU-SIM", "WS-SIM"},
      {"Normal", 0, "NORMAL", "NORMAL"},
  };
  for (const char* profile : {"KWO", "QOR"}) {
    RecordingServer server;
    server.Profile(profile);
    for (const NameCase& c : cases) {
      SCOPED_TRACE(std::string(profile) + " " + c.name);
      ASSERT_EQ(server.OpMode(c.name), 0) << server.ErrMsg();
      EXPECT_EQ(server.SysCfg().opMode, c.code);
      EXPECT_EQ(server.OpModeName(), server.IsQOR() ? c.qorName : c.kwoName);
    }
  }
}

TEST(SrvOpMode, InvalidNamesAndCodesChangeNothing) {
  RecordingServer server;
  ASSERT_EQ(server.OpMode("hw-sim"), 0);
  for (const char* name : {"", "hw", "lcu", "sim", "hw-sim-extra", "nosim"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(server.OpMode(name), -1);
    EXPECT_STREQ(server.ErrMsg(), "invalid operation mode");
  }
  EXPECT_EQ(server.OpMode(static_cast<const char*>(nullptr)), -1);
  for (const int code : {-1, 3}) {
    EXPECT_EQ(server.OpMode(code), -1);
    EXPECT_EQ(server.ErrMsg(), "invalid operation mode (" + std::to_string(code) + ")");
  }
  EXPECT_EQ(server.SysCfg().opMode, 1);
  EXPECT_EQ(server.OpModeName(), "HW-SIM");
}

class SrvOpModeStarted : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartServer(server_)); }

  ServerEnv env_;
  RecordingServer server_;
};

TEST_F(SrvOpModeStarted, SwitchesTheControllerAndClearsTheErrorState) {
  ASSERT_NE(server_.Controller(), nullptr);
  server_.SubState(ZYNDCS_SUB_ERROR);
  server_.SubState(ZYNDCS_SUB_BUSY);
  ASSERT_TRUE(server_.ErrState());

  ASSERT_EQ(server_.OpMode(2), 0) << server_.ErrMsg();
  EXPECT_EQ(server_.Controller()->Sim(), 2);
  EXPECT_FALSE(server_.ErrState());
  ASSERT_EQ(server_.OpMode(0), 0) << server_.ErrMsg();
  EXPECT_EQ(server_.Controller()->Sim(), 0);
}

struct OpModeCase {
  int state;
  int from;
  int to;
  int after;  // the state once the mode has switched
};

// A switch to or from workstation simulation takes STANDBY and ONLINE down
// to LOADED; any other switch takes ONLINE down to STANDBY; staying in the
// same mode, or switching in LOADED, leaves the state alone.
TEST_F(SrvOpModeStarted, SwitchTakesTheSystemDownAsFarAsTheModeNeeds) {
  const OpModeCase cases[] = {
      {ZYNDCS_STATE_LOADED, 0, 2, ZYNDCS_STATE_LOADED},   {ZYNDCS_STATE_LOADED, 2, 1, ZYNDCS_STATE_LOADED},
      {ZYNDCS_STATE_STANDBY, 0, 1, ZYNDCS_STATE_STANDBY}, {ZYNDCS_STATE_STANDBY, 1, 0, ZYNDCS_STATE_STANDBY},
      {ZYNDCS_STATE_STANDBY, 0, 2, ZYNDCS_STATE_LOADED},  {ZYNDCS_STATE_STANDBY, 2, 1, ZYNDCS_STATE_LOADED},
      {ZYNDCS_STATE_ONLINE, 0, 1, ZYNDCS_STATE_STANDBY},  {ZYNDCS_STATE_ONLINE, 1, 0, ZYNDCS_STATE_STANDBY},
      {ZYNDCS_STATE_ONLINE, 1, 2, ZYNDCS_STATE_LOADED},   {ZYNDCS_STATE_ONLINE, 2, 0, ZYNDCS_STATE_LOADED},
      {ZYNDCS_STATE_ONLINE, 1, 1, ZYNDCS_STATE_ONLINE},   {ZYNDCS_STATE_ONLINE, 2, 2, ZYNDCS_STATE_ONLINE},
  };
  for (const OpModeCase& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + ": " + std::to_string(c.from) + " -> " +
                 std::to_string(c.to));
    server_.State(ZYNDCS_STATE_LOADED, 0);
    ASSERT_EQ(server_.OpMode(c.from), 0) << server_.ErrMsg();
    server_.State(c.state, 0);
    EXPECT_EQ(server_.OpMode(c.to), 0) << server_.ErrMsg();
    EXPECT_EQ(server_.SysCfg().opMode, c.to);
    EXPECT_EQ(server_.Controller()->Sim(), c.to);
    EXPECT_EQ(server_.State(), c.after);
    EXPECT_FALSE(server_.ErrState());
  }
  server_.State(ZYNDCS_STATE_LOADED, 0);
}

}  // namespace
}  // namespace zyndcs_test
