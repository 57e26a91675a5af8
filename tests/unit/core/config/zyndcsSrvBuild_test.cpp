// The system build-up at start-up: the object tree a configuration file
// makes (interfaces, modules with their kind codes and labels, run-time
// parameters), the failures that leave the server running in the error
// sub-state with a text that names the cause, the exposure settings it
// checks, and the real-time-display table in shared memory.
#include <sys/shm.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsRTD.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// One simulated link with a clock/bias board and a sequencer behind it.
const char* const kSrvBuildSimSystem =
    "DET.DEV1.NAME \"sim\"\nDET.DEV1.TYPE zyn\n"
    "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\n"
    "DET.SEQ1.DEVIDX 1\nDET.SEQ1.BOARDID 1\n";

bool SegmentExists(int shmId) {
  shmid_ds info{};
  return shmId >= 0 && shmctl(shmId, IPC_STAT, &info) == 0;
}

class SrvBuild : public ::testing::Test {
 protected:
  std::string WriteCfg(const std::string& text, const std::string& name = "system.cfg") {
    const std::string path = (dir_.Path() / name).string();
    std::ofstream(path) << text;
    return path;
  }

  // Parses and initializes on the configuration `text` (plus `extra`
  // options) at verbose level 1; the result of Initialize.
  int Start(const std::string& text, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> words{"-v", "1", "-pm", "0", "-inst", UniqueInstance(), "-port", "0", "-cfg", WriteCfg(text)};
    words.insert(words.end(), extra.begin(), extra.end());
    if (ParseWords(srv_, words) != 0) return 99;
    return srv_.Initialize();
  }

  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
};

TEST_F(SrvBuild, SimulatedSystemBuildsWithKindsLabelsAndParameters) {
  ASSERT_EQ(Start(std::string(kSrvBuildSimSystem) +
                      "DET.CLDC1.SPEC VARU\nDET.CLDC1.NAME \"Bias A\"\n"
                      "DET.CLDC2.DEVIDX 1\nDET.CLDC2.BOARDID 2\n"
                      "DET.SEQ1.SPEC ZYN2\n",
                  {"-sim"}),
            0)
      << srv_.ErrMsg();
  EXPECT_EQ(srv_.State(), ZYNDCS_STATE_LOADED);
  EXPECT_EQ(srv_.SubStateName(), "idle");
  EXPECT_EQ(srv_.OpModeName(), "HW-SIM");
  EXPECT_EQ(srv_.SysConfigured(), 1);

  const zyndcsCTRL& ctrl = *srv_.Controller();
  ASSERT_EQ(ctrl.NumDev(), 1);
  ASSERT_EQ(srv_.NumCldc(), 2);
  ASSERT_EQ(srv_.NumSeq(), 1);
  ASSERT_EQ(ctrl.cldc.Count(), 2);
  ASSERT_EQ(ctrl.seq.Count(), 1);
  EXPECT_EQ(ctrl.cldc[0]->Name(), "Bias A");
  EXPECT_EQ(ctrl.cldc[0]->ModKind(), 0x10003);
  EXPECT_EQ(ctrl.cldc[1]->Name(), "CLDC 2");
  EXPECT_EQ(ctrl.cldc[1]->ModKind(), 3);
  EXPECT_EQ(ctrl.seq[0]->Name(), "Sequencer 1");
  EXPECT_EQ(ctrl.seq[0]->ModKind(), 0x10002);
  EXPECT_TRUE(srv_.Said("zyndcsSRV: creating CLDC module instance 1 VARU\n"));

  // Run-time parameters: the DIT default of a simulation, the chopper time
  // taken from it, the first sequencer's aliases.
  zynbPARAM_LIST& params = *srv_.ParamList();
  double dit = 0.0, chop = -1.0;
  ASSERT_EQ(params.ValDouble("DET.SEQ1.DIT", dit), 0);
  EXPECT_DOUBLE_EQ(dit, 5.0);
  ASSERT_EQ(params.ValDouble("DET.CHOP.TIM", chop), 0);
  EXPECT_DOUBLE_EQ(chop, 5.0);
  EXPECT_NE(params.Get("DET.SEQ1.EXPTIME"), nullptr);
  EXPECT_NE(params.Get("DET.CHOP.TRANSTIM"), nullptr);
}

// The bias generators and firmware boards are picked by their names, carry
// their kind codes and default tables, and go online in simulation.
TEST_F(SrvBuild, BiasGeneratorAndFirmwareBoardsByName) {
  ASSERT_EQ(Start(std::string(kSrvBuildSimSystem) +
                      "DET.CLDC1.SPEC VIDAR2\nDET.CLDC1.MAXDC 64\n"
                      "DET.CLDC2.DEVIDX 1\nDET.CLDC2.BOARDID 2\nDET.CLDC2.SPEC DADI\nDET.CLDC2.MAXDC 32\n"
                      "DET.CLDC3.DEVIDX 1\nDET.CLDC3.BOARDID 3\nDET.CLDC3.SPEC B24\nDET.CLDC3.MAXDC 28\n"
                      "DET.CLDC4.DEVIDX 1\nDET.CLDC4.BOARDID 4\nDET.CLDC4.SPEC ZYNII\nDET.CLDC4.MAXDC 25\n"
                      "DET.CLDC5.DEVIDX 1\nDET.CLDC5.BOARDID 5\nDET.CLDC5.SPEC C24\n",
                  {"-sim"}),
            0)
      << srv_.ErrMsg();
  const zyndcsCTRL& ctrl = *srv_.Controller();
  ASSERT_EQ(ctrl.cldc.Count(), 5);
  struct Want {
    int kind;
    int entry;
    const char* name;
  };
  const Want want[] = {{15, 0, "LB_VOD12"},
                       {17, 0, "IBIASP_BIAS_TOP"},
                       {21, 20, "Bipolar_B5_CH0"},
                       {19, 20, "CLK_BANK1"},
                       {22, 4, "FAST_B0_LOW"}};
  for (int k = 0; k < 5; ++k) {
    const auto* board = ctrl.cldc[k];
    ASSERT_NE(board, nullptr) << k;
    EXPECT_EQ(board->ModKind(), want[k].kind) << k;
    ASSERT_NE(board->DC(), nullptr) << k;
    EXPECT_EQ((*board->DC())[static_cast<size_t>(want[k].entry)].name, want[k].name) << k;
  }
  EXPECT_EQ(RunLine(srv_, "online").reply, "OK") << srv_.ErrMsg();
  EXPECT_EQ(RunLine(srv_, "status DET.CLDC1.HVGU").reply, "DET.CLDC1.HVGU 9.500");
}

struct FailCase {
  const char* what;
  std::string cfg;
  std::string error;
};

// A build-up that fails ends the start with -2; the server keeps running
// in the error sub-state, with nothing of the failed system left in place.
TEST_F(SrvBuild, FailedBuildUpLeavesARunningServerWithoutSystem) {
  const std::vector<FailCase> cases = {
      {"unknown link type", "DET.DEV1.NAME \"sim\"\nDET.DEV1.TYPE FOO\n", "unsupported interface type (FOO)"},
      {"APD board without DC entries", std::string(kSrvBuildSimSystem) + "DET.CLDC1.SPEC APD\nDET.CLDC1.MAXDC 0\n",
       "CLDC module 1 - module kind APD needs DC entries (MAXDC 0)"},
      {"AO bias board without DC entries",
       std::string(kSrvBuildSimSystem) + "DET.CLDC1.SPEC AOBIAS\nDET.CLDC1.MAXDC 0\n",
       "CLDC module 1 - module kind AOBIAS needs DC entries (MAXDC 0)"},
      {"ZODU bias board without DC entries",
       std::string(kSrvBuildSimSystem) + "DET.CLDC1.SPEC ZODU\nDET.CLDC1.MAXDC 0\n",
       "CLDC module 1 - module kind ZODU needs DC entries (MAXDC 0)"},
      {"bias board without DC entries", std::string(kSrvBuildSimSystem) + "DET.CLDC1.SPEC B24\nDET.CLDC1.MAXDC 0\n",
       "CLDC module 1 - module kind B24 needs DC entries (MAXDC 0)"},
      {"VIDAR board without DC entries", std::string(kSrvBuildSimSystem) + "DET.CLDC1.SPEC VIDAR1\nDET.CLDC1.MAXDC 0\n",
       "CLDC module 1 - module kind VIDAR1 needs DC entries (MAXDC 0)"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingServer srv;
    std::vector<std::string> words{"-pm", "0", "-inst", UniqueInstance(), "-port", "0", "-cfg", WriteCfg(c.cfg)};
    ASSERT_EQ(ParseWords(srv, words), 0) << srv.ErrMsg();
    EXPECT_EQ(srv.Initialize(), -2);
    EXPECT_EQ(srv.ErrMsg(), c.error);
    EXPECT_EQ(srv.SubStateName(), "error");
    EXPECT_EQ(srv.SysConfigured(), 0);
    EXPECT_EQ(srv.Controller()->NumDev(), 0);
    EXPECT_EQ(srv.Controller()->cldc.Count(), 0);
    EXPECT_EQ(srv.Controller()->seq.Count(), 0);
    EXPECT_EQ(srv.NumCldc(), 0);
    EXPECT_EQ(RunLine(srv, "ping").reply, "OK") << "the server still serves";
  }
}

TEST_F(SrvBuild, UnsupportedExposureSettingsAreRefusedNamingTheValue) {
  ASSERT_EQ(Start(kSrvBuildSimSystem), 0) << srv_.ErrMsg();
  auto cfg = std::make_unique<zyndcs_syscfg_t>(srv_.SysCfg());
  for (const int format : {0, 8}) {
    cfg->format = format;
    EXPECT_EQ(srv_.ConfigureSystem(*cfg, 0), -1);
    const std::string text = "unsupported data file format (" + std::to_string(format) + ")";
    EXPECT_EQ(srv_.ExpStatusText(), text);
    EXPECT_EQ(srv_.ErrMsg(), "unable to set exposure file format - " + text);
  }
  cfg->format = 1;
  cfg->naming = 6;
  EXPECT_EQ(srv_.ConfigureSystem(*cfg, 0), -1);
  EXPECT_EQ(std::string(srv_.ErrMsg()), "unable to set exposure naming scheme - unsupported naming scheme 6");
  // A good record builds again.
  cfg->naming = 1;
  EXPECT_EQ(srv_.ConfigureSystem(*cfg, 0), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.NumSeq(), 1);
}

TEST_F(SrvBuild, PresetKeywordsAreAppliedAndUntakenOnesKept) {
  ASSERT_EQ(Start(std::string(kSrvBuildSimSystem) + "DET.CLDC1.DC1 1.5\nDET.OTHER.KEY 7\n", {"-sim"}), 0)
      << srv_.ErrMsg();
  ASSERT_NE(srv_.PresetList(), nullptr);
  EXPECT_EQ(srv_.PresetList()->Get("DET.CLDC1.DC1"), nullptr) << "the board took it";
  EXPECT_NE(srv_.PresetList()->Get("DET.OTHER.KEY"), nullptr) << "kept for a later build-up";
}

// With an acquisition entry and RTD.DB T the table is made before the
// acquisition modules; a build-up that fails after them (the test hook of
// DET.TEST) removes it again.
TEST_F(SrvBuild, RtdTableOfAFailedBuildUpIsRemoved) {
  ASSERT_EQ(Start(std::string(kSrvBuildSimSystem) + "DET.RTD.DB T\nDET.ACQ1.HOST localhost\n"), 0) << srv_.ErrMsg();
  EXPECT_TRUE(srv_.Said("zyndcsSRV: creating RTD connection database <"));
  ASSERT_NE(srv_.RtdDb(), nullptr);
  ASSERT_EQ(srv_.SetupParam("DET.TEST", "CFG_ERROR1"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.ConfigureSystem(srv_.SysCfg(), 0), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "system configuration error test 1");
  EXPECT_TRUE(srv_.Said("zyndcsSRV: shutdown RTD connection database\n"));
  EXPECT_EQ(srv_.RtdDb(), nullptr);
  EXPECT_EQ(srv_.NumAcq(), 0);
}

TEST(SrvRtd, TableRecordsLiveInSharedMemoryUntilTheTableIsDeleted) {
  int shmId = -1;
  {
    zyndcsRTD table(UniqueInstance());
    ASSERT_TRUE(table.Valid()) << table.ErrText();
    shmId = table.ShmId();
    ASSERT_TRUE(SegmentExists(shmId));
    shmid_ds info{};
    ASSERT_EQ(shmctl(shmId, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_segsz, zyndcsRTD::kSize);

    zyndcs_rtdacq_t record{};
    ASSERT_EQ(table.Get(23, record), 0);
    EXPECT_EQ(std::string(record.host), "") << "a new table is all zero";
    ASSERT_EQ(table.Set(2, std::string(80, 'h'), 5001, 2048, 1024), 0);
    ASSERT_EQ(table.Get(2, record), 0);
    EXPECT_EQ(std::string(record.host), std::string(63, 'h'));
    EXPECT_EQ(record.dataPort, 5001);
    EXPECT_EQ(record.width, 2048);
    EXPECT_EQ(record.height, 1024);
    // Record 2 sits at byte 152 of the segment.
    const auto* bytes = static_cast<const unsigned char*>(table.Data());
    int32_t port = 0;
    std::memcpy(&port, bytes + 2 * 76 + 64, sizeof port);
    EXPECT_EQ(port, 5001);

    for (const int bad : {-1, 24}) {
      EXPECT_EQ(table.Set(bad, "h", 1, 1, 1), -1);
      EXPECT_EQ(table.ErrText(), "RTD record " + std::to_string(bad) + " out of range [0,23]");
    }
  }
  EXPECT_FALSE(SegmentExists(shmId)) << "deleting the table removes its segment";
}

// An ASIC module takes the route of the sequencer entry of its index; past
// the sequencer entries it keeps its own, never an unused sequencer slot.
TEST(SrvScaRoute, AsicEntriesBeyondTheSequencersUseTheirOwnRoute) {
  auto cfg = std::make_unique<zyndcs_syscfg_t>();
  cfg->numSeq = 1;
  cfg->numSca = 3;
  EXPECT_EQ(&zyndcsSRV::ScaRouteEntry(*cfg, 0), &cfg->seq[0]);
  EXPECT_EQ(&zyndcsSRV::ScaRouteEntry(*cfg, 1), &cfg->sca[1]);
  EXPECT_EQ(&zyndcsSRV::ScaRouteEntry(*cfg, 2), &cfg->sca[2]);
}

}  // namespace
}  // namespace zyndcs_test
