// Launch of an acquisition process: the command line for a table of
// settings, the choice of logging options, the simulated frame interval of
// a DIT, and launches of the simulated process (what a launch fills in, a
// local path that holds blanks or quotes, its failures, parameter values
// across launches, the interval of the DIT in force, burst and queue
// settings, the display record).
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAcqCmdLine.h"
#include "zyn/core/zyndcsRTD.h"
#include "zyndcsAcqKit.h"
#include "zynbTempDir.h"

namespace {

// A proxy's settings as the configuration leaves them: ports 4000/4001/4002,
// two data clients, one device, no options.
zyndcs_acqcmd_t Settings() {
  zyndcs_acqcmd_t s;
  s.proc = "zynppSim";
  s.cmdPort = 4000;
  s.dataPort = 4001;
  s.errPort = 4002;
  s.nClient = 2;
  s.dev[0] = "/dev/zyn0_dma";
  return s;
}

const std::string kBase = "zynppSim -i -nclient 2 -cmdport 4000 -dataport 4001 -errport 4002";
const std::string kSimBase = "zynppSim -im sim -i -nclient 2 -cmdport 4000 -dataport 4001 -errport 4002";
const std::string kDev0 = " -dev 0 /dev/zyn0_dma";

struct CmdLineCase {
  const char* what;
  void (*change)(zyndcs_acqcmd_t&);
  std::string expected;
};

TEST(AcqCmdLine, TableOfSettings) {
  const std::vector<CmdLineCase> cases = {
      {"plain", [](zyndcs_acqcmd_t&) {}, kBase + kDev0},
      {"two devices, two chips",
       [](zyndcs_acqcmd_t& s) {
         s.dev[1] = "/dev/zyn1_dma";
         s.nDet = 2;
       },
       kBase + kDev0 + " -dev 1 /dev/zyn1_dma -nd 2 -ndet 2"},
      {"devices numbered over the non-empty names",
       [](zyndcs_acqcmd_t& s) {
         s.dev = {};
         s.dev[1] = "A";
         s.dev[3] = "B";
       },
       kBase + " -dev 0 A -dev 1 B -nd 2"},
      {"the command's own device 0 is kept",
       [](zyndcs_acqcmd_t& s) {
         s.proc = "zynppSim -dev 0 /dev/own";
         s.dev[1] = "/dev/zyn1_dma";
       },
       "zynppSim -dev 0 /dev/own -i -nclient 2 -cmdport 4000 -dataport 4001 -errport 4002 -dev 1 /dev/zyn1_dma -nd 2"},
      {"the command's device 10 does not hide device 1",
       [](zyndcs_acqcmd_t& s) {
         s.proc = "zynppSim -dev 10 x";
         s.dev[1] = "B";
       },
       "zynppSim -dev 10 x -i -nclient 2 -cmdport 4000 -dataport 4001 -errport 4002" + kDev0 + " -dev 1 B -nd 2"},
      {"no device at all", [](zyndcs_acqcmd_t& s) { s.dev = {}; }, kBase},
      {"simulation 1: -im sim and -rt",
       [](zyndcs_acqcmd_t& s) {
         s.simMode = 1;
         s.simTime = 0;
       },
       kSimBase + " -rt" + kDev0 + " -st 0"},
      {"simulation 2: no -rt", [](zyndcs_acqcmd_t& s) { s.simMode = 2; }, kSimBase + kDev0},
      {"simulation with the command's own mode",
       [](zyndcs_acqcmd_t& s) {
         s.simMode = 1;
         s.proc = "zynppSim -im hw";
       },
       "zynppSim -im hw -i -nclient 2 -cmdport 4000 -dataport 4001 -errport 4002 -rt" + kDev0},
      {"simulation time only in simulation", [](zyndcs_acqcmd_t& s) { s.simTime = 50; }, kBase + kDev0},
      {"payload, -jd, window, samples, channels, extra options",
       [](zyndcs_acqcmd_t& s) {
         s.payload = 3;
         s.jDelay = 0;
         s.sampleFrames = true;
         s.winNx = 640;
         s.winNy = 480;
         s.chanSelect = 5;
         s.extraOpts = "-x 1";
       },
       kBase + kDev0 + " -pl 3 -jd 0 -samp -nx 640 -ny 480 -cs 5 -x 1"},
      {"a window needs both sizes", [](zyndcs_acqcmd_t& s) { s.winNx = 640; }, kBase + kDev0},
      {"burst inside the process", [](zyndcs_acqcmd_t& s) { s.burstNum = -5; }, kBase + kDev0 + " -burst 5"},
      {"burst program with dump",
       [](zyndcs_acqcmd_t& s) {
         s.burstNum = 20;
         s.queueDump = true;
         s.queue = 7;
       },
       kBase + kDev0 + " -q 20 -dump"},
      {"burst program without dump uses the queue",
       [](zyndcs_acqcmd_t& s) {
         s.burstNum = 20;
         s.queue = 7;
       },
       kBase + kDev0 + " -q 7"},
      {"queue with dump and window",
       [](zyndcs_acqcmd_t& s) {
         s.queue = 4;
         s.queueDump = true;
         s.queueWin = {10, 20, 30, 40};
       },
       kBase + kDev0 + " -q 4 -dump -qwin 10 20 30 40"},
      {"queue window without area is left out",
       [](zyndcs_acqcmd_t& s) {
         s.queue = 4;
         s.queueWin = {10, 20, 30, 0};
       },
       kBase + kDev0 + " -q 4"},
      {"dump without queue or burst is left out", [](zyndcs_acqcmd_t& s) { s.queueDump = true; }, kBase + kDev0},
      {"disk memory wins over the local path",
       [](zyndcs_acqcmd_t& s) {
         s.instance = 2;
         s.diskMem = 100;
         s.diskMemPath = "/data/dm";
         s.localPath = "/data/local";
       },
       kBase + kDev0 + " -di 3 -dp /data/dm"},
      {"local path", [](zyndcs_acqcmd_t& s) { s.localPath = "/data/local"; }, kBase + kDev0 + " -lp /data/local"},
      {"a local path that would split is one quoted word",
       [](zyndcs_acqcmd_t& s) { s.localPath = "/data/a b\"c\\d -im x"; },
       kBase + kDev0 + " -lp \"/data/a b\\\"c\\\\d -im x\""},
      {"a disk-memory path with a tab is one quoted word",
       [](zyndcs_acqcmd_t& s) {
         s.diskMem = 1;
         s.diskMemPath = "/dm\tx";
       },
       kBase + kDev0 + " -di 1 -dp \"/dm\tx\""},
      {"verbose", [](zyndcs_acqcmd_t& s) { s.verbose = true; }, kBase + kDev0 + " -v"},
  };
  for (const CmdLineCase& c : cases) {
    zyndcs_acqcmd_t s = Settings();
    c.change(s);
    EXPECT_EQ(zyndcsAcqCmdLine(s), c.expected) << c.what;
  }
}

TEST(AcqCmdLine, LogOptions) {
  struct Case {
    int verbose, log, xterm, basePort, relayPort;
    bool v;
    int xtermOut, port;
  };
  const std::vector<Case> cases = {
      {2, 0, 1, 5000, 6000, true, 1, 0},   // terminal window, no port
      {1, 0, 1, 5000, 6000, true, 0, 5000},  // below 2: no window, the base's port
      {0, 1, 0, 0, 6000, true, 0, 6000},     // log level alone, the relay's port
      {1, 0, 0, 0, 0, false, 0, 0},          // no port: no log
      {0, 0, 1, 5000, 6000, false, 0, 0},    // quiet
  };
  for (const Case& c : cases) {
    const zyndcs_acqlog_t opts = zyndcsAcqLogOpts(c.verbose, c.log, c.xterm, c.basePort, c.relayPort);
    EXPECT_EQ(opts.verbose, c.v) << c.verbose << "/" << c.log << "/" << c.xterm;
    EXPECT_EQ(opts.xterm, c.xtermOut) << c.verbose << "/" << c.log << "/" << c.xterm;
    EXPECT_EQ(opts.logPort, c.port) << c.verbose << "/" << c.log << "/" << c.xterm;
  }
}

// The simulated frame interval of a DIT: rounded to the millisecond, over
// the samples read, never an int overflow.
TEST(AcqCmdLine, SimIntervalOfADit) {
  struct Case {
    const char* what;
    double dit;
    int nSamples, nSampPix;
    bool ok;
    int ms;  // when ok; else the value left in place (-7)
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"over four samples", 0.5, 4, 1, true, 125},
      {"samples below 1 count as 1", 1.0, 0, -3, true, 1000},
      {"half a millisecond rounds up", 0.0005, 1, 1, true, 1},
      {"beyond an hour", 3601.0, 1, 1, true, 3601000},
      {"the longest DIT a setup takes", 2147483.647, 1, 1, true, INT_MAX},
      {"a millisecond beyond an int", 2147483.648, 1, 1, false, -7},
      {"far beyond an int", 1e300, 1, 1, false, -7},
      {"infinite", inf, 1, 1, false, -7},
      {"no number", std::numeric_limits<double>::quiet_NaN(), 1, 1, false, -7},
      {"negative counts as 0", -1e300, 1, 1, true, 0},
  };
  for (const Case& c : cases) {
    int ms = -7;
    EXPECT_EQ(zyndcsAcqSimIntervalMs(c.dit, c.nSamples, c.nSampPix, ms), c.ok) << c.what;
    EXPECT_EQ(ms, c.ms) << c.what;
  }
}

}  // namespace

// ---- launching the simulated process ----

namespace {

using zyndcs_acqtest::EnvGuard;
using zyndcs_acqtest::SimAcq;

std::string AcqLaunchUniqueTable() {
  static int counter = 0;
  return "acqproctest_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

TEST(AcqLaunch, LaunchFillsTheProxy) {
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  zyndcsRTD table(AcqLaunchUniqueTable());
  ASSERT_TRUE(table.Valid()) << table.ErrText();
  acq.rtdDb = &table;
  acq.Instance(2);
  acq.frameSize = 12000;
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();

  EXPECT_STREQ(acq.StatusString(), "ready");
  EXPECT_EQ(acq.procCmd, zyndcs_acqtest::SimProgram());
  EXPECT_EQ(acq.normalProc, acq.procCmd);
  EXPECT_GT(acq.Pid(), 0);
  EXPECT_GE(acq.FdCmd(), 0);
  EXPECT_GE(acq.FdErr(), 0);
  EXPECT_GT(acq.cmdPort, 0);
  EXPECT_GT(acq.dataPort, 0);
  EXPECT_GT(acq.errPort, 0);
  EXPECT_GT(acq.NumParams(), 0);
  EXPECT_EQ(acq.ioError, 0);
  EXPECT_GE(acq.data.Fd(), 0) << "the data link is open";
  EXPECT_EQ(acq.frameDef[1].enabled, 1) << "DIT frames are offered";
  EXPECT_EQ(acq.frameDef[1].gen, 1);

  zyndcs_rtdacq_t record{};
  ASSERT_EQ(table.Get(2, record), 0);
  EXPECT_EQ(std::string(record.host), "localhost");
  EXPECT_EQ(record.dataPort, acq.dataPort);
  EXPECT_EQ(record.width, 1500);
  EXPECT_EQ(record.height, 2);

  // The process sees the proxy's window; the display record follows it.
  acq.Abort();
  acq.winNx = 64;
  acq.winNy = 32;
  ASSERT_EQ(acq.Exec(), 0) << acq.ErrMsg();
  ASSERT_EQ(table.Get(2, record), 0);
  EXPECT_EQ(record.width, 64);
  EXPECT_EQ(record.height, 32);
  EXPECT_EQ(record.dataPort, acq.dataPort);

  // An instance beyond the table launches all the same.
  acq.Instance(24);
  ASSERT_EQ(acq.Exec(), 0) << acq.ErrMsg();
  EXPECT_EQ(table.ErrText(), "invalid acquisition module index");
  acq.rtdDb = nullptr;
}

// A launch that fails leaves the proxy idle: no process, no descriptor,
// the reason in the error text.
TEST(AcqLaunch, FailuresLeaveNothingBehind) {
  struct Case {
    const char* what;
    void (*prepare)(zyndcsACQ&);
    std::string program;  // empty: zynppSim
    std::string faults;
    std::string text;     // expected start of the error text
  };
  const std::vector<Case> cases = {
      {"no such program", [](zyndcsACQ&) {}, "zyn-no-such-program", "",
       "cannot launch process <zyn-no-such-program> on localhost - "},
      {"process refuses its options", [](zyndcsACQ& a) { a.extraOpts = "-st 0 -nx 0"; }, "", "",
       "cannot launch process <"},
      {"no host", [](zyndcsACQ& a) { a.host.clear(); }, "", "", "no host-name defined"},
      {"command line too long", [](zyndcsACQ& a) { a.extraOpts = std::string(2100, 'x'); }, "", "",
       "command line of <"},
      {"parameter table refused", [](zyndcsACQ&) {}, "", "answer SetParamBuf 7", "error updating parameters - "},
      {"revision query broken", [](zyndcsACQ&) {}, "", "answer GetRev -1", "cannot get pre-processor revision - "},
      {"data connection refused", [](zyndcsACQ&) {}, "", "answer DataConnect 3", "data connection failed - "},
  };
  for (const Case& c : cases) {
    SimAcq sim;
    zyndcsACQ& acq = *sim.acq;
    sim.list.Add("DET.SIM.DIVISOR", 3);  // something to send
    c.prepare(acq);
    EnvGuard env("ZYNPP_SIM_FAULTS", c.faults);
    const std::string program = c.program.empty() ? zyndcs_acqtest::SimProgram() : c.program;
    EXPECT_NE(acq.Exec(program.c_str()), 0) << c.what;
    EXPECT_EQ(acq.ErrText().rfind(c.text, 0), 0u) << c.what << ": " << acq.ErrText();
    EXPECT_STREQ(acq.StatusString(), "idle") << c.what;
    EXPECT_EQ(acq.FdCmd(), -1) << c.what;
    EXPECT_EQ(acq.FdErr(), -1) << c.what;
    EXPECT_EQ(acq.Pid(), 0) << c.what;
    EXPECT_EQ(acq.data.Fd(), -1) << c.what;
  }
}

// The local path reaches the process as one word, whatever it holds: the
// process reports back exactly that directory.
TEST(AcqLaunch, ALocalPathIsOneWordWhateverItHolds) {
  zynbTempDir dir;
  for (const std::string name : {"plain", "two words -im hw", "quote\" and \\ back\\", "tab\there"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = dir.Dir() / name;
    std::filesystem::create_directory(path);
    SimAcq sim;
    sim.acq->localPath = path.string();
    ASSERT_EQ(sim.Launch(), 0) << sim.acq->ErrMsg();
    EXPECT_EQ(sim.acq->DataPath(), path.string());
  }
}

TEST(AcqLaunch, ProcessWithoutErrorStack) {
  SimAcq sim;
  ASSERT_EQ(sim.Launch("errstack none"), 0) << sim.acq->ErrMsg();
  EXPECT_EQ(sim.acq->FdErr(), -1);
  EXPECT_EQ(sim.acq->errPort, 0);
  EXPECT_STREQ(sim.acq->StatusString(), "ready");
}

TEST(AcqLaunch, NullAndEmptyCommands) {
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  const int pid = acq.Pid();
  EXPECT_EQ(acq.Exec(""), 0) << "an empty command ends the process and starts none";
  EXPECT_STREQ(acq.StatusString(), "idle");
  EXPECT_TRUE(SimAcq::ProcessGone(pid));
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.Exec(nullptr), 0);
  EXPECT_STREQ(acq.StatusString(), "idle");
  EXPECT_EQ(acq.procCmd, "");
  EXPECT_EQ(acq.normalProc, "");
  EXPECT_EQ(acq.Exec(), 0) << "nothing to relaunch";
  EXPECT_STREQ(acq.StatusString(), "idle");
}

// A relaunch of the same program keeps the process's values; another
// program takes the server's; a table the process refuses with 402 makes
// the process's values win.
TEST(AcqLaunch, ParameterValuesAcrossLaunches) {
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  std::string value;
  ASSERT_EQ(acq.SetParam("DET.SIM.DIVISOR", "5", 1), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.SetParam("DET.SETUPID", "9", 1), 0) << acq.ErrMsg();
  sim.list.Remove("DET.SIM.DIVISOR");  // the server has no value of its own
  ASSERT_EQ(acq.Exec(zyndcs_acqtest::SimProgram().c_str()), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.GetParam("DET.SIM.DIVISOR", value), 0) << acq.ErrMsg();
  EXPECT_EQ(value, "5") << "same program: the process's value survives";
  ASSERT_EQ(acq.GetParam("DET.SETUPID", value), 0);
  EXPECT_EQ(value, "0") << "a relaunch starts a new setup sequence";

  // Another program (found by name, not by path): the server's value.
  ASSERT_NE(sim.list.Get("DET.SIM.DIVISOR"), nullptr);
  sim.list.Get("DET.SIM.DIVISOR")->Set(7);
  ASSERT_EQ(acq.Exec("zynppSim"), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.GetParam("DET.SIM.DIVISOR", value), 0);
  EXPECT_EQ(value, "7");

  // Out of the process's range: the table is refused (402), the second
  // pass gives the process's value to the server.
  sim.list.Get("DET.SIM.DIVISOR")->Set(70000);
  ASSERT_EQ(acq.Exec("zynppSim"), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.GetParam("DET.SIM.DIVISOR", value), 0);
  EXPECT_EQ(value, "7") << "kept by the process";
  EXPECT_EQ(sim.list.Get("DET.SIM.DIVISOR")->ValInt(), 7) << "taken over by the server";
}

// A simulated process is launched with the frame interval of the DIT in
// force, whatever interval the start before it ran with (an hour-long
// exposure, aborted): each launch follows an exposure of the step before.
// Without a DIT the interval set directly stays.
TEST(AcqLaunch, ASimulatedLaunchTakesTheIntervalOfTheDitInForce) {
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  acq.Sim(1);
  acq.extraOpts.clear();  // the process reads the interval of the launch
  ASSERT_NE(sim.list.Add("DET.SEQ1.DIT", "1.0", zynbPARAM::kDouble), nullptr);
  struct Step {
    const char* dit;
    int ms;
  };
  const std::vector<Step> steps = {
      {"3601", 3601000},
      {"0.004", 4},
      {"2147483.647", INT_MAX},
      {"0.25", 250},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(sim.list.Set("DET.SEQ1.DIT", step.dit), 0);
    ASSERT_EQ(sim.Launch(), 0) << step.dit << ": " << acq.ErrMsg();
    EXPECT_EQ(acq.SimTime(), step.ms) << step.dit;
    EXPECT_NEAR(acq.FrameRate() * step.ms / 1000.0, 1.0, 1e-9) << step.dit << ": the process's own period";
    ASSERT_EQ(acq.Start(0.0), 0) << step.dit << ": " << acq.ErrMsg();
    acq.Abort();
  }

  ASSERT_EQ(sim.list.Remove("DET.SEQ1.DIT"), 0);
  ASSERT_EQ(acq.SimTime(8), 0);
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.SimTime(), 8);
  EXPECT_NEAR(acq.FrameRate(), 125.0, 1e-9);
}

// Burst and queue settings: the program, the command line and the frame
// definitions they impose.
TEST(AcqLaunch, BurstProgramAndQueue) {
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  acq.burstProc = zyndcs_acqtest::SimProgram();
  acq.burstNum = 20;
  acq.queueDump = 1;
  EXPECT_NE(acq.CommandLine(acq.burstProc).find(" -q 20 -dump"), std::string::npos);
  ASSERT_EQ(acq.Exec("zynppNormal"), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.procCmd, acq.burstProc);
  EXPECT_EQ(acq.normalProc, "zynppNormal");
  EXPECT_EQ(acq.queueType, 0x40);
  const zyndcs_framedef_t& sample = acq.frameDef[6];
  EXPECT_EQ(sample.gen, 1) << "sample frames switched on";
  EXPECT_EQ(sample.store, 1);
  EXPECT_EQ(sample.breakCount, 20);
  EXPECT_EQ(acq.frameDef[1].store, 0) << "only the burst is stored";
  EXPECT_EQ(acq.frameDef[10].enabled, 1) << "the dump type";
  std::string value;
  ASSERT_EQ(acq.GetParam("DET.FRAM.SAMPLE", value), 0);
  EXPECT_EQ(value, "T");

  // Back to the normal program: the settings the burst overrode return.
  acq.burstNum = 0;
  acq.queueDump = 0;
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.procCmd, zyndcs_acqtest::SimProgram());
  EXPECT_EQ(acq.frameDef[10].enabled, 0) << "no dump without burst or queue";
  EXPECT_NE(acq.CommandLine(acq.procCmd).find(" -samp"), std::string::npos)
      << "sample frames stay generated: the process is told from the start";
}

TEST(AcqLaunch, QueueOfANormalProcess) {
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  acq.queue = 3;
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  EXPECT_NE(acq.CommandLine(acq.procCmd).find(" -q 3"), std::string::npos);
  EXPECT_EQ(acq.queueType, 0x2) << "DIT frames: the sample frames are not generated";
  EXPECT_EQ(acq.frameDef[1].store, 1);
  EXPECT_EQ(acq.frameDef[1].breakCount, 3);
  EXPECT_EQ(acq.frameDef[5].store, 0) << "only the queued type is stored";
  EXPECT_EQ(acq.frameDef[10].enabled, 0);
}

}  // namespace
