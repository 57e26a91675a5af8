// Register-condition events of the interface: synchronous waits, watched
// copies with their reports, removal and clearing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zyn/dfe/zynbEVT.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbResult.h"
#include "zynbDfeTestKit.h"
#include "zynbVirtualClock.h"

namespace {

// Runs events against an interface whose registers answer from a script, so that reads, waits and
// reports can be counted exactly. An event with notify 0 is waited for inside Event(); one with
// notify 1 is copied to the watch list, checked by Poll and reported through the listener.
// ScriptedIfc overrides the register read, the online state and Close, while the event logic under
// test stays that of zynbIFC. Waits run on the virtual clock, so elapsed times are compared for
// equality.
constexpr int kIfcEventMask = 0xFF;
constexpr int kIfcEventMet = 0x05;
constexpr int kIfcEventUnmet = 0x07;
constexpr int kEqual = 1;
// Keeps the equality test and adds the failure meaning: such a condition ends the event as failed
// when it holds.
constexpr int kFailure = zynb_evt_cond_t::kFlagFailure | kEqual;

// An interface whose registers answer from a script: each address serves its
// values in order and then repeats the last one.
class ScriptedIfc : public zynbIFC {
 public:
  using zynbIFC::ReadAddr;
  using zynbIFC::WriteAddr;

  // Delivers one word per call whatever the count. The read is recorded before the failure test,
  // so failed reads count too. An address without a script reads as 0; a script of 7, 7, 5 yields
  // 7, 7, 5, 5 and so on, because the last value is never erased.
  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override {
    reads.emplace_back(route.n, addr);
    *result = 0;
    if (addr == failAddr) {
      *result = ZYNB_RES_INVALID_ADDRESS;
      // Reports through the listener while the caller is still in the middle of a check, so the
      // interface may already be closed when this read returns.
      if (reportLinkError) ErrState("link down", 5, nullptr);
      return SetErr("scripted read failure");
    }
    std::vector<int>& values = script[addr];
    data[0] = values.empty() ? 0 : values.front();
    if (values.size() > 1) values.erase(values.begin());
    (void)count;
    return 0;
  }
  int Connected() const override { return online ? 1 : 0; }
  // The flag drops before the base class reports the watched events, so a listener called from
  // there already sees the interface as not connected.
  int Close() override {
    online = false;
    return zynbIFC::Close();
  }
  void NotInProcess() { InProcess(0); }
  size_t Watched() const { return events_.size(); }
  int ReadsOf(int addr) const {
    int n = 0;
    for (const auto& r : reads) n += r.second == addr ? 1 : 0;
    return n;
  }

  bool online = true;
  // With -1 no address used by these tests fails; a test that wants a read failure picks the
  // address itself.
  int failAddr = -1;
  bool reportLinkError = false;
  std::map<int, std::vector<int>> script;
  std::vector<std::pair<int, int>> reads;  // hop count, address
};

// A listener that closes the interface on an error state, as the server does.
class ClosingRecorder : public RecordingListener {
 public:
  explicit ClosingRecorder(zynbIFC& ifc) : ifc_(ifc) {}
  void DevError(const char* text, int id, void* pair) override {
    // Records first, so the error is kept before the close sets off further reports.
    RecordingListener::DevError(text, id, pair);
    ifc_.Close();
  }

 private:
  zynbIFC& ifc_;
};

// The defaults give an equality test one hop away. Address 0 marks a record without a register: it
// is skipped and counts as nothing left to wait for.
zynb_evt_cond_t Cond(int addr, int flags = kEqual, int hops = 1) {
  return {hops, addr, kIfcEventMask, kIfcEventMet, flags};
}

zynbEVT MakeEvent(uint32_t id, int notify, int all, int timeout, std::vector<zynb_evt_cond_t> conds) {
  zynbEVT evt(conds.size() + 1);  // one spare record: the count, not the capacity, is used
  evt.id = id;
  evt.notify = notify;
  evt.all = all;
  evt.timeout = timeout;
  for (size_t i = 0; i < conds.size(); ++i) evt.cond[i] = conds[i];
  evt.count = conds.size();
  return evt;
}

class IfcEventTest : public testing::Test {
 protected:
  IfcEventTest() { ifc_.listener = &rec_; }
  zynbScopedVirtualClock clock_;
  RecordingListener rec_;
  ScriptedIfc ifc_;
};

// ---- synchronous waits and single checks ----

TEST_F(IfcEventTest, SynchronousEdgeCases) {
  struct Case {
    const char* what;
    bool checkOnly;  // one CheckEvent instead of Event (a pending event would wait forever)
    int all;
    int timeout;
    std::vector<zynb_evt_cond_t> conds;
    std::map<int, std::vector<int>> script;
    int rc;
    int done;
    int status;
    std::string err;
    std::map<int, int> reads;  // address -> reads expected
    long long elapsedUs;
  };
  // The read counts follow from each check reading a register twice in a row and accepting a
  // condition only if both values meet it. With time-out -1 and four unmet values, the first two
  // checks use two each and the third reads the met value twice: 6 reads and two pauses of 50 ms,
  // so 100000 us. A time-out of one second gives checks at 0, 50, up to 1000 ms, which is 21
  // checks and 42 reads. With all 0 the records after the deciding one are not read at all.
  const Case cases[] = {
      {"time-out 0, unmet: timeout at the first check",
       false,
       1,
       0,
       {Cond(0x10)},
       {{0x10, {kIfcEventUnmet}}},
       -1,
       0,
       ZYNB_RES_TIMEOUT,
       "timeout",
       {{0x10, 2}},
       0},
      {"time-out -1 waits until met, every 50 ms",
       false,
       1,
       -1,
       {Cond(0x10)},
       {{0x10, {kIfcEventUnmet, kIfcEventUnmet, kIfcEventUnmet, kIfcEventUnmet, kIfcEventMet}}},
       0,
       1,
       0,
       "",
       {{0x10, 6}},
       100000},
      {"all 0: only the first record with an address is read",
       false,
       0,
       0,
       {Cond(0), Cond(0x10), Cond(0x20)},
       {{0x10, {kIfcEventMet}}, {0x20, {kIfcEventUnmet}}},
       0,
       1,
       0,
       "",
       {{0x10, 2}, {0x20, 0}},
       0},
      {"all 0: the first condition alone fails the check",
       false,
       0,
       0,
       {Cond(0x10), Cond(0x20)},
       {{0x10, {kIfcEventUnmet}}, {0x20, {kIfcEventMet}}},
       -1,
       0,
       ZYNB_RES_TIMEOUT,
       "timeout",
       {{0x10, 2}, {0x20, 0}},
       0},
      {"met then not met stays pending",
       true,
       1,
       -1,
       {Cond(0x10)},
       {{0x10, {kIfcEventMet, kIfcEventUnmet}}},
       0,
       0,
       0,
       "",
       {{0x10, 2}},
       0},
      {"address 0 completes at once", false, 1, 0, {Cond(0)}, {}, 0, 1, 0, "", {}, 0},
      {"count 0 completes at once", true, 1, 0, {}, {}, 0, 1, 0, "", {}, 0},
      {"complement test", false, 1, 0, {Cond(0x10, 0)}, {{0x10, {0x00}}}, 0, 1, 0, "", {{0x10, 2}}, 0},
      {"every condition must hold",
       false,
       1,
       0,
       {Cond(0x10), Cond(0x20)},
       {{0x10, {kIfcEventMet}}, {0x20, {kIfcEventUnmet}}},
       -1,
       0,
       ZYNB_RES_TIMEOUT,
       "timeout",
       {{0x10, 2}, {0x20, 2}},
       0},
      {"positive time-out runs out on the clock",
       false,
       1,
       1,
       {Cond(0x10)},
       {{0x10, {kIfcEventUnmet}}},
       -1,
       0,
       ZYNB_RES_TIMEOUT,
       "timeout",
       {{0x10, 42}},
       1000000},
      {"read failure",
       false,
       1,
       -1,
       {Cond(0x66)},
       {},
       -1,
       0,
       ZYNB_RES_INVALID_ADDRESS,
       "scripted read failure",
       {{0x66, 1}},
       0},
      // A failure condition that does not hold decides nothing; the success
      // condition does, in either position and with either flag.
      {"failure not holding, then success (all 0)",
       false,
       0,
       0,
       {Cond(0x30, kFailure), Cond(0x10)},
       {{0x30, {kIfcEventUnmet}}, {0x10, {kIfcEventMet}}},
       0,
       1,
       0,
       "",
       {{0x30, 2}, {0x10, 2}},
       0},
      {"success, then failure not holding (all 1)",
       false,
       1,
       0,
       {Cond(0x10), Cond(0x30, kFailure)},
       {{0x30, {kIfcEventUnmet}}, {0x10, {kIfcEventMet}}},
       0,
       1,
       0,
       "",
       {{0x30, 2}, {0x10, 2}},
       0},
      {"failure holding fails the event",
       false,
       1,
       -1,
       {Cond(0x10), Cond(0x30, kFailure)},
       {{0x30, {kIfcEventMet}}, {0x10, {kIfcEventMet}}},
       -1,
       0,
       ZYNB_RES_FAILED,
       "event failure condition",
       {{0x30, 2}, {0x10, 2}},
       0},
      {"first success decides before a later failure (all 0)",
       false,
       0,
       0,
       {Cond(0x10), Cond(0x30, kFailure)},
       {{0x30, {kIfcEventMet}}, {0x10, {kIfcEventMet}}},
       0,
       1,
       0,
       "",
       {{0x30, 0}, {0x10, 2}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new interface for each row starts with an empty read log and an unused script, so the
    // counts belong to that row alone.
    ScriptedIfc ifc;
    ifc.listener = &rec_;
    ifc.script = c.script;
    ifc.failAddr = 0x66;
    zynbEVT evt = MakeEvent(0x1234, 0, c.all, c.timeout, c.conds);
    const long long before = clock_->ElapsedMicroseconds();
    // No row expects -7, so the comparison also proves that the call wrote a status, even for an
    // event that stays pending.
    int status = -7;
    const int rc = c.checkOnly ? ifc.CheckEvent(&evt, &status) : ifc.Event(&evt, &status);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(evt.done, c.done);
    EXPECT_EQ(status, c.status);
    if (c.rc != 0) {
      EXPECT_EQ(ifc.ErrText(), c.err);
    }
    // An expected count of 0 is meaningful here: it pins that a later condition was left unread.
    for (const auto& [addr, n] : c.reads) EXPECT_EQ(ifc.ReadsOf(addr), n) << "reads of " << addr;
    EXPECT_EQ(clock_->ElapsedMicroseconds() - before, c.elapsedUs);
    EXPECT_EQ(ifc.Watched(), 0u);
  }
  EXPECT_TRUE(rec_.events.empty()) << "a synchronous event reports nothing";
}

TEST_F(IfcEventTest, ConditionsReadOverTheDefaultRouteOfTheirHopCount) {
  // The hop count is held to the range 1 to 16: 40 becomes 16 and -2 becomes 1.
  zynbEVT evt = MakeEvent(1, 0, 1, 0, {Cond(0x10, kEqual, 3), Cond(0x20, kEqual, 40), Cond(0x30, kEqual, -2)});
  ifc_.script = {{0x10, {kIfcEventMet}}, {0x20, {kIfcEventMet}}, {0x30, {kIfcEventMet}}};
  EXPECT_EQ(ifc_.Event(&evt), 0);
  ASSERT_EQ(ifc_.reads.size(), 6u);
  // Both reads of a condition come directly after each other, so the second condition starts at
  // index 2 and the third at index 4.
  EXPECT_EQ(ifc_.reads[0].first, 3);
  EXPECT_EQ(ifc_.reads[2].first, 16);
  EXPECT_EQ(ifc_.reads[4].first, 1);
}

TEST_F(IfcEventTest, ClosedOrOutOfProcessInterfaces) {
  ifc_.online = false;
  // The time-out of -1 makes an early refusal essential, since a wait on an offline interface
  // would have no end.
  zynbEVT evt = MakeEvent(2, 0, 1, -1, {Cond(0x10)});
  int status = 0;
  EXPECT_EQ(ifc_.Event(&evt, &status), -1);
  EXPECT_EQ(status, ZYNB_RES_NOT_OPEN);
  EXPECT_EQ(ifc_.ErrText(), "device is not online");

  ScriptedIfc outside;
  outside.NotInProcess();
  // An interface that is not in process accepts a watched event with success but neither keeps nor
  // checks it here.
  zynbEVT watched = MakeEvent(3, 1, 1, -1, {Cond(0x10)});
  EXPECT_EQ(outside.Event(&watched, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(outside.Watched(), 0u);
  EXPECT_TRUE(outside.reads.empty());
}

TEST_F(IfcEventTest, LogLinesOfAWaitAndOfAWatchedEvent) {
  ifc_.VerboseLevel(1);
  ifc_.script = {{0x10, {kIfcEventMet}}};
  zynbEVT waited = MakeEvent(0xAB, 0, 1, 0, {Cond(0x10)});
  // Its time-out of 0 has no effect on the log: adding an event does not check it, so neither a
  // wait nor a done line appears for this id.
  zynbEVT watched = MakeEvent(0xCD, 1, 1, 0, {Cond(0x10)});
  ASSERT_EQ(ifc_.Event(&waited), 0);
  ASSERT_EQ(ifc_.Event(&watched), 0);
  const std::vector<std::string> expected = {
      "zynbIFC: configuring event (id = 0x000000ab)\n", "zynbIFC: wait for event (id = 0x000000ab)\n",
      "zynbIFC: event done (id = 0x000000ab)\n", "zynbIFC: configuring event (id = 0x000000cd)\n",
      "zynbIFC: adding event (id = 0x000000cd)\n"};
  EXPECT_EQ(rec_.Texts(1), expected);
}

// ---- watched events ----

TEST_F(IfcEventTest, EachWatchedEventIsReportedExactlyOnce) {
  struct Case {
    const char* what;
    int timeout;
    std::vector<zynb_evt_cond_t> conds;
    std::map<int, std::vector<int>> script;
    bool goOffline;
    uint32_t code;
    int pollsPending;  // polls that leave it on the list
  };
  // Polls use the same double read. In the first row the two unmet values go to the first poll and
  // the met value, then repeated, to the second, hence one pending poll. The failure row works
  // alike and ends as failed although its other condition is still unmet. The time-out row stays
  // pending for 20 polls, from 0 to 950 ms.
  const Case cases[] = {
      {"completes",
       10,
       {Cond(0x10)},
       {{0x10, {kIfcEventUnmet, kIfcEventUnmet, kIfcEventMet}}},
       false,
       ZYNB_EVT_RECEIVED,
       1},
      {"times out", 1, {Cond(0x10)}, {{0x10, {kIfcEventUnmet}}}, false, ZYNB_EVT_TIMEOUT, 20},
      {"failure condition",
       -1,
       {Cond(0x30, kFailure), Cond(0x10)},
       {{0x10, {kIfcEventUnmet}}, {0x30, {kIfcEventUnmet, kIfcEventUnmet, kIfcEventMet}}},
       false,
       ZYNB_EVT_FAILED,
       1},
      {"read fails", -1, {Cond(0x66)}, {}, false, ZYNB_EVT_FAILED, 0},
      {"interface closed", -1, {Cond(0x10)}, {{0x10, {kIfcEventUnmet}}}, true, ZYNB_EVT_INVALID, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the interface, so it still exists when the interface that points to it is
    // destroyed.
    RecordingListener rec;
    ScriptedIfc ifc;
    ifc.listener = &rec;
    ifc.script = c.script;
    ifc.failAddr = 0x66;
    zynbEVT evt = MakeEvent(0x77, 1, 1, c.timeout, c.conds);
    EXPECT_EQ(ifc.Event(&evt), 0);
    EXPECT_EQ(evt.done, 0) << "the caller's event is not checked";
    EXPECT_TRUE(ifc.reads.empty());
    // Changing the caller's event does not change the watched copy.
    evt.cond[0].addr = 0x99;
    // If the watched event shared this storage, a time-out of 0 would end it at the first poll and
    // the changed address would show up in the read log.
    evt.timeout = 0;
    // Must follow the call above, because an interface that is already offline refuses the event
    // instead of watching it.
    ifc.online = !c.goOffline;
    for (int n = 0; n < c.pollsPending; ++n) {
      ifc.Poll();
      EXPECT_EQ(ifc.Watched(), 1u) << "poll " << n;
      clock_->Advance(50000);
    }
    EXPECT_TRUE(rec.events.empty());
    ifc.Poll();
    EXPECT_EQ(ifc.Watched(), 0u);
    // This poll and the close after it are two further chances for a second report; the size check
    // below would catch either.
    ifc.Poll();
    ifc.Close();
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].status.id, 0x77u);
    EXPECT_EQ(rec.events[0].status.code, c.code);
    EXPECT_EQ(rec.events[0].ifc, &ifc);
    EXPECT_EQ(ifc.ReadsOf(0x99), 0);
  }
}

TEST_F(IfcEventTest, RemovalByAnEventOfCountZero) {
  zynbEVT a = MakeEvent(0x5, 1, 1, -1, {Cond(0x10)});
  zynbEVT b = MakeEvent(0x6, 1, 1, -1, {Cond(0x10)});
  ASSERT_EQ(ifc_.Event(&a), 0);
  ASSERT_EQ(ifc_.Event(&b), 0);
  ASSERT_EQ(ifc_.Event(&a), 0);  // the same id twice: not merged
  EXPECT_EQ(ifc_.Watched(), 3u);

  // Removing an id that is not watched succeeds quietly: nothing is reported and the list keeps
  // its three entries.
  zynbEVT unknown = MakeEvent(0x9, 0, 0, 0, {});
  int status = -1;
  EXPECT_EQ(ifc_.Event(&unknown, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ifc_.Watched(), 3u);
  EXPECT_TRUE(rec_.events.empty());

  zynbEVT remove = MakeEvent(0x5, 0, 0, 0, {});
  EXPECT_EQ(ifc_.Event(&remove, &status), 0);
  // One removal takes out both copies with id 0x5 and reports each of them, which leaves the event
  // with id 0x6.
  EXPECT_EQ(ifc_.Watched(), 1u);
  ASSERT_EQ(rec_.events.size(), 2u);
  for (const auto& e : rec_.events) {
    EXPECT_EQ(e.status.id, 0x5u);
    EXPECT_EQ(e.status.code, ZYNB_EVT_INVALID);
  }
  // Neither adding nor removing touches a register; reads are left to Poll.
  EXPECT_TRUE(ifc_.reads.empty());
}

TEST_F(IfcEventTest, CloseReportsEveryWatchedEventInvalid) {
  ifc_.script = {{0x10, {kIfcEventUnmet}}};
  for (uint32_t id : {0x1u, 0x2u, 0x3u}) {
    zynbEVT evt = MakeEvent(id, 1, 1, -1, {Cond(0x10)});
    ASSERT_EQ(ifc_.Event(&evt), 0);
  }
  // One poll first shows that unmet events without a time-out stay on the list and report nothing
  // until the close.
  ifc_.Poll();
  EXPECT_EQ(ifc_.Watched(), 3u);
  EXPECT_TRUE(rec_.events.empty());
  EXPECT_EQ(ifc_.Close(), 0);
  EXPECT_EQ(ifc_.Watched(), 0u);
  ASSERT_EQ(rec_.events.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    // The reports come in the order in which the events were added.
    EXPECT_EQ(rec_.events[i].status.id, i + 1);
    EXPECT_EQ(rec_.events[i].status.code, ZYNB_EVT_INVALID);
  }
}

// A link error during a check makes the listener close the interface while
// the check runs: the event being checked reports its failure, the others
// are reported invalid by the close, each once.
TEST_F(IfcEventTest, ClosingDuringAPollReportsEachEventOnce) {
  // A local interface is used because the recorder needs a reference to it at construction in
  // order to close it.
  ScriptedIfc ifc;
  ClosingRecorder rec(ifc);
  ifc.listener = &rec;
  ifc.failAddr = 0x66;
  ifc.reportLinkError = true;
  ifc.script = {{0x10, {kIfcEventUnmet}}};
  zynbEVT pending = MakeEvent(0x1, 1, 1, -1, {Cond(0x10)});
  // The failing event sits between two others, so the close happens with one event already checked
  // in this poll and one still waiting.
  zynbEVT broken = MakeEvent(0x2, 1, 1, -1, {Cond(0x66)});
  zynbEVT later = MakeEvent(0x3, 1, 1, -1, {Cond(0x10)});
  ASSERT_EQ(ifc.Event(&pending), 0);
  ASSERT_EQ(ifc.Event(&broken), 0);
  ASSERT_EQ(ifc.Event(&later), 0);
  ifc.Poll();
  // The second poll would repeat a report if the close during the first one had left an entry
  // behind.
  ifc.Poll();
  EXPECT_EQ(ifc.Watched(), 0u);
  ASSERT_EQ(rec.errors.size(), 1u);
  // Collecting the codes by id checks code and number of reports together, without fixing the
  // order in which the three arrive.
  std::map<uint32_t, std::vector<uint32_t>> codes;
  for (const auto& e : rec.events) codes[e.status.id].push_back(e.status.code);
  EXPECT_EQ(codes[0x1], std::vector<uint32_t>{ZYNB_EVT_INVALID});
  EXPECT_EQ(codes[0x2], std::vector<uint32_t>{ZYNB_EVT_FAILED});
  EXPECT_EQ(codes[0x3], std::vector<uint32_t>{ZYNB_EVT_INVALID});
}

}  // namespace
