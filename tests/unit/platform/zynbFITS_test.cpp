// The FITS header object: exact card layout, refusals, long texts in
// CONTINUE cards (and cut to one card where asked), END and block padding
// (including growth past the reserved blocks), merging (among many
// keywords alike, and of a header without cards), and cards a thread made
// before made again the same.
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbDIC.h"
#include "zynb/zynbFITS.h"

namespace {

std::string FitsCard(std::string text) {
  text.resize(zynbFITS::kCardSize, ' ');
  return text;
}

std::string CardAt(const zynbFITS& h, int i) {
  return std::string(h.Header() + static_cast<size_t>(i) * zynbFITS::kCardSize, zynbFITS::kCardSize);
}

struct CardCase {
  const char* what;
  int (*add)(zynbFITS&);
  const char* card;
};

const CardCase kCards[] = {
    {"SIMPLE text T is a logical", [](zynbFITS& h) { return h.Add("SIMPLE", "T", "Standard FITS"); },
     "SIMPLE  =                    T / Standard FITS"},
    {"EXTEND text T is a logical", [](zynbFITS& h) { return h.Add("EXTEND", "T"); },
     "EXTEND  =                    T"},
    {"INHERIT text F is a logical", [](zynbFITS& h) { return h.Add("INHERIT", "F"); },
     "INHERIT =                    F"},
    {"other keys keep T as text", [](zynbFITS& h) { return h.Add("OBJECT", "T"); },
     "OBJECT  = 'T       '"},
    {"integer right-justified", [](zynbFITS& h) { return h.Add("BITPIX", -32, "# of bits"); },
     "BITPIX  =                  -32 / # of bits"},
    {"real with format behind the key", [](zynbFITS& h) { return h.Add("EXPTIME%.7f", 1.5, "Integration time"); },
     "EXPTIME =            1.5000000 / Integration time"},
    {"default real keeps a decimal point", [](zynbFITS& h) { return h.Add("DIT", 2.0); },
     "DIT     =                  2.0"},
    {"default real exponent", [](zynbFITS& h) { return h.Add("TINY", 1.25e-20); },
     "TINY    =             1.25E-20"},
    {"e format upper-cased", [](zynbFITS& h) { return h.Add("BIG%.3e", 12346.0); },
     "BIG     =            1.235E+04"},
    {"integer format rounds a real", [](zynbFITS& h) { return h.Add("DET.NDIT%d", 3.6); },
     "HIERARCH DET NDIT = 4"},
    {"real format on an integer", [](zynbFITS& h) { return h.Add("MJD-OBS%.2f", 7); },
     "MJD-OBS =                 7.00"},
    {"dotted key is hierarchical", [](zynbFITS& h) { return h.Add("DET.FRAM.TYPE", "OBJECT", "Frame type"); },
     "HIERARCH DET FRAM TYPE = 'OBJECT' / Frame type"},
    {"long plain key is hierarchical", [](zynbFITS& h) { return h.Add("LONGKEYWORD", 1); },
     "HIERARCH LONGKEYWORD = 1"},
    {"lower case upper-cased", [](zynbFITS& h) { return h.Add("det.chip1.name", "ccd"); },
     "HIERARCH DET CHIP1 NAME = 'ccd'"},
    {"logical", [](zynbFITS& h) { return h.AddLogical("DET.SHUT.ENABLE", 0, "Shutter"); },
     "HIERARCH DET SHUT ENABLE = F / Shutter"},
    {"logical nonzero", [](zynbFITS& h) { return h.AddLogical("FLAG", 7); },
     "FLAG    =                    T"},
    {"free value unquoted, blanks dropped", [](zynbFITS& h) { return h.AddFree("DET.GAIN", " 2.5 ", "Gain"); },
     "HIERARCH DET GAIN = 2.5 / Gain"},
    {"free empty value is undefined", [](zynbFITS& h) { return h.AddFree("UNDEF", ""); },
     "UNDEF   ="},
    {"free exponent upper-cased", [](zynbFITS& h) { return h.AddFree("DET.CHOP.FREQ", "1.5e3"); },
     "HIERARCH DET CHOP FREQ = 1.5E3"},
    {"free double exponent upper-cased", [](zynbFITS& h) { return h.AddFree("X", "-2d-4"); },
     "X       =                -2D-4"},
    {"quotes doubled", [](zynbFITS& h) { return h.Add("ORIGIN", "it's"); },
     "ORIGIN  = 'it''s   '"},
    {"text format cuts", [](zynbFITS& h) { return h.Add("NAME%.3s", "ABCDEF"); },
     "NAME    = 'ABC     '"},
    {"control characters become blanks", [](zynbFITS& h) { return h.Add("NOTE", "a\tb\n", "x\ry"); },
     "NOTE    = 'a b     ' / x y"},
    {"null text is empty", [](zynbFITS& h) { return h.Add("EMPTY", static_cast<const char*>(nullptr)); },
     "EMPTY   = '        '"},
};

TEST(zynbFITS, CardLayout) {
  for (const CardCase& c : kCards) {
    zynbFITS h;
    ASSERT_EQ(c.add(h), 0) << c.what << ": " << h.ErrMsg();
    EXPECT_EQ(h.Length(), zynbFITS::kCardSize) << c.what;
    EXPECT_EQ(CardAt(h, 0), FitsCard(c.card)) << c.what;
  }
}

struct RefusalCase {
  const char* what;
  int (*add)(zynbFITS&);
  const char* error;  // part of the error text
};

const RefusalCase kRefusals[] = {
    {"empty key", [](zynbFITS& h) { return h.Add("", 1); }, "invalid FITS keyword <>"},
    {"empty word", [](zynbFITS& h) { return h.Add("DET..DIT", 1); }, "invalid FITS keyword <DET..DIT>"},
    {"trailing dot", [](zynbFITS& h) { return h.Add("DET.", 1); }, "invalid FITS keyword <DET.>"},
    {"blank in key", [](zynbFITS& h) { return h.Add("A B", 1); }, "invalid FITS keyword <A B>"},
    {"equals in key", [](zynbFITS& h) { return h.Add("A=B", 1); }, "invalid FITS keyword <A=B>"},
    {"END is reserved", [](zynbFITS& h) { return h.Add("END", "x"); }, "keyword END is reserved"},
    {"unknown conversion", [](zynbFITS& h) { return h.Add("K%q", 1); }, "invalid value format <%q> of keyword K"},
    {"text after conversion", [](zynbFITS& h) { return h.Add("K%d s", 1); }, "invalid value format <%d s>"},
    {"two conversions", [](zynbFITS& h) { return h.Add("K%d%d", 1); }, "invalid value format <%d%d>"},
    {"huge width", [](zynbFITS& h) { return h.Add("K%500d", 1); }, "invalid value format <%500d>"},
    {"hex would not be FITS", [](zynbFITS& h) { return h.Add("K%x", 1); }, "invalid value format <%x>"},
    {"number format for text", [](zynbFITS& h) { return h.Add("K%d", "abc"); }, "does not suit a text"},
    {"text format for number", [](zynbFITS& h) { return h.Add("K%s", 1.0); }, "does not suit a number"},
    {"not a number", [](zynbFITS& h) { return h.Add("K", 0.0 / 0.0); }, "not a finite number"},
    {"integer out of range", [](zynbFITS& h) { return h.Add("K%d", 1e300); }, "out of the integer range"},
    {"free text that is no number", [](zynbFITS& h) { return h.AddFree("K", "abc"); },
     "invalid value <abc> for keyword K"},
    {"free value too long", [](zynbFITS& h) { return h.AddFree("K", std::string(75, '1')); },
     "does not fit into a header card"},
    {"key too long for any card", [](zynbFITS& h) { return h.Add(std::string(35, 'A') + "." + std::string(35, 'B'), 1); },
     "too long for a header card"},
    {"real format too wide for the card", [](zynbFITS& h) { return h.Add("K%.60f", 1e15); },
     "does not fit into a header card"},
    {"text longer than a header takes", [](zynbFITS& h) { return h.Add("OBJECT", std::string(1025, 'x')); },
     "text of keyword OBJECT is too long (1025 characters, at most 1024)"},
};

TEST(zynbFITS, RefusalsLeaveTheHeaderAlone) {
  for (const RefusalCase& c : kRefusals) {
    zynbFITS h;
    ASSERT_EQ(h.Add("FIRST", 1), 0);
    EXPECT_NE(c.add(h), 0) << c.what;
    EXPECT_NE(h.ErrText().find(c.error), std::string::npos) << c.what << ": " << h.ErrMsg();
    EXPECT_EQ(h.Length(), zynbFITS::kCardSize) << c.what;
    EXPECT_EQ(h.NumCards(), 1) << c.what;
  }
}

const std::string kLongStrn = FitsCard("LONGSTRN= 'OGIP 1.0' / The OGIP long string convention may be used");

struct LongTextCase {
  const char* what;
  const char* key;
  std::string text;
  const char* comment;
  std::vector<std::string> cards;  // after the LONGSTRN card
};

// A text longer than its card goes on in CONTINUE cards: every piece but
// the last ends with '&' between the quotes, a doubled quote stays in one
// piece, the comment goes on the last card when it fits there.
TEST(zynbFITS, LongTextsGoOnInContinueCards) {
  const std::vector<LongTextCase> cases = {
      {"standard key, comment on the last card", "OBJECT", std::string(150, 'x'), "on the last card",
       {"OBJECT  = '" + std::string(67, 'x') + "&'", "CONTINUE  '" + std::string(67, 'x') + "&'",
        "CONTINUE  '" + std::string(16, 'x') + "' / on the last card"}},
      {"a doubled quote is never split", "OBJECT", std::string(66, 'y') + "'zz", "",
       {"OBJECT  = '" + std::string(66, 'y') + "&'", "CONTINUE  '''zz'"}},
      {"hierarchical key", "DET.FRAM.FILENAME", std::string(60, 'f') + "/" + std::string(9, 'g'), "File",
       {"HIERARCH DET FRAM FILENAME = '" + std::string(48, 'f') + "&'",
        "CONTINUE  '" + std::string(12, 'f') + "/" + std::string(9, 'g') + "' / File"}},
      {"no room left for the comment", "ORIGIN", std::string(67 + 66, 'o'), "dropped",
       {"ORIGIN  = '" + std::string(67, 'o') + "&'", "CONTINUE  '" + std::string(66, 'o') + "'"}},
  };
  for (const LongTextCase& c : cases) {
    zynbFITS h;
    ASSERT_EQ(h.Add(c.key, c.text, c.comment), 0) << c.what << ": " << h.ErrMsg();
    ASSERT_EQ(h.NumCards(), static_cast<int>(c.cards.size()) + 1) << c.what;
    EXPECT_EQ(CardAt(h, 0), kLongStrn) << c.what;
    for (size_t i = 0; i < c.cards.size(); ++i)
      EXPECT_EQ(CardAt(h, static_cast<int>(i) + 1), FitsCard(c.cards[i])) << c.what;
  }

  // The longest text taken: 67 characters on the first card and on each
  // CONTINUE card but the last.
  zynbFITS longest;
  ASSERT_EQ(longest.Add("OBJECT", std::string(zynbFITS::kMaxText, 'm')), 0);
  ASSERT_EQ(longest.NumCards(), 1 + 16);
  EXPECT_EQ(CardAt(longest, 16), FitsCard("CONTINUE  '" + std::string(zynbFITS::kMaxText - 15 * 67, 'm') + "'"));

  // One LONGSTRN card however many long texts; a text that fits takes one
  // card and needs none.
  zynbFITS two;
  ASSERT_EQ(two.Add("ONE", std::string(68, 'a')), 0);
  EXPECT_EQ(two.NumCards(), 1);
  ASSERT_EQ(two.Add("TWO", std::string(69, 'b')), 0);
  ASSERT_EQ(two.Add("THREE", std::string(69, 'c')), 0);
  EXPECT_EQ(two.NumCards(), 1 + 1 + 2 + 2);
  EXPECT_EQ(CardAt(two, 1), kLongStrn);
  EXPECT_EQ(CardAt(two, 4), FitsCard("THREE   = '" + std::string(67, 'c') + "&'"));
  two.HeaderInit();
  ASSERT_EQ(two.Add("FOUR", std::string(69, 'd')), 0);
  EXPECT_EQ(CardAt(two, 0), kLongStrn);

  // The same call gives the same bytes.
  zynbFITS again;
  ASSERT_EQ(again.Add("OBJECT", cases[0].text, cases[0].comment), 0);
  zynbFITS first;
  ASSERT_EQ(first.Add("OBJECT", cases[0].text, cases[0].comment), 0);
  EXPECT_EQ(std::string(again.Header(), again.Length()), std::string(first.Header(), first.Length()));
}

// AddCut keeps a text to its one card, for cards rewritten in place.
TEST(zynbFITS, AddCutKeepsATextToItsCard) {
  // Standard key: 68 characters fit between the quotes.
  zynbFITS h;
  const std::string text(200, 'x');
  ASSERT_EQ(h.AddCut("OBJECT", text, "dropped: no room left"), 0);
  ASSERT_EQ(h.NumCards(), 1);
  EXPECT_EQ(CardAt(h, 0), "OBJECT  = '" + std::string(68, 'x') + "'");

  // A doubled quote that would end past the card is left out whole.
  zynbFITS q;
  ASSERT_EQ(q.AddCut("OBJECT", std::string(67, 'y') + "'zz"), 0);
  EXPECT_EQ(CardAt(q, 0), FitsCard("OBJECT  = '" + std::string(67, 'y') + "'"));

  // Hierarchical key: the text fills the rest of the card.
  zynbFITS d;
  ASSERT_EQ(d.AddCut("DET.FRAM.FILENAME", text), 0);
  const std::string prefix = "HIERARCH DET FRAM FILENAME = '";
  EXPECT_EQ(CardAt(d, 0), prefix + std::string(80 - prefix.size() - 1, 'x') + "'");

  // A long comment is cut at the end of the card.
  zynbFITS c;
  ASSERT_EQ(c.Add("NAXIS", 2, std::string(100, 'c')), 0);
  EXPECT_EQ(CardAt(c, 0), "NAXIS   =                    2 / " + std::string(47, 'c'));
}

TEST(zynbFITS, HeaderEndPadsToTheReservedBlocks) {
  zynbFITS h(2);
  ASSERT_EQ(h.Add("SIMPLE", "T"), 0);
  ASSERT_EQ(h.Add("NAXIS", 0), 0);
  EXPECT_FALSE(h.Ended());
  EXPECT_EQ(h.Length(), 160u);
  ASSERT_EQ(h.HeaderEnd(), 0);
  EXPECT_TRUE(h.Ended());
  EXPECT_EQ(h.NumBlock(), 2);
  ASSERT_EQ(h.Length(), 2 * zynbFITS::kBlockSize);
  EXPECT_EQ(h.CardsLength(), 160u);
  // Blank cards are the reserved room; END is the last card of the last block.
  EXPECT_EQ(std::string(h.Header() + 160, h.Length() - 240), std::string(h.Length() - 240, ' '));
  EXPECT_EQ(CardAt(h, 71), FitsCard("END"));

  // Ending twice changes nothing; nothing may follow END.
  ASSERT_EQ(h.HeaderEnd(), 0);
  EXPECT_EQ(h.Length(), 2 * zynbFITS::kBlockSize);
  EXPECT_NE(h.Add("LATE", 1), 0);
  EXPECT_NE(h.ErrText().find("no card can follow END"), std::string::npos);
  zynbFITS other;
  ASSERT_EQ(other.Add("X", 1), 0);
  EXPECT_NE(h.Merge(&other), 0);

  // A new block count re-pads the ended header; below 1 is refused.
  ASSERT_EQ(h.NumBlock(3), 0);
  EXPECT_EQ(h.Length(), 3 * zynbFITS::kBlockSize);
  EXPECT_NE(h.NumBlock(0), 0);
  EXPECT_EQ(h.ErrText(), "invalid number of header blocks 0");
  EXPECT_EQ(h.NumBlock(), 3);

  // HeaderInit drops the cards and keeps the block count.
  h.HeaderInit();
  EXPECT_EQ(h.Length(), 0u);
  EXPECT_FALSE(h.Ended());
  EXPECT_EQ(h.NumBlock(), 3);
  ASSERT_EQ(h.Add("NEW", 1), 0);
}

TEST(zynbFITS, CardsBeyondTheReservedBlocksGrowTheHeader) {
  struct Case {
    int cards;
    int reserved;
    int blocks;
  };
  // 35 cards and END fill one block exactly; 36 need a second one.
  for (const Case c : {Case{35, 1, 1}, Case{36, 1, 2}, Case{80, 1, 3}, Case{10, 4, 4}, Case{0, 1, 1}}) {
    zynbFITS h(c.reserved);
    for (int i = 0; i < c.cards; ++i) ASSERT_EQ(h.Add("DET.K" + std::to_string(i), i), 0);
    ASSERT_EQ(h.HeaderEnd(), 0);
    EXPECT_EQ(h.NumBlock(), c.blocks) << c.cards;
    EXPECT_EQ(h.Length(), static_cast<size_t>(c.blocks) * zynbFITS::kBlockSize) << c.cards;
    EXPECT_EQ(CardAt(h, c.blocks * 36 - 1), FitsCard("END")) << c.cards;
    if (c.cards > 0) {
      EXPECT_EQ(CardAt(h, c.cards - 1), FitsCard("HIERARCH DET K" + std::to_string(c.cards - 1) + " = " +
                                             std::to_string(c.cards - 1)));
    }
  }
  // A smaller count than the cards need keeps them all.
  zynbFITS h(3);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(h.Add("K", i), 0);
  ASSERT_EQ(h.HeaderEnd(), 0);
  ASSERT_EQ(h.NumBlock(1), 0);
  EXPECT_EQ(h.NumBlock(), 2);
  EXPECT_EQ(h.Length(), 2 * zynbFITS::kBlockSize);
}

TEST(zynbFITS, MergeAppendsTheCardsInOrder) {
  zynbFITS exposure(1);
  ASSERT_EQ(exposure.Add("DET.A", 1), 0);
  ASSERT_EQ(exposure.Add("DET.B", "two"), 0);
  ASSERT_EQ(exposure.HeaderEnd(), 0);  // END and blanks are not merged

  zynbFITS file(2);
  ASSERT_EQ(file.Add("SIMPLE", "T"), 0);
  ASSERT_EQ(file.Merge(&exposure), 0);
  ASSERT_EQ(file.Add("LAST", 3), 0);
  ASSERT_EQ(file.NumCards(), 4);
  EXPECT_EQ(CardAt(file, 1), FitsCard("HIERARCH DET A = 1"));
  EXPECT_EQ(CardAt(file, 2), FitsCard("HIERARCH DET B = 'two'"));
  EXPECT_EQ(CardAt(file, 3), FitsCard("LAST    =                    3"));

  ASSERT_EQ(file.Merge(&file), 0);  // merging itself doubles the cards
  EXPECT_EQ(file.NumCards(), 8);
  EXPECT_EQ(CardAt(file, 7), CardAt(file, 3));

  EXPECT_NE(file.Merge(nullptr), 0);
  EXPECT_EQ(file.ErrText(), "no header to merge");
}

// A keyword the file's own cards hold, or one that came earlier in the
// merged header, is not written twice; commentary cards always are.
TEST(zynbFITS, MergeNewKeepsTheFirstCardOfEachKeyword) {
  zynbFITS exposure(1);
  ASSERT_EQ(exposure.Add("MJD-OBS%.2f", 1.0), 0);  // the file has its own
  ASSERT_EQ(exposure.Add("DET.A", 1), 0);
  ASSERT_EQ(exposure.Add("COMMENT", "one"), 0);
  ASSERT_EQ(exposure.Add("det.a", 2), 0);           // the same keyword again
  ASSERT_EQ(exposure.Add("COMMENT", "two"), 0);
  ASSERT_EQ(exposure.Add("DET.AB", 3), 0);          // a longer one is another
  ASSERT_EQ(exposure.HeaderEnd(), 0);

  zynbFITS file(2);
  ASSERT_EQ(file.Add("SIMPLE", "T"), 0);
  ASSERT_EQ(file.Add("MJD-OBS%.2f", 61000.5), 0);
  ASSERT_EQ(file.MergeNew(&exposure), 0);
  ASSERT_EQ(file.NumCards(), 6);
  EXPECT_EQ(CardAt(file, 1), FitsCard("MJD-OBS =             61000.50"));
  EXPECT_EQ(CardAt(file, 2), FitsCard("HIERARCH DET A = 1"));
  EXPECT_EQ(CardAt(file, 3), FitsCard("COMMENT = 'one     '"));
  EXPECT_EQ(CardAt(file, 4), FitsCard("COMMENT = 'two     '"));
  EXPECT_EQ(CardAt(file, 5), FitsCard("HIERARCH DET AB = 3"));

  ASSERT_EQ(file.MergeNew(&file), 0);
  EXPECT_EQ(file.NumCards(), 6);
  ASSERT_EQ(file.HeaderEnd(), 0);
  EXPECT_NE(file.MergeNew(&exposure), 0);
  EXPECT_NE(file.MergeNew(nullptr), 0);
}

// The CONTINUE cards of a long text go with the card they continue: in
// when it goes in, out when its keyword is there already; CONTINUE is no
// keyword of its own, and one LONGSTRN card is enough.
TEST(zynbFITS, MergeNewMovesALongTextWhole) {
  const std::string origin(100, 'o');
  const std::string name(90, 'n');
  zynbFITS exposure(1);
  ASSERT_EQ(exposure.Add("ORIGIN", origin), 0);           // the file has its own
  ASSERT_EQ(exposure.Add("DET.NAME", name, "Name"), 0);   // new to the file
  ASSERT_EQ(exposure.Add("DET.ID", "short"), 0);
  ASSERT_EQ(exposure.NumCards(), 1 + 2 + 2 + 1);

  zynbFITS file(2);
  ASSERT_EQ(file.Add("SIMPLE", "T"), 0);
  ASSERT_EQ(file.Add("ORIGIN", std::string(70, 'f')), 0);
  ASSERT_EQ(file.NumCards(), 1 + 1 + 2);
  ASSERT_EQ(file.MergeNew(&exposure), 0);
  ASSERT_EQ(file.NumCards(), 4 + 2 + 1);
  EXPECT_EQ(CardAt(file, 1), kLongStrn);
  EXPECT_EQ(CardAt(file, 3), FitsCard("CONTINUE  'fff'"));
  EXPECT_EQ(CardAt(file, 4), FitsCard("HIERARCH DET NAME = '" + name.substr(0, 57) + "&'"));
  EXPECT_EQ(CardAt(file, 5), FitsCard("CONTINUE  '" + name.substr(57) + "' / Name"));
  EXPECT_EQ(CardAt(file, 6), FitsCard("HIERARCH DET ID = 'short'"));
  // A later long text of the file's own needs no second LONGSTRN card.
  ASSERT_EQ(file.Add("OBJECT", std::string(70, 'x')), 0);
  EXPECT_EQ(file.NumCards(), 7 + 2);
}

// Keywords that differ in one word, as an exposure header's do (a chip's
// outputs), merged into a file that holds some of them: each keyword once,
// the file's own card first, the others in their order, a keyword the
// merged header repeats taken at its first card.
TEST(zynbFITS, MergeNewTakesEachKeywordOnceAmongMany) {
  constexpr int kChips = 12;
  constexpr int kOutputs = 16;
  auto key = [](int chip, int out) { return "DET.CHIP" + std::to_string(chip) + ".OUT" + std::to_string(out) + ".GAIN"; };
  zynbFITS exposure(8);
  std::vector<std::string> keys;  // the keyword of each card of `exposure`
  for (int chip = 1; chip <= kChips; ++chip) {
    for (int out = 1; out <= kOutputs; ++out) {
      ASSERT_EQ(exposure.Add(key(chip, out), chip * 100 + out, "Output gain"), 0);
      keys.push_back(key(chip, out));
    }
  }
  for (int chip = 1; chip <= kChips; chip += 3) {  // repeated later with other values
    ASSERT_EQ(exposure.Add(key(chip, 5), -chip), 0);
    keys.push_back(key(chip, 5));
  }
  zynbFITS file(8);
  ASSERT_EQ(file.Add("SIMPLE", "T"), 0);
  std::vector<std::string> own = {"SIMPLE"};
  for (int chip = 2; chip <= kChips; chip += 5) {
    for (int out = 1; out <= kOutputs; out += 3) {
      ASSERT_EQ(file.Add(key(chip, out), 0), 0);
      own.push_back(key(chip, out));
    }
  }
  std::vector<std::string> expected;
  for (int i = 0; i < file.NumCards(); ++i) expected.push_back(CardAt(file, i));
  std::vector<std::string> seen = own;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (std::find(seen.begin(), seen.end(), keys[i]) != seen.end()) continue;
    seen.push_back(keys[i]);
    expected.push_back(CardAt(exposure, static_cast<int>(i)));
  }

  ASSERT_EQ(file.MergeNew(&exposure), 0);
  ASSERT_EQ(file.NumCards(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(CardAt(file, static_cast<int>(i)), expected[i]) << i;

  // A header without cards adds nothing, and an ended header takes no merge.
  zynbFITS empty;
  ASSERT_EQ(file.MergeNew(&empty), 0);
  EXPECT_EQ(file.NumCards(), static_cast<int>(expected.size()));
  ASSERT_EQ(file.HeaderEnd(), 0);
  EXPECT_NE(file.MergeNew(&empty), 0);
  EXPECT_EQ(file.ErrText(), "header is complete - no card can follow END");
}

// A thread keeps the cards it made lately and copies one when it is asked
// for it again, which only the very same inputs may do. Neighbouring calls
// differ in one input each (a real's sign, the comment, the format, the
// kind of value, where the keyword ends and the text begins, a cut): the
// cards this thread makes of them - one after the other, again, and after
// hundreds of other cards - are those each call makes alone on a new
// thread, with nothing kept.
TEST(zynbFITS, CardsMadeAgainEqualCardsMadeNew) {
  const std::string longText(100, 'l');
  const std::vector<std::function<int(zynbFITS&)>> adds = {
      [](zynbFITS& h) { return h.Add("DIT", 0.0, "Time"); },
      [](zynbFITS& h) { return h.Add("DIT", -0.0, "Time"); },
      [](zynbFITS& h) { return h.Add("DIT", 0.0, "Time2"); },
      [](zynbFITS& h) { return h.Add("DIT%.3f", 0.0, "Time"); },
      [](zynbFITS& h) { return h.Add("DIT", 0, "Time"); },
      [](zynbFITS& h) { return h.AddLogical("DIT", 0, "Time"); },
      [](zynbFITS& h) { return h.Add("DIT", "0", "Time"); },
      [](zynbFITS& h) { return h.AddFree("DIT", "0", "Time"); },
      [](zynbFITS& h) { return h.Add("OBJECT", "ab", "c"); },
      [](zynbFITS& h) { return h.Add("OBJECT", "a", "bc"); },
      [](zynbFITS& h) { return h.Add("OBJECTA", "b", "c"); },
      [&](zynbFITS& h) { return h.AddCut("OBJECT", longText, "cut"); },
      [&](zynbFITS& h) { return h.Add("OBJECT", longText, "cut"); },  // LONGSTRN, then two cards
      [](zynbFITS& h) { return h.Add("DET.FRAM.NO", 7LL, "Frame number"); },
      [](zynbFITS& h) { return h.Add("DET.FRAM.NO", 8LL, "Frame number"); },
  };
  std::string alone;
  for (const auto& add : adds) {
    std::thread([&] {
      zynbFITS h;
      EXPECT_EQ(add(h), 0) << h.ErrMsg();
      alone.append(h.Header(), h.Length());
    }).join();
  }
  ASSERT_EQ(alone.size(), (adds.size() + 2) * zynbFITS::kCardSize);
  EXPECT_EQ(alone.substr(12 * zynbFITS::kCardSize, zynbFITS::kCardSize), kLongStrn);

  auto together = [&]() {
    zynbFITS h(2);
    for (size_t i = 0; i < adds.size(); ++i) EXPECT_EQ(adds[i](h), 0) << i << ": " << h.ErrMsg();
    return std::string(h.Header(), h.Length());
  };
  EXPECT_EQ(together(), alone);
  EXPECT_EQ(together(), alone);
  zynbFITS others(20);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(others.Add("DET.OTHER" + std::to_string(i), i), 0);
  EXPECT_EQ(together(), alone);
}

TEST(zynbFITS, PadBlockAndDictionary) {
  const char* pad = zynbFITS::PadBlock();
  EXPECT_EQ(std::string(pad, zynbFITS::kBlockSize), std::string(zynbFITS::kBlockSize, '\0'));

  zynbDIC dictionary;
  zynbFITS h;
  EXPECT_EQ(h.Dictionary(), nullptr);
  h.AttachDictionary(&dictionary);
  EXPECT_EQ(h.Dictionary(), &dictionary);
  EXPECT_EQ(zynbFITS(0).NumBlock(), 1);
}

}  // namespace
