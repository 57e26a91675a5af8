// The system configuration record: its defaults, copies of its routes, the
// built-in presets, the default frame types and the default configuration
// name.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// Checks the values a system configuration holds when it is built, copied, filled from a preset or
// given default frame types, by comparing fields with literal expectations. Each test builds its
// own objects, so nothing carries over from one to the next. The counts and the entries are
// separate: a fresh record counts no modules while its entries already hold usable defaults.
// HOSTNAME feeds the acquisition host at construction, so tests that depend on it set the variable
// first. The last two tests go through a server, which fills the frame types and keeps the default
// name.
TEST(SysCfgRecord, DefaultRoutes) {
  // A route built from a hop count ends in 2 and has 5 in each hop before it. One hop is therefore
  // just {2}, and the slot after it stays 0.
  const zynb_route_t one(1);
  EXPECT_EQ(one.n, 1);
  EXPECT_EQ(one.hop[0], 2);
  EXPECT_EQ(one.hop[1], 0);
  const zynb_route_t sixteen(16);
  EXPECT_EQ(sixteen.n, 16);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(sixteen.hop[i], 5) << "hop " << i;
  EXPECT_EQ(sixteen.hop[15], 2);
}

TEST(SysCfgRecord, FreshRecordDescribesNoSystem) {
  auto cfg = std::make_unique<zyndcs_syscfg_t>();
  for (int count : {cfg->numDev, cfg->numCldc, cfg->numSeq, cfg->numAdc, cfg->numShut, cfg->numPreamp,
                    cfg->numZynii, cfg->numAo, cfg->numDadi, cfg->numZodu, cfg->numTec, cfg->numGeosnap,
                    cfg->numSca, cfg->numAcq, cfg->numReserved})
    EXPECT_EQ(count, 0);
}

TEST(SysCfgRecord, ConstructorDefaults) {
  // Must come before the record is built, because acq[7] below is expected to hold this name
  // without any later call.
  ScopedEnv host("HOSTNAME", "detector-host");
  auto cfg = std::make_unique<zyndcs_syscfg_t>();
  // High indices such as dev[15], cldc[23] and seq[63] show that the defaults reach the far
  // entries and not just the first.
  EXPECT_EQ(cfg->dev[15].name, "/dev/zyn0_com");
  EXPECT_EQ(cfg->dev[0].timeout, -2);
  EXPECT_EQ(cfg->dev[0].backplane, 1);
  // A device's own route starts with no hops, as does a register's below, while the module routes
  // in the next loop start with one.
  EXPECT_EQ(cfg->dev[0].cfgRoute.n, 0);
  for (const zynb_route_t* route : {&cfg->cldc[23].route, &cfg->seq[63].route, &cfg->adc[0].route,
                                    &cfg->shut[0].route, &cfg->zynii[63].route, &cfg->sca[3].route}) {
    EXPECT_EQ(route->n, 1);
    EXPECT_EQ(route->hop[0], 2);
  }
  EXPECT_EQ(cfg->cldc[0].maxClk, 18);
  EXPECT_EQ(cfg->cldc[0].maxDc, 64);
  EXPECT_DOUBLE_EQ(cfg->cldc[0].margin, 0.0);
  EXPECT_DOUBLE_EQ(cfg->cldc[0].calMax, 0.2);
  EXPECT_DOUBLE_EQ(cfg->seq[0].clock, 1e-8);
  EXPECT_EQ(cfg->adc[0].num, 4);
  EXPECT_EQ(cfg->adc[0].bitpix, 16);
  EXPECT_EQ(cfg->adc[0].first, 1);
  EXPECT_EQ(cfg->preamp[0].numChan, 4);
  EXPECT_DOUBLE_EQ(cfg->preamp[0].rev, 3.0);
  EXPECT_EQ(cfg->reg[0].route.n, 0);
  EXPECT_EQ(cfg->reg[0].mask, -1);
  EXPECT_EQ(cfg->reg[0].access, 3);
  EXPECT_EQ(cfg->acq[7].host, "detector-host");
  EXPECT_EQ(cfg->acq[0].dev[0], "/dev/zyn0_dma");
  EXPECT_EQ(cfg->acq[0].dev[1], "");
  EXPECT_EQ(cfg->acq[0].numClients, 2);
  EXPECT_EQ(cfg->acq[0].joinDelay, -1);
  EXPECT_EQ(cfg->acq[0].transfer, 1);
  EXPECT_EQ(cfg->frame[0].name, "");
  EXPECT_EQ(cfg->frame[0].acq[0], 0);
  EXPECT_EQ(cfg->frame[0].acq[1], -1);
  EXPECT_EQ(cfg->format, 1);
  EXPECT_EQ(cfg->naming, 1);
  EXPECT_EQ(cfg->multFile, 1);
  EXPECT_EQ(cfg->numBlock, 16);
  EXPECT_EQ(cfg->pollInterval, 1000);
  EXPECT_EQ(cfg->procMon, 1);
  EXPECT_EQ(cfg->led, 1);
  EXPECT_EQ(cfg->ref.numDev.given, 0);
  EXPECT_EQ(cfg->ref.dev[15].board[23].serno.given, 0);
  EXPECT_EQ(cfg->ref.dev[15].board[23].serno.value, "");
}

TEST(SysCfgRecord, AcquisitionHostFromTheEnvironment) {
  {
    // The host is read when the temporary is constructed, so the variable has to be in place for
    // the whole block.
    ScopedEnv host("HOSTNAME", std::nullopt);
    EXPECT_EQ(zyndcs_acq_cfg_t().host, "localhost");
  }
  {
    ScopedEnv host("HOSTNAME", "");
    EXPECT_EQ(zyndcs_acq_cfg_t().host, "localhost");
  }
  {
    // A long name is cut, not refused: of 100 characters the first 63 remain.
    ScopedEnv host("HOSTNAME", std::string(100, 'h'));
    EXPECT_EQ(zyndcs_acq_cfg_t().host, std::string(63, 'h'));
  }
}

// A copy holds 0 beyond the hop count of every route, whatever the source
// held there.
TEST(SysCfgRecord, CopyClearsStaleHops) {
  auto source = std::make_unique<zyndcs_syscfg_t>();
  // Fills every slot before setting the count, so the slots past the count hold 7. A copy that
  // took the slots over unchanged would then differ from one that cleared them.
  auto dirty = [](zynb_route_t& route, int hops) {
    route.hop.fill(7);
    route.n = hops;
  };
  // The counts include the edges: with 0 hops the whole array must be cleared, with 15 only what
  // follows index 14.
  dirty(source->dev[3].cfgRoute, 0);
  dirty(source->cldc[0].route, 2);
  dirty(source->seq[10].route, 1);
  dirty(source->adc[23].route, 15);
  dirty(source->geosnap[3].route, 3);
  dirty(source->reg[5].route, 4);

  auto copy = std::make_unique<zyndcs_syscfg_t>(*source);
  auto expectClean = [](const zynb_route_t& route, int hops) {
    EXPECT_EQ(route.n, hops);
    // For 2 hops, slots 0 and 1 must still be 7 and the rest 0, so clearing too much fails as well
    // as clearing too little.
    for (int i = 0; i < zynb_route_t::kMaxHops; ++i) EXPECT_EQ(route.hop[i], i < hops ? 7 : 0) << "hop " << i;
  };
  expectClean(copy->dev[3].cfgRoute, 0);
  expectClean(copy->cldc[0].route, 2);
  expectClean(copy->seq[10].route, 1);
  expectClean(copy->adc[23].route, 15);
  expectClean(copy->geosnap[3].route, 3);
  expectClean(copy->reg[5].route, 4);
}

// One row: a preset name as a user may spell it, the code it must map to, and the module counts
// that code must set.
struct SysCfgRecordPresetCase {
  const char* name;
  int code;
  // dev cldc seq adc shut preamp ao dadi zodu tec geosnap sca acq
  int counts[13];
};

TEST(SysCfgRecord, BuiltInPresets) {
  const SysCfgRecordPresetCase cases[] = {
      {"none", 1, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"NONE", 1, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"default", 1, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"Default", 1, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"", 1, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"opt", 2, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"OPT", 2, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"asic", 3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"AsIc", 3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"ao", 4, {1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
      {"AO", 4, {1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
      {"zodu", 5, {1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"Zodu", 5, {1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1}},
  };
  for (const SysCfgRecordPresetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the test on a wrong code, since the counts compared below would then belong to another
    // preset.
    ASSERT_EQ(zyndcs_syscfg_t::PresetCode(c.name), c.code);
    // A new record for each row, so a count left by the previous preset cannot hide one that this
    // preset fails to set.
    auto cfg = std::make_unique<zyndcs_syscfg_t>();
    cfg->numZynii = 3;  // a preset leaves the ZYNII count alone
    ASSERT_EQ(cfg->Preset(c.code), 0);
    // Compared with the row by position, so the order here must match the column order given in
    // the struct.
    const int counts[] = {cfg->numDev,  cfg->numCldc, cfg->numSeq,  cfg->numAdc,  cfg->numShut,
                          cfg->numPreamp, cfg->numAo, cfg->numDadi, cfg->numZodu, cfg->numTec,
                          cfg->numGeosnap, cfg->numSca, cfg->numAcq};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(counts[i], c.counts[i]) << "count " << i;
    EXPECT_EQ(cfg->numZynii, 3);
    // The entries in use keep their defaults.
    EXPECT_EQ(cfg->dev[0].name, "/dev/zyn0_com");
    EXPECT_EQ(cfg->acq[0].dev[0], "/dev/zyn0_dma");
    // Holds for the ASIC rows too, although they count no CLDC module.
    EXPECT_EQ(cfg->cldc[0].devIdx, 0);
    EXPECT_EQ(cfg->cldc[0].route.n, 1);
  }
  // The whole name has to match: an added letter, a leading blank, a suffix or a directory makes
  // it a file name.
  for (const char* file : {"zyndcsDemo", "opt.cfg", "nonee", " none", "/etc/none"})
    EXPECT_EQ(zyndcs_syscfg_t::PresetCode(file), ZYNDCS_PRESET_FILE) << file;

  auto cfg = std::make_unique<zyndcs_syscfg_t>();
  // 0 and 6 lie just outside the preset codes 1 to 5.
  EXPECT_EQ(cfg->Preset(0), -1);
  EXPECT_EQ(cfg->Preset(6), -1);
  EXPECT_EQ(cfg->numDev, 0) << "a refused preset changes nothing";
}

TEST(SysCfgRecord, DefaultFrameTypes) {
  RecordingServer server;
  auto cfg = std::make_unique<zyndcs_syscfg_t>();
  // Old values are planted so that the call has to overwrite them: entry 200 must lose its name,
  // and the list {3, 4, -1} must become {0, -1, 0}.
  cfg->frame[0].acq = {3, 4, -1};
  cfg->frame[200].name = "OLD";
  cfg->frame[255].param = "DET.OLD";
  server.DefaultFrames_(cfg.get());

  const char* names[] = {"DIT", "INT", "STDEV", "INTERM-INT", "HCYCLE1", "HCYCLE2", "SAMPLE", "INTERM-DIT", "APP"};
  for (int i = 0; i < zyndcs_syscfg_t::kMaxFrame; ++i) {
    SCOPED_TRACE(i);
    const zyndcs_frame_cfg_t& frame = cfg->frame[i];
    // Only the first nine entries have a name, and the condition also keeps the index inside the
    // names array. Parameters are numbered from one, so entry 0 gets DET.FRAM1 and entry 255 gets
    // DET.FRAM256.
    EXPECT_EQ(frame.name, i < 9 ? names[i] : "");
    EXPECT_EQ(frame.param, "DET.FRAM" + std::to_string(i + 1));
    EXPECT_EQ(frame.acq[0], 0);
    EXPECT_EQ(frame.acq[1], -1);
    EXPECT_EQ(frame.acq[2], 0);
  }
  // The server's own configuration has them from construction on.
  EXPECT_EQ(server.SysCfg().frame[1].name, "INT");
  EXPECT_EQ(server.SysCfg().frame[255].param, "DET.FRAM256");
}

TEST(SysCfgRecord, DefaultConfigurationName) {
  RecordingServer server;
  EXPECT_EQ(server.SysCfgDefault(), "");
  server.SysCfgDefault("zyndcsDemo");
  EXPECT_EQ(server.SysCfgDefault(), "zyndcsDemo");
  // Kept whole: start-up refuses a name longer than a configuration's field.
  server.SysCfgDefault(std::string(300, 'n').c_str());
  EXPECT_EQ(server.SysCfgDefault(), std::string(300, 'n'));
  server.SysCfgDefault("");
  EXPECT_EQ(server.SysCfgDefault(), "");
  // A name is set first so that the null pointer has something to clear.
  server.SysCfgDefault("x");
  server.SysCfgDefault(nullptr);
  EXPECT_EQ(server.SysCfgDefault(), "");
}

}  // namespace
}  // namespace zyndcs_test
