// DET.ACQi.GUIDING through the server's setup transaction, with the
// simulated acquisition process: before "online" only the wish is kept and
// the launch starts the background receiver; F stops it and T starts it
// again; a bad value and a start that fails answer with their texts and keep
// the server running; "off" takes the receiver down with the process.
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

constexpr const char* kOneSimModule = "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n";

class AcqRecvBgSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path sim = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zynppSim";
    if (!std::filesystem::exists(sim)) GTEST_SKIP() << "zynppSim is not built";
    const std::string path = (dir_.Path() / "acq.cfg").string();
    std::ofstream(path) << kOneSimModule;
    ASSERT_TRUE(StartServer(srv_, {"-cfg", path}));
  }

  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
};

TEST_F(AcqRecvBgSetup, GuidingKeywordStartsAndStopsTheBackgroundReceiver) {
  zyndcsACQ& acq = *srv_.Acq(0);
  ASSERT_EQ(srv_.SetupParam("DET.ACQ1.GUIDING", "T"), 0) << srv_.ErrMsg();
  EXPECT_EQ(acq.guiding, 1);
  EXPECT_EQ(acq.bgThread, nullptr);

  ASSERT_EQ(RunLine(srv_, "online").reply, "OK");
  ASSERT_EQ(acq.Status(), zyndcsACQ::kReady) << acq.ErrMsg();
  EXPECT_EQ(acq.RecvBgOn_(), 1);

  ASSERT_EQ(srv_.SetupParam("DET.ACQ1.GUIDING", "F"), 0) << srv_.ErrMsg();
  EXPECT_EQ(acq.guiding, 0);
  EXPECT_EQ(acq.bgThread, nullptr);
  ASSERT_EQ(srv_.SetupParam("DET.ACQ.GUIDING", "T"), 0) << srv_.ErrMsg();
  EXPECT_EQ(acq.RecvBgOn_(), 1);

  EXPECT_EQ(srv_.SetupParam("DET.ACQ1.GUIDING", "maybe"), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "failed to set DET.ACQ1.GUIDING - invalid parameter value");
  EXPECT_EQ(acq.RecvBgOn_(), 1);

  EXPECT_EQ(RunLine(srv_, "off").reply, "OK");
  EXPECT_EQ(acq.bgThread, nullptr);
  EXPECT_EQ(acq.RecvBgOn_(), 0);
}

TEST_F(AcqRecvBgSetup, AFailedStartAnswersWithTheModulesText) {
  zyndcsACQ& acq = *srv_.Acq(0);
  ASSERT_EQ(RunLine(srv_, "online").reply, "OK");
  ASSERT_EQ(acq.Status(), zyndcsACQ::kReady) << acq.ErrMsg();
  acq.data.Close();
  EXPECT_EQ(srv_.SetupParam("DET.ACQ1.GUIDING", "T"), -1);
  EXPECT_STREQ(srv_.ErrMsg(),
               "failed to set DET.ACQ1.GUIDING - acquisition module 1 - data connection not established");
  EXPECT_EQ(acq.guiding, 0);
  EXPECT_EQ(acq.bgThread, nullptr);
  EXPECT_EQ(RunLine(srv_, "off").reply, "OK");
}

}  // namespace
