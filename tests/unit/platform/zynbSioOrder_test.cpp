// Replies in the order of requests: the requests behind one the server
// answers later (ReplyLater) run as they come, and only their replies wait
// behind the parked one's, over the ascii, ascii0 and binary protocols,
// whether the answer comes from another thread or from another client's
// request on the loop's own thread; the socket server's own refusal of an
// over-long request waits too; two parked requests answered in either
// order still reply in request order; one answered while it was being
// parked holds nothing; an answer names its request, so that it never
// reaches a later client on the same descriptor nor answers twice. The
// clients are served in turn: a queue of one client's requests (also of a
// client that closed its sending side) holds no other client, nor does a
// parked client that sends more than its input backlog, nor the loop's
// own work (an attached descriptor). (The end of a
// client's stream while a request is parked: zynbSioAscii_test.cpp;
// standard input: zynbSioLoop_test.cpp.)
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynbSioTestKit.h"

namespace {

using std::string_literals::operator""s;

class SioOrder : public siotest::SioTest {
 protected:
  void SetUp() override {
    siotest::SioTest::SetUp();
    server_.ProtocolType(ZYNB_PROTO_ASCII);
    ASSERT_EQ(server_.OpenServer(0, 0), 0) << server_.SioErrMsg();
    for (const int protocol : {ZYNB_PROTO_ASCII0, ZYNB_PROTO_BIN}) {
      const int fd = server_.OpenPort(0, protocol);
      ASSERT_GE(fd, 0) << server_.SioErrMsg();
      ports_[protocol] = server_.Fd2Port(fd);
    }
    ports_[ZYNB_PROTO_ASCII] = server_.SrvCmdPort();
    loop_ = std::make_unique<siotest::LoopThread>(server_);
  }
  void TearDown() override { EXPECT_EQ(loop_->Stop(), 0); }

  std::vector<std::string> Requests() { return server_.Snapshot(server_.requests); }
  bool ParkedClients(size_t n) {
    return siotest::Eventually([&] { return server_.Snapshot(server_.waiting).size() == n; });
  }

  siotest::RecordingServer server_;
  int ports_[4] = {};
  std::unique_ptr<siotest::LoopThread> loop_;
};

constexpr uint32_t kPing = 64;

std::string BinReply(std::initializer_list<uint32_t> words) {
  std::string bytes;
  for (const uint32_t word : words) siotest::PutWord(bytes, word);
  return bytes;
}

TEST_F(SioOrder, RequestsBehindAParkedOneRunAndTheirRepliesWait) {
  constexpr int A = ZYNB_PROTO_ASCII;
  constexpr int A0 = ZYNB_PROTO_ASCII0;
  constexpr int B = ZYNB_PROTO_BIN;
  const std::string park = siotest::BinRequest(siotest::kBinPark, 0);
  const std::string ping = siotest::BinRequest(kPing, 0);
  // Who answers the parked requests: another thread (unnamed, the oldest
  // parked first), another client's request (likewise), or another
  // client's request naming each by its id, the one parked last first.
  enum class By { kThread, kClient, kNewestFirst };
  struct Case {
    const char* name;
    int protocol;
    std::string sent;  // in one write
    By by;
    size_t parked;                  // requests parked before the answers
    std::vector<std::string> seen;  // what the server has run before the answers
    std::string replies;            // all replies as received
  };
  const std::string tooLong = "-37\nrequest too long - at most 4095 bytes";
  const std::vector<Case> cases = {
      {"ascii, answered from another thread", A, "wait\nnext\n", By::kThread, 1, {"wait", "next"},
       "+4\ndone+4\nnext"},
      {"ascii, answered by another client's request", A, "wait\nnext\n", By::kClient, 1, {"wait", "next"},
       "+4\ndone+4\nnext"},
      {"ascii0", A0, "wait\0next\0"s, By::kThread, 1, {"wait", "next"}, "+done\0+next\0"s},
      {"bin", B, park + ping, By::kClient, 1, {"bin park", "bin 64 0"}, "done" + BinReply({0, kPing, 0})},
      {"an over-long request behind a parked one: the refusal waits too", A,
       "wait\n" + std::string(5000, 'x') + "\nnext\n", By::kThread, 1, {"wait", "next"},
       "+4\ndone" + tooLong + "+4\nnext"},
      {"two parked in a row", A, "wait\nwait\nnext\n", By::kClient, 2, {"wait", "wait", "next"},
       "+4\ndone+4\ndone+4\nnext"},
      {"two parked, the later answered first: replies still in request order", A, "wait\nb\nwait\nnext\n",
       By::kNewestFirst, 2, {"wait", "b", "wait", "next"}, "+6\ndone-1+1\nb+6\ndone-2+4\nnext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clients of the case before are gone, and so is their record.
    ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 0; }));
    {
      std::lock_guard<siotest::RecordingServer> lock(server_);
      server_.requests.clear();
    }
    siotest::TestClient client(ports_[c.protocol]);
    siotest::TestClient other(ports_[A]);
    ASSERT_TRUE(client.Send(c.sent));
    ASSERT_TRUE(ParkedClients(c.parked));
    // The requests behind the parked one have run; their replies wait.
    ASSERT_TRUE(siotest::Eventually([&] { return Requests() == c.seen; }));
    char byte = 0;
    EXPECT_EQ(recv(client.Fd(), &byte, 1, MSG_DONTWAIT), -1) << "a reply overtook the parked one";
    switch (c.by) {
      case By::kThread: {
        const std::vector<int> parked = server_.Locked([&] {
          std::vector<int> taken;
          taken.swap(server_.waiting);
          server_.waitingRequests.clear();
          return taken;
        });
        for (const int fd : parked) EXPECT_EQ(server_.TcpWriteReply(fd, "done", 1), 0) << server_.SioErrMsg();
        break;
      }
      case By::kClient:
        ASSERT_TRUE(other.Send("answer done\n"));
        ASSERT_EQ(other.ReadAsciiReply(), "+8\nanswered");
        break;
      case By::kNewestFirst:
        ASSERT_TRUE(other.Send("answer-newest done\n"));
        ASSERT_EQ(other.ReadAsciiReply(), "+8\nanswered");
        break;
    }
    EXPECT_EQ(client.Read(c.replies.size()), c.replies);
  }
}

TEST_F(SioOrder, ARequestAnsweredWhileItWasParkedOwesNothing) {
  siotest::TestClient client(ports_[ZYNB_PROTO_ASCII]);
  ASSERT_TRUE(client.Send("early\nnext\n"));
  const std::string replies = "+5\nearly+4\nnext";
  EXPECT_EQ(client.Read(replies.size()), replies);
}

TEST_F(SioOrder, AnAnswerReachesOnlyTheRequestItNames) {
  // A client parks a request and goes away; the next client, on the same
  // descriptor as a rule, parks one too. The first one's answer reaches
  // nobody; the second is answered by its own id, once.
  std::pair<int, uint64_t> gone;
  {
    siotest::TestClient first(ports_[ZYNB_PROTO_ASCII]);
    ASSERT_TRUE(first.Send("wait\n"));
    ASSERT_TRUE(ParkedClients(1));
    gone = server_.Locked([&] { return std::make_pair(server_.waiting[0], server_.waitingRequests[0]); });
  }
  ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 0; }));
  siotest::TestClient second(ports_[ZYNB_PROTO_ASCII]);
  ASSERT_TRUE(second.Send("wait\n"));
  ASSERT_TRUE(ParkedClients(1));
  const auto [fd, request] =
      server_.Locked([&] { return std::make_pair(server_.waiting[0], server_.waitingRequests[0]); });
  EXPECT_NE(request, gone.second);
  EXPECT_EQ(server_.TcpWriteAnswer(gone.first, gone.second, "stale", 1), -1);
  EXPECT_EQ(server_.TcpWriteAnswer(fd, request, "fresh", 1), 0) << server_.SioErrMsg();
  EXPECT_EQ(server_.TcpWriteAnswer(fd, request, "again", 1), -1);
  ASSERT_TRUE(second.Send("next\n"));
  const std::string replies = "+5\nfresh+4\nnext";
  EXPECT_EQ(second.Read(replies.size()), replies);
}

TEST_F(SioOrder, ClientsAreServedInTurn) {
  // One client's queue of requests, and a request of another client that
  // arrives with it (the loop is held while both are sent): the other's
  // request runs in the next round, not behind the whole queue - also when
  // the first client closed its sending side behind its requests.
  constexpr int kQueued = 10000;
  std::string queue;
  for (int i = 0; i < kQueued; ++i) queue += "q\n";
  for (const bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "the queued client closed its sending side" : "the queued client goes on");
    ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 0; }));
    {
      std::lock_guard<siotest::RecordingServer> lock(server_);
      server_.requests.clear();
    }
    siotest::TestClient queued(ports_[ZYNB_PROTO_ASCII]);
    siotest::TestClient other(ports_[ZYNB_PROTO_ASCII]);
    ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 2; }));
    {
      std::lock_guard<siotest::RecordingServer> lock(server_);
      ASSERT_TRUE(queued.Send(queue));
      if (closes) queued.ShutdownWrite();
      ASSERT_TRUE(other.Send("other\n"));
    }
    EXPECT_EQ(other.ReadAsciiReply(), "+5\nother");
    const std::vector<std::string> seen = Requests();
    const auto at = std::find(seen.begin(), seen.end(), "other");
    ASSERT_NE(at, seen.end());
    EXPECT_LT(at - seen.begin(), 100) << "the other client's request waited behind the queue";
    for (int i = 0; i < kQueued; ++i) ASSERT_EQ(queued.Read(4), "+1\nq") << "reply " << i;
  }
}

TEST_F(SioOrder, TheLoopsOwnWorkGoesOnDuringAFloodOfRequests) {
  // A queue of one client's requests and a byte on an attached descriptor,
  // both there when the loop goes on: the descriptor is served between the
  // rounds, long before the queue is done.
  constexpr int kQueued = 10000;
  std::string queue;
  for (int i = 0; i < kQueued; ++i) queue += "q\n";
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(server_.FdAttach(ends[0]), 0);
  siotest::TestClient queued(ports_[ZYNB_PROTO_ASCII]);
  ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 1; }));
  {
    std::lock_guard<siotest::RecordingServer> lock(server_);
    ASSERT_TRUE(queued.Send(queue));
    ASSERT_EQ(write(ends[1], "x", 1), 1);
  }
  ASSERT_TRUE(siotest::Eventually([&] { return !server_.Snapshot(server_.requestsAtFdCallback).empty(); }));
  EXPECT_LT(server_.Snapshot(server_.requestsAtFdCallback).front(), static_cast<size_t>(kQueued / 2));
  for (int i = 0; i < kQueued; ++i) ASSERT_EQ(queued.Read(4), "+1\nq") << "reply " << i;
  EXPECT_EQ(server_.FdDetach(ends[0]), 0);
  close(ends[0]);
  close(ends[1]);
}

TEST_F(SioOrder, OthersAreServedWhileAParkedClientSendsBeyondItsBacklog) {
  // Requests of 4000 bytes, each echoed: far more than the server reads
  // ahead for a client (kCommandBacklog), sent by a thread that blocks once
  // the server stops reading them.
  constexpr int kRequests = 400;
  const std::string line(4000, 'r');
  siotest::TestClient parked(ports_[ZYNB_PROTO_ASCII]);
  ASSERT_TRUE(parked.Connected());
  ASSERT_TRUE(parked.Send("wait\n"));
  ASSERT_TRUE(ParkedClients(1));
  std::atomic<size_t> sent{0};
  // Ended on every way out: a failed check shuts the connection down, which
  // ends a send the server no longer reads.
  struct Sender {
    siotest::TestClient& client;
    std::thread thread;
    ~Sender() {
      shutdown(client.Fd(), SHUT_RDWR);
      thread.join();
    }
  } sender{parked, std::thread([&] {
             for (int i = 0; i < kRequests; ++i) {
               if (!parked.Send(line + "\n")) return;
               sent += line.size() + 1;
             }
           })};
  ASSERT_TRUE(siotest::Eventually([&] { return sent.load() > zynbSIO::kCommandBacklog; }));

  siotest::TestClient other(ports_[ZYNB_PROTO_ASCII]);
  ASSERT_TRUE(other.Send("ping\n"));
  EXPECT_EQ(other.ReadAsciiReply(), "+4\nping");
  // The parked client's requests ran only while their held replies stayed
  // within its backlog.
  const std::string echo = siotest::AsciiFrame(true, line);
  const std::vector<std::string> seen = Requests();
  EXPECT_EQ(seen.front(), "wait");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "ping"), seen.end());
  EXPECT_LE(static_cast<size_t>(std::count(seen.begin(), seen.end(), line)) * echo.size(),
            zynbSIO::kCommandBacklog + echo.size());

  ASSERT_TRUE(other.Send("answer done\n"));
  EXPECT_EQ(other.ReadAsciiReply(), "+8\nanswered");
  EXPECT_EQ(parked.ReadAsciiReply(), "+4\ndone");
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(parked.Read(echo.size()), echo) << "reply " << i;
}

}  // namespace
