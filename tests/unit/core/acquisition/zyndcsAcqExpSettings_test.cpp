// The settings an exposure's files are made by stay the exposure's while
// its receiver stores: the main loop takes setups of the record's base name,
// format, naming, origin and id as soon as the exposure's status is final
// (it failed on a report of the process, say), while the receiver still
// stores the frames the process had sent. Here the receiver is held in the
// frame handler of the second of three frames, the record is set up anew
// meanwhile, and once released the exposure ends with the files of the
// settings it started with - in each format, so that a file opened at the
// start is also the one completed at the end - and nothing under the new
// name.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsAcqExposeKit.h"
#include "zyndcsFrameStallKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

namespace fs = std::filesystem;
using zyndcs_exposekit::ExposePlan;
using zyndcs_exposekit::ExposeResult;
using zyndcs_exposekit::ExposeRig;
using zyndcs_exposekit::FitsReader;

TEST(AcqExpSettings, FilesKeepTheSettingsTheExposureStartedWithWhenTheRecordIsSetUpAnew) {
  if (::access(zyndcs_exposekit::SimProgram().c_str(), X_OK) != 0)
    GTEST_SKIP() << "zynppSim is not built next to the test program";
  struct Case {
    const char* what;
    int format;
    std::vector<std::string> files;  // the data directory afterwards
  };
  const Case cases[] = {
      {"single-frame files", 1, {"zyn_DIT_1.fits", "zyn_DIT_2.fits", "zyn_DIT_3.fits"}},
      {"the module's multi-extension file", zyndcsEXP::kFormatExtension, {"zyn.fits"}},
      {"a data cube", zyndcsEXP::kFormatCube, {"zyn.fits"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zyndcs_test::TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ExposePlan plan;
    plan.dataDir = dir.Path().string();
    plan.nx = 16;
    plan.ny = 4;
    plan.frames = 3;
    plan.format = c.format;
    ExposeRig rig(plan);
    rig.Record().singleFile = 0;  // the multi-extension file is the module's own
    ASSERT_EQ(rig.Launch(), "");
    zyndcs_test::FrameStall stall;
    stall.Arm(2);
    rig.OnFrame([&stall] { stall.Pass(); });

    ASSERT_EQ(rig.Begin(), "");
    ASSERT_TRUE(stall.WaitHeld());
    zyndcsEXP& record = rig.Record();
    record.fileName = "other";
    record.format = 4;
    record.naming = 2;
    record.singleFile = 1;
    record.origin = "ELSEWHERE";
    record.expId = "99";
    stall.Release();
    ExposeResult r;
    rig.Collect(r);

    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.Final(), ZYNDCS_EXP_COMPLETED) << (r.events.empty() ? "" : r.events.back().text);
    EXPECT_EQ(dir.Names(), c.files);
    for (const std::string& name : c.files) {
      const fs::path path = dir.Path() / name;
      if (!fs::exists(path)) continue;  // told by the names above
      const FitsReader fits(path.string());
      EXPECT_EQ(fits.error, "") << name;
      if (!fits.error.empty() || fits.units.empty()) continue;
      const auto& cards = fits.units.front().cards;
      EXPECT_EQ(cards.at("ORIGIN"), "OXU-MORVEDA") << name;
      EXPECT_EQ(cards.at("DET.EXP.ID"), "42") << name;
    }
  }
}

}  // namespace
