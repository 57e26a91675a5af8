// Register-condition events against the front-end simulator: a stored
// register of the first board is changed between polls, on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/dfe/zynbEVT.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbResult.h"
#include "zynbDfeTestKit.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

// Drives the interface in simulation with one board attached and rewrites a single register of it
// to see how an event ends. The fixture opens the link and leaves the register unmet before each
// test, and Event() builds an event with one condition on that register. With notify 1 the
// interface keeps the event, and its end reaches rec_ through Poll, a removal or Close. With
// notify 0 the call itself waits and answers by return value and status.
constexpr int kReg = 0x8500;  // a plain stored register of the simulated board
constexpr int kSimEventMask = 0xFF;
constexpr int kSimEventMet = 0x05;
// 0x07 contains both bits of 0x05 plus one more, so a test for set bits would accept it; only the
// comparison for equality tells it from 0x05.
constexpr int kSimEventUnmet = 0x07;
constexpr long long kPollUs = 50000;

class SimEventTest : public testing::Test {
 protected:
  void SetUp() override {
    ifc_.listener = &rec_;
    OpenSim();
    Set(kSimEventUnmet);
  }

  // Opens the simulator with one board on the first down-link.
  void OpenSim() {
    // A failing ASSERT leaves only this helper, not the test that called it, so later steps still
    // run and may fail as a consequence.
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    const int firstBoard = 0x01;
    int result = 0;
    ASSERT_EQ(ifc_.WriteAddr(Hops({8}), 0, &firstBoard, 1, &result), 0) << ifc_.ErrMsg();
  }

  void Set(int value) {
    int result = 0;
    ASSERT_EQ(ifc_.WriteAddr(zynb_route_t(1), kReg, &value, 1, &result), 0) << ifc_.ErrMsg();
  }

  static zynbEVT Event(uint32_t id, int notify, int timeout, int count = 1) {
    zynbEVT evt(1);
    evt.id = id;
    evt.notify = notify;
    evt.all = 1;
    evt.timeout = timeout;
    evt.cond[0] = {1, kReg, kSimEventMask, kSimEventMet, zynb_evt_cond_t::kFlagEqual};
    evt.count = count;
    return evt;
  }

  // Members are destroyed in reverse order: the interface goes first, while the recorder it points
  // to and the clock still exist.
  zynbScopedVirtualClock clock_;
  RecordingListener rec_;
  zynbIFC ifc_;
};

TEST_F(SimEventTest, WatchedEventOutcomes) {
  enum class Then { kMeet, kWait, kRemove, kClose };
  struct Case {
    const char* what;
    int timeout;
    // Each pending poll is followed by a 50 ms step, so 20 polls cover 0 to 950 ms and the next
    // one falls on the full second.
    int pollsPending;  // polls that leave the event watched
    Then then;
    uint32_t code;
  };
  const Case cases[] = {
      {"met after three polls", -1, 3, Then::kMeet, ZYNB_EVT_RECEIVED},
      {"met at once", 5, 0, Then::kMeet, ZYNB_EVT_RECEIVED},
      {"time-out of one second", 1, 20, Then::kWait, ZYNB_EVT_TIMEOUT},
      {"removed by an event of count 0", -1, 2, Then::kRemove, ZYNB_EVT_INVALID},
      {"interface closed", -1, 2, Then::kClose, ZYNB_EVT_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec_.events.clear();
    // Lets further rows follow one that closed the interface.
    if (ifc_.Connected() == 0) OpenSim();
    // A kMeet row leaves the register at the met value, which would complete the next event at its
    // first poll.
    Set(kSimEventUnmet);
    zynbEVT evt = Event(0x4660, 1, c.timeout);
    ASSERT_EQ(ifc_.Event(&evt), 0) << ifc_.ErrMsg();
    for (int n = 0; n < c.pollsPending; ++n) {
      ifc_.Poll();
      ASSERT_EQ(ifc_.PendingEvents(), 1u) << "poll " << n;
      clock_->Advance(kPollUs);
    }
    EXPECT_TRUE(rec_.events.empty());
    switch (c.then) {
      case Then::kMeet:
        Set(kSimEventMet);
        ifc_.Poll();
        break;
      case Then::kWait:
        ifc_.Poll();
        break;
      case Then::kRemove: {
        zynbEVT remove = Event(0x4660, 0, 0, 0);
        int status = -1;
        EXPECT_EQ(ifc_.Event(&remove, &status), 0);
        EXPECT_EQ(status, 0);
        break;
      }
      case Then::kClose:
        EXPECT_EQ(ifc_.Close(), 0);
        break;
    }
    // Removal and Close must empty the list themselves, as no poll has run since in those two
    // cases.
    EXPECT_EQ(ifc_.PendingEvents(), 0u);
    ifc_.Poll();  // nothing left to report twice
    ASSERT_EQ(rec_.events.size(), 1u);
    EXPECT_EQ(rec_.events[0].status.id, 0x4660u);
    EXPECT_EQ(rec_.events[0].status.code, c.code);
  }
}

TEST_F(SimEventTest, SynchronousWaits) {
  int status = -1;
  zynbEVT timeout0 = Event(1, 0, 0);
  EXPECT_EQ(ifc_.Event(&timeout0, &status), -1);
  EXPECT_EQ(status, ZYNB_RES_TIMEOUT);
  EXPECT_EQ(ifc_.ErrText(), "timeout");

  // One second of unmet checks, 50 ms apart, on the virtual clock.
  const long long before = clock_->ElapsedMicroseconds();
  zynbEVT timeout1 = Event(2, 0, 1);
  EXPECT_EQ(ifc_.Event(&timeout1, &status), -1);
  EXPECT_EQ(status, ZYNB_RES_TIMEOUT);
  EXPECT_GE(clock_->ElapsedMicroseconds() - before, 1000000);

  Set(kSimEventMet);
  zynbEVT met = Event(3, 0, -1);
  EXPECT_EQ(ifc_.Event(&met, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(met.done, 1);

  ifc_.Close();
  // Without a time-out this would wait forever if the closed link were not refused up front.
  zynbEVT closed = Event(4, 0, -1);
  EXPECT_EQ(ifc_.Event(&closed, &status), -1);
  EXPECT_EQ(status, ZYNB_RES_NOT_OPEN);
  EXPECT_EQ(ifc_.ErrText(), "device is not online");
  EXPECT_TRUE(rec_.events.empty());
}

}  // namespace
