// The system configuration check: each rule with its exact text, the order
// in which rules are reported, routes and duplicate mappings, and that only
// the entries in use are read.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// A sound system of two interface devices with two of every checked module
// kind, each pair on distinct places, and two acquisition modules.
std::unique_ptr<zyndcs_syscfg_t> SoundSystem() {
  // The constructor's defaults already satisfy the value rules, so only the counts and the fields
  // that keep two modules apart are set here.
  auto cfg = std::make_unique<zyndcs_syscfg_t>();
  cfg->numDev = 2;
  // The master is a device index, so with two devices 1 is the highest value that passes.
  cfg->dev[1].master = 1;
  cfg->numCldc = 2;
  // Both CLDC modules stay on device 0. Without a second route both would be reached by {2} and
  // the check would report a multiple mapping.
  cfg->cldc[1].route = zynb_route_t(2);
  cfg->numSeq = 2;
  // The sequencers share the route {2} and differ by device. Different kinds may share a place:
  // the first CLDC module and the first sequencer both sit on device 0 at {2}.
  cfg->seq[1].devIdx = 1;
  cfg->numAdc = 2;
  // The second converter is at {5, 5, 2}. The duplicate case in the table gives the first one the
  // same route.
  cfg->adc[1].route = zynb_route_t(3);
  // The two preamplifiers, like the two ASICs below, keep identical defaults and still pass, so
  // being alike is no violation for these kinds.
  cfg->numPreamp = 2;
  cfg->numSca = 2;
  cfg->numAcq = 2;
  // The last valid index with two sequencers. The table raises it to 2 to cross the limit.
  cfg->acq[1].seqIdx = 1;
  return cfg;
}

// Builds a route from literal hops, valid or not, whereas the route constructor fills in
// well-formed ones. The count is the list's full length, but writing stops at the end of the hop
// array, so an overlong list cannot overrun it. An empty list gives a route of no hops.
zynb_route_t Route(std::vector<int> hops) {
  zynb_route_t route;
  route.n = static_cast<int>(hops.size());
  for (size_t i = 0; i < hops.size() && i < route.hop.size(); ++i) route.hop[i] = hops[i];
  return route;
}

// One row: a label for the trace, a change that spoils a sound system, and the exact message the
// check must then give.
struct CheckCase {
  const char* what;
  std::function<void(zyndcs_syscfg_t&)> breakIt;
  const char* text;
};

TEST(SysCheck, SoundSystemPasses) {
  RecordingServer server;
  server.VerboseLevel(1);
  auto cfg = SoundSystem();
  EXPECT_EQ(server.Check(*cfg), 0) << server.ErrMsg();
  EXPECT_TRUE(server.Said("zyndcsSRV: checking system configuration\n"));
}

TEST(SysCheck, EachRuleWithItsText) {
  using C = zyndcs_syscfg_t;
  // Limit values sit just outside the accepted range, such as 17 and -1 for [0,16]. Messages
  // number modules from one but print a stored index unchanged: cldc[1] with devIdx 2 reads "CLDC
  // 2 device index (2)". Routes fail in two ways: {4, 2} and {7, 3, 2} hold a code not allowed
  // before the last hop, while {5, 5} and {6} use allowed codes but do not end in 2.
  const CheckCase cases[] = {
      {"format 0", [](C& c) { c.format = 0; }, "invalid file format"},
      {"format 8", [](C& c) { c.format = 8; }, "invalid file format"},
      {"naming 0", [](C& c) { c.naming = 0; }, "invalid naming scheme"},
      {"naming 6", [](C& c) { c.naming = 6; }, "invalid naming scheme"},
      {"17 devices", [](C& c) { c.numDev = 17; }, "number of devices is out of range [0,16]"},
      {"-1 devices", [](C& c) { c.numDev = -1; }, "number of devices is out of range [0,16]"},
      {"25 CLDC", [](C& c) { c.numCldc = 25; }, "number of CLDC modules is out of range [0,24]"},
      {"-1 CLDC", [](C& c) { c.numCldc = -1; }, "number of CLDC modules is out of range [0,24]"},
      {"65 SEQ", [](C& c) { c.numSeq = 65; }, "number of sequencer modules is out of range [0,64]"},
      {"25 ADC", [](C& c) { c.numAdc = 25; }, "number of ADC modules is out of range [0,24]"},
      {"9 ACQ", [](C& c) { c.numAcq = 9; }, "number of acquisition modules is out of range [0,8]"},
      {"25 SHUT", [](C& c) { c.numShut = 25; }, "number of shutter modules is out of range [0,24]"},
      {"25 PREAMP", [](C& c) { c.numPreamp = 25; }, "number of preamplifier modules is out of range [0,24]"},
      {"65 ZYNII", [](C& c) { c.numZynii = 65; }, "number of ZYN2 basic modules is out of range [0,64]"},
      {"5 AO", [](C& c) { c.numAo = 5; }, "number of AO cameras is out of range [0,4]"},
      {"5 DADI", [](C& c) { c.numDadi = 5; }, "number of DADI cameras is out of range [0,4]"},
      {"5 ZODU", [](C& c) { c.numZodu = 5; }, "number of ZODU cameras is out of range [0,4]"},
      {"5 TEC", [](C& c) { c.numTec = 5; }, "number of TEC modules is out of range [0,4]"},
      {"5 GEOSNAP", [](C& c) { c.numGeosnap = 5; }, "number of GEOSNAP modules is out of range [0,4]"},
      {"5 SCA", [](C& c) { c.numSca = 5; }, "number of Sidecar ASIC modules is out of range [0,4]"},
      {"master 2", [](C& c) { c.dev[1].master = 2; }, "device 2 - master index (2) is out of range"},
      {"master -1", [](C& c) { c.dev[0].master = -1; }, "device 1 - master index (-1) is out of range"},
      // clock/bias boards
      {"CLDC dev 2", [](C& c) { c.cldc[1].devIdx = 2; }, "CLDC 2 device index (2) is out of range"},
      {"CLDC dev -1", [](C& c) { c.cldc[0].devIdx = -1; }, "CLDC 1 device index (-1) is out of range"},
      {"CLDC no hop", [](C& c) { c.cldc[0].route = Route({}); }, "CLDC 1 - route length out of range [1,16]"},
      {"CLDC 17 hops", [](C& c) { c.cldc[0].route.n = 17; }, "CLDC 1 - route length out of range [1,16]"},
      {"CLDC {4,2}", [](C& c) { c.cldc[0].route = Route({4, 2}); }, "CLDC 1 - invalid routing header (4)"},
      {"CLDC {5,5}", [](C& c) { c.cldc[0].route = Route({5, 5}); },
       "CLDC 1 - last routing header header must be 0x2"},
      {"CLDC 25 clocks", [](C& c) { c.cldc[1].maxClk = 25; }, "CLDC 2 - number of clocks out of range[0,24]"},
      {"CLDC -1 clocks", [](C& c) { c.cldc[1].maxClk = -1; }, "CLDC 2 - number of clocks out of range[0,24]"},
      {"CLDC 129 biases", [](C& c) { c.cldc[0].maxDc = 129; }, "CLDC 1 - number of biases out of range[0,128]"},
      {"CLDC twice", [](C& c) { c.cldc[1].route = zynb_route_t(1); }, "multiple CLDC-module mapping"},
      // sequencers
      {"SEQ dev 2", [](C& c) { c.seq[1].devIdx = 2; }, "sequencer 2 - device index (2) is out of range"},
      {"SEQ no hop", [](C& c) { c.seq[0].route = Route({}); }, "sequencer 1 - route length out of range [1,16]"},
      {"SEQ {7,3,2}", [](C& c) { c.seq[0].route = Route({7, 3, 2}); }, "sequencer 1 - invalid routing header (3)"},
      {"SEQ {6}", [](C& c) { c.seq[0].route = Route({6}); },
       "sequencer 1 - last routing header header must be 0x2"},
      {"SEQ clock 0", [](C& c) { c.seq[1].clock = 0.0; }, "sequencer 2 - clock speed must be positive"},
      {"SEQ clock <0", [](C& c) { c.seq[1].clock = -1e-8; }, "sequencer 2 - clock speed must be positive"},
      {"SEQ twice", [](C& c) { c.seq[1].devIdx = 0; }, "multiple sequencer module mapping"},
      // converters
      {"ADC dev 5", [](C& c) { c.adc[0].devIdx = 5; }, "ADC module 1 - device index (5) is out of range"},
      {"ADC no hop", [](C& c) { c.adc[1].route = Route({}); }, "ADC module 2 - route length out of range [1,16]"},
      {"ADC {1,2}", [](C& c) { c.adc[1].route = Route({1, 2}); }, "ADC module 2 - invalid routing header (1)"},
      {"ADC {5,6}", [](C& c) { c.adc[1].route = Route({5, 6}); },
       "ADC module 2 - last routing header header must be 0x2"},
      {"ADC -1 ADCs", [](C& c) { c.adc[0].num = -1; }, "ADC module 1 - invalid number of ADCs"},
      {"ADC bitpix 0", [](C& c) { c.adc[0].bitpix = 0; }, "ADC module 1 - number of bits per pixels must not be zero"},
      {"ADC pktcnt 16", [](C& c) { c.adc[0].pktCnt = 16; },
       "ADC module 1 - packet routing length out of range [0, 15]"},
      {"ADC pktcnt -1", [](C& c) { c.adc[0].pktCnt = -1; },
       "ADC module 1 - packet routing length out of range [0, 15]"},
      {"ADC first 2", [](C& c) { c.adc[1].first = 2; }, "ADC module 2 - illegal value of first-in-chain flag"},
      {"ADC twice", [](C& c) { c.adc[0].route = zynb_route_t(3); }, "multiple ADC-module mapping"},
      // preamplifiers and ASICs
      {"PREAMP 0 chan", [](C& c) { c.preamp[1].numChan = 0; }, "preamplifier module 2 - channels out of range [1, 8]"},
      {"PREAMP 9 chan", [](C& c) { c.preamp[0].numChan = 9; }, "preamplifier module 1 - channels out of range [1, 8]"},
      {"PREAMP rev <0", [](C& c) { c.preamp[0].rev = -0.001; }, "preamplifier module 1 - invalid version"},
      {"SCA id 16", [](C& c) { c.sca[1].id = 16; }, "Sidecar ASIC 2 - ASIC-ID out of range [0, 15]"},
      {"SCA id -1", [](C& c) { c.sca[0].id = -1; }, "Sidecar ASIC 1 - ASIC-ID out of range [0, 15]"},
      // acquisition modules
      {"ACQ transfer 0", [](C& c) { c.acq[1].transfer = 0; }, "acquisition module 2 - unsupported transfer mode"},
      {"ACQ transfer 3", [](C& c) { c.acq[0].transfer = 3; }, "acquisition module 1 - unsupported transfer mode"},
      {"ACQ seq 2 of 2", [](C& c) { c.acq[1].seqIdx = 2; }, "acquisition module 2 - invalid sequencer index"},
      {"ACQ seq -1", [](C& c) { c.acq[0].seqIdx = -1; }, "acquisition module 1 - invalid sequencer index"},
      {"ACQ seq 2 of 2 ASICs", [](C& c) { c.numSeq = 0; c.acq[0].seqIdx = 2; },
       "acquisition module 1 - invalid sequencer index"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Server and system are new for each row, so neither an earlier message nor an earlier change
    // can decide the result.
    RecordingServer server;
    auto cfg = SoundSystem();
    c.breakIt(*cfg);
    EXPECT_EQ(server.Check(*cfg), -1);
    // The whole text is compared, so changing a message in the check means changing its row here
    // too.
    EXPECT_STREQ(server.ErrMsg(), c.text);
  }
}

// The first violation in rule order is the one reported.
TEST(SysCheck, ReportsTheFirstViolation) {
  RecordingServer server;
  auto cfg = SoundSystem();
  // Four violations at once, set in a different order from the one in which they are reported.
  // Each is repaired after it has been seen, which brings up the next.
  cfg->acq[0].transfer = 0;
  cfg->cldc[1].maxDc = 200;
  cfg->seq[0].clock = 0.0;
  cfg->naming = 0;
  EXPECT_EQ(server.Check(*cfg), -1);
  EXPECT_STREQ(server.ErrMsg(), "invalid naming scheme");
  // With the naming scheme valid again, the CLDC bias count of 200 comes up, ahead of the
  // sequencer clock and the transfer mode that are still wrong.
  cfg->naming = 1;
  EXPECT_EQ(server.Check(*cfg), -1);
  EXPECT_STREQ(server.ErrMsg(), "CLDC 2 - number of biases out of range[0,128]");
  // A module's place is checked before its values.
  cfg->cldc[1].maxDc = 28;
  // Sequencer 1 now has both a bad route and a clock of 0, and the route must be the one reported.
  cfg->seq[0].route = Route({3, 2});
  EXPECT_EQ(server.Check(*cfg), -1);
  EXPECT_STREQ(server.ErrMsg(), "sequencer 1 - invalid routing header (3)");
}

TEST(SysCheck, RoutesAndMappings) {
  RecordingServer server;
  // Starts from plain defaults with just devices and CLDC modules counted, so no other module kind
  // can cause a refusal.
  auto cfg = std::make_unique<zyndcs_syscfg_t>();
  cfg->numDev = 2;
  cfg->numCldc = 2;
  // The routes run from a single hop to the longest allowed, sixteen, and use each code accepted
  // before the last hop: 5, 6 and 7.
  for (const auto& hops : {std::vector<int>{2}, {5, 2}, {6, 7, 2}, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 2}}) {
    cfg->cldc[0].route = Route(hops);
    cfg->cldc[1].route = Route(hops);
    // Set again in every round, because the round before ended with both modules on device 0. The
    // same route on two devices is two places, on one device a duplicate.
    cfg->cldc[1].devIdx = 1;
    EXPECT_EQ(server.Check(*cfg), 0) << hops.size() << " hops, two devices: " << server.ErrMsg();
    cfg->cldc[1].devIdx = 0;
    EXPECT_EQ(server.Check(*cfg), -1) << hops.size() << " hops, one device";
    EXPECT_STREQ(server.ErrMsg(), "multiple CLDC-module mapping");
  }
  // Only the used hops make a place: stale codes beyond the hop count do not
  // tell two routes apart.
  cfg->cldc[0].route = Route({5, 2, 9});
  // Shortening the count leaves the 9 in slot 2, where the other route holds 0. Both modules are
  // on device 0 since the loop, so comparing the full arrays would miss that both are {5, 2}.
  cfg->cldc[0].route.n = 2;
  cfg->cldc[1].route = Route({5, 2});
  EXPECT_EQ(server.Check(*cfg), -1);
  EXPECT_STREQ(server.ErrMsg(), "multiple CLDC-module mapping");
  // Routes that share a prefix are different places.
  cfg->cldc[1].route = Route({5, 5, 2});
  EXPECT_EQ(server.Check(*cfg), 0) << server.ErrMsg();
}

TEST(SysCheck, SequencerIndexOfAcquisitionModules) {
  RecordingServer server;
  auto cfg = std::make_unique<zyndcs_syscfg_t>();
  cfg->numDev = 1;
  cfg->numAcq = 1;
  // This index stays 1 to the end of the test; only the number of modules it is measured against
  // changes.
  cfg->acq[0].seqIdx = 1;
  // Nothing drives the acquisition: any index passes.
  EXPECT_EQ(server.Check(*cfg), 0) << server.ErrMsg();
  // One sequencer allows index 0 alone, so 1 is now too high.
  cfg->numSeq = 1;
  EXPECT_EQ(server.Check(*cfg), -1);
  EXPECT_STREQ(server.ErrMsg(), "acquisition module 1 - invalid sequencer index");
  cfg->numSeq = 2;
  // The second sequencer needs a route of its own, or the check would refuse the pair as a
  // multiple mapping.
  cfg->seq[1].route = zynb_route_t(2);
  EXPECT_EQ(server.Check(*cfg), 0) << server.ErrMsg();
  // Without a sequencer the Sidecar ASIC modules count.
  cfg->numSeq = 0;
  // The same limit with ASICs in place of sequencers: one refuses index 1, two accept it.
  cfg->numSca = 1;
  EXPECT_EQ(server.Check(*cfg), -1);
  cfg->numSca = 2;
  EXPECT_EQ(server.Check(*cfg), 0) << server.ErrMsg();
}

TEST(SysCheck, UnusedEntriesAreNotRead) {
  RecordingServer server;
  auto cfg = SoundSystem();
  // Index 2 is the first entry past the counts of two. Each value set here would be refused in a
  // counted entry, so a loop that runs one entry too far makes the check fail.
  cfg->dev[2].master = 99;
  cfg->cldc[2].devIdx = 99;
  cfg->cldc[2].route = Route({1});
  cfg->seq[2].clock = 0.0;
  cfg->adc[2].bitpix = 0;
  cfg->preamp[2].numChan = 0;
  cfg->sca[2].id = 99;
  cfg->acq[2].transfer = 0;
  EXPECT_EQ(server.Check(*cfg), 0) << server.ErrMsg();
}

TEST(SysCheck, ValuesTheLoaderRefusesButTheCheckAccepts) {
  RecordingServer server;
  auto cfg = SoundSystem();
  cfg->adc[0].num = 0;  // the file loader alone refuses 0 ADCs
  // Kinds without place rules: their routes are checked by the board tree.
  cfg->numShut = 1;
  // Neither a route of {9} nor device 7 of two would pass for a CLDC module, yet a counted shutter
  // module with both is accepted here.
  cfg->shut[0].route = Route({9});
  cfg->shut[0].devIdx = 7;
  EXPECT_EQ(server.Check(*cfg), 0) << server.ErrMsg();
}

// The built-in presets describe systems that pass.
TEST(SysCheck, PresetsPass) {
  // Steps through the codes as consecutive integers, so a preset added after the ZODU code is
  // covered only if this upper bound moves with it.
  for (int code = ZYNDCS_PRESET_DEFAULT; code <= ZYNDCS_PRESET_ZODU; ++code) {
    RecordingServer server;
    auto cfg = std::make_unique<zyndcs_syscfg_t>();
    // Has to succeed before the check means anything: a refused preset leaves the fresh record as
    // it was, and the result would say nothing about the preset.
    ASSERT_EQ(cfg->Preset(code), 0);
    // The ASIC preset has no sequencer, so the acquisition module's default index 0 is measured
    // against its one ASIC.
    EXPECT_EQ(server.Check(*cfg), 0) << "preset " << code << ": " << server.ErrMsg();
  }
}

}  // namespace
}  // namespace zyndcs_test
