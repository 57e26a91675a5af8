// Re-loading the system configuration at run time (SysCfg and "init"): a
// good file replaces the running system completely, a bad one leaves the
// system, the configuration in force and its preset keywords as they were,
// and a start on a built-in preset has its record applied again. What the
// reload would read is checked before anything stops: the files the new
// configuration names, the default program compiled against the
// clock-pattern file its sequencer will hold, and the reset files the
// running modules read when the reload takes them down.
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

const char* const kSrvReloadSimSystem =
    "DET.DEV1.NAME \"sim\"\nDET.DEV1.TYPE zyn\n"
    "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\nDET.CLDC1.MAXCLK 4\nDET.CLDC1.MAXDC 4\n"
    "DET.CLDC1.NAME \"Bias\"\n"
    "DET.SEQ1.DEVIDX 1\nDET.SEQ1.BOARDID 1\n"
    "DET.KEPT.KEY 1\n";  // taken by no module: stays a preset keyword

class SrvReload : public ::testing::Test {
 protected:
  std::string WriteCfg(const std::string& name, const std::string& text) {
    const std::string path = (dir_.Path() / name).string();
    std::ofstream(path) << text;
    return path;
  }

  void StartOnline() {
    cfg_ = WriteCfg("system.cfg", kSrvReloadSimSystem);
    ASSERT_TRUE(StartServer(srv_, {"-cfg", cfg_, "-sim"}));
    ASSERT_EQ(RunLine(srv_, "online").reply, "OK");
    ASSERT_EQ(srv_.State(), ZYNDCS_STATE_ONLINE);
  }

  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
  std::string cfg_;
};

TEST_F(SrvReload, SameFileWhileOnlineEndsLoadedWithTheSameModules) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());
  ASSERT_EQ(srv_.SysCfg(cfg_.c_str()), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.State(), ZYNDCS_STATE_LOADED);
  EXPECT_EQ(srv_.SubStateName(), "idle");
  EXPECT_EQ(srv_.SysConfigured(), 1);
  const zyndcsCTRL& ctrl = *srv_.Controller();
  EXPECT_EQ(ctrl.NumDev(), 1);
  ASSERT_EQ(ctrl.cldc.Count(), 1);
  EXPECT_EQ(ctrl.cldc[0]->Name(), "Bias");
  EXPECT_EQ(ctrl.seq.Count(), 1);
  EXPECT_EQ(srv_.NumSeq(), 1);
  EXPECT_EQ(srv_.NumCldc(), 1);
  // And the rebuilt system goes online again.
  EXPECT_EQ(RunLine(srv_, "online").reply, "OK");
  EXPECT_EQ(srv_.State(), ZYNDCS_STATE_ONLINE);
}

struct SrvReloadBadFile {
  const char* what;
  std::string text;  // empty: no file at all
  // Files written beside it, and a text the refusal must hold.
  std::vector<std::pair<std::string, std::string>> files = {};
  const char* names = nullptr;
};

// The system of kSrvReloadSimSystem without its sequencer.
const char* const kSrvReloadNoSeq =
    "DET.DEV1.NAME \"sim\"\nDET.DEV1.TYPE zyn\nDET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\n";

TEST_F(SrvReload, BadFileLeavesTheSystemAsItWas) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());
  const zyndcsCLDC0* board = srv_.Controller()->cldc[0];
  const std::vector<SrvReloadBadFile> cases = {
      {"syntax error", std::string(kSrvReloadSimSystem) + "DET.CLDC1.MAXDC \"unterminated\n"},
      {"bad value", "DET.DEV1.NAME sim\nDET.CLDC1.DEVIDX 1\nDET.CLDC1.MAXDC many\nDET.OTHER.KEY 2\n"},
      {"check fails", "DET.DEV1.NAME sim\nDET.CLDC1.DEVIDX 7\nDET.OTHER.KEY 2\n"},
      {"missing file", ""},
      {"an account file", "# accounts\noperator secret\n"},
      {"a setup file", "DET.OTHER.KEY 2\n_check_err T\n"},
      {"only preset keywords", "DET.OTHER.KEY 2\nDET.CLDC.DC1 1.5\n"},
      {"no statement", "# nothing\n"},
      {"unknown interface type", "DET.DEV1.NAME sim\nDET.DEV1.TYPE pigeon\nDET.OTHER.KEY 2\n"},
      {"host not expanded", "DET.DEV1.NAME sim\nDET.DEV1.TYPE tcp\nDET.DEV1.HOST $ZYN_TEST_NO_SUCH_HOST_VAR\n"},
      {"route the board tree refuses", "DET.DEV1.NAME sim\nDET.ZYNII1.DEVIDX 1\nDET.ZYNII1.ROUTE 4,2\n"},
      // What the build-up and the next online would read, checked first.
      {"acquisition host the launcher does not serve",
       std::string(kSrvReloadSimSystem) + "DET.ACQ1.HOST elsewhere.example.org\n", {}, "elsewhere.example.org"},
      {"voltage file of a preset keyword missing", std::string(kSrvReloadSimSystem) + "DET.CLDC1.FILE gone.v\n", {},
       "gone.v"},
      {"default setup file missing", std::string(kSrvReloadSimSystem) + "DET.DSUP gone.sup\n", {}, "gone.sup"},
      {"start-up macro missing", std::string(kSrvReloadSimSystem) + "DET.MACRO gone.mac\n", {}, "gone.mac"},
      {"default setup includes a missing file", std::string(kSrvReloadSimSystem) + "DET.DSUP inc.sup\n",
       {{"inc.sup", "DET.NDIT 2\n_include gone.sup\n"}}, "gone.sup"},
      {"default setup value refused while checking", std::string(kSrvReloadSimSystem) + "DET.DSUP dit.sup\n",
       {{"dit.sup", "DET.SEQ.DIT 0.5\n_check_err T\nDET.SEQ.DIT nonsense\n"}}, "invalid value nonsense"},
      {"detector configuration missing", std::string(kSrvReloadSimSystem) + "DET.DETCFG gone.det\n", {}, "gone.det"},
      // The running system has a sequencer, the new one has none.
      {"detector configuration names a sequencer the new system lacks",
       std::string(kSrvReloadNoSeq) + "DET.DETCFG seq.det\n",
       {{"seq.det", "DET.DEV1.BOARD1.TYPE NEWTYPE\nDET.READ1.NAME a\nDET.READ1.SEQ1 a.seq\nDET.READ.DEFAULT 1\n"},
        {"a.seq", "\n"}},
       "seq.det: invalid sequencer module index - line 3"},
      {"program of the default read mode missing", std::string(kSrvReloadSimSystem) + "DET.DETCFG prg.det\n",
       {{"prg.det", "DET.READ1.NAME a\nDET.READ1.SEQ1 gone.seq\nDET.READ.DEFAULT 1\n"}}, "gone.seq"},
      {"default setup of the detector configuration missing",
       std::string(kSrvReloadSimSystem) + "DET.DETCFG sup.det\n",
       {{"sup.det", "DET.READ1.NAME a\nDET.READ.DEFAULT 1\nDET.DSUP gone.sup\n"}}, "gone.sup"},
      // The sequencer keeps a clock-pattern file a setup keyword names and
      // reads it when it is enabled, whether or not the file checks errors.
      {"clock-pattern file a default setup keyword names missing",
       std::string(kSrvReloadSimSystem) + "DET.DSUP clk.sup\n", {{"clk.sup", "DET.SEQ1.CLKFILE gone.clk\n"}},
       "gone.clk"},
      {"program of the default read mode does not compile", std::string(kSrvReloadSimSystem) + "DET.DETCFG bad.det\n",
       {{"bad.det", "DET.READ1.NAME a\nDET.READ1.SEQ1 bad.seq\nDET.READ.DEFAULT 1\n"},
        {"bad.seq", "RETURN\nGARBAGE\n"}},
       "bad.seq - parse error - line 2"},
      {"program of the default read mode runs a pattern no clock-pattern file defines",
       std::string(kSrvReloadSimSystem) + "DET.DETCFG pat.det\n",
       {{"pat.det", "DET.READ1.NAME a\nDET.READ1.SEQ1 pat.seq\nDET.READ.DEFAULT 1\n"}, {"pat.seq", "EXEC 1\nRETURN\n"}},
       "pat.seq - pattern 1 is not defined - line 1"},
  };
  for (const SrvReloadBadFile& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, text] : c.files) WriteCfg(name, text);
    const std::string path =
        c.text.empty() ? (dir_.Path() / "absent.cfg").string() : WriteCfg("bad.cfg", c.text);
    EXPECT_EQ(srv_.SysCfg(path.c_str()), -1);
    EXPECT_NE(srv_.ErrMsg(), "");
    if (c.names != nullptr) {
      EXPECT_NE(std::string(srv_.ErrMsg()).find(c.names), std::string::npos) << srv_.ErrMsg();
    }
    EXPECT_EQ(srv_.State(), ZYNDCS_STATE_ONLINE);
    EXPECT_EQ(srv_.Controller()->cldc[0], board) << "the running system is untouched";
    EXPECT_EQ(srv_.SysCfg().fileName, cfg_);
    EXPECT_EQ(srv_.SysCfg().cldc[0].maxDc, 4);
    ASSERT_NE(srv_.PresetList(), nullptr);
    EXPECT_NE(srv_.PresetList()->Get("DET.KEPT.KEY"), nullptr) << "the presets in force stay";
    EXPECT_EQ(srv_.PresetList()->Get("DET.OTHER.KEY"), nullptr);
    EXPECT_EQ(srv_.PresetList()->Get("DET.CLDC1.FILE"), nullptr);
    EXPECT_EQ(srv_.SysCfg().ref.dev[0].board[0].type.value, "") << "the board records stay those in force";
  }
  // And the running system goes on: standby and online again.
  EXPECT_EQ(RunLine(srv_, "standby").reply, "OK");
  EXPECT_EQ(RunLine(srv_, "online").reply, "OK");
}

// A clock-pattern file with pattern 1.
const char* const kSrvReloadClk =
    "DET.CLK.NUM 2\nDET.PAT1.NAME \"Idle\"\nDET.PAT1.NSTAT 1\nDET.PAT1.CLK1 \"1\"\n"
    "DET.PAT1.DTV \"100\"\nDET.PAT1.DTM \"1\"\n";

struct SrvReloadClkSource {
  const char* where;
  std::string cfg;  // appended to the simulated system
  std::vector<std::pair<std::string, std::string>> files;
};

// The default read mode's program runs pattern 1, which only the clock-pattern
// file defines: the dry run compiles it against the file the sequencer will
// hold, wherever the configuration names it, so a reload that can succeed is
// not refused; the system then goes online with the program, and the same
// detector configuration loads again over the running modules.
TEST_F(SrvReload, DefaultProgramCompilesWithTheClockFileItsSequencerWillHold) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());
  WriteCfg("pat.clk", kSrvReloadClk);
  WriteCfg("pat.seq", "EXEC 1 10\nRETURN\n");
  WriteCfg("clk.sup", "DET.SEQ1.CLKFILE pat.clk\n");
  const std::string mode = "DET.READ1.NAME a\nDET.READ1.SEQ1 pat.seq\nDET.READ.DEFAULT 1\n";
  const std::vector<SrvReloadClkSource> sources = {
      {"preset keyword", "DET.SEQ1.CLKFILE pat.clk\nDET.DETCFG a.det\n", {{"a.det", mode}}},
      {"system default setup", "DET.DSUP clk.sup\nDET.DETCFG a.det\n", {{"a.det", mode}}},
      {"detector configuration", "DET.DETCFG a.det\n", {{"a.det", mode + "DET.SEQ1.CLKFILE pat.clk\n"}}},
      {"detector default setup", "DET.DETCFG a.det\n", {{"a.det", mode + "DET.DSUP clk.sup\n"}}},
      {"read-mode default setup", "DET.DETCFG a.det\n", {{"a.det", mode + "DET.READ1.DSUP clk.sup\n"}}},
  };
  for (const SrvReloadClkSource& c : sources) {
    SCOPED_TRACE(c.where);
    for (const auto& [name, text] : c.files) WriteCfg(name, text);
    const std::string path = WriteCfg("new.cfg", std::string(kSrvReloadSimSystem) + c.cfg);
    // As SETUP DET.SYSCFG does: the new system, then its detector file.
    ASSERT_EQ(srv_.SysCfg(path.c_str()), 0) << srv_.ErrMsg();
    ASSERT_EQ(srv_.DetCfg(srv_.SysCfg().detCfg.c_str()), 0) << srv_.ErrMsg();
    ASSERT_EQ(RunLine(srv_, "online").reply, "OK");
    EXPECT_EQ(srv_.SeqFn(0)->PrgFileName(), (dir_.Path() / "pat.seq").string());
    EXPECT_EQ(srv_.DetCfg(srv_.SysCfg().detCfg.c_str()), 0) << srv_.ErrMsg();
  }
}

// The modules of the running system run their reset files when the reload
// takes it down: a file one of them cannot read refuses the reload (and a
// new detector configuration, which goes to standby) before anything stops.
// One module of each kind that keeps reset files, named by a preset keyword.
TEST_F(SrvReload, ResetFileARunningModuleCannotReadRefusesTheReload) {
  struct Kind {
    const char* entry;  // the module's configuration entry
    const char* key;    // its reset-file keyword
    const char* named;  // how the refusal names the module
  };
  const std::vector<Kind> kinds = {
      {"DET.ZYNII1.DEVIDX 1\nDET.ZYNII1.BOARDID 1\nDET.ZYNII1.SPEC ZYNII-SS\n", "DET.ZYNII1.RSTFILE1", "ZYN2 1"},
      {"DET.DADI1.DEVIDX 1\nDET.DADI1.BOARDID 1\n", "DET.DADI1.RSTFILE1", "DADI 1"},
      {"DET.GEOSNAP1.DEVIDX 1\nDET.GEOSNAP1.BOARDID 1\n", "DET.GEOSNAP1.RSTFILE1", "GEOSNAP 1"},
      {"DET.AO1.DEVIDX 1\nDET.AO1.BOARDID 1\n", "DET.AO1.RSTFILE1", "AO 1"},
  };
  const std::string other = WriteCfg("other.cfg", kSrvReloadSimSystem);
  const std::string det = WriteCfg("plain.det", "DET.READ1.NAME a\nDET.READ.DEFAULT 1\n");
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.named);
    RecordingServer srv;
    const std::string reset = WriteCfg("module.rst", "# nothing to do\n");
    const std::string cfg = WriteCfg("module.cfg", std::string("DET.DEV1.NAME \"sim\"\nDET.DEV1.TYPE zyn\n") +
                                                       k.entry + k.key + " module.rst\n");
    ASSERT_TRUE(StartServer(srv, {"-cfg", cfg, "-sim"}));
    ASSERT_EQ(RunLine(srv, "online").reply, "OK");
    ASSERT_EQ(std::remove(reset.c_str()), 0);

    for (const bool system : {true, false}) {
      EXPECT_EQ(system ? srv.SysCfg(other.c_str()) : srv.DetCfg(det.c_str()), -1);
      const std::string text = srv.ErrMsg();
      EXPECT_NE(text.find(k.named), std::string::npos) << text;
      EXPECT_NE(text.find(reset), std::string::npos) << text;
      EXPECT_EQ(srv.State(), ZYNDCS_STATE_ONLINE);
      EXPECT_EQ(srv.SysCfg().fileName, cfg);
    }
    // With the file back the reload goes through.
    WriteCfg("module.rst", "# nothing to do\n");
    EXPECT_EQ(srv.SysCfg(other.c_str()), 0) << srv.ErrMsg();
  }
}

// What the new file leaves out takes the defaults of a first load, not the
// values of the configuration it replaces.
TEST_F(SrvReload, FieldsTheNewFileLeavesOutTakeTheFirstLoadDefaults) {
  const std::string first =
      WriteCfg("first.cfg", std::string(kSrvReloadSimSystem) + "DET.CLDC1.MARGIN 0.5\nDET.CLDC1.AUTOENA T\n");
  ASSERT_TRUE(StartServer(srv_, {"-cfg", first, "-sim"}));
  ASSERT_EQ(srv_.SysCfg().cldc[0].margin, 0.5);
  const std::string second = WriteCfg("second.cfg", "DET.DEV1.NAME sim\nDET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\n");
  ASSERT_EQ(srv_.SysCfg(second.c_str()), 0) << srv_.ErrMsg();
  const zyndcs_cldc_cfg_t& board = srv_.SysCfg().cldc[0];
  EXPECT_EQ(board.maxDc, 64);
  EXPECT_EQ(board.maxClk, 18);
  EXPECT_EQ(board.margin, 0.0);
  EXPECT_EQ(board.autoEna, 0);
  EXPECT_EQ(srv_.SysCfg().numSeq, 0);
  EXPECT_EQ(srv_.Controller()->seq.Count(), 0);
  EXPECT_EQ(srv_.SysCfg().fileName, second);
}

TEST_F(SrvReload, InitInLoadedReadsTheFileAgain) {
  cfg_ = WriteCfg("system.cfg", kSrvReloadSimSystem);
  ASSERT_TRUE(StartServer(srv_, {"-cfg", cfg_, "-sim"}));
  WriteCfg("system.cfg", std::string(kSrvReloadSimSystem) + "DET.CLDC2.DEVIDX 1\nDET.CLDC2.BOARDID 2\n");
  ASSERT_EQ(RunLine(srv_, "init").reply, "OK");
  EXPECT_EQ(srv_.NumCldc(), 2);
  EXPECT_EQ(srv_.State(), ZYNDCS_STATE_LOADED);
}

// A server started on a built-in preset has no file: "init" builds its
// record again (here the default preset with its converter module) instead
// of looking for a file named "DET.SYSCFG".
TEST_F(SrvReload, InitAfterABuiltInPresetAppliesTheRecordAgain) {
  ParseWords(srv_, {"-pm", "0", "-inst", UniqueInstance(), "-port", "0"});
  KeepDataAside(srv_);
  ASSERT_EQ(srv_.Initialize(), 0) << srv_.ErrMsg();
  ASSERT_EQ(srv_.SysCfg().fileName, "");
  const CmdResult init = RunLine(srv_, "init");
  EXPECT_EQ(init.result, 0) << init.reply;
  EXPECT_EQ(init.reply.find("DET.SYSCFG"), std::string::npos) << init.reply;
  EXPECT_EQ(srv_.SysCfg().numAdc, 1) << "the preset record stays in force";
  EXPECT_EQ(srv_.Controller()->adc.Count(), 1) << "and its converter is built again";
}

}  // namespace
}  // namespace zyndcs_test
