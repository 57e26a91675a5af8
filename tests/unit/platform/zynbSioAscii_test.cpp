// The ascii and ascii0 protocols of the socket server over real loopback
// connections: request framing, reply framing, over-long requests, deferred
// replies, the end of a client's stream (also while a request is parked)
// and clients that read late.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynbSioTestKit.h"

namespace {

using std::string_literals::operator""s;

class SioAscii : public siotest::SioTest {
 protected:
  void SetUp() override {
    siotest::SioTest::SetUp();
    server_.ProtocolType(ZYNB_PROTO_ASCII);
    ASSERT_EQ(server_.OpenServer(0, 0), 0) << server_.SioErrMsg();
    const int fd = server_.OpenPort(0, ZYNB_PROTO_ASCII0);
    ASSERT_GE(fd, 0) << server_.SioErrMsg();
    ascii0Port_ = server_.Fd2Port(fd);
    loop_ = std::make_unique<siotest::LoopThread>(server_);
  }
  void TearDown() override { EXPECT_EQ(loop_->Stop(), 0); }

  int PortOf(int protocol) const { return protocol == ZYNB_PROTO_ASCII0 ? ascii0Port_ : server_.SrvCmdPort(); }
  std::vector<std::string> Requests() { return server_.Snapshot(server_.requests); }

  siotest::RecordingServer server_;
  int ascii0Port_ = 0;
  std::unique_ptr<siotest::LoopThread> loop_;
};

std::string Xs(size_t n) { return std::string(n, 'x'); }

const std::string kTooLong = "-37\nrequest too long - at most 4095 bytes";

TEST_F(SioAscii, RequestAndReplyFraming) {
  constexpr int A = ZYNB_PROTO_ASCII;
  constexpr int A0 = ZYNB_PROTO_ASCII0;
  struct Case {
    const char* name;
    int protocol;
    std::vector<std::string> chunks;  // written one after the other
    std::vector<int> replies;         // replies awaited after each chunk
    std::string expected;             // all replies as received
  };
  // A chunk after the first is written only after the replies to the one
  // before it arrived: a partial request sent together with a complete one
  // is then certainly in the server's buffer when the rest comes.
  const std::vector<Case> cases = {
      {"echo", A, {"hello\n"}, {1}, "+5\nhello"},
      {"failure flag", A, {"fail bad value\n"}, {1}, "-9\nbad value"},
      {"empty request", A, {"\n"}, {1}, "+0\n"},
      {"CR LF, LF and NUL end requests", A, {"a\r\nb\0c\n"s}, {3}, "+1\na+1\nb+1\nc"},
      {"a CR not before the LF is kept", A, {"a\rb\n"}, {1}, "+3\na\rb"},
      {"several requests in one write, answered in order", A, {"one\ntwo\nthree\n"}, {3}, "+3\none+3\ntwo+5\nthree"},
      {"request split across writes", A, {"ping\nhel", "lo wor", "ld\n"}, {1, 0, 1}, "+4\nping+11\nhello world"},
      {"longest request", A, {Xs(4095) + "\n"}, {1}, siotest::AsciiFrame(true, Xs(4095))},
      {"one byte too long", A, {Xs(4096) + "\nnext\n"}, {2}, kTooLong + "+4\nnext"},
      {"over-long line, then the next request", A, {Xs(5000) + "\nnext\n"}, {2}, kTooLong + "+4\nnext"},
      {"rest of an over-long line dropped across reads", A, {Xs(4500), Xs(600) + "\nnext\n"}, {1, 1},
       kTooLong + "+4\nnext"},
      {"ascii0 echo", A0, {"hello\n"}, {1}, "+hello\0"s},
      {"ascii0 failure", A0, {"fail no\n"}, {1}, "-no\0"s},
      {"ascii0 NUL and CR LF", A0, {"a\0b\r\n"s}, {2}, "+a\0+b\0"s},
      {"ascii0 over-long line", A0, {Xs(5000) + "\0next\0"s}, {2},
       "-request too long - at most 4095 bytes\0+next\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    siotest::TestClient client(PortOf(c.protocol));
    ASSERT_TRUE(client.Connected());
    std::string received;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      ASSERT_TRUE(client.Send(c.chunks[i]));
      for (int r = 0; r < c.replies[i]; ++r) {
        received += c.protocol == A ? client.ReadAsciiReply() : client.ReadUntil('\0');
      }
    }
    EXPECT_EQ(received, c.expected);
  }
}

TEST_F(SioAscii, ClientProtocolFollowsThePort) {
  siotest::TestClient ascii(PortOf(ZYNB_PROTO_ASCII));
  siotest::TestClient ascii0(PortOf(ZYNB_PROTO_ASCII0));
  ASSERT_TRUE(ascii.Send("a\n") && ascii0.Send("b\n"));
  ASSERT_EQ(ascii.ReadAsciiReply(), "+1\na");
  ASSERT_EQ(ascii0.ReadUntil('\0'), "+b\0"s);
  std::vector<int> protocols;
  {
    std::lock_guard<siotest::RecordingServer> lock(server_);
    for (int fd = 0; fd < 1024; ++fd) {
      if (server_.ClientProtocol(fd) != 0) protocols.push_back(server_.ClientProtocol(fd));
    }
  }
  std::sort(protocols.begin(), protocols.end());
  EXPECT_EQ(protocols, (std::vector<int>{ZYNB_PROTO_ASCII, ZYNB_PROTO_ASCII0}));
  EXPECT_EQ(server_.ClientProtocol(-1), 0);
}

TEST_F(SioAscii, DeferredRepliesFromAnotherThread) {
  siotest::TestClient client(PortOf(ZYNB_PROTO_ASCII));
  // The reply of the request behind the parked one waits for it
  // (zynbSioOrder_test.cpp).
  ASSERT_TRUE(client.Send("wait\nnext\n"));
  ASSERT_TRUE(siotest::Eventually([&] { return server_.Snapshot(server_.waiting).size() == 1; }));
  const std::vector<int> waiting = server_.Snapshot(server_.waiting);

  EXPECT_EQ(server_.TcpWriteReply(waiting[0], "done", 1), 0);
  EXPECT_EQ(client.ReadAsciiReply(), "+4\ndone");
  EXPECT_EQ(client.ReadAsciiReply(), "+4\nnext");

  // A reply far larger than the socket takes at once: the loop sends the
  // rest as the client reads.
  const std::string large(4 << 20, 'L');
  EXPECT_EQ(server_.TcpWriteReply(waiting[0], large, 1), 0);
  EXPECT_EQ(client.ReadAsciiReply(), siotest::AsciiFrame(true, large));
  ASSERT_TRUE(client.Send("after\n"));
  EXPECT_EQ(client.ReadAsciiReply(), "+5\nafter");
}

TEST_F(SioAscii, EndOfTheClientStream) {
  enum class End { kHalfClose, kClose, kNone };
  struct Case {
    const char* name;
    std::string sent;
    End end;
    std::string replies;
    std::vector<std::string> seen;  // what the callback saw
  };
  const std::vector<Case> cases = {
      {"request, then the end of the stream: still answered", "exit\n", End::kHalfClose, "+4\nexit",
       {"exit", siotest::kGone}},
      {"end of the stream without a request", "", End::kClose, "", {siotest::kGone}},
      {"an unterminated request at the end is no request", "abc", End::kHalfClose, "", {siotest::kGone}},
      {"result -6 closes the client after its reply", "quit\nnext\n", End::kNone, "+3\nbye", {"quit"}},
      {"a parked request at the end: its answer and the replies held behind it are dropped", "a\nwait\nnext\n",
       End::kHalfClose, "+1\na", {"a", "wait", "next", siotest::kGone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<siotest::RecordingServer> lock(server_);
      server_.requests.clear();
    }
    siotest::TestClient client(PortOf(ZYNB_PROTO_ASCII));
    // Accepted first, so that "no client" below means "closed".
    ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 1; }));
    ASSERT_TRUE(client.Send(c.sent));
    if (c.end == End::kHalfClose) client.ShutdownWrite();
    if (c.end == End::kClose) {
      client.Close();
    } else {
      EXPECT_EQ(client.Read(c.replies.size()), c.replies);
      EXPECT_TRUE(client.AtEnd());
    }
    ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 0; }));
    EXPECT_EQ(Requests(), c.seen);
  }
}

TEST_F(SioAscii, RepliesStillQueuedWhenTheStreamEndsAreDelivered) {
  // A client sends its requests, closes its sending side and reads the
  // replies only after the server has seen the end of the stream. The
  // server's end of the pair takes little, so most replies are still queued
  // in the server when it learns that the stream ended.
  constexpr int kRequests = 10;
  int ends[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const int small = 16384;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const timeval limit{20, 0};
  setsockopt(ends[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  {
    std::lock_guard<siotest::RecordingServer> lock(server_);
    server_.requests.clear();
  }
  ASSERT_EQ(server_.AdoptClient(ends[0], ZYNB_PROTO_ASCII), 0) << server_.SioErrMsg();
  std::string batch;
  for (int i = 0; i < kRequests; ++i) batch += "big\n";
  ASSERT_EQ(send(ends[1], batch.data(), batch.size(), MSG_NOSIGNAL), static_cast<ssize_t>(batch.size()));
  shutdown(ends[1], SHUT_WR);
  ASSERT_TRUE(siotest::Eventually([&] { return Requests().size() == kRequests + 1; }));
  EXPECT_EQ(Requests().back(), siotest::kGone);

  const std::string big = siotest::AsciiFrame(true, std::string(siotest::kBigReply, 'b'));
  std::string replies;
  char buffer[65536];
  for (ssize_t got = 0; (got = recv(ends[1], buffer, sizeof buffer, 0)) > 0;) replies.append(buffer, got);
  EXPECT_EQ(replies.size(), big.size() * kRequests);
  EXPECT_TRUE(replies == [&] {
    std::string all;
    for (int i = 0; i < kRequests; ++i) all += big;
    return all;
  }());
  EXPECT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 0; }));
  close(ends[1]);
}

TEST_F(SioAscii, ClientThatReadsLateGetsEveryReplyInOrder) {
  // 200 replies of 64 KiB: far more than the server queues for one client
  // before it stops serving it, with a small receive window.
  constexpr int kRequests = 200;
  siotest::TestClient client(PortOf(ZYNB_PROTO_ASCII), 8192);
  std::string batch;
  for (int i = 0; i < kRequests; ++i) batch += "big\n";
  batch += "last\n";
  ASSERT_TRUE(client.Send(batch));

  // Once the backlog is full the server leaves the remaining requests
  // in its buffer instead of queueing more replies.
  ASSERT_TRUE(siotest::Eventually([&] { return Requests().size() >= 16; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(Requests().size(), static_cast<size_t>(kRequests));

  const std::string big = siotest::AsciiFrame(true, std::string(siotest::kBigReply, 'b'));
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(client.Read(big.size()), big) << "reply " << i;
  EXPECT_EQ(client.ReadAsciiReply(), "+4\nlast");
}

}  // namespace
