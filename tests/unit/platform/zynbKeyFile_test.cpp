// The keyword file reader: statements, values, line numbers, errors, files.
#include "zynb/zynbKeyFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zynb/zynbWritableDir.h"
#include "zynbTempDir.h"

namespace {

// Checks the keyword file reader from the scanner up to files on disk. Statements read from a text
// are reduced to a comparable form and held against tables, while bad texts are checked by their
// exact message. The scanner reports one statement per call, with positions that allow values to
// be replaced in place; the text reader collects the statements and adds the line to an error, and
// the file reader puts the path in front. Lines count from 0 in statements and from 1 in messages.
struct Expected {
  std::string keyword;
  std::string value;
  int line;
  bool quoted;
};

// Leaves out the positions of the value, which the scanner test checks against the text itself.
std::vector<Expected> Summary(const std::vector<zynbKeyStatement>& statements) {
  std::vector<Expected> out;
  for (const zynbKeyStatement& s : statements) out.push_back({s.keyword, s.value, s.line, s.quoted});
  return out;
}

// Lets EXPECT_EQ compare whole vectors. It must stay in the namespace of Expected, where
// argument-dependent lookup finds it.
bool operator==(const Expected& a, const Expected& b) {
  return a.keyword == b.keyword && a.value == b.value && a.line == b.line && a.quoted == b.quoted;
}

// GoogleTest finds this by its name and would otherwise print the raw bytes of the struct. The
// angle brackets make blanks at the ends of a value visible.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.keyword << ", <" << e.value << ">, line " << e.line << (e.quoted ? ", quoted}" : "}");
}

TEST(KeyFileRead, ReadsTheStatementsOfGoodTexts) {
  struct Case {
    std::string text;
    std::vector<Expected> statements;
  };
  // The keyword and its blank take 6 bytes, so the line has exactly kZynbKeyLineMax bytes and is
  // still accepted.
  const std::string longValue(kZynbKeyLineMax - 6, 'v');  // "DET.X " + value = the line limit
  const std::vector<Case> cases = {
      {"", {}},
      {"\n  \n\t\n# only a comment\n   # indented comment\n", {}},
      {"DET.X 1", {{"DET.X", "1", 0, false}}},
      {"DET.X a b c", {{"DET.X", "a b c", 0, false}}},
      {"DET.X   a b c   # comment", {{"DET.X", "a b c", 0, false}}},
      {"DET.X abc#def", {{"DET.X", "abc", 0, false}}},
      {"DET.X 5;", {{"DET.X", "5", 0, false}}},
      {"DET.X 5 ;  # comment", {{"DET.X", "5", 0, false}}},
      {"DET.X \"a b\";", {{"DET.X", "a b", 0, true}}},
      {"DET.X \"a # b ; c\" # real comment", {{"DET.X", "a # b ; c", 0, true}}},
      {"DET.X \"say \"\"hi\"\"\"", {{"DET.X", "say \"hi\"", 0, true}}},
      {"DET.X \"\"", {{"DET.X", "", 0, true}}},
      {"DET.X \"\"\"\"", {{"DET.X", "\"", 0, true}}},
      {"\tDET.X\t7\t", {{"DET.X", "7", 0, false}}},
      {"DET.X µs", {{"DET.X", "µs", 0, false}}},
      {"DET.X 1\r\nDET.Y 2\r\n", {{"DET.X", "1", 0, false}, {"DET.Y", "2", 1, false}}},
      {"# head\n\nDET.A 1\n   \nDET.B 2", {{"DET.A", "1", 2, false}, {"DET.B", "2", 4, false}}},
      {"_include \"common.sup\"\nDET.INCLUDE x\nPAF.INCLUDE y", {{"_include", "common.sup", 0, true},
                                                               {"DET.INCLUDE", "x", 1, false},
                                                               {"PAF.INCLUDE", "y", 2, false}}},
      {"DET.MYPAR%.3lf 1.5\nDATE-OBS 2024-03-01\ndata_product.base_name x",
       {{"DET.MYPAR%.3lf", "1.5", 0, false}, {"DATE-OBS", "2024-03-01", 1, false},
        {"data_product.base_name", "x", 2, false}}},
      {"DET.X " + longValue, {{"DET.X", longValue, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: " + c.text.substr(0, 80));
    std::vector<zynbKeyStatement> statements;
    std::string error;
    ASSERT_EQ(zynbKeyTextRead(c.text, statements, error), 0) << error;
    EXPECT_EQ(Summary(statements), c.statements);
  }
}

TEST(KeyFileRead, RejectsBadTextsWithTheReasonAndLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  // In "abc"" the last two quotes count as a doubled one, so the value is still open at the end of
  // the line. The literal "a\x01" "b" is split because b would be read as a further hex digit. The
  // text with the NUL byte needs its length, 33, since a C string would stop there, and it is
  // refused although the byte stands in a comment. The long value makes a line one byte over the
  // limit, and the 256 K's a keyword one over, of which the message shows 48.
  const std::vector<Case> cases = {
      {"DET.X", "keyword <DET.X> without value - line 1"},
      {"DET.X   ", "keyword <DET.X> without value - line 1"},
      {"DET.X ;", "keyword <DET.X> without value - line 1"},
      {"DET.X;", "keyword <DET.X> without value - line 1"},
      {"DET.X # comment", "keyword <DET.X> without value - line 1"},
      {"# c\nDET.X \"abc", "unterminated quote in value of <DET.X> - line 2"},
      {"DET.X \"abc\"\"", "unterminated quote in value of <DET.X> - line 1"},
      {"DET.X \"a\" b", "unexpected text <b> after closing quote - line 1"},
      {"DET.X \"a\"b", "unexpected text <b> after closing quote - line 1"},
      {"DET.X 1; DET.Y 2", "unexpected text <DET.Y 2> after ';' - line 1"},
      {"DET.X \"a\"; b", "unexpected text <b> after ';' - line 1"},
      {"DET.X\"a\"", "missing blank after keyword <DET.X> - line 1"},
      {"DET.X a\"b", "double quote inside unquoted value <a\"b> - line 1"},
      {"DET.X=1 2", "invalid character '=' in keyword <DET.X=1> - line 1"},
      {"DET..X 1", "empty component in keyword <DET..X> - line 1"},
      {"DET.X. 1", "empty component in keyword <DET.X.> - line 1"},
      {".DET 1", "empty component in keyword <.DET> - line 1"},
      {"DET.X% 1", "empty print format in keyword <DET.X%> - line 1"},
      {"%d 1", "keyword <%d> without name - line 1"},
      {"DET.X%d%d 1", "invalid character '%' in keyword <DET.X%d%d> - line 1"},
      {std::string("DET\x80.X 1"), "invalid character 0x80 in keyword <DET\\x80.X> - line 1"},
      {std::string("DET.\x01X 1"), "invalid character 0x01 in keyword <DET.\\x01X> - line 1"},
      {std::string("DET.X a\x01" "b"), "control character 0x01 in value of <DET.X> - line 1"},
      {std::string("DET.X \"a\rb\""), "control character 0x0d in value of <DET.X> - line 1"},
      {std::string("DET.X 1\n# ok\n# nul \0 in a comment", 33), "binary data (NUL byte) - line 3"},
      {"DET.X " + std::string(kZynbKeyLineMax - 5, 'v'), "line longer than 4095 bytes - line 1"},
      {std::string(256, 'K') + " 1",
       "keyword <" + std::string(48, 'K') + "...> longer than 255 characters - line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: " + c.text.substr(0, 80));
    // One dummy entry shows whether a failed read cleared or extended the vector.
    std::vector<zynbKeyStatement> statements(1);  // must stay as it is
    std::string error;
    EXPECT_EQ(zynbKeyTextRead(c.text, statements, error), -1);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(statements.size(), 1U);
  }
}

// The position behind a value lets a writer replace values in place and copy
// everything else, ";" and comments included (the voltage files are updated
// this way).
TEST(KeyFileScan, PositionsBehindTheValueAllowAnUpdateInPlace) {
  const std::string text =
      "# voltages\n"
      "DET.CLDC.CLKHI1     5.000;   # high\n"
      "DET.CLDC.CLKHINM1   \"Phase 1\";\n"
      "\n"
      "DET.CLDC.DC3        -1.250\n";
  std::string out;
  // Start of the part of the text not yet copied to the output. It trails behind the scan position
  // until a value has been replaced.
  size_t copied = 0;
  size_t pos = 0;
  int line = 0;
  std::vector<int> lines;
  zynbKeyStatement st;
  std::string error;
  int rc = 0;
  // The scanner answers 0 for a statement, 1 at the end of the text and -1 for an error. It keeps
  // no state of its own between calls here: position and line are handed back in.
  while ((rc = zynbKeyScan(text, pos, line, st, error)) == 0) {
    EXPECT_EQ(pos, st.valueEnd);
    // The range includes the quotes around a quoted value, so a writer replaces them together with
    // the value and has to supply new ones.
    EXPECT_EQ(text.substr(st.valueBegin, st.valueEnd - st.valueBegin), st.quoted ? "\"" + st.value + "\"" : st.value);
    lines.push_back(line);
    // Takes over what lies between the previous value and this one. In the second round that is
    // the ";", the comment "# high", and the next keyword with its blanks. The positions refer to
    // the unchanged input, so a replacement of another length does not shift them.
    out += text.substr(copied, st.valueBegin - copied);
    out += st.quoted ? "\"new\"" : "9";
    copied = st.valueEnd;
  }
  ASSERT_EQ(rc, 1) << error;
  // Without this the text behind the last value would be lost, here the final newline.
  out += text.substr(copied);
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(out,
            "# voltages\n"
            "DET.CLDC.CLKHI1     9;   # high\n"
            "DET.CLDC.CLKHINM1   \"new\";\n"
            "\n"
            "DET.CLDC.DC3        9\n");
  // At the end the scanner keeps answering 1.
  EXPECT_EQ(zynbKeyScan(text, pos, line, st, error), 1);
}

TEST(KeyFileScan, ErrorLeavesThePositionAndGivesTheLine) {
  const std::string text = "DET.A 1\n\nDET.B\n";
  size_t pos = 0;
  int line = 0;
  zynbKeyStatement st;
  std::string error;
  ASSERT_EQ(zynbKeyScan(text, pos, line, st, error), 0);
  // A failed scan moves the line but not the position: the line becomes 2, that of DET.B counted
  // from 0, and the position stays behind the value of DET.A. The message has no line number,
  // since adding one is left to the caller.
  const size_t before = pos;
  EXPECT_EQ(zynbKeyScan(text, pos, line, st, error), -1);
  EXPECT_EQ(error, "keyword <DET.B> without value");
  EXPECT_EQ(line, 2);
  EXPECT_EQ(pos, before);
}

TEST(KeyFileMatch, SelectsKeywordFamiliesByPattern) {
  struct Case {
    const char* pattern;
    const char* keyword;
    bool taken;
    const char* key;
  };
  // In a pattern "*" stands for digits or for nothing, so DET, DET1 and DET12 belong to "DET*."
  // but DETX does not. Upper and lower case differ. The key is what remains behind the matched
  // part, and the empty pattern takes any keyword and gives it back whole.
  const std::vector<Case> cases = {
      {"DET*.", "DET.X", true, "X"},
      {"DET*.", "DET1.X", true, "X"},
      {"DET*.", "DET12.DEV1.NAME", true, "DEV1.NAME"},
      {"DET*.", "DETX.Y", false, ""},
      {"DET*.", "OTHER.X", false, ""},
      {"DET*.", "det.X", false, ""},
      {"DET*.", "DET", false, ""},
      {"", "DET.A.B", true, "DET.A.B"},
      {"DET*.CLDC*.", "DET.CLDC.DC3", true, "DC3"},
      {"DET*.CLDC*.", "DET2.CLDC12.CLKHI.MARGIN", true, "CLKHI.MARGIN"},
      {"DET*.CLDC*.", "DET.SEQ.DC3", false, ""},
      {"DET*.CLDC*.", "DET.CLDCX.DC3", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.keyword);
    // A keyword that does not match must leave the key alone, so a caller may keep a default
    // there.
    std::string key = "untouched";
    EXPECT_EQ(zynbKeyMatch(c.pattern, c.keyword, &key), c.taken);
    EXPECT_EQ(key, c.taken ? c.key : "untouched");
  }
}

TEST(KeyFileQuote, EveryValueReadsBackUnchanged) {
  // Several of these cannot stand bare: the empty value, blanks at either end, a quote, and the
  // "#" or ";" that would cut the value short.
  const std::vector<std::string> values = {
      "plain", "", "a b", " lead", "trail ", "say \"hi\"", "\"", "#;", "a;b", "x#y", "%.3f", "\ttab", "µs",
  };
  for (const std::string& value : values) {
    // Reads back both forms, with quotes only where the value needs them and with quotes in any
    // case.
    for (bool always : {false, true}) {
      SCOPED_TRACE("<" + value + ">" + (always ? " always" : ""));
      const std::string text = "DET.X " + zynbKeyQuote(value, always) + ";\n";
      std::vector<zynbKeyStatement> statements;
      std::string error;
      ASSERT_EQ(zynbKeyTextRead(text, statements, error), 0) << error << " in " << text;
      ASSERT_EQ(statements.size(), 1U);
      EXPECT_EQ(statements[0].value, value);
    }
  }
  EXPECT_EQ(zynbKeyQuote("plain"), "plain");
  // The two inner quotes are doubled and two are put around the value, so 8 characters become 12.
  EXPECT_EQ(zynbKeyQuote("say \"hi\""), "\"say \"\"hi\"\"\"");
}

class KeyFileFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no test shares this member with
  // another.
  zynbTempDir dir_;
};

TEST_F(KeyFileFiles, ReadsAFileAndNamesItInErrors) {
  std::vector<zynbKeyStatement> statements;
  std::string error;
  const std::string good = dir_.Write("good.cfg", "# c\nDET.A 1;\nDET.B \"two words\";\n");
  ASSERT_EQ(zynbKeyFileRead(good, statements, error), 0) << error;
  EXPECT_EQ(Summary(statements), (std::vector<Expected>{{"DET.A", "1", 1, false}, {"DET.B", "two words", 2, true}}));

  const std::string empty = dir_.Write("empty.cfg", "");
  // The vector still holds the two statements of the good file, so an empty file has to clear it.
  ASSERT_EQ(zynbKeyFileRead(empty, statements, error), 0) << error;
  EXPECT_TRUE(statements.empty());

  const std::string bad = dir_.Write("bad.cfg", "DET.A 1\n\nDET.B\n");
  EXPECT_EQ(zynbKeyFileRead(bad, statements, error), -1);
  EXPECT_EQ(error, bad + ": keyword <DET.B> without value - line 3");

  const std::string missing = dir_.Path("missing.cfg");
  EXPECT_EQ(zynbKeyFileRead(missing, statements, error), -1);
  EXPECT_EQ(error, missing + ": cannot open - No such file or directory");

  // A path that exists but is a directory gets its own message rather than a system error.
  EXPECT_EQ(zynbKeyFileRead(dir_.Dir().string(), statements, error), -1);
  EXPECT_EQ(error, dir_.Dir().string() + ": not a regular file");
}

TEST_F(KeyFileFiles, RefusesFilesLargerThanTheBuffer) {
  std::string error;
  std::string text;
  const std::string atLimit = dir_.Write("limit.cfg", "");
  // resize_file fills the file with zero bytes without writing them one by one. Loading accepts
  // them, because NUL bytes are refused only when the text is read into statements.
  std::filesystem::resize_file(atLimit, kZynbKeyFileMax);
  EXPECT_EQ(zynbKeyFileLoad(atLimit, text, error), 0) << error;
  EXPECT_EQ(text.size(), kZynbKeyFileMax);

  const std::string large = dir_.Write("large.cfg", "");
  // One byte over the limit is refused, and the text is not cut to fit.
  std::filesystem::resize_file(large, kZynbKeyFileMax + 1);
  EXPECT_EQ(zynbKeyFileLoad(large, text, error), -1);
  EXPECT_EQ(error, large + ": file larger than 4194304 bytes");
}

TEST_F(KeyFileFiles, ANamedPipeIsRefusedWithoutBlocking) {
  const std::string fifo = dir_.Path("pipe");
  // Nobody opens this pipe for writing, so a plain blocking open for reading would wait forever
  // and the test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string text;
  std::string error;
  EXPECT_EQ(zynbKeyFileLoad(fifo, text, error), -1);
  EXPECT_EQ(error, fifo + ": not a regular file");
}

// A keyword file is opened as every file named by its path: through the
// installation's links, through none inside a directory others may write in.
TEST_F(KeyFileFiles, LinksAreFollowedOutsideTheDataDirectoryOnly) {
  const std::string real = dir_.Write("versions/sys.cfg", "DET.A 1;\n");
  // A relative target counts from the directory that holds the link, so this leads to the real
  // file.
  std::filesystem::create_symlink("versions/sys.cfg", dir_.Path("sys.cfg"));
  std::filesystem::create_directory(dir_.Path("data"));
  // Both links lead to the same file, so only the place of the link can make the second load fail.
  std::filesystem::create_symlink(real, dir_.Path("data/sys.cfg"));
  // Not used by name again, but it has to exist before the loads: it marks the directory in which
  // links are refused.
  const zynbWritableDir data(dir_.Path("data"));
  std::string text;
  std::string error;
  EXPECT_EQ(zynbKeyFileLoad(dir_.Path("sys.cfg"), text, error), 0) << error;
  EXPECT_EQ(text, "DET.A 1;\n");
  // Replaces the content of the first load, which would look the same if the refused link had been
  // followed.
  text = "unchanged";
  EXPECT_EQ(zynbKeyFileLoad(dir_.Path("data/sys.cfg"), text, error), -1);
  EXPECT_EQ(error, dir_.Path("data/sys.cfg") + " is a symbolic link");
  EXPECT_EQ(text, "unchanged");
}

}  // namespace
