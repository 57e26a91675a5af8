// The binary protocol of the socket server (request framing over real
// loopback connections) and reading and writing descriptors that are no
// clients.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zynbSioTestKit.h"
#include "zynbVirtualClock.h"

namespace {

using ::testing::HasSubstr;

// Runs a real server speaking the binary protocol, with its main loop on a thread of its own,
// while the test body plays the client over loopback. SetUp opens the server before the loop
// starts, and TearDown stops the loop and expects it to end with 0. Since members are destroyed in
// reverse order, the loop object goes before the server it runs.
class SioBin : public siotest::SioTest {
 protected:
  void SetUp() override {
    siotest::SioTest::SetUp();
    server_.ProtocolType(ZYNB_PROTO_BIN);
    ASSERT_EQ(server_.OpenServer(0, 0), 0) << server_.SioErrMsg();
    loop_ = std::make_unique<siotest::LoopThread>(server_);
  }
  void TearDown() override { EXPECT_EQ(loop_->Stop(), 0); }

  siotest::RecordingServer server_;
  std::unique_ptr<siotest::LoopThread> loop_;
};

// Bytes left over after the last whole word are ignored, so 14 bytes give 3 words. Testing i + 4
// rather than subtracting from the size keeps inputs shorter than 4 bytes from wrapping around.
std::vector<uint32_t> Words(std::string_view bytes) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) words.push_back(siotest::GetWord(bytes, i / 4));
  return words;
}

TEST_F(SioBin, RequestFraming) {
  constexpr uint32_t kWrite = 0, kRead = 1, kPing = 64;
  std::vector<uint32_t> largest(zynbSIO::kMaxBinWords);
  uint32_t largestSum = 0;
  // Fills the words with 1, 8, 15 and so on while adding them up; the sum wraps modulo 2^32. No
  // word starts out as zero, so a lost one shows in the sum.
  for (uint32_t i = 0; i < largest.size(); ++i) largestSum += largest[i] = i * 7 + 1;
  // 80 bytes of header plus 3 data words make 92 bytes. Cut at 40 and 84, the pieces end inside
  // the header, after the first data word, and at the end of the request.
  const std::string split = siotest::BinRequest(kWrite, 3, {10, 20, 30});

  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // written one after the other
    std::vector<size_t> replyBytes;   // reply bytes awaited after each chunk
    // A write is answered with 0, its count and the sum of its data (10 + 20 + 30 gives 60), other
    // requests with 0, their code and their count. The refused count yields the single word 2,
    // hence 16 bytes together with the ping's 12.
    std::vector<uint32_t> expected;   // all reply words
  };
  // As with the ascii protocol, a chunk after the first is written after
  // the reply to the one before it, so that a partial request is buffered.
  const std::vector<Case> cases = {
      {"control request", {siotest::BinRequest(kPing, 0)}, {12}, {0, kPing, 0}},
      {"write with its data words", {siotest::BinRequest(kWrite, 3, {1, 2, 3})}, {12}, {0, 3, 6}},
      {"write split across writes",
       {siotest::BinRequest(kPing, 0) + split.substr(0, 40), split.substr(40, 44), split.substr(84)},
       {12, 0, 12},
       {0, kPing, 0, 0, 3, 60}},
      {"write of count 0 has no data words",
       {siotest::BinRequest(kWrite, 0) + siotest::BinRequest(kPing, 0)},
       {24},
       {0, 0, 0, 0, kPing, 0}},
      {"read request carries no data words",
       {siotest::BinRequest(kRead, 5) + siotest::BinRequest(kPing, 0)},
       {24},
       {0, kRead, 5, 0, kPing, 0}},
      {"largest write",
       {siotest::BinRequest(kWrite, zynbSIO::kMaxBinWords, largest)},
       {12},
       {0, zynbSIO::kMaxBinWords, largestSum}},
      {"count beyond the limit is handed over at 80 bytes",
       {siotest::BinRequest(kWrite, zynbSIO::kMaxBinWords + 1) + siotest::BinRequest(kPing, 0)},
       {16},
       {2, 0, kPing, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    siotest::TestClient client(server_.SrvCmdPort());
    ASSERT_TRUE(client.Connected());
    std::string received;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      ASSERT_TRUE(client.Send(c.chunks[i]));
      // An entry of 0 waits for nothing, so the next chunk follows at once.
      received += client.Read(c.replyBytes[i]);
    }
    EXPECT_EQ(Words(received), c.expected);
  }
}

TEST_F(SioBin, PartialRequestAtTheEndReachesTheServerAsAFailedRead) {
  siotest::TestClient client(server_.SrvCmdPort());
  // Waiting for the accept first makes the later count of 0 mean that the client was closed.
  ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 1; }));
  ASSERT_TRUE(client.Send(siotest::BinRequest(64, 0) + siotest::BinRequest(64, 0).substr(0, 40)));
  EXPECT_EQ(Words(client.Read(12)), (std::vector<uint32_t>{0, 64, 0}));
  client.ShutdownWrite();
  EXPECT_TRUE(client.AtEnd());
  ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 0; }));
  // The 40 bytes of the second request leave no entry of their own, only the client's end.
  EXPECT_EQ(server_.Snapshot(server_.requests), (std::vector<std::string>{"bin 64 0", siotest::kGone}));
}

TEST(SioRawIo, DescriptorsThatAreNoClients) {
  zynbScopedVirtualClock clock;
  siotest::RecordingServer server;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);

  EXPECT_EQ(server.TcpWrite(pair[0], "abc", 3), 0);
  std::string bytes(3, '\0');
  ASSERT_EQ(read(pair[1], bytes.data(), 3), 3);
  EXPECT_EQ(bytes, "abc");

  ASSERT_EQ(write(pair[1], "xyz", 3), 3);
  EXPECT_EQ(server.TcpRead(pair[0], bytes.data(), 3), 0);
  EXPECT_EQ(bytes, "xyz");

  // Nothing more comes: the read gives up after five seconds.
  const long long before = clock->ElapsedMicroseconds();
  // The peer is still open but silent, so this is a timeout and not an end of stream.
  EXPECT_EQ(server.TcpRead(pair[0], bytes.data(), 1), -1);
  EXPECT_THAT(server.SioErrMsg(), HasSubstr("timeout"));
  // Virtual time makes the exact comparison possible.
  EXPECT_EQ(clock->ElapsedMicroseconds() - before, 5000000);

  close(pair[1]);
  EXPECT_EQ(server.TcpRead(pair[0], bytes.data(), 1), -1);
  EXPECT_THAT(server.SioErrMsg(), HasSubstr("connection closed"));
  close(pair[0]);

  // A pipe without reader fails the write instead of ending the process.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Without a reader, a write raises SIGPIPE, which by default ends the process.
  close(pipeFds[0]);
  EXPECT_EQ(server.TcpWrite(pipeFds[1], "x", 1), -1);
  EXPECT_THAT(server.SioErrMsg(), HasSubstr("Broken pipe"));
  close(pipeFds[1]);

  std::string request;
  EXPECT_EQ(server.TcpReadRequest(5000, request), -1);
  EXPECT_EQ(server.TcpWriteReply(5000, "text", 1), -1);
  // The message is that of the failed reply, the last call made.
  EXPECT_EQ(server.SioErrMsg(), "cannot reply to descriptor 5000 - not a command client");
}

}  // namespace
