// Errors and device events reported from threads other than the main loop:
// the reports never overlap a command the loop serves, a thread that
// executes a command itself can report from inside it, clients parked on a
// device event get their answer, and the alarm reaches the event port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "zynbSioTestKit.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyndcsSrvTestServer.h"

namespace {

using siotest::TestClient;
using zyndcs_test::RecordingServer;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;

using Handler = int (zyndcsSRV::*)(zynb_cmd_handle_t&, zynbReply&);

// A server with test commands:
//   "hold"    keeps the main loop inside the command until the reporting
//             thread has entered its report, then notes whether that report
//             could finish meanwhile and which sub-state the command saw;
//   "report"  reports a device error from inside the command;
//   "park N"  parks the client until device event N completes (as the
//             event-wait command does).
class ThreadServer : public RecordingServer {
 public:
  std::atomic<bool> inHold{false};
  std::atomic<bool> reportEntered{false};
  std::atomic<bool> reportDone{false};
  std::atomic<bool> doneDuringHold{false};
  std::atomic<int> subStateInHold{0};
  zynbIFC* reporter = nullptr;

  void AddTestCommands() {
    AddCmd("hold", static_cast<Handler>(&ThreadServer::ExecHold_), 0, "hold", "test");
    AddCmd("report", static_cast<Handler>(&ThreadServer::ExecReport_), 0, "report", "test");
    AddCmd("park", static_cast<Handler>(&ThreadServer::ExecPark_), 0, "park <id>", "test");
  }

  int ExecHold_(zynb_cmd_handle_t&, zynbReply& reply) {
    inHold = true;
    siotest::Eventually([this] { return reportEntered.load(); });
    // The report cannot finish while this command runs; a short look is
    // enough to catch one that does not wait for the command.
    doneDuringHold = siotest::Eventually([this] { return reportDone.load(); }, std::chrono::milliseconds(200));
    subStateInHold = SubState();
    reply.Set("held");
    return 0;
  }

  int ExecReport_(zynb_cmd_handle_t&, zynbReply& reply) {
    zynb_dev_pair_t pair{nullptr, reporter};
    DevError("reported inside a command", 7, &pair);
    reply.Set("reported");
    return 0;
  }

  int ExecPark_(zynb_cmd_handle_t& handle, zynbReply& reply) {
    if (EvtAddWait(handle.fd, std::stoi(handle.args, nullptr, 0)) != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    reply.Set("wait");
    return 0;
  }
};

// A collector of event-port lines.
class EventLines {
 public:
  explicit EventLines(int port) : client_(port) {}
  bool Connected() const { return client_.Connected(); }
  // Reads lines until one starts with `prefix`; that line, or "" when the
  // stream ends first.
  std::string Next(const std::string& prefix) {
    for (;;) {
      const std::string line = client_.ReadUntil('\n');
      if (line.empty()) return "";
      if (line.rfind(prefix, 0) == 0) return line;
    }
  }

 private:
  TestClient client_;
};

// A started server whose main loop runs on a thread of its own.
class SrvErrorThreadTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(StartServer(server_, extra));
    server_.AddTestCommands();
    ifc_.listener = server_.ServiceInterface();
    server_.reporter = &ifc_;
    loop_ = std::thread([this] { server_.MainLoop(); });
    // One answered command: the loop runs and knows its thread.
    client_ = std::make_unique<TestClient>(server_.SrvCmdPort());
    ASSERT_TRUE(client_->Connected());
    ASSERT_EQ(Command("state").substr(0, 1), "+");
  }
  void TearDown() override {
    if (loop_.joinable()) {
      server_.StopServer();
      loop_.join();
    }
  }
  std::string Command(const std::string& line) {
    client_->Send(line + "\n");
    return client_->ReadAsciiReply();
  }
  void Report(const char* text) {
    zynb_dev_pair_t pair{nullptr, &ifc_};
    server_.DevError(text, 7, &pair);
  }

  ServerEnv env_;
  zynbIFC ifc_;
  zynbIFC second_;
  ThreadServer server_;
  std::thread loop_;
  std::unique_ptr<TestClient> client_;
};

TEST_F(SrvErrorThreadTest, AReportWaitsForTheCommandTheLoopServes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EventLines events(server_.SrvEvtPort());
  ASSERT_TRUE(events.Connected());
  ASSERT_NE(events.Next("SrvName0"), "");  // accepted: it gets every later line

  std::thread reporter([this] {
    siotest::Eventually([this] { return server_.inHold.load(); });
    server_.reportEntered = true;
    Report("link trouble");
    server_.reportDone = true;
  });
  EXPECT_EQ(Command("hold"), "+4\nheld");
  reporter.join();

  EXPECT_FALSE(server_.doneDuringHold.load()) << "the report ran while the command was being served";
  EXPECT_EQ(server_.subStateInHold.load(), ZYNDCS_SUB_BUSY);
  EXPECT_EQ(server_.SubState(), ZYNDCS_SUB_ERROR);
  EXPECT_EQ(events.Next("SYS_alarm"), "SYS_alarm error state <" + ifc_.Name() + "> - link trouble\n");
}

TEST_F(SrvErrorThreadTest, ReportsAndCommandsInterleaveSafely) {
  ASSERT_NO_FATAL_FAILURE(Start());
  constexpr int kRounds = 100;
  std::thread reporter([this] {
    for (int i = 0; i < kRounds; ++i) Report(("report " + std::to_string(i)).c_str());
  });
  for (int i = 0; i < kRounds; ++i) {
    const std::string reply = Command("state");
    ASSERT_EQ(reply.substr(0, 1), "+") << reply;
  }
  reporter.join();
  EXPECT_NE(server_.LastErr().find("report 99"), std::string::npos) << server_.LastErr();
  EXPECT_EQ(Command("lasterr").find("report 99") != std::string::npos, true);
}

TEST_F(SrvErrorThreadTest, ACommandExecutedFromAnotherThreadReportsWithoutDeadlock) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto done = std::async(std::launch::async, [this] {
    zynbReply reply(zyndcsSRV::kReplySize);
    const int result = server_.Execute("report", reply, 0, zyndcs_test::kShellFd);
    return std::to_string(result) + " " + reply.Text();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "deadlock";
  EXPECT_EQ(done.get(), "0 reported");
  EXPECT_NE(server_.LastErr().find("reported inside a command"), std::string::npos);
}

TEST_F(SrvErrorThreadTest, AParkedClientGetsTheOutcomeOfItsEvent) {
  // Two interfaces watch event 0x1234 and event 0x99; one client waits for
  // each.
  ASSERT_NO_FATAL_FAILURE(Start({"-evt"}));
  ASSERT_EQ(server_.Controller()->AddDev(&ifc_), 0);
  ASSERT_EQ(server_.Controller()->AddDev(&second_), 0);
  ifc_.Instance(0);
  second_.Instance(1);
  for (uint32_t id : {0x1234u, 0x99u}) {
    auto evt = std::make_unique<zyndcsEVT>();
    evt->id = id;
    evt->mask = 0x3;
    server_.EvtAdd(std::move(evt));
  }
  TestClient other(server_.SrvCmdPort());
  ASSERT_TRUE(other.Connected());
  client_->Send("park 0x1234\n");
  other.Send("park 0x99\n");
  // "park" answers nothing; a later client's answer shows that the loop
  // has served both.
  TestClient probe(server_.SrvCmdPort());
  probe.Send("state\n");
  ASSERT_EQ(probe.ReadAsciiReply().substr(0, 1), "+");

  // Reports come from threads of their own, as from interfaces.
  auto report = [this](zynbIFC* ifc, uint32_t id, uint32_t code) {
    std::thread([this, ifc, id, code] {
      zynb_evt_st_t status{id, code};
      server_.DeviceEvent(ifc, &status);
    }).join();
  };
  report(&ifc_, 0x1234, ZYNB_EVT_RECEIVED);  // the first of two: no answer yet
  report(&ifc_, 0x99, ZYNB_EVT_TIMEOUT);     // a time-out answers at once
  EXPECT_EQ(other.ReadAsciiReply(), "+7\ntimeout");
  report(&second_, 0x1234, ZYNB_EVT_RECEIVED);
  EXPECT_EQ(client_->ReadAsciiReply(), "+4\ndone");  // nothing came before it
}

}  // namespace
