// The thread base: deleting a handle ends a body blocked in poll, wake-up
// words reach the body in order, the stop descriptor, member-function
// bodies, the diagnostic for a body that does not end, start failures. A
// lost wake-up shows as a test that hangs until ctest's time-out.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbSEM.h"
#include "zynb/zynbTHREAD.h"

namespace {

// Collects the diagnostics of the thread base while a test runs.
class DiagnosticLog {
 public:
  explicit DiagnosticLog(std::function<void()> onLine = {}) : onLine_(std::move(onLine)) {
    zynbTHREAD::SetDiagnosticSink([this](const std::string& text) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text);
      }
      if (onLine_) onLine_();
    });
  }
  ~DiagnosticLog() { zynbTHREAD::SetDiagnosticSink(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::function<void()> onLine_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Long enough that a loaded machine never trips it; the passing tests do not
// wait for it.
constexpr int kGenerousStopMs = 120000;

// What a receiver-like body saw: wake-up words, then the end of the pipe.
struct PollBody {
  zynbSEM started{zynbSEM::kCounting, 0};
  std::atomic<int> words{0};
  std::vector<uint32_t> values;
  std::atomic<bool> sawEnd{false};
  std::atomic<bool> sawStop{false};

  void Run(zynbTHREAD* thread, void* /*arg*/) {
    started.Post();
    for (;;) {
      pollfd p{};
      p.fd = thread->FdIn();
      p.events = POLLIN;
      if (::poll(&p, 1, -1) < 0) continue;
      uint32_t word = 0;
      const ssize_t n = ::read(thread->FdIn(), &word, sizeof word);
      if (n <= 0) {
        sawEnd = true;
        sawStop = thread->StopRequested();
        return;
      }
      values.push_back(word);
      ++words;
    }
  }
};

TEST(zynbTHREAD, DeletingTheHandleEndsABodyBlockedInPoll) {
  DiagnosticLog log;
  zynbTHREAD base;
  PollBody body;
  std::unique_ptr<zynbTHREAD> handle = base.NewThread(&body, &PollBody::Run, nullptr, 0);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->Initialized(), 1);
  handle->StopTimeout(kGenerousStopMs);
  EXPECT_GE(handle->FdIn(), 0);
  EXPECT_GE(handle->FdOut(), 0);
  body.started.Wait();  // the body now sits in poll()

  // Wake-up words arrive in order and do not end the body.
  for (uint32_t v : {7u, 1u, 42u}) ASSERT_EQ(::write(handle->FdOut(), &v, sizeof v), 4);
  while (body.words.load() < 3) ::sched_yield();
  EXPECT_EQ(handle->Finished(), 0);

  handle.reset();  // returns only after the body has returned
  EXPECT_TRUE(body.sawEnd);
  EXPECT_TRUE(body.sawStop);
  EXPECT_EQ(body.values, (std::vector<uint32_t>{7, 1, 42}));
  EXPECT_TRUE(log.Lines().empty());
}

// A body that waits for the stop alone while a wake-up word lies unread in
// its pipe (as a receiver waiting for room in a full channel does): the
// word does not end the wait, the deletion of the handle does.
TEST(zynbTHREAD, StopFdTurnsReadableAtTheStopAndNotForAWord) {
  zynbTHREAD base;
  zynbSEM waiting(zynbSEM::kCounting, 0);
  std::atomic<bool> wordPending{false};
  std::atomic<bool> stopSeen{false};
  auto handle = base.NewThread(
      [&](zynbTHREAD* thread, void*) {
        waiting.Post();
        pollfd stop{thread->StopFd(), POLLIN, 0};
        while (::poll(&stop, 1, -1) < 0) {
        }
        pollfd word{thread->FdIn(), POLLIN, 0};
        wordPending = ::poll(&word, 1, 0) == 1;
        stopSeen = thread->StopRequested();
      },
      nullptr, 0);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->Initialized(), 1);
  handle->StopTimeout(kGenerousStopMs);
  EXPECT_GE(handle->StopFd(), 0);
  waiting.Wait();
  const uint32_t word = 1;
  ASSERT_EQ(::write(handle->FdOut(), &word, sizeof word), 4);
  pollfd stop{handle->StopFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&stop, 1, 0), 0);  // a word is no stop
  EXPECT_EQ(handle->Finished(), 0);
  handle.reset();
  EXPECT_TRUE(wordPending);
  EXPECT_TRUE(stopSeen);
  EXPECT_EQ(base.StopFd(), -1);  // the base form has none
}

struct Owner : zynbTHREAD {
  std::atomic<void*> arg{nullptr};
  std::atomic<bool> ownThread{false};
  pthread_t bodyThread{};
  void Body(zynbTHREAD* thread, void* a) {
    arg = a;
    bodyThread = ThreadId();
    ownThread = ThrEqual(ThreadId(), thread->Thread()) == 1;
  }
};

TEST(zynbTHREAD, MemberBodyGetsItsArgumentAndRunsOnItsOwnThread) {
  Owner owner;
  EXPECT_EQ(owner.Initialized(), 0);  // the base form has no thread
  EXPECT_EQ(owner.FdIn(), -1);
  int token = 5;
  auto handle = owner.NewThread(&owner, &Owner::Body, &token, 1 << 20);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->Initialized(), 1);
  handle->StopTimeout(kGenerousStopMs);
  handle.reset();
  EXPECT_EQ(owner.arg.load(), &token);
  EXPECT_TRUE(owner.ownThread);
  EXPECT_EQ(zynbTHREAD::ThrEqual(owner.bodyThread, zynbTHREAD::ThreadId()), 0);
}

TEST(zynbTHREAD, StackSizes) {
  zynbTHREAD base;
  // A tiny request is raised to what the system accepts; a body that has
  // already returned is joined without delay.
  std::atomic<bool> ran{false};
  auto small = base.NewThread([&](zynbTHREAD*, void*) { ran = true; }, nullptr, 1);
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(small->Initialized(), 1);
  small.reset();
  EXPECT_TRUE(ran);

  // A stack no system can give: the handle reports that no thread runs, and
  // deleting it is harmless.
  ran = false;
  auto huge = base.NewThread([&](zynbTHREAD*, void*) { ran = true; }, nullptr, LONG_MAX / 2);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->Initialized(), 0);
  huge.reset();
  EXPECT_FALSE(ran);
}

TEST(zynbTHREAD, BodyThatDoesNotEndIsReportedAndStillJoined) {
  zynbSEM release(zynbSEM::kCounting, 0);
  // The diagnostic lets the stuck body go, so the join that follows ends.
  DiagnosticLog log([&] { release.Post(); });
  zynbTHREAD base;
  std::atomic<bool> returned{false};
  auto handle = base.NewThread(
      [&](zynbTHREAD*, void*) {
        release.Wait();  // ignores the wake-up pipe
        returned = true;
      },
      nullptr, 0);
  ASSERT_NE(handle, nullptr);
  handle->StopTimeout(0);
  handle.reset();
  EXPECT_TRUE(returned);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("did not end within 0 ms of the stop request - still waiting"), std::string::npos)
      << lines[0];
}

TEST(zynbTHREAD, ExceptionLeavingTheBodyIsReported) {
  DiagnosticLog log;
  zynbTHREAD base;
  auto handle = base.NewThread([](zynbTHREAD*, void*) { throw std::runtime_error("disk full"); }, nullptr, 0);
  ASSERT_NE(handle, nullptr);
  handle->StopTimeout(kGenerousStopMs);
  handle.reset();
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "zynbTHREAD: thread body ended by an exception - disk full");
}

}  // namespace
