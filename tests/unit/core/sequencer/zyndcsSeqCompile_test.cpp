// The program compiler: which instruction words a program compiles to.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zyndcsSeqCompileKit.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace seq_compile_test {

using compilekit::CompileFixture;
using compilekit::Exec;
using compilekit::Jsr;
using compilekit::Loop;
using compilekit::Until;
using compilekit::kEnd;
using compilekit::kExit;
using compilekit::kLoopInf;
using compilekit::kPat1;
using compilekit::kPat12;
using compilekit::kPat2;
using compilekit::kPat511;
using compilekit::kReturn;

class SeqCompile : public CompileFixture {};

// Counts above the 16-bit count field are split into several words or a loop.
TEST_F(SeqCompile, ExecCountsAreSplitAt65535) {
  constexpr int A = kPat1;
  struct Case {
    const char* count;
    std::vector<uint32_t> words;
  };
  const std::vector<Case> cases = {
      {"", {Exec(A, 1)}},
      {"0", {Exec(A, 0)}},
      {"65535", {0x17FFF800u | A}},
      {"65536", {0x17FFF800u | A, Exec(A, 1)}},
      {"196605", {Exec(A, 65535), Exec(A, 65535), Exec(A, 65535)}},
      {"262139", {Exec(A, 65535), Exec(A, 65535), Exec(A, 65535), Exec(A, 65534)}},
      {"262140", {Loop(4), Exec(A, 65535), kEnd}},
      {"2147483647", {Loop(32768), Exec(A, 65535), kEnd, Exec(A, 32767)}},
      {"UNTIL", {Until(A)}},
      {"UNTIL 5", {Until(A)}},  // nothing is read after UNTIL
  };
  for (const Case& c : cases) {
    zyndcs_seqp_t prg;
    ASSERT_EQ(CompileText(std::string("P = 1\nEXEC P ") + c.count + "\n", prg), 0) << c.count << ": " << seq.ErrMsg();
    EXPECT_EQ(Words(prg), c.words) << "EXEC P " << c.count;
  }
}

TEST_F(SeqCompile, JsrCountsAreSplitIntoLoops) {
  // The subroutine "sub" lies at address 2; the JSR words start at 4.
  const std::string head = "P = 1\nEXEC P\nRETURN\nsub:\nEXEC P 2\nRETURN\nJSR sub ";
  const std::vector<uint32_t> before = {Exec(kPat1, 1), kExit, Exec(kPat1, 2), kReturn};
  const uint32_t J = Jsr(2);
  struct Case {
    const char* count;
    std::vector<uint32_t> words;
  };
  const std::vector<Case> cases = {
      {"0", {}},
      {"1", {J}},
      {"2", {Loop(2), J, kEnd}},
      {"65535", {Loop(65535), J, kEnd}},
      {"65536", {Loop(65535), J, kEnd, J}},
      {"131069", {Loop(65535), J, kEnd, Loop(65534), J, kEnd}},
      {"131070", {Loop(2), Loop(65535), J, kEnd, kEnd}},
      {"2147483647", {Loop(32768), Loop(65535), J, kEnd, kEnd, Loop(32767), J, kEnd}},
  };
  for (const Case& c : cases) {
    zyndcs_seqp_t prg;
    ASSERT_EQ(CompileText(head + c.count + "\n", prg), 0) << c.count << ": " << seq.ErrMsg();
    std::vector<uint32_t> expected = before;
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(Words(prg), expected) << "JSR sub " << c.count;
  }
}

// Whole programs: statements, operand forms, conditions and RETURN.
TEST_F(SeqCompile, ProgramsCompileToTheirWords) {
  params.Add("DET.SEQ1.NLOOP", "3");
  params.Add("DET.SEQ1.ON", "1");
  params.Add("DET.SEQ1.PAT", "Read");
  struct Case {
    const char* what;
    const char* text;
    std::vector<uint32_t> words;
  };
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"comments and blank lines only", "# a comment\n\n   # indented\n", {}},
      {"pattern numbers and names",
       "Clear = 2\nRead=12\nEXEC 12\nEXEC Clear 3\nEXEC Read 4 # four pixels\nEXEC 511\n",
       {Exec(kPat12, 1), Exec(kPat2, 3), Exec(kPat12, 4), Exec(kPat511, 1)}},
      {"the first assignment of a name counts", "X = 1\nX = 2\nEXEC X\n", {Exec(kPat1, 1)}},
      {"loops", "LOOP 5\nEXEC 1\nEND\nLOOP INF\nLOOP_INF\nLOOP INFINITE\nLOOP -1\nEND\nEND\nEND\nEND\nLOOP 0\nEND\n",
       {Loop(5), Exec(kPat1, 1), kEnd, kLoopInf, kLoopInf, kLoopInf, kLoopInf, kEnd, kEnd, kEnd, kEnd, Loop(0), kEnd}},
      {"RETURN ends the main program once", "EXEC 1\nRETURN\nRETURN\nEXIT\n",
       {Exec(kPat1, 1), kExit, kReturn, kExit}},
      {"IF and ELSE", "IF 1\nEXEC 1\nELSE\nEXEC 2\nENDIF\nIF 0\nEXEC 1\nELSE\nEXEC 2\nENDIF\n",
       {Exec(kPat1, 1), Exec(kPat2, 1)}},
      {"nested IF in a branch that does not count", "IF 0\nIF 1\nEXEC 1\nENDIF\nELSE\nEXEC 12\nENDIF\n",
       {Exec(kPat12, 1)}},
      {"a branch that does not count ignores labels, includes and patterns",
       "IF 0\nlab:\nINCLUDE nowhere.seq\nEXEC nopattern\nJSR nowhere.seq\nENDIF\nEXEC 1\n", {Exec(kPat1, 1)}},
      {"an assignment in a branch that does not count still takes effect", "IF 0\nX = 2\nENDIF\nEXEC X\n",
       {Exec(kPat2, 1)}},
      {"sequencer values", "LOOP $DET.SEQ.TIMEFAC\nEXEC 1 $DET.SEQ.TIMEADD\nEND\n",
       {Loop(1), Exec(kPat1, 0), kEnd}},
      {"label forms", "JSR a\nJSR b\nRETURN\na:\nEXEC 1\nRETURN\nb :\nEXEC 2\nRETURN\n",
       {Jsr(3), Jsr(5), kExit, Exec(kPat1, 1), kReturn, Exec(kPat2, 1), kReturn}},
      {"a label after its JSR has the address counted before", "JSR late 1\nRETURN\nlate:\nEXEC 1\nRETURN\n",
       {Jsr(2), kExit, Exec(kPat1, 1), kReturn}},
      {"windows CRLF lines", "EXEC 1\r\nEXEC 2 2\r\n", {Exec(kPat1, 1), Exec(kPat2, 2)}},
  };
  for (const Case& c : cases) {
    zyndcs_seqp_t prg;
    ASSERT_EQ(CompileText(c.text, prg), 0) << c.what << ": " << seq.ErrMsg();
    EXPECT_EQ(Words(prg), c.words) << c.what;
  }

  // A number read from the server list puts the parameter on this
  // sequencer's control list; a text does not.
  zyndcs_seqp_t prg;
  ASSERT_EQ(CompileText("Read = 12\nIF $DET.SEQ.ON\nLOOP $DET.SEQ.NLOOP\nEXEC $DET.SEQ.PAT\nEND\nENDIF\n", prg), 0)
      << seq.ErrMsg();
  EXPECT_EQ(Words(prg), (std::vector<uint32_t>{Loop(3), Exec(kPat12, 1), kEnd}));
  EXPECT_EQ(params.Get("DET.SEQ1.NLOOP")->SeqMask(), 1u);
  EXPECT_EQ(params.Get("DET.SEQ1.ON")->SeqMask(), 1u);
  EXPECT_EQ(params.Get("DET.SEQ1.PAT")->SeqMask(), 0u);
}

TEST_F(SeqCompile, ProgramLengthLimitIs2048Words) {
  // 2046 single words and a split EXEC of two words fill the RAM exactly.
  std::string full;
  for (int i = 0; i < 2046; ++i) full += "EXEC 1\n";
  zyndcs_seqp_t prg;
  ASSERT_EQ(CompileText(full + "EXEC 1 65536\n", prg), 0) << seq.ErrMsg();
  EXPECT_EQ(prg.length, 2048);
  EXPECT_EQ(prg.code[2047], Exec(kPat1, 1));

  // Anything after the last word, even a comment, is refused: the check
  // comes before the next line is read.
  EXPECT_NE(CompileText(full + "EXEC 1 65536\n# end\n", prg), 0);
  EXPECT_STREQ(seq.ErrMsg(), "sequencer program is too long");
  // A statement whose words do not all fit.
  EXPECT_NE(CompileText(full + "EXEC 1\nEXEC 1 65536\n", prg), 0);
  EXPECT_STREQ(seq.ErrMsg(), "sequencer program is too long");
  // The address counter of the first reading.
  EXPECT_NE(CompileText(full + "EXEC 1 65536\nEXEC 1\n", prg), 0);
  EXPECT_STREQ(seq.ErrMsg(), "sequencer program is too long");
}

// Includes and file subroutines: where their words go.
TEST_F(SeqCompile, IncludesAndFileSubroutinesAreLaidOutInOrder) {
  Files({
      {"main.seq", "P = 1\nJSR sub.seq\nJSR lab\nJSR sub.seq 2\nINCLUDE inc.seq\nRETURN\nlab:\nEXEC P 3\nRETURN\n"},
      {"sub.seq", "Q = 2\nEXEC Q 5\nRETURN\n"},
      {"inc.seq", "EXEC 12 7\n"},
  });
  zyndcs_seqp_t prg;
  ASSERT_EQ(Compile("main.seq", prg), 0) << seq.ErrMsg();
  // main code 0..8 (the include at 5), then the file subroutine at 9,
  // compiled once for both calls.
  EXPECT_EQ(Words(prg), (std::vector<uint32_t>{Jsr(9), Jsr(7), Loop(2), Jsr(9), kEnd, Exec(kPat12, 7), kExit,
                                              Exec(kPat1, 3), kReturn, Exec(kPat2, 5), kReturn}));
  EXPECT_EQ(seq.CountVerbose("sub.seq to offset 9"), 1);
}

// A file subroutine that an included file calls belongs behind the main
// code like every other file subroutine: placed inside the included code,
// the words after the include would overwrite it or it would run inline as
// part of the main program.
TEST_F(SeqCompile, FileSubroutinesOfIncludedFilesGoBehindTheMainCode) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<uint32_t> words;
  };
  const std::string sub = "EXEC 511\nRETURN\n";
  const std::vector<Case> cases = {
      {"called from an include",
       {{"main.seq", "EXEC 1\nINCLUDE inc.seq\nEXEC 2\nRETURN\n"}, {"inc.seq", "JSR sub.seq\nEXEC 12\n"}},
       {Exec(kPat1, 1), Jsr(5), Exec(kPat12, 1), Exec(kPat2, 1), kExit, Exec(kPat511, 1), kReturn}},
      {"called twice, in a loop",
       {{"main.seq", "INCLUDE inc.seq\nRETURN\n"}, {"inc.seq", "JSR sub.seq 2\nJSR sub.seq\n"}},
       {Loop(2), Jsr(5), kEnd, Jsr(5), kExit, Exec(kPat511, 1), kReturn}},
      {"called from an include in an include",
       {{"main.seq", "INCLUDE a.seq\nEXEC 2\nRETURN\n"}, {"a.seq", "EXEC 1\nINCLUDE b.seq\n"},
        {"b.seq", "JSR sub.seq\n"}},
       {Exec(kPat1, 1), Jsr(4), Exec(kPat2, 1), kExit, Exec(kPat511, 1), kReturn}},
      {"called from an include that compiles in two passes",
       {{"main.seq", "EXEC 1\nINCLUDE inc.seq\nEXEC 2\nRETURN\n"},
        {"inc.seq", "SUBRT\nJSR sub.seq\nEXEC 12\n"}},
       {Exec(kPat1, 1), Jsr(5), Exec(kPat12, 1), Exec(kPat2, 1), kExit, Exec(kPat511, 1), kReturn}},
      {"placed behind the main file's own file subroutines",
       {{"main.seq", "JSR own.seq\nINCLUDE inc.seq\nRETURN\n"}, {"inc.seq", "JSR sub.seq\n"},
        {"own.seq", "EXEC 2 7\nRETURN\n"}},
       {Jsr(3), Jsr(5), kExit, Exec(kPat2, 7), kReturn, Exec(kPat511, 1), kReturn}},
      {"called from an include inside a file subroutine",
       {{"main.seq", "JSR outer.seq\nRETURN\n"}, {"outer.seq", "INCLUDE inc.seq\nRETURN\n"},
        {"inc.seq", "JSR sub.seq\n"}},
       {Jsr(2), kExit, Jsr(4), kReturn, Exec(kPat511, 1), kReturn}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = c.files;
    files["sub.seq"] = sub;
    Files(files);
    zyndcs_seqp_t prg;
    ASSERT_EQ(Compile("main.seq", prg), 0) << c.what << ": " << seq.ErrMsg();
    EXPECT_EQ(Words(prg), c.words) << c.what;
  }
}

// The loop optimiser works on compiled programs: whatever it removes or
// merges, every JSR must still reach the first word of its subroutine.
TEST_F(SeqCompile, OptimisedProgramsKeepTheirSubroutineAddresses) {
  Files({{"main.seq",
          "LOOP 0\nEXEC 1\nEND\nEXEC 1 0\nJSR lab\nJSR sub.seq\nRETURN\n"
          "EXEC 2 0\nlab:\nEXEC 1\nEXEC 1\nRETURN\n"},
         {"sub.seq", "EXEC 12 0\nEXEC 12\nRETURN\n"}});
  zyndcs_seqp_t prg;
  ASSERT_EQ(Compile("main.seq", prg), 0) << seq.ErrMsg();
  ASSERT_EQ(seq.CleanLoop(&prg), 0) << seq.ErrMsg();
  bool sawLab = false;
  bool sawSub = false;
  for (int i = 0; i < prg.length; ++i) {
    const uint32_t w = prg.code[static_cast<size_t>(i)];
    if (zyndcs_op::Opcode(w) != zyndcs_op::kJsr) continue;
    // Each target starts its subroutine: the words up to its RETURN run
    // pattern 1 twice (the label) or pattern 12 once (the file).
    int runs1 = 0;
    int runs12 = 0;
    for (int a = zyndcs_op::Address(w); a < prg.length; ++a) {
      const uint32_t t = prg.code[static_cast<size_t>(a)];
      if (zyndcs_op::Opcode(t) == zyndcs_op::kReturn) break;
      if (zyndcs_op::Opcode(t) != zyndcs_op::kExec) continue;
      (zyndcs_op::Address(t) == kPat1 ? runs1 : runs12) += zyndcs_op::Count(t);
    }
    sawLab |= runs1 == 2 && runs12 == 0;
    sawSub |= runs1 == 0 && runs12 == 1;
  }
  EXPECT_TRUE(sawLab);
  EXPECT_TRUE(sawSub);
}

// The demo program of the simulated detector compiles against the demo
// clock patterns and loads.
TEST_F(SeqCompile, DemoProgramCompilesAndLoads) {
  const std::string config = std::string(ZYN_SOURCE_DIR) + "/config/";
  ASSERT_EQ(seq.LoadClkFile((config + "zyndcsDemo.clk").c_str()), 0) << seq.ErrMsg();
  auto at = [&](int index) { return seq.Pat(index)->address; };
  zyndcs_seqp_t prg;
  ASSERT_EQ(seq.LdCode_((config + "zyndcsDemo.seq").c_str(), prg.code.data(), &prg.length, nullptr, nullptr), 0)
      << seq.ErrMsg();
  EXPECT_EQ(Words(prg), (std::vector<uint32_t>{Exec(at(1), 1000), Exec(at(5), 1), Exec(at(4), 1), Loop(16), Jsr(7),
                                              kEnd, kExit, Exec(at(2), 1), Exec(at(3), 16), kReturn}));
  EXPECT_EQ(seq.LoadPrgFile((config + "zyndcsDemo.seq").c_str()), 0) << seq.ErrMsg();
}

TEST_F(SeqCompile, FirstReturnOfAFileThatStartsAtZeroIsExit) {
  struct Case {
    const char* what;
    const char* main;
    std::vector<uint32_t> words;
  };
  const std::vector<Case> cases = {
      {"a single RETURN", "RETURN\n", {kExit}},
      {"included before the first word", "INCLUDE inc.seq\nRETURN\n", {Exec(kPat1, 1), kExit, kReturn, kExit}},
      {"included after a word", "EXEC 2\nINCLUDE inc.seq\nRETURN\n",
       {Exec(kPat2, 1), Exec(kPat1, 1), kReturn, kReturn, kExit}},
  };
  for (const Case& c : cases) {
    Files({{"main.seq", c.main}, {"inc.seq", "EXEC 1\nRETURN\nRETURN\n"}});
    zyndcs_seqp_t prg;
    ASSERT_EQ(Compile("main.seq", prg), 0) << c.what << ": " << seq.ErrMsg();
    EXPECT_EQ(Words(prg), c.words) << c.what;
  }
}

TEST_F(SeqCompile, FileNamesAreRelativeToTheirFileAndTakeEnvironmentReferences) {
  ASSERT_EQ(setenv("ZYN_SEQPRG_TEST_DIR", (dir.Path() + "/lib").c_str(), 1), 0);
  std::filesystem::create_directory(dir.Path() + "/lib");
  Files({
      {"main.seq", "INCLUDE lib/a.seq\nJSR lib/b.seq\nINCLUDE ${ZYN_SEQPRG_TEST_DIR}/c.seq\nEXIT\n"},
      {"lib/a.seq", "INCLUDE b.seq\n"},  // next to a.seq, in lib/
      {"lib/b.seq", "EXEC 2\nRETURN\n"},
      {"lib/c.seq", "EXEC 12\n"},
  });
  zyndcs_seqp_t prg;
  ASSERT_EQ(Compile("main.seq", prg), 0) << seq.ErrMsg();
  EXPECT_EQ(Words(prg),
            (std::vector<uint32_t>{Exec(kPat2, 1), kExit, Jsr(5), Exec(kPat12, 1), kExit, Exec(kPat2, 1), kReturn}));
  unsetenv("ZYN_SEQPRG_TEST_DIR");
}

// SUBRT makes a file compile twice: the first pass only times the
// subroutines, the second writes the same words.
TEST_F(SeqCompile, SubrtForcesTwoPassesWithIdenticalOutput) {
  const std::string body = "P = 1\nJSR sub.seq\nINCLUDE inc.seq\nJSR lab 3\nRETURN\nlab:\nEXEC P 10\nRETURN\n";
  Files({{"sub.seq", "EXEC 2 4\nRETURN\n"}, {"inc.seq", "EXEC 12\n"}});

  zyndcs_seqp_t once;
  ASSERT_EQ(CompileText(body, once), 0) << seq.ErrMsg();
  EXPECT_EQ(seq.CountVerbose("inc.seq to offset"), 1);

  seq.verbose.clear();
  zyndcs_seqp_t twice;
  ASSERT_EQ(CompileText("SUBRT lab sub.seq\n" + body, twice), 0) << seq.ErrMsg();
  EXPECT_EQ(seq.CountVerbose("inc.seq to offset"), 2);
  EXPECT_EQ(seq.CountVerbose("sub.seq to offset"), 2);
  EXPECT_EQ(Words(twice), Words(once));
  EXPECT_EQ(twice.code, once.code);  // nothing of the first pass is left behind

  // An empty SUBRT line asks for the second pass too.
  seq.verbose.clear();
  ASSERT_EQ(CompileText("SUBRT\n" + body, twice), 0) << seq.ErrMsg();
  EXPECT_EQ(seq.CountVerbose("inc.seq to offset"), 2);
  EXPECT_EQ(Words(twice), Words(once));
}

TEST_F(SeqCompile, FirstOfSeveralPassesToleratesValuesNotYetFinal) {
  // With SUBRT, a negative count or a loop count above 65535 pass the
  // first pass; the second pass refuses them.
  zyndcs_seqp_t prg;
  EXPECT_NE(CompileText("SUBRT\nEXEC 1 -1\n", prg), 0);
  EXPECT_STREQ(seq.ErrMsg(), "negative repetition factor - line 2");
  EXPECT_NE(CompileText("SUBRT\nLOOP 70000\nEND\n", prg), 0);
  EXPECT_STREQ(seq.ErrMsg(), "loop counter out of range [0,65535] - line 2");
}

}  // namespace seq_compile_test
}  // namespace
