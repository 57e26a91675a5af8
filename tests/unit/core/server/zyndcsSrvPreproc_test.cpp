// The run-time parameters reaching the pre-processor of a simulated type-5
// video converter from the server's own steps (not only from a setup):
// - going online hands them over after the programs are loaded, so a value
//   that changed without a setup transaction still reaches the board;
// - switching DET.ADC.PPNINTX on makes the integrations follow the
//   double-sample count at once;
// - every read-mode switch switches DET.ADC.PPNINTX on again;
// and the error-ignore flag that the server sets on many objects at once
// reaching the acquisition proxies too.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/dfe/zynbSIM.h"
#include "zyndcsSrvActTestKit.h"

namespace {

using zyndcs_test::RunLine;
using Writes = std::vector<std::pair<int, std::vector<int>>>;

// A 32-channel converter (type 5 on the simulated link) on the third board.
constexpr const char* kSrvPreprocAdc = "DET.ADC1.DEVIDX 1\nDET.ADC1.BOARDID 2\nDET.ADC1.NUM 32\nDET.ADC1.BITPIX 16\n";
constexpr int kRegPPSamp = 0x3012;

class SrvPreproc : public srvact::SimSystem {
 protected:
  zynbSIM* Board() {
    zynbSIM* master = srv.Controller()->Dev(0)->Simulator();
    zynbSIM* second = master != nullptr ? master->Child(1) : nullptr;
    return second != nullptr ? second->Child(1) : nullptr;
  }
  zyndcsADC* Adc() { return dynamic_cast<zyndcsADC*>(srv.Controller()->adc[0]); }
  // The words written to `addr` since the board's journal was cleared.
  std::vector<int> WritesTo(int addr) {
    std::vector<int> out;
    for (const auto& e : Board()->Journal())
      if (e.address == addr && !e.words.empty()) out.push_back(e.words[0]);
    return out;
  }
};

// A parameter that changed without a transaction (as a loaded program's
// parameters do) reaches the pre-processor when the system goes online,
// after the converter's own enable wrote its stored value. The system has
// no sequencer (no program load) and no preset: no other step of going
// online hands the parameters over.
TEST_F(SrvPreproc, GoingOnlineHandsTheParametersToThePreprocessor) {
  const std::string cfg = (dir.Path() / "adc.cfg").string();
  std::ofstream(cfg) << "DET.DEV1.NAME \"sim\"\nDET.DEV1.TYPE zyn\n" << kSrvPreprocAdc;
  ASSERT_TRUE(zyndcs_test::StartServer(srv, {"-cfg", cfg, "-sim"}));
  if (srv.PresetList() != nullptr) srv.PresetList()->Clear();
  ASSERT_NE(srv.ParamList()->Add("DET.NSAMPPIX", "4"), nullptr);
  ASSERT_EQ(Adc()->PPSamp(), 1);
  ASSERT_EQ(RunLine(srv, "online").reply, "OK") << srv.ErrMsg();
  ASSERT_NE(Board(), nullptr);
  EXPECT_EQ(Adc()->PPSamp(), 4);
  EXPECT_EQ(WritesTo(kRegPPSamp), (std::vector<int>{1, 4}));
}

TEST_F(SrvPreproc, IntegrationsFollowTheDoubleSamplesOnceSwitchedOn) {
  ASSERT_NO_FATAL_FAILURE(Start(kSrvPreprocAdc));
  ASSERT_EQ(RunLine(srv, "online").reply, "OK") << srv.ErrMsg();
  ASSERT_EQ(RunLine(srv, "setup DET.ADC1.PPNINTX F").reply, "OK");
  ASSERT_EQ(RunLine(srv, "define DET.NDSAMPLES 8").reply, "OK");
  EXPECT_EQ(Adc()->PPInt(), 1) << "switched off, the integrations stay";

  ASSERT_EQ(RunLine(srv, "setup DET.ADC1.PPNINTX T").reply, "OK");
  EXPECT_EQ(Adc()->PPIntX(), 1);
  EXPECT_EQ(Adc()->PPInt(), 4) << "half of the double samples on each side";
  EXPECT_EQ(RunLine(srv, "setup DET.ADC1.PPNINTX maybe").reply,
            "failed to set DET.ADC1.PPNINTX - ADC module 1 - invalid parameter value");
}

TEST_F(SrvPreproc, EveryReadModeSwitchesTheIntegrationsOnAgain) {
  std::ofstream(dir.Path() / "adc.det") << "DET.READ1.NAME first\nDET.READ2.NAME second\nDET.READ.DEFAULT 1\n";
  ASSERT_NO_FATAL_FAILURE(Start(std::string(kSrvPreprocAdc) + "DET.DETCFG adc.det\n"));
  for (const int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(RunLine(srv, "setup DET.ADC1.PPNINTX F").reply, "OK");
    ASSERT_EQ(Adc()->PPIntX(), 0);
    ASSERT_EQ(srv.ReadMode(mode), 0) << srv.ErrMsg();
    EXPECT_EQ(Adc()->PPIntX(), 1);
  }
}

// The flag reaches the proxies as well as the modules, and is taken back
// from all of them.
TEST_F(SrvPreproc, ErrorIgnoreFlagReachesModulesAndProxies) {
  ASSERT_NO_FATAL_FAILURE(Start(std::string(kSrvPreprocAdc) + "DET.ACQ1.HOST localhost\nDET.ACQ2.HOST localhost\n"));
  ASSERT_EQ(srv.NumAcq(), 2);
  for (const int flag : {1, 0}) {
    SCOPED_TRACE(flag);
    srv.IgnoreErr_(flag);
    EXPECT_EQ(Adc()->IgnoreErr(), flag);
    EXPECT_EQ(srv.SeqFn(0)->IgnoreErr(), flag);
    EXPECT_EQ(srv.CldcFn(0)->IgnoreErr(), flag);
    EXPECT_EQ(srv.Acq(0)->IgnoreErr(), flag);
    EXPECT_EQ(srv.Acq(1)->IgnoreErr(), flag);
  }
}

}  // namespace
