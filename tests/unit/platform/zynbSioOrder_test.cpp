// Replies in the order of requests: a request the server answers later
// (ReplyLater) holds the client's next requests until its reply is queued,
// over the ascii, ascii0 and binary protocols, whether the reply comes from
// another thread or from another client's request on the loop's own thread;
// an over-long request behind a parked one waits too (the socket server's
// own reply would overtake it), two parked requests in a row each wait for
// their turn, and one answered while it was being parked holds nothing. Meanwhile the other clients are served, also while the
// parked client sends more than its input backlog. (The end of a client's
// stream while a request is parked: zynbSioAscii_test.cpp; standard input:
// zynbSioLoop_test.cpp.)
#include <sys/socket.h>

#include <atomic>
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

TEST_F(SioOrder, AParkedRequestHoldsTheRequestsBehindIt) {
  constexpr int A = ZYNB_PROTO_ASCII;
  constexpr int A0 = ZYNB_PROTO_ASCII0;
  constexpr int B = ZYNB_PROTO_BIN;
  const std::string park = siotest::BinRequest(siotest::kBinPark, 0);
  const std::string ping = siotest::BinRequest(kPing, 0);
  enum class By { kThread, kClient };  // who answers the parked request
  struct Case {
    const char* name;
    int protocol;
    std::string sent;  // in one write
    By by;
    // What the server has seen at each park, before its answer "done".
    std::vector<std::vector<std::string>> seenAtPark;
    std::string replies;  // all replies as received
  };
  const std::string tooLong = "-37\nrequest too long - at most 4095 bytes";
  const std::vector<Case> cases = {
      {"ascii, answered from another thread", A, "wait\nnext\n", By::kThread, {{"wait"}}, "+4\ndone+4\nnext"},
      {"ascii, answered by another client's request", A, "wait\nnext\n", By::kClient, {{"wait"}}, "+4\ndone+4\nnext"},
      {"ascii0", A0, "wait\0next\0"s, By::kThread, {{"wait"}}, "+done\0+next\0"s},
      {"bin", B, park + ping, By::kClient, {{"bin park"}}, "done" + BinReply({0, kPing, 0})},
      {"an over-long request behind a parked one", A, "wait\n" + std::string(5000, 'x') + "\nnext\n", By::kThread,
       {{"wait"}}, "+4\ndone" + tooLong + "+4\nnext"},
      {"a request answered while it was being parked owes nothing", A, "early\nnext\n", By::kThread, {},
       "+5\nearly+4\nnext"},
      {"two parked in a row", A, "wait\nwait\nnext\n", By::kClient, {{"wait"}, {"wait", "answer done", "wait"}},
       "+4\ndone+4\ndone+4\nnext"},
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
    ASSERT_TRUE(client.Connected() && other.Connected());
    ASSERT_TRUE(client.Send(c.sent));
    for (const std::vector<std::string>& seen : c.seenAtPark) {
      ASSERT_TRUE(ParkedClients(1));
      // The requests behind the parked one have not reached the server.
      EXPECT_EQ(Requests(), seen);
      if (c.by == By::kClient) {
        ASSERT_TRUE(other.Send("answer done\n"));
        ASSERT_EQ(other.ReadAsciiReply(), "+8\nanswered");
      } else {
        const std::vector<int> parked = server_.Locked([&] {
          std::vector<int> taken;
          taken.swap(server_.waiting);
          return taken;
        });
        EXPECT_EQ(server_.TcpWriteReply(parked[0], "done", 1), 0) << server_.SioErrMsg();
      }
    }
    EXPECT_EQ(client.Read(c.replies.size()), c.replies);
  }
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
  EXPECT_EQ(Requests(), (std::vector<std::string>{"wait", "ping"}));

  ASSERT_TRUE(other.Send("answer done\n"));
  EXPECT_EQ(other.ReadAsciiReply(), "+8\nanswered");
  EXPECT_EQ(parked.ReadAsciiReply(), "+4\ndone");
  const std::string echo = siotest::AsciiFrame(true, line);
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(parked.Read(echo.size()), echo) << "reply " << i;
}

}  // namespace
