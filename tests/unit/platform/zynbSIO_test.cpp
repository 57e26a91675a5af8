// The socket server's ports (main, event and extra command ports), a
// connected descriptor handed over as a client, its defaults for output
// levels, and command-line clean-up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zynbSioTestKit.h"

namespace {

using ::testing::HasSubstr;

// A listening socket on the loopback address, to occupy a port.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~PortHolder() { close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The first port of the range the system assigns from (32768 where the
// range cannot be read).
int EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low && low > 1025 ? low : 32768;
}

// A port that is free together with the next one, or 0. Chosen below the
// range the system assigns from: there no other test's connection takes
// the next port (one that holds thousands of connections, or left them
// closing, takes nearly every port of that range for a minute).
int FreePortPair() {
  const int low = EphemeralLow();
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> candidates(std::max(1024, low - 20000), low - 2);
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int port = candidates(pick);
    PortHolder probe(port);
    PortHolder next(port + 1);
    if (probe.Port() == port && next.Port() == port + 1) return port;
  }
  return 0;
}

bool Connects(int port) {
  siotest::TestClient client(port);
  return client.Connected();
}

using SioPorts = siotest::SioTest;

TEST_F(SioPorts, AssignedPortsServeClients) {
  siotest::RecordingServer server;
  EXPECT_EQ(server.SrvOpened(), 0);
  ASSERT_EQ(server.OpenServer(0, 0), 0) << server.SioErrMsg();
  EXPECT_NE(server.SrvOpened(), 0);
  EXPECT_GT(server.SrvCmdPort(), 0);
  EXPECT_GT(server.SrvEvtPort(), 0);
  EXPECT_NE(server.SrvCmdPort(), server.SrvEvtPort());
  EXPECT_TRUE(Connects(server.SrvCmdPort()));
  EXPECT_TRUE(Connects(server.SrvEvtPort()));
  // The main and event listeners answer Fd2Port as well.
  std::vector<int> ports;
  for (int fd = 0; fd < 1024; ++fd) {
    if (server.Fd2Port(fd) != -1) ports.push_back(server.Fd2Port(fd));
  }
  EXPECT_EQ(ports, (std::vector<int>{server.SrvCmdPort(), server.SrvEvtPort()}));

  EXPECT_EQ(server.OpenServer(0, 0), -1);
  EXPECT_THAT(server.SioErrMsg(), HasSubstr("already open"));

  const int port = server.SrvCmdPort();
  server.CloseServer();
  EXPECT_EQ(server.SrvOpened(), 0);
  EXPECT_FALSE(Connects(port));
}

TEST_F(SioPorts, BusyCommandPortFailsWithTheReason) {
  PortHolder busy(0);
  ASSERT_NE(busy.Port(), 0);
  siotest::RecordingServer server;
  EXPECT_EQ(server.OpenServer(busy.Port(), 0), -1);
  EXPECT_EQ(server.SioErrMsg(), "cannot open command port " + std::to_string(busy.Port()) + " - Address already in use");
  EXPECT_EQ(server.SrvOpened(), 0);
}

TEST_F(SioPorts, EventPortFollowsAFixedCommandPortWhenFree) {
  for (const bool nextBusy : {false, true}) {
    SCOPED_TRACE(nextBusy ? "next port busy" : "next port free");
    const int port = FreePortPair();
    ASSERT_NE(port, 0);
    std::unique_ptr<PortHolder> holder;
    if (nextBusy) holder = std::make_unique<PortHolder>(port + 1);
    siotest::RecordingServer server;
    ASSERT_EQ(server.OpenServer(port, 0), 0) << server.SioErrMsg();
    EXPECT_EQ(server.SrvCmdPort(), port);
    if (nextBusy) {
      EXPECT_NE(server.SrvEvtPort(), port + 1);
      EXPECT_GT(server.SrvEvtPort(), 0);
    } else {
      EXPECT_EQ(server.SrvEvtPort(), port + 1);
    }
    EXPECT_TRUE(Connects(server.SrvEvtPort()));
  }
}

TEST_F(SioPorts, ListenAddressMustBeDottedIPv4) {
  setenv("ZYN_LISTEN", "not-an-address", 1);
  siotest::RecordingServer server;
  EXPECT_EQ(server.OpenServer(0, 0), -1);
  EXPECT_EQ(server.SioErrMsg(), "cannot open command port 0 - invalid listen address ZYN_LISTEN=not-an-address");
}

TEST_F(SioPorts, ExtraPortsOpenAndClose) {
  siotest::RecordingServer server;
  ASSERT_EQ(server.OpenServer(0, 0), 0) << server.SioErrMsg();
  siotest::LoopThread loop(server);

  const int fd = server.OpenPort(0, ZYNB_PROTO_ASCII0);
  ASSERT_GE(fd, 0) << server.SioErrMsg();
  const int port = server.Fd2Port(fd);
  ASSERT_GT(port, 0);
  EXPECT_EQ(server.Fd2Port(-1), -1);
  EXPECT_EQ(server.Fd2Port(0), -1);

  siotest::TestClient client(port);
  ASSERT_TRUE(client.Send("x\n"));
  EXPECT_EQ(client.ReadUntil('\0'), std::string("+x\0", 3));

  // Closing the port keeps its clients.
  EXPECT_EQ(server.ClosePort(port), 0);
  EXPECT_EQ(server.Fd2Port(fd), -1);
  EXPECT_FALSE(Connects(port));
  ASSERT_TRUE(client.Send("y\n"));
  EXPECT_EQ(client.ReadUntil('\0'), std::string("+y\0", 3));

  EXPECT_EQ(server.ClosePort(port), -1);
  EXPECT_EQ(server.SioErrMsg(), "port " + std::to_string(port) + " is not open");
  // The main ports are no extra ports.
  EXPECT_EQ(server.ClosePort(server.SrvCmdPort()), -1);
  EXPECT_EQ(loop.Stop(), 0);
}

TEST_F(SioPorts, ExtraPortErrors) {
  siotest::RecordingServer server;
  ASSERT_EQ(server.OpenServer(0, 0), 0) << server.SioErrMsg();
  std::vector<int> fds;
  for (int i = 1; i < zynbSIO::kMaxPorts; ++i) {
    fds.push_back(server.OpenPort(0, 0));
    ASSERT_GE(fds.back(), 0) << server.SioErrMsg();
  }
  EXPECT_EQ(server.OpenPort(0, 0), -1);
  EXPECT_THAT(server.SioErrMsg(), HasSubstr("at most 8 command ports"));
  ASSERT_EQ(server.ClosePort(server.Fd2Port(fds[0])), 0);

  EXPECT_EQ(server.OpenPort(0, 7), -1);
  EXPECT_EQ(server.SioErrMsg(), "cannot open port 0 - unknown protocol 7");
  EXPECT_EQ(server.OpenPort(server.SrvCmdPort(), 0), -1);
  EXPECT_EQ(server.SioErrMsg(),
            "cannot open port " + std::to_string(server.SrvCmdPort()) + " - Address already in use");
}

// A connected descriptor handed to the server is served like an accepted
// client of its protocol, and closed by the server at the end of its stream.
TEST_F(SioPorts, HandedOverDescriptorIsServedAsACommandClient) {
  siotest::RecordingServer server;
  int ends[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ASSERT_EQ(server.AdoptClient(ends[0], ZYNB_PROTO_ASCII0), 0) << server.SioErrMsg();
  const struct {
    int fd;
    int protocol;
    std::string error;
  } refused[] = {
      {-1, ZYNB_PROTO_ASCII, "cannot serve descriptor -1 - not open"},
      {ends[1], 7, "cannot serve descriptor " + std::to_string(ends[1]) + " - unknown protocol 7"},
      {ends[0], ZYNB_PROTO_BIN, "cannot serve descriptor " + std::to_string(ends[0]) + " - already a client"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(server.AdoptClient(c.fd, c.protocol), -1);
    EXPECT_EQ(server.SioErrMsg(), c.error);
  }
  EXPECT_EQ(server.ClientProtocol(ends[0]), ZYNB_PROTO_ASCII0);

  // A broken server fails the test instead of hanging it.
  const timeval limit{20, 0};
  setsockopt(ends[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  siotest::LoopThread loop(server);
  const std::string request = "hello\nfail no\n";
  ASSERT_EQ(send(ends[1], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  shutdown(ends[1], SHUT_WR);
  std::string replies;
  char buffer[64];
  for (ssize_t got = 0; (got = recv(ends[1], buffer, sizeof buffer, 0)) > 0;) replies.append(buffer, got);
  EXPECT_EQ(replies, std::string("+hello\0-no\0", 11));
  EXPECT_TRUE(siotest::Eventually([&] { return server.NumClients() == 0; }));
  EXPECT_EQ(server.Snapshot(server.requests), (std::vector<std::string>{"hello", "fail no", siotest::kGone}));
  close(ends[1]);
}

TEST_F(SioPorts, ClosedStandardDescriptorsAreReopenedFirst) {
  // In a child: a server started without standard input must not hand out
  // descriptor 0, which would pass for StdIn().
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(0);
    int code = 0;
    {
      siotest::RecordingServer server;
      if (server.OpenServer(0, 0) != 0) code = 1;
      std::string target(64, '\0');
      const ssize_t length = readlink("/proc/self/fd/0", target.data(), target.size());
      if (length <= 0 || target.substr(0, static_cast<size_t>(length)) != "/dev/null") code = 2;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: OpenServer failed, 2: descriptor 0 is not /dev/null";
}

TEST(SioLevels, DefaultOutputFollowsTheLevels) {
  struct Case {
    int level;
    std::string expected;
  };
  // Messages of level n appear when n is below the set level; the forms
  // without level need level 1.
  const std::vector<Case> cases = {{0, ""}, {1, "v:plain|l:plain|v:0|l:0|"}, {2, "v:plain|l:plain|v:0|l:0|v:1|l:1|"}};
  for (const Case& c : cases) {
    siotest::RecordingServer server;
    server.SioVerboseLevel(c.level);
    server.SioLogLevel(c.level);
    testing::internal::CaptureStdout();
    server.zynbSIO::Verbose("v:plain|");
    server.Log("l:plain|");
    for (int level = 0; level <= 2; ++level) {
      server.zynbSIO::Verbose(level, "v:%d|", level);
      server.Log(level, "l:%d|", level);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << "level " << c.level;
  }
}

TEST(SioCleanupCmd, StripsBlanksAndLineEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  status  \r\n", "status"}, {"\tset a b\t\n", "set a b"}, {"a  b", "a  b"}, {" \t\r\n", ""}, {"", ""},
  };
  for (const auto& [line, expected] : cases) {
    std::string text = line;
    EXPECT_EQ(zynbSIO::CleanupCmd(text), expected.size()) << line;
    EXPECT_EQ(text, expected);
  }
}

}  // namespace
