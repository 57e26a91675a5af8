// The acquisition modules in the setup transaction: values the processes
// read only at their start stop the sequencers first, a new host is checked
// before it reaches the module's configuration, and the hardware windows
// follow the window of the feeding sequencer (their part of the mosaic),
// a window named for the module itself, or go alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyndcsSrvActTestKit.h"

namespace srvact {
namespace {

// ---- restart marks, on sequencer doubles

class SetupRestart : public ActFixture {
 protected:
  void SetUp() override {
    Ifc* dev = Device();
    for (int k = 0; k < 2; ++k) seqs.push_back(AddSeq(dev));
    srv.ParamList()->Add("DET.NAVRG", "4");
  }
  int Stops(int k) const {
    int n = 0;
    for (const std::string& call : calls.Of("seq" + std::to_string(k))) n += call.rfind("Stop", 0) == 0 ? 1 : 0;
    return n;
  }
  std::vector<Seq*> seqs;
};

TEST_F(SetupRestart, NewValueStopsEverySequencerAndStaysForTheParameters) {
  struct Case {
    const char* key;
    const char* value;
    bool stops;
  };
  const Case cases[] = {
      {"DET.NAVRG", "4", false},      // the value in force
      {"DET.NAVRG", "8", true},       // differs
      {"DET.FRAM.PRC", "T", false},   // no run-time value to differ from
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    calls.all.clear();
    srv.ParamList()->Set("DET.NAVRG", "4");
    for (Seq* s : seqs) ASSERT_EQ(s->Start(), 0);
    zynbPARAM_LIST list;
    list.Add(c.key, c.value);
    ASSERT_EQ(srv.SetupList(&list), 0) << Text();
    EXPECT_NE(list.Get(c.key), nullptr) << "the keyword stays";
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(Stops(k) > 0, c.stops) << "seq" << k;
  }
}

TEST_F(SetupRestart, RefusedStopFailsTheTransaction) {
  for (Seq* s : seqs) ASSERT_EQ(s->Start(), 0);
  seqs[1]->fail["Stop"] = "stop refused";
  zynbPARAM_LIST list;
  list.Add("DET.NAVRG", "2");
  list.Add("DET.SEQ.WIN.NX", "64");
  EXPECT_EQ(srv.SetupList(&list), -1);
  EXPECT_NE(Text().find("stop refused"), std::string::npos) << Text();
  EXPECT_EQ(calls.Count("seq1 Window 1 1 64 0 0"), 0) << "nothing after the stop is applied";
}

// ---- a started server with two acquisition modules on one sequencer

class SetupAcq : public SimSystem {
 protected:
  void SetUp() override {
    Start("DET.ACQ1.HOST localhost\nDET.ACQ2.HOST localhost\n");
    ASSERT_EQ(srv.NumAcq(), 2);
  }
  int Apply(const std::string& text) { return srv.SetupList(text.c_str()); }
  // x, y, nx, ny of module i (0-based).
  std::vector<int> Win(int i) {
    const zyndcsACQ* acq = srv.Acq(i);
    return {acq->winStartX, acq->winStartY, acq->winNx, acq->winNy};
  }
  // Two chips side by side, one per module.
  void Mosaic() {
    const std::string path = (dir.Path() / "mosaic.cfg").string();
    std::ofstream(path) << "DET.CHIPS 2\nDET.CHIP1.X 1\nDET.CHIP1.Y 1\nDET.CHIP1.ACQIDX 1\n"
                           "DET.CHIP2.X 2\nDET.CHIP2.Y 1\nDET.CHIP2.ACQIDX 2\n"
                           "DET.READ1.NAME one\nDET.READ1.SEQ1 readout.bseq\nDET.READ.DEFAULT 1\n";
    ASSERT_EQ(srv.DetCfg(path.c_str()), 0) << srv.ErrMsg();
  }
};

TEST_F(SetupAcq, HostIsCheckedBeforeTheConfigurationTakesIt) {
  struct Case {
    std::string host;
    int result;
    std::string reply;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"ccd-lcu.example.org", 0, ""},
      {"localhost", 0, ""},
      {"a;touch /tmp/x", -1,
       "failed to set DET.ACQ2.HOST - invalid host name - only letters, digits, '.' and '-' are allowed"},
      {"$(id)", -1, "failed to set DET.ACQ2.HOST - invalid host name - only letters, digits, '.' and '-' are allowed"},
      {"h,9999", -1, "failed to set DET.ACQ2.HOST - invalid host name - only letters, digits, '.' and '-' are allowed"},
      {std::string(64, 'h'), -1, "failed to set DET.ACQ2.HOST - host name is too long (64 characters, max. 63)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string before = srv.Acq(1)->host;
    EXPECT_EQ(srv.SetupParam("DET.ACQ2.HOST", c.host.c_str()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(srv.Acq(1)->host, c.host);
      EXPECT_EQ(srv.SysCfg().acq[1].host, c.host);
      EXPECT_EQ(srv.Acq(1)->Status(), zyndcsACQ::kIdle) << "not launched: nothing starts";
    } else {
      EXPECT_EQ(srv.ErrMsg(), c.reply);
      EXPECT_EQ(srv.Acq(1)->host, before);
    }
  }
  EXPECT_EQ(srv.Acq(0)->host, "localhost") << "the other module keeps its host";
  EXPECT_EQ(srv.SetupParam("DET.ACQ3.HOST", "localhost"), -1) << "no third module";
}

TEST_F(SetupAcq, ModulesFollowTheirSequencersWindowUnlessTheyNameTheirOwn) {
  ASSERT_EQ(Apply("DET.SEQ1.WIN.STRX 11 DET.SEQ1.WIN.NX 200 DET.SEQ1.WIN.NY 100"), 0) << srv.ErrMsg();
  EXPECT_EQ(Win(0), (std::vector<int>{11, 1, 200, 100}));
  EXPECT_EQ(Win(1), (std::vector<int>{11, 1, 200, 100}));

  // The module's own fields win over the sequencer's.
  ASSERT_EQ(Apply("DET.SEQ1.WIN.NX 300 DET.ACQ2.WIN.NX 50 DET.ACQ2.WIN.STRY 7"), 0) << srv.ErrMsg();
  EXPECT_EQ(Win(0), (std::vector<int>{11, 1, 300, 100}));
  EXPECT_EQ(Win(1), (std::vector<int>{11, 7, 50, 100}));

  // A direction the loaded program fixes is left alone.
  srv.Acq(0)->winFromSetupX = 0;
  ASSERT_EQ(Apply("DET.SEQ1.WIN.STRX 21 DET.SEQ1.WIN.NX 40"), 0) << srv.ErrMsg();
  EXPECT_EQ(Win(0), (std::vector<int>{11, 1, 300, 100}));
  EXPECT_EQ(Win(1), (std::vector<int>{21, 7, 40, 100}));
}

TEST_F(SetupAcq, ModulesOnOneSequencerSplitItsWindowByTheirChipColumns) {
  Mosaic();
  ASSERT_EQ(Apply("DET.SEQ1.WIN.STRX 5 DET.SEQ1.WIN.NX 200 DET.SEQ1.WIN.NY 50"), 0) << srv.ErrMsg();
  EXPECT_EQ(Win(0), (std::vector<int>{5, 1, 100, 50}));
  EXPECT_EQ(Win(1), (std::vector<int>{105, 1, 100, 50}));
}

TEST_F(SetupAcq, WindowThatAProgramOrTheBinningMovedReachesTheModules) {
  // A program load changed the sequencer's width (its change marks say so).
  zyndcs_win_t moved = srv.SeqFn(0)->Win();
  moved.strx = 3;
  moved.nx = 120;
  moved.strxGiven = moved.nxGiven = 1;
  srv.SeqFn(0)->Win(moved);
  ASSERT_EQ(Apply("DET.ACQ1.CONT T DET.ACQ2.CONT T"), 0) << srv.ErrMsg();
  EXPECT_EQ(Win(0)[0], 3);
  EXPECT_EQ(Win(0)[2], 120);
  EXPECT_EQ(Win(1)[2], 120);
  EXPECT_EQ(srv.SeqFn(0)->Win().nxGiven, 0) << "the marks are cleared";

  // A new binning divides the sequencer's width.
  srv.ParamList()->Add("DET.BINX", "1");
  ASSERT_EQ(Apply("DET.BINX 2"), 0) << srv.ErrMsg();
  EXPECT_EQ(Win(0)[2], 60);
  EXPECT_EQ(Win(1)[2], 60);
}

TEST_F(SetupAcq, ModuleWindowWithoutItsSequencersGoesAlone) {
  ASSERT_EQ(Apply("DET.ACQ.WIN.NX 64 DET.ACQ.WIN.NY 32"), 0) << srv.ErrMsg();
  EXPECT_EQ(Win(0), (std::vector<int>{1, 1, 64, 32}));
  EXPECT_EQ(Win(1), (std::vector<int>{1, 1, 64, 32}));

  // Fields not named stay; a size of 0 is the full extent of its own
  // direction only, so that a saved window loads back as it was.
  ASSERT_EQ(Apply("DET.ACQ1.WIN.STRX 9 DET.ACQ2.WIN.STRY 4 DET.ACQ2.WIN.NY 0"), 0) << srv.ErrMsg();
  EXPECT_EQ(Win(0), (std::vector<int>{9, 1, 64, 32}));
  EXPECT_EQ(Win(1), (std::vector<int>{1, 1, 64, 0}));

  // Out-of-range values are clamped, a value that is no number refused.
  ASSERT_EQ(Apply("DET.ACQ1.WIN.STRX -4 DET.ACQ1.WIN.NX -9"), 0) << srv.ErrMsg();
  EXPECT_EQ(Win(0), (std::vector<int>{1, 1, 0, 32}));
  EXPECT_EQ(Apply("DET.ACQ1.WIN.NX ten DET.ACQ2.WIN.NX 5"), -1);
  EXPECT_EQ(Win(1), (std::vector<int>{1, 1, 64, 0})) << "nothing applied";
  EXPECT_EQ(Apply("DET.ACQ3.WIN.NX 5 DET.ACQ1.CONT T"), -1) << "no third module";
}

TEST_F(SetupAcq, RelaunchRequestOfAModuleWithoutProcessWaitsForItsLaunch) {
  srv.Acq(1)->restartNeeded = 1;
  ASSERT_EQ(Apply("DET.ACQ1.CONT T DET.ACQ2.CONT T"), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.Acq(1)->Status(), zyndcsACQ::kIdle);
  EXPECT_EQ(srv.Acq(1)->restartNeeded, 1);
}

// ---- launched processes (the simulated acquisition process)

class SetupAcqOnline : public testing::Test {
 protected:
  void SetUp() override {
    const std::string path = (dir.Path() / "acq.cfg").string();
    std::ofstream(path) << "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n"
                           "DET.ACQ2.HOST localhost\nDET.ACQ2.PROC zynppSim\n";
    ASSERT_TRUE(zyndcs_test::StartServer(srv, {"-v", "1", "-cfg", path}));
    ASSERT_EQ(zyndcs_test::RunLine(srv, "online").reply, "OK");
    for (int i = 0; i < 2; ++i) ASSERT_NE(srv.Acq(i)->Status(), zyndcsACQ::kIdle) << srv.Acq(i)->ErrMsg();
  }
  bool Said(const std::string& text) const {
    return std::find(srv.verboseTexts.begin(), srv.verboseTexts.end(), text) != srv.verboseTexts.end();
  }

  zyndcs_test::ServerEnv env;
  zyndcs_test::TempDir dir;
  zyndcs_test::RecordingServer srv;
};

TEST_F(SetupAcqOnline, ModuleAskingForARelaunchIsLaunchedAgain) {
  const int pid1 = srv.Acq(0)->Pid();
  const int pid2 = srv.Acq(1)->Pid();
  srv.Acq(1)->restartNeeded = 1;
  ASSERT_EQ(srv.SetupList("DET.ACQ.CONT T DET.ACQ.FLUSH F"), 0) << srv.ErrMsg();
  EXPECT_TRUE(Said("zyndcsSRV: relaunch acquistion process 2\n"));
  EXPECT_FALSE(Said("zyndcsSRV: relaunch acquistion process 1\n"));
  EXPECT_EQ(srv.Acq(0)->Pid(), pid1);
  EXPECT_NE(srv.Acq(1)->Pid(), pid2);
  EXPECT_EQ(srv.Acq(1)->restartNeeded, 0);
  EXPECT_NE(srv.Acq(1)->Status(), zyndcsACQ::kIdle);
  EXPECT_GE(srv.Acq(1)->FdCmd(), 0);
}

TEST_F(SetupAcqOnline, NewHostRelaunchesTheProcessOnIt) {
  const int pid1 = srv.Acq(0)->Pid();
  ASSERT_EQ(srv.SetupParam("DET.ACQ1.HOST", "localhost.localdomain"), 0) << srv.ErrMsg();
  EXPECT_NE(srv.Acq(0)->Pid(), pid1);
  EXPECT_EQ(srv.Acq(0)->host, "localhost.localdomain");
  EXPECT_NE(srv.Acq(0)->Status(), zyndcsACQ::kIdle);

  // A refused host changes nothing.
  const int pid = srv.Acq(0)->Pid();
  EXPECT_EQ(srv.SetupParam("DET.ACQ1.HOST", "a b"), -1);
  EXPECT_EQ(srv.Acq(0)->Pid(), pid);
  EXPECT_EQ(srv.Acq(0)->host, "localhost.localdomain");
}

}  // namespace
}  // namespace srvact
