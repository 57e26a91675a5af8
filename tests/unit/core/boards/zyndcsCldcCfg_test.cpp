// Voltage configuration file reader of the standard clock/bias board: the
// statements it accepts, every error with its line, a failed load that keeps
// everything as it was, the reset of whole tables, the calibration table
// built from the error compensations, restores from the held text, and that
// loading never touches the hardware.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyndcsCldcTestKit.h"
#include "zyndcsSrvTestServer.h"
#include "zynb/zynbStr.h"

namespace {

// `n` bytes of comment lines (n >= 1), none longer than 100 bytes.
std::string Padding(size_t n) {
  // Each pass of the loop adds exactly 100 bytes (the sign, 98 letters, the newline) and runs
  // while more than 100 are left, so the last line gets 1 to 100 bytes. For n = 250 that is two
  // full lines and a rest of 50. With n = 0 the final newline would still be added and the size
  // would be wrong.
  std::string out;
  while (n - out.size() > 100) out.append("#").append(98, 'x').append("\n");
  const size_t rest = n - out.size();
  // A rest of 1 is just the newline. From 2 on, the sign and the newline take two bytes and the
  // letters fill what remains: a rest of 50 has 48 of them.
  if (rest >= 2) out.append("#").append(rest - 2, 'x');
  out += '\n';
  return out;
}

// The expected error texts below spell these counts out as [1,4] and use index 5 as the first bad
// one, so a change here must be carried into them.
constexpr int kClocks = 4;
constexpr int kDCs = 4;

// Everything a load may change, to compare before and after.
struct CldcCfgSnapshot {
  // Both tables are held by value, so a snapshot keeps the old state while the board goes on to
  // load something else.
  zyndcsCLDC0::ClkTable clk;
  zyndcsCLDC0::DcTable dc;
  double clkOff, dcOff;
  int ilck, toggle;
  std::string file, text;
  std::vector<double> cal;

  explicit CldcCfgSnapshot(const zyndcsCLDC& b)
      : clk(*b.Clk()),
        dc(*b.DC()),
        clkOff(b.ClkOffSetting()),
        dcOff(b.DcOffSetting()),
        ilck(b.IlckActive()),
        toggle(b.CfgToggle()),
        file(b.CfgFile()),
        text(b.CfgText()) {
    for (int c = 0; c < zyndcsCLDC::kDacChannels; ++c) cal.push_back(b.Cal(c));
  }
  // Compares member by member and the doubles exactly, so a change in the last bit counts as a
  // difference. A NaN in any member would make a snapshot unequal even to itself. A member added
  // later joins the comparison without further work.
  bool operator==(const CldcCfgSnapshot&) const = default;
};

// googletest builds a new fixture for each test, so every test starts with an empty directory
// object of its own and a board that has loaded nothing. The board is built without an interface,
// since the reader needs only its tables.
class CldcCfgTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no file is written under an invalid
  // directory.
  void SetUp() override { ASSERT_TRUE(dir_.Valid()); }

  // Writes `text` into a file of the test directory and returns its path.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = (dir_.Path() / name).string();
    // Binary mode keeps the byte count equal to the text's size, which the buffer limit test
    // depends on. The unnamed stream closes at the end of the statement, so the file is complete
    // before it is loaded.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Loads `text` as a file; the result of LoadCfgFile.
  int Load(const std::string& text, const std::string& name = "volts.v") {
    // The path is stored before the load, so a test can build the expected error text from it even
    // when the load fails.
    path_ = File(name, text);
    return b_.LoadCfgFile(path_.c_str());
  }
  // Clock numbers count from 1 as in the file's keywords; level 0 is the low one (CLKLO) and level
  // 1 the high one (CLKHI). Tests that change the tables directly use indices from 0 instead:
  // index 2 there is clock 3 here.
  const zyndcs_dc_t& Lvl(int clock, int level) const { return (*b_.Clk())[clock - 1].level[level]; }
  const zyndcs_dc_t& Dc(int entry) const { return (*b_.DC())[entry - 1]; }

  zyndcs_test::TempDir dir_;
  zyndcsCLDC b_{zynb_route_t(1), kClocks, kDCs};
  std::string path_;
};

// A file that sets a bit of everything, held by the board before each bad
// load.
const char* const kGood =
    "# a good file\n"
    "DET.CLDC.CLKHI1     4.5;\n"
    "DET.CLDC.CLKLO1     0.5;\n"
    "DET.CLDC.CLKHINM1   \"phi 1 high\";\n"
    "DET.CLDC.DC2        -3.25;\n"
    "DET.CLDC.DCNM2      \"VDD\";\n"
    "DET.CLDC.DCERR2     0.01;\n"
    "DET.CLDC.CLKOFF     0.1;\n"
    "DET.CLDC.ILCK       T;\n";

// ---- bad files ----

struct BadCase {
  const char* text;
  const char* error;  // "%s" stands for the file's path
  bool prefix;        // the error only begins so (the scanner's own reason follows)
};

TEST_F(CldcCfgTest, BadFilesFailWithTheirLineAndLeaveEverythingAsItWas) {
  // The index is judged even when the rest of the keyword is unknown: DCABC999 fails here for its
  // 999, while DCABC1 is ignored in the good text further down. A keyword of either family without
  // any number fails the same way. The range errors of voltages carry no line number, because they
  // are found after the whole text has been read.
  const BadCase cases[] = {
      {"DET.CLDC.CLKHI5 1.0;\n", "clock voltage index out of range [1,4] - line 1", false},
      {"# c\n\nDET.CLDC.DC5 1;\n", "bias voltage index out of range [1,4] - line 3", false},
      {"DET.CLDC.DC.MARGIN 0.1;\n", "bias voltage index out of range [1,4] - line 1", false},
      {"DET.CLDC.DCABC999 1;\n", "bias voltage index out of range [1,4] - line 1", false},
      {"DET.CLDC.CLKFOO 1;\n", "clock voltage index out of range [1,4] - line 1", false},
      {"DET.CLDC.TELCLKGN5 1.0;\n", "clock voltage index out of range [1,4] - line 1", false},
      {"DET.CLDC.TELDCGN 1.0;\n", "bias voltage index out of range [1,4] - line 1", false},
      {"DET.CLDC.CLKHI1 abc;\n", "error parsing %s line 1", false},
      {"DET.CLDC.DC1 1.0;\nDET.CLDC.DCGN1 0;\n", "invalid gain (zero) - line 2", false},
      {"DET.CLDC.CLKLOGN2 0.0;\n", "invalid gain (zero) - line 1", false},
      {"DET.CLDC.TELDCGN1 0;\n", "invalid gain (zero) - line 1", false},
      {"DET.CLDC.TELCLKGN1 0;\n", "invalid gain (zero) - line 1", false},
      {"DET.CLDC.DCDAC1 176;\n", "dac-channel out of range [0, 175] - line 1", false},
      {"DET.CLDC.CLKHIDAC1 176;\n", "dac-channel out of range [0, 175] - line 1", false},
      {"DET.CLDC.DCDAC1 1.5;\n", "error parsing %s line 1", false},
      {"DET.CLDC.DCTEL1 64;\n", "tel-channel out of range [0, 63] - line 1", false},
      {"DET.CLDC.CLKLOTEL1 64;\n", "tel-channel out of range [0, 63] - line 1", false},
      {"DET.CLDC.CLKOFF nAn;\n", "error parsing %s line 1", false},
      {"DET.CLDC.DCOFF x;\n", "error parsing %s line 1", false},
      {"DET.CLDC.ILCK t;\n", "error parsing %s line 1", false},
      {"DET.CLDC.DCX1 0xZZ;\n", "error parsing %s line 1", false},
      {"DET.CLDC.DCRA1 \"[1, 2, 3]\";\n", "error parsing %s line 1 - expected 2 values, found 3 in <[1, 2, 3]>", false},
      {"DET.CLDC.CLKHIRA1 \"[1]\";\n", "error parsing %s line 1 - expected 2 values, found 1 in <[1]>", false},
      {"DET.CLDC.DCRA1 \"1, 2\";\n", "error parsing %s line 1 - invalid number list <1, 2>", false},
      {"DET.CLDC.DCRA1 \"[1, x]\";\n", "error parsing %s line 1 - invalid number <x> in <[1, x]>", false},
      {"DET.CLDC.CLKLO2 6.0;\n", "clock-2 level 0 is out of range [0.0000, 5.0000]", false},
      {"DET.CLDC.CLKHIRA3 \"[3, 1]\";\n", "clock-3 level 1 invalid range [3.0000, 1.0000]", false},
      {"DET.CLDC.DC2 -9.5;\n", "DC-2 value is out of range [-9.0000, 9.0000]", false},
      {"DET.CLDC.DCRA3 \"[2, -2]\";\n", "DC-3 value invalid range [2.0000, -2.0000]", false},
      {"DET.CLDC.DC1 1;\nDET.CLDC.DC1\n", "error parsing %s line 2 - ", true},
      // Magnitudes no board has, which the rounding to 1 mV could not hold.
      {"DET.CLDC.DC1 1e308;\n", "error parsing %s line 1 - value out of range [-1e6, 1e6]", false},
      {"DET.CLDC.CLKLOERR1 -2e16;\n", "error parsing %s line 1 - value out of range [-1e6, 1e6]", false},
      {"DET.CLDC.DCGN1 inf;\n", "error parsing %s line 1", false},
      {"DET.CLDC.DCRA1 \"[-1e17, 1]\";\n", "error parsing %s line 1 - value out of range [-1e6, 1e6]", false},
      // The first bad statement ends the load.
      {"DET.CLDC.DC1 x;\nDET.CLDC.DC9 1;\n", "error parsing %s line 1", false},
      // Fails in its very last statement, after a complete valid table.
      {"DET.CLDC.CLKHI1 3;\nDET.CLDC.DC1 1;\nDET.CLDC.DCOFF 0.2;\nDET.CLDC.ILCK F;\nDET.CLDC.DC4 10;\n",
       "DC-4 value is out of range [-9.0000, 9.0000]", false},
  };
  ASSERT_EQ(Load(kGood, "good.v"), 0) << b_.ErrMsg();
  // Every further Load overwrites path_, so the good file's path is kept apart for the check at
  // the end of each case.
  const std::string good = path_;
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Taken anew for each case, so a case that changes something is reported by itself and does
    // not make the following ones fail too.
    const CldcCfgSnapshot before(b_);
    ASSERT_EQ(Load(c.text), b_.Failure());
    // The case's text serves as the format, so the path appears just in those cases that contain
    // the placeholder.
    const std::string want = zynbFmt(c.error, path_.c_str());
    if (c.prefix) {
      EXPECT_EQ(b_.ErrText().substr(0, want.size()), want) << b_.ErrText();
      // The expected part ends with the dash, so a longer text proves that a reason follows it.
      EXPECT_GT(b_.ErrText().size(), want.size());
    } else {
      EXPECT_EQ(b_.ErrText(), want);
    }
    // This covers the tables, offsets, interlock, toggle, held name and text, and the calibration
    // values. A reader that wrote into the live tables while parsing would fail in the last case,
    // where four valid statements come before the bad one.
    EXPECT_TRUE(CldcCfgSnapshot(b_) == before);
    EXPECT_EQ(b_.CfgFile(), good);
  }
}

TEST_F(CldcCfgTest, FileNamesSizesAndMissingFilesAreChecked) {
  ASSERT_EQ(Load(kGood, "good.v"), 0) << b_.ErrMsg();
  const CldcCfgSnapshot before(b_);

  // Exactly the buffer size loads; one byte more does not.
  const std::string statement = "DET.CLDC.DC1 1.5;\n";
  // Statement and padding together give exactly kMaxCfgText bytes, and the padding is all
  // comments, so the one voltage is the whole content.
  const std::string full = statement + Padding(zyndcsCLDC::kMaxCfgText - statement.size());
  ASSERT_EQ(full.size(), zyndcsCLDC::kMaxCfgText);
  // The extra byte is an empty line, which is valid content, so the size alone can make this load
  // fail.
  const std::string big = File("big.v", full + "\n");
  EXPECT_EQ(b_.LoadCfgFile(big.c_str()), b_.Failure());
  EXPECT_EQ(b_.ErrText(), zynbFmt("voltage file <%s> exceeds max. buffer size", big.c_str()));
  EXPECT_TRUE(CldcCfgSnapshot(b_) == before);
  ASSERT_EQ(Load(full, "full.v"), 0) << b_.ErrMsg();
  EXPECT_EQ(Dc(1).value, 1.5);
  EXPECT_EQ(b_.CfgText(), full);

  // A file without content is an error, unlike an empty file name, which succeeds and drops the
  // held file.
  const std::string empty = File("empty.v", "");
  EXPECT_EQ(b_.LoadCfgFile(empty.c_str()), b_.Failure());
  EXPECT_EQ(b_.ErrText(), zynbFmt("empty voltage file <%s>", empty.c_str()));
  const std::string missing = (dir_.Path() / "missing.v").string();
  EXPECT_EQ(b_.LoadCfgFile(missing.c_str()), b_.Failure());
  EXPECT_EQ(b_.ErrText(), zynbFmt("cannot access voltage file <%s>", missing.c_str()));

  // 255 characters are a name (that names no file here); 256 are too many.
  const std::string name255 = "/" + std::string(254, 'n');
  EXPECT_EQ(b_.LoadCfgFile(name255.c_str()), b_.Failure());
  EXPECT_NE(b_.ErrText(), "filename is too long");
  EXPECT_EQ(b_.LoadCfgFile((name255 + "n").c_str()), b_.Failure());
  EXPECT_EQ(b_.ErrText(), "filename is too long");
  // None of the four failures since the full-size load has replaced the held name.
  EXPECT_EQ(b_.CfgFile(), (dir_.Path() / "full.v").string());
}

// ---- good files ----

TEST_F(CldcCfgTest, EveryStatementReachesItsField) {
  const char* text =
      "DET.CLDC.CLKHI2      4.0;\n"
      "DET.CLDC2.CLKLO2     1.23456;       # module-qualified keywords match too\n"
      "DET.CLDC.CLKHINM2    \"phi 2; high\";\n"
      "DET.CLDC.CLKLONM2    LOW2;\n"
      "DET.CLDC.CLKHIGN2    1.23456;\n"
      "DET.CLDC.CLKLOERR2   0.0123;\n"
      "DET.CLDC.CLKHIRA2    \"[-1.00049, 6.5]\";\n"
      "DET.CLDC.CLKHIDAC2   175;\n"
      "DET.CLDC.CLKLOTEL2   63;\n"
      "DET.CLDC.CLKHIX3     1FFF;\n"
      "DET.CLDC.CLKLO3.MARGIN 0.05;\n"
      "DET.CLDC.TELCLKGN4   2.5;\n"
      "DET.CLDC.DC3         1.23456;\n"
      "DET.CLDC.DCNM3       VRESET;\n"
      "DET.CLDC.DCGN3       1.23456;\n"
      "DET.CLDC.TELDCGN3    4.0;\n"
      "DET.CLDC.DCERR3      -0.0004;\n"
      "DET.CLDC.DCRA4       \"[-12, 12]\";\n"
      "DET.CLDC.DC4         11.5;\n"
      "DET.CLDC.DCDAC3      -1;\n"
      "DET.CLDC.DCTEL3      -1;\n"
      "DET.CLDC.DCX4        0x0abc;\n"
      "DET.CLDC.DC3.MARGIN  0.25;\n"
      "DET.CLDC.DCOFF       0.3456;\n"
      "DET.CLDC.CLKOFF7     0.1;\n"
      "DET.CLDC.ILCK        F;\n"
      "DET.CLDC.FOO1        whatever;\n"
      "DET.CLDC.DCABC1      ignored;\n"
      "DET.OTHER.DC1        7;\n";
  // The configured interlock is set to the opposite of the file's F, so the check below can tell
  // which of the two won.
  b_.IlckCfg(1);
  ASSERT_EQ(Load(text), 0) << b_.ErrMsg();

  EXPECT_EQ(Lvl(2, 1).value, 4.0);
  // Voltages are rounded to 1 mV: 1.23456 becomes 1.235. The same holds below for the compensation
  // (0.0123 to 0.012), the range bound (-1.00049 to -1.0) and the offset (0.3456 to 0.346).
  EXPECT_EQ(Lvl(2, 0).value, 1.235);
  // The semicolon inside the quotes belongs to the name and does not end the statement.
  EXPECT_EQ(Lvl(2, 1).name, "phi 2; high");
  EXPECT_EQ(Lvl(2, 0).name, "LOW2");
  // Gains are factors, not voltages, and keep all their digits.
  EXPECT_EQ(Lvl(2, 1).gain, 1.23456);
  EXPECT_EQ(Lvl(2, 0).errComp, 0.012);
  EXPECT_EQ(Lvl(2, 1).minimum, -1.0);
  EXPECT_EQ(Lvl(2, 1).maximum, 6.5);
  EXPECT_EQ(Lvl(2, 1).dacChan, 175);
  EXPECT_EQ(Lvl(2, 0).telChan, 63);
  // The value is read as hexadecimal with or without the 0x prefix. Giving one also sets rawReg,
  // for this level alone.
  EXPECT_EQ(Lvl(3, 1).dacReg, 0x1FFF);
  EXPECT_EQ(Lvl(3, 1).rawReg, 1);
  EXPECT_EQ(Lvl(3, 0).rawReg, 0);
  EXPECT_EQ(Lvl(3, 0).margin, 0.05);
  // TELCLKGN names a clock without a level, so one statement sets both of them.
  EXPECT_EQ(Lvl(4, 0).telGain, 2.5);
  EXPECT_EQ(Lvl(4, 1).telGain, 2.5);
  EXPECT_EQ(Dc(3).value, 1.235);
  EXPECT_EQ(Dc(3).name, "VRESET");
  EXPECT_EQ(Dc(3).gain, 1.23456);
  EXPECT_EQ(Dc(3).telGain, 4.0);
  EXPECT_EQ(Dc(3).dacChan, -1);
  // Channel -1 means no converter, which also takes the entry out of use.
  EXPECT_EQ(Dc(3).used, 0);
  EXPECT_EQ(Dc(3).telChan, -1);
  EXPECT_EQ(Dc(3).margin, 0.25);
  EXPECT_EQ(Dc(4).minimum, -12.0);
  // 11.5 lies beyond the default limit of 9 and is valid because DCRA4 widened this entry's range
  // to 12.
  EXPECT_EQ(Dc(4).value, 11.5);
  EXPECT_EQ(Dc(4).dacReg, 0xabc);
  EXPECT_EQ(Dc(4).rawReg, 1);
  EXPECT_EQ(b_.DcOffSetting(), 0.346);
  // There is a single clock offset, so the 7 after CLKOFF is accepted although there is no clock
  // 7.
  EXPECT_EQ(b_.ClkOffSetting(), 0.1);
  EXPECT_EQ(b_.IlckActive(), 0);  // the file wins over the configuration
  // Nothing of the other family or of unknown keys arrived.
  EXPECT_EQ(Dc(1).value, 0.0);
  EXPECT_EQ(Dc(1).name, "DC-1");
  // A DC compensation on an entry without converter takes no part in the
  // calibration; the loaded name is held in normal form.
  EXPECT_EQ(b_.Cal(36 + 2), 0.0);
  EXPECT_EQ(b_.CfgText(), text);

  // Without an ILCK statement the configured interlock applies.
  std::filesystem::create_directory(dir_.Path() / "sub");
  // The directory must exist for the system to resolve the path through it, while the held name
  // comes out with the detour removed.
  ASSERT_EQ(Load("DET.CLDC.DC1 1;\n", "sub//../other.v"), 0) << b_.ErrMsg();
  EXPECT_EQ(b_.IlckActive(), 1);
  EXPECT_EQ(b_.CfgFile(), (dir_.Path() / "other.v").string());
}

TEST_F(CldcCfgTest, NamingATableDefinesItWholeAndLeavesTheOtherAlone) {
  ASSERT_EQ(Load("DET.CLDC.CLKHI2 4;\nDET.CLDC.CLKLONM3 named;\nDET.CLDC.CLKHIRA4 \"[-2, 8]\";\n"
                 "DET.CLDC.DC2 2;\nDET.CLDC.DCRA3 \"[-1, 1]\";\nDET.CLDC.CLKHIDAC1 -1;\n"),
            0)
      << b_.ErrMsg();
  // A copy of the table, not a pointer to it, or the comparison after the next load would compare
  // the table with itself.
  const zyndcsCLDC0::DcTable dcBefore = *b_.DC();

  // One clock level resets every other level, the DC table stays.
  ASSERT_EQ(Load("DET.CLDC.CLKHI1 3.3;\n"), 0) << b_.ErrMsg();
  EXPECT_EQ(Lvl(1, 1).value, 3.3);
  EXPECT_EQ(Lvl(1, 1).dacChan, 1);  // the map is back
  // The -1 of the first load had taken clock 1 out of use; the reset brings back the flag together
  // with the channel.
  EXPECT_EQ((*b_.Clk())[0].used, 1);
  EXPECT_EQ(Lvl(2, 1).value, 0.0);
  EXPECT_EQ(Lvl(3, 0).name, "CLOCK_3_L0");
  EXPECT_EQ(Lvl(4, 1).minimum, 0.0);
  EXPECT_EQ(Lvl(4, 1).maximum, 5.0);
  // -1 is the default and stands for the board-wide MARGIN.
  EXPECT_EQ(Lvl(4, 1).margin, -1.0);
  EXPECT_TRUE(*b_.DC() == dcBefore);

  // An offset alone resets no table; DCOFF alone resets the DC table.
  ASSERT_EQ(Load("DET.CLDC.CLKOFF 0.2;\n"), 0) << b_.ErrMsg();
  EXPECT_EQ(Lvl(1, 1).value, 3.3);
  EXPECT_EQ(Dc(2).value, 2.0);
  ASSERT_EQ(Load("DET.CLDC.DCOFF 0.1;\n"), 0) << b_.ErrMsg();
  EXPECT_EQ(Dc(2).value, 0.0);
  EXPECT_EQ(Dc(3).minimum, -9.0);
  EXPECT_EQ(Dc(3).maximum, 9.0);
  EXPECT_EQ(Lvl(1, 1).value, 3.3);
}

TEST_F(CldcCfgTest, RangesAreCheckedAfterTheWholeText) {
  for (const char* text : {"DET.CLDC.CLKLORA2 \"[0, 7]\";\nDET.CLDC.CLKLO2 6.0;\n",
                           "DET.CLDC.CLKLO2 6.0;\nDET.CLDC.CLKLORA2 \"[0, 7]\";\n"}) {
    SCOPED_TRACE(text);
    // The default upper limit is 5.0, so a check made at each statement would reject 6.0 in the
    // second text, where the wider range comes last.
    ASSERT_EQ(Load(text), 0) << b_.ErrMsg();
    EXPECT_EQ(Lvl(2, 0).value, 6.0);
  }
  // The bounds themselves are valid.
  ASSERT_EQ(Load("DET.CLDC.CLKHI1 5.0;\nDET.CLDC.CLKLO1 0;\nDET.CLDC.DC1 -9;\nDET.CLDC.DC2 9;\n"), 0) << b_.ErrMsg();
}

TEST_F(CldcCfgTest, AClockLevelWithoutConverterTakesItsClockOutOfUse) {
  ASSERT_EQ(Load("DET.CLDC.CLKHIDAC3 -1;\nDET.CLDC.CLKHIDAC3 5;\nDET.CLDC.CLKLODAC2 4;\n"), 0) << b_.ErrMsg();
  EXPECT_EQ(Lvl(3, 1).dacChan, 5);
  // The -1 cleared the flag, and the later channel 5 replaces the number without setting the flag
  // again. The clock goes out of use with its high level, although its low level keeps its own
  // flag.
  EXPECT_EQ(Lvl(3, 1).used, 0);
  EXPECT_EQ((*b_.Clk())[2].used, 0);
  EXPECT_EQ(Lvl(3, 0).used, 1);
  EXPECT_EQ((*b_.Clk())[1].used, 1);
}

TEST_F(CldcCfgTest, NanAsksForTheAutomaticOffsets) {
  // Fixed offsets come first, so that the automatic ones have something to replace; the checks at
  // the end would catch a NaN that left 0.5 in place.
  ASSERT_EQ(Load("DET.CLDC.CLKOFF 0.5;\nDET.CLDC.DCOFF 0.5;\n"), 0) << b_.ErrMsg();
  ASSERT_EQ(Load("DET.CLDC.CLKHIRA1 \"[2, 6]\";\nDET.CLDC.CLKHI1 5.5;\nDET.CLDC.CLKLORA1 \"[2, 4]\";\n"
                 "DET.CLDC.CLKLO1 3;\nDET.CLDC.CLKOFF NaN;\nDET.CLDC.DCOFF Nan;\n"),
            0)
      << b_.ErrMsg();
  double clk = -1.0;
  double dc = -1.0;
  // The board computes the offsets again from the tables just loaded, and the stored settings must
  // equal these results exactly.
  ASSERT_EQ(b_.AutoOffsetClk_(&clk, nullptr), 0);
  ASSERT_EQ(b_.AutoOffsetDC_(&dc, nullptr, nullptr), 0);
  EXPECT_EQ(b_.ClkOffSetting(), clk);
  EXPECT_EQ(b_.DcOffSetting(), dc);
  EXPECT_NE(clk, 0.5);
  EXPECT_NE(dc, 0.5);
}

TEST_F(CldcCfgTest, CompensationsFillTheCalibrationTableWithinCalMax) {
  const std::string text =
      "DET.CLDC.DCDAC1 40;\nDET.CLDC.DCERR1 0.5;\nDET.CLDC.DCERR2 -0.5;\nDET.CLDC.DCGN2 0.5;\n"
      "DET.CLDC.CLKHIERR1 0.05;\n";
  b_.CalMax(0.2);
  ASSERT_EQ(Load(text), 0) << b_.ErrMsg();
  // The limit is CALMAX times the gain, here 0.2 x 1, so 0.5 is cut to 0.2. It lands on channel
  // 40, where DCDAC1 moved the entry.
  EXPECT_EQ(Dc(1).errComp, 0.2);
  EXPECT_EQ(b_.Cal(40), 0.2);
  EXPECT_EQ(Dc(2).errComp, -0.1);  // CALMAX x gain
  // DC entry 2 sits on its default channel 36 + 1. The table takes the limited compensation as it
  // is, without dividing it by the gain of 0.5.
  EXPECT_EQ(b_.Cal(37), -0.1);
  EXPECT_EQ(Lvl(1, 1).errComp, 0.05);
  EXPECT_EQ(b_.Cal(1), 0.05);
  // Values that come from a file do not mark the board as calibrated.
  EXPECT_EQ(b_.Calibrated(), 0);

  b_.CalMax(0.0);
  ASSERT_EQ(Load(text), 0) << b_.ErrMsg();
  EXPECT_EQ(Dc(1).errComp, 0.5);
  // With CALMAX 0 the entry keeps its full compensation, but nothing goes into the calibration
  // table.
  for (int chan = 0; chan < zyndcsCLDC::kDacChannels; ++chan) EXPECT_EQ(b_.Cal(chan), 0.0) << chan;
}

TEST_F(CldcCfgTest, TheEmptyNameForgetsTheFileAndTogglesOnlyWhenOneWasHeld) {
  ASSERT_EQ(Load("DET.CLDC.DC1 2;\nDET.CLDC.CLKHI1 4;\n"), 0) << b_.ErrMsg();
  EXPECT_EQ(b_.CfgToggle(), 1);
  ASSERT_EQ(b_.LoadCfgFile(""), 0);
  // The toggle flips with each change of the held file: the load took it from 0 to 1, and dropping
  // the file takes it back. The second empty name finds nothing held and leaves it.
  EXPECT_EQ(b_.CfgToggle(), 0);
  EXPECT_EQ(b_.CfgFile(), "");
  EXPECT_EQ(b_.CfgText(), "");
  EXPECT_EQ(Dc(1).value, 0.0);  // the default setup
  EXPECT_EQ(Lvl(1, 1).value, 0.0);
  ASSERT_EQ(b_.LoadCfgFile(""), 0);
  EXPECT_EQ(b_.CfgToggle(), 0);
}

// ---- restore and re-apply ----

TEST_F(CldcCfgTest, RestoreReappliesOneKeyFromTheHeldText) {
  // A limit above 0 is needed for the compensation of 0.05 to reach the calibration table at all.
  b_.CalMax(0.2);
  ASSERT_EQ(Load("DET.CLDC.CLKHI3 4.0;\nDET.CLDC.DC2 1.5;\nDET.CLDC.DCERR2 0.05;\nDET.CLDC.ILCK T;\n"), 0)
      << b_.ErrMsg();
  const std::string file = b_.CfgFile();
  const int toggle = b_.CfgToggle();
  std::filesystem::remove(path_);  // a restore needs no disk

  (*b_.Clk())[2].level[1].value = 1.0;
  (*b_.DC())[1].value = -1.0;
  ASSERT_EQ(b_.Restore("CLKHI3"), 0) << b_.ErrMsg();
  EXPECT_EQ(Lvl(3, 1).value, 4.0);
  // A restore does not reset the table first and applies just the named key, so the value set by
  // hand stays although the text has a DC2 statement.
  EXPECT_EQ(Dc(2).value, -1.0);
  EXPECT_EQ(b_.IlckActive(), 0);  // the configured setting: no ILCK statement applied
  EXPECT_EQ(b_.Cal(37), 0.05);    // cleared and rebuilt
  EXPECT_EQ(b_.CfgFile(), file);
  EXPECT_EQ(b_.CfgToggle(), toggle);

  // The full keyword is no key: nothing but the derived state changes.
  (*b_.Clk())[2].level[1].value = 2.0;
  ASSERT_EQ(b_.Restore("ILCK"), 0) << b_.ErrMsg();
  EXPECT_EQ(b_.IlckActive(), 1);
  // A name that matches no statement still succeeds. The interlock falls back to the configured
  // setting because the restore derives it anew.
  ASSERT_EQ(b_.Restore("DET.CLDC.CLKHI3"), 0) << b_.ErrMsg();
  EXPECT_EQ(Lvl(3, 1).value, 2.0);
  EXPECT_EQ(b_.IlckActive(), 0);

  // A null name re-applies the whole held text.
  ASSERT_EQ(b_.LoadCfgFile(nullptr), 0) << b_.ErrMsg();
  EXPECT_EQ(Lvl(3, 1).value, 4.0);
  EXPECT_EQ(Dc(2).value, 1.5);
  EXPECT_EQ(b_.IlckActive(), 1);
  // Applying the held text again is not a change of file, so the toggle stays.
  EXPECT_EQ(b_.CfgToggle(), toggle);
}

TEST_F(CldcCfgTest, RestoreThatBreaksARangeKeepsTheTables) {
  ASSERT_EQ(Load("DET.CLDC.DC2 1.5;\n"), 0) << b_.ErrMsg();
  (*b_.DC())[1].maximum = 1.0;
  (*b_.DC())[1].value = 0.5;
  // Taken after the edits by hand: the held text says 1.5, the upper limit is now 1.0, and the
  // failed restore must leave the 0.5 in place.
  const CldcCfgSnapshot before(b_);
  EXPECT_EQ(b_.Restore("DC2"), b_.Failure());
  EXPECT_EQ(b_.ErrText(), "DC-2 value is out of range [-9.0000, 1.0000]");
  EXPECT_TRUE(CldcCfgSnapshot(b_) == before);
}

TEST_F(CldcCfgTest, WithoutHeldTextRestoreSetsTheEntryDefault) {
  (*b_.DC())[2].value = 2.0;
  (*b_.DC())[1].value = 1.0;
  ASSERT_EQ(b_.Restore("DC3"), 0) << b_.ErrMsg();
  EXPECT_EQ(Dc(3).value, 0.0);
  EXPECT_EQ(Dc(2).value, 1.0);
  // With no text to apply, the null name resets whole tables, so entry 2, which the restore of DC3
  // had left at 1.0, returns to 0 as well.
  ASSERT_EQ(b_.LoadCfgFile(nullptr), 0);
  EXPECT_EQ(Dc(2).value, 0.0);
}

// ---- the hardware is left alone ----

using CldcCfgSim = cldc_test::CldcSimTest;

TEST_F(CldcCfgSim, LoadingAndRestoringWriteNoRegister) {
  zyndcs_test::TempDir dir;
  const std::string path = (dir.Path() / "v.v").string();
  std::ofstream(path) << "DET.CLDC.CLKHI1 4;\nDET.CLDC.DC1 2;\nDET.CLDC.CLKOFF NaN;\n";
  Enabled();
  ASSERT_EQ(board_->LoadCfgFile(path.c_str()), 0) << board_->ErrMsg();
  ASSERT_EQ(board_->Restore("DC1"), 0) << board_->ErrMsg();
  ASSERT_EQ(board_->LoadCfgFile(nullptr), 0) << board_->ErrMsg();
  // One check covers all three ways into the tables: a load from disk, a restore of one key and a
  // second pass over the held text.
  EXPECT_TRUE(ifc_.writes.empty());
  // Shows that the statements did arrive; a load that did nothing would also leave the list of
  // writes empty.
  EXPECT_EQ((*board_->DC())[0].value, 2.0);
}

}  // namespace
