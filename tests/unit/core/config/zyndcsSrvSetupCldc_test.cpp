// The DET.CLDC.FILE setup keyword: name resolution, the load, and on a
// reachable board the upload with the outputs switched off and on around
// it (automatic control), the check, and the shutdown of the board's group
// when the check fails; then the same on a simulated board behind a started
// server, read back over the link.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zyndcsSrvActTestKit.h"

namespace {

using Strings = std::vector<std::string>;
using srvact::Cldc;

bool SetupCldcFileEndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class SetupCldcFile : public srvact::ActFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    srv.SysCfg().fileName = (dir.Path() / "system.cfg").string();
    dev = Device();
    for (int i = 0; i < 3; ++i) boards.push_back(AddCldc(dev));
  }
  // Sets DET.CLDC<n>.FILE (no index for n = 0); the result of the setup.
  int File(int n, const std::string& value) {
    const std::string key = n > 0 ? "DET.CLDC" + std::to_string(n) + ".FILE" : "DET.CLDC.FILE";
    return srv.SetupParam(key.c_str(), value.c_str());
  }
  void OutputsOn(Cldc* b) {
    ASSERT_EQ(b->OutputEnable(), 0);
    calls.all.clear();
  }
  std::string Beside(const std::string& name) const { return (dir.Path() / name).string(); }

  zyndcs_test::TempDir dir;
  srvact::Ifc* dev = nullptr;
  std::vector<Cldc*> boards;
};

TEST_F(SetupCldcFile, AReachableBoardIsWrittenAndCheckedWithItsOutputsCycledUnderAutoControl) {
  struct Case {
    const char* what;
    int autoCtrl, on, calibrated;
    Strings calls;
  };
  const std::string load = "LoadCfgFile " + Beside("volts.v");
  const Case cases[] = {
      {"automatic control, outputs on", 1, 1, 0, {load, "OutputDisable", "VSetup 0", "Check", "OutputEnable"}},
      {"automatic control, outputs off", 1, 0, 0, {load, "VSetup 0", "Check"}},
      {"no automatic control", 0, 1, 0, {load, "VSetup 0", "Check"}},
      {"calibrated board", 0, 0, 1, {load, "Calibrate 0", "Check"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cldc* b = boards[0];
    b->AutoCtrl(c.autoCtrl);
    if (c.on) OutputsOn(b);
    if (c.calibrated) b->Calibrate(1);
    calls.all.clear();
    ASSERT_EQ(File(1, "volts.v"), 0) << Text();
    EXPECT_EQ(calls.Of("cldc1"), c.calls);
    EXPECT_EQ(b->OutputEnabled(), c.on);
    EXPECT_EQ(b->CfgFile(), Beside("volts.v"));
    b->OutputDisable();
    b->ClearCalibration();
  }
  EXPECT_TRUE(calls.Of("cldc2").empty());
}

TEST_F(SetupCldcFile, AnUnreachableBoardOnlyLoadsAndNoneLoadsNoFile) {
  dev->connected = 0;
  for (const char* none : {"NONE", "none", "None"}) {
    SCOPED_TRACE(none);
    calls.all.clear();
    ASSERT_EQ(File(2, none), 0) << Text();
    EXPECT_EQ(calls.Of("cldc2"), Strings{"LoadCfgFile "});
  }
  calls.all.clear();
  // Without index the keyword addresses module 1; names with a directory
  // are used as they are.
  ASSERT_EQ(File(0, "/abs/dir//v.v"), 0) << Text();
  EXPECT_EQ(calls.Of("cldc1"), Strings{"LoadCfgFile /abs/dir//v.v"});
  EXPECT_TRUE(calls.Of("cldc2").empty());
}

TEST_F(SetupCldcFile, FailuresStopAtTheirStepWithTheModuleText) {
  EXPECT_EQ(File(4, "volts.v"), -1);
  EXPECT_TRUE(SetupCldcFileEndsWith(Text(), "DET.CLDCi index out of range")) << Text();

  EXPECT_EQ(File(1, "$ZYN_TEST_UNDEFINED_VARIABLE/v.v"), -1);
  EXPECT_TRUE(SetupCldcFileEndsWith(Text(), "environment variable ZYN_TEST_UNDEFINED_VARIABLE is not defined"))
      << Text();
  EXPECT_TRUE(calls.all.empty());

  boards[0]->fail = {{"LoadCfgFile", "voltage file refused"}};
  EXPECT_EQ(File(1, "volts.v"), -1);
  EXPECT_TRUE(SetupCldcFileEndsWith(Text(), " - voltage file refused")) << Text();
  EXPECT_EQ(calls.Of("cldc1").size(), 1u);

  // An upload that fails leaves the outputs off.
  boards[0]->fail = {{"VSetup", "DC1 setup error - write failed"}};
  boards[0]->AutoCtrl(1);
  OutputsOn(boards[0]);
  EXPECT_EQ(File(1, "volts.v"), -1);
  EXPECT_TRUE(SetupCldcFileEndsWith(Text(), " - DC1 setup error - write failed")) << Text();
  EXPECT_EQ(calls.Of("cldc1"), (Strings{"LoadCfgFile " + Beside("volts.v"), "OutputDisable", "VSetup 0"}));
  EXPECT_EQ(boards[0]->OutputEnabled(), 0);
  EXPECT_EQ(srv.CldcVoltFail(), 0);
}

// A voltage file name longer than a board takes gets the board's own text
// before anything is resolved or loaded (an absolute name is not cut to
// another file); the other file keywords keep the length rule's text.
TEST_F(SetupCldcFile, ANameOverTheBoardsLimitGetsTheBoardsText) {
  struct Case {
    const char* key;
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"DET.CLDC1.FILE", std::string(256, 'v'), "failed to set DET.CLDC1.FILE - filename is too long"},
      {"DET.CLDC2.FILE", "/" + std::string(300, 'v'), "failed to set DET.CLDC2.FILE - filename is too long"},
      {"DET.DETCFG", std::string(256, 'd'), "DET.DETCFG - name is too long (256 characters, at most 255)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    calls.all.clear();
    EXPECT_EQ(srv.SetupParam(c.key, c.name.c_str()), -1);
    EXPECT_EQ(Text(), c.text);
    EXPECT_TRUE(calls.all.empty());
  }
  EXPECT_EQ(boards[0]->CfgFile(), "");
}

TEST_F(SetupCldcFile, AFailedCheckTakesTheWholeGroupOffAndRaisesTheError) {
  srv.SysCfg().cldc[0].group = "detector";
  srv.SysCfg().cldc[1].group = "detector";
  srv.SysCfg().cldc[2].group = "guider";
  for (Cldc* b : boards) OutputsOn(b);
  boards[0]->fail = {{"Check", "DC3 off by 0.3 V"}};

  EXPECT_EQ(File(1, "volts.v"), -1);
  EXPECT_TRUE(SetupCldcFileEndsWith(Text(), "CLDC module 1 - DC3 off by 0.3 V")) << Text();
  EXPECT_EQ(calls.Of("cldc1"),
            (Strings{"LoadCfgFile " + Beside("volts.v"), "VSetup 0", "Check", "OutputDisable ignoring"}));
  EXPECT_EQ(calls.Of("cldc2"), Strings{"OutputDisable ignoring"});
  EXPECT_TRUE(calls.Of("cldc3").empty());
  EXPECT_EQ(boards[0]->OutputEnabled(), 0);
  EXPECT_EQ(boards[1]->OutputEnabled(), 0);
  EXPECT_EQ(boards[2]->OutputEnabled(), 1);
  EXPECT_EQ(srv.CldcVoltFail(), 1);
  EXPECT_EQ(srv.SubState(), ZYNDCS_SUB_ERROR);

  // The next file that passes its check clears the mark.
  boards[0]->fail.clear();
  ASSERT_EQ(File(1, "volts.v"), 0) << Text();
  EXPECT_EQ(srv.CldcVoltFail(), 0);
}

// ---- a simulated board behind a started server ----

using SetupCldcFileOnSim = srvact::SimSystem;

TEST_F(SetupCldcFileOnSim, TheFileReachesTheBoardAndItsOutputsStayOn) {
  Start("DET.CLDC1.AUTOENA T\nDET.CLDC1.AUTOCTRL T\n");
  ASSERT_EQ(zyndcs_test::RunLine(srv, "online").result, 0) << srv.ErrMsg();
  ASSERT_TRUE(OutputsOn());
  std::ofstream(dir.Path() / "new.v") << "# test voltages\n"
                                         "DET.CLDC.CLKLO2 0.8;\nDET.CLDC.CLKHI2 3.9;\n"
                                         "DET.CLDC.DC2 2.5;\nDET.CLDC.DC3 -1.25;\n"
                                         "DET.CLDC.DCOFF NaN;   # lifts the bias DACs below 0 V\n";
  ASSERT_EQ(srv.SetupParam("DET.CLDC1.FILE", "new.v"), 0) << srv.ErrMsg();
  zyndcsCLDC0* board = srv.CldcFn(0);
  EXPECT_EQ(board->CfgFile(), (dir.Path() / "new.v").string());
  EXPECT_TRUE(OutputsOn());
  const struct {
    int entry;
    double volts;
  } dcs[] = {{1, 2.5}, {2, -1.25}, {0, 0.0}};
  for (const auto& d : dcs) {
    double measured = 99.0;
    ASSERT_EQ(board->TelDC(d.entry, &measured), 0) << board->ErrMsg();
    EXPECT_NEAR(measured, d.volts, 0.01) << "DC" << d.entry + 1;
  }
  double high = 99.0;
  ASSERT_EQ(board->TelClk(1, 1, &high), 0) << board->ErrMsg();
  EXPECT_NEAR(high, 3.9, 0.01);

  // No file: the default voltages.
  ASSERT_EQ(srv.SetupParam("DET.CLDC1.FILE", "NONE"), 0) << srv.ErrMsg();
  double measured = 99.0;
  ASSERT_EQ(board->TelDC(1, &measured), 0) << board->ErrMsg();
  EXPECT_NEAR(measured, 0.0, 0.01);
  EXPECT_EQ(board->CfgFile(), "");
}

// ---- the demo detector ----

// The demo configuration on the simulated front end: its voltage file is
// loaded at the build-up and reaches the board when the system goes online.
class DemoVoltages : public testing::Test {
 protected:
  zyndcs_test::ServerEnv env;
  zyndcs_test::RecordingServer srv;
};

TEST_F(DemoVoltages, TheDemoGoesOnlineWithTheVoltagesOfItsFileAndTheOutputsOn) {
  const std::string cfg = std::string(ZYN_SOURCE_DIR) + "/config/zyndcsDemo.cfg";
  ASSERT_TRUE(zyndcs_test::StartServer(srv, {"-cfg", cfg, "-sim"}));
  ASSERT_EQ(srv.NumCldc(), 1);
  zyndcsCLDC0* board = srv.CldcFn(0);
  EXPECT_EQ(board->CfgFile(), std::string(ZYN_SOURCE_DIR) + "/config/zyndcsDemo.v");
  ASSERT_EQ(zyndcs_test::RunLine(srv, "online").result, 0) << srv.ErrMsg();

  int status = 0;
  ASSERT_EQ(board->ReadAddr(zyndcsCLDC::kRegStatus, &status, 1), 0) << board->ErrMsg();
  EXPECT_NE(status & zyndcsCLDC::kStatOutputsOn, 0);
  const struct {
    int entry;
    double volts;
  } dcs[] = {{0, -2.5}, {1, 3.3}, {2, 5.0}, {3, -1.2}, {4, 0.0}};
  for (const auto& d : dcs) {
    double measured = 99.0;
    ASSERT_EQ(board->TelDC(d.entry, &measured), 0) << board->ErrMsg();
    EXPECT_NEAR(measured, d.volts, 0.01) << "DC" << d.entry + 1;
  }
  const struct {
    int clock, level;
    double volts;
  } levels[] = {{0, 0, 0.5}, {0, 1, 4.5}, {3, 0, 1.0}, {3, 1, 4.0}, {4, 1, 0.0}};
  for (const auto& l : levels) {
    double measured = 99.0;
    ASSERT_EQ(board->TelClk(l.clock, l.level, &measured), 0) << board->ErrMsg();
    EXPECT_NEAR(measured, l.volts, 0.01) << "clock " << l.clock + 1 << " level " << l.level;
  }
  EXPECT_EQ((*board->DC())[0].name, "SUBSTRATE");

  // The sequencer program named by the configuration is in program RAM.
  auto* seq = dynamic_cast<zyndcsSEQ*>(srv.SeqFn(0));
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->PrgFileName(), std::string(ZYN_SOURCE_DIR) + "/config/zyndcsDemo.seq");
  EXPECT_EQ(seq->CheckSeqRam(), 0) << seq->ErrMsg();
}

}  // namespace
