// Exposure control without acquisition processes: the guards of start, end,
// abort, pause and continue against each exposure status, the exposure
// guard, the choice of the sequencers an exposure starts, the running
// number of the naming schemes and the expected exposure time.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using srvact::Calls;
using srvact::Seq;

// A server on the fixture's controller with an exposure-start hook that
// vetoes when told.
class ExpCtlExpServer : public srvact::Server {
 public:
  using srvact::Server::Server;
  int hookResult = 0;
  int ExpStartCB() override {
    if (hookResult != 0) SetErr("vetoed by the application");
    return hookResult;
  }
};

// A controller with sequencer doubles filed by the test and the server on
// it, started on a system with one acquisition module (never launched);
// the controller outlives the server, the interfaces outlive both.
class ExpCtl : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Valid());
    const std::string cfg = (dir_.Path() / "acq.cfg").string();
    std::ofstream(cfg) << "DET.ACQ1.HOST localhost\n";
    ASSERT_TRUE(zyndcs_test::StartServer(server, {"-cfg", cfg}));
    ASSERT_NE(Acq(), nullptr);
  }
  zyndcsACQ* Acq() { return server.Acq(0); }
  srvact::Ifc* Device() {
    ifcs_.push_back(std::make_unique<srvact::Ifc>(calls, "dev" + std::to_string(ifcs_.size() + 1)));
    EXPECT_EQ(ctrl.AddDev(ifcs_.back().get()), 0) << ctrl.ErrMsg();
    return ifcs_.back().get();
  }
  Seq* AddSeq(srvact::Ifc* ifc) {
    const int k = ctrl.seq.Count();
    auto* seq = ctrl.seq.Add(std::make_unique<Seq>(calls, "seq" + std::to_string(k + 1), ifc));
    static_cast<Seq*>(seq)->Instance(k);
    server.Counts(ctrl.seq.Count(), 0);
    return static_cast<Seq*>(seq);
  }
  zyndcsEXP& Exp() { return server.Exposure(); }

  zyndcs_test::ServerEnv env_;
  zyndcs_test::TempDir dir_;
  Calls calls;
  std::vector<std::unique_ptr<srvact::Ifc>> ifcs_;
  zyndcsCTRL ctrl;
  ExpCtlExpServer server{&ctrl};
};

// ---------------------------------------------------------------------------
// Guards by exposure status

struct StatusCase {
  unsigned status;
  const char* end;    // ExpEnd(0): "" = success
  const char* pause;  // ExpPause(0)
  const char* cont;   // ExpCont(0)
};

TEST_F(ExpCtl, EndPauseContGuardsFollowTheStatus) {
  const StatusCase cases[] = {
      {ZYNDCS_EXP_INACTIVE, "", "exposure is not active", "exposure has not been paused"},
      {ZYNDCS_EXP_COMPLETED, "", "exposure is not active", "exposure has not been paused"},
      {ZYNDCS_EXP_PENDING, "an expsoure is still pending - use ABORT command",
       "exposure pending - use ABORT and START at a new start-time", "exposure has not been paused"},
      {ZYNDCS_EXP_READING, "", "exposure is not integrating", "exposure has not been paused"},
      {ZYNDCS_EXP_INTEGRATING, "", nullptr, "exposure has not been paused"},
      {ZYNDCS_EXP_PAUSED, "", "", nullptr},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.status);
    // Runs `op` unless the case leaves it out (null).
    auto check = [&](const char* expected, auto op) {
      if (expected == nullptr) return;
      server.SetErr("");
      const int result = op();
      if (*expected == '\0') {
        EXPECT_EQ(result, 0) << server.ErrMsg();
      } else {
        EXPECT_EQ(result, -1);
        EXPECT_STREQ(server.ErrMsg(), expected);
      }
    };
    Exp().status = c.status;
    check(c.end, [&] { return server.ExpEnd(0); });
    Exp().status = c.status;
    check(c.pause, [&] { return server.ExpPause(0); });
    EXPECT_EQ(Exp().status, c.status) << "a refused or repeated pause changes nothing";
    check(c.cont, [&] { return server.ExpCont(0); });
  }
}

TEST_F(ExpCtl, EndMarksTheExposureEndedOnlyWhileItRuns) {
  Exp().status = ZYNDCS_EXP_INACTIVE;
  EXPECT_EQ(server.ExpEnd(0), 0);
  EXPECT_EQ(Exp().ended, 0);
  Exp().status = ZYNDCS_EXP_INTEGRATING;
  Exp().storeTurn->Set(2);
  EXPECT_EQ(server.ExpEnd(0), 0) << server.ErrMsg();
  EXPECT_EQ(Exp().ended, 1);
  EXPECT_EQ(Exp().storeTurn->Value(), 0) << "no module may wait for its turn after an end";
  EXPECT_EQ(server.ExpEnd(3), -1);
  EXPECT_STREQ(server.ErrMsg(), "acquisition module index out of range [0,1]");
}

TEST_F(ExpCtl, AbortEndsAPendingExposureAtOnceAndLeavesOthersToTheModules) {
  Exp().status = ZYNDCS_EXP_INACTIVE;
  EXPECT_EQ(server.ExpAbort(0), 0);
  EXPECT_EQ(Exp().status, ZYNDCS_EXP_INACTIVE);
  Exp().status = ZYNDCS_EXP_INTEGRATING;
  EXPECT_EQ(server.ExpAbort(0), 0);
  EXPECT_EQ(Exp().status, ZYNDCS_EXP_INTEGRATING) << "the modules report the abort";
  Exp().status = ZYNDCS_EXP_PENDING;
  EXPECT_EQ(server.ExpAbort(0), 0);
  EXPECT_EQ(Exp().status, ZYNDCS_EXP_ABORTED);
}

TEST_F(ExpCtl, PauseAndContinueWalkTheSequencersAndTheStatus) {
  Seq* seq = AddSeq(Device());
  seq->NewStatus(zyndcsSEQ0::kRunning);
  Exp().status = ZYNDCS_EXP_INTEGRATING;
  ASSERT_EQ(server.ExpPause(0), 0) << server.ErrMsg();
  EXPECT_EQ(Exp().status, ZYNDCS_EXP_PAUSED);
  EXPECT_EQ(Exp().resumeStatus, ZYNDCS_EXP_INTEGRATING);
  EXPECT_EQ(calls.Of("seq1").back(), "Pause");
  ASSERT_EQ(server.ExpCont(0), 0) << server.ErrMsg();
  EXPECT_EQ(Exp().status, ZYNDCS_EXP_INTEGRATING);
  EXPECT_EQ(Exp().resumeStatus, 0u);
  EXPECT_EQ(calls.Of("seq1").back(), "Start");

  // A sequencer that refuses the pause leaves the exposure integrating.
  seq->fail["Pause"] = "pause refused";
  EXPECT_EQ(server.ExpPause(0), -1);
  EXPECT_NE(std::string(server.ErrMsg()).find("pause refused"), std::string::npos) << server.ErrMsg();
  EXPECT_EQ(Exp().status, ZYNDCS_EXP_INTEGRATING);
}

// ---------------------------------------------------------------------------
// The exposure guard

TEST_F(ExpCtl, CheckExpRefusesOnlyWhileASecuredExposureRuns) {
  struct Case {
    int secure;
    unsigned status;
    const char* text;  // null: allowed
  } cases[] = {
      {1, ZYNDCS_EXP_INACTIVE, nullptr},
      {1, ZYNDCS_EXP_COMPLETED, nullptr},
      {1, ZYNDCS_EXP_PENDING, "an exposure is still pending"},
      {1, ZYNDCS_EXP_INTEGRATING, "an exposure is still active"},
      {1, ZYNDCS_EXP_TRANSFERRING, "an exposure is still active"},
      {0, ZYNDCS_EXP_INTEGRATING, nullptr},
      {0, ZYNDCS_EXP_PENDING, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.secure) + " " + std::to_string(c.status));
    Exp().secure = c.secure;
    Exp().status = c.status;
    if (c.text == nullptr) {
      EXPECT_EQ(server.CheckExp(), 0);
    } else {
      EXPECT_EQ(server.CheckExp(), -1);
      EXPECT_STREQ(server.ErrMsg(), c.text);
    }
  }
}

// ---------------------------------------------------------------------------
// Start refusals before anything is touched

TEST_F(ExpCtl, StartWithoutLaunchedModulesFailsAndForgetsTheMasks) {
  Exp().runMask = 0x7;
  Exp().abortMask = 0x5;
  Exp().activeMask = 0x3;
  Exp().checkFrames = 0;
  EXPECT_EQ(server.ExpStart(0, 0.0), -1);
  EXPECT_STREQ(server.ErrMsg(), "cannot start exposure - no acquisition process defined");
  EXPECT_EQ(Exp().runMask, 0u);
  EXPECT_EQ(Exp().abortMask, 0u);
  EXPECT_EQ(Exp().activeMask, 0u);
  EXPECT_EQ(Exp().status, ZYNDCS_EXP_INACTIVE);
}

TEST_F(ExpCtl, StartChecksTheFrameSelectionOnlyWhenAsked) {
  Exp().checkFrames = 1;
  EXPECT_EQ(server.ExpStart(0, 0.0), -1);
  EXPECT_STREQ(server.ErrMsg(), "empty exposure rejected - no frame selected for storage");
  Exp().fileName.clear();
  EXPECT_EQ(server.ExpStart(0, 0.0), -1);
  EXPECT_STREQ(server.ErrMsg(), "infinite exposure rejected - no break condition found");
  Exp().checkFrames = 0;
  EXPECT_EQ(server.ExpStart(0, 0.0), -1);
  EXPECT_STREQ(server.ErrMsg(), "cannot start exposure - no acquisition process defined");
}

TEST_F(ExpCtl, RecStartKeepsTheIdAndAsksTheGuardFirst) {
  // A start refused while an exposure runs leaves the running one its id.
  Exp().secure = 1;
  Exp().status = ZYNDCS_EXP_INTEGRATING;
  Exp().expId = "running";
  EXPECT_EQ(server.RecStart("next", 0.0), -1);
  EXPECT_STREQ(server.ErrMsg(), "an exposure is still active");
  EXPECT_EQ(Exp().expId, "running");
  // Also when the guard lets it through and the modules refuse.
  Exp().secure = 0;
  Exp().checkFrames = 0;
  EXPECT_EQ(server.RecStart("other", 0.0), -1);
  EXPECT_EQ(Exp().expId, "running");

  // Without a running exposure the start's id is kept (DET.EXP.ID reports
  // what was asked for), whatever refuses the start afterwards.
  Exp().secure = 1;
  Exp().status = ZYNDCS_EXP_COMPLETED;
  EXPECT_EQ(server.RecStart(std::string(63, 'x').c_str(), 0.0), -1);
  EXPECT_EQ(Exp().expId, std::string(63, 'x'));
  // An id longer than the record holds names other files once cut: refused
  // before anything, the id left as it was.
  EXPECT_EQ(server.RecStart(std::string(64, 'y').c_str(), 0.0), -1);
  EXPECT_STREQ(server.ErrMsg(), "exposure id is too long (64 characters, at most 63)");
  EXPECT_EQ(Exp().expId, std::string(63, 'x'));

  Exp().checkFrames = 0;
  EXPECT_EQ(server.RecStart(nullptr, 0.0), -1);
  EXPECT_STREQ(server.ErrMsg(), "cannot start exposure - no acquisition process defined");
  EXPECT_EQ(Exp().expId, "");
}

// ---------------------------------------------------------------------------
// Sequencers an exposure starts

TEST_F(ExpCtl, ContinuousHealthySequencersKeepRunning) {
  struct Case {
    const char* what;
    int continuous;
    int status;
    int burst;
    bool started;
  } cases[] = {
      {"continuous, running", 1, zyndcsSEQ0::kRunning, 0, false},
      {"single, running", 0, zyndcsSEQ0::kRunning, 0, true},
      {"continuous, idle", 1, 0, 0, true},
      {"continuous, failed", 1, zyndcsSEQ0::kFailure, 0, true},
      {"continuous, running, burst program", 1, zyndcsSEQ0::kRunning, 1, true},
  };
  srvact::Ifc* dev = Device();
  Seq* other = AddSeq(dev);
  Seq* seq = AddSeq(dev);
  other->Continuous(0);  // feeds no selected module: never started
  zyndcsACQ* acq = Acq();
  acq->seqIdx = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seq->Continuous(c.continuous);
    seq->NewStatus(c.status);
    acq->burstNum = c.burst;
    const std::vector<int> chosen = server.ExpSelectSeq_({0});
    EXPECT_EQ(chosen, c.started ? std::vector<int>{1} : std::vector<int>{});
  }
  // Another burst program does not need a fresh sequencer.
  seq->NewStatus(zyndcsSEQ0::kRunning);
  acq->burstNum = 1;
  acq->burstProc = "myBurst";
  EXPECT_TRUE(server.ExpSelectSeq_({0}).empty());
}

// ---------------------------------------------------------------------------
// Running numbers

TEST_F(ExpCtl, NamingSchemesSetTheRunningNumber) {
  zyndcs_test::TempDir dir;
  Exp().fileName = (dir.Path() / "img").string();
  Exp().naming = 1;
  Exp().seqNo = 4;
  EXPECT_EQ(server.ExpNaming_(), 0);
  EXPECT_EQ(Exp().seqNo, 4);

  Exp().naming = 2;
  Exp().seqNo = 0;
  EXPECT_EQ(server.ExpNaming_(), 0);
  EXPECT_EQ(Exp().seqNo, 1);
  EXPECT_EQ(server.ExpNaming_(), 0);
  EXPECT_EQ(Exp().seqNo, 2);

  // Auto: after the highest number on disk; an empty directory starts at 1.
  Exp().naming = 3;
  Exp().seqNo = 0;
  EXPECT_EQ(server.ExpNaming_(), 0);
  EXPECT_EQ(Exp().seqNo, 1);
  std::ofstream(dir.Path() / "img0007.fits") << "x";
  std::ofstream(dir.Path() / "img0003_2.fits") << "x";
  std::ofstream(dir.Path() / "other0099.fits") << "x";
  EXPECT_EQ(server.ExpNaming_(), 0);
  EXPECT_EQ(Exp().seqNo, 8);
}

TEST_F(ExpCtl, AVetoedStartKeepsTheRunningNumber) {
  // The veto comes after the module selection: give the start a module
  // that counts as launched without a process behind it.
  zyndcsACQ* acq = Acq();
  acq->status = zyndcsACQ::kReady;
  Exp().checkFrames = 0;
  Exp().naming = 2;
  Exp().seqNo = 5;
  server.hookResult = 1;
  EXPECT_EQ(server.ExpStart(0, 0.0), -1);
  EXPECT_STREQ(server.ErrMsg(), "vetoed by the application");
  EXPECT_EQ(Exp().seqNo, 5);
  EXPECT_EQ(Exp().status, ZYNDCS_EXP_INACTIVE);
  acq->status = zyndcsACQ::kIdle;
}

// ---------------------------------------------------------------------------
// Expected exposure time

TEST_F(ExpCtl, ExpectedTimeIsTheLongestRoundedSequencerTimePlusOne) {
  srvact::Ifc* dev = Device();
  AddSeq(dev);
  AddSeq(dev);
  Exp().expTime = 77;
  server.ComputeExpTime_();
  EXPECT_EQ(Exp().expTime, 77) << "no sequencer time: unchanged";
  server.ParamList()->Add("DET.SEQ1.EXPTIME", 2.4);
  server.ParamList()->Add("DET.SEQ2.EXPTIME", 1.0);
  server.ParamList()->Add("DET.SEQ3.EXPTIME", 9.0);  // no such sequencer
  server.ComputeExpTime_();
  EXPECT_EQ(Exp().expTime, 3);
  server.ParamList()->Get("DET.SEQ2.EXPTIME")->Set(4.6);
  server.ComputeExpTime_();
  EXPECT_EQ(Exp().expTime, 6);
}

}  // namespace
