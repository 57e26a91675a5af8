// Frame-source handle: back-end choice by name and by hook, the defaults of
// the device state, Close after a failed Open, the null source's counting and
// pacing (virtual clock), Stop from another thread, the timed wait without
// signals, and the bounded message buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zyn/drv/zynbDma.h"
#include "zynbTempDir.h"
#include "zynbVirtualClock.h"

namespace {

// Sixteen pointer-sized words, as acquisition programs in other languages see them.
static_assert(sizeof(zynb_dma_ops_t) == 16 * sizeof(void*));
static_assert(offsetof(zynb_dma_t, devp) == 14 * sizeof(void*));
static_assert(offsetof(zynb_dma_t, opened) == 15 * sizeof(void*));
static_assert(offsetof(zynb_dma_t, dev) == 16 * sizeof(void*));

struct Msg {
  char text[ZYNB_DMA_MSG_SIZE + 64];
  Msg() { std::memset(text, 'x', sizeof(text)); text[0] = '\0'; }
  std::string str() const { return text; }
};

TEST(DmaSelect, NameChoosesTable) {
  zynbTempDir dir;
  struct Case {
    std::string name;
    const zynb_dma_ops_t* table;
    int result;
  };
  const std::vector<Case> cases = {
      {"sim", &zynbDma0, 0},       {"SIM", &zynbDma0, 0},          {"xxx", &zynbDma0, 0},
      {"XXX", &zynbDma0, 0},       {"none", &zynbDma0, 0},         {"NONE", &zynbDma0, 0},
      {"None", &zynbDma0, 0},      {"", &zynbDma0, 0},             {"Sim", &zynbDmaPci, -1},
      {"nOne", &zynbDmaPci, -1},   {dir.Path("missing"), &zynbDmaPci, -1},
      {"tcp:", &zynbAcqTcp, -1},   {"udp:", &zynbAcqUdp, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zynb_dma_t h;
    Msg msg;
    EXPECT_EQ(zynbDmaOpen(c.name.c_str(), &h, msg.text), c.result) << msg.str();
    EXPECT_EQ(h.Open, c.table->Open);
    EXPECT_EQ(h.Wait, c.table->Wait);
    EXPECT_EQ(h.devp, &h.dev);
    EXPECT_EQ(h.opened, c.result == 0 ? 1 : 0);
    if (c.result != 0) {
      EXPECT_EQ(h.dev.fd, -1);
    }
    EXPECT_EQ(zynbDmaClose(&h, msg.text), 0) << msg.str();
    EXPECT_EQ(h.opened, 0);
    EXPECT_EQ(h.dev.fd, -1);
  }
}

TEST(DmaSelect, SimFailsAsDmaDevice) {
  zynb_dma_t h;
  Msg msg;
  ASSERT_EQ(zynbDmaOpen("Sim", &h, msg.text), -1);
  EXPECT_EQ(msg.str(), "cannot open DMA device Sim - No such file or directory");
}

TEST(DmaSelect, ExportedTablesTakeSlotsFromNullBackEnd) {
  // Slots the null back end fills for the network and simulation sources.
  for (const zynb_dma_ops_t* t : {&zynbAcqTcp, &zynbDmaRtSim}) {
    EXPECT_EQ(t->Alloc, zynbDma0Alloc);
    EXPECT_EQ(t->Free, zynbDma0Free);
    EXPECT_EQ(t->Clr, zynbDma0Clr);
    EXPECT_EQ(t->Stat, zynbDma0Stat);
    EXPECT_EQ(t->Overflow, zynbDma0Overflow);
    EXPECT_EQ(t->IppCfg, zynbDma0IppCfg);
    EXPECT_EQ(t->DevRd, zynbDma0DevRd);
    EXPECT_EQ(t->DevWr, zynbDma0DevWr);
    EXPECT_NE(t->Open, zynbDma0Open);
    EXPECT_NE(t->Wait, zynbDma0Wait);
  }
  EXPECT_EQ(zynbAcqUdp.Clr, zynbDma0Clr);
  EXPECT_EQ(zynbAcqUdp.IppCfg, zynbDma0IppCfg);
  EXPECT_NE(zynbDmaPci.Alloc, zynbDma0Alloc);
  EXPECT_NE(zynbDmaPci.Stat, zynbDma0Stat);
  for (const zynb_dma_ops_t* t : {&zynbDma0, &zynbDmaPci, &zynbAcqTcp, &zynbAcqUdp, &zynbDmaRtSim}) {
    EXPECT_EQ(t->spare[0], nullptr);
    EXPECT_EQ(t->spare[1], nullptr);
  }
}

// A hook that supplies the null table for "mine" and declines other names.
int HookCalls = 0;
int NullForMine(const char* name, zynb_dma_t* h, char* /*msg*/) {
  ++HookCalls;
  if (std::strcmp(name, "mine") != 0) return 0;
  std::memcpy(static_cast<void*>(h), &zynbDma0, 14 * sizeof(void*));
  return 1;
}

class HookGuard {
 public:
  explicit HookGuard(zynb_dma_select_f hook) { zynbDmaApiSelect = hook; }
  ~HookGuard() { zynbDmaApiSelect = nullptr; }
};

TEST(DmaSelect, HookSuppliesItsOwnTable) {
  HookGuard guard(NullForMine);
  HookCalls = 0;
  zynb_dma_t h;
  Msg msg;
  ASSERT_EQ(zynbDmaOpen("mine", &h, msg.text), 0) << msg.str();  // would be a device path otherwise
  EXPECT_EQ(h.Open, zynbDma0Open);
  EXPECT_EQ(zynbDmaClose(&h, msg.text), 0);
  EXPECT_EQ(zynbDmaOpen("sim", &h, msg.text), 0);  // declined: chosen by name
  EXPECT_EQ(HookCalls, 2);
  EXPECT_EQ(zynbDmaClose(&h, msg.text), 0);
}

TEST(DmaSelect, OpenGivesDefaults) {
  zynb_dma_t h;
  std::memset(static_cast<void*>(&h), 0x5a, sizeof(h));
  Msg msg;
  ASSERT_EQ(zynbDmaOpen("none", &h, msg.text), 0);
  const zynb_dma_dev_t& d = h.dev;
  EXPECT_EQ(d.fd, 1);  // the null back end's own value
  EXPECT_EQ(d.active, 0);
  EXPECT_EQ(d.buffer, nullptr);
  EXPECT_EQ(d.buffer_size, 0u);
  EXPECT_EQ(d.count, 0u);
  EXPECT_EQ(d.payload, 0u);
  EXPECT_EQ(d.unit_size, 2);
  EXPECT_EQ(d.timeout, -1);
  EXPECT_EQ(d.channel, -1);
  EXPECT_EQ(d.cpu2, -1);
  EXPECT_EQ(d.wait_mode, 0);
  EXPECT_EQ(d.check, 0);
  EXPECT_EQ(d.resync, 0u);
  EXPECT_EQ(d.pp_mode, 0);
  EXPECT_EQ(d.settle_us, 12000);
  EXPECT_EQ(d.keep_group, 1);
  EXPECT_EQ(d.period_us, 0);
  EXPECT_EQ(d.decimation, 1);
  EXPECT_EQ(d.rate, 0.0);
  EXPECT_EQ(d.term_fd[0], -1);
  EXPECT_EQ(d.term_fd[1], -1);
  EXPECT_EQ(d.priv, nullptr);
  EXPECT_EQ(zynbDmaClose(&h, msg.text), 0);
}

TEST(DmaSelect, UnopenedHandleIsRefusedNotCalled) {
  zynb_dma_t h;
  std::memset(static_cast<void*>(&h), 0, sizeof(h));
  Msg msg;
  EXPECT_EQ(zynbDmaStop(h, msg.text), -1);
  EXPECT_EQ(msg.str(), "DMA-device is not open");
  uint32_t count = 7;
  EXPECT_EQ(zynbDmaGetCnt(h, &count, msg.text), -1);
  EXPECT_EQ(zynbDmaWait(h, msg.text), -1);
  EXPECT_EQ(zynbDmaOverflow(h, msg.text), 0);
  EXPECT_EQ(zynbDmaClose(&h, msg.text), 0);
}

// --- The null source ---

class DmaNull : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zynbDmaOpen("sim", &h_, msg_.text), 0); }
  void TearDown() override { EXPECT_EQ(zynbDmaClose(&h_, msg_.text), 0); }

  uint32_t Count() {
    uint32_t count = 0;
    EXPECT_EQ(zynbDmaGetCnt(h_, &count, msg_.text), 0);
    return count;
  }

  zynbScopedVirtualClock clock_;
  zynb_dma_t h_;
  Msg msg_;
};

TEST_F(DmaNull, CountsEveryWaitAfterInitOnly) {
  uint64_t stamp = 0;
  EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_.text), 0);
  EXPECT_EQ(stamp, zynbTimeStamp64());  // time stands still on the virtual clock
  EXPECT_EQ(Count(), 0u);
  uint32_t start = 99;
  ASSERT_EQ(zynbDmaInit(&h_, nullptr, 4, 16, &start, msg_.text), 0) << msg_.str();
  EXPECT_EQ(start, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_.text), 0);
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(zynbDmaClr(h_, msg_.text), 0);
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(zynbDmaStop(h_, msg_.text), 0);
  EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_.text), 0);
  EXPECT_EQ(Count(), 0u);  // stopped: no more frames
}

TEST_F(DmaNull, WaitsPaceAtThePeriod) {
  h_.dev.period_us = 250000;
  uint32_t start = 0;
  ASSERT_EQ(zynbDmaInit(&h_, nullptr, 0, 0, &start, msg_.text), 0);
  const long long before = clock_->ElapsedMicroseconds();
  uint64_t first = 0;
  uint64_t second = 0;
  ASSERT_EQ(zynbDmaWait2(h_, &first, msg_.text), 0);
  ASSERT_EQ(zynbDmaWait2(h_, &second, msg_.text), 0);
  EXPECT_EQ(clock_->ElapsedMicroseconds() - before, 500000);
  EXPECT_EQ(second - first, 250000000u);
  EXPECT_EQ(Count(), 2u);
}

TEST_F(DmaNull, StopFromAnotherThreadEndsPendingWait) {
  zynb_dma_t h;
  ASSERT_EQ(zynbDmaOpen("none", &h, msg_.text), 0);
  // A period of an hour: only the Stop can end the wait. The virtual clock
  // would jump over it, so this one runs on the system clock.
  zynbSetClock(nullptr);
  h.dev.period_us = 2000000000;
  uint32_t start = 0;
  ASSERT_EQ(zynbDmaInit(&h, nullptr, 0, 0, &start, msg_.text), 0);
  std::atomic<int> result{99};
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    Msg msg;
    waiting = true;
    result = zynbDmaWait(h, msg.text);
  });
  while (!waiting) std::this_thread::yield();
  usleep(20000);  // into its sleep (a Stop before the Wait would make it return at once)
  Msg msg;
  EXPECT_EQ(zynbDmaStop(h, msg.text), 0);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(h.dev.count, 1u);
  EXPECT_EQ(zynbDmaClose(&h, msg.text), 0);
  zynbSetClock(&*clock_);
}

TEST_F(DmaNull, TimedWaitGivesTimeoutWithoutSignals) {
  h_.dev.period_us = 10000000;  // nothing within two seconds
  uint32_t start = 0;
  ASSERT_EQ(zynbDmaInit(&h_, nullptr, 0, 0, &start, msg_.text), 0);
  // Another thread of the process keeps running: no signal may reach it.
  std::atomic<bool> done{false};
  std::thread busy([&] {
    while (!done) std::this_thread::yield();
  });
  const long long before = clock_->ElapsedMicroseconds();
  uint64_t stamp = 0;
  EXPECT_EQ(zynbDmaWaitTmo2(h_, &stamp, 2, msg_.text), -2);
  EXPECT_EQ(msg_.str(), "timeout");
  EXPECT_EQ(clock_->ElapsedMicroseconds() - before, 2000000);
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(zynbDmaWaitTmo(h_, 20, msg_.text), 0);  // a deadline beyond the period
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(zynbDmaWaitTmo(h_, 0, msg_.text), 0);   // no deadline
  done = true;
  busy.join();
  EXPECT_EQ(signal(SIGALRM, SIG_DFL), SIG_DFL);     // nothing installed
}

TEST_F(DmaNull, AllocTouchesPagesAndFreeForgetsTheBlock) {
  std::vector<void*> frames(3, reinterpret_cast<void*>(1));
  EXPECT_EQ(zynbDmaAlloc(h_, frames.data(), -5, 4096, msg_.text), 0);  // as 0 frames
  EXPECT_EQ(h_.dev.buffer, nullptr);
  ASSERT_EQ(zynbDmaAlloc(h_, frames.data(), 3, 10000, msg_.text), 0);
  EXPECT_EQ(h_.dev.buffer_size, 30000u);
  EXPECT_EQ(frames[0], h_.dev.buffer);
  EXPECT_EQ(static_cast<char*>(frames[2]) - static_cast<char*>(frames[0]), 20000);
  std::memset(frames[2], 1, 10000);
  ASSERT_EQ(zynbDmaAlloc(h_, frames.data(), 3, 0, msg_.text), 0);  // frees the first block
  EXPECT_EQ(frames[1], nullptr);
  ASSERT_EQ(zynbDmaAlloc(h_, frames.data(), 2, 64, msg_.text), 0);
  zynbDmaFree(h_, frames.data(), 2);
  EXPECT_EQ(frames[0], nullptr);
  EXPECT_EQ(h_.dev.buffer, nullptr);  // Close in TearDown frees nothing twice
  std::vector<void*> huge(2);
  EXPECT_EQ(zynbDmaAlloc(h_, huge.data(), 2, UINT64_MAX / 2 + 1, msg_.text), -1);
  EXPECT_EQ(msg_.str(), "DMA memory allocation failed");
}

TEST_F(DmaNull, ClosedSourceRefusesOperations) {
  ASSERT_EQ(zynbDmaClose(&h_, msg_.text), 0);
  struct Case {
    const char* what;
    int result;
  };
  uint32_t w1 = 0;
  uint32_t w2 = 0;
  std::vector<void*> frames(1);
  const std::vector<Case> cases = {
      {"Alloc", zynbDmaAlloc(h_, frames.data(), 1, 8, msg_.text)},
      {"Stop", zynbDmaStop(h_, msg_.text)},
      {"Clr", zynbDmaClr(h_, msg_.text)},
      {"GetCnt", zynbDmaGetCnt(h_, &w1, msg_.text)},
      {"Stat", zynbDmaStat(h_, &w1, &w2, msg_.text)},
      {"IppCfg", zynbDmaIppCfg(h_, 0, &w1, 1, msg_.text)},
      {"DevRd", zynbDmaDevRd(h_, 0, &w1, msg_.text)},
      {"DevWr", zynbDmaDevWr(h_, 0, 1, msg_.text)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, -1) << c.what;
  EXPECT_EQ(msg_.str(), "DMA-device is not open");
  EXPECT_EQ(zynbDmaWait(h_, msg_.text), 0);  // Wait, Overflow and Free do not check
  EXPECT_EQ(zynbDmaOverflow(h_, msg_.text), 0);
  ASSERT_EQ(zynbDmaOpen("sim", &h_, msg_.text), 0);  // for TearDown
}

TEST(DmaMessage, LongTextsAreCutAtTheCapacity) {
  zynbTempDir dir;
  const std::string path = dir.Path(std::string(240, 'p'));
  zynb_dma_t h;
  Msg msg;
  ASSERT_EQ(zynbDmaOpen(path.c_str(), &h, msg.text), -1);
  EXPECT_EQ(std::strlen(msg.text), static_cast<size_t>(ZYNB_DMA_MSG_SIZE - 1));
  EXPECT_EQ(msg.text[ZYNB_DMA_MSG_SIZE], 'x');  // nothing written past it
  EXPECT_EQ(zynbDmaClose(&h, nullptr), 0);      // a null message is allowed
}

}  // namespace
