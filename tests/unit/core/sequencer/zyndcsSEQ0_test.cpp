// The sequencer interface without hardware: status codes and texts, the
// running and failure states, how the operations move the status, the
// register condition of Event, the window and its reload mark, the kept file
// names and the settings that the base bodies store.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcs_win_t.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"

namespace {

// A sequencer interface on its own, with its log lines collected.
class LoggedSeq : public zyndcsSEQ0 {
 public:
  LoggedSeq(zynbIFC* ifc, const zynb_route_t& route) : zyndcsSEQ0(ifc, route) {}
  std::vector<std::string> logLines;

 protected:
  // The level is ignored, so whether a line arrives here depends on the base class alone. That
  // lets the tests read the effect of LogLevel straight from logLines.
  void LogCB(const std::string& text, int /*level*/) override { logLines.push_back(text); }
};

// googletest builds a new fixture object for each test, so status, marks, window and collected log
// lines never carry over from one test to the next.
class SeqBaseTest : public testing::Test {
 protected:
  void SetUp() override {
    // At level 0 neither Selftest nor Window delivers a line, so tests that compare log texts
    // depend on this call.
    seq_.LogLevel(1);
    seq_.Instance(2);  // logged as sequencer 3
  }

  // Must stay declared before seq_, which takes its address: members are constructed in
  // declaration order and destroyed in reverse, so the interface outlives the sequencer.
  zynbIFC ifc_;
  // The route length 3 comes back as Route().n and as the hops of the conditions that Event
  // returns.
  LoggedSeq seq_{&ifc_, zynb_route_t(3)};
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Whether a register word meets an equality condition (flags 1), the way the
// interface evaluates it.
bool Holds(const zynb_evt_cond_t& cond, unsigned word) {
  // The work is done on unsigned words because the mask 0x80000000 is negative as an int. The
  // expected value is masked as well as the word: 0x7fffffff & 0x80000000 is 0, so that condition
  // holds for words with bit 31 clear. Comparing with the unmasked value could never succeed.
  const unsigned mask = static_cast<unsigned>(cond.mask);
  return (word & mask) == (static_cast<unsigned>(cond.value) & mask);
}

// ---- the window record ----

TEST(SeqWindowRecord, FreshRecordIsTheSetupStartingPoint) {
  const zyndcs_win_t w;
  // Twelve int fields of 4 bytes each and no padding. A field added to or removed from the record
  // shows up here first.
  EXPECT_EQ(sizeof(zyndcs_win_t), 48u);
  EXPECT_EQ(w.strx, 1);
  EXPECT_EQ(w.stry, 1);
  for (int v : {w.nx, w.ny, w.refNx, w.refNy, w.rot, w.strxGiven, w.stryGiven, w.nxGiven, w.nyGiven, w.rotGiven})
    EXPECT_EQ(v, 0);
}

TEST(SeqWindowRecord, SameAreaComparesTheFiveWindowFieldsOnly) {
  // Positional order: strx, stry, nx, ny, refNx, refNy, rot, then the five given-flags. Here the
  // area is 100 x 200 at (5,7), the reference size 2048 x 2048 and rot 1; the cases below change
  // away from these numbers.
  const zyndcs_win_t base{5, 7, 100, 200, 2048, 2048, 1, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    std::function<void(zyndcs_win_t&)> change;
    bool same;
  };
  const std::vector<Case> cases = {
      {"strx", [](zyndcs_win_t& w) { w.strx = 6; }, false},
      {"stry", [](zyndcs_win_t& w) { w.stry = 8; }, false},
      {"nx", [](zyndcs_win_t& w) { w.nx = 101; }, false},
      {"ny", [](zyndcs_win_t& w) { w.ny = 199; }, false},
      {"rot", [](zyndcs_win_t& w) { w.rot = 0; }, false},
      {"reference size", [](zyndcs_win_t& w) { w.refNx = 1024; w.refNy = 0; }, true},
      {"given-flags", [](zyndcs_win_t& w) { w.strxGiven = w.nyGiven = w.rotGiven = 1; }, true},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so one change cannot hide or add to another. The
    // comparison is made in both directions because SameArea has to be symmetric.
    zyndcs_win_t other = base;
    c.change(other);
    EXPECT_EQ(base.SameArea(other), c.same) << c.what;
    EXPECT_EQ(other.SameArea(base), c.same) << c.what;
  }
}

// ---- defaults ----

TEST_F(SeqBaseTest, NewSequencerHasTheDocumentedDefaults) {
  EXPECT_DOUBLE_EQ(seq_.ClockPeriod(), 1e-8);
  EXPECT_EQ(seq_.RunCtrlFlag(), 1);
  EXPECT_EQ(seq_.CvtExtFlag(), 1);
  EXPECT_EQ(seq_.SyncExtFlag(), 1);
  EXPECT_EQ(seq_.BreakFlag(), 0);
  EXPECT_EQ(seq_.Continuous(), 0);
  EXPECT_EQ(seq_.ReloadMark(), 0);
  EXPECT_EQ(seq_.PrgFileMark(), 0);
  EXPECT_EQ(seq_.BreakTmoRequest(), 0);
  EXPECT_EQ(seq_.TrigCtrl(), 1);
  EXPECT_EQ(seq_.StatusCode(), 0);
  EXPECT_STREQ(seq_.StatusString(), "idle");
  // SameArea skips the reference size, which is why refNx is checked separately on the next line.
  EXPECT_TRUE(seq_.Win().SameArea(zyndcs_win_t{}));
  EXPECT_EQ(seq_.Win().refNx, 0);
  EXPECT_EQ(seq_.ClkFileName(), "");
  EXPECT_EQ(seq_.PrgFileName(), "");
  EXPECT_EQ(seq_.TriggerFlag(), 0);
  EXPECT_EQ(seq_.TriggerModeValue(), 0);
  EXPECT_EQ(seq_.TimeFactorValue(), 1);
  EXPECT_EQ(seq_.TimeAddValue(), 0);
  EXPECT_EQ(seq_.TimeSim(), 1);
  EXPECT_EQ(seq_.PostStopWait(), 5);
  EXPECT_DOUBLE_EQ(seq_.RealDit(), 0.0);
  EXPECT_DOUBLE_EQ(seq_.PulseTime(), 0.0);
  EXPECT_EQ(seq_.TimAuto(), 0);
  EXPECT_EQ(seq_.Sync(), 2);
  EXPECT_EQ(seq_.ConvertFlag(1), 1);
  EXPECT_EQ(seq_.ConvertFlag(2), 1);
  EXPECT_EQ(seq_.AutoStop(), 1);
  EXPECT_EQ(seq_.Optimize(), 0);
  EXPECT_EQ(seq_.Dic(), nullptr);
  EXPECT_EQ(seq_.SetupParams(), nullptr);
  EXPECT_EQ(seq_.ScriptDebug(), nullptr);
  EXPECT_TRUE(seq_.DevParams().Empty());
  EXPECT_TRUE(seq_.PrgParams().Empty());
  EXPECT_EQ(seq_.SoftMon(), 0);
  EXPECT_EQ(seq_.AutoInit(), 0);
  for (int m = 1; m <= 3; ++m) EXPECT_EQ(seq_.MonSel(m), 1) << "monitor " << m;
  EXPECT_EQ(seq_.BpSync(), 0);
  EXPECT_EQ(seq_.StopBeforeTiming(), 0);
  EXPECT_EQ(seq_.SlxActive() + seq_.SlxChanged() + seq_.SlxConfigured(), 0);
  // Run over kNumChannels, not a literal, so channels added later are covered too.
  for (int ch = 0; ch < zyndcsSEQ0::kNumChannels; ++ch) EXPECT_EQ(seq_.Payload(ch), 0);
  // The sequencer keeps the module base it was given.
  EXPECT_EQ(seq_.Dev(), &ifc_);
  EXPECT_EQ(seq_.Route().n, 3);
}

// ---- status codes ----

TEST_F(SeqBaseTest, StatusCodesGiveTheirTextsAndStates) {
  // Codes are matched as whole numbers, not as bit sets: 3 combines the bits of waiting (1) and
  // running (2) and still reads "unknown". RunningState is 0 just for idle and for the exact
  // failure code; unknown codes, even -1, count as running.
  struct Case {
    int code;
    const char* text;
    int running;
    int failure;
  };
  const Case cases[] = {
      {0, "idle", 0, 0},
      {1, "waiting", 1, 0},
      {2, "running", 1, 0},
      {4, "paused", 1, 0},
      {0x10000000, "failure", 0, 1},
      {3, "unknown", 1, 0},
      {8, "unknown", 1, 0},
      {-1, "unknown", 1, 0},
      // The failure bit with another code is neither "failure" nor idle.
      {0x10000002, "unknown", 1, 0},
  };
  for (const Case& c : cases) {
    // One sequencer serves all the cases, since NewStatus replaces the code without regard to the
    // previous one, failure included.
    seq_.NewStatus(c.code);
    EXPECT_EQ(seq_.StatusCode(), c.code) << c.code;
    EXPECT_STREQ(seq_.StatusString(), c.text) << c.code;
    // The static function is asked as well, because it must give the same text for a code as the
    // object does after NewStatus.
    EXPECT_STREQ(zyndcsSEQ0::StatusText(c.code), c.text) << c.code;
    EXPECT_EQ(seq_.RunningState(), c.running) << c.code;
    EXPECT_EQ(seq_.FailureState(), c.failure) << c.code;
  }
}

TEST_F(SeqBaseTest, StatusTextStaysValidAcrossLaterChanges) {
  // The server publishes the text through the pointer it got earlier.
  seq_.NewStatus(zyndcsSEQ0::kRunning);
  // Only the pointer is kept, not a copy. If StatusString returned a buffer that is rewritten at
  // each change, this pointer would read "unknown" at the end, so the texts need storage that
  // outlives status changes.
  const char* earlier = seq_.StatusString();
  seq_.NewStatus(zyndcsSEQ0::kFailure);
  seq_.NewStatus(12345);
  EXPECT_STREQ(earlier, "running");
  EXPECT_STREQ(seq_.StatusString(), "unknown");
}

TEST_F(SeqBaseTest, OperationsMoveTheStatusAsASequencerWould) {
  // The operations are called through a reference to the base class, and each one must return
  // Success. Start, Pause, Stop and Break set a new status; Trigger, Wait, Align and Disarm leave
  // the one they find.
  struct Case {
    const char* what;
    int before;
    std::function<int(zyndcsSEQ0&)> op;
    int after;
  };
  const std::vector<Case> cases = {
      {"Start", zyndcsSEQ0::kIdle, [](zyndcsSEQ0& s) { return s.Start(); }, zyndcsSEQ0::kRunning},
      {"Start after pause", zyndcsSEQ0::kPaused, [](zyndcsSEQ0& s) { return s.Start(); }, zyndcsSEQ0::kRunning},
      {"Pause", zyndcsSEQ0::kRunning, [](zyndcsSEQ0& s) { return s.Pause(); }, zyndcsSEQ0::kPaused},
      {"Stop", zyndcsSEQ0::kPaused, [](zyndcsSEQ0& s) { return s.Stop(1, 1); }, zyndcsSEQ0::kIdle},
      {"Stop without force", zyndcsSEQ0::kWaiting, [](zyndcsSEQ0& s) { return s.Stop(0, 0); }, zyndcsSEQ0::kIdle},
      {"Stop from failure", zyndcsSEQ0::kFailure, [](zyndcsSEQ0& s) { return s.Stop(1, 1); }, zyndcsSEQ0::kIdle},
      {"Break", zyndcsSEQ0::kRunning, [](zyndcsSEQ0& s) { return s.Break(1); }, zyndcsSEQ0::kIdle},
      {"Trigger", zyndcsSEQ0::kWaiting, [](zyndcsSEQ0& s) { return s.Trigger(1); }, zyndcsSEQ0::kWaiting},
      {"Wait", zyndcsSEQ0::kRunning, [](zyndcsSEQ0& s) { return s.Wait(zyndcsSEQ0::kEvtEnd, -1, 100); },
       zyndcsSEQ0::kRunning},
      {"Align", zyndcsSEQ0::kRunning, [](zyndcsSEQ0& s) { return s.Align(); }, zyndcsSEQ0::kRunning},
      {"Disarm", zyndcsSEQ0::kWaiting, [](zyndcsSEQ0& s) { return s.Disarm(); }, zyndcsSEQ0::kWaiting},
  };
  for (const Case& c : cases) {
    // Sets the starting status directly, so the cases do not depend on their order or on what the
    // previous operation left behind.
    seq_.NewStatus(c.before);
    EXPECT_EQ(c.op(seq_), seq_.Success()) << c.what;
    EXPECT_EQ(seq_.StatusCode(), c.after) << c.what;
    EXPECT_STREQ(seq_.StatusString(), zyndcsSEQ0::StatusText(c.after)) << c.what;
  }
}

// An implementation that replaces only Stop: the base Break must reach it.
class StopRecorder : public zyndcsSEQ0 {
 public:
  explicit StopRecorder(zynbIFC* ifc) : zyndcsSEQ0(ifc, zynb_route_t(1)) {}
  // Records its arguments and fails without touching the status. A Break that set idle by itself,
  // or that swallowed the error, would therefore be noticed.
  int Stop(int align, int force) override {
    calls.push_back({align, force});
    SetErr("stop refused");
    return Failure();
  }
  std::vector<std::vector<int>> calls;
};

TEST(SeqBase, BreakStopsThroughTheVirtualStopAndReturnsItsResult) {
  zynbIFC ifc;
  StopRecorder seq(&ifc);
  seq.NewStatus(zyndcsSEQ0::kRunning);
  // The argument of Break is not handed on: Break(0) still arrives as Stop(1, 1), as the recorded
  // call shows, and the failure code and error text of Stop come back to the caller.
  EXPECT_EQ(seq.Break(0), seq.Failure());
  EXPECT_STREQ(seq.ErrMsg(), "stop refused");
  // Fatal on purpose, because the next line indexes calls[0] and would read past the end of an
  // empty vector.
  ASSERT_EQ(seq.calls.size(), 1u);
  EXPECT_EQ(seq.calls[0], (std::vector<int>{1, 1}));
  // The replaced Stop did not change the status, so neither did Break.
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kRunning);
}

TEST_F(SeqBaseTest, TriggerCountersStayZeroWhateverIsTriggered) {
  seq_.Start();
  // i % 2 passes 0, 1, 0, so both argument values are tried while the status is running.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seq_.Trigger(i % 2), seq_.Success());
  seq_.NewStatus(zyndcsSEQ0::kIdle);
  EXPECT_EQ(seq_.Trigger(1), seq_.Success());  // even on an idle sequencer
  EXPECT_EQ(seq_.NumTrigger(), 0u);
  EXPECT_EQ(seq_.BlindTrigger(), 0u);
  EXPECT_EQ(seq_.LostTrigger(), 0u);
}

TEST_F(SeqBaseTest, StatusReadAnswersZeroAndBreakTimeoutIsNone) {
  // Starts non-zero so that the 0 found afterwards proves that Status wrote to it.
  int reg = 0x1234;
  seq_.NewStatus(zyndcsSEQ0::kWaiting);
  EXPECT_EQ(seq_.Status(&reg), seq_.Success());
  EXPECT_EQ(reg, 0);
  // The output pointer is optional: null is accepted and still gives Success. Neither read may
  // disturb the waiting status set above.
  EXPECT_EQ(seq_.Status(nullptr), seq_.Success());
  EXPECT_EQ(seq_.StatusCode(), zyndcsSEQ0::kWaiting);
  EXPECT_EQ(seq_.BreakTimeout(0), 0);
  EXPECT_EQ(seq_.BreakTimeout(1), 0);
}

// ---- register condition ----

TEST_F(SeqBaseTest, EventRunningIsBit31SetAnyOtherStateBit31Clear) {
  // State 2 alone gives a value with bit 31 set. Everything else, including paused (4), failure
  // and codes without a meaning such as 7 or -1, falls to 0x7fffffff, whose bit 31 is clear.
  struct Case {
    int state;
    int value;
  };
  const Case cases[] = {
      {2, static_cast<int>(0x80000000u)},
      {1, 0x7fffffff},
      {0, 0x7fffffff},
      {4, 0x7fffffff},
      {7, 0x7fffffff},
      {0x10000000, 0x7fffffff},
      {-1, 0x7fffffff},
  };
  for (const Case& c : cases) {
    const zynb_evt_cond_t cond = seq_.Event(c.state);
    // The hop count is the length of the fixture's route, not something derived from the state.
    EXPECT_EQ(cond.hops, 3) << c.state;
    EXPECT_EQ(cond.addr, 0x1000) << c.state;
    EXPECT_EQ(cond.mask, static_cast<int>(0x80000000u)) << c.state;
    EXPECT_EQ(cond.value, c.value) << c.state;
    EXPECT_EQ(cond.flags, 1) << c.state;
  }
}

TEST_F(SeqBaseTest, EventRunningAndWaitingDifferOnlyInTheValue) {
  const zynb_evt_cond_t running = seq_.Event(2);
  const zynb_evt_cond_t waiting = seq_.Event(1);
  EXPECT_EQ(running.hops, waiting.hops);
  EXPECT_EQ(running.addr, waiting.addr);
  EXPECT_EQ(running.mask, waiting.mask);
  EXPECT_EQ(running.flags, waiting.flags);
  EXPECT_EQ(static_cast<unsigned>(running.value), 0x80000000u);
  EXPECT_EQ(static_cast<unsigned>(waiting.value), 0x7fffffffu);
  // Read as the interface reads them: exactly one of the two holds for any
  // register word, decided by bit 31.
  for (unsigned word : {0x80000000u, 0x80000006u, 0xffffffffu, 0x0u, 0x6u, 0x7fffffffu}) {
    // The expected answer comes from the word itself. 0x80000006 and 0x6 differ just in bit 31:
    // for 0x6 the masked word is 0, which equals the masked 0x7fffffff, so waiting holds and
    // running does not. The low bits play no part.
    const bool bit31 = (word & 0x80000000u) != 0;
    EXPECT_EQ(Holds(running, word), bit31) << std::hex << word;
    EXPECT_EQ(Holds(waiting, word), !bit31) << std::hex << word;
  }
}

// Lengths from 1 to 16 pass through and others become 0. They are not clamped to the nearest end:
// 17 gives 0, not 16.
TEST(SeqBase, EventBoardIsTheRouteLengthWithinOneToSixteen) {
  struct Case {
    int hops;
    int board;
  };
  const Case cases[] = {{1, 1}, {3, 3}, {16, 16}, {0, 0}, {17, 0}, {-2, 0}};
  zynbIFC ifc;
  for (const Case& c : cases) {
    // Built with a valid length first and overwritten afterwards, so the odd counts do not pass
    // through the route's own constructor.
    zynb_route_t route(16);
    route.n = c.hops;  // a count outside 1..16 survives the copy into the module
    zyndcsSEQ0 seq(&ifc, route);
    EXPECT_EQ(seq.Event(2).hops, c.board) << "route of " << c.hops << " hops";
  }
}

// ---- window ----

TEST_F(SeqBaseTest, WindowTakesAreaAndRotationKeepsReferenceAndFlags) {
  // The stored reference size and flags are chosen to differ from those in the window passed
  // later, so values wrongly copied from it would show.
  zyndcs_win_t kept;
  kept.nx = kept.refNx = 2048;
  kept.ny = kept.refNy = 1024;
  kept.nxGiven = 1;
  // This setter replaces the whole record, reference size and flags included, whereas Window takes
  // over position, size and rotation only.
  seq_.Win(kept);
  EXPECT_EQ(seq_.ReloadMark(), 0) << "replacing the record is no window change";

  // Carries the reference size 7 x 9 and flags of its own; neither may reach the stored record,
  // which must still read 2048 x 1024 afterwards.
  const zyndcs_win_t w{11, 21, 300, 400, 7, 9, 2, 1, 1, 0, 0, 1};
  EXPECT_EQ(seq_.Window(w), seq_.Success());
  const zyndcs_win_t& now = seq_.Win();
  EXPECT_EQ(now.strx, 11);
  EXPECT_EQ(now.stry, 21);
  EXPECT_EQ(now.nx, 300);
  EXPECT_EQ(now.ny, 400);
  EXPECT_EQ(now.rot, 2);
  EXPECT_EQ(now.refNx, 2048);
  EXPECT_EQ(now.refNy, 1024);
  EXPECT_EQ((std::vector<int>{now.strxGiven, now.stryGiven, now.nxGiven, now.nyGiven, now.rotGiven}),
            (std::vector<int>{0, 0, 1, 0, 0}));
  EXPECT_EQ(seq_.ReloadMark(), 1);
  // Exactly one line also shows that replacing the record through Win logged nothing. The 3 in the
  // text is instance 2 plus one.
  ASSERT_EQ(seq_.logLines.size(), 1u);
  EXPECT_EQ(seq_.logLines[0], "zyndcsSEQ3: window is [11,21,300,400] - rot = 2\n");
}

// Window does not compare the new area with the stored one. Even an identical window sets the
// reload mark and writes its log line, so callers cannot use it as a check for changes.
TEST_F(SeqBaseTest, WindowWithTheSameValuesSetsTheReloadMarkEachTime) {
  const zyndcs_win_t w{1, 1, 64, 64, 0, 0, 0, 1, 1, 1, 1, 1};
  for (int round = 1; round <= 2; ++round) {
    // Clears the mark so that the second round proves a new setting rather than the one left from
    // the first.
    seq_.ReloadMark(0);
    EXPECT_EQ(seq_.Window(w), seq_.Success());
    EXPECT_EQ(seq_.ReloadMark(), 1) << "round " << round;
  }
  EXPECT_EQ(seq_.logLines.size(), 2u);
}

// ---- program and clock-pattern files ----

TEST_F(SeqBaseTest, LoadPrgFileKeepsTheNameWithinItsBound) {
  // "/data/" has 6 characters, and 294 more make 300.
  const std::string longName = "/data/" + Repeat('p', 294);  // 300 characters
  ASSERT_EQ(longName.size(), 300u);
  // 255 and 256 characters are the two sides of the limit: the first is stored whole, the second
  // is refused. The case table keeps pointers into these strings, so they must live until its loop
  // has ended.
  const std::string name255 = longName.substr(0, 255);
  const std::string name256 = longName.substr(0, 256);
  struct Case {
    const char* what;
    const char* file;  // null: reload the current program
    std::string expected;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"new name", "b.seq", "b.seq", true},
      {"null keeps the name", nullptr, "a.seq", true},
      {"empty name means no program", "", "", true},
      // Cut, it would name another file.
      {"256 characters refused", name256.c_str(), "a.seq", false},
      {"300 characters refused", longName.c_str(), "a.seq", false},
      {"255 characters kept whole", name255.c_str(), name255, true},
  };
  for (const Case& c : cases) {
    // Every case starts with "a.seq" stored. Finding it again after a refusal shows that a failed
    // load leaves the old name in place, and after null that a reload does not drop it.
    seq_.PrgFileName("a.seq");
    EXPECT_EQ(seq_.LoadPrgFile(c.file) == seq_.Success(), c.loads) << c.what;
    EXPECT_EQ(seq_.PrgFileName(), c.expected) << c.what;
    if (!c.loads) {
      EXPECT_EQ(seq_.ErrText(), "filename is too long") << c.what;
    }
  }
}

TEST_F(SeqBaseTest, ProgramLoadAndClearResetTheMarksAndParameterLists) {
  std::string err;
  // Puts the state to be cleared in place, with values that differ from the defaults; otherwise
  // the resets could not be seen. The lambda has to return void because ASSERT_EQ uses a plain
  // return, and a failed one leaves the lambda, not the test.
  auto prepare = [&] {
    seq_.PrgFileName("a.seq");
    seq_.ReloadMark(1);
    seq_.PrgFileMark(1);
    // LoadText answers 0 on success; on failure the text in err is added to the test message.
    ASSERT_EQ(seq_.DevParams().LoadText("DET.ACQ1.PAYLOAD 64", err), 0) << err;
    ASSERT_EQ(seq_.PrgParams().LoadText("DET.SEQ1.DIT 1.5", err), 0) << err;
  };

  prepare();
  // Null reloads the current program: the name stays, but both marks and both parameter lists are
  // reset just as for a new file.
  EXPECT_EQ(seq_.LoadPrgFile(nullptr), seq_.Success());
  EXPECT_EQ(seq_.PrgFileName(), "a.seq");
  EXPECT_EQ(seq_.ReloadMark(), 0);
  EXPECT_EQ(seq_.PrgFileMark(), 0);
  EXPECT_TRUE(seq_.DevParams().Empty());
  EXPECT_TRUE(seq_.PrgParams().Empty());

  // Needed again because the reload above has emptied everything. ClearPrgFile differs from it in
  // that the name goes as well.
  prepare();
  EXPECT_EQ(seq_.ClearPrgFile(), seq_.Success());
  EXPECT_EQ(seq_.PrgFileName(), "");
  EXPECT_EQ(seq_.PrgFileMark(), 0);
  EXPECT_TRUE(seq_.DevParams().Empty());
  EXPECT_TRUE(seq_.PrgParams().Empty());
}

// The setters keep what the server's roads give them whole; those refuse a
// path beyond the field (ModuleFilePath).
TEST_F(SeqBaseTest, StoredFileNamesAreKeptWholeAndLoadClkFileKeepsNone) {
  // 255 characters is also the longest name that LoadPrgFile accepts.
  const std::string longName = Repeat('c', 255);
  seq_.ClkFileName(longName);
  EXPECT_EQ(seq_.ClkFileName(), longName);
  seq_.PrgFileName(longName);
  EXPECT_EQ(seq_.PrgFileName(), longName);

  // A known name is stored first, so that LoadClkFile would be caught if it stored its argument or
  // cleared the field on null.
  seq_.ClkFileName("old.clk");
  EXPECT_EQ(seq_.LoadClkFile("new.clk"), seq_.Success());
  EXPECT_EQ(seq_.LoadClkFile(nullptr), seq_.Success());
  EXPECT_EQ(seq_.ClkFileName(), "old.clk");
}

// ---- settings stored by the base bodies ----

TEST(SeqBase, ConvertChangesOnlyStrobeOneOrTwo) {
  // strobe1 and strobe2 are the flags expected after the call. Both start at 1; numbers other than
  // 1 and 2 change neither, yet Convert still returns Success, so a caller gets no hint that the
  // number was ignored.
  struct Case {
    int strobe;
    int on;
    int strobe1;
    int strobe2;
  };
  const Case cases[] = {{3, 0, 1, 1}, {0, 0, 1, 1}, {-1, 0, 1, 1}, {1, 0, 0, 1}, {2, 0, 1, 0}};
  for (const Case& c : cases) {
    // A new sequencer for each case, because a strobe switched off would stay off for the next
    // one.
    zynbIFC ifc;
    zyndcsSEQ0 seq(&ifc, zynb_route_t(1));
    EXPECT_EQ(seq.Convert(c.strobe, c.on), seq.Success()) << "strobe " << c.strobe;
    EXPECT_EQ(seq.ConvertFlag(1), c.strobe1) << "strobe " << c.strobe;
    EXPECT_EQ(seq.ConvertFlag(2), c.strobe2) << "strobe " << c.strobe;
    // The strobe just switched off, or a number that has no flag.
    EXPECT_EQ(seq.ConvertFlag(c.strobe), 0) << "strobe " << c.strobe;
  }
}

TEST(SeqBase, SettingOperationsStoreTheirValues) {
  // A setter paired with the accessor that reads its value back. DwellTime appears twice because
  // one call stores two values, the factor and the addend, and each row reads one of them.
  struct Case {
    const char* what;
    std::function<int(zyndcsSEQ0&)> set;
    std::function<int(const zyndcsSEQ0&)> get;
    int expected;
  };
  // Each expected value differs from the default (RunCtrl 1 to 0, TimeFactor 1 to 40, TimeAdd 0 to
  // -12), so a setter that did nothing would fail.
  const std::vector<Case> cases = {
      {"RunCtrl", [](zyndcsSEQ0& s) { return s.RunCtrl(0); }, [](const zyndcsSEQ0& s) { return s.RunCtrlFlag(); }, 0},
      {"CvtExt", [](zyndcsSEQ0& s) { return s.CvtExt(0); }, [](const zyndcsSEQ0& s) { return s.CvtExtFlag(); }, 0},
      {"SyncExt", [](zyndcsSEQ0& s) { return s.SyncExt(0); }, [](const zyndcsSEQ0& s) { return s.SyncExtFlag(); }, 0},
      {"TriggerOn", [](zyndcsSEQ0& s) { return s.TriggerOn(1); }, [](const zyndcsSEQ0& s) { return s.TriggerFlag(); },
       1},
      {"TriggerMode", [](zyndcsSEQ0& s) { return s.TriggerMode(0x200); },
       [](const zyndcsSEQ0& s) { return s.TriggerModeValue(); }, 0x200},
      {"TimeFactor", [](zyndcsSEQ0& s) { return s.TimeFactor(40); },
       [](const zyndcsSEQ0& s) { return s.TimeFactorValue(); }, 40},
      {"TimeAdd", [](zyndcsSEQ0& s) { return s.TimeAdd(-12); }, [](const zyndcsSEQ0& s) { return s.TimeAddValue(); },
       -12},
      {"DwellTime factor", [](zyndcsSEQ0& s) { return s.DwellTime(3, -7); },
       [](const zyndcsSEQ0& s) { return s.TimeFactorValue(); }, 3},
      {"DwellTime add", [](zyndcsSEQ0& s) { return s.DwellTime(3, -7); },
       [](const zyndcsSEQ0& s) { return s.TimeAddValue(); }, -7},
  };
  for (const Case& c : cases) {
    zynbIFC ifc;
    zyndcsSEQ0 seq(&ifc, zynb_route_t(1));
    EXPECT_EQ(c.set(seq), seq.Success()) << c.what;
    EXPECT_EQ(c.get(seq), c.expected) << c.what;
    // The base SimSeqTiming must leave stored settings alone, hence the second read after it.
    EXPECT_EQ(seq.SimSeqTiming(), seq.Success()) << c.what;
    EXPECT_EQ(c.get(seq), c.expected) << c.what << " after SimSeqTiming";
  }
}

// The two slot families count differently: monitors run from 1 to 3, payload channels from 0 to 3.
// Writing outside the range changes nothing and reading outside it gives 0.
TEST_F(SeqBaseTest, MonitorAndPayloadSlotsOutsideTheirRangeAreIgnored) {
  seq_.MonSel(2, 57);
  seq_.MonSel(0, 9);
  seq_.MonSel(4, 9);
  // The 0 for slots 0 and 4 can be told from an untouched monitor, which reads 1.
  EXPECT_EQ((std::vector<int>{seq_.MonSel(0), seq_.MonSel(1), seq_.MonSel(2), seq_.MonSel(3), seq_.MonSel(4)}),
            (std::vector<int>{0, 1, 57, 1, 0}));
  seq_.Payload(3, 4096);
  // Indexes -1 and 4 lie directly beside the first and last channel, and those two are read back
  // to show that neither write spilled over.
  seq_.Payload(-1, 7);
  seq_.Payload(4, 7);
  EXPECT_EQ((std::vector<int>{seq_.Payload(-1), seq_.Payload(0), seq_.Payload(3), seq_.Payload(4)}),
            (std::vector<int>{0, 0, 4096, 0}));
}

// ---- log lines ----

TEST_F(SeqBaseTest, SelftestLogsWithTheInstanceNumberPlusOne) {
  EXPECT_EQ(seq_.Selftest(), seq_.Success());
  ASSERT_EQ(seq_.logLines.size(), 1u);
  EXPECT_EQ(seq_.logLines[0], "zyndcsSEQ3: selftest\n");

  // Log lines need a log level of at least 1.
  seq_.LogLevel(0);
  // Drops the line collected at level 1, so the final check sees only what the next two calls
  // produce.
  seq_.logLines.clear();
  EXPECT_EQ(seq_.Selftest(), seq_.Success());
  // Window logs one line at level 1, so the silence here comes from the level and not from the
  // call.
  EXPECT_EQ(seq_.Window(zyndcs_win_t{}), seq_.Success());
  EXPECT_TRUE(seq_.logLines.empty());
}

}  // namespace
