// The ASIC module's voltage file: what a file does to the DC table, the
// texts of faulty files (which change nothing), Restore of one keyword,
// and the writer, whose output and in-place rewrite load back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "zyndcsScaTestKit.h"

namespace {

using scakit::ScaFixture;

// The fields a voltage file sets, comparable at once.
auto Fields(const zyndcs_dc_t& e) {
  // Lets one EXPECT_EQ compare eight fields. A field missing from this list is not compared by the
  // table checks below, so a new field set by the voltage file has to be added here.
  return std::make_tuple(e.name, e.value, e.minimum, e.maximum, e.gain, e.dacChan, e.telChan, e.used);
}

class ScaCfg : public ScaFixture {
 protected:
  // Writes the text to a file in the test directory and loads it by its path, returning the status
  // of LoadCfgFile. Using the same name again replaces the earlier content.
  int Load(const std::string& name, const std::string& text) {
    return sca_.LoadCfgFile(dir_.Write(name, text).c_str());
  }
  // Channels count from 1 and the table from 0, so Dc(3) is element 2. The result is a reference,
  // which lets tests alter the table behind the held text. Channel 0 must not be passed: it would
  // wrap to a huge index.
  zyndcs_dc_t& Dc(int channel) { return (*sca_.DC())[static_cast<size_t>(channel - 1)]; }
  void ExpectSameTables(const zyndcsSCA& a, const zyndcsSCA& b) {
    for (size_t i = 0; i < static_cast<size_t>(zyndcsSCA::kNumDC); ++i) {
      // Reports the channel number rather than the table index when a comparison fails.
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(Fields((*a.DC())[i]), Fields((*b.DC())[i]));
    }
  }
};

TEST_F(ScaCfg, TheFirstDcKeywordResetsTheTableAndEachKeySetsItsField) {
  // Taken before the load, because the default dacChan differs from the other defaults in having
  // no fixed number here; the reset must bring back this same one.
  const int dac7 = Dc(7).dacChan;
  ASSERT_EQ(Load("v.cfg",
                 "# bias voltages\n"
                 "DET.CLDC.DC3        1.5;\n"
                 "DET.CLDC.DC1        1.23456;\n"
                 "DET.CLDC.DCRA2      \"[0.5, 2.0004]\";\n"
                 "DET.CLDC.DC2        0.75;\n"
                 "DET.CLDC.DCNM3      \"Vbias\";\n"
                 "DET.CLDC.DCGN3      1.2346;\n"
                 "DET.CLDC.DCDAC4     -1;\n"
                 "DET.CLDC.DCTEL5     50;\n"
                 "DET.CLDC.DCTEL6     48;\n"
                 "DET.CLDC.DCERR1     0.01;\n"
                 "DET.OTHER.DC7       9.9;\n"),
            sca_.Success())
      << sca_.ErrMsg();
  // DC3 is the first DC keyword in the file, so its value survives only if the reset happens
  // before the value is stored.
  EXPECT_EQ(Dc(3).value, 1.5);
  EXPECT_EQ(Dc(3).name, "Vbias");
  // Numbers are rounded to three decimals on reading: 1.2346 becomes 1.235, as does 1.23456 for
  // DC1, and the upper limit 2.0004 becomes 2.0.
  EXPECT_EQ(Dc(3).gain, 1.235);
  EXPECT_EQ(Dc(1).value, 1.235);
  EXPECT_EQ(Dc(2).minimum, 0.5);
  EXPECT_EQ(Dc(2).maximum, 2.0);
  EXPECT_EQ(Dc(2).value, 0.75);
  EXPECT_EQ(Dc(4).dacChan, -1);
  // A dacChan of -1 also marks the channel as not used.
  EXPECT_EQ(Dc(4).used, 0);
  // telChan is not always stored as written: 50 is held as 42, while the 48 of channel 6 stays 48.
  EXPECT_EQ(Dc(5).telChan, 42);
  EXPECT_EQ(Dc(6).telChan, 48);
  // Every channel the file does not name is back at its defaults; the
  // keyword of another family is not read.
  for (int ch : {7, 8, 28}) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(Dc(ch).name, "DC-" + std::to_string(ch));
    // For channel 7 this also shows that DET.OTHER.DC7 with its 9.9 was passed over.
    EXPECT_EQ(Dc(ch).value, 0.0);
    EXPECT_EQ(Dc(ch).minimum, 0.0);
    EXPECT_EQ(Dc(ch).maximum, 3.3);
    EXPECT_EQ(Dc(ch).used, 1);
  }
  EXPECT_EQ(Dc(7).dacChan, dac7);
  EXPECT_EQ(sca_.CfgFile(), dir_.Path("v.cfg"));
  // Loading writes nothing to the ASIC.
  EXPECT_TRUE(Writes().empty());
}

TEST_F(ScaCfg, AFaultyFileChangesNeitherTablesNorHeldTextNorName) {
  const std::string good = "DET.CLDC.DC3 1.5;\nDET.CLDC.DCNM3 \"kept\";\n";
  ASSERT_EQ(Load("good.cfg", good), sca_.Success()) << sca_.ErrMsg();
  const int toggle = sca_.CfgToggle();
  // A copy of the whole table, not a reference, so it still holds the old values after the failed
  // loads.
  const zyndcsCLDC0::DcTable before = *sca_.DC();
  // The path is needed before the file exists, because several expected messages quote it.
  const std::string bad = dir_.Path("bad.cfg");
  struct Case {
    const char* text;
    std::string error;
  };
  const std::vector<Case> cases{
      {"DET.CLDC.DC29 1.0;\n", "bias voltage index out of range [1,28] - line 1"},
      {"# no clocks here\nDET.CLDC.CLKHI1 1.0;\n", "clock voltage index out of range [1,0] - line 2"},
      {"DET.CLDC.DCRA2 \"[2.0, 1.0]\";\n", "DC-2 value invalid range [2.0000, 1.0000]"},
      {"DET.CLDC.DC2 3.4;\n", "DC-2 value is out of range [0.0000, 3.3000]"},
      {"DET.CLDC.DC1 0.5;\nDET.CLDC.DCGN1 0.0001;\n", "invalid gain (zero) - line 2"},
      // Errors name the file being read, not the one held before.
      {"DET.CLDC.DC1 high;\n", "error parsing " + bad + " line 1"},
      {"DET.CLDC.DCDAC1 1.5;\n", "error parsing " + bad + " line 1"},
      {"DET.CLDC.DCRA1 \"[1.0]\";\n", "error parsing " + bad + " line 1 - range needs two numbers"},
      {"", "empty voltage file <" + bad + ">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(Load("bad.cfg", c.text), sca_.Success());
    // Compares contents because one side is a std::string. Where both sides are character
    // pointers, as for the long filename below, EXPECT_STREQ is needed.
    EXPECT_EQ(sca_.ErrMsg(), c.error);
    for (size_t i = 0; i < static_cast<size_t>(zyndcsSCA::kNumDC); ++i) {
      EXPECT_EQ(Fields((*sca_.DC())[i]), Fields(before[i]));
    }
    EXPECT_EQ(sca_.HeldCfg(), good);
    EXPECT_EQ(sca_.CfgFile(), dir_.Path("good.cfg"));
    EXPECT_EQ(sca_.CfgToggle(), toggle);
  }
  EXPECT_NE(sca_.LoadCfgFile(std::string(300, 'v').c_str()), sca_.Success());
  EXPECT_STREQ(sca_.ErrMsg(), "filename is too long");
  EXPECT_NE(sca_.LoadCfgFile(dir_.Path("missing.cfg").c_str()), sca_.Success());
  EXPECT_EQ(sca_.CfgFile(), dir_.Path("good.cfg"));
}

TEST_F(ScaCfg, RestoreReReadsOneKeywordOrTheWholeHeldText) {
  ASSERT_EQ(Load("v.cfg", "DET.CLDC.DC3 1.5;\nDET.CLDC.DC4 2.0;\n"), sca_.Success()) << sca_.ErrMsg();
  // Changes the table only. The held text still says 1.5 and 2.0, and that is what Restore reads
  // from.
  Dc(3).value = 0.1;
  Dc(4).value = 0.2;
  ASSERT_EQ(sca_.Restore("DC3"), sca_.Success()) << sca_.ErrMsg();
  EXPECT_EQ(Dc(3).value, 1.5);
  // Restoring DC3 must not bring back its neighbour; null, on the next line, re-reads the whole
  // text.
  EXPECT_EQ(Dc(4).value, 0.2);
  ASSERT_EQ(sca_.Restore(nullptr), sca_.Success()) << sca_.ErrMsg();
  EXPECT_EQ(Dc(4).value, 2.0);

  // Without a file the reference voltages come back; a key must name a
  // channel.
  ASSERT_EQ(sca_.LoadCfgFile(""), sca_.Success());
  EXPECT_TRUE(sca_.CfgFile().empty());
  EXPECT_TRUE(sca_.HeldCfg().empty());
  Dc(3).value = 0.7;
  ASSERT_EQ(sca_.Restore("DC3"), sca_.Success());
  // With no held text the value returns to the reference voltage, 0.0, and not to the 1.5 of the
  // file loaded before.
  EXPECT_EQ(Dc(3).value, 0.0);
  // One above the last channel, one below the first, and a number without its DC prefix.
  for (const char* key : {"DC29", "DC0", "3"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(sca_.Restore(key), sca_.Success());
    EXPECT_EQ(sca_.ErrMsg(), std::string("invalid voltage keyword <") + key + ">");
  }
}

TEST_F(ScaCfg, ANewFileHoldsEveryChannelAndLoadsBackUnchanged) {
  const std::string path = dir_.Path("new.cfg");
  ASSERT_EQ(sca_.SaveCfgFile(path.c_str()), sca_.Success()) << sca_.ErrMsg();
  // After a save the held text is what was written, so the format can be checked without reading
  // the file.
  const std::string text = sca_.HeldCfg();
  const std::string rule(77, '#');
  const std::string dcSection = "\n" + rule + "\n# DC Voltages:\n" + rule + "\nDET.CLDC.DCNM1   \"Vreset_(h6000)\";\n";
  EXPECT_NE(text.find(dcSection), std::string::npos) << text;
  // Ranges are written with three decimals, and the dacChan line follows the range directly. Its
  // number is left open here.
  EXPECT_NE(text.find("DET.CLDC.DCRA28  \"[0.000, 3.300]\";\nDET.CLDC.DCDAC28 "), std::string::npos);
  size_t blocks = 0;
  // Name lines only (the key descriptions of the header name the keyword too).
  for (size_t at = text.find("\nDET.CLDC.DCNM"); at != std::string::npos; at = text.find("\nDET.CLDC.DCNM", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 28u);
  const std::string tail = "\n#\n# --- oOo ---\n";
  // Guards the subtraction below: sizes are unsigned, so a shorter text would wrap round and make
  // substr throw.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(sca_.CfgFile(), path);

  // A second module with tables of its own, so that equal tables can only come from the file.
  scakit::TestSCA other(&ifc_, zynb_route_t(1));
  ASSERT_EQ(other.LoadCfgFile(path.c_str()), other.Success()) << other.ErrMsg();
  ExpectSameTables(other, sca_);
}

TEST_F(ScaCfg, SavingAfterALoadKeepsTheUsersTextAndLoadsBackUnchanged) {
  const std::string original =
      "# site voltages, tuned by hand\n"
      "DET.CLDC.DCNM1  \"Vreset\";   # reset level\n"
      "DET.CLDC.DC1    1.000;      # volts\n"
      "DET.CLDC.DCRA1  \"[0.0, 2.0]\";\n"
      "DET.CLDC.DC12   0.500;\n"
      "DET.CLDC.DCERR1 0.02;\n";
  ASSERT_EQ(Load("v.cfg", original), sca_.Success()) << sca_.ErrMsg();
  // Two values change; everything else in the text has to stay as the user typed it.
  Dc(1).value = 1.25;
  Dc(12).value = 2.5;
  // The path that was loaded, so the save rewrites that file in place.
  const std::string path = dir_.Path("v.cfg");
  ASSERT_EQ(sca_.SaveCfgFile(path.c_str()), sca_.Success()) << sca_.ErrMsg();
  const std::string saved = sca_.HeldCfg();
  // Only the two numbers differ, now 1.250 and 2.500. Spacing, trailing comments and the DCERR1
  // line are kept, and the unchanged range stays "[0.0, 2.0]" instead of taking the three decimals
  // of a newly written file.
  EXPECT_EQ(saved,
            "# site voltages, tuned by hand\n"
            "DET.CLDC.DCNM1  \"Vreset\";   # reset level\n"
            "DET.CLDC.DC1    1.250;      # volts\n"
            "DET.CLDC.DCRA1  \"[0.0, 2.0]\";\n"
            "DET.CLDC.DC12   2.500;\n"
            "DET.CLDC.DCERR1 0.02;\n");

  scakit::TestSCA other(&ifc_, zynb_route_t(1));
  ASSERT_EQ(other.LoadCfgFile(path.c_str()), other.Success()) << other.ErrMsg();
  ExpectSameTables(other, sca_);
  // A second save of the same tables writes the same text.
  ASSERT_EQ(other.SaveCfgFile(path.c_str()), other.Success()) << other.ErrMsg();
  // Loading and saving again must settle at once; otherwise each save would alter the user's file
  // a little more.
  EXPECT_EQ(other.HeldCfg(), saved);

  EXPECT_NE(sca_.SaveCfgFile(""), sca_.Success());
  EXPECT_STREQ(sca_.ErrMsg(), "no filename specified");
}

}  // namespace
