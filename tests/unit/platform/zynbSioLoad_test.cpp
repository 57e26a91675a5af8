// Many clients at once on the socket server's command port.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynbSioTestKit.h"

namespace {

using namespace siotest;

TEST_F(SioTest, ManyConcurrentClientsAreAllAnswered) {
  constexpr int kClients = 50;
  constexpr int kRequests = 200;
  RecordingServer server;
  ASSERT_EQ(server.OpenServer(0, 0), 0) << server.SioErrMsg();
  LoopThread loop(server);

  std::atomic<int> wrong{0};
  std::atomic<int> connected{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      TestClient client(server.SrvCmdPort());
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
        if (!client.Send(request + "\n") || client.ReadAsciiReply() != AsciiFrame(true, request)) ++wrong;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(connected, kClients);
  EXPECT_EQ(wrong, 0);
  ASSERT_TRUE(Eventually([&] { return server.NumClients() == 0; }));
  // Each request once, and one failed read per client at its end.
  const std::vector<std::string> seen = server.Snapshot(server.requests);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kClients * (kRequests + 1)));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kGone), kClients);
  EXPECT_EQ(loop.Stop(), 0);
}

}  // namespace
