// The process's reports of an exposure, handed from the main loop to the
// receiver that ends it (zyndcsProcReport): a report posted before the
// receiver asks, or while it waits on another thread, ends the wait with the
// exposure's first report; a new exposure forgets the reports of the last;
// a process without error stack, or whose stack closes while the receiver
// waits, ends the wait at once with none; a wake-up of the receiver ends it
// too, unless a report came with it; a report that never comes ends it
// after the time, in virtual time.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsProcReport.h"
#include "zynbVirtualClock.h"

namespace {

using Outcome = zyndcsProcReport::Outcome;

constexpr int kLongWaitMs = 600000;  // bounds a failing test only: every wait here ends by an event

// The receiver's wake-up pipe: [0] polled, [1] written.
class WakePipe {
 public:
  WakePipe() { EXPECT_EQ(::pipe(fds_.data()), 0); }
  ~WakePipe() {
    for (const int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  int In() const { return fds_[0]; }
  void Wake() const {
    const int word = 1;
    ASSERT_EQ(::write(fds_[1], &word, sizeof word), static_cast<ssize_t>(sizeof word));
  }

 private:
  std::array<int, 2> fds_{-1, -1};
};

TEST(ProcReport, TheExposuresFirstReportEndsTheWait) {
  zyndcsProcReport reports;
  WakePipe wake;
  std::string text;
  reports.Begin(true);
  reports.Post("cannot keep frame 0 - Permission denied");
  reports.Post("cannot keep frame 1 - Permission denied");
  EXPECT_EQ(reports.Await(wake.In(), kLongWaitMs, text), Outcome::kReported);
  EXPECT_EQ(text, "cannot keep frame 0 - Permission denied");

  // The next exposure knows nothing of it, and learns of its own report
  // while the receiver waits.
  reports.Begin(true);
  text.clear();
  std::thread mainLoop([&reports] { reports.Post("cannot keep frame 7 - No space left on device"); });
  EXPECT_EQ(reports.Await(wake.In(), kLongWaitMs, text), Outcome::kReported);
  mainLoop.join();
  EXPECT_EQ(text, "cannot keep frame 7 - No space left on device");
}

TEST(ProcReport, NoReportComesFromAProcessWithoutErrorStack) {
  zyndcsProcReport reports;
  WakePipe wake;
  std::string text = "untouched";
  reports.Begin(false);
  EXPECT_EQ(reports.Await(wake.In(), kLongWaitMs, text), Outcome::kNone);

  reports.Begin(true);
  std::thread mainLoop([&reports] { reports.Closed(); });
  EXPECT_EQ(reports.Await(wake.In(), kLongWaitMs, text), Outcome::kNone);
  mainLoop.join();
  EXPECT_EQ(text, "untouched");
}

TEST(ProcReport, AWakeUpEndsTheWaitUnlessAReportCameWithIt) {
  zyndcsProcReport reports;
  WakePipe wake;
  std::string text;
  reports.Begin(true);
  wake.Wake();
  EXPECT_EQ(reports.Await(wake.In(), kLongWaitMs, text), Outcome::kWoken);
  // The wake-up word is the receiver's to read.
  pollfd unread{wake.In(), POLLIN, 0};
  EXPECT_EQ(::poll(&unread, 1, 0), 1);

  reports.Post("cannot keep frame 3 - Permission denied");
  EXPECT_EQ(reports.Await(wake.In(), kLongWaitMs, text), Outcome::kReported);
  EXPECT_EQ(text, "cannot keep frame 3 - Permission denied");
}

TEST(ProcReport, AReportThatDoesNotComeEndsTheWaitAfterTheTime) {
  zynbScopedVirtualClock clock;
  zyndcsProcReport reports;
  WakePipe wake;
  std::string text;
  reports.Begin(true);
  const long long before = clock->ElapsedMicroseconds();
  EXPECT_EQ(reports.Await(wake.In(), 20000, text), Outcome::kTimedOut);
  EXPECT_GE(clock->ElapsedMicroseconds() - before, 20000LL * 1000);
  EXPECT_TRUE(text.empty());
}

}  // namespace
