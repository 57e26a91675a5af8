// The server's exposure-driver control without exposures: the feedback
// setting in every form, configuring a driver from a file (environment
// values, the $RTAPENV rule) and from keyword-value pairs (detector indexes
// dropped), and the feedback channel shared by a receiver thread and the
// main loop while the peer goes away (run under the thread sanitizer too).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFB.h"
#include "zynb/zynbTcp.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RunLine;
using zyndcs_test::ScopedEnv;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

// A driver that keeps the last configuration it was given.
class ExpDrvFeedBackRecorder : public zyndcsEXPDRV {
 public:
  ExpDrvFeedBackRecorder() : zyndcsEXPDRV(zynb_fb_t{}) {}
  int Configure(zynbPARAM_LIST* list) override {
    seen = *list;
    return 0;
  }
  zynbPARAM_LIST seen;
};

struct FbCase {
  std::string setting;
  int stream;  // 0 none, 1 stdout, 2 stderr, 3 a socket
  int owned;
  const char* error;  // prefix; null: accepted
};

TEST(ExpDrvFeedBack, EverySettingGivesItsChannel) {
  ServerEnv env;
  zyndcs_test::RecordingServer server;
  ASSERT_TRUE(StartServer(server));
  int port = 0;
  int listenFd = -1;
  std::string error;
  ASSERT_EQ(zynbTcpListenLoopback(port, listenFd, error), 0) << error;
  int closedPort = 0;
  int closedFd = -1;
  ASSERT_EQ(zynbTcpListenLoopback(closedPort, closedFd, error), 0) << error;
  zynbTcpClose(closedFd);

  const std::vector<FbCase> cases = {
      {"stdout", 1, 0, nullptr},
      {"STDERR", 2, 0, nullptr},
      {"none", 0, 0, nullptr},
      {"Log", 0, 0, nullptr},
      {"", 0, 0, nullptr},
      {"mon", 0, 1, nullptr},
      {"127.0.0.1:" + std::to_string(port), 3, 1, nullptr},
      {"127.0.0.1," + std::to_string(port), 3, 1, nullptr},
      {"localhost", 0, 0, "invalid feed-back channel"},
      {"127.0.0.1:0", 0, 0, "invalid feed-back channel"},
      // 2^32 + port would wrap into the port itself if read into an int.
      {"127.0.0.1:" + std::to_string((1LL << 32) + port), 0, 0, "invalid feed-back channel"},
      {"127.0.0.1:12x", 0, 0, "invalid feed-back channel"},
      {":" + std::to_string(port), 0, 0, "invalid feed-back channel"},
      {"127.0.0.1:" + std::to_string(closedPort), 0, 0, "cannot open feed-back channel - "},
  };
  for (const FbCase& c : cases) {
    const std::string line = c.setting.empty() ? "setup DET.EXP.DRVFB \"\"" : "setup DET.EXP.DRVFB " + c.setting;
    ASSERT_EQ(RunLine(server, line).result, 0) << c.setting;
    zynb_fb_t fb;
    const int result = server.ExpDrvFeedBack_(&fb);
    if (c.error != nullptr) {
      EXPECT_EQ(result, -1) << c.setting;
      EXPECT_EQ(std::string(server.ErrMsg()).rfind(c.error, 0), 0u) << c.setting << ": " << server.ErrMsg();
      EXPECT_EQ(fb.stream, nullptr);
      continue;
    }
    ASSERT_EQ(result, 0) << c.setting << ": " << server.ErrMsg();
    EXPECT_EQ(fb.owned, c.owned) << c.setting;
    switch (c.stream) {
      case 0: EXPECT_EQ(fb.stream, nullptr) << c.setting; break;
      case 1: EXPECT_EQ(fb.stream, stdout) << c.setting; break;
      case 2: EXPECT_EQ(fb.stream, stderr) << c.setting; break;
      default: {
        ASSERT_NE(fb.stream, nullptr) << c.setting;
        const int peer = accept(listenFd, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        std::fputs("hello", fb.stream);
        std::fclose(fb.stream);
        char text[8] = {0};
        EXPECT_EQ(read(peer, text, 5), 5);
        EXPECT_STREQ(text, "hello");
        close(peer);
      }
    }
  }
  zynbTcpClose(listenFd);
}

TEST(ExpDrvCfg, ByFileAndByPairs) {
  ServerEnv env;
  ScopedEnv rtap("RTAPENV", std::nullopt);
  ScopedEnv value("ZYN_DRV_TEST_VALUE", "expanded");
  zyndcs_test::RecordingServer server;
  ASSERT_TRUE(StartServer(server));
  TempDir dir;
  const std::string file = (dir.Path() / "drv.cfg").string();
  std::ofstream(file) << "DET.A 1;\nDET.B \"$ZYN_DRV_TEST_VALUE\";\nDET.C \"$RTAPENV\";\n";
  const std::string empty = (dir.Path() / "empty.cfg").string();
  std::ofstream(empty) << "# nothing\n";
  const std::string broken = (dir.Path() / "broken.cfg").string();
  std::ofstream(broken) << "DET.A 1;\nDET.B \"$ZYN_DRV_UNSET_NAME\";\n";

  EXPECT_EQ(server.ExpDrvCfg("DET.A 1"), -1);
  EXPECT_STREQ(server.ErrMsg(), "exposure driver not installed");
  auto owned = std::make_unique<ExpDrvFeedBackRecorder>();
  ExpDrvFeedBackRecorder* driver = owned.get();
  server.ExpDrv(std::move(owned));

  ASSERT_EQ(server.ExpDrvCfg(file.c_str()), 0) << server.ErrMsg();
  EXPECT_EQ(driver->seen.Get("DET.A")->Get(), "1");
  EXPECT_EQ(driver->seen.Get("DET.B")->Get(), "expanded");
  EXPECT_EQ(driver->seen.Get("DET.C")->Get(), "NOCCS");

  EXPECT_EQ(server.ExpDrvCfg(broken.c_str()), -1);
  EXPECT_EQ(std::string(server.ErrMsg()).rfind(broken + ": line 2 - ", 0), 0u) << server.ErrMsg();
  EXPECT_EQ(server.ExpDrvCfg(empty.c_str()), -1);
  EXPECT_STREQ(server.ErrMsg(), "configuration syntax error");

  ASSERT_EQ(RunLine(server, "expdrv config DET1.SEQ2.DIT 2.5 QUADRANT 3").result, 0);
  EXPECT_EQ(driver->seen.Get("DET.SEQ2.DIT")->Get(), "2.5") << "the detector index goes";
  EXPECT_EQ(driver->seen.Get("QUADRANT")->Get(), "3");
  driver->active = 1;
  EXPECT_EQ(server.ExpDrvCfg("A 1"), -1);
  EXPECT_STREQ(server.ErrMsg(), "exposure driver is still active");
  EXPECT_EQ(server.ExpDrvClose(), -1);
  driver->active = 0;
  EXPECT_EQ(server.ExpDrvClose(), 0);
  EXPECT_EQ(server.ExpDrv(), nullptr);
}

// A receiver thread writes feedback from Process while the main loop
// writes the end mark, and the peer goes away in between: the failed write
// closes the stream exactly once and nobody writes to it afterwards.
TEST(ExpDrvFeedBack, TwoWritersAndAClosingPeerShareTheChannel) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  for (int round = 0; round < 20; ++round) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    zynb_fb_t fb;
    fb.stream = fdopen(fds[0], "w");
    fb.owned = 1;
    ASSERT_NE(fb.stream, nullptr);
    auto driver = std::make_unique<zyndcsEXPDRV>(fb);
    std::atomic<bool> go{false};
    std::thread receiver([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) driver->FeedBack("frame %d\n", i);
    });
    go = true;
    for (int i = 0; i < 50; ++i) {
      if (i == 10) close(fds[1]);
      driver->SendFeedBack(zyndcsEXPDRV::kSuccessMark);
    }
    receiver.join();
    EXPECT_EQ(driver->feedBack.stream, nullptr) << "the channel is dropped";
    driver.reset();
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace

// A module, symbol or driver name is taken whole: a name longer than the
// loader takes, or words after the module and symbol, are refused before
// anything is loaded or selected, never cut to name another library.
TEST(ExpDrvCommand, NamesAreTakenWholeOrRefused) {
  ServerEnv env;
  zyndcs_test::RecordingServer server;
  ASSERT_TRUE(StartServer(server));
  const std::string longName(64, 'm');
  const std::string fits(63, 'm');
  const std::string longChannel = "fb=" + std::string(33, '1');
  struct Case {
    std::string line;
    std::string reply;
  };
  const Case cases[] = {
      {"expdrv load " + longName, "name <" + longName + "> is too long (64 characters, at most 63)"},
      {"expdrv load " + fits + " " + longName, "name <" + longName + "> is too long (64 characters, at most 63)"},
      {"expdrv unload " + longName, "name <" + longName + "> is too long (64 characters, at most 63)"},
      {"expdrv load mod sym extra words", "unexpected <extra words> after the module <mod> and symbol <sym>"},
      {"expdrv select " + longName, "name <" + longName + "> is too long (64 characters, at most 63)"},
      {"expdrv select aocal " + longChannel,
       "feedback channel <" + longChannel.substr(3) + "> is too long (at most 32 characters)"},
  };
  for (const Case& c : cases) {
    const zyndcs_test::CmdResult result = RunLine(server, c.line);
    EXPECT_EQ(result.result, -1) << c.line;
    EXPECT_EQ(result.reply, c.reply) << c.line;
  }
  EXPECT_EQ(server.ExpDrv(), nullptr);
}
