// The exposure event channel: the wire form, the module masks, text limits,
// channel errors, the events a writer stopped on a full channel keeps behind
// it, and many writers at once (whole events, per-writer order) while
// signals interrupt the writes and the reader takes the record's lock.
// A deadlock shows as a test that hangs until ctest's time-out.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsEXP.h"

namespace {

zyndcs_expevt_t StatusEvent(uint32_t instance, uint32_t status, std::string text = {}) {
  zyndcs_expevt_t evt;
  evt.type = ZYNDCS_EVT_STATUS;
  evt.instance = instance;
  evt.status = status;
  evt.text = std::move(text);
  return evt;
}

// The bytes waiting in the channel, read without blocking.
std::string Pending(const zyndcsEXP& exp) {
  std::string bytes(4096, '\0');
  const ssize_t n = ::recv(exp.readFd, bytes.data(), bytes.size(), MSG_DONTWAIT);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

template <typename T>
T At(const std::string& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

TEST(zyndcsExpEvt, WireForm) {
  zyndcsEXP exp;
  zyndcs_expevt_t evt;
  evt.type = ZYNDCS_EVT_GUIDING;
  evt.instance = 2;
  evt.merge = 1;
  evt.status = 0;
  evt.error = -3;
  evt.ioError = 1;
  evt.ag.offset = {1.5f, -2.25f, 0.125f};
  evt.ag.timeStamp = 1767225600.123456;
  ASSERT_EQ(exp.IssueEvt(evt), 0) << exp.ErrText();

  const std::string bytes = Pending(exp);
  ASSERT_EQ(bytes.size(), 52u);  // no text: the head alone
  EXPECT_EQ(At<uint32_t>(bytes, 0), 2u);
  EXPECT_EQ(At<uint32_t>(bytes, 4), 2u);
  EXPECT_EQ(At<uint32_t>(bytes, 8), 1u);
  EXPECT_EQ(At<uint32_t>(bytes, 12), 0u);
  EXPECT_EQ(At<int32_t>(bytes, 16), -3);
  EXPECT_EQ(At<uint32_t>(bytes, 20), 1u);
  EXPECT_EQ(At<int32_t>(bytes, 24), 0);
  EXPECT_EQ(At<float>(bytes, 28), 1.5f);
  EXPECT_EQ(At<float>(bytes, 32), -2.25f);
  EXPECT_EQ(At<float>(bytes, 36), 0.125f);
  EXPECT_EQ(At<uint32_t>(bytes, 40), 0u);  // reserved
  EXPECT_EQ(At<double>(bytes, 44), 1767225600.123456);

  // Through the channel unchanged; a text follows its head.
  evt.text = "/data/zyn_0001.fits";
  ASSERT_EQ(exp.IssueEvt(evt), 0);
  zyndcs_expevt_t got;
  got.text = "stale";
  ASSERT_EQ(exp.RecvEvt(&got), 0) << exp.ErrText();
  EXPECT_EQ(got.type, evt.type);
  EXPECT_EQ(got.instance, evt.instance);
  EXPECT_EQ(got.merge, evt.merge);
  EXPECT_EQ(got.error, evt.error);
  EXPECT_EQ(got.ioError, evt.ioError);
  EXPECT_EQ(got.ag.offset, evt.ag.offset);
  EXPECT_EQ(got.ag.timeStamp, evt.ag.timeStamp);
  EXPECT_EQ(got.text, evt.text);

  ASSERT_EQ(exp.IssueEvt(StatusEvent(0, 64)), 0);
  ASSERT_EQ(exp.RecvEvt(&got), 0);
  EXPECT_EQ(got.text, "");  // an event without text arrives with an empty one
}

TEST(zyndcsExpEvt, ModuleMasks) {
  struct Case {
    const char* what;
    zyndcs_expevt_t evt;
    uint32_t run, active, abort;  // after the event, from run 0xff, active 0x0f, abort 0
  };
  zyndcs_expevt_t guiding = StatusEvent(3, 512);
  guiding.type = ZYNDCS_EVT_GUIDING;
  const Case cases[] = {
      {"aborted module 3", StatusEvent(3, 512), 0xf7, 0x07, 0x08},
      {"transferring module 3", StatusEvent(3, 64), 0xff, 0x0f, 0},
      {"transferring module 5", StatusEvent(5, 64), 0xff, 0x2f, 0},
      {"completed module 1", StatusEvent(1, 128), 0xfd, 0x0d, 0},
      {"failed module 0", StatusEvent(0, 256), 0xfe, 0x0e, 0},
      {"other active status", StatusEvent(2, 4), 0xff, 0x0f, 0},
      {"no status change", StatusEvent(2, 0), 0xff, 0x0f, 0},
      {"not a status event", guiding, 0xff, 0x0f, 0},
      {"instance modulo 32", StatusEvent(35, 512), 0xf7, 0x07, 0x08},
  };
  for (const Case& c : cases) {
    zyndcsEXP exp;
    exp.runMask = 0xff;
    exp.activeMask = 0x0f;
    ASSERT_EQ(exp.IssueEvt(c.evt), 0);
    zyndcs_expevt_t got;
    ASSERT_EQ(exp.RecvEvt(&got), 0);
    EXPECT_EQ(exp.runMask, c.run) << c.what;
    EXPECT_EQ(exp.activeMask, c.active) << c.what;
    EXPECT_EQ(exp.abortMask, c.abort) << c.what;
  }
}

TEST(zyndcsExpEvt, LongTextIsClampedAndTheStreamStaysInStep) {
  zyndcsEXP exp;
  const std::string huge(5000, 'x');
  ASSERT_EQ(exp.IssueEvt(StatusEvent(1, 0, huge)), 0);
  ASSERT_EQ(exp.IssueEvt(StatusEvent(2, 0, std::string("cut\0here", 8))), 0);
  ASSERT_EQ(exp.IssueEvt(StatusEvent(3, 128, "next")), 0);
  zyndcs_expevt_t got;
  ASSERT_EQ(exp.RecvEvt(&got), 0);
  EXPECT_EQ(got.text, std::string(zyndcs_expevt_t::kMaxText, 'x'));
  ASSERT_EQ(exp.RecvEvt(&got), 0);
  EXPECT_EQ(got.text, "cut");  // the text ends at its first zero byte
  ASSERT_EQ(exp.RecvEvt(&got), 0);
  EXPECT_EQ(got.instance, 3u);
  EXPECT_EQ(got.text, "next");
}

TEST(zyndcsExpEvt, ReaderRefusesAnOversizedText) {
  zyndcsEXP exp;
  std::string head(52, '\0');
  const int32_t type = 1, length = 5000;
  std::memcpy(head.data(), &type, 4);
  std::memcpy(head.data() + 24, &length, 4);
  ASSERT_EQ(::write(exp.writeFd, head.data(), head.size()), 52);
  zyndcs_expevt_t got;
  got.status = 7;
  got.ioError = 1;
  EXPECT_EQ(exp.RecvEvt(&got), -1);
  EXPECT_EQ(exp.ErrText(), "internal pipe error - event text of 5000 bytes exceeds 1023");
  EXPECT_EQ(got.text, exp.ErrText());
  EXPECT_EQ(got.status, 0u);
  EXPECT_EQ(got.ioError, 0u);
}

TEST(zyndcsExpEvt, ChannelErrors) {
  {
    // The writer side went away in the middle of an event: a short read.
    zyndcsEXP exp;
    ASSERT_EQ(::write(exp.writeFd, "abc", 3), 3);
    ::shutdown(exp.writeFd, SHUT_WR);
    zyndcs_expevt_t got;
    EXPECT_EQ(exp.RecvEvt(&got), -1);
    EXPECT_EQ(got.text, "internal pipe error - channel closed");
  }
  {
    // The reader side is gone: the write fails (no SIGPIPE), the write end
    // is closed for good and later events are dropped quietly.
    zyndcsEXP exp;
    ::close(exp.readFd);
    exp.evtFd[0] = exp.readFd = -1;
    EXPECT_EQ(exp.IssueEvt(StatusEvent(0, 64, "lost")), -1);
    EXPECT_EQ(exp.ErrText(), "internal pipe error - Broken pipe");
    EXPECT_EQ(exp.writeFd, -1);
    EXPECT_EQ(exp.evtFd[1], -1);
    EXPECT_EQ(exp.IssueEvt(StatusEvent(0, 128)), 0);
    zyndcs_expevt_t untouched;
    untouched.text = "keep";
    EXPECT_EQ(exp.RecvEvt(&untouched), 0);  // closed channel: nothing read
    EXPECT_EQ(untouched.text, "keep");
  }
}

TEST(zyndcsExpEvt, WritesNeverWaitForTheRecordLock) {
  zyndcsEXP exp;
  // The main loop holds the record's lock (as when it reads `ended`); a
  // receiver's event still goes out.
  ASSERT_EQ(exp.lock->Lock(), 0);
  std::thread receiver([&] { EXPECT_EQ(exp.IssueEvt(StatusEvent(4, 64)), 0); });
  receiver.join();
  ASSERT_EQ(exp.lock->Unlock(), 0);
  zyndcs_expevt_t got;
  ASSERT_EQ(exp.RecvEvt(&got), 0);
  EXPECT_EQ(got.instance, 4u);
}

// Whether the channel would take a write now.
bool Room(const zyndcsEXP& exp) {
  pollfd p{exp.writeFd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1;
}

// A writer whose owner stops it while the channel is full (a receiver the
// main loop is waiting for) keeps its events behind the channel; so does
// every writer after it until the reader has taken them. The reader gets
// the socket's events first, then the kept ones, in the order they were
// issued, with the module masks of each; then the socket serves again.
TEST(zyndcsExpEvt, EventsOfAWriterStoppedOnAFullChannelAreKeptInOrder) {
  zyndcsEXP exp;
  exp.runMask = 0x7;
  int queued = 0;
  while (Room(exp)) {
    zyndcs_expevt_t evt = StatusEvent(0, 0, "queued");
    evt.error = queued++;
    ASSERT_EQ(exp.IssueEvt(evt), 0);
  }
  ASSERT_GT(queued, 0);

  std::array<int, 2> stop{-1, -1};
  ASSERT_EQ(::pipe(stop.data()), 0);
  // Stopped before or while it waits for room: either way it keeps.
  std::thread receiver([&] {
    EXPECT_EQ(exp.IssueEvt(StatusEvent(1, 0, "/data/last.fits"), stop[0]), 0);
    EXPECT_EQ(exp.IssueEvt(StatusEvent(1, 512), stop[0]), 0);
  });
  ::close(stop[1]);
  receiver.join();
  ::close(stop[0]);
  // A writer that is not stopped does not overtake them, nor wait.
  ASSERT_EQ(exp.IssueEvt(StatusEvent(2, 64, "behind")), 0);
  EXPECT_EQ(exp.Kept(), 3u);

  for (int i = 0; i < queued; ++i) {
    zyndcs_expevt_t got;
    ASSERT_EQ(exp.RecvEvt(&got), 0) << exp.ErrText();
    ASSERT_EQ(got.instance, 0u);
    ASSERT_EQ(got.error, i);
    ASSERT_EQ(got.text, "queued");
  }
  struct Want {
    uint32_t instance, status;
    const char* text;
    uint32_t run, active, abort;  // the masks after the event
  };
  const Want kept[] = {
      {1, 0, "/data/last.fits", 0x7, 0x0, 0x0},
      {1, 512, "", 0x5, 0x0, 0x2},
      {2, 64, "behind", 0x5, 0x4, 0x2},
  };
  for (const Want& w : kept) {
    zyndcs_expevt_t got;
    ASSERT_EQ(exp.RecvEvt(&got), 0) << exp.ErrText();
    EXPECT_EQ(got.instance, w.instance);
    EXPECT_EQ(got.status, w.status);
    EXPECT_EQ(got.text, w.text);
    EXPECT_EQ(exp.runMask, w.run) << w.instance << "/" << w.status;
    EXPECT_EQ(exp.activeMask, w.active) << w.instance << "/" << w.status;
    EXPECT_EQ(exp.abortMask, w.abort) << w.instance << "/" << w.status;
  }
  EXPECT_EQ(exp.Kept(), 0u);
  // Nothing is kept any more: the next event travels on the socket.
  ASSERT_EQ(exp.IssueEvt(StatusEvent(2, 128)), 0);
  EXPECT_EQ(exp.Kept(), 0u);
  EXPECT_EQ(Pending(exp).size(), zyndcsEXP::kEvtHeadSize);
}

// A stopped writer that finds room writes as usual; a kept text keeps the
// limits of the wire.
TEST(zyndcsExpEvt, AStoppedWriterWithRoomWritesAndKeptTextsAreCutAsOnTheWire) {
  zyndcsEXP exp;
  std::array<int, 2> stop{-1, -1};
  ASSERT_EQ(::pipe(stop.data()), 0);
  ::close(stop[1]);
  ASSERT_EQ(exp.IssueEvt(StatusEvent(4, 64, "sent"), stop[0]), 0);
  EXPECT_EQ(exp.Kept(), 0u);
  zyndcs_expevt_t got;
  ASSERT_EQ(exp.RecvEvt(&got), 0);
  EXPECT_EQ(got.text, "sent");

  int queued = 0;
  for (; Room(exp); ++queued) ASSERT_EQ(exp.IssueEvt(StatusEvent(0, 0)), 0);
  ASSERT_EQ(exp.IssueEvt(StatusEvent(4, 0, std::string(5000, 'x')), stop[0]), 0);
  ASSERT_EQ(exp.IssueEvt(StatusEvent(4, 0, std::string("cut\0here", 8)), stop[0]), 0);
  ::close(stop[0]);
  EXPECT_EQ(exp.Kept(), 2u);
  for (int i = 0; i < queued; ++i) ASSERT_EQ(exp.RecvEvt(&got), 0);
  ASSERT_EQ(exp.RecvEvt(&got), 0);
  EXPECT_EQ(got.text, std::string(zyndcs_expevt_t::kMaxText, 'x'));
  ASSERT_EQ(exp.RecvEvt(&got), 0);
  EXPECT_EQ(got.text, "cut");
  EXPECT_EQ(exp.Kept(), 0u);
}

// Several writers flood the channel (far more than its buffers hold, so
// writers block); the reader checks that every event is whole and that each
// writer's events come in order.
class Flood {
 public:
  static constexpr int kWriters = 8;
  static constexpr int kEvents = 400;

  static std::string Text(int writer, int seq) {
    // Lengths vary from 0 to 900 bytes, so heads and texts straddle writes.
    return std::string(static_cast<size_t>((seq * 37 + writer * 101) % 901), static_cast<char>('a' + writer));
  }

  explicit Flood(zyndcsEXP& exp) : exp_(exp) {
    for (int w = 0; w < kWriters; ++w) {
      writers_.emplace_back([this, w] {
        for (int seq = 0; seq < kEvents; ++seq) {
          zyndcs_expevt_t evt = StatusEvent(static_cast<uint32_t>(w), 0, Text(w, seq));
          evt.error = seq;
          evt.ag.timeStamp = w * 1000.0 + seq;
          if (exp_.IssueEvt(evt) != 0) ++failures_;
        }
      });
    }
  }

  std::vector<pthread_t> Threads() {
    std::vector<pthread_t> ids;
    for (std::thread& t : writers_) ids.push_back(t.native_handle());
    return ids;
  }

  // Reads every event; `beforeEach` runs before each read.
  template <typename F>
  void ReadAll(F beforeEach) {
    std::map<uint32_t, int> next;
    for (int i = 0; i < kWriters * kEvents; ++i) {
      beforeEach();
      zyndcs_expevt_t got;
      ASSERT_EQ(exp_.RecvEvt(&got), 0) << exp_.ErrText();
      ASSERT_LT(got.instance, static_cast<uint32_t>(kWriters));
      const int w = static_cast<int>(got.instance);
      ASSERT_EQ(got.error, next[got.instance]) << "writer " << w << " out of order";
      ASSERT_EQ(got.text, Text(w, got.error)) << "writer " << w << " event " << got.error;
      ASSERT_EQ(got.ag.timeStamp, w * 1000.0 + got.error);
      ++next[got.instance];
    }
  }

  int Join() {
    for (std::thread& t : writers_) t.join();
    return failures_;
  }

 private:
  zyndcsEXP& exp_;
  std::vector<std::thread> writers_;
  std::atomic<int> failures_{0};
};

TEST(zyndcsExpEvt, EightWritersArriveWholeAndInOrder) {
  zyndcsEXP exp;
  Flood flood(exp);
  flood.ReadAll([] {});
  EXPECT_EQ(flood.Join(), 0);
}

TEST(zyndcsExpEvt, ReaderTakingTheRecordLockNeverDeadlocksWithBlockedWriters) {
  zyndcsEXP exp;
  Flood flood(exp);
  // Like the main loop reading `ended` under the lock for each event while
  // writers wait for room in the channel.
  flood.ReadAll([&] {
    exp.lock->Lock();
    exp.lock->Unlock();
  });
  EXPECT_EQ(flood.Join(), 0);
}

extern "C" void IgnoreSignal(int) {}

TEST(zyndcsExpEvt, InterruptedWritesStillDeliverWholeEvents) {
  // A handler without SA_RESTART: a blocked send returns early with a part
  // written, or fails with EINTR before writing anything.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);

  zyndcsEXP exp;
  Flood flood(exp);
  std::atomic<bool> reading{true};
  const std::vector<pthread_t> writers = flood.Threads();
  std::thread signaller([&] {
    while (reading) {
      // Writers stay joinable until the signaller has stopped.
      for (pthread_t t : writers) ::pthread_kill(t, SIGUSR2);
      std::this_thread::yield();
    }
  });
  flood.ReadAll([] { std::this_thread::yield(); });
  reading = false;
  signaller.join();
  EXPECT_EQ(flood.Join(), 0);
  ::sigaction(SIGUSR2, &previous, nullptr);
}

}  // namespace
