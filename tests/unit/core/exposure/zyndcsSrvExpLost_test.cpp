// Frames the acquisition process drops because the server did not take
// them in time. The simulated process produces a frame every few
// milliseconds and keeps the frames of its last n cycles (-q n); the
// receiver is stalled on purpose inside the frame handler (it runs on the
// receiver thread) until the process has produced many more cycles than
// it keeps. The loss must be counted for the exposure (DET.ACQ1.LOST, the
// statistics, one log line), equal the gaps in the stored frame numbers
// (before the first stored one too), and show in the final status text,
// while the exposure still completes with its files and its status code.
// A ring deeper than the stall, or no stall at all, loses nothing and
// leaves the status text as it was.
//
// The stall ends on the process's own cycle count, not on a clock: the test
// waits until the process has produced kStallCycles more cycles.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcs_finfo_t.h"
#include "zyndcsAcqExposeKit.h"
#include "zyndcsFrameStallKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_exposekit::FitsReader;
using zyndcs_test::FrameStall;
using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

// The receiver stalls on exposure frame kStallFrame while the process
// produces kStallCycles cycles: more than a data link asks for ahead, so
// that a ring of one cycle must drop frames, and far fewer than a ring of
// 1000. The exposure goes on long enough to store frames after the drop.
constexpr int kStallFrame = 2;
constexpr unsigned kStallCycles = 40;
constexpr int kFrames = 24;
constexpr auto kExpLostPatience = FrameStall::kPatience;

// The server with a frame handler that holds the receiver thread on one
// frame of the exposure until the test lets it go.
class StallingServer : public RecordingServer {
 public:
  int FrameHandlerCB(void* frame, zyndcs_finfo_t* finfo, std::string& errText) override {
    if (finfo != nullptr && finfo->setupMatch != 0) stall.Pass();
    return RecordingServer::FrameHandlerCB(frame, finfo, errText);
  }
  FrameStall stall;
};

struct Case {
  const char* what;
  int intervalMs;  // the process's frame interval; 0: a frame whenever asked for
  int ring;        // -q: cycles the process keeps for a receiver that falls behind
  bool stall;
  bool lost;       // frames are lost
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class ExpLost : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Valid());
    const Case& c = GetParam();
    const std::string cfg = (dir_.Path() / "acq.cfg").string();
    std::ofstream(cfg) << "DET.ACQ1.HOST localhost\n"
                       << "DET.ACQ1.PROC zynppSim -q " << c.ring << "\n"
                       << "DET.FRAM1.NAME DIT\nDET.FRAM1.ACQ 1\nDET.FRAM1.STORE T\n"
                       << "DET.FRAM1.BREAK " << kFrames << "\n";
    // Level 2: the module logs at level 1, where its plain lines show.
    ASSERT_TRUE(StartServer(srv_, {"-cfg", cfg, "-verbose", "2"}));
    ASSERT_EQ(RunLine(srv_, "online").reply, "OK");
    ASSERT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kReady) << srv_.Acq(0)->ErrMsg();
    ASSERT_EQ(srv_.SetupParam("DET.ACQ.SIMTIME", std::to_string(c.intervalMs).c_str()), 0) << srv_.ErrMsg();
    srv_.Exposure().fileName = (dir_.Path() / "img").string();
    srv_.stall.Arm(c.stall ? kStallFrame : 0);
  }
  void TearDown() override {
    srv_.stall.Release();
    srv_.ExpAbort(0);
    RunLine(srv_, "off");
  }

  // Runs one exposure as the main loop would: its events until it has
  // ended; a stalled receiver is held until the process has gone on for
  // kStallCycles cycles.
  void Expose() {
    ASSERT_EQ(srv_.ExpStart(0, 0.0), 0) << srv_.ErrMsg();
    zyndcsACQ& acq = *srv_.Acq(0);
    if (GetParam().stall) {
      ASSERT_TRUE(srv_.stall.WaitHeld());
      const unsigned from = acq.DmaCnt(0);
      const auto until = std::chrono::steady_clock::now() + kExpLostPatience;
      while (acq.DmaCnt(0) < from + kStallCycles && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_GE(acq.DmaCnt(0), from + kStallCycles);
      srv_.stall.Release();
    }
    zyndcsEXP& e = srv_.Exposure();
    const auto until = std::chrono::steady_clock::now() + kExpLostPatience;
    while (zyndcsExpActive(e.status) && std::chrono::steady_clock::now() < until) {
      pollfd ready{e.readFd, POLLIN, 0};
      if (::poll(&ready, 1, 100) == 1) {
        ASSERT_EQ(srv_.HandleExpEvt(), 0) << srv_.ErrMsg();
      }
    }
    ASSERT_FALSE(zyndcsExpActive(e.status)) << "the exposure did not end";
  }

  // The frame numbers of the stored files, in ascending order.
  std::vector<int> StoredFrameNumbers() const {
    std::vector<int> numbers;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      if (entry.path().extension() != ".fits") continue;
      FitsReader fits(entry.path().string());
      EXPECT_EQ(fits.error, "") << entry.path();
      if (fits.units.empty()) continue;
      numbers.push_back(std::stoi(fits.units[0].cards.at("DET.FRAM.NO")));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  ServerEnv env_;
  TempDir dir_;
  StallingServer srv_;
};

TEST_P(ExpLost, DroppedFramesAreCountedAndTheExposureSaysSo) {
  const Case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Expose());
  zyndcsACQ& acq = *srv_.Acq(0);

  // The exposure completes with every file it stored.
  EXPECT_EQ(srv_.Exposure().status, ZYNDCS_EXP_COMPLETED);
  const std::vector<int> numbers = StoredFrameNumbers();
  ASSERT_EQ(numbers.size(), static_cast<size_t>(kFrames));
  // Frames are numbered from 1 in each exposure: a frame dropped before the
  // first stored one is lost too.
  uint64_t gaps = static_cast<uint64_t>(numbers.front() - 1);
  for (size_t k = 1; k < numbers.size(); ++k) gaps += static_cast<uint64_t>(numbers[k] - numbers[k - 1] - 1);
  const uint64_t lost = acq.FramesLost();
  EXPECT_EQ(lost, gaps);
  EXPECT_EQ(lost > 0, c.lost) << lost << " frames lost";

  const std::string n = std::to_string(lost);
  const std::string status = c.lost ? "success - " + n + " frames lost" : "success";
  EXPECT_EQ(RunLine(srv_, "status DET.ACQ1.LOST").reply, "DET.ACQ1.LOST " + n);
  EXPECT_EQ(RunLine(srv_, "status DET.EXP.STATUS").reply, "DET.EXP.STATUS \"" + status + "\"");
  EXPECT_EQ(RunLine(srv_, "wait").reply, status);
  EXPECT_NE(RunLine(srv_, "statistics 1").reply.find("\n  Lost: " + n + " frames"), std::string::npos);

  // A new event client is told the status name alone, as the broadcasts.
  std::array<int, 2> pair{-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
  srv_.NewEventConnection(pair[0]);
  ::shutdown(pair[0], SHUT_WR);
  std::string lines;
  std::array<char, 4096> chunk{};
  for (ssize_t got; (got = ::read(pair[1], chunk.data(), chunk.size())) > 0;) lines.append(chunk.data(), got);
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_NE(lines.find("\nEXP1_status success\n"), std::string::npos) << lines;

  // The log says it once, and only when frames were lost. The receiver
  // has ended once the module is off; its lines are complete then.
  RunLine(srv_, "off");
  const std::string line = "zyndcsACQ1: " + n + " frames lost by the acquisition process\n";
  EXPECT_EQ(std::count(srv_.verboseTexts.begin(), srv_.verboseTexts.end(), line), c.lost ? 1 : 0);
  EXPECT_TRUE(srv_.Said("zyndcsSRV: exposure status = " + status + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpLost,
    testing::Values(Case{"stalled, ring of one cycle", 5, 1, true, true},
                    Case{"stalled, ring deeper than the stall", 5, 1000, true, false},
                    Case{"no stall", 0, 1, false, false}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
