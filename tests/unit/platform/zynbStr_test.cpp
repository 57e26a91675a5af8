// Text helpers, the parsers' character classes and the strict number
// conversions.
#include <cctype>
#include <climits>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbStr.h"

namespace {

constexpr int kStrIntSentinel = -4711;
constexpr long long kLongSentinel = -4711;
constexpr double kDoubleSentinel = -47.11;

struct StrIntCase {
  const char* text;
  bool ok;
  long long value;  // expected when ok
};

// Shared by zynbStr2Int and zynbStr2Long: both read decimal integers only.
const StrIntCase kIntegerCases[] = {
    {"42", true, 42},
    {"  -17 ", true, -17},
    {"+5", true, 5},
    {"\t0\n", true, 0},
    {"007", true, 7},
    {"2147483647", true, 2147483647LL},
    {"-2147483648", true, -2147483648LL},
    {"", false, 0},
    {"   ", false, 0},
    {"12a", false, 0},
    {"a12", false, 0},
    {"1.5", false, 0},
    {"1e3", false, 0},
    {"0x10", false, 0},
    {"1 2", false, 0},
    {"+-1", false, 0},
    {"-+1", false, 0},
    {"++1", false, 0},
    {"+ 1", false, 0},
    {"- 1", false, 0},
    {"-", false, 0},
    {"+", false, 0},
};

TEST(zynbStr2Int, Table) {
  for (const StrIntCase& c : kIntegerCases) {
    int value = kStrIntSentinel;
    EXPECT_EQ(zynbStr2Int(c.text, value) == 0, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? static_cast<int>(c.value) : kStrIntSentinel) << '"' << c.text << '"';
  }
}

TEST(zynbStr2Int, OverflowFailsAndKeepsTheValue) {
  for (const char* text : {"2147483648", "-2147483649", "99999999999999999999"}) {
    int value = kStrIntSentinel;
    EXPECT_NE(zynbStr2Int(text, value), 0) << text;
    EXPECT_EQ(value, kStrIntSentinel) << text;
  }
}

TEST(zynbStr2Int, TextIsAView) {
  // The digits after the view's end must not be read.
  const std::string text = "12345";
  int value = 0;
  ASSERT_EQ(zynbStr2Int(std::string_view(text).substr(0, 2), value), 0);
  EXPECT_EQ(value, 12);
}

// Module and device indexes: every digit written is judged. A number that
// no int holds, of either sign, reads as zynbIndexBeyond (never wrapped
// round to a small module number, never cut after ten characters).
TEST(zynbStr2Index, ReadsIntsAndHoldsEveryOtherNumberBeyondTheCounts) {
  // Within int the syntax and value are those of zynbStr2Int.
  for (const StrIntCase& c : kIntegerCases) {
    int value = kStrIntSentinel;
    EXPECT_EQ(zynbStr2Index(c.text, value) == 0, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? static_cast<int>(c.value) : kStrIntSentinel) << '"' << c.text << '"';
  }
  const char* const beyond[] = {
      "4294967297",            // 2^32 + 1: wraps to 1 through 32 bits
      "4294967296",            // 2^32: wraps to 0, "every module"
      "-4294967295",           // wraps to 1 as well
      "2147483648",            // INT_MAX + 1
      "-2147483649",           // INT_MIN - 1
      "9223372036854775808",   // 2^63: a long long overflows too
      "-9223372036854775809",
      "18446744073709551617",  // 2^64 + 1: twenty digits
      " +00000000004294967297\t",
  };
  for (const char* text : beyond) {
    int value = kStrIntSentinel;
    EXPECT_EQ(zynbStr2Index(text, value), 0) << text;
    EXPECT_EQ(value, zynbIndexBeyond) << text;
  }
}

TEST(zynbLeadIndex, ReadsTheNumberOpeningTheTextAsPercentDDoes) {
  struct Case {
    const char* text;
    size_t used;  // 0: no number
    int value;
    bool beyond;
  };
  const Case cases[] = {
      {"2 start", 1, 2, false},
      {"  -3 x", 4, -3, false},
      // A tail makes the whole word no int, read to its end.
      {"  -3x y", 5, zynbIndexBeyond, true},
      {"2.5 stop", 3, zynbIndexBeyond, true},
      {"+7", 2, 7, false},
      {"-2147483648 a", 11, INT_MIN, false},
      {"2147483647", 10, INT_MAX, false},
      {"4294967297 start", 10, zynbIndexBeyond, true},
      // Eleven digits: "%10d" would read ten of them and leave "1" behind.
      {"12345678901 start", 11, zynbIndexBeyond, true},
      {"-4294967295 stop", 11, zynbIndexBeyond, true},
      {"99999999999999999999999999999999 x", 32, zynbIndexBeyond, true},
      {"start", 0, 0, false},
      {"", 0, 0, false},
      {"- 1", 0, 0, false},
      {"+-1", 0, 0, false},
  };
  for (const Case& c : cases) {
    int value = kStrIntSentinel;
    bool beyond = !c.beyond;
    EXPECT_EQ(zynbLeadIndex(c.text, value, &beyond), c.used) << '"' << c.text << '"';
    EXPECT_EQ(value, c.used > 0 ? c.value : kStrIntSentinel) << '"' << c.text << '"';
    if (c.used > 0) {
      EXPECT_EQ(beyond, c.beyond) << '"' << c.text << '"';
    }
  }
}

TEST(zynbScanIndex, ReadsTheIndexWholeAndTheRestWithTheFormat) {
  char word[16] = {};
  int value = 0;
  int index = kStrIntSentinel;
  EXPECT_EQ(zynbScanIndex("2 stop", index, " %15s", word), 2);
  EXPECT_EQ(index, 2);
  EXPECT_STREQ(word, "stop");

  // The whole number is the index; the word after it stays the function.
  EXPECT_EQ(zynbScanIndex("9223372036854775808 stop", index, " %15s", word), 2);
  EXPECT_EQ(index, zynbIndexBeyond);
  EXPECT_STREQ(word, "stop");
  EXPECT_EQ(zynbScanIndex("-4294967295 12 stop", index, " %10d %15s", &value, word), 3);
  EXPECT_EQ(index, zynbIndexBeyond);
  EXPECT_EQ(value, 12);
  // A word with a tail is no index, and its tail is no word of the format.
  EXPECT_EQ(zynbScanIndex("2.5 stop", index, " %15s", word), 2);
  EXPECT_EQ(index, zynbIndexBeyond);
  EXPECT_STREQ(word, "stop");
  EXPECT_EQ(zynbScanIndex("2file.seq", index, " %15s", word), 1);
  EXPECT_EQ(index, zynbIndexBeyond);

  // The index alone counts one item; no number opening the text counts none
  // and leaves the index alone.
  EXPECT_EQ(zynbScanIndex("  5  ", index, " %15s", word), 1);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(zynbScanIndex("5", index, " "), 1);
  index = kStrIntSentinel;
  EXPECT_EQ(zynbScanIndex("stop 2", index, " %15s", word), 0);
  EXPECT_EQ(zynbScanIndex("", index, " %15s", word), 0);
  EXPECT_EQ(index, kStrIntSentinel);
}

TEST(zynbLeadNumbers, ReadsEachNumberWholeAndMarksThoseNoIntHolds) {
  struct Case {
    const char* text;
    size_t max;
    std::vector<int> values;  // zynbIndexBeyond where beyond
    std::vector<bool> beyond;
    size_t used;
  };
  const Case cases[] = {
      {"1 63 states", 3, {1, 63}, {false, false}, 4},
      {" -2,5", 3, {zynbIndexBeyond}, {true}, 5},
      {"1-2 3", 3, {zynbIndexBeyond, 3}, {true, false}, 5},
      {"1 2.5 0", 3, {1, zynbIndexBeyond, 0}, {false, true, false}, 7},
      // "%10d" would cut the first after ten digits and read "1" as the next.
      {"12345678901 7", 3, {zynbIndexBeyond, 7}, {true, false}, 13},
      {"4294967297 -4294967295 9223372036854775808", 3,
       {zynbIndexBeyond, zynbIndexBeyond, zynbIndexBeyond}, {true, true, true}, 42},
      {"1 2 3 4", 2, {1, 2}, {false, false}, 3},
      {"end 1", 3, {}, {}, 0},
      {"", 3, {}, {}, 0},
  };
  for (const Case& c : cases) {
    size_t used = 99;
    const auto numbers = zynbLeadNumbers(c.text, c.max, &used);
    ASSERT_EQ(numbers.size(), c.values.size()) << '"' << c.text << '"';
    for (size_t i = 0; i < numbers.size(); ++i) {
      EXPECT_EQ(numbers[i].value, c.values[i]) << '"' << c.text << '"' << i;
      EXPECT_EQ(numbers[i].beyond, c.beyond[i]) << '"' << c.text << '"' << i;
    }
    EXPECT_EQ(used, c.used) << '"' << c.text << '"';
  }
  // Each number keeps its text and where it ends, for the word after it.
  const auto numbers = zynbLeadNumbers("  -4294967295  12 end", 3);
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers[0].text, "-4294967295");
  EXPECT_EQ(numbers[1].text, "12");
  EXPECT_EQ(numbers[1].end, 17u);
}

// What a client writes in a number's place: an int is a whole word (sign,
// decimal digits, leading zeros) ending at white space, the end or a
// separator the form names; anything else opening as a number is no int,
// read whole and named as written.
TEST(zynbLeadNumbers, JudgesTheWholeWordWrittenInANumbersPlace) {
  struct Case {
    const char* text;
    const char* ends;
    bool isInt;
    int value;         // when isInt
    const char* word;  // the number's text as kept
  };
  const Case cases[] = {
      {"5", "", true, 5, "5"},
      {"+5", "", true, 5, "+5"},
      {"05", "", true, 5, "05"},
      {"-07 x", "", true, -7, "-07"},
      {"5\tx", "", true, 5, "5"},
      {"-2147483648", "", true, INT_MIN, "-2147483648"},
      {"2.5", "", false, 0, "2.5"},
      {"1e3 0", "", false, 0, "1e3"},
      {"0x10", "", false, 0, "0x10"},
      {"5x", "", false, 0, "5x"},
      {"-5x", "", false, 0, "-5x"},
      {"2147483648", "", false, 0, "2147483648"},
      {"-2147483649", "", false, 0, "-2147483649"},
      {"5,6", "", false, 0, "5,6"},
      // The separator of the form ends the number, and only it.
      {"5,6", ",", true, 5, "5"},
      {"1e3,6", ",", false, 0, "1e3"},
      {"16.5,8", ",", false, 0, "16.5"},
      {"5000:bin", ",:", true, 5000, "5000"},
      {"5000;bin", ",:", false, 0, "5000;bin"},
  };
  for (const Case& c : cases) {
    const auto numbers = zynbLeadNumbers(c.text, 1, nullptr, c.ends);
    ASSERT_EQ(numbers.size(), 1u) << '"' << c.text << '"';
    EXPECT_EQ(numbers[0].beyond, !c.isInt) << '"' << c.text << '"';
    EXPECT_EQ(numbers[0].value, c.isInt ? c.value : zynbIndexBeyond) << '"' << c.text << '"';
    EXPECT_EQ(numbers[0].text, c.word) << '"' << c.text << '"';
    EXPECT_EQ(numbers[0].end, std::string_view(c.text).find(c.word) + std::string_view(c.word).size())
        << '"' << c.text << '"';
  }
  // A word that does not open as a number ends the run: it is the next word
  // of the form, not a refused number.
  for (const char* text : {".5", "x5", "+x", "-", "end"}) {
    EXPECT_TRUE(zynbLeadNumbers(text, 1).empty()) << text;
  }
}

TEST(zynbBeyondText, NamesTheFirstNumberNoIntHoldsByWhatItStandsFor) {
  const auto numbers = zynbLeadNumbers("4294967297 2 -4294967295", 3);
  // The first number is outside the names asked for: it is not judged.
  EXPECT_EQ(zynbBeyondText(numbers, 1, {"the clock", "the state"}), "invalid value -4294967295 for the state");
  EXPECT_EQ(zynbBeyondText(numbers, 0, {"the index"}), "invalid value 4294967297 for the index");
  EXPECT_EQ(zynbBeyondText(numbers, 1, {"the clock"}), "");
  // Names past the numbers read stand for numbers not given.
  EXPECT_EQ(zynbBeyondText(numbers, 3, {"the time-out"}), "");
  // A number of thousands of digits is shown cut.
  const std::string huge(5000, '9');
  const std::string refusal = zynbBeyondText(zynbLeadNumbers(huge, 1), 0, {"the length"});
  EXPECT_EQ(refusal, "invalid value " + std::string(40, '9') + "... for the length");
  // The cut falls between UTF-8 characters: a two-byte one at bytes 39 and
  // 40 is left out whole.
  const std::string word = "5" + std::string(38, 'x') + "\xC3\xA4\xC3\xA4";
  EXPECT_EQ(zynbBeyondText(zynbLeadNumbers(word, 1), 0, {"the length"}),
            "invalid value 5" + std::string(38, 'x') + "... for the length");
  // A word with a tail is named whole.
  EXPECT_EQ(zynbBeyondText(zynbLeadNumbers("1 2.5 0", 3), 1, {"the factor", "the addend"}),
            "invalid value 2.5 for the factor");
}

TEST(zynbIndexWordText, NamesAWordThatIsNoNumberAndLeavesNumbersToTheRangeCheck) {
  struct Case {
    const char* text;      // opening an argument text
    const char* lead;      // zynbLeadWord
    const char* refusal;   // zynbIndexWordText of that word
  };
  const Case cases[] = {
      {"2 start", "2", ""},
      {"  +05 start", "+05", ""},
      {"-1 start", "-1", ""},
      {"4294967297 start", "4294967297", ""},  // a number: out of range, not mistyped
      {"2x start", "2x", "invalid value 2x for the index"},
      {"2.5 start", "2.5", "invalid value 2.5 for the index"},
      {"0x10 start", "0x10", "invalid value 0x10 for the index"},
      {"1e3", "1e3", "invalid value 1e3 for the index"},
      {"start 2", "", ""},  // no number opens the text: no index there
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zynbLeadWord(c.text), c.lead);
    EXPECT_EQ(zynbIndexWordText(zynbLeadWord(c.text), "the index"), c.refusal);
  }
  // A word that opens as no number at all, in an index's place.
  EXPECT_EQ(zynbIndexWordText("x", "the index"), "invalid value x for the index");
  // Thousands of characters are shown cut, as the other refusals cut them.
  EXPECT_EQ(zynbIndexWordText("7" + std::string(5000, 'x'), "the index"),
            "invalid value 7" + std::string(39, 'x') + "... for the index");
}

// A command whose arguments are numbers only: every word is one, and a
// word no number opens is no int either, kept in its place.
TEST(zynbNumberWords, EveryWordIsANumberInItsPlace) {
  struct Case {
    const char* text;
    std::vector<int> values;  // zynbIndexBeyond where beyond
    std::vector<const char*> words;
  };
  const Case cases[] = {
      {"1 2 5", {1, 2, 5}, {"1", "2", "5"}},
      // Taken for the end of the numbers, "NaN" would make "1 1" the factor
      // and addend of the form without an index.
      {"1 1 NaN", {1, 1, zynbIndexBeyond}, {"1", "1", "NaN"}},
      {" x\t2.5  inf\n", {zynbIndexBeyond, zynbIndexBeyond, zynbIndexBeyond}, {"x", "2.5", "inf"}},
      {"-7 +05 - 0x2", {-7, 5, zynbIndexBeyond, zynbIndexBeyond}, {"-7", "+05", "-", "0x2"}},
      {"4294967297 -2147483648", {zynbIndexBeyond, INT_MIN}, {"4294967297", "-2147483648"}},
      {"  ", {}, {}},
  };
  for (const Case& c : cases) {
    const auto numbers = zynbNumberWords(c.text);
    ASSERT_EQ(numbers.size(), c.values.size()) << '"' << c.text << '"';
    for (size_t i = 0; i < numbers.size(); ++i) {
      EXPECT_EQ(numbers[i].value, c.values[i]) << '"' << c.text << '"' << i;
      EXPECT_EQ(numbers[i].beyond, c.values[i] == zynbIndexBeyond) << '"' << c.text << '"' << i;
      EXPECT_EQ(numbers[i].text, c.words[i]) << '"' << c.text << '"' << i;
      EXPECT_EQ(std::string_view(c.text).substr(numbers[i].end - numbers[i].text.size(), numbers[i].text.size()),
                c.words[i]);
    }
  }
  EXPECT_EQ(zynbBeyondText(zynbNumberWords("1 1 NaN"), 1, {"the factor", "the addend"}),
            "invalid value NaN for the addend");
}

TEST(zynbSurplusText, NamesTheFirstWordAfterTheLastNumberTaken) {
  const auto numbers = zynbNumberWords("1 2 5 0 9");
  EXPECT_EQ(zynbSurplusText(numbers, 3), "invalid value 0 for the end of the command");
  EXPECT_EQ(zynbSurplusText(numbers, 5), "");
  EXPECT_EQ(zynbSurplusText(numbers, 9), "");
  EXPECT_EQ(zynbSurplusText(zynbNumberWords(""), 0), "");
  // A long word is shown by its start, cut between two characters.
  const std::string word = std::string(39, 'x') + "\u20ac\u20ac";
  EXPECT_EQ(zynbSurplusText(zynbNumberWords("1 " + word), 1),
            "invalid value " + std::string(39, 'x') + "... for the end of the command");
}

// The only number of a command, its whole text, with a default for a text
// that is none ("vget 2x" is module 1); a number no int holds stays beyond
// every count.
TEST(zynbWholeIndex, TheNumberOrTheDefault) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"2", 2},         {" +2 ", 2}, {"-3", -3},  {"0", 0},  {"", 1},
      {"2x", 1},        {"2.5", 1},  {"0x2", 1},  {"x", 1},  {"2 3", 1},
      {"4294967297", zynbIndexBeyond},           {"-4294967295", zynbIndexBeyond},
  };
  for (const Case& c : cases) EXPECT_EQ(zynbWholeIndex(c.text, 1), c.expected) << '"' << c.text << '"';
}

// "%d": the number ends at the first character that is no digit, which
// starts the next word.
TEST(zynbLeadDigits, ReadsTheDigitsAsPercentDDoes) {
  struct Case {
    const char* text;
    size_t used;
    int value;
  };
  const Case cases[] = {
      {"2x disable", 1, 2},
      {" -2.5 enable", 3, -2},
      {"+7", 2, 7},
      {"4294967297x", 10, zynbIndexBeyond},
      {"-4294967295 a", 11, zynbIndexBeyond},
      {"x2", 0, 0},
      {"- 2", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    int value = kStrIntSentinel;
    EXPECT_EQ(zynbLeadDigits(c.text, value), c.used) << '"' << c.text << '"';
    EXPECT_EQ(value, c.used > 0 ? c.value : kStrIntSentinel) << '"' << c.text << '"';
  }
}

TEST(zynbStr2Long, Table) {
  for (const StrIntCase& c : kIntegerCases) {
    long long value = kLongSentinel;
    EXPECT_EQ(zynbStr2Long(c.text, value) == 0, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : kLongSentinel) << '"' << c.text << '"';
  }
}

TEST(zynbStr2Long, LimitsAndOverflow) {
  long long value = 0;
  ASSERT_EQ(zynbStr2Long(" 9223372036854775807 ", value), 0);
  EXPECT_EQ(value, std::numeric_limits<long long>::max());
  ASSERT_EQ(zynbStr2Long("-9223372036854775808", value), 0);
  EXPECT_EQ(value, std::numeric_limits<long long>::min());
  for (const char* text : {"9223372036854775808", "-9223372036854775809"}) {
    value = kLongSentinel;
    EXPECT_NE(zynbStr2Long(text, value), 0) << text;
    EXPECT_EQ(value, kLongSentinel) << text;
  }
}

TEST(zynbStr2Double, Table) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"1.5", true, 1.5},
      {" -2.5e3 ", true, -2500.0},
      {"+0.25", true, 0.25},
      {"42", true, 42.0},
      {".5", true, 0.5},
      {"1e308", true, 1e308},
      {"1e400", false, 0},   // overflow
      {"-1e400", false, 0},  // overflow
      {"", false, 0},
      {" ", false, 0},
      {"abc", false, 0},
      {"1.5x", false, 0},
      {"1..2", false, 0},
      {"1.5 2", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
      {"0x1p3", false, 0},
      {"+-1.0", false, 0},
  };
  for (const Case& c : cases) {
    double value = kDoubleSentinel;
    EXPECT_EQ(zynbStr2Double(c.text, value) == 0, c.ok) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(value, c.ok ? c.value : kDoubleSentinel) << '"' << c.text << '"';
  }
}

// The words zynbStr2Double refuses for their value, not their form: a
// reader that gives an unreadable word a default refuses these.
TEST(zynbIsNonFinite, NumbersNoFiniteDoubleHolds) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"nan", true},      {"NaN", true},   {"-nan", true}, {" inf ", true}, {"-inf", true},
      {"+INF", true},     {"Infinity", true}, {"1e999", true}, {"-1e999", true},
      {"1e-999", false},  // underflows, but to a finite value
      {"1.5", false},     {"1e308", false}, {"", false},   {"abc", false},  {"default", false},
      {"infx", false},    {"nan 1", false}, {"+-inf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zynbIsNonFinite(c.text), c.expected) << '"' << c.text << '"';
}

// Cuts between UTF-8 characters: a cut that would fall inside a character
// moves to its start (before) or past its end (after); a run of
// continuation bytes longer than a character is no UTF-8 and is cut where
// asked.
TEST(zynbUtf8, CutsBetweenCharacters) {
  const std::string text = "a\u00e9\u20ac\U0001D11Ez";  // a, two-, three-, four-byte, z
  struct Case {
    size_t at;
    size_t before;
    size_t after;
  };
  const Case cases[] = {
      {0, 0, 0}, {1, 1, 1}, {2, 1, 3}, {3, 3, 3},  {4, 3, 6},    {5, 3, 6},
      {6, 6, 6}, {7, 6, 10}, {9, 6, 10}, {10, 10, 10}, {11, 11, 11}, {99, 11, 11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zynbUtf8Before(text, c.at), c.before) << c.at;
    EXPECT_EQ(zynbUtf8After(text, c.at), c.after) << c.at;
  }
  EXPECT_EQ(zynbStrCutUtf8(text, 5), "a\u00e9");
  EXPECT_EQ(zynbStrCutUtf8(text, 11), text);
  const std::string stray(6, '\x80');
  EXPECT_EQ(zynbUtf8Before(stray, 5), 5u);
  EXPECT_EQ(zynbUtf8After(stray, 1), 1u);
}

// Strict UTF-8 as a decoder that refuses rather than replaces reads it.
TEST(zynbUtf8, StrictTextAndAWordCutShort) {
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII", "pinfo DET.NDIT", true},
      {"2, 3 and 4 bytes", "\u00e9\u20ac\U0001F600", true},
      {"the last code point", "\xf4\x8f\xbf\xbf", true},
      {"a character cut", "ab\xe2\x82", false},
      {"a lone continuation", "a\x80" "b", false},
      {"Latin-1", "M\xfcller", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three bytes", "\xe0\x80\xaf", false},
      {"a surrogate", "\xed\xa0\x80", false},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
      {"no lead byte", "\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zynbIsUtf8(c.text), c.utf8) << c.what;

  // A word a byte bound cut inside a character loses that character; a
  // whole one, and bytes that are no UTF-8, stay as they are.
  struct Cut {
    std::string text;
    std::string whole;
  };
  const std::string euro = "\u20ac";
  const Cut cuts[] = {
      {"", ""},
      {"ab", "ab"},
      {"a" + euro, "a" + euro},
      {"a" + euro.substr(0, 2), "a"},
      {"a" + euro.substr(0, 1), "a"},
      {"\U0001F600\U0001F600", "\U0001F600\U0001F600"},
      {std::string("\U0001F600\U0001F600").substr(0, 7), "\U0001F600"},
      {"\u00e9\xc3", "\u00e9"},
      {"x\x80\x80\x80\x80", "x\x80\x80\x80\x80"},
  };
  for (const Cut& c : cuts) {
    EXPECT_EQ(zynbUtf8Whole(c.text), c.whole) << c.text.size();
  }
  // A byte bound on a whole word, then this: the cut between characters.
  const std::string word = "x" + euro + euro + euro;  // 10 bytes
  for (size_t bound = 0; bound <= word.size(); ++bound)
    EXPECT_EQ(zynbUtf8Whole(std::string_view(word).substr(0, bound)), zynbStrCutUtf8(word, bound)) << bound;
}

// What a client reads of bytes it sent: a reply or event line keeps its
// characters, line ends and tabs and shows each byte that opens no
// character as \xNN; a quoted word shows control characters so as well, is
// cut between characters within its bound, and is strict UTF-8 whatever
// it held.
TEST(zynbUtf8, BytesThatAreNoUtf8AreWrittenOut) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;  // zynbUtf8Shown
    std::string word;   // zynbWordShown, no bound
  };
  const Case cases[] = {
      {"ASCII", "ab cd", "ab cd", "ab cd"},
      {"2, 3 and 4 bytes", "\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},
      {"Latin-1", "ab\xe9" "cd", "ab\\xe9cd", "ab\\xe9cd"},
      {"a character cut", "x\xe2\x82", "x\\xe2\\x82", "x\\xe2\\x82"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
      {"line end and tab", "a\tb\nc", "a\tb\nc", "a\\x09b\\x0ac"},
      {"escape and DEL", "\x1b[0m\x7f", "\x1b[0m\x7f", "\\x1b[0m\\x7f"},
      {"a C1 control (CSI) beside a character of the same lead byte", "\u009b0m\u00a9", "\u009b0m\u00a9",
       "\\xc2\\x9b0m\u00a9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zynbUtf8Shown(c.text), c.shown) << c.what;
    EXPECT_EQ(zynbWordShown(c.text), c.word) << c.what;
    EXPECT_TRUE(zynbIsUtf8(zynbUtf8Shown(c.text))) << c.what;
  }
  // The bound counts the word's bytes and never splits a character.
  const std::string euro = "\u20ac";
  EXPECT_EQ(zynbWordShown("x" + euro + euro, 5), "x" + euro);
  EXPECT_EQ(zynbWordShown("x" + euro + euro, 7), "x" + euro + euro);
  EXPECT_EQ(zynbWordShown("ab\xe9" "cd", 3), "ab\\xe9");
  EXPECT_EQ(zynbWordShown(zynbUtf8Whole(std::string_view("x" + euro + euro).substr(0, 6))), "x" + euro);
}

// A text a client reads holds bytes written out as \xNN: a cut there lies
// between two characters and outside every such escape, else the client
// reads "\x8", which stands for no byte. What only looks like the start of
// one ("\x8" at the end, "\xg1") is text like any other.
TEST(zynbUtf8, ACutNeverSplitsAWrittenOutByte) {
  const std::string text = "a\\x80\\x81b\u20ac";  // escapes at 1 and 5, the euro sign at 10
  struct Case {
    size_t at;
    size_t before;
    size_t after;
  };
  const Case cases[] = {
      {0, 0, 0},  {1, 1, 1},  {2, 1, 5},  {4, 1, 5},    {5, 5, 5},    {7, 5, 9},
      {9, 9, 9},  {10, 10, 10}, {11, 10, 13}, {12, 10, 13}, {13, 13, 13}, {99, 13, 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zynbShownBefore(text, c.at), c.before) << c.at;
    EXPECT_EQ(zynbShownAfter(text, c.at), c.after) << c.at;
  }
  for (const std::string alike : {"ab\\x8", "ab\\xg1", "ab\\\\x"}) {
    for (size_t at = 0; at <= alike.size(); ++at) EXPECT_EQ(zynbShownBefore(alike, at), at) << alike << " " << at;
  }
  EXPECT_EQ(zynbStrCutShown("help - x\\xff\\xff", 10), "help - x");
  EXPECT_EQ(zynbStrCutShown("help - x\\xff\\xff", 12), "help - x\\xff");
  EXPECT_EQ(zynbStrCutShown("help - x\\xff", 99), "help - x\\xff");
}

TEST(zynbIsFloat, Table) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"1.0", true},  {" -2.5 ", true}, {"1e3", true}, {"2E-2", true}, {".5", true},
      {"12", false},  {"-3", false},    {"", false},   {"abc", false}, {"1.2.3", false},
      {".", false},   {"e5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zynbIsFloat(c.text), c.expected) << '"' << c.text << '"';
}

TEST(zynbRound, HalfAwayFromZero) {
  struct Case {
    double value;
    long long expected;
  };
  const Case cases[] = {{2.5, 3}, {-2.5, -3}, {0.5, 1},     {-0.5, -1},
                        {2.49, 2}, {-2.49, -2}, {3.0, 3}, {1e12 + 0.5, 1000000000001LL}};
  for (const Case& c : cases) EXPECT_EQ(zynbRound(c.value), c.expected) << c.value;
}

TEST(zynbFmt, AnyLength) {
  EXPECT_EQ(zynbFmt("%d-%s", 7, "a"), "7-a");
  EXPECT_EQ(zynbFmt("%s", ""), "");
  const std::string big(100000, 'x');
  const std::string text = zynbFmt("<%s>", big.c_str());
  EXPECT_EQ(text.size(), big.size() + 2);
  EXPECT_EQ(text, "<" + big + ">");
}

TEST(zynbStrHelpers, CutCaseTrimPut) {
  EXPECT_EQ(zynbStrCut("abcdef", 3), "abc");
  EXPECT_EQ(zynbStrCut("ab", 3), "ab");
  EXPECT_EQ(zynbStrCut("ab", 0), "");
  // A stored name or label cut to its field stays text: never inside a
  // character.
  EXPECT_EQ(zynbStrCut("\u00e9\u00e9\u00e9", 5), "\u00e9\u00e9");
  EXPECT_EQ(zynbStrCut("\U0001F600\U0001F600", 7), "\U0001F600");
  EXPECT_EQ(zynbStrLower("MiXeD 1_Z"), "mixed 1_z");
  EXPECT_EQ(zynbStrUpper("MiXeD 1_z"), "MIXED 1_Z");
  EXPECT_EQ(zynbStrTrim(" \t a b \r\n"), "a b");
  EXPECT_EQ(zynbStrTrim(" \t\n"), "");
  std::string out = "world";
  zynbStrPut(out, "hello ");
  EXPECT_EQ(out, "hello world");
}

// The classes replace the C library's calls in the parsers: every byte must
// fall in the same class as isdigit, isalnum and isspace put it in the C
// locale, and the narrower classes must be the subsets they promise.
TEST(zynbCharClass, EveryByteAsTheCLocaleClassifiesIt) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    SCOPED_TRACE(b);
    EXPECT_EQ(zynbIsDigit(c), std::isdigit(b) != 0);
    EXPECT_EQ(zynbIsAlnum(c), std::isalnum(b) != 0);
    EXPECT_EQ(zynbIsSpace(c), std::isspace(b) != 0);
    EXPECT_EQ(zynbIsBlank(c), c == ' ' || c == '\t');
    EXPECT_EQ(zynbIsBlankOrEol(c), zynbIsBlank(c) || c == '\r' || c == '\n');
    EXPECT_EQ(zynbIsControl(c), std::iscntrl(b) != 0 && c != '\t');
  }
}

TEST(zynbStrHelpers, TrimByClassAndRecordFields) {
  EXPECT_EQ(zynbStrTrimView(" \t\r\nword \v\f", zynbIsBlankOrEol), "word \v\f");
  EXPECT_EQ(zynbStrTrimView("\v word\t", zynbIsSpace), "word");
  EXPECT_EQ(zynbStrTrimView("\r\n", zynbIsBlank), "\r\n");
  const unsigned char padded[6] = {'a', 'b', 0, 'c', 0, 0};
  EXPECT_EQ(zynbStrField(padded, sizeof padded), "ab");
  const unsigned char full[3] = {'x', 'y', 'z'};
  EXPECT_EQ(zynbStrField(full, sizeof full), "xyz") << "a field without terminator ends at its size";
  EXPECT_EQ(zynbStrOrEmpty(nullptr), "");
}

TEST(zynbFirstWord, Table) {
  struct Case {
    const char* text;
    const char* word;
    const char* rest;
  };
  const Case cases[] = {
      {"set x 5", "set", "x 5"},
      {"  set \t x  5 ", "set", "x  5 "},
      {"word", "word", ""},
      {"word   ", "word", ""},
      {"", "", ""},
      {"   ", "", ""},
  };
  for (const Case& c : cases) {
    std::string rest = "stale";
    EXPECT_EQ(zynbFirstWord(c.text, &rest), c.word) << '"' << c.text << '"';
    EXPECT_EQ(rest, c.rest) << '"' << c.text << '"';
  }
  EXPECT_EQ(zynbFirstWord(" only"), "only");
}

TEST(zynbPatternNumber, TheWholeNumberWhereThePatternHasItsStar) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
    long long number;
  };
  const Case cases[] = {
      {"7_1_2_*_3.frm", "7_1_2_41_3.frm", true, 41},
      {"7_1_2_*_3.frm", "7_1_2_-5_3.frm", true, -5},  // a counter that wrapped
      {"7_1_2_*_3.frm", "7_1_2_999999999999999999_3.frm", true, 999999999999999999LL},
      {"7_1_2_*_3.frm", "7_1_2_1000000000000000000_3.frm", false, 0},  // 19 digits: no counter
      {"7_1_2_*_3.frm", "7_1_2__3.frm", false, 0},
      {"7_1_2_*_3.frm", "7_1_2_-_3.frm", false, 0},
      {"7_1_2_*_3.frm", "7_1_2_4x_3.frm", false, 0},
      {"7_1_2_*_3.frm", "7_1_2_4_3.frm.part", false, 0},  // the process's file under way
      {"7_1_2_*_3.frm", "7_1_2_4_13.frm", false, 0},      // another dump's
      {"7_1_2_*_3.frm", "17_1_2_4_3.frm", false, 0},
      {"7_1_2_4_3.frm", "7_1_2_4_3.frm", false, 0},  // no "*": one file, no pattern
  };
  for (const Case& c : cases) {
    long long number = -1;
    EXPECT_EQ(zynbPatternNumber(c.pattern, c.name, number), c.matches) << c.name;
    EXPECT_EQ(number, c.matches ? c.number : -1) << c.name;
  }
}

TEST(zynbProcName, Table) {
  EXPECT_EQ(zynbProcName("/usr/bin/zyndcs"), "zyndcs");
  EXPECT_EQ(zynbProcName("./zynwex"), "zynwex");
  EXPECT_EQ(zynbProcName("zyndcs"), "zyndcs");
  EXPECT_EQ(zynbProcName(""), "");
}

}  // namespace
