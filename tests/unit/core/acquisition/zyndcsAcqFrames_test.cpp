// Frame types and windows of the proxy against a real zynppSim, which
// declares DIT (0x2, generated without a parameter), STDEV (0x20), SAMPLE
// (0x40) and OFFSET (0x200), the last three switched by boolean process
// parameters: the offered list, the proxy's own selections carried into
// it, the queue's single type, look-up by name, switching generation, and
// the hardware window with the queue window that moves along with it.
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsAcqObjKit.h"
#include "zynb/zynbPARAM.h"

namespace {

using acqkit::RecordingService;
using acqkit::TestACQ;

// Drives the proxy's frame-type and window calls through their public results and fields, and
// where a process is needed compares what the proxy reports with what the simulator holds. The
// fixture tests first call Start, then set proxy fields such as queue or burstNum by hand, and
// then ask for the list or switch a type. frameDefChanged is the flag they share: a test sets it
// back to 0 before a call to see whether that call raises it. Window tests without a process use a
// bare proxy, and the last test launches the simulator itself because it follows a relaunch.
class AcqFrames : public ::testing::Test {
 protected:
  // Adopts a zynppSim started with `options` and loads its parameter table.
  void Start(const std::string& options) {
    acq.AttachServices(&service);
    // The proxy works on the fixture's own list, so a test can add a parameter to it and read back
    // what the proxy wrote there.
    acq.params = &list;
    // A fatal assertion leaves only Start, not the test that called it, whose body still runs.
    ASSERT_EQ(acq.Adopt(options), 0) << acq.text;
    ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  }

  std::vector<zyndcs_framedef_t> Offered() {
    std::vector<zyndcs_framedef_t> defs;
    const int n = acq.FrameDef(defs);
    // On success the return value is the number of entries. A test that expects a failure (-1) has
    // to call FrameDef itself, since this check would report it.
    EXPECT_EQ(n, static_cast<int>(defs.size()));
    return defs;
  }

  // The result points into defs, so the caller keeps the vector in a local and unchanged while
  // using it; nullptr means the type is not offered.
  static const zyndcs_framedef_t* Find(const std::vector<zyndcs_framedef_t>& defs, const std::string& name) {
    for (const auto& d : defs)
      if (d.name == name) return &d;
    return nullptr;
  }

  // The service and the list are declared before the proxy that points to them, so they are
  // destroyed after it.
  RecordingService service;
  zynbPARAM_LIST list;
  TestACQ acq;
};

TEST(AcqFramesIdle, NoProcessOffersNothing) {
  TestACQ acq;
  // Starts with three entries so that an empty result shows the call clears what the caller passed
  // in.
  std::vector<zyndcs_framedef_t> defs(3);
  EXPECT_EQ(acq.FrameDef(defs), 0);
  EXPECT_TRUE(defs.empty());
}

TEST_F(AcqFrames, SwitchedTypesCarryTheProcessValue) {
  ACQKIT_NEED_SIM();
  Start("-samp");
  const auto defs = Offered();
  // Types that are switched off are listed too, with gen 0; the option turns on SAMPLE but not
  // STDEV.
  ASSERT_EQ(defs.size(), 4u);
  EXPECT_EQ(defs[0].name, "DIT");
  EXPECT_EQ(defs[0].type, 0x2u);
  EXPECT_EQ(defs[0].gen, 1) << "generated without a parameter";
  EXPECT_TRUE(defs[0].param.empty()) << "the default DIT parameter is not one of the process's";
  const zyndcs_framedef_t* sample = Find(defs, "SAMPLE");
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->param, "DET.FRAM.SAMPLE");
  EXPECT_EQ(sample->gen, 1) << "a boolean switch that is on (T) generates";
  EXPECT_EQ(sample->enabled, 1);
  const zyndcs_framedef_t* stdev = Find(defs, "STDEV");
  ASSERT_NE(stdev, nullptr);
  EXPECT_EQ(stdev->gen, 0);
}

TEST_F(AcqFrames, WithoutProcessParametersOnlyGeneratedTypesAreOffered) {
  ACQKIT_NEED_SIM();
  Start("-samp");
  // With no parameters known, the three types that depend on a switch drop out, even SAMPLE, which
  // this process was started with.
  acq.nParam = 0;
  const auto defs = Offered();
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].name, "DIT");
  EXPECT_EQ(defs[0].gen, 1);
}

TEST_F(AcqFrames, OwnSelectionsAreCarriedOnlyForGeneratedTypes) {
  ACQKIT_NEED_SIM();
  Start("");
  // Frame takes the bit number of the type: 0x2 is bit 1 and 0x40 is bit 6.
  for (uint32_t bit : {1u, 6u}) {  // DIT (generated) and SAMPLE (off)
    zyndcs_framedef_t& own = *acq.Frame(static_cast<int>(bit));
    // Any nonzero value means store: the 5 comes back as 1 for DIT, and as 0 for SAMPLE because
    // that type is off.
    own.store = 5;
    own.breakCount = 3;
    own.local = 1;
    own.startX = 11;
    own.startY = 12;
    own.nx = 100;
    own.ny = 50;
    own.exportShm = 0;
  }
  const auto defs = Offered();
  const zyndcs_framedef_t* dit = Find(defs, "DIT");
  ASSERT_NE(dit, nullptr);
  EXPECT_EQ(dit->store, 1) << "store is a flag";
  EXPECT_EQ(dit->breakCount, 3);
  const zyndcs_framedef_t* sample = Find(defs, "SAMPLE");
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->gen, 0);
  EXPECT_EQ(sample->store, 0) << "nothing is stored of a type not generated";
  EXPECT_EQ(sample->breakCount, 0);
  // Window and export settings, unlike store and breakCount, are carried whether or not the type
  // is generated.
  for (const zyndcs_framedef_t* d : {dit, sample}) {
    EXPECT_EQ(d->local, 1);
    EXPECT_EQ(d->startX, 11);
    EXPECT_EQ(d->startY, 12);
    EXPECT_EQ(d->nx, 100);
    EXPECT_EQ(d->ny, 50);
    EXPECT_EQ(d->exportShm, 0);
  }
}

TEST_F(AcqFrames, QueueOffersOneType) {
  ACQKIT_NEED_SIM();
  const struct {
    const char* options;
    int burst;
    std::vector<std::string> names;
  } cases[] = {
      {"-samp", 0, {"SAMPLE"}},                           // generated samples win
      {"", 0, {"DIT"}},                                   // else the DIT frames
      {"-samp", 3, {"DIT", "STDEV", "SAMPLE", "OFFSET"}},  // a burst leaves the list alone
  };
  for (const auto& c : cases) {
    // The fixture's one proxy serves all the cases, so the process of the previous case is let go
    // before the next is adopted.
    acq.Drop();
    Start(c.options);
    acq.queue = 4;
    acq.burstNum = c.burst;
    const auto defs = Offered();
    std::vector<std::string> names;
    for (const auto& d : defs) names.push_back(d.name);
    EXPECT_EQ(names, c.names) << c.options << " burst " << c.burst;
  }
}

TEST_F(AcqFrames, UnreadableConfigurationFails) {
  ACQKIT_NEED_SIM();
  Start("");
  acq.SimCmd("fault answer GetConfig 5");
  std::vector<zyndcs_framedef_t> defs;
  EXPECT_EQ(acq.FrameDef(defs), -1);
  EXPECT_EQ(acq.ErrText().rfind("error getting config-structure - ", 0), 0u) << acq.ErrText();
}

TEST_F(AcqFrames, FrameByName) {
  ACQKIT_NEED_SIM();
  Start("");
  // Comparing addresses shows that the look-up hands out the proxy's own entry, not a copy, so
  // changes made through it stay. The index is again the bit number: 0x200 is bit 9.
  EXPECT_EQ(acq.Frame("SAMPLE"), &acq.frameDef[6]);
  EXPECT_EQ(acq.Frame("OFFSET"), &acq.frameDef[9]);
  EXPECT_EQ(acq.Frame("NONE"), nullptr);
  // A failed look-up by name leaves its text on the data connection object, not on the proxy.
  EXPECT_STREQ(acq.data.ErrMsg(), "frame type <NONE> is not declared");
}

TEST_F(AcqFrames, GenerationSwitch) {
  ACQKIT_NEED_SIM();
  Start("");
  EXPECT_EQ(acq.FrameGen("SAMPLE", 1), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.Word("DET.FRAM.SAMPLE"), 1u);
  EXPECT_EQ(acq.frameDefChanged, 1);
  // The server's list follows when it holds the parameter.
  list.Add("DET.FRAM.STDEV", 'F');
  EXPECT_EQ(acq.FrameGen("STDEV", 1), 0) << acq.ErrMsg();
  EXPECT_EQ(list.Get("DET.FRAM.STDEV")->Get(), "1");
  // Already in that state: nothing to do.
  acq.frameDefChanged = 0;
  // Relies on the first call of this test having turned SAMPLE on.
  EXPECT_EQ(acq.FrameGen("SAMPLE", 1), 0);
  EXPECT_EQ(acq.frameDefChanged, 0);
  // A name the process does not declare changes nothing.
  EXPECT_EQ(acq.FrameGen("NONE", 1), 0);
  EXPECT_EQ(acq.frameDefChanged, 0);
}

TEST_F(AcqFrames, GenerationSwitchRefusals) {
  ACQKIT_NEED_SIM();
  Start("-samp");
  EXPECT_NE(acq.FrameGen("DIT", 0), 0);
  EXPECT_STREQ(acq.ErrMsg(), "frame generation flag is hard-coded");
  // In burst mode only switching off is refused; asking for the state SAMPLE already has still
  // succeeds.
  acq.burstNum = 3;
  EXPECT_NE(acq.FrameGen("SAMPLE", 0), 0);
  EXPECT_STREQ(acq.ErrMsg(), "frame generation in burst/queue mode is mandatory");
  EXPECT_EQ(acq.FrameGen("SAMPLE", 1), 0) << acq.ErrMsg();
  acq.burstNum = 0;
  acq.queue = 2;
  // 0x40 is SAMPLE, the queue's own type. The burst is cleared first, so the queue alone causes
  // this refusal.
  acq.queueType = 0x40;
  EXPECT_NE(acq.FrameGen("SAMPLE", 0), 0);
  EXPECT_STREQ(acq.ErrMsg(), "frame generation in burst/queue mode is mandatory");
  // The queue is cleared so that the failure below comes from the process's answer, and the value
  // must then still be on.
  acq.queue = 0;
  acq.SimCmd("fault answer SetParam 5");
  EXPECT_NE(acq.FrameGen("SAMPLE", 0), 0);
  EXPECT_EQ(acq.Word("DET.FRAM.SAMPLE"), 1u);
}

TEST(AcqHwWin, UnchangedWindowTouchesNothing) {
  TestACQ acq;
  acq.winStartX = 17;
  acq.winStartY = 33;
  acq.winNx = 512;
  acq.winNy = 512;
  acq.queueWin = {20, 40, 100, 100};
  EXPECT_EQ(acq.HwWin(17, 33, 512, 512), 0);
  EXPECT_EQ(acq.frameDefChanged, 0);
  EXPECT_EQ(acq.queueWin, (std::array<int, 4>{20, 40, 100, 100}));
}

TEST(AcqHwWin, QueueWindowMovesWithTheHardwareWindow) {
  // The queue start shifts by old minus new hardware start: 20 + (17 - 1) = 36 and 40 + (33 - 1) =
  // 72. A size of 100 fits the new 256 and stays, while 512 is cut to 256.
  const struct {
    std::array<int, 4> queue;
    std::array<int, 4> moved;
  } cases[] = {
      {{20, 40, 100, 100}, {36, 72, 100, 100}},
      {{1, 1, 512, 512}, {17, 33, 256, 256}},
  };
  for (const auto& c : cases) {
    TestACQ acq;
    acq.winStartX = 17;
    acq.winStartY = 33;
    acq.winNx = 512;
    acq.winNy = 512;
    acq.queueWin = c.queue;
    EXPECT_EQ(acq.HwWin(1, 1, 256, 256), 0) << "no process: kept for the next launch";
    EXPECT_EQ(acq.queueWin, c.moved);
    EXPECT_EQ(acq.frameDefChanged, 1);
    EXPECT_EQ(acq.winStartX, 1);
    EXPECT_EQ(acq.winNx, 256);
    EXPECT_EQ(acq.winNy, 256);
  }
  // Moving the window the other way never puts the queue window before 1.
  TestACQ acq;
  acq.queueWin = {2, 3, 10, 10};
  // The start would fall below 1 on both axes and is held there; the size 10 by 10 is untouched.
  EXPECT_EQ(acq.HwWin(50, 60, 100, 100), 0);
  EXPECT_EQ(acq.queueWin, (std::array<int, 4>{1, 1, 10, 10}));
}

TEST_F(AcqFrames, HwWinOnARunningProcessFailsCleanlyWhenValuesAreUnreadable) {
  ACQKIT_NEED_SIM();
  Start("");
  acq.SimCmd("fault answer GetParamBuf 5");
  EXPECT_NE(acq.HwWin(1, 1, 64, 64), 0);
  EXPECT_EQ(acq.ErrText().rfind("cannot get actual parameter buffer - ", 0), 0u) << acq.ErrText();
  // HwWin stores the window even though it returns an error, so a nonzero result does not mean the
  // old window is still set.
  EXPECT_EQ(acq.winNx, 64) << "the new window is kept for the next launch";
}

}  // namespace

namespace {

// A proxy that launches zynppSim itself (free-running frames on request).
struct LaunchedAcq {
  LaunchedAcq() {
    zyndcs_acq_cfg_t cfg;
    cfg.host = "localhost";
    acq = std::make_unique<zyndcsACQ>(cfg, &list);
    acq->extraOpts = "-st 0";
    acq->AttachServices(&service);
  }
  // Declared before acq, which holds pointers to both, so that the proxy is destroyed first.
  zynbPARAM_LIST list;
  RecordingService service;
  std::unique_ptr<zyndcsACQ> acq;
};

// The new hardware window reaches the process through a relaunch that
// keeps the process's parameter values (except the setup identifier).
TEST(AcqHwWin, RunningProcessIsRelaunchedWithItsValues) {
  ACQKIT_NEED_SIM();
  LaunchedAcq l;
  zyndcsACQ& acq = *l.acq;
  ASSERT_EQ(acq.Exec(acqkit::SimProgram().c_str()), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.SetParam("DET.FRAM.SAMPLE", "T", 1), 0) << acq.ErrMsg();
  // Set to a value other than 0, so that reading 0 after the relaunch shows it was not carried
  // over.
  ASSERT_EQ(acq.SetParam("DET.SETUPID", "9", 1), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.SetParam("DET.SIM.DIVISOR", "5", 1), 0) << acq.ErrMsg();
  const int oldPid = acq.Pid();
  // Cleared after the setup calls, so the 1 checked below can only come from HwWin.
  acq.frameDefChanged = 0;
  ASSERT_EQ(acq.HwWin(1, 1, 64, 32), 0) << acq.ErrMsg();
  EXPECT_NE(acq.Pid(), oldPid);
  EXPECT_EQ(acq.Status(), zyndcsACQ::kReady);
  EXPECT_EQ(acq.frameDefChanged, 1);
  std::string value;
  ASSERT_EQ(acq.GetParam("DET.FRAM.SAMPLE", value), 0) << acq.ErrMsg();
  EXPECT_EQ(value, "T");
  ASSERT_EQ(acq.GetParam("DET.SETUPID", value), 0) << acq.ErrMsg();
  EXPECT_EQ(value, "0");
  ASSERT_EQ(acq.GetParam("DET.SIM.DIVISOR", value), 0) << acq.ErrMsg();
  EXPECT_EQ(value, "5");
  ASSERT_NE(l.list.Get("DET.SIM.DIVISOR"), nullptr);
  EXPECT_EQ(l.list.Get("DET.SIM.DIVISOR")->ValInt(), 5) << "the restored values reach the server's list";
  ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.data.Request(0x2), 0) << acq.data.ErrMsg();
  pollfd p{acq.data.Fd(), POLLIN, 0};
  // Polling first turns a missing frame into a test failure after 10 s, before Wait is called.
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "no frame within 10 s";
  ASSERT_EQ(acq.data.Wait(), 0) << acq.data.ErrMsg();
  // The size of a real frame shows that the process itself runs with the new window; unequal sides
  // would also reveal swapped axes.
  EXPECT_EQ(acq.data.NX(), 64);
  EXPECT_EQ(acq.data.NY(), 32);
  acq.data.Skip();
}

}  // namespace
