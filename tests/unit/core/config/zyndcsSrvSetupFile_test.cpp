// Setup files: default setup files (includes, error switches, the DIT of
// every sequencer, the size bound, environment references) and setup files
// loaded for one SETUP transaction (path rules, the pair bound).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::ScopedCwd;
using zyndcs_test::ScopedEnv;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

// One byte less than 256 * 1024.
constexpr size_t kMaxText = 262143;

// Creates missing parent directories, so a test can name a file in a subdirectory directly. Binary
// mode keeps the byte count exact for the size tests, and the temporary stream is closed before
// the function returns, so the server reads a complete file.
void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Comment lines that fill `size` bytes exactly.
std::string Filler(size_t size) {
  // Builds lines of at most 4000 bytes, each a '#', a run of 'x' and a newline. A size of 4001
  // gives one full line and a single newline.
  std::string text;
  while (text.size() < size) {
    const size_t room = size - text.size();
    // A comment line needs at least two bytes. With one byte left, line - 2 below would wrap
    // around to a huge unsigned count, so the last byte becomes an empty line.
    if (room == 1) {
      text += '\n';
      break;
    }
    const size_t line = room > 4000 ? 4000 : room;
    text += '#';
    text.append(line - 2, 'x');
    text += '\n';
  }
  return text;
}

// A keyword that no parameter can have: longer than 63 characters.
const std::string kTooLong = "DET." + std::string(70, 'L');

// A server started on an empty system configuration in a private
// directory, beside which the setup files of a test lie.
class DefaultSetupFile : public testing::Test {
 protected:
  // The configuration is empty, so the parameters a test checks come from its own files. The
  // directory of this configuration is also where plain file names are looked up, which the
  // LoadSetup tests use. The verbosity is raised because some tests check the logged lines.
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    Write(dir.Path() / "system.cfg", "# no devices, no modules\n");
    ASSERT_TRUE(StartServer(srv, {"-cfg", (dir.Path() / "system.cfg").string()}));
    srv.VerboseLevel(1);
  }

  std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }
  // Overwrites main.sup on each call, but the server and its parameters live on for the whole
  // test. A test that applies several texts has to remove what an earlier one defined. The source
  // is a bit number that is recorded with each parameter.
  int Apply(const std::string& text, int source = 31) {
    Write(Path("main.sup"), text);
    return srv.ApplyDefaultSetup_(Path("main.sup"), source);
  }
  // The run-time parameter's value, or nullopt when there is none.
  std::optional<std::string> Param(const std::string& name) {
    // Tells a parameter that does not exist from one with an empty value, which a plain string
    // could not.
    const zynbPARAM* entry = srv.ParamList()->Get(name);
    if (entry == nullptr) return std::nullopt;
    return entry->Get();
  }

  // Members are destroyed in reverse order, so the server goes first, while its directory and the
  // environment still exist.
  ServerEnv env;
  TempDir dir;
  RecordingServer srv;
};

TEST_F(DefaultSetupFile, NestedIncludesComeInPlaceOfTheirDirective) {
  Write(Path("inc1.sup"), "DET.ORDER 2\nDET.INCLUDE inc2.sup\nDET.FROM1 b\n");
  // Nothing includes this file. If it were read in place of the inc2.sup beside main.sup,
  // DET.ORDER would still be 3, but DET.FROM3 would be missing.
  Write(Path("sub/inc2.sup"), "DET.ORDER 3\n");
  Write(Path("inc2.sup"), "DET.ORDER 3\nPAF.INCLUDE sub/inc3.sup   # deeper still\n");
  Write(Path("sub/inc3.sup"), "DET.FROM3 c");  // no line end at the end of the file
  const std::string main =
      "DET.ORDER 1\n"
      "_include inc1.sup ;  # directive with a comment\n"
      "DET.AFTER \"follows the included text\"\n";
  ASSERT_EQ(Apply(main), 0) << srv.ErrMsg();

  EXPECT_EQ(Param("DET.ORDER"), "3") << "the last definition in the combined text wins";
  EXPECT_EQ(Param("DET.FROM1"), "b");
  EXPECT_EQ(Param("DET.FROM3"), "c");
  EXPECT_EQ(Param("DET.AFTER"), "follows the included text");
  EXPECT_TRUE(srv.Said("zyndcsSRV: including <" + Path("inc1.sup") + ">"));
  EXPECT_TRUE(srv.Said("zyndcsSRV: including <" + Path("sub/inc3.sup") + ">"));
  EXPECT_TRUE(srv.Said("zyndcsSRV: default setup done"));

  // The order of definitions shows where each included text was read.
  std::vector<std::string> names;
  for (const zynbPARAM& p : *srv.ParamList())
    if (p.Name() == "DET.FROM1" || p.Name() == "DET.FROM3" || p.Name() == "DET.AFTER") names.push_back(p.Name());
  EXPECT_EQ(names, (std::vector<std::string>{"DET.FROM3", "DET.FROM1", "DET.AFTER"}));
}

TEST_F(DefaultSetupFile, LineNumbersCountTheCombinedText) {
  Write(Path("two.sup"), "DET.A 1\nDET.B 2\n");
  // Combined: the directive's line, the two included lines, the rest of the
  // directive's line (empty) and then the broken line: line 5.
  EXPECT_EQ(Apply("_include two.sup\nDET.BAD \"open\n"), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), "parse error - line 5 - unterminated quote in value of <DET.BAD>");
  EXPECT_EQ(Param("DET.B"), "2") << "what came before the fault stays defined";
}

TEST_F(DefaultSetupFile, BadInputStopsWithItsText) {
  const struct {
    const char* label;
    std::string text;
    // Compared as a prefix, because a message such as the one for a missing file goes on with
    // further detail.
    std::string error;  // the start of the expected text
  } cases[] = {
      {"unclosed quote", "DET.A 1\nDET.B \"x\n", "parse error - line 2 - unterminated quote in value of <DET.B>"},
      {"missing include", "DET.A 1\n_include nothere.sup\n", "include file error - line 2 - "},
      {"undefined variable", "DET.A $ZYN_TEST_UNSET_VARIABLE\n",
       "parse error - line 1 - environment variable ZYN_TEST_UNSET_VARIABLE is not defined"},
      {"keyword without value", "DET.A\n", "parse error - line 1 - keyword <DET.A> without value"},
      {"include without name", "DET.A 1\n_include \"\"\n", "include file error - line 2 - no file name"},
      // Only regular files are read: a FIFO would block the open, a device
      // such as /dev/zero would never end.
      {"include of a fifo", "DET.A 1\n\n_include pipe.sup\n",
       "include file error - line 3 - " + Path("pipe.sup") + ": not a regular file"},
      {"include of a device", "_include /dev/zero\n", "include file error - line 1 - /dev/zero: not a regular file"},
      {"include of a directory", "_include sub\n", "include file error - line 1 - " + Path("sub") + ": not a regular file"},
  };
  // Nobody writes to this FIFO, so a server that opened it for reading would hang here instead of
  // failing a check.
  ASSERT_EQ(::mkfifo(Path("pipe.sup").c_str(), 0600), 0);
  std::filesystem::create_directories(Path("sub"));
  // Removes the variable for this test whatever the calling environment holds.
  ScopedEnv unset("ZYN_TEST_UNSET_VARIABLE", std::nullopt);
  for (const auto& c : cases) {
    EXPECT_EQ(Apply(c.text), -1) << c.label;
    EXPECT_EQ(std::string(srv.ErrMsg()).rfind(c.error, 0), 0U) << c.label << ": " << srv.ErrMsg();
  }
  // Called directly, since Apply would first create the file that has to be missing.
  EXPECT_EQ(srv.ApplyDefaultSetup_(Path("missing.sup"), 31), -1);
  EXPECT_NE(std::string(srv.ErrMsg()).find("missing.sup"), std::string::npos) << srv.ErrMsg();
}

TEST_F(DefaultSetupFile, ErrorSwitchesDecideWhetherAFailureStopsTheFile) {
  // The two switches are opposites of one setting, which starts as "go on". A value that does not
  // read as false counts as set, so "maybe" makes _check_err strict and _ignore_err lenient. When
  // both are given, the later one holds.
  const struct {
    const char* switches;
    bool stops;
  } cases[] = {
      {"", false},
      {"_check_err T\n", true},
      {"_check_err true\n", true},
      {"_check_err 1\n", true},
      {"_check_err 0x10\n", true},
      {"_check_err maybe\n", true},
      {"_check_err F\n", false},
      {"_check_err 0\n", false},
      {"_ignore_err 0\n", true},
      {"_ignore_err F\n", true},
      {"_ignore_err T\n", false},
      {"_ignore_err 7\n", false},
      {"_ignore_err maybe\n", false},
      {"_check_err T\n_ignore_err True\n", false},
      {"_ignore_err T\n_check_err TRUE\n", true},
  };
  for (const auto& c : cases) {
    // The server is shared by all the rows, so the parameters of the row before must go first, or
    // DET.AFTER would seem to have been reached.
    srv.ParamList()->Remove("DET.BEFORE");
    srv.ParamList()->Remove("DET.AFTER");
    // The name that is too long sits between two good lines: DET.BEFORE must be defined in either
    // case, DET.AFTER just when the failure is passed over.
    const int result = Apply(std::string(c.switches) + "DET.BEFORE 1\n" + kTooLong + " 5\nDET.AFTER 2\n");
    EXPECT_EQ(Param("DET.BEFORE"), "1") << c.switches;
    if (c.stops) {
      EXPECT_EQ(result, -1) << c.switches;
      EXPECT_EQ(std::string(srv.ErrMsg()), "parameter name is too long") << c.switches;
      EXPECT_EQ(Param("DET.AFTER"), std::nullopt) << c.switches;
    } else {
      // A failure that is passed over does not show in the result either.
      EXPECT_EQ(result, 0) << c.switches << ": " << srv.ErrMsg();
      EXPECT_EQ(Param("DET.AFTER"), "2") << c.switches;
    }
  }
}

TEST_F(DefaultSetupFile, ValuesTakeEnvironmentVariablesAndKeywordsLoseTheDetectorIndex) {
  ScopedEnv data("ZYN_TEST_DATA", "/data/raw");
  // A bare variable name ends at the first character that cannot belong to it, here the slash.
  // Where a letter follows directly, the braces are needed: without them the name would be read as
  // ZYN_TEST_DATAx. Expansion also works inside quotes.
  ASSERT_EQ(Apply("DET1.TARGET \"$ZYN_TEST_DATA/night 1\"\nDET.BRACED ${ZYN_TEST_DATA}x\n"), 0) << srv.ErrMsg();
  EXPECT_EQ(Param("DET.TARGET"), "/data/raw/night 1");
  EXPECT_EQ(Param("DET.BRACED"), "/data/rawx");
  // The keyword is stored under its form without the index, and no second entry appears under the
  // name as written.
  EXPECT_EQ(Param("DET1.TARGET"), std::nullopt);
}

TEST_F(DefaultSetupFile, TheSourceIsRecordedWithTheParameter) {
  ASSERT_EQ(Apply("DET.FROMDETCFG 4\n", 30), 0) << srv.ErrMsg();
  const zynbPARAM* entry = srv.ParamList()->Get("DET.FROMDETCFG");
  ASSERT_NE(entry, nullptr);
  // The source number is a bit position in the mask: 30 sets bit 30 and leaves bit 31, the default
  // of Apply, clear.
  EXPECT_EQ(entry->SeqMask() & (1U << 30), 1U << 30);
  EXPECT_EQ(entry->SeqMask() & (1U << 31), 0U);
}

TEST_F(DefaultSetupFile, TheCombinedTextIsBoundedAt262143Bytes) {
  const std::string main = "_include big.sup\n";
  // Combined: the main text, the newline behind the directive and the file.
  const size_t fits = kMaxText - main.size() - 1;
  const std::string last = "DET.LAST 1\n";
  // The definition is put at the very end of the file, so it is found just when the text was read
  // to its last byte.
  Write(Path("big.sup"), Filler(fits - last.size()) + last);
  ASSERT_EQ(Apply(main), 0) << srv.ErrMsg();
  EXPECT_EQ(Param("DET.LAST"), "1");

  // Removed so that the check below can show that the longer file defined nothing.
  srv.ParamList()->Remove("DET.LAST");
  // One byte more than fits. The file is refused as a whole and not cut, and the error names the
  // line of the directive.
  Write(Path("big.sup"), Filler(fits + 1 - last.size()) + last);
  EXPECT_EQ(Apply(main), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), "include file is too long - line 1");
  EXPECT_EQ(Param("DET.LAST"), std::nullopt);

  // A main file beyond the bound is refused as a whole.
  EXPECT_EQ(Apply(Filler(kMaxText) + "DET.LAST 2\n"), -1);
  EXPECT_NE(std::string(srv.ErrMsg()).find("file larger than 262143 bytes"), std::string::npos) << srv.ErrMsg();
  EXPECT_EQ(Param("DET.LAST"), std::nullopt);
}

TEST_F(DefaultSetupFile, AnIncludeCycleEndsAtTheSizeBound) {
  // Each round adds a few kilobytes: the bound is reached after some
  // hundred rounds.
  Write(Path("a.sup"), "DET.CYCLE 1\n_include b.sup\n" + Filler(2000));
  // Together the two files add 2058 bytes a round, newlines behind the directives included, so the
  // bound is reached after about 127 rounds.
  Write(Path("b.sup"), "_include a.sup  # back again\n");
  srv.VerboseLevel(0);  // hundreds of "including" lines otherwise
  EXPECT_EQ(Apply("_include a.sup\n"), -1);
  // No cycle is reported as such; the size bound is what ends it. The line number depends on the
  // lengths of the files and is left out of the comparison.
  EXPECT_EQ(std::string(srv.ErrMsg()).rfind("include file is too long - line ", 0), 0U) << srv.ErrMsg();
  EXPECT_EQ(Param("DET.CYCLE"), "1");
}

TEST_F(DefaultSetupFile, IncludesAtTheStartAndTheEndAndSwitchesThatCarryOver) {
  Write(Path("first.sup"), "DET.FIRST 1\n");
  Write(Path("strict.sup"), "_check_err T");  // no line end: the directive's comment follows it
  // DET.LATE comes after the switch and is still defined, which shows that strictness stops the
  // file at the first failure and not at the switch.
  const std::string main =
      "_include first.sup\n"
      "DET.MIDDLE 2\n"
      "DET.INCLUDE strict.sup  # from here on failures stop the file\n"
      "DET.LATE 3\n" +
      kTooLong + " 4\n" + "DET.NEVER 5\n";
  EXPECT_EQ(Apply(main), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), "parameter name is too long");
  EXPECT_EQ(Param("DET.FIRST"), "1");
  EXPECT_EQ(Param("DET.LATE"), "3");
  EXPECT_EQ(Param("DET.NEVER"), std::nullopt) << "a switch set in an included file holds for the rest";

  Write(Path("last.sup"), "DET.LAST 6\n");
  ASSERT_EQ(Apply("DET.BEFORE 7\nPAF.INCLUDE last.sup"), 0) << srv.ErrMsg();  // at the very end
  EXPECT_EQ(Param("DET.LAST"), "6");
}

TEST_F(DefaultSetupFile, AFailingKeywordWithoutSwitchLoadsToTheEnd) {
  // The failure is on the very first line, before anything has been defined, and the result is
  // still 0.
  ASSERT_EQ(Apply(kTooLong + " 1\nDET.END 9\n"), 0) << srv.ErrMsg();
  EXPECT_EQ(Param("DET.END"), "9");
}

// DET.SEQ.DIT stands for the DIT of every sequencer of the controller.
class DefaultSetupSeq : public srvact::ActFixture {};

TEST_F(DefaultSetupSeq, SeqDitDefinesTheDitOfEverySequencer) {
  TempDir dir;
  ASSERT_TRUE(dir.Valid());
  srvact::Ifc* ifc = Device();
  // Three sequencers on one interface, which the keywords number from 1 to 3.
  AddSeq(ifc);
  AddSeq(ifc);
  AddSeq(ifc);
  const std::string file = (dir.Path() / "dit.sup").string();
  Write(file, "DET.SEQ.DIT 2.5\n");
  ASSERT_EQ(srv.ApplyDefaultSetup_(file, 31), 0) << srv.ErrMsg();
  for (const char* name : {"DET.SEQ1.DIT", "DET.SEQ2.DIT", "DET.SEQ3.DIT"}) {
    const zynbPARAM* entry = srv.ParamList()->Get(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->Get(), "2.5") << name;
  }
  // The general keyword leaves no entry of its own, and the expansion ends at the last existing
  // sequencer.
  EXPECT_EQ(srv.ParamList()->Get("DET.SEQ.DIT"), nullptr);
  EXPECT_EQ(srv.ParamList()->Get("DET.SEQ4.DIT"), nullptr);
}

TEST(DefaultSetupNoController, SeqDitIsOneParameter) {
  TempDir dir;
  ASSERT_TRUE(dir.Valid());
  // Without a controller there are no sequencers to expand to, so the keyword stays an ordinary
  // parameter under its own name.
  zyndcsSRV srv;
  const std::string file = (dir.Path() / "dit.sup").string();
  Write(file, "DET.SEQ.DIT 2.5\n");
  ASSERT_EQ(srv.ApplyDefaultSetup_(file, 31), 0) << srv.ErrMsg();
  const zynbPARAM* entry = srv.ParamList()->Get("DET.SEQ.DIT");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Get(), "2.5");
}

// ---- LoadSetup ----

class LoadSetupFile : public DefaultSetupFile {};

TEST_F(LoadSetupFile, ItemsAlternateKeywordAndValue) {
  ScopedEnv data("ZYN_TEST_DATA", "/data/raw");
  Write(Path("pairs.sup"),
        "DET.A 1\n_check_err T\nDET.EMPTY \"\"\nDET.B \"two words\"\n_ignore_err F\nDET.C $ZYN_TEST_DATA\n");
  // The list starts with one pair to show that the file's pairs are appended. The two error
  // switches and the keyword with the empty value do not appear among them. The file is named
  // without a path and found beside the configuration.
  std::vector<std::string> items{"DET.X", "0"};
  ASSERT_EQ(srv.LoadSetup("pairs.sup", items, -1), 0) << srv.ErrMsg();
  EXPECT_EQ(items, (std::vector<std::string>{"DET.X", "0", "DET.A", "1", "DET.B", "two words", "DET.C", "/data/raw"}));
}

// A setup file given to the SETUP command is a plain list of pairs: an
// include directive is one more pair, which the transaction then refuses.
TEST_F(LoadSetupFile, IncludeDirectivesArePlainPairs) {
  Write(Path("other.sup"), "DET.OTHER 1\n");
  Write(Path("with.sup"), "DET.A 1\n_include other.sup\n");
  std::vector<std::string> items;
  // The three-argument form just collects the pairs, while the call with the name alone, further
  // down, also applies them.
  ASSERT_EQ(srv.LoadSetup("with.sup", items, -1), 0) << srv.ErrMsg();
  EXPECT_EQ(items, (std::vector<std::string>{"DET.A", "1", "_include", "other.sup"}));

  ASSERT_EQ(Apply("DET.A 0\n"), 0) << srv.ErrMsg();  // a run-time parameter the SETUP can set
  EXPECT_EQ(srv.LoadSetup("with.sup"), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), "parameter _include is not defined");
  EXPECT_EQ(Param("DET.A"), "1") << "the other pairs are applied all the same";
  EXPECT_EQ(Param("DET.OTHER"), std::nullopt);
}

TEST_F(LoadSetupFile, AFailureLeavesTheItemsAsTheyWere) {
  ScopedEnv unset("ZYN_TEST_UNSET_VARIABLE", std::nullopt);
  const struct {
    const char* label;
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"undefined variable", "env.sup", "DET.A 1\nDET.B 2\nDET.C $ZYN_TEST_UNSET_VARIABLE\n",
       "parse error - line 3 - environment variable ZYN_TEST_UNSET_VARIABLE is not defined"},
      {"unclosed quote", "quote.sup", "DET.A 1\nDET.B \"x\n", "unterminated quote in value of <DET.B> - line 2"},
      {"name too long", std::string(256, 'n'), "", "filename is too long"},
      // A value (a file name among them) is taken whole, never cut.
      {"value too long", "value.sup", "DET.A 1\nDET.SEQ1.PRGFILE " + std::string(512, 'v') + "\n",
       "parse error - line 2 - value of DET.SEQ1.PRGFILE is too long (512 characters, at most 511)"},
  };
  for (const auto& c : cases) {
    // The row with the long name has no text and writes no file, as a name of 256 characters is
    // more than common file systems accept.
    if (!c.text.empty()) Write(Path(c.name), c.text);
    std::vector<std::string> items{"DET.X", "0"};
    EXPECT_EQ(srv.LoadSetup(c.name, items, -1), -1) << c.label;
    // Searched for anywhere in the message, because the line number comes before the text in some
    // rows and after it in others.
    EXPECT_NE(std::string(srv.ErrMsg()).find(c.error), std::string::npos) << c.label << ": " << srv.ErrMsg();
    // Pairs from good lines ahead of the fault are dropped as well: DET.A was read in most rows,
    // yet it must not show up in the list.
    EXPECT_EQ(items, (std::vector<std::string>{"DET.X", "0"})) << c.label;
  }
  EXPECT_EQ(srv.LoadSetup("absent.sup"), -1);
  EXPECT_NE(std::string(srv.ErrMsg()).find("absent.sup"), std::string::npos) << srv.ErrMsg();
}

TEST_F(LoadSetupFile, AtMost2048PairsMakeOneSetup) {
  std::string text;
  // Names run from DET.P0 to DET.P2048, which makes 2049 pairs, one too many.
  for (int i = 0; i < 2049; ++i) text += "DET.P" + std::to_string(i) + " " + std::to_string(i) + "\n";
  Write(Path("many.sup"), text);
  std::vector<std::string> items;
  // The bound counts strings and not pairs: 4096 entries are 2048 keywords with their values.
  EXPECT_EQ(srv.LoadSetup("many.sup", items, 4096), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), "too many parameters");
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(srv.LoadSetup("many.sup"), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), "too many parameters");

  // 2048 pairs fill the bound exactly; so does one pair more than the
  // items already there allow.
  text.resize(text.rfind("DET.P2048"));
  Write(Path("many.sup"), text);
  ASSERT_EQ(srv.LoadSetup("many.sup", items, 4096), 0) << srv.ErrMsg();
  EXPECT_EQ(items.size(), 4096U);
  // The last pair starts at index 2 * 2047 = 4094. The cut above removed DET.P2048, so DET.P2047
  // is the last keyword.
  EXPECT_EQ(items[4094], "DET.P2047");
  std::vector<std::string> some{"DET.X", "0"};
  // The two strings already in the list count as well: 2 + 4096 is over the bound, and the list
  // keeps its two entries.
  EXPECT_EQ(srv.LoadSetup("many.sup", some, 4096), -1);
  EXPECT_EQ(some.size(), 2U);
  // An odd bound never splits a pair.
  Write(Path("two.sup"), "DET.A 1\nDET.B 2\n");
  std::vector<std::string> odd;
  // A bound of 3 has room for the first pair and half of the second, so the file is refused.
  EXPECT_EQ(srv.LoadSetup("two.sup", odd, 3), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), "too many parameters");
}

TEST_F(LoadSetupFile, SetupFileNamesFindTheirDirectory) {
  TempDir root;
  TempDir work;
  ASSERT_TRUE(root.Valid() && work.Valid());
  // Changes the working directory so that "./x.sup" has a file of its own to find.
  ScopedCwd cwd(work.Path());
  const std::filesystem::path det = "COMMON/SETUPFILES/DET";
  // Each candidate file holds the name of its place, so the loaded value tells which one was
  // chosen.
  Write(root.Path() / "SYSTEM" / det / "x.sup", "DET.WHERE system\n");
  Write(root.Path() / "lab" / det / "x.sup", "DET.WHERE lab\n");
  Write(dir.Path() / "x.sup", "DET.WHERE config\n");
  Write(dir.Path() / "x.dat", "DET.WHERE config-dat\n");
  Write(work.Path() / "x.sup", "DET.WHERE cwd\n");

  const struct {
    // An absent value means that the variable is unset for the row. With INS_ROOT set, a plain
    // .sup name is looked up below it, in the directory named by INS_USER or in SYSTEM when there
    // is none. Without INS_ROOT the user has no effect and the directory of the configuration is
    // used. Names that start with "./" or are absolute are taken as they stand.
    std::optional<std::string> insRoot;
    std::optional<std::string> insUser;
    std::string name;
    std::string where;
  } cases[] = {
      {root.Path().string(), std::nullopt, "x.sup", "system"},
      {root.Path().string(), "lab", "x.sup", "lab"},
      {root.Path().string(), "lab", "x.dat", "config-dat"},  // not a .sup name: beside the configuration
      {std::nullopt, "lab", "x.sup", "config"},
      {root.Path().string(), "lab", "./x.sup", "cwd"},
      {root.Path().string(), "lab", (dir.Path() / "x.sup").string(), "config"},
  };
  for (const auto& c : cases) {
    // Both settings are scoped to one round, so no row inherits the environment of the row before.
    ScopedEnv rootEnv("INS_ROOT", c.insRoot);
    ScopedEnv userEnv("INS_USER", c.insUser);
    std::vector<std::string> items;
    ASSERT_EQ(srv.LoadSetup(c.name, items, -1), 0) << c.name << ": " << srv.ErrMsg();
    EXPECT_EQ(items, (std::vector<std::string>{"DET.WHERE", c.where})) << c.name;
  }
}

TEST_F(LoadSetupFile, ASetupFileGoesThroughOneTransaction) {
  Write(Path("unknown.sup"), "DET.FOO 1\n");
  // A SETUP can set just those parameters that exist already, unlike a default setup file, which
  // defines new ones.
  EXPECT_EQ(srv.LoadSetup("unknown.sup"), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), "parameter DET.FOO is not defined");
}

// The default setup file of the demo system is applied at start-up and
// holds nothing the server refuses (it checks its errors).
TEST(DemoDefaultSetup, AppliesAtStartUp) {
  ServerEnv env;
  RecordingServer srv;
  // Set before the start, because the line checked below is logged while the server starts.
  srv.VerboseLevel(1);
  const std::string cfg = std::string(ZYN_SOURCE_DIR) + "/config/zyndcsDemo.cfg";
  ASSERT_TRUE(StartServer(srv, {"-cfg", cfg, "-sim"}));
  EXPECT_TRUE(srv.Said("zyndcsSRV: default setup done")) << srv.ErrMsg();
  const zynbPARAM* dit = srv.ParamList()->Get("DET.SEQ1.DIT");
  ASSERT_NE(dit, nullptr);
  EXPECT_DOUBLE_EQ(dit->ValDouble(), 0.001);
}

}  // namespace
