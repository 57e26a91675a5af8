// The module report's blocks of every module kind:
// - one module of each kind on a link that is not connected: the groups in
//   their order (sequencers, clock/bias, basic modules, ASIC, converters,
//   preamplifiers, shutters, AO heads, temperature controllers), "\n\n"
//   before each group and "\n" between two blocks of one group, and no
//   request to an offline temperature controller;
// - the preamplifier's bus-command word decoded into its four lines;
// - the temperature controller against the simulated controller, in
//   virtual time: the identity and readings; the device state and
//   temperature status texts of an idle, a regulating, a settled and a
//   failed controller; a failing status read keeps the identity but shows
//   no readings, a failing identity read keeps the readings.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsPREAMP.h"
#include "zyn/core/zyndcsSCA.h"
#include "zyn/core/zyndcsSHUTTER.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsTEC.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zyn/dfe/zynbTECSIM.h"
#include "zynb/zynbStr.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvActTestKit.h"

namespace {

std::string ModInfo(zyndcsSRV& srv) {
  zynbReply out(zyndcsSRV::kReplySize);
  EXPECT_EQ(srv.ModInfo(out), 0);
  return out.Text();
}

// Files `mod` in `table` with a name and a board index.
template <class T, int N, class M>
M* ModInfoTecFile(zyndcsMODTAB<T, N>& table, std::unique_ptr<M> mod, const char* name, int board) {
  mod->Name(name);
  mod->ModuleId(board);
  M* raw = mod.get();
  EXPECT_NE(table.Add(std::move(mod)), nullptr);
  return raw;
}

class ModInfoKinds : public srvact::ActFixture {
 protected:
  zynb_route_t route{1};
};

TEST_F(ModInfoKinds, EveryKindInItsGroupOrderWhileOffline) {
  srvact::Ifc* down = Device();
  down->connected = 0;
  // Filed in an order other than the report's.
  ModInfoTecFile(ctrl.tec, std::make_unique<zyndcsTEC>(down, route), "Cooler", 0x10009);
  auto* ao = ModInfoTecFile(ctrl.ao, std::make_unique<zyndcsAO>(down, route), "Head", 0x10008);
  ao->Rev(3);
  ModInfoTecFile(ctrl.shutter, std::make_unique<zyndcsSHUTTER>(down, route), "Shutter A", 0x10006);
  ModInfoTecFile(ctrl.shutter, std::make_unique<zyndcsSHUTTER>(down, route), "Shutter B", 0x10007);
  auto* preamp = ModInfoTecFile(ctrl.preamp, std::make_unique<zyndcsPREAMP>(down, route), "Preamp", 0x10005);
  ASSERT_EQ(preamp->Channels(8), 0);
  preamp->Revision(3.1);
  preamp->BusCommand(0x40);
  ModInfoTecFile(ctrl.adc, std::make_unique<zyndcsADC>(down, route, 4, 16), "Video", 0x10004);
  auto* sca = ModInfoTecFile(ctrl.sca, std::make_unique<zyndcsSCA>(down, route), "Asic", 0x10003);
  ModInfoTecFile(ctrl.zyn2, std::make_unique<zyndcsZYN2>(down, route), "Basic", 0x10002);
  AddCldc(down)->Name("Bias");
  AddSeq(down)->Name("Readout");

  const std::string expected =
      "sequencer 1 (Readout):\n  board index: 0xFFFFFFFF\n  program: <>\n  status: offline\n"
      "  trigger: 0 (total), 0 (blind), 0 (lost)\n"
      "\n\nCLDC 1 (Bias): offline\n  board index: 0xFFFFFFFF\n  voltage conversion: cvg1 = 1.0000, cvg2 = 1.0000\n"
      "\n\nZYNII 1 (Basic):\n  board index: 0x00010002\n"
      "\n\nSCA 1 (Asic): " +
      sca->VStatusString() +
      "\n  board index: 0x00010003\n"
      "\n\nADC 1 (Video): status register = 0x00000000\n  board index: 0x00010004\n"
      "\n\npreamp 1 (Preamp): 8 channels, revision 3.1\n  board index: 0x00010005\n  bus-cmd: 0x0040\n"
      "    - no state delay\n    - no clock-stretching (read)\n    - no clock-stretching (write)\n"
      "    - ACK-signal ignored\n"
      "\n\nshutter 1 (Shutter A): offline\n  board index: 0x00010006\n"
      "\nshutter 2 (Shutter B): offline\n  board index: 0x00010007\n"
      "\n\nAO camera 1 (Head): offline\n  board index: 0x00010008, REV-3, SYNC-SLAVE\n"
      "\n\nTEC 1 (Cooler): offline\n";
  EXPECT_EQ(ModInfo(srv), expected);
  EXPECT_EQ(static_cast<zyndcsTEC*>(ctrl.tec[0])->SimController(), nullptr) << "nothing was sent to the controller";
}

TEST_F(ModInfoKinds, PreampBusCommandInFourLines) {
  struct Case {
    int bus;
    const char* lines;
  };
  const std::vector<Case> cases = {
      {0x00,
       "  bus-cmd: 0x0000\n    - no state delay\n    - no clock-stretching (read)\n"
       "    - no clock-stretching (write)\n    - ACK-signal enabled\n"},
      {0x11,
       "  bus-cmd: 0x0011\n    - 1 millisecond state delay\n    - clock-stretching (read)\n"
       "    - no clock-stretching (write)\n    - ACK-signal enabled\n"},
      {0x22,
       "  bus-cmd: 0x0022\n    - 10 milliseconds state delay\n    - no clock-stretching (read)\n"
       "    - clock-stretching (write)\n    - ACK-signal enabled\n"},
      {0xFF73,
       "  bus-cmd: 0xFF73\n    - 100 milliseconds state delay\n    - clock-stretching (read)\n"
       "    - clock-stretching (write)\n    - ACK-signal ignored\n"},
  };
  srvact::Ifc* up = Device();
  auto* preamp = ModInfoTecFile(ctrl.preamp, std::make_unique<zyndcsPREAMP>(up, route), "P", 0x20001);
  ASSERT_EQ(preamp->Channels(2), 0);
  preamp->Revision(7.25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bus);
    preamp->BusCommand(c.bus);
    EXPECT_EQ(ModInfo(srv), std::string("preamp 1 (P): 2 channels, revision 7.25\n  board index: 0x00020001\n") +
                                c.lines);
  }
}

// A temperature controller on a connected simulated link, talking to a
// simulated controller with faults of the test's choice.
class ModInfoTec : public srvact::ActFixture {
 protected:
  zynbTECSIM& Controller(const std::string& faults = "") {
    srvact::Ifc* link = Device();
    EXPECT_EQ(link->Sim(1), 0);
    tec = ModInfoTecFile(ctrl.tec, std::make_unique<zyndcsTEC>(link, zynb_route_t(1)), "Cooler", 0x10001);
    tec->AttachSim(std::make_unique<zynbTECSIM>(faults));
    zynbTECSIM& sim = *tec->SimController();
    sim.Force(100, 1089);
    sim.Force(101, 2);
    sim.Force(102, 4711);
    sim.Force(103, 5);
    sim.Force(1051, 77);
    sim.Ident("TEC-1089-SV");
    return sim;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', at)) {
      lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
  }

  zynbScopedVirtualClock clock;
  zyndcsTEC* tec = nullptr;
};

TEST_F(ModInfoTec, ReadyControllerShowsIdentityAndReadings) {
  Controller();
  ASSERT_EQ(tec->SetTemp(-12.5), 0) << tec->ErrMsg();
  const std::string text = ModInfo(srv);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 11u) << text;
  EXPECT_EQ(lines[0], "TEC 1 (Cooler): ready");
  EXPECT_EQ(lines[1], "  type = 1089, serial number = 4711, version 2");
  EXPECT_EQ(lines[2], "  firmware 5 (build 77) <TEC-1089-SV>");
  EXPECT_EQ(lines[3], "  temperature regulation not active");
  EXPECT_EQ(lines[4], "  temperature set point: -12.500 degC");
  EXPECT_EQ(lines[5], zynbFmt("  object temperature: %.3f degC", tec->Stat().objTemp));
  EXPECT_EQ(lines[6], zynbFmt("  heat exchanger: %.3f degC", tec->Stat().heatExTemp));
  EXPECT_EQ(lines[7], zynbFmt("  base plate: %.3f degC", tec->Stat().basePlateTemp));
  EXPECT_EQ(lines[8], zynbFmt("  peltier: %.3f V, %.3f A, %.3f VA", tec->Stat().peltierVoltage,
                              tec->Stat().peltierCurrent, tec->Stat().peltierVoltage * tec->Stat().peltierCurrent));
  EXPECT_EQ(lines[9], zynbFmt("  driver input: %.3f V", tec->Stat().drvInVoltage));
  EXPECT_EQ(lines[10], zynbFmt("  medium internal supply: %.3f V", tec->Stat().medIntSupply));
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(ModInfoTec, DeviceStateAndTemperatureStatusFollowTheController) {
  // The simulated controller's own states: idle, regulating toward a far
  // target, settled on it, and in its error state.
  struct Step {
    const char* what;
    std::string state;
    std::string temperature;
  };
  const std::vector<Step> steps = {
      {"idle", "ready", "  temperature regulation not active"},
      {"output on", "run", "  temperature not stable"},
      {"settled", "run", "  temperature is stable"},
      {"device error", "error 130 (instance 2, param = 1000)", "  temperature regulation not active"},
  };
  zynbTECSIM& sim = Controller();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string what = step.what;
    if (what == "output on") {
      sim.Force(3000, -10.0);
      sim.Force(2010, 1);
    } else if (what == "settled") {
      clock->Advance(10000000);
    } else if (what == "device error") {
      ASSERT_EQ(sim.Faults("deverr 130 2 1000"), 1);
    }
    const std::vector<std::string> lines = Lines(ModInfo(srv));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "TEC 1 (Cooler): " + step.state);
    EXPECT_EQ(lines[3], step.temperature);
  }
}

TEST_F(ModInfoTec, FailingReadsLeaveOutOnlyWhatTheyRead) {
  // The status read fails at the base-plate temperature: the identity
  // still shows, the readings do not.
  {
    Controller("error 02 on ?VR0427");
    const std::vector<std::string> lines = Lines(ModInfo(srv));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("TEC 1 (Cooler): ", 0), 0u);
    EXPECT_NE(lines[0].find("error 2 - "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "  type = 1089, serial number = 4711, version 2");
    EXPECT_EQ(lines[2], "  firmware 5 (build 77) <TEC-1089-SV>");
  }
  ctrl.tec.Delete(0);
  // The identity read fails at the serial number: its line says so, the
  // readings follow. The entry deleted above leaves no block behind.
  {
    Controller("error 05 on ?VR0066");
    const std::vector<std::string> lines = Lines(ModInfo(srv));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "TEC 2 (Cooler): ready");
    EXPECT_EQ(lines[1].rfind("  no info available - ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("error 5 - "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "  temperature regulation not active");
    EXPECT_EQ(lines[9].rfind("  medium internal supply: ", 0), 0u);
  }
}

}  // namespace
