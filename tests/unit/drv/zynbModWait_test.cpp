// Polling a module register until bits are set, in virtual time.
#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "zyn/drv/zynbMod.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"

namespace {

// A register that reads 0 until its n-th read, then `value` (never when n is 0).
class ModWaitTest : public testing::Test {
 protected:
  // The handler is installed after opening, so reads_ counts just the polling and not the chain
  // set-up.
  void SetUp() override {
    ASSERT_EQ(zynbModOpen("/dev/zyn0_com:1", &handle_, msg_), 0) << msg_;
    device_.SetPacketHandler({nullptr, [this](std::span<uint32_t> words) {
                                ++reads_;
                                for (uint32_t& word : words) word = (setOnRead_ > 0 && reads_ >= setOnRead_) ? value_ : 0;
                                return static_cast<long>(words.size());
                              }});
    // Opening a chain module pauses after the link reset, which moves the virtual clock. Taking
    // the start afterwards keeps that pause out of Elapsed().
    start_ = clock_->ElapsedMicroseconds();
  }
  void TearDown() override { zynbModClose(&handle_, msg_); }

  long long Elapsed() { return clock_->ElapsedMicroseconds() - start_; }

  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  zynb_mod_t handle_{};
  std::string msg_;
  int reads_ = 0;
  int setOnRead_ = 0;
  uint32_t value_ = 0;
  long long start_ = 0;
};

TEST_F(ModWaitTest, EmptyMaskNeedsOneRead) {
  // No bits are asked for, so the first read meets the condition even though the register still
  // reads 0.
  EXPECT_EQ(zynbModWait(&handle_, 0x10, 0, 1, msg_), 0);
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(Elapsed(), 0);
}

TEST_F(ModWaitTest, ReturnsWhenAllMaskBitsAreSet) {
  setOnRead_ = 4;
  value_ = 0x8003;
  EXPECT_EQ(zynbModWait(&handle_, 0x10, 0x8001, 1, msg_), 0) << msg_;
  EXPECT_EQ(reads_, 4);
  // Four reads have three pauses of 5 ms between them, 15000 microseconds. The additional bit 0x2
  // in the value does not matter.
  EXPECT_EQ(Elapsed(), 3 * 5000);
}

TEST_F(ModWaitTest, SomeBitsAreNotEnough) {
  setOnRead_ = 1;
  value_ = 0x1;
  // 0x1 masked with 0x3 gives 0x1, not the full mask, so the wait runs on until it times out.
  EXPECT_EQ(zynbModWait(&handle_, 0x10, 0x3, 1, msg_), -1);
  EXPECT_EQ(msg_, "timeout");
}

TEST_F(ModWaitTest, OneSecondAtFiveMillisecondsReadsUpTo201Times) {
  EXPECT_EQ(zynbModWait(&handle_, 0x10, 0x1, 1, msg_), -1);
  EXPECT_EQ(msg_, "timeout");
  // 1000 ms at 5 ms are 200 pauses, with a read before the first and after the last.
  EXPECT_EQ(reads_, 201);
  EXPECT_EQ(Elapsed(), 1000000);
}

TEST_F(ModWaitTest, ZeroTimeoutReadsOnce) {
  EXPECT_EQ(zynbModWait(&handle_, 0x10, 0x1, 0, msg_), -1);
  EXPECT_EQ(msg_, "timeout");
  // The register is read before the time is checked, so even a timeout of 0 looks once.
  EXPECT_EQ(reads_, 1);
}

TEST_F(ModWaitTest, LongTimeoutsDoNotWrap) {
  // 3000 s exceed what 32-bit microseconds hold.
  handle_.poll_ms = 1000;
  // 3000 s are 3000000000 microseconds, above the signed 32-bit limit of 2147483647. One poll per
  // second makes 3000 pauses and 3001 reads.
  EXPECT_EQ(zynbModWait(&handle_, 0x10, 0x1, 3000, msg_), -1);
  EXPECT_EQ(reads_, 3001);
  EXPECT_EQ(Elapsed(), 3000LL * 1000000);
}

TEST_F(ModWaitTest, NegativeTimeoutWaitsForTheBits) {
  setOnRead_ = 5000;
  value_ = 0x4;
  EXPECT_EQ(zynbModWait(&handle_, 0x10, 0x4, -1, msg_), 0) << msg_;
  // 4999 pauses of 5 ms are almost 25 s, which the virtual clock passes without real waiting.
  EXPECT_EQ(reads_, 5000);
}

TEST_F(ModWaitTest, PollIntervalBelowOneIsRefused) {
  for (int poll : {0, -3}) {
    handle_.poll_ms = poll;
    EXPECT_EQ(zynbModWait(&handle_, 0x10, 0x1, 1, msg_), -1);
    EXPECT_EQ(msg_, "invalid poll interval (" + std::to_string(poll) + " ms)");
  }
  // The interval is checked before the register is read for the first time.
  EXPECT_EQ(reads_, 0);
}

TEST_F(ModWaitTest, ReadFailureEndsTheWait) {
  device_.SetPacketHandler({});
  device_.FailNextRead(EIO, 0x0000);
  EXPECT_EQ(zynbModWait(&handle_, 0x10, 0x1, 1, msg_), -1);
  // A failed read is not retried until the timeout: the caller gets the text of the link error.
  EXPECT_EQ(msg_, "read error (0x00000000) - link down");
  EXPECT_EQ(zynbModWait(nullptr, 0x10, 0x1, 1, msg_), -1);
  EXPECT_EQ(msg_, "invalid module handle");
}

}  // namespace
