// Accepting clients when the process has no descriptor left: the port whose
// accept fails rests between tries instead of waking the main loop at once
// again (its listen queue stays readable), the log says so once, not at
// every try, and the waiting client is taken and served as soon as a
// descriptor is free again. Time is virtual: a rest passes at once, and a
// loop that spins shows as polls without time passing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynbSioTestKit.h"
#include "zynbVirtualClock.h"

namespace {

// Counts the polls of the main loop.
class CountingClock : public zynbVirtualClock {
 public:
  int Poll(pollfd* fds, nfds_t count, int timeout_ms) override {
    ++polls;
    return zynbVirtualClock::Poll(fds, count, timeout_ms);
  }
  std::atomic<int> polls{0};
};

class LoggingServer : public siotest::RecordingServer {
 public:
  std::vector<std::string> logged;  // under Lock()
  void LogMsg(const char* text) override { logged.emplace_back(text); }
};

// Every descriptor this process may still open, held until the end of the
// scope, under a soft limit lowered to a little above what is open now (so
// that the famine costs a few descriptors, not the hard limit's worth).
class DescriptorFamine {
 public:
  DescriptorFamine() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 2;
    for (int fd = 3; fd < 4096; ++fd)
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    const rlimit lowered{static_cast<rlim_t>(highest + 16), saved_.rlim_max};
    setrlimit(RLIMIT_NOFILE, &lowered);
    const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (first < 0) return;
    held_.push_back(first);
    for (int fd; (fd = fcntl(first, F_DUPFD_CLOEXEC, 0)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorFamine() { End(); }
  DescriptorFamine(const DescriptorFamine&) = delete;
  DescriptorFamine& operator=(const DescriptorFamine&) = delete;

  void End() {
    for (const int fd : held_) close(fd);
    held_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  size_t Held() const { return held_.size(); }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

TEST(SioAccept, PortWithoutDescriptorRestsAndTakesTheClientOnceOneIsFree) {
  CountingClock clock;
  zynbScopedClock installed(clock);
  LoggingServer server;
  ASSERT_EQ(server.OpenServer(0, 0), 0) << server.SioErrMsg();
  siotest::LoopThread loop(server);
  // The loop runs and waits before the famine begins, and every call on the
  // clock and the server that the famine sees has been made once: the
  // sanitizers' first check of an object's type opens a pipe, which would
  // either fail or free its descriptors again in the middle of the famine.
  ASSERT_TRUE(siotest::Eventually(
      [&] { return server.Locked([&] { return server.mainLoopInits == 1; }) && clock.polls >= 2; }));
  ASSERT_GE(clock.ElapsedMicroseconds(), 0);
  ASSERT_EQ(server.NumClients(), 0);
  // The client's socket exists before the famine; its connection waits in
  // the port's listen queue, which the accept cannot empty.
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  const timeval receiveLimit{20, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, sizeof receiveLimit);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(server.SrvCmdPort()));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  DescriptorFamine famine;
  ASSERT_GT(famine.Held(), 0U);
  // Polls from the connection on, while the accept keeps failing: one for
  // the rest and one that finds the queue readable again per rest, at the
  // most (and one the connection ends, that waited for nothing).
  const int pollsBefore = clock.polls;
  const long long virtualBefore = clock.ElapsedMicroseconds();
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);
  constexpr int kPolls = 40;
  ASSERT_TRUE(siotest::Eventually([&] { return clock.polls - pollsBefore >= kPolls; }));
  const int polls = clock.polls - pollsBefore;
  const long long rests = (clock.ElapsedMicroseconds() - virtualBefore) / (zynbSIO::kAcceptRestMs * 1000LL);
  const int clientsMeanwhile = server.NumClients();
  // Checked with descriptors again: a failure's report needs some.
  famine.End();
  EXPECT_LE(polls, 2 * rests + 2) << polls << " polls in " << rests << " rests";
  EXPECT_EQ(clientsMeanwhile, 0);

  const std::string request = "ping\n";
  ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string reply(7, '\0');
  ASSERT_EQ(recv(client, reply.data(), reply.size(), MSG_WAITALL), 7);
  EXPECT_EQ(reply, "+4\nping");
  close(client);

  const std::vector<std::string> logged = server.Snapshot(server.logged);
  ASSERT_EQ(logged.size(), 1U);
  EXPECT_EQ(logged[0], "zynbSIO: cannot accept clients on port " + std::to_string(server.SrvCmdPort()) +
                           " - Too many open files (0 clients connected); trying again every 100 ms");
  EXPECT_EQ(loop.Stop(), 0);
}

}  // namespace
