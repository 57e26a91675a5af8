// The program compiler's error texts: every refused program names the
// fault and its line, and an error inside a nested file names that file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zyndcsSeqCompileKit.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbWritableDir.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace seq_compile_errors_test {

using compilekit::CompileFixture;
using compilekit::Exec;
using compilekit::kPat1;
using compilekit::kPat2;

class SeqCompileErrors : public CompileFixture {};

std::string Repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

struct Case {
  const char* what;
  std::map<std::string, std::string> files;  // "main.seq" is compiled
  std::string error;
};

TEST_F(SeqCompileErrors, StatementsAndOperands) {
  params.Add("DET.SEQ1.TEXT", "abc");
  const std::vector<Case> cases = {
      {"control character", {{"main.seq", "EXEC 1\nEXEC 1\x01\n"}}, "parse error - line 2 - invalid character (0x01)"},
      {"unknown statement", {{"main.seq", "# c\n\nFOO 1\n"}}, "parse error - line 3"},
      {"statement words have case", {{"main.seq", "exec 1\n"}}, "parse error - line 1"},
      {"IF without value", {{"main.seq", "IF\nENDIF\n"}}, "parse error - line 1"},
      {"IF with a word", {{"main.seq", "IF yes\nENDIF\n"}}, "parse error - line 1"},
      {"LOOP without count", {{"main.seq", "EXEC 1\nLOOP\nEND\n"}}, "parse error - line 2"},
      {"LOOP with a word", {{"main.seq", "LOOP many\nEND\n"}}, "parse error - line 1"},
      {"assignment of a word", {{"main.seq", "P = one\n"}}, "parse error - line 1"},
      {"assignment without number", {{"main.seq", "P =\n"}}, "parse error - line 1"},
      {"assignment without name", {{"main.seq", "=1\n"}}, "parse error - line 1"},
      {"EXEC count word", {{"main.seq", "EXEC 1 often\n"}}, "parse error - line 1"},
      {"JSR count word", {{"main.seq", "JSR lab often\nlab:\nRETURN\n"}}, "parse error - line 1"},
      {"pattern number with letters", {{"main.seq", "EXEC 12x\n"}}, "parse error - line 1"},
      {"label with operands", {{"main.seq", "lab: EXEC 1\n"}}, "parse error - line 1"},
      {"separate label colon with operands", {{"main.seq", "lab : x\n"}}, "parse error - line 1"},
      {"count of a text parameter", {{"main.seq", "EXEC 1 $DET.SEQ.TEXT\n"}}, "parse error - line 1"},
      {"count of a sequencer value that is no integer", {{"main.seq", "EXEC 1 $DET.SEQ.CLOCK\n"}},
       "parse error - line 1"},
      {"too many patterns", {{"main.seq", Repeat("P = 1\n", 513)}}, "too many patterns"},
      {"pattern number above 511", {{"main.seq", "P = 512\n"}}, "pattern number out of range - line 1"},
      {"negative pattern number", {{"main.seq", "P = -1\n"}}, "pattern number out of range - line 1"},
      {"assignment of a pattern without RAM address", {{"main.seq", "P = 3\n"}}, "pattern 3 is not defined - line 1"},
      {"EXEC of a pattern without RAM address", {{"main.seq", "EXEC 1\nEXEC 3 2\n"}},
       "pattern 3 is not defined - line 2"},
      {"unknown parameter", {{"main.seq", "EXEC 1 $DET.SEQ.NOPE\n"}},
       "parameter <DET.SEQ.NOPE> is not defined - line 1"},
      {"unknown parameter in a branch that does not count", {{"main.seq", "IF 0\nIF $NOPE\nENDIF\nENDIF\n"}},
       "parameter <NOPE> is not defined - line 2"},
      {"unknown USE parameter", {{"main.seq", "USE DET.SEQ.TEXT NOPE\n"}}, "parameter <NOPE> is not defined - line 1"},
      {"too many USE names", {{"main.seq", "USE" + Repeat(" DET.SEQ.TEXT", 1025) + "\n"}},
       "too many parameter declarations - line 1"},
      {"too many SUBRT names", {{"main.seq", "SUBRT" + Repeat(" s", 65) + "\n"}},
       "too many subroutine declarations - line 1"},
      {"33 open IF levels", {{"main.seq", Repeat("IF 1\n", 33)}}, "too many nested IF statements - line 33"},
      {"ELSE alone", {{"main.seq", "ELSE\n"}}, "ELSE without IF - line 1"},
      {"second ELSE", {{"main.seq", "IF 1\nELSE\nELSE\nENDIF\n"}}, "ELSE without IF - line 3"},
      {"ENDIF alone", {{"main.seq", "IF 1\nENDIF\nENDIF\n"}}, "ENDIF without IF - line 3"},
      {"EXEC without pattern", {{"main.seq", "EXEC\n"}}, "missing pattern name - line 1"},
      {"negative EXEC count", {{"main.seq", "EXEC 1 -5\n"}}, "negative repetition factor - line 1"},
      {"negative JSR count", {{"main.seq", "JSR lab -1\nlab:\nRETURN\n"}}, "negative repetition factor - line 1"},
      {"negative pattern number", {{"main.seq", "EXEC -3\n"}}, "pattern number out of range [0,511] - line 1"},
      {"pattern number 512", {{"main.seq", "EXEC 512\n"}}, "pattern number out of range [0,511] - line 1"},
      {"pattern name without assignment", {{"main.seq", "Q = 1\nEXEC P\n"}}, "undefined pattern name - line 2"},
      {"loop count 65536", {{"main.seq", "LOOP 65536\nEND\n"}}, "loop counter out of range [0,65535] - line 1"},
      {"loop count -2", {{"main.seq", "LOOP -2\nEND\n"}}, "loop counter out of range [0,65535] - line 1"},
      {"JSR without subroutine", {{"main.seq", "JSR\n"}}, "missing sub-routine name - line 1"},
      {"label without name", {{"main.seq", "EXEC 1\n:\n"}}, "missing sub-routine name - line 2"},
      {"65 labels", {{"main.seq", [] {
                        std::string t;
                        // zynbFmt, not `"x" + std::to_string(n)`: GCC 12 at -O3 reports a false
                        // -Wrestrict overlap in that operator's inlined string insert.
                        for (int i = 0; i < 65; ++i) t += zynbFmt("l%d:\nRETURN\n", i);
                        return t;
                      }()}},
       "too many subroutines"},
      {"64 labels and a file subroutine", {{"main.seq", [] {
                                             std::string t = "JSR empty.seq\nEXIT\n";
                                             for (int i = 0; i < 64; ++i) t += zynbFmt("l%d:\nRETURN\n", i);
                                             return t;
                                           }()}, {"empty.seq", ""}},
       "too many subroutines"},
      {"duplicate label", {{"main.seq", "a:\nRETURN\na :\nRETURN\n"}}, "duplicate subroutine name <a> - line 3"},
      {"undefined environment variable in INCLUDE", {{"main.seq", "INCLUDE $ZYN_SEQPRG_NOPE/a.seq\n"}},
       "invalid include file - line 1 - environment variable ZYN_SEQPRG_NOPE is not defined"},
      {"undefined environment variable in a file subroutine", {{"main.seq", "EXEC 1\nJSR x$ZYN_SEQPRG_NOPE.seq\n"}},
       "invalid include file - line 2 - environment variable ZYN_SEQPRG_NOPE is not defined"},
      {"INCLUDE of the file itself", {{"main.seq", "EXEC 1\nINCLUDE ./main.seq\n"}}, "invalid self inclusion - line 2"},
      {"JSR of the file itself", {{"main.seq", "JSR main.seq\n"}}, "invalid self reference - line 1"},
      {"INCLUDE without name", {{"main.seq", "INCLUDE\n"}}, "missing include-file name - line 1"},
      {"257 INCLUDE lines", {{"main.seq", Repeat("INCLUDE empty.seq\n", 257)}, {"empty.seq", ""}},
       "too many include files (max. 256)"},
      {"subroutine without RETURN", {{"main.seq", "SUBRT\nJSR lab\nEXIT\nlab:\nEXEC 1\n"}},
       "missing RETURN from sub-routine <lab>"},
      {"SUBRT name without subroutine", {{"main.seq", "SUBRT nope\nEXIT\n"}}, "subroutine <nope> not found"},
      {"label name above 255 characters", {{"main.seq", std::string(256, 'l') + ":\nRETURN\n"}},
       "sub-routine name is too long - line 1"},
      {"INCLUDE name above 255 characters", {{"main.seq", "INCLUDE " + std::string(250, 'f') + ".seq\n"}},
       "filename is too long - line 1"},
  };
  for (const Case& c : cases) {
    Files(c.files);
    zyndcs_seqp_t prg;
    EXPECT_NE(Compile("main.seq", prg), 0) << c.what;
    EXPECT_EQ(std::string(seq.ErrMsg()), c.error) << c.what;

    // The same text from an included file: its own line number, its name
    // in front. (A file that names "main.seq" would name its includer.)
    const std::string text = c.files.at("main.seq");
    if (text.find("main.seq") != std::string::npos) continue;
    Files({{"inc.seq", text}, {"main.seq", "EXEC 1\nINCLUDE inc.seq\n"}});
    EXPECT_NE(Compile("main.seq", prg), 0) << c.what << " (included)";
    EXPECT_EQ(std::string(seq.ErrMsg()), "inc.seq - " + c.error) << c.what << " (included)";
  }

  // A missing include: the file reader's text, behind the file's name.
  zyndcs_seqp_t prg;
  Files({{"main.seq", "EXEC 1\nINCLUDE gone.seq\n"}});
  EXPECT_NE(Compile("main.seq", prg), 0);
  EXPECT_EQ(std::string(seq.ErrMsg()), "gone.seq - cannot open " + Path("gone.seq") + ": No such file or directory");
}

TEST_F(SeqCompileErrors, FileNames) {
  zyndcs_seqp_t prg;
  EXPECT_NE(seq.LdCode_(nullptr, prg.code.data(), &prg.length, nullptr, nullptr), 0);
  EXPECT_STREQ(seq.ErrMsg(), "no sequencer program filename specified");
  const std::string longName(256, 'x');
  EXPECT_NE(seq.LdCode_(longName.c_str(), prg.code.data(), &prg.length, nullptr, nullptr), 0);
  EXPECT_STREQ(seq.ErrMsg(), "filename is too long");
  EXPECT_NE(Compile("nofile.seq", prg), 0);
  EXPECT_EQ(std::string(seq.ErrMsg()), "cannot open " + Path("nofile.seq") + ": No such file or directory");
  // A directory is no program file.
  EXPECT_NE(seq.LdCode_(dir.Path().c_str(), prg.code.data(), &prg.length, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(seq.ErrMsg()), dir.Path() + " is not a regular file");
  // A file beyond 262144 bytes.
  Files({{"big.seq", std::string(262145, '\n')}});
  EXPECT_NE(Compile("big.seq", prg), 0);
  EXPECT_STREQ(seq.ErrMsg(), "sequencer program file is too long (262145 bytes, limit 262144)");
}

// An error in a nested file reaches the main file with the names of the
// files it came through, and its own line number.
TEST_F(SeqCompileErrors, NestedFilesNameTheirFile) {
  const std::vector<Case> cases = {
      {"include", {{"main.seq", "EXEC 1\nINCLUDE inc.seq\n"}, {"inc.seq", "EXEC 1\nFOO\n"}},
       "inc.seq - parse error - line 2"},
      {"include in an include",
       {{"main.seq", "INCLUDE a.seq\n"}, {"a.seq", "INCLUDE b.seq\n"}, {"b.seq", "\n\nEXEC 9\n"}},
       "a.seq - b.seq - pattern 9 is not defined - line 3"},
      {"file subroutine", {{"main.seq", "JSR sub.seq\nEXIT\n"}, {"sub.seq", "EXEC 1\nRETURN\nELSE\n"}},
       "sub.seq - ELSE without IF - line 3"},
      {"file subroutine called from an include",
       {{"main.seq", "EXEC 1\nINCLUDE inc.seq\nEXIT\n"}, {"inc.seq", "JSR sub.seq\n"}, {"sub.seq", "LOOP 70000\n"}},
       "inc.seq - sub.seq - loop counter out of range [0,65535] - line 1"},
  };
  for (const Case& c : cases) {
    Files(c.files);
    zyndcs_seqp_t prg;
    EXPECT_NE(Compile("main.seq", prg), 0) << c.what;
    EXPECT_EQ(std::string(seq.ErrMsg()), c.error) << c.what;
  }
}

// A long name quoted in a text (a label, the name of a file the error came
// through) is printed whole while the whole text fits the error buffer;
// beyond, it is cut by as much as needed: the message and its line always
// stay.
TEST_F(SeqCompileErrors, LongQuotedNamesKeepTheLine) {
  const std::string label(200, 'l');
  const std::string longLabel(230, 'l');
  const std::string file = std::string(200, 'f') + ".seq";
  const std::string file120 = std::string(116, 'g') + ".seq";
  const std::vector<Case> cases = {
      {"a 200-character label twice", {{"main.seq", label + ":\nRETURN\n" + label + ":\nRETURN\n"}},
       "duplicate subroutine name <" + label + "> - line 3"},
      {"a 230-character label twice: cut by as much as needed",
       {{"main.seq", longLabel + ":\nRETURN\n" + longLabel + ":\nRETURN\n"}},
       "duplicate subroutine name <" + std::string(215, 'l') + "...> - line 3"},
      {"a file name of 120 characters in front", {{"main.seq", "INCLUDE " + file120 + "\n"}, {file120, "ELSE\n"}},
       file120 + " - ELSE without IF - line 1"},
      {"a 200-character label twice in a nested file",
       {{"main.seq", "INCLUDE first.seq\n"},
        {"first.seq", "INCLUDE second.seq\n"},
        {"second.seq", label + ":\nRETURN\n" + label + ":\nRETURN\n"}},
       "first.seq - second.seq - duplicate subroutine name <" + std::string(190, 'l') + "...> - line 3"},
      {"a cycle through a file of a long name",
       {{"main.seq", "INCLUDE a.seq\n"}, {"a.seq", "INCLUDE " + file + "\n"}, {file, "INCLUDE a.seq\n"}},
       "a.seq - " + std::string(194, 'f') + "... - invalid recursive inclusion of <a.seq> - line 1"},
  };
  for (const Case& c : cases) {
    Files(c.files);
    zyndcs_seqp_t prg;
    EXPECT_NE(Compile("main.seq", prg), 0) << c.what;
    EXPECT_EQ(std::string(seq.ErrMsg()), c.error) << c.what;
    EXPECT_LE(std::string(seq.ErrMsg()).size(), zynbOBJ::kMaxErrText) << c.what;
  }
}

// Cycles of includes and calls, through any number of files, and
// subroutines that call themselves end with an error, never with a stack
// overflow.
TEST_F(SeqCompileErrors, CyclesEndWithAnError) {
  const std::vector<Case> cases = {
      {"include cycle through two files",
       {{"main.seq", "INCLUDE a.seq\n"}, {"a.seq", "EXEC 1\nINCLUDE b.seq\n"}, {"b.seq", "INCLUDE a.seq\n"}},
       "a.seq - b.seq - invalid recursive inclusion of <a.seq> - line 1"},
      {"include of the main file", {{"main.seq", "EXEC 1\nINCLUDE a.seq\n"}, {"a.seq", "INCLUDE main.seq\n"}},
       "a.seq - invalid recursive inclusion of <main.seq> - line 1"},
      {"call cycle through two files",
       {{"main.seq", "JSR a.seq\nEXIT\n"}, {"a.seq", "JSR b.seq\nRETURN\n"}, {"b.seq", "JSR a.seq\nRETURN\n"}},
       "a.seq - b.seq - invalid recursive call of <a.seq> - line 1"},
      {"file subroutine that calls the main file", {{"main.seq", "JSR a.seq\nEXIT\n"}, {"a.seq", "JSR main.seq\n"}},
       "a.seq - invalid recursive call of <main.seq> - line 1"},
      {"file subroutine that includes itself", {{"main.seq", "JSR a.seq\nEXIT\n"}, {"a.seq", "INCLUDE a.seq\n"}},
       "a.seq - invalid self inclusion - line 1"},
      {"file subroutine that calls itself", {{"main.seq", "JSR a.seq\nEXIT\n"}, {"a.seq", "\nJSR ./a.seq\n"}},
       "a.seq - invalid self reference - line 2"},
      {"include that calls a file subroutine that includes it",
       {{"main.seq", "INCLUDE a.seq\nEXIT\n"}, {"a.seq", "JSR b.seq\n"}, {"b.seq", "INCLUDE a.seq\nRETURN\n"}},
       "a.seq - b.seq - a.seq - invalid recursive call of <b.seq> - line 1"},
      {"subroutine that calls itself, timed", {{"main.seq", "SUBRT s\nJSR s\nRETURN\ns:\nJSR s\nRETURN\n"}},
       "subroutine calls nested too deep"},
      {"two subroutines that call each other, timed",
       {{"main.seq", "SUBRT\nJSR s\nRETURN\ns:\nJSR t\nRETURN\nt:\nEXEC 1\nJSR s\nRETURN\n"}},
       "subroutine calls nested too deep"},
  };
  for (const Case& c : cases) {
    Files(c.files);
    zyndcs_seqp_t prg;
    EXPECT_NE(Compile("main.seq", prg), 0) << c.what;
    EXPECT_EQ(std::string(seq.ErrMsg()), c.error) << c.what;
  }
}

// A chain of files without a cycle is bounded as well: at most 16 program
// files are open at once.
TEST_F(SeqCompileErrors, NestingDepthIsBounded) {
  auto chain = [&](int files, const char* statement) {
    for (int i = 1; i < files; ++i) {
      const std::string next = i + 1 < files ? std::string(statement) + " f" + std::to_string(i + 1) + ".seq\n" : "";
      Files({{"f" + std::to_string(i) + ".seq", "EXEC 1\n" + next + "RETURN\n"}});
    }
    Files({{"main.seq", std::string(statement) + " f1.seq\nEXIT\n"}});
  };
  zyndcs_seqp_t prg;
  for (const char* statement : {"INCLUDE", "JSR"}) {
    chain(16, statement);
    EXPECT_EQ(Compile("main.seq", prg), 0) << statement << ": " << seq.ErrMsg();
    chain(40, statement);
    EXPECT_NE(Compile("main.seq", prg), 0) << statement;
    const std::string error = seq.ErrMsg();
    EXPECT_EQ(error.rfind("f1.seq - f2.seq - ", 0), 0u) << error;
    EXPECT_NE(error.find("f15.seq - program files nested too deep (max. 16) - line 2"), std::string::npos) << error;
  }
}

// Script blocks: their form is checked, and a script that fails fails the
// compilation with the interpreter's text. (A script text above its limit
// cannot occur: the file limit is the same and comes first.)
TEST_F(SeqCompileErrors, ScriptBlocks) {
  const std::vector<Case> cases = {
      {"Python script error", {{"main.seq", "SCRIPT !python\nx = \nSCRIPT_END\n"}},
       "script error - SyntaxError: invalid syntax (<script>, line 1)"},
      {"unknown shell", {{"main.seq", "SCRIPT !perl\nSCRIPT_END\n"}}, "invalid script shell (!perl)"},
      {"no SCRIPT_END", {{"main.seq", "USE\n\nSCRIPT\nset a 1\n"}}, "missing SCRIPT_END statement - line 3"},
      {"script after code", {{"main.seq", "EXEC 1\nSCRIPT\nSCRIPT_END\n"}},
       "script outside declaration scope - line 2"},
      {"SCRIPT_END alone", {{"main.seq", "EXEC 1\nSCRIPT_END\n"}}, "misplaced SCRIPT_END - line 2"},
      {"script in an include",
       {{"main.seq", "EXEC 1\nINCLUDE inc.seq\n"}, {"inc.seq", "SCRIPT !python\nraise ValueError('inc')\nSCRIPT_END\n"}},
       "inc.seq - script error - ValueError: inc"},
  };
  for (const Case& c : cases) {
    Files(c.files);
    zyndcs_seqp_t prg;
    EXPECT_NE(Compile("main.seq", prg), 0) << c.what;
    EXPECT_EQ(std::string(seq.ErrMsg()), c.error) << c.what;
  }
}

// Tcl script blocks ("SCRIPT" alone or "SCRIPT !tcl") run in zyndcsSeqTcl:
// a script's value reaches the code, Tcl's error text fails the file.
TEST_F(SeqCompileErrors, TclScriptBlocks) {
  if (!seqkit::OnPath("tclsh")) GTEST_SKIP() << "tclsh is not installed (Debian package tcl)";
  zyndcs_seqp_t prg;
  ASSERT_EQ(CompileText("P = 1\nSCRIPT\nresult N [expr {2 * 3}]\nSCRIPT_END\nEXEC P $N\n", prg), 0)
      << seq.ErrMsg();
  EXPECT_EQ(Words(prg), (std::vector<uint32_t>{Exec(kPat1, 6)}));
  ASSERT_EQ(CompileText("SCRIPT !tcl\nSCRIPT_END\nEXEC 1\n", prg), 0) << seq.ErrMsg();

  const std::vector<Case> cases = {
      {"Tcl error", {{"main.seq", "SCRIPT !tcl\nerror {no DIT}\nSCRIPT_END\n"}}, "script error - no DIT"},
      {"Tcl unknown command", {{"main.seq", "SCRIPT\nfrobnicate 1\nSCRIPT_END\n"}},
       "script error - invalid command name \"frobnicate\""},
      {"Tcl result of two words", {{"main.seq", "SCRIPT\nresult A {1 2}\nSCRIPT_END\n"}},
       "script error - result name and value must be single words: \"A\" \"1 2\""},
      {"Tcl in an include", {{"main.seq", "EXEC 1\nINCLUDE inc.seq\n"}, {"inc.seq", "SCRIPT\nerror inc\nSCRIPT_END\n"}},
       "inc.seq - script error - inc"},
  };
  for (const Case& c : cases) {
    Files(c.files);
    EXPECT_NE(Compile("main.seq", prg), 0) << c.what;
    EXPECT_EQ(std::string(seq.ErrMsg()), c.error) << c.what;
  }
}

// A sequencer told to refuse script blocks fails them with its text and
// starts nothing (what the compiler's fuzz target relies on).
TEST_F(SeqCompileErrors, RefusedScriptBlocksStartNothing) {
  const std::string marker = dir.Path() + "/ran";
  seq.RefuseScripts("scripts refused here");
  const std::vector<Case> cases = {
      {"Python", {{"main.seq", "SCRIPT !python\nopen('" + marker + "', 'w')\nSCRIPT_END\n"}},
       "scripts refused here"},
      {"Tcl", {{"main.seq", "SCRIPT\nclose [open " + marker + " w]\nSCRIPT_END\n"}}, "scripts refused here"},
      {"in an include", {{"main.seq", "INCLUDE inc.seq\n"}, {"inc.seq", "SCRIPT !python\nSCRIPT_END\n"}},
       "inc.seq - scripts refused here"},
  };
  for (const Case& c : cases) {
    Files(c.files);
    zyndcs_seqp_t prg;
    EXPECT_NE(Compile("main.seq", prg), 0) << c.what;
    EXPECT_EQ(std::string(seq.ErrMsg()), c.error) << c.what;
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.what;
  }
  seq.RefuseScripts("");
  Files({{"main.seq", "SCRIPT !python\nresult('N', 2)\nSCRIPT_END\nEXEC 1 $N\n"}});
  zyndcs_seqp_t prg;
  EXPECT_EQ(Compile("main.seq", prg), 0) << seq.ErrMsg();
}

// A program the gate vouches for, named by an untrusted voice: each file it
// pulls in (INCLUDE, JSR of a program file, a file subroutine an included
// file calls) is judged where it lies, and a file pulled in by a refused one
// keeps that refusal. Refused scripts start nothing.
TEST_F(SeqCompileErrors, EveryFileAProgramPullsInMeetsTheScriptGate) {
  std::filesystem::create_directory(dir.Path() + "/inst");
  const std::string installation = zynbRealPath(dir.Path()) + "/inst/";
  const int owner = 0;
  zynbScriptGate gate;
  gate.refusal = [installation](const std::string& real) {
    return real.starts_with(installation) ? std::string() : std::string("it lies in the data directory");
  };
  zynbScriptGateInstall(&owner, gate);
  const std::string marker = dir.Path() + "/ran";
  const std::string script = "SCRIPT !python\nopen('" + marker + "', 'w')\nresult('N', 2)\nSCRIPT_END\nEXEC 1 $N\n";
  const std::string refused = "refused here - it lies in the data directory";
  const std::vector<Case> cases = {
      {"INCLUDE of a client's file", {{"inst/main.seq", "INCLUDE ../client.seq\n"}, {"client.seq", script}},
       "main.seq - client.seq - " + refused},
      {"JSR of a client's file",
       {{"inst/main.seq", "JSR ../client.seq\nEXIT\n"}, {"client.seq", script + "RETURN\n"}},
       "main.seq - client.seq - " + refused},
      {"a client's file called from an included file",
       {{"inst/main.seq", "INCLUDE inc.seq\nEXIT\n"}, {"inst/inc.seq", "JSR ../client.seq\n"},
        {"client.seq", script + "RETURN\n"}},
       "main.seq - inc.seq - client.seq - " + refused},
      {"an installation file pulled in by a client's file",
       {{"inst/main.seq", "INCLUDE ../plain.seq\n"}, {"plain.seq", "INCLUDE inst/own.seq\n"}, {"inst/own.seq", script}},
       "main.seq - plain.seq - own.seq - " + refused},
      {"INCLUDE of an installation file", {{"inst/main.seq", "INCLUDE own.seq\n"}, {"inst/own.seq", script}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(marker);
    Files(c.files);
    seq.RefuseScripts("refused here");
    const int rc = seq.LoadPrgFile(Path("inst/main.seq").c_str());
    if (c.error.empty()) {
      EXPECT_EQ(rc, 0) << seq.ErrMsg();
      EXPECT_TRUE(std::filesystem::exists(marker));
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(std::string(seq.ErrMsg()), c.error);
      EXPECT_FALSE(std::filesystem::exists(marker));
    }
  }
  seq.RefuseScripts("");
  zynbScriptGateRemove(&owner);
}

// The program file the gate judged is the file compiled: a name that
// leads elsewhere once the judgement is made (a link renamed over it at the
// judgement's seam) changes neither what is compiled nor whether its
// script runs. Swapped from an installation program to a link
// to a client's file with a script, the installation program is loaded
// and no script starts; swapped the other way, the client's file stays
// refused.
TEST_F(SeqCompileErrors, TheProgramFileJudgedIsTheFileCompiled) {
  std::filesystem::create_directories(Path("inst"));
  std::filesystem::create_directories(Path("client"));
  const std::string installation = zynbRealPath(dir.Path()) + "/inst/";
  const int owner = 0;
  zynbScriptGate gate;
  gate.refusal = [installation](const std::string& real) {
    return real.starts_with(installation) ? std::string() : std::string("it lies in the data directory");
  };
  zynbScriptGateInstall(&owner, gate);
  const std::string marker = dir.Path() + "/ran";
  const std::string script = "SCRIPT !python\nopen('" + marker + "', 'w')\nSCRIPT_END\nEXEC 2 5\nEXIT\n";
  struct SwapCase {
    const char* what;
    std::string judged;  // what the name holds when it is judged
    std::string later;   // the file a link renamed over the name then leads to
    std::string text;    // of `later`
    std::string error;   // empty: loads the judged program
  };
  const std::vector<SwapCase> cases = {
      {"an installation program swapped for a client's script", "inst/prog.seq", "client/other.seq", script, ""},
      {"a client's script swapped for an installation program", "client/prog.seq", "inst/other.seq", script,
       "prog.seq - refused here - it lies in the data directory"},
  };
  std::string swapAt;
  std::string swapTo;
  zynbJudgedSeam([&](const std::string& path) {
    if (swapAt.empty() || path != Path(swapAt)) return;
    std::filesystem::create_symlink(Path(swapTo), Path(swapAt + ".new"));
    std::filesystem::rename(Path(swapAt + ".new"), Path(swapAt));
    swapAt.clear();
  });
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(marker);
    const bool client = c.judged.starts_with("client/");
    Files({{c.judged, client ? script : "EXEC 1 3\nEXIT\n"}, {c.later, c.text}});
    swapAt = c.judged;
    swapTo = c.later;
    seq.RefuseScripts("refused here");
    const int rc = seq.LoadPrgFile(Path(c.judged).c_str());
    EXPECT_TRUE(swapAt.empty()) << "the judgement was never made";
    EXPECT_TRUE(std::filesystem::is_symlink(Path(c.judged)));
    EXPECT_FALSE(std::filesystem::exists(marker));
    if (c.error.empty()) {
      ASSERT_EQ(rc, 0) << seq.ErrMsg();
      zyndcs_seqp_t loaded;
      ASSERT_EQ(seq.GetPrg(&loaded), 0) << seq.ErrMsg();
      ASSERT_GE(loaded.length, 2);
      EXPECT_EQ(loaded.code[0], Exec(kPat1, 3));
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(std::string(seq.ErrMsg()), c.error);
    }
    std::filesystem::remove(Path(c.judged));
  }
  zynbJudgedSeam({});
  seq.RefuseScripts("");
  zynbScriptGateRemove(&owner);
}

// Beneath a directory others may write in (a server's data directory) no
// program file is read through a link: not the main file, not a file it
// includes or calls, at the name or in a folder of the path. A link of the
// installation is followed as before.
TEST_F(SeqCompileErrors, FilesInTheDataDirectoryAreNeverReadThroughALink) {
  Files({{"prog.seq", "EXEC 1\nEXIT\n"}, {"part.seq", "EXEC 1\n"}, {"sub.seq", "EXEC 2\nRETURN\n"}});
  std::filesystem::create_directory(Path("data"));
  const zynbWritableDir data(Path("data"));
  std::filesystem::create_symlink(Path("prog.seq"), Path("data/ln.seq"));
  std::filesystem::create_symlink(dir.Path(), Path("data/lnk"));
  std::filesystem::create_symlink("../part.seq", Path("data/ln.part"));
  std::filesystem::create_symlink(Path("sub.seq"), Path("data/ln.sub"));
  std::filesystem::create_symlink("prog.seq", Path("inst.seq"));
  struct LinkCase {
    const char* what;
    std::string main;  // compiled
    std::map<std::string, std::string> files;
    std::string error;  // empty: compiles
  };
  const std::vector<LinkCase> cases = {
      {"a link at the name", "data/ln.seq", {}, Path("data/ln.seq") + " is a symbolic link"},
      {"a link in a folder", "data/lnk/prog.seq", {}, Path("data/lnk/prog.seq") + " passes a symbolic link"},
      {"an include of a link", "data/main.seq", {{"data/main.seq", "INCLUDE ln.part\nEXIT\n"}},
       "ln.part - " + Path("data/ln.part") + " is a symbolic link"},
      {"a file subroutine of a link", "data/main.seq", {{"data/main.seq", "JSR ln.sub\nEXIT\n"}},
       "ln.sub - " + Path("data/ln.sub") + " is a symbolic link"},
      {"a file subroutine of a link called from an include", "data/main.seq",
       {{"data/main.seq", "INCLUDE call.seq\nEXIT\n"}, {"data/call.seq", "JSR ln.sub\n"}},
       "call.seq - ln.sub - " + Path("data/ln.sub") + " is a symbolic link"},
      {"regular files there", "data/main.seq",
       {{"data/main.seq", "INCLUDE part.seq\nJSR sub.seq\nEXIT\n"}, {"data/part.seq", "EXEC 1\n"},
        {"data/sub.seq", "EXEC 2\nRETURN\n"}},
       ""},
      {"the installation's link", "inst.seq", {}, ""},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    Files(c.files);
    zyndcs_seqp_t prg;
    const int rc = Compile(c.main, prg);
    if (c.error.empty()) {
      EXPECT_EQ(rc, 0) << seq.ErrMsg();
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(std::string(seq.ErrMsg()), c.error);
    }
  }
}

TEST_F(SeqCompileErrors, NamesAreCutToTheirFields) {
  // A pattern name and a $name count by their first 63 characters.
  const std::string name63(63, 'N');
  params.Add(name63, "4");
  zyndcs_seqp_t prg;
  ASSERT_EQ(CompileText(name63 + "X = 2\nEXEC " + name63 + "Y $" + name63 + "Z\n", prg), 0) << seq.ErrMsg();
  EXPECT_EQ(Words(prg), (std::vector<uint32_t>{Exec(kPat2, 4)}));
}

}  // namespace seq_compile_errors_test
}  // namespace
