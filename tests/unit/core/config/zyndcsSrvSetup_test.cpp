// The setup transaction on a controller of the test's making: the generic
// keywords that are spread to every sequencer, the window requests, the
// timing keywords that only apply together, logging and the failures of
// steps that have nothing to apply to.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ0.h"
#include "zyndcsSrvActTestKit.h"

namespace srvact {
namespace {

// Runs keyword lists through the server's setup transaction against three scripted sequencers and
// checks what each list leaves behind. Apply refills the fixture's list and hands it to SetupList,
// which edits it in place: generic keywords are replaced and applied ones are taken out, so the
// remaining entries are part of the result. The other evidence is the return value, the error
// text, the calls recorded per sequencer and the server's own window and logging state. That state
// lasts from one Apply to the next within a test, so the tables of cases depend on their order.
class SrvSetup : public ActFixture {
 protected:
  void SetUp() override {
    Ifc* dev = Device();
    for (int k = 0; k < 3; ++k) seqs.push_back(AddSeq(dev));
  }
  // Runs `pairs` through the list form and keeps the list for inspection.
  int Apply(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // The list is a member and outlives the call. Without clearing, a keyword left over from the
    // previous Apply would be applied again with the new ones.
    list.Clear();
    for (const auto& [key, value] : pairs) list.Add(key, value);
    return srv.SetupList(&list);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const zynbPARAM& e : list) out.push_back(e.Name() + "=" + e.Get());
    return out;
  }
  bool Has(const std::string& key) const { return list.Get(key) != nullptr; }

  // Entry k is the sequencer that keywords and messages call k+1, so seqs[1] is DET.SEQ2.
  std::vector<Seq*> seqs;
  zynbPARAM_LIST list;
};

TEST_F(SrvSetup, GenericDitBecomesOneKeywordPerSequencer) {
  Apply({{"DET.SEQ.DIT", "2.5"}});
  EXPECT_FALSE(Has("DET.SEQ.DIT"));
  for (int i = 1; i <= 3; ++i) {
    const zynbPARAM* e = list.Get("DET.SEQ" + std::to_string(i) + ".DIT");
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->Get(), "2.5");
  }
  // The spreading stops at the number of sequencers the controller has, here three.
  EXPECT_EQ(list.Get("DET.SEQ4.DIT"), nullptr);
}

TEST_F(SrvSetup, NewFirstDitIsTheChoppingTimeOnlyWithAProgramLoaded) {
  Apply({{"DET.SEQ1.DIT", "0.5"}});
  EXPECT_EQ(srv.ParamList()->Get("DET.CHOP.TIM"), nullptr) << "no program loaded";

  // With a program loaded, the missing DET.CHOP.TIM at the end comes from the refused value and no
  // longer from the missing program.
  seqs[0]->PrgFileName("readout.seq");
  // A negative DIT is no time at all: refused before anything is applied.
  EXPECT_EQ(Apply({{"DET.SEQ1.DIT", "-1"}}), -1);
  EXPECT_EQ(Text(), "invalid value -1 for DET.SEQ1.DIT");
  EXPECT_EQ(srv.ParamList()->Get("DET.CHOP.TIM"), nullptr);
}

struct RotCase {
  const char* value;
  int stored;
};

TEST_F(SrvSetup, RotationOtherThan90Or270IsStoredAsNone) {
  // The order matters: 45 follows 90 and 180 follows 270, so the expected 0 shows that an
  // unsupported angle overwrites the stored one instead of leaving it.
  for (const RotCase& c : {RotCase{"90", 90}, RotCase{"45", 0}, RotCase{"270", 270}, RotCase{"180", 0}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Apply({{"DET.SEQ.WIN.ROT", c.value}}), 0) << Text();
    for (Seq* s : seqs) EXPECT_EQ(s->Win().rot, c.stored);
    EXPECT_TRUE(list.Empty()) << "window keywords are taken out of the list";
  }
}

TEST_F(SrvSetup, SequencerWindowOfSizeZeroIsTheFullFrameWhateverElseWasGiven) {
  ASSERT_EQ(Apply({{"DET.SEQ1.WIN.STRX", "10"}, {"DET.SEQ1.WIN.NX", "100"}, {"DET.SEQ1.WIN.NY", "50"}}), 0) << Text();
  EXPECT_EQ(seqs[0]->Win().strx, 10);
  EXPECT_EQ(seqs[0]->Win().nx, 100);
  EXPECT_EQ(seqs[1]->Win().nx, 0) << "the other sequencers keep theirs";

  // The zero width overrides both the start of 5 given with it and the height of 50 kept from the
  // step before, so the window ends as 1, 1, 0, 0.
  ASSERT_EQ(Apply({{"DET.SEQ1.WIN.STRX", "5"}, {"DET.SEQ1.WIN.NX", "0"}}), 0) << Text();
  const zyndcs_win_t& w = seqs[0]->Win();
  EXPECT_EQ(std::vector<int>({w.strx, w.stry, w.nx, w.ny}), std::vector<int>({1, 1, 0, 0}));
}

TEST_F(SrvSetup, RefusedSequencerWindowNamesTheSequencer) {
  // Sequencers are served in order and nothing is rolled back: the first already has width 64 when
  // the second refuses. The message carries the sequencer's number, not the scripted reason.
  seqs[1]->fail["Window"] = "too wide";
  EXPECT_EQ(Apply({{"DET.SEQ.WIN.NX", "64"}}), -1);
  EXPECT_EQ(Text(), "sequencer 2 window parameters out of range");
  EXPECT_EQ(seqs[0]->Win().nx, 64) << "the sequencer before the failure keeps its window";
}

struct WinCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> pairs;
  // Expected window after the case, in the order start x, start y, width, height.
  std::array<int, 4> window;
};

TEST_F(SrvSetup, ServerFrameWindow) {
  // Each case starts from the window the previous one left. The first gives 3, 1, 50, 0; adding
  // start y 4 and height 60 makes it 3, 4, 50, 60; a start x of -2 changes just that field to 1.
  // Reordering the cases needs new expectations.
  const std::vector<WinCase> cases = {
      {"fields replace", {{"DET.WIN.STRX", "3"}, {"DET.WIN.NX", "50"}}, {3, 1, 50, 0}},
      {"other names", {{"dcs.expo.win_start_y", "4"}, {"dcs.expo.win_height", "60"}}, {3, 4, 50, 60}},
      {"start below 1 is 1", {{"DET.WIN.STRX", "-2"}}, {1, 4, 50, 60}},
      {"negative size is the full frame", {{"DET.WIN.NX", "-5"}}, {1, 1, 0, 0}},
      {"nothing given keeps it", {}, {1, 1, 0, 0}},
  };
  for (const WinCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Apply(c.pairs), 0) << Text();
    EXPECT_EQ(srv.Window(), c.window);
  }
}

TEST_F(SrvSetup, WindowValueThatIsNoNumberFailsWithTheKeyword) {
  EXPECT_EQ(Apply({{"DET.WIN.NX", "wide"}}), -1);
  EXPECT_EQ(Text(), "failed to set DET.WIN.NX - invalid parameter value (wide)");
}

TEST_F(SrvSetup, DwellTimesApplyOnlyTogether) {
  Apply({{"DET.SEQ.TIMEFAC", "3"}, {"DET.SEQ.TIMEADD", "4"}});
  EXPECT_FALSE(Has("DET.SEQ.TIMEFAC"));
  EXPECT_FALSE(Has("DET.SEQ.TIMEADD"));
  // The recorded calls carry the label of the sequencer that received them, so each one is checked
  // for the pair by itself.
  for (const char* label : {"seq1", "seq2", "seq3"}) {
    const std::vector<std::string> of = calls.Of(label);
    EXPECT_NE(std::find(of.begin(), of.end(), "DwellTime 3 4"), of.end()) << label;
  }

  Apply({{"DET.SEQ.TIMEFAC", "5"}});
  EXPECT_TRUE(Has("DET.SEQ.TIMEFAC")) << "a factor alone is left to the per-keyword pass";
}

TEST_F(SrvSetup, PerSequencerDwellTimesReachOnlyThatSequencer) {
  ASSERT_EQ(Apply({{"DET.SEQ2.TIMEFAC", "2"}, {"DET.SEQ2.TIMEADD", "1"}}), 0) << Text();
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(calls.Count("seq2 DwellTime 2 1"), 1);
  // The sum must be zero, so any call at all on the other two sequencers fails the test, not just
  // a dwell time.
  EXPECT_EQ(calls.Of("seq1").size() + calls.Of("seq3").size(), 0u);
}

TEST_F(SrvSetup, FailingDwellTimeNamesBothKeywords) {
  seqs[0]->fail["DwellTime"] = "no timing";
  EXPECT_EQ(Apply({{"DET.SEQ.TIMEFAC", "3"}, {"DET.SEQ.TIMEADD", "4"}}), -1);
  // A find from the end limited to position 0 is a prefix test. The sequencer's own text follows
  // the two keywords and is looked for separately.
  EXPECT_EQ(Text().rfind("failed to set DET.SEQ.TIMEFAC,DET.SEQ.TIMEADD - ", 0), 0u) << Text();
  EXPECT_NE(Text().find("no timing"), std::string::npos) << Text();
}

TEST_F(SrvSetup, ChoppingStartSwitchesEverySequencerAndStays) {
  Apply({{"DET.CHOP.ST", "T"}});
  for (Seq* s : seqs) EXPECT_EQ(s->TriggerFlag(), 1);
  // Unlike window and dwell keywords, this one is still in the list after it has taken effect.
  EXPECT_TRUE(Has("DET.CHOP.ST"));
}

struct LogCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> pairs;
  // The three levels are those expected after the case, including the ones its pairs do not
  // mention.
  int verbose;
  int log;
  int xterm;
};

TEST_F(SrvSetup, LoggingLevelsApplyTogether) {
  // Levels carry over between cases: the second gives just the verbose level, so log 3 and xterm 1
  // are still those of the first.
  const std::vector<LogCase> cases = {
      {"all three", {{"DET.CON.VERBOSE", "2"}, {"DET.CON.LOG", "3"}, {"DET.CON.XTERM", "1"}}, 2, 3, 1},
      {"negative is 0", {{"DET.CON.VERBOSE", "-4"}}, 0, 3, 1},
      {"xterm off", {{"DET.CON.XTERM", "0"}, {"DET.CON.LOG", "-1"}}, 0, 0, 0},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Apply(c.pairs), 0) << Text();
    EXPECT_EQ(srv.VerboseLevel(), c.verbose);
    EXPECT_EQ(srv.LogLevel(), c.log);
    EXPECT_EQ(srv.Xterm(), c.xterm);
    EXPECT_TRUE(list.Empty());
  }
  EXPECT_EQ(Apply({{"DET.CON.LOG", "lots"}}), -1);
  EXPECT_EQ(Text(), "failed to set DET.CON.LOG - invalid parameter value (lots)");
}

struct FailCase {
  const char* key;
  const char* value;
  const char* text;
};

TEST_F(SrvSetup, StepsWithoutAnythingToApplyToFail) {
  const std::vector<FailCase> cases = {
      {"DET.READ.CURID", "3", "invalid read-mode id (3)"},
      {"DET.READ.CURNAME", "fast", "invalid read-mode (fast)"},
      {"DET.OPMODE", "fly", "failed to set DET.OPMODE - invalid operation mode"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Apply({{c.key, c.value}}), -1);
    EXPECT_EQ(Text(), c.text);
  }
  EXPECT_EQ(Apply({{"DET.DETCFG", "ccd.dcf"}}), -1);
  // Just the start of the message is fixed here; the reason after the dash is left open.
  EXPECT_EQ(Text().rfind("failed to set DET.DETCFG - ", 0), 0u) << Text();
}

TEST_F(SrvSetup, SingleParameterChecksItsNameLength) {
  // A name of 64 characters is refused for its length, although it is also unknown and would
  // otherwise be reported as not defined.
  EXPECT_EQ(srv.SetupParam(std::string(64, 'K').c_str(), "1"), -1);
  EXPECT_EQ(Text(), "parameter name is too long");
  EXPECT_EQ(srv.SetupParam("DET.NOBODY.KNOWS", "1"), -1);
  EXPECT_EQ(Text(), "parameter DET.NOBODY.KNOWS is not defined");
  EXPECT_EQ(srv.SetupParam("DET1.WIN.NX", "32"), 0) << Text();
  EXPECT_EQ(srv.Window()[2], 32) << "the detector index is dropped";
}

TEST_F(SrvSetup, TextFormReportsTheFirstUnknownKeywordAfterApplyingTheRest) {
  // A result of -1 does not mean that nothing was applied: the width between the two unknown
  // keywords takes effect, and the message names FOO, not BAR.
  EXPECT_EQ(srv.SetupList("FOO 1 DET.WIN.NX 40 BAR 2"), -1);
  EXPECT_EQ(Text(), "parameter FOO is not defined");
  EXPECT_EQ(srv.Window()[2], 40);
  // The quote is never closed, so the text fails as a whole, in contrast to an unknown keyword,
  // which does not stop its neighbours.
  EXPECT_EQ(srv.SetupList("DET.WIN.NX \"open"), -1);
  EXPECT_FALSE(Text().empty());
  EXPECT_EQ(srv.Window()[2], 40) << "a text that does not parse applies nothing";
  EXPECT_EQ(srv.SetupList(std::vector<std::string>{}), 0);
  // The vector holds keywords and values in turn, and the index in DET2 is dropped as in the
  // single-parameter form.
  EXPECT_EQ(srv.SetupList(std::vector<std::string>{"DET2.WIN.NY", "12"}), 0) << Text();
  EXPECT_EQ(srv.Window()[3], 12);
}

}  // namespace
}  // namespace srvact
