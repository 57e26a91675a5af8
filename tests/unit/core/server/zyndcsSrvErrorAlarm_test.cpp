// The server's alarm system: what issuing, cancelling and acknowledging
// write to the log ring and the verbose output, the command "ack", and the
// protection alarm of a clock/bias board reaching the alarm system through
// the controller.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbALARM.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;

std::string Ring(zyndcsSRV& server) {
  zynbReply reply(zyndcsSRV::kReplySize);
  server.CatLog(reply);
  return reply.Text();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SrvAlarm, IssueAlwaysLogsAndSaysItWhenVerbose) {
  RecordingServer server;
  zyndcsALARM_SYS& alarms = *server.AlarmSystem();
  {
    const zynbALARM quiet(&alarms, 3, "ZODU1-TEMP", "temperature out of range", 41.25, "%.1f");
    EXPECT_EQ(quiet.Id(), 1u);
    EXPECT_TRUE(Contains(Ring(server), ": ALARM(ZODU1-TEMP)-1: temperature out of range (41.2)\n"));
    EXPECT_FALSE(server.Said("ALARM("));
  }
  // Levels 0: the withdrawal only removes the alarm.
  EXPECT_EQ(alarms.Count(), 0u);
  EXPECT_FALSE(Contains(Ring(server), "cancelled"));

  server.VerboseLevel(1);
  server.LogLevel(1);
  {
    const zynbALARM loud(&alarms, 17, "AO1-OI", "over-illumination");
    EXPECT_TRUE(server.Said("ALARM(AO1-OI)-2: over-illumination ()\n"));
  }
  EXPECT_TRUE(server.Said("ALARM(AO1-OI)-2: cancelled\n"));
  EXPECT_TRUE(Contains(Ring(server), ": ALARM(AO1-OI)-2: cancelled\n"));
}

TEST(SrvAlarm, ShortLinesAreCutAt63Characters) {
  RecordingServer server;
  server.LogLevel(1);
  const std::string name(80, 'N');
  { const zynbALARM alarm(server.AlarmSystem(), 1, name, "x"); }
  const std::string ring = Ring(server);
  const std::string cut = ("ALARM(" + name + ")-1: cancelled\n").substr(0, 63);
  EXPECT_TRUE(Contains(ring, ": " + cut + "\n")) << ring;
}

class SrvAckTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartServer(server_)); }
  ServerEnv env_;
  RecordingServer server_;
};

TEST_F(SrvAckTest, AckAcknowledgesAndRemovesTheAlarm) {
  server_.LogLevel(1);
  const zynbALARM alarm(server_.AlarmSystem(), 18, "CLDC1-PROTECTION", "tripped");
  const auto reply = RunLine(server_, "ack " + std::to_string(alarm.Id()));
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.reply, "OK");
  EXPECT_EQ(alarm.Acked(), 1);
  EXPECT_EQ(server_.AlarmSystem()->Count(), 0u);
  EXPECT_TRUE(Contains(Ring(server_), ": ALARM(CLDC1-PROTECTION)-1: acknowledged\n"));
}

TEST_F(SrvAckTest, AckArguments) {
  struct Case {
    const char* line;
    int result;
    const char* reply;
  };
  const Case cases[] = {
      {"ack", -1, "missing alarm-id"},
      {"ack abc", -1, "missing alarm-id"},
      // Numbers beyond the alarm numbers' range, and negative ones.
      {"ack 99999999999999999999", -1, "invalid alarm-id <99999999999999999999>"},
      {"ack -1", -1, "invalid alarm-id <-1>"},
      {"ack 12x", -1, "invalid alarm-id <12x>"},
      {"ack 4711", 0, "OK"},  // no such alarm: no failure
  };
  for (const Case& c : cases) {
    const auto result = RunLine(server_, c.line);
    EXPECT_EQ(result.result, c.result) << c.line;
    EXPECT_EQ(result.reply, c.reply) << c.line;
  }
}

// A standard clock/bias board filed in the server's controller, on a
// simulated interface that reports to the server.
class SrvBoardAlarmTest : public ::testing::Test {
 protected:
  static constexpr int kBiasLow = zyndcsCLDC::kStatBiasLow;

  void SetUp() override {
    ASSERT_TRUE(StartServer(server_));
    ifc_.listener = server_.ServiceInterface();
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    auto board = std::make_unique<zyndcsCLDC>(&ifc_, zynb_route_t(1), 2, 2);
    board->ModKind(3);
    zyndcsCTRL& ctrl = *server_.Controller();
    ASSERT_EQ(ctrl.File(ctrl.cldc, std::move(board), "CLDC"), 0);
    board_ = static_cast<zyndcsCLDC*>(ctrl.cldc[ctrl.cldc.Count() - 1]);
    ctrl.UpdateLogging();  // hands the modules what the controller holds
    ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  }

  // Two readings with the bias-low flag trip the board.
  void Trip() {
    int word = 0;
    ASSERT_EQ(ifc_.ReadAddr(zynb_route_t(1), zyndcsCLDC::kRegStatus, &word, 1), 0);
    word |= kBiasLow;
    ASSERT_EQ(ifc_.WriteAddr(zynb_route_t(1), zyndcsCLDC::kRegStatus, &word, 1), 0);
    int status = 0;
    EXPECT_NE(board_->VStatus(&status), 0);
  }

  zynbScopedVirtualClock clock_;
  ServerEnv env_;
  zynbIFC ifc_;
  RecordingServer server_;
  zyndcsCLDC* board_ = nullptr;
};

TEST_F(SrvBoardAlarmTest, AProtectionTripRaisesTheAlarmAndTheErrorEvent) {
  EXPECT_EQ(board_->AlarmSink(), &server_.AlarmSystem()->Sink());
  Trip();
  const std::string message = "output disabled by protection circuit - bias low";
  EXPECT_EQ(server_.AlarmSystem()->Count(), 1u);
  EXPECT_TRUE(Contains(Ring(server_), ": ALARM(CLDC1-PROTECTION)-1: " + message + " ()\n"));
  EXPECT_EQ(server_.SubState(), ZYNDCS_SUB_ERROR);
  EXPECT_TRUE(Contains(server_.LastErr(), "error state <" + ifc_.Name() + "> - " + message));

  // The board withdraws its alarm when it is reset.
  ASSERT_EQ(board_->Reset(), 0);
  EXPECT_EQ(server_.AlarmSystem()->Count(), 0u);
}

TEST_F(SrvBoardAlarmTest, AnAcknowledgedProtectionAlarmIsWithdrawnQuietlyLater) {
  Trip();
  const std::vector<unsigned long> ids = server_.AlarmSystem()->Ids();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(RunLine(server_, "ack " + std::to_string(ids[0])).reply, "OK");
  EXPECT_EQ(server_.AlarmSystem()->Count(), 0u);
  EXPECT_EQ(board_->AlarmHeld(), 1);  // the board keeps it until it is reset
  ASSERT_EQ(board_->Reset(), 0);
  EXPECT_EQ(board_->AlarmHeld(), 0);
}

TEST_F(SrvBoardAlarmTest, ASinkTakenFromTheControllerLeavesNoBoardHoldingIt) {
  // A board filed earlier must not keep raising on (or withdrawing from) a
  // sink that the server took away at shutdown.
  Trip();
  ASSERT_EQ(board_->AlarmHeld(), 1);
  zyndcsCTRL& ctrl = *server_.Controller();
  ctrl.AlarmSink(nullptr);
  EXPECT_EQ(board_->AlarmSink(), nullptr);
  EXPECT_EQ(board_->AlarmHeld(), 0);
  EXPECT_EQ(server_.AlarmSystem()->Count(), 0u);  // withdrawn from where it stood
  ctrl.AlarmSink(&server_.AlarmSystem()->Sink());
  EXPECT_EQ(board_->AlarmSink(), &server_.AlarmSystem()->Sink());
}

}  // namespace
