// The state commands through the command interface: the walk through the
// main states in both site profiles, recovery, reset, the front-end reset,
// the debug connection, the operation-mode switches, and what each refuses.
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

using Published = std::vector<int>;

// One command line with its expected outcome. The state is kept as text because the same state
// reads differently in the two profiles, for example "ONLINE" and "Operational".
struct Step {
  const char* command;
  const char* reply;
  const char* state;  // reply of "state" afterwards
};

// The fixture holds only the environment. Each test makes its own servers, so one test can start
// several with different options, and they are gone before env_ is destroyed.
class SrvStateWalk : public ::testing::Test {
 protected:
  // Runs the steps in order; each must succeed with its reply.
  void Walk(RecordingServer& server, const std::vector<Step>& steps) {
    // The order of the steps matters: each command starts from the state that the one before it
    // left, so a wrong step usually makes later ones fail too.
    for (const Step& step : steps) {
      SCOPED_TRACE(step.command);
      const CmdResult result = RunLine(server, step.command);
      EXPECT_EQ(result.result, 0) << result.reply;
      EXPECT_EQ(result.reply, step.reply);
      // The state is asked through the command interface, so this query is itself a command that
      // must neither move the state nor raise an error.
      EXPECT_EQ(RunLine(server, "state").reply, step.state);
      EXPECT_FALSE(server.ErrState());
    }
  }

  ServerEnv env_;
};

TEST_F(SrvStateWalk, KwoWalksLoadedOnlineStandbyLoaded) {
  RecordingServer server;
  ASSERT_TRUE(StartServer(server));
  // The start-up publishes LOADED itself. Dropping those records leaves only what the walk
  // publishes for the comparison at the end.
  server.ForgetRecords();
  Walk(server, {{"state", "LOADED", "LOADED"},
                {"online", "OK", "ONLINE"},
                {"standby", "OK", "STANDBY"},
                {"online nocheck", "OK", "ONLINE"},
                {"off", "OK", "LOADED"},
                {"standby", "OK", "STANDBY"},
                {"reset", "OK", "LOADED"}});
  // Seven steps give six entries, because "state" only reads. The comparison is exact, so a
  // transition published twice would fail as well as a missing one.
  EXPECT_EQ(server.publishedStates,
            Published({ZYNDCS_STATE_ONLINE, ZYNDCS_STATE_STANDBY, ZYNDCS_STATE_ONLINE, ZYNDCS_STATE_LOADED,
                       ZYNDCS_STATE_STANDBY, ZYNDCS_STATE_LOADED}));
  EXPECT_EQ(server.SubStateName(), "idle");
}

// With QOR there is no LOADED: "Disable" and "off" both end in STANDBY.
TEST_F(SrvStateWalk, QorWalksWithItsOwnNames) {
  RecordingServer server;
  ASSERT_TRUE(StartServer(server, {"-profile", "QOR"}));
  // The profile's own words and the common ones are mixed on purpose: "Enable" and "online" must
  // reach the same state, as must "Disable" and "off".
  Walk(server, {{"Enable", "OK", "Operational"},
                {"Disable", "OK", "NotOperational"},
                {"online", "OK", "Operational"},
                {"off", "OK", "NotOperational"}});
  // The reply cannot tell the two apart, since LOADED and STANDBY both read "NotOperational" with
  // QOR. The stored number settles it.
  EXPECT_EQ(server.State(), ZYNDCS_STATE_STANDBY);
  EXPECT_EQ(server.SubStateName(), "Ready");
  // "Reset" leaves the system not ready, as a new start does.
  ASSERT_EQ(RunLine(server, "Reset").result, 0);
  EXPECT_EQ(server.SubStateName(), "NotReady");
}

// One word looked up under one profile. The lookup is case-sensitive, which is why "Recover" and
// "recover" are separate rows.
struct WordCase {
  const char* profile;
  const char* word;
  // Whether "help" knows the word; the command itself is not run.
  bool defined;
};

// "Start" (the acquisition loop) exists only with QOR and is not "start";
// the recover command is spelled by the profile.
TEST_F(SrvStateWalk, ProfileSpellsTheStateWords) {
  const WordCase cases[] = {
      {"QOR", "Start", true},   {"QOR", "Stop", true},     {"QOR", "Recover", true}, {"QOR", "recover", false},
      {"QOR", "Enable", true},  {"QOR", "Disable", true},  {"QOR", "standby", true}, {"KWO", "Start", false},
      {"KWO", "Stop", false},   {"KWO", "Enable", false},  {"KWO", "recover", true}, {"KWO", "Recover", false},
      {"KWO", "simulat", true}, {"KWO", "stopsim", true},  {"KWO", "rstdfe", true},  {"KWO", "debug", true},
  };
  for (const char* profile : {"KWO", "QOR"}) {
    RecordingServer server;
    ASSERT_TRUE(StartServer(server, {"-profile", profile}));
    for (const WordCase& c : cases) {
      // One server per profile serves all its rows; rows of the other profile are skipped here.
      if (std::string(c.profile) != profile) continue;
      SCOPED_TRACE(std::string(profile) + " " + c.word);
      // Asking for help looks the word up without executing it, so "Start" or "rstdfe" cannot
      // change the server between two rows.
      const CmdResult help = RunLine(server, std::string("help ") + c.word);
      EXPECT_EQ(help.result == 0, c.defined) << help.reply;
    }
    // "start" is a word of its own, never the acquisition loop.
    if (server.IsQOR()) {
      const CmdResult upper = RunLine(server, "help Start");
      const CmdResult lower = RunLine(server, "help start");
      // If the lookup ignored case, both words would find the same entry and the two help texts
      // would be equal.
      EXPECT_NE(upper.reply, lower.reply);
    }
  }
}

// A system that was never built up cannot go online, whatever its
// sub-state; the state stays where it was.
TEST(SrvStateOnline, RefusedWithoutConfiguredSystem) {
  for (const char* profile : {"KWO", "QOR"}) {
    SCOPED_TRACE(profile);
    RecordingServer server;
    // The server is never initialized here, only given a profile and a state, which keeps
    // SysConfigured() at 0.
    server.Profile(profile);
    // The 0 stores the state without publishing it, so the empty list checked at the end speaks
    // for the refused calls alone.
    server.State(ZYNDCS_STATE_LOADED, 0);
    ASSERT_EQ(server.SysConfigured(), 0);
    // Rules out the error sub-state as the reason for the refusals that follow.
    ASSERT_FALSE(server.ErrState());
    EXPECT_EQ(server.Enable(1), -1);
    EXPECT_STREQ(server.ErrMsg(), "system is not properly configured");
    // Online_() is called directly as well, so the check must hold there too and not only on the
    // way through Enable().
    EXPECT_EQ(server.Online_(1), -1);
    EXPECT_STREQ(server.ErrMsg(), "system is not properly configured");
    // Compared with ONLINE rather than LOADED because QOR stores the requested LOADED as STANDBY.
    EXPECT_NE(server.State(), ZYNDCS_STATE_ONLINE);
    EXPECT_TRUE(server.publishedStates.empty());
  }
}

TEST_F(SrvStateWalk, FailedBuildUpRefusesOnlineAndInit) {
  TempDir dir;
  ASSERT_TRUE(dir.Valid());
  const std::string cfg = (dir.Path() / "foo.cfg").string();
  // The type FOO is what makes the build-up fail. The stream is a temporary, so the file is closed
  // and complete before the server reads it.
  std::ofstream(cfg) << "DET.DEV1.NAME \"/dev/zyn0_com\"\nDET.DEV1.TYPE FOO\n";
  RecordingServer server;
  // Parsing and initializing are called separately because they must end differently: the options
  // are accepted, and only Initialize() fails.
  ASSERT_EQ(ParseWords(server, {"-pm", "0", "-inst", UniqueInstance(), "-port", "0", "-cfg", cfg}), 0)
      << server.ErrMsg();
  ASSERT_NE(server.Initialize(), 0);
  ASSERT_EQ(server.SysConfigured(), 0);
  EXPECT_EQ(server.SubStateName(), "error");

  const CmdResult online = RunLine(server, "online");
  EXPECT_EQ(online.result, -1);
  EXPECT_EQ(online.reply, "system is not properly configured");
  // A failed build-up still leaves the state at LOADED. Only the sub-state "error" and
  // SysConfigured() show that something went wrong.
  EXPECT_EQ(RunLine(server, "state").reply, "LOADED");
}

// For tests that need one running server with default options. env_ is declared before server_, so
// it is constructed first and destroyed last; keep that order.
class SrvStateStarted : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the start because tests here search the server's messages with Said().
    server_.VerboseLevel(1);
    // A fatal failure in SetUp() keeps the test body from running, so no test works on a server
    // that did not start.
    ASSERT_TRUE(StartServer(server_));
  }
  // ASSERT_EQ needs a function returning void. When it fails it leaves only this helper, and the
  // calling test goes on with its next line.
  void Online() { ASSERT_EQ(RunLine(server_, "online").reply, "OK"); }

  ServerEnv env_;
  RecordingServer server_;
};

TEST_F(SrvStateStarted, InitInOnlineIsRefusedAndInLoadedReapplies) {
  // In LOADED "init" is accepted and ends in LOADED again; the same command is refused a few lines
  // down only because of the state.
  ASSERT_EQ(RunLine(server_, "init").reply, "OK");
  EXPECT_EQ(server_.State(), ZYNDCS_STATE_LOADED);
  Online();
  const CmdResult init = RunLine(server_, "init");
  EXPECT_EQ(init.result, -1);
  EXPECT_EQ(init.reply, "system is already in operational state");
  EXPECT_EQ(server_.State(), ZYNDCS_STATE_ONLINE);
}

// A second "online" of a system that is online without error resets the
// sensors only: no transition, no new state on the event port.
TEST_F(SrvStateStarted, OnlineWhenOnlineOnlyResetsSensors) {
  Online();
  // Without this the message of the first "online" would still be on record and Said() would find
  // it.
  server_.ForgetRecords();
  ASSERT_EQ(RunLine(server_, "online").reply, "OK");
  EXPECT_FALSE(server_.Said("going on-line"));
  EXPECT_TRUE(server_.publishedStates.empty());

  // In error the whole transition runs again and clears the error.
  server_.SubState(ZYNDCS_SUB_ERROR);
  ASSERT_EQ(RunLine(server_, "online").reply, "OK");
  // Also proves the negative check above: the message is recorded when the transition does run.
  EXPECT_TRUE(server_.Said("going on-line"));
  EXPECT_EQ(server_.SubStateName(), "idle");
}

struct RecoverCase {
  const char* enter;  // command that sets the state
  int state;
};

// "recover" takes no target; it goes by the current state. The three rows share one server, and
// each ends free of error, so the next command starts from a clean sub-state.
TEST_F(SrvStateStarted, RecoverRepeatsTheTransitionOfTheState) {
  const RecoverCase cases[] = {
      {"online", ZYNDCS_STATE_ONLINE}, {"standby", ZYNDCS_STATE_STANDBY}, {"off", ZYNDCS_STATE_LOADED}};
  for (const RecoverCase& c : cases) {
    SCOPED_TRACE(c.enter);
    ASSERT_EQ(RunLine(server_, c.enter).reply, "OK");
    // Without an error there is nothing to recover from.
    server_.ForgetRecords();
    // The command still replies "OK" with nothing to do, so the empty list is what shows that no
    // transition ran.
    ASSERT_EQ(RunLine(server_, "recover").reply, "OK");
    EXPECT_TRUE(server_.publishedStates.empty());

    // The error is set by hand, which leaves the state itself where the command put it.
    server_.SubState(ZYNDCS_SUB_ERROR);
    ASSERT_EQ(RunLine(server_, "recover").reply, "OK");
    EXPECT_EQ(server_.State(), c.state);
    // The state does not change, yet it is published once more, because the transition into it is
    // run again.
    EXPECT_EQ(server_.publishedStates, Published({c.state}));
    EXPECT_EQ(server_.SubStateName(), "idle");
    EXPECT_FALSE(server_.ErrState());
  }
}

TEST_F(SrvStateStarted, ResetGoesToLoadedWithTheFullWindow) {
  // Starts from ONLINE, so the reset has a state to leave; the KWO walk covers the reset from
  // STANDBY.
  Online();
  ASSERT_EQ(RunLine(server_, "reset").reply, "OK");
  EXPECT_EQ(server_.State(), ZYNDCS_STATE_LOADED);
  EXPECT_EQ(server_.Window(), (std::array<int, 4>{1, 1, 0, 0}));
}

// The password file is looked up next to the system configuration.
TEST_F(SrvStateWalk, ResetDfeNeedsLoginAndForcesTheNextEnable) {
  TempDir dir;
  ASSERT_TRUE(dir.Valid());
  // A configuration with just a comment is enough for a successful start and for "online", so the
  // test needs no devices.
  const std::string cfg = (dir.Path() / "empty.cfg").string();
  std::ofstream(cfg) << "# no devices, no modules\n";
  std::ofstream(dir.Path() / "jnrkdd.uus") << "tester secret\n";
  RecordingServer server;
  server.VerboseLevel(1);
  ASSERT_TRUE(StartServer(server, {"-cfg", cfg}));
  ASSERT_EQ(RunLine(server, "online").reply, "OK");

  server.ForgetRecords();
  // Sent as a client's line before any login. The refusal must leave no trace: same state, no
  // cycle requested, no reset message.
  const CmdResult refused = zyndcs_test::RunClientLine(server, "rstdfe");
  EXPECT_EQ(refused.result, -1);
  EXPECT_EQ(refused.reply, "no permission too reset the DFE");
  EXPECT_EQ(server.State(), ZYNDCS_STATE_ONLINE);
  EXPECT_EQ(server.NeedEnableCycle(), 0);
  EXPECT_FALSE(server.Said("resetting controller"));

  // User and password are the two words written to the file above.
  ASSERT_EQ(RunLine(server, "login tester secret").reply, "OK");
  ASSERT_EQ(RunLine(server, "rstdfe").reply, "OK");
  EXPECT_TRUE(server.Said("resetting controller"));
  EXPECT_EQ(server.State(), ZYNDCS_STATE_ONLINE) << "the front-end reset leaves the state";
  // This flag makes the next "online" run in full. Without it, a system that is ONLINE and free of
  // error would only get its sensors reset.
  EXPECT_EQ(server.NeedEnableCycle(), 1);

  // The next "online" runs the whole transition again, and only that one.
  server.ForgetRecords();
  ASSERT_EQ(RunLine(server, "online").reply, "OK");
  EXPECT_TRUE(server.Said("going on-line"));
  // The transition clears the flag, so the second "online" below takes the short way again.
  EXPECT_EQ(server.NeedEnableCycle(), 0);
  server.ForgetRecords();
  ASSERT_EQ(RunLine(server, "online").reply, "OK");
  EXPECT_FALSE(server.Said("going on-line"));
}

TEST_F(SrvStateStarted, DebugIsRefusedInOnlineUnlessInError) {
  Online();
  const CmdResult refused = RunLine(server_, "debug");
  EXPECT_EQ(refused.result, -1);
  EXPECT_EQ(refused.reply, "debug connection is not available in ONLINE state");

  // The error alone lifts the refusal; the state is still ONLINE at this point.
  server_.SubState(ZYNDCS_SUB_ERROR);
  EXPECT_EQ(RunLine(server_, "debug").reply, "OK");
  // Leaving ONLINE is the other way to the debug connection, and "off" works from the error too.
  ASSERT_EQ(RunLine(server_, "off").reply, "OK");
  EXPECT_EQ(RunLine(server_, "debug").reply, "OK");
}

// The server has no controller here. Opening needs one and fails, while closing with nothing open
// counts as success.
TEST(SrvStateDebug, WithoutControllerThereIsNothingToConnect) {
  RecordingServer server;
  EXPECT_EQ(server.OpenDebugConnection(), -1);
  EXPECT_STREQ(server.ErrMsg(), "no controller instance defined");
  EXPECT_EQ(server.CloseDebugConnection(), 0);
}

struct SimCase {
  const char* profile;
  const char* command;
  bool ok;
  const char* reply;
  const char* mode;   // OpModeName() afterwards
  const char* state;  // "state" afterwards
};

// The operation-mode commands issued while ONLINE in normal mode.
TEST_F(SrvStateWalk, SimulationCommandsWhileOnline) {
  // The target decides where an online system ends: with KWO "lcu" drops it to LOADED and "hw" to
  // STANDBY. "simulat" alone means "hw", and the argument may be in either case. QOR names the lcu
  // mode "WS-SIM". "stopsim" in normal mode and an unknown target leave the system ONLINE.
  const SimCase cases[] = {
      {"KWO", "simulat lcu", true, "OK", "LCU-SIM", "LOADED"},
      {"KWO", "simulat LCU", true, "OK", "LCU-SIM", "LOADED"},
      {"QOR", "simulat lcu", true, "OK", "WS-SIM", "NotOperational"},
      {"KWO", "simulat", true, "OK", "HW-SIM", "STANDBY"},
      {"KWO", "simulat hw", true, "OK", "HW-SIM", "STANDBY"},
      {"QOR", "simulat", true, "OK", "HW-SIM", "NotOperational"},
      {"KWO", "stopsim", true, "OK", "NORMAL", "ONLINE"},
      {"KWO", "simulat foo", false, "invalid simulation mode", "NORMAL", "ONLINE"},
  };
  for (const SimCase& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.command);
    // A fresh server per row, since most commands change both mode and state and the next row must
    // begin ONLINE in normal mode.
    RecordingServer server;
    ASSERT_TRUE(StartServer(server, {"-profile", c.profile}));
    ASSERT_EQ(server.OpModeName(), "NORMAL");
    ASSERT_EQ(RunLine(server, "online").reply, "OK");
    const CmdResult result = RunLine(server, c.command);
    EXPECT_EQ(result.result == 0, c.ok);
    EXPECT_EQ(result.reply, c.reply);
    EXPECT_EQ(server.OpModeName(), c.mode);
    EXPECT_EQ(RunLine(server, "state").reply, c.state);
  }
}

TEST_F(SrvStateWalk, SimOptionAndStopsim) {
  RecordingServer server;
  ASSERT_TRUE(StartServer(server, {"-sim"}));
  EXPECT_EQ(server.OpModeName(), "HW-SIM");
  // Going online is possible in hardware simulation as well, which gives "simulat lcu" an online
  // system to take down.
  ASSERT_EQ(RunLine(server, "online").reply, "OK");
  ASSERT_EQ(RunLine(server, "simulat lcu").reply, "OK");
  EXPECT_EQ(server.OpModeName(), "LCU-SIM");
  EXPECT_EQ(server.State(), ZYNDCS_STATE_LOADED);
  ASSERT_EQ(RunLine(server, "stopsim").reply, "OK");
  EXPECT_EQ(server.OpModeName(), "NORMAL");
  // Ending the simulation restores the mode but not the earlier ONLINE; a new "online" is needed
  // for that.
  EXPECT_EQ(server.State(), ZYNDCS_STATE_LOADED);
}

TEST_F(SrvStateWalk, OnlineOptionStartsOnline) {
  for (const char* profile : {"KWO", "QOR"}) {
    SCOPED_TRACE(profile);
    RecordingServer server;
    // The option makes the start-up itself go online, so no command is sent before the state is
    // checked.
    ASSERT_TRUE(StartServer(server, {"-profile", profile, "-online"}));
    EXPECT_EQ(server.State(), ZYNDCS_STATE_ONLINE);
    EXPECT_EQ(RunLine(server, "state").reply, server.IsQOR() ? "Operational" : "ONLINE");
    EXPECT_EQ(server.SubStateName(), server.IsQOR() ? "Idle" : "idle");
  }
}

}  // namespace
}  // namespace zyndcs_test
