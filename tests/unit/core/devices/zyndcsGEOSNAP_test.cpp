// The GEOSNAP module on the front-end simulator: the action texts, the
// file keywords with their index and length rules, REGFILE run at once only
// while connected and never reported, Enable running the init files into
// the simulator's registers (and stopping at a failing line), and Disable
// running nothing offline.
#include <gtest/gtest.h>

#include <string>

#include "boards/zyndcsCldcTestKit.h"
#include "zyn/core/zyndcsGEOSNAP.h"
#include "zynbTempDir.h"

namespace {

using cldc_test::SimIfc;

// The module keeps working through the interface pointer it gets here, so the interface is
// declared before it: built first, destroyed last.
class GeosnapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg(); }
  // The keyword must be recognised even when its value is refused, so the found flag is checked
  // here and the return code is left to the caller.
  int SetupKey(const char* key, int index, const char* value) {
    int found = 0;
    const int rc = mod_.SetupKey(key, &index, value, &found);
    EXPECT_EQ(found, 1) << key;
    return rc;
  }
  std::string Status(const char* key, int index = 0) {
    std::string out;
    int found = 0;
    EXPECT_EQ(mod_.StatusKey(key, &index, out, &found), 0) << mod_.ErrMsg();
    EXPECT_EQ(found, 1) << key;
    return out;
  }

  zynbTempDir dir_;
  SimIfc ifc_;
  zyndcsGEOSNAP mod_{&ifc_, zynb_route_t(1)};
};

TEST_F(GeosnapTest, Actions) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Only the start of the text counts, so "dumpster" passes like "dump", while the capital in
  // "Dump" is refused.
  const Case cases[] = {{"dump", true}, {"dump now", true}, {"dumpster", true},
                        {"foo", false}, {"", false},        {"Dump", false}};
  for (const Case& tc : cases) {
    std::string reply = "old";
    EXPECT_EQ(mod_.Action(tc.text, &reply) == 0, tc.ok) << tc.text;
    EXPECT_EQ(reply, "OK") << tc.text;  // written before the text is looked at
    if (!tc.ok) {
      EXPECT_STREQ(mod_.ErrMsg(), "invalid GEOSNAP command");
    }
  }
  EXPECT_NE(mod_.Action(nullptr, nullptr), 0);
}

TEST_F(GeosnapTest, FileKeywords) {
  struct Case {
    const char* key;
    int index;
    std::string value;
    const char* error;
  };
  // Both ends of the index range are tried with a valid name. The last case has a valid index but
  // 1 + 255 = 256 characters, one more than fits.
  const Case cases[] = {
      {"DET.GEOSNAP.INITFILE", 0, "a.txt", "index out of range [1, 8]"},
      {"DET.GEOSNAP.INITFILE", 9, "a.txt", "index out of range [1, 8]"},
      {"DET.GEOSNAP.RSTFILE", 9, "a.txt", "index out of range [1, 8]"},
      {"DET.GEOSNAP.RSTFILE", 2, "/" + std::string(255, 'r'), "file name too long"},
  };
  // Entry 2 is filled first because the overlong name below aims at the same entry and must not
  // disturb it.
  ASSERT_EQ(SetupKey("DET.GEOSNAP.RSTFILE", 2, "/cfg/rst.txt"), 0);
  for (const Case& tc : cases) {
    EXPECT_NE(SetupKey(tc.key, tc.index, tc.value.c_str()), 0) << tc.key << tc.index;
    EXPECT_STREQ(mod_.ErrMsg(), tc.error);
  }
  EXPECT_EQ(Status("DET.GEOSNAP.RSTFILE", 2), "\"/cfg/rst.txt\"");  // kept through the refusals
  // NONE empties an entry; it is not stored as a file name.
  ASSERT_EQ(SetupKey("DET.GEOSNAP.RSTFILE", 2, "NONE"), 0);
  EXPECT_EQ(Status("DET.GEOSNAP.RSTFILE", 2), "\"\"");
  const std::string longest = "/" + std::string(254, 'r');  // 255 characters fit
  ASSERT_EQ(SetupKey("DET.GEOSNAP.RSTFILE", 2, longest.c_str()), 0);

  std::string out;
  // Reading checks the index as well. The call is made directly because Status() expects success,
  // and it shows that a null found pointer is accepted.
  int index = 9;
  EXPECT_NE(mod_.StatusKey("DET.GEOSNAP.INITFILE", &index, out, nullptr), 0);
  EXPECT_STREQ(mod_.ErrMsg(), "index out of range [1, 8]");
  EXPECT_EQ(Status("DET.GEOSNAP.ROUTE"), "\"2\"");
  EXPECT_EQ(Status("DET.GEOSNAP.DEVIDX"), "1");
}

TEST_F(GeosnapTest, RegFileRunsOnlyOnlineAndIsNeverReported) {
  const std::string file = dir_.Write("reg.txt", "0xB002 0x77\n");
  ifc_.Close();
  // Offline the keyword succeeds without running the file.
  EXPECT_EQ(SetupKey("DET.GEOSNAP.REGFILE", 0, file.c_str()), 0) << mod_.ErrMsg();
  EXPECT_TRUE(ifc_.writes.empty());
  ASSERT_EQ(ifc_.Open("sim"), 0);
  EXPECT_EQ(SetupKey("DET.GEOSNAP.REGFILE", 0, file.c_str()), 0) << mod_.ErrMsg();
  // Exactly one word means the offline request was not saved up and run later.
  EXPECT_EQ(ifc_.WordsTo(0xB002), std::vector<int>{0x77});
  EXPECT_EQ(Status("DET.GEOSNAP.REGFILE"), "\"\"");
}

TEST_F(GeosnapTest, EnableRunsInitFilesAndDisableResetFiles) {
  // Entry 3 is set before entry 1, so the order checked below can come only from the index. The
  // unset entry 2 is passed over.
  ASSERT_EQ(SetupKey("DET.GEOSNAP.INITFILE", 3, dir_.Write("b.txt", "0xB001 2\n").c_str()), 0);
  ASSERT_EQ(SetupKey("DET.GEOSNAP.INITFILE", 1, dir_.Write("a.txt", "# first\n0xB000 1\n").c_str()), 0);
  ASSERT_EQ(SetupKey("DET.GEOSNAP.RSTFILE", 1, dir_.Write("r.txt", "0xB003 9\n").c_str()), 0);
  ASSERT_EQ(mod_.Enable(0), 0) << mod_.ErrMsg();
  std::vector<int> order;
  // The range takes in 0xB003, the reset file's register, so running that file by mistake would
  // show up in the order.
  for (const auto& w : ifc_.writes) {
    if (w.addr >= 0xB000 && w.addr <= 0xB003) order.push_back(w.addr);
  }
  EXPECT_EQ(order, (std::vector<int>{0xB000, 0xB001}));  // entry 1 before entry 3; no reset file
  int word = 0;
  // The qualified name calls the base class's read directly, whatever SimIfc declares under that
  // name.
  ASSERT_EQ(ifc_.zynbIFC::ReadAddr(zynb_route_t(1), 0xB001, &word, 1), 0);
  EXPECT_EQ(word, 2);

  // The faulty file goes between the two good ones, to show what runs before and after the
  // failure.
  ASSERT_EQ(SetupKey("DET.GEOSNAP.INITFILE", 2, dir_.Write("bad.txt", "0xB002 3\nbogus line\n").c_str()), 0);
  // Without this, the 0xB001 write of the first Enable would still be recorded and spoil the check
  // on entry 3.
  ifc_.writes.clear();
  EXPECT_NE(mod_.Enable(0), 0);
  EXPECT_NE(std::string(mod_.ErrMsg()).find("bad.txt line 2"), std::string::npos) << mod_.ErrMsg();
  EXPECT_EQ(ifc_.WordsTo(0xB002), std::vector<int>{3});  // the line before it stays applied
  EXPECT_TRUE(ifc_.WritesTo(0xB001).empty());             // entry 3 never ran

  ifc_.Close();
  ifc_.writes.clear();
  EXPECT_EQ(mod_.Disable(), 0);
  EXPECT_TRUE(ifc_.writes.empty());
  ASSERT_EQ(ifc_.Open("sim"), 0);
  EXPECT_EQ(mod_.Disable(), 0) << mod_.ErrMsg();
  // A single 9 shows that the Disable made offline left nothing pending.
  EXPECT_EQ(ifc_.WordsTo(0xB003), std::vector<int>{9});
}

}  // namespace
