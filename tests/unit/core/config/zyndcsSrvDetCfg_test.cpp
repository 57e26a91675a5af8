// The detector configuration put in force: the chip map over the
// acquisition modules, the check of a configuration against the system,
// and DetCfg on a started server (at start-up, by SETUP, a bad file
// that leaves the configuration in force, the proxies' geometry and image
// operations).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynbParamNames.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RunLine;

// ---- chip map ----

struct ChipMapCase {
  const char* what;
  int numAcq;
  // Indexes are 1-based module numbers and 0 leaves the choice to the map, so {1, 1, 3, 0, 0} puts
  // two chips on module 1, one on module 3 and lets the map place the last two.
  std::vector<int> acqIdx;  // one per chip; the chip count is its size
  int result;
  // One entry per module. A module that gets no chip still counts 1, so the count alone does not
  // tell whether it has any.
  std::vector<int> count;
  // Zero-based index of the module's first chip, or -1 if it has none. This is what separates an
  // idle module (1, -1) from one that reads a single chip (1, 0).
  std::vector<int> first;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case text when a case
// fails, instead of the raw bytes of the struct.
void PrintTo(const ChipMapCase& c, std::ostream* os) { *os << c.what; }

class ChipMap : public testing::TestWithParam<ChipMapCase> {};

TEST_P(ChipMap, DistributesTheChipsOverTheModules) {
  const ChipMapCase& c = GetParam();
  auto cfg = std::make_unique<zyndcs_detcfg_t>();
  cfg->numChip = static_cast<int>(c.acqIdx.size());
  for (size_t k = 0; k < c.acqIdx.size(); ++k) cfg->chip[k].acqIdx = c.acqIdx[k];
  // ChipMap gets bare pointers and the module count, so both arrays need one entry per module. The
  // fill value 99 occurs in no expected result, so an entry that the map leaves unwritten fails
  // the comparison.
  std::vector<int> count(static_cast<size_t>(c.numAcq), 99);
  std::vector<int> first(static_cast<size_t>(c.numAcq), 99);
  ASSERT_EQ(zyndcsSRV::ChipMap(c.numAcq, *cfg, count.data(), first.data()), c.result) << c.what;
  // After a refusal the contents of the arrays are not part of the contract tested here, which is
  // why the -1 cases list empty vectors.
  if (c.result != 0) return;
  EXPECT_EQ(count, c.count) << c.what;
  EXPECT_EQ(first, c.first) << c.what;
}

// Automatic chips are shared by integer division and the last module takes the remainder: three
// chips on two modules give 3/2 = 1 to the first and 2 to the second. A single automatic chip is
// read by every module, while a single chip set to module 1 leaves module 2 idle. Explicit indexes
// may skip a module but may not go back, exceed the module count or follow chips that were spread
// automatically. Without modules nothing is checked, so even index 2 passes.
INSTANTIATE_TEST_SUITE_P(
    Table, ChipMap,
    testing::Values(
        ChipMapCase{"explicit chips 1 and 2 on two modules", 2, {1, 2}, 0, {1, 1}, {0, 1}},
        ChipMapCase{"four automatic chips on two modules", 2, {0, 0, 0, 0}, 0, {2, 2}, {0, 2}},
        ChipMapCase{"three automatic chips: share 3/2 = 1 first", 2, {0, 0, 0}, 0, {1, 2}, {0, 1}},
        ChipMapCase{"one automatic chip read by every module", 3, {0}, 0, {1, 1, 1}, {0, 0, 0}},
        ChipMapCase{"no chips", 3, {}, 0, {1, 1, 1}, {-1, -1, -1}},
        ChipMapCase{"explicit indexes going back", 2, {2, 1}, -1, {}, {}},
        ChipMapCase{"an explicit index after automatic spreading", 3, {1, 0, 0, 3}, -1, {}, {}},
        ChipMapCase{"all chips on module 2, module 1 without chips", 2, {2, 2, 2}, 0, {1, 3}, {-1, 0}},
        ChipMapCase{"explicit start, automatic rest on the last module", 3, {1, 1, 3, 0, 0}, 0, {2, 1, 3}, {0, -1, 2}},
        ChipMapCase{"the only chip explicit on module 1", 2, {1}, 0, {1, 1}, {0, -1}},
        ChipMapCase{"an index beyond the modules", 2, {1, 3}, -1, {}, {}},
        ChipMapCase{"no acquisition module", 0, {1, 2}, 0, {}, {}}),
    [](const testing::TestParamInfo<ChipMapCase>& info) { return zynbParamName(info.param.what); });

// ---- check ----

// A configuration that passes: two read modes, one sequencer program each.
std::unique_ptr<zyndcs_detcfg_t> GoodCfg() {
  // Fields not set here keep the defaults of the record, and these have to pass the check as well.
  // The sequencer time factor, for one, must default to a value in [1,65535], or the unchanged
  // configuration would be refused.
  auto cfg = std::make_unique<zyndcs_detcfg_t>();
  cfg->numReadMode = 2;
  cfg->readMode[0].id = 1;
  cfg->readMode[0].name = "fast";
  cfg->readMode[0].seqFile[0] = "fast.seq";
  // This mode names no sequencer file and still passes, so the check does not ask for a program in
  // each mode.
  cfg->readMode[1].id = 2;
  cfg->readMode[1].name = "slow";
  // The default is matched against the id of a mode, not its array index: 2 selects readMode[1].
  // An id that no mode carries, such as 7, is refused.
  cfg->defReadMode = 2;
  cfg->numChip = 2;
  return cfg;
}

// Describes the system that a configuration is checked against. Entries for sequencers or
// converter modules beyond these limits are not looked at, so a bad adc[1] or seq[1] passes when
// there is one of each.
zyndcsSRV::DetLimits Limits(int numAcq, int numSeq, std::vector<zyndcsSRV::DetLimits::Adc> adc = {}) {
  zyndcsSRV::DetLimits limits;
  limits.numAcq = numAcq;
  limits.numSeq = numSeq;
  limits.adc = std::move(adc);
  return limits;
}

struct CheckCase {
  const char* name;
  const char* error;  // empty: passes
  // Applied to a fresh GoodCfg, so whatever it changes is the sole reason for a refusal. The
  // lambdas in the table capture nothing, which is what lets them convert to this plain function
  // pointer.
  void (*change)(zyndcs_detcfg_t&);
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class DetCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(DetCheck, FirstFailingRuleGivesItsText) {
  const CheckCase& c = GetParam();
  auto cfg = GoodCfg();
  c.change(*cfg);
  // Two acquisition modules, one sequencer, one converter module of four
  // converters at 16 bits (two pixels per word).
  std::string error;
  // The pair {4, 2} sets the converter rules: enabling 5 exceeds the range [0,4], 3 is in range
  // but no multiple of 2, and -1 is accepted as a special value. Chip indexes are checked over all
  // 32 slots, not just the numChip in use, so a bad index in chip 32 is refused although the
  // configuration has two chips.
  const int result = zyndcsSRV::CheckDetCfg(*cfg, Limits(2, 1, {{4, 2}}), error);
  // Compared for passing cases too: a configuration that is accepted must leave the text empty.
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(result, std::string(c.error).empty() ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DetCheck,
    testing::Values(
        CheckCase{"GoodConfiguration", "", [](zyndcs_detcfg_t&) {}},
        CheckCase{"TooManyReadModes", "number of read-modes out of range [0,32]",
                  [](zyndcs_detcfg_t& c) { c.numReadMode = 33; }},
        CheckCase{"BadDefaultWindow", "invalid detector default window [0,1,10,-1]",
                  [](zyndcs_detcfg_t& c) { c.win = {0, 1, 10, -1}; }},
        CheckCase{"DefaultReadModeZeroWithoutReadModes", "default read-mode (0) is not defined",
                  [](zyndcs_detcfg_t& c) { c.numReadMode = 0; c.defReadMode = 0; }},
        CheckCase{"UndefinedDefaultReadMode", "default read-mode (7) is not defined",
                  [](zyndcs_detcfg_t& c) { c.defReadMode = 7; }},
        CheckCase{"NegativeOutputs", "total number of outputs must not be negative",
                  [](zyndcs_detcfg_t& c) { c.outputs = -1; }},
        CheckCase{"TooManyChips", "number of detectors out of range [0,32]",
                  [](zyndcs_detcfg_t& c) { c.numChip = 33; }},
        CheckCase{"ChipAcqModuleIndexTooHigh", "acq.-module index of chip 32 is out of range [0,2]",
                  [](zyndcs_detcfg_t& c) { c.chip[31].acqIdx = 3; }},
        CheckCase{"ChipMappingGoingBack", "invalid chip mapping", [](zyndcs_detcfg_t& c) {
                    // Both indexes lie within [0,2], so the range rule lets them through and the
                    // refusal comes from their order, module 2 before module 1.
                    c.chip[0].acqIdx = 2;
                    c.chip[1].acqIdx = 1;
                  }},
        CheckCase{"AdcDelayAbove1024", "ADC module 1 - delay out of range [0,1024]",
                  [](zyndcs_detcfg_t& c) { c.adc[0].delay = 1025; }},
        CheckCase{"AdcDelayNegative", "ADC module 1 - delay out of range [0,1024]",
                  [](zyndcs_detcfg_t& c) { c.adc[0].delay = -1; }},
        CheckCase{"TooManyAdcsEnabled", "ADC module 1 - number of enabled ADCs out of range [0,4]",
                  [](zyndcs_detcfg_t& c) { c.adc[0].enable = 5; }},
        CheckCase{"OddNumberOfAdcsEnabled", "ADC module 1 - enabled ADCs must be a multiple of 2",
                  [](zyndcs_detcfg_t& c) { c.adc[0].enable = 3; }},
        CheckCase{"AdcEnableMinusOneIsAccepted", "", [](zyndcs_detcfg_t& c) { c.adc[0].enable = -1; }},
        CheckCase{"AdcPacketSizeAbove255", "ADC module 1 - packet size out of range [0,255]",
                  [](zyndcs_detcfg_t& c) { c.adc[0].pktSize = 256; }},
        CheckCase{"AdcPacketCount15IsAccepted", "", [](zyndcs_detcfg_t& c) { c.adc[0].pktCnt = 15; }},
        CheckCase{"AdcPacketCountAbove15", "ADC module 1 - packet size out of range [0,15]",
                  [](zyndcs_detcfg_t& c) { c.adc[0].pktCnt = 16; }},
        CheckCase{"AdcFilterAbove1", "ADC module 1 - filter out of range [0,1]",
                  [](zyndcs_detcfg_t& c) { c.adc[0].filter = 2; }},
        CheckCase{"SecondAdcModuleIsNotChecked", "",
                  [](zyndcs_detcfg_t& c) { c.adc[1].pktCnt = 99; }},  // no second converter module
        CheckCase{"SequencerTimeFactorZero", "sequencer module 1 - invalid time factor [1,65535]",
                  [](zyndcs_detcfg_t& c) { c.seq[0].timeFac = 0; }},
        CheckCase{"SequencerTimeAddBelowRange", "sequencer module 1 - invalid time add [-65535,65535]",
                  [](zyndcs_detcfg_t& c) { c.seq[0].timeAdd = -65536; }},
        CheckCase{"SecondSequencerIsNotChecked", "",
                  [](zyndcs_detcfg_t& c) { c.seq[1].timeFac = 0; }},  // no second sequencer
        CheckCase{"ReadModeWithoutName", "no name specified for read-mode 2",
                  [](zyndcs_detcfg_t& c) { c.readMode[1].name.clear(); }},
        CheckCase{"ReadModeOnMissingSequencer", "read-mode 1 - invalid sequencer",
                  [](zyndcs_detcfg_t& c) { c.readMode[0].seqFile[1] = "x.seq"; }},
        CheckCase{"ReadModeOnMissingAcqModule", "read-mode 2 - invalid acq.-module",
                  [](zyndcs_detcfg_t& c) { c.readMode[1].acqText[2] = "zynppSim"; }},
        CheckCase{"ReadModeOnExistingAcqModule", "",
                  [](zyndcs_detcfg_t& c) { c.readMode[1].acqText[1] = "zynppSim"; }}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// With two modules index 5 would break the range [0,2]. Without modules the range and mapping
// rules are both skipped, which matches the chip map returning 0 for a module count of zero.
TEST(DetCheckNoAcq, ChipIndexesAreNotCheckedWithoutAcquisitionModules) {
  auto cfg = GoodCfg();
  cfg->chip[0].acqIdx = 5;
  std::string error;
  EXPECT_EQ(zyndcsSRV::CheckDetCfg(*cfg, Limits(0, 1), error), 0) << error;
}

// ---- DetCfg on a started server ----

// The simulated system of the action tests with detector configurations
// written beside its system configuration.
class DetCfgServer : public srvact::SimSystem {
 protected:
  // Relative names in the server's commands and files are resolved in this directory, so tests can
  // refer to what they write by bare name. The temporary stream is closed at the end of its
  // statement, so the text is on disk before the server reads it.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir.Path() / name).string();
    std::ofstream(path) << text;
    return path;
  }
  // Two read modes with a program each and a chip template; the programs
  // exist, as a configuration put in force must name readable ones.
  std::string TwoModes(const std::string& name = "det.det") {
    // Both modes get the same program text. Tests tell them apart by the file name the sequencer
    // records, not by the content.
    const std::string program = "0x4000 " + std::to_string(kExit) + " !\n";
    Write("fast.bseq", program);
    Write("slow.bseq", program);
    // Keywords count from 1 and records from 0, so DET.CHIP2 ends up in chip[1]. DET.CHIP without
    // a number is the template for the chips that have no value of their own.
    return Write(name,
                 "DET.NAME \"two modes\"\nDET.CHIPS 2\nDET.CHIP.NX 64\nDET.CHIP.NY 32\nDET.CHIP.GAIN 2.0\n"
                 "DET.CHIP2.GAIN 1.5\n"
                 "DET.READ1.NAME fast\nDET.READ1.DESC \"quick\"\nDET.READ1.SEQ1 fast.bseq\n"
                 "DET.READ2.NAME slow\nDET.READ2.SEQ1 slow.bseq\nDET.READ.DEFAULT 2\n"
                 "DET.SEQ1.TIMEFAC 3\n");
  }
};

TEST_F(DetCfgServer, SetupLoadsAConfigurationAndSelectsItsDefaultReadMode) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string file = TwoModes();
  const int before = srv.ReadModeListChanged();
  EXPECT_EQ(RunLine(srv, "setup DET.DETCFG det.det").reply, "OK");

  const zyndcs_detcfg_t& cfg = srv.DetCfgRec();
  EXPECT_EQ(cfg.name, "two modes");
  EXPECT_EQ(cfg.numReadMode, 2);
  EXPECT_EQ(srv.ReadModeId(), 2);
  EXPECT_EQ(srv.ReadModeName(), "slow");
  EXPECT_TRUE(srv.ReadModeListChanged() || before) << "the list went from none to two";
  // The default read mode's program is recorded, resolved beside the
  // system configuration; offline nothing is loaded.
  EXPECT_EQ(srv.SeqFn(0)->PrgFileName(), (dir.Path() / "slow.bseq").string());
  // Comes from DET.SEQ1.TIMEFAC, which shows that loading hands the per-sequencer settings on to
  // the sequencer function even while the system is offline.
  EXPECT_EQ(srv.SeqFn(0)->TimeFactorValue(), 3);
  EXPECT_EQ(srv.SeqFn(0)->Sync(), 2);
  // The chip template: chip 2 keeps its own gain, every other chip chip 1's.
  EXPECT_DOUBLE_EQ(cfg.chip[1].gain, 1.5);
  // Chip 3 lies beyond DET.CHIPS 2, so the template also fills slots past the chip count.
  EXPECT_DOUBLE_EQ(cfg.chip[2].gain, 2.0);
}

TEST_F(DetCfgServer, BadFilesLeaveTheConfigurationInForce) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TwoModes();
  ASSERT_EQ(RunLine(srv, "setup DET.DETCFG det.det").reply, "OK");
  // The first text defines no read mode, so the default stays 0 and matches none. A null reply
  // means the rest of the wording is left open and just the common prefix is checked.
  const struct {
    const char* text;
    const char* reply;
  } cases[] = {
      {"DET.CHIPS 2\n", "failed to set DET.DETCFG - default read-mode (0) is not defined"},
      {"DET.READ1.NAME a\nDET.READ1.SEQ2 b.seq\n", nullptr},  // the loader refuses sequencer 2
      {"DET.READ1.NAME a\nDET.CHIP1.ACQIDX 0\nDET.CHIP33.NX 5\n", nullptr},
  };
  for (const auto& c : cases) {
    Write("bad.det", c.text);
    const zyndcs_test::CmdResult r = RunLine(srv, "setup DET.DETCFG bad.det");
    EXPECT_EQ(r.result, -1) << c.text;
    if (c.reply != nullptr) {
      EXPECT_EQ(r.reply, c.reply);
    }
    // Searching backwards from position 0 can match at the very start only, so this is a test for
    // the prefix.
    EXPECT_EQ(r.reply.rfind("failed to set DET.DETCFG - ", 0), 0u) << r.reply;
    // The name and the selected mode come from the configuration loaded first. Had a refused file
    // been stored even in part, one of them could have changed.
    EXPECT_EQ(srv.DetCfgRec().name, "two modes") << c.text;
    EXPECT_EQ(srv.ReadModeName(), "slow") << c.text;
  }
  EXPECT_EQ(RunLine(srv, "setup DET.DETCFG missing.det").result, -1);
  EXPECT_EQ(srv.DetCfgRec().numReadMode, 2);
}

// What the configuration names for the next online is read before anything
// changes: a file that cannot be read keeps the configuration in force and
// the system online.
TEST_F(DetCfgServer, FilesItNamesThatCannotBeReadLeaveTheSystemOnline) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TwoModes();
  ASSERT_EQ(RunLine(srv, "setup DET.DETCFG det.det").reply, "OK");
  ASSERT_EQ(RunLine(srv, "online").reply, "OK");
  // A complete configuration that loads as it stands. Cases built on it add one faulty reference
  // each, so the refusal can be traced to that reference. Its program fast.bseq exists because
  // TwoModes wrote it.
  const std::string mode = "DET.READ1.NAME a\nDET.READ1.SEQ1 fast.bseq\nDET.READ.DEFAULT 1\n";
  const struct {
    const char* what;
    std::string text;
    const char* names;
  } cases[] = {
      {"program of the default read mode", "DET.READ1.NAME a\nDET.READ1.SEQ1 gone.bseq\nDET.READ.DEFAULT 1\n",
       "gone.bseq: cannot open"},
      {"default setup file", mode + "DET.DSUP gone.sup\n", "gone.sup"},
      {"default setup of the read mode", mode + "DET.READ1.DSUP gone.sup\n", "gone.sup"},
      {"default setup value refused", mode + "DET.DSUP bad.sup\n", "bad.sup: invalid value"},
      {"clock-pattern file", mode + "DET.SEQ1.CLKFILE gone.clk\n", "gone.clk"},
      {"voltage file", mode + "DET.CLDC1.FILE gone.v\n", "gone.v"},
  };
  // Unlike the other cases this file can be opened; it is refused for the value it sets. Setup
  // files are therefore evaluated in advance, not merely tested for being readable.
  Write("bad.sup", "_check_err T\nDET.SEQ.DIT nonsense\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("bad.det", c.text);
    const zyndcs_test::CmdResult r = RunLine(srv, "setup DET.DETCFG bad.det");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.reply.rfind("failed to set DET.DETCFG - ", 0), 0u) << r.reply;
    EXPECT_NE(r.reply.find(c.names), std::string::npos) << r.reply;
    // A successful load takes an online system to standby, so a state that is still online shows
    // that the refusal came before that transition.
    EXPECT_EQ(srv.State(), ZYNDCS_STATE_ONLINE);
    EXPECT_EQ(srv.DetCfgRec().name, "two modes");
    EXPECT_EQ(srv.ReadModeName(), "slow");
  }
  // A program of another read mode is read when that mode is selected.
  Write("other.det", mode + "DET.READ2.NAME b\nDET.READ2.SEQ1 gone.bseq\n");
  EXPECT_EQ(RunLine(srv, "setup DET.DETCFG other.det").reply, "OK");
}

TEST_F(DetCfgServer, LoadingWhileOnlineGoesToStandbyFirst) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TwoModes();
  ASSERT_EQ(RunLine(srv, "online").reply, "OK");
  EXPECT_EQ(RunLine(srv, "setup DET.DETCFG det.det").reply, "OK");
  // The load does not bring the system back online by itself; another online command is needed
  // before the new configuration is used on the hardware.
  EXPECT_EQ(srv.State(), ZYNDCS_STATE_STANDBY);
  EXPECT_EQ(srv.ReadModeName(), "slow");
}

TEST_F(DetCfgServer, SystemConfigurationNamesTheDetectorConfigurationLoadedAtStart) {
  // Has to be written before Start, because the system configuration names it and the server reads
  // it while initializing. No SETUP command follows in this test.
  TwoModes("start.det");
  ASSERT_NO_FATAL_FAILURE(Start("DET.DETCFG start.det\n"));
  EXPECT_EQ(srv.DetCfgRec().name, "two modes");
  EXPECT_EQ(srv.ReadModeName(), "slow");
  EXPECT_NE(srv.DetCfgRec().fileName.find("start.det"), std::string::npos) << srv.DetCfgRec().fileName;
}

TEST_F(DetCfgServer, DetectorDefaultSetupFileIsApplied) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Write("det.sup", "DET.MYPAR 7\n");
  Write("sup.det", "DET.READ1.NAME only\nDET.READ.DEFAULT 1\nDET.DSUP det.sup\n");
  ASSERT_EQ(RunLine(srv, "setup DET.DETCFG sup.det").reply, "OK");
  // Nothing else in this test sets DET.MYPAR, so finding it with the value 7 proves that the setup
  // file was applied as part of the load.
  const zynbPARAM* param = srv.ParamList()->Get("DET.MYPAR");
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->Get(), "7");
}

TEST(DetCfgStart, AFailingDetectorConfigurationFailsTheStartWithItsText) {
  // Locals are destroyed in reverse order, so the server goes first, while its directory and
  // environment still exist.
  zyndcs_test::ServerEnv env;
  zyndcs_test::TempDir dir;
  zyndcs_test::RecordingServer srv;
  const std::string cfg = (dir.Path() / "system.cfg").string();
  std::ofstream(cfg) << "DET.DETCFG nothere.det\n";
  ASSERT_TRUE(zyndcs_test::ParseWords(srv, {"-pm", "0", "-inst", zyndcs_test::UniqueInstance(), "-port", "0",
                                            "-cfg", cfg}) == 0)
      << srv.ErrMsg();
  zyndcs_test::KeepDataAside(srv);
  EXPECT_EQ(srv.Initialize(), -2);
  EXPECT_NE(std::string(srv.ErrMsg()).find("nothere.det"), std::string::npos) << srv.ErrMsg();
  // -1 stands for no read mode selected. Together with the count of zero it shows that the failed
  // start left no part of a detector configuration in force.
  EXPECT_EQ(srv.ReadModeId(), -1);
  EXPECT_EQ(srv.DetCfgRec().numReadMode, 0);
}

// ---- the chip map applied to the acquisition proxies ----

struct AcqCase {
  const char* what;
  const char* det;  // chip and window keywords; one read mode is added
  struct Module {
    // Bytes for the largest chip of the module at 4 bytes a pixel: chips of 64x32 and 128x32 give
    // 128 * 32 * 4 = 16384. It is 64 bits wide because a chip of 65536x65536 needs 17179869184
    // bytes.
    long long frameSize;
    // Stays 1 for a module without chips, as in the chip map; firstChip is then -1.
    int nDet;
    int firstChip;
    int winStartX;
    // The width shared by the module's chips, or 0 if they differ, as with chips 64 and 128 wide.
    // It is -1 when the module has no chips, and a DET.ACQ window keyword overrides it. The height
    // follows the same pattern where the cases cover it.
    int winNx;
    int winNy;
  } acq1, acq2;
};

void PrintTo(const AcqCase& c, std::ostream* os) { *os << c.what; }

class DetCfgAcq : public srvact::SimSystem, public testing::WithParamInterface<AcqCase> {};

TEST_P(DetCfgAcq, ProxiesTakeTheirChipsGeometry) {
  const AcqCase& c = GetParam();
  // The modules are part of the system configuration, so both proxies exist before the detector
  // configuration arrives and the load has to update them. Both are fed by sequencer 1.
  ASSERT_NO_FATAL_FAILURE(Start("DET.ACQ1.HOST localhost\nDET.ACQ1.SEQIDX 1\n"
                                "DET.ACQ2.HOST localhost\nDET.ACQ2.SEQIDX 1\n"));
  ASSERT_EQ(srv.NumAcq(), 2);
  std::ofstream(dir.Path() / "acq.det") << c.det << "\nDET.READ1.NAME one\nDET.READ.DEFAULT 1\n";
  ASSERT_EQ(RunLine(srv, "setup DET.DETCFG acq.det").reply, "OK") << c.what;
  const AcqCase::Module* want[] = {&c.acq1, &c.acq2};
  for (int k = 0; k < 2; ++k) {
    const zyndcsACQ* acq = srv.Acq(k);
    ASSERT_NE(acq, nullptr);
    EXPECT_EQ(acq->frameSize, want[k]->frameSize) << c.what << ", module " << k + 1;
    EXPECT_EQ(acq->nDet, want[k]->nDet) << c.what << ", module " << k + 1;
    EXPECT_EQ(acq->firstChip, want[k]->firstChip) << c.what << ", module " << k + 1;
    EXPECT_EQ(acq->winStartX, want[k]->winStartX) << c.what << ", module " << k + 1;
    EXPECT_EQ(acq->winNx, want[k]->winNx) << c.what << ", module " << k + 1;
    EXPECT_EQ(acq->winNy, want[k]->winNy) << c.what << ", module " << k + 1;
    // Set on each module when there are two; a lone module has 0, as the window test further down
    // expects.
    EXPECT_EQ(acq->multiAcq, 1);
    // Compares addresses: the proxy refers to the server's own record rather than to a copy. That
    // record must therefore stay where it is for as long as the proxies use it.
    EXPECT_EQ(acq->detCfg, &srv.DetCfgRec());
  }
}

constexpr long long k16MB = 0x1000000;

// A module without chips takes the buffer size of the module before it, 8 * 4 * 4 = 128 bytes in
// one case, and falls back to 16 MB if there is none before it. In the split case four chips are
// shared two and two, so module 2 starts at chip index 2. Module 1 reports a single detector
// because of its 2x1 split, with the frame size still that of one chip.
INSTANTIATE_TEST_SUITE_P(
    Table, DetCfgAcq,
    testing::Values(
        AcqCase{"three automatic chips, the last one wider",
                "DET.CHIPS 3\nDET.CHIP.NX 64\nDET.CHIP.NY 32\nDET.CHIP3.NX 128\n",
                {64 * 32 * 4, 1, 0, 1, 64, 32},
                {128 * 32 * 4, 2, 1, 1, 0, 32}},
        AcqCase{"no chips: the 16 MB default, no geometry", "DET.CHIPS 0\n",
                {k16MB, 1, -1, 1, -1, -1},
                {k16MB, 1, -1, 1, -1, -1}},
        AcqCase{"module 1 without chips", "DET.CHIPS 2\nDET.CHIP.NX 8\nDET.CHIP.NY 8\nDET.CHIP.ACQIDX 2\n",
                {k16MB, 1, -1, 1, -1, -1},
                {8 * 8 * 4, 2, 0, 1, 8, 8}},
        AcqCase{"module 2 without chips takes module 1's buffer",
                "DET.CHIPS 1\nDET.CHIP.NX 8\nDET.CHIP.NY 4\nDET.CHIP.ACQIDX 1\n",
                {8 * 4 * 4, 1, 0, 1, 8, 4},
                {8 * 4 * 4, 1, -1, 1, -1, -1}},
        AcqCase{"a chip too large for 32 bits", "DET.CHIPS 1\nDET.CHIP.NX 65536\nDET.CHIP.NY 65536\n",
                {17179869184LL, 1, 0, 1, 65536, 65536},
                {17179869184LL, 1, 0, 1, 65536, 65536}},
        AcqCase{"split frame and a window of its own",
                "DET.CHIPS 4\nDET.CHIP.NX 16\nDET.CHIP.NY 16\nDET.ACQ1.SPLITX 2\nDET.ACQ1.SPLITY 1\n"
                "DET.ACQ2.WIN.STRX 5\nDET.ACQ2.WIN.NX 10\n",
                {16 * 16 * 4, 1, 0, 1, 16, 16},
                {16 * 16 * 4, 2, 2, 5, 10, 16}}),
    [](const testing::TestParamInfo<AcqCase>& info) { return zynbParamName(info.param.what); });

TEST_F(DetCfgServer, FrameTypesAndTheFedSequencerTakeTheDetectorWindow) {
  ASSERT_NO_FATAL_FAILURE(Start("DET.ACQ1.HOST localhost\nDET.ACQ1.SEQIDX 1\n"));
  Write("win.det",
        "DET.CHIPS 1\nDET.CHIP.NX 40\nDET.CHIP.NY 20\nDET.WIN.STRX 3\nDET.WIN.STRY 2\nDET.WIN.NX 10\n"
        "DET.WIN.NY 5\nDET.READ1.NAME one\nDET.READ.DEFAULT 1\n");
  ASSERT_EQ(RunLine(srv, "setup DET.DETCFG win.det").reply, "OK");
  const zyndcsACQ* acq = srv.Acq(0);
  ASSERT_NE(acq, nullptr);
  // Each frame type of the module starts out with the detector window, 10x5 at (3,2), not with the
  // full chip.
  for (const zyndcs_framedef_t& def : acq->frameDef) {
    EXPECT_EQ(def.startX, 3);
    EXPECT_EQ(def.startY, 2);
    EXPECT_EQ(def.nx, 10);
    EXPECT_EQ(def.ny, 5);
  }
  EXPECT_EQ(acq->multiAcq, 0) << "a single module";
  // The sequencer that feeds the module is given the full chip instead: start 1 and 40x20, with
  // the reference size equal to it. The smaller detector window does not reach it.
  const zyndcs_win_t& w = srv.SeqFn(0)->Win();
  EXPECT_EQ(w.strx, 1);
  EXPECT_EQ(w.nx, 40);
  EXPECT_EQ(w.ny, 20);
  EXPECT_EQ(w.refNx, 40);
  EXPECT_EQ(w.refNy, 20);
}

// An image operation set for the old chips (an application's) is switched
// off with them, as the new chips may have another shape.
TEST_F(DetCfgServer, ImageOperationsOfTheOldChipsAreSwitchedOff) {
  ASSERT_NO_FATAL_FAILURE(Start("DET.ACQ1.HOST localhost\nDET.ACQ1.SEQIDX 1\n"));
  Write("one.det", "DET.CHIPS 1\nDET.CHIP.NX 40\nDET.CHIP.NY 20\nDET.READ1.NAME one\nDET.READ.DEFAULT 1\n");
  // Fetched before the load and used again after it, so the test also relies on a detector
  // configuration updating the proxies in place. If the load replaced them, this pointer would
  // dangle.
  zyndcsACQ* acq = srv.Acq(0);
  ASSERT_NE(acq, nullptr);
  // Operation and enable flag are separate settings, so both are given non-default values here and
  // both must be back at none and 0 after the load.
  acq->imgOp.Operation(zynbIMGOP::kTranspose);
  acq->imgOp.Enable(1);
  ASSERT_EQ(RunLine(srv, "setup DET.DETCFG one.det").reply, "OK");
  EXPECT_EQ(acq->imgOp.Enabled(), 0);
  EXPECT_EQ(acq->imgOp.Operation(), zynbIMGOP::kNone);
}

}  // namespace
