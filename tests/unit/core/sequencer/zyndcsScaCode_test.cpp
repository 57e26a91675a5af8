// The ASIC module's micro-code files: blocks and single registers written
// to the ASIC, includes, and the texts of faulty files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "zynbStoredNameKit.h"
#include "zyndcsScaTestKit.h"

namespace {

using scakit::RegWrite;
using scakit::ScaFixture;

class ScaCode : public ScaFixture {
 protected:
  int Upload(const std::string& name, const std::string& text) {
    return sca_.UploadMcFile(dir_.Write(name, text).c_str());
  }
};

TEST_F(ScaCode, BlocksGoAsOneWriteAndSingleRegistersAtOnce) {
  const std::string text =
      "# readout defaults\n"
      "blockstart\n"
      "address 4000\n"
      "length 2\n"
      "0005\n"
      "0003\n"
      "blockend\n"
      "6802 1A   # one register\n";
  ASSERT_EQ(Upload("a.mcd", text), sca_.Success()) << sca_.ErrMsg();
  const std::vector<RegWrite> w = Writes();
  // Initialisation first, then the file, then the reconfiguration.
  const auto block = std::find(w.begin(), w.end(), RegWrite{0x4000, {5, 3}});
  ASSERT_NE(block, w.end());
  ASSERT_NE(block + 1, w.end());
  EXPECT_EQ(*(block + 1), (RegWrite{0x6802, {0x1A}}));
  EXPECT_EQ(Asic().CrcErrors(), 0);
  EXPECT_EQ(sca_.McFileName(), dir_.Path("a.mcd"));
  EXPECT_EQ(sca_.CodeLevel_(), 2);
  EXPECT_EQ(sca_.Readback(zyndcsSCA::kNRST), 5);
  EXPECT_EQ(sca_.Readback(zyndcsSCA::kNRD), 3);
}

TEST_F(ScaCode, FaultyFilesGiveTheirTextsAndKeepWhatWasWritten) {
  struct Case {
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases{
      {"blockstart\naddress 4000\nlength 2\n1\n2\n3\nblockend\n", "missing blockend"},
      {"blockstart\naddress 4000\nlength 2\n1\nblockend\n", "missing blockend"},
      {"blockstart\naddress 4000\nlength 2\n1\n2\n", "missing blockend"},
      {"blockstart\nlength 2\n", "missing blockend"},
      {"blockstart\naddress 4000\nlength 0\nblockend\n", "missing blockend"},
      {"6001 5\nzz 1\n", "parse error - line 2"},
      {"6001 5\n6002\n", "parse error - line 2"},
      {"6001 5\n10000 1\n", "parse error - line 2"},
      {"include\n", "missing include-file name - line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Clear();
    EXPECT_NE(Upload("bad.mcd", c.text), sca_.Success());
    EXPECT_STREQ(sca_.ErrMsg(), c.error);
    // What was written before the fault stays.
    if (std::string(c.text).rfind("6001 5", 0) == 0) {
      EXPECT_EQ(Reg(0x6001), 5);
    }
  }

  // Nothing: an empty file is refused, a missing one too.
  EXPECT_NE(Upload("empty.mcd", ""), sca_.Success());
  EXPECT_EQ(std::string(sca_.ErrMsg()), "empty code-file <" + dir_.Path("empty.mcd") + ">");
  EXPECT_NE(sca_.UploadMcFile(dir_.Path("missing.mcd").c_str()), sca_.Success());
  EXPECT_NE(sca_.UploadMcFile(std::string(300, 'a').c_str()), sca_.Success());
  EXPECT_STREQ(sca_.ErrMsg(), "filename is too long");
}

TEST_F(ScaCode, IncludesAreReadBesideTheIncludingFileWithoutCycles) {
  dir_.Write("sub/regs.mcd", "6003 7\n");
  ASSERT_EQ(Upload("sub/main.mcd", "include regs.mcd\n6004 8\n"), sca_.Success()) << sca_.ErrMsg();
  EXPECT_EQ(Reg(0x6003), 7);
  EXPECT_EQ(Reg(0x6004), 8);

  EXPECT_NE(Upload("self.mcd", "6005 1\ninclude self.mcd\n"), sca_.Success());
  EXPECT_STREQ(sca_.ErrMsg(), "invalid self inclusion - line 2");

  // Two files that include each other: refused at the depth bound, naming
  // the file and line, instead of recursing until the server dies.
  dir_.Write("b.mcd", "include a.mcd\n");
  EXPECT_NE(Upload("a.mcd", "include b.mcd\n"), sca_.Success());
  EXPECT_NE(std::string(sca_.ErrMsg()).find("include nesting deeper than 16 files"), std::string::npos)
      << sca_.ErrMsg();
  EXPECT_NE(std::string(sca_.ErrMsg()).find("line 1"), std::string::npos);
}

TEST_F(ScaCode, LevelOneCodeDetachesTheParametersAndFullCodeBringsThemBack) {
  zynbPARAM_LIST list;
  list.Add("DET.SCA12.NRD", "7");
  scakit::TestSCA sca(&ifc_, zynb_route_t(1), &list);
  sca.AsicId(1);
  ASSERT_EQ(sca.ParamsAttached(), 1);
  ASSERT_NE(list.Get("DET.SCA1.NRD"), nullptr);

  ASSERT_EQ(sca.UploadMcFile(dir_.Write("a.mcd0", "6001 5\n").c_str()), sca.Success()) << sca.ErrMsg();
  EXPECT_EQ(sca.CodeLevel_(), 1);
  EXPECT_EQ(sca.ParamsAttached(), 0);
  for (const zynbPARAM& e : list) EXPECT_NE(e.Name().rfind("DET.SCA1.", 0), 0u) << e.Name();
  // Another module's parameter with a longer index stays.
  EXPECT_NE(list.Get("DET.SCA12.NRD"), nullptr);

  ASSERT_EQ(sca.UploadMcFile(dir_.Write("b.mcd", "6001 5\n").c_str()), sca.Success()) << sca.ErrMsg();
  EXPECT_EQ(sca.ParamsAttached(), 1);
  EXPECT_NE(list.Get("DET.SCA1.NRD"), nullptr);
}

// Code a client without login named is judged again when the enable
// uploads it: a new version or a link within its folder is uploaded, a
// link out of the folder is refused with the rule's reason, and none of its
// registers is written. A logged-in client's name is read by its name.
TEST_F(ScaCode, CodeNamedWithoutLoginIsJudgedAgainWhenTheEnableUploadsIt) {
  using zynb_stored::Swap;
  const std::string path = dir_.Path("stored.mcd");
  const RegWrite judged{0x6802, {0x1A}};
  const RegWrite swapped{0x6802, {0x2B}};
  for (const auto& c : zynb_stored::kStoredCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    dir_.Write("stored.mcd", "6802 1A\n");
    zynb_stored::NameSet(path, c.anonymous,
                         [&] { ASSERT_EQ(sca_.UploadMcFile(path.c_str()), sca_.Success()) << sca_.ErrMsg(); });
    zynb_stored::SwapStored(path, c.swap, "6802 2B\n");
    Clear();
    const int rc = sca_.Enable(0);
    const std::vector<RegWrite> w = Writes();
    EXPECT_EQ(std::find(w.begin(), w.end(), swapped) != w.end(), !c.refused && c.swap != Swap::kNone);
    if (c.refused) {
      EXPECT_NE(rc, sca_.Success());
      EXPECT_NE(std::string(sca_.ErrMsg()).find(zynb_stored::Refusal(path)), std::string::npos) << sca_.ErrMsg();
    } else {
      EXPECT_EQ(rc, sca_.Success()) << sca_.ErrMsg();
      EXPECT_EQ(std::find(w.begin(), w.end(), judged) != w.end(), c.swap == Swap::kNone);
    }
  }
}

TEST_F(ScaCode, OfflineTheNameIsOnlyStored) {
  zynbIFC closed;
  zyndcsSCA sca(&closed, zynb_route_t(1));
  EXPECT_EQ(sca.UploadMcFile("/nowhere/code.mcd0"), sca.Success());
  EXPECT_EQ(sca.McFileName(), "/nowhere/code.mcd0");
  EXPECT_EQ(sca.CodeLevel_(), 1);
  EXPECT_EQ(sca.UploadMcFile(""), sca.Success());
  EXPECT_EQ(sca.CodeLevel_(), 0);
}

}  // namespace
