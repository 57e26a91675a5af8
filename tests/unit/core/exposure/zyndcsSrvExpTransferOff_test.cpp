// The transfer of an acquisition module switched off (DET.ACQ.TRANSFER F)
// while its exposure runs: the module's receiver goes on to the exposure's
// end and ends with it. An exposure that still stored every frame its setup
// asked for wrote every file it was to write and ends a plain "success";
// only one with files missing (ended early by "end") says so, with the
// files it wrote - in its status text (DET.EXP.STATUS, the answer of
// "wait") and as the last error. The switch lands at fixed points of the
// receiver's way, held there by a test seam, not by timing: inside the
// frame handler on a given frame, and right before the receiver frees the
// module at the exposure's end (its last look at the switch). A transfer
// that stays on, or was off before the start, ends as plain "success" even
// when "end" cut the exposure short.
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcs_finfo_t.h"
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

// The server with a frame handler that holds the receiver thread on one
// frame of the exposure until the test lets it go.
class FrameHoldServer : public RecordingServer {
 public:
  int FrameHandlerCB(void* frame, zyndcs_finfo_t* finfo, std::string& errText) override {
    if (finfo != nullptr && finfo->setupMatch != 0) frameStall.Pass();
    return RecordingServer::FrameHandlerCB(frame, finfo, errText);
  }
  FrameStall frameStall;
};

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
    srv_.frameStall.Release();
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
  FrameHoldServer srv_;
  FrameStall stall_;  // right before the receiver frees the module
};

TEST_F(ExpTransferOff, AnExposureWhoseTransferWasSwitchedOffSucceedsExactlyWhenEveryFileWasWritten) {
  struct Case {
    const char* what;
    const char* atStart;  // DET.ACQ.TRANSFER when the exposure starts
    int holdFrame;        // the exposure frame held in the frame handler; 0: none
    bool offWhileHeld;    // switched off while that frame is held
    bool endWhileHeld;    // "end" while that frame is held: files go missing
    bool offAtTheEnd;     // switched off while the receiver ends the exposure
  };
  const Case cases[] = {
      {"switched off at the first frame", "T", 1, true, false, false},
      {"switched off at the last frame", "T", kTransferOffFrames, true, false, false},
      {"switched off as the exposure ends", "T", 0, false, false, true},
      {"switched off at the first frame, then ended", "T", 1, true, true, false},
      {"ended at the first frame, left on", "T", 1, false, true, false},
      {"left on", "T", 0, false, false, false},
      {"off before the start", "F", 0, false, false, false},
  };
  zyndcsACQ& acq = *srv_.Acq(0);
  acq.beforeExposureEnd = [this] { stall_.Pass(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveFiles();
    ASSERT_EQ(RunLine(srv_, std::string("setup DET.ACQ.TRANSFER ") + c.atStart).reply, "OK");
    const std::string lastErr = RunLine(srv_, "lasterr").reply;
    srv_.frameStall.Arm(c.holdFrame);
    stall_.Arm(c.offAtTheEnd ? 1 : 0);
    ASSERT_EQ(srv_.ExpStart(0, 0.0), 0) << srv_.ErrMsg();
    if (c.holdFrame > 0) {
      ASSERT_TRUE(srv_.frameStall.WaitHeld());
      if (c.offWhileHeld) {
        ASSERT_EQ(RunLine(srv_, "setup DET.ACQ.TRANSFER F").reply, "OK");
      }
      if (c.endWhileHeld) {
        ASSERT_EQ(RunLine(srv_, "end").reply, "OK");
      }
      srv_.frameStall.Release();
    }
    if (c.offAtTheEnd) {
      ASSERT_TRUE(stall_.WaitHeld());
      ASSERT_EQ(RunLine(srv_, "setup DET.ACQ.TRANSFER F").reply, "OK");
      stall_.Release();
    }
    ASSERT_NO_FATAL_FAILURE(UntilEnded());

    EXPECT_EQ(srv_.Exposure().status, ZYNDCS_EXP_COMPLETED);
    const int files = FilesWritten();
    if (c.endWhileHeld) {
      EXPECT_LT(files, kTransferOffFrames) << "the end came before the exposure's last frame";
    } else {
      EXPECT_EQ(files, kTransferOffFrames);
    }
    const bool switchedOff = c.offWhileHeld || c.offAtTheEnd;
    const bool missing = switchedOff && files < kTransferOffFrames;
    const std::string off = "transfer switched off before the exposure ended - " + std::to_string(files) +
                            (files == 1 ? " file written" : " files written");
    const std::string status = missing ? "success - " + off : "success";
    EXPECT_EQ(RunLine(srv_, "status DET.EXP.STATUS").reply, "DET.EXP.STATUS \"" + status + "\"");
    EXPECT_EQ(RunLine(srv_, "wait").reply, status);
    if (missing) {
      const std::string now = RunLine(srv_, "lasterr").reply;
      EXPECT_NE(now.find(off), std::string::npos) << now;
    } else {
      EXPECT_EQ(RunLine(srv_, "lasterr").reply, lastErr);
    }
    if (switchedOff) {
      EXPECT_EQ(acq.Transferring(), 0) << "the receiver ends with the exposure";
    }
  }
}

}  // namespace
