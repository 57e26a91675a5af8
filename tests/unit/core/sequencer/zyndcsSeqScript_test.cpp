// The exchange with a script program: fake script programs answer with
// fixed lines, so that every answer the server must handle is exact; then
// the script programs of the build run a real script.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"
#include "zynb/zynbStr.h"

namespace {

// True when this process has no child left (every script program reaped).
bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

class SeqScript : public seqkit::SeqFixture {
 protected:
  // A script program that writes a ready line, reads the four sections,
  // keeps what it read in "<dir>/got" and answers with `answer` (and
  // `error` on its standard error, then exit status `status`).
  std::string Fake(const std::string& answer, const std::string& error = "", int status = 0) {
    std::ostringstream py;
    py << "#!/usr/bin/python3\nimport sys\n";
    py << "sys.stdout.write('ready\\n'); sys.stdout.flush()\n";
    py << "got = []\nn = 0\nfor line in sys.stdin:\n    got.append(line)\n"
       << "    if line.rstrip('\\n') == '!':\n        n += 1\n        if n == 4: break\n"
       << "open(" << Quote(dir.Path() + "/got") << ", 'w').write(''.join(got))\n"
       << "sys.stdout.write(" << Quote(answer) << ")\nsys.stdout.flush()\n"
       << "sys.stderr.write(" << Quote(error) << ")\nsys.exit(" << status << ")\n";
    return Program(py.str());
  }
  // A script program that ends at once, without a word.
  std::string Silent() { return Program("#!/usr/bin/python3\nimport sys\nsys.exit(1)\n"); }

  std::string Program(const std::string& text) {
    const std::string path = dir.Write("fake" + std::to_string(++fakes_), text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  static std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\\' || c == '\'') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out + "'";
  }

  int Run(const std::string& program, std::FILE* debug = nullptr) {
    results.clear();
    loops = -1;
    return seq.Script_(program.c_str(), "the script\n", debug, {{"DET.SEQ.DIT", "0.5"}}, {{"row", "0.25"}},
                       {{1, "Idle"}}, &results, &loops);
  }

  std::string Got() {
    std::ifstream in(dir.Path() + "/got");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  seqkit::TempDir dir;
  std::vector<zyndcs_key_assign_t> results;
  int loops = -1;
  int fakes_ = 0;
};

TEST_F(SeqScript, AnswerLinesGiveResultsLoopsAndMessages) {
  zyndcs_pat_ld_t pat;
  pat.address = 0;
  pat.nstates = 1;
  pat.states[0].dwell = 250;
  ASSERT_EQ(seq.SetPat(1, pat), 0) << seq.ErrMsg();

  ASSERT_EQ(Run(Fake("*hello\nDET1.SEQ.A 1\n_script_loops 3\n_script_other x\nLoops2 7\n!\n")), 0) << seq.ErrMsg();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].name, "DET.SEQ.A");  // the detector index goes
  EXPECT_EQ(results[0].value, "1");
  EXPECT_EQ(results[1].name, "Loops2");  // other names keep their digits
  EXPECT_EQ(loops, 3);
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: *hello\n"));
  // What the script program was sent: the sections, each ended by "!".
  EXPECT_EQ(Got(), "DET.SEQ.DIT 0.5\n!\nrow 0.25\n!\nIdle 0.0025\n!\nthe script\n!\n");
  EXPECT_NE(seq.PrgParams().Get("DET.SEQ.DIT"), nullptr);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(SeqScript, BadAnswersFailWithTheirText) {
  std::string many;
  // zynbFmt, not `"x" + std::to_string(n)`: GCC 12 at -O3 reports a false
  // -Wrestrict overlap in that operator's inlined string insert.
  for (int k = 0; k < 1025; ++k) many += zynbFmt("R%d %d\n", k, k);
  const std::string name63(63, 'N');
  const std::string value255(255, 'v');
  struct Case {
    const char* what;
    std::string program;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"one field", Fake("A\n!\n"), "error reading parameters from script pipe"},
      {"1025 results", Fake(many + "!\n"), "too many parameters in svar array - limit is 1024"},
      {"script error", Fake("", "invalid command name \"foo\"\n    while executing\n\"foo\"\n", 1),
       "script error - invalid command name \"foo\""},
      {"no \"!\"", Fake("A 1\n"), "script pipe read error - unexpected end of stream"},
      {"no ready line", Silent(), "script pipe read error - unexpected end of stream"},
      {"loops not a number", Fake("_script_loops x\n!\n"), "invalid _script_loops instruction"},
      {"too many loops", Fake("_script_loops 17\n!\n"), "invalid _script_loops instruction"},
      {"line too long", Fake(std::string(600, 'x') + " 1\n!\n"),
       "script answer line too long (602 characters, at most 511)"},
      {"name too long", Fake(name63 + "N 1\n!\n"), "script result too long <" + name63 + ">"},
      {"longest result", Fake(name63 + " " + value255 + "\n!"), ""},
      {"missing program", dir.Path() + "/none", "cannot start"},
  };
  for (const Case& c : cases) {
    const int rc = Run(c.program);
    if (c.error.empty()) {
      EXPECT_EQ(rc, 0) << c.what << ": " << seq.ErrMsg();
      ASSERT_EQ(results.size(), 1u) << c.what;
      EXPECT_EQ(results[0].value, value255) << c.what;
    } else {
      EXPECT_NE(rc, 0) << c.what;
      EXPECT_EQ(std::string(seq.ErrMsg()).rfind(c.error, 0), 0u) << c.what << ": " << seq.ErrMsg();
    }
    EXPECT_TRUE(NoChildLeft()) << c.what;
  }

  // 1024 results are all kept.
  many.clear();
  for (int k = 0; k < 1024; ++k) many += zynbFmt("R%d %d\n", k, k);
  ASSERT_EQ(Run(Fake(many + "!\n")), 0) << seq.ErrMsg();
  EXPECT_EQ(results.size(), 1024u);
  EXPECT_EQ(results.back().name, "R1023");
}

TEST_F(SeqScript, MessagesReachTheDebugStream) {
  std::FILE* debug = std::tmpfile();
  ASSERT_NE(debug, nullptr);
  ASSERT_EQ(Run(Fake("*step one\n!\n"), debug), 0) << seq.ErrMsg();
  std::rewind(debug);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, debug), nullptr);
  EXPECT_STREQ(line, "SEQ1:step one\n");
  std::fclose(debug);
}

// The script programs of the build run the same script, each in its own
// language, with the same results; an error gives the interpreter's text.
TEST_F(SeqScript, TheScriptProgramsRunAScript) {
  struct Case {
    const char* program;
    const char* interpreter;  // skipped without it
    std::string script;
    std::string failing;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"zyndcsSeqPython", "python3",
       "message('DIT is %s' % DET_SEQ_DIT)\n"
       "result('Loops', int(param['DET.SEQ.DIT'] * 10))\n"
       "result('Row', row * 4)\n"
       "result('_script_loops', 2)\n",
       "raise ValueError('no DIT')\n", "script error - ValueError: no DIT"},
      {"zyndcsSeqTcl", "tclsh",
       "message DIT is $DET_SEQ_DIT\n"
       "result Loops [expr {int($param(DET.SEQ.DIT) * 10)}]\n"
       "result Row [expr {${row} * 4}]\n"
       "result _script_loops 2\n",
       "error {no DIT}\n", "script error - no DIT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    if (!seqkit::OnPath(c.interpreter)) {
      std::printf("skipped %s: %s is not installed\n", c.program, c.interpreter);
      continue;
    }
    ASSERT_EQ(seq.Script_(c.program, c.script, nullptr, {{"DET.SEQ.DIT", "0.5"}}, {{"row", "0.25"}}, {}, &results,
                          &loops),
              0)
        << seq.ErrMsg();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].name, "Loops");
    EXPECT_EQ(results[0].value, "5");
    EXPECT_EQ(results[1].value, "1.0");
    EXPECT_EQ(loops, 2);
    EXPECT_TRUE(seq.Logged("zyndcsSEQ1: *DIT is 0.5\n"));

    ASSERT_NE(seq.Script_(c.program, c.failing, nullptr, {}, {}, {}, &results, &loops), 0);
    EXPECT_STREQ(seq.ErrMsg(), c.error.c_str());
    EXPECT_TRUE(NoChildLeft());
  }
}

// A refused script block fails with the refusal's text before the script
// program starts: the fake program would leave its "got" file.
TEST_F(SeqScript, ARefusedScriptStartsNothing) {
  const std::string fake = Fake("A 1\n!\n");
  seq.RefuseScripts("no scripts in this test");
  EXPECT_NE(Run(fake), 0);
  EXPECT_STREQ(seq.ErrMsg(), "no scripts in this test");
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/got"));
  EXPECT_TRUE(NoChildLeft());
  seq.RefuseScripts("");
  EXPECT_EQ(Run(fake), 0) << seq.ErrMsg();
  EXPECT_EQ(results.size(), 1u);
}

}  // namespace
