// The transfer of an acquisition module switched off (DET.ACQ.TRANSFER F)
// while its exposure runs: the module's receiver ends with that exposure,
// and the exposure's end says so with the files it wrote - in its status
// text (DET.EXP.STATUS, the answer of "wait") and as the last error -
// never a bare success. The switch lands at the one point where the
// receiver has looked at it for the last time in the exposure: held right
// before it frees the module (its test seam), not by timing. A transfer
// that stays on, or was off before the start, ends as plain "success".
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsFrameStallKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::FrameStall;
using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

constexpr int kTransferOffFrames = 3;

class ExpTransferOff : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Valid());
    const std::string cfg = (dir_.Path() / "acq.cfg").string();
    std::ofstream(cfg) << "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n"
                       << "DET.FRAM1.NAME DIT\nDET.FRAM1.ACQ 1\nDET.FRAM1.STORE T\n"
                       << "DET.FRAM1.BREAK " << kTransferOffFrames << "\n";
    ASSERT_TRUE(StartServer(srv_, {"-cfg", cfg}));
    ASSERT_EQ(RunLine(srv_, "online").reply, "OK");
    ASSERT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kReady) << srv_.Acq(0)->ErrMsg();
    ASSERT_EQ(srv_.SetupParam("DET.ACQ.SIMTIME", "0"), 0) << srv_.ErrMsg();
    srv_.Exposure().fileName = (dir_.Path() / "img").string();
  }
  void TearDown() override {
    stall_.Release();
    srv_.ExpAbort(0);
    RunLine(srv_, "off");
  }

  // Handles the exposure's events as the main loop would, until it has ended.
  void UntilEnded() {
    zyndcsEXP& e = srv_.Exposure();
    const auto until = std::chrono::steady_clock::now() + FrameStall::kPatience;
    while (zyndcsExpActive(e.status) && std::chrono::steady_clock::now() < until) {
      pollfd ready{e.readFd, POLLIN, 0};
      if (::poll(&ready, 1, 100) == 1) {
        ASSERT_EQ(srv_.HandleExpEvt(), 0) << srv_.ErrMsg();
      }
    }
    ASSERT_FALSE(zyndcsExpActive(e.status)) << "the exposure did not end";
  }

  void RemoveFiles() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      if (entry.path().extension() == ".fits") std::filesystem::remove(entry.path());
  }
  int FilesWritten() const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      if (entry.path().extension() == ".fits") ++n;
    return n;
  }

  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
  FrameStall stall_;
};

TEST_F(ExpTransferOff, AnExposureWhoseTransferWasSwitchedOffNamesTheFilesItWrote) {
  struct Case {
    const char* what;
    const char* atStart;  // DET.ACQ.TRANSFER when the exposure starts
    bool offAtTheEnd;     // switched off while the receiver ends the exposure
  };
  const Case cases[] = {
      {"switched off as the exposure ends", "T", true},
      {"left on", "T", false},
      {"off before the start", "F", false},
  };
  const std::string off = "transfer switched off before the exposure ended - 3 files written";
  zyndcsACQ& acq = *srv_.Acq(0);
  acq.beforeExposureEnd = [this] { stall_.Pass(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveFiles();
    ASSERT_EQ(RunLine(srv_, std::string("setup DET.ACQ.TRANSFER ") + c.atStart).reply, "OK");
    const std::string lastErr = RunLine(srv_, "lasterr").reply;
    stall_.Arm(c.offAtTheEnd ? 1 : 0);
    ASSERT_EQ(srv_.ExpStart(0, 0.0), 0) << srv_.ErrMsg();
    if (c.offAtTheEnd) {
      ASSERT_TRUE(stall_.WaitHeld());
      ASSERT_EQ(RunLine(srv_, "setup DET.ACQ.TRANSFER F").reply, "OK");
      stall_.Release();
    }
    ASSERT_NO_FATAL_FAILURE(UntilEnded());

    EXPECT_EQ(srv_.Exposure().status, ZYNDCS_EXP_COMPLETED);
    EXPECT_EQ(FilesWritten(), kTransferOffFrames);
    const std::string status = c.offAtTheEnd ? "success - " + off : "success";
    EXPECT_EQ(RunLine(srv_, "status DET.EXP.STATUS").reply, "DET.EXP.STATUS \"" + status + "\"");
    EXPECT_EQ(RunLine(srv_, "wait").reply, status);
    if (c.offAtTheEnd) {
      const std::string now = RunLine(srv_, "lasterr").reply;
      EXPECT_NE(now.find(off), std::string::npos) << now;
      EXPECT_EQ(acq.Transferring(), 0) << "the receiver ends with the exposure";
    } else {
      EXPECT_EQ(RunLine(srv_, "lasterr").reply, lastErr);
    }
  }
}

}  // namespace
