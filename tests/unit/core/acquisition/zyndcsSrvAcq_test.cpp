// The server's side of the acquisition modules: the proxies the build-up
// makes from the configuration, the actions and commands that drive them,
// their DET.ACQ setup and status keywords and the save file; and, with the
// simulated acquisition process zynppSim, the launch at "online", the
// per-module answers of "acqcmd" and the parameters a relaunch keeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

// Three modules without a process; module 2 connects last.
constexpr const char* kThreeModules =
    "DET.ACQ1.HOST localhost\n"
    "DET.ACQ2.HOST localhost\nDET.ACQ2.NAME \"Second\"\nDET.ACQ2.CONNECT F\n"
    "DET.ACQ3.HOST localhost\nDET.ACQ3.NCLIENT 4\nDET.ACQ3.JDELAY 7\n";

// Two modules running the simulated process.
constexpr const char* kSrvAcqTwoSimModules =
    "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n"
    "DET.ACQ2.HOST localhost\nDET.ACQ2.PROC zynppSim\n";

// The simulated process beside the test program.
std::string SrvAcqSimProgram() {
  // The link is resolved at run time, so the result does not depend on the working directory. It
  // is an absolute path, which the relaunch test needs to name the same executable differently
  // from plain "zynppSim".
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zynppSim").string();
}

// Each test gets a new fixture object and with it its own environment, directory and server.
// Members are destroyed in reverse order, so srv_ ends while its directory and environment still
// exist; keep it declared last.
class SrvAcq : public ::testing::Test {
 protected:
  // Starts the server on a configuration file with `text`.
  ::testing::AssertionResult Start(const std::string& text, zyndcsSRV& server) {
    const std::string path = (dir_.Path() / "acq.cfg").string();
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before StartServer reads the file.
    std::ofstream(path) << text;
    return StartServer(server, {"-cfg", path});
  }
  ::testing::AssertionResult Start(const std::string& text) { return Start(text, srv_); }
  std::string File(const std::string& name) const { return (dir_.Path() / name).string(); }

  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
};

// ---------------------------------------------------------------------------
// Build-up

TEST_F(SrvAcq, BuildUpMakesOneProxyPerModuleInConnectOrder) {
  ASSERT_TRUE(Start(kThreeModules));
  ASSERT_EQ(srv_.NumAcq(), 3);
  ASSERT_NE(srv_.Acq(2), nullptr);
  EXPECT_EQ(srv_.Acq(3), nullptr);
  // Acq() counts from 0 and answers null outside 0 to 2, while keywords and commands count modules
  // from 1.
  EXPECT_EQ(srv_.Acq(-1), nullptr);
  EXPECT_EQ(srv_.Acq(0)->name, "Acquisition 1");
  EXPECT_EQ(srv_.Acq(1)->name, "Second");
  EXPECT_EQ(srv_.Acq(1)->Instance(), 1);
  EXPECT_EQ(srv_.Acq(0)->multiAcq, 1);
  EXPECT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kIdle);
  // Without RTD.DB no display table exists and no proxy points to one.
  EXPECT_EQ(srv_.RtdDb(), nullptr);
  EXPECT_EQ(srv_.Acq(0)->rtdDb, nullptr);
  // The list holds indexes from 0, with modules set to CONNECT F ahead of those set to T and index
  // order within each group. Only module 2 has F here, which gives 1, then 0 and 2.
  EXPECT_EQ(srv_.AcqOrder(), (std::vector<int>{1, 0, 2}));

  // Every module F: index order. DET.ACQ.CONNECT T on module 1 of three
  // then moves it behind the others.
  EXPECT_EQ(srv_.SetupParam("DET.ACQ.CONNECT", "F"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.AcqOrder(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(srv_.SetupParam("DET.ACQ1.CONNECT", "T"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.AcqOrder(), (std::vector<int>{1, 2, 0}));
}

TEST_F(SrvAcq, DisplayTableAndTccdPlaceholder) {
  ASSERT_TRUE(Start("DET.RTD.DB T\nDET.ACQ1.HOST localhost\nDET.ACQ1.SPEC TCCD\nDET.ACQ2.HOST localhost\n"));
  ASSERT_NE(srv_.RtdDb(), nullptr);
  // The proxies share the server's one table; they do not get tables of their own.
  EXPECT_EQ(srv_.Acq(1)->rtdDb, srv_.RtdDb());
  ASSERT_EQ(srv_.NumTccd(), 1);
  // SPEC TCCD on module 1 adds a placeholder that refers to that module's existing proxy, so it
  // does not count as another acquisition module.
  EXPECT_EQ(srv_.Tccd(0)->Acq(), srv_.Acq(0));
  // "online" and "off" take the placeholder along; nothing is launched.
  EXPECT_EQ(RunLine(srv_, "online").reply, "OK");
  EXPECT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kIdle);
  EXPECT_EQ(RunLine(srv_, "off").reply, "OK");
}

// A factory that fails: the build-up names it and leaves no system.
class NoAcqFactory : public RecordingServer {
 protected:
  // Overrides the hook through which the build-up obtains each proxy; a null result is how a
  // factory reports failure.
  std::unique_ptr<zyndcsACQ> MakeACQ(const zyndcs_acq_cfg_t&, zynbPARAM_LIST*) override { return nullptr; }
};

TEST_F(SrvAcq, FailingFactoryLeavesNoSystem) {
  // This server replaces srv_ because the hook is virtual and must be overridden in the object
  // that is started. After the failure both the module count and the configured flag must be back
  // at 0, with no half-built system.
  NoAcqFactory server;
  EXPECT_FALSE(Start("DET.ACQ1.HOST localhost\n", server));
  EXPECT_STREQ(server.ErrMsg(), "error in acquisition module factory");
  EXPECT_EQ(server.NumAcq(), 0);
  EXPECT_EQ(server.SysConfigured(), 0);
}

// ---------------------------------------------------------------------------
// Actions and commands without processes

TEST_F(SrvAcq, ExtensionHeaderRoomReachesEveryModule) {
  ASSERT_TRUE(Start(kThreeModules));
  // The value 6 is taken as given, but 1 ends up as 2 blocks. Each setting has to arrive in all
  // three proxies, not just in the first.
  for (const auto& [value, blocks] : {std::pair{"6", 6}, std::pair{"1", 2}}) {
    ASSERT_EQ(RunLine(srv_, std::string("setup DET.FRAM.EXTBLOCK ") + value).reply, "OK");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(srv_.Acq(i)->extHdr.NumBlock(), blocks) << "module " << i + 1;
  }
}

TEST_F(SrvAcq, ProcessNamesChangeOnlyOutsideOnline) {
  ASSERT_TRUE(Start(kThreeModules));
  // AcqProc_ takes module numbers from 1, so 2 changes Acq(1), and 0 addresses all modules. The
  // words "relaunch" and "del" are not stored as names: the first leaves the command line alone,
  // the second empties it.
  EXPECT_EQ(srv_.AcqProc_(2, "myproc -opt 3"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.Acq(1)->procCmd, "myproc -opt 3");
  EXPECT_EQ(srv_.Acq(0)->procCmd, "");
  // "relaunch" in any case changes nothing outside ONLINE.
  EXPECT_EQ(srv_.AcqProc_(2, "RELAUNCH"), 0);
  EXPECT_EQ(srv_.Acq(1)->procCmd, "myproc -opt 3");
  EXPECT_EQ(srv_.AcqProc_(0, "other"), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(srv_.Acq(i)->procCmd, "other");
  EXPECT_EQ(srv_.AcqProc_(0, "del"), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(srv_.Acq(i)->procCmd, "");

  EXPECT_EQ(srv_.AcqProc_(4, "x"), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "acquisition module index out of range [0,3]");
  // The limit is 255 characters including options: 256 are refused, 255 accepted below.
  EXPECT_EQ(srv_.AcqProc_(1, std::string(256, 'p').c_str()), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "process name is too long");
  EXPECT_EQ(srv_.AcqProc_(1, std::string(255, 'p').c_str()), 0);
}

// The command hands the whole text on: a name too long is refused, never
// cut into another command line.
TEST_F(SrvAcq, AcqprocRefusesANameTooLong) {
  // The login file is written before the server starts, beside the configuration file; the login
  // line further down uses its entry.
  std::ofstream(File("jnrkdd.uus")) << "tester secret\n";
  ASSERT_TRUE(Start(kThreeModules));
  // A known command line is set first, so that a refused request can be seen to leave it
  // unchanged.
  ASSERT_EQ(srv_.AcqProc_(2, "kept -opt 1"), 0) << srv_.ErrMsg();
  // "myproc " has 7 characters, and 7 + 248 = 255 is the longest name accepted. The "x" appended
  // in the refused cases makes it 256.
  const std::string longest = "myproc " + std::string(248, 'o');
  // Whoever sends it: a client without login gets the same text.
  EXPECT_EQ(RunLine(srv_, "acqproc 2 " + longest + "x").reply, "process name is too long");
  EXPECT_EQ(srv_.Acq(1)->procCmd, "kept -opt 1");
  ASSERT_EQ(RunLine(srv_, "login tester secret").reply, "OK");
  struct Case {
    std::string line;
    std::string reply;
    std::string procCmd;  // of module 2 afterwards
  };
  // The cases share one server and each checks the command line left by those before it, so the
  // refused ones must come first. Once an accepted case has run, "kept -opt 1" is gone.
  const std::vector<Case> cases = {
      {"acqproc 2 " + longest + "x", "process name is too long", "kept -opt 1"},
      {"acqproc -module 2 " + longest + "x", "process name is too long", "kept -opt 1"},
      {"acqproc 2 " + std::string(1000, 'x'), "process name is too long", "kept -opt 1"},
      {"acqproc -module 2 " + longest, "OK", longest},
      {"acqproc 2 " + longest, "OK", longest},
  };
  for (const Case& c : cases) {
    // Only the start of the line goes into the trace; some lines are over 1000 characters long.
    SCOPED_TRACE(c.line.substr(0, 30));
    EXPECT_EQ(RunLine(srv_, c.line).reply, c.reply);
    EXPECT_EQ(srv_.Acq(1)->procCmd, c.procCmd);
  }
}

TEST_F(SrvAcq, ActionsPassOverModulesWithoutProcess) {
  ASSERT_TRUE(Start(kThreeModules));
  // Module 0 means all modules. None has a process, and the call still succeeds instead of
  // reporting the idle modules as an error.
  EXPECT_EQ(srv_.AcqStart(0), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.AcqStop(2), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.AcqStop_(0), 0);  // not ONLINE: nothing to stop
  EXPECT_EQ(srv_.AcqStart(-1), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "acquisition module index out of range [0,3]");
  EXPECT_EQ(srv_.SelftestAcq(4), -1);
  // The selftest message is looked for with verbose output on, and earlier records are dropped so
  // that a match can only come from the call below. Finding module 3 in it shows that 0 runs
  // through to the last module.
  srv_.VerboseLevel(1);
  srv_.ForgetRecords();
  EXPECT_EQ(srv_.SelftestAcq(0), 0);
  EXPECT_TRUE(srv_.Said("zyndcsSRV: executing selftest on acquisition module 3"));
  // A burst mode already in force changes nothing.
  EXPECT_EQ(srv_.AcqBurst_(1, 0), 0);
  EXPECT_EQ(srv_.AcqBurst_(1, 5), 0);
  EXPECT_EQ(srv_.Acq(0)->burstNum, 5);
  // All four start at 0, so the ones expected below must have been written by the call. Module 9
  // does not exist, yet the answer is success with a 1 x 1 map at position 1, 1.
  int columns = 0, rows = 0, column = 0, row = 0;
  EXPECT_EQ(srv_.AcqWinMap_(9, &columns, &rows, &column, &row), 0);
  EXPECT_EQ(std::vector<int>({columns, rows, column, row}), std::vector<int>({1, 1, 1, 1}));
}

// Serves two tables: command lines with their replies, and further down setup keywords with the
// error text they leave. In both, result is 0 for success and -1 for failure.
struct SrvAcqReply {
  const char* line;
  int result;
  std::string reply;
};

TEST_F(SrvAcq, CommandRepliesWithoutProcesses) {
  ASSERT_TRUE(Start(kThreeModules));
  // Two ranges appear in the error texts: commands that accept 0 for all modules report [0,3],
  // while dkill and rtd need one module and start at 1. "acq 2" lacks its command word, so the
  // number alone counts as a missing parameter. The device number of simerr counts from 1 but its
  // error shows the index from 0, hence 4 gives (3).
  const std::vector<SrvAcqReply> cases = {
      {"acq restart", -1, "unknown acquisition command"},
      {"acq 2 restart", -1, "unknown acquisition command"},
      {"acq", -1, "missing parameter"},
      {"acq 2", -1, "missing parameter"},
      {"acq 4 start", -1, "acquisition module index out of range [0,3]"},
      {"acq -module 4 stop", -1, "acquisition module index out of range [0,3]"},
      {"acq Start", 0, "OK"},
      {"acq 2 stop", 0, "OK"},
      {"acqcmd 4 STATUS", -1, "acquisition module index out of range [0,3]"},
      {"acqinfo 4", -1, "acquisition module index out of range [0,3]"},
      {"dkill", -1, "missing parameter"},
      {"dkill 4 1", -1, "acquisition module index out of range [1,3]"},
      {"rtd 0", -1, "acquisition module index out of range [1, 3]"},
      {"rtd abc", -1, "RTD engineering interface is disabled - connection database is not configured"},
      {"acqproc 2", 0, "OK"},
      {"acqproc 2 relaunch", 0, "OK"},
      // Simulated receiver errors go to the proxy of the device index.
      {"simerr data_io", 0, "OK"},
      {"simerr -dev 4 data_io", -1, "invalid acquisition module index (3)"},
  };
  for (const SrvAcqReply& c : cases) {
    SCOPED_TRACE(c.line);
    const zyndcs_test::CmdResult r = RunLine(srv_, c.line);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.reply, c.reply);
  }
}

TEST_F(SrvAcq, CommandsWithoutAnyModule) {
  // Started without a configuration file, the server has no modules. Commands addressed to all
  // modules then succeed with nothing to do or an empty reply; dkill needs a particular module and
  // fails.
  ASSERT_TRUE(StartServer(srv_));
  EXPECT_EQ(RunLine(srv_, "dkill 1 5").reply, "no acquisition module configured");
  EXPECT_EQ(RunLine(srv_, "acqcmd status").result, 0);
  EXPECT_EQ(RunLine(srv_, "acqcmd status").reply, "");
  EXPECT_EQ(RunLine(srv_, "acqinfo").reply, "");
  EXPECT_EQ(RunLine(srv_, "acq start").reply, "OK");
}

TEST_F(SrvAcq, RtdRunsTheModulesStartCommand) {
  ASSERT_TRUE(Start("DET.RTD.DB T\nDET.ACQ1.HOST localhost\nDET.ACQ2.HOST localhost\n"));
  // The table exists here, so the check for the connection database passes and the missing start
  // command is the next thing reported.
  EXPECT_EQ(RunLine(srv_, "rtd 2").reply, "RTD engineering interface is disabled - startup command ist not defined");
  // The display command is refused for a client that did not log in; the
  // server's own setup is trusted.
  int found = 0;
  const std::string marker = File("rtd-started");
  // The server appends its own options to this command. In a shell the trailing # turns them into
  // a comment, so touch sees only the marker path.
  ASSERT_EQ(srv_.SetupACQ_("DET.ACQ2.RTDCMD", ("touch " + marker + " #").c_str(), &found), 0) << srv_.ErrMsg();
  srv_.VerboseLevel(1);
  srv_.ForgetRecords();
  EXPECT_EQ(RunLine(srv_, "rtd 2").reply, "OK");
  EXPECT_TRUE(srv_.Said("zyndcsSRV: launching RTD for acquisition module 2"));
  // The closing bracket belongs to the logged text, so this also pins the options as the end of
  // the command line.
  EXPECT_TRUE(srv_.Said(" -dcs " + srv_.Instance() + " -mod 2 -camera " + srv_.Instance() + ">"));
}

// ---------------------------------------------------------------------------
// Setup and status keywords

TEST_F(SrvAcq, SetupKeywordsSetTheSelectedModules) {
  ASSERT_TRUE(Start(kThreeModules));
  // Without a number the keyword sets every module; with one, as in DET.ACQ2 below, the others
  // keep their value.
  EXPECT_EQ(srv_.SetupParam("DET.ACQ.CONT", "T"), 0) << srv_.ErrMsg();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(srv_.Acq(i)->cont, 1);
  EXPECT_EQ(srv_.SetupParam("DET.ACQ2.EXTNAME", "CHIP2"), 0);
  EXPECT_EQ(srv_.Acq(1)->extName, "CHIP2");
  EXPECT_EQ(srv_.Acq(0)->extName, "");
  EXPECT_EQ(srv_.SetupParam("DET.ACQ2.EXTNAME", "Default"), 0);
  EXPECT_EQ(srv_.Acq(1)->extName, "");
  // The path is put straight into the proxy, so no such file has to exist; "none" then has
  // something to clear.
  srv_.Acq(2)->flatFile = "/somewhere/flat.fits";
  EXPECT_EQ(srv_.SetupParam("DET.ACQ3.FLAT", "none"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.Acq(2)->flatFile, "");
  EXPECT_EQ(srv_.SetupParam("DET.ACQ1.SHM", "ipc"), 0);
  // The type name is accepted in lower case and stored as a number, 2 for ipc.
  EXPECT_EQ(srv_.Acq(0)->shmMode, 2);
  EXPECT_EQ(srv_.SetupParam("DET.ACQ3.SHMBUF", "4"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.Acq(2)->shmNumBuf, 4);
  EXPECT_EQ(srv_.SetupParam("DET.ACQ2.CHAN", "0x5"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.Acq(1)->chanSelect, 5);

  const std::vector<SrvAcqReply> refused = {
      {"DET.ACQ4.CONT", -1, "failed to set DET.ACQ4.CONT - DET.ACQi index out of range"},
      {"DET.ACQ.CONT", -1, "failed to set DET.ACQ.CONT - invalid parameter value"},
      {"DET.ACQ1.SHMBUF", -1, "failed to set DET.ACQ1.SHMBUF - invalid parameter value"},
      {"DET.ACQ1.SHM", -1,
       "failed to set DET.ACQ1.SHM - acquisition module 1 - invalid shared memory interface type"},
      {"DET.ACQ1.NOSUCH", -1, "parameter DET.ACQ1.NOSUCH is not defined"},
  };
  for (const SrvAcqReply& c : refused) {
    SCOPED_TRACE(c.line);
    // All rows get the value "maybe", which is no logical, number or interface type. The first and
    // last rows fail because of the keyword itself: an index beyond module 3 and an undefined
    // name.
    EXPECT_EQ(srv_.SetupParam(c.line, "maybe"), c.result);
    EXPECT_EQ(srv_.ErrMsg(), c.reply);
  }
}

TEST_F(SrvAcq, StatusKeywordsAnswerFromProxyAndConfiguration) {
  ASSERT_TRUE(Start(kThreeModules));
  srv_.Acq(1)->procCmd = "zynppSim -samp";
  struct Case {
    const char* key;
    std::string value;
  };
  // Texts come back in double quotes, even when empty, logicals as T or F and the channel
  // selection in hexadecimal. DET.ACQ.CONNECT without a number answers T although module 2 has F,
  // so it does not combine the modules.
  const std::vector<Case> cases = {
      {"DET.ACQ", "\"idle\""},           {"DET.ACQ2.CONNECT", "F"},     {"DET.ACQ.CONNECT", "T"},
      {"DET.ACQ2.PROC", "\"zynppSim -samp\""}, {"DET.ACQ1.SHM", "\"\""}, {"DET.ACQ1.CHAN", "0x80000000"},
      {"DET.ACQ3.NCLIENT", "4"},         {"DET.ACQ3.JDELAY", "7"},      {"DET.ACQ1.SEQIDX", "1"},
      {"DET.ACQ1.DEV1", "\"/dev/zyn0_dma\""}, {"DET.ACQ1.DEV2", "\"\""}, {"DET.ACQ1.HOST", "\"localhost\""},
      {"DET.ACQ1.WIN.NX", "0"},          {"DET.ACQ1.PID", "0"},          {"DET.ACQ1.DEBUG", "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string out;
    // Starting at -1 shows that the call itself sets the flag, since it only writes 0 or 1.
    int found = -1;
    EXPECT_EQ(srv_.StatusACQ_(c.key, out, &found), 0) << srv_.ErrMsg();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(out, c.value);
  }
  std::string out;
  int found = -1;
  // An unknown keyword is not an error: the result is 0 and only the flag tells that nothing
  // matched. A module index out of range is one, with -1 and an error text, and the flag is 0
  // there too.
  EXPECT_EQ(srv_.StatusACQ_("DET.ACQ1.NOSUCH", out, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(srv_.StatusACQ_("DET.ACQ4.CONT", out, &found), -1);
  EXPECT_EQ(found, 0);
  EXPECT_STREQ(srv_.ErrMsg(), "DET.ACQi index out of range");
}

TEST_F(SrvAcq, StatusWithoutModules) {
  ASSERT_TRUE(StartServer(srv_));
  std::string out;
  int found = -1;
  // With no modules even a valid keyword such as CONT fails, instead of being reported as not
  // found.
  EXPECT_EQ(srv_.StatusACQ_("DET.ACQ.CONT", out, &found), -1);
  EXPECT_EQ(found, 0);
  EXPECT_STREQ(srv_.ErrMsg(), "no acquisition module configured");
}

TEST_F(SrvAcq, SaveWritesProcessAndWindowOfEveryModule) {
  ASSERT_TRUE(Start(kThreeModules));
  srv_.Acq(1)->procCmd = "zynppSim -samp";
  srv_.Acq(1)->winNx = 64;
  ASSERT_EQ(srv_.StoreCfg(File("saved.sup")), 0) << srv_.ErrMsg();
  std::ifstream in(File("saved.sup"));
  std::stringstream text;
  text << in.rdbuf();
  // The search text spans several lines, so it fixes the order of the keywords and the quotes
  // around numbers as well as the values. Start positions not set before are saved as 1 and sizes
  // as 0.
  EXPECT_NE(text.str().find("DET.ACQ2.PROC \"zynppSim -samp\"\nDET.ACQ2.WIN.STRX \"1\"\nDET.ACQ2.WIN.STRY \"1\"\n"
                            "DET.ACQ2.WIN.NX \"64\"\nDET.ACQ2.WIN.NY \"0\"\n"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("DET.ACQ3.PROC \"\"\n"), std::string::npos);

  // The file loads back: processes and windows as they were saved.
  srv_.Acq(1)->procCmd = "other";
  // Both values are changed away from the saved ones; otherwise the checks after loading would
  // pass even if the file had no effect.
  srv_.Acq(1)->winNx = 0;
  ASSERT_EQ(srv_.LoadSetup(File("saved.sup")), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.Acq(1)->procCmd, "zynppSim -samp");
  EXPECT_EQ(srv_.Acq(1)->winNx, 64);
  // A negative size is accepted but stored as 0, whereas text that is no number is refused.
  EXPECT_EQ(srv_.SetupParam("DET.ACQ1.WIN.NY", "-3"), 0) << srv_.ErrMsg();
  EXPECT_EQ(srv_.Acq(0)->winNy, 0);
  EXPECT_EQ(srv_.SetupParam("DET.ACQ1.WIN.STRY", "x"), -1);
}

// ---------------------------------------------------------------------------
// With the simulated process

TEST_F(SrvAcq, OnlineLaunchesTheProcessesAndOffEndsThem) {
  ASSERT_TRUE(Start(kSrvAcqTwoSimModules));
  EXPECT_EQ(srv_.Acq(0)->procCmd, "zynppSim");
  ASSERT_EQ(RunLine(srv_, "online").reply, "OK");
  ASSERT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kReady) << srv_.Acq(0)->ErrMsg();
  ASSERT_EQ(srv_.Acq(1)->Status(), zyndcsACQ::kReady);
  EXPECT_GE(srv_.Acq(0)->FdCmd(), 0);

  const zyndcs_test::CmdResult all = RunLine(srv_, "acqcmd status");
  EXPECT_EQ(all.result, 0) << all.reply;
  // rfind with start position 0 matches only at the beginning, so this tests the prefix. Each
  // module's answer carries its number, and the answers are joined by a line break.
  EXPECT_EQ(all.reply.rfind(" 1: ", 0), 0u) << all.reply;
  EXPECT_NE(all.reply.find("\n 2: "), std::string::npos) << all.reply;
  EXPECT_EQ(RunLine(srv_, "acqcmd 2 status").reply.rfind(" 2: ", 0), 0u);
  // A failing module is named in words instead of the number prefix used for answers.
  EXPECT_EQ(RunLine(srv_, "acqcmd 1 nosuchword").reply.rfind("acquisition module 1 - ", 0), 0u);

  const std::string info = RunLine(srv_, "acqinfo 2").reply;
  EXPECT_EQ(info.rfind("ACQ 2: ready", 0), 0u) << info;
  EXPECT_NE(info.find("\n  PID:  " + std::to_string(srv_.Acq(1)->Pid())), std::string::npos) << info;
  const std::string both = RunLine(srv_, "acqinfo").reply;
  // The blocks of two modules are separated by an empty line.
  EXPECT_NE(both.find("\n\nACQ 2: "), std::string::npos) << both;

  EXPECT_EQ(RunLine(srv_, "acq start").reply, "OK");
  EXPECT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kRunning);
  // Only module 1 is stopped, so "off" further down has to end one process that is ready and one
  // that is still running.
  EXPECT_EQ(RunLine(srv_, "acq 1 stop").reply, "OK");
  EXPECT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kReady);
  EXPECT_EQ(srv_.Acq(1)->Status(), zyndcsACQ::kRunning);

  // Read before "off", because the proxy gives up its process there and the number is needed to
  // look for it afterwards.
  const int pid = srv_.Acq(0)->Pid();
  EXPECT_EQ(RunLine(srv_, "off").reply, "OK");
  EXPECT_EQ(srv_.Acq(0)->Status(), zyndcsACQ::kIdle);
  EXPECT_EQ(srv_.Acq(0)->FdCmd(), -1);
  // Signal 0 delivers nothing and only tests whether the process exists. If it does, kill gives 0
  // and the check fails; if not, the expression is -1. An ended child that nobody has waited for
  // still counts as existing, so "off" must also have collected it.
  EXPECT_NE(::kill(pid, 0) == 0 ? 0 : -1, 0) << "process " << pid << " still runs";
  // The process name stays for the next online.
  EXPECT_EQ(srv_.Acq(0)->procCmd, "zynppSim");
}

// The frame-generation switches belong to the process: a relaunch of the same
// program keeps them, another program starts with its own. The values the
// server holds go to every process it launches.
TEST_F(SrvAcq, RelaunchKeepsTheProcessValuesAnotherProgramTakesTheServers) {
  ASSERT_TRUE(Start("DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n"));
  // Defined in the server before "online", so the launch already hands the 8 to the process.
  ASSERT_NE(srv_.ParamDefine("DET.SIM.APPSIZE%d", "8", 31, nullptr), nullptr);
  ASSERT_EQ(RunLine(srv_, "online").reply, "OK");
  zyndcsACQ* acq = srv_.Acq(0);
  // Asks the running process through its proxy, not the server's own copy. After a failed request
  // the check is recorded and the text stays empty, so the comparison fails too.
  const auto param = [&](const char* name) {
    std::string value;
    EXPECT_EQ(acq->GetParam(name, value), 0) << acq->ErrMsg();
    return value;
  };
  EXPECT_EQ(param("DET.SIM.APPSIZE"), "8");
  EXPECT_EQ(param("DET.FRAM.STDEV"), "F");
  // Set in the process past the server, so after a relaunch only values carried over from the old
  // process can bring the T back.
  ASSERT_EQ(acq->SetParam("DET.FRAM.STDEV", "T", 1), 0) << acq->ErrMsg();
  ASSERT_EQ(param("DET.FRAM.STDEV"), "T");
  // This one goes through the server, whose 16 must reach every process launched from here on.
  ASSERT_EQ(srv_.SetupParam("DET.SIM.APPSIZE", "16"), 0) << srv_.ErrMsg();

  const int first = acq->Pid();
  ASSERT_EQ(srv_.AcqProc(1, "relaunch"), 0) << srv_.ErrMsg();
  // A new process number proves that the process was really replaced; otherwise the kept T would
  // mean nothing.
  EXPECT_NE(acq->Pid(), first);
  EXPECT_EQ(param("DET.FRAM.STDEV"), "T");
  EXPECT_EQ(param("DET.SIM.APPSIZE"), "16");
  // Other options do not make another program.
  ASSERT_EQ(srv_.AcqProc(1, "zynppSim -q 2"), 0) << srv_.ErrMsg();
  EXPECT_EQ(param("DET.FRAM.STDEV"), "T");

  // Another program (here the same one named by its path).
  ASSERT_EQ(srv_.AcqProc(1, SrvAcqSimProgram().c_str()), 0) << srv_.ErrMsg();
  // The path counts as another program name, so the T is not carried over and the process shows
  // its own initial F. The server's 16 still arrives.
  EXPECT_EQ(param("DET.FRAM.STDEV"), "F");
  EXPECT_EQ(param("DET.SIM.APPSIZE"), "16");
}

TEST_F(SrvAcq, KilledProcessPutsTheServerInErrorAndRecoverRelaunches) {
  ASSERT_TRUE(Start(kSrvAcqTwoSimModules));
  ASSERT_EQ(RunLine(srv_, "online").reply, "OK");
  zyndcsACQ* acq = srv_.Acq(0);
  const int victim = acq->Pid();
  // The old descriptor is kept to recognise the moment when the proxy drops the link.
  const int fd = acq->FdCmd();
  ASSERT_GT(victim, 0);
  // SIGKILL cannot be caught, so the process has no chance to report its end; the server learns of
  // it from the closed link alone.
  ASSERT_EQ(::kill(victim, SIGKILL), 0);
  // The command link reads as closed: the main loop hands it to the proxy.
  for (int i = 0; i < 200 && acq->FdCmd() == fd; ++i) {
    // Stands in for the main loop, which is not running here. With 200 tries and 10 ms between
    // them the wait is bounded at about 2 seconds and ends as soon as the descriptor has changed.
    srv_.FdCB(fd);
    if (acq->FdCmd() == fd) usleep(10000);
  }
  EXPECT_NE(acq->FdCmd(), fd);
  EXPECT_EQ(srv_.SubStateName(), "error");
  // The loss of one process sets the whole server to error but leaves the other module ready.
  EXPECT_EQ(srv_.Acq(1)->Status(), zyndcsACQ::kReady);

  ASSERT_EQ(RunLine(srv_, "recover").reply, "OK");
  EXPECT_EQ(srv_.SubStateName(), "idle");
  EXPECT_EQ(acq->Status(), zyndcsACQ::kReady);
  EXPECT_NE(acq->Pid(), victim);
  // A result of 0 needs an answer from both modules, so the new command link works and the second
  // module's link survived the recovery.
  EXPECT_EQ(RunLine(srv_, "acqcmd status").result, 0);
}

}  // namespace
