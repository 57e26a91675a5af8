// The detector configuration file loader: the chip template and where
// undefined chips go, read-mode registration and filling, value
// preparation, the module settings with their limits, the board records of
// the hardware reference, and a table of bad files with their exact texts.
//
// The server runs on a controller of the test's making with two
// sequencers, one clock/bias board and one module of every other kind the
// file names (two converters), and no acquisition module.
#include <fstream>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcs_detcfg_t.h"
#include "zyndcsSrvActTestKit.h"

namespace zyndcs_test {
namespace {

// Loads detector configuration texts through the server and checks the resulting record or the
// exact error text. Each text goes into a new numbered file, whose path stays in path_ because the
// error texts contain it. Loads works on the record cfg_, which keeps its contents from one load
// to the next, while Failure takes a fresh record so that earlier loads cannot affect it. SetUp
// decides how many modules of each kind exist, and with that which indices the loader accepts.
class DetCfgLoad : public srvact::ActFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Valid());
    srvact::Ifc* ifc = Device();
    // Two sequencers make DET.SEQ3 the first invalid index; in the same way the single CLDC board
    // makes it DET.CLDC2 and the two converters DET.ADC3. Adding a module here would turn rows of
    // the bad-file table into valid ones.
    AddSeq(ifc);
    AddSeq(ifc);
    AddCldc(ifc);
    for (int k = 0; k < 2; ++k) ctrl.adc.Add(Plain(ifc));
    ctrl.zyn2.Add(Plain(ifc));
    ctrl.dadi.Add(Plain(ifc));
    ctrl.ao.Add(Plain(ifc));
  }
  // Gives a module of the base class, enough for tests that need the module to be present and do
  // not drive it. Ownership passes to the controller list it is added to.
  static std::unique_ptr<zynbMOD> Plain(zynbIFC* ifc) { return std::make_unique<zynbMOD>(ifc, zynb_route_t(2)); }

  std::string Write(const std::string& text) {
    // The counter is raised after use, giving det0.cfg, det1.cfg and so on, so a later text never
    // overwrites an earlier file of the same test.
    const std::string path = (dir_.Path() / ("det" + std::to_string(files_++) + ".cfg")).string();
    std::ofstream(path) << text;
    return path;
  }
  // Loads `text` into cfg_ (kept from earlier loads).
  ::testing::AssertionResult Loads(const std::string& text) {
    path_ = Write(text);
    // LoadDetCfg returns 0 on success; otherwise the server's message goes into the assertion
    // text, so a failing ASSERT_TRUE shows the reason.
    if (srv.LoadDetCfg(cfg_.get(), path_.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << srv.ErrMsg();
  }
  // The text a load of `text` into a fresh record fails with ("" when it loads).
  std::string Failure(const std::string& text) {
    // path_ is set here too, so a caller can build the expected message, but only after Failure
    // has returned.
    path_ = Write(text);
    zyndcs_detcfg_t cfg;
    return srv.LoadDetCfg(&cfg, path_.c_str()) == 0 ? std::string() : std::string(srv.ErrMsg());
  }

  zyndcs_test::TempDir dir_;
  int files_ = 0;
  std::string path_;
  std::unique_ptr<zyndcs_detcfg_t> cfg_ = std::make_unique<zyndcs_detcfg_t>();
};

// Many of the checks read the last element of an array, such as chip[31], seq[63] or adc[23], so
// defaults that were filled in for the first entries alone would be noticed.
TEST(DetCfgRecord, DefaultsAndCopy) {
  auto cfg = std::make_unique<zyndcs_detcfg_t>();
  EXPECT_EQ(cfg->numChip, 1);
  EXPECT_EQ(cfg->name, "DET-NAME");
  EXPECT_EQ(cfg->chip[31].date, "YYYY-MM-DD");
  EXPECT_DOUBLE_EQ(cfg->chip[5].gain, 1.0);
  EXPECT_DOUBLE_EQ(cfg->chip[5].pxSpace, 1e-6);
  EXPECT_EQ(cfg->seq[63].timeFac, 1);
  EXPECT_EQ(cfg->adc[23].enable, -1);
  EXPECT_EQ(cfg->adc[0].convert[0], 1);
  EXPECT_EQ(cfg->dadi[3].chan[11], 1);
  EXPECT_EQ(cfg->dadi[0].numRg, 100);
  const zyndcs_detao_t& ao = cfg->ao[3];
  // Region 0 starts out with end values of 8191 and 65535, while the numbered regions after it
  // start with an end of 0.
  EXPECT_EQ(ao.region[0].endY, 8191);
  EXPECT_EQ(ao.region[0].endX, 65535);
  EXPECT_EQ(ao.region[1].endY, 0);
  EXPECT_EQ(ao.region[6].tc, 9);
  EXPECT_DOUBLE_EQ(ao.quad[3].hvSty[2], 0.0003);
  EXPECT_DOUBLE_EQ(ao.quad[0].hvPrc[1], 5.0);
  EXPECT_EQ(ao.hvDcNum[3], 6);
  EXPECT_EQ(ao.afe[7].clamp, 512);
  EXPECT_EQ(cfg->readMode[31].id, -1);
  EXPECT_EQ(cfg->defReadMode, 0);

  // A copy carries everything, also the embedded AO values, and is independent.
  cfg->ao[2].region[3].strX = 17;
  cfg->readMode[0].seqFile[63] = "last.seq";
  const zyndcs_detcfg_t copy(*cfg);
  // The original is changed after the copy was made. If the two shared storage, the copy would now
  // read 0 instead of 17.
  cfg->ao[2].region[3].strX = 0;
  EXPECT_EQ(copy.ao[2].region[3].strX, 17);
  EXPECT_EQ(copy.readMode[0].seqFile[63], "last.seq");

  // A large chip's frame size does not overflow.
  zyndcs_chip_t big;
  // The 1,600,000,000 pixels still fit a 32-bit int, but at four bytes each they make
  // 6,400,000,000 bytes, beyond the limit of 2,147,483,647. The product therefore has to be formed
  // in a 64-bit type.
  big.nx = 40000;
  big.ny = 40000;
  EXPECT_EQ(big.FrameBytes(), 6400000000LL);
}

// Changes values on both sides of the line the reset draws: read modes, default mode, dsup and the
// windows go back to their defaults, while sequencer and chip entries must survive.
TEST(DetCfgRecord, ResetFileSettingsKeepsModulesAndChips) {
  zyndcs_detcfg_t cfg;
  cfg.numReadMode = 2;
  cfg.readMode[1].id = 4;
  cfg.defReadMode = 4;
  cfg.chipsIndexed = 1;
  cfg.dsup = "det.sup";
  cfg.win = {3, 4, 5, 6};
  cfg.acqWin[7].nxGiven = 1;
  cfg.seq[0].clkFile = "keep.clk";
  cfg.chip[2].gain = 3.0;
  cfg.ResetFileSettings();
  EXPECT_EQ(cfg.numReadMode, 0);
  // An id of -1 marks a free read-mode slot, the same value a new record has. Resetting the count
  // alone would leave the old id 4 behind.
  EXPECT_EQ(cfg.readMode[1].id, -1);
  EXPECT_EQ(cfg.defReadMode, 0);
  EXPECT_EQ(cfg.chipsIndexed, 0);
  EXPECT_EQ(cfg.dsup, "");
  // Start 1 with size 0 is the default window and stands for the full frame.
  EXPECT_EQ(cfg.win.strx, 1);
  EXPECT_EQ(cfg.win.nx, 0);
  EXPECT_EQ(cfg.acqWin[7].nxGiven, 0);
  EXPECT_EQ(cfg.seq[0].clkFile, "keep.clk");
  EXPECT_DOUBLE_EQ(cfg.chip[2].gain, 3.0);
}

TEST_F(DetCfgLoad, IndexFreeChipKeywordsAreTheTemplateOfEveryChip) {
  // DET.CHIPS sets the count to 4, yet the template is expected in the whole array of 32 entries.
  // The index-free keyword also counts as a definition of chip 1.
  ASSERT_TRUE(Loads("DET.CHIP.NX 1024\nDET.CHIPS 4\n"));
  EXPECT_EQ(cfg_->numChip, 4);
  EXPECT_EQ(cfg_->chipsIndexed, 0);
  const zyndcs_chip_t& first = cfg_->chip[0];
  EXPECT_EQ(first.nx, 1024);
  EXPECT_EQ(first.index, 0) << "a defined chip keeps INDEX 0 unless the file sets it";
  // Starts at 1 because chip 1 is defined by the file. With the template's X at its default, k = 1
  // is the second chip and gets x = 2, and k = 31 gets x = 32.
  for (int k = 1; k < zyndcs_detcfg_t::kMaxChip; ++k) {
    SCOPED_TRACE(k);
    const zyndcs_chip_t& chip = cfg_->chip[static_cast<size_t>(k)];
    EXPECT_EQ(chip.nx, 1024);
    EXPECT_EQ(chip.x, k + 1) << "undefined chips are placed one column further each";
    EXPECT_EQ(chip.index, k + 1);
    EXPECT_EQ(chip.acqIdx, 0);
  }
}

TEST_F(DetCfgLoad, IndexedChipKeywordsOverrideTheTemplate) {
  // The gain of chip 3 stands before the template gain and still wins, so the order of the lines
  // must not matter: the template has to be applied before the indexed keywords.
  ASSERT_TRUE(Loads("DET.CHIP3.GAIN 1.5\n"
                    "DET.CHIP.GAIN 2.0\n"
                    "DET.CHIP.X 5\n"
                    "DET.CHIP.NAME \"CCD A\"\n"
                    "DET.CHIP3.NAME right\n"
                    "DET.CHIP3.OUT2.GAIN 0.7\n"
                    "DET.CHIP1.OUT.GAIN 9\n"
                    "DET.CHIP.ADJUST Center\n"));
  EXPECT_EQ(cfg_->chipsIndexed, 1);
  const zyndcs_chip_t& chip3 = cfg_->chip[2];
  EXPECT_DOUBLE_EQ(chip3.gain, 1.5);
  EXPECT_EQ(chip3.name, "right");
  // Output numbers count from 1, so OUT2 lands in outGain[1].
  EXPECT_DOUBLE_EQ(chip3.outGain[1], 0.7);
  EXPECT_EQ(chip3.x, 5) << "a chip with keywords of its own takes the template's X";
  EXPECT_EQ(chip3.index, 0);
  EXPECT_EQ(chip3.adjust, 1);
  // Chip 1 appears with an index only in a line that is ignored, and the others not at all, so
  // these four show the plain template.
  for (size_t k : {0u, 1u, 3u, 31u}) {
    SCOPED_TRACE(k);
    EXPECT_DOUBLE_EQ(cfg_->chip[k].gain, 2.0);
    EXPECT_EQ(cfg_->chip[k].name, "CCD A");
    EXPECT_DOUBLE_EQ(cfg_->chip[k].outGain[1], 0.0);
  }
  // Undefined chips are counted on from the template's X of 5: the second chip gets 5 + 1 = 6 and
  // the last one 5 + 31 = 36.
  EXPECT_EQ(cfg_->chip[1].x, 6);
  EXPECT_EQ(cfg_->chip[31].x, 36);
  for (double gain : cfg_->chip[0].outGain) EXPECT_DOUBLE_EQ(gain, 0.0) << "an output gain without output is ignored";
}

TEST_F(DetCfgLoad, WithoutChipOneUndefinedChipsKeepTheirEntries) {
  // These values are put in before the load to tell kept fields from rewritten ones. The file
  // defines chip 2 alone, so there is no template to copy.
  cfg_->chip[0].gain = 7.0;
  cfg_->chip[2].name = "kept";
  cfg_->chip[2].y = 9;
  cfg_->chip[2].acqIdx = 2;
  ASSERT_TRUE(Loads("DET.CHIP2.NX 100\nDET.CHIP2.INDEX 42\n"));
  EXPECT_EQ(cfg_->chip[1].nx, 100);
  EXPECT_EQ(cfg_->chip[1].index, 42);
  EXPECT_EQ(cfg_->chip[1].name, "CHIP-NAME") << "a defined chip starts from the defaults";
  EXPECT_DOUBLE_EQ(cfg_->chip[0].gain, 7.0);
  EXPECT_EQ(cfg_->chip[0].index, 1);
  const zyndcs_chip_t& chip3 = cfg_->chip[2];
  EXPECT_EQ(chip3.name, "kept");
  EXPECT_EQ(chip3.x, 3);
  // Name and gain of an undefined chip stay, but its placement is set anew: y goes from 9 back to
  // 1, x and index become 3, and acqIdx returns to 0.
  EXPECT_EQ(chip3.y, 1);
  EXPECT_EQ(chip3.index, 3);
  EXPECT_EQ(chip3.acqIdx, 0);
}

TEST_F(DetCfgLoad, ReadModesAreRegisteredInFileOrderAndFilled) {
  // Putting both sequencers in group A makes one SEQ keyword fill the program of both.
  srv.SysCfg().seq[0].group = "A";
  srv.SysCfg().seq[1].group = "A";
  // Read mode 2 already has slot 0, so the file adds only 5 and 7 behind it. DET.READ2 must find
  // the old slot by its id, although READ5 comes first in the file.
  cfg_->readMode[0].id = 2;
  cfg_->readMode[0].acqText[0] = "old text";
  cfg_->numReadMode = 1;
  ASSERT_TRUE(Loads("DET.READ.DEFAULT 5\n"
                    "DET.READ5.NAME \"fast readout\"\n"
                    "DET.READ5.DESC \"Fast, noisy\"\n"
                    "DET.READ5.SEQ1 fast.seq\n"
                    "DET.READ2.NAME slow\n"
                    "DET.READ2.SEQ2 slow.seq\n"
                    "DET.READ2.DSUP slow.sup\n"
                    "DET.READ7.UNKNOWN x\n"));
  ASSERT_EQ(cfg_->numReadMode, 3);
  const zyndcs_readmode_t& mode2 = cfg_->readMode[0];
  const zyndcs_readmode_t& fast = cfg_->readMode[1];
  EXPECT_EQ(mode2.id, 2);
  EXPECT_EQ(fast.id, 5);
  EXPECT_EQ(cfg_->readMode[2].id, 7) << "any keyword registers its read mode";
  EXPECT_EQ(cfg_->readMode[2].name, "");
  // Blanks in a read-mode name become underscores, while the description keeps its blanks.
  EXPECT_EQ(fast.name, "fast_readout");
  EXPECT_EQ(fast.desc, "Fast, noisy");
  // Sequencers of one group get the same program.
  EXPECT_EQ(fast.seqFile[0], "fast.seq");
  EXPECT_EQ(fast.seqFile[1], "fast.seq");
  // The file names this program for sequencer 2; it reaches sequencer 1 through the shared group.
  EXPECT_EQ(mode2.seqFile[0], "slow.seq");
  EXPECT_EQ(mode2.dsup, "slow.sup");
  EXPECT_EQ(mode2.acqText[0], "") << "files of a read mode come from the file alone";
  EXPECT_EQ(cfg_->defReadMode, 5) << "resolved once every read mode is known";
}

TEST_F(DetCfgLoad, DefaultReadModeFallsBackToTheFirst) {
  // No mode has id 9, so the default falls back to the mode registered first. That is 3, the first
  // in the file, and not 1, the lowest id.
  ASSERT_TRUE(Loads("DET.READ3.NAME a\nDET.READ1.NAME b\nDET.READ.DEFAULT 9\n"));
  EXPECT_EQ(cfg_->defReadMode, 3);
  // A record without read modes has nothing to fall back to and keeps 0. It is loaded by hand
  // because the test has to look at the record afterwards, which Failure does not allow.
  zyndcs_detcfg_t none;
  path_ = Write("DET.READ.DEFAULT 9\n");
  ASSERT_EQ(srv.LoadDetCfg(&none, path_.c_str()), 0) << srv.ErrMsg();
  EXPECT_EQ(none.defReadMode, 0);
  EXPECT_EQ(none.fileName, path_);
}

TEST_F(DetCfgLoad, ThirtyTwoReadModesFitAndARepeatedIdIsNoNewMode) {
  std::string text;
  for (int id = 1; id <= 32; ++id) text += "DET.READ" + std::to_string(id) + ".NAME m" + std::to_string(id) + "\n";
  // The array is full at this point, so this line passes only if the id is looked up before the
  // limit is checked.
  text += "DET.READ32.DESC again\n";
  ASSERT_TRUE(Loads(text));
  EXPECT_EQ(cfg_->numReadMode, 32);
  // This message is expected without the file path and line number that most loader errors carry.
  EXPECT_EQ(Failure(text + "DET.READ33.NAME m33\n"), "too many read-modes (max. 32)");
}

TEST_F(DetCfgLoad, ValuesArePreparedBeforeUse) {
  // The first variable is replaced inside a longer value. RTAPENV is removed from the environment
  // and still gives NORQL, whereas the bad-file table expects an error for another variable that
  // is not defined.
  ScopedEnv dir("ZYN_DETCFG_DIR", std::string("/opt/det"));
  ScopedEnv rtap("RTAPENV", std::nullopt);
  ASSERT_TRUE(Loads("DET.NAME \"$Revision: 1.5 $\"\n"
                    "DET.DSUP $ZYN_DETCFG_DIR/det.sup\n"
                    "DET.ID $RTAPENV\n"));
  // The dollar signs and the colon of a revision keyword are dropped, and $Revision is not taken
  // for an environment variable.
  EXPECT_EQ(cfg_->name, "Revision 1.5");
  EXPECT_EQ(cfg_->dsup, "/opt/det/det.sup");
  EXPECT_EQ(cfg_->id, "NORQL");
}

TEST_F(DetCfgLoad, DetectorKeywordsAndTheirLimits) {
  // Texts that are too long are cut without an error: 40 letters become 31, and the 16 characters
  // of the date become 15. A chip count of 0 is accepted.
  ASSERT_TRUE(Loads("DET.NAME " + std::string(40, 'n') + "\n"
                    "DET.CHIPS 0\nDET.OUTPUTS 16\n"
                    "DET.WIN.STRX 5\nDET.WIN.STRY 6\nDET.WIN.NX 10\nDET.WIN.NY 0\n"
                    "DET.CHIP.DATE 2026-12-12T10:00\n"));
  EXPECT_EQ(cfg_->name, std::string(31, 'n'));
  EXPECT_EQ(cfg_->chip[0].date, "2026-12-12T10:0");
  EXPECT_EQ(cfg_->numChip, 0);
  EXPECT_EQ(cfg_->outputs, 16);
  // A window without both sizes is the full frame.
  EXPECT_EQ(cfg_->win.strx, 1);
  EXPECT_EQ(cfg_->win.stry, 1);
  EXPECT_EQ(cfg_->win.nx, 0);
  // The same record is loaded again, now with both sizes, and the window is taken over as written.
  ASSERT_TRUE(Loads("DET.WIN.STRX 5\nDET.WIN.STRY 6\nDET.WIN.NX 10\nDET.WIN.NY 20\n"));
  EXPECT_EQ(cfg_->win.strx, 5);
  EXPECT_EQ(cfg_->win.ny, 20);
}

TEST_F(DetCfgLoad, ModuleSettingsWithTheirTransformations) {
  // Gathers accepted values, several of them at a limit, such as 65535 for TIMEFAC, 15 for PKTCNT
  // and 1024 for DELAY; one step further is an error in the bad-file table. Numbers in the
  // keywords count from 1 and a missing number means the first entry, so SEQ.TIMEADD goes to
  // seq[0].
  ASSERT_TRUE(Loads("DET.SEQ2.TIMEFAC 65535\nDET.SEQ.TIMEADD -65535\nDET.SEQ2.CONT T\nDET.SEQ1.CLKFILE a.clk\n"
                    "DET.CLDC.FILE v.cfg\nDET.CLDC1.ILCK T\nDET.CLDC1.DIODE 1.23456\nDET.CLDC1.PREAMP -0.0004\n"
                    "DET.ADC2.PKTCNT 15\nDET.ADC2.ENABLE 4\nDET.ADC1.FILTER T\nDET.ADC1.CONVERT2 T\n"
                    "DET.ADC1.CONVERT3 T\nDET.ADC1.OFFSET 0.0016\nDET.ADC1.DELAY 1024\n"
                    "DET.ZYNII1.INITFILE8 z8\nDET.ZYNII1.INITFILE z1\n"
                    "DET.LISA1.CHAN12 F\nDET.LISA1.NUMRG 50\nDET.LISA1.GAINMAP g.fits\n"
                    "DET.AO1.SHPWIDTH 100\nDET.AO1.AFEDELAY 20\nDET.AO1.QUAD2.HVDCNUM 64\n"
                    "DET.AO1.QUAD4.HVSTY3 0.5\nDET.AO1.QUAD1.EQSLOPE 2.5\nDET.AO1.RCPENDY6 100\n"
                    "DET.AO1.RCPPOL 2\nDET.AO1.MASKPOL3 3\nDET.AO1.PATENDX 640\nDET.AO1.SPHLVL4 1.234\n"
                    "DET.AO1.REDELAY8 0.26\nDET.AO1.AFEGAIN2 0.556\nDET.AO1.AFECLAMP8 100\n"
                    "DET.AO1.MASTER 1\nDET.AO1.AFECLMPL F\nDET.AO1.DELAY42 7\nDET.AO1.NX 128\n"));
  EXPECT_EQ(cfg_->seq[1].timeFac, 65535);
  EXPECT_EQ(cfg_->seq[0].timeAdd, -65535);
  EXPECT_EQ(cfg_->seq[1].cont, 1);
  EXPECT_EQ(cfg_->seq[0].clkFile, "a.clk");
  EXPECT_EQ(cfg_->cldc[0].file, "v.cfg");
  EXPECT_EQ(cfg_->cldc[0].ilck, 1);
  // CLDC values are rounded to three decimals: 1.23456 becomes 1.235 and the preamp value -0.0004
  // becomes 0.
  EXPECT_DOUBLE_EQ(cfg_->cldc[0].diode, 1.235);
  EXPECT_DOUBLE_EQ(cfg_->cldc[0].preamp, 0.0);
  const zyndcs_detadc_t& adc1 = cfg_->adc[0];
  EXPECT_EQ(cfg_->adc[1].pktCnt, 15);
  EXPECT_EQ(cfg_->adc[1].enable, 4);
  EXPECT_EQ(adc1.filter, 1);
  EXPECT_EQ(adc1.convert[1], 1);
  // Rounded to three decimals as well, so 0.0016 gives 0.002; cutting off the digits would give
  // 0.001.
  EXPECT_DOUBLE_EQ(adc1.offset, 0.002);
  EXPECT_EQ(adc1.delay, 1024);
  EXPECT_EQ(cfg_->zynii[0].initFile[7], "z8");
  EXPECT_EQ(cfg_->zynii[0].initFile[0], "z1");
  EXPECT_EQ(cfg_->dadi[0].chan[11], 0);
  EXPECT_EQ(cfg_->dadi[0].numRg, 50);
  EXPECT_EQ(cfg_->dadi[0].gainMap, "g.fits");
  const zyndcs_detao_t& ao = cfg_->ao[0];
  // A width above the limit is brought down to 63 and not refused, so 100 loads without an error.
  EXPECT_EQ(ao.shpWidth, 63);
  EXPECT_EQ(ao.afeDelay, 4);
  // The file counts bias numbers from 1 to 64 and the record from 0, so 64 is stored as 63.
  EXPECT_EQ(ao.hvDcNum[1], 63);
  EXPECT_DOUBLE_EQ(ao.quad[3].hvSty[2], 0.5);
  EXPECT_DOUBLE_EQ(ao.quad[0].eqSlope, 2.5);
  // Regions are an exception to counting from 0: slot 0 belongs to the keyword without a number,
  // so RCPENDY6 goes to region[6] and RCPPOL to region[0].
  EXPECT_EQ(ao.region[6].endY, 100);
  EXPECT_EQ(ao.region[0].pol, 0) << "only bit 0 of a polarity is kept";
  // Of the value 3 only the lowest bit is kept, which gives 1.
  EXPECT_EQ(ao.mask[2].pol, 1);
  EXPECT_EQ(ao.pat.endX, 640);
  // AO values are rounded to a precision of their own: levels and gains to two decimals, delays to
  // one, so 0.26 becomes 0.3.
  EXPECT_DOUBLE_EQ(ao.sphLvl[3], 1.23);
  EXPECT_DOUBLE_EQ(ao.reDelay[7], 0.3);
  EXPECT_DOUBLE_EQ(ao.afe[1].gain, 0.56);
  EXPECT_EQ(ao.afe[7].clamp, 100);
  EXPECT_EQ(ao.master, 1);
  EXPECT_EQ(ao.afeClampL, 0);
  EXPECT_EQ(ao.delay[41], 7);
  EXPECT_EQ(ao.nx, 128);
}

TEST_F(DetCfgLoad, AoRevisionReadsDecimalOrHexadecimal) {
  // A text of decimal digits is read as decimal, so 12 is not 0x12 = 18. The prefix may be written
  // 0x or 0X, and ff is taken as hexadecimal without one.
  const std::vector<std::pair<std::string, int>> cases{{"12", 12}, {"0x1F", 31}, {"0X10", 16}, {"ff", 255}};
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(Loads("DET.AO1.REV " + text + "\n"));
    EXPECT_EQ(cfg_->ao[0].rev, want);
  }
  EXPECT_EQ(Failure("DET.AO1.REV 0xzz\n"), "invalid parameter value");
}

TEST_F(DetCfgLoad, BoardRecordsOfTheReferenceSystem) {
  // Device and board numbers count from 1, so DEV2.BOARD3 is dev[1].board[2], and leaving both out
  // means the first board of the first device. The unknown item OTHER does not make the load fail.
  ASSERT_TRUE(Loads("DET.DEV2.BOARD3.TYPE CLDC\nDET.DEV2.BOARD3.REV 1.2\nDET.DEV2.BOARD3.SERNO 0815\n"
                    "DET.DEV2.BOARD3.OTHER x\nDET.DEV.BOARD.TYPE first\n"));
  // These records go into the server's system configuration and not into the detector record
  // passed to the loader.
  const zyndcs_refboard_t& board = srv.SysCfg().ref.dev[1].board[2];
  EXPECT_EQ(board.type.value, "CLDC");
  EXPECT_EQ(board.type.given, 1);
  EXPECT_EQ(board.rev.value, "1.2");
  // The serial number is kept as text; read as a number it would lose its leading zero.
  EXPECT_EQ(board.serno.value, "0815");
  // The given mark tells an item missing from the file from one that was written there.
  EXPECT_EQ(board.version.given, 0);
  EXPECT_EQ(srv.SysCfg().ref.dev[0].board[0].type.value, "first");
}

// The server has no controller and thus no modules, so even the first index is invalid. Each kind
// of module has its own wording, and a keyword without a number is refused just like one with
// number 1.
TEST(DetCfgLoadNoController, ModuleKeywordsNameTheirIndex) {
  zyndcs_test::TempDir dir;
  ASSERT_TRUE(dir.Valid());
  RecordingServer srv;
  const std::vector<std::pair<std::string, std::string>> cases{
      {"DET.ADC.DELAY 1", "invalid ADC module index"},
      {"DET.ZYNII1.INITFILE x", "invalid ZYNII index"},
      {"DET.LISA1.NUMRG 1", "invalid DADI camera index"},
      {"DET.AO.NX 1", "invalid AO camera index"},
      {"DET.SEQ1.CONT T", "invalid sequencer module index"},
      {"DET.CLDC1.ILCK T", "invalid CLDC module index"},
      {"DET.ACQ1.SPLITX 1", "invalid acquisition module index"},
      {"DET.READ1.SEQ1 x.seq", "invalid sequencer module index"},
      {"DET.READ1.ACQ1 text", "invalid acquisition module index"},
  };
  const std::string path = (dir.Path() / "det.cfg").string();
  for (const auto& [line, reason] : cases) {
    SCOPED_TRACE(line);
    std::ofstream(path) << "DET.NAME x\n" << line << "\n";
    // A new record for each case keeps the name and any other values from the previous round out
    // of the load.
    zyndcs_detcfg_t cfg;
    EXPECT_EQ(srv.LoadDetCfg(&cfg, path.c_str()), -1);
    EXPECT_EQ(std::string(srv.ErrMsg()), path + ": " + reason + " - line 2");
  }
}

// The acquisition keywords on a started server with two acquisition
// modules (no process is launched: the server stays offline).
TEST(DetCfgLoadAcq, AcquisitionKeywordsReachTheirModules) {
  ServerEnv env;
  zyndcs_test::TempDir dir;
  ASSERT_TRUE(dir.Valid());
  RecordingServer srv;
  const std::string sys = (dir.Path() / "acq.cfg").string();
  // The system configuration and the detector file are separate files. The two HOST lines here
  // create the modules that the detector keywords later refer to.
  std::ofstream(sys) << "DET.ACQ1.HOST localhost\nDET.ACQ2.HOST localhost\n";
  ASSERT_TRUE(StartServer(srv, {"-cfg", sys}));
  // Has to hold before the detector file is loaded, since ACQ2 and ACQIDX 2 are valid only with
  // two modules.
  ASSERT_EQ(srv.NumAcq(), 2);

  const std::string path = (dir.Path() / "det.cfg").string();
  std::ofstream(path) << "DET.CHIP.ACQIDX 1\nDET.CHIP2.ACQIDX 2\n"
                         "DET.ACQ2.SPLITX 32\nDET.ACQ.SPLITY 2\n"
                         "DET.ACQ1.WIN.NX 100\nDET.ACQ2.WIN.STRY -3\n"
                         "DET.READ1.ACQ2 \"zynppSim -x\"\nDET.READ1.ACQ zynppSim\n";
  auto cfg = std::make_unique<zyndcs_detcfg_t>();
  ASSERT_EQ(srv.LoadDetCfg(cfg.get(), path.c_str()), 0) << srv.ErrMsg();
  EXPECT_EQ(cfg->chip[0].acqIdx, 1);
  EXPECT_EQ(cfg->chip[1].acqIdx, 2);
  // ACQIDX without a chip number applies to chip 1 alone; unlike the other template values it is
  // not handed on, or this would be 1.
  EXPECT_EQ(cfg->chip[2].acqIdx, 0) << "chips the file does not mention are automatic";
  EXPECT_EQ(cfg->splitX[1], 32);
  EXPECT_EQ(cfg->splitY[0], 2);
  EXPECT_EQ(cfg->acqWin[0].win.nx, 100);
  EXPECT_EQ(cfg->acqWin[0].nxGiven, 1);
  // Each window value has its own mark, so NX can be given while STRX stays unset.
  EXPECT_EQ(cfg->acqWin[0].strxGiven, 0);
  EXPECT_EQ(cfg->acqWin[1].win.stry, -3) << "acquisition windows are taken as written";
  EXPECT_EQ(cfg->acqWin[1].stryGiven, 1);
  EXPECT_EQ(cfg->readMode[0].acqText[1], "zynppSim -x");
  EXPECT_EQ(cfg->readMode[0].acqText[0], "zynppSim");

  const std::vector<std::pair<std::string, std::string>> bad{
      {"DET.ACQ3.SPLITX 1", "invalid acquisition module index"},
      {"DET.ACQ1.SPLITX 33", "invalid value for DET.ACQ1.SPLITX"},
      {"DET.CHIP4.ACQIDX 3", "invalid value for DET.CHIP4.ACQIDX"},
      {"DET.READ1.ACQ3 x", "invalid acquisition module index"},
  };
  for (const auto& [line, reason] : bad) {
    SCOPED_TRACE(line);
    std::ofstream(path) << line << "\n";
    zyndcs_detcfg_t one;
    EXPECT_EQ(srv.LoadDetCfg(&one, path.c_str()), -1);
    EXPECT_EQ(std::string(srv.ErrMsg()), path + ": " + reason + " - line 1");
  }
}

// One bad text with its expected message. A line of 0 means that the message ends without the
// usual line number.
struct DetCfgLoadBadFile {
  const char* text;
  const char* reason;  // the text after "<file>: ", or the whole text when it begins with "="
  int line;
};

TEST_F(DetCfgLoad, BadFilesAndTheirTexts) {
  // Makes sure the variable used in the table is missing, whatever environment the test is started
  // in.
  ScopedEnv unset("ZYN_DETCFG_UNSET", std::nullopt);
  const std::vector<DetCfgLoadBadFile> cases{
      {"DET.NAME ok\n\n# chips\nDET.CHIP33.GAIN 1\n", "chip index out of range [1, 32]", 4},
      {"DET.CHIP1.LIVE yes\nDET.CHIP40.X 1\n", "value must be T or F", 1},
      {"DET.READ0.NAME zero\n", "invalid read-mode index", 1},
      {"DET.READ.NAME none\n", "invalid read-mode index", 1},
      {"DET.CHIPS 33\n", "invalid value for DET.CHIPS", 1},
      {"DET.CHIPS many\n", "parse error", 1},
      {"DET.OUTPUTS -1\n", "invalid value for DET.OUTPUTS", 1},
      {"DET.WIN.STRX 0\n", "invalid value for DET.WIN.STRX", 1},
      {"DET.WIN.NY -1\n", "invalid value for DET.WIN.NY", 1},
      {"DET.CHIP2.OUT65.GAIN 1\n", "output index out of range [1, 64]", 1},
      {"DET.CHIP.ADJUST middle\n", "invalid adjustment mode", 1},
      {"DET.CHIP.ADJUSTX 0\n", "invalid value for DET.CHIP.ADJUSTX", 1},
      {"DET.CHIP3.RON -1\n", "invalid value for DET.CHIP3.RON", 1},
      {"DET.CHIP.PXSPACE -1e-6\n", "invalid value for DET.CHIP.PXSPACE", 1},
      {"DET.CHIP.NX -256\n", "invalid value for DET.CHIP.NX", 1},
      {"DET.CHIP.OUTPUTS 65\n", "invalid value for DET.CHIP.OUTPUTS", 1},
      {"DET.CHIP.ACQIDX 1\n", "invalid value for DET.CHIP.ACQIDX", 1},
      {"DET.CHIP.GAIN high\n", "parse error", 1},
      {"DET.SEQ3.CLKFILE x\n", "invalid sequencer module index", 1},
      {"DET.SEQ1.TIMEFAC 0\n", "invalid value for DET.SEQ1.TIMEFAC", 1},
      {"DET.SEQ1.TIMEFAC 65536\n", "invalid value for DET.SEQ1.TIMEFAC", 1},
      {"DET.SEQ1.TIMEADD -65536\n", "invalid value for DET.SEQ1.TIMEADD", 1},
      {"DET.SEQ1.RUNCTRL 1\n", "value must be T or F", 1},
      {"DET.ACQ1.SPLITX 2\n", "invalid acquisition module index", 1},
      {"DET.CLDC2.FILE x\n", "invalid CLDC module index", 1},
      {"DET.ADC3.DELAY 1\n", "invalid ADC module index", 1},
      {"DET.ADC1.DELAY 1025\n", "invalid value for DET.ADC1.DELAY", 1},
      {"DET.ADC1.PKTCNT 16\n", "DET.ADC1.PKTCNT out of range [0, 15]", 1},
      {"DET.ADC1.PKTCNT -1\n", "DET.ADC1.PKTCNT out of range [0, 15]", 1},
      {"DET.ADC1.ENABLE 3\n", "DET.ADC1.ENABLE must be a multiple of 2", 1},
      {"DET.ADC1.ENABLE 5\n", "invalid value for DET.ADC1.ENABLE", 1},
      {"DET.ADC1.FILTER 2\n", "invalid value for DET.ADC1.FILTER", 1},
      {"DET.ADC1.SIMMODE -1\n", "invalid value for DET.ADC1.SIMMODE", 1},
      {"DET.ZYNII2.INITFILE x\n", "invalid ZYNII index", 1},
      {"DET.ZYNII1.INITFILE9 x\n", "INITFILE index out of range [1,8]", 1},
      {"DET.LISA2.GAINMAP x\n", "invalid DADI camera index", 1},
      {"DET.LISA1.CHAN13 T\n", "invalid DADI channel index", 1},
      {"DET.AO2.NX 1\n", "invalid AO camera index", 1},
      {"DET.AO1.DELAY43 1\n", "invalid AO delay index", 1},
      {"DET.AO1.QUAD5.HVDCNUM 1\n", "invalid quadrant index", 1},
      {"DET.AO1.QUAD1.HVDCNUM 0\n", "invalid HV bias number", 1},
      {"DET.AO1.QUAD1.HVDCNUM 65\n", "invalid HV bias number", 1},
      {"DET.AO1.QUAD5.HVCAL1 1\n", "invalid quadrant", 1},
      {"DET.AO1.QUAD1.HVCAL4 1\n", "invalid calibarion point index", 1},
      {"DET.AO1.QUAD1.HVPRC 1\n", "invalid calibarion point index", 1},
      {"DET.AO1.QUAD1.EQSLOPE 0\n", "parameter out of range", 1},
      {"DET.AO1.QUAD5.EQOFFSET 1\n", "invalid quadrant", 1},
      {"DET.AO1.RCPSTRX7 1\n", "invalid AO region index", 1},
      {"DET.AO1.PATSTRX7 1\n", "invalid AO region index", 1},
      {"DET.AO1.MASKPOL4 1\n", "invalid AO mask index", 1},
      {"DET.AO1.MASTER 2\n", "invalid value for DET.AO1.MASTER", 1},
      {"DET.AO1.SPHLVL5 1\n", "invalid AO camera SPHLVL index", 1},
      {"DET.AO1.IPHLVL5 1\n", "invalid AO camera IPHLVL index", 1},
      {"DET.AO1.REDELAY9 1\n", "invalid AO camera REDELAY index", 1},
      {"DET.AO1.FEDELAY9 1\n", "invalid AO camera FEDELAY index", 1},
      {"DET.AO1.AFEGAIN9 1\n", "invalid AO camera AFEGAIN index", 1},
      {"DET.AO1.AFECLAMP9 1\n", "invalid AO camera AFECLAMP index", 1},
      {"DET.AO1.AFEIN9 1\n", "invalid AO camera AFEIN index", 1},
      {"DET.AO1.INITFILE9 x\n", "INITFILE index out of range [1,8]", 1},
      {"DET.DEV1.BOARD25.TYPE x\n", "=board number out of range [1, 24]", 0},
      {"DET.DEV17.BOARD1.TYPE x\n", "=device number out of range [1, 16]", 0},
      {"DET.NAME $ZYN_DETCFG_UNSET\n",
       "parse error - line 1 - environment variable ZYN_DETCFG_UNSET is not defined", 0},
      {"DET.CHIP1.OUT2.GAIN.X 1\n", "parse error - line 1 - more than 3 name parts in <CHIP1.OUT2.GAIN.X>", 0},
      // Read-mode contents are read after every other keyword.
      {"DET.READ1.SEQ3 x.seq\nDET.CHIP.LIVE x\n", "value must be T or F", 2},
      {"DET.READ1.SEQ3 x.seq\n", "invalid sequencer module index", 1},
      {"DET.READ1.ACQ1 text\n", "invalid acquisition module index", 1},
  };
  for (const DetCfgLoadBadFile& c : cases) {
    SCOPED_TRACE(c.text);
    // Must run before the expected text is put together, because it sets path_ to the file just
    // written. A text that loads gives an empty string, which matches no row.
    const std::string text = Failure(c.text);
    std::string want;
    // The equals sign marks a message that carries no file path; it is skipped and the rest is the
    // whole text.
    if (c.reason[0] == '=') want = c.reason + 1;
    else if (c.line == 0) want = path_ + ": " + c.reason;
    else want = path_ + ": " + c.reason + " - line " + std::to_string(c.line);
    EXPECT_EQ(text, want);
  }
}

TEST_F(DetCfgLoad, MissingFileGivesTheLoadersText) {
  const std::string missing = (dir_.Path() / "none.det").string();
  EXPECT_EQ(srv.LoadDetCfg(cfg_.get(), missing.c_str()), -1);
  // Looks only for the path within the message, since the remaining words come from the file
  // loader.
  EXPECT_NE(std::string(srv.ErrMsg()).find(missing), std::string::npos) << srv.ErrMsg();
  EXPECT_EQ(cfg_->fileName, "") << "a file that does not load leaves the record alone";
}

}  // namespace
}  // namespace zyndcs_test
