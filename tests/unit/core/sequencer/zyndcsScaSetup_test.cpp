// The ASIC module's readout setup: requested values, their upload to the
// readout registers, readbacks, timing, window and keywords.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zynb/zynbPARAM.h"
#include "zyndcsScaTestKit.h"

namespace {

using scakit::RegWrite;
using scakit::ScaFixture;

// Every test starts with an online module whose code file name stands for the full code, level 2.
// Set makes a request, Setup() uploads it, and Status asks for the resulting value.
class ScaSetup : public ScaFixture {
 protected:
  void SetUp() override {
    ScaFixture::SetUp();
    Level(2);
  }
  // The text starts as "untouched", so a keyword the module doesn't answer can't pass for an empty
  // value; found must also come back as 1.
  std::string Status(const char* key) {
    std::string out = "untouched";
    int found = -1;
    EXPECT_EQ(sca_.ScaStatus(key, nullptr, out, &found), sca_.Success()) << sca_.ErrMsg();
    EXPECT_EQ(found, 1) << key;
    return out;
  }
  // Returns the module's code unchecked, as some tests expect a refusal. Because found is passed,
  // an unknown keyword also returns success, so a misspelt key does not fail here.
  int Set(const char* key, const char* value, int* changed = nullptr) {
    int found = -1;
    return sca_.ScaSetup(key, nullptr, value, changed, &found);
  }
};

TEST_F(ScaSetup, PendingValueIsWrittenThenTheAsicReconfigures) {
  ASSERT_EQ(Set("DET.SCA.NRD", "4"), sca_.Success()) << sca_.ErrMsg();
  EXPECT_EQ(sca_.NewSetup(), 1);
  ASSERT_EQ(sca_.Setup(), sca_.Success()) << sca_.ErrMsg();
  const std::vector<RegWrite> w = Writes();
  ASSERT_GE(w.size(), 2u);
  // The order matters: the new value has to be in its register before the write to 0x6900 makes
  // the ASIC reconfigure.
  EXPECT_EQ(w[0], (RegWrite{0x4001, {4}}));
  EXPECT_EQ(w[1], (RegWrite{0x6900, {2}}));
  // Within 0x4000 to 0x401A only NRD's own register may be written, besides 0x4008 and 0x4009,
  // from which the frame time is worked out. Values that were not pending must not be uploaded.
  for (const RegWrite& x : w) {
    EXPECT_FALSE(x.first >= 0x4000 && x.first <= 0x401A && x.first != 0x4001 &&
                                           x.first != 0x4008 && x.first != 0x4009) << x.first;
  }
  EXPECT_EQ(sca_.NewSetup(), 0);
  EXPECT_EQ(Status("DET.SCA.NRD"), "4");

  // Nothing pending: "align" writes nothing and takes the readbacks.
  Asic().Set_(0x4004, 9);
  std::string unused;
  // Without a keyword the call reads the registers back, which is how the module learns of the 9
  // set behind its back.
  ASSERT_EQ(sca_.ScaStatus(nullptr, nullptr, unused, nullptr), sca_.Success());
  Clear();
  ASSERT_EQ(sca_.Setup(), sca_.Success());
  EXPECT_TRUE(Writes().empty());
  // With nothing pending, the request follows the ASIC, and not the other way round.
  EXPECT_EQ(sca_.Requested(zyndcsSCA::kNGRP), 9);
}

TEST_F(ScaSetup, SharedRegistersKeepTheirOtherBits) {
  // The registers start with foreign bits set, so an upload that wrote only its own field would be
  // noticed.
  Asic().Set_(0x4002, 0xFFE0 | 0x2);
  Asic().Set_(0x4017, 0x10);
  Asic().Set_(0x4016, 0x8);
  struct Case {
    const char* key;
    const char* value;
    int reg;
    int word;
  };
  // The cases build on each other, so their order matters. In 0x4002, IDLEMODE 2 is shifted by 3
  // and adds 0x10, giving 0xFFF2; RSTOUT then sets bit 0, giving 0xFFF3.
  const std::vector<Case> cases{
      {"DET.SCA.IDLEMODE", "2", 0x4002, 0xFFE0 | 0x2 | (2 << 3)},
      {"DET.SCA.RSTOUT", "T", 0x4002, 0xFFE0 | 0x2 | (2 << 3) | 1},
      {"DET.SCA.GLOBRST", "T", 0x4017, 0x10 | 2},
      {"DET.SCA.PAROWRST", "F", 0x4016, 0x8},
      {"DET.SCA.KTCREM", "T", 0x4016, 0x8 | 1},
      {"DET.SCA.COLD", "T", 0x4015, 1},
      {"DET.SCA.PAGAIN", "5", 0x401A, 5},
      {"DET.SCA.EXPMODE", "1", 0x4018, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(Set(c.key, c.value), sca_.Success()) << sca_.ErrMsg();
    ASSERT_EQ(sca_.Setup(), sca_.Success()) << sca_.ErrMsg();
    EXPECT_EQ(Reg(c.reg), c.word);
  }
  EXPECT_EQ(Status("DET.SCA.GLOBRST"), "T");
  // Bit 1 is now clear and bit 0 set: GLOBRST reads as F while XCLK, in the same register, reads
  // as T.
  Asic().Set_(0x4017, 0x1);
  EXPECT_EQ(Status("DET.SCA.GLOBRST"), "F");
  EXPECT_EQ(Status("DET.SCA.XCLK"), "T");
}

TEST_F(ScaSetup, FowlerTimeSpansTwoRegistersAndNeverWraps) {
  ASSERT_EQ(Set("DET.SCA.TFOWLER", "70000"), sca_.Success()) << sca_.ErrMsg();
  ASSERT_EQ(sca_.Setup(), sca_.Success());
  // 70000 = 1 x 65536 + 4464, and 4464 is 0x1170: the low half goes to 0x400A, the high half to
  // 0x400B.
  EXPECT_EQ(Reg(0x400A), 0x1170);
  EXPECT_EQ(Reg(0x400B), 1);
  EXPECT_EQ(Status("DET.SCA.TFOWLER"), "70000");
  // The largest value two 16-bit registers can hold, 2^32 - 1.
  ASSERT_EQ(Set("DET.SCA.TFOWLER", "4294967295"), sca_.Success());
  ASSERT_EQ(sca_.Setup(), sca_.Success());
  EXPECT_EQ(Status("DET.SCA.TFOWLER"), "4294967295");
  // The first is one past the limit and would wrap to 0. Signs, exponents, hexadecimal and an
  // empty value are refused as well.
  for (const char* bad : {"4294967296", "9999999999", "12345678901", "-1", "1e3", "0x10", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(Set("DET.SCA.TFOWLER", bad), sca_.Success());
    EXPECT_EQ(std::string(sca_.ErrMsg()), "<DET.SCA.TFOWLER> invalid parameter value (" + std::string(bad) + ")");
  }
  // The refused values leave the last accepted request in place.
  EXPECT_EQ(sca_.Requested(zyndcsSCA::kTFOWLER), 4294967295LL);
}

TEST_F(ScaSetup, ModuleKeywords) {
  struct Case {
    const char* key;
    const char* value;
    const char* status;
    const char* answer;
    int changed;
  };
  // FLAGS keeps only its low four bits, so 0x1F is answered as 0xf. The next case depends on that:
  // DMA F clears bit 0 and leaves 0xe. Of these keywords, only NEXP and MCFILE report a change.
  const std::vector<Case> cases{
      {"DET.SCA.FLAGS", "0x1F", "DET.SCA.FLAGS", "0xf", 0},
      {"DET.SCA.DMA", "F", "DET.SCA.FLAGS", "0xe", 0},
      {"DET.SCA.IOWAIT", "F", "DET.SCA.IOWAIT", "F", 0},
      {"DET.SCA.BRDCST", "T", "DET.SCA.BRDCST", "T", 0},
      {"DET.SCA.FITS", "T", "DET.SCA.FITS", "T", 0},
      {"DET.SCA.DELAY", "9", "DET.SCA.DELAY", "9", 0},
      {"DET.SCA.PKTSIZE", "128", "DET.SCA.PKTSIZE", "128", 0},
      {"DET.SCA.NEXP", "3", "DET.SCA.NEXP", "3", 1},
      {"DET.SCA.MCFILE", "none", "DET.SCA.MCFILE", "\"\"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Starts at -1, so that an expected 0 shows the module really set it.
    int changed = -1;
    ASSERT_EQ(Set(c.key, c.value, &changed), sca_.Success()) << sca_.ErrMsg();
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(Status(c.status), c.answer);
  }
  EXPECT_EQ(Status("DET.SCA.ID"), "1");
  EXPECT_EQ(Status("DET.SCA.ROUTE"), "\"2\"");
  EXPECT_EQ(Status("DET.SCA.TPIXEL"), "0.000010");

  for (const char* key : {"DET.SCA.FLAGS", "DET.SCA.DMA", "DET.SCA.PKTSIZE", "DET.SCA.NRD"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(Set(key, "x"), sca_.Success());
  }
  // With a found pointer an unknown keyword is no error: the call succeeds and reports 0. Without
  // one the caller could not tell, so the same call fails.
  int found = -1;
  EXPECT_EQ(sca_.ScaSetup("DET.SCA.NOPE", nullptr, "1", nullptr, &found), sca_.Success());
  EXPECT_EQ(found, 0);
  EXPECT_NE(sca_.ScaSetup("DET.SCA.NOPE", nullptr, "1", nullptr, nullptr), sca_.Success());
  EXPECT_STREQ(sca_.ErrMsg(), "invalid keyword");
  std::string out = "untouched";
  EXPECT_EQ(sca_.ScaStatus("DET.SCA.NOPE", nullptr, out, &found), sca_.Success());
  EXPECT_EQ(found, 0);
  EXPECT_EQ(out, "untouched");
}

TEST_F(ScaSetup, WindowRegistersAndMode) {
  struct Case {
    int strx, stry, nx, ny;
    std::vector<int> regs;  // 0x4020..0x4023
    int mode;
  };
  // The registers hold the first and last pixel counted from 0. For strx 101 and nx 64 that is 100
  // and 100 + 64 - 1 = 163; for stry 11 and ny 32 it is 10 and 41. The mode is 1 as soon as one
  // side is smaller than the full 2048.
  const std::vector<Case> cases{
      {1, 1, 2048, 2048, {0, 2047, 0, 2047}, 0},
      {1, 1, 2048, 1024, {0, 2047, 0, 1023}, 1},
      {101, 11, 64, 32, {100, 163, 10, 41}, 1},
      // Not set yet: the full frame, never negative registers.
      {1, 1, 0, 0, {0, 2047, 0, 2047}, 0},
      {0, -3, -5, 2048, {0, 2047, 0, 2047}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.ny));
    // Starts from the module's current window, so fields not set here keep their values.
    zyndcs_win_t w = sca_.Win();
    w.strx = c.strx;
    w.stry = c.stry;
    w.nx = c.nx;
    w.ny = c.ny;
    ASSERT_EQ(sca_.Window(w), sca_.Success()) << sca_.ErrMsg();
    EXPECT_EQ((std::vector<int>{Reg(0x4020), Reg(0x4021), Reg(0x4022), Reg(0x4023)}), c.regs);
    EXPECT_EQ(sca_.WindowMode(), c.mode);
    // The window mode is bit 1 of 0x4018, a register it shares with EXPMODE.
    EXPECT_EQ((Reg(0x4018) >> 1) & 1, c.mode);
    EXPECT_EQ(sca_.ReloadMark(), 1);
  }
}

TEST_F(ScaSetup, TimesAndTheExposureTimeParameter) {
  // The list is declared before the module and so outlives it, as the module takes its parameters
  // out of the list when it is destroyed.
  zynbPARAM_LIST list;
  list.Add("DET.SEQ1.EXPTIME", "0");
  list.Add("DET.SEQ1.MINDIT", "0");
  scakit::TestSCA sca(&ifc_, zynb_route_t(1), &list);
  sca.AsicId(1);
  sca.McFileName("code.mcd");
  for (const auto& [key, value] :
       std::vector<std::pair<const char*, const char*>>{{"DET.SCA.NRD", "2"}, {"DET.SCA.NGRP", "3"},
                                                        {"DET.SCA.NDROP", "0"}, {"DET.SCA.NRST", "1"},
                                                        {"DET.SCA.XCLK", "T"}}) {
    ASSERT_EQ(sca.Preset(key, value, nullptr), sca.Success()) << key;
  }
  ASSERT_EQ(sca.Setup(), sca.Success()) << sca.ErrMsg();
  // 50 x 1000 pixel times of 10 us: 0.5 s; XCLK makes the reset a read.
  Asic().Set_(0x4008, 50);
  // Both registers are set after Setup(), whose own writes may touch them.
  Asic().Set_(0x4009, 1000);
  // The frame times must be fetched first, because the exposure time is computed from them.
  ASSERT_EQ(sca.GetFrameTime_(), sca.Success());
  sca.UpdateExpTime_();
  EXPECT_DOUBLE_EQ(sca.ReadTime(), 0.5);
  EXPECT_DOUBLE_EQ(sca.ResetTime(), 0.5);
  // One reset and 2 x 3 reads make 7 frames of 0.5 s, so 3.5 s.
  EXPECT_DOUBLE_EQ(list.Get("DET.SEQ1.EXPTIME")->ValDouble(), 3.5);
  EXPECT_DOUBLE_EQ(list.Get("DET.SEQ1.MINDIT")->ValDouble(), 0.5);

  // The module's parameters are in the list, in their order, on control
  // list 31, and leave it with the module.
  const zynbPARAM* nrd = list.Get("DET.SCA1.NRD");
  ASSERT_NE(nrd, nullptr);
  EXPECT_EQ(nrd->Get(), "2");
  EXPECT_NE(nrd->SeqMask() & (1u << 31), 0u);
  EXPECT_EQ(list.Get("DET.SCA1.XCLK")->Get(), "T");
  std::vector<std::string> names;
  for (const zynbPARAM& e : list) names.push_back(e.Name());
  // Index 2 is the module's first parameter, after the two DET.SEQ1 entries added above.
  EXPECT_EQ(names[2], "DET.SCA1.NEXP");
  EXPECT_EQ(names.back(), "DET.SCA1.PAGAIN");
}

// NEXP has no register, so nothing is pending after it and no upload
// follows: the exposure time must follow it on its own, whether it comes
// alone in a setup request or among a program's results.
TEST_F(ScaSetup, ExposureTimeFollowsTheExposureCount) {
  zynbPARAM_LIST list;
  list.Add("DET.SEQ1.EXPTIME", "0");
  scakit::TestSCA sca(&ifc_, zynb_route_t(1), &list);
  sca.AsicId(1);
  sca.McFileName("code.mcd");
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"DET.SCA.NRD", "2"}, {"DET.SCA.NGRP", "3"}, {"DET.SCA.NRST", "1"}, {"DET.SCA.XCLK", "T"}}) {
    ASSERT_EQ(sca.Preset(key, value, nullptr), sca.Success()) << key;
  }
  ASSERT_EQ(sca.Setup(), sca.Success()) << sca.ErrMsg();
  // Read and reset time 0.5 s; NRST 1, NRD 2, NGRP 3: 3.5 s an exposure.
  Asic().Set_(0x4008, 50);
  Asic().Set_(0x4009, 1000);
  ASSERT_EQ(sca.GetFrameTime_(), sca.Success());
  sca.UpdateExpTime_();
  // The starting point for the cases: with one exposure, the total equals the time of a single
  // one.
  ASSERT_DOUBLE_EQ(list.Get("DET.SEQ1.EXPTIME")->ValDouble(), 3.5);

  struct Case {
    const char* nexp;
    bool program;  // among a program's results (Setup_), else a setup keyword
    double exptime;
  };
  // Each total is the count times 3.5 s, for example 5 x 3.5 = 17.5. Each count differs from the
  // one before, so a total that was not updated shows up, whichever way the count came in.
  const Case cases[] = {{"2", false, 7.0}, {"5", true, 17.5}, {"0", false, 0.0}, {"1", true, 3.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nexp);
    // Drops the writes of the setup above, so the check at the end of the loop sees only what NEXP
    // caused.
    Clear();
    if (c.program) {
      zynbPARAM_LIST results;
      results.Add("DET.SCA.NEXP", c.nexp);
      ASSERT_EQ(sca.Setup_(&results), sca.Success()) << sca.ErrMsg();
    } else {
      int changed = -1;
      int found = -1;
      ASSERT_EQ(sca.ScaSetup("DET.SCA.NEXP", nullptr, c.nexp, &changed, &found), sca.Success()) << sca.ErrMsg();
      EXPECT_EQ(changed, 1);
      EXPECT_EQ(sca.NewSetup(), 0) << "no register waits for NEXP";
    }
    EXPECT_DOUBLE_EQ(list.Get("DET.SEQ1.EXPTIME")->ValDouble(), c.exptime);
    EXPECT_TRUE(Writes().empty()) << "NEXP alone touches no register";
  }
}

// Needs no fixture: the parameters join the list when the module is constructed, even on a closed
// interface. The inner block ends the module's life before the list is checked.
TEST(ScaParams, DestroyedModuleLeavesOnlyForeignParameters) {
  zynbPARAM_LIST list;
  list.Add("DET.SCA12.NRD", "7");
  {
    zynbIFC closed;
    zyndcsSCA sca(&closed, zynb_route_t(1), &list);
    EXPECT_NE(list.Get("DET.SCA1.NRD"), nullptr);
    EXPECT_EQ(sca.Preset("DET.SCA.NRD", "5", nullptr), sca.Success());
    EXPECT_EQ(list.Get("DET.SCA1.NRD")->Get(), "5");
  }
  EXPECT_EQ(list.Get("DET.SCA1.NRD"), nullptr);
  // DET.SCA12 begins with the same characters as DET.SCA1, so the removal must compare the index
  // up to its dot.
  ASSERT_NE(list.Get("DET.SCA12.NRD"), nullptr);
  EXPECT_EQ(list.Size(), 1u);
}

}  // namespace
