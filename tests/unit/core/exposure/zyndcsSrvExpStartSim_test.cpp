// Exposure start, end, abort, pause and continue on two acquisition modules
// running the simulated acquisition process (zynppSim). A start that fails
// on the second module must leave nothing active: the first module is
// stopped again and can take the next exposure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

constexpr const char* kTwoSimModules =
    "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n"
    "DET.ACQ2.HOST localhost\nDET.ACQ2.PROC zynppSim\n";

class ExpStartSim : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Valid());
    const std::string cfg = (dir_.Path() / "acq.cfg").string();
    std::ofstream(cfg) << kTwoSimModules;
    ASSERT_TRUE(StartServer(srv_, {"-cfg", cfg}));
    ASSERT_EQ(RunLine(srv_, "online").reply, "OK");
    ASSERT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kReady) << srv_.Acq(0)->ErrMsg();
    ASSERT_EQ(srv_.Acq(1)->Status(), zyndcsACQ::kReady) << srv_.Acq(1)->ErrMsg();
    // Few frames: nobody reads the modules' events here, and their channel
    // must not fill up.
    ASSERT_EQ(srv_.SetupParam("DET.ACQ.SIMTIME", "500"), 0) << srv_.ErrMsg();
    // Files of these exposures go to the test's directory; no frame
    // selection is asked for (the exposures are ended by the tests).
    Exp().fileName = (dir_.Path() / "img").string();
    Exp().checkFrames = 0;
  }
  void TearDown() override {
    srv_.ExpAbort(0);
    RunLine(srv_, "off");
  }

  zyndcsEXP& Exp() { return srv_.Exposure(); }
  // Makes frames of type DIT stay with the process on module n (from 0),
  // which asks the start for an exposure file list.
  void KeepFramesLocal(int n) {
    zyndcs_framedef_t* dit = srv_.Acq(n)->Frame("DIT");
    ASSERT_NE(dit, nullptr);
    dit->enabled = 1;
    dit->gen = 1;
    dit->store = 1;
    dit->local = 1;
  }
  // The exposure lists in the data directory ("img.lst", then versions of
  // it: a list never replaces an older one).
  int ListFiles() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("img", 0) == 0 && name.size() >= 4 && name.compare(name.size() - 4, 4, ".lst") == 0) ++n;
    }
    return n;
  }

  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
};

TEST_F(ExpStartSim, StartRunsBothModulesAndTheCommandsActOnThem) {
  ASSERT_EQ(srv_.ExpStart(0, 0.0), 0) << srv_.ErrMsg();
  EXPECT_EQ(Exp().runMask, 0x3u);
  EXPECT_EQ(Exp().status, ZYNDCS_EXP_INTEGRATING);
  EXPECT_EQ(Exp().expName, Exp().fileName);
  EXPECT_EQ(srv_.Acq(0)->ExpActive(), 1);
  EXPECT_EQ(srv_.Acq(1)->ExpActive(), 1);
  EXPECT_EQ(srv_.Acq(0)->multiAcq, 1);
  EXPECT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kRunning);

  // A second start on a module still in its exposure is refused.
  Exp().secure = 0;
  EXPECT_EQ(srv_.ExpStart(0x2, 0.0), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "an exposure is already active on acquisition module 2");

  ASSERT_EQ(srv_.ExpPause(0), 0) << srv_.ErrMsg();
  EXPECT_EQ(Exp().status, ZYNDCS_EXP_PAUSED);
  EXPECT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kPaused);
  EXPECT_EQ(srv_.Acq(1)->Status(), zyndcsACQ::kPaused);
  ASSERT_EQ(srv_.ExpCont(0), 0) << srv_.ErrMsg();
  EXPECT_EQ(Exp().status, ZYNDCS_EXP_INTEGRATING);
  EXPECT_EQ(srv_.Acq(1)->Status(), zyndcsACQ::kRunning);

  EXPECT_EQ(srv_.ExpEnd(0), 0) << srv_.ErrMsg();
  EXPECT_EQ(Exp().ended, 1);
}

TEST_F(ExpStartSim, StartNamesTheExposureAndItsFileListBySequenceNumber) {
  KeepFramesLocal(0);
  Exp().naming = 2;
  Exp().seqNo = 0;
  ASSERT_EQ(srv_.ExpStart(0, 0.0), 0) << srv_.ErrMsg();
  EXPECT_EQ(Exp().expName, Exp().fileName + "0001");
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "img0001.lst"));
  EXPECT_EQ(srv_.Acq(0)->ExpSeqNo(), 1);
}

// The step that fails on module 2, injected into its process.
struct FailCase {
  const char* step;
  const char* fault;  // "fault" instruction for the process of module 2
};

TEST_F(ExpStartSim, FailureOnTheSecondModuleLeavesNothingActive) {
  const FailCase cases[] = {
      {"module exposure start", "answer GetConfig 402"},
      {"new setup", "answer ParamSync 402"},
      {"process start", "answer Start 402"},
  };
  KeepFramesLocal(0);
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.step);
    // Processes that acquire already are not started again: stop them, so
    // that each step of the start talks to them.
    ASSERT_EQ(RunLine(srv_, "acq stop").reply, "OK");
    // Straight to the proxy: the "acqcmd" command would refresh the derived
    // data afterwards, whose frame-definition query takes the fault first.
    std::string answer;
    ASSERT_EQ(srv_.Acq(1)->Cmd((std::string("fault ") + c.fault).c_str(), answer), srv_.Acq(1)->Success())
        << answer;

    const int lists = ListFiles();
    EXPECT_EQ(srv_.ExpStart(0, 0.0), -1);
    EXPECT_EQ(std::string(srv_.ErrMsg()).rfind("acquisition module 2 error - ", 0), 0u) << srv_.ErrMsg();
    EXPECT_EQ(srv_.Acq(0)->ExpActive(), 0) << "module 1 still takes part in a failed exposure";
    EXPECT_EQ(srv_.Acq(1)->ExpActive(), 0);
    EXPECT_EQ(Exp().runMask, 0u);
    EXPECT_FALSE(zyndcsExpActive(Exp().status));
    EXPECT_EQ(ListFiles(), lists) << "the list of a failed start is removed";

    // Nothing is left over: the next exposure starts on both modules.
    ASSERT_EQ(srv_.ExpStart(0, 0.0), 0) << srv_.ErrMsg();
    EXPECT_EQ(Exp().runMask, 0x3u);
    EXPECT_EQ(ListFiles(), lists + 1);
    // Abort reaches the modules; the record's status comes with their
    // events, which no main loop reads here.
    EXPECT_EQ(srv_.ExpAbort(0), 0);
    EXPECT_EQ(srv_.Acq(0)->ExpActive(), 0);
    EXPECT_EQ(srv_.Acq(1)->ExpActive(), 0);
    Exp().status = ZYNDCS_EXP_ABORTED;
  }
}

}  // namespace
