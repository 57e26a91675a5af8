// The sequencer module's status: decoding the status word, the register
// conditions of events, waiting for events with their time-outs (in
// virtual time), breaks, stops and the trigger counters.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

// Each test sets a status code with NewStatus, lets the fake interface answer with chosen status
// words, and checks the code, the log and the words written to the control register.
class SeqStat : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    Board(seqkit::kBoardSim);
    seq.PrgFileName("prog.seq");  // a loaded program: codes other than idle stick
  }
  // Virtual time since the start of the test, which moves when the code under test pauses. It adds
  // up over several calls within one test.
  double Seconds() { return clock->ElapsedMicroseconds() / 1e6; }
};

// ---- decoding the status word ----

TEST_F(SeqStat, StatusWordsMoveTheStatusCode) {
  struct Case {
    const char* what;
    int before;
    std::deque<int> words;  // what the board answers, read after read
    int after;
    int reg;
    const char* line;  // expected log line, or null
  };
  // Bit 0x4 gives code 1 (waiting) and wins over bit 0x2, code 2 (running), so 0x6 stays 1.
  // Leaving idle, or falling from running to idle, needs a second read that agrees: 0x2 then 0x0
  // is dropped as a glitch, and 0x40 then 0x2 stays running with a log line. Moving from running
  // to waiting takes one read. A paused program keeps its code on 0x0, while a failure code falls
  // to idle.
  const std::vector<Case> cases = {
      {"started elsewhere", 0, {0x2, 0x2}, 2, 0x2,
       "zyndcsSEQ1: sequencer switched to active state (0x00000002)\n"},
      {"glitch", 0, {0x2, 0x0}, 0, 0x0, nullptr},
      {"waiting from idle", 0, {0x4, 0x4}, 1, 0x4, "zyndcsSEQ1: sequencer switched to active state (0x00000004)\n"},
      {"waiting", 2, {0x4}, 1, 0x4, nullptr},
      {"running", 1, {0x6}, 1, 0x6, nullptr},
      {"ended", 2, {0x40, 0x40}, 0, 0x40, "zyndcsSEQ1: sequencer switched to idle state (0x00000040)\n"},
      {"unexpected", 2, {0x40, 0x2}, 2, 0x2, "zyndcsSEQ1: unexpected status (0x00000040)\n"},
      {"paused keeps", 4, {0x0}, 4, 0x0, nullptr},
      {"failure to idle", 0x10000000, {0x0}, 0, 0x0, nullptr},
  };
  for (const Case& c : cases) {
    seq.NewStatus(c.before);
    seq.lines.clear();
    ifc.statusSeq = c.words;
    int reg = -1;
    EXPECT_EQ(seq.Status(&reg), 0) << c.what;
    EXPECT_EQ(seq.StatusCode(), c.after) << c.what;
    EXPECT_EQ(reg, c.reg) << c.what;
    // A word left in the queue would mean that the confirming second read was not made.
    EXPECT_TRUE(ifc.statusSeq.empty()) << c.what << ": reads";
    if (c.line != nullptr) {
      EXPECT_TRUE(seq.Logged(c.line)) << c.what;
    }
  }
}

TEST_F(SeqStat, WithoutAProgramTheSequencerStaysIdle) {
  // With no program loaded neither an active status word nor a direct NewStatus may move the
  // sequencer out of idle.
  seq.PrgFileName("");
  ifc.status = 0x2;
  EXPECT_EQ(seq.Status(nullptr), 0);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
  seq.NewStatus(zyndcsSEQ0::kRunning);
  EXPECT_STREQ(seq.StatusString(), "idle");
}

TEST_F(SeqStat, AtLogLevelZeroSurprisesStillReachTheLog) {
  seq.LogLevel(0);
  ifc.status = 0x2;
  EXPECT_EQ(seq.Status(nullptr), 0);
  // At this level the message has another form than the "zyndcsSEQ1:" lines expected elsewhere.
  EXPECT_TRUE(seq.Logged("# Sequencer 1 switched to active state (0x00000002)")) << seq.lines.size();
}

TEST_F(SeqStat, StatusWithoutConnectionReadsNothing) {
  ifc.Close();
  // The log is emptied after closing, so any access found in it comes from Status. The register
  // output must still be written, as 0 and not the -1 put in before.
  ifc.Clear();
  int reg = -1;
  EXPECT_EQ(seq.Status(&reg), 0);
  EXPECT_EQ(reg, 0);
  EXPECT_TRUE(ifc.log.empty());
}

TEST_F(SeqStat, EventConditionsHoldInTheirStates) {
  struct Case {
    int state;
    int mask;
    int value;
    int flags;
    std::vector<int> holdsFor;  // status words among 0, 2, 4, 6
  };
  // State 2 masks both bits and wants 0x2 alone, so the word 6 fails, while state 1 looks at bit
  // 0x4 only and holds for 4 and 6. State 0 keeps bits 0x6 clear in its value, so only word 0
  // holds.
  const std::vector<Case> cases = {
      {0, 0x6, static_cast<int>(0xfffffff9u), 1, {0}},
      {1, 0x4, 0x4, 1, {4, 6}},
      {2, 0x6, 0x2, 1, {2}},
      {7, 0x6, 0x4, 0, {0, 4, 6}},
  };
  for (const Case& c : cases) {
    const zynb_evt_cond_t cond = seq.Event(c.state);
    EXPECT_EQ(cond.addr, 0x6000);
    EXPECT_EQ(cond.hops, 1);
    EXPECT_EQ(cond.mask, c.mask) << c.state;
    EXPECT_EQ(cond.value, c.value) << c.state;
    EXPECT_EQ(cond.flags, c.flags) << c.state;
    std::vector<int> holds;
    for (int word : {0, 2, 4, 6}) {
      // The interface's evaluation of a condition.
      const bool equal = (word & cond.mask) == (cond.value & cond.mask);
      // Flags of zero in the low 16 bits turn the test into "not equal to the complement". For
      // state 7, ~0x4 & 0x6 = 0x2, so the condition holds for every word but 2, that is, whenever
      // the program is not simply running.
      const bool held = (cond.flags & 0xFFFF) != 0 ? equal : (word & cond.mask) != (~cond.value & cond.mask);
      if (held) holds.push_back(word);
    }
    EXPECT_EQ(holds, c.holdsFor) << c.state;
  }
}

// ---- triggers ----

TEST_F(SeqStat, TriggerIsRefusedUnlessTheProgramRuns) {
  struct Case {
    int status;
    const char* text;
  };
  for (const Case& c : {Case{0, "sequencer is not running"}, Case{0x10000000, "sequencer is in failure state"},
                        Case{4, "sequencer is paused"}}) {
    seq.NewStatus(c.status);
    ifc.Clear();
    EXPECT_NE(seq.Trigger(1), 0);
    EXPECT_STREQ(seq.ErrMsg(), c.text);
    // The refusal must come before the hardware is touched, so no word may reach the control
    // register.
    EXPECT_TRUE(ifc.WordsTo(zyndcsSEQ::kRegCtrl).empty());
  }
  EXPECT_EQ(seq.NumTrigger() + seq.BlindTrigger() + seq.LostTrigger(), 0u);
}

TEST_F(SeqStat, TriggerCountersTellBlindAndLostTriggers) {
  ASSERT_EQ(seq.Start(), 0);
  seq.NewStatus(zyndcsSEQ0::kWaiting);
  EXPECT_EQ(seq.Trigger(1), 0);  // a proper one
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kRunning);
  // A trigger sent while the code says running counts as blind. The status word then decides: 0x4
  // means that the board could take it, 0x2 means that it is lost as well. All three calls succeed
  // and are numbered, giving 3 triggers, 2 blind and 1 lost.
  ifc.statusSeq = {0x4};  // running, but the board was waiting after all
  EXPECT_EQ(seq.Trigger(1), 0);
  ifc.statusSeq = {0x2};  // running and still running: lost
  EXPECT_EQ(seq.Trigger(1), 0);
  EXPECT_EQ(seq.NumTrigger(), 3u);
  EXPECT_EQ(seq.BlindTrigger(), 2u);
  EXPECT_EQ(seq.LostTrigger(), 1u);
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: trigger 3\n"));

  // A new start clears them.
  ASSERT_EQ(seq.Start(), 0);
  EXPECT_EQ(seq.NumTrigger() + seq.BlindTrigger() + seq.LostTrigger(), 0u);
}

// ---- waiting ----

TEST_F(SeqStat, WaitWithoutConnectionOrProgram) {
  // An idle sequencer has already reached its end, so this succeeds at once, whereas a trigger can
  // no longer come and fails.
  EXPECT_EQ(seq.Wait(zyndcsSEQ0::kEvtEnd, 10, 100), 0);  // idle
  EXPECT_NE(seq.Wait(zyndcsSEQ0::kEvtTrigger, 10, 100), 0);
  EXPECT_STREQ(seq.ErrMsg(), "sequencer is not running");

  ifc.Close();
  EXPECT_EQ(seq.Wait(zyndcsSEQ0::kEvtBreak, 10, 100), 0);
  EXPECT_NE(seq.Wait(zyndcsSEQ0::kEvtTrigger, 10, 100), 0);
  EXPECT_STREQ(seq.ErrMsg(), "unable to retrieve sequencer status - system is not online");
  // Offline with the code still at running, the end cannot be confirmed, so the wait fails instead
  // of reporting success.
  seq.NewStatus(zyndcsSEQ0::kRunning);
  EXPECT_NE(seq.Wait(zyndcsSEQ0::kEvtEnd, 10, 100), 0);
}

// A timeout of 0 makes a single test without a pause: the clock must still read 0 after a met and
// an unmet condition.
TEST_F(SeqStat, WaitWithZeroTimeoutOnlyTests) {
  seq.NewStatus(zyndcsSEQ0::kWaiting);
  ifc.status = 0x4;
  EXPECT_EQ(seq.Wait(zyndcsSEQ0::kEvtTrigger, 0, 100), 0);
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: received event\n"));
  ifc.status = 0x2;
  EXPECT_NE(seq.Wait(zyndcsSEQ0::kEvtTrigger, 0, 100), 0);
  EXPECT_STREQ(seq.ErrMsg(), "wait condition not yet met");
  EXPECT_EQ(Seconds(), 0.0);
}

TEST_F(SeqStat, WaitForTheEndTriggersAWaitingProgramUntilItEnds) {
  seq.NewStatus(zyndcsSEQ0::kWaiting);
  // The program asks for a trigger, gets one, asks again and then ends. The last two zeros are the
  // end and the read that confirms it. Two 0x80 trigger words are written, and 0.3 s is three
  // pauses of 100 ms.
  ifc.statusSeq = {0x4, 0x4, 0x4, 0x0, 0x0};
  ifc.Clear();
  EXPECT_EQ(seq.Wait(zyndcsSEQ0::kEvtEnd, 10, 100), 0) << seq.ErrMsg();
  EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegCtrl), (std::vector<int>{0x80, 0x80}));
  EXPECT_EQ(seq.NumTrigger(), 2u);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
  EXPECT_NEAR(Seconds(), 0.3, 1e-6);
}

TEST_F(SeqStat, WaitTimesOutWithTheElapsedTime) {
  seq.NewStatus(zyndcsSEQ0::kRunning);
  ifc.status = 0x2;
  EXPECT_NE(seq.Wait(zyndcsSEQ0::kEvtEnd, 1, 300), 0);
  // The timeout is in seconds and the period in milliseconds. The time is checked between pauses:
  // 0.3, 0.6 and 0.9 s are below 1 s, so the wait gives up at 1.2 s and reports the time that
  // really passed.
  EXPECT_STREQ(seq.ErrMsg(), "timeout after 1.2 seconds");
}

TEST_F(SeqStat, WaitWithNegativeTimeoutNeverTimesOut) {
  seq.NewStatus(zyndcsSEQ0::kRunning);
  // 500 running words at one pause of 1000 ms each take at least 500 virtual seconds before the
  // two zeros end the wait.
  ifc.statusSeq = std::deque<int>(500, 0x2);
  ifc.statusSeq.push_back(0x0);
  ifc.statusSeq.push_back(0x0);
  EXPECT_EQ(seq.Wait(zyndcsSEQ0::kEvtEnd, -1, 1000), 0) << seq.ErrMsg();
  EXPECT_GE(Seconds(), 500.0);
}

TEST_F(SeqStat, WaitWithNegativePeriodPollsWithoutPausing) {
  seq.NewStatus(zyndcsSEQ0::kRunning);
  ifc.statusSeq = {0x2, 0x2, 0x2, 0x0, 0x0};
  EXPECT_EQ(seq.Wait(zyndcsSEQ0::kEvtEnd, 5, -1), 0);
  // The status is read again and again with no sleep, so virtual time stands still; the wait ends
  // because the queued words reach the end.
  EXPECT_EQ(Seconds(), 0.0);
}

TEST_F(SeqStat, WaitForATriggerFailsWhenTheProgramEnds) {
  seq.NewStatus(zyndcsSEQ0::kRunning);
  // The confirmed idle state means that the awaited trigger can no longer come, so the wait fails
  // before its 5 s are over.
  ifc.statusSeq = {0x2, 0x0, 0x0};
  EXPECT_NE(seq.Wait(zyndcsSEQ0::kEvtTrigger, 5, 100), 0);
  EXPECT_STREQ(seq.ErrMsg(), "sequencer code interpreter is not running");
}

TEST_F(SeqStat, WaitForABreakOnASimulatedBoardStopsAtOnce) {
  seq.NewStatus(zyndcsSEQ0::kRunning);
  ifc.Clear();
  EXPECT_EQ(seq.Wait(zyndcsSEQ0::kEvtBreak, 5, 100), 0);
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: received event (sim)\n"));
  // No status words are queued: the simulated board gets the stop word 0x8000 first, and the event
  // counts as received.
  EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegCtrl).front(), 0x8000);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
}

TEST_F(SeqStat, WaitForABreakOnHardwareBreaksARunningProgram) {
  UseLinkDevice();
  seq.NewStatus(zyndcsSEQ0::kRunning);
  // Running at the first reads; the break ends it.
  ifc.statusSeq = {0x2, 0x2, 0x2, 0x0, 0x0};
  EXPECT_EQ(seq.Wait(zyndcsSEQ0::kEvtBreak, 5, 100), 0) << seq.ErrMsg();
  const std::vector<int> words = ifc.WordsTo(zyndcsSEQ::kRegCtrl);
  ASSERT_FALSE(words.empty());
  // 0x000A is the 0x0002 that a break on an idle sequencer writes alone, plus 0x0008 for the break
  // itself.
  EXPECT_EQ(words.front(), 0x000A);  // break with run control off
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
}

// ---- break and stop ----

TEST_F(SeqStat, BreakOnAnIdleOrDisconnectedSequencer) {
  ifc.Clear();
  EXPECT_EQ(seq.Break(1), 0);  // idle: only disarmed
  EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegCtrl), std::vector<int>{0x0002});

  ifc.Close();
  seq.NewStatus(zyndcsSEQ0::kRunning);
  // Without a connection the break still succeeds and sets the code from running to idle.
  EXPECT_EQ(seq.Break(1), 0);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
}

TEST_F(SeqStat, StopWaitsAndClearsTheSyncBit) {
  seq.NewStatus(zyndcsSEQ0::kRunning);
  seq.Sync(3);
  seq.RunCtrl(0);
  ifc.Clear();
  EXPECT_EQ(seq.Stop(1, 0), 0);
  // The order matters: first the reset word 0x8000, then the flag word with the sync bit already
  // cleared. Sync goes from 3 to 2, so only its lowest bit is dropped.
  EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegCtrl), (std::vector<int>{0x8000, 0x0002}));
  EXPECT_EQ(seq.Sync(), 2);
  // 5 ms before the flag word, then the post-stop wait.
  EXPECT_NEAR(Seconds(), 0.010, 1e-6);

  // Idle and not forced: nothing at all.
  ifc.Clear();
  EXPECT_EQ(seq.Stop(1, 0), 0);
  EXPECT_TRUE(ifc.log.empty());
  // Forced: always a reset.
  seq.PostStopWait(50);
  EXPECT_EQ(seq.Stop(1, 1), 0);
  EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegCtrl).front(), 0x8000);
  // The clock goes on from the first stop's 10 ms; the refused stop added nothing, and the forced
  // one adds 5 ms plus the new 50 ms wait.
  EXPECT_NEAR(Seconds(), 0.010 + 0.055, 1e-6);
}

}  // namespace
