// The state machine: state and sub-state names in both site profiles, the
// QOR mapping of LOADED, busy periods and what their end restores, and what
// the event port is told.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

using Published = std::vector<int>;

// A requested state with what each profile makes of it. KWO needs no stored column because it
// keeps the request as it is.
struct SrvStateCase {
  int requested;
  int stored;       // State() afterwards (QOR)
  const char* kwo;  // StateName() with the KWO wording
  const char* qor;  // StateName() with the QOR wording
};

TEST(SrvState, StateNamesInBothProfiles) {
  // Only LOADED is mapped: QOR stores STANDBY for it. The values 0 and 9 are no states, yet both
  // are stored unchanged and just read as unknown.
  const SrvStateCase cases[] = {
      {ZYNDCS_STATE_OFF, ZYNDCS_STATE_OFF, "OFF", "Off"},
      {ZYNDCS_STATE_LOADED, ZYNDCS_STATE_STANDBY, "LOADED", "NotOperational"},
      {ZYNDCS_STATE_STANDBY, ZYNDCS_STATE_STANDBY, "STANDBY", "NotOperational"},
      {ZYNDCS_STATE_ONLINE, ZYNDCS_STATE_ONLINE, "ONLINE", "Operational"},
      {0, 0, "UNKNOWN", "Unknown"},
      {9, 9, "UNKNOWN", "Unknown"},
  };
  for (const SrvStateCase& c : cases) {
    SCOPED_TRACE(c.requested);
    {
      RecordingServer kwo;
      kwo.State(c.requested, 0);
      EXPECT_EQ(kwo.State(), c.requested) << "KWO stores every state as requested";
      EXPECT_EQ(kwo.StateName(), c.kwo);
    }
    {
      RecordingServer qor;
      // The profile is chosen first, so that the request for LOADED is already handled under QOR.
      qor.Profile("QOR");
      qor.State(c.requested, 0);
      EXPECT_EQ(qor.State(), c.stored);
      EXPECT_EQ(qor.StateName(), c.qor);
    }
  }
}

struct SubNameCase {
  int sub;
  const char* kwo;  // nullptr: no KWO meaning
  const char* qor;
};

TEST(SrvState, SubStateNamesInBothProfiles) {
  // Some values read differently, not just in case: ACTIVE is "active" with KWO but "Recording"
  // with QOR, and ACQUISITION is plain "idle" with KWO.
  const SubNameCase cases[] = {
      {ZYNDCS_SUB_IDLE, "idle", "Idle"},
      {ZYNDCS_SUB_BUSY, "busy", "Busy"},
      {ZYNDCS_SUB_READY, nullptr, "Ready"},
      {ZYNDCS_SUB_NOTREADY, nullptr, "NotReady"},
      {ZYNDCS_SUB_INITIALIZING, nullptr, "Initializing"},
      {ZYNDCS_SUB_ACTIVE, "active", "Recording"},
      {ZYNDCS_SUB_RECOVERING, nullptr, "Recovering"},
      {ZYNDCS_SUB_ERROR, "error", "Error"},
      {ZYNDCS_SUB_ACQUISITION, "idle", "Acquisition"},
  };
  RecordingServer kwo;
  std::string name;
  for (const SubNameCase& c : cases) {
    if (c.kwo == nullptr) continue;
    kwo.SubState2String_(c.sub, name);
    EXPECT_EQ(name, c.kwo) << "sub-state " << c.sub;
  }
  // The same server now speaks QOR, whatever the variable is called. That is enough, because the
  // conversion gets the sub-state as an argument and the server's own is not involved.
  kwo.Profile("QOR");
  for (const SubNameCase& c : cases) {
    kwo.SubState2String_(c.sub, name);
    EXPECT_EQ(name, c.qor) << "sub-state " << c.sub;
  }
}

// The second argument alone decides: ONLINE is stored silently, and only STANDBY reaches the list.
TEST(SrvState, PublishOnlyWhenAsked) {
  RecordingServer server;
  server.State(ZYNDCS_STATE_ONLINE, 0);
  EXPECT_TRUE(server.publishedStates.empty());
  server.State(ZYNDCS_STATE_STANDBY, 1);
  EXPECT_EQ(server.publishedStates, Published({ZYNDCS_STATE_STANDBY}));
}

TEST(SrvState, RecoveringOnlyWithQor) {
  RecordingServer kwo;
  // KWO drops the request entirely: the sub-state stays idle and nothing is published.
  kwo.SubState(ZYNDCS_SUB_RECOVERING);
  EXPECT_EQ(kwo.SubState(), ZYNDCS_SUB_IDLE);
  EXPECT_EQ(kwo.SubStateName(), "idle");
  EXPECT_TRUE(kwo.publishedSubStates.empty());

  RecordingServer qor;
  qor.Profile("QOR");
  qor.SubState(ZYNDCS_SUB_RECOVERING);
  EXPECT_EQ(qor.SubState(), ZYNDCS_SUB_RECOVERING);
  EXPECT_EQ(qor.SubStateName(), "Recovering");
  EXPECT_EQ(qor.publishedSubStates, Published({ZYNDCS_SUB_RECOVERING}));
}

TEST(SrvState, BusyPeriodIsPublishedAndItsEndRestores) {
  RecordingServer server;
  server.SubState(ZYNDCS_SUB_ACTIVE);
  server.SubState(ZYNDCS_SUB_BUSY);
  EXPECT_EQ(server.SubStateName(), "busy");
  // During a busy period IDLE means "the period is over", not "become idle", so the sub-state from
  // before it comes back.
  server.SubState(ZYNDCS_SUB_IDLE);
  EXPECT_EQ(server.SubState(), ZYNDCS_SUB_ACTIVE);
  EXPECT_EQ(server.SubStateName(), "active");
  // Three requests follow ACTIVE, BUSY, IDLE, but the third is published as ACTIVE, the value that
  // was restored.
  EXPECT_EQ(server.publishedSubStates, Published({ZYNDCS_SUB_ACTIVE, ZYNDCS_SUB_BUSY, ZYNDCS_SUB_ACTIVE}));
}

TEST(SrvState, SameSubStateIsNotPublishedTwice) {
  RecordingServer server;
  server.SubState(ZYNDCS_SUB_ACTIVE);
  server.SubState(ZYNDCS_SUB_ACTIVE);
  EXPECT_EQ(server.publishedSubStates, Published({ZYNDCS_SUB_ACTIVE}));
}

struct ClearCase {
  const char* profile;
  int state;
  int sub;
  const char* name;
};

// ClearSubState during a busy period: its end gives the resting sub-state
// instead of what ran before.
TEST(SrvState, ClearedSubStateEndsBusyPeriodAtRest) {
  // The resting sub-state depends on profile and state: always idle with KWO, while QOR rests at
  // Ready in STANDBY and OFF and at Idle only in ONLINE.
  const ClearCase cases[] = {
      {"KWO", ZYNDCS_STATE_LOADED, ZYNDCS_SUB_IDLE, "idle"},
      {"KWO", ZYNDCS_STATE_ONLINE, ZYNDCS_SUB_IDLE, "idle"},
      {"QOR", ZYNDCS_STATE_STANDBY, ZYNDCS_SUB_READY, "Ready"},
      {"QOR", ZYNDCS_STATE_OFF, ZYNDCS_SUB_READY, "Ready"},
      {"QOR", ZYNDCS_STATE_ONLINE, ZYNDCS_SUB_IDLE, "Idle"},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " state " + std::to_string(c.state));
    RecordingServer server;
    server.Profile(c.profile);
    // Set before the sub-states because the resting value is derived from it.
    server.State(c.state, 0);
    // Gives the busy period something to restore. Without ClearSubState() the end would bring
    // ACTIVE back, so the test can tell the two apart.
    server.SubState(ZYNDCS_SUB_ACTIVE);
    server.SubState(ZYNDCS_SUB_BUSY);
    server.ClearSubState();
    server.SubState(ZYNDCS_SUB_IDLE);
    EXPECT_EQ(server.SubState(), c.sub);
    EXPECT_EQ(server.SubStateName(), c.name);
    ASSERT_FALSE(server.publishedSubStates.empty());
    // Only the last entry is compared; it must be the resting value, since that is what listeners
    // are left with.
    EXPECT_EQ(server.publishedSubStates.back(), c.sub);
  }
}

TEST(SrvState, ErrorSurvivesBusyPeriod) {
  RecordingServer server;
  server.SubState(ZYNDCS_SUB_ERROR);
  server.SubState(ZYNDCS_SUB_BUSY);
  // The error still counts while the sub-state reads busy, so ErrState() must look beyond the
  // current value.
  EXPECT_EQ(server.ErrState(), 1);
  server.SubState(ZYNDCS_SUB_IDLE);
  EXPECT_EQ(server.SubState(), ZYNDCS_SUB_ERROR);
  EXPECT_EQ(server.SubStateName(), "error");
}

// Commands run as busy periods: published, and ended with what was there before.
class SrvStateCmd : public ::testing::Test {
 protected:
  // Needed here because these tests start real servers; the tests above use a bare one without
  // starting it.
  ServerEnv env_;
};

TEST_F(SrvStateCmd, CommandIsBusyPeriod) {
  RecordingServer server;
  ASSERT_TRUE(StartServer(server));
  ASSERT_EQ(server.SubState(), ZYNDCS_SUB_IDLE);
  // Start-up publishes sub-states of its own, which would spoil the exact comparison below.
  server.ForgetRecords();
  ASSERT_EQ(RunLine(server, "ping").result, 0);
  // The command interface opens and closes the busy period itself; "ping" stands for any simple
  // command.
  EXPECT_EQ(server.publishedSubStates, Published({ZYNDCS_SUB_BUSY, ZYNDCS_SUB_IDLE}));
  EXPECT_EQ(server.SubState(), ZYNDCS_SUB_IDLE);
}

TEST_F(SrvStateCmd, ErrorSurvivesCommand) {
  RecordingServer server;
  ASSERT_TRUE(StartServer(server));
  server.SubState(ZYNDCS_SUB_ERROR);
  server.ForgetRecords();
  ASSERT_EQ(RunLine(server, "ping").result, 0);
  // A successful command does not clear the error: the period ends with ERROR, not with idle.
  EXPECT_EQ(server.publishedSubStates, Published({ZYNDCS_SUB_BUSY, ZYNDCS_SUB_ERROR}));
  EXPECT_EQ(server.SubState(), ZYNDCS_SUB_ERROR);
  // A failing command ends its busy period the same way.
  ASSERT_EQ(RunLine(server, "nosuch").result, -1);
  EXPECT_EQ(server.SubState(), ZYNDCS_SUB_ERROR);
}

TEST_F(SrvStateCmd, InitializeEntersLoadedAtRest) {
  RecordingServer kwo;
  ASSERT_TRUE(StartServer(kwo));
  EXPECT_EQ(kwo.State(), ZYNDCS_STATE_LOADED);
  EXPECT_EQ(kwo.SubStateName(), "idle");
  // Once when the start-up enters LOADED, once more by the system build-up.
  EXPECT_EQ(kwo.publishedStates, Published({ZYNDCS_STATE_LOADED, ZYNDCS_STATE_LOADED}));
}

// The QOR counterpart of the start above: the request for LOADED ends as STANDBY, and the resting
// sub-state there is Ready instead of idle.
TEST_F(SrvStateCmd, InitializeWithQorEntersStandbyReady) {
  RecordingServer qor;
  ASSERT_TRUE(StartServer(qor, {"-profile", "QOR"}));
  EXPECT_EQ(qor.State(), ZYNDCS_STATE_STANDBY);
  EXPECT_EQ(qor.StateName(), "NotOperational");
  EXPECT_EQ(qor.SubState(), ZYNDCS_SUB_READY);
  EXPECT_EQ(qor.SubStateName(), "Ready");
  // This query is a busy period too, so the check after it shows that Ready is restored and not
  // replaced by Idle.
  EXPECT_EQ(RunLine(qor, "state").reply, "NotOperational");
  EXPECT_EQ(qor.SubState(), ZYNDCS_SUB_READY) << "a command leaves Ready as it was";
}

}  // namespace
}  // namespace zyndcs_test
