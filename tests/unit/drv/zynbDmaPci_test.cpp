// PCI DMA frame source against the fake DMA device: device-name forms and the
// wait-mode request, the exact request sequence of a start, a driver that
// lowers the frame count, frames read through the read-only mapping, the
// three wait modes, overflow texts, pre-processing parameters, registers and
// the text of every refused request.
#include <linux/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zyn/drv/zynbDma.h"
#include "zyn/drv/zynbDmaPci.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"

namespace {

// Drives the generic frame-source calls through a handle opened on a device path, and compares the
// requests that reach the fake device with the results, handle state, frame pointers and message
// texts that come back. The fixture holds the virtual clock, the fake, the handle and the frame
// slots that the tests share. A test opens the handle, then allocates, starts and waits as far as
// it needs. TearDown frees and closes, so a test that closes the handle itself has to open it
// again before it ends.
static_assert(ZYNB_DMA_IOC_RESET == _IO('I', 6));
static_assert(ZYNB_DMA_IOC_DONECOUNT == _IOR('I', 10, int));
// The argument type is part of an ioctl number: _IOR and _IOW encode its size, so int[2] in place
// of int gives another request. int[33] below holds the mode word and up to 32 parameters.
static_assert(ZYNB_DMA_IOC_ALLOC == _IOR('I', 13, int[2]));
static_assert(ZYNB_DMA_IOC_IPP_CFG == _IOW('I', 15, int[33]));
static_assert(ZYNB_DMA_IOC_WAIT_MODE == _IOW('I', 0x17, int));

constexpr const char* kDmaPciPath = "/dev/zyn0_dma";

class DmaPci : public testing::Test {
 protected:
  // Free gets frames_ at its current size, so a test whose slots no longer match the mapped frames
  // must resize or clear the vector first. Close is expected to succeed.
  void TearDown() override {
    zynbDmaFree(h_, frames_.data(), static_cast<int>(frames_.size()));
    EXPECT_EQ(zynbDmaClose(&h_, msg_), 0) << msg_;
  }

  void Open(const std::string& name = kDmaPciPath) {
    ASSERT_EQ(zynbDmaOpen(name.c_str(), &h_, msg_), 0) << msg_;
    // The table's own Wait in the handle shows that the name selected the PCI back end and not
    // another source.
    ASSERT_EQ(h_.Wait, zynbDmaPci.Wait);
  }

  void OpenAllocStart(int frames, uint64_t size) {
    Open();
    // Alloc writes the frame pointers into these slots, so they must exist before the call.
    frames_.assign(static_cast<size_t>(frames), nullptr);
    ASSERT_EQ(zynbDmaAlloc(h_, frames_.data(), frames, size, msg_), 0) << msg_;
    uint32_t start = 0;
    ASSERT_EQ(zynbDmaInit(&h_, nullptr, frames, size, &start, msg_), 0) << msg_;
  }

  // Checks that frame pointer `slot` holds frame `frame` of the producer.
  void ExpectFrame(size_t slot, uint32_t frame, size_t words) {
    const uint32_t* data = static_cast<const uint32_t*>(frames_[slot]);
    for (size_t w = 0; w < words; ++w) {
      // The expected word depends on frame, slot and word index, so a stale frame or a wrong slot
      // offset shows up. The fatal assertion stops at the first bad word instead of reporting each
      // one.
      ASSERT_EQ(data[w], zynbFakeLinkDevice::PatternWord(frame, static_cast<uint32_t>(slot), w))
          << "slot " << slot << " word " << w;
    }
  }

  // Clock and fake are constructed before a test can open the handle and destroyed after TearDown,
  // so the final Close still reaches the fake.
  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_{kDmaPciPath};
  zynb_dma_t h_{};
  std::vector<void*> frames_;
  char msg_[ZYNB_DMA_MSG_SIZE] = "";
};

TEST_F(DmaPci, NameFormsAndWaitMode) {
  struct Case {
    std::string name;
    int waitMode;
    int requests;  // wait-mode requests sent
  };
  zynbFakeLinkDevice colonPath{"/tmp/a:b"};
  const std::vector<Case> cases = {
      {kDmaPciPath, 0, 0},
      {std::string("s2:") + kDmaPciPath, 2, 1},
      {std::string("s1:") + kDmaPciPath, 1, 1},
      {std::string("s0:") + kDmaPciPath, 0, 0},
      {"/tmp/a:b", 0, 0},  // a colon in a path without "s<n>" keeps the whole name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of the previous case, so the count below belongs to this opening alone.
    device_.ClearRecords();
    Open(c.name);
    EXPECT_EQ(h_.dev.wait_mode, c.waitMode);
    EXPECT_EQ(device_.RequestCount(ZYNB_DMA_IOC_WAIT_MODE), c.requests);
    if (c.requests > 0) {
      EXPECT_EQ(device_.WaitMode(), c.waitMode);
    }
    EXPECT_EQ(zynbDmaClose(&h_, msg_), 0);
  }
  EXPECT_EQ(colonPath.OpenCount(), 1);
  // One F_SETFD and nothing else: the descriptor flags are set once, and no F_SETFL changes the
  // blocking mode.
  EXPECT_EQ(colonPath.FcntlCommands(), std::vector<int>{F_SETFD});
  EXPECT_EQ(device_.OpenFlags() & O_ACCMODE, O_RDWR);
  // The "s2:" prefix is removed before the open, so the message names the bare path.
  EXPECT_EQ(zynbDmaOpen("s2:/no/such", &h_, msg_), -1);
  EXPECT_STREQ(msg_, "cannot open DMA device /no/such - No such file or directory");
  EXPECT_EQ(h_.dev.fd, -1);
  Open();  // for TearDown
}

TEST_F(DmaPci, StartSendsTheExactSequence) {
  Open();
  // Set after Open, because Open fills in the device state.
  h_.dev.channel = 3;
  device_.ClearRecords();
  // A value other than 0, so that the check below proves Init wrote the start count.
  uint32_t start = 99;
  ASSERT_EQ(zynbDmaInit(&h_, nullptr, 4, 64, &start, msg_), 0) << msg_;
  EXPECT_EQ(start, 0u);
  const std::vector<unsigned long> expected = {ZYNB_DMA_IOC_RESET, ZYNB_DMA_IOC_CHAN_SELECT, ZYNB_DMA_IOC_RESET,
                                               ZYNB_DMA_IOC_DONECOUNT, ZYNB_DMA_IOC_START};
  EXPECT_EQ(device_.RequestNumbers(), expected);
  // Index 1 is the channel select in the sequence just compared; its argument is the channel
  // number.
  EXPECT_EQ(device_.Requests()[1].argument, std::vector<uint32_t>{3});
  EXPECT_EQ(h_.dev.active, 1);
  EXPECT_TRUE(device_.Started());

  h_.dev.channel = -1;  // no channel select
  device_.ClearRecords();
  ASSERT_EQ(zynbDmaInit(&h_, nullptr, 4, 64, &start, msg_), 0);
  EXPECT_EQ(device_.RequestCount(ZYNB_DMA_IOC_CHAN_SELECT), 0);
  EXPECT_EQ(zynbDmaStop(h_, msg_), 0);
  EXPECT_FALSE(device_.Started());
  EXPECT_EQ(h_.dev.active, 0);
}

TEST_F(DmaPci, FramesCarryTheProducersPattern) {
  OpenAllocStart(3, 256);
  EXPECT_EQ(device_.MapProtection(), PROT_READ);
  EXPECT_EQ(h_.dev.buffer_size, 768u);
  // Frames 0 to 3 go into three slots by frame modulo 3, so frame 3 lands in slot 0 again.
  ASSERT_EQ(device_.ProduceFrames(4), 4);
  uint32_t count = 0;
  ASSERT_EQ(zynbDmaGetCnt(h_, &count, msg_), 0);
  EXPECT_EQ(count, 4u);
  // All four frames are done before the first wait. Each wait takes one, so none of the four
  // blocks.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(zynbDmaWait(h_, msg_), 0) << msg_;
  ExpectFrame(0, 3, 64);  // the fourth frame overwrote slot 0
  ExpectFrame(1, 1, 64);
  ExpectFrame(2, 2, 64);
}

TEST_F(DmaPci, DriverThatLowersTheFrameCount) {
  device_.SetAllocLimit(2);
  Open();
  // The marker 1 is neither null nor a mapped address, so a slot that Alloc leaves alone can be
  // told from one it clears.
  frames_.assign(5, reinterpret_cast<void*>(1));
  ASSERT_EQ(zynbDmaAlloc(h_, frames_.data(), 5, 128, msg_), 0) << msg_;
  EXPECT_NE(frames_[0], nullptr);
  EXPECT_EQ(static_cast<char*>(frames_[1]) - static_cast<char*>(frames_[0]), 128);
  EXPECT_EQ(frames_[2], reinterpret_cast<void*>(1));  // untouched
  EXPECT_EQ(h_.dev.buffer_size, 256u);
  // Removes the three marker slots, so that TearDown passes just the two mapped frames to Free.
  frames_.resize(2);
}

TEST_F(DmaPci, RingOfMoreThanFourGibibytesIsMappedWhole) {
  Open();
  // The largest frame size accepted. Three of them make 6442450941 bytes, which cut to 32 bits
  // would be 2147483645.
  constexpr uint64_t kFrame = 0x7fffffff;
  frames_.assign(3, nullptr);
  ASSERT_EQ(zynbDmaAlloc(h_, frames_.data(), 3, kFrame, msg_), 0) << msg_;
  EXPECT_EQ(h_.dev.buffer_size, 3 * kFrame);  // above 2^32: not cut to 32 bits
  EXPECT_EQ(static_cast<char*>(frames_[2]) - static_cast<char*>(frames_[0]), static_cast<std::ptrdiff_t>(2 * kFrame));
  EXPECT_EQ(static_cast<const char*>(frames_[2])[kFrame - 1], 0);  // the end of the last frame is mapped
  EXPECT_EQ(zynbDmaAlloc(h_, frames_.data(), 1, kFrame + 1, msg_), -1);
  EXPECT_STREQ(msg_, "DMA frame size 2147483648 out of range (max 2147483647)");
  frames_.clear();
}

TEST_F(DmaPci, WaitModes) {
  device_.SetFramePeriod(0);
  Open(std::string("s1:") + kDmaPciPath);
  frames_.assign(2, nullptr);
  ASSERT_EQ(zynbDmaAlloc(h_, frames_.data(), 2, 64, msg_), 0);
  uint32_t start = 0;
  ASSERT_EQ(zynbDmaInit(&h_, nullptr, 2, 64, &start, msg_), 0);
  std::strcpy(msg_, "old text");
  // Mode 1 does not block: 1 means no frame yet, which is not an error, and the old text is
  // cleared.
  EXPECT_EQ(zynbDmaWait(h_, msg_), 1);  // nothing done yet
  EXPECT_STREQ(msg_, "");
  device_.ProduceFrames(1);
  EXPECT_EQ(zynbDmaWait(h_, msg_), 0);

  // Busy polling: a frame from a producer thread ends it; a timed wait's
  // deadline ends it when nothing comes.
  h_.dev.wait_mode = 2;
  std::thread producer([&] { device_.ProduceFrames(1); });
  EXPECT_EQ(zynbDmaWait(h_, msg_), 0) << msg_;
  producer.join();
  // Virtual time moves only when the test moves it: once the loop polls.
  const int polls = device_.RequestCount(ZYNB_DMA_IOC_WAIT);
  // The jump waits for three more polls, when the timed wait has already set its deadline.
  // Advancing earlier would move the deadline along with the clock, and the loop would then poll
  // for ever.
  std::thread later([&] {
    while (device_.RequestCount(ZYNB_DMA_IOC_WAIT) < polls + 3) std::this_thread::yield();
    // 1000000 microseconds are exactly the one second given to the timed wait.
    clock_->Advance(1000000);
  });
  EXPECT_EQ(zynbDmaWaitTmo(h_, 1, msg_), -2);
  later.join();
  EXPECT_STREQ(msg_, "timeout");
}

TEST_F(DmaPci, BlockingWaitEndsWithAFrameOrAStop) {
  OpenAllocStart(2, 64);
  // Holds the frame back until the wait request has reached the driver, so the wait really has to
  // be woken.
  std::thread producer([&] {
    while (device_.RequestCount(ZYNB_DMA_IOC_WAIT) == 0) std::this_thread::yield();
    device_.ProduceFrames(1);
  });
  EXPECT_EQ(zynbDmaWait(h_, msg_), 0) << msg_;
  producer.join();

  // A Stop from another thread ends a pending blocking wait with the driver's error.
  std::atomic<int> result{99};
  // Read before the waiter starts. Read later, it might already include the new request, and the
  // loop below would never end.
  const int waits = device_.RequestCount(ZYNB_DMA_IOC_WAIT);
  std::thread waiter([&] {
    // Each thread has its own message buffer, since Wait and Stop may both write a text at the
    // same time.
    char msg[ZYNB_DMA_MSG_SIZE];
    result = zynbDmaWait(h_, msg);
  });
  // The request is recorded under the device's lock that the blocked wait
  // releases, so the abort cannot come before the wait.
  while (device_.RequestCount(ZYNB_DMA_IOC_WAIT) == waits) std::this_thread::yield();
  // Real time in which a wait that does not block would return and replace the 99.
  usleep(10000);
  EXPECT_EQ(result.load(), 99);  // blocked in the driver
  char stopMsg[ZYNB_DMA_MSG_SIZE];
  EXPECT_EQ(zynbDmaStop(h_, stopMsg), 0);
  waiter.join();
  EXPECT_EQ(result.load(), -1);
  uint64_t stamp = 0;
  EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_), 0);  // stopped: at once, with a time stamp
  // Equal because the virtual clock stands still between the wait and this call.
  EXPECT_EQ(stamp, zynbTimeStamp64());
}

TEST_F(DmaPci, OverflowTexts) {
  Open();
  struct Case {
    uint32_t flags;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "untouched"},
      {1, "acquisition error - DMA-FIFO overflow"},
      {2, "acquisition error - IPP overrun"},
      {3, "acquisition error - DMA-FIFO overflow IPP overrun"},
  };
  for (const Case& c : cases) {
    device_.SetOverflow(c.flags);
    // Refilled for each case, so a text left by the previous one cannot pass; flags of 0 must
    // leave it as it is.
    std::strcpy(msg_, "untouched");
    // The result is the flag word itself: bit 0 gives the FIFO text, bit 1 the IPP text, and 3
    // joins both after one prefix.
    EXPECT_EQ(zynbDmaOverflow(h_, msg_), static_cast<int>(c.flags));
    EXPECT_STREQ(msg_, c.text);
  }
}

TEST_F(DmaPci, IppParametersAndRegisters) {
  Open();
  std::vector<uint32_t> params(33);
  for (size_t i = 0; i < params.size(); ++i) params[i] = static_cast<uint32_t>(100 + i);
  device_.ClearRecords();
  EXPECT_EQ(zynbDmaIppCfg(h_, 1, params.data(), 33, msg_), -1);
  EXPECT_STREQ(msg_, "too many IPP parameters (max 32)");
  EXPECT_EQ(zynbDmaIppCfg(h_, -1, params.data(), 3, msg_), 0);
  // Covers both calls above: too many parameters are refused before the driver is asked, and mode
  // -1 succeeds without a request.
  EXPECT_TRUE(device_.Requests().empty());
  ASSERT_EQ(zynbDmaIppCfg(h_, 5, params.data(), 32, msg_), 0);
  const std::vector<uint32_t> sent = device_.Requests().at(0).argument;
  ASSERT_EQ(sent.size(), 33u);
  EXPECT_EQ(sent[0], 5u);
  // Word 0 is the mode, so parameter i travels in word i + 1: word 32 carries params[31], which is
  // 100 + 31 = 131.
  EXPECT_EQ(sent[32], 131u);

  ASSERT_EQ(zynbDmaDevWr(h_, 0x10, 0x1234, msg_), 0);
  EXPECT_EQ(device_.Local(0x10), 0x1234u);
  // The read is checked against a value set in the fake, not one written through the handle, so
  // matching mistakes in read and write cannot cancel out.
  device_.SetLocal(0x20, 0xbeef);
  uint32_t value = 0;
  ASSERT_EQ(zynbDmaDevRd(h_, 0x20, &value, msg_), 0);
  EXPECT_EQ(value, 0xbeefu);
}

TEST_F(DmaPci, RefusedRequestsGiveTheirTexts) {
  Open();
  // With channel -1 no channel select is sent, and its refusal could not be seen. The pp_mode
  // below likewise makes Alloc send the mode request that the first row refuses.
  h_.dev.channel = 0;
  h_.dev.pp_mode = 1;
  frames_.assign(2, nullptr);
  uint32_t word = 0;
  uint32_t start = 0;
  struct Case {
    unsigned long request;
    // Stored as a callable because the call must run after its request has been set to fail, not
    // while the table is built.
    std::function<int()> call;
    const char* text;
  };
  const std::vector<Case> cases = {
      {ZYNB_DMA_IOC_PP_MODE, [&] { return zynbDmaAlloc(h_, frames_.data(), 2, 64, msg_); },
       "DMA-PP-MODE ioctl-error - Input/output error"},
      {ZYNB_DMA_IOC_ALLOC, [&] { return zynbDmaAlloc(h_, frames_.data(), 2, 64, msg_); },
       "DMA kernel memory allocation error"},
      {ZYNB_DMA_IOC_RESET, [&] { return zynbDmaInit(&h_, nullptr, 2, 64, &start, msg_); },
       "DMA-RESET ioctl-error - Input/output error"},
      {ZYNB_DMA_IOC_CHAN_SELECT, [&] { return zynbDmaInit(&h_, nullptr, 2, 64, &start, msg_); },
       "DMA-CHAN-SELECT ioctl-error - Input/output error"},
      {ZYNB_DMA_IOC_DONECOUNT, [&] { return zynbDmaInit(&h_, nullptr, 2, 64, &start, msg_); },
       "DMA-DONECOUNT ioctl-error - Input/output error"},
      {ZYNB_DMA_IOC_START, [&] { return zynbDmaInit(&h_, nullptr, 2, 64, &start, msg_); },
       "DMA-START ioctl-error - Input/output error"},
      {ZYNB_DMA_IOC_WAIT, [&] { return zynbDmaWait(h_, msg_); }, "DMA-WAIT ioctl-error - Input/output error"},
      {ZYNB_DMA_IOC_ABORT, [&] { return zynbDmaStop(h_, msg_); }, "DMA-ABORT ioctl-error - Input/output error"},
      {ZYNB_DMA_IOC_RESET, [&] { return zynbDmaClr(h_, msg_); }, "DMA-RESET ioctl-error - Input/output error"},
      {ZYNB_DMA_IOC_DONECOUNT, [&] { return zynbDmaGetCnt(h_, &word, msg_); },
       "DMA-DONECOUNT ioctl-error - Input/output error"},
      {ZYNB_DMA_IOC_IPP_CFG, [&] { return zynbDmaIppCfg(h_, 0, &word, 1, msg_); },
       "dma ipp-cfg ioctl-error - Input/output error"},
      {ZYNB_DMA_IOC_REG_READ, [&] { return zynbDmaDevRd(h_, 0, &word, msg_); }, "ioctl error - Input/output error"},
      {ZYNB_DMA_IOC_REG_WRITE, [&] { return zynbDmaDevWr(h_, 0, 1, msg_); }, "ioctl error - Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Set again for each row, since a failed start or a stop may have cleared it.
    h_.dev.active = 1;  // so that Wait reaches the driver
    device_.RefuseRequest(c.request, EIO);
    EXPECT_EQ(c.call(), -1);
    EXPECT_STREQ(msg_, c.text);
    // Lifts the refusal, so that the next row fails at its own request: the channel-select row,
    // for one, has to get past the reset first.
    device_.RefuseRequest(c.request, 0);
  }
  // A failed start leaves the transfer aborted and the source inactive.
  device_.RefuseRequest(ZYNB_DMA_IOC_START, EIO);
  device_.ClearRecords();
  EXPECT_EQ(zynbDmaInit(&h_, nullptr, 2, 64, &start, msg_), -1);
  EXPECT_EQ(device_.RequestNumbers().back(), ZYNB_DMA_IOC_ABORT);
  EXPECT_EQ(h_.dev.active, 0);
  device_.RefuseRequest(ZYNB_DMA_IOC_START, 0);
  device_.FailClose(EIO);
  EXPECT_EQ(zynbDmaClose(&h_, msg_), -1);
  EXPECT_STREQ(msg_, "error closing DMA device - Input/output error");
  // TearDown closes once more and expects 0, so the failure is lifted and the handle opened again.
  device_.FailClose(0);
  Open();
}

}  // namespace
