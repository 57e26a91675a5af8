// Configuration reference to command line: the forms that need no outside
// program, the stand-in script "zyndcsCfg2ArgSh" of the build found on PATH,
// and scripts of the test's own that print odd lines or fail, or show the
// signal actions they start with.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsCfg2Arg.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// The directory of this test program: the build's bin directory, where the
// stand-in script is installed.
std::filesystem::path ProgramDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

std::string OldPath() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

struct Cfg2ArgResult {
  int result;
  std::string out;
};

Cfg2ArgResult Convert(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  Cfg2ArgResult got{0, "untouched"};
  got.result = zyndcsCfg2Arg(static_cast<int>(argv.size()), argv.data(), got.out);
  return got;
}

struct Case {
  std::vector<std::string> words;
  int result;
  std::string out;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const Cfg2ArgResult got = Convert(c.words);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.out, c.out);
  }
}

TEST(Cfg2Arg, FormsWithoutTheOutsideProgram) {
  // PATH without the program: these forms must not need it.
  ScopedEnv path("PATH", "/nonexistent");
  ExpectCases({
      {{"zyndcs"}, 0, "zyndcs"},
      {{"zyndcs", "-cfg", "demo", "-v", "1"}, 0, "zyndcs -cfg demo -v 1"},
      {{"/opt/bin/zyndcs", "-online"}, 0, "/opt/bin/zyndcs -online"},
  });
}

TEST(Cfg2Arg, StandInScriptOfTheBuild) {
  ScopedEnv path("PATH", ProgramDir().string() + ":" + OldPath());
  ExpectCases({
      {{"zyndcs", "demo"}, 0, "zyndcs -cfg demo"},
      {{"/opt/bin/zyndcs", "demo", "-v", "2", "-online"}, 0, "/opt/bin/zyndcs -cfg demo -v 2 -online"},
  });
}

// Scripts of the test's own, first on PATH.
class Cfg2ArgScript : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.Valid()); }

  void Script(const std::string& body) {
    const auto file = dir_.Path() / "zyndcsCfg2ArgSh";
    {
      std::ofstream out(file);
      out << "#!/bin/sh\n" << body << "\n";
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }

  TempDir dir_;
  ScopedEnv path_{"PATH", dir_.Path().string() + ":" + OldPath()};
};

TEST_F(Cfg2ArgScript, OutputWithoutBlankOrWithNothingAfterItGivesTheProgramAlone) {
  for (const char* line : {"zyndcs", "zyndcs ", ""}) {
    SCOPED_TRACE(std::string("output <") + line + ">");
    Script(std::string("echo '") + line + "'");
    ExpectCases({{{"prog", "demo"}, 0, "prog"}});
  }
}

TEST_F(Cfg2ArgScript, WordsArriveUnchanged) {
  // Blanks, quotes and shell characters are the words' own.
  Script("printf 'x %s|%s|%s\\n' \"$1\" \"$2\" \"$3\"");
  ExpectCases({{{"prog", "my cfg", "it's", "$HOME;true"}, 0, "prog my cfg|it's|$HOME;true"}});
}

TEST_F(Cfg2ArgScript, LongOutputIsCutAndTheProgramIsNotBlocked) {
  // Far more than a pipe holds: the program must still run to its end.
  Script("printf 'x '; i=0; while [ $i -lt 20000 ]; do printf 'abcdefghij'; i=$((i+1)); done; echo");
  const Cfg2ArgResult got = Convert({"prog", "demo"});
  EXPECT_EQ(got.result, 0);
  // 1024 characters are kept: "x ", then 1022 of the letters.
  std::string letters;
  while (letters.size() < 1022) letters += "abcdefghij";
  letters.resize(1022);
  EXPECT_EQ(got.out, "prog " + letters);
}

TEST_F(Cfg2ArgScript, TheProgramStartsWithTheDefaultSigpipeAction) {
  // A server ignores SIGPIPE; the program must not inherit that.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  Script("printf 'x %s\\n' \"$(grep '^SigIgn:' /proc/self/status | cut -f2)\"");
  const Cfg2ArgResult got = Convert({"prog", "demo"});
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_EQ(got.result, 0);
  ASSERT_EQ(got.out.rfind("prog ", 0), 0u) << got.out;
  const unsigned long long ignored = std::strtoull(got.out.c_str() + 5, nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << got.out;
}

TEST_F(Cfg2ArgScript, FailuresReturnTheProgramsOutput) {
  Script("echo \"no configuration $1\"; exit 2");
  ExpectCases({{{"prog", "demo"}, -1, "no configuration demo\n"}});

  ScopedEnv path("PATH", "/nonexistent");
  const Cfg2ArgResult got = Convert({"prog", "demo"});
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.out, "");
}

}  // namespace
}  // namespace zyndcs_test
