// Run control of an acquisition process through its proxy, against the
// simulated process: the status walk, the guards, refusals and i/o errors,
// error-stack records, and the process that dies under the proxy (alone,
// and inside a server that is online).
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsRTD.h"
#include "zyndcsAcqKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_acqtest::SimAcq;

TEST(AcqCtrl, StatusWalk) {
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  EXPECT_STREQ(acq.StatusString(), "ready");

  struct Step {
    const char* what;
    int (*op)(zyndcsACQ&);
    const char* status;
  };
  const std::vector<Step> walk = {
      {"pause while ready does nothing", [](zyndcsACQ& a) { return a.Pause(); }, "ready"},
      {"start", [](zyndcsACQ& a) { return a.Start(0.0); }, "running"},
      {"start while running does nothing", [](zyndcsACQ& a) { return a.Start(0.0); }, "running"},
      {"continue while running does nothing", [](zyndcsACQ& a) { return a.Cont(); }, "running"},
      {"pause", [](zyndcsACQ& a) { return a.Pause(); }, "paused"},
      {"end while paused", [](zyndcsACQ& a) { return a.End(); }, "paused"},
      {"start while paused stops and starts", [](zyndcsACQ& a) { return a.Start(0.0); }, "running"},
      {"pause again", [](zyndcsACQ& a) { return a.Pause(); }, "paused"},
      {"continue", [](zyndcsACQ& a) { return a.Cont(); }, "running"},
      {"end", [](zyndcsACQ& a) { return a.End(); }, "running"},
      {"counters", [](zyndcsACQ& a) { return a.ResetCnt(); }, "running"},
      {"stop", [](zyndcsACQ& a) { return a.Stop(); }, "ready"},
      {"stop while ready", [](zyndcsACQ& a) { return a.Stop(); }, "ready"},
      {"restart", [](zyndcsACQ& a) { return a.Restart(0.0); }, "running"},
      {"clean-up", [](zyndcsACQ& a) { return a.Reset(); }, "running"},
      {"new setup", [](zyndcsACQ& a) { return a.NewSetup(); }, "running"},
  };
  for (const Step& step : walk) {
    EXPECT_EQ(step.op(acq), 0) << step.what << ": " << acq.ErrMsg();
    EXPECT_STREQ(acq.StatusString(), step.status) << step.what;
  }

  zynpp_recvstat_t err{};
  zynpp_recvstat_t stat{};
  ASSERT_EQ(acq.GetRecvStatus(err, stat), 0) << acq.ErrMsg();
  EXPECT_EQ(stat[0] & 0x3, 0x3) << "the simulated receiver is selected and running";
  zynpp_cfg_t cfg;
  ASSERT_EQ(acq.GetServiceConfig(&cfg), 0) << acq.ErrMsg();
  EXPECT_EQ(cfg.nClient, 2);

  const int pid = acq.Pid();
  acq.Abort();
  EXPECT_STREQ(acq.StatusString(), "idle");
  EXPECT_EQ(acq.FdCmd(), -1);
  EXPECT_EQ(acq.FdErr(), -1);
  EXPECT_EQ(acq.Pid(), 0);
  EXPECT_TRUE(SimAcq::ProcessGone(pid));
  EXPECT_TRUE(sim.service.errors.empty());
}

TEST(AcqCtrl, GuardsWithoutProcess) {
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  struct Guard {
    const char* what;
    int (*op)(zyndcsACQ&);
  };
  const std::vector<Guard> refused = {
      {"Start", [](zyndcsACQ& a) { return a.Start(0.0); }},
      {"Restart", [](zyndcsACQ& a) { return a.Restart(0.0); }},
      {"Stop", [](zyndcsACQ& a) { return a.Stop(); }},
      {"End", [](zyndcsACQ& a) { return a.End(); }},
      {"Pause", [](zyndcsACQ& a) { return a.Pause(); }},
      {"Cont", [](zyndcsACQ& a) { return a.Cont(); }},
      {"ResetCnt", [](zyndcsACQ& a) { return a.ResetCnt(); }},
      {"NewSetup", [](zyndcsACQ& a) { return a.NewSetup(); }},
      {"Cmd",
       [](zyndcsACQ& a) {
         std::string reply;
         return a.Cmd("status", reply);
       }},
  };
  for (const Guard& g : refused) {
    EXPECT_NE(g.op(acq), 0) << g.what;
    EXPECT_EQ(acq.ErrText(), "acquisition process not launched") << g.what;
  }
  EXPECT_EQ(acq.Reset(), 0);
  EXPECT_EQ(acq.ResumeSim(), 0);
  EXPECT_EQ(acq.ChanSelect(5), 0);
  EXPECT_EQ(acq.chanSelect, 5) << "kept for the next launch";
  EXPECT_EQ(acq.SimTime(-7), 0);
  EXPECT_EQ(acq.SimTime(), 0) << "a negative interval counts as 0";
  EXPECT_EQ(acq.Perf(), 0.0);
  EXPECT_EQ(acq.FrameRate(), 0.0);
  zynpp_recvstat_t err;
  zynpp_recvstat_t stat;
  err.fill(9);
  stat.fill(9);
  ASSERT_EQ(acq.GetRecvStatus(err, stat), 0);
  EXPECT_EQ(err, zynpp_recvstat_t{});
  EXPECT_EQ(stat, zynpp_recvstat_t{});
  zynpp_cfg_t cfg;
  cfg.nRecv = 3;
  ASSERT_EQ(acq.GetServiceConfig(&cfg), 0);
  EXPECT_EQ(cfg.nRecv, 0);
  EXPECT_EQ(cfg.nClientConnected, 0);
  EXPECT_EQ(cfg.nClient, 2);
  EXPECT_EQ(cfg.datumSize, 4);
  acq.Abort();  // nothing to abort: harmless
  EXPECT_STREQ(acq.StatusString(), "idle");

  // Continuous acquisition without queue or burst skips the counter reset.
  acq.cont = 1;
  EXPECT_EQ(acq.ResetCnt(), 0);
}

TEST(AcqCtrl, UserCommandLength) {
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  std::string reply;
  const std::string exact = "log " + std::string(1020, 'x');
  ASSERT_EQ(exact.size(), 1024u);
  EXPECT_EQ(acq.Cmd(exact.c_str(), reply), 0) << acq.ErrMsg();
  const std::string tooLong = exact + "x";
  EXPECT_NE(acq.Cmd(tooLong.c_str(), reply), 0);
  EXPECT_EQ(acq.ErrText(), "user command is too long (max 1024 characters)");
  EXPECT_NE(acq.Cmd("frobnicate", reply), 0);
  EXPECT_EQ(acq.ErrText(), "error forwarding user-command - unknown user command <frobnicate>");
  // The reply of "acqcmd" puts the module in front of the whole reason.
  EXPECT_EQ(zynbErrFrom("acquisition module 1 - ", acq),
            "acquisition module 1 - error forwarding user-command - unknown user command <frobnicate>");
  EXPECT_STREQ(acq.StatusString(), "ready") << "a refusal changes nothing";
  EXPECT_TRUE(sim.service.errors.empty());
}

// A refusal leaves process and status alone; an i/o error (a broken or
// stalled link) makes the proxy report error state 1 and go idle, with its
// descriptors out of the main loop and its process gone.
TEST(AcqCtrl, RefusalAndIoError) {
  struct Case {
    const char* what;
    std::string fault;
    int (*op)(zyndcsACQ&);
    std::string text;
    bool broken;
  };
  const std::vector<Case> cases = {
      {"start refused", "answer Start 5", [](zyndcsACQ& a) { return a.Start(0.0); }, "", false},
      {"pause broken", "answer Pause -1", [](zyndcsACQ& a) { return a.Pause(); },
       "unable to pause data acquisition - ", true},
      {"end stalled", "stall cmd 3000", [](zyndcsACQ& a) { return a.End(); },
       "unable to end data acquisition - ", true},
  };
  for (const Case& c : cases) {
    SimAcq sim;
    zyndcsACQ& acq = *sim.acq;
    ASSERT_EQ(sim.Launch(), 0) << c.what << ": " << acq.ErrMsg();
    if (c.what != std::string("start refused")) {
      ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
    }
    std::string reply;
    ASSERT_EQ(acq.Cmd(("fault " + c.fault).c_str(), reply), 0) << c.what << ": " << acq.ErrMsg();
    const int pid = acq.Pid();
    const int cmdFd = acq.FdCmd();
    const int errFd = acq.FdErr();
    const std::string before = acq.StatusString();
    {
      // A stalled reply counts as a broken link after this long.
      zyndcs_acqtest::EnvGuard timeout("ZYNPP_REPLY_TIMEOUT_MS", "300");
      EXPECT_NE(c.op(acq), 0) << c.what;
    }
    EXPECT_EQ(acq.ErrText().rfind(c.text, 0), 0u) << c.what << ": " << acq.ErrText();
    if (!c.broken) {
      EXPECT_EQ(acq.StatusString(), before) << c.what;
      EXPECT_EQ(acq.Pid(), pid) << c.what;
      EXPECT_TRUE(sim.service.errors.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(sim.service.errors.size(), 1u) << c.what;
    EXPECT_EQ(sim.service.errors[0].text, "i/o error");
    EXPECT_EQ(sim.service.errors[0].code, 1);
    EXPECT_EQ(sim.service.detached, (std::vector<int>{cmdFd, errFd})) << c.what;
    EXPECT_STREQ(acq.StatusString(), "idle") << c.what;
    EXPECT_EQ(acq.FdCmd(), -1);
    EXPECT_EQ(acq.FdErr(), -1);
    EXPECT_TRUE(SimAcq::ProcessGone(pid)) << c.what;
  }
}

TEST(AcqCtrl, ErrorStackRecords) {
  struct Case {
    const char* record;
    int code;       // reported state code, -1: only logged
  };
  const std::vector<Case> cases = {
      {"errstack -1 link down", 1},
      {"errstack -2 detector too warm", 2},
      {"errstack -3 fan", 3},
      {"errstack 7 odd", 0},
      {"errstack 0 just a note", -1},
  };
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  ASSERT_GE(acq.FdErr(), 0) << "zynppSim has an error stack";
  for (const Case& c : cases) {
    ASSERT_EQ(acq.Stop(), 0) << acq.ErrMsg();  // back to "ready"
    sim.service.errors.clear();
    std::string reply;
    ASSERT_EQ(acq.Cmd(c.record, reply), 0) << acq.ErrMsg();
    ASSERT_TRUE(SimAcq::Readable(acq.FdErr())) << c.record;
    EXPECT_EQ(acq.HandleFdErrEvt(), 0) << acq.ErrMsg();
    EXPECT_STREQ(acq.StatusString(), "failure") << "every record, a note too: " << c.record;
    if (c.code < 0) {
      EXPECT_TRUE(sim.service.errors.empty()) << c.record;
      continue;
    }
    ASSERT_EQ(sim.service.errors.size(), 1u) << c.record;
    EXPECT_EQ(sim.service.errors[0].code, c.code) << c.record;
    const std::string message = std::string(c.record).substr(std::string(c.record).find(' ', 9) + 1);
    EXPECT_EQ(sim.service.errors[0].text.rfind("[localhost]: ", 0), 0u) << sim.service.errors[0].text;
    EXPECT_NE(sim.service.errors[0].text.find(" - " + message), std::string::npos) << sim.service.errors[0].text;
  }
  // In the failure state: end is refused, stop brings the process back.
  EXPECT_NE(acq.End(), 0);
  EXPECT_EQ(acq.ErrText(), "acquisition process is in error state");
  EXPECT_NE(acq.Pause(), 0);
  EXPECT_EQ(acq.Stop(), 0) << acq.ErrMsg();
  EXPECT_STREQ(acq.StatusString(), "ready");

  // The error-stack link closing: the handler fails and lets it go.
  const int pid = acq.Pid();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(SimAcq::Readable(acq.FdErr()));
  EXPECT_NE(acq.HandleFdErrEvt(), 0);
  EXPECT_EQ(acq.ErrText(), "error stack connection has been closed");
  EXPECT_EQ(acq.FdErr(), -1);
}

// kill -9 of the process: the command link reads as closed, the proxy
// reports error state 1, its descriptors leave the main loop and nothing
// is left behind; nobody waits for the dead process.
TEST(AcqCtrl, KilledProcessIsNoticedAndCleanedUp) {
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
  const int pid = acq.Pid();
  const int cmdFd = acq.FdCmd();
  const int errFd = acq.FdErr();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(SimAcq::Readable(cmdFd));
  acq.HandleFdCmdEvt();

  ASSERT_EQ(sim.service.errors.size(), 1u);
  EXPECT_EQ(sim.service.errors[0].text, "acquisition process on <localhost> has closed connection");
  EXPECT_EQ(sim.service.errors[0].code, 1);
  EXPECT_EQ(sim.service.errors[0].ioError, 1);
  EXPECT_EQ(sim.service.detached, (std::vector<int>{cmdFd, errFd}));
  EXPECT_STREQ(acq.StatusString(), "idle");
  EXPECT_EQ(acq.FdCmd(), -1);
  EXPECT_EQ(acq.FdErr(), -1);
  EXPECT_EQ(acq.Pid(), 0);
  EXPECT_TRUE(SimAcq::ProcessGone(pid)) << "collected, no zombie left";

  // Launched again, it runs as before.
  ASSERT_EQ(acq.Exec(), 0) << acq.ErrMsg();
  EXPECT_STREQ(acq.StatusString(), "ready");
}

// A process that closes its command link and ends: without a server to
// react, the proxy takes itself down and collects the process.
TEST(AcqCtrl, ClosedLinkWithoutServer) {
  SimAcq sim(false);
  zyndcsACQ& acq = *sim.acq;
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  const int pid = acq.Pid();
  std::string reply;
  ASSERT_EQ(acq.Cmd("fault close cmd", reply), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.Cmd("status", reply), 0) << acq.ErrMsg();  // the link closes after this reply
  ASSERT_TRUE(SimAcq::Readable(acq.FdCmd()));
  acq.HandleFdCmdEvt();
  EXPECT_STREQ(acq.StatusString(), "idle");
  EXPECT_EQ(acq.FdCmd(), -1);
  EXPECT_EQ(acq.FdErr(), -1);
  EXPECT_TRUE(SimAcq::ProcessGone(pid));
}

TEST(AcqCtrl, SimulatedStartTimingAndHeldStart) {
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  acq.Sim(1);
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  sim.list.Add("DET.SEQ1.DIT", 0.5);
  sim.list.Add("DET.NDSAMPLES", 4);
  ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.SimTime(), 125) << "DIT 0.5 s over 4 samples";
  EXPECT_STREQ(acq.StatusString(), "running");
  EXPECT_EQ(acq.simHeld, 0);

  // Stepped exposures hold the start back until the state machine resumes.
  ASSERT_EQ(acq.Stop(), 0) << acq.ErrMsg();
  acq.Exposure()->mode = 2;
  ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
  EXPECT_STREQ(acq.StatusString(), "running");
  EXPECT_EQ(acq.simHeld, 1);
  zynpp_recvstat_t err{};
  zynpp_recvstat_t stat{};
  ASSERT_EQ(acq.GetRecvStatus(err, stat), 0);
  EXPECT_EQ(stat[0] & 0x2, 0) << "held back: the process does not run yet";
  ASSERT_EQ(acq.ResumeSim(), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.simHeld, 0);
  ASSERT_EQ(acq.ResumeSim(), 0) << "a second resume does nothing";
  ASSERT_EQ(acq.GetRecvStatus(err, stat), 0);
  EXPECT_EQ(stat[0] & 0x2, 0x2) << "now really running";
}

}  // namespace

// ---- inside the server ----

namespace {

bool SegmentExists(int shmId) {
  shmid_ds info{};
  return shmId >= 0 && shmctl(shmId, IPC_STAT, &info) == 0;
}

// The server launches the process going online, attaches both descriptors
// and publishes the display record; kill -9 of the process puts the proxy
// in its error state, detaches the descriptors and sets sub-state error;
// going online again brings it back; the display table is gone with the
// server.
TEST(AcqServer, KilledProcessWhileOnline) {
  int shmId = -1;
  {
    zyndcs_test::ServerEnv env;
    zyndcs_test::TempDir dir;
    const std::string cfg = (dir.Path() / "acq.cfg").string();
    std::ofstream(cfg) << "DET.RTD.DB T\nDET.ACQ1.HOST localhost\nDET.ACQ1.PROC " << zyndcs_acqtest::SimProgram()
                       << "\n";
    zyndcs_test::RecordingServer srv;
    ASSERT_TRUE(zyndcs_test::StartServer(srv, {"-cfg", cfg}));
    zyndcs_test::CmdResult r = zyndcs_test::RunLine(srv, "online");
    ASSERT_EQ(r.result, 0) << r.reply;
    zyndcsACQ* acq = srv.Acq(0);
    ASSERT_NE(acq, nullptr);
    ASSERT_STREQ(acq->StatusString(), "ready") << acq->ErrMsg();
    const int pid = acq->Pid();
    const int cmdFd = acq->FdCmd();
    const int errFd = acq->FdErr();
    EXPECT_TRUE(srv.FdAttached(cmdFd));
    EXPECT_TRUE(srv.FdAttached(errFd));

    ASSERT_NE(srv.RtdDb(), nullptr);
    shmId = srv.RtdDb()->ShmId();
    zyndcs_rtdacq_t record{};
    ASSERT_EQ(srv.RtdDb()->Get(0, record), 0);
    EXPECT_EQ(std::string(record.host), "localhost");
    EXPECT_EQ(record.dataPort, acq->dataPort);

    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(SimAcq::Readable(cmdFd));
    srv.FdCB(cmdFd);
    EXPECT_STREQ(acq->StatusString(), "idle");
    EXPECT_FALSE(srv.FdAttached(cmdFd));
    EXPECT_FALSE(srv.FdAttached(errFd));
    EXPECT_EQ(srv.SubStateName(), "error");
    EXPECT_TRUE(SimAcq::ProcessGone(pid));
    // The alarm names the program (time-stamped in the server's record).
    EXPECT_NE(srv.LastErr().find(": error state <" + zyndcs_acqtest::SimProgram() +
                                 "> - acquisition process on <localhost> has closed connection"),
              std::string::npos)
        << srv.LastErr();

    r = zyndcs_test::RunLine(srv, "online");
    ASSERT_EQ(r.result, 0) << r.reply;
    EXPECT_STREQ(acq->StatusString(), "ready");
    EXPECT_TRUE(srv.FdAttached(acq->FdCmd()));
    EXPECT_TRUE(SegmentExists(shmId));
  }
  EXPECT_FALSE(SegmentExists(shmId)) << "the display table leaves with the server";
}

}  // namespace
