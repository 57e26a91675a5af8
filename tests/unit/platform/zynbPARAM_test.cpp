// Keyword/value lists: loading files, texts and items; entries; values.
#include "zynb/zynbPARAM.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "zynbTempDir.h"

namespace {

// name, value, mark, keyword of every entry
using Row = std::tuple<std::string, std::string, int, std::string>;

// Turns a list into comparable tuples in list order. Name and keyword are kept apart because a
// load with a pattern shortens the name while the keyword stays as written: `DET1.Y` loaded with
// `DET*.` gives name `Y` and keyword `DET1.Y`.
std::vector<Row> ParamLoadRows(const zynbPARAM_LIST& list) {
  std::vector<Row> rows;
  for (const zynbPARAM& entry : list) rows.emplace_back(entry.Name(), entry.Get(), entry.Mark(), entry.Keyword());
  return rows;
}

// The shorter form of `ParamLoadRows` for tests where order, names and values matter but marks and
// keywords do not. Duplicate names stay visible as separate pairs.
std::vector<std::pair<std::string, std::string>> Pairs(const zynbPARAM_LIST& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const zynbPARAM& entry : list) pairs.emplace_back(entry.Name(), entry.Get());
  return pairs;
}

// GoogleTest builds a new fixture object for each `TEST_F`, so every test gets its own `dir_` and
// files written by one test are not shared with the next through it.
class ParamLoad : public ::testing::Test {
 protected:
  zynbTempDir dir_;
};

// Line positions matter here, because the tests below expect marks that count from 0 over all
// lines, comments and blank ones included. `DET.X` stands on the second line and gets mark 1; the
// blank line before `DET.CON.OPMODE` moves its mark from 6 to 7. Adding or removing a line shifts
// the expected marks.
constexpr const char* kSystemFile =
    "# system configuration\n"
    "DET.X 1\n"
    "DET1.Y \"two words\"\n"
    "DETX.Y 3\n"
    "OTHER.X 4\n"
    "DET.DEV1.NAME  \"dev one\";   # comment\n"
    "\n"
    "DET.CON.OPMODE hw-sim\n";

// In the pattern `DET*.` the star stands for nothing or for the digit in `DET1.`, but not for a
// letter: `DET.X` and `DET1.Y` are taken, `DETX.Y` and `OTHER.X` are passed over. The matched
// first component is cut from the name.
TEST_F(ParamLoad, PatternSelectsTheDetFamilyAndStripsItsFirstComponent) {
  const std::string file = dir_.Write("sys.cfg", kSystemFile);
  zynbPARAM_LIST list;
  std::string error;
  ASSERT_EQ(list.Load(file, "DET*.", error), 0) << error;
  EXPECT_EQ(ParamLoadRows(list), (std::vector<Row>{{"X", "1", 1, "DET.X"},
                                          {"Y", "two words", 2, "DET1.Y"},
                                          {"DEV1.NAME", "dev one", 5, "DET.DEV1.NAME"},
                                          {"CON.OPMODE", "hw-sim", 7, "DET.CON.OPMODE"}}));

  // With an empty pattern nothing is filtered or cut, so all six entries arrive and name equals
  // keyword. The two that the pattern passed over appear with marks 3 and 4, the same line count
  // as before.
  zynbPARAM_LIST all;
  ASSERT_EQ(all.Load(file, "", error), 0) << error;
  EXPECT_EQ(all.Size(), 6U);
  EXPECT_EQ(ParamLoadRows(all)[2], (Row{"DETX.Y", "3", 3, "DETX.Y"}));
  EXPECT_EQ(ParamLoadRows(all)[3], (Row{"OTHER.X", "4", 4, "OTHER.X"}));
}

// A second load neither replaces nor merges: `DET.A` ends up in the list twice, and a lookup by
// name returns the older entry with value 1.
TEST_F(ParamLoad, LoadingAppendsInFileOrder) {
  const std::string a = dir_.Write("a.cfg", "DET.A 1\nDET.B 2\n");
  const std::string b = dir_.Write("b.cfg", "DET.A 3\n");
  zynbPARAM_LIST list;
  std::string error;
  ASSERT_EQ(list.Load(a, "", error), 0) << error;
  ASSERT_EQ(list.Load(b, "", error), 0) << error;
  EXPECT_EQ(Pairs(list), (std::vector<std::pair<std::string, std::string>>{
                             {"DET.A", "1"}, {"DET.B", "2"}, {"DET.A", "3"}}));
  EXPECT_EQ(list.Get("DET.A")->Get(), "1");  // the first one
}

// A load is all or nothing. Several cases start with a good line, `DET.A 1`, which must not reach
// the list once a later line fails. Reported line numbers count from 1, unlike the marks, which
// count from 0.
TEST_F(ParamLoad, FailedLoadNamesFileReasonAndLineAndChangesNothing) {
  struct Case {
    std::string content;
    const char* pattern;
    std::string reason;  // after "<file>: "
  };
  // The `OTHER.B` case shows that a line is checked even when the pattern would not select it.
  // `DET.B#x 2` fails because `#` starts a comment inside a file, leaving a keyword without value.
  // The NUL case passes the length 9 explicitly, since a string built from the bare literal would
  // end at the NUL.
  const std::vector<Case> cases = {
      {"DET.A 1\nDET.B\n", "", "keyword <DET.B> without value - line 2"},
      {"DET.A 1\n# c\nDET.B \"x\n", "DET*.", "unterminated quote in value of <DET.B> - line 3"},
      {"DET.A 1\nOTHER.B 1 2\" \n", "DET*.", "double quote inside unquoted value <1 2\"> - line 2"},
      {"DET.A \"a\" b\n", "DET*.", "unexpected text <b> after closing quote - line 1"},
      {"DET.A 1\nDET.B#x 2\n", "", "keyword <DET.B> without value - line 2"},
      {"DET.A@ 1\n", "", "invalid character '@' in keyword <DET.A@> - line 1"},
      {std::string("DET.A\0 1\n", 9), "", "binary data (NUL byte) - line 1"},
      {"DET.A 1\nDET.ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL 1\n", "",
       "name <DET.ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL> longer than 63 characters - line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string file = dir_.Write("bad.cfg", c.content);
    zynbPARAM_LIST list;
    // An entry present before the load makes both kinds of damage visible: an entry left over from
    // the good lines, or a list emptied by the failure.
    ASSERT_NE(list.Add("KEEP", "me"), nullptr);
    std::string error;
    EXPECT_EQ(list.Load(file, c.pattern, error), -1);
    EXPECT_EQ(error, file + ": " + c.reason);
    EXPECT_EQ(Pairs(list), (std::vector<std::pair<std::string, std::string>>{{"KEEP", "me"}}));
  }
  // The name limit counts after the pattern: a 66-character DET keyword fits.
  const std::string fits = dir_.Write("fits.cfg", "DET." + std::string(62, 'N') + " 1\n");
  // `DET.` plus 62 letters is 66 characters, over the limit of 63, but only the 62 that remain
  // after the pattern is cut are counted. The last case above has no pattern, so its full 68
  // characters count and it fails.
  zynbPARAM_LIST list;
  std::string error;
  EXPECT_EQ(list.Load(fits, "DET*.", error), 0) << error;

  // A file that cannot be opened is reported with the system's reason and without a line number,
  // as no line was read.
  const std::string missing = dir_.Path("missing.cfg");
  EXPECT_EQ(list.Load(missing, "", error), -1);
  EXPECT_EQ(error, missing + ": cannot open - No such file or directory");
}

// The files the system writes (setup files, voltage files) read back.
TEST_F(ParamLoad, ReadsBackWrittenSetupAndVoltageFiles) {
  // The text mixes the forms a load has to accept: a heading made of `#` lines, quoted and bare
  // values, and values with or without a closing semicolon. The semicolon is not part of the
  // value, so `0.000;` is read as `0.000`.
  const std::string rule(77, '#');
  const std::string text = rule + "\n"
                           "# who       when        what\n"
                           "# --------  ----------  ----------------------------------------------\n"
                           "# SYSTEM    2024-03-01  created\n"
                           "#\n" + rule + "\n"
                           "# \"@(#) $Id$\"\n"
                           "\n"
                           "DET.CLDC1.FILE \"/cfg/volt file.v\"\n"
                           "DET.SEQ1.TIMEFAC \"1\"\n"
                           "DET.CLDC.CLKOFF 0.000;\n"
                           "DET.CLDC.CLKHINM1   \"Phase 1\";\n"
                           "DET.CLDC.CLKHI1     5.000;\n"
                           "DET.CLDC.CLKHIRA1   \"[-10.000, 10.000]\";\n"
                           "DET.CLDC.CLKHIDAC1  -1;\n"
                           "DET.CLDC1.DCERR1      0.002;\n"
                           "\n#\n# --- oOo ---\n";
  const std::string file = dir_.Write("written.sup", text);
  zynbPARAM_LIST list;
  std::string error;
  ASSERT_EQ(list.Load(file, "", error), 0) << error;
  EXPECT_EQ(Pairs(list), (std::vector<std::pair<std::string, std::string>>{
                             {"DET.CLDC1.FILE", "/cfg/volt file.v"},
                             {"DET.SEQ1.TIMEFAC", "1"},
                             {"DET.CLDC.CLKOFF", "0.000"},
                             {"DET.CLDC.CLKHINM1", "Phase 1"},
                             {"DET.CLDC.CLKHI1", "5.000"},
                             {"DET.CLDC.CLKHIRA1", "[-10.000, 10.000]"},
                             {"DET.CLDC.CLKHIDAC1", "-1"},
                             {"DET.CLDC1.DCERR1", "0.002"}}));
  // `DET.SEQ1.TIMEFAC` is on the tenth line: six heading lines, the `$Id$` line, a blank line and
  // the `FILE` entry come before it. Counted from 0 that is mark 9.
  EXPECT_EQ(list.Get("DET.SEQ1.TIMEFAC")->Mark(), 9);
}

// Printing and loading must be inverse to each other for names and values. The first value holds a
// quote, a semicolon and a `#`, each of which would change the meaning of an unquoted line in a
// file.
TEST_F(ParamLoad, PrintedListsReadBackAsTextAndAsFile) {
  zynbPARAM_LIST list;
  list.Add("DET.S", "a \"quoted\" b; #x");
  list.Add("DET.E", "");
  list.Add("DET.I", 42);
  list.Add("DET.D", 2.5);
  list.Add("DET.L", 'T');
  list.Add("DET.N", "1 2", zynbPARAM::kInteger);  // a non-string value with a blank
  const std::string printed = list.Print();
  // A quote inside a value is written twice, and an empty string becomes `""` so that the keyword
  // does not stand without value. Numbers and logicals are printed bare, but `1 2` is quoted
  // despite its integer type, because the blank would otherwise split it in `LoadText`.
  EXPECT_EQ(printed,
            "DET.S \"a \"\"quoted\"\" b; #x\"\nDET.E \"\"\nDET.I 42\nDET.D 2.5\nDET.L T\nDET.N \"1 2\"\n");

  zynbPARAM_LIST fromText;
  std::string error;
  ASSERT_EQ(fromText.LoadText(printed, error), 0) << error;
  EXPECT_EQ(Pairs(fromText), Pairs(list));

  zynbPARAM_LIST fromFile;
  ASSERT_EQ(fromFile.Load(dir_.Write("printed.cfg", printed), "", error), 0) << error;
  EXPECT_EQ(Pairs(fromFile), Pairs(list));
}

// Here line ends are mere separators and several pairs may share a line, so the mark is the
// position of the pair from 0, not a line. `#` and `;` have no special meaning: `x#y;` is kept
// whole, where a file load would treat both specially.
TEST(ParamLoadText, ReadsPairsSeparatedByBlanksAndLineEnds) {
  zynbPARAM_LIST list;
  std::string error;
  ASSERT_EQ(list.LoadText("  DET.A 1 DET.B \"a b\"\n\tDET.C \"say \"\"x\"\"\"  DET.D \"\" DET.E x#y;", error), 0)
      << error;
  EXPECT_EQ(ParamLoadRows(list), (std::vector<Row>{{"DET.A", "1", 0, "DET.A"},
                                          {"DET.B", "a b", 1, "DET.B"},
                                          {"DET.C", "say \"x\"", 2, "DET.C"},
                                          {"DET.D", "", 3, "DET.D"},
                                          {"DET.E", "x#y;", 4, "DET.E"}}));
  // A text of blanks alone is a success that adds nothing, not an error.
  zynbPARAM_LIST none;
  EXPECT_EQ(none.LoadText("   \n ", error), 0);
  EXPECT_TRUE(none.Empty());
}

// The same all-or-nothing rule as for files, but the messages name the keyword instead of a file
// and line. A tab inside quotes is accepted while the byte 0x02 is refused, which is why the
// message in that case names `DET.B` and not `DET.A`. The last name is `D` plus 63 letters, 64 in
// all and one too long.
TEST(ParamLoadText, RejectsBadTextsAndChangesNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DET.A 1 DET.B", "keyword <DET.B> without value"},
      {"DET.A \"1", "unterminated quote in value of <DET.A>"},
      {"DET.A \"1\"x DET.B 2", "unexpected text after closing quote in value of <DET.A>"},
      {"DET.A 1\"2", "double quote inside unquoted value <1\"2> of <DET.A>"},
      {"DET.A \"x\ty\" DET.B \"\x02\"", "control character 0x02 in value of <DET.B>"},
      {"\"DET.A\" 1", "invalid character '\"' in keyword <\"DET.A\">"},
      {"DET..A 1", "empty component in keyword <DET..A>"},
      {std::string("D").append(63, 'X').append(" 1"),
       std::string("name <D").append(63, 'X').append("> longer than 63 characters")},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    zynbPARAM_LIST list;
    list.Add("KEEP", "me");
    std::string error;
    EXPECT_EQ(list.LoadText(text, error), -1);
    EXPECT_EQ(error, message);
    EXPECT_EQ(list.Size(), 1U);
  }
}

// Each item is taken as it is, so `a b` needs no quotes and an empty string is a valid value. An
// empty keyword is not valid. Marks are pair positions from 0.
TEST(ParamLoadItems, ReadsAlternatingKeywordsAndValues) {
  zynbPARAM_LIST list;
  std::string error;
  ASSERT_EQ(list.Load(std::vector<std::string>{"DET.A", "1", "DET.B", "a b", "DET.C", ""}, error), 0) << error;
  EXPECT_EQ(ParamLoadRows(list), (std::vector<Row>{{"DET.A", "1", 0, "DET.A"}, {"DET.B", "a b", 1, "DET.B"},
                                          {"DET.C", "", 2, "DET.C"}}));

  // The odd item count fails the whole call: `DET.D` with its value is a complete pair, yet the
  // size stays 3. The next failure replaces the message in `error` instead of adding to it.
  EXPECT_EQ(list.Load(std::vector<std::string>{"DET.D", "1", "DET.E"}, error), -1);
  EXPECT_EQ(error, "keyword <DET.E> without value");
  EXPECT_EQ(list.Load(std::vector<std::string>{"", "1"}, error), -1);
  EXPECT_EQ(error, "empty keyword");
  EXPECT_EQ(list.Size(), 3U);
}

// `Add` refuses an empty name or one of 64 characters with a null pointer and accepts 63. This
// differs from constructing a `zynbPARAM` directly, which cuts a long name to its limit.
TEST(ParamList, AddGetRemoveAndAliases) {
  zynbPARAM_LIST list;
  EXPECT_EQ(list.Add(""), nullptr);
  EXPECT_EQ(list.Add(std::string(64, 'N')), nullptr);
  ASSERT_NE(list.Add(std::string(63, 'N')), nullptr);

  // `Add` returns a pointer to the entry inside the list, and the rest of the test compares
  // against it. Callers may keep such pointers until the entry is removed, so the list's storage
  // must not move entries when it grows or shrinks.
  zynbPARAM* first = list.Add("DET.SEQ1.INITTIME", "0.0");
  ASSERT_NE(first, nullptr);
  first->Alias("DET.SEQ.INITTIME");
  first->Alias("DET.SEQ.INITTIME");  // once is enough
  EXPECT_EQ(first->Aliases(), std::vector<std::string>{"DET.SEQ.INITTIME"});
  EXPECT_EQ(list.Get("DET.SEQ.INITTIME"), first);

  // Addresses stay valid while other entries come and go.
  for (int i = 0; i < 100; ++i) list.Add("DET.FILL" + std::to_string(i), i);
  EXPECT_EQ(list.Remove("DET.FILL7"), 0);
  EXPECT_EQ(list.Get("DET.SEQ1.INITTIME"), first);
  EXPECT_EQ(list.Get("DET.FILL7"), nullptr);

  // An entry's own name wins over another entry's alias.
  zynbPARAM* named = list.Add("DET.SEQ.INITTIME", "9");
  EXPECT_EQ(list.Get("DET.SEQ.INITTIME"), named);
  EXPECT_EQ(list.Remove(named), 0);
  EXPECT_EQ(list.Get("DET.SEQ.INITTIME"), first);

  // Removal resolves aliases just as lookup does, so the entry disappears under its own name too,
  // and removing it again by that name returns -1.
  EXPECT_EQ(list.Remove("DET.SEQ.INITTIME"), 0);  // removes the aliased entry
  EXPECT_EQ(list.Get("DET.SEQ1.INITTIME"), nullptr);
  EXPECT_EQ(list.Remove("DET.SEQ1.INITTIME"), -1);
  EXPECT_EQ(list.Remove(first), -1);  // no longer in the list

  const size_t size = list.Size();
  // A copied list has entries of its own: clearing the source leaves the size of the copy
  // unchanged.
  const zynbPARAM_LIST copy = list;
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(copy.Size(), size);
}

TEST(ParamList, TypedAddsAndCopies) {
  zynbPARAM_LIST list;
  struct Case {
    zynbPARAM* entry;
    const char* value;
    int type;
  };
  // The type of an entry follows from the C++ type of the value given to `Add`; a `char` makes a
  // logical, not an integer. The table holds pointers from five successive calls, which works
  // because later adds leave earlier entries in place.
  const std::vector<Case> cases = {
      {list.Add("I", 5), "5", zynbPARAM::kInteger},
      {list.Add("D", 2.5), "2.5", zynbPARAM::kDouble},
      {list.Add("F", 0.1F), "0.1", zynbPARAM::kFloat},
      {list.Add("L", 'T'), "T", zynbPARAM::kLogical},
      {list.Add("S", "text"), "text", zynbPARAM::kString},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.entry, nullptr);
    SCOPED_TRACE(c.entry->Name());
    EXPECT_EQ(c.entry->Get(), c.value);
    EXPECT_EQ(c.entry->Type(), c.type);
  }

  // Every field gets a value that differs from the one expected in a copy without it, so the
  // checks below can tell a field that was copied from one that was left at its default.
  zynbPARAM source("DET.SEQ1.DIT", "1.5", zynbPARAM::kDouble);
  source.Format("%.3f");
  source.Comment("Integration time");
  source.Unit("s");
  source.HeaderAttr(1);
  source.SeqMask(0x80000001U);
  source.Mark(4);
  source.Alias("DET.SEQ.DIT");
  zynbPARAM_LIST other;
  const zynbPARAM* copy = other.Add(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Name(), "DET.SEQ1.DIT");
  EXPECT_EQ(copy->Get(), "1.5");
  EXPECT_EQ(copy->Type(), zynbPARAM::kDouble);
  EXPECT_EQ(copy->Format(), "%.3f");
  EXPECT_EQ(copy->Comment(), "Integration time");
  EXPECT_EQ(copy->Unit(), "s");
  EXPECT_EQ(copy->HeaderAttr(), 1);
  // Masks, marks and aliases belong to the source list.
  EXPECT_EQ(copy->SeqMask(), 0U);
  EXPECT_EQ(copy->Mark(), 0);
  EXPECT_TRUE(copy->Aliases().empty());
}

// Setting by name changes existing entries and does not create missing ones: after both failed
// calls for `DET.MISSING`, reading it still returns -1.
TEST(ParamList, SetAndValuesByName) {
  zynbPARAM_LIST list;
  zynbPARAM* dit = list.Add("DET.SEQ1.DIT", "1.0", zynbPARAM::kDouble);
  dit->Format("%.3f");
  list.Add("DET.NAME", "cam");
  EXPECT_EQ(list.Set("DET.SEQ1.DIT", 1.5), 0);
  EXPECT_EQ(dit->Get(), "1.500");  // the entry's print format
  EXPECT_EQ(list.Set("DET.NAME", "other"), 0);
  EXPECT_EQ(list.Set("DET.MISSING", "x"), -1);
  EXPECT_EQ(list.Set("DET.MISSING", 1.0), -1);

  double d = 0.0;
  int i = 0;
  std::string s;
  EXPECT_EQ(list.ValDouble("DET.SEQ1.DIT", d), 0);
  EXPECT_DOUBLE_EQ(d, 1.5);
  // The stored text is `1.500`, which is rounded to 2 rather than cut to 1.
  EXPECT_EQ(list.ValInt("DET.SEQ1.DIT", i), 0);
  EXPECT_EQ(i, 2);  // rounded
  EXPECT_EQ(list.ValString("DET.NAME", s), 0);
  EXPECT_EQ(s, "other");
  // A text that is no number leaves the caller's variable untouched, so a default placed there
  // beforehand survives the failed call.
  i = 7;
  EXPECT_EQ(list.ValInt("DET.NAME", i), -1);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(list.ValString("DET.MISSING", s), -1);
  EXPECT_EQ(list.ValDouble("DET.MISSING", d), -1);
}

TEST(Param, SetFormatsNumbersSafely) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"", 1.5, "1.5"},
      {"%.7f", 5.0, "5.0000000"},
      {"%.6lf", 0.25, "0.250000"},
      {"%.3e", 1500.0, "1.500e+03"},
      {"%d", 1.5, "1.5"},          // not a floating-point format
      {"%s", 1.5, "1.5"},          // would read a pointer
      {"%f%n", 1.5, "1.5"},        // two conversions
      {"%999f", 1.5, "1.5"},       // a width of three digits
      {"x=%5.2f ms", 1.5, "x= 1.50 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    zynbPARAM entry("P", "", zynbPARAM::kDouble);
    entry.Format(c.format);
    entry.Set(c.value);
    EXPECT_EQ(entry.Get(), c.text);
  }
  zynbPARAM entry("P", "");
  entry.Set(-12);
  EXPECT_EQ(entry.Get(), "-12");
  // The float is written with the digits a float needs. Widened to double and printed in full it
  // would show as 0.10000000149.
  entry.Set(0.1F);
  EXPECT_EQ(entry.Get(), "0.1");
  entry.Set('F');
  EXPECT_EQ(entry.Get(), "F");
}

TEST(Param, ValueConversions) {
  struct Case {
    const char* text;
    int intRc;
    int intValue;
    int doubleRc;
    double doubleValue;
  };
  // Halves round away from zero, so -2.5 gives -3. 3000000000 exceeds a 32-bit int and fails as an
  // integer but is fine as a double. Blanks around a number are ignored, while trailing text as in
  // `1.5x` fails both conversions, as does `nan`.
  const std::vector<Case> cases = {
      {"5", 0, 5, 0, 5.0},
      {" -3 ", 0, -3, 0, -3.0},
      {"0x10", 0, 16, 0, 16.0},
      {"T", 0, 1, 0, 1.0},
      {"F", 0, 0, 0, 0.0},
      {"2.6", 0, 3, 0, 2.6},
      {"-2.5", 0, -3, 0, -2.5},
      {"1e3", 0, 1000, 0, 1000.0},
      {"3000000000", -1, 0, 0, 3e9},
      {"abc", -1, 0, -1, 0.0},
      {"", -1, 0, -1, 0.0},
      {"1.5x", -1, 0, -1, 0.0},
      {"nan", -1, 0, -1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const zynbPARAM entry("P", c.text);
    // 77 is no result of any case, so finding it afterwards proves that a failed conversion did
    // not write to the variable.
    int i = 77;
    double d = 77.0;
    EXPECT_EQ(entry.ValInt(i), c.intRc);
    EXPECT_EQ(i, c.intRc == 0 ? c.intValue : 77);
    EXPECT_EQ(entry.ValDouble(d), c.doubleRc);
    EXPECT_DOUBLE_EQ(d, c.doubleRc == 0 ? c.doubleValue : 77.0);
    // The forms without argument return 0 on failure, which a caller cannot tell from a real 0
    // such as the value of `F`. Code that must know the difference needs the forms with a return
    // code.
    EXPECT_EQ(entry.ValInt(), c.intRc == 0 ? c.intValue : 0);
    EXPECT_DOUBLE_EQ(entry.ValDouble(), c.doubleRc == 0 ? c.doubleValue : 0.0);
  }
  float f = 1.0F;
  EXPECT_EQ(zynbPARAM("P", "1e300").ValFloat(f), -1);  // beyond a float
  EXPECT_FLOAT_EQ(f, 1.0F);
  EXPECT_EQ(zynbPARAM("P", "0.5").ValFloat(f), 0);
  EXPECT_FLOAT_EQ(f, 0.5F);
}

TEST(Param, CompareByTheEntrysType) {
  struct Case {
    int type;
    const char* a;
    const char* b;
    int equal;
  };
  // The type decides how texts are read before comparing. 0.1 and 0.1000000001 differ as doubles
  // but round to the same float, whose neighbours near 0.1 are about 7e-9 apart. Strings compare
  // exactly, so a trailing blank counts.
  const std::vector<Case> cases = {
      {zynbPARAM::kInteger, "5", "5", 1},
      {zynbPARAM::kInteger, "5", "5.0", 1},
      {zynbPARAM::kInteger, "5", "6", 0},
      {zynbPARAM::kInteger, "0x10", "16", 1},
      {zynbPARAM::kDouble, "1.50", "1.5", 1},
      {zynbPARAM::kDouble, "0.1", "0.1000000001", 0},
      {zynbPARAM::kFloat, "0.1", "0.1000000001", 1},
      {zynbPARAM::kLogical, "T", "T", 1},
      {zynbPARAM::kLogical, "T", "F", 0},
      {zynbPARAM::kLogical, "T", "1", 1},
      {zynbPARAM::kDouble, "abc", "abc", 1},  // no number: compared as text
      {zynbPARAM::kDouble, "abc", "1", 0},
      {zynbPARAM::kString, "1.0", "1", 0},
      {zynbPARAM::kString, "a", "a ", 0},
      {zynbPARAM::kString, "a b", "a b", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + " type " + std::to_string(c.type));
    // The type of the left entry rules the comparison, since the right one has the default type of
    // a loaded entry. Swapping the two would compare most of these pairs as plain text.
    const zynbPARAM a("A", c.a, c.type);
    const zynbPARAM b("B", c.b);  // a loaded entry: a string
    EXPECT_EQ(a.Comp(b), c.equal);
  }
}

TEST(ParamList, ClearsControlAndAcquisitionBits) {
  zynbPARAM_LIST list;
  zynbPARAM* a = list.Add("A", "1");
  zynbPARAM* b = list.Add("B", "2");
  // The arguments below are bit numbers from 0 to 31, and each call clears that bit in all
  // entries. 0x80000003 has bits 31, 1 and 0 set; clearing 1 and then 31 leaves 0x1, and the same
  // call for bit 1 empties the mask of `b`.
  a->SeqMask(0x80000003U);
  b->SeqMask(0x00000002U);
  a->AcqMask(0x5U);
  list.ClrCtrlList(1);
  list.ClrCtrlList(31);
  // Shifting a 32-bit value by 32 or by a negative count is undefined in C++, so the range has to
  // be checked before the mask is built.
  list.ClrCtrlList(32);  // not a bit: nothing happens
  list.ClrCtrlList(-1);
  EXPECT_EQ(a->SeqMask(), 0x1U);
  EXPECT_EQ(b->SeqMask(), 0x0U);
  // The acquisition mask is separate from the sequence mask: 0x5 has bits 2 and 0, and clearing
  // bit 2 leaves 0x1.
  list.ClrAcqList(2);
  EXPECT_EQ(a->AcqMask(), 0x1U);
}

TEST(Param, TypesAndSafetyOfPrintFormats) {
  // The `l` in `%.7lf` is what separates a double from a float here, although `printf` treats both
  // alike. `%%` prints a percent sign and takes no value, so it counts as no conversion and gives
  // -1.
  const std::vector<std::pair<const char*, int>> types = {
      {"%.7lf", zynbPARAM::kDouble}, {"%le", zynbPARAM::kDouble}, {"%.3f", zynbPARAM::kFloat},
      {"%g", zynbPARAM::kFloat},     {"%d", zynbPARAM::kInteger}, {"0x%08x", zynbPARAM::kInteger},
      {"%c", zynbPARAM::kLogical},   {"%s", zynbPARAM::kString},  {"%-10s", zynbPARAM::kString},
      {"", -1},                      {"%%", -1},
  };
  for (const auto& [format, type] : types) EXPECT_EQ(zynbPARAM::TypeOfFormat(format), type) << format;

  struct Case {
    const char* format;
    int type;
    bool safe;
  };
  // A format is accepted if it consumes exactly the one argument that the type passes. Both `%f`
  // and `%lf` suit float and double, because a float is widened to double in a variable argument
  // list. `%ld` would read a long where an int is passed, and `%*d` would take a second argument
  // for the width. Type 9 is none of the known types.
  const std::vector<Case> cases = {
      {"%.7f", zynbPARAM::kDouble, true},  {"%.7lf", zynbPARAM::kFloat, true},
      {"%+08.3E", zynbPARAM::kDouble, true}, {"%d%%", zynbPARAM::kInteger, true},
      {"0x%08x", zynbPARAM::kInteger, true}, {"%c", zynbPARAM::kLogical, true},
      {"%-10s", zynbPARAM::kString, true}, {"%ld", zynbPARAM::kInteger, false},
      {"%d", zynbPARAM::kDouble, false},   {"%f", zynbPARAM::kInteger, false},
      {"%s", zynbPARAM::kDouble, false},   {"%n", zynbPARAM::kInteger, false},
      {"%d %d", zynbPARAM::kInteger, false}, {"text", zynbPARAM::kString, false},
      {"%*d", zynbPARAM::kInteger, false}, {"%.100f", zynbPARAM::kDouble, false},
      {"%", zynbPARAM::kInteger, false},   {"%f", 9, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zynbPARAM::SafeFormat(c.format, c.type), c.safe) << c.format << " type " << c.type;
  }
}

// Overlong descriptions are shortened without an error. `seconds!` has eight characters and loses
// the last, so units hold seven.
TEST(Param, DescriptionFieldsAreCutToTheirLimits) {
  zynbPARAM entry(std::string(70, 'N'), "v");
  EXPECT_EQ(entry.Name().size(), zynbPARAM::kMaxName);
  entry.Format("%.3f and more than fifteen");
  EXPECT_EQ(entry.Format().size(), zynbPARAM::kMaxFormat);
  entry.Comment(std::string(50, 'c'));
  EXPECT_EQ(entry.Comment().size(), zynbPARAM::kMaxComment);
  entry.Unit("seconds!");
  EXPECT_EQ(entry.Unit(), "seconds");
}

}  // namespace
