// The storage settings of the acquisition modules through the server's
// SETUP keywords: the file buffering (DET.ACQi.STREAMING) and the local
// data path of the process (DET.ACQi.LPATH), for every module or one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

// Runs each test against a server configured with two acquisition modules, so a keyword for all
// modules (ACQ) can be told from one for a single module; keywords count modules from 1, Acq()
// from 0, so ACQ2 is Acq(1).
class AcqStoreSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = (dir_.Path() / "acq.cfg").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server reads it.
    std::ofstream(path) << "DET.ACQ1.HOST localhost\nDET.ACQ2.HOST localhost\n";
    ASSERT_TRUE(StartServer(srv_, {"-cfg", path}));
    ASSERT_EQ(srv_.NumAcq(), 2);
  }

  // Members are destroyed in reverse order: the server goes before its directory and environment.
  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
};

TEST_F(AcqStoreSetup, StreamingForAllModulesOrOne) {
  EXPECT_EQ(srv_.SetupParam("DET.ACQ.STREAMING", "5000"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.Acq(0)->streamSize, 5000);
  EXPECT_EQ(srv_.Acq(1)->streamSize, 5000);
  // A positive size selects mode -4; size 0 below gives mode 0.
  EXPECT_EQ(srv_.Acq(1)->streamMode, -4);

  EXPECT_EQ(srv_.SetupParam("DET.ACQ2.STREAMING", "0"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.Acq(0)->streamSize, 5000);
  EXPECT_EQ(srv_.Acq(1)->streamSize, 0);
  EXPECT_EQ(srv_.Acq(1)->streamMode, 0);

  // A refused text leaves the earlier size in place.
  EXPECT_NE(srv_.SetupParam("DET.ACQ1.STREAMING", "big"), 0);
  EXPECT_EQ(srv_.Acq(0)->streamSize, 5000);
}

TEST_F(AcqStoreSetup, LocalDataPathOfIdleModules) {
  EXPECT_EQ(srv_.SetupParam("DET.ACQ.LPATH", "/data/local"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.Acq(0)->localPath, "/data/local");
  EXPECT_EQ(srv_.Acq(1)->localPath, "/data/local");
  // "Default" is not stored as a path: it empties module 1's and leaves module 2's.
  EXPECT_EQ(srv_.SetupParam("DET.ACQ1.LPATH", "Default"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.Acq(0)->localPath, "");
  EXPECT_EQ(srv_.Acq(1)->localPath, "/data/local");
}

}  // namespace
