// The stepped exposure of the test mode, driven by the server's timer in
// virtual time, and the timer's pacing of the status query.
//
// The socket server's own loop runs on the test thread with a virtual clock:
// ticks of a second come at once. A hook before each tick sets what the
// sequencer reports, a hook after it records the exposure status.
#include <signal.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

class StepServer : public srvact::Server {
 public:
  using srvact::Server::Server;

  // Runs the socket server's loop until `count` ticks have passed (or the
  // timer switched itself off).
  void RunTicks(int count) {
    stopAfter_ = count;
    zynbSIO::MainLoop();
  }

  int TimerCB() override {
    if (beforeTick) beforeTick(ticks + 1);
    const int result = zyndcsSRV::TimerCB();
    ++ticks;
    tickMs.push_back(clock != nullptr ? clock->ElapsedMicroseconds() / 1000 : 0);
    after.push_back(Exposure().status);
    if (ticks >= stopAfter_ || result != 0) StopServer();
    return result;
  }
  int Query() override {
    queryTicks.push_back(ticks + 1);
    return zyndcsSRV::Query();
  }
  void PublishExpEvent(int code, unsigned status, const char* file, int merge, const char* alarm) override {
    if (status != 0) statuses.push_back(ExpStatus2String(status));
    if (alarm != nullptr && *alarm != '\0') alarms.emplace_back(alarm);
    zyndcsSRV::PublishExpEvent(code, status, file, merge, alarm);
  }

  zynbVirtualClock* clock = nullptr;
  std::function<void(int tick)> beforeTick;
  int ticks = 0;
  std::vector<long long> tickMs;
  std::vector<unsigned> after;       // exposure status after each tick
  std::vector<int> queryTicks;       // ticks on which the query ran
  std::vector<std::string> statuses;  // published, in order
  std::vector<std::string> alarms;

 private:
  int stopAfter_ = 0;
};

// One interface with one sequencer, a server on them with status polling
// every second, and the exposure in test mode.
class SteppedExposure : public testing::Test {
 protected:
  void SetUp() override {
    EXPECT_EQ(ctrl.AddDev(&ifc), 0) << ctrl.ErrMsg();
    seq = static_cast<srvact::Seq*>(ctrl.seq.Add(std::make_unique<srvact::Seq>(calls, "seq1", &ifc)));
    seq->Instance(0);
    srv.Counts(1, 0);
    srv.clock = &*clock_;
    srv.Exposure().mode = 2;
    ASSERT_EQ(srv.SetupSrvKey_("DET.CON.POLL", "T"), 0) << srv.ErrMsg();
  }
  int Triggers() const { return calls.Count("seq1 Trigger 1"); }

  zynbScopedVirtualClock clock_;
  srvact::Calls calls;
  srvact::Ifc ifc{calls, "dev1"};
  zyndcsCTRL ctrl;
  srvact::Seq* seq = nullptr;
  StepServer srv{&ctrl};
};

TEST_F(SteppedExposure, WalksItsPhasesOnTheTimerWaitingForTheSequencers) {
  struct Tick {
    int seqStatus;      // what the sequencer reports during the tick
    unsigned status;    // exposure status after it
    int triggers;       // sequencer triggers so far
  };
  const std::vector<Tick> script = {
      {zyndcsSEQ0::kRunning, ZYNDCS_EXP_WIPING, 0},       // starting -> wiping needs no sequencer
      {zyndcsSEQ0::kRunning, ZYNDCS_EXP_WIPING, 0},       // still wiping: the sequencer runs
      {zyndcsSEQ0::kWaiting, ZYNDCS_EXP_INTEGRATING, 1},  // wiped: integrate, trigger
      {zyndcsSEQ0::kRunning, ZYNDCS_EXP_INTEGRATING, 1},
      {zyndcsSEQ0::kWaiting, ZYNDCS_EXP_READING, 2},      // integrated: read out, trigger
      {zyndcsSEQ0::kWaiting, ZYNDCS_EXP_READING, 2},      // the modules' events end it
  };
  ASSERT_EQ(srv.ExpStepInit_(), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.Exposure().status, ZYNDCS_EXP_STARTING);
  EXPECT_EQ(srv.SubState(), ZYNDCS_SUB_ACTIVE);
  std::vector<int> triggers;
  srv.beforeTick = [&](int tick) {
    if (tick > 1) triggers.push_back(Triggers());
    seq->NewStatus(script[static_cast<size_t>(tick - 1)].seqStatus);
  };
  srv.RunTicks(static_cast<int>(script.size()));
  triggers.push_back(Triggers());

  ASSERT_EQ(srv.after.size(), script.size());
  for (size_t i = 0; i < script.size(); ++i) {
    SCOPED_TRACE("tick " + std::to_string(i + 1));
    EXPECT_EQ(srv.after[i], script[i].status);
    EXPECT_EQ(triggers[i], script[i].triggers);
    EXPECT_EQ(srv.tickMs[i], 1000 * static_cast<long long>(i + 1));
  }
  EXPECT_EQ(srv.statuses, (std::vector<std::string>{"starting", "wiping", "integrating", "reading"}));
}

TEST_F(SteppedExposure, LeavesExposuresAloneThatAreNotItsToStep) {
  struct Case {
    const char* name;
    int mode;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"normal mode", 1, ZYNDCS_EXP_INTEGRATING},
      {"normal mode, starting", 1, ZYNDCS_EXP_STARTING},
      {"paused", 2, ZYNDCS_EXP_PAUSED},
      {"transferring", 2, ZYNDCS_EXP_TRANSFERRING},
      {"completed", 2, ZYNDCS_EXP_COMPLETED},
  };
  // Three ticks per case, in one run of the loop (it runs once per server).
  seq->NewStatus(zyndcsSEQ0::kWaiting);
  srv.beforeTick = [&](int tick) {
    if ((tick - 1) % 3 != 0) return;
    const Case& c = cases[static_cast<size_t>((tick - 1) / 3)];
    srv.Exposure().mode = c.mode;
    srv.Exposure().status = c.status;
  };
  srv.RunTicks(3 * static_cast<int>(cases.size()));
  ASSERT_EQ(srv.after.size(), 3 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(std::vector<unsigned>(srv.after.begin() + 3 * i, srv.after.begin() + 3 * i + 3),
              std::vector<unsigned>(3, cases[i].status));
  }
  EXPECT_EQ(Triggers(), 0);
  EXPECT_TRUE(srv.statuses.empty());
}

TEST_F(SteppedExposure, FailingStepAbortsAndFailsTheExposure) {
  seq->fail["Trigger"] = "trigger refused";
  ASSERT_EQ(srv.ExpStepInit_(), 0) << srv.ErrMsg();
  srv.beforeTick = [&](int tick) { seq->NewStatus(tick == 1 ? zyndcsSEQ0::kRunning : zyndcsSEQ0::kWaiting); };
  srv.RunTicks(3);
  EXPECT_EQ(srv.after, (std::vector<unsigned>{ZYNDCS_EXP_WIPING, ZYNDCS_EXP_FAILED, ZYNDCS_EXP_FAILED}));
  ASSERT_FALSE(srv.statuses.empty());
  EXPECT_EQ(srv.statuses.back(), "failure");
  ASSERT_EQ(srv.alarms.size(), 1u);
  EXPECT_NE(srv.alarms[0].find("trigger refused"), std::string::npos) << srv.alarms[0];
  EXPECT_EQ(srv.SubState(), ZYNDCS_SUB_IDLE);
}

TEST(SteppedExposureStart, NeedsAController) {
  zyndcs_test::RecordingServer srv;
  srv.Exposure().mode = 2;
  EXPECT_EQ(srv.ExpStepInit_(), -1);
  EXPECT_STREQ(srv.ErrMsg(), "no controller instance");
  EXPECT_EQ(srv.Exposure().status, ZYNDCS_EXP_INACTIVE);
}

// Two simulated acquisition processes held back by the test mode: the
// read-out step lets them go on; one that is gone fails the exposure.
TEST(SteppedExposureModules, ReadoutThatCannotResumeAModuleFailsTheExposure) {
  zyndcs_test::ServerEnv env;
  zyndcs_test::TempDir dir;
  const std::string cfg = (dir.Path() / "acq.cfg").string();
  std::ofstream(cfg) << "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n"
                        "DET.ACQ2.HOST localhost\nDET.ACQ2.PROC zynppSim\n";
  zyndcs_test::RecordingServer srv;
  ASSERT_TRUE(zyndcs_test::StartServer(srv, {"-cfg", cfg, "-sim", "-test"}));
  ASSERT_EQ(srv.Exposure().mode, 2) << "-test selects the stepped exposure";
  ASSERT_EQ(zyndcs_test::RunLine(srv, "online").reply, "OK");
  ASSERT_EQ(zyndcs_test::RunLine(srv, "acq start").reply, "OK");
  ASSERT_EQ(srv.Acq(1)->Status(), zyndcsACQ::kRunning);
  const int victim = srv.Acq(1)->Pid();
  ASSERT_GT(victim, 0);
  ASSERT_EQ(::kill(victim, SIGKILL), 0);

  srv.Exposure().status = ZYNDCS_EXP_INTEGRATING;  // sequencers (none) waiting: read out next
  srv.ExpPoll();
  EXPECT_EQ(srv.Exposure().status, ZYNDCS_EXP_FAILED);
  EXPECT_EQ(std::string(srv.ErrMsg()).rfind("acquisition module 2 error - ", 0), 0u) << srv.ErrMsg();
  EXPECT_EQ(zyndcs_test::RunLine(srv, "off").reply, "OK");
}

// ---- the timer's pacing of the status query ----

TEST(ServerTimer, RunsTheQueryAtThePollingInterval) {
  struct Case {
    const char* name;
    bool polling;
    bool hiRes;
    const char* interval;
    int ticks;
    long long periodMs;
    std::vector<int> queryTicks;
  };
  const std::vector<Case> cases = {
      {"polling every second", true, false, "1000", 3, 1000, {1, 2, 3}},
      {"high-resolution ticks, query at the interval", true, true, "1000", 45, 50, {1, 21, 41}},
      {"an interval below the tick: query at every tick", true, true, "30", 4, 30, {1, 2, 3, 4}},
      {"high-resolution ticks without polling: no query", false, true, "1000", 3, 50, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zynbScopedVirtualClock clock;
    zyndcsCTRL ctrl;
    StepServer srv(&ctrl);
    srv.clock = &*clock;
    ASSERT_EQ(srv.SetupSrvKey_("DET.CON.POLLINT", c.interval), 0) << srv.ErrMsg();
    ASSERT_EQ(srv.SetupSrvKey_("DET.CON.POLL", c.polling ? "T" : "F"), 0) << srv.ErrMsg();
    srv.HiResTimer(c.hiRes ? 1 : 0);
    srv.RunTicks(c.ticks);
    ASSERT_EQ(srv.ticks, c.ticks);
    for (int i = 0; i < c.ticks; ++i) ASSERT_EQ(srv.tickMs[static_cast<size_t>(i)], c.periodMs * (i + 1)) << i;
    EXPECT_EQ(srv.queryTicks, c.queryTicks);
    EXPECT_TRUE(srv.TimerActive());
  }
}

TEST(ServerTimer, StopsWhenNeitherPollingNorHighResolution) {
  zyndcsCTRL ctrl;
  StepServer srv(&ctrl);
  EXPECT_EQ(srv.TimerCB(), -1);
  EXPECT_TRUE(srv.queryTicks.empty());
}

}  // namespace
