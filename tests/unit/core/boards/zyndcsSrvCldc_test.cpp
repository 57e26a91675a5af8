// The server's clock/bias and device actions on recording board doubles:
// group switching, the order and error rules of enable and disable, the
// per-module actions, restore, the self-tests and the device actions'
// checks; the basic modules' outputs switched with the boards; then the
// outputs of a simulated board switched by a started server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zyndcsSrvActTestKit.h"
#include "zynbZyn2ProcModel.h"

namespace {

using srvact::ActFixture;
using srvact::Cldc;
using Strings = std::vector<std::string>;

// Each board double writes its calls into the shared journal "calls" and fails a call that has an
// entry in its "fail" map, with that entry as the error text. The tests compare the journal to
// prove both which boards were reached and in what order.
class CldcActions : public ActFixture {
 protected:
  // Three boards with voltage files on one connected interface.
  void SetUp() override {
    dev = Device();
    for (int i = 0; i < 3; ++i) {
      Cldc* b = AddCldc(dev);
      b->LoadCfgFile(("/v/board" + std::to_string(i + 1) + ".cfg").c_str());
      boards.push_back(b);
    }
    srv.SysCfg().numCldc = 3;
    // Loading the voltage files is journalled too, so the journal is emptied to leave each test
    // with its own calls only.
    calls.all.clear();
  }
  // The index counts from 0, while the server's actions and messages number the boards from 1:
  // Group(2, "A") concerns module 3.
  void Group(int i, const char* name) { srv.SysCfg().cldc[static_cast<size_t>(i)].group = name; }

  // Shared by the three boards; clearing its connected flag cuts off all of them at once.
  srvact::Ifc* dev = nullptr;
  // Plain pointers to the doubles, in module order: boards[i] is the server's module i + 1 and
  // "cldc" i + 1 in the journal.
  std::vector<Cldc*> boards;
};

TEST_F(CldcActions, NumbersAndControllerAreChecked) {
  // These six accept 0 as "all modules", so their valid range starts at 0. Restore takes the text
  // for one particular board and therefore refuses 0, with a range starting at 1.
  const std::vector<std::function<int(int)>> actions = {
      [&](int n) { return srv.CldcEnable(n); },     [&](int n) { return srv.CldcDisable(n); },
      [&](int n) { return srv.CldcDefault(n); },    [&](int n) { return srv.CldcCheck(n); },
      [&](int n) { return srv.CldcCalibrate(n); },  [&](int n) { return srv.CldcClearCalibration(n); },
  };
  for (const auto& action : actions) {
    // One below and one above the valid range of 0 to 3.
    for (int n : {-1, 4}) {
      EXPECT_EQ(action(n), -1);
      EXPECT_EQ(Text(), "CLDC module index out of range [0,3]");
    }
  }
  EXPECT_EQ(srv.CldcRestore(0, "DET.CLDC.DC1 1.0"), -1);
  EXPECT_EQ(Text(), "CLDC module index out of range [1,3]");
  // A refused number must not have reached a board.
  EXPECT_TRUE(calls.all.empty());

  // The numbers used here would be acceptable with boards present, so the message shows that the
  // missing controller is what stops the call.
  srvact::Server bare(nullptr);
  EXPECT_EQ(bare.CldcEnable(0), -1);
  EXPECT_STREQ(bare.ErrMsg(), "no controller instance");
  EXPECT_EQ(bare.CldcRestore(1, "x"), -1);
  EXPECT_STREQ(bare.ErrMsg(), "no controller instance");
}

TEST_F(CldcActions, EnablingOneBoardOfAGroupEnablesTheGroupBoardsWithAVoltageFile) {
  Group(0, "A");
  Group(1, "A");
  Group(2, "A");
  Cldc* fourth = AddCldc(dev);  // no group, no file
  boards[1]->LoadCfgFile("");   // in the group, but without voltages
  calls.all.clear();
  // Naming board 3 brings in board 1 through the group. Board 2 belongs to it as well but is
  // passed over, having no voltages to drive.
  ASSERT_EQ(srv.CldcEnable(3), 0) << Text();
  EXPECT_EQ(calls.all, (Strings{"cldc1 OutputEnable", "cldc3 OutputEnable"}));
  EXPECT_EQ(fourth->OutputEnabled(), 0);
}

TEST_F(CldcActions, AFailureInAGroupSwitchesTheGroupOffAgain) {
  Group(0, "A");
  Group(1, "A");
  Group(2, "A");
  srv.SysCfg().numCldc = 4;
  Cldc* other = AddCldc(dev);
  Group(3, "B");
  // Switched on beforehand, so that the shutdown of group A has a running board of another group
  // to spare.
  ASSERT_EQ(other->OutputEnable(), 0);
  boards[2]->fail["OutputEnable"] = "protection tripped";
  calls.all.clear();

  EXPECT_EQ(srv.CldcEnable(2), -1);
  EXPECT_EQ(Text(), "CLDC module 3 - protection tripped");
  // The boards come on in ascending order until the third fails. Those already on are then
  // switched off in reverse, 2 before 1, with errors ignored so that a second failure can't cut
  // the shutdown short. The failing board itself never came on and gets no call.
  EXPECT_EQ(calls.all, (Strings{"cldc1 OutputEnable", "cldc2 OutputEnable", "cldc3 OutputEnable",
                                "cldc2 OutputDisable ignoring", "cldc1 OutputDisable ignoring"}));
  EXPECT_EQ(boards[0]->OutputEnabled(), 0);
  EXPECT_EQ(boards[0]->IgnoreErr(), 0);  // restored after the call
  EXPECT_EQ(other->OutputEnabled(), 1);  // another group
}

TEST_F(CldcActions, TheGroupShutdownSparesBoardsThatAreOffOrUnreachable) {
  Group(0, "A");
  Group(1, "A");
  Group(2, "A");
  auto* remote = Device();
  // Already on before the group call, yet the shutdown below switches it off: the group ends up
  // off as a whole, not in its earlier state.
  ASSERT_EQ(boards[0]->OutputEnable(), 0);
  boards[1]->Dev(remote);  // on, but its link is gone
  ASSERT_EQ(boards[1]->OutputEnable(), 0);
  // The link is cut only after the output came on, which leaves a board that counts as on but
  // can't be reached.
  remote->connected = 0;
  boards[2]->fail["OutputEnable"] = "refused";
  calls.all.clear();

  EXPECT_EQ(srv.CldcEnable(3), -1);
  // Of the three, only board 1 is both on and reachable. Board 2 has lost its link and board 3
  // refused to come on.
  EXPECT_EQ(calls.all, (Strings{"cldc1 OutputEnable", "cldc2 OutputEnable", "cldc3 OutputEnable",
                                "cldc1 OutputDisable ignoring"}));
}

TEST_F(CldcActions, AFailureOutsideAGroupLeavesTheOthersOn) {
  ASSERT_EQ(boards[0]->OutputEnable(), 0);
  boards[1]->fail["OutputEnable"] = "refused";
  calls.all.clear();
  EXPECT_EQ(srv.CldcEnable(0), -1);
  EXPECT_EQ(Text(), "CLDC module 2 - refused");
  // Board 3 is missing because enabling all stops at the first failure. Without a group there is
  // no shutdown, and board 1 stays on.
  EXPECT_EQ(calls.all, (Strings{"cldc1 OutputEnable", "cldc2 OutputEnable"}));
  EXPECT_EQ(boards[0]->OutputEnabled(), 1);
}

TEST_F(CldcActions, EnableAllSkipsBoardsWithoutVoltagesUnlessAsicModulesStandIn) {
  boards[1]->LoadCfgFile("");
  calls.all.clear();
  ASSERT_EQ(srv.CldcEnable(0), 0) << Text();
  EXPECT_EQ(calls.all, (Strings{"cldc1 OutputEnable", "cldc3 OutputEnable"}));

  // An ASIC system: the ASIC modules are the boards, voltage file or not.
  auto* sca = ctrl.sca.Add(std::make_unique<srvact::Seq>(calls, "sca1", dev));
  srv.Counts(1, 1);
  ASSERT_EQ(srv.CldcEnable(0), 0) << Text();
  // The ASIC module was given no voltage file, so it would have been skipped under the rule for
  // boards above.
  EXPECT_EQ(sca->OutputEnabled(), 1);
}

TEST_F(CldcActions, DisableWorksBackwardsThroughEveryBoardAndReportsTheFirstFailure) {
  boards[0]->fail["OutputDisable"] = "first board";
  boards[2]->fail["OutputDisable"] = "last board";
  EXPECT_EQ(srv.CldcDisable(0), -1);
  EXPECT_EQ(Text(), "CLDC module 3 - last board");
  // Unlike enabling, disabling carries on after a failure, so one bad board can't leave the others
  // powered. Board 3 is handled first, hence its text is kept and board 1's later failure is not
  // reported.
  EXPECT_EQ(calls.all, (Strings{"cldc3 OutputDisable", "cldc2 OutputDisable", "cldc1 OutputDisable"}));

  calls.all.clear();
  Group(0, "A");
  Group(2, "A");
  boards[0]->fail.clear();
  boards[2]->fail.clear();
  ASSERT_EQ(srv.CldcDisable(1), 0) << Text();
  // Module 1 takes its group partner 3 along, again the highest number first; board 2 has no group
  // and is left alone.
  EXPECT_EQ(calls.all, (Strings{"cldc3 OutputDisable", "cldc1 OutputDisable"}));
  calls.all.clear();
  ASSERT_EQ(srv.CldcDisable(2), 0) << Text();
  // Without a group, a number addresses just that board.
  EXPECT_EQ(calls.all, (Strings{"cldc2 OutputDisable"}));
}

TEST_F(CldcActions, PerModuleActionsStopAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::function<int(int)> action;
    Strings oneBoard;  // calls for board 2
    // Failures are keyed by the bare name of the call, whereas the journal adds the arguments:
    // "VSetup" here, "VSetup 1" there.
    const char* failing;
  };
  const std::vector<Case> cases = {
      {"check", [&](int n) { return srv.CldcCheck(n); }, {"Check"}, "Check"},
      {"calibrate", [&](int n) { return srv.CldcCalibrate(n); }, {"Calibrate 0"}, "Calibrate"},
      {"default", [&](int n) { return srv.CldcDefault(n); }, {"LoadCfgFile (null)", "VSetup 1"}, "VSetup"},
      {"clear", [&](int n) { return srv.CldcClearCalibration(n); }, {"ClearCalibration", "VSetup 1"}, "VSetup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left a failure on board 2, which would spoil the passing run that comes
    // first.
    for (Cldc* b : boards) b->fail.clear();
    calls.all.clear();
    ASSERT_EQ(c.action(2), 0) << Text();
    EXPECT_EQ(calls.Of("cldc2"), c.oneBoard);
    EXPECT_TRUE(calls.Of("cldc1").empty());

    calls.all.clear();
    boards[1]->fail[c.failing] = "bad";
    // Number 0 visits the boards in ascending order, so the failure of board 2 keeps the action
    // from reaching board 3.
    EXPECT_EQ(c.action(0), -1);
    EXPECT_EQ(Text(), "CLDC module 2 - bad");
    EXPECT_TRUE(calls.Of("cldc3").empty());
  }
}

TEST_F(CldcActions, VoltagesReachOnlyConnectedBoards) {
  // With the link down the actions still succeed and update the board's stored values, but the
  // VSetup call that follows on a connected board is left out.
  dev->connected = 0;
  ASSERT_EQ(srv.CldcDefault(1), 0) << Text();
  ASSERT_EQ(srv.CldcClearCalibration(1), 0) << Text();
  ASSERT_EQ(srv.CldcRestore(1, "DET.CLDC.DC1 2.5"), 0) << Text();
  EXPECT_EQ(calls.Of("cldc1"), (Strings{"LoadCfgFile (null)", "ClearCalibration", "Restore DET.CLDC.DC1 2.5"}));
}

TEST_F(CldcActions, RestoreWritesTheTextOrLoadsTheDefaults) {
  ASSERT_EQ(srv.CldcRestore(2, "DET.CLDC.DC1 2.5"), 0) << Text();
  EXPECT_EQ(calls.Of("cldc2"), (Strings{"Restore DET.CLDC.DC1 2.5", "VSetup 1"}));

  calls.all.clear();
  // An empty text and a null pointer both mean the defaults, so the expected pair of calls appears
  // twice.
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(srv.CldcRestore(1, empty), 0) << Text();
  }
  EXPECT_EQ(calls.Of("cldc1"), (Strings{"LoadCfgFile (null)", "VSetup 1", "LoadCfgFile (null)", "VSetup 1"}));

  boards[2]->fail["Restore"] = "unknown keyword DET.CLDC.XX";
  EXPECT_EQ(srv.CldcRestore(3, "DET.CLDC.XX 1"), -1);
  // The board's own text comes through unchanged, without the "CLDC module 3 - " prefix that the
  // other actions put in front.
  EXPECT_EQ(Text(), "unknown keyword DET.CLDC.XX");
}

// ---- basic modules ----

// Three boards and two basic modules (single- and dual-supply) on their
// firmware models at protocol level 2, where the output switch is a
// procedure call.
class CldcWithBasicModules : public CldcActions {
 protected:
  static constexpr int kOn = zyndcsZYN2::kOutOn;
  static constexpr int kOff = zyndcsZYN2::kOutOff;

  void SetUp() override {
    CldcActions::SetUp();
    const zynb_route_t route(2);
    // The single-supply module comes first, so it is index 0 here and module 1 in the server's
    // messages; the dual-supply one is module 2.
    for (const bool dual : {false, true}) {
      firmware.push_back(std::make_unique<zynbZyn2ProcModel>(dual, route));
      firmware.back()->Level(2);
      auto mod = std::make_unique<zyndcsZYN2>(firmware.back().get(), route);
      mod->ModKind(zyndcsZYN2::kKind | (dual ? zyndcsZYN2::kDualSupply : zyndcsZYN2::kSingleSupply));
      // Taken before the module is added, so the count is its own index: 0, then 1.
      mod->Instance(ctrl.zyn2.Count());
      // The pointer is saved before ownership moves to the controller, and stays valid until
      // TearDown clears the list.
      basic.push_back(mod.get());
      ASSERT_NE(ctrl.zyn2.Add(std::move(mod)), nullptr);
    }
  }
  // The modules go before the interfaces they use.
  void TearDown() override { ctrl.zyn2.Clear(); }

  // The output procedures module m (from 0) received.
  std::vector<int> Switches(size_t m) const {
    // Other procedures may be called around a switch, so only the on and off codes are kept, in
    // the order received.
    std::vector<int> out;
    for (const int code : firmware[m]->CodesCalled())
      if (code == kOn || code == kOff) out.push_back(code);
    return out;
  }
  // Empties the records of boards and firmware models alike, but leaves their output states and
  // any set failures in place.
  void ClearCalls() {
    calls.all.clear();
    for (auto& f : firmware) f->calls.clear();
  }

  // Same order as basic: firmware[m] is the model that basic[m] talks to. The fixture owns the
  // models.
  std::vector<std::unique_ptr<zynbZyn2ProcModel>> firmware;
  std::vector<zyndcsZYN2*> basic;
};

TEST_F(CldcWithBasicModules, AllModulesSwitchTheBasicModulesAfterTheBoards) {
  ASSERT_EQ(srv.CldcEnable(0), 0) << Text();
  EXPECT_EQ(calls.all, (Strings{"cldc1 OutputEnable", "cldc2 OutputEnable", "cldc3 OutputEnable"}));
  // Each module is checked from three sides: the procedure it sent, the state of the firmware
  // model, and the state the module itself reports.
  for (size_t m = 0; m < basic.size(); ++m) {
    EXPECT_EQ(Switches(m), std::vector<int>{kOn}) << m;
    EXPECT_TRUE(firmware[m]->fw.on) << m;
    EXPECT_EQ(basic[m]->OutputState(), "enabled");
  }

  ClearCalls();
  ASSERT_EQ(srv.CldcDisable(0), 0) << Text();
  for (size_t m = 0; m < basic.size(); ++m) {
    EXPECT_EQ(Switches(m), std::vector<int>{kOff}) << m;
    EXPECT_FALSE(firmware[m]->fw.on) << m;
    EXPECT_EQ(basic[m]->OutputState(), "disabled");
  }

  // A module number addresses its board (or group) alone.
  ClearCalls();
  // There are also two basic modules, so 2 would be a valid number for either kind; it must select
  // board 2 and leave the basic modules untouched.
  ASSERT_EQ(srv.CldcEnable(2), 0) << Text();
  ASSERT_EQ(srv.CldcDisable(2), 0) << Text();
  EXPECT_EQ(calls.all, (Strings{"cldc2 OutputEnable", "cldc2 OutputDisable"}));
  EXPECT_TRUE(Switches(0).empty());
  EXPECT_TRUE(Switches(1).empty());
}

TEST_F(CldcWithBasicModules, EnableStopsAtTheFirstFailure) {
  // A board that fails keeps the basic modules off.
  boards[2]->fail["OutputEnable"] = "protection tripped";
  EXPECT_EQ(srv.CldcEnable(0), -1);
  EXPECT_EQ(Text(), "CLDC module 3 - protection tripped");
  EXPECT_TRUE(Switches(0).empty());

  boards[2]->fail.clear();
  ClearCalls();
  // The boards now come on, and the first basic module is the one that fails. The message must
  // name it and carry the status number, and the second module must not be tried.
  firmware[0]->Refuse({kOn});
  EXPECT_EQ(srv.CldcEnable(0), -1);
  EXPECT_EQ(Text().rfind("ZYNII module 1 - ", 0), 0U) << Text();
  EXPECT_NE(Text().find("0x80000008"), std::string::npos) << Text();
  EXPECT_EQ(basic[0]->OutputState(), "disabled");
  EXPECT_TRUE(Switches(1).empty());
}

TEST_F(CldcWithBasicModules, DisableSwitchesEveryModuleOffLastFirstAndKeepsTheFirstFailure) {
  // With both refusing, the message tells which was tried first: module 2, as the order runs
  // backwards.
  for (auto& f : firmware) f->Refuse({kOff});
  EXPECT_EQ(srv.CldcDisable(0), -1);
  EXPECT_EQ(Text().rfind("ZYNII module 2 - ", 0), 0U) << Text();
  EXPECT_EQ(Switches(0), std::vector<int>{kOff});  // tried after module 2 failed

  // A board's failure comes first and is the one reported; the basic
  // modules are still switched off.
  ClearCalls();
  // Lifts the refusals, so that the board's failure is the only one left in the second half.
  for (auto& f : firmware) f->fw.failing.clear();
  ASSERT_EQ(srv.CldcEnable(0), 0) << Text();
  boards[0]->fail["OutputDisable"] = "first board";
  EXPECT_EQ(srv.CldcDisable(0), -1);
  EXPECT_EQ(Text(), "CLDC module 1 - first board");
  EXPECT_EQ(basic[0]->OutputState(), "disabled");
  EXPECT_EQ(basic[1]->OutputState(), "disabled");
  EXPECT_FALSE(firmware[1]->fw.on);
}

// ---- self-tests ----

using CldcSelftest = CldcActions;

TEST_F(CldcSelftest, APassedTestBringsTheBoardBackToItsVoltagesAndOutputState) {
  ASSERT_EQ(boards[0]->OutputEnable(), 0);
  calls.all.clear();
  ASSERT_EQ(srv.SelftestCldc(0), 0) << Text();
  // After the test the file is reloaded, the voltages are set and checked, and only then does the
  // output come back on. A failed check would otherwise be found with the output already driving.
  EXPECT_EQ(calls.Of("cldc1"), (Strings{"Selftest", "LoadCfgFile (null)", "VSetup 0", "Check", "OutputEnable"}));
  // This board was off before the test, so the restore ends with the check and doesn't switch it
  // on.
  EXPECT_EQ(calls.Of("cldc2"), (Strings{"Selftest", "LoadCfgFile (null)", "VSetup 0", "Check"}));
  EXPECT_TRUE(srv.Said("zyndcsSRV: executing selftest on CLDC module 3\n"));
}

TEST_F(CldcSelftest, AFailedTestIsLoggedAndReportedOnceTheBoardIsRestored) {
  boards[1]->fail["Selftest"] = "DC3 off by 0.3 V";
  EXPECT_EQ(srv.SelftestCldc(0), -1);
  EXPECT_EQ(Text(), "DC3 off by 0.3 V");
  EXPECT_TRUE(srv.Logged("SELFTEST CLDC 2 fialed: DC3 off by 0.3 V"));
  EXPECT_TRUE(srv.Said("zyndcsSRV: DC3 off by 0.3 V\n"));
  // The full restore runs even though the test failed; the failure is reported only afterwards.
  EXPECT_EQ(calls.Of("cldc2"), (Strings{"Selftest", "LoadCfgFile (null)", "VSetup 0", "Check"}));
  // A failure ends the run over all boards, so the third is not tested.
  EXPECT_TRUE(calls.Of("cldc3").empty());

  // Without a voltage file the board still goes back to its default setup
  // before the failure is reported: the test voltages (up to 9.5 V) must
  // not stay in its tables for the next enable to drive. Nothing is
  // uploaded or checked, as there is no configuration to verify.
  calls.all.clear();
  boards[1]->LoadCfgFile("");
  // Taking the file away is a journalled call itself and must not count among those of the
  // self-test.
  calls.all.clear();
  EXPECT_EQ(srv.SelftestCldc(2), -1);
  EXPECT_EQ(calls.Of("cldc2"), (Strings{"Selftest", "LoadCfgFile (null)"}));

  // A failed restore reports the restore's failure.
  calls.all.clear();
  // No test failure is set for this board, so the reported text can only come from the check
  // during the restore.
  boards[2]->fail["Check"] = "DC1 out of range";
  EXPECT_EQ(srv.SelftestCldc(3), -1);
  EXPECT_EQ(Text(), "DC1 out of range");
}

TEST_F(CldcSelftest, OtherKindsCheckTheirNumbersAndTestWhatTheyCan) {
  // Without any converter the range shrinks to [0,0]: 1 is refused, while 0, as for the shutters
  // below, finds nothing to test and succeeds.
  EXPECT_EQ(srv.SelftestAdc(1), -1);
  EXPECT_EQ(Text(), "ADC module index out of range [0,0]");
  EXPECT_EQ(srv.SelftestPreamp(2), -1);
  EXPECT_EQ(Text(), "preamplifier module index out of range [0,0]");
  EXPECT_EQ(srv.SelftestShutter(0), 0);

  auto* sca = static_cast<srvact::Seq*>(ctrl.sca.Add(std::make_unique<srvact::Seq>(calls, "sca1", dev)));
  sca->fail["Selftest"] = "microcode missing";
  EXPECT_EQ(srv.SelftestSca(0), -1);
  EXPECT_EQ(Text(), "microcode missing");
  EXPECT_TRUE(srv.Said("zyndcsSRV: executing selftest on ASIC module 1\n"));
}

// The converter board has no test of its own, so its self-test always
// passes: what the server's converter self-test shows is which converters it
// addressed (one verbose line each, in order), its range refusal and its
// result.
TEST_F(CldcSelftest, ConverterTestsVisitEachAddressedConverter) {
  for (int i = 0; i < 3; ++i) ctrl.adc.Add(std::make_unique<zyndcsADC>(dev, zynb_route_t(1), 4, 16));
  // Builds the exact line expected for a converter, numbered from 1.
  const auto line = [](int module) {
    return "zyndcsSRV: executing selftest on ADC module " + std::to_string(module) + "\n";
  };
  struct Case {
    const char* name;
    int module;
    int result;
    Strings lines;
    const char* text;
  };
  const Case cases[] = {
      {"all", 0, 0, {line(1), line(2), line(3)}, ""},
      {"the first", 1, 0, {line(1)}, ""},
      {"the last", 3, 0, {line(3)}, ""},
      {"above the range", 4, -1, {}, "ADC module index out of range [0,3]"},
      {"below the range", -1, -1, {}, "ADC module index out of range [0,3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded lines pile up over calls, so each case starts with none.
    srv.said.clear();
    EXPECT_EQ(srv.SelftestAdc(c.module), c.result);
    Strings lines;
    // Other verbose output is ignored; only the self-test lines tell which converters were
    // visited.
    for (const std::string& s : srv.said)
      if (s.find("executing selftest") != std::string::npos) lines.push_back(s);
    EXPECT_EQ(lines, c.lines);
    // The error text is compared for refused numbers only, as a passing call is judged by its
    // result and lines alone.
    if (c.result != 0) {
      EXPECT_EQ(Text(), c.text);
    }
  }
}

TEST_F(CldcSelftest, SequencerTestsStopTheSequencersFirst) {
  srvact::Seq* seq = AddSeq(dev);
  // Marked as running, so that the stop is called for a sequencer that is busy.
  seq->NewStatus(zyndcsSEQ0::kRunning);
  calls.all.clear();
  ASSERT_EQ(srv.SelftestSeq(1), 0) << Text();
  // The order matters: the stop has to be journalled ahead of the self-test.
  EXPECT_EQ(calls.all, (Strings{"seq1 Stop 1 1", "seq1 Selftest"}));
  EXPECT_EQ(srv.SelftestSeq(2), -1);
  EXPECT_EQ(Text(), "sequencer module index out of range [0,1]");
}

// ---- device actions ----

using DeviceActions = CldcActions;

TEST_F(DeviceActions, MissingKindsAndNumbersAreRefused) {
  // Filled beforehand to show that a refused action empties the reply, and no old text is taken
  // for an answer.
  std::string reply = "stale";
  // With no shutter present, the missing kind is reported and not the number, although 1 would be
  // out of range too.
  EXPECT_EQ(srv.ShutterAction(1, "open", reply), -1);
  EXPECT_EQ(Text(), "no shutter configured");
  EXPECT_EQ(reply, "");
  EXPECT_EQ(srv.TecAction(0, "status", reply), -1);
  EXPECT_EQ(Text(), "no TEC configured");
  EXPECT_EQ(srv.GeosnapAction(0, "status", reply), -1);
  EXPECT_EQ(Text(), "no GEOSNAP configured");

  ctrl.shutter.Add(std::make_unique<zynbMOD>(dev, zynb_route_t(1)));
  ctrl.tec.Add(std::make_unique<zynbMOD>(dev, zynb_route_t(1)));
  // A shutter action needs one particular shutter, so 0 is refused and the range is [1,1]. The
  // shutter self-test and the TEC action accept 0, and their range starts there.
  EXPECT_EQ(srv.ShutterAction(0, "open", reply), -1);
  EXPECT_EQ(Text(), "shutter module index out of range [1,1]");
  EXPECT_EQ(srv.SelftestShutter(2), -1);
  EXPECT_EQ(Text(), "shutter module index out of range [0,1]");
  EXPECT_EQ(srv.TecAction(2, "status", reply), -1);
  EXPECT_EQ(Text(), "TEC module index out of range [0,1]");
}

}  // namespace

// ---- on the simulated front end ----

namespace {

using CldcOnSim = srvact::SimSystem;

TEST_F(CldcOnSim, EnableAndDisableSwitchTheBoardOutputs) {
  // Automatic enabling is turned off, so going online leaves the outputs off and the first change
  // seen below comes from CldcEnable.
  Start("DET.CLDC1.AUTOENA F\n");
  ASSERT_EQ(zyndcs_test::RunLine(srv, "online").result, 0) << srv.ErrMsg();
  ASSERT_FALSE(OutputsOn());
  ASSERT_EQ(srv.CldcEnable(1), 0) << srv.ErrMsg();
  EXPECT_TRUE(OutputsOn());
  // The board was switched on by its number and is switched off through 0, so both ways of
  // addressing must reach the same outputs.
  ASSERT_EQ(srv.CldcDisable(0), 0) << srv.ErrMsg();
  EXPECT_FALSE(OutputsOn());
  ASSERT_EQ(srv.CldcEnable(0), 0) << srv.ErrMsg();
  EXPECT_TRUE(OutputsOn());
}

}  // namespace
