// The event port of the socket server: new event clients, broadcasts, lines
// gathered in one pass of the main loop, and a client that falls too far
// behind.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynbSioTestKit.h"
#include "zynbVirtualClock.h"

namespace {

class SioEvent : public siotest::SioTest {
 protected:
  void SetUp() override {
    siotest::SioTest::SetUp();
    ASSERT_EQ(server_.OpenServer(0, 0), 0) << server_.SioErrMsg();
    loop_ = std::make_unique<siotest::LoopThread>(server_);
  }
  void TearDown() override { EXPECT_EQ(loop_->Stop(), 0); }

  // Runs `action` on the main loop's thread as one pass of the loop (a timer
  // tick), as a command would, and waits until it has run.
  void OnLoop(const std::function<void()>& action) {
    std::atomic<bool> done{false};
    server_.Locked([&] {
      server_.onTimer = [&] {
        action();
        done = true;
        return -1;
      };
      server_.TimerSet(1);
      server_.TimerOn();
      return 0;
    });
    const bool ran = siotest::Eventually([&] { return done.load(); });
    server_.Locked([&] {
      server_.onTimer = nullptr;
      return 0;
    });
    ASSERT_TRUE(ran) << "the main loop did not run the action";
  }

  siotest::RecordingServer server_;
  std::unique_ptr<siotest::LoopThread> loop_;
};

TEST_F(SioEvent, BroadcastReachesEveryClient) {
  {
    std::lock_guard<siotest::RecordingServer> lock(server_);
    server_.eventGreeting = "hello\n";
  }
  EXPECT_EQ(server_.HaveEvtClient(), 0);
  std::vector<std::unique_ptr<siotest::TestClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<siotest::TestClient>(server_.SrvEvtPort()));
  ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 3; }));
  EXPECT_NE(server_.HaveEvtClient(), 0);

  server_.Broadcast("DET.STATE ONLINE\n");
  for (auto& client : clients) EXPECT_EQ(client->Read(23), "hello\nDET.STATE ONLINE\n");

  // What an event client sends is dropped; it stays connected.
  ASSERT_TRUE(clients[0]->Send("ignored\n"));
  server_.Broadcast("A 1\n");
  for (auto& client : clients) EXPECT_EQ(client->Read(4), "A 1\n");

  clients[1]->Close();
  ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 2; }));
  clients[0]->Close();
  clients[2]->Close();
  ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 0; }));
  EXPECT_EQ(server_.HaveEvtClient(), 0);
}

TEST_F(SioEvent, ClientRefusedByTheServerIsClosed) {
  {
    std::lock_guard<siotest::RecordingServer> lock(server_);
    server_.newEventResult = -1;
  }
  siotest::TestClient client(server_.SrvEvtPort());
  EXPECT_TRUE(client.AtEnd());
  EXPECT_EQ(server_.NumClients(), 0);
  EXPECT_EQ(server_.Snapshot(server_.eventClients).size(), 1u);
}

// Many lines broadcast in one pass go out together: each client gets all of
// them, whole and in order, also when they are more than its socket takes at
// once, so that the sending goes on over later passes.
TEST_F(SioEvent, LinesGatheredInOnePassArriveWholeAndInOrder) {
  struct Case {
    const char* what;
    size_t lines;
    size_t width;  // bytes per line, line end included
  };
  const Case cases[] = {
      {"a few short lines", 3, 12},
      {"more than one socket write takes", 30000, 100},
  };
  // The small window makes the socket take only a little at a time.
  std::vector<std::unique_ptr<siotest::TestClient>> clients;
  clients.push_back(std::make_unique<siotest::TestClient>(server_.SrvEvtPort()));
  clients.push_back(std::make_unique<siotest::TestClient>(server_.SrvEvtPort(), 4096));
  ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 2; }));

  for (const Case& c : cases) {
    std::vector<std::string> lines;
    std::string expected;
    for (size_t i = 0; i < c.lines; ++i) {
      std::string line = "L" + std::to_string(i) + " ";
      line.resize(c.width - 1, static_cast<char>('a' + i % 26));
      lines.push_back(line + "\n");
      expected += lines.back();
    }
    OnLoop([&] {
      for (const std::string& line : lines) server_.Broadcast(line);
    });
    for (size_t k = 0; k < clients.size(); ++k) {
      EXPECT_TRUE(clients[k]->Read(expected.size()) == expected) << c.what << ", client " << k;
    }
  }
  EXPECT_EQ(server_.NumClients(), 2);
}

class SioEventVirtualTime : public SioEvent {
 protected:
  // Installed before the loop starts (SetUp) and removed after it stopped.
  zynbScopedVirtualClock clock_;
};

// Gathering never holds lines back for long: the first line after a quiet
// spell (a command's busy state, say) and lines that have waited the limit
// reach the client while the pass that broadcast them still runs.
TEST_F(SioEventVirtualTime, LinesGoOutAtOnceAfterAQuietSpellOrAWaitOfTheLimit) {
  siotest::TestClient client(server_.SrvEvtPort());
  ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 1; }));
  constexpr long long kLimitUs = zynbSIO::kEventGatherMs * 1000LL;
  std::string first;
  std::string later;
  OnLoop([&] {
    clock_->Advance(kLimitUs + 1000);
    server_.Broadcast("busy 1\n");
    first = client.Read(7);
    server_.Broadcast("step 1\n");  // gathered: the previous line was just now
    clock_->Advance(kLimitUs);
    server_.Broadcast("step 2\n");  // finds "step 1" waiting the limit
    later = client.Read(14);
    server_.Broadcast("busy 0\n");  // gathered until the end of the pass
  });
  EXPECT_EQ(first, "busy 1\n");
  EXPECT_EQ(later, "step 1\nstep 2\n");
  EXPECT_EQ(client.Read(7), "busy 0\n");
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

  siotest::TestClient client_;
  size_t chunk_;
  std::atomic<size_t> received_{0};
  std::atomic<bool> intact_{true};
  std::thread thread_;
};

// How the chunks reach the server: broadcast one by one by another thread
// (each goes out on its own), or several in one pass of the main loop
// (gathered, so that a pass queues more than the socket takes).
struct Delivery {
  const char* name;
  size_t chunksPerPass;
  bool onLoop;
};

class SioEventBacklog : public SioEvent, public ::testing::WithParamInterface<Delivery> {};

INSTANTIATE_TEST_SUITE_P(Deliveries, SioEventBacklog,
                         ::testing::Values(Delivery{"OneByOneFromAnotherThread", 1, false},
                                           Delivery{"FourPerPassOfTheLoop", 4, true}),
                         [](const ::testing::TestParamInfo<Delivery>& info) { return info.param.name; });

TEST_P(SioEventBacklog, ClientTooFarBehindIsDisconnectedWithoutDelayingOthers) {
  const Delivery delivery = GetParam();
  constexpr size_t kChunk = 256 * 1024;
  // The backlog plus whatever the kernel buffers, with plenty to spare.
  constexpr size_t kMaxChunks = 4 * zynbSIO::kMaxEventBacklog / kChunk;

  // Connects first and never reads; a small window keeps the kernel from
  // buffering much on its behalf.
  siotest::TestClient stalled(server_.SrvEvtPort(), 4096);
  ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 1; }));
  const int stalledFd = server_.Snapshot(server_.eventClients).at(0);
  StreamReader first(server_.SrvEvtPort(), kChunk);
  StreamReader second(server_.SrvEvtPort(), kChunk);
  ASSERT_TRUE(siotest::Eventually([&] { return server_.NumClients() == 3; }));

  size_t sent = 0;
  for (size_t k = 0; k < kMaxChunks && server_.NumClients() == 3; k += delivery.chunksPerPass) {
    const auto broadcast = [&] {
      for (size_t i = k; i < k + delivery.chunksPerPass; ++i)
        server_.Broadcast(std::string(kChunk, static_cast<char>('a' + i % 26)));
    };
    if (delivery.onLoop) {
      OnLoop(broadcast);
    } else {
      broadcast();
    }
    sent += delivery.chunksPerPass * kChunk;
    // The readers get every broadcast while the stalled client lags.
    ASSERT_TRUE(siotest::Eventually([&] { return first.Received() == sent && second.Received() == sent; })) << k;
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
