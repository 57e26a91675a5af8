// The controller's life cycle: going online in two phases, aborting,
// switching off and to standby, resets, the telemetry refresh, and a whole
// round trip against the front-end simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbNET.h"
#include "zyn/dfe/zynbResult.h"
#include "zynbVirtualClock.h"
#include "zyndcsCtrlTestFixture.h"

namespace {

using ctrltest::CtrlFixture;
using ctrltest::Rec;
using ctrltest::Route;

class CtrlLifeTest : public CtrlFixture {
 protected:
  // Waits in the controller run on this clock, so the tests do not spend real time on them.
  zynbScopedVirtualClock clock_;
};

// ---- Enable1 ----

TEST_F(CtrlLifeTest, FreshConnectionResetsModulesAndEnablesTheNetworks) {
  Devices(2);
  Cldc("CLDC 1", 0, {5, 2});
  Seq("SEQ 1", 1, {2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  Ifc(0)->connected = 1;  // only device 2 is new
  ctrl_.DevErr(1);

  ASSERT_EQ(ctrl_.Enable1(), 0) << ctrl_.ErrMsg();
  // One new connection is enough to reset the modules of every device: CLDC 1 sits on the device
  // that was already connected. Sequencers are reset before the clock/bias modules.
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"SEQ 1 Reset", "CLDC 1 Reset"}));
  // The network of the connected device is enabled again too, with one link command for each
  // board. Route {5, 2} implies the root and board 1, which makes two.
  EXPECT_EQ(Ifc(0)->LinkCommands().size(), 2u) << "root and board 1 of device 1";
  EXPECT_EQ(Ifc(1)->LinkCommands().size(), 1u);
  EXPECT_EQ(Ifc(0)->upLinkChain, 1) << "the shortest route of device 1 has two hops";
  // The flag was set to 1 above, and a successful Enable1 clears it.
  EXPECT_EQ(ctrl_.DevErr(), 0);
  const std::vector<std::string> lines = listener_.Lines();
  EXPECT_EQ(lines.front(), "zyndcsCTRL: enabling\n");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "zyndcsCTRL: device 2 sw-version v1\n"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "zyndcsCTRL: enabling network on device 1\n"), lines.end());
}

TEST_F(CtrlLifeTest, ConnectedDevicesAreNeitherResetNorReconfigured) {
  Devices(2);
  Cldc("CLDC 1", 0, {2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  Ifc(0)->connected = 1;
  Ifc(1)->connected = 1;
  ASSERT_EQ(ctrl_.Enable1(), 0) << ctrl_.ErrMsg();
  // Without a new connection Enable1 must leave running hardware alone, so it neither resets a
  // module nor sends a link command.
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_TRUE(Ifc(0)->LinkCommands().empty());
}

TEST_F(CtrlLifeTest, FirstFailingDeviceIsReportedAndNoNetworkEnabled) {
  Devices(3);
  Cldc("CLDC 1", 0, {2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  // Two devices fail with different texts, so the message shows which one was kept: the first,
  // even though device 3 is tried after it.
  for (const int i : {1, 2}) {
    Ifc(i)->linkError = true;
    Ifc(i)->connectErr = "link " + std::to_string(i + 1) + " down";
  }
  EXPECT_EQ(ctrl_.Enable1(), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "device 2 - link 2 down");
  EXPECT_EQ(Ifc(2)->connects, 1) << "every device is still tried";
  // Device 1 did connect, so its modules are reset. Enabling the networks comes after all
  // connections and is left out when one has failed.
  EXPECT_EQ(log_.calls, std::vector<std::string>{"CLDC 1 Reset"});
  EXPECT_TRUE(Ifc(0)->LinkCommands().empty());
  EXPECT_EQ(ctrl_.DevErr(), 1);
}

TEST_F(CtrlLifeTest, FailingNetworkFailsEnable1) {
  Devices(1);
  Cldc("CLDC 1", 0, {2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  Ifc(0)->commandErr = "no answer";
  EXPECT_EQ(ctrl_.Enable1(), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "error enabling network for device 1 - no answer");
}

// ---- Enable2 ----

TEST_F(CtrlLifeTest, Enable2CallsTheKindsInTheirOrder) {
  Devices(1);
  // Filed in another order than the one they are enabled in.
  Seq("SEQ 1", 0, {2});
  Sca("SCA 1", 0, {2});
  Mod(ctrl_.shutter, "SHUT 1", 0, {2});
  Peer(ctrl_.adc, "ADC 1", 0, {2});
  Mod(ctrl_.preamp, "PA 1", 0, {2});
  auto* cldc = Cldc("CLDC 1", 0, {2});
  Mod(ctrl_.geosnap, "GEOSNAP 1", 0, {2});
  Mod(ctrl_.tec, "TEC 1", 0, {2});
  Peer(ctrl_.zodu, "ZODU 1", 0, {2});
  Peer(ctrl_.dadi, "DADI 1", 0, {2});
  Peer(ctrl_.ao, "AO 1", 0, {2});
  Peer(ctrl_.ao, "AO 2", 0, {2});
  Mod(ctrl_.zyn2, "ZYN2 1", 0, {2});
  Mod(ctrl_.zyn2, "ZYN2 2", 0, {2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  ASSERT_EQ(ctrl_.AttachMod(AddOn("MOD 1", 0, {2})), 0);
  ctrl_.seq[0]->Sync(1);
  cldc->AutoCal(1);
  // Calibration needs both the automatic setting and a loaded voltage file. Without either one,
  // "Calibrate" would be missing from the list below.
  ASSERT_EQ(cldc->LoadCfgFile("cldc.cfg"), 0);

  ASSERT_EQ(ctrl_.Enable2(1), 0) << ctrl_.ErrMsg();
  // The clock/bias module is first enabled with 0, and its calibration and check come last. AO
  // heads are enabled early but get their gain only after the clock/bias module. The sequencer and
  // the ASIC start after the other kinds.
  const std::vector<std::string> expected{
      "ZYN2 1 Enable 1",       "ZYN2 2 Enable 1",       "AO 1 Enable 1",      "AO 2 Enable 1",   "DADI 1 Enable 1",
      "ZODU 1 Enable 1",       "TEC 1 Enable 1",        "GEOSNAP 1 Enable 1", "CLDC 1 Enable 0", "AO 1 Gain 1",
      "AO 2 Gain 1",           "PA 1 Enable 1",         "ADC 1 Enable 1",     "SHUT 1 Enable 1", "MOD 1 Enable 1",
      "SEQ 1 Enable 1 sync 2", "SCA 1 Enable 1 sync 2", "CLDC 1 Calibrate 1", "CLDC 1 Check"};
  EXPECT_EQ(log_.calls, expected);
  EXPECT_EQ(listener_.Lines().back(), "zyndcsCTRL: reading board information (device 1)\n");
}

TEST_F(CtrlLifeTest, Enable2CalibratesAndChecksOnlyBoardsWithAVoltageFile) {
  Devices(1);
  auto* plain = Cldc("CLDC 1", 0, {2});
  auto* withFile = Cldc("CLDC 2", 0, {2});
  auto* autoCal = Cldc("CLDC 3", 0, {2});
  auto* autoCalNoFile = Cldc("CLDC 4", 0, {2});
  (void)plain;
  ASSERT_EQ(withFile->LoadCfgFile("a.cfg"), 0);
  ASSERT_EQ(autoCal->LoadCfgFile("b.cfg"), 0);
  autoCal->AutoCal(1);
  autoCalNoFile->AutoCal(1);
  ASSERT_EQ(ctrl_.Initialize(), 0);

  // With 0 the calibration still takes place, but the voltage check is left out. CLDC 3 is the
  // only module with both a file and automatic calibration.
  ASSERT_EQ(ctrl_.Enable2(0), 0);
  EXPECT_EQ(log_.With("Calibrate 1"), std::vector<std::string>{"CLDC 3 Calibrate 1"});
  EXPECT_TRUE(log_.With("Check").empty());

  log_.calls.clear();
  ASSERT_EQ(ctrl_.Enable2(1), 0);
  // The check depends on the file alone, so CLDC 2 is checked although it does not calibrate.
  EXPECT_EQ(log_.With("Check"), (std::vector<std::string>{"CLDC 2 Check", "CLDC 3 Check"}));

  withFile->checkErr = "voltage out of range";
  EXPECT_EQ(ctrl_.Enable2(1), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "CLDC module 2 - voltage out of range");
}

TEST_F(CtrlLifeTest, Enable2StopsAtTheFirstFailingModule) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* text;
    const char* notCalled;
  };
  // The functions look the modules up through the controller when they are called. They must not
  // hold pointers, because every case builds its modules anew. The last field names a call that
  // comes later in the enable order than the failing one.
  const std::vector<Case> cases{
      {"clock/bias", [this] { static_cast<ctrltest::RecCldc*>(ctrl_.cldc[1])->script().enableErr = "bad dac"; },
       "CLDC module 2 - bad dac", "PA 1 Enable 1"},
      {"AO gain", [this] { static_cast<ctrltest::RecPeer*>(ctrl_.ao[0])->gainErr = "no high voltage"; },
       "AO camera 1 - no high voltage", "PA 1 Enable 1"},
      {"add-on with text", [this] { static_cast<Rec<zynbMOD>*>(ctrl_.AddOn()[0])->script().enableErr = "not ready"; },
       "add-on module 1 - not ready", "SEQ 1 Enable 1 sync 2"},
      {"add-on without text", [this] { static_cast<Rec<zynbMOD>*>(ctrl_.AddOn()[0])->script().enableErr = ""; },
       "unable to bring add-on module 1 to online state", "SEQ 1 Enable 1 sync 2"},
      {"sequencer", [this] { static_cast<ctrltest::RecSeq*>(ctrl_.seq[0])->script().enableErr = "no program"; },
       "sequencer module 1 - no program", "SCA 1 Enable 1 sync 2"},
  };
  for (const Case& c : cases) {
    // The order matters: the modules go first, then the controller drops its device pointers, and
    // only then are the devices themselves destroyed.
    ctrl_.Shutdown();
    ctrl_.ClearDev();
    ifcs_.clear();
    Devices(1);
    Cldc("CLDC 1", 0, {2});
    Cldc("CLDC 2", 0, {2});
    Peer(ctrl_.ao, "AO 1", 0, {2});
    Mod(ctrl_.preamp, "PA 1", 0, {2});
    Seq("SEQ 1", 0, {2});
    Sca("SCA 1", 0, {2});
    ASSERT_EQ(ctrl_.Initialize(), 0);
    // AttachMod needs the networks, so it must follow Initialize.
    ASSERT_EQ(ctrl_.AttachMod(AddOn("MOD 1", 0, {2})), 0);
    c.arrange();
    log_.calls.clear();
    EXPECT_EQ(ctrl_.Enable2(1), -1) << c.name;
    EXPECT_STREQ(ctrl_.ErrMsg(), c.text) << c.name;
    EXPECT_TRUE(log_.With(c.notCalled).empty()) << c.name << ": " << c.notCalled << " was called";
  }
}

TEST_F(CtrlLifeTest, Enable2WritesTheBoardSerialNumbersOfTheClockBiasBoards) {
  Devices(1);
  // The constant does not fit a positive int, so it is cast from unsigned and keeps its bit
  // pattern as a negative number. The serial number must still print it as 89ABCDEF.
  Ifc(0)->regs[zynbBOARD::kRegSerialLow] = static_cast<int>(0x89ABCDEFu);
  Ifc(0)->regs[zynbBOARD::kRegSerialHigh] = 0x1234;
  auto* onBoard = Cldc("CLDC 1", 0, {5, 2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  ASSERT_EQ(ctrl_.Enable2(0), 0) << ctrl_.ErrMsg();
  // The high word gives the first four hex digits and the low word the last eight: 1234 and
  // 89ABCDEF.
  EXPECT_EQ(onBoard->SerialNo(), "123489ABCDEF");
  EXPECT_EQ(onBoard->SerialNo2(), "123489ABCDEF");

  // A board that is not in the table gets empty texts.
  onBoard->ModuleId(0x7);
  ASSERT_EQ(ctrl_.Enable2(0), 0);
  EXPECT_EQ(onBoard->SerialNo(), "");
  EXPECT_EQ(onBoard->SerialNo2(), "");
}

TEST_F(CtrlLifeTest, Enable2WithoutModulesReadsTheBoardsOfEveryDevice) {
  Devices(2);
  ASSERT_EQ(ctrl_.Initialize(), 0);
  ASSERT_EQ(ctrl_.Enable2(1), 0);
  const std::vector<std::string> reading{"zyndcsCTRL: reading board information (device 1)\n",
                                         "zyndcsCTRL: reading board information (device 2)\n"};
  EXPECT_EQ(listener_.Lines(), reading);
}

// ---- Abort ----

TEST_F(CtrlLifeTest, AbortNamesTheFailingModulesOfEachKind) {
  Devices(1);
  for (int k = 1; k <= 3; ++k) Cldc("CLDC " + std::to_string(k), 0, {2});
  for (int k = 1; k <= 3; ++k) Peer(ctrl_.adc, "ADC " + std::to_string(k), 0, {2});
  Seq("SEQ 1", 0, {2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  ASSERT_EQ(ctrl_.AttachMod(AddOn("MOD 1", 0, {2})), 0);

  ASSERT_EQ(ctrl_.Abort(), 0);
  // The sequencer stops first. Clock/bias modules are then disabled from the last to the first,
  // converters from the first to the last, and add-on modules come at the end.
  EXPECT_EQ(log_.With("Disable"),
            (std::vector<std::string>{"SEQ 1 Disable", "CLDC 3 Disable", "CLDC 2 Disable", "CLDC 1 Disable",
                                      "ADC 1 Disable", "ADC 2 Disable", "ADC 3 Disable", "MOD 1 Disable"}));

  static_cast<ctrltest::RecCldc*>(ctrl_.cldc[0])->script().disableErr = "cldc 1 stuck";
  static_cast<ctrltest::RecCldc*>(ctrl_.cldc[1])->script().disableErr = "cldc 2 stuck";
  static_cast<ctrltest::RecPeer*>(ctrl_.adc[2])->script().disableErr = "adc 3 stuck";
  // An empty text still counts as a failure here. The module appears in the message as MOD 1 but
  // has no line of its own in the log.
  static_cast<Rec<zynbMOD>*>(ctrl_.AddOn()[0])->script().disableErr = "";
  log_.calls.clear();
  listener_.lines.clear();
  EXPECT_EQ(ctrl_.Abort(), -1);
  // Failing modules are grouped by kind in the order they were asked, so the clock/bias numbers
  // run backwards as 2 1.
  EXPECT_STREQ(ctrl_.ErrMsg(), "error - CLDC 2 1, ADC 3, MOD 1");
  EXPECT_EQ(log_.With("Disable").size(), 8u) << "every module is asked";
  EXPECT_EQ(listener_.Lines(), (std::vector<std::string>{"zyndcsCTRL: aborting\n", "zyndcsCTRL: cldc 2 stuck\n",
                                                         "zyndcsCTRL: cldc 1 stuck\n", "zyndcsCTRL: adc 3 stuck\n"}))
      << "an add-on module that left no text logs nothing";
}

TEST_F(CtrlLifeTest, AbortCutsALongMessage) {
  Devices(1);
  for (int k = 1; k <= 64; ++k) {
    Seq("SEQ " + std::to_string(k), 0, {2})->script().disableErr = "stuck";
    Mod(ctrl_.zyn2, "ZYN2 " + std::to_string(k), 0, {2})->script().disableErr = "stuck";
  }
  ASSERT_EQ(ctrl_.Initialize(), 0);
  EXPECT_EQ(ctrl_.Abort(), -1);
  const std::string text = ctrl_.ErrMsg();
  // The list of numbers would be 186 characters for SEQ, 187 for ZYN2 and 2 for the separator, 375
  // in all. It is cut to 234, and the leading "error - " and the closing " ..." are added to that.
  EXPECT_EQ(text.size(), std::string("error - ").size() + 234 + 4);
  EXPECT_EQ(text.rfind("error - SEQ 1 2 3 ", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 4), " ...");
}

// ---- Reset, Off, Standby ----

TEST_F(CtrlLifeTest, ResetListsTheFailingDevices) {
  Devices(3);
  Cldc("CLDC 1", 0, {2});
  Seq("SEQ 1", 1, {2});
  Seq("SEQ 2", 2, {2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  // Both devices refuse, but only device 2 does so with a link error. The message must list both,
  // while that one link error is enough to set the device error flag.
  Ifc(1)->resetErr = "reset refused";
  Ifc(1)->linkError = true;
  Ifc(2)->resetErr = "reset refused";

  EXPECT_EQ(ctrl_.Reset(), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "error resetting device  2 3");
  EXPECT_EQ(ctrl_.DevErr(), 1) << "device 2 failed with a link error";
  EXPECT_EQ(Ifc(0)->connects, 1) << "a disconnected device is connected first";
  EXPECT_EQ(Ifc(0)->LinkCommands().size(), 1u) << "the network of the ready device is enabled";
  EXPECT_TRUE(Ifc(1)->LinkCommands().empty());
  // Module resets do not depend on the result of the device resets, so the two sequencers on the
  // failing devices are included.
  EXPECT_EQ(log_.With("Reset").size(), 3u) << "every module is reset";

  Ifc(1)->resetErr.reset();
  Ifc(2)->resetErr.reset();
  ASSERT_EQ(ctrl_.Reset(), 0);
  EXPECT_EQ(ctrl_.DevErr(), 0);
}

TEST_F(CtrlLifeTest, SoftResetOfOneDeviceResetsOnlyItsModules) {
  Devices(2);
  Cldc("CLDC 1", 0, {2});
  Seq("SEQ 1", 1, {2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  // The argument is a device index counted from 0, so 1 selects the device of SEQ 1 and leaves
  // CLDC 1 alone.
  ctrl_.SoftReset_(1);
  EXPECT_EQ(log_.calls, std::vector<std::string>{"SEQ 1 Reset"});
}

TEST_F(CtrlLifeTest, OffAbortsResetsTheConnectedDevicesAndClosesThem) {
  Devices(2);
  Cldc("CLDC 1", 0, {2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  Ifc(0)->connected = 1;
  ctrl_.DevErr(1);
  ASSERT_EQ(ctrl_.Off(), 0) << ctrl_.ErrMsg();
  // Off first disables the modules through Abort, while the device is still connected. It then
  // resets and closes the connected device, and the flag set above ends at 0.
  EXPECT_EQ(log_.calls, std::vector<std::string>{"CLDC 1 Disable"});
  EXPECT_EQ(Ifc(0)->resets, 1);
  EXPECT_EQ(Ifc(1)->resets, 0) << "not connected";
  EXPECT_EQ(Ifc(0)->connected, 0);
  EXPECT_EQ(ctrl_.DevErr(), 0);
  EXPECT_EQ(listener_.Lines().front(), "zyndcsCTRL: switch off\n");

  // An abort failure is what Off reports; the devices still go off.
  static_cast<ctrltest::RecCldc*>(ctrl_.cldc[0])->script().disableErr = "stuck";
  // This device was not connected in the first round. It is now, so that closing it can be seen
  // after the failed abort.
  Ifc(1)->connected = 1;
  EXPECT_EQ(ctrl_.Off(), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "error - CLDC 1");
  EXPECT_EQ(Ifc(1)->connected, 0);
}

TEST_F(CtrlLifeTest, StandbyReportsTheFirstDeviceThatFails) {
  Devices(3);
  // Devices 2 and 3 both fail with their own text, so the message shows that the first failure is
  // the one kept.
  for (const int i : {1, 2}) {
    Ifc(i)->OutOfProcess();
    Ifc(i)->execErr = "no driver " + std::to_string(i + 1);
  }
  ASSERT_EQ(ctrl_.Initialize(), 0);
  EXPECT_EQ(ctrl_.Standby(), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "device 2 - unable to start driver interface process - no driver 2");
  EXPECT_EQ(listener_.Lines().front(), "zyndcsCTRL: go standby\n");
}

// ---- Refresh and ResetDev ----

TEST_F(CtrlLifeTest, RefreshReadsTheTelemetryOfTheChosenBoards) {
  EXPECT_EQ(ctrl_.Refresh(0), 0) << "nothing to refresh";
  Devices(1);
  Cldc("CLDC 1", 0, {2}, 1, 1);
  auto* second = Cldc("CLDC 2", 0, {2}, 2, 1);
  Cldc("CLDC 3", 0, {2}, 1, 1);
  ASSERT_EQ(ctrl_.Initialize(), 0);

  // Index 0 stands for all modules and 1 to 3 for a single one, so the allowed range includes the
  // count itself. With three modules, 5 and -1 are refused.
  EXPECT_EQ(ctrl_.Refresh(5), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "CLDC module index out of range [0,3]");
  EXPECT_EQ(ctrl_.Refresh(-1), -1);

  second->VoltChanged(1);
  ASSERT_EQ(ctrl_.Refresh(2), 0) << ctrl_.ErrMsg();
  // CLDC 2 was made with 2 and 1, so two clock groups and one DC group are read. A successful
  // refresh also clears the flag that marks changed voltages.
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"CLDC 2 TelClk 0", "CLDC 2 TelClk 1", "CLDC 2 TelDC 0"}));
  EXPECT_EQ(second->VoltChanged(), 0);

  log_.calls.clear();
  second->telErr = "adc timeout";
  // Index 0 goes through the modules in order. CLDC 1 is read, CLDC 2 fails on its first group,
  // and CLDC 3 is not reached.
  EXPECT_EQ(ctrl_.Refresh(0), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "adc timeout");
  EXPECT_EQ(log_.calls.back(), "CLDC 2 TelClk 0") << "the first failure ends it";
}

TEST_F(CtrlLifeTest, RefreshWorksOnTheAsicModulesWhenThereAreAny) {
  Devices(1);
  Cldc("CLDC 1", 0, {2}, 1, 1);
  Sca("SCA 1", 0, {2}, 2);
  ASSERT_EQ(ctrl_.Initialize(), 0);
  ASSERT_EQ(ctrl_.Refresh(0), 0);
  EXPECT_EQ(listener_.Lines().back(), "zyndcsCTRL: refreshing telemetry of CLDC module 1\n");
  // One clock/bias and one ASIC module exist, yet 2 is out of range: the two kinds are not counted
  // together.
  EXPECT_EQ(ctrl_.Refresh(2), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "CLDC module index out of range [0,1]");
}

TEST_F(CtrlLifeTest, ResetDevConnectsResetsAndDisconnectsAnIdleDevice) {
  Devices(2);
  Ifc(1)->connected = 1;
  ASSERT_EQ(ctrl_.ResetDev(), 0) << ctrl_.ErrMsg();
  for (const int i : {0, 1}) {
    // Both devices get exactly one write to the reset hop. Device 1 had to be connected for it and
    // is closed again afterwards, while device 2 was connected before and must stay so.
    ASSERT_EQ(Ifc(i)->writes.size(), 1u);
    EXPECT_EQ(Ifc(i)->writes[0].route, std::vector<int>{zynbIFC::kHopDevReset});
  }
  EXPECT_EQ(Ifc(0)->connects, 1);
  EXPECT_EQ(Ifc(0)->connected, 0) << "left as it was";
  EXPECT_EQ(Ifc(1)->connected, 1);

  Ifc(1)->writeResult = ZYNB_RES_IO_ERROR;
  EXPECT_EQ(ctrl_.ResetDev(), -1);
  EXPECT_EQ(std::string(ctrl_.ErrMsg()).rfind("write failed - module i/o-error", 0), 0u) << ctrl_.ErrMsg();
  EXPECT_EQ(ctrl_.DevErr(), 1);
}

// ---- against the simulator ----

TEST_F(CtrlLifeTest, ASimulatedSystemGoesOnlineAndOffAgain) {
  // This interface is local to the test and ends before the fixture's controller does, so the
  // controller has to give it up at the end of the test.
  zynbIFC sim("sim");
  ASSERT_EQ(ctrl_.AddDev(&sim), 0);
  ASSERT_EQ(ctrl_.File(ctrl_.cldc, std::make_unique<zyndcsCLDC0>(&sim, Route({2}), 2, 4), "CLDC"), 0);
  ASSERT_EQ(ctrl_.File(ctrl_.seq, std::make_unique<zyndcsSEQ0>(&sim, Route({5, 2})), "SEQ"), 0);
  // The simulation mode is set before going online, since board identities are written only to
  // devices that are in simulation.
  ASSERT_EQ(ctrl_.Sim(1), 0) << ctrl_.ErrMsg();
  ASSERT_EQ(ctrl_.Initialize(), 0) << ctrl_.ErrMsg();

  ASSERT_EQ(ctrl_.Enable(1), 0) << ctrl_.ErrMsg();
  EXPECT_EQ(sim.Connected(), 1);
  ASSERT_NE(ctrl_.Network(0), nullptr);
  // The routes {2} and {5, 2} make two boards, the root and the one behind it.
  EXPECT_EQ(ctrl_.Network(0)->Info().count, 2) << "both boards answer";
  // The board identity programmed for the simulated link reads back.
  ASSERT_EQ(ctrl_.seq[0]->Initialize(), 0) << ctrl_.seq[0]->ErrMsg();
  EXPECT_EQ(ctrl_.seq[0]->Identity(), 0x2701);
  // Eight digits come from the low word and four from the high word, which makes 12. The value
  // itself is left to the simulator.
  EXPECT_EQ(ctrl_.cldc[0]->SerialNo().size(), 12u);

  ASSERT_EQ(ctrl_.Off(), 0) << ctrl_.ErrMsg();
  EXPECT_EQ(sim.Connected(), 0);
  // The modules are deleted while the interface still exists, and then the device pointer is
  // dropped. Without ClearDev the controller would be left with a pointer to a destroyed object.
  ctrl_.Shutdown();
  ctrl_.ClearDev();
}

}  // namespace
