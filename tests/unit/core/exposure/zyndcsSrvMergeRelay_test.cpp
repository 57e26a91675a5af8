// The merger-event relay's lifetime. A server stops its relay whenever it
// stops or is destroyed, also one whose start is slow (on a loaded host
// the relay may not even run yet when a short-lived server is gone): no
// relay process outlives its server to report to whatever listens on that
// port later. A stand-in on PATH holds the relay's start until the test
// lets it go. The relay program itself ends on SIGTERM while it waits for
// the server's answer, and looks at every slot before it tells that it
// stands: what a merge writes after that line is announced; a merge's start
// counts as told only once the server answered its line.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsMRGSHM.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbTcp.h"
#include "zynbSioTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::ScopedEnv;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

// Only keeps a broken test from hanging: started programs under sanitizers
// on a loaded host take seconds.
constexpr std::chrono::seconds kSrvMergeRelayPatience{120};

std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// No process `pid` runs any more (gone, or a zombie nobody reaped yet).
bool Gone(int pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class SrvMergeRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_ = zynbFindProgram("zyndcsMergeEvt");
    ASSERT_FALSE(relay_.empty()) << "the relay program is not built";
    ASSERT_TRUE(bin_.Valid());
    // Records its process id, waits for the go, then becomes the relay.
    const std::string dir = bin_.Path().string();
    const std::string standIn = dir + "/zyndcsMergeEvt";
    std::ofstream(standIn) << "#!/bin/sh\n"
                           << "echo $$ >> " << Quoted(dir + "/started") << "\n"
                           << "while [ ! -e " << Quoted(dir + "/go") << " ]; do sleep 0.05; done\n"
                           << "exec " << Quoted(relay_) << " \"$@\"\n";
    ASSERT_EQ(::chmod(standIn.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", dir + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  }
  void TearDown() override {
    // A stand-in left by a failing case must not wait forever.
    for (const std::vector<int>& pids : {seen_, Started()})
      for (const int pid : pids)
        if (!Gone(pid)) ::kill(pid, SIGKILL);
  }

  // The process ids of the relay starts so far, in order.
  std::vector<int> Started() const {
    std::vector<int> pids;
    std::ifstream in(bin_.Path() / "started");
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }
  // Waits until `count` relays have started; false after the patience.
  bool StartsSeen(size_t count) const {
    return siotest::Eventually([&] { return Started().size() >= count; }, kSrvMergeRelayPatience);
  }
  void Go() const { std::ofstream(bin_.Path() / "go") << ""; }

  ServerEnv env_;
  TempDir bin_;
  std::optional<ScopedEnv> path_;
  std::string relay_;
  std::vector<int> seen_;  // relays of the earlier rows
};

// Each row ends the server's relay another way; no relay process started
// by the server may run once the server object is gone.
TEST_F(SrvMergeRelay, NoRelayOutlivesItsServer) {
  struct Case {
    const char* name;
    bool relayRuns;      // the relay got past its start before the end
    const char* before;  // a command run before the server is destroyed
    size_t starts;       // relays the server started in all
  };
  const Case cases[] = {
      {"destroyed while the relay is still starting", false, nullptr, 1},
      {"destroyed while the relay waits for an answer", true, nullptr, 1},
      {"merge -reset, then destroyed", false, "merge -reset", 2},
      {"merge -delete, then destroyed", false, "merge -delete", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(bin_.Path() / "started");
    std::filesystem::remove(bin_.Path() / "go");
    std::optional<RecordingServer> srv;
    srv.emplace();
    ASSERT_TRUE(StartServer(*srv));
    ASSERT_TRUE(StartsSeen(1)) << "the relay never started";
    if (c.relayRuns) {
      Go();
      // The relay makes the slots before it connects.
      ASSERT_TRUE(siotest::Eventually([] { return zyndcsMRGSHM(0).Valid(); }, kSrvMergeRelayPatience));
    }
    if (c.before != nullptr) {
      EXPECT_EQ(RunLine(*srv, c.before).reply, "OK");
      ASSERT_TRUE(StartsSeen(c.starts));
      EXPECT_TRUE(Gone(Started().front())) << "the first relay still runs after \"" << c.before << "\"";
    }
    srv.reset();
    const std::vector<int> pids = Started();
    seen_.insert(seen_.end(), pids.begin(), pids.end());
    EXPECT_EQ(pids.size(), c.starts);
    for (const int pid : pids) EXPECT_TRUE(Gone(pid)) << "relay " << pid << " outlived its server";
    env_.home.RemoveSlots();
  }
}

// A relay program of the test's own, reporting to a port the test listens
// on (killed and reaped at the end unless it ended by itself).
struct RelayAtPort {
  int listener = -1;
  int peer = -1;
  int pid = 0;
  ~RelayAtPort() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (peer >= 0) ::close(peer);
    if (listener >= 0) zynbTcpClose(listener);
  }
  // Starts `relay` and takes its connection; false with the reason.
  ::testing::AssertionResult Start(const std::string& relay) {
    int port = 0;
    std::string err;
    if (zynbTcpListenLoopback(port, listener, err) != 0) return ::testing::AssertionFailure() << err;
    if (zynbSpawn({relay, "-port", std::to_string(port) + ":2"}, zynbSpawnSetup{}, pid) != 0)
      return ::testing::AssertionFailure() << "the relay did not start";
    pollfd p{listener, POLLIN, 0};
    if (!siotest::Eventually([&] { return ::poll(&p, 1, 0) > 0; }, kSrvMergeRelayPatience))
      return ::testing::AssertionFailure() << "the relay never connected";
    peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return ::testing::AssertionFailure() << "accept failed";
    const timeval patience{static_cast<time_t>(kSrvMergeRelayPatience.count()), 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return ::testing::AssertionSuccess();
  }
  // The relay's next line, without its end ("" when none came).
  std::string Line() const {
    std::string line;
    for (char c = 0; ::recv(peer, &c, 1, 0) == 1 && c != '\n';) line += c;
    return line;
  }
  // Answers the last line as the server does.
  bool Ok() const { return ::send(peer, "+2\nOK", 5, MSG_NOSIGNAL) == 5; }
};

// The relay program on its own: it reports to a port, which answers
// nothing; a SIGTERM ends it there, by itself and with success.
TEST_F(SrvMergeRelay, RelayEndsOnSigtermWhileWaitingForAnAnswer) {
  RelayAtPort relay;
  ASSERT_TRUE(relay.Start(relay_));
  EXPECT_EQ(relay.Line(), "!mrgexit: 0 " + std::to_string(::getpgid(relay.pid)));

  ::kill(relay.pid, SIGTERM);
  int status = -1;
  const bool ended =
      siotest::Eventually([&] { return ::waitpid(relay.pid, &status, WNOHANG) == relay.pid; }, kSrvMergeRelayPatience);
  EXPECT_TRUE(ended) << "the relay kept waiting for the answer after SIGTERM";
  if (ended) {
    relay.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

// What a merge process writes into slot 0 (merger 1): the next run, its
// process id (0: the merge let the slot go) and a status. The run, or 0 when
// the slot cannot be reached.
int MergeInSlot0(int pid, int status, const char* text) {
  zyndcsMRGSHM slot(0);
  if (!slot.Valid() || slot.Lock_() != 0) return 0;
  slot.NextRun();
  slot.SetPid(pid);
  slot.SetStatus(status, text);
  const int run = slot.Run();
  slot.Unlock();
  return run;
}

// The relay looks at every slot before its stand line, after which the
// server starts merges: the status the first merge writes then is a change
// the relay announces (a relay that learnt the slots only after the line
// would take it for the slot's state and say nothing), in slot order before
// the file another slot announced meanwhile.
TEST_F(SrvMergeRelay, RelayLooksAtTheSlotsBeforeItStands) {
  RelayAtPort relay;
  ASSERT_TRUE(relay.Start(relay_));
  EXPECT_EQ(relay.Line().rfind("!mrgexit: 0", 0), 0u);
  ASSERT_GT(MergeInSlot0(static_cast<int>(::getpid()), 2, "merging"), 0);
  {
    zyndcsMRGSHM slot(1);
    ASSERT_TRUE(slot.Valid()) << slot.ErrText();
    ASSERT_EQ(slot.Lock_(), 0);
    slot.Announce("x", "/d/x.fits");
    slot.Unlock();
  }
  ASSERT_TRUE(relay.Ok());
  ASSERT_EQ(relay.Line(), "!mrgstat: 1 2 merging");
  ASSERT_TRUE(relay.Ok());
  EXPECT_EQ(relay.Line(), "!mrgfile: 2 x /d/x.fits");
}

// A merge that the relay watches ends only once the relay's line of its
// start was answered: the relay notes the run's start in the slot after
// the answer, and each look's time, so that the merge knows it is watched.
TEST_F(SrvMergeRelay, RelayNotesAStartOnlyOnceItsLineIsAnswered) {
  RelayAtPort relay;
  ASSERT_TRUE(relay.Start(relay_));
  EXPECT_EQ(relay.Line().rfind("!mrgexit: 0", 0), 0u);
  const int run = MergeInSlot0(static_cast<int>(::getpid()), 4, "merging");
  ASSERT_GT(run, 0);
  const auto started = [run] {
    zyndcsMRGSHM slot(0);
    if (!slot.Valid() || slot.Lock_() != 0) return false;
    const bool told = slot.StartSeen() == run && slot.Looking();
    slot.Unlock();
    return told;
  };
  ASSERT_TRUE(relay.Ok());
  ASSERT_EQ(relay.Line(), "!mrgstat: 1 4 merging");
  EXPECT_FALSE(started()) << "the start was noted before the server answered its line";
  ASSERT_TRUE(relay.Ok());
  EXPECT_TRUE(siotest::Eventually(started, kSrvMergeRelayPatience));
}

// The relay notes in the slot the run whose end it tells before that end's
// line goes out: the server, reading the slot when the line comes, knows
// whose end it is, though the next merge may have started and ended since
// the relay looked.
TEST_F(SrvMergeRelay, RelayNotesWhoseEndItTellsBeforeItsLine) {
  RelayAtPort relay;
  ASSERT_TRUE(relay.Start(relay_));
  EXPECT_EQ(relay.Line().rfind("!mrgexit: 0", 0), 0u);
  const int run = MergeInSlot0(0, 128, "done");
  ASSERT_GT(run, 0);
  const auto endTold = [] {
    zyndcsMRGSHM slot(0);
    if (!slot.Valid() || slot.Lock_() != 0) return -1;
    const int told = slot.EndTold();
    slot.Unlock();
    return told;
  };
  ASSERT_TRUE(relay.Ok());
  ASSERT_EQ(relay.Line(), "!mrgstat: 1 128 done");
  EXPECT_EQ(endTold(), run) << "the run was noted only after the line";
  ASSERT_TRUE(relay.Ok());
  EXPECT_EQ(relay.Line(), "!mrgexit: 1");
  ASSERT_TRUE(relay.Ok());
}

}  // namespace
