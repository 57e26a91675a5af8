// The module factories and selectors as the system build-up uses them:
// - one module of every kind, each filed with its kind code and default
//   label (the acquisition placeholder of a "TCCD" process included);
// - an application's factory override: honoured for every kind it covers
//   (the ASIC module too), its object stamped with the kind's code whatever
//   the override set, and a null result failing the build-up with the
//   kind's factory text;
// - sequencers and ASIC modules made while the script debugging capture is
//   open write to it;
// - the AO type follows the last AO camera head made;
// - the build-up's own guards: an exposure driver in a sequence keeps the
//   old system, and the DET.TEST hooks fail it where they are placed.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsB24.h"
#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsDADI.h"
#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsGEOSNAP.h"
#include "zyn/core/zyndcsPREAMP.h"
#include "zyn/core/zyndcsSCA.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSHUTTER.h"
#include "zyn/core/zyndcsTEC.h"
#include "zyn/core/zyndcsZODU.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zyn/core/zyndcsAO.h"
#include "zynb/zynbTmpFile.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// One simulated link; each module on a board of its own.
const char* const kLink = "DET.DEV1.NAME \"sim\"\nDET.DEV1.TYPE zyn\n";

std::string Entry(const std::string& group, int board, const std::string& more = "") {
  return "DET." + group + ".DEVIDX 1\nDET." + group + ".BOARDID " + std::to_string(board) + "\n" + more;
}

// Every kind once; the ASIC module stands on the sequencer's entry.
std::string EveryKind() {
  return std::string(kLink) + Entry("CLDC1", 1, "DET.CLDC1.MAXDC 4\n") + Entry("SEQ1", 2) +
         Entry("ADC1", 3, "DET.ADC1.NUM 32\n") + Entry("SHUT1", 4) + Entry("PREAMP1", 5) +
         Entry("ZYNII1", 6, "DET.ZYNII1.SPEC ZYNII-SS\n") + Entry("AO1", 7) + Entry("DADI1", 8) + Entry("ZODU1", 9) +
         Entry("TEC1", 10) + Entry("GEOSNAP1", 11) + Entry("SCA1", 2) +
         "DET.ACQ1.HOST localhost\nDET.ACQ1.SPEC TCCD\n";
}

// A server of an application that overrides some factories: it counts the
// calls, stamps a wrong code on the boards it makes and can refuse the
// video converter.
class AppServer : public RecordingServer {
 public:
  int b24Calls = 0;
  int scaCalls = 0;
  bool refuseAdc = false;

 protected:
  std::unique_ptr<zyndcsB24> MakeB24(zynbIFC* ifc, const zynb_route_t& route, int biases) override {
    ++b24Calls;
    auto board = zyndcsSRV::MakeB24(ifc, route, biases);
    board->ModKind(99);  // the selector's code wins
    return board;
  }
  std::unique_ptr<zyndcsSCA> MakeSCA(zynbIFC* ifc, const zynb_route_t& route, zynbPARAM_LIST* params) override {
    ++scaCalls;
    return zyndcsSRV::MakeSCA(ifc, route, params);
  }
  std::unique_ptr<zyndcsADC> MakeADC(zynbIFC* ifc, const zynb_route_t& route, int channels, int bits) override {
    if (refuseAdc) return nullptr;
    return zyndcsSRV::MakeADC(ifc, route, channels, bits);
  }
};

class SrvFactory : public ::testing::Test {
 protected:
  int Start(zyndcsSRV& srv, const std::string& text) {
    const std::string path = (dir_.Path() / "system.cfg").string();
    std::ofstream(path) << text;
    std::vector<std::string> words{"-v", "1", "-pm", "0", "-inst", UniqueInstance(), "-port", "0", "-sim", "-cfg", path};
    if (ParseWords(srv, words) != 0) return 99;
    return srv.Initialize();
  }

  ServerEnv env_;
  TempDir dir_;
};

template <class T>
int KindOf(const zynbMOD* mod) {
  const auto* typed = dynamic_cast<const T*>(mod);
  return typed != nullptr ? typed->ModKind() : -1;
}

TEST_F(SrvFactory, EveryKindIsFiledWithItsCodeAndLabel) {
  RecordingServer srv;
  ASSERT_EQ(Start(srv, EveryKind()), 0) << srv.ErrMsg();
  const zyndcsCTRL& c = *srv.Controller();
  struct Want {
    const char* kind;
    const zyndcsMODLIST& table;
    int (*code)(const zynbMOD*);
    int expected;
    const char* label;
  };
  const Want want[] = {
      {"clock/bias", c.cldc, KindOf<zyndcsCLDC0>, 3, "CLDC 1"},
      {"sequencer", c.seq, KindOf<zyndcsCLDC0>, 2, "Sequencer 1"},
      {"converter", c.adc, KindOf<zyndcsADC>, 4, "ADC Module 1"},
      {"shutter", c.shutter, KindOf<zyndcsSHUTTER>, 5, "Shutter Module 1"},
      {"preamplifier", c.preamp, KindOf<zyndcsPREAMP>, 6, "Preamplifier Module 1"},
      {"ASIC", c.sca, KindOf<zyndcsCLDC0>, 7, "ASIC 1"},
      {"AO head", c.ao, KindOf<zyndcsAO>, 8, "AO-CAM 1"},
      {"ZODU head", c.zodu, KindOf<zyndcsZODU>, 10, "ZODU 1"},
      {"TEC", c.tec, KindOf<zyndcsTEC>, 12, "TEC 1"},
      {"GEOSNAP", c.geosnap, KindOf<zyndcsGEOSNAP>, 13, "GEOSNAP 1"},
      {"DADI", c.dadi, KindOf<zyndcsDADI>, 16, "DADI 1"},
      {"basic module", c.zyn2, KindOf<zyndcsZYN2>, 0x10012, "ZYN2 Module 1"},
  };
  for (const Want& w : want) {
    SCOPED_TRACE(w.kind);
    ASSERT_EQ(w.table.Count(), 1);
    const zynbMOD* mod = w.table.Mod(0);
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(w.code(mod), w.expected);
    EXPECT_EQ(mod->Name(), w.label);
  }
  // The acquisition proxy and its placeholder belong to the server, not the
  // controller.
  ASSERT_EQ(srv.NumAcq(), 1);
  EXPECT_EQ(srv.Acq(0)->ModKind(), 1);
  ASSERT_EQ(srv.NumTccd(), 1);
  EXPECT_EQ(srv.Tccd(0)->ModKind(), 14);
  EXPECT_EQ(srv.Tccd(0)->Acq(), srv.Acq(0));
  // The ASIC module serves as the system's sequencer and clock/bias board.
  EXPECT_EQ(srv.NumSeq(), 1);
  EXPECT_EQ(srv.NumCldc(), 1);
}

TEST_F(SrvFactory, OverridesAreHonouredAndStampedByTheSelector) {
  AppServer srv;
  ASSERT_EQ(Start(srv, std::string(kLink) + Entry("CLDC1", 1, "DET.CLDC1.SPEC B24\nDET.CLDC1.MAXDC 28\n") +
                           Entry("CLDC2", 2, "DET.CLDC2.SPEC B24\nDET.CLDC2.MAXDC 28\n") + Entry("SEQ1", 3) +
                           Entry("SCA1", 3)),
            0)
      << srv.ErrMsg();
  EXPECT_EQ(srv.b24Calls, 2);
  EXPECT_EQ(srv.scaCalls, 1);
  const zyndcsCTRL& c = *srv.Controller();
  ASSERT_EQ(c.cldc.Count(), 2);
  EXPECT_EQ(c.cldc[0]->ModKind(), 21);
  EXPECT_EQ(c.cldc[1]->ModKind(), 21);
  ASSERT_EQ(c.sca.Count(), 1);
  EXPECT_EQ(c.sca[0]->ModKind(), 7);
}

TEST_F(SrvFactory, NullFromAnOverrideFailsTheBuildUpWithTheKindsText) {
  AppServer srv;
  srv.refuseAdc = true;
  EXPECT_EQ(Start(srv, std::string(kLink) + Entry("CLDC1", 1) + Entry("ADC1", 2)), -2);
  EXPECT_STREQ(srv.ErrMsg(), "error in ADC module factory");
  // Nothing of the failed system stays.
  EXPECT_EQ(srv.SysConfigured(), 0);
  EXPECT_EQ(srv.Controller()->cldc.Count(), 0);
  EXPECT_EQ(srv.Controller()->adc.Count(), 0);
}

// A capture opened by "sdebug on" reaches the sequencers and ASIC modules
// that a later build-up makes.
TEST_F(SrvFactory, ModulesMadeWhileTheScriptCaptureIsOpenWriteToIt) {
  RecordingServer srv;
  ASSERT_EQ(Start(srv, std::string(kLink) + Entry("SEQ1", 1) + Entry("SEQ2", 2) + Entry("SCA1", 1)), 0)
      << srv.ErrMsg();
  ASSERT_EQ(RunLine(srv, "sdebug on").reply, "OK");
  ASSERT_NE(srv.SeqDebugFile(), nullptr);
  std::FILE* stream = srv.SeqDebugFile()->Stream();
  ASSERT_EQ(srv.ConfigureSystem(srv.SysCfg(), 0), 0) << srv.ErrMsg();
  const zyndcsCTRL& c = *srv.Controller();
  ASSERT_EQ(c.seq.Count(), 2);
  ASSERT_EQ(c.sca.Count(), 1);
  EXPECT_EQ(c.seq[0]->ScriptDebug(), stream);
  EXPECT_EQ(c.seq[1]->ScriptDebug(), stream);
  EXPECT_EQ(c.sca[0]->ScriptDebug(), stream);

  ASSERT_EQ(RunLine(srv, "sdebug off").reply, "OK");
  ASSERT_EQ(srv.ConfigureSystem(srv.SysCfg(), 0), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.Controller()->seq[0]->ScriptDebug(), nullptr);
}

// The last AO camera head made decides the AO type; the labels do not.
TEST_F(SrvFactory, AoTypeFollowsTheLastHeadMade) {
  struct Case {
    const char* first;
    const char* second;
    int type;
  };
  for (const Case& k : {Case{"VIDAR1", "AO", 0}, Case{"AO", "VIDAR0", 1}}) {
    SCOPED_TRACE(std::string(k.first) + " then " + k.second);
    RecordingServer srv;
    ASSERT_EQ(Start(srv, std::string(kLink) + Entry("CLDC1", 1, "DET.CLDC1.MAXDC 8\n") + Entry("SEQ1", 1) +
                             Entry("AO1", 2, std::string("DET.AO1.SPEC ") + k.first + "\nDET.AO1.NAME \"VIDAR head\"\n") +
                             Entry("AO2", 3, std::string("DET.AO2.SPEC ") + k.second + "\n")),
              0)
        << srv.ErrMsg();
    EXPECT_EQ(srv.AoType(), k.type);
  }
}

// A build-up while an exposure driver runs a sequence is refused before
// anything is torn down.
TEST_F(SrvFactory, BuildUpWaitsForARunningExposureDriver) {
  RecordingServer srv;
  ASSERT_EQ(Start(srv, std::string(kLink) + Entry("CLDC1", 1)), 0) << srv.ErrMsg();
  const zynbMOD* before = srv.Controller()->cldc[0];
  srv.ExpDrv(std::make_unique<zyndcsEXPDRV>(zynb_fb_t{}));
  srv.ExpDrv()->active = 1;
  EXPECT_EQ(srv.ConfigureSystem(srv.SysCfg(), 0), -1);
  EXPECT_STREQ(srv.ErrMsg(), "exposure driver is still active");
  EXPECT_EQ(srv.Controller()->cldc[0], before);
  EXPECT_EQ(srv.SysConfigured(), 1);

  // Idle, the driver is closed and the system rebuilt.
  srv.ExpDrv()->active = 0;
  ASSERT_EQ(srv.ConfigureSystem(srv.SysCfg(), 0), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.ExpDrv(), nullptr);
  EXPECT_EQ(srv.Controller()->cldc.Count(), 1);
}

// CFG_ERROR1 is checked with the acquisition modules, CFG_ERROR2 at the
// very end: without acquisition modules only the second fails.
TEST_F(SrvFactory, TestHooksFailTheBuildUpWhereTheyArePlaced) {
  RecordingServer srv;
  ASSERT_EQ(Start(srv, std::string(kLink) + Entry("CLDC1", 1)), 0) << srv.ErrMsg();
  ASSERT_EQ(srv.SetupParam("DET.TEST", "CFG_ERROR1"), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.ConfigureSystem(srv.SysCfg(), 0), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.SysConfigured(), 1);

  ASSERT_EQ(srv.SetupParam("DET.TEST", "CFG_ERROR2"), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.ConfigureSystem(srv.SysCfg(), 0), -1);
  EXPECT_STREQ(srv.ErrMsg(), "system configuration error test 2");
  EXPECT_EQ(srv.SysConfigured(), 0);
  EXPECT_EQ(srv.Controller()->cldc.Count(), 0);

  ASSERT_EQ(srv.SetupParam("DET.TEST", ""), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.ConfigureSystem(srv.SysCfg(), 0), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.Controller()->cldc.Count(), 1);
}

}  // namespace
}  // namespace zyndcs_test
