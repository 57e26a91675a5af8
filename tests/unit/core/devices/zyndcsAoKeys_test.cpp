// The AO head's DET.AO keyword table through SetupKey and StatusKey: the
// order of the tests (number before value only where the table says so),
// the texts of refused values and numbers, the value forms (flags exactly
// T/F, rounding, files), the read-only keys, unknown keys with and without
// a found flag, and that a refused value stores nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyndcsAoTestKit.h"

namespace {

using aotest::AoFixture;

// Adds the DET.AO. prefix to the key and passes a null found flag, so a mistyped key in a test
// comes back as an error instead of a silent success.
class AoKeys : public AoFixture {
 protected:
  // Returns the raw code, since the tests expect both 0 and -1 from it.
  int Set(const std::string& key, const std::vector<int>& idx, const std::string& value) {
    return ao_->SetupKey("DET.AO." + key, idx, value, nullptr);
  }
  // A failing query is recorded but does not stop the test; the caller then compares whatever text
  // is in the reply, so the first failure reported is the one to look at.
  std::string Get(const std::string& key, const std::vector<int>& idx = {}) {
    std::string out;
    EXPECT_EQ(ao_->StatusKey("DET.AO." + key, idx, out, nullptr), 0) << key << ": " << ao_->ErrMsg();
    return out;
  }
};

TEST_F(AoKeys, RefusedValuesAndNumbers) {
  struct Case {
    const char* key;
    std::vector<int> idx;
    const char* value;
    const char* err;
  };
  // Where number and value are both bad, the expected text shows which one is tested first.
  // QUAD.EQOFFSET with quadrant 5 reports the value for "-1", and the quadrant only once the value
  // is "1". Keep such pairs together when adding a key.
  const Case cases[] = {
      {"MASTER", {}, "t", "invalid parameter value"},
      {"MASTER", {}, "TRUE", "invalid parameter value"},
      {"GAIN", {}, "ten", "invalid parameter value"},
      {"MAXGAIN", {}, "2001", "gain limit out of range [1,2000]"},
      {"MAXGAIN", {}, "0", "gain limit out of range [1,2000]"},
      {"TEMPMAX", {}, "nan", "invalid parameter value"},
      {"SENSTIM", {}, "-1", "out of range"},
      {"INITFILE", {9}, "x", "index out of range [1, 8]"},
      {"RSTFILE", {0}, "x", "index out of range [1, 8]"},
      // The number comes first for these: a bad value behind a bad number
      // still reports the number.
      {"REDELAY", {9}, "bad", "index out of range [1, 8]"},
      {"FEDELAY", {1}, "bad", "invalid parameter value"},
      // Elsewhere the value comes first.
      {"DELAY", {0}, "bad", "invalid parameter value"},
      {"QUAD.HVDCNUM", {3}, "65", "bias index of range [1, 64]"},
      {"QUAD.HVDCNUM", {5}, "65", "bias index of range [1, 64]"},
      {"QUAD.HVDCNUM", {5}, "12", "quadrant index out of range [1, 4]"},
      {"QUAD.HVCAL", {5, 2}, "35.5", "invalid quadrant"},
      {"QUAD.HVCAL", {1, 4}, "35.5", "invalid calibarion point index"},
      {"QUAD.HVSTY", {1, 0}, "x", "invalid parameter value"},
      {"QUAD.EQSLOPE", {1}, "0", "out of range"},
      {"QUAD.EQOFFSET", {5}, "-1", "out of range"},
      {"QUAD.EQOFFSET", {5}, "1", "invalid quadrant"},
      {"IPHLVL", {5}, "1.0", "voltage index out of range [1, 4]"},
      {"IPHLVL", {1}, "20", "voltage level out of range [-10.824,17.183]"},
      {"RCPENDY", {1}, "1e3", "invalid parameter value"},
  };
  // All cases run on one head, so a refused value that was stored after all would still be there
  // for the queries after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    EXPECT_EQ(Set(c.key, c.idx, c.value), -1);
    EXPECT_STREQ(ao_->ErrMsg(), c.err);
  }
  // These keys were all refused above: neither 2001 nor 0 reached MAXGAIN, and 65 did not reach
  // quadrant 3 of QUAD.HVDCNUM.
  EXPECT_EQ(Get("MAXGAIN"), "2000");
  EXPECT_EQ(Get("SENSTIM"), "2.0");
  EXPECT_EQ(Get("QUAD.HVDCNUM", {3}), "5");
  EXPECT_EQ(Get("QUAD.EQSLOPE", {1}), "3.000");
  EXPECT_EQ(Get("MASTER"), "F");
}

TEST_F(AoKeys, SettingsAndTheirStatusReplies) {
  struct Case {
    const char* key;
    std::vector<int> idx;
    const char* value;
    const char* reply;  // status of the same key and numbers
  };
  // Out-of-range numbers are not always refused: SHPWIDTH 99 becomes 63, RCPTC 40 becomes 31 and
  // RCPENDY 9000 becomes 8191. Integers may be hexadecimal, so 0x1F4 reads back as 1*256 + 15*16 +
  // 4 = 500. Real values are rounded to the decimals of their reply, as 35.456 to 35.46.
  const Case cases[] = {
      {"REV", {}, "0x10", "16"},
      {"AUTOSTRT", {}, "T", "T"},
      {"TEMPCHK", {}, "T", "T"},
      {"TEMPMAX", {}, "35.456", "35.46"},
      {"SENSTIM", {}, "0.26", "0.3"},
      {"MASTER", {}, "T", "T"},
      {"DATALINK", {}, "T", "T"},
      {"SERLINK", {}, "F", "F"},
      {"MAXGAIN", {}, "0x1F4", "500"},
      {"VIDAR", {}, "F", "F"},
      {"SHPWIDTH", {}, "99", "63"},
      {"DELAY", {5}, "150", "150"},
      {"DELAY", {16}, "5", "5"},
      {"RCPENDY", {9}, "9000", "8191"},
      {"RCPTC", {2}, "40", "31"},
      {"MASKENDY", {3}, "0x1005", "4101"},
      {"PATPOL", {}, "2", "0"},
      {"REDELAY", {8}, "1.26", "1.3"},
      {"IPHLVL", {2}, "2.5004", "2.500"},
      {"QUAD.HVDCNUM", {3}, "12", "12"},
      {"QUAD.HVSTY", {2, 3}, "0.123456", "0.12346"},
      {"QUAD.EQOFFSET", {4}, "25", "25.000"},
      {"AFEDELAY", {}, "20", "4"},
      {"AFE", {}, "F", "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    // Stops at the first refusal, because the register checks after the loop need the settings of
    // earlier cases to have been made.
    ASSERT_EQ(Set(c.key, c.idx, c.value), 0) << ao_->ErrMsg();
    std::vector<int> statusIdx = c.idx;
    if (std::string(c.key) == "RCPENDY") statusIdx = {7};  // region 9 is region 7
    EXPECT_EQ(Get(c.key, statusIdx), c.reply);
  }
  // TC answers with the value written through RCPTC, already limited from 40 to 31.
  EXPECT_EQ(Get("TC", {2}), "31");
  EXPECT_EQ(Get("REGCTRL"), "0x00001001") << "master and data link written";
  // The same image must have gone out to the register, not just into the status text.
  EXPECT_EQ(LastWrite(0x3004), 0x1001);

  // No quadrant: all four; an EQ key below 1: all four.
  ASSERT_EQ(Set("QUAD.HVCAL", {0, 2}, "35.5"), 0);
  ASSERT_EQ(Set("QUAD.EQSLOPE", {0}, "2.5"), 0);
  // Reading each quadrant separately shows that number 0 fanned out to all of them; for QUAD.HVCAL
  // the second number still picks one calibration point.
  for (int q = 1; q <= 4; ++q) {
    EXPECT_EQ(Get("QUAD.HVCAL", {q, 2}), "35.500");
    EXPECT_EQ(Get("QUAD.EQSLOPE", {q}), "2.500");
  }
}

TEST_F(AoKeys, FilesAndReadOnlyKeys) {
  ASSERT_EQ(Set("INITFILE", {2}, "/tmp/init.txt"), 0) << ao_->ErrMsg();
  EXPECT_EQ(Get("INITFILE", {2}), "\"/tmp/init.txt\"");
  // "None" here and "NONE" for PIXMASK both clear the file name, so the word is accepted in either
  // spelling; the reply is then an empty pair of quotes.
  ASSERT_EQ(Set("INITFILE", {2}, "None"), 0);
  EXPECT_EQ(Get("INITFILE", {2}), "\"\"");
  ASSERT_EQ(Set("PIXMASK", {}, "/tmp/mask.fits"), 0);
  EXPECT_EQ(Get("PIXMASK"), "\"/tmp/mask.fits\"");
  ASSERT_EQ(Set("PIXMASK", {}, "NONE"), 0);
  EXPECT_EQ(Get("PIXMASK"), "\"\"");

  EXPECT_EQ(Set("NAME", {}, "x"), 0) << "a status-only key changes nothing";
  EXPECT_EQ(Get("REGFILE"), "\"\"");
  EXPECT_EQ(Get("BOARDID"), "0");
  EXPECT_EQ(Get("ROUTE"), "\"2\"");
  EXPECT_EQ(Get("NX"), "240");
  // Queries take delay numbers up to 42, and 43 is the first one refused below.
  EXPECT_EQ(Get("DELAY", {42}), "0");

  struct Bad {
    const char* key;
    std::vector<int> idx;
    const char* err;
  };
  // Some numbers that work when setting are refused when asking: QUAD.EQOFFSET 0 has no single
  // quadrant to report, although an EQ key set with 0 reaches all four.
  const Bad bad[] = {{"DELAY", {43}, "index out of range [1, 16]"},
                     {"RCPENDX", {8}, "index out of range [1, 7]"},
                     {"MASKPOL", {0}, "index out of range [1, 3]"},
                     {"SPHLVL", {5}, "index out of range [1, 4]"},
                     {"AFEGAIN", {9}, "index out of range [1, 8]"},
                     {"QUAD.HVPRC", {1, 4}, "invalid calibration point index"},
                     {"QUAD.EQOFFSET", {0}, "invalid quadrant"},
                     {"INITFILE", {9}, "index out of range [1, 8]"}};
  for (const Bad& b : bad) {
    std::string out;
    EXPECT_EQ(ao_->StatusKey(std::string("DET.AO.") + b.key, b.idx, out, nullptr), -1) << b.key;
    EXPECT_STREQ(ao_->ErrMsg(), b.err);
  }

  // Starts at 1 so that the 0 expected below can only come from the call. With a flag an unknown
  // key is no error, which lets a caller try another table; without one it is refused.
  int found = 1;
  EXPECT_EQ(ao_->SetupKey("DET.AO.NOSUCH", {}, "1", &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(ao_->SetupKey("DET.AO.NOSUCH", {}, "1", nullptr), -1);
  EXPECT_STREQ(ao_->ErrMsg(), "invalid keyword");
  std::string out;
  EXPECT_EQ(ao_->StatusKey("DET.AO.NOSUCH", {}, out, &found), 0);
  EXPECT_EQ(found, 0);
}

}  // namespace
