// The server-level setup keywords: what each keyword stores, the value
// types and their refusals, the exposure guard, the exposure base name,
// the indexed groups (sub-frames, chips, driver libraries, test text), the
// break settings handed to the sequencers, and DET.MACRO with its bounded
// nesting.
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"
#include "zynb/zynbStr.h"

namespace zyndcs_test {
namespace {

class SrvSetupSrv : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running on a server that did not start.
  void SetUp() override { ASSERT_TRUE(StartServer(srv_)); }

  // Result of the exact-keyword table; the text on failure.
  int Key(const std::string& key, const std::string& value) { return srv_.SetupSrvKey_(key.c_str(), value.c_str()); }
  // Counterpart of Key for keywords with an index or a free tail. Both return 0 for stored, -1 for
  // refused with a text, and 1 for a keyword that is not theirs, which is no error.
  int Group(const std::string& key, const std::string& value) {
    return srv_.SetupSrvGroup_(key.c_str(), value.c_str());
  }

  // Members are built in this order and destroyed in reverse, so the environment exists before the
  // server and outlives it.
  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
};

// One row of the table: a keyword, its value, and where the stored result is read. The reader says
// which copy of a setting is meant, as some are kept both in the exposure and in the system
// configuration.
struct Stored {
  const char* key;
  const char* value;
  std::function<int(zyndcsSRV&)> read;
  int expected;
};

// The rows share one server and run in order, so a keyword that appears twice must move its
// setting from the previous value to the next one. The data_product names end in the same settings
// as their DET.FRAM partners.
TEST_F(SrvSetupSrv, EachKeywordStoresItsSetting) {
  // Stored values are not always the ones given. MULTFILE T is kept inverted as singleFile 0, and
  // EXTBLOCK 1 is raised to 2 while 6 stays 6. Negative intervals, log settings and time-outs
  // become 0, so POLLINT -5 reads 0, but a negative sequence number is kept: -4 stays -4.
  const std::vector<Stored> cases{
      {"DET.FRAM.NAMING", "Automatic", [](zyndcsSRV& s) { return s.Exposure().naming; }, 5},
      {"DET.FRAM.NAMING", "ID", [](zyndcsSRV& s) { return s.SysCfg().naming; }, 4},
      {"data_product.naming_scheme", "recording-id", [](zyndcsSRV& s) { return s.Exposure().naming; }, 4},
      {"DET.FRAM.NAMING", "explicit", [](zyndcsSRV& s) { return s.SysCfg().naming; }, 1},
      {"DET.FRAM.FORMAT", "FITS-MEF", [](zyndcsSRV& s) { return s.Exposure().format; }, 3},
      {"data_product.format", "cube-ext", [](zyndcsSRV& s) { return s.SysCfg().format; }, 5},
      {"DET.FRAM.FORMAT", "generic-2", [](zyndcsSRV& s) { return s.Exposure().format; }, 7},
      {"DET.FRAM.EXTBLOCK", "1", [](zyndcsSRV& s) { return s.Exposure().extBlocks; }, 2},
      {"DET.FRAM.EXTBLOCK", "6", [](zyndcsSRV& s) { return s.Exposure().extBlocks; }, 6},
      {"DET.FRAM.MULTFILE", "T", [](zyndcsSRV& s) { return s.Exposure().singleFile; }, 0},
      {"DET.FRAM.MULTFILE", "F", [](zyndcsSRV& s) { return s.Exposure().singleFile; }, 1},
      {"DET.FRAM.SEQNO", "17", [](zyndcsSRV& s) { return s.Exposure().seqNo; }, 17},
      {"data_product.sequence_number", "-4", [](zyndcsSRV& s) { return s.Exposure().seqNo; }, -4},
      {"DET.FRAM.NUMBLOCK", "20", [](zyndcsSRV& s) { return s.FitsHeader().NumBlock(); }, 20},
      {"DET.FRAM.LRGFILE", "T", [](zyndcsSRV& s) { return s.SysCfg().largeFile; }, 1},
      {"DET.FRAM.SPLIT", "T", [](zyndcsSRV& s) { return s.Exposure().split; }, 1},
      {"DET.EXP.TIME", "42", [](zyndcsSRV& s) { return s.Exposure().expTime; }, 42},
      {"DET.EXP.SECURE", "F", [](zyndcsSRV& s) { return s.Exposure().secure; }, 0},
      {"DET.EXP.CKFRAM", "F", [](zyndcsSRV& s) { return s.Exposure().checkFrames; }, 0},
      {"DET.EXP.POSTPROC", "T", [](zyndcsSRV& s) { return s.SrvSetup().postProc; }, 1},
      {"DET.MERGE.CHUNK", "64", [](zyndcsSRV& s) { return s.SrvSetup().mergeChunk; }, 64},
      {"DET.MERGE.AUTO", "T", [](zyndcsSRV& s) { return s.SrvSetup().mergeAuto; }, 1},
      {"DET.CON.POLLINT", "-5", [](zyndcsSRV& s) { return s.PollInterval(); }, 0},
      {"DET.CON.POLL", "T", [](zyndcsSRV& s) { return s.Polling(); }, 1},
      {"DET.HIRESTIM", "T", [](zyndcsSRV& s) { return s.HiResTimer(); }, 1},
      {"DET.HIRESTIM", "F", [](zyndcsSRV& s) { return s.HiResTimer(); }, 0},
      {"DET.CON.FITSLOG", "-3", [](zyndcsSRV& s) { return s.SrvSetup().fitsLog; }, 0},
      {"DET.CON.LOGINT", "30", [](zyndcsSRV& s) { return s.SrvSetup().logInterval; }, 30},
      {"DET.SOFW.STATLOG", "F", [](zyndcsSRV& s) { return s.PublishBusy(); }, 0},
      {"DET.LED", "F", [](zyndcsSRV& s) { return s.SrvSetup().led; }, 0},
      {"DET.SEQ.BREAKTMO", "-2", [](zyndcsSRV& s) { return s.SeqBreakTimeout(); }, 0},
      {"DET.SEQ.BREAK", "T", [](zyndcsSRV& s) { return s.SeqBreakMode(); }, 1},
      {"DET.SEQ.RESTART", "F", [](zyndcsSRV& s) { return s.RestartSeq(); }, 0},
  };
  for (const Stored& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    // Stops at the first refused row, so that the reader below does not compare a value left by an
    // earlier one.
    ASSERT_EQ(Key(c.key, c.value), 0) << srv_.ErrMsg();
    EXPECT_EQ(c.read(srv_), c.expected);
  }
}

// Two policies for long texts: ORIGIN and MERGE.ARG are cut without an error, 100 characters to 79
// and 200 to 127, while the exposure id is refused from 64 characters on.
TEST_F(SrvSetupSrv, TextsAreCutAtTheirFieldSize) {
  ASSERT_EQ(Key("ORIGIN", std::string(100, 'o')), 0);
  EXPECT_EQ(srv_.Exposure().origin, std::string(79, 'o'));
  // The exposure id names the files of the recording-id scheme: whole or refused.
  ASSERT_EQ(Key("DET.EXP.ID", std::string(63, 'i')), 0);
  EXPECT_EQ(srv_.Exposure().expId, std::string(63, 'i'));
  EXPECT_EQ(Key("DET.EXP.ID", std::string(64, 'j')), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "exposure id is too long (64 characters, at most 63)");
  // The refused id did not replace the one before it, not even in part.
  EXPECT_EQ(srv_.Exposure().expId, std::string(63, 'i'));
  ASSERT_EQ(Key("DET.MERGE.ARG", std::string(200, 'a')), 0);
  EXPECT_EQ(srv_.SrvSetup().mergeArg.size(), 127u);
}

// The count is moved to 40 first; a zero that did nothing would then leave 40 and fail the
// comparison.
TEST_F(SrvSetupSrv, NumBlockZeroRestoresTheConfiguredCount) {
  ASSERT_EQ(Key("DET.FRAM.NUMBLOCK", "40"), 0);
  ASSERT_EQ(Key("DET.FRAM.NUMBLOCK", "0"), 0);
  EXPECT_EQ(srv_.FitsHeader().NumBlock(), srv_.SysCfg().numBlock);
}

// The same through a whole setup request, whose number check comes first:
// 0 and below ask for the configured count, what is no whole number within
// an int is refused and keeps the count in force.
TEST_F(SrvSetupSrv, NumBlockThroughASetupRequest) {
  // Read before any request, since it is what the rows with 0 and -3 must come back to.
  const int configured = srv_.SysCfg().numBlock;
  struct Case {
    const char* value;
    int blocks;        // the count in force afterwards
    const char* text;  // empty: accepted
  };
  // Each 40 moves the count away so that the next row visibly restores it. 2147483648 and
  // -2147483649 lie one beyond either end of a 32-bit int. The second would mean the configured
  // count if it were taken as a negative number, so its text is what shows the refusal.
  const Case cases[] = {
      {"40", 40, ""},
      {"0", configured, ""},
      {"40", 40, ""},
      {"-3", configured, ""},
      {"1.5", configured, "invalid value 1.5 for DET.FRAM.NUMBLOCK"},
      {"2147483648", configured, "invalid value 2147483648 for DET.FRAM.NUMBLOCK"},
      {"-2147483649", configured, "invalid value -2147483649 for DET.FRAM.NUMBLOCK"},
      {"NaN", configured, "invalid value NaN for DET.FRAM.NUMBLOCK"},
      {"many", configured, "invalid value many for DET.FRAM.NUMBLOCK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const int result = srv_.SetupList(zynbFmt("DET.FRAM.NUMBLOCK %s", c.value).c_str());
    if (*c.text == '\0') {
      EXPECT_EQ(result, 0) << srv_.ErrMsg();
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(std::string(srv_.ErrMsg()), c.text);
    }
    // Checked after refusals as well: the count is then the one left by the last accepted row.
    EXPECT_EQ(srv_.FitsHeader().NumBlock(), c.blocks);
  }
}

// Setting the flag to the value it has must not touch the timer, while a new interval during
// polling must set it up again and leave polling on.
TEST_F(SrvSetupSrv, PollingIsReconfiguredOnlyOnAChange) {
  ASSERT_EQ(Key("DET.CON.POLL", "T"), 0);
  // Drops what the first switch-on reported; otherwise its timer message would be found by the
  // check below.
  srv_.ForgetRecords();
  srv_.VerboseLevel(1);
  ASSERT_EQ(Key("DET.CON.POLL", "T"), 0);
  EXPECT_FALSE(srv_.Said("timer"));
  ASSERT_EQ(Key("DET.CON.POLLINT", "250"), 0);
  EXPECT_TRUE(srv_.Said("timer active (250 ms)"));
  EXPECT_EQ(srv_.Polling(), 1);
}

// Used for the exact keywords and for the groups. The text is compared whole, so a change of
// wording in the server has to be repeated in these tables.
struct Refused {
  std::string key;
  std::string value;
  std::string text;
};

TEST_F(SrvSetupSrv, BadValuesAreRefusedAndChangeNothing) {
  // Taken before the refusals, because the checks after the loop compare with the state at the
  // start and not with fixed numbers.
  const int naming = srv_.Exposure().naming;
  const int format = srv_.Exposure().format;
  // An empty value is no flag either: DET.SEQ.BREAK with nothing behind it is refused rather than
  // read as off.
  const std::vector<Refused> cases{
      {"DET.FRAM.EXTHDR", "yes", "invalid parameter value"},
      {"DET.FRAM.FCHECK", "t", "invalid parameter value"},
      {"DET.FRAM.SEQNO", "x1", "invalid parameter value"},
      {"DET.CON.POLLINT", "1.5", "invalid parameter value"},
      {"DET.SEQ.BREAK", "", "invalid parameter value"},
      {"DET.FRAM.FORMAT", "bad", "unsupported data file format"},
      {"DET.FRAM.NAMING", "Weird", "unsupported naming scheme (Weird)"},
      {"DET.EXP.DRVNAME", "ao", "no exposure driver defined for <ao>"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.key + " " + c.value);
    EXPECT_EQ(Key(c.key, c.value), -1);
    EXPECT_EQ(srv_.ErrMsg(), c.text);
  }
  EXPECT_EQ(srv_.Exposure().naming, naming);
  // The system configuration starts with the same scheme as the exposure, and a refused name must
  // leave both copies alone.
  EXPECT_EQ(srv_.SysCfg().naming, naming);
  EXPECT_EQ(srv_.Exposure().format, format);
  EXPECT_EQ(srv_.Exposure().extHeader, 1);
  EXPECT_EQ(srv_.SeqBreakMode(), 0);
}

// Result 1 passes a keyword on to the next step, so it must neither be an error nor store anything
// under a similar name.
TEST_F(SrvSetupSrv, OtherKeywordsAreLeftToTheFamilies) {
  // Keywords are compared whole: a longer name such as NAMINGX does not match, nor does one with
  // an index where none belongs. DET.TEST is known, but to the groups and not to this table.
  for (const char* key : {"DET.SEQ.DIT", "DET.FRAM.NAMINGX", "DET.FRAM1.NAMING", "DET.ADC.PPENA", "DET.TEST", ""})
    EXPECT_EQ(Key(key, "1"), 1) << key;
  // A known group with an unknown member, such as DET.SUBFRM1.FOO, is passed on too and not
  // refused.
  for (const char* key : {"DET.SUBFRM1.FOO", "DET.CHIP1.OFFSET", "DET.EXP1.ID", "DET.SEQ1.DIT", "DET.TESTX"})
    EXPECT_EQ(Group(key, "1"), 1) << key;
}

// Under this profile the value is not even examined: "whatever" would be an invalid flag elsewhere
// but gives 0 here.
TEST_F(SrvSetupSrv, StatLogUnderQorStaysOffWhateverTheValue) {
  srv_.Profile("QOR");
  EXPECT_EQ(Key("DET.SOFW.STATLOG", "T"), 0);
  EXPECT_EQ(Key("DET.SOFW.STATLOG", "whatever"), 0);
  EXPECT_EQ(srv_.PublishBusy(), 0);
}

// The status is set by hand to stand for a running exposure. Guarded keywords are refused with a
// text for active or for pending, unguarded ones go through, and the exposure id has a check and a
// text of its own.
TEST_F(SrvSetupSrv, ExposureGuardRefusesGuardedKeywordsOnly) {
  zyndcsEXP& exp = srv_.Exposure();
  // The guard reads this record, so changing the status here takes effect at the next keyword
  // without any real exposure.
  exp.status = ZYNDCS_EXP_INTEGRATING;
  EXPECT_EQ(Key("DET.FRAM.NAMING", "auto"), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "an exposure is still active");
  EXPECT_EQ(srv_.Exposure().naming, 1);
  exp.status = ZYNDCS_EXP_PENDING;
  EXPECT_EQ(Key("DET.FRAM.FORMAT", "cube"), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "an exposure is still pending");
  // Unguarded keywords go through; the exposure id waits for the end.
  EXPECT_EQ(Key("DET.FRAM.FCHECK", "F"), 0);
  EXPECT_EQ(Key("DET.EXP.ID", "next"), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "exposure is active");
  // Without SECURE every change is allowed.
  ASSERT_EQ(Key("DET.EXP.SECURE", "F"), 0);
  EXPECT_EQ(Key("DET.FRAM.FORMAT", "cube"), 0);
  EXPECT_EQ(srv_.Exposure().format, 2);
  exp.status = ZYNDCS_EXP_COMPLETED;
  ASSERT_EQ(Key("DET.EXP.SECURE", "T"), 0);
  // Guard on again but the exposure completed: a finished exposure blocks nothing.
  EXPECT_EQ(srv_.CheckExp(), 0);
}

// A relative name is put behind the data directory, an absolute one is used as it is. With the
// check on, the directory part must exist, and a refusal keeps the earlier name.
TEST_F(SrvSetupSrv, BaseNameNeedsAnExistingDirectoryWhileChecked) {
  ASSERT_TRUE(dir_.Valid());
  zyndcsEXP& exp = srv_.Exposure();
  exp.dataDir = dir_.Path().string();
  ASSERT_EQ(Key("DET.FRAM.FCHECK", "T"), 0);

  ASSERT_EQ(Key("DET.FRAM.FILENAME", "run1"), 0) << srv_.ErrMsg();
  EXPECT_EQ(exp.fileName, "run1");
  EXPECT_EQ(srv_.SrvSetup().fullPath, (dir_.Path() / "run1").string());

  const std::string missing = (dir_.Path() / "nodir").string();
  // The path is absolute, so its own directory is checked and not the data directory, which does
  // exist.
  EXPECT_EQ(Key("data_product.base_name", missing + "/run2"), -1);
  EXPECT_EQ(srv_.ErrMsg(), "cannot set exposure base name - " + missing + "/ is no directory");
  // The exposure status shows the bare reason, the error text the same reason behind a prefix.
  EXPECT_EQ(srv_.ExpStatusText(), missing + "/ is no directory");
  EXPECT_EQ(exp.fileName, "run1");

  EXPECT_EQ(Key("DET.FRAM.FILENAME", std::string(193, 'n')), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "cannot set exposure base name - exposure base name is too long");

  // Without the check the directory is not asked for.
  ASSERT_EQ(Key("DET.FRAM.FCHECK", "F"), 0);
  EXPECT_EQ(Key("DET.FRAM.FILENAME", missing + "/run2"), 0);
  EXPECT_EQ(srv_.SrvSetup().fullPath, missing + "/run2");
  // An empty name clears the full path too, instead of leaving the data directory alone as the
  // path.
  ASSERT_EQ(Key("DET.FRAM.FILENAME", ""), 0);
  EXPECT_EQ(exp.fileName, "");
  EXPECT_EQ(srv_.SrvSetup().fullPath, "");
}

// Frame numbers and start positions count from 1 in the keyword and from 0 in the record:
// DET.SUBFRM2.STRX 5 is subFrm[1].x = 4. A start of 0 therefore becomes -1, the same value an
// untouched frame has, and a negative size becomes 0.
TEST_F(SrvSetupSrv, SubFramesAreStoredZeroBased) {
  ASSERT_EQ(Group("DET.SUBFRM2.STRX", "5"), 0);
  ASSERT_EQ(Group("DET.SUBFRM2.STRY", "0"), 0);
  ASSERT_EQ(Group("DET.SUBFRM2.NX", "-3"), 0);
  ASSERT_EQ(Group("DET.SUBFRM32.NY", "100"), 0);
  const zyndcs_srvsetup_t& setup = srv_.SrvSetup();
  EXPECT_EQ(setup.subFrm[1].x, 4);
  EXPECT_EQ(setup.subFrm[1].y, -1);
  EXPECT_EQ(setup.subFrm[1].nx, 0);
  EXPECT_EQ(setup.subFrm[31].ny, 100);
  EXPECT_EQ(setup.subFrm[0].x, -1);
  // The highest frame number used, not how many were set: only frames 2 and 32 were given.
  EXPECT_EQ(setup.numSubFrm, 32);
}

// The order matters: the gain for every chip comes first and chip 3 is then changed on its own.
// The other way round 2.5 would overwrite the 1.25. Index 0 acts like no index, which is why
// chip[17] also has the value 7.
TEST_F(SrvSetupSrv, ChipKeywordsWithoutIndexSetEveryChip) {
  ASSERT_EQ(Group("DET.CHIP.GAIN", "2.5"), 0);
  ASSERT_EQ(Group("DET.CHIP3.GAIN", "1.25"), 0);
  ASSERT_EQ(Group("DET.CHIP3.OUT64.GAIN", "0.5"), 0);
  ASSERT_EQ(Group("DET.CHIP0.RON", "7"), 0);
  // The chip table is the current detector configuration's.
  const zyndcs_detcfg_t& det = srv_.DetCfgRec();
  EXPECT_DOUBLE_EQ(det.chip[0].gain, 2.5);
  EXPECT_DOUBLE_EQ(det.chip[31].gain, 2.5);
  EXPECT_DOUBLE_EQ(det.chip[2].gain, 1.25);
  EXPECT_DOUBLE_EQ(det.chip[2].outGain[63], 0.5);
  // An output gain given for chip 3 stays with chip 3; the same output of its neighbour keeps 0.
  EXPECT_DOUBLE_EQ(det.chip[1].outGain[63], 0.0);
  EXPECT_DOUBLE_EQ(det.chip[17].ron, 7.0);
}

TEST_F(SrvSetupSrv, GroupRefusals) {
  // The limits from outside: 33 where 32 is the last, output 65 where 64 is the last, 256
  // characters where 255 fit. A missing index is an error for sub-frames, outputs and driver
  // libraries, though for a chip it means all of them.
  const std::vector<Refused> cases{
      {"DET.SUBFRM33.NX", "1", "DET.SUBFRMi index out of range"},
      {"DET.SUBFRM.NX", "1", "DET.SUBFRMi index out of range"},
      {"DET.SUBFRM1.NX", "wide", "invalid parameter value"},
      {"DET.CHIP33.GAIN", "1", "DET.CHIPi index out of range"},
      {"DET.CHIP1.OUT65.GAIN", "1", "chip output index out of range"},
      {"DET.CHIP1.OUT.GAIN", "1", "chip output index out of range"},
      {"DET.CHIP1.RON", "-0.1", "invalid parameter value"},
      {"DET.CHIP1.GAIN", "high", "invalid parameter value"},
      {"DET.EXP.DRVLIB", "lib", "missing DRVLIB index"},
      {"DET.SUBFRM1..NX", "1", "invalid keyword - DET.SUBFRM1..NX"},
      {"DET.TEST", std::string(256, 't'), "invalid parameter value - string too long"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Group(c.key, c.value), -1);
    EXPECT_EQ(srv_.ErrMsg(), c.text);
  }
  // The refused -0.1 was not stored.
  EXPECT_DOUBLE_EQ(srv_.DetCfgRec().chip[0].ron, 0.0);
}

TEST_F(SrvSetupSrv, TestTextAndDriverLibraries) {
  ASSERT_EQ(Group("DET.TEST", std::string(255, 't')), 0);
  EXPECT_EQ(srv_.TestText(), std::string(255, 't'));
  // Each of these words empties the library slot and loads nothing. They are tried before the
  // anonymous client below comes into force.
  for (const char* clear : {"", "-", "clr", "NONE", "None"}) EXPECT_EQ(Group("DET.EXP.DRVLIB2", clear), 0) << clear;
  // Loading a module needs a logged-in client; this one has none.
  const zyndcsSRV::VoiceScope client(srv_, zyndcsVoice::kAnonymous);
  EXPECT_EQ(Group("DET.EXP.DRVLIB2", "mydrv"), -1);
  EXPECT_EQ(std::string(srv_.ErrMsg()), "permission denied - DET.EXP.DRVLIB2 requires login");
}

// ---- break settings on a controller with sequencers ----

class SrvSetupBreak : public srvact::ActFixture {
 protected:
  // How often sequencer `label` was asked to compute its break time-out.
  long Recomputed(const std::string& label) const {
    // Only the exact text "BreakTimeout 1" counts, so a call that switches the computing off is
    // not included.
    const std::vector<std::string> seen = calls.Of(label);
    return std::count(seen.begin(), seen.end(), "BreakTimeout 1");
  }
};

// Three steps on the same sequencers: break on without a server time-out, so each computes its
// own; then a server time-out, which takes that over; then break off.
TEST_F(SrvSetupBreak, BreakModeMarksEverySequencer) {
  srvact::Ifc* ifc = Device();
  srvact::Seq* a = AddSeq(ifc);
  srvact::Seq* b = AddSeq(ifc);
  // Starts from break off and no time-out, so that the flags seen later come from the keywords
  // alone.
  srv.BreakMode(0, 0);

  ASSERT_EQ(srv.SetupSrvKey_("DET.SEQ.BREAK", "T"), 0);
  for (srvact::Seq* seq : {a, b}) {
    EXPECT_EQ(seq->BreakFlag(), 1);
    EXPECT_EQ(seq->BreakTmoRequest(), 1);
  }
  EXPECT_EQ(Recomputed("seq1"), 1);
  EXPECT_EQ(Recomputed("seq2"), 1);

  // A server time-out: the sequencers no longer compute their own.
  ASSERT_EQ(srv.SetupSrvKey_("DET.SEQ.BREAKTMO", "5"), 0);
  EXPECT_EQ(a->BreakFlag(), 1);
  EXPECT_EQ(a->BreakTmoRequest(), 0);
  // Still the one call from the first step: setting the server's time-out did not make the
  // sequencer compute again.
  EXPECT_EQ(Recomputed("seq1"), 1);

  ASSERT_EQ(srv.SetupSrvKey_("DET.SEQ.BREAK", "F"), 0);
  for (srvact::Seq* seq : {a, b}) {
    EXPECT_EQ(seq->BreakFlag(), 0);
    EXPECT_EQ(seq->BreakTmoRequest(), 0);
  }
  EXPECT_EQ(srv.SeqBreakMode(), 0);
  // Switching the break off keeps the time-out, so it is there when the break is switched on
  // again.
  EXPECT_EQ(srv.SeqBreakTimeout(), 5);
}

// ---- DET.MACRO ----

// A server with the command "runmacro <file>", which applies DET.MACRO
// with that file: a macro line can start a macro through the keyword.
class MacroServer : public RecordingServer {
 public:
  // Goes back into the keyword from within a running macro, which is how the tests nest macros. A
  // failure is returned as -1 with the server's text, so the error of the innermost macro travels
  // out through every level to the first call.
  int ExecRunMacro_(zynb_cmd_handle_t& handle, zynbReply& reply) {
    if (SetupSrvKey_("DET.MACRO", handle.args.c_str()) != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    reply.Set("OK");
    return 0;
  }
};

class SrvSetupMacro : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartServer(srv_));
    using Handler = int (zyndcsSRV::*)(zynb_cmd_handle_t&, zynbReply&);
    // The command table takes handlers of the base class, hence the cast. Calling such a handler
    // is valid only because srv_ really is a MacroServer.
    ASSERT_EQ(srv_.AddCmd("runmacro", static_cast<Handler>(&MacroServer::ExecRunMacro_), 0, "runmacro <file>",
                          "Runs a macro through DET.MACRO."),
              0);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_.Path() / name).string();
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before a macro reads it.
    std::ofstream(path) << text;
    return path;
  }

  ServerEnv env_;
  TempDir dir_;
  MacroServer srv_;
};

// The file does not exist, and the keyword still gives 0: outside the online state the macro is
// not opened at all.
TEST_F(SrvSetupMacro, OutsideOnlineTheMacroIsNotRun) {
  ASSERT_NE(srv_.State(), ZYNDCS_STATE_ONLINE);
  EXPECT_EQ(srv_.SetupSrvKey_("DET.MACRO", (dir_.Path() / "absent.cmd").c_str()), 0);
}

TEST_F(SrvSetupMacro, NestedMacrosRunAndEndIdle) {
  srv_.State(ZYNDCS_STATE_ONLINE, 0);
  const std::string inner = Write("inner.cmd", "# inner\nping\n");
  // The ping after the nested call shows that the outer macro goes on with its own lines once the
  // inner one has ended.
  const std::string outer = Write("outer.cmd", "runmacro " + inner + "\nping\n");
  EXPECT_EQ(srv_.SetupSrvKey_("DET.MACRO", outer.c_str()), 0) << srv_.ErrMsg();
  // The busy sub-state was left alone by the nested lines and is idle now.
  EXPECT_EQ(RunLine(srv_, "ping").reply, "OK");
  EXPECT_NE(srv_.SubState(), ZYNDCS_SUB_BUSY);
}

// The check goes by the files now running and not only by the last one, so a loop over several
// files is found at the first repeat, before the depth limit is reached.
TEST_F(SrvSetupMacro, AMacroCannotStartItselfAgain) {
  srv_.State(ZYNDCS_STATE_ONLINE, 0);
  // The path is formed before the file is written, because the file has to contain its own name.
  const std::string self = (dir_.Path() / "self.cmd").string();
  Write("self.cmd", "runmacro " + self + "\n");
  EXPECT_EQ(srv_.SetupSrvKey_("DET.MACRO", self.c_str()), -1);
  EXPECT_EQ(srv_.ErrMsg(), "macro " + self + " is already running");

  // Through another macro as well: a -> b -> a.
  const std::string a = (dir_.Path() / "a.cmd").string();
  const std::string b = Write("b.cmd", "runmacro " + a + "\n");
  Write("a.cmd", "runmacro " + b + "\n");
  EXPECT_EQ(srv_.SetupSrvKey_("DET.MACRO", a.c_str()), -1);
  // The text names a and not b: the refusal happens when b tries to start a again, and it comes
  // back unchanged through both levels.
  EXPECT_EQ(srv_.ErrMsg(), "macro " + a + " is already running");

  // Nothing is left marked running: the file runs again once it is sound.
  Write("self.cmd", "ping\n");
  // A mark that outlived the failure would make this call fail with "already running".
  EXPECT_EQ(srv_.SetupSrvKey_("DET.MACRO", self.c_str()), 0) << srv_.ErrMsg();
}

TEST_F(SrvSetupMacro, NestingIsBounded) {
  srv_.State(ZYNDCS_STATE_ONLINE, 0);
  // m0 -> m1 -> ... -> m9, all different files.
  const int chain = zyndcsSRV::kMaxMacroDepth + 2;
  // Each file starts the next and the last one only pings, so the chain would end by itself
  // without a limit. With the limit of 8 there are ten files, enough to exceed it whether or not
  // the outermost one is counted.
  for (int i = 0; i < chain; ++i) {
    // zynbFmt, not `"x" + std::to_string(n)`: GCC 12 at -O3 reports a false
    // -Wrestrict overlap in that operator's inlined string insert.
    const std::string next = (dir_.Path() / zynbFmt("m%d.cmd", i + 1)).string();
    Write(zynbFmt("m%d.cmd", i), i + 1 < chain ? "runmacro " + next + "\n" : "ping\n");
  }
  EXPECT_EQ(srv_.SetupSrvKey_("DET.MACRO", (dir_.Path() / "m0.cmd").c_str()), -1);
  // The number is written out in the wanted text, while the chain follows the constant; a new
  // kMaxMacroDepth needs a change here as well.
  EXPECT_NE(std::string(srv_.ErrMsg()).find("more than 8 nested macros"), std::string::npos) << srv_.ErrMsg();
}

}  // namespace
}  // namespace zyndcs_test
