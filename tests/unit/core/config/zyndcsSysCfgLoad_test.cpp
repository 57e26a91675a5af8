// The system configuration file loader: bad files and their exact texts,
// what each keyword group stores, counts and consecutive numbering, value
// preparation, preset keywords, failed loads into a copy, and the demo
// configuration shipped in config/.
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// Each test writes a configuration text into a temporary directory and loads it through server_
// into cfg_. Results show in three places: the fields of cfg_, the server's error text, and the
// server's preset list, which takes DET keywords the loader does not store itself. Error cases
// mostly bypass these members and go through ExpectFailures, which builds its own server and
// record.
class SysCfgLoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.Valid()); }

  // The stream is a temporary, so the file is flushed and closed at the end of that statement,
  // before a loader opens it. Writing the same name again replaces the earlier text.
  std::string Write(const std::string& text, const std::string& name = "sys.cfg") {
    const std::string path = (dir_.Path() / name).string();
    std::ofstream(path) << text;
    return path;
  }
  // Loads `text` into cfg_ (kept from earlier loads unless reset).
  int Load(const std::string& text) { return server_.LoadSysCfg(cfg_.get(), Write(text)); }
  ::testing::AssertionResult Loads(const std::string& text) {
    // Returning an AssertionResult instead of a bool lets a failed ASSERT_TRUE(Loads(...)) print
    // the loader's own error text.
    if (Load(text) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << server_.ErrMsg();
  }
  // The value of a preset keyword, or nullopt.
  std::optional<std::string> Preset(const std::string& keyword) {
    // The list itself is null when no preset keyword was stored, so it is checked before the
    // lookup. Both "no list" and "not in the list" come back as nullopt.
    if (server_.PresetList() == nullptr) return std::nullopt;
    const zynbPARAM* entry = server_.PresetList()->Get(keyword);
    return entry ? std::optional<std::string>(entry->Get()) : std::nullopt;
  }

  TempDir dir_;
  RecordingServer server_;
  // A second load in the same test writes over this record and leaves the fields it does not
  // mention. Tests that need the defaults back assign a new record first.
  std::unique_ptr<zyndcs_syscfg_t> cfg_ = std::make_unique<zyndcs_syscfg_t>();
};

// The text is an owned string because many cases are put together at run time. The error is a bare
// pointer, so it has to refer to something that outlives the check, such as a literal.
struct SysCfgLoadBadFile {
  std::string text;
  const char* error;
};

// Loads each text and compares the whole error message, including punctuation and line number.
// Server and record are made anew inside the loop, so neither a message nor a stored value of one
// case can make the next one pass.
void ExpectFailures(const std::vector<SysCfgLoadBadFile>& cases, const std::string& dir) {
  int n = 0;
  for (const SysCfgLoadBadFile& c : cases) {
    SCOPED_TRACE(c.text);
    RecordingServer server;
    auto cfg = std::make_unique<zyndcs_syscfg_t>();
    // The counter gives bad0.cfg, bad1.cfg and so on, and the files of one call stay side by side
    // in the directory.
    const std::string path = dir + "/bad" + std::to_string(n++) + ".cfg";
    std::ofstream(path) << c.text;
    EXPECT_EQ(server.LoadSysCfg(cfg.get(), path), -1);
    EXPECT_STREQ(server.ErrMsg(), c.error);
  }
}

// One device, as the module keywords below need.
const std::string kSysCfgOneDevice = "DET.DEV1.NAME /dev/x\n";

// Switches take exactly T or F: "t", "TRUE", "1" and "on" are all refused. Integers must be plain
// decimal numbers as a whole, so "1.5" and "0x10" are parse errors and are not cut to 1 or 0.
TEST_F(SysCfgLoad, SwitchesWithTheirTexts) {
  // Holds the variable undefined for the DET.DSUP case whatever the calling shell has set. It must
  // live until ExpectFailures returns.
  ScopedEnv unset("ZYN_TEST_UNSET_VAR", std::nullopt);
  ExpectFailures(
      {
          {"# comment\n\n# more\n\nDET.DEV1.NAME x\n\nDET.CON.POLL maybe\n",
           "DET.CON.POLL: value must be T or F - line 7"},
          {"DET.POLL t\n", "DET.POLL: value must be T or F - line 1"},
          {"DET.AUTONLIN yes\n", "DET.AUTONLIN: value must be T or F - line 1"},
          {"DET.CON.AUTOSTRT 1\n", "DET.CON.AUTOSTRT: value must be T or F - line 1"},
          {"DET.FRAM.EXTHDR TRUE\n", "DET.FRAM.EXTHDR: value must be T or F - line 1"},
          {"DET.LED on\n", "DET.LED: value must be T or F - line 1"},
          {"DET.FRAM.MULTFILE 0\n", "DET.FRAM.MULTFILE: value must be T or F - line 1"},
          {"DET.FRAM.LRGFILE x\n", "DET.FRAM.LRGFILE: value must be T or F - line 1"},
          {"DET.RTD.DB \"\"\n", "DET.RTD.DB: value must be T or F - line 1"},
          {"DET.OPMODE fast\n", "DET.OPMODE: invalid operation mode - line 1"},
          {"DET.CON.OPMODE sim\n", "DET.CON.OPMODE: invalid operation mode - line 1"},
          {"DET.POLLINT ten\n", "DET.POLLINT: parse error - line 1"},
          {"DET.CON.PROCMON 1.5\n", "DET.CON.PROCMON: parse error - line 1"},
          {"DET.NUMDEV two\n", "DET.NUMDEV: parse error - line 1"},
          {"DET.FRAM.NUMBLOCK 0x10\n", "DET.FRAM.NUMBLOCK: parse error - line 1"},
          {"DET.FRAM.FORMAT tiff\n", "DET.FRAM.FORMAT: unsupported file format - line 1"},
          {"DET.FRAM.NAMING random\n", "DET.FRAM.NAMING: unsupported naming scheme - line 1"},
          {"DET.DSUP $ZYN_TEST_UNSET_VAR/x.sup\n",
           "DET.DSUP: parse error - line 1 - environment variable ZYN_TEST_UNSET_VAR is not defined"},
          // The keyword is named as written, with its detector index.
          {"DET1.POLL X\n", "DET1.POLL: value must be T or F - line 1"},
      },
      dir_.Path().string());
}

// Most indexes here are one past the end of their table, such as DEV17 for 16 devices or CLDC25
// for 24 boards. An index too large for an integer (CLDC99999999999) is a parse error instead, and
// the board number message comes without keyword or line.
TEST_F(SysCfgLoad, IndexesWithTheirTexts) {
  ExpectFailures(
      {
          {"DET.DEV17.NAME x\n", "DET.DEV17.NAME: device index out of range - line 1"},
          {kSysCfgOneDevice + "DET.CLDC25.DEVIDX 1\n", "DET.CLDC25.DEVIDX: CLDC index out of range - line 2"},
          {kSysCfgOneDevice + "DET.SEQ65.DEVIDX 1\n", "DET.SEQ65.DEVIDX: sequencer index out of range - line 2"},
          {kSysCfgOneDevice + "DET.ADC25.DEVIDX 1\n", "DET.ADC25.DEVIDX: ADC module index out of range - line 2"},
          {kSysCfgOneDevice + "DET.SHUT25.DEVIDX 1\n", "DET.SHUT25.DEVIDX: shutter module index out of range - line 2"},
          {kSysCfgOneDevice + "DET.PREAMP25.DEVIDX 1\n",
           "DET.PREAMP25.DEVIDX: preamplifier module index out of range - line 2"},
          {kSysCfgOneDevice + "DET.ZYNII65.DEVIDX 1\n", "DET.ZYNII65.DEVIDX: ZYNII index out of range - line 2"},
          {kSysCfgOneDevice + "DET.AO5.DEVIDX 1\n", "DET.AO5.DEVIDX: AO camera index out of range - line 2"},
          {kSysCfgOneDevice + "DET.DADI5.DEVIDX 1\n", "DET.DADI5.DEVIDX: DADI camera index out of range - line 2"},
          {kSysCfgOneDevice + "DET.ZODU5.DEVIDX 1\n", "DET.ZODU5.DEVIDX: ZODU index out of range - line 2"},
          {kSysCfgOneDevice + "DET.TEC5.DEVIDX 1\n", "DET.TEC5.DEVIDX: TEC index out of range - line 2"},
          {kSysCfgOneDevice + "DET.GEOSNAP5.DEVIDX 1\n", "DET.GEOSNAP5.DEVIDX: GEOSNAP index out of range - line 2"},
          {kSysCfgOneDevice + "DET.SCA5.DEVIDX 1\n", "DET.SCA5.DEVIDX: sidecar ASIC module index out of range - line 2"},
          // Other keys of a module beyond its table are refused, not stored.
          {kSysCfgOneDevice + "DET.AO5.NAME x\n", "DET.AO5.NAME: AO camera index out of range - line 2"},
          {kSysCfgOneDevice + "DET.CLDC25.ROUTE 2\n", "DET.CLDC25.ROUTE: CLDC index out of range - line 2"},
          {"DET.REG17.NAME DET.X\n", "DET.REG17.NAME: register index out of range - line 1"},
          {"DET.ACQ9.HOST h\n", "DET.ACQ9.HOST: aquisition module index out of range - line 1"},
          {"DET.FRAM257.NAME x\n", "DET.FRAM257.NAME: frame index out of range [1,256] - line 1"},
          {"DET.ALIAS33.NAME x\n", "DET.ALIAS33.NAME: alias index out of range [1, 32] - line 1"},
          {"DET.ACQ1.DEV13 /dev/x\n", "DET.ACQ1.DEV13: device index out of range [1, 12] - line 1"},
          {"DET.DEV1.BOARD25.TYPE x\n", "board number out of range [1, 24]"},
          {"DET.CLDC99999999999.NAME x\n",
           "DET.CLDC99999999999.NAME: parse error - line 1 - index out of range in <CLDC99999999999.NAME>"},
          // Device indexes are checked against the devices of the whole file.
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 2\n", "DET.CLDC1.DEVIDX: invalid device index - line 2"},
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 0\n", "DET.CLDC1.DEVIDX: invalid device index - line 2"},
          {kSysCfgOneDevice + "DET.REG1.DEVIDX 2\n", "DET.REG1.DEVIDX: invalid device index - line 2"},
          {kSysCfgOneDevice + "DET.SEQ1.DEVIDX first\n", "DET.SEQ1.DEVIDX: parse error - line 2"},
          {"DET.CLDC1.DEVIDX 1\n", "DET.CLDC1.DEVIDX: invalid device index - line 1"},
          {kSysCfgOneDevice + "DET.DEV1.MASTER 2\n", "DET.DEV1.MASTER: invalid device index - line 2"},
          {kSysCfgOneDevice + "DET.DEV1.MASTER 0\n", "DET.DEV1.MASTER: invalid device index - line 2"},
      },
      dir_.Path().string());
}

// Numbers of a group must run from 1 without a hole. Two layouts are tried for the module groups:
// entries 1 and 3 without 2, and entry 3 alone.
TEST_F(SysCfgLoad, NumbersMustBeConsecutive) {
  // `first` sets entry 1 and `third` sets entry 3 of the same group; entry 2 is left out on
  // purpose. The last row shows that a HOST and a NAME line are enough to make acquisition modules
  // count.
  struct Gap {
    const char* first;
    const char* third;
    const char* text;
  };
  const Gap gaps[] = {
      {"DET.DEV1.NAME x", "DET.DEV3.HOST y", "device numbers are not consecutive"},
      {"DET.CLDC1.DEVIDX 1", "DET.CLDC3.DEVIDX 1", "CLDC module numbers are not consecutive"},
      {"DET.SEQ1.DEVIDX 1", "DET.SEQ3.DEVIDX 1", "sequencer module numbers are not consecutive"},
      {"DET.ADC1.DEVIDX 1", "DET.ADC3.DEVIDX 1", "ADC module numbers are not consecutive"},
      {"DET.SHUT1.DEVIDX 1", "DET.SHUT3.DEVIDX 1", "shutter module numbers are not consecutive"},
      {"DET.PREAMP1.DEVIDX 1", "DET.PREAMP3.DEVIDX 1", "preamplifier module numbers are not consecutive"},
      {"DET.ZYNII1.DEVIDX 1", "DET.ZYNII3.DEVIDX 1", "ZYN2 basic module numbers are not consecutive"},
      {"DET.AO1.DEVIDX 1", "DET.AO3.DEVIDX 1", "AO camera numbers are not consecutive"},
      {"DET.DADI1.DEVIDX 1", "DET.DADI3.DEVIDX 1", "DADI camera numbers are not consecutive"},
      {"DET.ZODU1.DEVIDX 1", "DET.ZODU3.DEVIDX 1", "ZODU numbers are not consecutive"},
      {"DET.TEC1.DEVIDX 1", "DET.TEC3.DEVIDX 1", "TEC module numbers are not consecutive"},
      {"DET.GEOSNAP1.DEVIDX 1", "DET.GEOSNAP3.DEVIDX 1", "GEOSNAP module numbers are not consecutive"},
      {"DET.SCA1.DEVIDX 1", "DET.SCA3.DEVIDX 1", "Sidecar ASIC module numbers are not consecutive"},
      {"DET.ACQ1.HOST h", "DET.ACQ3.NAME n", "acqusition module numbers are not consecutive"},
  };
  std::vector<SysCfgLoadBadFile> cases;
  std::vector<std::string> texts;
  texts.reserve(std::size(gaps) * 2);
  for (const Gap& gap : gaps) {
    // For the CLDC row this gives DEV1, CLDC1 and CLDC3, and further down DEV1 and CLDC3 alone.
    // The device in front keeps DEVIDX 1 valid, so the gap is the one thing left to refuse.
    texts.push_back(kSysCfgOneDevice + gap.first + "\n" + gap.third + "\n");
    // The expected text has neither keyword nor line number, as a gap belongs to no single line of
    // the file.
    cases.push_back({texts.back().c_str(), gap.text});
    // Without entry 1 the first entry given is already a gap.
    texts.push_back(kSysCfgOneDevice + gap.third + "\n");
    // The device row is left out here: kSysCfgOneDevice already sets DET.DEV1.NAME, so a text
    // without device 1 cannot be built this way. rfind with position 0 tests whether the string
    // starts with the prefix.
    if (std::string(gap.first).rfind("DET.DEV1", 0) != 0) cases.push_back({texts.back().c_str(), gap.text});
  }
  ExpectFailures(cases, dir_.Path().string());

  // A module without DEVIDX does not count: its NAME alone leaves no gap.
  EXPECT_TRUE(Loads(kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC2.NAME two\nDET.CLDC3.NAME three\n"));
  // Names were given for boards 2 and 3, but board 1 is the one with a DEVIDX, so the count stops
  // at 1.
  EXPECT_EQ(cfg_->numCldc, 1);
  // The name is stored all the same, at index 2 for board 3. Code that walks the table has to go
  // by the count, not by filled names.
  EXPECT_EQ(cfg_->cldc[2].name, "three");
}

// Ranges are tried just outside their ends, such as 25 clocks for [0,24] or packet lengths -1 and
// 16 for [0, 15]. The matching end values are accepted in ModulesStoreTheirKeys, so the two tests
// together fix the borders.
TEST_F(SysCfgLoad, GroupKeysWithTheirTexts) {
  ExpectFailures(
      {
          // devices
          {"DET.DEV1.TMO soon\n", "DET.DEV1.TMO: parse error - line 1"},
          {"DET.DEV1.BACKPLN b\n", "DET.DEV1.BACKPLN: parse error - line 1"},
          {"DET.DEV1.SIDELINK 1\n", "DET.DEV1.SIDELINK: value must be T or F - line 1"},
          {"DET.DEV1.PMC yes\n", "DET.DEV1.PMC: value must be T or F - line 1"},
          {"DET.DEV1.CFGROUTE 5,x\n",
           "DET.DEV1.CFGROUTE: invalid route - line 1 - invalid number <x> at position 2 in <5,x>"},
          {"DET.DEV1.BOARDS many\n", "DET.DEV1.BOARDS: parse error - line 1"},
          {"DET.DEV1.BOARD1.VERSION v2\n", "DET.DEV1.BOARD1.VERSION: parse error - line 1"},
          // module places
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,2\n",
           "DET.CLDC1.ROUTE: invalid route - line 3 - more than 16 values in <5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,2>"},
          {kSysCfgOneDevice + "DET.SEQ1.ROUTE 5 2\n",
           "DET.SEQ1.ROUTE: invalid route - line 2 - invalid number <5 2> at position 1 in <5 2>"},
          {kSysCfgOneDevice + "DET.ADC1.BOARDID 16\n", "DET.ADC1.BOARDID: board id out of range [0,15] - line 2"},
          {kSysCfgOneDevice + "DET.ADC1.BOARDID -1\n", "DET.ADC1.BOARDID: board id out of range [0,15] - line 2"},
          {kSysCfgOneDevice + "DET.TEC1.BOARDID one\n", "DET.TEC1.BOARDID: parse error - line 2"},
          // clock/bias boards
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.MAXCLK 25\n",
           "DET.CLDC1.MAXCLK: number of clocks out of range[0,24] - line 3"},
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.MAXCLK twelve\n", "DET.CLDC1.MAXCLK: parse error - line 3"},
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.MAXDC 129\n",
           "DET.CLDC1.MAXDC: number of biases out of range[0,128] - line 3"},
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.MAXDC -1\n",
           "DET.CLDC1.MAXDC: number of biases out of range[0,128] - line 3"},
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.MARGIN 1.0006\n",
           "DET.CLDC1.MARGIN: voltage margin exceeds hard limit - line 3"},
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.MARGIN -1.2\n",
           "DET.CLDC1.MARGIN: voltage margin exceeds hard limit - line 3"},
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.MARGIN wide\n", "DET.CLDC1.MARGIN: parse error - line 3 - wide"},
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.CALMAX 0.2006\n",
           "DET.CLDC1.CALMAX: calibration range exceeds hard limit - line 3"},
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.AUTOENA 1\n", "DET.CLDC1.AUTOENA: value must be T or F - line 3"},
          {kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ILCK on\n", "DET.CLDC1.ILCK: value must be T or F - line 3"},
          // sequencers
          {kSysCfgOneDevice + "DET.SEQ1.CLOCK 0\n", "DET.SEQ1.CLOCK: invalid clock speed - line 2"},
          {kSysCfgOneDevice + "DET.SEQ1.CLOCK -1e-8\n", "DET.SEQ1.CLOCK: invalid clock speed - line 2"},
          {kSysCfgOneDevice + "DET.SEQ1.CLOCK fast\n", "DET.SEQ1.CLOCK: parse error - line 2 - fast"},
          {kSysCfgOneDevice + "DET.SEQ1.SOFTMON 0\n", "DET.SEQ1.SOFTMON: value must be T or F - line 2"},
          // converters
          {kSysCfgOneDevice + "DET.ADC1.NUM 0\n", "DET.ADC1.NUM: number of ADCs must be positive - line 2"},
          {kSysCfgOneDevice + "DET.ADC1.NUM four\n", "DET.ADC1.NUM: parse error - line 2"},
          {kSysCfgOneDevice + "DET.ADC1.BITPIX 0\n", "DET.ADC1.BITPIX: number of pixels must not be zero - line 2"},
          {kSysCfgOneDevice + "DET.ADC1.PKTCNT 16\n", "DET.ADC1.PKTCNT: packet routing length out of range [0, 15] - line 2"},
          {kSysCfgOneDevice + "DET.ADC1.PKTCNT -1\n", "DET.ADC1.PKTCNT: packet routing length out of range [0, 15] - line 2"},
          {kSysCfgOneDevice + "DET.ADC1.FIRST 1\n", "DET.ADC1.FIRST: value must be T or F - line 2"},
          // preamplifiers, ZODU, ASICs
          {kSysCfgOneDevice + "DET.PREAMP1.REV -0.1\n", "DET.PREAMP1.REV: invalid version - line 2"},
          {kSysCfgOneDevice + "DET.PREAMP1.REV v3\n", "DET.PREAMP1.REV: parse error - line 2"},
          {kSysCfgOneDevice + "DET.PREAMP1.NUMCHAN 9\n", "DET.PREAMP1.NUMCHAN: number of channels out of range [1, 8] - line 2"},
          {kSysCfgOneDevice + "DET.PREAMP1.NUMCHAN 0\n", "DET.PREAMP1.NUMCHAN: number of channels out of range [1, 8] - line 2"},
          {kSysCfgOneDevice + "DET.ZODU1.EXTREF high\n", "DET.ZODU1.EXTREF: parse error - line 2"},
          {kSysCfgOneDevice + "DET.SCA1.ID 16\n", "DET.SCA1.ID: ASCI-ID out of range [0, 15] - line 2"},
          {kSysCfgOneDevice + "DET.SCA1.ID -1\n", "DET.SCA1.ID: ASCI-ID out of range [0, 15] - line 2"},
          // frame types
          {"DET.FRAM1.ACQ 1,x\n",
           "DET.FRAM1.ACQ: invalid acquisition process list - line 1 - invalid number <x> at position 2 in <1,x>"},
          // registers
          {"DET.REG1.NAME DET.ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN\n",
           "DET.REG1.NAME: string too large - line 1"},
          {"DET.REG1.ADDRESS 0xZZ\n", "DET.REG1.ADDRESS: parse error - line 1"},
          {"DET.REG1.MASK 0x1FFFFFFFF\n", "DET.REG1.MASK: parse error - line 1"},
          {"DET.REG1.ROUTE 2,\n", "DET.REG1.ROUTE: invalid route - line 1 - invalid number <> at position 2 in <2,>"},
          // acquisition modules
          {"DET.ACQ1.CMDPORT -1\n", "DET.ACQ1.CMDPORT: invalid port number - line 1"},
          {"DET.ACQ1.DATAPORT any\n", "DET.ACQ1.DATAPORT: parse error - line 1"},
          {kSysCfgOneDevice + "DET.SEQ1.DEVIDX 1\nDET.ACQ1.SEQIDX 2\n", "DET.ACQ1.SEQIDX: invalid sequencer index - line 3"},
          {kSysCfgOneDevice + "DET.SEQ1.DEVIDX 1\nDET.ACQ1.SEQIDX 0\n", "DET.ACQ1.SEQIDX: invalid sequencer index - line 3"},
          {"DET.ACQ1.SEQIDX 1\n", "DET.ACQ1.SEQIDX: invalid sequencer index - line 1"},
          {"DET.ACQ1.SEQIDX one\n", "DET.ACQ1.SEQIDX: parse error - line 1"},
          {"DET.ACQ1.NCLIENT -1\n", "DET.ACQ1.NCLIENT: invalid number of data server clients - line 1"},
          {"DET.ACQ1.JDELAY -1\n", "DET.ACQ1.JDELAY: invalid multicast joiner delay - line 1"},
          {"DET.ACQ1.CONNECT 1\n", "DET.ACQ1.CONNECT: value must be T or F - line 1"},
          {"DET.ACQ1.EXP no\n", "DET.ACQ1.EXP: value must be T or F - line 1"},
      },
      dir_.Path().string());
}

// Two ways a file can fail before a keyword is looked at: it cannot be opened, or its text cannot
// be split into keywords and values. Both messages start with the path of the file instead of a
// keyword.
TEST_F(SysCfgLoad, UnreadableFiles) {
  const std::string missing = (dir_.Path() / "missing.cfg").string();
  EXPECT_EQ(server_.LoadSysCfg(cfg_.get(), missing), -1);
  // Checks the beginning of the message alone: path, colon, blank. The reason after it is not
  // compared, and is printed if the check fails.
  EXPECT_EQ(std::string(server_.ErrMsg()).rfind(missing + ": ", 0), 0u) << server_.ErrMsg();

  const std::string broken = Write("DET.DEV1.NAME x\nDET.DEV1.HOST \"h\n", "broken.cfg");
  EXPECT_EQ(server_.LoadSysCfg(cfg_.get(), broken), -1);
  EXPECT_EQ(std::string(server_.ErrMsg()), broken + ": unterminated quote in value of <DET.DEV1.HOST> - line 2");
  // Compare FailedLoadIntoACopyLeavesTheSource: a bad value is found while storing and leaves the
  // earlier lines in the record, whereas a syntax error stops the load before the first line is
  // stored.
  EXPECT_EQ(cfg_->numDev, 0) << "nothing is stored from a file that does not read";
  EXPECT_EQ(cfg_->fileName, "");
}

// Callers that must keep the configuration in force load into a copy.
TEST_F(SysCfgLoad, FailedLoadIntoACopyLeavesTheSource) {
  ASSERT_TRUE(Loads(kSysCfgOneDevice + "DET.CLDC1.DEVIDX 1\nDET.CLDC1.NAME old\nDET.POLL T\nDET.ALIAS1.NAME a\nDET.ALIAS1.CMD b\n"));
  // The copy starts from the loaded values, as it would for a caller that reloads. If the record
  // shared storage between copies, the checks on cfg_ at the end would fail.
  auto copy = std::make_unique<zyndcs_syscfg_t>(*cfg_);
  const std::string path = Write("DET.DEV1.NAME /dev/y\nDET.DEV2.NAME z\nDET.CLDC1.DEVIDX 2\n"
                                 "DET.CLDC1.NAME new\nDET.POLL F\nDET.ALIAS1.CMD c\nDET.CLDC1.MAXDC 500\n",
                                 "bad.cfg");
  ASSERT_EQ(server_.LoadSysCfg(copy.get(), path), -1);
  EXPECT_STREQ(server_.ErrMsg(), "DET.CLDC1.MAXDC: number of biases out of range[0,128] - line 7");
  // The copy holds what was stored before the bad line ...
  EXPECT_EQ(copy->numDev, 2);
  // A failed load does not roll back: the new name and command are already in the record. Passing
  // the live configuration instead of a copy would leave it half changed.
  EXPECT_EQ(copy->cldc[0].name, "new");
  EXPECT_EQ(copy->alias[0].cmd, "c");
  // ... the source is untouched.
  EXPECT_EQ(cfg_->numDev, 1);
  EXPECT_EQ(cfg_->dev[0].name, "/dev/x");
  // DEVIDX 1 of the first load is stored as 0, counted from zero. The failed load named device 2,
  // which would show here as 1.
  EXPECT_EQ(cfg_->cldc[0].devIdx, 0);
  EXPECT_EQ(cfg_->cldc[0].name, "old");
  EXPECT_EQ(cfg_->polling, 1);
  EXPECT_EQ(cfg_->alias[0].cmd, "b");
  // The path still names the file of the last good load, so a reload from it would read the right
  // file.
  EXPECT_EQ(cfg_->fileName, (dir_.Path() / "sys.cfg").string());
}

// One configuration line, a function that reads the field it should change, and the value expected
// there. Reading through a function lets one table cover different members of the record, and even
// two at once.
struct WholeCase {
  const char* line;
  std::function<int(const zyndcs_syscfg_t&)> field;
  int expected;
};

TEST_F(SysCfgLoad, SwitchesStoreTheirValues) {
  using C = zyndcs_syscfg_t;
  // Mode, format and naming words are accepted in any mix of upper and lower case, and
  // DET.CON.POLLINT sets the same field as DET.POLLINT. Negative intervals and block counts become
  // 0. MULTFILE is stored inverted: T gives 0 and F gives 1. The NUMDEV row packs two fields into
  // one number: value 2 times 10 plus given 1 makes 21.
  const WholeCase cases[] = {
      {"DET.OPMODE HW-SIM", [](const C& c) { return c.opMode; }, 1},
      {"DET.CON.OPMODE ws-sim", [](const C& c) { return c.opMode; }, 2},
      {"DET.CON.OPMODE LCU-Sim", [](const C& c) { return c.opMode; }, 2},
      {"DET.OPMODE Normal", [](const C& c) { return c.opMode; }, 0},
      {"DET.AUTONLIN T", [](const C& c) { return c.autoOnline; }, 1},
      {"DET.CON.AUTOSTRT T", [](const C& c) { return c.autoStart; }, 1},
      {"DET.FRAM.EXTHDR F", [](const C& c) { return c.extHdr; }, 0},
      {"DET.CON.POLL T", [](const C& c) { return c.polling; }, 1},
      {"DET.POLLINT 250", [](const C& c) { return c.pollInterval; }, 250},
      {"DET.CON.POLLINT -5", [](const C& c) { return c.pollInterval; }, 0},
      {"DET.PROCMON 0", [](const C& c) { return c.procMon; }, 0},
      {"DET.CON.PROCMON -1", [](const C& c) { return c.procMon; }, 0},
      {"DET.LED F", [](const C& c) { return c.led; }, 0},
      {"DET.FRAM.MULTFILE T", [](const C& c) { return c.multFile; }, 0},
      {"DET.FRAM.MULTFILE F", [](const C& c) { return c.multFile; }, 1},
      {"DET.FRAM.LRGFILE T", [](const C& c) { return c.largeFile; }, 1},
      {"DET.RTD.DB T", [](const C& c) { return c.rtdDb; }, 1},
      {"DET.FRAM.NUMBLOCK -3", [](const C& c) { return c.numBlock; }, 0},
      {"DET.FRAM.NUMBLOCK 32", [](const C& c) { return c.numBlock; }, 32},
      {"DET.NUMDEV 2", [](const C& c) { return c.ref.numDev.value * 10 + c.ref.numDev.given; }, 21},
      {"DET.FRAM.FORMAT single", [](const C& c) { return c.format; }, 1},
      {"DET.FRAM.FORMAT FITS-CUBE", [](const C& c) { return c.format; }, 2},
      {"DET.FRAM.FORMAT extension", [](const C& c) { return c.format; }, 3},
      {"DET.FRAM.FORMAT fits-sef", [](const C& c) { return c.format; }, 4},
      {"DET.FRAM.FORMAT Cube-Ext", [](const C& c) { return c.format; }, 5},
      {"DET.FRAM.FORMAT generic-1", [](const C& c) { return c.format; }, 6},
      {"DET.FRAM.FORMAT GENERIC-2", [](const C& c) { return c.format; }, 7},
      {"DET.FRAM.NAMING explicit", [](const C& c) { return c.naming; }, 1},
      {"DET.FRAM.NAMING sequence", [](const C& c) { return c.naming; }, 2},
      {"DET.FRAM.NAMING auto-index", [](const C& c) { return c.naming; }, 3},
      {"DET.FRAM.NAMING Recording-ID", [](const C& c) { return c.naming; }, 4},
      {"DET.FRAM.NAMING automatic", [](const C& c) { return c.naming; }, 5},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.line);
    // A new record for each row keeps the value of an earlier row, often for the same field, from
    // satisfying this one.
    cfg_ = std::make_unique<zyndcs_syscfg_t>();
    ASSERT_TRUE(Loads(std::string(c.line) + "\n"));
    EXPECT_EQ(c.field(*cfg_), c.expected);
  }
  ASSERT_TRUE(Loads("DET.DSUP default.sup\nDET.DETCFG det.dcf\nDET.MACRO online.mac\n"));
  // The three file names are stored as written; the loader does not put a directory in front of
  // them.
  EXPECT_EQ(cfg_->defaultSetup, "default.sup");
  EXPECT_EQ(cfg_->detCfg, "det.dcf");
  EXPECT_EQ(cfg_->macro, "online.mac");
  EXPECT_EQ(server_.PresetList(), nullptr) << "switches are no preset keywords";
}

// Keywords of one device go to two places: connection settings to cfg_->dev, and serial numbers,
// revisions and boards to the reference identity in cfg_->ref. Numbers in the keywords count from
// 1, the arrays from 0.
TEST_F(SysCfgLoad, DevicesAndReferenceIdentity) {
  ASSERT_TRUE(Loads("DET.DEV1.NAME /dev/zyn1_com\n"
                    "DET.DEV1.HOST lcu1\n"
                    "DET.DEV1.SRV 5555\n"
                    "DET.DEV1.TYPE zyn2\n"
                    "DET.DEV1.SETUP \"a b\"\n"
                    "DET.DEV1.TMO -5\n"
                    "DET.DEV2.TMO 300\n"
                    "DET.DEV1.BACKPLN 3\n"
                    "DET.DEV1.MASTER 2\n"
                    "DET.DEV1.SIDELINK T\n"
                    "DET.DEV1.PMC T\n"
                    "DET.DEV1.CFGROUTE 5, 6 ,2\n"
                    "DET.DEV1.ENV NORQL\n"
                    "DET.DEV2.ENV wsenv\n"
                    "DET.DEV1.SERNO 00AB12345678\n"
                    "DET.DEV1.REV 1.2.3\n"
                    "DET.DEV1.BOARDS 3\n"
                    "DET.DEV1.BOARD3.TYPE CLDC\n"
                    "DET.DEV1.BOARD3.VERSION 7\n"
                    "DET.DEV1.BOARD3.REV 2.0.1\n"
                    "DET.DEV1.BOARD3.SERNO 000000000001\n"
                    "DET.DEV1.BOARD3.TRANS 000000000002\n"
                    "DET.DEV1.BOARD24.BCKPL 000000000003\n"
                    "DET.DEV1.BOARD.TYPE SEQ\n"
                    "DET.NUMDEV 2\n"));
  EXPECT_EQ(cfg_->numDev, 2);
  const zyndcs_dev_cfg_t& dev = cfg_->dev[0];
  EXPECT_EQ(dev.name, "/dev/zyn1_com");
  EXPECT_EQ(dev.host, "lcu1");
  EXPECT_EQ(dev.srv, "5555");
  EXPECT_EQ(dev.type, "zyn2");
  EXPECT_EQ(dev.setup, "a b");
  // A negative timeout is brought to the single value -1, whatever its size; the file says -5.
  EXPECT_EQ(dev.timeout, -1);
  EXPECT_EQ(cfg_->dev[1].timeout, 300);
  EXPECT_EQ(dev.backplane, 3);
  // MASTER 2 names the second device, kept as index 1.
  EXPECT_EQ(dev.master, 1);
  EXPECT_EQ(dev.sideLink, 1);
  EXPECT_EQ(dev.pmc, 1);
  // The route "5, 6 ,2" has blanks on both sides of a comma; they do not disturb the numbers.
  EXPECT_EQ(dev.cfgRoute.n, 3);
  EXPECT_EQ(dev.cfgRoute.hop[0], 5);
  EXPECT_EQ(dev.cfgRoute.hop[1], 6);
  EXPECT_EQ(dev.cfgRoute.hop[2], 2);
  // The file gives NORQL for this device, which is stored as an empty text. Other names, such as
  // wsenv on the second device, are kept.
  EXPECT_EQ(dev.env, "");
  EXPECT_EQ(cfg_->dev[1].env, "wsenv");
  EXPECT_EQ(cfg_->dev[1].name, "/dev/zyn0_com") << "a device keeps what the file does not set";

  const zyndcs_refsys_t& ref = cfg_->ref;
  EXPECT_EQ(ref.numDev.value, 2);
  EXPECT_EQ(ref.dev[0].serno.value, "00AB12345678");
  EXPECT_EQ(ref.dev[0].rev.value, "1.2.3");
  EXPECT_EQ(ref.dev[0].boards.value, 3);
  // `given` records whether the file set the entry at all, so a missing BOARDS can be told from
  // one that happens to equal the default. The second device has no BOARDS line and shows 0.
  EXPECT_EQ(ref.dev[0].boards.given, 1);
  EXPECT_EQ(ref.dev[1].boards.given, 0);
  const zyndcs_refboard_t& board = ref.dev[0].board[2];
  EXPECT_EQ(board.type.value, "CLDC");
  EXPECT_EQ(board.version.value, 7);
  EXPECT_EQ(board.version.given, 1);
  EXPECT_EQ(board.rev.value, "2.0.1");
  EXPECT_EQ(board.serno.value, "000000000001");
  EXPECT_EQ(board.trans.value, "000000000002");
  // Board 3 has TYPE, VERSION, REV, SERNO and TRANS but no BCKPL line, so this entry stays unset
  // although its neighbours are filled.
  EXPECT_EQ(board.bckpl.given, 0);
  // Board 24 is the highest number allowed, index 23; board 25 is refused in
  // IndexesWithTheirTexts.
  EXPECT_EQ(ref.dev[0].board[23].bckpl.value, "000000000003");
  EXPECT_EQ(ref.dev[0].board[0].type.value, "SEQ") << "a board without a number is board 1";
  // The file's reference identity is kept apart from the working one.
  EXPECT_EQ(cfg_->refFile.dev[0].board[2].serno.value, "000000000001");
  // Both records were filled by the same load; the checks on refFile make sure that the loader
  // writes the second one as well.
  EXPECT_EQ(cfg_->refFile.numDev.given, 1);
}

// Many values sit exactly on their upper limit: 24 clocks, 128 biases, packet length 15, 8
// channels, board id 15. They must load, since GroupKeysWithTheirTexts refuses the next value up.
TEST_F(SysCfgLoad, ModulesStoreTheirKeys) {
  ASSERT_TRUE(Loads(kSysCfgOneDevice +
                    "DET.DEV2.NAME /dev/y\n"
                    "DET.CLDC1.DEVIDX 2\n"
                    "DET.CLDC1.ROUTE 5,7,2\n"
                    "DET.CLDC1.MAXCLK 24\n"
                    "DET.CLDC1.MAXDC 128\n"
                    "DET.CLDC1.MARGIN -0.4567\n"
                    "DET.CLDC1.CALMAX 0.2004\n"
                    "DET.CLDC1.AUTOENA T\n"
                    "DET.CLDC1.AUTOCTRL T\n"
                    "DET.CLDC1.ILCK T\n"
                    "DET.CLDC1.AUTOCAL T\n"
                    "DET.CLDC1.GROUP g\n"
                    "DET.CLDC1.SPEC C20B20\n"
                    "DET.SEQ1.DEVIDX 1\n"
                    "DET.SEQ1.BOARDID 2\n"
                    "DET.SEQ1.CLOCK 2.5e-8\n"
                    "DET.SEQ1.SOFTMON T\n"
                    "DET.ADC1.DEVIDX 1\n"
                    "DET.ADC1.NUM 8\n"
                    "DET.ADC1.BITPIX -32\n"
                    "DET.ADC1.PKTCNT 15\n"
                    "DET.ADC1.FIRST F\n"
                    "DET.PREAMP1.DEVIDX 1\n"
                    "DET.PREAMP1.REV 2.34567\n"
                    "DET.PREAMP1.NUMCHAN 8\n"
                    "DET.ZODU1.DEVIDX 1\n"
                    "DET.ZODU1.EXTREF -2.5\n"
                    "DET.ZODU2.DEVIDX 1\n"
                    "DET.ZODU2.EXTREF 1.23456\n"
                    "DET.SCA1.DEVIDX 1\n"
                    "DET.SCA1.ID 15\n"
                    "DET.GEOSNAP1.DEVIDX 1\n"
                    "DET.GEOSNAP1.BOARDID 15\n"
                    "DET.GEOSNAP1.NAME geo\n"));
  EXPECT_EQ(cfg_->numCldc, 1);
  const zyndcs_cldc_cfg_t& cldc = cfg_->cldc[0];
  // DEVIDX 2 becomes index 1, which is why the text needs a second device although most modules
  // use the first.
  EXPECT_EQ(cldc.devIdx, 1);
  EXPECT_EQ(cldc.route.n, 3);
  EXPECT_EQ(cldc.route.hop[1], 7);
  EXPECT_EQ(cldc.maxClk, 24);
  EXPECT_EQ(cldc.maxDc, 128);
  // The margin loses its sign and is rounded to three decimals: -0.4567 gives 0.457.
  EXPECT_DOUBLE_EQ(cldc.margin, 0.457);
  // 0.2004 is rounded to 0.2 and accepted, while 0.2006, which would round to 0.201, is refused as
  // beyond the hard limit in GroupKeysWithTheirTexts.
  EXPECT_DOUBLE_EQ(cldc.calMax, 0.2);
  // The four switches were all given as T, so each adds 1 to the sum.
  EXPECT_EQ(cldc.autoEna + cldc.autoCtrl + cldc.ilck + cldc.autoCal, 4);
  EXPECT_EQ(cldc.group, "g");
  EXPECT_EQ(cldc.specName, "C20B20");
  const zyndcs_seq_cfg_t& seq = cfg_->seq[0];
  // BOARDID is a short form of ROUTE: the id gives the number of leading 5s, and a 2 closes the
  // route. Id 2 becomes 5,5,2.
  EXPECT_EQ(seq.route.n, 3);
  EXPECT_EQ(seq.route.hop[0], 5);
  EXPECT_EQ(seq.route.hop[1], 5);
  EXPECT_EQ(seq.route.hop[2], 2);
  EXPECT_DOUBLE_EQ(seq.clock, 2.5e-8);
  EXPECT_EQ(seq.softMon, 1);
  EXPECT_EQ(cfg_->adc[0].num, 8);
  EXPECT_EQ(cfg_->adc[0].bitpix, -32);
  EXPECT_EQ(cfg_->adc[0].pktCnt, 15);
  EXPECT_EQ(cfg_->adc[0].first, 0);
  // Revisions are rounded to three decimals too: 2.34567 gives 2.346.
  EXPECT_DOUBLE_EQ(cfg_->preamp[0].rev, 2.346);
  EXPECT_EQ(cfg_->preamp[0].numChan, 8);
  // A negative reference voltage is stored as 0 without an error; the positive one of the second
  // ZODU is rounded to 1.235.
  EXPECT_DOUBLE_EQ(cfg_->zodu[0].extRef, 0.0);
  EXPECT_DOUBLE_EQ(cfg_->zodu[1].extRef, 1.235);
  EXPECT_EQ(cfg_->sca[0].id, 15);
  // Board id 15 makes fifteen 5s and a closing 2, sixteen hops in total. A route takes at most 16
  // values, so this is the longest one a board id can produce.
  EXPECT_EQ(cfg_->geosnap[0].route.n, 16);
  EXPECT_EQ(cfg_->geosnap[0].route.hop[15], 2);
  EXPECT_EQ(cfg_->geosnap[0].name, "geo");
  // No keyword of this text may fall through to the presets; a key the loader stopped recognising
  // would make the list appear.
  EXPECT_EQ(server_.PresetList(), nullptr);
  EXPECT_EQ(server_.Check(*cfg_), 0) << server_.ErrMsg();
}

// Module limits of a board that the file does not create go to the presets;
// its texts are still stored.
TEST_F(SysCfgLoad, ModuleWithoutDevIdx) {
  // There is no DEVIDX line, so the board is not counted. Name and route go into the record
  // regardless, but the limits take another way.
  ASSERT_TRUE(Loads(kSysCfgOneDevice + "DET.CLDC1.NAME bias\nDET.CLDC1.MAXCLK 12\nDET.CLDC1.MARGIN 0.5\nDET.CLDC1.ROUTE 5,2\n"));
  EXPECT_EQ(cfg_->numCldc, 0);
  EXPECT_EQ(cfg_->cldc[0].name, "bias");
  // The record keeps the 18 it started with, and the 12 from the file waits in the preset list.
  // Reading maxClk for such a board therefore does not give the file's value.
  EXPECT_EQ(cfg_->cldc[0].maxClk, 18);
  EXPECT_EQ(cfg_->cldc[0].route.n, 2);
  EXPECT_EQ(Preset("DET.CLDC1.MAXCLK"), "12");
  EXPECT_EQ(Preset("DET.CLDC1.MARGIN"), "0.5");
  // A keyword stored in the record is not put into the list as well.
  EXPECT_EQ(Preset("DET.CLDC1.NAME"), std::nullopt);
}

// SEQIDX is checked against the sequencers, or against the Sidecar ASIC modules if the file has no
// sequencer.
TEST_F(SysCfgLoad, SequencerIndexOfAcquisitionModules) {
  // Two Sidecar ASIC modules serve as sequencers when there is none.
  ASSERT_TRUE(Loads("DET.ACQ1.SEQIDX 2\n" + kSysCfgOneDevice + "DET.SCA1.DEVIDX 1\nDET.SCA2.DEVIDX 1\n"));
  // The SEQIDX line comes before the modules it refers to and still passes, so the check has to
  // wait for the whole file. Number 2 is stored as index 1.
  EXPECT_EQ(cfg_->acq[0].seqIdx, 1);
  EXPECT_EQ(Load(kSysCfgOneDevice + "DET.SEQ1.DEVIDX 1\nDET.SCA1.DEVIDX 1\nDET.SCA2.DEVIDX 1\nDET.ACQ1.SEQIDX 2\n"), -1);
  EXPECT_STREQ(server_.ErrMsg(), "DET.ACQ1.SEQIDX: invalid sequencer index - line 5");
}

TEST_F(SysCfgLoad, AcquisitionModules) {
  // The default host of an acquisition module follows HOSTNAME, so the test sets a known value and
  // does not depend on the machine it runs on.
  ScopedEnv host("HOSTNAME", "here");
  // The fixture built its record before HOSTNAME was changed. Defaults are taken when a record is
  // constructed, so a new one is needed to pick up "here".
  cfg_ = std::make_unique<zyndcs_syscfg_t>();
  ASSERT_TRUE(Loads("DET.ACQ1.HOST lcu2\n"
                    "DET.ACQ1.NAME camera\n"
                    "DET.ACQ1.SPEC TCCD\n"
                    "DET.ACQ1.CMDPORT 7000\n"
                    "DET.ACQ1.DATAPORT 7001\n"
                    "DET.ACQ1.NCLIENT 0\n"
                    "DET.ACQ1.JDELAY 20\n"
                    "DET.ACQ1.CONNECT F\n"
                    "DET.ACQ1.EXP F\n"
                    "DET.ACQ1.DEV /dev/dma1\n"
                    "DET.ACQ1.DEV12 /dev/dma12\n"
                    "DET.ACQ2.DEV2 /dev/dma2\n"));
  // The second module exists through its DEV2 line alone; no HOST or NAME is required for it to
  // count.
  EXPECT_EQ(cfg_->numAcq, 2);
  const zyndcs_acq_cfg_t& acq = cfg_->acq[0];
  EXPECT_EQ(acq.host, "lcu2");
  EXPECT_EQ(acq.name, "camera");
  EXPECT_EQ(acq.specName, "TCCD");
  EXPECT_EQ(acq.cmdPort, 7000);
  EXPECT_EQ(acq.dataPort, 7001);
  // Zero clients is a valid setting. The refusals begin at -1.
  EXPECT_EQ(acq.numClients, 0);
  EXPECT_EQ(acq.joinDelay, 20);
  EXPECT_EQ(acq.connect, 0);
  EXPECT_EQ(acq.exposure, 0);
  // DEV without a number means the first device, and DEV12 is the last of the twelve.
  EXPECT_EQ(acq.dev[0], "/dev/dma1");
  EXPECT_EQ(acq.dev[11], "/dev/dma12");
  EXPECT_EQ(cfg_->acq[1].host, "here");
  // Setting the second device leaves the first at its default, so a DEV line replaces one entry
  // and not the list.
  EXPECT_EQ(cfg_->acq[1].dev[0], "/dev/zyn0_dma");
  EXPECT_EQ(cfg_->acq[1].dev[1], "/dev/dma2");
}

// Unlike devices and modules, these groups may have holes: frames start at 3 here, and alias 32
// follows alias 1 without complaint. Each entry is reached by its number, not through a count.
TEST_F(SysCfgLoad, FramesAliasesAndRegisters) {
  ASSERT_TRUE(Loads(kSysCfgOneDevice +
                    "DET.FRAM3.NAME RAW\n"
                    "DET.FRAM3.PARAM DET.RAW\n"
                    "DET.FRAM3.ACQ 1,2,3,4,5,6,7,8,9,10\n"
                    "DET.FRAM4.ACQ 2\n"
                    "DET.FRAM5.ACQ \"\"\n"
                    "DET.FRAM256.NAME LAST\n"
                    "DET.ALIAS1.NAME go\n"
                    "DET.ALIAS1.CMD start\n"
                    "DET.ALIAS32.CMD \"start -id 1\"\n"
                    "DET.REG1.DEVIDX 1\n"
                    "DET.REG1.BOARDID 1\n"
                    "DET.REG1.NAME DET.SHUT.MODE\n"
                    "DET.REG1.VALUE open\n"
                    "DET.REG1.ADDRESS 0x1A\n"
                    "DET.REG1.MASK 0x0F00\n"
                    "DET.REG1.ACCESS read|write\n"
                    "DET.REG2.MASK 0\n"
                    "DET.REG2.ACCESS none\n"
                    "DET.REG3.MASK FFFFFFFF\n"));
  const zyndcs_frame_cfg_t& frame = cfg_->frame[2];
  EXPECT_EQ(frame.name, "RAW");
  EXPECT_EQ(frame.param, "DET.RAW");
  // Ten numbers are given and the list keeps eight. The rest is dropped without an error, and the
  // loader does not write a ninth number over the closing -1.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(frame.acq[i], i + 1);
  EXPECT_EQ(frame.acq[8], -1) << "the first 8 numbers are kept";
  EXPECT_EQ(cfg_->frame[3].acq[0], 2);
  // -1 marks the end of a shorter list, so readers stop there. An empty value gives a list that
  // ends at once, as the next check shows.
  EXPECT_EQ(cfg_->frame[3].acq[1], -1);
  EXPECT_EQ(cfg_->frame[4].acq[0], -1);
  EXPECT_EQ(cfg_->frame[255].name, "LAST");
  EXPECT_EQ(cfg_->alias[0].name, "go");
  EXPECT_EQ(cfg_->alias[0].cmd, "start");
  EXPECT_EQ(cfg_->alias[31].cmd, "start -id 1");
  const zyndcs_reg_cfg_t& reg = cfg_->reg[0];
  EXPECT_EQ(reg.devIdx, 0);
  // Registers take BOARDID like modules do: id 1 makes a route of two hops.
  EXPECT_EQ(reg.route.n, 2);
  EXPECT_EQ(reg.name, "DET.SHUT.MODE");
  EXPECT_EQ(reg.value, "open");
  EXPECT_EQ(reg.address, 0x1A);
  EXPECT_EQ(reg.mask, 0x0F00);
  // The shift is the number of zero bits below the lowest set bit of the mask: 0x0F00 has eight. A
  // mask of 0 has no set bit and gives 32, so code that shifts by this value must treat that case
  // apart.
  EXPECT_EQ(reg.shift, 8);
  // Access is a bit set: 1 for read and 2 for write, so "read|write" gives 3.
  EXPECT_EQ(reg.access, 3);
  EXPECT_EQ(cfg_->reg[1].shift, 32);
  EXPECT_EQ(cfg_->reg[1].access, 0);
  // Mask digits are hexadecimal with or without 0x. All 32 bits set shows as -1 in the signed
  // field, and the shift is 0 because the lowest bit is set.
  EXPECT_EQ(cfg_->reg[2].mask, -1);
  EXPECT_EQ(cfg_->reg[2].shift, 0);
  EXPECT_EQ(cfg_->reg[3].route.n, 0) << "registers have no route by default";
}

TEST_F(SysCfgLoad, RegisterAccessTexts) {
  // Letters may be of either case, and blanks around the bar are allowed. A word that is not
  // understood gives 0, no access, and the load still succeeds, so a typing error here shows up
  // later as a register that cannot be used.
  const std::pair<const char*, int> cases[] = {
      {"r", 1},       {"R", 1},        {"w", 2},          {"rw", 3},    {"WR", 3},         {"read", 1},
      {"write", 2},   {"read|write", 3}, {"READ | WRITE", 3}, {"r|w", 3}, {"w | r", 3},     {"none", 0},
      {"readonly", 1}, {"x", 0},       {"\"\"", 0},
  };
  for (const auto& [text, bits] : cases) {
    SCOPED_TRACE(text);
    // The record is deliberately not renewed between rows. "x" follows "readonly", which left 1,
    // so its 0 proves that an unknown word clears the field and does not just leave it.
    ASSERT_TRUE(Loads(std::string("DET.REG1.ACCESS ") + text + "\n"));
    EXPECT_EQ(cfg_->reg[0].access, bits);
  }
}

// Descriptive texts are shortened without an error, each to the limit of its own field. Names that
// lead to a file, device or host are treated the other way in the next test.
TEST_F(SysCfgLoad, TextsAreCutToTheirFields) {
  const std::string x200(200, 'x');
  // All values are longer than the largest limit they meet: 200 characters for fields up to 127,
  // and 300 for the register value, which holds 255.
  ASSERT_TRUE(Loads("DET.DEV1.ENV " + x200 + "\nDET.DEV1.SERNO " + x200 + "\nDET.CLDC1.GROUP " + x200 +
                    "\nDET.FRAM1.NAME " + x200 + "\nDET.ALIAS1.CMD " + x200 + "\nDET.REG1.VALUE " +
                    std::string(300, 'v') + "\n"));
  EXPECT_EQ(cfg_->dev[0].env.size(), 31u);
  EXPECT_EQ(cfg_->ref.dev[0].serno.value.size(), 79u);
  EXPECT_EQ(cfg_->cldc[0].group.size(), 63u);
  EXPECT_EQ(cfg_->frame[0].name.size(), 31u);
  EXPECT_EQ(cfg_->alias[0].cmd.size(), 127u);
  EXPECT_EQ(cfg_->reg[0].value.size(), 255u);
}

// A name of a file, device or host is taken whole up to its field and
// refused beyond it at its line: cut, it would name another one. So is a
// preset's value, which goes on as a SETUP keyword (a file name, often).
TEST_F(SysCfgLoad, NamesBeyondTheirFieldAreRefusedAtTheirLine) {
  // A slash and 250 letters make 251 characters; the DET.DSUP line below adds the six of "/x.sup"
  // and reaches 257.
  ScopedEnv dir("ZYN_TEST_LONG_DIR", "/" + std::string(250, 'l'));
  // The lambdas in the table capture by reference and read the field when called, after the load.
  // cfg_ must not be given a new record in this test, or this reference would dangle.
  const zyndcs_syscfg_t& cfg = *cfg_;
  struct Case {
    std::string key;
    size_t fits;  // longest value taken whole
    std::function<std::string()> stored;
    std::string error;  // for one character more
  };
  // The last row has no field in the record: a sequencer's PRGFILE is a preset keyword, so its
  // value is read back from the list. Its limit is the same 255, with a message that speaks of a
  // value and not of a file name.
  const Case cases[] = {
      {"DET.DSUP", 255, [&] { return cfg.defaultSetup; }, "file name is too long (256 characters, at most 255)"},
      {"DET.DETCFG", 255, [&] { return cfg.detCfg; }, "file name is too long (256 characters, at most 255)"},
      {"DET.MACRO", 255, [&] { return cfg.macro; }, "file name is too long (256 characters, at most 255)"},
      {"DET.DEV2.NAME", 127, [&] { return cfg.dev[1].name; }, "device name is too long (128 characters, at most 127)"},
      {"DET.DEV1.HOST", 63, [&] { return cfg.dev[0].host; }, "host name is too long (64 characters, at most 63)"},
      {"DET.DEV1.SRV", 63, [&] { return cfg.dev[0].srv; }, "server name is too long (64 characters, at most 63)"},
      {"DET.ACQ1.DEV2", 127, [&] { return cfg.acq[0].dev[1]; }, "device name is too long (128 characters, at most 127)"},
      {"DET.ACQ1.HOST", 63, [&] { return cfg.acq[0].host; }, "host name is too long (64 characters, at most 63)"},
      {"DET.SEQ1.PRGFILE", 255, [&] { return Preset("DET.SEQ1.PRGFILE").value_or(""); },
       "value is too long (256 characters, at most 255)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Builds the longest value that fits. It must be stored unchanged, and the same value with one
    // more letter must be refused, which pins the limit from both sides.
    const std::string whole(c.fits, 'n');
    ASSERT_TRUE(Loads("DET.DEV1.NAME /dev/zyn0_com\n" + c.key + " " + whole + "\n"));
    EXPECT_EQ(c.stored(), whole);
    EXPECT_EQ(Load("DET.DEV1.NAME /dev/zyn0_com\n" + c.key + " " + whole + "n\n"), -1);
    EXPECT_EQ(std::string(server_.ErrMsg()), c.key + ": " + c.error + " - line 2");
  }
  // A name its environment reference makes too long: the length it has.
  EXPECT_EQ(Load("DET.DSUP $ZYN_TEST_LONG_DIR/x.sup\n"), -1);
  // The length reported is the one after expansion, 251 + 6 = 257; the line in the file is much
  // shorter and would have fitted.
  EXPECT_STREQ(server_.ErrMsg(), "DET.DSUP: file name is too long (257 characters, at most 255) - line 1");
  // One the file gives longer than a value is read, even when it expands shorter.
  ScopedEnv empty("ZYN_TEST_EMPTY", "");
  std::string shrinking;
  // Eighteen references of 17 characters make 306, and ten letters bring the value to 316.
  // Expanded it would be just the ten letters, so the refusal shows that the length is also
  // checked before expansion.
  for (int i = 0; i < 18; ++i) shrinking += "${ZYN_TEST_EMPTY}";
  EXPECT_EQ(Load("DET.DSUP " + shrinking + std::string(10, 'x') + "\n"), -1);
  EXPECT_STREQ(server_.ErrMsg(), "DET.DSUP: file name is too long (316 characters, at most 255) - line 1");
  // The file loaded is kept by its path for a reload: one the record cannot hold whole is refused.
  const std::string longPath = (dir_.Path() / std::string(250, 'p')).string();
  // The content is valid, so nothing but the length of the path can make this load fail. The name
  // alone has 250 characters, which file systems commonly allow; the directory in front takes the
  // path over 255.
  std::ofstream(longPath) << "DET.POLL T\n";
  EXPECT_EQ(server_.LoadSysCfg(cfg_.get(), longPath), -1);
  // The length depends on where the temporary directory lies, so the expected number is taken from
  // the path itself.
  EXPECT_NE(std::string(server_.ErrMsg()).find(": file name is too long (" + std::to_string(longPath.size()) +
                                               " characters, at most 255)"),
            std::string::npos)
      << server_.ErrMsg();
}

// Values are changed before they are stored: environment references are replaced, and revision
// stamps in the "$Revision: ... $" form lose their outer dollar signs and the colon.
TEST_F(SysCfgLoad, ValuesArePrepared) {
  ScopedEnv host("ZYN_TEST_LCU", "lcu7");
  // RTAPENV has a fallback: unset, it gives NORQL. Other undefined variables make the load fail,
  // as the DET.DSUP case in SwitchesWithTheirTexts shows.
  ScopedEnv rtap("RTAPENV", std::nullopt);
  ASSERT_TRUE(Loads("DET.DEV1.HOST $ZYN_TEST_LCU\n"
                    "DET.DEV1.SRV ${ZYN_TEST_LCU}-srv\n"
                    "DET.DEV1.SETUP $RTAPENV\n"
                    "DET.DEV1.REV \"$Revision: 1.12 $\"\n"
                    "DET.DEV1.SERNO \"$Revision:$ZYN_TEST_UNSET $  \"\n"
                    "DET.CUSTOM.KEY $ZYN_TEST_LCU\n"));
  EXPECT_EQ(cfg_->dev[0].host, "lcu7");
  EXPECT_EQ(cfg_->dev[0].srv, "lcu7-srv");
  EXPECT_EQ(cfg_->dev[0].setup, "NORQL");
  // "$Revision: 1.12 $" is stored as "Revision 1.12".
  EXPECT_EQ(cfg_->ref.dev[0].rev.value, "Revision 1.12");
  // This stamp contains a reference to an undefined variable. If stamps went through expansion,
  // the load would fail instead of keeping the name as text. The blanks after the closing dollar
  // sign are gone as well.
  EXPECT_EQ(cfg_->ref.dev[0].serno.value, "Revision$ZYN_TEST_UNSET") << "a stamp is not expanded";
  // Preset values are expanded in the same way, so whoever applies them later gets the finished
  // text.
  EXPECT_EQ(Preset("DET.CUSTOM.KEY"), "lcu7");
}

TEST_F(SysCfgLoad, PresetKeywords) {
  // Most lines use a family the loader knows, but a key it does not, and so test that such keys
  // are passed on and not refused. FOO1 has a known key in an unknown family. The OCS line does
  // not begin with DET and is dropped without an error.
  ASSERT_TRUE(Loads("DET.SOMETHING.ELSE 12\n" + kSysCfgOneDevice +
                    "DET.CLDC1.DEVIDX 1\n"
                    "DET.CLDC1.LIMIT 5\n"
                    "DET.DEV1.SPEED fast\n"
                    "DET.DEV1.BOARD2.COLOR red\n"
                    "DET.ACQ1.MODE burst\n"
                    "DET.FRAM1.STORE T\n"
                    "DET.ALIAS1.HELP \"a b\"\n"
                    "DET.REG1.WIDTH 8\n"
                    "DET.CON.NAME demo\n"
                    "DET.FOO1.DEVIDX 1\n"
                    "DET.CLDC1.NAME2 n\n"
                    "DET.SEQ.DIT 1.5\n"
                    "DET1.CLDC1.DC3 2.0\n"
                    "OCS.OTHER.FAMILY 1\n"));
  // Thirteen of the sixteen lines arrive here; missing are the device name, the board's DEVIDX and
  // the OCS line. The keyword written as DET1.CLDC1.DC3 is listed as DET.CLDC1.DC3, without the
  // detector index.
  const std::pair<const char*, const char*> expected[] = {
      {"DET.SOMETHING.ELSE", "12"},  {"DET.CLDC1.LIMIT", "5"},   {"DET.DEV1.SPEED", "fast"},
      {"DET.DEV1.BOARD2.COLOR", "red"}, {"DET.ACQ1.MODE", "burst"}, {"DET.FRAM1.STORE", "T"},
      {"DET.ALIAS1.HELP", "a b"},    {"DET.REG1.WIDTH", "8"},     {"DET.CON.NAME", "demo"},
      {"DET.FOO1.DEVIDX", "1"},      {"DET.CLDC1.NAME2", "n"},    {"DET.SEQ.DIT", "1.5"},
      {"DET.CLDC1.DC3", "2.0"},
  };
  ASSERT_NE(server_.PresetList(), nullptr);
  // Has to be an ASSERT: the loop below indexes `expected` by position and would run past its end
  // if the list were longer.
  ASSERT_EQ(server_.PresetList()->Size(), std::size(expected));
  size_t i = 0;
  for (const zynbPARAM& entry : *server_.PresetList()) {
    EXPECT_EQ(entry.Name(), expected[i].first) << "presets keep the order of the file";
    EXPECT_EQ(entry.Get(), expected[i].second);
    ++i;
  }
  // DET.ACQ1.MODE went to the presets and left the module's own fields at their defaults, yet it
  // still makes the module count.
  EXPECT_EQ(cfg_->acq[0].host, zyndcs_acq_cfg_t().host);
  EXPECT_EQ(cfg_->numAcq, 1) << "any ACQ keyword makes the module exist";
  EXPECT_EQ(cfg_->cldc[0].name, "") << "NAME2 is no NAME";

  // A keyword too long for the preset list is not lost without a word.
  const std::string longName = "DET.X." + std::string(58, 'L');
  // The keyword has 64 characters, six of "DET.X." and 58 letters. It is refused with its line
  // number, since a shortened keyword would name something else.
  EXPECT_EQ(Load(longName + " 1\n"), -1);
  EXPECT_EQ(std::string(server_.ErrMsg()), longName + ": keyword too long for a preset keyword - line 1");
}

// Loading goes on top of the record it is given. Fields the file does not mention survive, but the
// counts are worked out anew from the file alone.
TEST_F(SysCfgLoad, CountsAreRecomputedAndOrderDoesNotMatter) {
  // Fills the record with a preset first, so that counts carried over from it would show in the
  // checks below.
  ASSERT_EQ(cfg_->Preset(ZYNDCS_PRESET_OPT), 0);
  cfg_->cldc[0].name = "kept";
  cfg_->pollInterval = 77;
  // Lines referring to devices and sequencers come before them.
  ASSERT_TRUE(Loads("DET.ACQ1.SEQIDX 2\n"
                    "DET.SEQ2.DEVIDX 2\n"
                    "DET.DEV1.MASTER 2\n"
                    "DET.SEQ1.DEVIDX 1\n"
                    "DET.DEV2.NAME b\n"
                    "DET.DEV1.NAME a\n"
                    "DET.SEQ1.DEVIDX 2\n"));
  // MASTER 2 and SEQIDX 2 stand above the lines that define what they point to; the load succeeds
  // because such references are checked once the whole file is known.
  EXPECT_EQ(cfg_->numDev, 2);
  EXPECT_EQ(cfg_->numSeq, 2);
  EXPECT_EQ(cfg_->numAcq, 1);
  // No clock/bias board is counted, although cldc[0] still carries the name set by hand: old
  // entries stay in the table behind a count of zero.
  EXPECT_EQ(cfg_->numCldc, 0);
  EXPECT_EQ(cfg_->numShut, 0);
  EXPECT_EQ(cfg_->numPreamp, 0);
  EXPECT_EQ(cfg_->acq[0].seqIdx, 1);
  EXPECT_EQ(cfg_->dev[0].master, 1);
  EXPECT_EQ(cfg_->seq[0].devIdx, 1) << "the later line wins";
  EXPECT_EQ(cfg_->cldc[0].name, "kept") << "what the file does not mention stays";
  EXPECT_EQ(cfg_->pollInterval, 77);
}

// A file without a keyword for the loader is a successful load, not an error. Callers that need a
// working system cannot rely on the return value alone.
TEST_F(SysCfgLoad, EmptyFileDescribesNoSystem) {
  // Starts from a filled record, so the zeros below come from the load and not from a fresh
  // record.
  ASSERT_EQ(cfg_->Preset(ZYNDCS_PRESET_DEFAULT), 0);
  ASSERT_TRUE(Loads("# nothing but comments\n\nOTHER.KEY 1\n"));
  EXPECT_EQ(cfg_->numDev, 0);
  EXPECT_EQ(cfg_->numCldc, 0);
  EXPECT_EQ(cfg_->numAcq, 0);
  // The path is recorded even though the file set nothing, unlike after the syntax error in
  // UnreadableFiles.
  EXPECT_EQ(cfg_->fileName, (dir_.Path() / "sys.cfg").string());
  EXPECT_EQ(server_.PresetList(), nullptr);
}

// Reads the shipped file from the source tree, so an edit to the demo that breaks loading or
// changes one of the values below fails here. It needs neither the temporary directory nor the
// fixture.
TEST(SysCfgDemo, LoadsAndPassesTheCheck) {
  RecordingServer server;
  auto cfg = std::make_unique<zyndcs_syscfg_t>();
  // The default frames are put in before the load, so that lines of the file are laid over them
  // and not the other way round.
  server.DefaultFrames_(cfg.get());
  const std::string path = std::string(ZYN_SOURCE_DIR) + "/config/zyndcsDemo.cfg";
  ASSERT_EQ(server.LoadSysCfg(cfg.get(), path), 0) << server.ErrMsg();
  // Loading checks the file line by line and its numbering; Check then judges the finished record,
  // so a file can pass the first and still fail here.
  EXPECT_EQ(server.Check(*cfg), 0) << server.ErrMsg();
  EXPECT_EQ(cfg->numDev, 1);
  EXPECT_EQ(cfg->dev[0].name, "/dev/zyn0_com");
  EXPECT_EQ(cfg->numCldc, 1);
  EXPECT_EQ(cfg->numSeq, 1);
  // One video converter board (four converters) behind the clock/bias
  // board; the acquisition module runs the simulated process, named by a
  // preset keyword.
  EXPECT_EQ(cfg->numAdc, 1);
  EXPECT_EQ(cfg->numAcq, 1);
  EXPECT_EQ(cfg->acq[0].host, "localhost");
  // Index 0 is the first sequencer, which the check on numSeq above makes sure exists.
  EXPECT_EQ(cfg->acq[0].seqIdx, 0);
  EXPECT_EQ(cfg->rtdDb, 1);
  // 1 is the value stored for HW-SIM, so the demo needs no real hardware.
  EXPECT_EQ(cfg->opMode, 1);
  EXPECT_EQ(cfg->cldc[0].maxClk, 18);
  EXPECT_EQ(cfg->cldc[0].maxDc, 28);
  EXPECT_EQ(cfg->cldc[0].autoEna, 1);
  // Polling is off while an interval of 1000 is still set; the two fields are independent of each
  // other.
  EXPECT_EQ(cfg->polling, 0);
  EXPECT_EQ(cfg->pollInterval, 1000);
  EXPECT_EQ(cfg->alias[0].name, "go");
  EXPECT_EQ(cfg->alias[0].cmd, "start");
  EXPECT_EQ(cfg->frame[0].name, "DIT");
  EXPECT_EQ(cfg->fileName, path);
  // Keywords that are no configuration keywords are kept for the setup.
  ASSERT_NE(server.PresetList(), nullptr);
  // Get returns a pointer that is null for an unknown keyword, hence the ASSERT before it is used.
  const zynbPARAM* clockFile = server.PresetList()->Get("DET.SEQ1.CLKFILE");
  ASSERT_NE(clockFile, nullptr);
  // The name is kept as the file gives it, without a directory, for the setup that applies it
  // later.
  EXPECT_EQ(clockFile->Get(), "zyndcsDemo.clk");
  ASSERT_NE(server.PresetList()->Get("DET.ACQ1.PROC"), nullptr);
  // The process keeps its last 1000 cycles for a receiver that falls behind.
  EXPECT_EQ(server.PresetList()->Get("DET.ACQ1.PROC")->Get(), "zynppSim -q 1000");
}

}  // namespace
}  // namespace zyndcs_test
