// The server's sequencer actions on recording sequencer doubles: look-up,
// partners on a shared back plane, the hardware start and stop with and
// without break mode, the break time-out, run control and the file, window
// and dwell-time actions, the AO heads attached to a sequencer around its
// start and stop; then a server going online on the front-end
// simulator, with what reaches the boards.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyndcsSrvActTestKit.h"

namespace {

using srvact::ActFixture;
using srvact::Seq;
using Strings = std::vector<std::string>;

// ---- look-up and checks ----

using SeqLookup = ActFixture;

// SeqFn and CldcFn take indexes counted from 0, unlike the numbered actions, where 0 stands for
// all sequencers and the first is 1. An index outside the list gives null rather than an error.
TEST_F(SeqLookup, AsicModulesStandInForSequencersAndBoards) {
  auto* dev = Device();
  Seq* seq = AddSeq(dev);
  auto* board = AddCldc(dev);
  EXPECT_EQ(srv.SeqFn(0), seq);
  EXPECT_EQ(srv.CldcFn(0), board);
  EXPECT_EQ(srv.SeqFn(1), nullptr);
  EXPECT_EQ(srv.SeqFn(-1), nullptr);

  // Both lists still hold their first entries from here on, yet index 0 of either look-up now
  // resolves to this one object: the ASIC entry takes precedence over them.
  auto* sca = ctrl.sca.Add(std::make_unique<Seq>(calls, "sca1", dev));
  EXPECT_EQ(srv.SeqFn(0), sca);
  // CldcFn returns the board type, so the same object is compared through that type here.
  EXPECT_EQ(srv.CldcFn(0), static_cast<zyndcsCLDC0*>(sca));
}

// A plain TEST without the fixture, because the server must have no controller at all. The two
// state questions have no error value: both answer 1 then, and only the actions report the cause.
TEST(SeqLookupNoController, EveryActionNeedsAController) {
  srvact::Server srv(nullptr);
  EXPECT_EQ(srv.SeqFn(0), nullptr);
  EXPECT_EQ(srv.CldcFn(0), nullptr);
  EXPECT_EQ(srv.SeqWaiting(), 1);
  EXPECT_EQ(srv.SeqIdle(0), 1);
  // The initialiser list runs all seven calls before the first check, so the results are checked
  // one by one while the text is the one the last call left.
  for (int rc : {srv.SeqStart(0, nullptr, 0.0), srv.SeqStop(0), srv.SeqPause(0), srv.SeqTrigger(0),
                 srv.SeqBreak(0), srv.SeqClkFile_(0, "none"), srv.SeqDwellTime_(0, 1, 0)}) {
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(srv.ErrMsg(), "no controller instance");
  }
}

TEST_F(SeqLookup, NumbersOutsideTheSequencersAreRefused) {
  auto* dev = Device();
  AddSeq(dev);
  AddSeq(dev);
  // With two modules 0 (all), 1 and 2 are valid, so -1 and 3 are the nearest numbers outside on
  // either side.
  for (int n : {-1, 3}) {
    SCOPED_TRACE(n);
    for (int rc : {srv.SeqStart(n, nullptr, 0.0), srv.SeqStop(n), srv.SeqStopSync_(n, 1), srv.SeqPause(n),
                   srv.SeqContinue(n), srv.SeqTrigger(n), srv.SeqDwellTime_(n, 1, 0), srv.SeqClkFile_(n, "x")}) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(Text(), "sequencer module index out of range [0,2]");
    }
  }
  // SeqWin_ counts from 0, so 2 is the first index past the two modules. The text still gives the
  // range of the numbered actions.
  EXPECT_EQ(srv.SeqWin_(2, zyndcs_win_t{}), -1);
  EXPECT_EQ(Text(), "sequencer module index out of range [0,2]");
  // A refused number is caught before any module is called, so the recording stays empty.
  EXPECT_TRUE(calls.all.empty());
}

// ---- idle, waiting, break time-out ----

using SeqQuestions = ActFixture;

TEST_F(SeqQuestions, IdleAndWaitingFollowTheRunStates) {
  auto* dev = Device();
  Seq* a = AddSeq(dev);
  Seq* b = AddSeq(dev);
  struct Case {
    int a, b;
    // The number in idle0 to idle2 is the argument of SeqIdle, 0 asking for all. The last field is
    // the answer of SeqWaiting, which needs every sequencer to wait.
    int idle0, idle1, idle2, waiting;
  };
  // Only running and waiting count as active; paused and failed sequencers are idle. With
  // idle/running, SeqIdle(0) is 0 because of the second one, SeqIdle(1) is 1 and SeqIdle(2) is 0.
  const std::vector<Case> cases = {
      {zyndcsSEQ0::kIdle, zyndcsSEQ0::kIdle, 1, 1, 1, 0},
      {zyndcsSEQ0::kWaiting, zyndcsSEQ0::kIdle, 0, 0, 1, 0},
      {zyndcsSEQ0::kIdle, zyndcsSEQ0::kRunning, 0, 1, 0, 0},
      {zyndcsSEQ0::kPaused, zyndcsSEQ0::kFailure, 1, 1, 1, 0},
      {zyndcsSEQ0::kWaiting, zyndcsSEQ0::kWaiting, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.b));
    a->NewStatus(c.a);
    b->NewStatus(c.b);
    EXPECT_EQ(srv.SeqIdle(0), c.idle0);
    EXPECT_EQ(srv.SeqIdle(1), c.idle1);
    EXPECT_EQ(srv.SeqIdle(2), c.idle2);
    // A number past the last module is no error here: it answers idle.
    EXPECT_EQ(srv.SeqIdle(3), 1);
    EXPECT_EQ(srv.SeqWaiting(), c.waiting);
  }
  EXPECT_TRUE(srv.Said("zyndcsSRV: checking sequencers\n"));
}

TEST_F(SeqQuestions, BreakTimeoutIsTheConfiguredOneOrTheSlowestOfTheGroup) {
  auto* plane2 = Device(2);
  auto* other = Device(3);
  Seq* a = AddSeq(plane2, 1);
  Seq* b = AddSeq(plane2, 1);
  Seq* c = AddSeq(other, 1);
  struct Case {
    // The configured value goes to the server, the other three are what each sequencer reports for
    // itself. The expected n0, n1 and n3 belong to the arguments 0, 1 and 3.
    int configured, a, b, c;
    int n0, n1, n3;
  };
  const std::vector<Case> cases = {
      {7, 0, 0, 0, 7, 7, 7},    // the configured time-out wins
      {0, 4, 9, 2, 9, 9, 2},    // partners: the slowest of 1 and 2
      {0, 4, 0, 2, 0, 0, 2},    // a partner without time-out: none
      {0, -3, 5, 6, 0, 0, 6},   // below 1 counts as none
  };
  for (const Case& k : cases) {
    // Packs the row into one decimal label: {0, 4, 9, 2} shows as 492, {7, 0, 0, 0} as 7000 and
    // the row with -3 as -244.
    SCOPED_TRACE(k.configured * 1000 + k.a * 100 + k.b * 10 + k.c);
    srv.BreakMode(0, k.configured);
    a->breakTmo = k.a;
    b->breakTmo = k.b;
    c->breakTmo = k.c;
    // Number 0 spans all three sequencers: 4, 9 and 2 give 9, but -3, 5 and 6 give 0 and not 6,
    // because a single member without a time-out leaves the whole set without one.
    EXPECT_EQ(srv.SeqBreakTmo_(0), k.n0);
    EXPECT_EQ(srv.SeqBreakTmo_(1), k.n1);
    // Sequencer 3 has its synchronisation flag set too, but sits on another back plane, so the
    // values of the first two do not enter its result.
    EXPECT_EQ(srv.SeqBreakTmo_(3), k.n3);
  }
}

// ---- hardware start and stop ----

class SeqSync : public ActFixture {
 protected:
  // Two sequencers in sync on back plane 2 and one on its own.
  void SetUp() override {
    // The order of creation fixes the labels in the call record: this device is dev1 and the next
    // one dev2, and the sequencers become seq1 to seq3. The tests compare against these labels.
    plane2 = Device(2);
    own = Device(5);
    s1 = AddSeq(plane2, 1);
    s2 = AddSeq(plane2, 1);
    s3 = AddSeq(own, 0);
  }
  srvact::Ifc* plane2 = nullptr;
  srvact::Ifc* own = nullptr;
  Seq* s1 = nullptr;
  Seq* s2 = nullptr;
  Seq* s3 = nullptr;
};

// One Start on the first member counts for the whole group. The partner gets no Start of its own,
// only the running status, so a later question about its state is answered correctly.
TEST_F(SeqSync, StartAllStartsEachGroupOnceAndMarksThePartners) {
  ASSERT_EQ(srv.SeqStart(0, nullptr, 0.0), 0) << Text();
  EXPECT_EQ(calls.Count("seq1 Start"), 1);
  EXPECT_EQ(calls.Count("seq2 Start"), 0);
  EXPECT_EQ(calls.Count("seq3 Start"), 1);
  EXPECT_EQ(s2->StatusCode(), zyndcsSEQ0::kRunning);
  // Without a start time everything is stopped first.
  EXPECT_LT(calls.Index("seq3 Stop 1 1"), calls.Index("seq1 Start"));
}

TEST_F(SeqSync, PartnersNeedAPositiveBackPlane) {
  // The synchronisation flags stay set; only the back plane number goes to 0. That alone dissolves
  // the group, so each sequencer is started by its own call and stopped without the other.
  plane2->backPlane = 0;
  ASSERT_EQ(srv.SeqStartSync_(0), 0) << Text();
  EXPECT_EQ(calls.Count("seq1 Start"), 1);
  EXPECT_EQ(calls.Count("seq2 Start"), 1);
  ASSERT_EQ(srv.SeqStopSync_(1, 1), 0) << Text();
  EXPECT_EQ(calls.Count("seq1 Stop 1 1"), 1);
  EXPECT_EQ(calls.Count("seq2 Stop 1 1"), 0);
}

TEST_F(SeqSync, StoppingOneStopsItsPartners) {
  ASSERT_EQ(srv.SeqStartSync_(1), 0) << Text();
  EXPECT_EQ(s2->StatusCode(), zyndcsSEQ0::kRunning);
  calls.all.clear();
  ASSERT_EQ(srv.SeqStop(1), 0) << Text();
  // Unlike the start, a stop is sent to every member of the group, in the order of the sequencers.
  EXPECT_EQ(calls.all, (Strings{"seq1 Stop 1 1", "seq2 Stop 1 1"}));
}

TEST_F(SeqSync, StartingASequencerWithoutFlagLeavesTheOthers) {
  ASSERT_EQ(srv.SeqStart(3, nullptr, 0.0), 0) << Text();
  // The stop precedes the start even though sequencer 3 has not been started before.
  EXPECT_EQ(calls.all, (Strings{"seq3 Stop 1 1", "seq3 Start"}));
}

TEST_F(SeqSync, StartAtAGivenTimeDoesNotStopFirst) {
  // A null time, as in the other tests, means an immediate start with a stop in front of it. Any
  // time that is given suppresses that stop.
  const timeval at{100, 0};
  ASSERT_EQ(srv.SeqStart(3, &at, 0.0), 0) << Text();
  EXPECT_EQ(calls.all, (Strings{"seq3 Start"}));
}

// Only the device of sequencer 3 has its time-stamp unit in automatic mode, so dev1 must stay
// silent although its sequencers start as well.
TEST_F(SeqSync, TimeStampUnitsInAutomaticModeFollowTheSequencers) {
  own->tsuAutoCtrl = 1;
  ASSERT_EQ(srv.SeqStartSync_(0), 0) << Text();
  EXPECT_EQ(calls.Of("dev2"), (Strings{"TsuStart"}));
  EXPECT_GT(calls.Index("dev2 TsuStart"), calls.Index("seq3 Start"));
  EXPECT_TRUE(calls.Of("dev1").empty());

  calls.all.clear();
  ASSERT_EQ(srv.SeqStopSync_(3, 0), 0) << Text();
  // The order mirrors the start: the unit starts after its sequencer and stops before it.
  EXPECT_EQ(calls.all, (Strings{"dev2 TsuStop", "seq3 Stop 1 1"}));

  // Idle sequencers: nothing at all, not even the time-stamp units.
  calls.all.clear();
  for (Seq* s : {s1, s2, s3}) s->NewStatus(zyndcsSEQ0::kIdle);
  ASSERT_EQ(srv.SeqStopSync_(0, 0), 0) << Text();
  EXPECT_TRUE(calls.all.empty());

  // A unit that refuses fails the action with the interface's text.
  own->tsuFails = true;
  // The text is the interface's own, without the sequencer number that module failures carry.
  EXPECT_EQ(srv.SeqStartSync_(3), -1);
  EXPECT_EQ(Text(), "tsu refused");
}

TEST_F(SeqSync, ModuleFailuresNameTheSequencer) {
  s2->fail["Start"] = "no program";
  // Without a back plane sequencer 2 is started by its own call. Inside the group it would only be
  // marked as running and its prepared failure could not occur.
  plane2->backPlane = 0;
  EXPECT_EQ(srv.SeqStart(0, nullptr, 0.0), -1);
  EXPECT_EQ(Text(), "error starting sequencer 2 - no program");
  // The start loop ends at the first failure, so sequencers behind it are not started.
  EXPECT_EQ(calls.Count("seq3 Start"), 0);

  s3->fail["Stop"] = "link down";
  EXPECT_EQ(srv.SeqStop(3), -1);
  EXPECT_EQ(Text(), "error stopping sequencer 3 - link down");
}

// A data error raised between commands (codes 10 and 11 here) is settled by the next sequencer
// stop or start, so that command ends idle. Code 4 is not of that kind: the same stop leaves the
// sub-state at error.
TEST_F(SeqSync, AnAcquisitionDataErrorEndsWithTheSequencerStopOrStart) {
  struct Case {
    const char* name;
    int code;  // the error raised between two commands
    std::function<int()> action;
    int subAfter;
  };
  const std::vector<Case> cases = {
      {"stop after data error", 10, [&] { return srv.SeqStop(0); }, ZYNDCS_SUB_IDLE},
      {"start after data error", 11, [&] { return srv.SeqStart(3, nullptr, 0.0); }, ZYNDCS_SUB_IDLE},
      {"stop after another error", 4, [&] { return srv.SeqStop(1); }, ZYNDCS_SUB_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    srv.ErrorEvent(c.code, "frame lost");
    srv.SubState(ZYNDCS_SUB_BUSY);  // the command begins
    ASSERT_EQ(c.action(), 0) << Text();
    // Setting idle does not simply store idle: while an error is still pending the sub-state reads
    // back as error, which is what the third row expects.
    srv.SubState(ZYNDCS_SUB_IDLE);  // and ends
    EXPECT_EQ(srv.SubState(), c.subAfter);
    // Clears what the row left and runs an empty command, so that the next row begins from an idle
    // sub-state.
    srv.ClearSubState();
    srv.SubState(ZYNDCS_SUB_BUSY);
    srv.SubState(ZYNDCS_SUB_IDLE);
  }
}

// ---- the camera heads attached to a sequencer ----

// An AO head that records its sequencer hooks; a hook named in `fail`
// fails with that text.
class HookedAO : public zyndcsAO {
 public:
  // The call record is held by reference and must outlive the head.
  HookedAO(srvact::Calls& calls, std::string label, zynbIFC* ifc)
      : zyndcsAO(ifc, zynb_route_t(1)), calls_(calls), label_(std::move(label)) {}
  int AtStart() override { return Hook_("AtStart"); }
  int AutoStart() override { return Hook_("AutoStart"); }
  int AtStop() override { return Hook_("AtStop"); }
  int AfterStop() override { return Hook_("AfterStop"); }

  // Keyed by hook name, with the failure text as value. A hook without an entry succeeds.
  std::map<std::string, std::string> fail;

 private:
  // The call is recorded before the failure is looked up, so a failing hook still appears in the
  // record.
  int Hook_(const std::string& hook) {
    calls_.Add(label_, hook);
    auto it = fail.find(hook);
    // The text is passed as an argument and not as the format, so a percent sign in it does no
    // harm.
    if (it != fail.end()) return ErrMsg("%s", it->second.c_str());
    return Success();
  }
  srvact::Calls& calls_;
  std::string label_;
};

// Two devices with a sequencer each, both at the same place on their
// device's network, and a head on each: the routes of all four are alike,
// only the board indexes (device number and board) tell which head a
// sequencer clocks. The heads are filed in the other order than the
// sequencers.
class SeqHeads : public ActFixture {
 protected:
  void SetUp() override {
    auto* d1 = Device();
    auto* d2 = Device();
    s1 = AddSeq(d1);
    s2 = AddSeq(d2);
    s1->ModuleId(0x00001);
    s2->ModuleId(0x10001);
    // The first head belongs to the second sequencer (0x10001) and the second head to the first
    // (0x00001). A match by position in the list or by route would therefore pick the wrong head.
    ao1 = Head("ao1", d2, 0x10001);
    ao2 = Head("ao2", d1, 0x00001);
  }
  HookedAO* Head(const std::string& label, zynbIFC* ifc, int boardIndex) {
    // The controller's list owns the head. The returned pointer is cast back to the test type so
    // that its `fail` map can be reached, and it is valid only while the list keeps the entry.
    auto* head = static_cast<HookedAO*>(ctrl.ao.Add(std::make_unique<HookedAO>(calls, label, ifc)));
    head->ModuleId(boardIndex);
    return head;
  }
  Seq* s1 = nullptr;
  Seq* s2 = nullptr;
  HookedAO* ao1 = nullptr;
  HookedAO* ao2 = nullptr;
};

TEST_F(SeqHeads, OneSequencerConcernsOnlyTheHeadsOfItsBoardIndex) {
  ASSERT_EQ(srv.SeqStart(1, nullptr, 0.0), 0) << Text();
  EXPECT_EQ(calls.Of("ao2"), (Strings{"AtStart", "AutoStart"}));
  EXPECT_TRUE(calls.Of("ao1").empty());
  // The two start hooks enclose the hardware start: AtStart runs before it and can still prevent
  // it, AutoStart runs once the sequencer has been started.
  EXPECT_LT(calls.Index("ao2 AtStart"), calls.Index("seq1 Start"));
  EXPECT_GT(calls.Index("ao2 AutoStart"), calls.Index("seq1 Start"));

  calls.all.clear();
  ASSERT_EQ(srv.SeqStop(2), 0) << Text();
  EXPECT_EQ(calls.Of("ao1"), (Strings{"AtStop", "AfterStop"}));
  EXPECT_TRUE(calls.Of("ao2").empty());

  calls.all.clear();
  ASSERT_EQ(srv.SeqStart(0, nullptr, 0.0), 0) << Text();
  EXPECT_EQ(calls.Of("ao1"), (Strings{"AtStart", "AutoStart"}));
  EXPECT_EQ(calls.Of("ao2"), (Strings{"AtStart", "AutoStart"}));
}

TEST_F(SeqHeads, AStartEndsAtTheFirstFailingHeadAStopCallsEveryHead) {
  ao1->fail["AtStart"] = "sensor busy";
  EXPECT_EQ(srv.SeqStart(0, nullptr, 0.0), -1);
  EXPECT_EQ(Text(), "AO camera 1 failure - sensor busy");
  // Head 1 is asked first and fails in AtStart, so neither the second head nor a sequencer is
  // touched.
  EXPECT_TRUE(calls.Of("ao2").empty());
  EXPECT_EQ(calls.Count("seq1 Start"), 0);

  calls.all.clear();
  // Assigning the whole map also removes the AtStart failure set above.
  ao1->fail = {{"AtStop", "link down"}};
  ao2->fail = {{"AtStop", "no answer"}};
  EXPECT_EQ(srv.SeqStop(0), -1);
  // Of several failures during a stop the first is returned and the later one only printed. A
  // failed AtStop skips neither that head's AfterStop nor the hardware stop, so nothing is left
  // running because of one head.
  EXPECT_EQ(Text(), "AO camera 1 failure - link down");
  EXPECT_TRUE(srv.Said("zyndcsSrv: AO camera 2 failure - no answer\n"));
  EXPECT_EQ(calls.Of("ao1"), (Strings{"AtStop", "AfterStop"}));
  EXPECT_EQ(calls.Of("ao2"), (Strings{"AtStop", "AfterStop"}));
  EXPECT_EQ(calls.Count("seq1 Stop 1 1"), 1);
}

class SeqBreakMode : public SeqSync {
 protected:
  void SetUp() override {
    // The sequencers must exist before they can be started. After this set-up all three run, break
    // mode is on with 5 s, and the record is empty, so each test sees only the calls of its own
    // stop.
    SeqSync::SetUp();
    srv.BreakMode(1, 5);
    ASSERT_EQ(srv.SeqStartSync_(0), 0) << Text();
    calls.all.clear();
  }
};

TEST_F(SeqBreakMode, BreaksWaitsForIdleThenStopsTheGroup) {
  ASSERT_EQ(srv.SeqStopSync_(1, 0), 0) << Text();
  // The partner is disarmed first, then both members get the break. Each is waited for with the
  // configured 5 s and disarmed once its wait is over. Only after both states have been checked
  // does the hard stop follow.
  EXPECT_EQ(calls.all, (Strings{"seq2 Disarm", "seq1 Break 1", "seq2 Break 1", "seq1 Wait 32 5 100", "seq1 Disarm",
                                "seq2 Wait 32 5 100", "seq2 Disarm", "seq1 Status", "seq2 Status", "seq1 Stop 1 1",
                                "seq2 Stop 1 1"}));
  EXPECT_TRUE(srv.Said("zyndcsSRV: wait for idle-state (timeout = 5 s) \n"));
  EXPECT_EQ(calls.Count("seq3 Stop 1 1"), 0);
}

TEST_F(SeqBreakMode, WithoutATimeOutTheStopIsImmediate) {
  srv.BreakMode(1, 0);  // and no sequencer knows its own
  ASSERT_EQ(srv.SeqStopSync_(0, 0), 0) << Text();
  // Sequencer 1 answers 0, which already settles that the set has no time-out, so the other two
  // are not asked. Without a limit for the wait, neither a break nor a wait is issued.
  EXPECT_EQ(calls.all, (Strings{"seq1 BreakTimeout 0", "seq1 Stop 1 1", "seq2 Stop 1 1", "seq3 Stop 1 1"}));
}

TEST_F(SeqBreakMode, AFailedWaitStopsTheWholeSetHard) {
  s2->fail["Wait"] = "time-out";
  EXPECT_EQ(srv.SeqStopSync_(0, 0), -1);
  EXPECT_EQ(Text(), "error waiting for sequencer 2 - time-out");
  // The failed wait ends the orderly stop at sequencer 2. All three are still stopped, including
  // sequencer 3, whose wait was never begun, while the action keeps returning the wait error.
  for (const char* stop : {"seq1 Stop 1 1", "seq2 Stop 1 1", "seq3 Stop 1 1"}) EXPECT_EQ(calls.Count(stop), 1) << stop;
  EXPECT_EQ(calls.Count("seq3 Wait 32 5 100"), 0);
}

TEST_F(SeqBreakMode, ASequencerStillActiveAfterTheBreakIsReportedAndStopped) {
  s3->statusAfterBreak = zyndcsSEQ0::kRunning;
  // Staying active after the break is not a failure of the action: it is printed and logged, and
  // the final stop then ends the sequencer.
  ASSERT_EQ(srv.SeqStopSync_(3, 0), 0) << Text();
  EXPECT_TRUE(srv.Said("zyndcsSRV: sequencer 3 active after break!\n"));
  EXPECT_TRUE(srv.Logged("# Sequencer 3 active after break!"));
  EXPECT_EQ(calls.Of("seq3").back(), "Stop 1 1");
}

TEST_F(SeqBreakMode, StepFailuresCarryTheirTexts) {
  struct Case {
    const char* op;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"Disarm", "cannot disarm sequencer 2 - refused"},
      {"Break", "sequencer 2 break command error - refused"},
      {"Status", "sequencer 2 status check failed - refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // Replacing the map leaves exactly one failing step per row, so every step before it succeeds
    // and the text can come from no other.
    s2->fail = {{c.op, "refused"}};
    // Puts sequencer 1 back to running, whatever the stop of the previous row left behind.
    s1->NewStatus(zyndcsSEQ0::kRunning);
    EXPECT_EQ(srv.SeqStopSync_(1, 1), -1);
    EXPECT_EQ(Text(), c.text);
  }
}

// ---- pause, continue, trigger, break, wait ----

using SeqRunControl = SeqSync;

TEST_F(SeqRunControl, PauseAllTriesEverySequencerAndNamesTheLastFailure) {
  s1->fail["Pause"] = "first";
  s3->fail["Pause"] = "last";
  EXPECT_EQ(srv.SeqPause(0), -1);
  // The loop goes on after a failure and each new one overwrites the text, so "last" replaces
  // "first". Pausing has no group shortcut either: sequencer 2 gets its own call.
  EXPECT_EQ(Text(), "cannot pause sequencer 3 - last");
  EXPECT_EQ(calls.Count("seq2 Pause"), 1);
}

TEST_F(SeqRunControl, ContinueAllRestartsEachPausedGroupOnceAndMarksThePartners) {
  EXPECT_EQ(srv.SeqContinue(0), 0);  // nothing paused: nothing to do
  EXPECT_TRUE(calls.all.empty());

  // Sequencer 2 runs on with its partner 1; sequencer 3, in no group, is
  // continued on its own rather than left paused.
  s3->NewStatus(zyndcsSEQ0::kPaused);
  s1->NewStatus(zyndcsSEQ0::kPaused);
  s2->NewStatus(zyndcsSEQ0::kPaused);
  ASSERT_EQ(srv.SeqContinue(0), 0) << Text();
  EXPECT_EQ(calls.all, (Strings{"seq1 Start", "seq3 Start"}));
  EXPECT_EQ(s2->StatusCode(), zyndcsSEQ0::kRunning);

  // Sequencer 3 has just been continued and is not set back to paused, yet naming it issues
  // another Start. The check for the paused state belongs to the call for all.
  ASSERT_EQ(srv.SeqContinue(3), 0) << Text();
  EXPECT_EQ(calls.all.back(), "seq3 Start");
}

TEST_F(SeqRunControl, ContinueAllLeavesSynchronisedSequencersOfOtherBackPlanesAlone) {
  // Sequencer 3 is synchronised, but alone on its back plane: continuing
  // it does not start the group on back plane 2.
  s3->BpSync(1);
  s3->NewStatus(zyndcsSEQ0::kPaused);
  ASSERT_EQ(srv.SeqContinue(0), 0) << Text();
  EXPECT_EQ(calls.all, (Strings{"seq3 Start"}));
  EXPECT_EQ(s1->StatusCode(), zyndcsSEQ0::kIdle);
  EXPECT_EQ(s2->StatusCode(), zyndcsSEQ0::kIdle);
  // The state of the group must still read idle: marking its members as running without a Start
  // would make later questions wrong.
  EXPECT_EQ(srv.SeqIdle(1), 1);
}

// StoreState notes which sequencers run and RestoreState restarts those found stopped. A command
// that addresses a sequencer in between must drop its note, or the restore would undo what the
// user asked for.
TEST_F(SeqRunControl, PauseBreakWaitAndContinueForgetOnlyTheirSequencersRunState) {
  const std::vector<std::pair<const char*, std::function<int()>>> actions = {
      {"pause", [&] { return srv.SeqPause(3); }},
      {"break", [&] { return srv.SeqBreak(3); }},
      {"wait", [&] { return srv.SeqWait(3, 16, 1, 100); }},
      {"continue", [&] { return srv.SeqContinue(3); }},
  };
  srv.State(ZYNDCS_STATE_ONLINE, 0);
  for (const auto& [name, action] : actions) {
    SCOPED_TRACE(name);
    // Everything runs before the command...
    for (Seq* s : {s1, s2, s3}) s->NewStatus(zyndcsSEQ0::kRunning);
    srv.StoreState();
    ASSERT_EQ(action(), 0) << Text();
    // ... and is found stopped after it: only the others are restarted.
    for (Seq* s : {s1, s2, s3}) s->NewStatus(zyndcsSEQ0::kIdle);
    // Drops the calls of the action itself, so that the counts below cover the restore alone.
    calls.all.clear();
    ASSERT_EQ(srv.RestoreState(), 0) << Text();
    EXPECT_EQ(calls.Count("seq1 Start"), 1);
    EXPECT_EQ(calls.Count("seq2 Start"), 0);  // started with sequencer 1
    EXPECT_EQ(calls.Count("seq3 Start"), 0);
  }
}

TEST_F(SeqRunControl, TriggerReachesAWaitingGroupOnce) {
  s1->NewStatus(zyndcsSEQ0::kWaiting);
  s2->NewStatus(zyndcsSEQ0::kWaiting);
  ASSERT_EQ(srv.SeqTrigger(0), 0) << Text();
  // Sequencer 2 waits together with its partner, so it is marked as running without a trigger of
  // its own. Sequencer 3 is not waiting and is triggered all the same.
  EXPECT_EQ(calls.all, (Strings{"seq1 Trigger 1", "seq3 Trigger 1"}));
  EXPECT_EQ(s2->StatusCode(), zyndcsSEQ0::kRunning);

  // A partner that is not waiting gets its own trigger.
  calls.all.clear();
  s1->NewStatus(zyndcsSEQ0::kWaiting);
  s2->NewStatus(zyndcsSEQ0::kPaused);
  ASSERT_EQ(srv.SeqTrigger(0), 0) << Text();
  EXPECT_EQ(calls.all, (Strings{"seq1 Trigger 1", "seq2 Trigger 1", "seq3 Trigger 1"}));

  s3->fail["Trigger"] = "not running";
  EXPECT_EQ(srv.SeqTrigger(3), -1);
  EXPECT_EQ(Text(), "error triggering sequencer 3 - not running");
}

TEST_F(SeqRunControl, BreakAndWaitAddressTheSequencerModules) {
  ASSERT_EQ(srv.SeqWait(2, 16, 10, 100), 0) << Text();
  // A wait for one number concerns that module only; its partner on the back plane is not waited
  // for.
  EXPECT_EQ(calls.all, (Strings{"seq2 Wait 16 10 100"}));
  calls.all.clear();
  s2->fail["Break"] = "offline";
  EXPECT_EQ(srv.SeqBreak(0), -1);
  EXPECT_EQ(Text(), "sequencer module 2 - offline");
  // A break for all ends at the first failure, so sequencer 3 gets none. Pausing all, in contrast,
  // goes through to the end.
  EXPECT_EQ(calls.all, (Strings{"seq1 Break 1", "seq2 Break 1"}));
  EXPECT_EQ(srv.SeqBreak(4), -1);
  EXPECT_EQ(Text(), "sequencer module index out of range [0,3]");
}

// ---- dwell times, clock patterns, programs, windows ----

using SeqFiles = SeqSync;

TEST_F(SeqFiles, DwellTimesStopARunningSequencerThatAsksForIt) {
  // The flag takes effect only together with a running sequencer; either alone causes no stop.
  s3->StopBeforeTiming(1);
  ASSERT_EQ(srv.SeqDwellTime_(3, 2, 1), 0) << Text();
  EXPECT_EQ(calls.all, (Strings{"seq3 DwellTime 2 1"}));  // idle: no stop

  s3->NewStatus(zyndcsSEQ0::kRunning);
  calls.all.clear();
  ASSERT_EQ(srv.SeqDwellTime_(3, 4, 0), 0) << Text();
  EXPECT_EQ(calls.all, (Strings{"seq3 Stop 1 1", "seq3 DwellTime 4 0"}));

  // Without the flag a running sequencer keeps running.
  s1->NewStatus(zyndcsSEQ0::kRunning);
  calls.all.clear();
  s1->fail["DwellTime"] = "out of range";
  // The stop is left out because sequencer 1 does not ask for it, so the refused dwell time is the
  // only call and the sequencer runs on.
  EXPECT_EQ(srv.SeqDwellTime_(1, 0, 0), -1);
  EXPECT_EQ(Text(), "sequencer module 1 - out of range");
  EXPECT_EQ(calls.all, (Strings{"seq1 DwellTime 0 0"}));
}

TEST_F(SeqFiles, ClockPatternFilesLoadWhenConnectedAndAreKeptOtherwise) {
  // Offline the file is not read: only its name is stored for sequencer 3, and the action for all
  // still succeeds.
  own->connected = 0;
  ASSERT_EQ(srv.SeqClkFile_(0, "/cfg/pattern.clk"), 0) << Text();
  EXPECT_EQ(calls.Count("seq1 LoadClkFile /cfg/pattern.clk"), 1);
  EXPECT_EQ(calls.Count("seq2 LoadClkFile /cfg/pattern.clk"), 1);
  EXPECT_TRUE(calls.Of("seq3").empty());
  EXPECT_EQ(s3->ClkFileName(), "/cfg/pattern.clk");

  // These three spellings and the empty name clear the stored name instead of being taken as a
  // file.
  for (const char* none : {"none", "None", "NONE", ""}) {
    SCOPED_TRACE(none);
    ASSERT_EQ(srv.SeqClkFile_(3, none), 0) << Text();
    EXPECT_EQ(s3->ClkFileName(), "");
  }

  // 256 characters are already too many. The refusal has its own text without the module number,
  // unlike a failed load.
  EXPECT_EQ(srv.SeqClkFile_(1, std::string(256, 'a').c_str()), -1);
  EXPECT_EQ(Text(), "clock-filename is too long");

  s1->fail["LoadClkFile"] = "syntax error";
  EXPECT_EQ(srv.SeqClkFile_(1, "/x.clk"), -1);
  EXPECT_EQ(Text(), "sequencer module 1 - syntax error");
}

TEST_F(SeqFiles, ProgramFilesNameTheModuleOnFailure) {
  EXPECT_EQ(srv.SeqPrgFile_(nullptr, "a.seq"), -1);
  EXPECT_EQ(Text(), "invalid sequencer module");

  ASSERT_EQ(srv.SeqPrgFile_(s2, "/p/readout.seq"), 0) << Text();
  EXPECT_EQ(s2->PrgFileName(), "/p/readout.seq");
  // A null name is handed on as null, which asks the module for its current program. The stored
  // name stays as it was.
  ASSERT_EQ(srv.SeqPrgFile_(s2, nullptr), 0) << Text();  // the same program again
  EXPECT_EQ(calls.Of("seq2"), (Strings{"LoadPrgFile /p/readout.seq", "LoadPrgFile (null)"}));
  EXPECT_EQ(s2->PrgFileName(), "/p/readout.seq");

  s2->fail["LoadPrgFile"] = "line 3: unknown pattern";
  EXPECT_EQ(srv.SeqPrgFile_(s2, nullptr), -1);
  EXPECT_EQ(Text(), "sequencer module 2 - line 3: unknown pattern");
}

// The keywords a program sets for other devices are applied with every
// load and stay with the program: the transaction takes out the keywords it
// applies, so it must never be handed the program's own list.
TEST_F(SeqFiles, TheProgramsDeviceKeywordsSurviveTheirApplication) {
  s2->programKeywords.Add("DET.WIN.NX", "64");
  ASSERT_EQ(srv.SeqPrgFile_(s2, "/p/readout.seq"), 0) << Text();
  // The look-up gives null for a keyword that is gone, so this must end the test before the next
  // line follows the pointer.
  ASSERT_NE(s2->DevParams().Get("DET.WIN.NX"), nullptr);
  EXPECT_EQ(s2->DevParams().Get("DET.WIN.NX")->Get(), "64");
}

TEST_F(SeqFiles, TheProgramSettingStopsLoadsOrKeepsTheNameAndClears) {
  own->connected = 0;
  s1->NewStatus(zyndcsSEQ0::kRunning);  // runs with its partner
  s3->NewStatus(zyndcsSEQ0::kRunning);
  // Sequencer 3 runs as well, but with this setting off and its interface disconnected it gets
  // neither a stop nor a load.
  s3->AutoStop(0);
  ASSERT_EQ(srv.SeqPrgFileKey_(0, "/p/readout.seq"), 0) << Text();
  // Both stops come before the first load, so no member of the group still runs while another gets
  // its new program. Sequencer 2 was never marked as running here and is stopped as a partner.
  EXPECT_EQ(calls.all, (Strings{"seq1 Stop 1 1", "seq2 Stop 1 1", "seq1 LoadPrgFile /p/readout.seq",
                                "seq2 LoadPrgFile /p/readout.seq"}));
  EXPECT_EQ(s3->PrgFileName(), "/p/readout.seq");  // offline: kept for going online
  // The new file name counts as a parameter change of the server.
  EXPECT_EQ(srv.ParamsChanged(), 1);

  for (const char* none : {"NONE", "none", "None"}) {
    SCOPED_TRACE(none);
    calls.all.clear();
    // Gives each spelling a stored name to clear; after the first pass it would already be empty.
    s2->PrgFileName("/p/readout.seq");
    ASSERT_EQ(srv.SeqPrgFileKey_(2, none), 0) << Text();
    EXPECT_EQ(s2->PrgFileName(), "");
    EXPECT_TRUE(calls.all.empty());  // idle: nothing stopped, nothing loaded
  }

  s1->fail["LoadPrgFile"] = "line 2: unknown pattern";
  EXPECT_EQ(srv.SeqPrgFileKey_(1, "/p/bad.seq"), -1);
  EXPECT_EQ(Text(), "sequencer module 1 - line 2: unknown pattern");
  EXPECT_EQ(srv.SeqPrgFileKey_(4, "/p/x.seq"), -1);
  EXPECT_EQ(Text(), "sequencer module index out of range [0,3]");
}

TEST_F(SeqFiles, WindowsTakeTheCurrentValuesForWhatIsNotGiven) {
  zyndcs_win_t now;
  now.strx = 5;
  now.stry = 7;
  now.nx = 100;
  now.ny = 200;
  now.rot = 1;
  s2->Win(now);

  zyndcs_win_t req;
  req.nx = 100;
  // The flag, not the value, tells that a size was given. The fields without a flag are filled
  // from the current window, so this request equals 5, 7, 100, 200 and no call is made.
  req.nxGiven = 1;
  ASSERT_EQ(srv.SeqWin_(1, req), 0) << Text();
  EXPECT_TRUE(calls.all.empty());  // nothing changes

  req.nx = 64;
  ASSERT_EQ(srv.SeqWin_(1, req), 0) << Text();
  // Only the 64 comes from the request; 5, 7, 200 and the rotation 1 are the current values.
  // SeqWin_ counts from 0, so index 1 is sequencer 2.
  EXPECT_EQ(calls.all, (Strings{"seq2 Window 5 7 64 200 1"}));

  req.strx = 1;  // given as 1: not the current 5
  req.strxGiven = 1;
  s2->fail["Window"] = "too large";
  EXPECT_EQ(srv.SeqWin_(1, req), -1);
  EXPECT_EQ(Text(), "error setting sequencer 2 window - too large");
}

}  // namespace

// ---- going online on the simulated front end ----

namespace {

struct OnlineCase {
  const char* name;
  // Passed to Start as lines of configuration text, each ending with a newline.
  const char* cfg;  // the switches added to the system configuration
  bool outputsOn;   // the clock/bias board's outputs after "online"
  bool running;     // the sequencer after "online"
};

// GoogleTest finds this overload by the argument type and prints the name of a case instead of its
// raw bytes.
void PrintTo(const OnlineCase& c, std::ostream* os) { *os << c.name; }

class SeqOnline : public srvact::SimSystem, public testing::WithParamInterface<OnlineCase> {};

TEST_P(SeqOnline, GoingOnlineReloadsTheProgramAndFollowsAutoEnableAndAutoStart) {
  Start(GetParam().cfg);
  const zyndcs_test::CmdResult online = zyndcs_test::RunLine(srv, "online");
  ASSERT_EQ(online.result, 0) << online.reply;
  EXPECT_EQ(srv.State(), ZYNDCS_STATE_ONLINE);
  // The program is read back from the simulated board, so this shows that going online really
  // wrote it and did not merely keep its name.
  EXPECT_EQ(ProgramRam(2), (std::vector<int>{kExec1x3, kExit}));
  EXPECT_EQ(srv.SeqFn(0)->PrgFileName(), program);
  EXPECT_EQ(OutputsOn(), GetParam().outputsOn);
  // The outputs are checked twice, on the board and as the server's module sees them, so that the
  // two cannot drift apart unnoticed.
  EXPECT_EQ(srv.CldcFn(0)->OutputEnabled(), GetParam().outputsOn ? 1 : 0);
  EXPECT_EQ(SeqActive(), GetParam().running);
  EXPECT_EQ(srv.SeqIdle(0), GetParam().running ? 0 : 1);
}

// The function at the end turns each case name into part of the test name, so the names must be
// unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Switches, SeqOnline,
                         testing::Values(OnlineCase{"auto", "DET.CLDC1.AUTOENA T\nDET.CON.AUTOSTRT T\n", true, true},
                                         OnlineCase{"manual", "DET.CLDC1.AUTOENA F\nDET.CON.AUTOSTRT F\n", false,
                                                    false}),
                         [](const testing::TestParamInfo<OnlineCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using SeqOnSim = srvact::SimSystem;

TEST_F(SeqOnSim, StartStopAndProgramLoadsReachTheBoard) {
  // Automatic start is off so that the sequencer is still stopped after going online and its later
  // activity can only come from SeqStart.
  Start("DET.CLDC1.AUTOENA T\nDET.CON.AUTOSTRT F\n");
  ASSERT_EQ(zyndcs_test::RunLine(srv, "online").result, 0) << srv.ErrMsg();
  ASSERT_FALSE(SeqActive());

  ASSERT_EQ(srv.SeqStart(0, nullptr, 0.0), 0) << srv.ErrMsg();
  EXPECT_TRUE(SeqActive());
  EXPECT_EQ(srv.SeqIdle(1), 0);
  ASSERT_EQ(srv.SeqStop(1), 0) << srv.ErrMsg();
  EXPECT_FALSE(SeqActive());
  EXPECT_EQ(srv.SeqIdle(0), 1);

  // A program that cannot be read leaves the loaded one in place.
  const std::string missing = (dir.Path() / "missing.bseq").string();
  EXPECT_EQ(srv.SeqPrgFile_(srv.SeqFn(0), missing.c_str()), -1);
  // Searching backwards from position 0 matches only at the very beginning, so this tests for a
  // prefix; the rest of the text is left open.
  EXPECT_EQ(std::string(srv.ErrMsg()).rfind("sequencer module 1 - ", 0), 0u) << srv.ErrMsg();
  // The failed load must not have written anything: the program RAM still holds the two words from
  // going online.
  EXPECT_EQ(ProgramRam(2), (std::vector<int>{kExec1x3, kExit}));
}

}  // namespace

namespace {

using SeqOnSimFailure = srvact::SimSystem;

TEST_F(SeqOnSimFailure, AProgramThatCannotBeLoadedFailsGoingOnline) {
  Start();
  // The name is accepted without looking for the file, so the mistake surfaces only when going
  // online loads it.
  ASSERT_EQ(srv.SeqPrgFileKey_(1, "missing.bseq"), 0) << srv.ErrMsg();  // offline: only the name
  const zyndcs_test::CmdResult online = zyndcs_test::RunLine(srv, "online");
  EXPECT_NE(online.result, 0);
  // The reply has to name both the module and the file, because the user gave the name in an
  // earlier command.
  EXPECT_NE(online.reply.find("sequencer module 1 - "), std::string::npos) << online.reply;
  EXPECT_NE(online.reply.find("missing.bseq"), std::string::npos) << online.reply;
}

}  // namespace
