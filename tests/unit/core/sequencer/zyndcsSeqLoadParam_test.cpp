// Program parameters of the sequencer module, as the program compiler and
// the server's "prgparam" command use them: sequencer numbers in keyword
// names, the value look-up (a subclass hook, the server through the service
// interface, the module's own values) and the scan of program files for
// the parameters they declare.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

class SeqParam : public SeqFixture {
 protected:
  // Returns the result code together with the text. The preset "untouched" shows whether a failed
  // look-up leaves the caller's string alone, which the cases with code 0 rely on.
  std::pair<int, std::string> Look(zyndcsSEQ& s, const std::string& name) {
    std::string value = "untouched";
    const int found = s.Lookup_(name, value);
    return {found, value};
  }
};

// ---- sequencer numbers in names ----

TEST_F(SeqParam, NamesGetAndLoseTheSequencerNumber) {
  // Instances count from 0 and the numbers in names from 1, so instance 2 gives SEQ3 and interface
  // instance 4 gives DEV5.
  seq.Instance(2);  // sequencer 3
  ifc.Instance(4);  // interface 5
  struct Case {
    const char* in;
    const char* added;
  };
  // A number is added just where SEQ or DEV is a complete part of the name with another part
  // behind it. SEQ1 keeps its number, SEQUENCE is a different word, and "DET.SEQ" stays as it is
  // because nothing follows.
  for (const Case& c : {Case{"DET.SEQ.DIT", "DET.SEQ3.DIT"}, Case{"DET.SEQ1.DIT", "DET.SEQ1.DIT"},
                        Case{"DET.DEV.NAME", "DET.DEV5.NAME"}, Case{"DET.SEQ", "DET.SEQ"},
                        Case{"DET.ADC.GAIN", "DET.ADC.GAIN"}, Case{"DET.SEQUENCE.X", "DET.SEQUENCE.X"}}) {
    std::string name = c.in;
    seq.AddSeqIdx_(name);
    EXPECT_EQ(name, c.added) << c.in;
  }

  seq.Instance(1);  // sequencer 2
  struct Del {
    const char* in;
    const char* out;
  };
  // The number goes away when it is exactly this sequencer's own, here also at the end of the
  // name. SEQ12 and SEQ2X begin with the same digit but must not match, and 99999999999, too large
  // for a 32-bit int, must not wrap round to a match.
  for (const Del& c : {Del{"DET.SEQ2.DIT", "DET.SEQ.DIT"}, Del{"DET.SEQ2", "DET.SEQ"},
                       Del{"DET.SEQ1.DIT", "DET.SEQ1.DIT"}, Del{"DET.SEQ12.DIT", "DET.SEQ12.DIT"},
                       Del{"DET.SEQ2X.DIT", "DET.SEQ2X.DIT"}, Del{"DET.SEQ.DIT", "DET.SEQ.DIT"},
                       Del{"DET.SEQ99999999999.DIT", "DET.SEQ99999999999.DIT"}, Del{"DET.ADC2.X", "DET.ADC2.X"}}) {
    std::string name = c.in;
    seq.DelSeqIdx_(name);
    EXPECT_EQ(name, c.out) << c.in;
  }
}

TEST_F(SeqParam, DynParamFindsTheServerParameter) {
  EXPECT_EQ(seq.DynParam_("DET.SEQ1.DIT"), nullptr);
  zynbPARAM_LIST params;
  zynbPARAM* dit = params.Add("DET.SEQ1.DIT", "1.5");
  seqkit::TestSeq withList{&ifc, zynb_route_t(1), &params};
  // The look-up returns the list's own object, not a copy, so a change made through the pointer
  // reaches the server's parameter. The name has to match as given, including the sequencer
  // number.
  EXPECT_EQ(withList.DynParam_("DET.SEQ1.DIT"), dit);
  EXPECT_EQ(withList.DynParam_("DET.SEQ2.DIT"), nullptr);
}

// ---- the module's own values ----

TEST_F(SeqParam, TheWindowIsReportedAsTheProgramSeesItAfterRotation) {
  struct Case {
    const char* what;
    zyndcs_win_t win;
    const char* name;
    const char* value;
    const char* line;
  };
  auto win = [](int strx, int stry, int nx, int ny, int refNx, int refNy, int rot) {
    zyndcs_win_t w;
    w.strx = strx;
    w.stry = stry;
    w.nx = nx;
    w.ny = ny;
    w.refNx = refNx;
    w.refNy = refNy;
    w.rot = rot;
    return w;
  };
  const std::vector<Case> cases = {
      {"nx unrotated", win(1, 1, 100, 50, 0, 0, 0), "DET.SEQ.WIN.NX", "100", "zyndcsSEQ1: nx = 100\n"},
      {"nx rotated", win(1, 1, 100, 50, 0, 0, 90), "DET.SEQ.WIN.NX", "50", "zyndcsSEQ1: nx = 50\n"},
      {"ny rotated", win(1, 1, 100, 50, 0, 0, 270), "DET.SEQ.WIN.NY", "100", "zyndcsSEQ1: ny = 100\n"},
      {"strx unrotated", win(5, 7, 100, 50, 0, 0, 180), "DET.SEQ.WIN.STRX", "5", "zyndcsSEQ1: sx = 5\n"},
      {"strx 270", win(5, 7, 100, 50, 0, 0, 270), "DET.SEQ.WIN.STRX", "7", "zyndcsSEQ1: sx = 7\n"},
      {"strx 90", win(5, 7, 100, 50, 300, 200, 90), "DET.SEQ.WIN.STRX", "145", "zyndcsSEQ1: sx = 145\n"},
      {"strx 90 without height", win(5, 7, 100, 50, 0, 0, 90), "DET.SEQ.WIN.STRX", "1", "zyndcsSEQ1: sx = 1\n"},
      {"stry unrotated", win(5, 7, 100, 50, 0, 0, 0), "DET.SEQ.WIN.STRY", "7", "zyndcsSEQ1: sy = 7\n"},
      {"stry 90", win(5, 7, 100, 50, 0, 0, 90), "DET.SEQ.WIN.STRY", "5", "zyndcsSEQ1: sy = 5\n"},
      {"stry 270", win(5, 7, 100, 50, 300, 200, 270), "DET.SEQ.WIN.STRY", "197", "zyndcsSEQ1: sy = 197\n"},
      {"stry 270 without width", win(5, 7, 100, 50, 0, 0, 270), "DET.SEQ.WIN.STRY", "1", "zyndcsSEQ1: sy = 1\n"},
  };
  for (const Case& c : cases) {
    seq.Win(c.win);
    // Emptied for each case, so that the line found below comes from this look-up and not from an
    // earlier one.
    seq.lines.clear();
    EXPECT_EQ(Look(seq, c.name), std::make_pair(1, std::string(c.value))) << c.what;
    EXPECT_TRUE(seq.Logged(c.line)) << c.what;
  }
}

// Setters and look-ups count channels differently: the setters from 0, the names from 1.
// SetPdu(1024, 1) is therefore read back as PDU2, and a name without a number means the first
// channel, so PACKETS and PACKETS1 both give 7.
TEST_F(SeqParam, TheModuleAnswersItsOwnSettings) {
  ASSERT_EQ(seq.TimeFactor(3), 0) << seq.ErrMsg();
  ASSERT_EQ(seq.TimeAdd(-2), 0) << seq.ErrMsg();
  ASSERT_EQ(seq.SetPdu(1024, 1), 0) << seq.ErrMsg();
  ASSERT_EQ(seq.SetPackets(7, 0), 0) << seq.ErrMsg();
  ASSERT_EQ(seq.SetBytesPerPix(4, 3), 0) << seq.ErrMsg();
  // The period is set in seconds and reported in nanoseconds: 2.5e-8 s becomes "25.000000".
  seq.ClockPeriod(2.5e-8);
  struct Case {
    const char* name;
    int found;
    const char* value;
  };
  for (const Case& c : {Case{"DET.SEQ.TIMEFAC", 1, "3"}, Case{"DET.SEQ.TIMEADD", 1, "-2"},
                        Case{"DET.SEQ.PDU2", 1, "1024"}, Case{"DET.SEQ.PDU", 1, "0"},
                        Case{"DET.SEQ.PACKETS", 1, "7"}, Case{"DET.SEQ.PACKETS1", 1, "7"},
                        Case{"DET.SEQ.BPIX4", 1, "4"}, Case{"DET.SEQ.BPIX2", 1, "2"},
                        Case{"DET.SEQ.CLOCK", 1, "25.000000"},
                        // The detector index and this sequencer's own index do not matter.
                        Case{"DET1.SEQ.TIMEFAC", 1, "3"}, Case{"DET.SEQ1.TIMEFAC", 1, "3"},
                        // Unknown: another sequencer, a fifth channel, anything else.
                        Case{"DET.SEQ2.TIMEFAC", 0, "untouched"}, Case{"DET.SEQ.PDU5", 0, "untouched"},
                        Case{"DET.SEQ.PDU12", 0, "untouched"}, Case{"DET.SEQ.NOTHING", 0, "untouched"}}) {
    EXPECT_EQ(Look(seq, c.name), std::make_pair(c.found, std::string(c.value))) << c.name;
  }
  // Names longer than 63 characters are unknown, whatever they hold.
  EXPECT_EQ(Look(seq, "DET.SEQ.TIMEFAC" + std::string(49, 'X')).first, 0);
}

TEST_F(SeqParam, PatternClocksAreReadStateByState) {
  // Pattern 5: four states; clock line 3 high in states 1, 3 and 4.
  zyndcs_pat_ld_t pat;
  pat.address = 10;
  pat.nstates = 4;
  const uint32_t lows[4] = {0x4u, 0x1u, 0x6u, 0x4u};
  for (int i = 0; i < 4; ++i) {
    pat.states[i].low = lows[i];
    pat.states[i].dwell = 10;
  }
  ASSERT_EQ(seq.SetPat(5, pat), 0) << seq.ErrMsg();
  struct Case {
    const char* name;
    int found;
    const char* value;
  };
  // Pattern 7 is a valid number that was not set, so it is found with an empty text. Numbers out
  // of range, such as pattern 600 or 0 and clock 65 or 0, are not found and leave the value
  // untouched.
  for (const Case& c : {Case{"DET.PAT5.CLK3", 1, "1011"}, Case{"DET.PAT5.CLK1", 1, "0100"},
                        Case{"DET1.PAT5.CLK3", 1, "1011"}, Case{"DET.PAT7.CLK1", 1, ""},
                        Case{"DET.PAT600.CLK1", 0, "untouched"}, Case{"DET.PAT0.CLK1", 0, "untouched"},
                        Case{"DET.PAT5.CLK65", 0, "untouched"}, Case{"DET.PAT5.CLK0", 0, "untouched"},
                        Case{"DET.PAT5", 0, "untouched"}, Case{"DET.PAT..CLK1", 0, "untouched"}}) {
    EXPECT_EQ(Look(seq, c.name), std::make_pair(c.found, std::string(c.value))) << c.name;
  }
}

// ---- the hook and the server come first ----

class SeqParamHookSeq : public seqkit::TestSeq {
 public:
  using seqkit::TestSeq::TestSeq;
  std::vector<std::string> asked;

 protected:
  // Answers one name with 7 instead of 1, to show that Lookup_ turns a hit of the hook into a
  // plain 1. The 42 differs from the module's own factor 1, so the text tells who answered.
  int LookupCB(const char* name, std::string& value) override {
    asked.emplace_back(name);
    if (std::string(name) != "DET.SEQ1.TIMEFAC") return 0;
    value = "42";
    return 7;
  }
};

TEST_F(SeqParam, ASubclassHookIsAskedFirstWithoutTheDetectorIndex) {
  SeqParamHookSeq hook{&ifc, zynb_route_t(1)};
  EXPECT_EQ(Look(hook, "DET1.SEQ1.TIMEFAC"), std::make_pair(1, std::string("42")));
  // The hook sees the name without the detector number but with the sequencer number.
  EXPECT_EQ(hook.asked, std::vector<std::string>{"DET.SEQ1.TIMEFAC"});
  // What the hook does not know comes from the module.
  EXPECT_EQ(Look(hook, "DET.SEQ.TIMEFAC"), std::make_pair(1, std::string("1")));
}

// The server's service interface: records the look-ups and answers from a
// table.
class SeqParamService : public zyndcsACQ_SERVICE {
 public:
  std::map<std::string, std::pair<int, std::string>> answers;
  std::vector<std::pair<std::string, int>> asked;

  void Logger(int, const char*) override {}
  void DeviceEvent(void*, void*) override {}
  void DevError(const char*, int, void*) override {}
  // Notes each question before looking it up, so that unanswered names are recorded too. The
  // output is written on a hit alone, and the table's code is returned as it stands.
  int ParamLookup(const char* name, std::string& out, int withParams) override {
    asked.emplace_back(name, withParams);
    const auto it = answers.find(name);
    if (it == answers.end()) return 0;
    out = it->second.second;
    return it->second.first;
  }
  int FrameHandler(void*, zyndcs_finfo_t*, std::string&) override { return 0; }
  int FitsMerger(zynbFITS*, std::string&) override { return 0; }
  void AcqError(const char*, int, void*) override {}
};

TEST_F(SeqParam, TheServerIsAskedBeforeTheModuleButNotForWindowsAndPatterns) {
  SeqParamService service;
  ifc.listener = &service;
  // The code 2 must come back unchanged, unlike a hit of the subclass hook, which is reported as
  // 1.
  service.answers["DET1.SEQ1.DIT"] = {2, "0.5"};
  // The module could answer this name itself, so the 99 proves that the server has priority.
  service.answers["DET.SEQ.CLOCK"] = {1, "99"};
  // Bait: if a window or pattern name were passed to the server, 999 would come back in place of
  // the module's own answer.
  service.answers["DET.SEQ.WIN.NX"] = {1, "999"};
  service.answers["DET.PAT5.CLK1"] = {1, "999"};
  // A default window has width 0, which is the "0" expected for WIN.NX below.
  seq.Win(zyndcs_win_t{});

  EXPECT_EQ(Look(seq, "DET1.SEQ1.DIT"), std::make_pair(2, std::string("0.5")));
  EXPECT_EQ(Look(seq, "DET.SEQ.CLOCK"), std::make_pair(1, std::string("99")));
  EXPECT_EQ(Look(seq, "DET.SEQ.TIMEFAC"), std::make_pair(1, std::string("1")));
  EXPECT_EQ(Look(seq, "DET.SEQ.WIN.NX"), std::make_pair(1, std::string("0")));
  EXPECT_EQ(Look(seq, "DET.SEQ1.WIN.NX"), std::make_pair(1, std::string("0")));
  EXPECT_EQ(Look(seq, "DET.PAT5.CLK1"), std::make_pair(1, std::string("")));

  // The server gets the name as given, always without its run-time list.
  const std::vector<std::pair<std::string, int>> expected = {
      {"DET1.SEQ1.DIT", 0}, {"DET.SEQ.CLOCK", 0}, {"DET.SEQ.TIMEFAC", 0}};
  // Three questions for six look-ups: the window and pattern names did not reach the server. The
  // TIMEFAC question is in the list although the server had no answer and the module gave it.
  EXPECT_EQ(service.asked, expected);
  // The service is a local object and ends before the fixture's interface does, so the pointer to
  // it has to be taken back first.
  ifc.listener = nullptr;
}

// ---- declared parameters of program files ----

class SeqParamFiles : public SeqParam {
 protected:
  // Takes the list by value, so a test can pass names that are already known and gets back the
  // extended list. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  std::string Scan(const std::string& file, std::string list = "") {
    EXPECT_EQ(seq.Parameters(file.c_str(), &list), 0) << file << ": " << seq.ErrMsg();
    return list;
  }
  seqkit::TempDir dir;
};

TEST_F(SeqParamFiles, UseNamesAreCollectedOnceThroughIncludes) {
  ASSERT_EQ(::mkdir((dir.Path() + "/sub").c_str(), 0700), 0);
  // Tests several rules at once: repeated names are dropped, text behind # is ignored, and
  // everything between SCRIPT and SCRIPT_END is skipped, including the INCLUDE of a file that does
  // not exist.
  const std::string main = dir.Write("main.seq",
                                     "# parameters\n"
                                     "USE A B\n"
                                     "USE B C\n"
                                     "INCLUDE sub/inc.seq\n"
                                     "SCRIPT\n"
                                     "USE HIDDEN\n"
                                     "puts \"INCLUDE nothing.seq\"\n"
                                     "SCRIPT_END\n"
                                     "USE D # a comment\n"
                                     "EXEC 1 1\n");
  // "deeper.seq" is given without "sub/", so include names are resolved from the directory of the
  // file that holds them, not from that of the main program.
  dir.Write("sub/inc.seq", "USE E A\nINCLUDE deeper.seq\n");
  dir.Write("sub/deeper.seq", "USE F\n");
  // The order shows that an include is read where it stands: E and F from the included files come
  // before D, which follows the INCLUDE in the main file.
  EXPECT_EQ(Scan(main), "A\nB\nC\nE\nF\nD\n");
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: scanning " + main + "\n"));

  // The list is extended, names it holds already are not repeated, names
  // are cut at 63 characters, an empty file adds nothing.
  const std::string more = dir.Write("more.seq", "USE A Z " + std::string(70, 'L') + "\n");
  // A is in the list passed in and is not added again. The 70-character name is shortened to 63
  // and kept, not refused.
  EXPECT_EQ(Scan(more, "A\n"), "A\nZ\n" + std::string(63, 'L') + "\n");
  EXPECT_EQ(Scan(dir.Write("empty.seq", ""), "X\n"), "X\n");

  // Include names may use the environment.
  ASSERT_EQ(::setenv("ZYNDCS_SEQ_PARAM_TEST", (dir.Path() + "/sub").c_str(), 1), 0);
  EXPECT_EQ(Scan(dir.Write("env.seq", "INCLUDE $ZYNDCS_SEQ_PARAM_TEST/deeper.seq\n")), "F\n");
  ::unsetenv("ZYNDCS_SEQ_PARAM_TEST");
}

TEST_F(SeqParamFiles, BadFilesAndArgumentsAreRefused) {
  std::string list = "kept\n";
  // The file does not exist, yet the message is about the list, so the list is checked before the
  // file is opened.
  EXPECT_NE(seq.Parameters("x.seq", nullptr), 0);
  EXPECT_STREQ(seq.ErrMsg(), "invalid parameter list");
  EXPECT_NE(seq.Parameters(nullptr, &list), 0);
  EXPECT_STREQ(seq.ErrMsg(), "no sequencer program filename specified");
  EXPECT_NE(seq.Parameters("", &list), 0);
  EXPECT_STREQ(seq.ErrMsg(), "no filename");
  EXPECT_NE(seq.Parameters(std::string(256, 'x').c_str(), &list), 0);
  EXPECT_STREQ(seq.ErrMsg(), "filename is too long");
  // None of the four refused calls has changed the caller's list.
  EXPECT_EQ(list, "kept\n");

  std::string includes;
  // One more than the limit of 256. They all name the same empty file, so the limit counts INCLUDE
  // statements and not different files.
  for (int i = 0; i < 257; ++i) includes += "INCLUDE empty.seq\n";
  dir.Write("empty.seq", "");
  dir.Write("a.seq", "INCLUDE b.seq\n");
  dir.Write("b.seq", "USE B\nINCLUDE a.seq\n");
  // Writes d1 to d16, each including the next; d17 is not written. Together with d0 that makes a
  // chain of 17 files, one above the limit, and the depth error has to come before the missing d17
  // would be noticed.
  for (int i = 1; i < 17; ++i) dir.Write("d" + std::to_string(i) + ".seq", "INCLUDE d" + std::to_string(i + 1) + ".seq\n");
  // The file an include name cut to 255 characters would name.
  dir.Write(std::string(255, 'x'), "USE Z\n");
  struct Case {
    const char* file;
    std::string text;
    std::string error;
    bool ending;  // the error text only ends with `error`
  };
  const std::vector<Case> cases = {
      {"self.seq", "USE A\nINCLUDE self.seq\n", "invalid self inclusion - line 2", false},
      {"script.seq", "USE A\nSCRIPT\nputs x\n", "missing SCRIPT_END statement - line 2", false},
      {"control.seq", "USE A\nUSE \x01\n", "parse error - line 2 - invalid character (0x01)", false},
      {"env.seq", "INCLUDE $ZYNDCS_SEQ_PARAM_UNSET/x.seq\n",
       "invalid include file - line 1 - environment variable ZYNDCS_SEQ_PARAM_UNSET is not defined", false},
      {"many.seq", includes, "too many include files (max. 256)", false},
      {"long.seq", "INCLUDE " + std::string(256, 'x') + "\n",
       "invalid include file - line 1 - file name is too long (256 characters, at most 255)", false},
      {"missing.seq", "INCLUDE none.seq\n", "error in include file <" + dir.Path() + "/none.seq> - cannot open ", false},
      // A cycle through two files, and a chain deeper than the compiler
      // takes; the innermost text survives the names in front of it.
      {"cycle.seq", "INCLUDE a.seq\n", "- invalid recursive inclusion of <a.seq> - line 2", true},
      {"d0.seq", "INCLUDE d1.seq\n", "- program files nested too deep (max. 16) - line 1", true},
  };
  for (const Case& c : cases) {
    // The file goes into the same directory as the helper files above, which is where its include
    // names are looked up.
    const std::string path = dir.Write(c.file, c.text);
    EXPECT_NE(seq.Parameters(path.c_str(), &list), 0) << c.file;
    const std::string got = seq.ErrMsg();
    if (c.ending) {
      // Each including file puts its name in front of the message, so the expected text is
      // searched for within the whole message.
      EXPECT_NE(got.find(c.error), std::string::npos) << c.file << ": " << got;
    } else if (c.error.back() == ' ') {
      // An expected text that ends in a space is compared as a beginning; what follows "cannot
      // open " is left open. A new case that ends in a space is therefore not compared in full.
      EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.file << ": " << got;
    } else {
      EXPECT_EQ(got, c.error) << c.file;
    }
  }
  // A directory is not read as a program file.
  EXPECT_NE(seq.Parameters(dir.Path().c_str(), &list), 0);
  EXPECT_EQ(seq.ErrText(), dir.Path() + " is not a regular file");
}

}  // namespace
