// The device keyword families without a device class in this build: the
// texts for a missing controller, a missing module kind and a module index
// beyond the modules filed, the keyword split, and the keywords that the
// filed modules leave to the run-time parameters.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsSrvActTestKit.h"

namespace zyndcs_test {
namespace {

using Family = int (zyndcsSRV::*)(const char*, const char*, int*);

struct Member {
  Family handler;
  const char* key;       // a keyword of the family with module index 3
  const char* noModule;  // text without a module of the kind
  const char* range;     // text for index 3 with two modules filed
};

const std::vector<Member>& Members() {
  static const std::vector<Member> members{
      {&zyndcsSRV::SetupADC_, "DET.ADC3.PPNINT", "no ADC module configured", "DET.ADCi index out of range"},
      {&zyndcsSRV::SetupPREAMP_, "DET.PREAMP3.GAIN", "no preamplifier module configured",
       "DET.PREAMPi index out of range"},
      {&zyndcsSRV::SetupZYN2_, "DET.ZYNII3.MODE", "no ZYN2 module configured", "DET.ZYNIIi index out of range"},
      {&zyndcsSRV::SetupAO_, "DET.AO3.NX", "no AO camera module configured", "DET.AOi index out of range"},
      {&zyndcsSRV::SetupDADI_, "DET.DADI3.MODE", "no DADI camera module configured", "DET.LISAi index out of range"},
      {&zyndcsSRV::SetupZODU_, "DET.ZODU3.MODE", "no ZODU module configured", "DET.NGSDi index out of range"},
      {&zyndcsSRV::SetupTEC_, "DET.TEC3.TEMP", "no TEC module configured", "DET.TECi index out of range"},
      {&zyndcsSRV::SetupGeosnap_, "DET.GEOSNAP3.MODE", "no GEOSNAP module configured",
       "DET.GEOSNAPi index out of range"},
      {&zyndcsSRV::SetupSCA_, "DET.SCA3.GAIN", "no Sidecar ASIC module configured", "DET.SCAi index out of range"},
      {&zyndcsSRV::SetupSHUT_, "DET.SHUT3.CTRL", "no shutter module configured", "DET.SHUTi index out of range"},
  };
  return members;
}

class SrvSetupMods : public srvact::ActFixture {
 protected:
  // Two plain modules of every kind, as an application's factory could
  // file them (ASIC modules are sequencer modules).
  void FileTwoOfEach() {
    srvact::Ifc* ifc = Device();
    for (int k = 0; k < 2; ++k) {
      ctrl.adc.Add(Plain(ifc));
      ctrl.preamp.Add(Plain(ifc));
      ctrl.zyn2.Add(Plain(ifc));
      ctrl.ao.Add(Plain(ifc));
      ctrl.dadi.Add(Plain(ifc));
      ctrl.zodu.Add(Plain(ifc));
      ctrl.tec.Add(Plain(ifc));
      ctrl.geosnap.Add(Plain(ifc));
      ctrl.shutter.Add(Plain(ifc));
      ctrl.sca.Add(std::make_unique<zyndcsSEQ0>(ifc, zynb_route_t(2)));
    }
  }
  static std::unique_ptr<zynbMOD> Plain(zynbIFC* ifc) { return std::make_unique<zynbMOD>(ifc, zynb_route_t(2)); }

  int Run(Family handler, const char* key, const char* value, int* found) {
    return (srv.*handler)(key, value, found);
  }
};

TEST_F(SrvSetupMods, WithoutModulesEveryFamilyNamesItsKind) {
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.key);
    int found = 1;
    EXPECT_EQ(Run(m.handler, m.key, "1", &found), -1);
    EXPECT_STREQ(srv.ErrMsg(), m.noModule);
  }
}

TEST_F(SrvSetupMods, ModuleIndexBeyondTheModulesIsRefused) {
  FileTwoOfEach();
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.key);
    int found = 1;
    EXPECT_EQ(Run(m.handler, m.key, "1", &found), -1);
    EXPECT_STREQ(srv.ErrMsg(), m.range);
  }
}

TEST_F(SrvSetupMods, FiledModulesLeaveTheirKeywordsToTheParameters) {
  FileTwoOfEach();
  for (const Member& m : Members()) {
    // With and without module index, and with a null found flag.
    std::string second = m.key;
    second.at(second.find('3')) = '2';
    std::string every = m.key;
    every.erase(every.find('3'), 1);
    for (const std::string& variant : {second, every}) {
      SCOPED_TRACE(variant);
      int found = 1;
      EXPECT_EQ(Run(m.handler, variant.c_str(), "1", &found), 0) << srv.ErrMsg();
      EXPECT_EQ(found, 0);
      EXPECT_EQ(Run(m.handler, variant.c_str(), "1", nullptr), 0);
    }
  }
}

TEST_F(SrvSetupMods, KeywordSplitAndValueRefusals) {
  FileTwoOfEach();
  int found = 1;
  EXPECT_EQ(srv.SetupSHUT_("DET.SHUT1..CTRL", "1", &found), -1);
  EXPECT_STREQ(srv.ErrMsg(), "invalid keyword - DET.SHUT1..CTRL");
  EXPECT_EQ(srv.SetupZYN2_("DET.ZYNII1.ENABLE", "on", &found), -1);
  EXPECT_STREQ(srv.ErrMsg(), "invalid parameter value");
  EXPECT_EQ(srv.SetupZYN2_("DET.ZYNII3.ENABLE", "T", &found), -1);
  EXPECT_STREQ(srv.ErrMsg(), "DET.ZYNIIi index out of range");
}

TEST(SrvSetupModsNoController, FamiliesNeedAController) {
  zyndcs_test::ServerEnv env;
  zyndcs_test::RecordingServer srv;  // not initialised: no controller yet
  ASSERT_EQ(srv.Controller(), nullptr);
  for (const Member& m : Members()) {
    int found = 1;
    EXPECT_EQ((srv.*m.handler)(m.key, "1", &found), -1) << m.key;
    EXPECT_STREQ(srv.ErrMsg(), "no controller instance");
  }
  // The last step of every transaction has nothing to hand on.
  EXPECT_EQ(srv.SetupSCA_(), 0);
}

}  // namespace
}  // namespace zyndcs_test
