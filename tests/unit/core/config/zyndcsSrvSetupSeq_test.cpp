// The DET.SEQ keyword family of the setup: which sequencer a keyword
// reaches, what each setting changes, the texts of its failures, and a
// program file loaded through the keyword on the simulated front end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyndcsSrvActTestKit.h"

namespace {

// Runs one keyword through the family; `found` tells whether it was taken.
struct SeqKeysOutcome {
  // Zero also covers a keyword the family left alone, so a test has to look at found as well
  // before it can call a setting applied.
  int result;
  int found;
  // Own copy of the server's text, filled only on failure. On success it stays empty, so a text
  // left over from an earlier failure cannot show up here.
  std::string text;
};

SeqKeysOutcome SeqSetup(zyndcsSRV& srv, const std::string& key, const std::string& value) {
  // Neither 0 nor 1, so a found value in the outcome proves that the handler wrote the flag
  // itself.
  int found = -1;
  const int result = srv.SetupSEQ_(key.c_str(), value.c_str(), &found);
  return {result, found, result != 0 ? srv.ErrMsg() : ""};
}

// Two recording sequencers on one device that is marked as not connected. Both are in place before
// a test starts, which makes index 3 the first one out of range and lets a keyword without index
// be checked on two targets.
class SeqKeys : public srvact::ActFixture {
 protected:
  void SetUp() override {
    ifc = Device();
    // The program file test depends on this: with a connected interface the keyword would load the
    // file instead of only keeping its name.
    ifc->connected = 0;
    seq1 = AddSeq(ifc);
    seq2 = AddSeq(ifc);
  }
  // Borrowed pointers for looking at the modules; nothing in this class deletes them.
  srvact::Ifc* ifc = nullptr;
  srvact::Seq* seq1 = nullptr;
  srvact::Seq* seq2 = nullptr;
};

// One row sets one keyword and then reads the same property from both sequencers, so a setting
// that reaches the wrong one is noticed too.
struct SettingCase {
  const char* key;
  const char* value;
  // A function rather than a member pointer, so that a row can combine several getters in one
  // number.
  std::function<int(const zyndcsSEQ0&)> read;
  int want1;  // sequencer 1 afterwards
  int want2;  // sequencer 2 afterwards
};

// All rows run in order on the same two sequencers, so a row can depend on the ones before it.
// DET.SEQ.SYNC F gives 2 on both; DET.SEQ2.SYNC T then turns only the second to 1, and the
// expected pair is 2, 1. Reordering the rows can change what is right.
TEST_F(SeqKeys, SettingsReachTheSelectedSequencers) {
  // Without an index a keyword reaches both sequencers, with an index only that one:
  // DET.SEQ2.TIMEADD 5 leaves 0 on the first and puts 5 on the second. The CONVERT2 row reads flag
  // 2 times ten plus flag 1, so the wanted 1 means that flag 2 went off while flag 1 stayed on.
  const std::vector<SettingCase> cases = {
      {"DET.SEQ.TIMEFAC", "3", [](const zyndcsSEQ0& s) { return s.TimeFactorValue(); }, 3, 3},
      {"DET.SEQ2.TIMEADD", "5", [](const zyndcsSEQ0& s) { return s.TimeAddValue(); }, 0, 5},
      {"DET.SEQ.OPTIMIZE", "T", [](const zyndcsSEQ0& s) { return s.Optimize(); }, 1, 1},
      {"DET.SEQ1.CONT", "T", [](const zyndcsSEQ0& s) { return s.Continuous(); }, 1, 0},
      {"DET.SEQ.FITS", "F", [](const zyndcsSEQ0& s) { return s.Fits(); }, 0, 0},
      {"DET.SEQ2.AUTOSTOP", "F", [](const zyndcsSEQ0& s) { return s.AutoStop(); }, 1, 0},
      {"DET.SEQ.TRIGCTRL", "F", [](const zyndcsSEQ0& s) { return s.TrigCtrl(); }, 0, 0},
      {"DET.SEQ.RUNCTRL", "F", [](const zyndcsSEQ0& s) { return s.RunCtrlFlag(); }, 0, 0},
      {"DET.SEQ.CVTEXT", "F", [](const zyndcsSEQ0& s) { return s.CvtExtFlag(); }, 0, 0},
      {"DET.SEQ1.SYNCEXT", "F", [](const zyndcsSEQ0& s) { return s.SyncExtFlag(); }, 0, 1},
      {"DET.SEQ.CONVERT2", "F", [](const zyndcsSEQ0& s) { return s.ConvertFlag(2) * 10 + s.ConvertFlag(1); }, 1, 1},
      {"DET.SEQ.TRIGGER", "T", [](const zyndcsSEQ0& s) { return s.TriggerFlag(); }, 1, 1},
      {"DET.SEQ.TRIGMODE", "0x200", [](const zyndcsSEQ0& s) { return s.TriggerModeValue(); }, 0x200, 0x200},
      {"DET.SEQ.TIMESIM", "F", [](const zyndcsSEQ0& s) { return s.TimeSim(); }, 0, 0},
      {"DET.SEQ.TIMAUTO", "T", [](const zyndcsSEQ0& s) { return s.TimAuto(); }, 1, 1},
      {"DET.SEQ.SYNC", "F", [](const zyndcsSEQ0& s) { return s.Sync(); }, 2, 2},
      {"DET.SEQ2.SYNC", "T", [](const zyndcsSEQ0& s) { return s.Sync(); }, 2, 1},
      {"DET.SEQ.SOFTMON", "T", [](const zyndcsSEQ0& s) { return s.SoftMon(); }, 1, 1},
      {"DET.SEQ1.AUTOINIT", "T", [](const zyndcsSEQ0& s) { return s.AutoInit(); }, 1, 0},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const SeqKeysOutcome out = SeqSetup(srv, c.key, c.value);
    // Stops at the first refused row, since later rows build on the state the earlier ones leave.
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(out.found, 1);
    EXPECT_EQ(c.read(*seq1), c.want1);
    EXPECT_EQ(c.read(*seq2), c.want2);
  }
}

// The texts are compared as a whole, so "invalid parameter" for REALDIT and "invalid parameter
// value" for a bad value are two different results.
TEST_F(SeqKeys, FailuresNameWhatWasWrong) {
  struct Case {
    const char* key;
    const char* value;
    const char* text;
  };
  // Flags take a capital T or F, which is why "t" fails as "yes" does. Index 3 is one beyond the
  // two sequencers of the fixture, and the doubled dot already fails when the keyword is split.
  const std::vector<Case> cases = {
      {"DET.SEQ.CONT", "yes", "invalid parameter value"},
      {"DET.SEQ.SYNC", "t", "invalid parameter value"},
      {"DET.SEQ.TIMEFAC", "2.5", "invalid parameter value"},
      {"DET.SEQ.TRIGMODE", "0xZZ", "invalid parameter value"},
      {"DET.SEQ3.CONT", "T", "DET.SEQi index out of range"},
      {"DET.SEQ.REALDIT", "1.0", "invalid parameter"},
      {"DET.SEQ..CONT", "T", "invalid keyword - DET.SEQ..CONT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const SeqKeysOutcome out = SeqSetup(srv, c.key, c.value);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.text, c.text);
  }
  // Nothing was changed on the way.
  EXPECT_EQ(seq1->Continuous(), 0);
  // Still the initial factor 1: the refused "2.5" was not cut down to 2.
  EXPECT_EQ(seq2->TimeFactorValue(), 1);
}

// Untaken means result 0 with found 0, which is no failure. Even the unknown name NOSUCH passes
// without an error here, so the family does not decide whether a keyword exists at all.
TEST_F(SeqKeys, KeywordsOfLaterStepsAreLeftUntaken) {
  for (const char* key : {"DET.SEQ1.DIT", "DET.SEQ.WIN.NX", "DET.SEQ2.NOSUCH"}) {
    SCOPED_TRACE(key);
    const SeqKeysOutcome out = SeqSetup(srv, key, "10");
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(out.found, 0);
  }
}

// Both sequencers are running, but only the first keeps its automatic stop. The new factor 2 must
// reach both, while a stop may be recorded for the first alone and the second has to go on
// running.
TEST_F(SeqKeys, AutoStopStopsARunningSequencerBeforeItsTimingChanges) {
  seq1->NewStatus(zyndcsSEQ0::kRunning);
  seq2->NewStatus(zyndcsSEQ0::kRunning);
  seq2->AutoStop(0);
  ASSERT_EQ(SeqSetup(srv, "DET.SEQ.TIMEFAC", "2").result, 0) << srv.ErrMsg();
  // Looks through the recorded calls afresh each time it is used and accepts a call whose text
  // begins with "Stop", whatever arguments follow.
  auto stopped = [&](const std::string& label) {
    for (const std::string& call : calls.Of(label))
      if (call.rfind("Stop", 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(stopped("seq1"));
  EXPECT_FALSE(stopped("seq2"));
  EXPECT_EQ(seq2->StatusCode(), zyndcsSEQ0::kRunning);
  EXPECT_EQ(seq1->TimeFactorValue(), 2);
  EXPECT_EQ(seq2->TimeFactorValue(), 2);

  // A stop that fails leaves the timing alone.
  seq1->NewStatus(zyndcsSEQ0::kRunning);
  // The first half has already stopped this sequencer, so it was set to running again above;
  // otherwise there would be nothing to stop and the prepared failure would not come into play.
  seq1->fail["Stop"] = "stuck";
  EXPECT_EQ(SeqSetup(srv, "DET.SEQ1.TIMEADD", "4").result, -1);
  // Only the words of the failing stop are looked for, so the text around them may change without
  // breaking the test.
  EXPECT_NE(Text().find("stuck"), std::string::npos) << Text();
  EXPECT_EQ(seq1->TimeAddValue(), 0);
}

// A sequencer whose timing cannot be recomputed.
class TimingSeq : public srvact::Seq {
 public:
  using srvact::Seq::Seq;
  // The value returned by ErrMsg serves as the failure result, and its text is what the server
  // puts after the sequencer's number.
  int SimSeqTiming() override { return ErrMsg("%s", "no timing"); }
};

TEST_F(SeqKeys, TimingSimulationPutsTheOldSettingBackWhenTheTimingFails) {
  // Filed last on purpose: the setting goes through the sequencers in order, so two have already
  // taken it when this one fails.
  auto* odd = ctrl.seq.Add(std::make_unique<TimingSeq>(calls, "seq3", ifc));
  // Instance numbers count from 0, the texts from 1, so instance 2 is reported as "sequencer 3".
  odd->Instance(2);
  // The module went straight into the controller's list, so the server is told here that there are
  // three sequencers now.
  srv.Counts(3, 0);
  const SeqKeysOutcome out = SeqSetup(srv, "DET.SEQ.TIMESIM", "F");
  EXPECT_EQ(out.result, -1);
  EXPECT_EQ(out.text, "sequencer 3 - no timing");
  // The value before the keyword was 1. It is back although F had been asked for, so a failed
  // timing does not leave this sequencer with a setting its timing does not match.
  EXPECT_EQ(odd->TimeSim(), 1);
  // The sequencers before it keep the new setting.
  EXPECT_EQ(seq1->TimeSim(), 0);
  // There is no undoing across sequencers: after a failure part of them hold the new value and
  // part the old one.
  EXPECT_EQ(seq2->TimeSim(), 0);
}

// First a name for the second sequencer only, then "None" without an index, which goes to both.
// The word is a value of its own here and not taken as a file name.
TEST_F(SeqKeys, ProgramFileIsOnlyNamedWhileOfflineAndNoneClearsIt) {
  zyndcs_test::TempDir dir;
  const std::string file = (dir.Path() / "readout.seq").string();
  const SeqKeysOutcome named = SeqSetup(srv, "DET.SEQ2.PRGFILE", file);
  ASSERT_EQ(named.result, 0) << named.text;
  EXPECT_EQ(seq2->PrgFileName(), file);
  EXPECT_EQ(seq1->PrgFileName(), "");
  // Holds when nothing at all was recorded for the sequencer, and also when other calls were
  // recorded but no load of this file; a negative index means not found.
  EXPECT_TRUE(calls.Of("seq2").empty() || calls.Index("seq2 LoadPrgFile " + file) < 0);
  EXPECT_EQ(srv.ParamsChanged(), 1);

  ASSERT_EQ(SeqSetup(srv, "DET.SEQ.PRGFILE", "None").result, 0) << srv.ErrMsg();
  EXPECT_EQ(seq2->PrgFileName(), "");
}

// The fixture's sequencers have the general sequencer interface but are not zyndcsSEQ objects, so
// a setting that needs one is an error naming the sequencer. The text gives the keyword without
// its indices.
TEST_F(SeqKeys, ModuleSettingsNeedASequencerModuleProper) {
  const SeqKeysOutcome out = SeqSetup(srv, "DET.SEQ1.MON2", "7");
  EXPECT_EQ(out.result, -1);
  EXPECT_EQ(out.text, "sequencer 1 - DET.SEQ.MON is not a setting of this module");
}

// The checks come in a fixed order, controller first, then modules. DET.SEQ1.DIT, which is left
// untaken when sequencers exist, fails here, so the module check comes before the keyword is
// looked up.
TEST(SeqKeysWithoutSystem, ControllerAndSequencersMustExist) {
  {
    srvact::Server bare(nullptr);
    int found = -1;
    EXPECT_EQ(bare.SetupSEQ_("DET.SEQ.CONT", "T", &found), -1);
    EXPECT_STREQ(bare.ErrMsg(), "no controller instance");
  }
  // Declared before the server that gets its address, and therefore destroyed after it.
  zyndcsCTRL ctrl;
  srvact::Server srv(&ctrl);
  int found = -1;
  EXPECT_EQ(srv.SetupSEQ_("DET.SEQ1.DIT", "1", &found), -1);
  EXPECT_STREQ(srv.ErrMsg(), "no sequencer module configured");
}

// ASIC modules stand in for the sequencers: the settings of the sequencer
// interface reach them, those of sequencer modules proper are not offered.
class AsicKeys : public srvact::ActFixture {};

// Differs from the sequencer case above: with only ASIC modules filed, the module settings are
// passed over with result 0 and found 0 instead of failing.
TEST_F(AsicKeys, ModuleSettingsAreNotOfferedWithoutSequencerModules) {
  srvact::Ifc* dev = Device();
  auto* asic = ctrl.sca.Add(std::make_unique<srvact::Seq>(calls, "sca1", dev));
  srv.Counts(1, 1);
  ASSERT_EQ(SeqSetup(srv, "DET.SEQ.CONT", "T").result, 0) << srv.ErrMsg();
  EXPECT_EQ(asic->Continuous(), 1);
  for (const char* key : {"DET.SEQ.MON1", "DET.SEQ.PDU", "DET.SEQ.SOFTMON", "DET.SEQ.SLX.ENA"}) {
    SCOPED_TRACE(key);
    // "T" is no number, yet DET.SEQ.PDU gives no value error: the keyword is passed over before
    // its value counts.
    const SeqKeysOutcome out = SeqSetup(srv, key, "T");
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(out.found, 0);
  }
}

// A sequencer module proper on an interface that is not connected: the
// settings are kept for the time it comes online.
class ModuleKeys : public srvact::ActFixture {
 protected:
  void SetUp() override {
    ifc = Device();
    ifc->connected = 0;
    // Adding returns a pointer to the general type. The cast down is valid because the object made
    // in the same statement is a zyndcsSEQ.
    seq = static_cast<zyndcsSEQ*>(ctrl.seq.Add(std::make_unique<zyndcsSEQ>(ifc, zynb_route_t(1))));
    srv.Counts(1, 0);
  }
  srvact::Ifc* ifc = nullptr;
  zyndcsSEQ* seq = nullptr;
};

// Channel numbers in keywords count from 1 and a missing one means the first: PDU and PDU1 are
// channel 0, PACKETS3 is channel 2, BPIX4 is channel 3. Clock numbers are not shifted, so CLK5 is
// read back as clock 5.
TEST_F(ModuleKeys, SettingsOfTheSequencerModule) {
  struct Case {
    const char* key;
    const char* value;
    std::function<int(const zyndcsSEQ&)> read;
    int want;
  };
  // Numbers may carry a 0x or 0b prefix: 0x10 is 16 and 0b11 is 3. The INITPAT row stands twice
  // because a row reads one word only: 10100101 gives 0xA5 in the high word, and the trailing 110
  // gives 6 in the low word.
  const std::vector<Case> cases = {
      {"DET.SEQ.PDU", "512", [](const zyndcsSEQ& s) { return s.Pdu(0); }, 512},
      {"DET.SEQ.PDU2", "1024", [](const zyndcsSEQ& s) { return s.Pdu(1); }, 1024},
      {"DET.SEQ1.PACKETS3", "7", [](const zyndcsSEQ& s) { return s.Packets(2); }, 7},
      {"DET.SEQ.BPIX4", "4", [](const zyndcsSEQ& s) { return s.BytesPerPix(3); }, 4},
      {"DET.SEQ.CLK5", "F", [](const zyndcsSEQ& s) { return s.ClkState(5); }, 0},
      {"DET.SEQ.CLK6", "T", [](const zyndcsSEQ& s) { return s.ClkState(6); }, 1},
      {"DET.SEQ.INITLOW", "0x10", [](const zyndcsSEQ& s) { return s.DefInitPatLow(); }, 0x10},
      {"DET.SEQ.INITHIGH", "0b11", [](const zyndcsSEQ& s) { return s.DefInitPatHigh(); }, 3},
      // 40 digits: the first 8 form the high word, the last 32 the low word.
      {"DET.SEQ.INITPAT", "1010010100000000000000000000000000000110",
       [](const zyndcsSEQ& s) { return s.DefInitPatHigh(); }, 0xA5},
      {"DET.SEQ.INITPAT", "1010010100000000000000000000000000000110",
       [](const zyndcsSEQ& s) { return s.DefInitPatLow(); }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const SeqKeysOutcome out = SeqSetup(srv, c.key, c.value);
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(out.found, 1);
    EXPECT_EQ(c.read(*seq), c.want);
  }
}

TEST_F(ModuleKeys, FailuresOfModuleSettings) {
  struct Case {
    const char* key;
    // A string object, because the row with 65 digits builds its value at run time.
    std::string value;
    const char* text;  // whole text, or its beginning when it ends in "- "
  };
  // A pattern has at most 64 digits, two words of 32, so 65 are refused, as is a digit other than
  // 0 and 1. PAT.CLK2 lacks the pattern number and PAT3.CLK the clock number, and each has its own
  // text.
  const std::vector<Case> cases = {
      {"DET.SEQ.PDU5", "1", "channel index out of range"},
      {"DET.SEQ.BPIX", "x", "invalid parameter value"},
      {"DET.SEQ.INITPAT", "10201", "invalid parameter value"},
      {"DET.SEQ.INITPAT", std::string(65, '1'), "invalid parameter value"},
      {"DET.SEQ.PAT.CLK2", "0101", "invalid pattern number"},
      {"DET.SEQ.PAT3.CLK", "0101", "invalid clock number"},
      {"DET.SEQ.SLX.MODE", "roll", "sequencer 1 - invalid SELEX-mode (roll)"},
      {"DET.SEQ.PDU", "-1", "sequencer 1 - "},
      {"DET.SEQ.TIMEFAC", "0", "sequencer 1 - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const SeqKeysOutcome out = SeqSetup(srv, c.key, c.value);
    EXPECT_EQ(out.result, -1);
    const std::string want = c.text;
    // A wanted text that ends in "- " is only the server's prefix; the rest comes from the module
    // and is not fixed here. The SELEX text has the dash in the middle and is therefore compared
    // whole.
    if (want.size() > 2 && want.substr(want.size() - 2) == "- ") {
      EXPECT_EQ(out.text.rfind(want, 0), 0u) << out.text;
      EXPECT_GT(out.text.size(), want.size()) << "the module's own text follows";
    } else {
      EXPECT_EQ(out.text, want);
    }
  }
  // The refused -1 and the refused factor 0 left the initial values standing.
  EXPECT_EQ(seq->Pdu(0), 0);
  EXPECT_EQ(seq->TimeFactorValue(), 1);
}

// The demonstration program, compiled against its clock patterns and
// loaded through the keyword into the connected simulated sequencer.
using SeqKeysOnSim = srvact::SimSystem;

TEST_F(SeqKeysOnSim, ProgramFileKeywordLoadsTheProgramWhileOnline) {
  Start("DET.CLDC1.AUTOENA F\nDET.CON.AUTOSTRT F\n");
  ASSERT_EQ(zyndcs_test::RunLine(srv, "online").result, 0) << srv.ErrMsg();
  // The program in the board before the load. It has to differ from the demonstration program, or
  // the comparison at the end could not tell a load from doing nothing.
  ASSERT_EQ(ProgramRam(2), (std::vector<int>{kExec1x3, kExit}));

  const std::string config = std::string(ZYN_SOURCE_DIR) + "/config/";
  int found = -1;
  // The clock file goes first, since the program is compiled against the patterns it brings.
  ASSERT_EQ(srv.SetupSEQ_("DET.SEQ1.CLKFILE", (config + "zyndcsDemo.clk").c_str(), &found), 0) << srv.ErrMsg();
  EXPECT_EQ(found, 1);
  const std::string demo = config + "zyndcsDemo.seq";
  ASSERT_EQ(srv.SetupSEQ_("DET.SEQ1.PRGFILE", demo.c_str(), &found), 0) << srv.ErrMsg();
  EXPECT_EQ(found, 1);
  EXPECT_EQ(srv.SeqFn(0)->PrgFileName(), demo);
  // The server hands out the general sequencer interface; the compiled code and its valid flag are
  // read from the zyndcsSEQ object.
  auto* module = dynamic_cast<zyndcsSEQ*>(srv.SeqFn(0));
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(module->PrgValid(), 1);
  // The board's program RAM holds the compiled program now.
  const int length = 8;
  const std::vector<int> ram = ProgramRam(length);
  // The RAM comes back as signed words and the code is unsigned, hence the cast: without it a word
  // with the top bit set would be compared across signedness.
  for (int w = 0; w < length; ++w)
    EXPECT_EQ(static_cast<uint32_t>(ram[static_cast<size_t>(w)]), module->Prg().code[static_cast<size_t>(w)])
        << "word " << w;
  EXPECT_NE(ram.front(), kExec1x3);

  // A program that does not exist fails and leaves the loaded one.
  const SeqKeysOutcome missing = SeqSetup(srv, "DET.SEQ1.PRGFILE", config + "no-such-program.seq");
  // The old program is still in the board afterwards, so a missing file is noticed before anything
  // is written to these words.
  EXPECT_EQ(missing.result, -1);
  EXPECT_EQ(ProgramRam(length), ram);
}

}  // namespace
