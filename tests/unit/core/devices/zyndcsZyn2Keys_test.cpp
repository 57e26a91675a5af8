// The DET.ZYNII keywords of one basic module: the index bounds and value
// checks of setup and status as tables, files cleared by "None", REGFILE
// run only when connected, AUTOENA refusing anything but T/F, ports never
// configured, TEL and PATEL asking the module (PATEL offline reads 0), a
// MON.SIGNAL setup taking the name the module reports, PAPOS switching the
// dual supply off, and keywords of other families with and without a
// found flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/core/zyndcsZYN2.h"
#include "zynbTempDir.h"
#include "zynbZyn2ProcModel.h"

namespace {

using Model = zynbZyn2ProcModel;
using Z = zyndcsZYN2;

struct Zyn2KeysRig {
  // The dual-supply bit selects the firmware model, and ModKind then tells the module the same
  // variant, so both sides agree on the procedures.
  explicit Zyn2KeysRig(int variant) : model((variant & Z::kDualSupply) != 0, kRoute), mod(&model, kRoute) {
    mod.ModKind(Z::kKind | variant);
  }
  static inline const zynb_route_t kRoute{3};
  // Takes the index by value and passes the address of this copy, so table rows can use plain
  // numbers. The found flag is reset to -1 first, which keeps a result of an earlier call from
  // passing for a new one.
  int Setup(const char* key, int index, const char* value) {
    found = -1;
    return mod.SetupKey(key, &index, value, &found);
  }
  // Folds a failure into the returned text, so values and errors can be compared in the same
  // table.
  std::string Status(const char* key, int index = 0) {
    out.clear();
    found = -1;
    if (mod.StatusKey(key, &index, out, &found) != 0) return std::string("error: ") + mod.ErrMsg();
    return out;
  }
  // Has to stay ahead of mod, which is constructed with its address.
  Model model;
  Z mod;
  std::string out;
  int found = -1;
};

// Keyword indices start at 1, so both 0 and one past the last are refused. Logical values must be
// exactly T or F: "true" and "t" fail. Numbers must be finite, and 1e40 fails although a double
// can hold it, as it exceeds the range of a float.
TEST(Zyn2Keys, SetupRefusals) {
  struct Case {
    const char* key;
    int index;
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"DET.ZYNII.INITFILE", 9, "x", "index out of range [1, 8]"},
      {"DET.ZYNII.RSTFILE", 0, "x", "index out of range [1, 8]"},
      {"DET.ZYNII.AQGAIN", 3, "2", "index out of range [1, 2]"},
      {"DET.ZYNII.AQSHORT", 0, "T", "index out of range [1, 2]"},
      {"DET.ZYNII.MON.ENA", 5, "T", "index out of range [1, 4]"},
      {"DET.ZYNII.AUTOENA", 0, "x", "invalid parameter value"},
      {"DET.ZYNII.FITS", 0, "true", "invalid parameter value"},
      {"DET.ZYNII.AQSHORT", 1, "t", "invalid parameter value"},
      {"DET.ZYNII.PA", 0, "nan", "invalid parameter value"},
      {"DET.ZYNII.PAPOS", 0, "inf", "invalid parameter value"},
      {"DET.ZYNII.AQOFFSET", 1, "1e40", "invalid parameter value"},
      {"DET.ZYNII.AQFILTER", 2, "-5", "invalid parameter value"},
      {"DET.ZYNII.AQGAIN", 1, "two", "invalid parameter value"},
      {"DET.ZYNII.MON.SIGNAL", 1, "x1", "invalid parameter value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << c.index << " " << c.value);
    Zyn2KeysRig r(Z::kDualSupply);
    // The checks do not depend on a connection: a bad value is refused offline as well, before
    // anything is stored.
    r.model.connected = 0;
    EXPECT_NE(r.Setup(c.key, c.index, c.value), 0);
    EXPECT_STREQ(r.mod.ErrMsg(), c.error);
    // The keyword was recognized even though its value was refused, so the flag is 1 together with
    // an error result.
    EXPECT_EQ(r.found, 1);
    // From here on the defaults are checked, to show that no refused row changed a field.
    EXPECT_EQ(r.mod.AutoEnable(), 0);
    EXPECT_EQ(r.mod.Fits(), 1);
    EXPECT_EQ(r.mod.AqGain()[0], 1.0);
    EXPECT_EQ(r.mod.AqFilter()[1], 1e6);
    EXPECT_EQ(r.mod.PaPos(), 0.0);
  }
}

// Fixes the text form of each kind of value: strings in quotes, logicals as T or F, voltages and
// gains with six decimals, filters with an exponent. A port that was not configured reads signal
// -1, while its unset flags read F.
TEST(Zyn2Keys, StatusOfAFreshModule) {
  Zyn2KeysRig r(Z::kSingleSupply);
  r.model.connected = 0;
  // The keywords count from 1, so instance 1 is reported as device index 2.
  r.model.Instance(1);
  r.mod.Name("bm one");
  struct Case {
    const char* key;
    int index;
    const char* want;
  };
  const Case cases[] = {
      {"DET.ZYNII.NAME", 0, "\"bm one\""},
      {"DET.ZYNII.DEVIDX", 0, "2"},
      {"DET.ZYNII.BOARDID", 0, "2"},
      {"DET.ZYNII.ROUTE", 0, "\"5,5,2\""},
      {"DET.ZYNII.FITS", 0, "T"},
      {"DET.ZYNII.INITFILE", 8, "\"\""},
      {"DET.ZYNII.REGFILE", 0, "\"\""},
      {"DET.ZYNII", 0, "\"disabled\""},
      {"DET.ZYNII.STATUS", 0, "\"disabled\""},
      {"DET.ZYNII.AUTOENA", 0, "F"},
      {"DET.ZYNII.PA", 0, "0.000000"},
      {"DET.ZYNII.PATEL", 0, "0.000000"},
      {"DET.ZYNII.AQGAIN", 2, "1.000000"},
      {"DET.ZYNII.AQFILTER", 1, "1.000E+06"},
      {"DET.ZYNII.AQCANCEL", 2, "F"},
      {"DET.ZYNII.MON.ENA", 1, "F"},
      {"DET.ZYNII.MON.INVERT", 4, "F"},
      {"DET.ZYNII.MON.SIGNAL", 3, "-1"},
      {"DET.ZYNII.MON.NAME", 2, "\"\""},
      {"DET.ZYNII.TEL", 21, "error: index out of range [1, 20]"},
      {"DET.ZYNII.TEL", 0, "error: index out of range [1, 20]"},
      {"DET.ZYNII.RSTFILE", 9, "error: index out of range [1, 8]"},
      {"DET.ZYNII.AQOFFSET", 3, "error: index out of range [1, 2]"},
      {"DET.ZYNII.MON.NAME", 5, "error: index out of range [1, 4]"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.Status(c.key, c.index), c.want) << c.key << c.index;
}

TEST(Zyn2Keys, FilesRegFileAndFlags) {
  zynbTempDir dir;
  const std::string init = dir.Write("init.txt", "0x1000 3\n");
  Zyn2KeysRig r(Z::kSingleSupply);
  // Index 8 is the last valid slot and maps to the last entry of the zero-based list.
  ASSERT_EQ(r.Setup("DET.ZYNII.INITFILE", 8, init.c_str()), 0) << r.mod.ErrMsg();
  EXPECT_EQ(r.Status("DET.ZYNII.INITFILE", 8), "\"" + init + "\"");
  ASSERT_EQ(r.Setup("DET.ZYNII.INITFILE", 8, "None"), 0);
  EXPECT_EQ(r.Status("DET.ZYNII.INITFILE", 8), "\"\"");

  // Offline the file is neither run nor kept; online it runs at once.
  r.model.connected = 0;
  ASSERT_EQ(r.Setup("DET.ZYNII.REGFILE", 0, init.c_str()), 0) << r.mod.ErrMsg();
  EXPECT_TRUE(r.model.writes.empty());
  r.model.connected = 1;
  ASSERT_EQ(r.Setup("DET.ZYNII.REGFILE", 0, init.c_str()), 0) << r.mod.ErrMsg();
  // Exactly one write: the offline setup above was not kept for later, otherwise the file would
  // have run twice.
  ASSERT_EQ(r.model.writes.size(), 1U);
  EXPECT_EQ(r.Status("DET.ZYNII.REGFILE"), "\"\"");

  ASSERT_EQ(r.Setup("DET.ZYNII.AUTOENA", 0, "T"), 0);
  ASSERT_EQ(r.Setup("DET.ZYNII.FITS", 0, "F"), 0);
  ASSERT_EQ(r.Setup("DET.ZYNII.AQCANCEL", 2, "T"), 0);
  EXPECT_EQ(r.Status("DET.ZYNII.AUTOENA"), "T");
  EXPECT_EQ(r.Status("DET.ZYNII.FITS"), "F");
  // Setting channel 2 must leave channel 1 as it was, although both are sent in one payload.
  EXPECT_EQ(r.Status("DET.ZYNII.AQCANCEL", 1), "F");
  EXPECT_EQ(r.Status("DET.ZYNII.AQCANCEL", 2), "T");
  // Each channel keyword sends both channels, the other as stored.
  EXPECT_EQ(r.model.PayloadsOf(Z::kSsCancel).back(), (std::vector<unsigned char>{0, 1}));
}

// These keywords ask the module at the time of the status call, so its refusals and short replies
// appear as errors of the keyword.
TEST(Zyn2Keys, ModuleQueriesAndPorts) {
  Zyn2KeysRig r(Z::kSingleSupply);
  r.model.fw.tel = {{"a", "V", 1.5F}, {"b", "V", -2.25F}};
  // Index 2 is the second channel, entry 1 of the model's table.
  EXPECT_EQ(r.Status("DET.ZYNII.TEL", 2), "-2.250000");
  r.model.Refuse({Z::kTelChan});
  EXPECT_EQ(r.Status("DET.ZYNII.TEL", 2).substr(0, 7), "error: ");

  // A positive voltage turns the supply on. Without this PATEL would answer 0 by itself, and
  // neither the reading nor the short reply below would be exercised.
  ASSERT_EQ(r.Setup("DET.ZYNII.PA", 0, "3.5"), 0) << r.mod.ErrMsg();
  EXPECT_EQ(r.Status("DET.ZYNII.PATEL"), "3.500000");
  r.model.fw.replyBytes[Z::kPaGet] = 2;
  EXPECT_EQ(r.Status("DET.ZYNII.PATEL"), "error: incomplete payload - got 2 of 8 bytes");

  r.model.fw.names = {"A", "B", "C", "Dee-with-a-long-name"};
  // Hexadecimal input is accepted. After the port is written the name is fetched from the module,
  // cut to 15 characters as the status below shows.
  ASSERT_EQ(r.Setup("DET.ZYNII.MON.SIGNAL", 2, "0x3"), 0) << r.mod.ErrMsg();
  EXPECT_EQ(r.Status("DET.ZYNII.MON.SIGNAL", 2), "3");
  EXPECT_EQ(r.Status("DET.ZYNII.MON.NAME", 2), "\"Dee-with-a-long\"");
  EXPECT_EQ(r.Status("DET.ZYNII.MON.ENA", 2), "F");  // still unset (-1), sent as set
  ASSERT_EQ(r.Setup("DET.ZYNII.MON.ENA", 2, "T"), 0);
  EXPECT_EQ(r.Status("DET.ZYNII.MON.ENA", 2), "T");

  // A name that cannot be read leaves the new signal in place.
  r.model.Refuse({Z::kSignalNames});
  // The setup reports the failed name read, yet the port was already written, so callers must not
  // take an error here for an unchanged signal.
  EXPECT_NE(r.Setup("DET.ZYNII.MON.SIGNAL", 2, "1"), 0);
  EXPECT_EQ(r.Status("DET.ZYNII.MON.SIGNAL", 2), "1");
}

TEST(Zyn2Keys, PaPosSwitchesTheDualSupplyOff) {
  Zyn2KeysRig r(Z::kDualSupply);
  // PAPOS is still 0, which lies above -2, so setting the negative side alone is enough to switch
  // the supply on.
  ASSERT_EQ(r.Setup("DET.ZYNII.PANEG", 0, "-2"), 0);
  ASSERT_EQ(r.mod.PpsOn(), 1);
  r.model.calls.clear();
  // Each keyword changes one side but applies the pair. Both sides are now -2 and therefore equal,
  // so both DACs are set and the supply is switched off.
  ASSERT_EQ(r.Setup("DET.ZYNII.PAPOS", 0, "-2"), 0);
  EXPECT_EQ(r.model.CodesCalled(), (std::vector<int>{Z::kDac, Z::kDac, Z::kDsPps}));
  EXPECT_EQ(r.mod.PpsOn(), 0);
  EXPECT_EQ(r.Status("DET.ZYNII.PAPOS"), "-2.000000");
  // Not this variant's keyword: success, nothing changes.
  ASSERT_EQ(r.Setup("DET.ZYNII.AQCANCEL", 1, "T"), 0);
  EXPECT_EQ(r.Status("DET.ZYNII.AQCANCEL", 1), "F");
}

// An unknown keyword is no error when the caller passes a found flag: the result is 0 and the flag
// is 0. Without the flag there is no other way to report it, so the call fails.
TEST(Zyn2Keys, OtherFamilies) {
  Zyn2KeysRig r(Z::kSingleSupply);
  // MON.NAME can be read but not set. DET.ZYNIIX.PA begins with the same letters as this family
  // and must still not match.
  for (const char* key : {"DET.ZYNII.MON.NAME", "DET.ZYNII.NOSUCH", "DET.CLDC.PA", "DET.ZYNIIX.PA"}) {
    EXPECT_EQ(r.Setup(key, 1, "x"), 0) << key;
    EXPECT_EQ(r.found, 0) << key;
    int index = 1;
    EXPECT_NE(r.mod.SetupKey(key, &index, "x", nullptr), 0) << key;
    EXPECT_STREQ(r.mod.ErrMsg(), "invalid keyword");
  }
  // Status follows the same rule: success, the flag at 0 and the output text left empty.
  EXPECT_EQ(r.Status("DET.ZYNII.NOSUCH"), "");
  EXPECT_EQ(r.found, 0);
}

}  // namespace
