// What the event clients learn of a merge from the relay's status lines, in
// a server whose main loop runs on a thread: each status is announced as
// the relay's line gives it and in the order of the lines, even when the
// slot says something else by the time the server reads the line (a short
// merge is done before its "merging" line is read), and an end the server
// already told from the slot before it started the next merge is not told
// again when the relay's report of it arrives late. The relay is a stand-in
// on PATH that never connects; the test's own connection speaks for it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsMRGSHM.h"
#include "zynb/zynbSockHolder.h"
#include "zynbSioTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using siotest::TestClient;
using zyndcs_test::RecordingServer;
using zyndcs_test::ScopedEnv;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

// Writes into slot `merger` (1..4) as a merge process would.
void WriteAnnounceSlot(int merger, int pid, int status, const std::string& text) {
  zyndcsMRGSHM slot(merger - 1);
  ASSERT_TRUE(slot.Valid()) << slot.ErrText();
  ASSERT_EQ(slot.Lock_(), 0);
  slot.SetPid(pid);
  slot.SetStatus(status, text);
  slot.Unlock();
}

// The pid and status of slot `merger`; {-1, -1} when it cannot be read.
std::pair<int, int> ReadAnnounceSlot(int merger) {
  zyndcsMRGSHM slot(merger - 1);
  if (!slot.Valid() || slot.Lock_() != 0) return {-1, -1};
  const std::pair<int, int> seen{slot.Pid(), slot.Status()};
  slot.Unlock();
  return seen;
}

class SrvMergeAnnounce : public ::testing::Test {
 protected:
  void SetUp() override {
    // The relay the server starts only sleeps: what it would say comes
    // from the test's connection, which stands in its name.
    const std::string standIn = (bin_.Path() / "zyndcsMergeEvt").string();
    std::ofstream(standIn) << "#!/bin/sh\nexec sleep 600\n";
    ASSERT_EQ(::chmod(standIn.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", bin_.Path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    std::filesystem::create_directories(root_.Path() / "data");
    for (int i = 0; i < zyndcsMRGSHM::kSlots; ++i) {
      std::string err;
      ASSERT_EQ(zyndcsMRGSHM::Create(i, err), 0) << err;
    }
  }
  void Start() {
    ASSERT_TRUE(StartServer(srv_));
    // The test speaks as the relay: the connection it holds itself is the
    // relay's.
    srv_.relayConnectionHeldBy = [](int fd, int, std::string& why) { return zynbPeerHeldBy(fd, ::getpid(), why); };
    loop_ = std::thread([this] { srv_.MainLoop(); });
    relay_ = std::make_unique<TestClient>(srv_.SrvCmdPort());
    events_ = std::make_unique<TestClient>(srv_.SrvEvtPort());
    ASSERT_TRUE(relay_->Connected());
    ASSERT_TRUE(events_->Connected());
    // Accepted once its first picture came: it gets every later line.
    for (std::string line; line.rfind("SrvName0", 0) != 0;) {
      line = events_->ReadUntil('\n');
      ASSERT_FALSE(line.empty()) << "no first picture";
    }
    ASSERT_GT(srv_.RelayPid(), 0);
  }
  void TearDown() override {
    if (loop_.joinable()) {
      srv_.StopServer();
      loop_.join();
    }
    env_.home.RemoveSlots();
  }
  // The reply of the server to `line` on the relay's connection.
  std::string Relay(const std::string& line) {
    relay_->Send(line + "\n");
    return relay_->ReadAsciiReply();
  }
  // The texts of the next `count` announcements of merger 1.
  std::vector<std::string> Announced(size_t count) {
    std::vector<std::string> texts;
    const std::string prefix = "MERGE_mrgStatus1 ";
    while (texts.size() < count) {
      const std::string line = events_->ReadUntil('\n');
      if (line.empty()) break;
      if (line.rfind(prefix, 0) == 0) texts.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    }
    return texts;
  }

  ServerEnv env_;
  TempDir bin_;
  TempDir root_;
  std::optional<ScopedEnv> path_;
  ScopedEnv dataRoot_{"DATAROOT", root_.Path().string()};
  ScopedEnv insRoot_{"INS_ROOT", std::nullopt};
  ScopedEnv intRoot_{"INTROOT", std::nullopt};
  RecordingServer srv_;
  std::thread loop_;
  std::unique_ptr<TestClient> relay_;
  std::unique_ptr<TestClient> events_;
};

// A merge so short that its slot already says "done" when the server reads
// the relay's "merging": both are announced, each once, in order.
TEST_F(SrvMergeAnnounce, EachStatusIsAnnouncedAsTheRelaySawIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(Relay("!mrgexit: 0 " + std::to_string(srv_.RelayPid())), "+2\nOK");
  WriteAnnounceSlot(1, 0, 128, "done");
  EXPECT_EQ(Relay("!mrgstat: 1 4 merging"), "+2\nOK");
  EXPECT_EQ(Relay("!mrgstat: 1 128 done"), "+2\nOK");
  EXPECT_EQ(Relay("!mrgstat: 1 256 failed"), "+2\nOK");
  EXPECT_EQ(Announced(3), (std::vector<std::string>{"merging", "done", "failed"}));
}

// A queued merge ended while no relay line told it; the next list takes
// its merger, and the end is told from the slot first. The relay saw that
// end too, and its line arrives after the start: it is not told twice,
// while the next merge's own statuses are.
TEST_F(SrvMergeAnnounce, AnEndToldFromTheSlotIsNotToldAgainByTheRelay) {
  const std::filesystem::path hold = root_.Path() / "hold";
  std::ofstream(hold) << "";
  ScopedEnv holdEnv("ZYN_MERGE_HOLD", hold.string());
  const std::filesystem::path next = root_.Path() / "data" / "next.lst";
  std::ofstream(next) << "localhost : " << (root_.Path() / "data" / "gone.hdr").string() << "\n!\n";
  std::ofstream(root_.Path() / "data" / "zyndcs_mergelog.dat")
      << "/d/earlier.lst\n\n-\n2 1\n" << next.string() << "\n\n-\n1 -1\n";
  WriteAnnounceSlot(1, 0, 4, "merging");  // the earlier merge as the log left it: running
  ASSERT_NO_FATAL_FAILURE(Start());
  zynbReply reply(zyndcsSRV::kReplySize);
  ASSERT_EQ(srv_.Execute("setup DET.MERGE.AUTO T", reply, 0, zyndcs_test::kShellFd), 0) << reply.Text();

  // It ends unseen; the stand starts the next list on its merger.
  WriteAnnounceSlot(1, 0, 128, "done");
  ASSERT_EQ(Relay("!mrgexit: 0 " + std::to_string(srv_.RelayPid())), "+2\nOK");
  ASSERT_GT(ReadAnnounceSlot(1).first, 0) << "the next list did not start";
  EXPECT_EQ(Relay("!mrgstat: 1 128 done"), "+2\nOK");  // the earlier end, late
  EXPECT_EQ(Relay("!mrgstat: 1 4 merging"), "+2\nOK");
  std::filesystem::remove(hold);
  ASSERT_TRUE(siotest::Eventually([] { return ReadAnnounceSlot(1) == std::make_pair(0, 256); },
                                  std::chrono::seconds(120)));
  EXPECT_EQ(Relay("!mrgstat: 1 256 failed"), "+2\nOK");
  EXPECT_EQ(Announced(3), (std::vector<std::string>{"done", "merging", "failed"}));
}

}  // namespace
