// Loading program files into a sequencer module on the simulated board:
// the choice of loader by extension, clearing and reloading, what a load
// refreshes around the program (control lists, DIT, pulse time, break
// time-out), the setup text of ".xseq" programs, that a load that fails
// leaves the previous program in the program RAM, that the loop
// optimiser leaves every subroutine where its JSR words call it, and the
// compile-only check of a text program (CheckPrgFile).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

constexpr int kSeqLoadExit = 0x70000000;
constexpr int kExec1x3 = 0x10001800;  // EXEC of the pattern at RAM address 0, 3 times
constexpr int kExec1x5 = 0x10002800;
constexpr int kRam = zyndcsSEQ::kRegPrgRam;

class SeqLoad : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    Board(seqkit::kBoardSim);
    DefinePattern(seq);
  }

  // Pattern 1 at RAM address 0: one state of 250 ticks, sync bit clear.
  static void DefinePattern(zyndcsSEQ& s) {
    zyndcs_pat_ld_t pat;
    pat.address = 0;
    pat.nstates = 1;
    pat.states[0].low = 1;
    pat.states[0].dwell = 250;
    ASSERT_EQ(s.SetPat(1, pat), 0) << s.ErrMsg();
  }

  // Loads a program that must load, and checks the RAM against the image.
  void MustLoad(zyndcsSEQ& s, const std::string& path) {
    ASSERT_EQ(s.LoadPrgFile(path.c_str()), 0) << path << ": " << s.ErrMsg();
    ASSERT_EQ(s.CheckSeqRam(), 0) << s.ErrMsg();
  }

  seqkit::TempDir dir;
};

// ---- marks, offline, clearing, reloading ----

TEST_F(SeqLoad, OfflineEveryFormFailsAfterEmptyingTheListsAndTheMark) {
  ifc.Close();
  for (const char* file : {static_cast<const char*>(nullptr), "", "prog.seq", "prog.bseq"}) {
    seq.DevParams().Add("DET.ADC.X", "1");
    seq.PrgParams().Add("DET.Y", "2");
    seq.PrgFileMark(1);
    ifc.Clear();
    EXPECT_NE(seq.LoadPrgFile(file), 0) << (file != nullptr ? file : "null");
    EXPECT_STREQ(seq.ErrMsg(), "system is not online");
    EXPECT_TRUE(seq.DevParams().Empty());
    EXPECT_TRUE(seq.PrgParams().Empty());
    EXPECT_EQ(seq.PrgFileMark(), 0);
    EXPECT_TRUE(ifc.log.empty());
  }
}

TEST_F(SeqLoad, AnEmptyNameClearsTheProgram) {
  MustLoad(seq, dir.Write("one.bseq", "0x4000 0x10001800 0x70000000 !"));
  seq.ReloadMark(1);
  ASSERT_EQ(seq.LoadPrgFile(""), 0) << seq.ErrMsg();
  EXPECT_EQ(seq.PrgFileName(), "");
  EXPECT_EQ(seq.PrgValid(), 0);
  EXPECT_EQ(seq.ReloadMark(), 0);
  EXPECT_EQ(RamWords(0, 3), (std::vector<int>{0, kSeqLoadExit, kSeqLoadExit}));
  EXPECT_EQ(seq.CheckSeqRam(), 0) << seq.ErrMsg();
}

TEST_F(SeqLoad, ANullNameReloadsTheCurrentFileOrOnlyClearsTheMarks) {
  // Without a program file: no register access, the marks and lists go.
  seq.ReloadMark(1);
  seq.PrgFileMark(1);
  seq.PrgParams().Add("DET.Y", "2");
  ifc.Clear();
  ASSERT_EQ(seq.LoadPrgFile(nullptr), 0) << seq.ErrMsg();
  EXPECT_EQ(seq.ReloadMark(), 0);
  EXPECT_EQ(seq.PrgFileMark(), 0);
  EXPECT_TRUE(seq.PrgParams().Empty());
  EXPECT_TRUE(ifc.log.empty());

  // With one: the file is read again (its new content is loaded).
  const std::string path = dir.Write("again.seq", "EXEC 1 3\nEXIT\n");
  MustLoad(seq, path);
  EXPECT_EQ(RamWords(0, 2), (std::vector<int>{kExec1x3, kSeqLoadExit}));
  dir.Write("again.seq", "EXEC 1 5\nEXIT\n");
  seq.ReloadMark(1);
  ASSERT_EQ(seq.LoadPrgFile(nullptr), 0) << seq.ErrMsg();
  EXPECT_EQ(RamWords(0, 2), (std::vector<int>{kExec1x5, kSeqLoadExit}));
  EXPECT_EQ(seq.PrgFileName(), path);
  EXPECT_EQ(seq.ReloadMark(), 0);
}

// ---- loaders ----

TEST_F(SeqLoad, TheExtensionChoosesTheLoader) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<int> words;  // program RAM from word 0, closing EXIT included
  };
  const std::vector<Case> cases = {
      {"text.seq", "# a comment\nEXEC 1 3\nEXIT\n", {kExec1x3, kSeqLoadExit, kSeqLoadExit}},
      // The optimiser runs on every text program: the empty run goes.
      {"empty-run.seq", "EXEC 1 0\nEXEC 1 3\nEXIT\n", {kExec1x3, kSeqLoadExit, 0, kSeqLoadExit}},
      {"plain.xseq", "EXEC 1 5\nEXIT\n", {kExec1x5, kSeqLoadExit, kSeqLoadExit}},
      {"words.bseq", "0x4000 0x10002800 0x70000000 !", {kExec1x5, kSeqLoadExit, kSeqLoadExit}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write(c.name, c.text);
    ifc.Clear();
    MustLoad(seq, path);
    EXPECT_EQ(RamWords(0, static_cast<int>(c.words.size())), c.words) << c.name;
    EXPECT_EQ(seq.PrgFileName(), path) << c.name;
    EXPECT_TRUE(seq.Logged("zyndcsSEQ1: loading program " + path + "\n")) << c.name;
    // A program without script results sends no setup text.
    for (const seqkit::Access& a : ifc.Writes()) EXPECT_NE(a.addr, 0) << c.name;
  }
}

// The dry run of a configuration compiles a program without loading it:
// the loader's verdict and text, no register written, the loaded program
// and its name kept, and no script run - the check ends at a script block
// (a script that ran would fail this one), unless the trust rule refuses
// the script, which refuses the program as a load would.
TEST_F(SeqLoad, CheckPrgFileCompilesWithoutLoadingOrRunningAScript) {
  const std::string loaded = dir.Write("loaded.seq", "EXEC 1 3\nEXIT\n");
  MustLoad(seq, loaded);
  const std::vector<int> ram = RamWords(0, 3);
  struct Case {
    const char* what;
    const char* text;
    const char* refusal;  // null: the script may run
    const char* error;    // null: it compiles; else how the text begins
  };
  const std::vector<Case> cases = {
      {"a good program", "EXEC 1 5\nEXIT\n", nullptr, nullptr},
      {"a line the compiler refuses", "EXEC 1 5\nGARBAGE\n", nullptr, "check.seq - parse error - line 2"},
      {"a pattern no clock-pattern file defines", "EXEC 7\nEXIT\n", nullptr,
       "check.seq - pattern 7 is not defined - line 1"},
      {"a script block", "SCRIPT !python\nimport sys\nsys.exit(3)\nSCRIPT_END\nGARBAGE\n", nullptr, nullptr},
      {"a script block the trust rule refuses", "SCRIPT !python\nresult('N', 1)\nSCRIPT_END\nEXIT\n",
       "permission denied - no scripts here", "check.seq - permission denied - no scripts here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("check.seq", c.text);
    seq.RefuseScripts(c.refusal != nullptr ? c.refusal : "");
    ifc.Clear();
    if (c.error == nullptr) {
      EXPECT_EQ(seq.CheckPrgFile(path.c_str()), 0) << seq.ErrMsg();
    } else {
      EXPECT_NE(seq.CheckPrgFile(path.c_str()), 0);
      EXPECT_EQ(std::string(seq.ErrMsg()).rfind(c.error, 0), 0U) << seq.ErrMsg();
    }
    EXPECT_TRUE(ifc.Writes().empty());
    EXPECT_EQ(seq.PrgFileName(), loaded);
    EXPECT_EQ(RamWords(0, 3), ram);
  }
}

TEST_F(SeqLoad, TheStoredNameIsCleaned) {
  const std::string path = dir.Write("clean.seq", "EXEC 1 3\nEXIT\n");
  const std::string messy = dir.Path() + "//./clean.seq";
  MustLoad(seq, messy);
  EXPECT_EQ(seq.PrgFileName(), path);
}

TEST_F(SeqLoad, RefusedLoadsKeepThePreviousProgramAndName) {
  const std::string good = dir.Write("good.seq", "EXEC 1 3\nEXEC 1 5\nEXIT\n");
  MustLoad(seq, good);
  const std::vector<int> before = RamWords(0, 8);

  struct Case {
    std::string file;
    std::string text;  // content, when the file is written
    std::string error;
    bool prefixOnly;  // the error text only begins with `error`
  };
  const std::vector<Case> cases = {
      // The compiler's text gets the file name in front.
      {"undefined.seq", "EXEC 7 1\nEXIT\n", "undefined.seq - pattern 7 is not defined - line 1", false},
      {"unclosed.seq", "LOOP 2\nEXEC 1 1\nEXIT\n", "error parsing loop (loop not closed)", false},
      {"stray-end.seq", "EXEC 1 1\nEND\nEXIT\n", "error parsing loop (skip over loop end)", false},
      {"missing.seq", "", "missing.seq - ", true},
      {"bad.bseq", "0x4000 0x20000805 0x10000802 0x70000000", "error parsing loop (loop not closed)", false},
      {"prog.txt", "EXEC 1 1\n", "unsupported sequencer program file format", false},
      {"noext", "EXEC 1 1\n", "unsupported sequencer program file format", false},
      {std::string(250, 'x') + ".seq", "", "filename is too long", false},
      // One word more than the program RAM holds.
      {"too-long.seq", [] {
         std::string text;
         for (int i = 0; i < zyndcsSEQ::kPrgWords; ++i) text += "EXEC 1 1\n";
         return text + "EXIT\n";
       }(),
       "too-long.seq - ", true},
      {"too-long.bseq", [] {
         std::string text = "0x4000";
         for (int i = 0; i <= zyndcsSEQ::kPrgWords; ++i) text += " 0x10000800";
         return text + " !\n";
       }(),
       "invalid code length (offset=0, size=2049)", false},
  };
  for (const Case& c : cases) {
    const std::string path = c.text.empty() ? dir.Path() + "/" + c.file : dir.Write(c.file, c.text);
    EXPECT_NE(seq.LoadPrgFile(path.c_str()), 0) << c.file;
    if (c.prefixOnly) {
      EXPECT_EQ(std::string(seq.ErrMsg()).rfind(c.error, 0), 0u) << c.file << ": " << seq.ErrMsg();
    } else {
      EXPECT_STREQ(seq.ErrMsg(), c.error.c_str()) << c.file;
    }
    EXPECT_EQ(RamWords(0, 8), before) << c.file;
    EXPECT_EQ(seq.PrgFileName(), good) << c.file;
    EXPECT_EQ(seq.PrgValid(), 1) << c.file;
    EXPECT_EQ(seq.CheckSeqRam(), 0) << c.file << ": " << seq.ErrMsg();
  }
}

// A sequencer whose program hook writes a program and then fails, as an
// application's loader may.
class SeqLoadHookSeq : public seqkit::TestSeq {
 public:
  using seqkit::TestSeq::TestSeq;

  int PrgFile(const char* /*name*/) override {
    zyndcs_seqp_t prg;
    for (int i = 0; i < 6; ++i) prg.code[static_cast<size_t>(i)] = 0x10000800u;
    prg.code[6] = 0x70000000u;
    prg.length = 7;
    if (SetPrg(prg) != Success()) return Failure();
    SetErr("hook gave up");
    return Failure();
  }
};

TEST_F(SeqLoad, AFailureAfterTheRamWasWrittenPutsThePreviousProgramBack) {
  SeqLoadHookSeq hook{&ifc, zynb_route_t(1)};
  DefinePattern(hook);
  MustLoad(hook, dir.Write("first.seq", "EXEC 1 3\nEXIT\n"));
  const std::vector<int> before = RamWords(0, 3);
  const zyndcs_seqp_t prgBefore = hook.Prg();

  EXPECT_NE(hook.LoadPrgFile(dir.Write("other.app", "").c_str()), 0);
  EXPECT_STREQ(hook.ErrMsg(), "hook gave up");
  EXPECT_EQ(RamWords(0, 3), before);
  EXPECT_EQ(hook.Prg().code, prgBefore.code);
  EXPECT_EQ(hook.Prg().length, prgBefore.length);
  EXPECT_EQ(hook.PrgValid(), 1);
  EXPECT_EQ(hook.CheckSeqRam(), 0) << hook.ErrMsg();

  // A write that breaks off behind the main code (the closing EXIT).
  const std::string longer = dir.Write("longer.seq", "EXEC 1 5\nEXEC 1 3\nEXEC 1 5\nEXIT\n");
  ifc.failWriteAt = kRam + 4;
  EXPECT_NE(hook.LoadPrgFile(longer.c_str()), 0);
  EXPECT_NE(std::string(hook.ErrMsg()).find("injected write failure"), std::string::npos) << hook.ErrMsg();
  ifc.failWriteAt = -1;
  EXPECT_EQ(RamWords(0, 3), before);
  EXPECT_EQ(hook.CheckSeqRam(), 0) << hook.ErrMsg();
  EXPECT_EQ(hook.PrgFileName(), dir.Path() + "/first.seq");
}

// ---- values around the program ----

TEST_F(SeqLoad, TheServerParametersFollowTheLoad) {
  zynbPARAM_LIST params;
  params.Add("DET.SEQ1.DIT", "0.25");
  params.Add("DET.CHOP.TIM", "9");
  params.Add("DET.OTHER", "3")->SeqMask(0x3);  // read by sequencers 1 and 2
  seqkit::TestSeq first{&ifc, zynb_route_t(1), &params};
  seqkit::TestSeq second{&ifc, zynb_route_t(1), &params};
  second.Instance(1);
  DefinePattern(first);
  const std::string bin = dir.Write("p.bseq", "0x4000 0x10001800 0x70000000 !");

  // The second sequencer drops only its own mark and leaves the chopper
  // time alone.
  MustLoad(second, bin);
  EXPECT_EQ(params.Get("DET.OTHER")->SeqMask(), 0x1u);
  EXPECT_EQ(params.Get("DET.CHOP.TIM")->Get(), "9");

  // The first takes the chopper time from its DIT; a DIT of 0 or less
  // gives 0.
  MustLoad(first, bin);
  EXPECT_EQ(params.Get("DET.OTHER")->SeqMask(), 0x0u);
  EXPECT_DOUBLE_EQ(params.Get("DET.CHOP.TIM")->ValDouble(), 0.25);
  params.Set("DET.SEQ1.DIT", "-1");
  MustLoad(first, bin);
  EXPECT_DOUBLE_EQ(params.Get("DET.CHOP.TIM")->ValDouble(), 0.0);

  // A failed load takes the sequencer off the lists too.
  params.Get("DET.OTHER")->SeqMask(0x1);
  EXPECT_NE(first.LoadPrgFile(dir.Write("bad.seq", "EXEC 9 1\n").c_str()), 0);
  EXPECT_EQ(params.Get("DET.OTHER")->SeqMask(), 0x0u);
}

TEST_F(SeqLoad, DitAndPulseTimeStartAfreshWithEveryLoad) {
  const std::string path = dir.Write("p.seq", "EXEC 1 3\nEXIT\n");
  for (int timAuto : {0, 1}) {
    seq.TimAuto(timAuto);
    seq.RealDit(5.0);
    seq.PulseTime(7.0);
    MustLoad(seq, path);
    EXPECT_EQ(seq.RealDit(), 0.0) << timAuto;
    // The pattern has no synchronisation pulse: no pulse time to measure.
    EXPECT_EQ(seq.PulseTime(), 0.0) << timAuto;
  }
}

// A sequencer that records how the loader asks for the break time-out.
class BreakSeq : public seqkit::TestSeq {
 public:
  using seqkit::TestSeq::TestSeq;

  int BreakTimeout(int recompute) override {
    calls.push_back({recompute, BreakTmoInvalid()});
    return 3;
  }
  struct Call {
    int recompute;
    int invalid;
  };
  std::vector<Call> calls;
};

TEST_F(SeqLoad, TheBreakTimeoutIsComputedAgainOnlyWhenRequested) {
  BreakSeq s{&ifc, zynb_route_t(1)};
  DefinePattern(s);
  const std::string path = dir.Write("p.seq", "EXEC 1 3\nEXIT\n");
  MustLoad(s, path);
  EXPECT_TRUE(s.calls.empty());
  s.BreakTmoRequest(1);
  MustLoad(s, path);
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(s.calls[0].recompute, 0);
  EXPECT_EQ(s.calls[0].invalid, 1);
}

// ---- the setup text of ".xseq" programs ----

// An interface on the simulator that records what reaches its setup hook.
class SetupIfc : public zynbIFC {
 public:
  using zynbIFC::WriteAddr;

  struct Write {
    zynb_route_t route;
    int addr = 0;
    std::vector<int> words;
  };
  std::vector<Write> writes;
  std::vector<std::string> texts;
  bool refuse = false;

  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    writes.push_back({route, addr, std::vector<int>(data, data + count)});
    return zynbIFC::WriteAddr(route, addr, data, count, result);
  }
  int SetupCB(const char* text) override {
    texts.emplace_back(text);
    return refuse ? -1 : 0;
  }
};

TEST(SeqSetupText, TheTextGoesToTheSetupHookPaddedToWholeWords) {
  zynbScopedVirtualClock clock;
  SetupIfc ifc;
  ASSERT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg();
  seqkit::TestSeq seq{&ifc, zynb_route_t(1)};

  struct Case {
    std::string text;
    int words;
  };
  for (const Case& c : {Case{"DET.SEQ1.A 12", 4}, Case{"DET.SEQ1.A 1", 4}, Case{"DET.SEQ1.A 123", 4},
                        Case{"DET.SEQ1.ABC 123", 5}}) {
    ifc.writes.clear();
    ifc.texts.clear();
    ASSERT_EQ(seq.SendSetupText_(c.text), 0) << seq.ErrMsg();
    ASSERT_EQ(ifc.writes.size(), 1u) << c.text;
    const SetupIfc::Write& w = ifc.writes[0];
    EXPECT_EQ(w.route.n, 1);
    EXPECT_EQ(w.route.hop[0], zynbIFC::kHopSetupText);
    EXPECT_EQ(w.addr, 0);
    ASSERT_EQ(static_cast<int>(w.words.size()), c.words) << c.text;
    std::vector<char> bytes(w.words.size() * sizeof(int));
    std::memcpy(bytes.data(), w.words.data(), bytes.size());
    EXPECT_EQ(std::string(bytes.data(), c.text.size()), c.text);
    for (size_t i = c.text.size(); i < bytes.size(); ++i) EXPECT_EQ(bytes[i], '\0') << c.text << " byte " << i;
    EXPECT_EQ(ifc.texts, std::vector<std::string>{c.text});
  }

  // Nothing to send, too much to send, and a hook that refuses.
  ifc.writes.clear();
  EXPECT_EQ(seq.SendSetupText_(""), 0);
  EXPECT_TRUE(ifc.writes.empty());
  EXPECT_NE(seq.SendSetupText_(std::string(zyndcsSEQ::kMaxSetupText + 1, 'x')), 0);
  EXPECT_STREQ(seq.ErrMsg(), "setup text is too long (16384 characters, limit 16383)");
  EXPECT_TRUE(ifc.writes.empty());
  EXPECT_EQ(seq.SendSetupText_(std::string(zyndcsSEQ::kMaxSetupText, 'x')), 0);
  ifc.refuse = true;
  EXPECT_NE(seq.SendSetupText_("DET.SEQ1.A 1"), 0);
  EXPECT_EQ(std::string(seq.ErrMsg()).rfind("setup i/o failed - ", 0), 0u) << seq.ErrMsg();
}

// ---- the loop optimiser keeps every JSR target in place ----

constexpr uint32_t kNopWord = 0x00000000u;
constexpr uint32_t kEndWord = 0x30000000u;
constexpr uint32_t kReturnWord = 0x60000000u;
constexpr uint32_t kExitWord = 0x70000000u;
constexpr uint32_t kUntil = zyndcs_op::kUntilFlag;

constexpr uint32_t ExecWord(int address, int count) {
  return 0x10000000u | (static_cast<uint32_t>(count) << 11) | static_cast<uint32_t>(address);
}
constexpr uint32_t LoopWord(int count) { return 0x20000000u | (static_cast<uint32_t>(count) << 11); }
constexpr uint32_t JsrWord(int address) { return 0x50000800u | static_cast<uint32_t>(address); }

TEST_F(SeqLoad, TheOptimiserNeverMovesOrMergesACalledWordNorAnUntilRun) {
  struct Case {
    const char* what;
    std::vector<uint32_t> in;
    std::vector<uint32_t> out;  // all words afterwards; the length stays
  };
  const std::vector<Case> cases = {
      // "row" (word 4) follows the main code without a RETURN in between:
      // the words in front of it close up, the freed place becomes a NOP
      // and "row" stays where JSR 4 calls it.
      {"a label without a RETURN in front",
       {LoopWord(2), ExecWord(0, 0), ExecWord(0, 1), kEndWord, ExecWord(0, 5), kReturnWord, JsrWord(4), kExitWord},
       {LoopWord(2), ExecWord(0, 1), kEndWord, kNopWord, ExecWord(0, 5), kReturnWord, JsrWord(4), kExitWord}},
      // A called run is not merged into the run in front of it (a JSR to
      // it would run the merged repetitions twice).
      {"a called run is not merged",
       {ExecWord(0, 100), ExecWord(0, 200), kReturnWord, JsrWord(1), kExitWord},
       {ExecWord(0, 100), ExecWord(0, 200), kReturnWord, JsrWord(1), kExitWord}},
      // The loop without a body in front of a called word goes, the called
      // word stays.
      {"an empty loop in front of a called word",
       {LoopWord(4), kEndWord, ExecWord(0, 3), kReturnWord, JsrWord(2), kExitWord},
       {kNopWord, kNopWord, ExecWord(0, 3), kReturnWord, JsrWord(2), kExitWord}},
      // An UNTIL run waits for its condition: its count is no repetition
      // count, and its flag must survive.
      {"UNTIL behind a run", {ExecWord(0, 3), ExecWord(0, 1) | kUntil, kExitWord},
       {ExecWord(0, 3), ExecWord(0, 1) | kUntil, kExitWord}},
      {"a run behind UNTIL", {ExecWord(0, 1) | kUntil, ExecWord(0, 3), kExitWord},
       {ExecWord(0, 1) | kUntil, ExecWord(0, 3), kExitWord}},
      // Uncalled words still merge.
      {"uncalled runs merge", {ExecWord(0, 100), ExecWord(0, 200), kReturnWord, JsrWord(0), kExitWord},
       {ExecWord(0, 300), kReturnWord, kNopWord, JsrWord(0), kExitWord}},
  };
  seq.Optimize(1);
  for (const Case& c : cases) {
    zyndcs_seqp_t prg;
    std::copy(c.in.begin(), c.in.end(), prg.code.begin());
    prg.length = static_cast<int>(c.in.size());
    ASSERT_EQ(seq.CleanLoop(&prg), 0) << c.what << ": " << seq.ErrMsg();
    EXPECT_EQ(std::vector<uint32_t>(prg.code.begin(), prg.code.begin() + prg.length), c.out) << c.what;
    EXPECT_EQ(prg.length, static_cast<int>(c.in.size())) << c.what;

    // The optimised program takes as long as the original one.
    zyndcs_seqp_t original;
    std::copy(c.in.begin(), c.in.end(), original.code.begin());
    double before = 0.0;
    double after = 0.0;
    ASSERT_EQ(seq.ExecTime(&before, original.code.data(), 0, static_cast<int>(c.in.size())), 0) << seq.ErrMsg();
    ASSERT_EQ(seq.ExecTime(&after, prg.code.data(), 0, prg.length), 0) << seq.ErrMsg();
    EXPECT_DOUBLE_EQ(after, before) << c.what;
  }
}

TEST_F(SeqLoad, ALabelledSubroutineKeepsItsAddressThroughALoad) {
  // The run of 0 in front of "row" goes; "row" stays where the JSR calls
  // it, so the program runs the pattern 3 + 2 * 5 times.
  const std::string path = dir.Write("label.seq",
                                     "EXEC 1 3\n"
                                     "JSR row 2\n"
                                     "RETURN\n"
                                     "EXEC 1 0\n"
                                     "row:\n"
                                     "EXEC 1 5\n"
                                     "RETURN\n");
  MustLoad(seq, path);
  double t = 0.0;
  ASSERT_EQ(seq.ExecTime(&t), 0) << seq.ErrMsg();
  EXPECT_NEAR(t, 13 * 250 * 1e-8, 1e-12);
}

}  // namespace
