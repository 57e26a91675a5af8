// The socket server's main loop: start and stop (also from a signal
// handler), attached descriptors, many clients ending at once, the timer in virtual time, the wait of a
// loop that takes the main loop's place (AwaitInput), and standard
// input (in a child process, so that the test runner's own input is left
// alone), whose lines behind a parked one run at once, their replies
// printed after the parked one's.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynbSioTestKit.h"
#include "zynbVirtualClock.h"

namespace {

class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int Read() const { return fds_[0]; }
  int Write() const { return fds_[1]; }
  bool Put(std::string_view bytes) const {
    return write(fds_[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void CloseRead() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
  }
  void CloseWrite() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(SioLoop, StartsOnceAndStops) {
  siotest::RecordingServer server;
  siotest::LoopThread loop(server);
  ASSERT_TRUE(siotest::Eventually([&] { return server.Snapshot(server.mainLoopInits) == 1; }));
  EXPECT_FALSE(server.Stopping());
  EXPECT_EQ(loop.Stop(), 0);
  EXPECT_TRUE(server.Stopping());
  EXPECT_EQ(server.mainLoopInits, 1);

  // A stop that comes before the loop starts is not lost.
  siotest::RecordingServer early;
  early.StopServer();
  EXPECT_EQ(early.MainLoop(), 0);
}

siotest::RecordingServer* signalTarget = nullptr;
extern "C" void StopOnSignal(int) { signalTarget->StopServer(); }

TEST(SioLoop, StopServerFromASignalHandler) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = StopOnSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  // The handler runs on the test's thread (the loop is woken through its
  // pipe) or on the loop's thread (its poll is interrupted).
  for (const bool onLoopThread : {false, true}) {
    SCOPED_TRACE(onLoopThread ? "signal on the loop thread" : "signal on another thread");
    siotest::RecordingServer server;
    signalTarget = &server;
    siotest::LoopThread loop(server);
    ASSERT_TRUE(siotest::Eventually([&] { return server.Snapshot(server.mainLoopInits) == 1; }));
    if (onLoopThread) {
      ASSERT_EQ(pthread_kill(loop.Handle(), SIGUSR1), 0);
    } else {
      ASSERT_EQ(raise(SIGUSR1), 0);
    }
    ASSERT_TRUE(loop.Join());
    EXPECT_EQ(loop.Result(), 0);
  }
  sigaction(SIGUSR1, &previous, nullptr);
  signalTarget = nullptr;
}

TEST(SioLoop, AttachedDescriptors) {
  siotest::RecordingServer server;
  EXPECT_EQ(server.FdAttach(-1), -1);
  EXPECT_EQ(server.SioErrMsg(), "cannot attach descriptor -1");
  siotest::LoopThread loop(server);
  Pipe first;
  Pipe second;

  // Attached while the loop waits: it takes the new descriptor at once.
  ASSERT_EQ(server.FdAttach(first.Read()), 0);
  EXPECT_TRUE(server.Locked([&] { return server.FdAttached(first.Read()); }));
  ASSERT_TRUE(first.Put("x"));
  ASSERT_TRUE(siotest::Eventually([&] { return server.Snapshot(server.fdCallbacks).size() == 1; }));
  EXPECT_EQ(server.Snapshot(server.fdCallbacks), (std::vector<int>{first.Read()}));

  // Detached: data on it no longer reaches the callback. The second pipe,
  // written after it, shows that the loop went past the first one.
  ASSERT_EQ(server.FdDetach(first.Read()), 0);
  EXPECT_EQ(server.FdDetach(first.Read()), -1);
  ASSERT_EQ(server.FdAttach(second.Read()), 0);
  ASSERT_TRUE(first.Put("y"));
  ASSERT_TRUE(second.Put("z"));
  ASSERT_TRUE(siotest::Eventually([&] { return server.Snapshot(server.fdCallbacks).size() == 2; }));
  EXPECT_EQ(server.Snapshot(server.fdCallbacks), (std::vector<int>{first.Read(), second.Read()}));

  // A hang-up is reported as well (the callback detaches on end of data).
  second.CloseWrite();
  ASSERT_TRUE(siotest::Eventually([&] { return server.Locked([&] { return !server.FdAttached(second.Read()); }); }));
  EXPECT_EQ(loop.Stop(), 0);
}

// Timer ticks in virtual time, as milliseconds after TimerOn.
class SioTimer : public ::testing::Test {
 protected:
  long long NowMs() { return clock_->ElapsedMicroseconds() / 1000; }

  zynbScopedVirtualClock clock_;
};

TEST_F(SioTimer, TicksKeepTheirRhythmAndDropMissedOnes) {
  struct Case {
    const char* name;
    std::vector<long long> busyMs;  // how long each tick's callback takes
    std::vector<long long> ticks;   // when the ticks come
  };
  // Period 100 ms. A tick that ends late keeps the rhythm unless it ends
  // more than a period after its due time; then the next is a period later.
  const std::vector<Case> cases = {
      {"steady", {0, 0, 0, 0}, {100, 200, 300, 400}},
      {"late by less than a period", {50, 0, 0}, {100, 200, 300}},
      {"late by exactly a period", {100, 0, 0}, {100, 200, 300}},
      {"late by more than a period", {350, 0, 0}, {100, 550, 650}},
      {"late twice", {120, 180, 0}, {100, 320, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    siotest::RecordingServer server;
    const long long start = NowMs();
    std::vector<long long> ticks;
    server.onTimer = [&] {
      ticks.push_back(NowMs() - start);
      clock_->Advance(c.busyMs[ticks.size() - 1] * 1000);
      if (ticks.size() == c.ticks.size()) server.StopServer();
      return 0;
    };
    server.TimerSet(100);
    server.TimerOn();
    ASSERT_EQ(server.MainLoop(), 0);
    EXPECT_EQ(ticks, c.ticks);
  }
}

// A loop that takes MainLoop's place (the server's core shell) waits for
// its own input while the socket server's own work goes on: attached
// descriptors reach FdCB and the timer ticks; the wait ends when the input
// is readable, when its time is up, and at once when the server stops.
TEST_F(SioTimer, AwaitInputDoesTheLoopsOwnWorkMeanwhile) {
  siotest::RecordingServer server;
  Pipe input;
  Pipe attached;
  std::vector<long long> ticks;
  const long long start = NowMs();
  server.onTimer = [&] {
    ticks.push_back(NowMs() - start);
    return 0;
  };
  server.TimerSet(100);
  server.TimerOn();
  ASSERT_EQ(server.FdAttach(attached.Read()), 0);
  ASSERT_TRUE(attached.Put("x"));
  server.Lock();
  EXPECT_EQ(server.AwaitInput(input.Read(), 250), 0);  // the time is up
  EXPECT_EQ(ticks, (std::vector<long long>{100, 200}));
  EXPECT_EQ(server.fdCallbacks, (std::vector<int>{attached.Read()}));

  ASSERT_TRUE(input.Put("l"));
  EXPECT_EQ(server.AwaitInput(input.Read(), 1000), 1);
  EXPECT_EQ(NowMs() - start, 250) << "the wait for a readable input took time";

  server.StopServer();
  EXPECT_EQ(server.AwaitInput(input.Read(), 1000), 0);
  EXPECT_EQ(NowMs() - start, 250) << "a stopped server still waited";
  server.Unlock();
}

TEST_F(SioTimer, ResultMinusOneSwitchesTheTimerOff) {
  siotest::RecordingServer server_;
  int ticks = 0;
  server_.onTimer = [&] { return ++ticks == 3 ? -1 : 0; };
  server_.TimerSet(250);
  server_.TimerOn();
  siotest::LoopThread loop(server_);
  ASSERT_TRUE(siotest::Eventually([&] { return server_.Snapshot(ticks) == 3; }));
  ASSERT_TRUE(siotest::Eventually([&] { return server_.Locked([&] { return !server_.TimerActive(); }); }));

  // Much later, after the loop went round again, still three ticks.
  Pipe nudge;
  ASSERT_EQ(server_.FdAttach(nudge.Read()), 0);
  clock_->Advance(10000000);
  ASSERT_TRUE(nudge.Put("n"));
  ASSERT_TRUE(siotest::Eventually([&] { return !server_.Snapshot(server_.fdCallbacks).empty(); }));
  EXPECT_EQ(server_.Snapshot(ticks), 3);

  // Switched on again from this thread, it ticks again.
  server_.TimerOn();
  ASSERT_TRUE(siotest::Eventually([&] { return server_.Snapshot(ticks) >= 4; }));
  EXPECT_EQ(loop.Stop(), 0);
}

// What a server on standard input did: what its ascii callback saw, one
// entry per call ("<answer>" where the timer answered a parked line), and
// what it printed on standard output.
struct StdInRun {
  std::vector<std::string> seen;
  std::string printed;
};

// Runs a server on standard input in a child process, fed from a pipe with
// `input`.
StdInRun ServeStdInInChild(const std::string& input, const std::string& stopWord) {
  Pipe in;
  Pipe out;
  Pipe printed;
  // Small enough for the pipe, so that it can be written before the fork.
  if (input.size() >= 65536 || !in.Put(input)) return {{"<input not written>"}, ""};
  in.CloseWrite();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in.Read(), 0);
    dup2(printed.Write(), 1);
    // The timer answers a parked line once the loop has nothing else to do,
    // and ends the loop when the server stopped reading early; virtual time
    // makes that instant.
    zynbScopedVirtualClock clock;
    std::string report;
    {
      siotest::RecordingServer server;
      server.stopAtStdinEnd = true;
      server.stdinStopWord = stopWord;
      server.onTimer = [&] {
        if (!server.waiting.empty()) {
          server.waiting.clear();
          server.requests.push_back("<answer>");
          server.TcpWriteReply(server.StdIn(), "done", 1);
          return 0;
        }
        server.StopServer();
        return 0;
      };
      server.TimerSet(60000);
      server.TimerOn();
      server.EnableStdIn();
      const int result = server.MainLoop();
      for (const std::string& request : server.requests) report += request + '\x1e';
      report += "result " + std::to_string(result);
    }
    const bool written = write(out.Write(), report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(written ? 0 : 1);
  }
  out.CloseWrite();
  printed.CloseWrite();
  const auto readAll = [](int fd) {
    std::string all;
    std::string chunk(4096, '\0');
    for (ssize_t got; (got = read(fd, chunk.data(), chunk.size())) > 0;) all.append(chunk.data(), got);
    return all;
  };
  const std::string report = readAll(out.Read());
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {{"<child failed>"}, ""};
  StdInRun run;
  run.printed = readAll(printed.Read());
  size_t start = 0;
  for (size_t end; (end = report.find('\x1e', start)) != std::string::npos; start = end + 1) {
    run.seen.push_back(report.substr(start, end - start));
  }
  run.seen.push_back(report.substr(start));
  return run;
}

TEST(SioStdIn, LinesReachTheServerOneByOne) {
  const std::string longLine(5000, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::string stopWord;
    std::vector<std::string> seen;
  };
  const std::vector<Case> cases = {
      {"lines, a long one cut, the last without line end, then the end",
       "first\n  second  \r\n\n" + longLine + "\nafter\nlast",
       "",
       {"first", "  second  ", "", std::string(4095, 'x'), "after", "last", siotest::kEof, "result 0"}},
      {"a line of exactly 4095 bytes is whole", std::string(4095, 'y') + "\nz\n", "",
       {std::string(4095, 'y'), "z", siotest::kEof, "result 0"}},
      {"result -1 stops reading standard input", "a\nstop\nb\n", "stop", {"a", "stop", "result 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServeStdInInChild(c.input, c.stopWord).seen, c.seen);
  }
}

TEST(SioStdIn, LinesBehindAParkedOneRunAndTheirRepliesArePrintedInOrder) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> seen;
    std::string printed;  // the replies, as the server prints replies to standard input
  };
  const std::vector<Case> cases = {
      {"lines behind a parked one", "a\nwait\nb\nc\n",
       {"a", "wait", "b", "c", "<answer>", siotest::kEof, "result 0"}, "a\ndone\nb\nc\n"},
      {"parked at the end of the input: the end is told after the reply", "a\nwait",
       {"a", "wait", "<answer>", siotest::kEof, "result 0"}, "a\ndone\n"},
      {"a line answered while it was being parked holds nothing", "early\nb\n",
       {"early", "b", siotest::kEof, "result 0"}, "early\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StdInRun run = ServeStdInInChild(c.input, "");
    EXPECT_EQ(run.seen, c.seen);
    EXPECT_EQ(run.printed, c.printed);
  }
}

TEST(SioLoop, ClientsEndingTogetherAreAnsweredAndReleasedWhileAnotherIsServed) {
  // More clients than the loop releases in one pass, each with a last
  // request behind which it closes its sending side, all while
  // the loop is held: every last request is answered before its client is
  // released, every client is released, and a client that stays is served
  // meanwhile.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  rlimit raised = saved;
  raised.rlim_cur = saved.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  // Each connection takes two descriptors of this process: both its ends.
  const size_t room = raised.rlim_cur == RLIM_INFINITY ? 2500 : (raised.rlim_cur - 256) / 2;
  const size_t count = std::min<size_t>(2500, room);
  if (count < 1500) GTEST_SKIP() << "the descriptor limit holds " << count << " connections only";

  siotest::RecordingServer server;
  ASSERT_EQ(server.OpenServer(0, 0), 0) << server.SioErrMsg();
  siotest::LoopThread loop(server);
  siotest::TestClient stays(server.SrvCmdPort());
  std::vector<std::unique_ptr<siotest::TestClient>> ending;
  for (size_t i = 0; i < count; ++i) {
    ending.push_back(std::make_unique<siotest::TestClient>(server.SrvCmdPort()));
    ASSERT_TRUE(ending.back()->Connected()) << "client " << i;
  }
  ASSERT_TRUE(siotest::Eventually([&] { return server.NumClients() == static_cast<int>(count) + 1; },
                                  std::chrono::seconds(60)));
  {
    std::lock_guard<siotest::RecordingServer> lock(server);
    for (const auto& client : ending) {
      ASSERT_TRUE(client->Send("last\n"));
      client->ShutdownWrite();
    }
  }
  ASSERT_TRUE(stays.Send("other\n"));
  EXPECT_EQ(stays.ReadAsciiReply(), "+5\nother");
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(ending[i]->Read(7), "+4\nlast") << "client " << i;
    ASSERT_TRUE(ending[i]->AtEnd()) << "client " << i;
  }
  EXPECT_TRUE(siotest::Eventually([&] { return server.NumClients() == 1; }));
  ASSERT_TRUE(stays.Send("again\n"));
  EXPECT_EQ(stays.ReadAsciiReply(), "+5\nagain");
}

}  // namespace
