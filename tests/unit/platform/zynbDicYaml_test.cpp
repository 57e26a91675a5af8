// The YAML form of a dictionary file, through zynbDIC::Load: the same
// entries as the keyword form give the same definitions (placeholders,
// types, flags, joined descriptions); a file is chosen by its ".yaml" or
// ".yml" name; malformed YAML and rule violations are refused with the
// file, the reason and the YAML line, and change nothing loaded before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zynb/zynbDIC.h"
#include "zynbTempDir.h"

namespace {

// Each entry covers a different rule: a placeholder name beside a numbered one (DET.SEQi.DIT,
// DET.SEQ1.DIT), FLAGS as a list and as a single word, entries without TYPE, and a UNIT key with
// no value. The tests also load this text as the good dictionary and, under a keyword-form name,
// as a wrong one. Keep DET.X and DET.C out of it, since later lookups rely on their absence.
constexpr const char* kYaml =
    "# test dictionary, YAML form\n"
    "DICTIONARY: Test\n"
    "VERSION: \"2.1\"\n"
    "MARKER: \"(DETi DIDi)\"\n"
    "KEYWORDS:\n"
    "  - KEYWORD: DET.SEQi.DIT\n"
    "    TYPE: double\n"
    "    FORMAT: \"%.7f\"\n"
    "    HEADER: 1\n"
    "    FLAGS: [setup, status]\n"
    "    DEFAULT: 1.0\n"
    "    UNIT: s\n"
    "    COMMENT: Integration time\n"
    "    DESCRIPTION:\n"
    "      - Detector integration time of sequencer i;\n"
    "      - the programs read it when they are loaded.\n"
    "  - FORMAT: \"%.3lf\"\n"  // KEYWORD need not come first
    "    KEYWORD: DET.SEQ1.DIT\n"
    "  - KEYWORD: DET.CHIPi.OUTi.GAIN\n"
    "    FORMAT: \"%.2f\"\n"
    "    FLAGS: status\n"
    "  - KEYWORD: DET.NAME\n"
    "    UNIT:\n";

// Every test gets its own folder, buffer and dictionary. Members are destroyed in reverse order,
// so dic_, declared last, goes before the buffer whose address it was given.
class DicYaml : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests write to "dics/<name>" but load by the bare name, which is found through this path.
    dic_.SearchPath({dir_.Path("dics")});
    dic_.AttachBuffer(&buffer_);
  }

  zynbTempDir dir_;
  std::string buffer_;
  zynbDIC dic_;
};

TEST_F(DicYaml, GivesTheDefinitionsOfTheKeywordForm) {
  dir_.Write("dics/test.did.yaml", kYaml);
  ASSERT_EQ(dic_.Load("test.did.yaml"), 0) << dic_.ErrMsg();
  EXPECT_EQ(buffer_, kYaml);  // the marker search reads the text as written
  ASSERT_EQ(dic_.Dictionaries().size(), 1U);
  // The id comes from VERSION, not from the DICTIONARY name "Test".
  EXPECT_EQ(dic_.Dictionaries()[0].id, "2.1");

  // No entry is named DET.SEQ3.DIT; the 3 stands in for the i of DET.SEQi.DIT.
  const zynbPARAM* dit = dic_.Lookup("DET.SEQ3.DIT");
  ASSERT_NE(dit, nullptr);
  EXPECT_EQ(dit->Type(), zynbPARAM::kDouble);
  EXPECT_EQ(dit->Format(), "%.7f");
  EXPECT_EQ(dit->HeaderAttr(), 1);
  // The default keeps its written text: "1.0", not the "1.0000000" that the format %.7f would
  // print.
  EXPECT_EQ(dit->Get(), "1.0");
  EXPECT_EQ(dit->Unit(), "s");
  EXPECT_EQ(dit->Comment(), "Integration time");
  EXPECT_EQ(dic_.LookupFlags("DET.SEQ3.DIT"), zynbDIC::kSetup | zynbDIC::kStatus);
  EXPECT_EQ(dic_.LookupFlags("DET.CHIP2.OUT1.GAIN"), zynbDIC::kStatus);
  // These three entries give no TYPE. The expected types follow the format: %.3lf goes with
  // double, %.2f with float, and no format at all with string.
  EXPECT_EQ(dic_.Lookup("DET.SEQ1.DIT")->Type(), zynbPARAM::kDouble);
  EXPECT_EQ(dic_.Lookup("DET.CHIP2.OUT1.GAIN")->Type(), zynbPARAM::kFloat);
  EXPECT_EQ(dic_.Lookup("DET.NAME")->Type(), zynbPARAM::kString);
  EXPECT_EQ(dic_.Lookup("DET.NAME")->Unit(), "");

  // DESCRIPTION is a list of two items; the text searched for spans the end of the first and the
  // start of the second, so it is found only if they are joined by one space.
  const std::unique_ptr<std::string> info = dic_.Info("DET.SEQ3.DIT", 0);
  ASSERT_NE(info, nullptr);
  EXPECT_NE(info->find("Detector integration time of sequencer i; the programs read it"), std::string::npos)
      << *info;
}

TEST_F(DicYaml, TheFileNameChoosesTheForm) {
  // Keyword-form text under a YAML name is read as YAML (one scalar, not a
  // mapping), and YAML under a keyword-form name fails the keyword parser.
  const std::string asYaml = dir_.Write("dics/a.yml", "DICTIONARY \"Plain\"\nKEYWORD DET.X\n");
  EXPECT_EQ(dic_.Load("a.yml"), -1);
  EXPECT_EQ(std::string(dic_.ErrMsg()),
            asYaml + ": not a dictionary file (a mapping with DICTIONARY expected) - line 1");
  dir_.Write("dics/b.did", kYaml);
  EXPECT_EQ(dic_.Load("b"), -1);
  // The smallest dictionary used here, with neither VERSION nor TYPE; loading it after two
  // refusals also shows that the same object can still load.
  dir_.Write("dics/c.yml", "DICTIONARY: C\nKEYWORDS:\n  - KEYWORD: DET.C\n");
  ASSERT_EQ(dic_.Load("c.yml"), 0) << dic_.ErrMsg();
  EXPECT_NE(dic_.Lookup("DET.C"), nullptr);
}

TEST_F(DicYaml, AFailedLoadNamesFileReasonAndLineAndChangesNothing) {
  struct Case {
    std::string text;
    std::string reason;  // after "<path>: "
  };
  const std::vector<Case> cases = {
      {"", "not a dictionary file (no DICTIONARY statement)"},
      {"# only a comment\n", "not a dictionary file (no DICTIONARY statement)"},
      {"- DICTIONARY: d\n", "not a dictionary file (a mapping with DICTIONARY expected) - line 1"},
      {"KEYWORDS:\n  - KEYWORD: DET.X\n",
       "not a dictionary file (the first statement must be DICTIONARY) - line 2"},
      {"DICTIONARY: d\nSIZE: 3\n", "unknown statement <SIZE> - line 2"},
      {"DICTIONARY: [a, b]\n", "DICTIONARY must be a single value - line 1"},
      {"DICTIONARY: d\nKEYWORDS: DET.X\n", "KEYWORDS must be a list - line 2"},
      {"DICTIONARY: d\nKEYWORDS:\n  - DET.X\n", "KEYWORDS entries must be mappings - line 3"},
      {"DICTIONARY: d\nKEYWORDS:\n  - TYPE: double\n", "KEYWORDS entry without KEYWORD - line 3"},
      {"DICTIONARY: d\nKEYWORDS:\n  - KEYWORD: DET.X\n    TYPE: real\n", "unknown type <real> - line 4"},
      {"DICTIONARY: d\nKEYWORDS:\n  - KEYWORD: DET.X\n    SIZE: 3\n", "unknown statement <SIZE> - line 4"},
      {"DICTIONARY: d\nKEYWORDS:\n  - KEYWORD: DET.X\n    UNIT: {a: 1}\n", "UNIT must be a single value - line 4"},
      {"DICTIONARY: d\nKEYWORDS:\n  - KEYWORD: DET.X\n    FLAGS: [setup, [status]]\n",
       "FLAGS items must be single values - line 4"},
      {"DICTIONARY: d\nKEYWORDS:\n  - KEYWORD: DET.X\n    FLAGS: [setup, often]\n", "unknown flag <often> - line 4"},
      {"DICTIONARY: d\nKEYWORDS:\n  - KEYWORD: DET.X\n    TYPE: integer\n    DEFAULT: 1.5\n",
       "default <1.5> does not suit type integer - line 5"},
      {"DICTIONARY: d\nKEYWORDS:\n  - KEYWORD: DET.X\n  - KEYWORD: DET.X\n", "keyword <DET.X> defined twice - line 4"},
      {"DICTIONARY: d\nKEYWORDS:\n  - KEYWORD: DET.X%d\n", "print format in keyword name <DET.X%d> - line 3"},
      {"DICTIONARY: d\nKEYWORDS:\n  - KEYWORD: DET.X\n    COMMENT: \"a\" b\n", "end of map not found - line 4"},
      {"DICTIONARY: d\nKEYWORDS: [\n", "end of sequence flow not found - line 3"},
  };
  dir_.Write("dics/good.yaml", kYaml);
  ASSERT_EQ(dic_.Load("good.yaml"), 0) << dic_.ErrMsg();
  // The dictionary is not reset between cases, so anything a refused file left behind would show
  // up in the checks below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir_.Write("dics/bad.yaml", c.text);
    EXPECT_EQ(dic_.Load("bad.yaml"), -1);
    EXPECT_EQ(std::string(dic_.ErrMsg()), path + ": " + c.reason);
    EXPECT_EQ(buffer_, kYaml);
    EXPECT_EQ(dic_.Dictionaries().size(), 1U);
    // Several refused texts hold a well-formed DET.X entry before the error, such as the first of
    // the two duplicates; finding it here would mean that part of a refused file was kept.
    EXPECT_EQ(dic_.Lookup("DET.X"), nullptr);
  }
}

}  // namespace
