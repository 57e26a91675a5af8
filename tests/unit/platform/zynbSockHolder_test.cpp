// Who holds the other end of a local TCP connection: a process that made
// the connection itself holds it, one that only accepted it does not (the
// forged stand of a client that names another process's id), and a
// descriptor that is no TCP connection is refused as such.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "zynb/zynbSockHolder.h"
#include "zynb/zynbTcp.h"

namespace {

// A listener on 127.0.0.1 and the port it took.
struct Listener {
  Listener() { EXPECT_EQ(zynbTcpListenLoopback(port, fd, error), 0) << error; }
  ~Listener() { zynbTcpClose(fd); }
  int Accept() const { return ::accept(fd, nullptr, nullptr); }
  int port = 0;
  int fd = -1;
  std::string error;
};

TEST(SockHolder, TheProcessThatConnectedHoldsTheOtherEnd) {
  Listener listener;
  int client = -1;
  std::string error;
  ASSERT_EQ(zynbTcpConnectTmo("127.0.0.1", listener.port, 5, client, error), 0) << error;
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  std::string why;
  EXPECT_TRUE(zynbPeerHeldBy(accepted, ::getpid(), why)) << why;
  zynbTcpClose(accepted);
  zynbTcpClose(client);
}

TEST(SockHolder, AnotherProcessDoesNotHoldTheOtherEnd) {
  Listener listener;
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  // The child connects and keeps its end until the test is done with it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(release[1]);
    int fd = -1;
    std::string ignored;
    if (zynbTcpConnectTmo("127.0.0.1", listener.port, 5, fd, ignored) != 0) ::_exit(1);
    char byte;
    (void)::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  std::string why;
  EXPECT_TRUE(zynbPeerHeldBy(accepted, child, why)) << why;
  EXPECT_FALSE(zynbPeerHeldBy(accepted, ::getpid(), why));
  EXPECT_EQ(why, "the other end is not held by process " + std::to_string(::getpid()));
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  zynbTcpClose(accepted);
}

TEST(SockHolder, ADescriptorThatIsNoTcpConnectionIsRefused) {
  int pair[2];
  std::string error;
  ASSERT_EQ(zynbSocketPair(pair, error), 0) << error;
  std::string why;
  EXPECT_FALSE(zynbPeerHeldBy(pair[0], ::getpid(), why));
  EXPECT_EQ(why, "not a TCP connection");
  EXPECT_FALSE(zynbPeerHeldBy(-1, ::getpid(), why));
  EXPECT_EQ(why, "not a TCP connection");
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
