// TCP frame source against a loopback peer (127.0.0.1, system-assigned
// port): device-name forms, the lazy connect at the first start, bit-exact
// frames around the ring, a stalled peer (time-out in virtual time, then the
// same frame completed), a closing peer, a Stop during a Wait, and a
// connection kept across acquisitions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zyn/drv/zynbAcqTcp.h"
#include "zyn/drv/zynbDma.h"
#include "zynbLoopbackPeer.h"
#include "zynbVirtualClock.h"

namespace {

using zynbtest::Frame;
using zynbtest::LoopbackPeer;

// Drives the TCP frame source through the zynbDma calls against a loopback peer that plays a
// script of sends, gates and closes. A test gives the peer its script, opens and allocates the
// ring, starts it, then waits for frames and compares the slots with the pattern regenerated from
// the frame number. The connection is made by the start, not by the open, so a start must come
// before any wait or count. The fixture's handle, slot table and message buffer are shared by its
// helpers, and TearDown frees the ring before closing the handle.
class DmaTcp : public testing::Test {
 protected:
  static constexpr size_t kWords = 4096;  // 16 KiB frames
  static constexpr uint64_t kBytes = kWords * 4;

  void TearDown() override {
    zynbDmaFree(h_, frames_.data(), static_cast<int>(frames_.size()));
    EXPECT_EQ(zynbDmaClose(&h_, msg_), 0) << msg_;
  }

  void OpenAlloc(int frames) {
    const std::string name = "tcp:" + std::to_string(peer_.Port());
    ASSERT_EQ(zynbDmaOpen(name.c_str(), &h_, msg_), 0) << msg_;
    frames_.assign(static_cast<size_t>(frames), nullptr);
    ASSERT_EQ(zynbDmaAlloc(h_, frames_.data(), frames, kBytes, msg_), 0) << msg_;
  }

  void Start() {
    // Preset to a value no start should return, so the zero checked below must have been written
    // by the call.
    uint32_t start = 99;
    ASSERT_EQ(zynbDmaInit(&h_, nullptr, static_cast<int>(frames_.size()), kBytes, &start, msg_), 0) << msg_;
    EXPECT_EQ(start, 0u);
  }

  // Frame n of an acquisition lands in slot n modulo the ring size, so slot and frame number are
  // given separately.
  void ExpectFrame(size_t slot, uint32_t frame) {
    EXPECT_EQ(std::memcmp(frames_[slot], Frame(frame, kWords).data(), kBytes), 0)
        << "slot " << slot << " frame " << frame;
  }

  uint32_t Count() {
    uint32_t count = 0;
    EXPECT_EQ(zynbDmaGetCnt(h_, &count, msg_), 0) << msg_;
    return count;
  }

  // Declared before the peer, so the clock is constructed first and destroyed last.
  zynbScopedVirtualClock clock_;
  LoopbackPeer peer_;
  zynb_dma_t h_{};
  std::vector<void*> frames_;
  char msg_[ZYNB_DMA_MSG_SIZE] = "";
};

TEST(DmaTcpName, Forms) {
  struct Case {
    const char* name;
    int result;
    const char* text;
  };
  // Commas and colons both separate the fields, even in a run. A port above 65535 is refused here,
  // whereas the UDP name parser clamps it.
  const std::vector<Case> cases = {
      {"tcp:5000", 0, ""},
      {"tcp:127.0.0.1:5000", 0, ""},
      {"tcp:localhost,:,5000", 0, ""},
      {"tcp:", -1, "invalid service name"},
      {"tcp:127.0.0.1", -1, "invalid service name"},
      {"tcp:127.0.0.1:", -1, "invalid service name"},
      {"tcp:127.0.0.1:port", -1, "invalid service name"},
      {"tcp:127.0.0.1:70000", -1, "invalid service name"},
      {"tcp:99999999999999999999", -1, "invalid service name"},
      {"tcp:no-such-host.invalid:5000", -1, "can't resolve host <no-such-host.invalid>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zynb_dma_t h;
    char msg[ZYNB_DMA_MSG_SIZE] = "";
    EXPECT_EQ(zynbDmaOpen(c.name, &h, msg), c.result);
    EXPECT_STREQ(msg, c.text);
    // Holds for the refused names too, and the close below must also succeed after a failed open.
    EXPECT_EQ(h.dev.fd, -1);  // never connected by Open
    EXPECT_EQ(zynbDmaClose(&h, msg), 0);
  }
  char msg[ZYNB_DMA_MSG_SIZE];
  zynb_dma_dev_t dev{};
  EXPECT_EQ(zynbAcqTcpOpen(nullptr, &dev, msg), -1);
  EXPECT_STREQ(msg, "invalid service name (NULL)");
}

TEST_F(DmaTcp, ConnectsAtFirstStartAndDeliversFramesAroundTheRing) {
  // Five frames for a ring of three: four go to the first acquisition, and the fifth is left for
  // the second.
  peer_.Run({LoopbackPeer::Send(0, kWords), LoopbackPeer::Send(1, kWords), LoopbackPeer::Send(2, kWords),
             LoopbackPeer::Send(3, kWords), LoopbackPeer::Send(4, kWords)});
  OpenAlloc(3);
  EXPECT_EQ(h_.dev.fd, -1);
  EXPECT_EQ(zynbDmaGetCnt(h_, nullptr, msg_), -1);
  EXPECT_STREQ(msg_, "device not open");
  // Gives a connection made too early time to show up in the peer's count.
  usleep(10000);
  EXPECT_EQ(peer_.Accepted(), 0);
  Start();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(zynbDmaWait(h_, msg_), 0) << msg_;
  EXPECT_EQ(Count(), 4u);
  ExpectFrame(0, 3);  // the fourth frame wrapped into slot 0
  ExpectFrame(1, 1);
  ExpectFrame(2, 2);
  // A new acquisition keeps the connection and starts at slot 0.
  ASSERT_EQ(zynbDmaStop(h_, msg_), 0);
  Start();
  EXPECT_EQ(Count(), 0u);
  ASSERT_EQ(zynbDmaWait(h_, msg_), 0) << msg_;
  // Frame 4 would be in slot 1 had the ring position carried over from the first acquisition; the
  // restart puts it in slot 0.
  ExpectFrame(0, 4);
  EXPECT_EQ(peer_.Accepted(), 1);
}

TEST_F(DmaTcp, StalledPeerTimesOutAndTheFrameCompletesLater) {
  // Frame 1 is cut at byte 8192 of 16384, and its second half is held back until the gate opens.
  peer_.Run({LoopbackPeer::Send(0, kWords), LoopbackPeer::Send(1, kWords, 0, kBytes / 2), peer_.Gate(),
             LoopbackPeer::Send(1, kWords, kBytes / 2), LoopbackPeer::Send(2, kWords)});
  OpenAlloc(3);
  Start();
  ASSERT_EQ(zynbDmaWait(h_, msg_), 0) << msg_;
  h_.dev.timeout = 2;
  const long long before = clock_->ElapsedMicroseconds();
  EXPECT_EQ(zynbDmaWait(h_, msg_), -1);
  EXPECT_STREQ(msg_, "timeout");
  // The limit of 2 is in seconds, hence at least 2000000 virtual microseconds.
  EXPECT_GE(clock_->ElapsedMicroseconds() - before, 2000000);
  EXPECT_EQ(Count(), 1u);
  peer_.OpenGate();
  h_.dev.timeout = -1;
  // Completes frame 1 from its second half alone, so the bytes received before the time-out must
  // have been kept in slot 1.
  ASSERT_EQ(zynbDmaWait(h_, msg_), 0) << msg_;
  ASSERT_EQ(zynbDmaWait(h_, msg_), 0) << msg_;
  ExpectFrame(1, 1);
  ExpectFrame(2, 2);
  EXPECT_EQ(Count(), 3u);
}

TEST_F(DmaTcp, ClosingPeer) {
  // The peer closes after 100 of 16384 bytes, so the end of the stream falls inside a frame, which
  // must not be counted.
  peer_.Run({LoopbackPeer::Send(0, kWords, 0, 100), LoopbackPeer::Close()});
  OpenAlloc(2);
  Start();
  EXPECT_EQ(zynbDmaWait(h_, msg_), -1);
  EXPECT_STREQ(msg_, "connection closed");
  EXPECT_EQ(Count(), 0u);
}

TEST_F(DmaTcp, StopDuringWaitNeitherCountsNorAdvances) {
  // The gate is never opened, so frame 1 cannot complete and the second wait can end only through
  // the stop.
  peer_.Run({LoopbackPeer::Send(0, kWords), LoopbackPeer::Send(1, kWords, 0, 100), peer_.Gate()});
  OpenAlloc(2);
  Start();
  ASSERT_EQ(zynbDmaWait(h_, msg_), 0) << msg_;
  std::atomic<int> result{99};
  // The waiting thread has its own message buffer because the main thread passes msg_ to the stop
  // at the same time.
  char waitMsg[ZYNB_DMA_MSG_SIZE] = "";
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    waiting = true;
    result = zynbDmaWait(h_, waitMsg);
  });
  while (!waiting) std::this_thread::yield();
  usleep(20000);  // into its poll (a Stop before the Wait would make it return at once)
  ASSERT_EQ(zynbDmaStop(h_, msg_), 0);
  // Joining first makes the waiter's message buffer readable without a race.
  waiter.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_STREQ(waitMsg, "acquisition stopped");
  EXPECT_EQ(Count(), 1u);
  ExpectFrame(0, 0);  // slot 0 not overwritten by the partial frame
}

TEST_F(DmaTcp, RefusedConnection) {
  const int port = peer_.Port();
  zynb_dma_t h;
  // A port nobody listens on: bind one and close it again.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port is 0 and bind picks a free one, which getsockname then reports.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(s);
  const std::string name = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // Opening succeeds without a listener; the refusal appears only when the start tries to connect.
  ASSERT_EQ(zynbDmaOpen(name.c_str(), &h, msg_), 0);
  uint32_t start = 0;
  EXPECT_EQ(zynbDmaInit(&h, nullptr, 1, 8, &start, msg_), -1);
  EXPECT_STREQ(msg_, "cannot connect to tcp/ip service - Connection refused");
  EXPECT_EQ(h.dev.fd, -1);
  EXPECT_EQ(zynbDmaClose(&h, msg_), 0);
  // The fixture's handle: one open that never starts, closed in TearDown.
  ASSERT_EQ(zynbDmaOpen(("tcp:" + std::to_string(port)).c_str(), &h_, msg_), 0);
}

}  // namespace
