// The log relay of a proxy:
// - started twice it keeps its port; STOP is refused while a process is
//   launched and the relay keeps running;
// - a client that connects and stays silent never holds up StopDebugger:
//   it returns at once and the thread is gone;
// - lines tagged by the process's libraries go out at level 1, other lines
//   at level 0, both as "ACQ<n>:<line>"; a line longer than 1023
//   characters arrives in pieces; a client that closes without a line
//   leaves the relay serving the next one;
// - a launch hands the relay's port to the process ("-v").
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbTcp.h"
#include "zyndcsAcqKit.h"

namespace {

// A proxy whose verbose lines are recorded with their levels.
class AcqDebuggerRecordingAcq : public zyndcsACQ {
 public:
  AcqDebuggerRecordingAcq() : zyndcsACQ(Cfg()) { VerboseLevel(2); }
  static zyndcs_acq_cfg_t Cfg() {
    zyndcs_acq_cfg_t cfg;
    cfg.host = "localhost";
    return cfg;
  }
  std::vector<std::pair<int, std::string>> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  // Waits until a line with `text` came (at most 10 s).
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& [level, line] : Lines())
        if (line.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int LevelOf(const std::string& line) {
    for (const auto& [level, l] : Lines())
      if (l == line) return level;
    return -1;
  }

 protected:
  void VerboseCB(const std::string& text, int level) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.emplace_back(level, text);
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<int, std::string>> lines_;
};

int Connect(int port) {
  int fd = -1;
  std::string error;
  EXPECT_EQ(zynbTcpConnectTmo("127.0.0.1", port, 5, fd, error), 0) << error;
  return fd;
}

void Send(int fd, const std::string& text) {
  std::string error;
  EXPECT_EQ(zynbTcpWrite(fd, text.data(), text.size(), error), 0) << error;
}

TEST(AcqDebugger, RelaysLinesWithTheirLevels) {
  AcqDebuggerRecordingAcq acq;
  ASSERT_EQ(acq.StartDebugger(), acq.Success()) << acq.ErrMsg();
  const int port = acq.logRelayPort;
  ASSERT_GT(port, 0);
  EXPECT_EQ(acq.StartDebugger(), acq.Success());
  EXPECT_EQ(acq.logRelayPort, port);
  EXPECT_EQ(acq.DebuggerRunning(), 1);

  // A client that says nothing and goes: the next one is served.
  zynbTcpClose(Connect(port));
  const int fd = Connect(port);
  const std::string longLine(1500, 'x');
  Send(fd, "zynpp: hello\nother\nzyniracq without colon\nzynb: lib\n" + longLine + "\nlast");
  zynbTcpClose(fd);
  ASSERT_TRUE(acq.WaitFor("ACQ1:last"));
  const struct {
    std::string line;
    int level;
  } cases[] = {
      {"ACQ1:zynpp: hello\n", 1}, {"ACQ1:other\n", 0},     {"ACQ1:zyniracq without colon\n", 0},
      {"ACQ1:zynb: lib\n", 1},    {"ACQ1:" + std::string(1023, 'x') + "\n", 0},
      {"ACQ1:" + std::string(477, 'x') + "\n", 0},        {"ACQ1:last\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(acq.LevelOf(c.line), c.level) << c.line.substr(0, 40);
  ASSERT_EQ(acq.StopDebugger(), acq.Success()) << acq.ErrMsg();
  EXPECT_TRUE(acq.WaitFor("zyndcsACQ1: debugger stopped"));
  EXPECT_EQ(acq.logRelayPort, 0);
}

TEST(AcqDebugger, StopNeverWaitsForASilentPeer) {
  AcqDebuggerRecordingAcq acq;
  ASSERT_EQ(acq.StartDebugger(), acq.Success()) << acq.ErrMsg();
  const int fd = Connect(acq.logRelayPort);
  Send(fd, "zynpp: connected\n");
  ASSERT_TRUE(acq.WaitFor("ACQ1:zynpp: connected"));
  // The peer keeps its connection open and says nothing more.
  ASSERT_EQ(acq.StopDebugger(), acq.Success()) << acq.ErrMsg();
  EXPECT_EQ(acq.DebuggerRunning(), 0);
  EXPECT_EQ(acq.logRelayFd, -1);
  EXPECT_TRUE(acq.WaitFor("debugger stopped"));
  zynbTcpClose(fd);
}

TEST(AcqDebugger, StopIsRefusedWhileAProcessRunsAndTheLaunchGetsThePort) {
  zyndcs_acqtest::SimAcq sim;
  sim.acq->VerboseLevel(1);
  ASSERT_EQ(sim.acq->StartDebugger(), sim.acq->Success()) << sim.acq->ErrMsg();
  const int port = sim.acq->logRelayPort;
  EXPECT_NE(sim.acq->CommandLine("zynppSim").find(" -v"), std::string::npos);
  ASSERT_EQ(sim.Launch(), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_NE(sim.acq->StopDebugger(), sim.acq->Success());
  EXPECT_STREQ(sim.acq->ErrMsg(), "acquisition module is not in idle state");
  EXPECT_EQ(sim.acq->DebuggerRunning(), 1);
  EXPECT_EQ(sim.acq->logRelayPort, port);
  sim.acq->Abort();
  EXPECT_EQ(sim.acq->StopDebugger(), sim.acq->Success());
  EXPECT_EQ(sim.acq->DebuggerRunning(), 0);
}

}  // namespace
