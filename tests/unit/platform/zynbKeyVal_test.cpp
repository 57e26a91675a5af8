// Keyword value parsers of the command server: every parser must take the
// whole text as its value (blanks around allowed) and leave the output alone
// when the text is not a valid value.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "zynb/zynbCMD_SRV.h"

namespace {

// Feeds tables of texts to the parsers of zynbCMD_SRV and checks the return code and the outputs
// together. The three integer parsers share one table type and one loop, CheckIntCases, while the
// others bring their own tables because their outputs differ. Outputs are preset before each call,
// so a refusal must show both the failure code and the untouched preset. The KeyVal family returns
// nonzero for success and 0 for refusal, whereas KeyIdx returns 0 for success and -1 for failure.
// DiscardDetIdx edits its argument in place and is judged by the resulting text alone.
constexpr int kKeyValIntSentinel = 12345;

struct KeyValIntCase {
  const char* text;
  bool valid;
  int value;  // expected when valid
};

// Runs `parse` over `cases`; an invalid text must leave the sentinel in place.
template <typename Parse>
void CheckIntCases(const char* parser, const std::vector<KeyValIntCase>& cases, Parse parse) {
  for (const KeyValIntCase& c : cases) {
    SCOPED_TRACE(std::string(parser) + "(\"" + c.text + "\")");
    // Set anew for each row, so a result left by an earlier row cannot pass. No table expects
    // 12345 as a valid value, so a parser that reports success without writing fails as well.
    int value = kKeyValIntSentinel;
    const int rc = parse(c.text, &value);
    if (c.valid) {
      // Success is any nonzero code; the tests do not tie callers to a particular one.
      EXPECT_NE(rc, 0);
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(value, kKeyValIntSentinel);
    }
  }
}

TEST(KeyValInt, AcceptsSignedDecimalsThatFitAnInt) {
  // The rows one step beyond INT_MAX and INT_MIN must be refused, not wrapped or clamped. The
  // 23-digit row does not fit 64 bits either, so reading into a wider integer and checking the
  // range afterwards is not enough. The int pointer in the lambda selects the integer form of
  // KeyVal; the next test calls the same name with a double pointer.
  CheckIntCases("KeyVal",
                {
                    {"0", true, 0},
                    {"42", true, 42},
                    {" -17 ", true, -17},
                    {"+5", true, 5},
                    {"\t12\n", true, 12},
                    {"007", true, 7},
                    {"2147483647", true, INT_MAX},
                    {"-2147483648", true, INT_MIN},
                    {"2147483648", false, 0},
                    {"-2147483649", false, 0},
                    {"99999999999999999999999", false, 0},
                    {"", false, 0},
                    {"   ", false, 0},
                    {"+", false, 0},
                    {"-", false, 0},
                    {"+-1", false, 0},
                    {"12a", false, 0},
                    {"1 2", false, 0},
                    {"1.5", false, 0},
                    {"0x10", false, 0},
                },
                [](std::string_view text, int* value) { return zynbCMD_SRV::KeyVal(text, value); });
}

TEST(KeyValDouble, AcceptsFiniteDecimalNumbersOnly) {
  struct Case {
    const char* text;
    bool valid;
    double value;
  };
  // Several refused rows are texts that the C function strtod would take in whole or in part:
  // "inf", "nan", the hexadecimal "0x1p3" (8.0) and the leading "1.5" of "1.5x". "1e999" is well
  // formed but exceeds the range of a double, so it is refused instead of becoming infinity.
  const std::vector<Case> cases = {
      {"1.5", true, 1.5},     {"-2e3", true, -2000.0}, {" .5 ", true, 0.5},  {"5.", true, 5.0},
      {"1E-3", true, 0.001},  {"+0.25", true, 0.25},   {"42", true, 42.0},   {"", false, 0},
      {"abc", false, 0},      {"1e", false, 0},        {"1.5x", false, 0},   {"inf", false, 0},
      {"nan", false, 0},      {"1e999", false, 0},     {"-1e999", false, 0}, {"0x1p3", false, 0},
      {".", false, 0},        {"-", false, 0},         {"1 2", false, 0},    {"e5", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("KeyVal(\"") + c.text + "\")");
    // 7.75 has an exact binary form and is expected by no row, so the refusal branch can compare
    // it with plain equality.
    double value = 7.75;
    const int rc = zynbCMD_SRV::KeyVal(c.text, &value);
    if (c.valid) {
      EXPECT_NE(rc, 0);
      EXPECT_DOUBLE_EQ(value, c.value);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(value, 7.75);
    }
  }
}

TEST(KeyValFmt, ReadsEveryNotationAsA32BitPattern) {
  // Only prefixed notations may use the top bit: 0x80000000 gives INT_MIN and 0xFFFFFFFF gives -1,
  // but decimal 2147483648 is refused. The limit is on the value and not on the digits, so
  // 0x00000000FFFFFFFF passes with sixteen digits, while 0o40000000000, which is 2 to the power of
  // 32, does not.
  CheckIntCases("KeyValFmt",
                {
                    {"10", true, 10},
                    {"-10", true, -10},
                    {" 0x10 ", true, 16},
                    {"0x1F", true, 31},
                    {"0XfF", true, 255},
                    {"0b101", true, 5},
                    {"0B0", true, 0},
                    {"0o17", true, 15},
                    {"0O777", true, 511},
                    {"0", true, 0},
                    {"007", true, 7},
                    {"2147483647", true, INT_MAX},
                    {"0x7FFFFFFF", true, INT_MAX},
                    {"0x80000000", true, INT_MIN},
                    {"0xFFFFFFFF", true, -1},
                    {"0x00000000FFFFFFFF", true, -1},
                    {"0b11111111111111111111111111111111", true, -1},
                    {"0o37777777777", true, -1},
                    {"0x100000000", false, 0},
                    {"0b111111111111111111111111111111111", false, 0},
                    {"0o40000000000", false, 0},
                    {"2147483648", false, 0},
                    {"0x", false, 0},
                    {"0b", false, 0},
                    {"0b2", false, 0},
                    {"0o8", false, 0},
                    {"0xG", false, 0},
                    {"0x1 2", false, 0},
                    {"", false, 0},
                },
                [](std::string_view text, int* value) { return zynbCMD_SRV::KeyValFmt(text, value); });
}

TEST(KeyValHex, ReadsUpToEightHexDigitsWithOrWithoutPrefix) {
  // Unprefixed text is hexadecimal here, so "10" gives 16, where KeyValFmt gives 10. The length
  // limit counts digits after the optional prefix, and leading zeros count too. No sign is taken;
  // negative results come only from the top bit, as with FFFFFFFF giving -1.
  CheckIntCases("KeyValHex",
                {
                    {"ff", true, 255},
                    {"0xFF", true, 255},
                    {"0X1a", true, 26},
                    {" 10 ", true, 16},
                    {"7fffffff", true, INT_MAX},
                    {"FFFFFFFF", true, -1},
                    {"0x80000000", true, INT_MIN},
                    {"00000001", true, 1},
                    {"123456789", false, 0},
                    {"000000001", false, 0},  // nine digits, though the value fits
                    {"0x100000000", false, 0},
                    {"0x", false, 0},
                    {"", false, 0},
                    {"g1", false, 0},
                    {"-1", false, 0},
                    {"0x-1", false, 0},
                    {"1 2", false, 0},
                },
                [](std::string_view text, int* value) { return zynbCMD_SRV::KeyValHex(text, value); });
}

TEST(KeyValFrac, SplitsSecondsAndScaledFraction) {
  struct Case {
    const char* text;
    // Number of decimal places the fraction is scaled to. The table accepts 2, 3 and 9, and
    // refuses 0 and 10 even for the plain text "1.5".
    int digits;
    bool valid;
    unsigned long long seconds;
    // Counts units of the last decimal place: "7.25" with 2 digits gives 25, "0.05" with 2 digits
    // gives 5, and "12.5" with 9 digits gives 500000000.
    unsigned long long fraction;
  };
  // Surplus decimals are refused, not rounded: "12.3456" fails at 3 digits. Either side of the
  // point may be left out, as in ".5" or "3", but a point alone is no number. Seconds use the full
  // unsigned 64-bit range, and one more than ULLONG_MAX is refused.
  const std::vector<Case> cases = {
      {"12.5", 9, true, 12, 500000000},
      {"3", 9, true, 3, 0},
      {".5", 9, true, 0, 500000000},
      {" 7.25 ", 2, true, 7, 25},
      {"0.05", 2, true, 0, 5},
      {"12.345", 3, true, 12, 345},
      {"1.000000001", 9, true, 1, 1},
      {"1.999999999", 9, true, 1, 999999999},
      {"18446744073709551615", 9, true, ULLONG_MAX, 0},
      {"1.0000000001", 9, false, 0, 0},
      {"12.3456", 3, false, 0, 0},
      {"18446744073709551616", 9, false, 0, 0},
      {"-1", 9, false, 0, 0},
      {"", 9, false, 0, 0},
      {".", 9, false, 0, 0},
      {"1.2.3", 9, false, 0, 0},
      {"1e3", 9, false, 0, 0},
      {"1. 5", 9, false, 0, 0},
      {"1.5", 0, false, 0, 0},
      {"1.5", 10, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("KeyValFrac(\"") + c.text + "\", " + std::to_string(c.digits) + ")");
    // "12.3456" and "1.2.3" start with valid seconds, so a parser that stored them before checking
    // the rest would lose the 77. The two presets differ so that a mix-up of the outputs shows.
    unsigned long long seconds = 77;
    unsigned long long fraction = 88;
    const int rc = zynbCMD_SRV::KeyValFrac(c.text, c.digits, &seconds, &fraction);
    if (c.valid) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(seconds, c.seconds);
      EXPECT_EQ(fraction, c.fraction);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(seconds, 77u);
      EXPECT_EQ(fraction, 88u);
    }
  }
}

TEST(KeyIdx, SplitsNameAndOneIndexPerComponent) {
  struct Case {
    const char* key;
    int rc;
    std::string name;
    // Runs parallel to the components of the key, with 0 for a component that has no index.
    std::vector<int> indexes;
  };
  // Digits at the end of a component become its index and leave the name, so "SEQ02" gives SEQ and
  // 2. A component made only of digits, as in "DET.FRAM.1", stays in the name with index 0.
  // INT_MAX is the largest index; one more fails the whole key.
  const std::vector<Case> cases = {
      {"DET.SEQ2.DIT", 0, "DET.SEQ.DIT", {0, 2, 0}},
      {"DET.DEV1.BOARD3.TYPE", 0, "DET.DEV.BOARD.TYPE", {0, 1, 3, 0}},
      {"DET", 0, "DET", {0}},
      {"DET1.SEQ02", 0, "DET.SEQ", {1, 2}},
      {"DET.FRAM.1", 0, "DET.FRAM.1", {0, 0, 0}},
      {"DET.SEQ2147483647", 0, "DET.SEQ", {0, INT_MAX}},
      {"DET.SEQ2147483648", -1, "", {}},
      {"", -1, "", {}},
      {"DET..SEQ", -1, "", {}},
      {".DET", -1, "", {}},
      {"DET.", -1, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("KeyIdx(\"") + c.key + "\")");
    std::string name = "keep";
    std::vector<int> indexes = {7};
    EXPECT_EQ(zynbCMD_SRV::KeyIdx(c.key, name, indexes), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(indexes, c.indexes);
    } else {
      EXPECT_EQ(name, "keep");
      // The old element must survive, so a failed split may neither clear the vector nor append
      // the indexes found before the error.
      EXPECT_EQ(indexes, std::vector<int>{7});
    }
  }
}

TEST(DiscardDetIdx, RemovesTheIndexOfTheFirstComponentOnly) {
  // All trailing digits go, so "DET12" becomes "DET", and indexes of later components stay. An
  // empty text and a first component without letters pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DET1.SEQ2.DIT", "DET.SEQ2.DIT"},
      {"DET.SEQ2", "DET.SEQ2"},
      {"DET12", "DET"},
      {"DET", "DET"},
      {"", ""},
      {"12.SEQ3", "12.SEQ3"},
      // A number ending another first component is part of the name.
      {"HVSTY3", "HVSTY3"},
      {"QUAD1.CHAN1", "QUAD1.CHAN1"},
      {"SEQ2.DIT", "SEQ2.DIT"},
      {"DETX1.A", "DETX1.A"},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE("DiscardDetIdx(\"" + key + "\")");
    // The function changes its argument, so it works on a copy and the table entry stays const.
    std::string text = key;
    zynbCMD_SRV::DiscardDetIdx(text);
    EXPECT_EQ(text, expected);
  }
}

}  // namespace
