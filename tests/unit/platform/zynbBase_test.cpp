// The clock layer: UTC texts, the clock switch and the virtual clock that
// every other unit test relies on.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include <gtest/gtest.h>

#include "zynb/zynbTime.h"
#include "zynbVirtualClock.h"

namespace {

TEST(zynbFormatUTC, PrecisionTable) {
  // 2026-01-01T12:34:56.123456789 UTC
  const timespec when{1767225600 + 12 * 3600 + 34 * 60 + 56, 123456789};
  struct Case {
    int precision;
    const char* expected;
  };
  // The precision is held to 0 through 9: -3 gives the same text as 0, with no point at all, and
  // 12 gives the nine digits of 9.
  const Case cases[] = {
      {-3, "2026-01-01T12:34:56"},           {0, "2026-01-01T12:34:56"},
      {1, "2026-01-01T12:34:56.1"},          {3, "2026-01-01T12:34:56.123"},
      {6, "2026-01-01T12:34:56.123456"},     {9, "2026-01-01T12:34:56.123456789"},
      {12, "2026-01-01T12:34:56.123456789"},
  };
  for (const Case& c : cases) EXPECT_EQ(zynbFormatUTC(when, c.precision), c.expected) << c.precision;
}

TEST(zynbFormatUTC, TruncatesInsteadOfRounding) {
  // Rounding would turn .9999999 into the next second.
  const timespec when{1767225600 + 59, 999999999};
  EXPECT_EQ(zynbFormatUTC(when, 3), "2026-01-01T00:00:59.999");
  EXPECT_EQ(zynbFormatUTC(when, 0), "2026-01-01T00:00:59");
}

TEST(zynbFormatUTC, LeadingZerosOfTheFraction) {
  const timespec when{0, 1000};
  // 1000 ns is a millionth of a second, so the nanosecond count has to be padded to nine digits
  // before it is cut. Without the padding the fraction would read .1000, a tenth of a second.
  EXPECT_EQ(zynbFormatUTC(when, 9), "1970-01-01T00:00:00.000001000");
  EXPECT_EQ(zynbFormatUTC(when, 3), "1970-01-01T00:00:00.000");
}

TEST(zynbClockSwitch, VirtualClockDrivesTheTimeFunctions) {
  zynbVirtualClock clock;
  {
    zynbScopedClock installed(clock);
    EXPECT_EQ(&zynbClock(), &clock);
    // A new virtual clock starts at 2026-01-01T00:00:00 UTC, which is 1767225600 seconds, and its
    // monotonic time starts at 1000 s. The expectations below are these two starts plus what
    // Advance added.
    EXPECT_EQ(zynbGetUTC(0), "2026-01-01T00:00:00");
    EXPECT_EQ(zynbGetUTC(3), "2026-01-01T00:00:00.000");
    // Advance takes microseconds: 61'123'456 is 1 min 1.123456 s. It moves the UTC and the
    // monotonic time by the same amount.
    clock.Advance(61'123'456);
    EXPECT_EQ(zynbGetUTC(3), "2026-01-01T00:01:01.123");
    EXPECT_EQ(zynbGetUTC(9), "2026-01-01T00:01:01.123456000");
    EXPECT_DOUBLE_EQ(zynbGetTime(), 1767225600.0 + 61.123456);
    EXPECT_DOUBLE_EQ(zynbMonoTime(), 1000.0 + 61.123456);
  }
  // The guard put the system clock back.
  EXPECT_NE(&zynbClock(), &clock);
  EXPECT_GT(zynbGetTime(), 1.6e9);
}

TEST(zynbClockSwitch, NullRestoresTheSystemClock) {
  // Taken before the switch, since zynbClock() refers to whichever clock is installed at the
  // moment of the call.
  zynbCLOCK& system = zynbClock();
  zynbVirtualClock clock;
  zynbSetClock(&clock);
  EXPECT_EQ(&zynbClock(), &clock);
  // zynbSetClock has no guard and keeps a pointer to the caller's object, so the switch back must
  // come before `clock` goes out of scope.
  zynbSetClock(nullptr);
  EXPECT_EQ(&zynbClock(), &system);
}

TEST(zynbSystemClock, SleepEndsAtOnceOnAReadablePipe) {
  std::array<int, 2> pipe{};
  ASSERT_EQ(::pipe(pipe.data()), 0);
  ASSERT_EQ(::write(pipe[1], "x", 1), 1);
  // An hour-long sleep that must end at once (the test would hang otherwise).
  EXPECT_EQ(zynbClock().Sleep(pipe[0], 3'600'000'000LL), -1);
  ::close(pipe[1]);
  ::close(pipe[0]);
}

TEST(zynbSystemClock, ShortSleepPassesFully) {
  // Descriptor -1 means there is no pipe that could end the sleep. A negative duration counts as a
  // sleep that passed fully, not as an error.
  EXPECT_EQ(zynbMicroSleep(-1, 1), 0);
  EXPECT_EQ(zynbMicroSleep(-1, -5), 0);
}

class zynbVirtualClockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(pipe_.data()), 0); }
  void TearDown() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  int ReadEnd() const { return pipe_[0]; }
  int WriteEnd() const { return pipe_[1]; }

  // A member, so each test gets its own clock, with the elapsed time at 0 and the virtual clock
  // installed before SetUp runs.
  zynbScopedVirtualClock clock_;
  std::array<int, 2> pipe_{};
};

TEST_F(zynbVirtualClockTest, SleepAdvancesVirtualTimeOnly) {
  const auto realStart = std::chrono::steady_clock::now();
  const double monoStart = zynbMonoTime();
  // One virtual hour.
  EXPECT_EQ(zynbMicroSleep(-1, 3'600'000'000LL), 0);
  EXPECT_EQ(zynbMicroSleep(ReadEnd(), 500'000), 0);
  EXPECT_DOUBLE_EQ(zynbMonoTime() - monoStart, 3600.5);
  EXPECT_EQ(clock_->ElapsedMicroseconds(), 3'600'500'000LL);
  // The bound is wide on purpose: it has to tell an hour from no wait, not measure the speed of a
  // loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(30));
}

TEST_F(zynbVirtualClockTest, SleepEndsEarlyOnAReadableOrClosedPipe) {
  ASSERT_EQ(::write(WriteEnd(), "x", 1), 1);
  EXPECT_EQ(zynbMicroSleep(ReadEnd(), 1'000'000), -1);
  EXPECT_EQ(clock_->ElapsedMicroseconds(), 0);

  char byte = 0;
  ASSERT_EQ(::read(ReadEnd(), &byte, 1), 1);
  // With the byte read the pipe is quiet again, so this sleep runs its full second. That second is
  // the 1'000'000 expected at the end; the two interrupted sleeps add nothing.
  EXPECT_EQ(zynbMicroSleep(ReadEnd(), 1'000'000), 0);

  ::close(pipe_[1]);
  pipe_[1] = ::open("/dev/null", O_WRONLY);  // keeps TearDown's close valid
  EXPECT_EQ(zynbMicroSleep(ReadEnd(), 1'000'000), -1);
  EXPECT_EQ(clock_->ElapsedMicroseconds(), 1'000'000);
}

TEST_F(zynbVirtualClockTest, PollReportsReadyDescriptorsWithoutWaiting) {
  pollfd p{ReadEnd(), POLLIN, 0};
  // Poll takes milliseconds while the clock counts microseconds, so an idle wait of 250 adds
  // 250'000.
  EXPECT_EQ(zynbClock().Poll(&p, 1, 250), 0);
  EXPECT_EQ(clock_->ElapsedMicroseconds(), 250'000);

  ASSERT_EQ(::write(WriteEnd(), "x", 1), 1);
  p.revents = 0;
  EXPECT_EQ(zynbClock().Poll(&p, 1, 250), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  EXPECT_EQ(clock_->ElapsedMicroseconds(), 250'000);

  p.revents = 0;
  EXPECT_EQ(zynbClock().Poll(&p, 1, -1), 1);
  EXPECT_EQ(clock_->ElapsedMicroseconds(), 250'000);
}

TEST_F(zynbVirtualClockTest, PollWithoutTimeLimitReturnsWhenIdle) {
  // Nothing ready: a short real wait, the virtual time stands still.
  pollfd p{ReadEnd(), POLLIN, 0};
  // Unlike poll() of the system, a limit of -1 can return 0 here, so a loop driven by this clock
  // must accept a wakeup with nothing ready.
  EXPECT_EQ(zynbClock().Poll(&p, 1, -1), 0);
  EXPECT_EQ(clock_->ElapsedMicroseconds(), 0);
}

}  // namespace
