// The event port of the socket server: new event clients, broadcasts, and
// a client that falls too far behind.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynbSioTestKit.h"

namespace {

using namespace siotest;

class SioEvent : public SioTest {
 protected:
  void SetUp() override {
    SioTest::SetUp();
    ASSERT_EQ(server_.OpenServer(0, 0), 0) << server_.SioErrMsg();
    loop_ = std::make_unique<LoopThread>(server_);
  }
  void TearDown() override { EXPECT_EQ(loop_->Stop(), 0); }

  RecordingServer server_;
  std::unique_ptr<LoopThread> loop_;
};

TEST_F(SioEvent, BroadcastReachesEveryClient) {
  {
    std::lock_guard<RecordingServer> lock(server_);
    server_.eventGreeting = "hello\n";
  }
  EXPECT_EQ(server_.HaveEvtClient(), 0);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<TestClient>(server_.SrvEvtPort()));
  ASSERT_TRUE(Eventually([&] { return server_.NumClients() == 3; }));
  EXPECT_NE(server_.HaveEvtClient(), 0);

  server_.Broadcast("DET.STATE ONLINE\n");
  for (auto& client : clients) EXPECT_EQ(client->Read(23), "hello\nDET.STATE ONLINE\n");

  // What an event client sends is dropped; it stays connected.
  ASSERT_TRUE(clients[0]->Send("ignored\n"));
  server_.Broadcast("A 1\n");
  for (auto& client : clients) EXPECT_EQ(client->Read(4), "A 1\n");

  clients[1]->Close();
  ASSERT_TRUE(Eventually([&] { return server_.NumClients() == 2; }));
  clients[0]->Close();
  clients[2]->Close();
  ASSERT_TRUE(Eventually([&] { return server_.NumClients() == 0; }));
  EXPECT_EQ(server_.HaveEvtClient(), 0);
}

TEST_F(SioEvent, ClientRefusedByTheServerIsClosed) {
  {
    std::lock_guard<RecordingServer> lock(server_);
    server_.newEventResult = -1;
  }
  TestClient client(server_.SrvEvtPort());
  EXPECT_TRUE(client.AtEnd());
  EXPECT_EQ(server_.NumClients(), 0);
  EXPECT_EQ(server_.Snapshot(server_.eventClients).size(), 1u);
}

// Reads an event stream to its end and checks every byte: chunk k of the
// stream is filled with the letter 'a' + k % 26.
class StreamReader {
 public:
  StreamReader(int port, size_t chunk) : client_(port), chunk_(chunk), thread_([this] { Run(); }) {}
  ~StreamReader() {
    shutdown(client_.Fd(), SHUT_RDWR);
    thread_.join();
  }
  size_t Received() const { return received_; }
  bool Intact() const { return intact_; }

 private:
  void Run() {
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      const ssize_t got = recv(client_.Fd(), buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      for (ssize_t i = 0; i < got; ++i) {
        const size_t position = received_ + static_cast<size_t>(i);
        if (buffer[static_cast<size_t>(i)] != static_cast<char>('a' + position / chunk_ % 26)) intact_ = false;
      }
      received_ += static_cast<size_t>(got);
    }
  }

  TestClient client_;
  size_t chunk_;
  std::atomic<size_t> received_{0};
  std::atomic<bool> intact_{true};
  std::thread thread_;
};

TEST_F(SioEvent, ClientTooFarBehindIsDisconnectedWithoutDelayingOthers) {
  constexpr size_t kChunk = 256 * 1024;
  // The backlog plus whatever the kernel buffers, with plenty to spare.
  constexpr size_t kMaxChunks = 4 * zynbSIO::kMaxEventBacklog / kChunk;

  // Connects first and never reads; a small window keeps the kernel from
  // buffering much on its behalf.
  TestClient stalled(server_.SrvEvtPort(), 4096);
  ASSERT_TRUE(Eventually([&] { return server_.NumClients() == 1; }));
  const int stalledFd = server_.Snapshot(server_.eventClients).at(0);
  StreamReader first(server_.SrvEvtPort(), kChunk);
  StreamReader second(server_.SrvEvtPort(), kChunk);
  ASSERT_TRUE(Eventually([&] { return server_.NumClients() == 3; }));

  size_t sent = 0;
  for (size_t k = 0; k < kMaxChunks && server_.NumClients() == 3; ++k) {
    server_.Broadcast(std::string(kChunk, static_cast<char>('a' + k % 26)));
    sent += kChunk;
    // The readers get every broadcast while the stalled client lags.
    ASSERT_TRUE(Eventually([&] { return first.Received() == sent && second.Received() == sent; })) << k;
  }
  ASSERT_EQ(server_.NumClients(), 2) << "the stalled client was never disconnected";
  EXPECT_GT(sent, zynbSIO::kMaxEventBacklog);
  EXPECT_TRUE(first.Intact());
  EXPECT_TRUE(second.Intact());
  EXPECT_NE(server_.HaveEvtClient(), 0);

  const std::string message =
      "1:zynbSIO: event client (fd = " + std::to_string(stalledFd) + ") disconnected - too far behind\n";
  const std::vector<std::string> verbose = server_.Snapshot(server_.verbose);
  EXPECT_EQ(std::count(verbose.begin(), verbose.end(), message), 1);

  // The stalled client finds the end of its stream after a prefix of it.
  size_t stalledBytes = 0;
  std::string buffer(64 * 1024, '\0');
  for (ssize_t got; (got = recv(stalled.Fd(), buffer.data(), buffer.size(), 0)) > 0;) {
    stalledBytes += static_cast<size_t>(got);
  }
  EXPECT_LT(stalledBytes, sent);
}

}  // namespace
