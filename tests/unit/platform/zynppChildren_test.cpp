// The interface library's own children: a process whose start is still
// being judged is left to its launcher, so that the launcher reads the exit
// status it names in the failure ("was not ready (exit status 3)") even when
// another thread collects the ended processes meanwhile; a settled process
// is collected by whoever reaps first.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "zynppCall.h"

namespace {

// A child that exits with `code` at once, waited for until it has ended
// but not collected (it stays a zombie for the reaping under test).
pid_t EndedChild(int code) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(code);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  return pid;
}

TEST(ZynppChildren, ReapingPassesByAProcessWhoseStartIsNotSettled) {
  struct Case {
    bool settled;
    bool leftToLauncher;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.settled ? "settled" : "start not settled");
    const pid_t pid = EndedChild(3);
    ASSERT_GT(pid, 0);
    zynpp::detail::AddChild(pid, -1, c.settled);
    zynpp::detail::ReapChildren();
    int status = 0;
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    if (c.leftToLauncher) {
      ASSERT_EQ(rc, pid);
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 3);
      // The registry forgets it once the launcher collected it.
      EXPECT_TRUE(zynpp::detail::WaitGone(pid, 0));
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(errno, ECHILD);
    }
  }
}

}  // namespace
