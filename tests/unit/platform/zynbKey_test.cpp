// Key helpers: index splitting, integer lists, the statement scanner and
// environment expansion.
#include "zynb/zynbKey.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Checks the free key functions, which report failure as -1 and explain it in an error text. The
// splitting functions return 0 on success, while zynbKeyGetVecInt returns the number of values
// read. The scanner zynbKeyGetNext is called repeatedly with the same position and line variables:
// 0 delivers a key and 1 marks the end of the text. zynbExpand rewrites its text in place. The
// failure tests for splitting, lists and expansion also require that the previous contents
// survive.
TEST(KeyIdx, ReportsWhyAKeyCannotBeSplit) {
  struct Case {
    const char* key;
    int rc;
    const char* result;  // name, or the error text
    std::vector<int> indexes;
  };
  // The message quotes the whole key, not just the component at fault. An index one past INT_MAX
  // and one far beyond 64 bits give the same message.
  const std::vector<Case> cases = {
      {"DET.SEQ2.DIT", 0, "DET.SEQ.DIT", {0, 2, 0}},
      {"DET.CLDC.CLKHI12", 0, "DET.CLDC.CLKHI", {0, 0, 12}},
      {"DC12.MARGIN", 0, "DC.MARGIN", {12, 0}},
      {"DET.FRAM.1", 0, "DET.FRAM.1", {0, 0, 0}},
      {"", -1, "empty keyword", {}},
      {"DET..SEQ", -1, "empty component in <DET..SEQ>", {}},
      {"DET.SEQ2147483648", -1, "index out of range in <DET.SEQ2147483648>", {}},
      {"DET.SEQ99999999999999999999999", -1, "index out of range in <DET.SEQ99999999999999999999999>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string name = "keep";
    std::vector<int> indexes = {7};
    // Declared inside the loop, so a message left by an earlier row cannot satisfy this one.
    std::string error;
    EXPECT_EQ(zynbKeyIdx(c.key, name, indexes, error), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(name, c.result);
      EXPECT_EQ(indexes, c.indexes);
    } else {
      EXPECT_EQ(error, c.result);
      EXPECT_EQ(name, "keep");
      EXPECT_EQ(indexes, std::vector<int>{7});
    }
  }
}

TEST(KeySplit, CutsNamesIntoWordsAndIndexes) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<int> indexes;
  };
  // Words and indexes run in parallel: "ACQ2.DEV12" gives ACQ, DEV and 2, 12. An explicit index 0
  // looks the same as none: both parts of "CLDC0.DEVIDX" yield 0.
  const std::vector<Case> cases = {
      {"DEV1.BOARD3.TYPE", {"DEV", "BOARD", "TYPE"}, {1, 3, 0}},
      {"CON.OPMODE", {"CON", "OPMODE"}, {0, 0}},
      {"ACQ2.DEV12", {"ACQ", "DEV"}, {2, 12}},
      {"CHIP12.OUT3.GAIN", {"CHIP", "OUT", "GAIN"}, {12, 3, 0}},
      {"CLDC0.DEVIDX", {"CLDC", "DEVIDX"}, {0, 0}},
      {"DSUP", {"DSUP"}, {0}},
      {"FRAM.1", {"FRAM", "1"}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words;
    std::vector<int> indexes;
    std::string error;
    // A failed split ends the whole test here and prints the reason; later rows are not run.
    ASSERT_EQ(zynbKeySplit(c.name, words, indexes, error), 0) << error;
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(indexes, c.indexes);
  }
}

TEST(KeySplit, RejectsMalformedNamesAndKeepsTheOutputs) {
  // A dot at either end counts as an empty component, just like two dots in a row.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty keyword"},
      {"DEV1..NAME", "empty component in <DEV1..NAME>"},
      {"DEV1.", "empty component in <DEV1.>"},
      {".NAME", "empty component in <.NAME>"},
      {"SEQ3000000000.DIT", "index out of range in <SEQ3000000000.DIT>"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    std::vector<std::string> words = {"keep"};
    std::vector<int> indexes = {7};
    std::string error;
    EXPECT_EQ(zynbKeySplit(name, words, indexes, error), -1);
    EXPECT_EQ(error, message);
    EXPECT_EQ(words, std::vector<std::string>{"keep"});
    EXPECT_EQ(indexes, std::vector<int>{7});
  }
}

TEST(KeyGetVecInt, ReadsCommaSeparatedIntegersUpToTheCallersLimit) {
  struct Case {
    const char* text;
    // Upper limit on the number of values. A longer list is an error and is not cut: three values
    // with a limit of 2 give -1.
    size_t max;
    int rc;
    std::vector<int> values;
    const char* error;
  };
  // Positions in the messages count from 1, so "5,x" fails at position 2. A blank text is a valid
  // empty list with result 0, but once a comma is present each side needs a number, so "5," fails
  // at its empty second place.
  const std::vector<Case> cases = {
      {"5,5,2", 16, 3, {5, 5, 2}, ""},
      {" 1 , -2 ,+3 ", 16, 3, {1, -2, 3}, ""},
      {"7", 1, 1, {7}, ""},
      {"", 16, 0, {}, ""},
      {"   ", 16, 0, {}, ""},
      {"1,2,3", 2, -1, {}, "more than 2 values in <1,2,3>"},
      {"5,,2", 16, -1, {}, "invalid number <> at position 2 in <5,,2>"},
      {"5,", 16, -1, {}, "invalid number <> at position 2 in <5,>"},
      {",5", 16, -1, {}, "invalid number <> at position 1 in <,5>"},
      {"5,x", 16, -1, {}, "invalid number <x> at position 2 in <5,x>"},
      {"1 2", 16, -1, {}, "invalid number <1 2> at position 1 in <1 2>"},
      {"0x10", 16, -1, {}, "invalid number <0x10> at position 1 in <0x10>"},
      {"2147483648", 16, -1, {}, "invalid number <2147483648> at position 1 in <2147483648>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // On success the old 99 must be replaced, not appended to: "7" has to give {7}, and a blank
    // text has to leave the vector empty.
    std::vector<int> values = {99};
    std::string error;
    EXPECT_EQ(zynbKeyGetVecInt(c.text, values, c.max, error), c.rc);
    if (c.rc >= 0) {
      EXPECT_EQ(values, c.values);
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(values, std::vector<int>{99});
    }
  }
}

// A voltage file scanned for one module family, as the voltage reader does.
TEST(KeyGetNext, ReturnsTheKeysOfTheSelectedFamilyWithTheirLines) {
  const std::string text =
      "# header\n"
      "DET.CLDC.CLKOFF 0.000;\n"
      "DET.SEQ1.DIT    1.5\n"
      "DET.CLDC2.DC3   \"-1.25\";  # module-qualified\n"
      "\n"
      "DET.CLDC.CLKHIRA1 \"[-10.000, 10.000]\";\n";
  // Position and line carry the scan from one call to the next; both start at 0 and must not be
  // reset within a text.
  size_t pos = 0;
  int line = 0;
  std::string key;
  std::string value;
  std::string error;
  std::vector<std::tuple<std::string, std::string, int>> got;
  int rc = 0;
  // The returned key is what follows the matched prefix, so "DET.CLDC2.DC3" yields "DC3" and its
  // module index is not part of the result. The SEQ1 statement does not match and is passed over
  // without ending the loop.
  while ((rc = zynbKeyGetNext(text, pos, line, "DET*.CLDC*.", key, value, error)) == 0) {
    got.emplace_back(key, value, line);
  }
  // The loop also stops on -1, so this check tells a complete scan from one broken off by a syntax
  // error.
  EXPECT_EQ(rc, 1) << error;
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, int>>{
                     {"CLKOFF", "0.000", 1}, {"DC3", "-1.25", 3}, {"CLKHIRA1", "[-10.000, 10.000]", 5}}));
}

TEST(KeyGetNext, ASyntaxErrorInAnUnselectedStatementStillFails) {
  const std::string text = "DET.CLDC.DC1 1.0\nDET.SEQ1.DIT \"1.5\n";
  size_t pos = 0;
  int line = 0;
  std::string key;
  std::string value;
  std::string error;
  ASSERT_EQ(zynbKeyGetNext(text, pos, line, "DET*.CLDC*.", key, value, error), 0);
  EXPECT_EQ(zynbKeyGetNext(text, pos, line, "DET*.CLDC*.", key, value, error), -1);
  EXPECT_EQ(error, "unterminated quote in value of <DET.SEQ1.DIT>");
  // The reported line is the one holding the faulty statement, the second line of the text.
  EXPECT_EQ(line, 1);
}

TEST(Expand, ReplacesEnvironmentReferencesInPlace) {
  // The process id makes a clash with a variable already in the environment unlikely.
  const std::string variable = "ZYN_KEY_TEST_" + std::to_string(::getpid());
  ASSERT_EQ(::setenv(variable.c_str(), "/opt/zyn", 1), 0);
  // Covers both spellings, with and without braces; the slash ends the bare name. Values are
  // inserted as they are, which is why the expected text keeps a double slash after "config".
  std::string text = "$" + variable + "/config/${" + variable + "}";
  std::string error;
  EXPECT_EQ(zynbExpand(text, error), 0) << error;
  EXPECT_EQ(text, "/opt/zyn/config//opt/zyn");
  ::unsetenv(variable.c_str());

  // A variable that is not set is an error and is not replaced by nothing; the text must stay as
  // it was.
  const std::string unset = "$" + variable + "/x";
  text = unset;
  EXPECT_EQ(zynbExpand(text, error), -1);
  EXPECT_NE(error.find(variable), std::string::npos) << error;  // the expander's text
  EXPECT_EQ(text, unset);
}

}  // namespace
