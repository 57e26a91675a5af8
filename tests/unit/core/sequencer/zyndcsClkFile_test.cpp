// Clock-pattern files on their own: the ".clk" keyword reader (RAM order and
// sizes, clock map, states, dwell and permission vectors, initial pattern,
// every refusal with its line), the ".bclk" token reader (data words,
// pattern ends, names, initial pattern, includes, unknown tokens) and the
// two writers, whose output the readers load back unchanged.
#include "zyn/core/zyndcsClkFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "zynbTempDir.h"
#include "zyn/core/zyndcs_pat_t.h"
#include "zynbVirtualClock.h"

namespace {

// Sets or removes an environment variable for the lifetime of the guard.
class EnvGuard {
 public:
  // The old value must be saved before the variable changes, because the pointer from getenv may
  // become invalid once setenv or unsetenv runs. A null value asks for removal, an empty string
  // for a variable that is set but empty.
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
      // Kept apart from old_ so that the destructor can tell a variable that was empty from one
      // that did not exist; the first is set again, the second removed.
      had_ = true;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  // A copy would put the old value back twice, the first time while the other guard is still in
  // use.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// A ".clk" text of patterns given as (number, state count).
std::string Sizes(const std::vector<std::pair<int, int>>& patterns) {
  std::string text;
  for (const auto& [n, count] : patterns)
    text += "DET.PAT" + std::to_string(n) + ".NSTAT " + std::to_string(count) + "\n";
  return text;
}

// Fixture around one temporary directory. Each Read call overwrites the same p.clk or p.bclk and
// loads it into the same file_, so tests that read several texts also depend on the readers
// dropping the patterns and initial pattern of the previous load.
class ClkFileTest : public testing::Test {
 protected:
  int ReadAscii(const std::string& text) {
    error_.clear();
    return zyndcsClkReadAscii(dir_.Write("p.clk", text), file_, error_);
  }
  int ReadBin(const std::string& text) {
    error_.clear();
    return zyndcsClkReadBin(dir_.Write("p.bclk", text), file_, error_);
  }

  // WriterLayout compares the date in the written header with a literal, so the date the writers
  // see must not depend on the day of the run.
  zynbScopedVirtualClock clock_;
  zynbTempDir dir_;
  zyndcs_clkfile_t file_;
  std::string error_;
};

// ---- ".clk" ----

TEST_F(ClkFileTest, AsciiAddressesFollowTheOrderOfFirstMention) {
  // Pattern 3 comes first in the text and gets address 0; its 10 states push pattern 1 to address
  // 10. Sorting by index would give the opposite order. Addresses are only checked after
  // zyndcsClkMapAddresses, a separate step after the read.
  ASSERT_EQ(ReadAscii(Sizes({{3, 10}, {1, 5}})), 0) << error_;
  ASSERT_EQ(zyndcsClkMapAddresses(file_, error_), 0) << error_;
  ASSERT_EQ(file_.patterns.size(), 2u);
  EXPECT_EQ(file_.patterns[0].index, 3);
  EXPECT_EQ(file_.patterns[0].address, 0);
  EXPECT_EQ(file_.patterns[1].index, 1);
  EXPECT_EQ(file_.patterns[1].address, 10);

  // The limits sit at 2047 states in total: 1024 + 1023 fits, 1024 + 1024 does not, and a single
  // pattern of 2048 fails too. Reading succeeds in all four cases, so the refusal comes from the
  // mapping, which still names the line of the pattern that no longer fits.
  struct Case {
    std::vector<std::pair<int, int>> sizes;
    const char* error;  // null: fits
  };
  const std::vector<Case> cases = {
      {{{1, 1024}, {2, 1023}}, nullptr},
      {{{1, 1024}, {2, 1024}}, "address mapping failed - out of memory - line 2"},
      {{{1, 2047}}, nullptr},
      {{{1, 2048}}, "address mapping failed - out of memory - line 1"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ReadAscii(Sizes(c.sizes)), 0) << error_;
    const int rc = zyndcsClkMapAddresses(file_, error_);
    if (c.error == nullptr) {
      EXPECT_EQ(rc, 0) << error_;
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(error_, c.error);
    }
  }
}

TEST_F(ClkFileTest, AsciiStatesFromClockLinesAndVectors) {
  ASSERT_EQ(ReadAscii("# comment\n"
                      "DET.CLK.MAP1     \"5,33\"\n"
                      "DET.CLK.MAP2     \"62\"\n"
                      "DET.PAT7.NAME    \"read out\";\n"
                      "DET.PAT7.NSTAT   3;\n"
                      "DET.PAT7.CLK1    \"100\";\n"
                      "DET.PAT7.CLK2    \"011\";\n"
                      "DET.PAT7.STATEV3 \"001\";\n"
                      "DET.PAT7.CLK4    \"1x0\";\n"
                      "DET.PAT7.DTV     \"10, 20,30\";\n"
                      "DET.PAT7.DTM     \"1,0,1\";\n"
                      "DET.PAT.INIT2    1;\n"
                      "DET.PAT.INIT4    \"0\";\n"
                      "DET.OTHER.KEY    ignored\n"
                      "DET.PAT7.DESC    ignored\n"),
            0)
      << error_;
  ASSERT_EQ(file_.patterns.size(), 1u);
  const zyndcs_clkdef_t& p = file_.patterns[0];
  EXPECT_EQ(p.index, 7);
  EXPECT_EQ(p.name, "read_out");
  ASSERT_EQ(p.states.size(), 3u);
  // Logical 1 -> line 5, 2 -> line 33, 3 -> line 62 (BREAK), 4 -> line 4.
  EXPECT_EQ(p.states[0].low, 0x10u | 0x8u);
  EXPECT_EQ(p.states[0].high, 0u);
  EXPECT_EQ(p.states[1].low, 0x8u);
  EXPECT_EQ(p.states[1].high, 0x1u);
  EXPECT_EQ(p.states[2].high, 0x1u | zyndcs_pat_st_t::kBreak);
  EXPECT_EQ(p.states[2].low, 0u);
  EXPECT_EQ((std::vector<int>{p.states[0].dwell, p.states[1].dwell, p.states[2].dwell}),
            (std::vector<int>{10, 20, 30}));
  EXPECT_EQ((std::vector<int>{p.states[0].permit, p.states[1].permit, p.states[2].permit}),
            (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(p.stateLines[1], 10);  // the DTV line
  EXPECT_EQ(file_.hasInit, 1);
  EXPECT_EQ(file_.initHigh, 0x1u);
  EXPECT_EQ(file_.initLow, 0u);
}

TEST_F(ClkFileTest, AsciiRefusalsNameTheLine) {
  const std::string longName(128, 'n');
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"DET.CLK.NUM 65\n", "number of clocks out of range - line 1"},
      {"DET.CLKP.NO x\n", "number of clocks out of range - line 1"},
      {"DET.PAT2.NSTAT 5\nDET.PAT2.CLK5 \"0101\"\n", "pattern state length out of range - line 2"},
      {"DET.PAT2.NSTAT 3\nDET.PAT2.DTM \"0,2,1\"\n", "permission range error - line 2"},
      {"DET.PAT2.NSTAT 3\nDET.PAT2.DTM \"0,1\"\n", "permission subscript error - line 2"},
      {"DET.PAT2.NSTAT 3\nDET.PAT2.DTM \"0,a,1\"\n", "permission vector length out of range - line 2"},
      {"DET.PAT2.NSTAT 3\nDET.PAT2.DTV \"5,5\"\n", "invalid dwell-time vector length - line 2"},
      {"DET.PAT2.NSTAT 3\n\nDET.PAT2.DTV \"5,,5\"\n", "dwell-time vector length out of range - line 3"},
      {"DET.CLK.NUM 8\nDET.PAT1.NSTAT 1\nDET.PAT1.CLK9 \"1\"\n", "clock number 9 out of range - line 3"},
      {"DET.PAT1.NSTAT 1\nDET.PAT1.CLK65 \"1\"\n", "clock number 65 out of range - line 2"},
      {"DET.PAT.INIT0 1\n", "clock number 0 out of range - line 1"},
      {"DET.PAT0.NAME x\n", "pattern number out of range - line 1"},
      {"DET.PAT512.NSTAT 1\n", "pattern number out of range - line 1"},
      {"DET.PAT1.NSTAT 2049\n", "number of states out of range - line 1"},
      {"DET.PAT1.NSTAT 1\nDET.PAT2.NAME only\n", "number of states out of range - line 2"},
      {"DET.PAT 1\n", "parse error - line 1"},
      {"DET.CLK 1\n", "parse error - line 1"},
      {"DET.CLK.MAP0 \"1\"\n", "number of clocks out of range - line 1"},
      {"DET.CLK.MAP1 \"1,x\"\n", "parse error - line 1 - invalid number <x> at position 2 in <1,x>"},
      {"DET.CLK.MAP1 \"1,65\"\n", "invalid clock mapping - line 1"},
      {"DET.PAT1.NAME \"" + longName + "\"\n", "pattern name too long (128 characters, at most 127) - line 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAscii(c.text), -1) << c.text;
    EXPECT_EQ(error_, c.error) << c.text;
  }
  // A line the keyword reader refuses keeps the reader's own text.
  EXPECT_EQ(ReadAscii("DET.PAT1.NAME\n"), -1);
  // Unlike the messages above, this one starts with the path of the file, so it depends on the
  // name that ReadAscii writes to.
  EXPECT_EQ(error_, dir_.Path("p.clk") + ": keyword <DET.PAT1.NAME> without value - line 1");
}

// ---- ".bclk" ----

TEST_F(ClkFileTest, BinTokensMakePatternsAndTheInitialPattern) {
  // After the index each state takes three words: high, low and permission. The dwell time sits
  // inside the high word from bit 12 up, so 0b10000000000000 = 0x2000 = 2 << 12 gives a dwell of 2
  // and leaves 0 for the clocks of the high word.
  ASSERT_EQ(ReadBin("1 0b10000000000000 0b1 1 !"), 0) << error_;
  ASSERT_EQ(file_.patterns.size(), 1u);
  const zyndcs_clkdef_t& one = file_.patterns[0];
  EXPECT_EQ(one.index, 1);
  EXPECT_EQ(one.name, "Pattern-1");
  ASSERT_EQ(one.states.size(), 1u);
  EXPECT_EQ(one.states[0], (zyndcs_pat_st_t{1u, 0u, 2, 1}));
  EXPECT_EQ(file_.hasInit, 0);

  // Index 0 stands for the initial pattern and adds no entry to patterns. The words keep the order
  // high, low, so 0b1111 lands in initLow.
  ASSERT_EQ(ReadBin("0 0b0 0b1111 0 !"), 0) << error_;
  EXPECT_TRUE(file_.patterns.empty());
  EXPECT_EQ(file_.hasInit, 1);
  EXPECT_EQ(file_.initLow, 0xFu);
  EXPECT_EQ(file_.initHigh, 0u);

  // Numbers in every notation, names from comments, a pattern defined
  // twice (the later states at the earlier place), an index alone, and the
  // words after the last "!".
  ASSERT_EQ(ReadBin("# <first><enabled>\n"
                    "4\n"
                    "0x80003001 0X10 1 !\n"
                    "# <>\n"
                    "5 0b11000000000000 -1 0 !\n"
                    "9 !\n"
                    "# <again> on the line\n"
                    "4 0x2000 7 0\t0x4000 8 1 !\n"
                    "6 0x3000 +12 0"),
            0)
      << error_;
  // Four indexes appear, but 9 has no states and leaves no entry. Pattern 6 is kept although no
  // "!" follows it.
  ASSERT_EQ(file_.patterns.size(), 3u);
  EXPECT_EQ(file_.patterns[0].index, 4);
  EXPECT_EQ(file_.patterns[0].name, "again");
  ASSERT_EQ(file_.patterns[0].states.size(), 2u);
  EXPECT_EQ(file_.patterns[0].states[1], (zyndcs_pat_st_t{8u, 0u, 4, 1}));
  EXPECT_EQ(file_.patterns[0].stateLines[1], 8);
  EXPECT_EQ(file_.patterns[1].index, 5);
  EXPECT_EQ(file_.patterns[1].name, "Pattern-5");  // "<>" names nothing
  // The word -1 is accepted and stored as its 32-bit pattern, all ones.
  EXPECT_EQ(file_.patterns[1].states[0].low, 0xFFFFFFFFu);
  EXPECT_EQ(file_.patterns[1].states[0].dwell, 3);
  EXPECT_EQ(file_.patterns[2].index, 6);
  EXPECT_EQ(file_.patterns[2].states[0].low, 12u);
}

TEST_F(ClkFileTest, BinRefusalsNameTheLine) {
  // One "!" per line makes the line number equal the count: 512 ends pass and the 513th is
  // refused.
  std::string manyEnds;
  for (int i = 0; i < 513; ++i) manyEnds += "!\n";
  // 6144 words after the index are 2048 states of three words each.
  std::string manyWords = "1";
  for (int i = 0; i < 6144; ++i) manyWords += " 0";
  struct Case {
    std::string text;
    std::string error;
  };
  // The first cases break the three-word rule or use tokens that are not 32-bit numbers;
  // 0x100000000 is the first value that needs 33 bits. The name with a zero byte is built with an
  // explicit length of 27, because a std::string made from the bare literal would end at that
  // byte.
  const std::vector<Case> cases = {
      {"1 0b0 0b1 !", "missing last data word for pattern 1 - line 1"},
      {"1 0x2000 1 0\nEND\n2 0x2000 1 0 !\n", "invalid token <END> - line 2"},
      {"1 0x2000 0xZZ 0 !", "invalid token <0xZZ> - line 1"},
      {"1 0b0120 1 0 !", "invalid token <0b0120> - line 1"},
      {"1 0x100000000 1 0 !", "invalid token <0x100000000> - line 1"},
      {"\n600 0x2000 1 0 !", "invalid pattern index (600) - line 2"},
      {"0 0x2000 1 !", "invalid initialization pattern - line 1"},
      {manyEnds, "address index out of range - line 513"},
      {manyWords, "maximum RAM size reached - line 1"},
      {"# <" + std::string(128, 'n') + ">\n1 0x2000 1 0 !",
       "pattern name too long (128 characters, at most 127) - line 1"},
      {"1 " + std::string(128, '1') + " 1 0 !", "token too long (128 characters, at most 127) - line 1"},
      // Names of a damaged file: the ".clk" form could not hold them.
      {std::string("\n# <ma\0in>\n3 0x3000 0x4 1 !", 27), "control character 0x00 in pattern name - line 2"},
      {"# <a\x1b[0mb>\n1 0x2000 1 0 !", "control character 0x1b in pattern name - line 1"},
      {"1 0x2000 1 0\n#include\n", "include file error - no file name - line 2"},
      {"1 0x2000 1 0\n#include missing.bclk\n", "include file error - No such file or directory - line 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadBin(c.text), -1) << c.text.substr(0, 60);
    EXPECT_EQ(error_, c.error) << c.text.substr(0, 60);
  }
  // ReadBin creates its file first, so a missing file needs a direct call. error_ still holds the
  // last message here, and the exact comparison shows that the reader replaces it.
  EXPECT_EQ(zyndcsClkReadBin(dir_.Path("none.bclk"), file_, error_), -1);
  EXPECT_EQ(error_, "unable to open file <" + dir_.Path("none.bclk") + "> - No such file or directory");
}

TEST_F(ClkFileTest, BinIncludesNestFourLevels) {
  // main -> inc1 -> inc2 -> inc3 -> inc4 (four levels below the main file),
  // each adding one pattern; names are found next to the main file.
  for (int level = 1; level <= 4; ++level) {
    std::string text = std::to_string(level + 1) + " 0x2000 " + std::to_string(level) + " 0 !\n";
    // The path keeps its "sub/" prefix even inside sub, since names are resolved from the
    // directory of the main file. Resolved from the including file, inc1 would look for
    // sub/sub/inc2.bclk.
    if (level < 4) text += "#include sub/inc" + std::to_string(level + 1) + ".bclk\n";
    dir_.Write("sub/inc" + std::to_string(level) + ".bclk", text);
  }
  // Both guards need a name: an unnamed temporary would restore the variable at the end of its own
  // statement, before the reader expands the include.
  const EnvGuard dirVar("ZYN_CLK_TEST_DIR", "sub");
  const EnvGuard unsetVar("ZYN_CLK_TEST_UNSET", nullptr);
  const std::string main = dir_.Write("main.bclk", "1 0x2000 0 0 !\n#include ${ZYN_CLK_TEST_DIR}/inc1.bclk\n");
  std::vector<std::string> included;
  // The optional callback receives each include after variable expansion and as a full path, in
  // nesting order. The main file is not reported, which is why there are five patterns but four
  // names.
  ASSERT_EQ(zyndcsClkReadBin(main, file_, error_, [&](const std::string& name) { included.push_back(name); }), 0)
      << error_;
  EXPECT_EQ(file_.patterns.size(), 5u);
  ASSERT_EQ(included.size(), 4u);
  EXPECT_EQ(included[0], dir_.Path("sub/inc1.bclk"));

  // A fifth level is refused, naming the file and line of the include.
  dir_.Write("sub/inc4.bclk", "5 0x2000 4 0 !\n#include sub/inc5.bclk\n");
  // The file has to exist so that depth is the only reason for the refusal.
  dir_.Write("sub/inc5.bclk", "6 0x2000 5 0 !\n");
  EXPECT_EQ(zyndcsClkReadBin(main, file_, error_), -1);
  EXPECT_EQ(error_, "too many nested include files - line 2 of <" + dir_.Path("sub/inc4.bclk") + ">");

  // Unknown variables keep the expander's text.
  dir_.Write("sub/inc3.bclk", "4 0x2000 3 0 !\n#include $ZYN_CLK_TEST_UNSET/x.bclk\n");
  // inc3 no longer leads to inc4, so the depth error cannot come first. This include uses the bare
  // $NAME form, the one in the main file ${NAME}.
  EXPECT_EQ(zyndcsClkReadBin(main, file_, error_), -1);
  EXPECT_EQ(error_,
            "environment variable ZYN_CLK_TEST_UNSET is not defined - line 2 of <" + dir_.Path("sub/inc3.bclk") + ">");
}

// ---- writers ----

// A table of 512 entries with patterns 2 and 5 defined on a state store.
struct Table {
  // State values are given as low, high, dwell, permission. Pattern 2 fills addresses 0 and 1,
  // pattern 5 address 2. A dwell of 65535 is the largest that fits the 16 bits of the binary high
  // word, so the round trip covers that limit.
  Table() : entries(512), store(zyndcs_pat_t::kRamStates) {
    Define(2, "two", 0, {{0x0000000Fu, 0x10000801u, 7, 1}, {0u, zyndcs_pat_st_t::kLast | 0x20000000u, 65535, 0}});
    Define(5, "five \"quoted\"", 2, {{0x80000001u, zyndcs_pat_st_t::kLast | 0x40000000u, 2, 1}});
    entries[0].address = 2047;  // the initial-state pattern is not written as a pattern
    entries[0].nstates = 1;
    entries[0].states = &store[2047];
  }
  // Entries point into store, so store must have its full size before the first call and never be
  // resized, and a copied Table would still point into the original. Nothing checks the range:
  // address plus state count must stay within kRamStates.
  void Define(int index, const std::string& name, int address, const std::vector<zyndcs_pat_st_t>& states) {
    std::copy(states.begin(), states.end(), store.begin() + address);
    entries[index].address = address;
    entries[index].nstates = static_cast<int>(states.size());
    entries[index].states = &store[static_cast<size_t>(address)];
    entries[index].name = name;
  }
  std::vector<zyndcs_pat_t> entries;
  std::vector<zyndcs_pat_st_t> store;
};

TEST_F(ClkFileTest, WrittenFilesReadBackToTheSamePatterns) {
  const Table table;
  for (const bool binary : {false, true}) {
    std::string text;
    // The two initial words are passed low first, then high, the reverse of their order in the
    // binary text.
    ASSERT_EQ(binary ? zyndcsClkFormatBin(table.entries, 0x5u, 0x10000001u, text, error_)
                     : zyndcsClkFormatAscii(table.entries, 0x5u, 0x10000001u, text, error_),
              0)
        << error_;
    ASSERT_EQ(binary ? ReadBin(text) : ReadAscii(text), 0) << error_ << "\n" << text;
    ASSERT_EQ(file_.patterns.size(), 2u) << binary;
    for (size_t i = 0; i < 2; ++i) {
      const int index = i == 0 ? 2 : 5;
      const zyndcs_pat_t& want = table.entries[static_cast<size_t>(index)];
      const zyndcs_clkdef_t& got = file_.patterns[i];
      EXPECT_EQ(got.index, index) << binary;
      // The keyword form turns blanks of names into "_".
      const std::string keywordName = index == 5 ? "five_\"quoted\"" : "two";
      EXPECT_EQ(got.name, binary ? want.name : keywordName) << binary;
      ASSERT_EQ(got.states.size(), static_cast<size_t>(want.nstates)) << binary;
      // The whole state is compared, flags in the high word included, so neither format may lose
      // or add a bit.
      for (int s = 0; s < want.nstates; ++s) EXPECT_EQ(got.states[s], want.states[s]) << binary << " state " << s;
    }
    EXPECT_EQ(file_.hasInit, 1) << binary;
    EXPECT_EQ(file_.initLow, 0x5u) << binary;
    EXPECT_EQ(file_.initHigh, 0x10000001u) << binary;
  }
}

TEST_F(ClkFileTest, WriterLayout) {
  // Held in an optional so that the later emplace destroys this guard, and so restores the real
  // USER, before the next one saves it. Two guards alive at once would save the test value
  // instead.
  std::optional<EnvGuard> user;
  user.emplace("USER", "observer1x");
  const Table table;
  std::string text;
  ASSERT_EQ(zyndcsClkFormatAscii(table.entries, 0, 0, text, error_), 0) << error_;
  const std::string hashes(77, '#');
  const std::string header = hashes + "\n# who       when        what\n# --------  ----------  " +
                             std::string(46, '-') + "\n# observer  2026-01-01  created\n#\n" + hashes +
                             "\n#\n# DESCRIPTION\n" + "# ZYN clock pattern definition (ASCII format)\n#\n" + hashes +
                             "\n\n#\n" + "# Clock mapping (can be spread over several lines).\n";
  // The user name is cut to eight characters to fit its column: "observer1x" appears as
  // "observer".
  EXPECT_EQ(text.substr(0, header.size()), header);
  EXPECT_NE(text.find("\nDET.CLK.MAP1     \"1,2,3,4,5,6,7,8,9,10\"\n"), std::string::npos);
  EXPECT_NE(text.find("\nDET.CLK.MAP5     \"41,42,43,44,61,62,63,64\"\n"), std::string::npos);
  EXPECT_EQ(text.find("DET.PAT.INIT"), std::string::npos);  // no initial pattern to write
  EXPECT_EQ(text.find("DET.PAT0."), std::string::npos);
  EXPECT_NE(text.find("\nDET.PAT2.NAME    \"two\";\nDET.PAT2.NSTAT    2;\nDET.PAT2.CLK1    \"10\";\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nDET.PAT2.CLK45   \"10\";\nDET.PAT2.CLK46   \"01\";\n"), std::string::npos);
  EXPECT_NE(text.find("\nDET.PAT2.DTV     \"7,65535\";\nDET.PAT2.DTM     \"1,0\";\n"), std::string::npos);
  // Quotes inside a quoted value are doubled. The blank is written as it is; it turns into "_"
  // only on reading.
  EXPECT_NE(text.find("\nDET.PAT5.NAME    \"five \"\"quoted\"\"\";\n"), std::string::npos);
  const std::string tail = "\"1\";\n\n\n#\n# --- oOo ---\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  // A single nonzero initial word is enough for the pattern to be written.
  ASSERT_EQ(zyndcsClkFormatBin(table.entries, 0, 0x3, text, error_), 0) << error_;
  EXPECT_NE(text.find("# ZYN clock pattern definition (binary format)\n"), std::string::npos);
  EXPECT_NE(
      text.find("\n# <INIT-PATTERN>\n0\n0b00000000000000000000000000000011 0b" + std::string(32, '0') + " 0\n!\n"),
      std::string::npos);
  // The high word merges clocks and dwell time: 0x10000801 with 7 << 12 = 0x7000 gives 0x10007801.
  EXPECT_NE(
      text.find("\n# <two><enabled>\n2\n0b00010000000000000111100000000001 0b00000000000000000000000000001111 1\n"),
      std::string::npos);
  user.emplace("USER", nullptr);
  ASSERT_EQ(zyndcsClkFormatBin(table.entries, 0, 0, text, error_), 0) << error_;
  EXPECT_NE(text.find("\n# SYSTEM    2026-01-01  created\n"), std::string::npos);
  EXPECT_EQ(text.find("INIT-PATTERN"), std::string::npos);
}

TEST_F(ClkFileTest, WritersRefuseWhatTheyCouldNotReadBack) {
  Table table;
  // 2000 states of five-digit dwell times do not fit one keyword line.
  std::vector<zyndcs_pat_st_t> states(2000, zyndcs_pat_st_t{0, 0, 10000, 0});
  table.Define(7, "long", 10, states);
  std::string text;
  // The dwell vector alone would take 2000 * 5 digits plus 1999 commas, 11999 characters. The
  // binary format writes each state separately and accepts the same table.
  EXPECT_EQ(zyndcsClkFormatAscii(table.entries, 0, 0, text, error_), -1);
  EXPECT_EQ(error_, "pattern 7 has too many states for the ASCII format - use the binary format (.bclk)");
  ASSERT_EQ(zyndcsClkFormatBin(table.entries, 0, 0, text, error_), 0) << error_;

  // A dwell time that only the addend brings into range has no binary form.
  table.store[10].dwell = 70000;
  // The entry points into store, so the writer sees the changed dwell time. 70000 exceeds 65535,
  // and writing it would spill from bits 12 to 27 into the clock bits above.
  EXPECT_EQ(zyndcsClkFormatBin(table.entries, 0, 0, text, error_), -1);
  EXPECT_EQ(error_, "pattern 7 state 0 dwell-time (70000) does not fit the binary format");
}

}  // namespace
