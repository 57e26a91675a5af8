// The acquisition proxy object: defaults, configuration, status texts,
// software mode, setup identifier, statistics, the per-thread error texts
// (every accessor of the object base, through a zynbOBJ too),
// error-state reports (also of an error-stack record from a real zynppSim)
// and the frame buffer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsAcqObjKit.h"

namespace {

using acqkit::RecordingService;
using acqkit::TestACQ;

TEST(AcqObject, DefaultsOfANewProxy) {
  TestACQ acq;
  EXPECT_EQ(acq.Status(), zyndcsACQ::kIdle);
  EXPECT_STREQ(acq.StatusString(), "idle");
  EXPECT_EQ(acq.burstProc, "zynppBurst");
  EXPECT_EQ(acq.threadStack, 8388608);
  EXPECT_EQ(acq.Dev(0), "/dev/zyn0_dma");
  EXPECT_EQ(acq.chanSelect, -1);
  EXPECT_EQ(acq.simTime, -1);
  EXPECT_EQ(acq.diskMemPath, "/tmp");
  // The first two numbers are a start position counted from 1, the last two a size, here 0.
  EXPECT_EQ(acq.queueWin, (std::array<int, 4>{1, 1, 0, 0}));
  EXPECT_EQ(acq.FdCmd(), -1);
  EXPECT_EQ(acq.FdErr(), -1);
  // The pointer leads into the proxy itself, so it is valid only as long as the proxy lives.
  EXPECT_EQ(acq.Exposure(), &acq.ownExp);
  // The name depends on the machine the test runs on, so only its presence is checked.
  EXPECT_FALSE(acq.host.empty());
  // Entry k describes type bit 2^k and is guarded by the statistics lock.
  for (int k = 0; k < zyndcsACQ::kMaxFrameDefs; ++k) {
    ASSERT_NE(acq.Frame(k), nullptr);
    EXPECT_EQ(acq.Frame(k)->type, 1u << k) << k;
    EXPECT_EQ(acq.Frame(k)->lock, &acq.StatsLock()) << k;
    // -1 means that no store flag has been saved; 0 cannot be used for that because it is a flag
    // value that can be saved.
    EXPECT_EQ(acq.Frame(k)->savedStore, -1) << k;
  }
  // An index out of range gives a null pointer here, whereas Dev() clamps its index.
  EXPECT_EQ(acq.Frame(-1), nullptr);
  EXPECT_EQ(acq.Frame(32), nullptr);
}

TEST(AcqObject, ConstructorsKeepListAndConfiguration) {
  // The proxies keep the address of the list and not a copy, so it is declared first and outlives
  // them.
  zynbPARAM_LIST list;
  zyndcs_acq_cfg_t cfg;
  cfg.cmdPort = 4000;
  cfg.host = "acqhost";
  TestACQ both(cfg, &list);
  EXPECT_EQ(both.params, &list);
  EXPECT_EQ(both.cfgCmdPort, 4000);
  EXPECT_EQ(both.host, "acqhost");
  TestACQ onlyList(&list);
  EXPECT_EQ(onlyList.params, &list);
  EXPECT_EQ(onlyList.cfgCmdPort, 0);
}

TEST(AcqObject, ConfigureClampsAndKeepsWhatTheRecordLeavesEmpty) {
  TestACQ acq;
  // This first call sets up values that differ from the defaults, so that "kept" can be told from
  // "reset to default" after the second call.
  zyndcs_acq_cfg_t first;
  first.host = "first";
  first.dev[0] = "/dev/a";
  first.dev[3] = "/dev/d";
  acq.Configure(first);
  ASSERT_EQ(acq.host, "first");

  zyndcs_acq_cfg_t cfg;
  cfg.cmdPort = -5;
  cfg.dataPort = 4001;
  cfg.errPort = -1;
  cfg.numClients = -2;
  cfg.transfer = 3;
  cfg.joinDelay = 7;
  cfg.connect = 0;
  cfg.exposure = 0;
  cfg.seqIdx = 2;
  cfg.host.clear();
  cfg.dev[0].clear();
  cfg.dev[1] = "/dev/b";
  cfg.dev[3].clear();
  acq.Configure(cfg);
  EXPECT_EQ(acq.cfgCmdPort, 0);
  EXPECT_EQ(acq.cfgDataPort, 4001);
  EXPECT_EQ(acq.cfgErrPort, 0);
  EXPECT_EQ(acq.cfgNClient, 0);
  // Transfer 3 is stored as 1, and GetCfg below hands back that 1, not the 3 that was given.
  EXPECT_EQ(acq.cfgMode, 1);
  EXPECT_EQ(acq.cfgJDelay, 7);
  EXPECT_EQ(acq.seqIdx, 2);
  // Unlike the data client, which keeps its own connect value of 1, the proxy takes over the 0.
  EXPECT_EQ(acq.connect, 0);
  EXPECT_EQ(acq.expFlag, 0);
  EXPECT_EQ(acq.host, "first") << "an empty host keeps the previous one";
  EXPECT_EQ(acq.Dev(0), "/dev/a") << "an empty device 0 keeps the previous one";
  EXPECT_EQ(acq.Dev(1), "/dev/b");
  EXPECT_EQ(acq.Dev(3), "") << "devices 1-11 are always taken";

  zyndcs_acq_cfg_t back;
  acq.GetCfg(&back);
  // GetCfg returns the values in use after clamping, so the record is not a copy of the one passed
  // in: -5 comes back as 0.
  EXPECT_EQ(back.cmdPort, 0);
  EXPECT_EQ(back.dataPort, 4001);
  EXPECT_EQ(back.transfer, 1);
  EXPECT_EQ(back.host, "first");
  EXPECT_EQ(back.dev[1], "/dev/b");
  EXPECT_EQ(back.seqIdx, 2);
  EXPECT_TRUE(back.name.empty());
  EXPECT_TRUE(back.specName.empty());
  // The data client takes the same configuration.
  EXPECT_EQ(acq.data.Cfg()->dataPort, 4001);
  EXPECT_EQ(acq.data.Cfg()->host, "first");
}

TEST(AcqObject, DevClampsItsIndex) {
  TestACQ acq;
  acq.dev[11] = "/dev/last";
  // Indexes below the range give device 0 and indexes above it give device 11, so no caller gets
  // an invalid reference.
  EXPECT_EQ(acq.Dev(-3), "/dev/zyn0_dma");
  EXPECT_EQ(acq.Dev(20), "/dev/last");
}

TEST(AcqObject, HostFollowsTheSimulationMode) {
  TestACQ acq;
  acq.host = "remote";
  acq.localHost = "here";
  EXPECT_EQ(acq.Host(), "remote");
  // Simulation mode 2 runs on the local host, so the configured host is passed over but not needed
  // again for this check.
  acq.Sim(2);
  EXPECT_EQ(acq.Host(), "here");
  EXPECT_EQ(acq.actualHost, "here");
}

TEST(AcqObject, StatusTexts) {
  // The codes are single bits, but they are not combined: 3 would be ready plus running and is
  // "unknown".
  const struct {
    int code;
    const char* text;
  } cases[] = {{0, "idle"}, {1, "ready"}, {2, "running"}, {4, "failure"}, {8, "paused"}, {3, "unknown"}, {16, "unknown"}};
  TestACQ acq;
  for (const auto& c : cases) {
    acq.NewStatus_(c.code);
    EXPECT_EQ(acq.Status(), c.code);
    EXPECT_STREQ(acq.StatusString(), c.text) << c.code;
  }
}

TEST(AcqObject, SoftwareModeFromDevicesAndSimulation) {
  const struct {
    std::vector<std::string> devs;
    int sim;
    const char* mode;
  } cases[] = {
      {{}, 0, "HW-SIM"},                      // no device at all
      {{"sim"}, 0, "HW-SIM"},
      {{"Sim", "SIM"}, 0, "HW-SIM"},
      {{"/dev/zyn0_dma"}, 0, "NORMAL"},
      {{"sim", "/dev/zyn0_dma"}, 0, ""},      // a mixture
      {{"/dev/zyn0_dma"}, 1, "HW-SIM"},
      {{"/dev/zyn0_dma"}, 2, "LCU-SIM"},
      {{"sim", "/dev/zyn0_dma"}, 2, "LCU-SIM"},
  };
  for (const auto& c : cases) {
    TestACQ acq;
    // A new proxy already has "/dev/zyn0_dma" as device 0, which would turn the "no device" case
    // into NORMAL.
    acq.dev = {};
    // The second name goes to entry 2 and leaves entry 1 empty, so a search that stops at the
    // first empty entry would miss it.
    for (size_t i = 0; i < c.devs.size(); ++i) acq.dev[2 * i] = c.devs[i];  // gaps do not matter
    acq.Sim(c.sim);
    // Simulation modes 1 and 2 decide the result before the devices do: a mixture gives an empty
    // text in mode 0 but LCU-SIM in mode 2.
    EXPECT_EQ(acq.SofwMode(), c.mode) << c.devs.size() << " devices, sim " << c.sim;
  }
}

TEST(AcqObject, SetupIdentifierSetsAndWraps) {
  TestACQ acq;
  acq.SetupId(7);
  EXPECT_EQ(acq.SetupId(), 7);
  // -1 asks for the next identifier, so 7 becomes 8.
  acq.SetupId(-1);
  EXPECT_EQ(acq.SetupId(), 8);
  // 1048575 is 2^20 - 1, the largest identifier; the next one starts again at 0.
  acq.SetupId(1048575);
  acq.SetupId(-1);
  EXPECT_EQ(acq.SetupId(), 0);
}

TEST(AcqObject, TestErrorsArmTheirFlags) {
  TestACQ acq;
  acq.SimError(1028);
  acq.SimError(1027);  // not a test error
  EXPECT_EQ(acq.SimErrorFlag(0), 0);
  // The flag number is not the code minus 1024: 1028 arms flag 2.
  EXPECT_EQ(acq.SimErrorFlag(2), 1);
  acq.SimError(1024);
  acq.SimError(1025);
  acq.SimError(1026);
  // Flag 2 is still set from the first call, so arming one test error leaves the others armed.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(acq.SimErrorFlag(i), 1) << i;
}

TEST(AcqStatistics, AddSkipsMissingSamples) {
  zyndcs_acqperf_t perf;
  zyndcs_acqperf_t sample;
  sample.triple[zyndcs_acqperf_t::kFrameSize].mean = 100.0;
  sample.triple[zyndcs_acqperf_t::kTotal].mean = 0.5;
  perf.Add(sample);
  sample.triple[zyndcs_acqperf_t::kFrameSize].mean = 300.0;
  sample.triple[zyndcs_acqperf_t::kTotal].mean = 0.1;
  // A negative mean marks a missing sample. The skip is per entry: the frame size and total time
  // of this same record still count.
  sample.triple[zyndcs_acqperf_t::kNetwork].mean = -1.0;
  perf.Add(sample);
  const auto& size = perf.triple[zyndcs_acqperf_t::kFrameSize];
  EXPECT_DOUBLE_EQ(size.count, 2.0);
  // (100 + 300) / 2 = 200 over two samples, with the larger one as maximum.
  EXPECT_DOUBLE_EQ(size.mean, 200.0);
  EXPECT_DOUBLE_EQ(size.max, 300.0);
  const auto& total = perf.triple[zyndcs_acqperf_t::kTotal];
  // (0.5 + 0.1) / 2 = 0.3; the maximum stays at 0.5 because the second sample is smaller.
  EXPECT_DOUBLE_EQ(total.mean, 0.3);
  EXPECT_DOUBLE_EQ(total.max, 0.5);
  const auto& net = perf.triple[zyndcs_acqperf_t::kNetwork];
  // The first record left this entry at its initial value and the second set -1, and neither was
  // counted.
  EXPECT_DOUBLE_EQ(net.count, 0.0);
  EXPECT_DOUBLE_EQ(net.mean, 0.0);
  EXPECT_DOUBLE_EQ(net.max, 0.0);
}

TEST(AcqStatistics, CopiedAndClearedUnderTheLock) {
  TestACQ acq;
  acq.perf.triple[zyndcs_acqperf_t::kTotal] = {0.2, 0.4, 3.0};
  zyndcs_acqperf_t copy;
  acq.Statistics(&copy);
  EXPECT_DOUBLE_EQ(copy.triple[zyndcs_acqperf_t::kTotal].max, 0.4);
  acq.ClearStatistics();
  // The copy is independent of the proxy, so it has to be fetched again to see the cleared values.
  acq.Statistics(&copy);
  EXPECT_DOUBLE_EQ(copy.triple[zyndcs_acqperf_t::kTotal].count, 0.0);
}

TEST(AcqObject, ReleaseFreesAStuckLock) {
  TestACQ acq;
  ASSERT_EQ(acq.StatsLock().Lock(), 0);
  acq.Release();
  // A TryLock that returns 0 has taken the lock, so each such check is followed by an Unlock.
  EXPECT_EQ(acq.StatsLock().TryLock(), 0) << "the lock is free after Release";
  acq.StatsLock().Unlock();
  acq.Release();  // a free lock stays free
  // Release on a free lock must not leave it in a state in which it can no longer be taken.
  EXPECT_EQ(acq.StatsLock().TryLock(), 0);
  acq.StatsLock().Unlock();
}

// An error a receiver thread writes must not replace the text a command of
// the main loop is about to answer with.
TEST(AcqErrors, EachThreadKeepsItsOwnText) {
  TestACQ acq;
  // SetErr returns the failure code, so a method can write its reason and return in one statement.
  EXPECT_EQ(acq.SetErr("command failed"), acq.Failure());
  std::string seenByOther;
  std::thread receiver([&] {
    // The read comes before the write, to show that the main thread's text is not visible here.
    seenByOther = acq.ErrText();
    acq.ErrMsg("receiver failed on frame %d", 12);
  });
  receiver.join();
  EXPECT_TRUE(seenByOther.empty());
  EXPECT_STREQ(acq.ErrMsg(), "command failed");
  // This is a new thread, started after the receiver has ended, yet it reads the receiver's text:
  // the text outlives the thread that wrote it.
  std::thread reader([&] { seenByOther = acq.ErrText(); });
  reader.join();
  EXPECT_EQ(seenByOther, "receiver failed on frame 12");
  acq.ClearErr();
  EXPECT_STREQ(acq.ErrMsg(), "");
}

// Every error accessor of the object base reads and writes the calling
// thread's text, on the proxy as through a zynbOBJ: whatever way a failure
// was written, a caller that puts a prefix in front of the proxy's error
// ("acquisition module 1 - ") gets the whole reason, and a text another
// thread writes stays apart.
TEST(AcqErrors, EveryAccessorUsesTheCallingThreadsText) {
  struct Writer {
    const char* what;
    // The writers take the base type, so each text goes in through zynbOBJ and is then read back
    // through both types.
    void (*write)(zynbOBJ&);
    std::string text;
  };
  const std::vector<Writer> writers = {
      {"SetErr", [](zynbOBJ& o) { o.SetErr("unknown user command <x>"); }, "unknown user command <x>"},
      {"formatted", [](zynbOBJ& o) { o.ErrMsg("bad frame %d", 3); }, "bad frame 3"},
      {"with a place", [](zynbOBJ& o) { o.ErrAt("no such key", " - line 4"); }, "no such key - line 4"},
      {"held", [](zynbOBJ& o) { o.SetErr(zynbErrHeld::Plain("link lost")); }, "link lost"},
      {"prefixed own text",
       [](zynbOBJ& o) {
         o.SetErr("cause");
         // Source and target are the same object, so the old text must be read before it is
         // overwritten; otherwise "cause" would be lost.
         o.ErrFrom("link - ", o);
       },
       "link - cause"},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    TestACQ acq;
    zynbOBJ& base = acq;
    w.write(base);
    EXPECT_EQ(acq.ErrText(), w.text);
    EXPECT_STREQ(base.ErrMsg(), w.text.c_str());
    EXPECT_EQ(base.ErrHeld().Shown(), w.text);
    EXPECT_EQ(zynbErrFrom("acquisition module 1 - ", acq), "acquisition module 1 - " + w.text);
    zynbOBJ caller;
    // The text arrives with one prefix only, which shows that zynbErrFrom above built its result
    // without changing the proxy's own text.
    caller.ErrFrom("module 1 - ", acq);
    EXPECT_EQ(caller.ErrText(), "module 1 - " + w.text);

    std::string before;
    std::string after;
    std::thread receiver([&] {
      before = base.ErrText();
      w.write(base);
      after = zynbErrFrom("receiver - ", acq);
    });
    // The join has to come before the checks, as the thread writes both strings without a lock.
    receiver.join();
    EXPECT_EQ(before, "") << "the other thread starts with a text of its own";
    EXPECT_EQ(after, "receiver - " + w.text);
    base.ClearErr();
    EXPECT_EQ(acq.ErrText(), "");
    std::thread reader([&] { after = acq.ErrText(); });
    reader.join();
    EXPECT_EQ(after, w.text) << "cleared on this thread only";
  }
}

TEST(AcqErrors, ErrorTextsAreCutToTheirField) {
  TestACQ acq;
  // 400 characters are more than the field holds, so the text is shortened and not refused.
  acq.SetErr(std::string(400, 'x'));
  EXPECT_EQ(acq.ErrText().size(), zynbOBJ::kMaxErrText);
}

TEST(AcqErrors, CheckResultReportsOnlyLinkErrors) {
  // The service is declared before the proxy and so is destroyed after it; the proxy uses it
  // through the pointer it was given.
  RecordingService service;
  TestACQ acq;
  acq.AttachServices(&service);
  // A positive result is an answer from the other side, so the link itself works; -1 means that
  // the exchange failed.
  acq.CheckResult_(402);
  EXPECT_EQ(acq.ioError, 0);
  EXPECT_TRUE(service.reports.empty()) << "a refusal is no error state";
  acq.CheckResult_(-1);
  EXPECT_EQ(acq.ioError, 1);
  ASSERT_EQ(service.reports.size(), 1u);
  EXPECT_EQ(service.reports[0].text, "i/o error");
  EXPECT_EQ(service.reports[0].code, 1);
  // The report carries an untyped pointer. The cast to zyndcsACQ comes first because the address
  // of a base part may differ from that of the whole TestACQ object.
  EXPECT_EQ(service.reports[0].acq, static_cast<void*>(static_cast<zyndcsACQ*>(&acq)));
  acq.CheckResult_(5);
  EXPECT_EQ(acq.ioError, 0) << "any other result clears the mark";
}

TEST(AcqErrors, ErrorStateWithoutServicesIsLogged) {
  TestACQ acq;
  // Instances count from 0 but their log names count from 1, so instance 2 appears as zyndcsACQ3.
  acq.Instance(2);
  acq.VerboseLevel(1);
  acq.procCmd = "zynppSim -x";
  testing::internal::CaptureStdout();
  acq.ErrState("it broke", 3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("zyndcsACQ3: error state <zynppSim -x> - it broke!"), std::string::npos) << out;
}

TEST(AcqObject, LogLinesGoToTheService) {
  RecordingService service;
  TestACQ acq;
  acq.AttachServices(&service);
  acq.VerboseLevel(1);
  acq.Release();
  ASSERT_FALSE(service.lines.empty());
  // Only the last line is compared, since other lines may come before it; the text includes its
  // line end.
  EXPECT_EQ(service.lines.back(), "zyndcsACQ1: unlocking\n");
}

TEST(AcqObject, FrameBuffer) {
  TestACQ acq;
  // A size of -1 lets the proxy work out the size from the hardware window, with a fixed size when
  // there is none.
  EXPECT_EQ(acq.Alloc(-1), 0);
  EXPECT_EQ(acq.frameBuf.size(), 16777216u) << "no hardware window: 16 MiB";
  acq.winNx = 64;
  acq.winNy = 32;
  EXPECT_EQ(acq.Alloc(-1), 0);
  // Four bytes are reserved per pixel: 64 x 32 x 4 = 8192. The buffer shrinks from 16 MiB to
  // exactly this size.
  EXPECT_EQ(acq.frameBuf.size(), 64u * 32u * 4u);
  acq.frameSize = 1000;
  // Without an argument the current frame size counts, not the window, which is still set.
  EXPECT_EQ(acq.Alloc(), 0);
  EXPECT_EQ(acq.frameBuf.size(), 1000u);
  EXPECT_EQ(acq.Alloc(0), 0);
  EXPECT_TRUE(acq.frameBuf.empty());
}

TEST(AcqObject, SequencerStartTimeAsUtcText) {
  TestACQ acq;
  // One day plus 3661 s is 1 h, 1 min and 1 s into 2 January 1970; 250000 microseconds are shown
  // with four decimals as .2500.
  acq.SeqStartTime(timeval{86400 + 3661, 250000});
  EXPECT_EQ(acq.SeqStartTime(), "1970-01-02T01:01:01.2500");
}

TEST(AcqObject, QueriesWithoutAProcess) {
  TestACQ acq;
  EXPECT_EQ(acq.DmaCnt(0), 0u);
}

// ---- against the simulated process ----

// Connects to the process's error-stack port as a launch does and returns
// the descriptor after the greeting (-1 when it fails).
int ConnectErrStack(TestACQ& acq) {
  int port = 0;
  std::string text;
  if (zynppGetErrPort(acq.fdCmd, &port, text) != 0 || port <= 0) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int32_t greeting = 0;
  // The greeting is read here so that the next bytes on the connection belong to an error record.
  // A greeting of 0 counts as a refusal.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::read(fd, &greeting, sizeof greeting) != static_cast<ssize_t>(sizeof greeting) || greeting == 0) {
    ::close(fd);
    return -1;
  }
  // The caller owns the descriptor from here on and has to close it.
  return fd;
}

TEST(AcqSim, DmaCounterBeyondTheReportedReceiversIsZero) {
  ACQKIT_NEED_SIM();
  TestACQ acq;
  ASSERT_EQ(acq.Adopt(""), 0) << acq.text;
  zynpp_cfg_t cfg;
  std::string text;
  ASSERT_EQ(zynppGetConfig(acq.fdCmd, &cfg, text), 0) << text;
  // Receivers count from 0 to nRecv - 1, so nRecv is the first index beyond them.
  EXPECT_EQ(acq.DmaCnt(cfg.nRecv), 0u);
  EXPECT_EQ(acq.DmaCnt(-1), 0u);
}

// An error-stack record's code selects the error state the server sees:
// -1, -2, -3 give 1, 2, 3; a log record (code 0) is only logged, but the
// proxy reports "failure" for every record.
TEST(AcqSim, ErrorStackRecordGivesItsErrorState) {
  ACQKIT_NEED_SIM();
  const struct {
    int code;
    int state;  // -1: no error state
  } cases[] = {{-2, 2}, {-1, 1}, {-3, 3}, {5, 0}, {0, -1}};
  for (const auto& c : cases) {
    RecordingService service;
    // Each case gets a new proxy and service, so a failure status or report from one record cannot
    // satisfy the checks of the next.
    TestACQ acq;
    acq.AttachServices(&service);
    ASSERT_EQ(acq.Adopt(""), 0) << acq.text;
    acq.fdErr = ConnectErrStack(acq);
    ASSERT_GE(acq.fdErr, 0);
    acq.SimCmd("errstack " + std::to_string(c.code) + " detector too warm");
    pollfd p{acq.fdErr, POLLIN, 0};
    // Waiting with a limit keeps the handler from being called before the record is there, and a
    // missing record fails the test instead of hanging it.
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "no record within 10 s";
    // Handling the record succeeds even though its content sets the status to failure.
    EXPECT_EQ(acq.HandleFdErrEvt(), 0) << acq.ErrMsg();
    EXPECT_EQ(acq.Status(), zyndcsACQ::kFailure) << c.code;
    EXPECT_STREQ(acq.StatusString(), "failure");
    if (c.state < 0) {
      EXPECT_TRUE(service.reports.empty()) << c.code;
    } else {
      ASSERT_EQ(service.reports.size(), 1u) << c.code;
      EXPECT_EQ(service.reports[0].code, c.state) << c.code;
      EXPECT_NE(service.reports[0].text.find("detector too warm"), std::string::npos) << service.reports[0].text;
    }
    // The handler may have given up the descriptor itself, hence the check; setting -1 afterwards
    // keeps the proxy from using or closing a number that is no longer its own.
    if (acq.fdErr >= 0) ::close(acq.fdErr);
    acq.fdErr = -1;
  }
}

}  // namespace
