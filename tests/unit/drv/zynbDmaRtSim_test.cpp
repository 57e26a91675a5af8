// Real-time frame simulation: installed through the selection hook, frames
// counted by the thread and taken by waits, a time-out of 0 with nothing
// pending, a Stop that releases an unlimited wait, a restart that joins the
// old thread, and waits on a stopped or closed source. Periods are short real
// times (the thread's sleeps are the thing under test).
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "zyn/drv/zynbDma.h"
#include "zyn/drv/zynbDmaRtSim.h"

namespace {

int RtSimSelect(const char* /*name*/, zynb_dma_t* h, char* /*msg*/) {
  std::memcpy(static_cast<void*>(h), &zynbDmaRtSim, 14 * sizeof(void*));
  return 1;
}

int Threads() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return n;
}

class DmaRtSim : public testing::Test {
 protected:
  void SetUp() override {
    zynbDmaApiSelect = RtSimSelect;
    ASSERT_EQ(zynbDmaOpen("anything", &h_, msg_), 0) << msg_;
    zynbDmaApiSelect = nullptr;
    ASSERT_EQ(h_.Wait, zynbDmaRtSimWait);
  }
  void TearDown() override { EXPECT_EQ(zynbDmaClose(&h_, msg_), 0) << msg_; }

  uint32_t Count() {
    uint32_t count = 0;
    EXPECT_EQ(zynbDmaGetCnt(h_, &count, msg_), 0) << msg_;
    return count;
  }

  void Start() {
    uint32_t start = 99;
    ASSERT_EQ(zynbDmaInit(&h_, nullptr, 0, 0, &start, msg_), 0) << msg_;
    EXPECT_EQ(start, 0u);
  }

  zynb_dma_t h_{};
  char msg_[ZYNB_DMA_MSG_SIZE] = "";
};

TEST_F(DmaRtSim, TenWaitsTakeTenFrames) {
  h_.dev.period_us = 5000;
  Start();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(zynbDmaWait(h_, msg_), 0) << msg_;
  const uint32_t count = Count();
  EXPECT_GE(count, 10u);
  ASSERT_EQ(zynbDmaStop(h_, msg_), 0);
}

TEST_F(DmaRtSim, TimeoutZeroTakesOnlyAPendingFrame) {
  h_.dev.period_us = 10000000;
  h_.dev.timeout = 0;
  Start();
  EXPECT_EQ(zynbDmaWait(h_, msg_), -1);
  EXPECT_STREQ(msg_, "timeout");
  EXPECT_EQ(zynbDmaWaitTmo(h_, 1, msg_), -1);  // timeout 0 wins over the later deadline
  EXPECT_EQ(Count(), 0u);
}

TEST_F(DmaRtSim, StopReleasesAnUnlimitedWait) {
  h_.dev.period_us = 10000000;
  Start();
  std::atomic<int> result{99};
  std::thread waiter([&] {
    char msg[ZYNB_DMA_MSG_SIZE];
    result = zynbDmaWait(h_, msg);
  });
  usleep(20000);
  ASSERT_EQ(zynbDmaStop(h_, msg_), 0);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(Count(), 0u);
  uint64_t stamp = 0;
  EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_), 0);  // stopped: at once
  EXPECT_NE(stamp, 0u);
}

TEST_F(DmaRtSim, InitTwiceRunsOneThreadFromZero) {
  const int before = Threads();
  h_.dev.period_us = 1000;
  Start();
  ASSERT_EQ(zynbDmaWait(h_, msg_), 0);
  ASSERT_EQ(zynbDmaWait(h_, msg_), 0);
  h_.dev.period_us = 10000000;
  Start();
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(Threads(), before + 1);
  h_.dev.timeout = 0;
  EXPECT_EQ(zynbDmaWait(h_, msg_), -1);  // the old thread's frames were dropped
}

TEST_F(DmaRtSim, ClosedSourceRefusesStartAndCount) {
  ASSERT_EQ(zynbDmaClose(&h_, msg_), 0);
  EXPECT_EQ(zynbDmaInit(&h_, nullptr, 0, 0, nullptr, msg_), -1);
  EXPECT_STREQ(msg_, "DMA-device is not open");
  EXPECT_EQ(zynbDmaGetCnt(h_, nullptr, msg_), -1);
  EXPECT_EQ(zynbDmaWait(h_, msg_), 0);
  zynb_dma_dev_t bare{};
  bare.fd = 1;
  EXPECT_EQ(zynbDmaRtSimInit(&bare, nullptr, 0, 0, nullptr, msg_), -1);
  EXPECT_STREQ(msg_, "real-time simulation not initialized");
  SetUp();
}

}  // namespace
