// The keyword dictionary: finding and loading files, placeholders, errors,
// descriptions and the shipped server dictionary.
#include "zynb/zynbDIC.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "zynb/zynbErrText.h"
#include "zynbScopedEnv.h"
#include "zynbTempDir.h"

namespace {

// Sets (or unsets) an environment variable for the life of the object.
using DicScopedEnv = zynbScopedEnv;

// Shared by the fixture tests, which compare it byte for byte with the attached buffer and quote
// its values in expected texts, so an edit here ripples through them. The entries overlap on
// purpose: DET.SEQ1.DIT is also covered by DET.SEQi.DIT, three entries leave out TYPE or FORMAT so
// that a type must be derived, and DET.NAME has no attributes at all.
constexpr const char* kBase =
    "# test dictionary\n"
    "DICTIONARY \"Test\"\n"
    "VERSION    \"2.1\"\n"
    "MARKER     \"(DETi DIDi)\"\n"
    "\n"
    "KEYWORD  DET.SEQi.DIT\n"
    "TYPE     double\n"
    "FORMAT   %.7f\n"
    "HEADER   1\n"
    "FLAGS    setup status\n"
    "DEFAULT  1.0\n"
    "UNIT     s\n"
    "COMMENT  \"Integration time\"\n"
    "DESCRIPTION \"Detector integration time of sequencer i; the sequencer\"\n"
    "DESCRIPTION \"programs read it when they are loaded.\"\n"
    "\n"
    "KEYWORD  DET.SEQ1.DIT\n"
    "FORMAT   %.3lf\n"
    "COMMENT  \"First integration time\"\n"
    "\n"
    "KEYWORD  DET.CHIPi.OUTi.GAIN\n"
    "FORMAT   %.2f\n"
    "FLAGS    status\n"
    "\n"
    "KEYWORD  DET.NAME\n"
    "\n"
    "KEYWORD  data_product.base_name\n"
    "FLAGS    setup\n";

// Gives each test a fresh dictionary object whose search path holds just the temporary "dics"
// folder. Nothing is loaded yet, so a test can attach a buffer or change the path before its first
// Load.
class Dic : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.Write("dics/base.did", kBase);
    dic_.SearchPath({dir_.Path("dics")});
  }

  // Declared first and so destroyed last: base_ and the search path of dic_ name places beneath
  // it.
  zynbTempDir dir_;
  // Both roots are unset because a root that is set adds its config folder to the search. A value
  // from the developer's shell would lengthen the "not found in" texts and could supply a file
  // that a test expects to be missing.
  DicScopedEnv introot_{"INTROOT", nullptr};
  DicScopedEnv kworoot_{"KWOROOT", nullptr};
  std::string base_;
  zynbDIC dic_;
};

TEST_F(Dic, FindsNamesWithAndWithoutExtensionPathsAndEnvironmentRoots) {
  EXPECT_EQ(dic_.Load("base"), 0) << dic_.ErrMsg();
  EXPECT_EQ(dic_.Load("base.did"), 0) << dic_.ErrMsg();
  EXPECT_EQ(dic_.Load(base_), 0) << dic_.ErrMsg();
  // Dropping the last 4 characters removes ".did", so the extension is also supplied for a full
  // path and not just for a searched name.
  EXPECT_EQ(dic_.Load(base_.substr(0, base_.size() - 4)), 0) << dic_.ErrMsg();

  // The two error forms differ in what they reveal: ErrMsg lists the directories searched,
  // ErrAsGiven repeats only the name the caller passed.
  EXPECT_EQ(dic_.Load("other"), -1);
  EXPECT_STREQ(dic_.ErrMsg(), ("dictionary other not found in " + dir_.Path("dics")).c_str());
  EXPECT_STREQ(dic_.ErrAsGiven(), "dictionary other not found");

  // The files go into a "config" folder below each root, while the variables set next name the
  // root itself; Load adds "/config".
  dir_.Write("intro/config/other.did", "DICTIONARY x\nKEYWORD DET.OTHER\n");
  dir_.Write("kwo/config/third.did", "DICTIONARY y\nKEYWORD DET.THIRD\n");
  // SearchPath is not called again after this, yet the next loads succeed, so the roots must take
  // effect at load time and not when the path was set.
  DicScopedEnv introot("INTROOT", dir_.Path("intro").c_str());
  DicScopedEnv kworoot("KWOROOT", dir_.Path("kwo").c_str());
  EXPECT_EQ(dic_.Load("other"), 0) << dic_.ErrMsg();
  // A load that succeeds leaves no reason behind, in either form.
  EXPECT_STREQ(dic_.ErrMsg(), "");
  EXPECT_STREQ(dic_.ErrAsGiven(), "");
  EXPECT_EQ(dic_.Load("third"), 0) << dic_.ErrMsg();
  EXPECT_NE(dic_.Lookup("DET.THIRD"), nullptr);
  // With both roots set, the text lists the explicit search path first, then the INTROOT folder,
  // then the KWOROOT folder.
  EXPECT_EQ(dic_.Load("fourth"), -1);
  EXPECT_STREQ(dic_.ErrMsg(), ("dictionary fourth not found in " + dir_.Path("dics") + ", " +
                               dir_.Path("intro") + "/config, " + dir_.Path("kwo") + "/config")
                                  .c_str());
  // A name holding "/" is a path: no search.
  EXPECT_EQ(dic_.Load("sub/base"), -1);
  EXPECT_STREQ(dic_.ErrMsg(), "dictionary sub/base not found");
  EXPECT_EQ(dic_.Load(""), -1);
  EXPECT_STREQ(dic_.ErrMsg(), "no dictionary name given");
}

TEST_F(Dic, KeepsTheLoadedListAndTheTextOfTheLastDictionary) {
  // Starts with some text to show that a load replaces the content and does not append to it.
  std::string buffer = "old";
  // The dictionary holds on to the pointer and later loads write through it, so the string must
  // stay alive as long as dictionaries are loaded.
  dic_.AttachBuffer(&buffer);
  ASSERT_EQ(dic_.Load("base"), 0) << dic_.ErrMsg();
  EXPECT_EQ(buffer, kBase);
  EXPECT_NE(buffer.find("(DETi DIDi)"), std::string::npos);

  // Has no VERSION statement, which is why its id is expected to be empty below.
  dir_.Write("dics/plain.did", "DICTIONARY \"Plain\"\nKEYWORD DET.PLAIN\n");
  ASSERT_EQ(dic_.Load("plain"), 0) << dic_.ErrMsg();
  ASSERT_EQ(dic_.Load("base"), 0) << dic_.ErrMsg();  // again: its record is replaced
  ASSERT_EQ(dic_.Dictionaries().size(), 2U);
  // Reloading "base" after "plain" leaves it at index 0: the record is renewed in its old place,
  // not moved to the end.
  EXPECT_EQ(dic_.Dictionaries()[0].name, "base");
  EXPECT_EQ(dic_.Dictionaries()[0].id, "2.1");
  EXPECT_EQ(dic_.Dictionaries()[1].name, "plain");
  EXPECT_EQ(dic_.Dictionaries()[1].id, "");

  // The file is found by its full 70-character name; only the name kept in the list is cut, to its
  // first 63 characters.
  const std::string longName = std::string(70, 'n');
  dir_.Write("dics/" + longName + ".did", "DICTIONARY \"Long\"\n");
  ASSERT_EQ(dic_.Load(longName), 0) << dic_.ErrMsg();
  EXPECT_EQ(dic_.Dictionaries().back().name, std::string(63, 'n'));
}

TEST_F(Dic, MatchesConcreteKeysAgainstPlaceholders) {
  ASSERT_EQ(dic_.Load("base"), 0) << dic_.ErrMsg();
  struct Case {
    const char* key;
    const char* entry;  // name of the entry found, or null
  };
  // An "i" that ends a component stands for a run of digits or for nothing, so SEQ, SEQ2 and SEQ12
  // all reach SEQi, while SEQX does not. SEQ01 is not the same text as SEQ1 and therefore falls
  // back to the placeholder. Matching is case-sensitive and must cover the whole key.
  const std::vector<Case> cases = {
      {"DET.SEQ2.DIT", "DET.SEQi.DIT"},
      {"DET.SEQ12.DIT", "DET.SEQi.DIT"},
      {"DET.SEQ.DIT", "DET.SEQi.DIT"},
      {"DET.SEQ1.DIT", "DET.SEQ1.DIT"},  // the exact name wins
      {"DET.SEQ01.DIT", "DET.SEQi.DIT"},
      {"DET.CHIP3.OUT12.GAIN", "DET.CHIPi.OUTi.GAIN"},
      {"DET.CHIP.OUT.GAIN", "DET.CHIPi.OUTi.GAIN"},
      {"DET.NAME", "DET.NAME"},
      {"data_product.base_name", "data_product.base_name"},
      {"DET.NAME1", nullptr},  // no placeholder: no index
      {"DET.SEQ2.DIT.X", nullptr},
      {"DET.SEQX.DIT", nullptr},
      {"DET.SEQi.DITX", nullptr},
      {"det.seq1.dit", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const zynbPARAM* entry = dic_.Lookup(c.key);
    if (c.entry == nullptr) {
      EXPECT_EQ(entry, nullptr);
      // An unknown key gives -1, which keeps it apart from a known keyword without flags, for
      // which 0 is expected further down.
      EXPECT_EQ(dic_.LookupFlags(c.key), -1);
    } else {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->Name(), c.entry);
    }
  }
  const zynbPARAM* dit = dic_.Lookup("DET.SEQ3.DIT");
  ASSERT_NE(dit, nullptr);
  EXPECT_EQ(dit->Type(), zynbPARAM::kDouble);
  EXPECT_EQ(dit->Format(), "%.7f");
  EXPECT_EQ(dit->HeaderAttr(), 1);
  // The default comes back as the text written in the dictionary, not as a converted number.
  EXPECT_EQ(dit->Get(), "1.0");
  EXPECT_EQ(dit->Unit(), "s");
  EXPECT_EQ(dit->Comment(), "Integration time");
  // Without a TYPE statement the format decides: "%.3lf" gives double, "%.2f" gives float, and no
  // format at all gives string. DET.SEQi.DIT has "%.7f" but stays double because its TYPE is
  // explicit.
  EXPECT_EQ(dic_.Lookup("DET.SEQ1.DIT")->Type(), zynbPARAM::kDouble);  // from "%.3lf"
  EXPECT_EQ(dic_.Lookup("DET.CHIP1.OUT1.GAIN")->Type(), zynbPARAM::kFloat);
  EXPECT_EQ(dic_.Lookup("DET.NAME")->Type(), zynbPARAM::kString);
  EXPECT_EQ(dic_.LookupFlags("DET.SEQ4.DIT"), zynbDIC::kSetup | zynbDIC::kStatus);
  EXPECT_EQ(dic_.LookupFlags("DET.CHIP1.OUT1.GAIN"), zynbDIC::kStatus);
  EXPECT_EQ(dic_.LookupFlags("DET.NAME"), 0);
  EXPECT_EQ(zynbDIC::kSetup, 2);  // the value that the setup transaction tests
}

TEST_F(Dic, ALaterDictionaryAddsKeywordsAndOverridesDefinitions) {
  ASSERT_EQ(dic_.Load("base"), 0) << dic_.ErrMsg();
  dir_.Write("dics/site.did",
             "DICTIONARY \"Site\"\n"
             "KEYWORD DET.SEQi.DIT\nFORMAT %.2f\nCOMMENT \"Site DIT\"\n"
             "KEYWORD DETi.SEQi.DIT\nCOMMENT \"Detector DIT\"\n"
             "KEYWORD DET.SITE\nTYPE integer\nDEFAULT 0x10\n");
  ASSERT_EQ(dic_.Load("site"), 0) << dic_.ErrMsg();
  // DET.SEQ2.DIT fits both placeholder entries of the site file, since the index in DETi may be
  // empty. DETi.SEQi.DIT stands later in the file, so it wins over the redefined DET.SEQi.DIT.
  EXPECT_EQ(dic_.Lookup("DET.SEQ2.DIT")->Comment(), "Detector DIT");  // the latest definition
  EXPECT_EQ(dic_.Lookup("DET1.SEQ2.DIT")->Comment(), "Detector DIT");
  // An exact name beats a placeholder even when the placeholder was loaded later.
  EXPECT_EQ(dic_.Lookup("DET.SEQ1.DIT")->Comment(), "First integration time");  // exact name
  EXPECT_EQ(dic_.Lookup("DET.SITE")->Get(), "0x10");
  EXPECT_NE(dic_.Lookup("DET.NAME"), nullptr);

  // Loading the base again makes its placeholder definition the latest.
  ASSERT_EQ(dic_.Load("base"), 0) << dic_.ErrMsg();
  // The DETi.SEQi.DIT entry from the site file still matches, but it is now the older one. The
  // format also returns from the site's "%.2f" to "%.7f".
  EXPECT_EQ(dic_.Lookup("DET.SEQ2.DIT")->Comment(), "Integration time");
  EXPECT_EQ(dic_.Lookup("DET.SEQ2.DIT")->Format(), "%.7f");
}

TEST_F(Dic, AFailedLoadNamesFileReasonAndLineAndChangesNothing) {
  struct Case {
    std::string text;
    std::string reason;  // after "<path>: "
  };
  const std::vector<Case> cases = {
      {"", "not a dictionary file (no DICTIONARY statement)"},
      {"# only comments\n", "not a dictionary file (no DICTIONARY statement)"},
      {"KEYWORD DET.X\n", "not a dictionary file (the first statement must be DICTIONARY) - line 1"},
      // A file that is no dictionary: its first line stays out of the text,
      // whatever the statement reader finds wrong with it.
      {"# accounts\nroot:x:0:0:root:/root:/bin/bash\n",
       "not a dictionary file (the first statement must be DICTIONARY) - line 2"},
      {"PASSWORD \"s3cret\n", "not a dictionary file (the first statement must be DICTIONARY) - line 1"},
      {"TOKEN s3cret \"x\"\n", "not a dictionary file (the first statement must be DICTIONARY) - line 1"},
      {"DICTIONARY d\nDICTIONARY e\n", "DICTIONARY given twice - line 2"},
      {"DICTIONARY d\nVERSION " + std::string(32, 'v') + "\n",
       "version <" + std::string(32, 'v') + "> longer than 31 characters - line 2"},
      {"DICTIONARY d\nKEYWORD DET.X\nVERSION 1\n", "VERSION must stand before the first KEYWORD - line 3"},
      {"DICTIONARY d\nTYPE double\n", "TYPE outside a KEYWORD block - line 2"},
      {"DICTIONARY d\nKEYWORD DET.X\nKEYWORD DET.X\n", "keyword <DET.X> defined twice - line 3"},
      {"DICTIONARY d\nKEYWORD DET..X\n", "empty component in keyword <DET..X> - line 2"},
      {"DICTIONARY d\nKEYWORD DET.X%d\n", "print format in keyword name <DET.X%d> - line 2"},
      {"DICTIONARY d\nKEYWORD D" + std::string(63, 'X') + "\n",
       "keyword name <D" + std::string(63, 'X') + "> longer than 63 characters - line 2"},
      {"DICTIONARY d\nKEYWORD DET.X\nTYPE real\n", "unknown type <real> - line 3"},
      {"DICTIONARY d\nKEYWORD DET.X\nTYPE string\nTYPE string\n", "TYPE given twice for <DET.X> - line 4"},
      {"DICTIONARY d\nKEYWORD DET.X\nSIZE 3\n", "unknown statement <SIZE> - line 3"},
      {"DICTIONARY d\nKEYWORD DET.X\nFLAGS setup|status\n", "unknown flag <setup|status> - line 3"},
      {"DICTIONARY d\nKEYWORD DET.X\nHEADER yes\n", "invalid header attribute <yes> - line 3"},
      {"DICTIONARY d\nKEYWORD DET.X\nFORMAT %.3f\nTYPE integer\n", "format <%.3f> does not suit type integer - line 3"},
      {"DICTIONARY d\nKEYWORD DET.X\nFORMAT %s%n\n", "format <%s%n> does not suit type string - line 3"},
      {"DICTIONARY d\nKEYWORD DET.X\nFORMAT %u\n", "format <%u> of <DET.X> implies no type - line 3"},
      {"DICTIONARY d\nKEYWORD DET.X\nFORMAT %0123456789012345d\n",
       "format <%0123456789012345d> longer than 15 characters - line 3"},
      {"DICTIONARY d\nKEYWORD DET.X\nTYPE integer\nDEFAULT 1.5\n", "default <1.5> does not suit type integer - line 4"},
      {"DICTIONARY d\nKEYWORD DET.X\nTYPE logical\nDEFAULT yes\n", "default <yes> does not suit type logical - line 4"},
      {"DICTIONARY d\nKEYWORD DET.X\nTYPE double\nDEFAULT x\n", "default <x> does not suit type double - line 4"},
      {"DICTIONARY d\nKEYWORD DET.X\nUNIT millisec\n", "unit <millisec> longer than 7 characters - line 3"},
      {"DICTIONARY d\nKEYWORD DET.X\nCOMMENT \"" + std::string(44, 'c') + "\"\n",
       "comment of <DET.X> longer than 43 characters - line 3"},
      {"DICTIONARY d\nKEYWORD DET.X\nCOMMENT \"open\n", "unterminated quote in value of <COMMENT> - line 3"},
  };
  std::string buffer;
  dic_.AttachBuffer(&buffer);
  // A good dictionary is loaded first so that each failure has a state to leave untouched; the
  // checks at the end of the loop compare against it.
  ASSERT_EQ(dic_.Load("base"), 0) << dic_.ErrMsg();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case overwrites the same file. DET.LATE is appended so that a parser which went on
    // after an error, or kept part of a failed file, would be caught by the lookup below.
    const std::string path = dir_.Write("dics/bad.did", c.text + "KEYWORD DET.LATE\n");
    // The trailing KEYWORD must not rescue files that fail before it; for the
    // two files without DICTIONARY it is the first statement.
    if (c.reason.rfind("not a dictionary file (no", 0) == 0) dir_.Write("dics/bad.did", c.text);
    EXPECT_EQ(dic_.Load("bad"), -1);
    EXPECT_EQ(std::string(dic_.ErrMsg()), path + ": " + c.reason);
    EXPECT_EQ(std::string(dic_.ErrAsGiven()), "bad: " + c.reason);
    EXPECT_EQ(buffer, kBase);
    EXPECT_EQ(dic_.Dictionaries().size(), 1U);
    EXPECT_EQ(dic_.Lookup("DET.LATE"), nullptr);
    EXPECT_EQ(dic_.Lookup("DET.SEQ2.DIT")->Format(), "%.7f");
  }
}

// The texts of a load that fails stay within an error text, their quoted
// names cut rather than the words around them; by the name given the text
// holds no directory, also where the file could not be read.
TEST_F(Dic, FailureTextsFitAnErrorTextAndNameTheFileAsGiven) {
  // Each component stays below the 255 bytes a file name may have, but together they make a
  // directory list too long to quote in full.
  const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e');
  dic_.SearchPath({dir_.Path("dics"), dir_.Path(deep)});
  const std::string given = std::string(200, 'g');
  ASSERT_EQ(dic_.Load(given), -1);
  const std::string all = dic_.ErrMsg();
  EXPECT_LE(all.size(), kZynbErrBuffer) << all;
  // The name keeps its end, the list of directories its start.
  EXPECT_EQ(all.rfind("dictionary ..." + std::string(40, 'g'), 0), 0u) << all;
  EXPECT_NE(all.find(std::string(40, 'g') + " not found in " + dir_.Path("dics") + ", "), std::string::npos) << all;
  // Without directories the text is 11 + 200 + 10 = 221 characters, so the name is expected uncut
  // here.
  EXPECT_STREQ(dic_.ErrAsGiven(), ("dictionary " + given + " not found").c_str());

  // A FIFO has a findable name but no content. Opening one for reading normally blocks until a
  // writer appears, so a load that opened it that way would hang this test.
  ASSERT_EQ(::mkfifo(dir_.Path("dics/pipe.did").c_str(), 0600), 0);
  ASSERT_EQ(dic_.Load("pipe"), -1);
  EXPECT_EQ(std::string(dic_.ErrMsg()), dir_.Path("dics") + "/pipe.did: not a regular file");
  EXPECT_STREQ(dic_.ErrAsGiven(), "pipe: not a regular file");
}

TEST_F(Dic, InfoDescribesTheEntryInLinesOfTheGivenWidth) {
  ASSERT_EQ(dic_.Load("base"), 0) << dic_.ErrMsg();
  EXPECT_EQ(dic_.Info("DET.UNKNOWN", 70), nullptr);

  // Width 0 asks for a single line with the fields joined by "; ". The keyword shown is that of
  // the entry found, DET.SEQi.DIT, not the key asked for, and the two DESCRIPTION statements are
  // joined by a space.
  auto line = dic_.Info("DET.SEQ5.DIT", 0);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(*line,
            "Keyword: DET.SEQi.DIT; Type: double; Format: %.7f; Unit: s; Default: 1.0; Header: yes; "
            "Use: setup, status; Comment: Integration time; Description: Detector integration time of "
            "sequencer i; the sequencer programs read it when they are loaded.");

  // Continuation lines are indented by 13, the length of "Description: ". The second line ends at
  // 53 characters because " loaded." would bring it to 61, one over the width.
  auto text = dic_.Info("DET.SEQ5.DIT", 60);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text,
            "Keyword: DET.SEQi.DIT\n"
            "Type: double\n"
            "Format: %.7f\n"
            "Unit: s\n"
            "Default: 1.0\n"
            "Header: yes\n"
            "Use: setup, status\n"
            "Comment: Integration time\n"
            "Description: Detector integration time of sequencer i; the\n"
            "             sequencer programs read it when they are\n"
            "             loaded.");

  auto bare = dic_.Info("DET.NAME", 70);
  ASSERT_NE(bare, nullptr);
  // Fields that were not given are left out, but the type and the header attribute are printed
  // with their defaults.
  EXPECT_EQ(*bare, "Keyword: DET.NAME\nType: string\nHeader: no");
}

// Whatever the width, no line is longer and no character is lost.
TEST_F(Dic, InfoKeepsEveryWordAtAnyWidth) {
  ASSERT_EQ(dic_.Load("base"), 0) << dic_.ErrMsg();
  // Drops whatever differs between the layouts: spaces, line breaks and the ";" that joins fields
  // at width 0. Semicolons inside the description vanish from both sides alike, so the comparison
  // still holds.
  const auto strip = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c != ' ' && c != '\n' && c != ';') out += c;
    }
    return out;
  };
  const std::string all = strip(*dic_.Info("DET.SEQ5.DIT", 0));
  // Widths below 13 cannot even hold the "Description: " label, so words have to be split there
  // and the indent has to give way.
  for (int width = 1; width <= 90; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    const auto text = dic_.Info("DET.SEQ5.DIT", width);
    ASSERT_NE(text, nullptr);
    size_t begin = 0;
    // Using <= makes a trailing line break count as one more, empty line: begin then equals the
    // size, end equals begin, and the empty-line check fails.
    while (begin <= text->size()) {
      size_t end = text->find('\n', begin);
      if (end == std::string::npos) end = text->size();
      EXPECT_LE(end - begin, static_cast<size_t>(width));
      EXPECT_NE(end, begin) << "empty line";
      begin = end + 1;
    }
    EXPECT_EQ(strip(*text), all);
  }
}

// The server's own dictionary, found next to the test program as the server
// finds it next to itself (the build copies config/ into <build>/config).
TEST(ServerDictionary, LoadsFromTheDefaultSearchPath) {
  // With a root set, a zyn.did from an installed tree could be found in place of the one copied by
  // the build.
  DicScopedEnv introot("INTROOT", nullptr);
  DicScopedEnv kworoot("KWOROOT", nullptr);
  zynbDIC dic;
  ASSERT_EQ(dic.SearchPath().size(), 1U);
  EXPECT_NE(dic.SearchPath()[0].find("/../config"), std::string::npos);
  std::string buffer;
  dic.AttachBuffer(&buffer);
  ASSERT_EQ(dic.Load("zyn.did"), 0) << dic.ErrMsg();
  EXPECT_NE(buffer.find("(DETi DIDi)"), std::string::npos);
  ASSERT_EQ(dic.Dictionaries().size(), 1U);
  // The list keeps the name as it was passed to Load, here with the extension, whereas loading
  // "base" is recorded as "base".
  EXPECT_EQ(dic.Dictionaries()[0].name, "zyn.did");
  // Only the presence of a version is checked, so the shipped dictionary can raise it without
  // touching this test.
  EXPECT_FALSE(dic.Dictionaries()[0].id.empty());

  struct Case {
    const char* key;
    int type;
    const char* format;
    int header;
    int flags;
  };
  const int both = zynbDIC::kSetup | zynbDIC::kStatus;
  // Formats are compared as text, so "%.7f" and "%.7lf" are different here although both entries
  // are double. Strings are expected to have an empty format.
  const std::vector<Case> cases = {
      {"DET.SEQ1.DIT", zynbPARAM::kDouble, "%.7f", 1, both},
      {"DET.CHOP.TIM", zynbPARAM::kDouble, "%.7lf", 1, both},
      {"DET.CHOP.ST", zynbPARAM::kLogical, "%c", 1, both},
      {"DET.BINX", zynbPARAM::kInteger, "%d", 1, both},
      {"DET.NDSAMPLES", zynbPARAM::kInteger, "%d", 1, both},
      {"DET.DID2", zynbPARAM::kString, "", 1, zynbDIC::kStatus},
      {"DET.CON.POLLINT", zynbPARAM::kInteger, "%d", 0, both},
      {"DET.FRAM.FORMAT", zynbPARAM::kString, "", 0, both},
      {"DET.EXP.DRVLIB2", zynbPARAM::kString, "", 0, both},
      {"DET.SUBFRM3.NX", zynbPARAM::kInteger, "%d", 0, both},
      {"DET.STATE", zynbPARAM::kString, "", 0, zynbDIC::kStatus},
      {"DATE-OBS", zynbPARAM::kString, "", 1, zynbDIC::kSetup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const zynbPARAM* entry = dic.Lookup(c.key);
    // Ends the whole test at the first missing keyword, because the checks below dereference the
    // entry; a wrong attribute only marks a failure and the loop goes on.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Type(), c.type);
    EXPECT_EQ(entry->Format(), c.format);
    EXPECT_EQ(entry->HeaderAttr(), c.header);
    EXPECT_EQ(dic.LookupFlags(c.key), c.flags);
  }
}

}  // namespace
