// Run-time parameters: definitions (type rules, dictionary attributes,
// sources, status keywords that go to SETUP), withdrawal by source, module
// groups, applying a list with the program reloads and their rollback, the
// look-up service, and the "define" and "dump" commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using srvact::ActFixture;
using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

constexpr uint32_t kBit29 = 1U << 29;
constexpr uint32_t kBit30 = 1U << 30;
constexpr uint32_t kBit31 = 1U << 31;

const char* const kParamServerTestDic =
    "DICTIONARY \"parameter tests\"\n"
    "KEYWORD    DET.TEST.GAIN\n"
    "TYPE       double\n"
    "FORMAT     %.3lf\n"
    "HEADER     1\n"
    "UNIT       e/ADU\n"
    "COMMENT    \"Conversion gain\"\n"
    "KEYWORD    DET.TEST.LABEL\n"
    "TYPE       string\n"
    "HEADER     2\n"
    "COMMENT    \"Test label\"\n"
    "KEYWORD    DET.TEST.KNOWN\n"
    "FLAGS      setup status\n"
    "DEFAULT    17\n"
    "TYPE       integer\n";

// A started server on an empty system with the test dictionary; commands
// run as core-shell lines.
class ParamServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    const std::string dic = (dir.Path() / "test.did").string();
    std::ofstream(dic) << kParamServerTestDic;
    ASSERT_TRUE(StartServer(srv, {"-ld", dic}));
  }
  zynbPARAM* Param(const std::string& name) { return srv.ParamList()->Get(name); }

  zyndcs_test::ServerEnv env;
  TempDir dir;
  RecordingServer srv;
};

// ---- ParamDefine: type, format, value and dictionary attributes ----

struct DefineCase {
  const char* name;  // as given, with a format behind "%" where there is one
  const char* value;
  const char* key;   // the entry's name
  int type;
  const char* format;
  const char* stored;
};

const DefineCase kDefineCases[] = {
    {"P.INT%d", "7", "P.INT", zynbPARAM::kInteger, "%d", "7"},
    {"P.HEX%08x", "ff", "P.HEX", zynbPARAM::kInteger, "%08x", "ff"},
    {"P.FLT%.3f", "1.5", "P.FLT", zynbPARAM::kFloat, "%.3f", "1.5"},
    {"P.GEN%G", "1.5", "P.GEN", zynbPARAM::kFloat, "%G", "1.5"},
    {"P.DBL%.7lf", "2.5", "P.DBL", zynbPARAM::kDouble, "%.7lf", "2.5"},
    {"P.DBE%lE", "2.5", "P.DBE", zynbPARAM::kDouble, "%lE", "2.5"},
    {"P.LOG%c", "T", "P.LOG", zynbPARAM::kLogical, "%c", "T"},
    {"P.STR%s", "42", "P.STR", zynbPARAM::kString, "%s", "42"},
    // Without a type-giving format the value decides: numbers are numbers.
    {"P.NUM", "5", "P.NUM", zynbPARAM::kInteger, "", "5"},
    {"P.REAL", "-2.5e3", "P.REAL", zynbPARAM::kDouble, "", "-2.5e3"},
    {"P.TEXT", "a b", "P.TEXT", zynbPARAM::kString, "", "a b"},
    {"P.NOTYPE%5", "5", "P.NOTYPE", zynbPARAM::kInteger, "%5", "5"},
    // One pair of quotes, double or single, goes.
    {"P.DQ", "\"quoted text\"", "P.DQ", zynbPARAM::kString, "", "quoted text"},
    {"P.SQ", "'x'", "P.SQ", zynbPARAM::kString, "", "x"},
    {"P.EMPTY", "\"\"", "P.EMPTY", zynbPARAM::kString, "", ""},
    // The dictionary's format wins over the given one and sets the type;
    // its comment, unit and header attribute come along.
    {"DET.TEST.GAIN", "2", "DET.TEST.GAIN", zynbPARAM::kDouble, "%.3lf", "2"},
    {"DET.TEST.GAIN%d", "2", "DET.TEST.GAIN", zynbPARAM::kInteger, "%.3lf", "2"},
};

TEST_F(ParamServer, DefineDerivesTypeAndFormat) {
  for (const DefineCase& c : kDefineCases) {
    SCOPED_TRACE(c.name);
    srv.ParamList()->Remove(c.key);
    int err = -1;
    zynbPARAM* entry = srv.ParamDefine(c.name, c.value, 31, &err);
    ASSERT_NE(entry, nullptr) << srv.ErrMsg();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(entry, Param(c.key));
    EXPECT_EQ(entry->Type(), c.type);
    EXPECT_EQ(entry->Format(), c.format);
    EXPECT_EQ(entry->Get(), c.stored);
    EXPECT_EQ(entry->SeqMask(), kBit31);
  }
  const zynbPARAM* gain = Param("DET.TEST.GAIN");
  EXPECT_EQ(gain->Comment(), "Conversion gain");
  EXPECT_EQ(gain->Unit(), "e/ADU");
  EXPECT_EQ(gain->HeaderAttr(), 1);
  EXPECT_EQ(Param("P.NUM")->HeaderAttr(), 0);
}

TEST_F(ParamServer, RedefiningChangesTypeOnlyWithAFormat) {
  ASSERT_NE(srv.ParamDefine("P.X%d", "1", 31, nullptr), nullptr);
  srv.ParamList()->Get("P.X")->Mark(0);

  // Without a format: type and format stay, the value changes.
  ASSERT_NE(srv.ParamDefine("P.X", "2.75", 30, nullptr), nullptr);
  EXPECT_EQ(Param("P.X")->Type(), zynbPARAM::kInteger);
  EXPECT_EQ(Param("P.X")->Format(), "%d");
  EXPECT_EQ(Param("P.X")->Get(), "2.75");
  EXPECT_EQ(Param("P.X")->SeqMask(), kBit31 | kBit30);

  // A new format sets the type; one without type letters keeps it.
  ASSERT_NE(srv.ParamDefine("P.X%.2lf", "3", 29, nullptr), nullptr);
  EXPECT_EQ(Param("P.X")->Type(), zynbPARAM::kDouble);
  EXPECT_EQ(Param("P.X")->Format(), "%.2lf");
  EXPECT_EQ(Param("P.X")->SeqMask(), kBit31 | kBit30 | kBit29);
  ASSERT_NE(srv.ParamDefine("P.X%5", "4", 31, nullptr), nullptr);
  EXPECT_EQ(Param("P.X")->Type(), zynbPARAM::kDouble);
  EXPECT_EQ(Param("P.X")->Format(), "%5");

  // A source outside 29..31 sets no source bit on an existing entry and
  // counts as 31 on a new one.
  ASSERT_NE(srv.ParamDefine("P.Y", "1", 12, nullptr), nullptr);
  EXPECT_EQ(Param("P.Y")->SeqMask(), kBit31);
  Param("P.Y")->SeqMask(0);
  ASSERT_NE(srv.ParamDefine("P.Y", "2", 12, nullptr), nullptr);
  EXPECT_EQ(Param("P.Y")->SeqMask(), 0u);
}

TEST_F(ParamServer, DefineRefusesWhatDoesNotFit) {
  struct Case {
    std::string name;
    std::string value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {std::string(64, 'N'), "1", "parameter name is too long"},
      {"P.A%" + std::string(15, 'd'), "1", "parameter format is too long - %ddddddddddddddd"},
      {"%d", "1", "missing parameter name"},
      {"P.A", std::string(512, 'v'), "parameter value is too long (512 characters)"},
  };
  const size_t before = srv.ParamList()->Size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int err = 0;
    EXPECT_EQ(srv.ParamDefine(c.name.c_str(), c.value.c_str(), 31, &err), nullptr);
    EXPECT_EQ(err, 1);
    EXPECT_STREQ(srv.ErrMsg(), c.text);
  }
  EXPECT_EQ(srv.ParamList()->Size(), before);
  // The longest name and value that fit.
  EXPECT_NE(srv.ParamDefine(std::string(63, 'N').c_str(), std::string(511, 'v').c_str(), 31, nullptr), nullptr);
}

// ---- ParamUndefine ----

TEST_F(ParamServer, UndefineWithdrawsOneSource) {
  struct Case {
    const char* label;
    uint32_t seqMask;
    uint32_t acqMask;
    const char* name;  // as handed to ParamUndefine
    int source;
    bool kept;
    uint32_t maskAfter;
  };
  const Case cases[] = {
      {"only define", kBit31, 0, "P.U", 31, false, 0},
      {"format behind the name", kBit31, 0, "P.U%d", 31, false, 0},
      {"define and detector setup", kBit31 | kBit30, 0, "P.U", 31, true, kBit30},
      {"detector setup withdrawn", kBit31 | kBit30, 0, "P.U", 30, true, kBit31},
      {"read mode only", kBit29, 0, "P.U", 29, false, 0},
      {"a program still reads it", kBit31 | 0x1, 0, "P.U", 31, true, 0x1},
      {"a process still reads it", kBit31, 0x4, "P.U", 31, true, 0},
      {"no source", kBit31, 0, "P.U", 28, true, kBit31},
      {"source bit not set", kBit30, 0, "P.U", 31, true, kBit30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    srv.ParamList()->Remove("P.U");
    zynbPARAM* entry = srv.ParamList()->Add("P.U", "1");
    ASSERT_NE(entry, nullptr);
    entry->SeqMask(c.seqMask);
    entry->AcqMask(c.acqMask);
    srv.ParamUndefine(c.name, c.source);
    ASSERT_EQ(Param("P.U") != nullptr, c.kept);
    if (c.kept) {
      EXPECT_EQ(Param("P.U")->SeqMask(), c.maskAfter);
    }
  }
  // A name too long for the list is ignored, not cut.
  ASSERT_NE(srv.ParamList()->Add(std::string(63, 'L'), "1"), nullptr);
  srv.ParamUndefine((std::string(63, 'L') + "X").c_str(), 31);
  EXPECT_NE(Param(std::string(63, 'L')), nullptr);
}

// ---- status keywords, look-up ----

TEST_F(ParamServer, LookupAnswersStatusKeywordsFirst) {
  ASSERT_NE(srv.ParamDefine("P.S", "a b", 31, nullptr), nullptr);
  ASSERT_NE(srv.ParamDefine("DET.P.N", "5", 31, nullptr), nullptr);
  struct Case {
    const char* name;
    int withParams;
    int result;
    const char* out;
  };
  const Case cases[] = {
      // Only the run-time list knows them: answered only with parameters.
      {"P.S", 1, 1, "\"a b\""},
      {"DET.P.N", 1, 1, "5"},
      {"P.S", 0, 0, ""},
      {"DET1.P.N", 1, 1, "5"},  // the detector index goes
      // Known to the dictionary only: its default, result 2.
      {"DET.TEST.KNOWN", 0, 2, "17"},
      {"DET.TEST.KNOWN", 1, 2, "17"},
      {"NO.SUCH.KEY", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.withParams));
    std::string out;
    EXPECT_EQ(srv.ParamLookup(c.name, out, c.withParams), c.result);
    EXPECT_EQ(out, c.out);
  }
  // A look-up that finds nothing leaves the error text alone.
  srv.SetErr("earlier failure");
  std::string out;
  EXPECT_EQ(srv.ParamLookup("NO.SUCH.KEY", out, 0), 0);
  EXPECT_STREQ(srv.ErrMsg(), "earlier failure");
  EXPECT_EQ(srv.ParamLookup(std::string(64, 'K').c_str(), out, 1), 0);
}

// A dictionary keyword that is no run-time parameter yet becomes one.
TEST_F(ParamServer, DictionaryKeywordsBecomeParameters) {
  ASSERT_NE(srv.ParamDefine("DET.TEST.KNOWN", "3", 31, nullptr), nullptr);
  std::string out;
  EXPECT_EQ(srv.ParamLookup("DET.TEST.KNOWN", out, 1), 1);
  EXPECT_EQ(out, "3");
}

// ---- the "define" command ----

TEST_F(ParamServer, DefineCommandTexts) {
  struct Case {
    std::string line;
    int result;
    const char* reply;
    const char* value;  // the entry's value afterwards; null: no entry
    const char* unit;
  };
  const Case cases[] = {
      {"define X 5 ms", 0, "OK", "5", "ms"},
      {"define X 6", 0, "OK", "6", "ms"},  // the unit stays when none is given
      {"define  X   7    s", 0, "OK", "7", "s"},
      {"define X\t8\tmin", 0, "OK", "8", "min"},
      {"define X 9 -", 0, "OK", "9", "min"},
      {"define X \"a b\"", 0, "OK", "a b", "min"},
      {"define X \"a  b\"   sec", 0, "OK", "a  b", "sec"},
      {"define X \"\"", 0, "OK", "", "sec"},
      {"define X 1 verylongunit", 0, "OK", "1", "verylon"},
      {"define X \"a b", -1, "invalid parameter value - missing double quote", "1", "verylon"},
      {"define X \"" + std::string(256, 'v') + "\"", -1, "invalid parameter value", "1", "verylon"},
      {"define X " + std::string(256, 'v'), -1, "invalid parameter value", "1", "verylon"},
      {"define", -1, "missing parameter", "1", "verylon"},
      {"define " + std::string(64, 'N') + " 1", -1, "parameter name is too long", "1", "verylon"},
      {"define X", 0, "OK", nullptr, nullptr},
      // Withdrawn already: nothing to do.
      {"define X   ", 0, "OK", nullptr, nullptr},
      {"define X\x01Y 1", -1, "invalid character in parameter name <X\\x01Y>", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    const auto run = RunLine(srv, c.line);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.reply, c.reply);
    const zynbPARAM* entry = Param("X");
    ASSERT_EQ(entry != nullptr, c.value != nullptr);
    if (entry == nullptr) continue;
    EXPECT_EQ(entry->Get(), c.value);
    EXPECT_EQ(entry->Unit(), c.unit);
  }
}

TEST_F(ParamServer, DefinedNumberIsANumberAndQuotedTextKeepsItsBlank) {
  ASSERT_EQ(RunLine(srv, "define X 5 ms").reply, "OK");
  std::string out;
  EXPECT_EQ(srv.ParamLookup("X", out, 1), 1);
  EXPECT_EQ(out, "5");
  EXPECT_EQ(srv.ParamLookup("X", out, 0), 0);

  ASSERT_EQ(RunLine(srv, "define Y \"a b\"").reply, "OK");
  EXPECT_EQ(srv.ParamLookup("Y", out, 1), 1);
  EXPECT_EQ(out, "\"a b\"");
}

// ---- the "dump" command ----

class DumpServer : public ParamServer {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    const std::string dic = (dir.Path() / "test.did").string();
    std::ofstream(dic) << kParamServerTestDic;
    const std::string cfg = (dir.Path() / "empty.cfg").string();
    std::ofstream(cfg) << "# no devices, no modules\n";
    std::ofstream(dir.Path() / "jnrkdd.uus") << "tester secret\n";
    ASSERT_TRUE(StartServer(srv, {"-cfg", cfg, "-ld", dic}));
    std::filesystem::create_directory(dir.Path() / "data");
    srv.Exposure().dataDir = (dir.Path() / "data").string();
  }
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The names in a directory.
  static std::vector<std::string> Names(const std::filesystem::path& path) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(path)) names.push_back(item.path().filename());
    return names;
  }
};

TEST_F(DumpServer, DumpNeedsLogin) {
  const auto refused = zyndcs_test::RunClientLine(srv, "dump x.hdr");
  EXPECT_EQ(refused.result, -1);
  EXPECT_EQ(refused.reply, "permission denied - dump requires login");
  EXPECT_TRUE(Names(dir.Path() / "data").empty());
}

TEST_F(DumpServer, DumpWritesParametersWithHeaderAttribute) {
  ASSERT_EQ(RunLine(srv, "login tester secret").reply, "OK");
  ASSERT_EQ(RunLine(srv, "define DET.TEST.GAIN 2.5").reply, "OK");
  ASSERT_EQ(RunLine(srv, "define DET.TEST.LABEL \"it's here\"").reply, "OK");
  ASSERT_EQ(RunLine(srv, "define P.HIDDEN 1").reply, "OK");
  // A number parameter whose value reads as no number is written as text.
  // Define refuses such a value, so it is put in behind the server's back.
  ASSERT_NE(srv.ParamDefine("DET.TEST.ODD%d", "0", 31, nullptr), nullptr);
  srv.ParamList()->Get("DET.TEST.ODD")->Set(std::string_view("n/a"));
  srv.ParamList()->Get("DET.TEST.ODD")->HeaderAttr(1);

  ASSERT_EQ(RunLine(srv, "dump x.hdr").reply, "OK");
  const std::string text = Read(dir.Path() / "data" / "x.hdr");
  ASSERT_FALSE(text.empty());
  // One 80-character card per line, whole header blocks.
  EXPECT_EQ(text.size() % (36 * 81), 0u);
  for (size_t at = 0; at < text.size(); at += 81) EXPECT_EQ(text[at + 80], '\n') << at;
  EXPECT_NE(text.find("HIERARCH DET TEST GAIN = 2.5 / Conversion gain"), std::string::npos) << text;
  EXPECT_NE(text.find("HIERARCH DET TEST LABEL = 'it''s here' / Test label"), std::string::npos) << text;
  EXPECT_NE(text.find("HIERARCH DET TEST ODD = 'n/a'"), std::string::npos) << text;
  EXPECT_EQ(text.find("HIDDEN"), std::string::npos);
  EXPECT_NE(text.find("END     "), std::string::npos);
  EXPECT_EQ(Names(dir.Path() / "data"), std::vector<std::string>{"x.hdr"});

  // Names beginning with "." or "/" are used as they are.
  const std::string absolute = (dir.Path() / "abs.hdr").string();
  ASSERT_EQ(RunLine(srv, "dump " + absolute).reply, "OK");
  // The same header but for the time it was written and the file's name.
  auto timeless = [](const std::string& dump) {
    std::string kept;
    for (size_t at = 0; at + 81 <= dump.size(); at += 81)
      if (dump.compare(at, 8, "DATE    ") != 0 && dump.compare(at, 8, "ORIGFILE") != 0) kept += dump.substr(at, 81);
    return kept;
  };
  EXPECT_EQ(timeless(Read(absolute)), timeless(text));
}

TEST_F(DumpServer, FailedDumpLeavesNoFileBehind) {
  ASSERT_EQ(RunLine(srv, "login tester secret").reply, "OK");
  const std::string missing = (dir.Path() / "nodir" / "x.hdr").string();
  const auto run = RunLine(srv, "dump " + missing);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.reply, "failed to open file - cannot create " + missing + ": No such file or directory");

  // Without a name: the current exposure's file with ".hdr".
  ASSERT_EQ(RunLine(srv, "dump").reply, "OK");
  EXPECT_EQ(Names(dir.Path() / "data"), std::vector<std::string>{srv.Exposure().fileName + ".hdr"});
  const auto tooLong = RunLine(srv, "dump " + std::string(256, 'f'));
  EXPECT_EQ(tooLong.reply, "filename is too long (256 characters)");
}

// ---- module groups ----

TEST(ParamGroups, CopiesToTheOtherMembersOfAGroup) {
  zyndcs_test::RecordingServer srv;
  zyndcs_syscfg_t& cfg = srv.SysCfg();
  cfg.numSeq = 3;
  cfg.seq[0].group = "A";
  cfg.seq[1].group = "A";
  cfg.seq[2].group = "B";
  cfg.numAdc = 3;
  cfg.adc[0].group = "V";
  cfg.adc[2].group = "V";
  cfg.numPreamp = 2;
  cfg.preamp[0].group = "P";
  cfg.preamp[1].group = "P";

  struct Case {
    std::vector<std::string> given;     // keyword, value, ...
    std::vector<std::string> expected;  // the whole list afterwards
  };
  const std::vector<Case> cases = {
      {{"DET.SEQ1.DIT", "2"}, {"DET.SEQ1.DIT", "2", "DET.SEQ2.DIT", "2"}},
      {{"DET.SEQ2.WIN.NX", "9"}, {"DET.SEQ2.WIN.NX", "9", "DET.SEQ1.WIN.NX", "9"}},
      // A member named in the list keeps its own value.
      {{"DET.SEQ1.DIT", "2", "DET.SEQ2.DIT", "3"}, {"DET.SEQ1.DIT", "2", "DET.SEQ2.DIT", "3"}},
      {{"DET.SEQ3.DIT", "2"}, {"DET.SEQ3.DIT", "2"}},  // alone in its group
      {{"DET.SEQ.DIT", "2"}, {"DET.SEQ.DIT", "2"}},    // no index
      {{"DET.SEQ4.DIT", "2"}, {"DET.SEQ4.DIT", "2"}},  // beyond the sequencers
      {{"DET.SEQ1.MON2", "5"}, {"DET.SEQ1.MON2", "5"}},
      {{"DET.SEQ1.RUNCTRL", "T"}, {"DET.SEQ1.RUNCTRL", "T"}},
      {{"DET.SEQ1.CVTEXT", "T"}, {"DET.SEQ1.CVTEXT", "T"}},
      {{"DET.ADC1.OFFSET", "4"}, {"DET.ADC1.OFFSET", "4", "DET.ADC3.OFFSET", "4"}},
      {{"DET.ADC3.PKTCNT", "4"}, {"DET.ADC3.PKTCNT", "4"}},
      {{"DET.ADC2.OFFSET", "4"}, {"DET.ADC2.OFFSET", "4"}},  // no group
      {{"DET.PREAMP2.MON1", "1"}, {"DET.PREAMP2.MON1", "1", "DET.PREAMP1.MON1", "1"}},
      {{"DET.OTHER1.X", "1"}, {"DET.OTHER1.X", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.front());
    zynbPARAM_LIST list;
    std::string error;
    ASSERT_EQ(list.Load(c.given, error), 0) << error;
    EXPECT_EQ(srv.GroupList_(&list), 0);
    std::vector<std::string> got;
    for (const zynbPARAM& entry : list) {
      got.push_back(entry.Name());
      got.push_back(entry.Get());
    }
    EXPECT_EQ(got, c.expected);
  }

  // One sequencer, one converter: nothing is grouped.
  cfg.numSeq = 1;
  cfg.numAdc = 1;
  zynbPARAM_LIST list;
  ASSERT_NE(list.Add("DET.SEQ1.DIT", "2"), nullptr);
  ASSERT_NE(list.Add("DET.ADC1.OFFSET", "2"), nullptr);
  EXPECT_EQ(srv.GroupList_(&list), 0);
  EXPECT_EQ(list.Size(), 2u);
}

// ---- applying lists: program reloads and their rollback ----

class ParamApply : public ActFixture {
 protected:
  void SetUp() override {
    ifc = Device();
    seq1 = AddSeq(ifc);
    seq2 = AddSeq(ifc);
    // Sequencer 1 reads P.A and the binning, sequencer 2 reads P.B.
    Define("P.A", "1", 0x1 | kBit31);
    Define("P.B", "1", 0x2 | kBit31);
    Define("DET.BINX", "1", 0x1 | kBit31);
    calls.all.clear();
  }
  void Define(const char* name, const char* value, uint32_t mask) {
    zynbPARAM* entry = srv.ParamList()->Add(name, value, zynbPARAM::kInteger);
    ASSERT_NE(entry, nullptr);
    entry->SeqMask(mask);
  }
  std::string Value(const char* name) { return srv.ParamList()->Get(name)->Get(); }
  // Applies keyword/value pairs; the list stays for the marks.
  int Apply(const std::vector<std::string>& items) {
    std::string error;
    list.Clear();
    EXPECT_EQ(list.Load(items, error), 0) << error;
    for (zynbPARAM& entry : list) entry.Mark(0);
    return srv.ApplyParamList_(&list, 0);
  }

  srvact::Ifc* ifc = nullptr;
  srvact::Seq* seq1 = nullptr;
  srvact::Seq* seq2 = nullptr;
  zynbPARAM_LIST list;
};

TEST_F(ParamApply, ChangedParametersReloadTheProgramsThatReadThem) {
  ASSERT_EQ(Apply({"P.A", "2", "P.UNKNOWN", "1"}), 0) << Text();
  EXPECT_EQ(Value("P.A"), "2");
  EXPECT_EQ(calls.Of("seq1"), (std::vector<std::string>{"LoadPrgFile (null)"}));
  EXPECT_TRUE(calls.Of("seq2").empty());
  EXPECT_EQ(list.Get("P.A")->Mark(), 1);
  EXPECT_EQ(list.Get("P.UNKNOWN")->Mark(), 0) << "left to the caller";

  // The same value again: nothing to reload.
  calls.all.clear();
  ASSERT_EQ(Apply({"P.A", "2.0"}), 0) << Text();
  EXPECT_TRUE(calls.all.empty());
  EXPECT_EQ(list.Get("P.A")->Mark(), 1);
}

TEST_F(ParamApply, BinningAlwaysCountsAsChanged) {
  ASSERT_EQ(Apply({"DET.BINX", "1"}), 0) << Text();
  EXPECT_EQ(calls.Of("seq1"), (std::vector<std::string>{"LoadPrgFile (null)"}));
  EXPECT_EQ(srv.ParamList()->Get("DET.BINX")->Mark(), 1);
}

TEST_F(ParamApply, WhoIsReloaded) {
  struct Case {
    const char* label;
    std::vector<std::string> items;
    std::function<void()> before;
    std::vector<std::string> seq1Calls;
    std::vector<std::string> seq2Calls;
  };
  const std::vector<Case> cases = {
      {"pending reload without a change", {"P.A", "1"}, [&] { seq2->ReloadMark(1); }, {}, {"LoadPrgFile (null)"}},
      {"program named by the same setup", {"P.A", "5"}, [&] { seq1->PrgFileMark(1); }, {}, {}},
      {"interface not connected", {"P.A", "6"}, [&] { ifc->connected = 0; }, {}, {}},
      {"running sequencer with automatic stop",
       {"P.A", "7"},
       [&] { seq1->NewStatus(zyndcsSEQ0::kRunning); },
       {"Stop 1 1", "LoadPrgFile (null)"},
       {}},
      {"running sequencer without automatic stop",
       {"P.A", "8"},
       [&] {
         seq1->NewStatus(zyndcsSEQ0::kRunning);
         seq1->AutoStop(0);
       },
       {"LoadPrgFile (null)"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (srvact::Seq* seq : {seq1, seq2}) {
      seq->ReloadMark(0);
      seq->PrgFileMark(0);
      seq->AutoStop(1);
      seq->NewStatus(zyndcsSEQ0::kIdle);
    }
    ifc->connected = 1;
    ASSERT_EQ(srv.ParamList()->Set("P.A", "1"), 0);
    calls.all.clear();
    c.before();
    ASSERT_EQ(Apply(c.items), 0) << Text();
    EXPECT_EQ(calls.Of("seq1"), c.seq1Calls);
    EXPECT_EQ(calls.Of("seq2"), c.seq2Calls);
  }
}

TEST_F(ParamApply, FailedReloadPutsTheOldValuesBack) {
  seq1->fail["LoadPrgFile"] = "program does not compile";
  EXPECT_EQ(Apply({"P.B", "4", "P.A", "2", "P.A", "3"}), -1);
  EXPECT_EQ(Text(), "sequencer module 1 - program does not compile");
  // Every value as before the setup, the reload of sequencer 1 pending.
  EXPECT_EQ(Value("P.A"), "1");
  EXPECT_EQ(Value("P.B"), "1");
  EXPECT_EQ(seq1->ReloadMark(), 1);

  // Sequencer 1's reload was tried with the new and then with the old
  // values; sequencer 2 had not been reached with the new value.
  EXPECT_EQ(calls.Of("seq1"), (std::vector<std::string>{"LoadPrgFile (null)", "LoadPrgFile (null)"}));
  EXPECT_EQ(calls.Of("seq2"), (std::vector<std::string>{}));

  // The next application loads the pending program again.
  seq1->fail.clear();
  calls.all.clear();
  ASSERT_EQ(Apply({"P.B", "1"}), 0) << Text();
  EXPECT_EQ(calls.Of("seq1"), (std::vector<std::string>{"LoadPrgFile (null)"}));
  EXPECT_EQ(seq1->ReloadMark(), 0);
}

TEST_F(ParamApply, FailedStopPutsTheOldValuesBack) {
  seq1->NewStatus(zyndcsSEQ0::kRunning);
  seq1->fail["Stop"] = "sequencer does not stop";
  EXPECT_EQ(Apply({"P.A", "2"}), -1);
  EXPECT_EQ(Text().find("sequencer does not stop") != std::string::npos, true) << Text();
  EXPECT_EQ(Value("P.A"), "1");
  EXPECT_EQ(seq1->ReloadMark(), 1);
}

// "define" reloads the programs that read the parameter.
TEST_F(ParamApply, DefineReloadsTheReadersProgram) {
  EXPECT_EQ(srv.ParamDefine("P.B", "3", "V"), 0) << Text();
  EXPECT_EQ(Value("P.B"), "3");
  EXPECT_EQ(srv.ParamList()->Get("P.B")->Unit(), "V");
  EXPECT_TRUE(calls.Of("seq1").empty());
  EXPECT_EQ(calls.Of("seq2"), (std::vector<std::string>{"LoadPrgFile (null)"}));

  seq2->fail["LoadPrgFile"] = "program does not compile";
  EXPECT_EQ(srv.ParamDefine("P.B", "4", ""), -1);
  EXPECT_EQ(Text(), "sequencer module 2 - program does not compile");
}

// The header leaves out the parameters of a sequencer whose FITS flag is off.
TEST_F(ParamApply, DumpFollowsTheSequencersFitsFlag) {
  for (const char* name : {"DET.SEQ1.DIT", "DET.SEQ2.DIT"}) {
    zynbPARAM* entry = srv.ParamList()->Add(name, "1.5", zynbPARAM::kDouble);
    ASSERT_NE(entry, nullptr);
    entry->HeaderAttr(1);
  }
  seq1->Fits(0);
  TempDir dir;
  ASSERT_TRUE(dir.Valid());
  const std::string file = (dir.Path() / "seq.hdr").string();
  ASSERT_EQ(srv.DumpFits(file.c_str()), 0) << Text();
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("HIERARCH DET SEQ1 DIT"), std::string::npos);
  EXPECT_NE(text.str().find("HIERARCH DET SEQ2 DIT = 1.5"), std::string::npos) << text.str();
}

// ---- names that a device answers go to SETUP ----

TEST_F(ActFixture, StatusKeywordsAreSetNotStored) {
  srvact::Cldc* board = AddCldc(Device());
  ASSERT_EQ(board->Fits(), 1);
  int err = -1;
  EXPECT_EQ(srv.ParamDefine("DET.CLDC1.FITS", "F", 31, &err), nullptr);
  EXPECT_EQ(err, 0) << Text();
  EXPECT_EQ(board->Fits(), 0);
  EXPECT_EQ(srv.ParamList()->Get("DET.CLDC1.FITS"), nullptr);
  EXPECT_EQ(board->IgnoreErr(), 0);

  // A value the board refuses: the failure is reported through err only.
  EXPECT_EQ(srv.ParamDefine("DET.CLDC1.FITS", "maybe", 31, &err), nullptr);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(board->IgnoreErr(), 0);
  EXPECT_EQ(srv.ParamList()->Get("DET.CLDC1.FITS"), nullptr);
  // Through "define": the keyword is set, the command succeeds.
  EXPECT_EQ(srv.ParamDefine("DET.CLDC1.FITS", "T", ""), 0) << Text();
  EXPECT_EQ(board->Fits(), 1);

  // A board keyword that the board does not answer is a parameter.
  ASSERT_NE(srv.ParamDefine("DET.CLDC1.NOSUCH", "1", 31, &err), nullptr);
  EXPECT_EQ(err, 0);

  // The look-up service reads the board.
  std::string out;
  EXPECT_EQ(srv.ParamLookup("DET.CLDC1.FITS", out, 0), 1);
  EXPECT_EQ(out, "T");
  EXPECT_EQ(srv.ParamLookup("DET.CLDC2.FITS", out, 0), 0);
}

}  // namespace
