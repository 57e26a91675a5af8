// The real-time-display connection table: the display size of a module's
// frames, the record a launch publishes and the failures it leaves in the
// table's error text without stopping anything.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsRTD.h"

namespace {

std::string RtdPublishUniqueTable() {
  static std::atomic<int> counter{0};
  return "rtdtest_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

TEST(RtdDisplaySize, WindowOrFoldedFrameSize) {
  struct Case {
    int winNx, winNy;
    int64_t frameSize;
    std::pair<int, int> expected;
  };
  const std::vector<Case> cases = {
      {0, 0, 8388608, {2048, 1024}},  // folded down to 2048 wide
      {0, 0, 12000, {1500, 2}},
      {0, 0, 16392, {2049, 2}},       // odd width: folding stops above 2048
      {0, 0, 6002, {1501, 1}},        // 1500.5 pixels round up
      {0, 0, 8192, {2048, 1}},        // exactly 2048: not folded
      {0, 0, 0, {0, 1}},
      {640, 480, 8388608, {640, 480}},  // the hardware window wins
      {640, 0, 12000, {1500, 2}},       // a half-set window does not count
      {0, 0, int64_t{1} << 40, {2048, 134217728}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zyndcsRTD::DisplaySize(c.winNx, c.winNy, c.frameSize), c.expected)
        << c.winNx << "x" << c.winNy << " " << c.frameSize;
}

TEST(RtdPublish, RecordOfAnInstanceAndItsFailures) {
  zyndcsRTD table(RtdPublishUniqueTable());
  ASSERT_TRUE(table.Valid()) << table.ErrText();

  ASSERT_EQ(table.Publish(1, "acqhost", 40001, 1500, 2), 0) << table.ErrText();
  zyndcs_rtdacq_t record{};
  ASSERT_EQ(table.Get(1, record), 0);
  EXPECT_EQ(std::string(record.host), "acqhost");
  EXPECT_EQ(record.dataPort, 40001);
  EXPECT_EQ(record.width, 1500);
  EXPECT_EQ(record.height, 2);
  ASSERT_EQ(table.Get(0, record), 0);
  EXPECT_EQ(record.dataPort, 0) << "other records stay as they were";

  for (const int bad : {24, 25, -1}) {
    EXPECT_EQ(table.Publish(bad, "h", 1, 1, 1), -1);
    EXPECT_EQ(table.ErrText(), "invalid acquisition module index") << bad;
  }

  // The semaphore set removed behind the table's back: the lock is gone for
  // good, and the record stays untouched.
  ASSERT_EQ(semctl(table.SemId(), 0, IPC_RMID), 0);
  EXPECT_EQ(table.Publish(1, "other", 1, 1, 1), -1);
  EXPECT_EQ(table.ErrText(), "invalid semaphore");
  EXPECT_EQ(table.SemId(), -1);
  EXPECT_EQ(table.Publish(1, "other", 1, 1, 1), -1);
  EXPECT_EQ(table.ErrText(), "invalid semaphore");
  const auto* first = static_cast<const zyndcs_rtdacq_t*>(table.Data()) + 1;
  EXPECT_EQ(std::string(first->host), "acqhost");
}

TEST(RtdPublish, TableThatCouldNotBeCreated) {
  zyndcsRTD broken("no/such/dir/" + RtdPublishUniqueTable());
  ASSERT_FALSE(broken.Valid());
  EXPECT_EQ(broken.Publish(0, "h", 1, 1, 1), -1);
  EXPECT_EQ(broken.ErrText(), "invalid semaphore");
}

}  // namespace
