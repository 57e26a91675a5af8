// Many clients at once on the socket server's command port.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynbSioTestKit.h"

namespace {

// The kit's fixture under its own name: the suite keeps its name.
using siotest::SioTest;

TEST_F(SioTest, ManyConcurrentClientsAreAllAnswered) {
  constexpr int kClients = 50;
  constexpr int kRequests = 200;
  siotest::RecordingServer server;
  ASSERT_EQ(server.OpenServer(0, 0), 0) << server.SioErrMsg();
  siotest::LoopThread loop(server);

  std::atomic<int> wrong{0};
  std::atomic<int> connected{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      siotest::TestClient client(server.SrvCmdPort());
      if (!client.Connected()) {
        ++wrong;
        return;
      }
      ++connected;
      for (int r = 0; r < kRequests; ++r) {
        std::string request = "client ";
        request += std::to_string(c);
        request += " request ";
        request += std::to_string(r);
        if (!client.Send(request + "\n") || client.ReadAsciiReply() != siotest::AsciiFrame(true, request)) ++wrong;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(connected, kClients);
  EXPECT_EQ(wrong, 0);
  ASSERT_TRUE(siotest::Eventually([&] { return server.NumClients() == 0; }));
  // Each request once, and one failed read per client at its end.
  const std::vector<std::string> seen = server.Snapshot(server.requests);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kClients * (kRequests + 1)));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), siotest::kGone), kClients);
  EXPECT_EQ(loop.Stop(), 0);
}

}  // namespace
