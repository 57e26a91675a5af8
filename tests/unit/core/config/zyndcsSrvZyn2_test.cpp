// The basic modules in the server: the factory's kind codes by board name,
// and the DET.ZYNII families handing keywords to the addressed module (or
// every module) with its own index, the found flag, the module prefix on a
// failure, and DET.ZYNII.ENABLE switching the outputs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zyn/core/zyndcsZYN2.h"
#include "zyndcsSrvActTestKit.h"

namespace zyndcs_test {
namespace {

// Modules made by the server's factory go into the controller's list and are then driven by
// SetupZYN2_ and StatusZYN2_, so a test can compare a module's own fields with what the keyword
// answers. The order of the File calls sets the numbering: the first module made answers to
// DET.ZYNII1, the second to DET.ZYNII2.
class SrvZyn2 : public srvact::ActFixture {
 protected:
  // Ownership passes to ctrl.zyn2, and the caller gets a plain pointer for its checks. The cast
  // comes before std::move, since mod is empty afterwards.
  zyndcsZYN2* File(const char* name) {
    // One device is made on the first call and shared by the later modules of the same test.
    if (ifc_ == nullptr) {
      ifc_ = Device();
      ifc_->connected = 0;  // settings are stored for the next Enable
    }
    std::unique_ptr<zynbMOD> mod = srv.ZYN2Mod(name, ifc_, zynb_route_t(2));
    auto* zyn2 = dynamic_cast<zyndcsZYN2*>(mod.get());
    EXPECT_NE(zyn2, nullptr) << srv.ErrMsg();
    ctrl.zyn2.Add(std::move(mod));
    return zyn2;
  }
  int SetupKey(const char* key, const char* value) {
    // The start value -1 is neither of the two answers, so a 0 or 1 seen afterwards was written by
    // the call.
    found = -1;
    return srv.SetupZYN2_(key, value, &found);
  }
  std::string Status(const char* key) {
    std::string out;
    found = -1;
    // A failure comes back as text in the value's place, so one EXPECT_EQ can check a value or an
    // error.
    if (srv.StatusZYN2_(key, out, &found) != 0) return std::string("error: ") + srv.ErrMsg();
    return out;
  }
  srvact::Ifc* ifc_ = nullptr;
  int found = -1;
};

TEST_F(SrvZyn2, FactoryStampsTheVariantByBoardName) {
  struct Case {
    const char* name;
    int kind;
  };
  // The two named variants keep 18 (0x12) in the low bits and add 1 or 2 from bit 16 up: 0x10012
  // and 0x20012. The match is case-sensitive, so "zynii-ss" gives the plain 18, as the empty name
  // does.
  const Case cases[] = {{"ZYNII-SS", 0x10012}, {"ZYNII-DS", 0x20012}, {"ZYNII", 18}, {"zynii-ss", 18}, {"", 18}};
  for (const Case& c : cases) EXPECT_EQ(File(c.name)->ModKind(), c.kind) << c.name;
  EXPECT_TRUE(File("ZYNII-SS")->SingleSupply());
  EXPECT_TRUE(File("ZYNII-DS")->DualSupply());
}

TEST_F(SrvZyn2, FamilyHandsKeywordsToTheModules) {
  zyndcsZYN2* single = File("ZYNII-SS");
  zyndcsZYN2* dual = File("ZYNII-DS");

  // Both numbers count from 1: ZYNII2 is the second module and AQOFFSET2 its element [1].
  ASSERT_EQ(SetupKey("DET.ZYNII2.AQOFFSET2", "0.5"), 0) << srv.ErrMsg();
  EXPECT_EQ(found, 1);
  EXPECT_EQ(dual->AqOffset()[1], 0.5);
  ASSERT_EQ(SetupKey("DET.ZYNII1.MON3.ENA", "T"), 0) << srv.ErrMsg();
  EXPECT_EQ(single->Ports()[2].enable, 1);
  ASSERT_EQ(SetupKey("DET.ZYNII.AQGAIN1", "2"), 0);  // every module
  EXPECT_EQ(single->AqGain()[0], 2.0);
  EXPECT_EQ(dual->AqGain()[0], 2.0);

  EXPECT_EQ(Status("DET.ZYNII2.AQOFFSET2"), "0.500000");
  EXPECT_EQ(Status("DET.ZYNII1.MON3.ENA"), "T");
  EXPECT_EQ(Status("DET.ZYNII1.MON2.ENA"), "F");
  EXPECT_EQ(Status("DET.ZYNII2.BOARDID"), "1");
  EXPECT_EQ(Status("DET.ZYNII1.TEL21"), "error: index out of range [1, 20]");

  struct Refusal {
    const char* key;
    const char* value;
    const char* text;
  };
  // The prefix names the module that refused. AUTOENA is sent without a module number and fails at
  // the first one, hence "ZYN2 1".
  const Refusal refusals[] = {
      {"DET.ZYNII1.INITFILE9", "x", "ZYN2 1 - index out of range [1, 8]"},
      {"DET.ZYNII.AUTOENA", "x", "ZYN2 1 - invalid parameter value"},
      {"DET.ZYNII2.AQFILTER1", "inf", "ZYN2 2 - invalid parameter value"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(SetupKey(r.key, r.value), -1) << r.key;
    EXPECT_STREQ(srv.ErrMsg(), r.text);
  }
  // The refused "inf" left the filter at the value it had.
  EXPECT_EQ(dual->AqFilter()[0], 1e6);

  // Keywords the module does not know are left to the run-time parameters.
  EXPECT_EQ(SetupKey("DET.ZYNII1.MON1.NAME", "x"), 0);
  // Success with found at 0 means "not mine": the return value alone does not tell a caller that
  // the keyword was taken.
  EXPECT_EQ(found, 0);
  EXPECT_EQ(Status("DET.ZYNII1.NOSUCH"), "");
  EXPECT_EQ(found, 0);
}

TEST_F(SrvZyn2, EnableSwitchesTheSelectedOutputs) {
  zyndcsZYN2* first = File("ZYNII-SS");
  zyndcsZYN2* second = File("");
  ASSERT_EQ(SetupKey("DET.ZYNII2.ENABLE", "T"), 0) << srv.ErrMsg();
  EXPECT_EQ(first->OutputState(), "disabled");
  EXPECT_EQ(second->OutputState(), "enabled");
  // A module number with no keyword after it answers with the output state, in quotes.
  EXPECT_EQ(Status("DET.ZYNII2"), "\"enabled\"");
  ASSERT_EQ(SetupKey("DET.ZYNII.ENABLE", "T"), 0);
  EXPECT_EQ(first->OutputState(), "enabled");
  ASSERT_EQ(SetupKey("DET.ZYNII.ENABLE", "F"), 0);
  EXPECT_EQ(Status("DET.ZYNII1.STATUS"), "\"disabled\"");
  EXPECT_EQ(SetupKey("DET.ZYNII.ENABLE", "x"), -1);
  // Unlike the refusals of the modules' own keywords, this text has no "ZYN2 n - " prefix.
  EXPECT_STREQ(srv.ErrMsg(), "invalid parameter value");
}

}  // namespace
}  // namespace zyndcs_test
