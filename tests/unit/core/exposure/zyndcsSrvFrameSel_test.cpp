// Server-level frame selection: the operations that set the frame
// definitions of one acquisition module or of all of them, the listing of
// the definitions, and the checks that an exposure stores frames and ends by
// itself. Without processes only the refusals and the listing's "no frames"
// lines can be seen; with two zynppSim modules (types DIT, generated without
// a switch, and STDEV, SAMPLE, OFFSET, switched by process parameters) the
// fields themselves.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

constexpr const char* kFrameSelTwoModules = "DET.ACQ1.HOST localhost\nDET.ACQ2.HOST localhost\n";
constexpr const char* kFrameSelTwoSimModules =
    "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n"
    "DET.ACQ2.HOST localhost\nDET.ACQ2.PROC zynppSim\n";

class FrameSel : public ::testing::Test {
 protected:
  ::testing::AssertionResult Start(const std::string& text) {
    const std::string path = (dir_.Path() / "acq.cfg").string();
    std::ofstream(path) << text;
    return StartServer(srv_, {"-cfg", path});
  }
  // Starts two simulated modules and takes them online; afterwards nothing
  // is marked changed.
  void StartOnline() {
    ASSERT_TRUE(Start(kFrameSelTwoSimModules));
    ASSERT_EQ(RunLine(srv_, "online").reply, "OK");
    ASSERT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kReady) << srv_.Acq(0)->ErrMsg();
    ASSERT_EQ(srv_.Acq(1)->Status(), zyndcsACQ::kReady) << srv_.Acq(1)->ErrMsg();
    Def(1, "DIT").WholeFrame();
    for (int m = 1; m <= 2; ++m) srv_.Acq(m - 1)->frameDefChanged = 0;
  }
  zyndcs_framedef_t& Def(int module, const char* name) {
    zyndcs_framedef_t* def = srv_.Acq(module - 1)->Frame(name);
    EXPECT_NE(def, nullptr) << name;
    static zyndcs_framedef_t none;
    return def != nullptr ? *def : none;
  }
  std::string Err() const { return srv_.ErrMsg(); }

  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
};

// ---- refusals and the listing without processes ----

TEST_F(FrameSel, ModuleIndexOutsideTheSystemIsRefusedByEveryOperation) {
  ASSERT_TRUE(Start(kFrameSelTwoModules));
  const char* range = "acquisition module index out of range [0,2]";
  EXPECT_EQ(srv_.FrameStore(3, "DIT", 1), -1);
  EXPECT_EQ(Err(), range);
  EXPECT_EQ(srv_.FrameGen(-1, "DIT", 1), -1);
  EXPECT_EQ(Err(), range);
  EXPECT_EQ(srv_.FrameWin(3, "DIT", 1, 1, 2, 2), -1);
  EXPECT_EQ(Err(), range);
  std::string out = "old";
  EXPECT_EQ(srv_.GetFrames(3, out), -1);
  EXPECT_EQ(Err(), range);
  EXPECT_TRUE(out.empty());
}

TEST_F(FrameSel, TypeNoModuleKnowsIsNotDefined) {
  // An empty system has no module at all; modules without a process know
  // no type.
  ASSERT_TRUE(StartServer(srv_));
  EXPECT_EQ(srv_.FrameBreak(0, "INT", 2), -1);
  EXPECT_EQ(Err(), "frame <INT> is currently not defined");
}

TEST_F(FrameSel, ListingOfModulesWithoutProcess) {
  ASSERT_TRUE(Start(kFrameSelTwoModules));
  std::string out;
  EXPECT_EQ(srv_.GetFrames(0, out), 0);
  EXPECT_EQ(out, "process 1: no frames\nprocess 2: no frames");
  EXPECT_EQ(srv_.GetFrames(2, out), 0);
  EXPECT_EQ(out, "\nprocess 2: no frames") << "a module after the first begins a new line";
  EXPECT_EQ(srv_.HaveFrame_(), 0);
  EXPECT_EQ(srv_.HaveBreakCond_(), 0);
  EXPECT_EQ(srv_.FrameStore(1, "DIT", 1), -1);
  EXPECT_EQ(Err(), "frame <DIT> is currently not defined");
}

TEST_F(FrameSel, ProcessedAndRecordedAreSummedOverTheModules) {
  ASSERT_TRUE(Start(kFrameSelTwoModules));
  srv_.Acq(0)->framesProcessed = 3;
  srv_.Acq(1)->framesProcessed = 4;
  srv_.Acq(0)->sizeRecorded = 5000000000ULL;  // beyond 32 bits
  srv_.Acq(1)->sizeRecorded = 1;
  EXPECT_EQ(srv_.FramesProcessed(), 7u);
  EXPECT_EQ(srv_.SizeRecorded(), 5000000001ULL);
}

// ---- fields of launched modules ----

TEST_F(FrameSel, FlagsChangeOnTheChosenModulesOnly) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());
  struct Case {
    const char* what;
    int (zyndcsSRV::*op)(int, const char*, int);
    int zyndcs_framedef_t::*field;
  };
  const Case cases[] = {
      {"store", &zyndcsSRV::FrameStore, &zyndcs_framedef_t::store},
      {"local", &zyndcsSRV::FrameLocal, &zyndcs_framedef_t::local},
      {"export", &zyndcsSRV::FrameExport, &zyndcs_framedef_t::exportShm},
      {"break", &zyndcsSRV::FrameBreak, &zyndcs_framedef_t::breakCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int stdevBefore = Def(1, "STDEV").*c.field;
    Def(1, "SAMPLE").*c.field = 0;
    Def(2, "SAMPLE").*c.field = 0;
    srv_.Acq(0)->frameDefChanged = 0;
    srv_.Acq(1)->frameDefChanged = 0;

    ASSERT_EQ((srv_.*c.op)(2, "SAMPLE", 7), 0) << Err();
    EXPECT_EQ(Def(1, "SAMPLE").*c.field, 0);
    EXPECT_EQ(Def(2, "SAMPLE").*c.field, 7);
    EXPECT_EQ(srv_.Acq(0)->frameDefChanged, 0);
    EXPECT_EQ(srv_.Acq(1)->frameDefChanged, 1);

    // The same value again changes nothing and marks nothing.
    srv_.Acq(1)->frameDefChanged = 0;
    ASSERT_EQ((srv_.*c.op)(2, "SAMPLE", 7), 0) << Err();
    EXPECT_EQ(srv_.Acq(1)->frameDefChanged, 0);

    ASSERT_EQ((srv_.*c.op)(0, "SAMPLE", 1), 0) << Err();
    EXPECT_EQ(Def(1, "SAMPLE").*c.field, 1);
    EXPECT_EQ(Def(2, "SAMPLE").*c.field, 1);
    EXPECT_EQ(Def(1, "STDEV").*c.field, stdevBefore) << "other types are left alone";
  }
  EXPECT_EQ(srv_.FrameStore(0, "NOSUCH", 1), -1);
  EXPECT_EQ(Err(), "frame <NOSUCH> is currently not defined");
}

TEST_F(FrameSel, NegativeBreakCountStoresZeroEverywhere) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());
  Def(1, "DIT").breakCount = 4;
  Def(2, "DIT").breakCount = 4;
  ASSERT_EQ(srv_.FrameBreak(0, "DIT", -5), 0) << Err();
  EXPECT_EQ(Def(1, "DIT").breakCount, 0);
  EXPECT_EQ(Def(2, "DIT").breakCount, 0);
}

TEST_F(FrameSel, WindowsWithEmptyExtentsAndKeptStarts) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());
  zyndcs_framedef_t& dit = Def(1, "DIT");
  ASSERT_EQ(srv_.FrameWin(1, "DIT", 10, 20, 30, 40), 0) << Err();
  EXPECT_EQ((std::array<int, 4>{dit.startX, dit.startY, dit.nx, dit.ny}), (std::array<int, 4>{10, 20, 30, 40}));
  EXPECT_EQ(srv_.Acq(0)->frameDefChanged, 1);
  EXPECT_EQ(srv_.Acq(1)->frameDefChanged, 0);

  // An empty extent is the whole axis, which starts at 1 whatever was given.
  ASSERT_EQ(srv_.FrameWin(1, "DIT", 10, 20, 0, 0), 0) << Err();
  EXPECT_EQ((std::array<int, 4>{dit.startX, dit.startY, dit.nx, dit.ny}), (std::array<int, 4>{1, 1, 0, 0}));

  // Negative starts keep the current start; the size is set.
  ASSERT_EQ(srv_.FrameWin(1, "DIT", 5, 6, 8, 8), 0) << Err();
  ASSERT_EQ(srv_.FrameWin(1, "DIT", -1, -1, 64, 64), 0) << Err();
  EXPECT_EQ((std::array<int, 4>{dit.startX, dit.startY, dit.nx, dit.ny}), (std::array<int, 4>{5, 6, 64, 64}));

  // Each axis on its own: an empty height resets the row start only.
  ASSERT_EQ(srv_.FrameWin(1, "DIT", -1, 9, 16, -3), 0) << Err();
  EXPECT_EQ((std::array<int, 4>{dit.startX, dit.startY, dit.nx, dit.ny}), (std::array<int, 4>{5, 1, 16, 0}));
}

TEST_F(FrameSel, GenerationIsAskedOfTheProcess) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());
  ASSERT_EQ(srv_.FrameGen(0, "STDEV", 1), 0) << Err();
  EXPECT_EQ(Def(1, "STDEV").gen, 1);
  EXPECT_EQ(Def(2, "STDEV").gen, 1);
  EXPECT_EQ(srv_.ParamsChanged(), 1);
  std::string value;
  ASSERT_EQ(srv_.Acq(1)->GetParam("DET.FRAM.STDEV", value), 0) << srv_.Acq(1)->ErrMsg();
  EXPECT_EQ(value, "T") << "the process switched the type on";

  // DIT has no switch: turning it off is refused by every module.
  const int ditGen = Def(1, "DIT").gen;
  EXPECT_EQ(srv_.FrameGen(0, "DIT", 0), -1);
  EXPECT_EQ(Err(), "frame generation for <DIT> is hard-coded");
  EXPECT_EQ(Def(1, "DIT").gen, ditGen) << "the proxy's own entry was not touched";
  // Asking for what the process does anyway succeeds.
  EXPECT_EQ(srv_.FrameGen(1, "DIT", 1), 0) << Err();
}

TEST_F(FrameSel, ListingAndTheExposureChecksFollowTheDefinitions) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());
  for (const char* type : {"DIT", "STDEV", "SAMPLE", "OFFSET"}) {
    ASSERT_EQ(srv_.FrameStore(0, type, 0), 0) << Err();
    ASSERT_EQ(srv_.FrameBreak(0, type, 0), 0) << Err();
  }
  EXPECT_EQ(srv_.HaveFrame_(), 0);
  EXPECT_EQ(srv_.HaveBreakCond_(), 0);
  // Selections of a type the process does not generate count for nothing.
  ASSERT_EQ(srv_.FrameStore(2, "SAMPLE", 1), 0) << Err();
  ASSERT_EQ(srv_.FrameBreak(1, "OFFSET", 3), 0) << Err();
  EXPECT_EQ(srv_.HaveFrame_(), 0);
  EXPECT_EQ(srv_.HaveBreakCond_(), 0);
  ASSERT_EQ(srv_.FrameGen(2, "SAMPLE", 1), 0) << Err();
  EXPECT_EQ(srv_.HaveFrame_(), 1);
  EXPECT_EQ(srv_.HaveBreakCond_(), 0);
  ASSERT_EQ(srv_.FrameBreak(1, "DIT", 3), 0) << Err();
  EXPECT_EQ(srv_.HaveBreakCond_(), 1);
  ASSERT_EQ(srv_.FrameWin(2, "SAMPLE", 2, 3, 4, 5), 0) << Err();

  std::string out;
  ASSERT_EQ(srv_.GetFrames(2, out), 0) << Err();
  EXPECT_EQ(out,
            "\nprocess 2:\n"
            "    DIT (gen = 1, store = 0, break = 0, win=[1,1,0,0])\n"
            "    STDEV (gen = 0, store = 0, break = 0, win=[1,1,0,0])\n"
            "    SAMPLE (gen = 1, store = 1, break = 0, win=[2,3,4,5])\n"
            "    OFFSET (gen = 0, store = 0, break = 0, win=[1,1,0,0])");
  ASSERT_EQ(srv_.GetFrames(0, out), 0) << Err();
  EXPECT_EQ(out.rfind("process 1:\n    DIT (gen = 1, store = 0, break = 3, win=[1,1,0,0])\n", 0), 0u) << out;
  EXPECT_NE(out.find("    OFFSET (gen = 0, store = 0, break = 0, win=[1,1,0,0])\nprocess 2:\n"), std::string::npos)
      << out;

  // A module whose process is gone lists "no frames"; the checks skip it.
  ASSERT_EQ(RunLine(srv_, "off").reply, "OK");
  ASSERT_EQ(srv_.GetFrames(0, out), 0);
  EXPECT_EQ(out, "process 1: no frames\nprocess 2: no frames");
  EXPECT_EQ(srv_.HaveFrame_(), 0);
  EXPECT_EQ(srv_.HaveBreakCond_(), 0);
}

}  // namespace
