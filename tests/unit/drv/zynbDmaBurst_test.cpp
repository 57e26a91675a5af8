// Burst recording over the fake DMA device, the TCP source and the real-time
// simulation: chunks in order in the burst buffer, the size checks, a source
// that overtakes the copy, the watchdog's time-out (virtual time), a Stop
// that wakes a blocked Wait, Waits after the last chunk and after an error,
// and a failed start followed by a Stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "zyn/drv/zynbDmaBurst.h"
#include "zyn/drv/zynbDmaPci.h"
#include "zyn/drv/zynbDmaRtSim.h"
#include "zynbFakeLinkDevice.h"
#include "zynbLoopbackPeer.h"
#include "zynbVirtualClock.h"

namespace {

constexpr const char* kDmaBurstPath = "/dev/zyn0_dma";
constexpr uint64_t kChunk = 256;

// TearDown runs Stop, Close and Release in this order after each test. Stop and Close must
// therefore succeed in whatever state a test leaves: never started, stopped already, timed out or
// failed.
class DmaBurst : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zynbDmaBurstInit(&b_, msg_), 0) << msg_; }
  void TearDown() override {
    EXPECT_EQ(zynbDmaBurstStop(&b_, msg_), 0) << msg_;
    EXPECT_EQ(zynbDmaBurstClose(&b_, msg_), 0) << msg_;
    zynbDmaBurstRelease(&b_);
  }

  // chunks is the length of the burst and nchunks the size of the ring the source writes to. With
  // 10 and 4 the burst buffer takes 2560 bytes, and the ring is used more than twice over.
  void OpenAlloc(const std::string& name, int chunks, int nchunks, uint64_t chunk = kChunk) {
    ASSERT_EQ(zynbDmaBurstOpen(name.c_str(), &b_, msg_), 0) << msg_;
    ASSERT_EQ(zynbDmaBurstAlloc(&b_, chunks * chunk, chunk, nchunks, msg_), 0) << msg_;
  }

  // Checks burst chunk `i` against the fake DMA device's frame i.
  void ExpectDmaChunk(uint32_t i, int nchunks) {
    const uint32_t* words = reinterpret_cast<const uint32_t*>(static_cast<char*>(b_.buffer) + i * kChunk);
    for (size_t w = 0; w < kChunk / 4; ++w) {
      // The expected word depends on the frame number and on the ring chunk it went through: burst
      // chunk 6 with four ring chunks is frame 6 from ring chunk 2. A copy from the wrong place in
      // the ring would show up here.
      ASSERT_EQ(words[w], zynbFakeLinkDevice::PatternWord(i, i % static_cast<uint32_t>(nchunks), w))
          << "chunk " << i << " word " << w;
    }
  }

  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_{kDmaBurstPath};
  zynb_dma_burst_t b_;
  char msg_[ZYNB_DMA_MSG_SIZE] = "";
};

TEST_F(DmaBurst, TenChunksInOrderFromTheDmaDevice) {
  OpenAlloc(kDmaBurstPath, 10, 4);
  ASSERT_EQ(zynbDmaBurstStart(&b_, msg_), 0) << msg_;
  for (uint32_t i = 0; i < 10; ++i) {
    // One frame is produced for each Wait, so the source never gets ahead of the copy and the ring
    // of four cannot overrun.
    ASSERT_EQ(device_.ProduceFrames(1), 1);
    ASSERT_EQ(zynbDmaBurstWait(&b_, msg_), 0) << msg_;
  }
  for (uint32_t i = 0; i < 10; ++i) ExpectDmaChunk(i, 4);
  EXPECT_EQ(zynbDmaBurstWait(&b_, msg_), -1);  // at once, not for ever
  EXPECT_STREQ(msg_, "burst complete");
}

TEST_F(DmaBurst, SizeChecks) {
  ASSERT_EQ(zynbDmaBurstOpen(kDmaBurstPath, &b_, msg_), 0) << msg_;
  struct Case {
    uint64_t burst;
    uint64_t chunk;
    int nchunks;
    const char* text;
  };
  const Case cases[] = {
      {1000, 300, 2, "invalid burst size - must be a multiple of the DMA-chunks"},
      {1000, 0, 2, "invalid chunk size 0 - must be at least 1 byte"},
      {0, 256, 2, "burst buffer allocation failed"},
      {512, 256, 0, "invalid number of DMA-chunks 0 - must be at least 1"},
  };
  // Each refused call must leave the burst without buffer and size, ready for the next row. 1000
  // is no multiple of 300. A burst size of 0 is a multiple of any chunk size, so that row gets
  // past the multiple check and fails at the buffer.
  for (const Case& c : cases) {
    EXPECT_EQ(zynbDmaBurstAlloc(&b_, c.burst, c.chunk, c.nchunks, msg_), -1);
    EXPECT_STREQ(msg_, c.text);
    EXPECT_EQ(b_.buffer, nullptr);
    EXPECT_EQ(b_.burst_size, 0u);
  }
  // The sizes are valid now, so the failure comes from the driver's memory request, and the chunk
  // list must be empty afterwards.
  device_.RefuseRequest(ZYNB_DMA_IOC_ALLOC, ENOMEM);
  EXPECT_EQ(zynbDmaBurstAlloc(&b_, 512, 256, 2, msg_), -1);
  EXPECT_STREQ(msg_, "DMA kernel memory allocation error");
  EXPECT_EQ(b_.chunks, nullptr);
}

TEST_F(DmaBurst, SourceFasterThanTheCopyOverrunsTheRing) {
  OpenAlloc(kDmaBurstPath, 10, 4);
  ASSERT_EQ(zynbDmaBurstStart(&b_, msg_), 0) << msg_;
  // Five frames go into four ring chunks in one call: frame 4 lands in chunk 4 % 4 = 0, on top of
  // frame 0.
  ASSERT_EQ(device_.ProduceFrames(5), 5);
  EXPECT_EQ(zynbDmaBurstWait(&b_, msg_), -1);
  EXPECT_STREQ(msg_, "ring-buffer overrun");
  // The message is emptied so that the next check proves that the second Wait writes the text
  // itself.
  std::strcpy(msg_, "");
  EXPECT_EQ(zynbDmaBurstWait(&b_, msg_), -1);  // the error stays, at once
  EXPECT_STREQ(msg_, "ring-buffer overrun");
}

TEST_F(DmaBurst, WatchdogEndsASilentBurstWithTimeout) {
  OpenAlloc(kDmaBurstPath, 10, 4);
  // The watchdog is given in seconds and set before the start. No frame is produced, so only the
  // watchdog can end this Wait, after at least 2000000 microseconds of virtual time.
  b_.watchdog = 2;
  const long long before = clock_->ElapsedMicroseconds();
  ASSERT_EQ(zynbDmaBurstStart(&b_, msg_), 0) << msg_;
  EXPECT_EQ(zynbDmaBurstWait(&b_, msg_), -1);
  EXPECT_STREQ(msg_, "timeout");
  EXPECT_GE(clock_->ElapsedMicroseconds() - before, 2000000);
  EXPECT_FALSE(device_.Started());  // the watchdog stopped the source
}

TEST_F(DmaBurst, StopWakesABlockedWait) {
  OpenAlloc(kDmaBurstPath, 10, 4);
  ASSERT_EQ(zynbDmaBurstStart(&b_, msg_), 0) << msg_;
  // 99 is neither success nor failure, so the check below shows that the waiter really stored a
  // result. The waiter also has its own message buffer, because msg_ is written by Stop at the
  // same time.
  std::atomic<int> result{99};
  char waitMsg[ZYNB_DMA_MSG_SIZE] = "";
  std::thread waiter([&] { result = zynbDmaBurstWait(&b_, waitMsg); });
  // A real pause of 20 ms, to let the other thread block in Wait. Should it come later than the
  // Stop, it gets the same result and text, as the last Wait of this test shows.
  usleep(20000);
  ASSERT_EQ(zynbDmaBurstStop(&b_, msg_), 0) << msg_;
  // Join first: waitMsg is a plain array and may be read only when the thread has ended.
  waiter.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_STREQ(waitMsg, "DMA transfer aborted");
  EXPECT_EQ(zynbDmaBurstWait(&b_, msg_), -1);
  EXPECT_STREQ(msg_, "DMA transfer aborted");
}

TEST_F(DmaBurst, FailedStartThenStopDoesNotHang) {
  OpenAlloc(kDmaBurstPath, 4, 2);
  b_.watchdog = 30;
  device_.RefuseRequest(ZYNB_DMA_IOC_START, EIO);
  EXPECT_EQ(zynbDmaBurstStart(&b_, msg_), -1);
  EXPECT_STREQ(msg_, "DMA-START ioctl-error - Input/output error");
  EXPECT_EQ(zynbDmaBurstStop(&b_, msg_), 0);
  // And the burst can be started again once the device accepts.
  device_.RefuseRequest(ZYNB_DMA_IOC_START, 0);
  b_.watchdog = -1;  // virtual time would let a watchdog fire at once
  ASSERT_EQ(zynbDmaBurstStart(&b_, msg_), 0) << msg_;
  device_.ProduceFrames(1);
  EXPECT_EQ(zynbDmaBurstWait(&b_, msg_), 0) << msg_;
}

TEST_F(DmaBurst, TenChunksFromTheTcpSource) {
  // A frame of 256 / 4 = 64 words fills exactly one chunk, so frame i must lie at byte i * 256 of
  // the burst buffer, frame 9 at 2304.
  constexpr size_t kWords = kChunk / 4;
  zynbtest::LoopbackPeer peer;
  std::vector<zynbtest::LoopbackPeer::Step> steps;
  for (uint32_t i = 0; i < 10; ++i) steps.push_back(zynbtest::LoopbackPeer::Send(i, kWords));
  peer.Run(steps);
  // The port is known only once the peer exists, so the device name is built here. Ten chunks pass
  // through a ring of three.
  OpenAlloc("tcp:127.0.0.1:" + std::to_string(peer.Port()), 10, 3);
  ASSERT_EQ(zynbDmaBurstStart(&b_, msg_), 0) << msg_;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(zynbDmaBurstWait(&b_, msg_), 0) << msg_;
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(std::memcmp(static_cast<char*>(b_.buffer) + i * kChunk, zynbtest::Frame(i, kWords).data(), kChunk), 0)
        << "chunk " << i;
  }
  EXPECT_EQ(zynbDmaBurstWait(&b_, msg_), -1);
  EXPECT_STREQ(msg_, "burst complete");
}

int BurstSelectRtSim(const char* /*name*/, zynb_dma_t* h, char* /*msg*/) {
  // Copies the simulation's function pointers over the start of the handle. This works only as
  // long as both structures begin with the same 14 pointers in the same order; a change to the
  // table must change the number too.
  std::memcpy(static_cast<void*>(h), &zynbDmaRtSim, 14 * sizeof(void*));
  return 1;
}

TEST_F(DmaBurst, TenChunksFromTheRealTimeSimulation) {
  zynbSetClock(nullptr);  // the simulation's period is the thing that paces it
  // The hook is global and takes no notice of the name, so it is set only around the open and
  // taken away again before anything else is opened.
  zynbDmaApiSelect = BurstSelectRtSim;
  OpenAlloc("rtsim", 10, 16);
  zynbDmaApiSelect = nullptr;
  // Set after the open and before the start. At 2000 microseconds a frame, the ten chunks take
  // about 20 ms of real time.
  b_.dma.dev.period_us = 2000;
  ASSERT_EQ(zynbDmaBurstStart(&b_, msg_), 0) << msg_;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(zynbDmaBurstWait(&b_, msg_), 0) << msg_;
  EXPECT_EQ(zynbDmaBurstWait(&b_, msg_), -1);
  EXPECT_STREQ(msg_, "burst complete");
  // The fixture's virtual clock is put back, so TearDown runs under the same clock as in the other
  // tests.
  zynbSetClock(&*clock_);
}

// Written without the fixture, because its TearDown would call Stop before Close. One of four
// chunks has arrived when Close is called, so the burst is still running at that point.
TEST(DmaBurstClose, CloseStopsARunningBurstBeforeFreeing) {
  zynbFakeLinkDevice device{kDmaBurstPath};
  zynb_dma_burst_t b;
  char msg[ZYNB_DMA_MSG_SIZE] = "";
  ASSERT_EQ(zynbDmaBurstInit(&b, msg), 0);
  ASSERT_EQ(zynbDmaBurstOpen(kDmaBurstPath, &b, msg), 0) << msg;
  ASSERT_EQ(zynbDmaBurstAlloc(&b, 4 * kChunk, kChunk, 2, msg), 0) << msg;
  ASSERT_EQ(zynbDmaBurstStart(&b, msg), 0) << msg;
  device.ProduceFrames(1);
  ASSERT_EQ(zynbDmaBurstWait(&b, msg), 0) << msg;
  // No Stop: Close must end the copying thread before the buffers go.
  EXPECT_EQ(zynbDmaBurstClose(&b, msg), 0) << msg;
  EXPECT_EQ(b.buffer, nullptr);
  EXPECT_EQ(b.thread_running, 0);
  zynbDmaBurstRelease(&b);
}

}  // namespace
