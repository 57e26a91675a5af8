// The registry of children and its reaping point: an ended child is
// collected and reported once with how it ended; a child taken back is
// neither collected nor reported (its owner waits for it itself); a child
// someone else collected is dropped without a report; a report may register
// the child that replaces the ended one; an owner that goes away takes its
// children back. The socket server's main loop is the reaping point: a
// process it started and then stops itself is never reported. A zombie is
// told by its state, whatever the child's name. A killed child is collected
// at once when its end comes at once, and left to the reaping point when a
// tracer holds its end back, which collects it once the end comes.
#include "zynb/zynbChildren.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zynbSioTestKit.h"
#include "zynbVirtualClock.h"

namespace {

using siotest::Eventually;

// A child that exits with `code` at once, or waits to be killed (code < 0).
int Child(int code) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (code < 0) pause();
    _exit(code < 0 ? 0 : code);
  }
  return static_cast<int>(pid);
}

// True once `pid` has ended (a zombie, or gone), checked without reaping.
bool Ended(int pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

struct Report {
  int pid;
  std::string how;
};

class Children : public ::testing::Test {
 protected:
  void TearDown() override { zynbChildrenForgetOwner(this); }
  zynbChildEnd Recorder() {
    return [this](int pid, int status) { reports_.push_back({pid, zynbChildEndText(status)}); };
  }
  std::vector<Report> reports_;
};

TEST_F(Children, EndedChildrenAreCollectedAndReportedOnce) {
  struct Case {
    int code;  // < 0: killed with SIGKILL
    std::string how;
  };
  const std::vector<Case> cases = {{0, "exit status 0"}, {3, "exit status 3"}, {-1, "killed by signal 9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    reports_.clear();
    const int pid = Child(c.code);
    ASSERT_GT(pid, 0);
    zynbChildWatch(pid, this, Recorder());
    if (c.code < 0) kill(pid, SIGKILL);
    ASSERT_TRUE(Eventually([&] { return Ended(pid); }));
    EXPECT_EQ(zynbChildrenReap(), 1);
    EXPECT_EQ(zynbChildrenReap(), 0) << "reported twice";
    ASSERT_EQ(reports_.size(), 1U);
    EXPECT_EQ(reports_[0].pid, pid);
    EXPECT_EQ(reports_[0].how, c.how);
    EXPECT_FALSE(zynbChildWatched(pid));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "not collected";
  }
}

TEST_F(Children, RunningChildStaysRegistered) {
  const int pid = Child(-1);
  ASSERT_GT(pid, 0);
  zynbChildWatch(pid, this, Recorder());
  EXPECT_EQ(zynbChildrenReap(), 0);
  EXPECT_TRUE(zynbChildWatched(pid));
  EXPECT_TRUE(reports_.empty());
  // Its owner stops it and waits for it itself: the registry never takes
  // it from under that wait, and never reports it.
  EXPECT_TRUE(zynbChildForget(pid));
  EXPECT_FALSE(zynbChildForget(pid));
  kill(pid, SIGKILL);
  ASSERT_TRUE(Eventually([&] { return Ended(pid); }));
  EXPECT_EQ(zynbChildrenReap(), 0);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid) << "the registry collected a child it had given back";
  EXPECT_TRUE(reports_.empty());
}

// A zombie is told apart from a running child and from one collected,
// also when the child's name holds what the state field looks like.
TEST(ChildState, AZombieIsAnEndedChildNotCollectedYet) {
  for (const char* name : {"plain", "a) Z (b"}) {
    SCOPED_TRACE(name);
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_NAME, name);
      pause();
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(zynbIsZombie(pid)) << "running";
    kill(pid, SIGKILL);
    ASSERT_TRUE(Eventually([&] { return Ended(pid); }));
    EXPECT_TRUE(zynbIsZombie(pid)) << "ended, not collected";
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    EXPECT_FALSE(zynbIsZombie(pid)) << "collected";
  }
}

TEST_F(Children, ChildCollectedElsewhereIsDroppedWithoutReport) {
  const int pid = Child(0);
  ASSERT_GT(pid, 0);
  zynbChildWatch(pid, this, Recorder());
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  EXPECT_EQ(zynbChildrenReap(), 0);
  EXPECT_FALSE(zynbChildWatched(pid));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(Children, ReportMayRegisterTheReplacement) {
  const int first = Child(1);
  ASSERT_GT(first, 0);
  int replacement = 0;
  zynbChildWatch(first, this, [&](int, int) {
    replacement = Child(-1);
    zynbChildWatch(replacement, this, Recorder());
  });
  ASSERT_TRUE(Eventually([&] { return Ended(first); }));
  EXPECT_EQ(zynbChildrenReap(), 1);
  ASSERT_GT(replacement, 0);
  EXPECT_TRUE(zynbChildWatched(replacement));
  kill(replacement, SIGKILL);
  ASSERT_TRUE(Eventually([&] { return Ended(replacement); }));
  EXPECT_EQ(zynbChildrenReap(), 1);
  ASSERT_EQ(reports_.size(), 1U);
  EXPECT_EQ(reports_[0].pid, replacement);
}

TEST_F(Children, OwnerThatGoesAwayTakesItsChildrenBack) {
  int other = 0;
  const int mine = Child(-1);
  const int theirs = Child(-1);
  ASSERT_GT(mine, 0);
  ASSERT_GT(theirs, 0);
  zynbChildWatch(mine, this, Recorder());
  zynbChildWatch(theirs, &other, Recorder());
  zynbChildrenForgetOwner(this);
  EXPECT_FALSE(zynbChildWatched(mine));
  EXPECT_TRUE(zynbChildWatched(theirs));
  EXPECT_TRUE(zynbChildForget(theirs));
  for (const int pid : {mine, theirs}) {
    kill(pid, SIGKILL);
    EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
  }
}

// The socket server's loop reaps what it started; what it stops itself with
// Kill never becomes a report, what ends on its own does.
TEST_F(Children, SocketServerLoopIsTheReapingPoint) {
  zynbScopedVirtualClock clock;  // the loop looks every (virtual) second
  siotest::RecordingServer server;
  siotest::LoopThread loop(server);
  // The owner of a started process learns of its end by registering it
  // again, under the loop's lock so that the loop cannot collect it first.
  server.Lock();
  const int stopped = server.Exec(nullptr, "exec sleep 30");
  const int ending = server.Exec(nullptr, "exit 4");
  zynbChildWatch(stopped, this, Recorder());
  zynbChildWatch(ending, this, Recorder());
  server.Unlock();
  ASSERT_GT(stopped, 0) << server.SioErrMsg();
  ASSERT_GT(ending, 0) << server.SioErrMsg();
  ASSERT_TRUE(Eventually([&] {
    server.Lock();
    const bool done = !zynbChildWatched(ending);
    server.Unlock();
    return done;
  }));
  EXPECT_EQ(server.Kill(nullptr, stopped), 0) << server.SioErrMsg();
  EXPECT_EQ(loop.Stop(), 0);
  ASSERT_EQ(reports_.size(), 1U);
  EXPECT_EQ(reports_[0].pid, ending);
  EXPECT_EQ(reports_[0].how, "exit status 4");
}

// A child that waits to be killed, and a second child that traces it and
// never looks at it: the kernel tells the tracer of the first one's end,
// and its parent only once the tracer has gone.
struct HeldEnd {
  int child = 0;
  int holder = 0;
  bool held = false;
  HeldEnd() {
    int ready[2];
    if (pipe(ready) != 0) return;
    child = static_cast<int>(fork());
    if (child == 0) {
      prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // where Yama asks for it
      close(ready[0]);
      close(ready[1]);
      pause();
      _exit(0);
    }
    holder = static_cast<int>(fork());
    if (holder == 0) {
      // Seizing may come before the child allowed it: tried again briefly.
      char seized = 0;
      for (int i = 0; i < 200 && seized == 0; ++i) {
        if (ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0) seized = 1;
        else usleep(5000);
      }
      if (write(ready[1], &seized, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char seized = 0;
    held = read(ready[0], &seized, 1) == 1 && seized == 1;
    close(ready[0]);
  }
  void Release() {
    if (holder <= 0) return;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    holder = 0;
  }
  ~HeldEnd() {
    Release();
    if (child > 0) {
      kill(child, SIGKILL);
      zynbChildForget(child);
      waitpid(child, nullptr, 0);
    }
  }
};

TEST(KilledChild, CollectedAtOnceWhenItsEndComes) {
  const int pid = Child(-1);
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_TRUE(zynbChildCollectKilled(pid, 20000, &status));
  EXPECT_EQ(zynbChildEndText(status), "killed by signal 9");
  EXPECT_FALSE(zynbChildWatched(pid));
}

TEST(KilledChild, WhoseEndIsHeldBackIsLeftToTheReapingPoint) {
  HeldEnd process;
  ASSERT_GT(process.child, 0);
  if (!process.held) GTEST_SKIP() << "a process cannot be traced here";
  kill(process.child, SIGKILL);
  EXPECT_FALSE(zynbChildCollectKilled(process.child, 20));
  EXPECT_TRUE(zynbChildWatched(process.child));
  process.Release();
  EXPECT_TRUE(Eventually([&] {
    zynbChildrenReap();
    return !zynbChildWatched(process.child);
  }));
  // Collected: no zombie of it is left.
  EXPECT_EQ(waitpid(process.child, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  process.child = 0;
}

}  // namespace
