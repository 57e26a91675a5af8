// Priority and processor helpers: a granted real-time priority is the one
// asked for (clamped to the system's range), a refusal for lack of
// privilege returns 1, leaves the thread running and is reported once per
// process, bad arguments are -1; processor binding binds exactly the asked
// processor or refuses an unavailable one without moving the thread; the
// isolated-processor list is read from its first number. Every case runs in
// a thread (or process) of its own so the test program keeps its scheduling.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "zynb/zynbSched.h"
#include "zynb/zynbTime.h"
#include "zynbVirtualClock.h"

namespace {

void InThread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(Sched, RealTimePriorityIsGrantedAsAskedOrRefused) {
  struct Case {
    int priority;
    int policy;
    int kernelPolicy;
    int expected;  // priority when granted
  };
  const Case cases[] = {{20, ZYNB_PRIO_FIFO, SCHED_FIFO, 20},
                        {20, ZYNB_PRIO_FIFO_NOFORK, SCHED_FIFO, 20},
                        {7, ZYNB_PRIO_RR, SCHED_RR, 7},
                        {500, ZYNB_PRIO_FIFO, SCHED_FIFO, sched_get_priority_max(SCHED_FIFO)},
                        {-3, ZYNB_PRIO_FIFO, SCHED_FIFO, sched_get_priority_min(SCHED_FIFO)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priority);
    InThread([&] {
      const int result = zynbSetPrio(c.priority, c.policy, 99);
      int policy = -1;
      sched_param param{};
      ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
      if (result == 1) {  // no privilege here: the thread keeps normal scheduling
        EXPECT_EQ(policy, SCHED_OTHER);
        return;
      }
      ASSERT_EQ(result, 0);
      EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, c.kernelPolicy);
      EXPECT_EQ(param.sched_priority, c.expected);
      EXPECT_EQ((policy & SCHED_RESET_ON_FORK) != 0, c.policy == ZYNB_PRIO_FIFO_NOFORK);
      // Back to normal scheduling.
      EXPECT_EQ(zynbSetPrio(0, ZYNB_PRIO_NORMAL, 99), 0);
      ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
      EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
    });
  }
}

TEST(Sched, BadArgumentsAreRefused) {
  InThread([] {
    errno = 0;
    EXPECT_EQ(zynbSetPrio(20, 4, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(zynbSetPrio(20, -1, 0), -1);
    const int bad[][2] = {{-1, 1}, {0, 0}, {0, -2}, {CPU_SETSIZE, 1}, {CPU_SETSIZE - 1, 2}};
    for (const auto& b : bad) {
      errno = 0;
      EXPECT_EQ(zynbCpuAssign(b[0], b[1]), -1) << b[0] << "," << b[1];
      EXPECT_EQ(errno, EINVAL);
    }
  });
}

// Without privilege (a process that gave up root and has no real-time
// allowance) every request returns 1 and only the first is reported.
TEST(Sched, RefusalIsToleratedAndReportedOnce) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDERR_FILENO);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    int code = 0;
    if (zynbSetPrio(20, ZYNB_PRIO_FIFO_NOFORK, 19) != 1) code |= 1;
    if (zynbSetPrio(30, ZYNB_PRIO_RR, 19) != 1) code |= 2;
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    if (policy != SCHED_OTHER) code |= 4;
    _exit(code);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(out[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_EQ(text, "zynbSetPrio: real-time priority 20 refused (Operation not permitted) - "
                  "the thread keeps running without it\n");
}

TEST(Sched, ProcessorBinding) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int last = -1;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &allowed)) last = i;
  }
  ASSERT_GE(last, 0);
  InThread([&] {
    ASSERT_EQ(zynbCpuAssign(last, 1), 0);
    cpu_set_t now;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(now), &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 1);
    EXPECT_TRUE(CPU_ISSET(last, &now));
  });
  // A processor the process may not use: refused, the thread stays where it was.
  int absent = -1;
  for (int i = CPU_SETSIZE - 1; i >= 0 && absent < 0; --i) {
    if (!CPU_ISSET(i, &allowed)) absent = i;
  }
  if (absent < 0) GTEST_SKIP() << "every processor is available here";
  InThread([&] {
    EXPECT_EQ(zynbCpuAssign(absent, 1), 1);
    cpu_set_t now;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(now), &now), 0);
    EXPECT_TRUE(CPU_EQUAL(&now, &allowed));
  });
}

TEST(Sched, FirstProcessorOfAList) {
  const std::pair<const char*, int> cases[] = {{"", 0},      {"\n", 0},   {"3\n", 3},    {"2-5,9\n", 2},
                                               {"7,1", 7},   {"x", 0},    {"4x", 0},     {"-1", 0},
                                               {"12-15", 12}};
  for (const auto& [list, first] : cases) EXPECT_EQ(zynbCpuListFirst(list), first) << "'" << list << "'";
  EXPECT_GE(zynbCpuRT(), 0);
}

TEST(TimeStamp, NanosecondsOfTheInstalledWallClock) {
  EXPECT_GT(zynbTimeStamp64(), 1600000000ULL * 1000000000ULL);  // the system clock
  zynbVirtualClock clock;
  zynbScopedClock installed(clock);
  const uint64_t start = static_cast<uint64_t>(zynbVirtualClock::kStartWallSeconds) * 1000000000ULL;
  EXPECT_EQ(zynbTimeStamp64(), start);
  clock.Advance(1500001);
  EXPECT_EQ(zynbTimeStamp64(), start + 1500001000ULL);
}

}  // namespace
