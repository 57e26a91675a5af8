// The event port of the server: the attribute set and its updates, the
// picture a new client receives, the blocks, the immediate publishers, the
// exposure-topic list, and the device-event commands "evtwait" and "test".
//
// Attribute tests read the database's pool directly; the picture goes to
// one end of a socket pair; the wire tests run the server's main loop on a
// thread of their own and talk to it over 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsSrvPeerKit.h"
#include "zyn/core/zyndcsPUBLISHER.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"
#include "zynb/zynbStr.h"

namespace {

using srvact::Calls;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find('\n', begin);
    if (end == std::string::npos) {
      lines.push_back(text.substr(begin));
      break;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

std::string NameOf(const std::string& line) { return line.substr(0, line.find(' ')); }

std::vector<std::string> DbSystemNames(const std::string& pool) {
  std::vector<std::string> names;
  for (const std::string& line : SplitLines(pool)) names.push_back(NameOf(line));
  return names;
}

// The attribute names of the groups, in the order the server adds them.
std::vector<std::string> SystemNames() {
  return {"SYS_opMode",      "SYS_sysCfgFile",   "SYS_detCfgFile", "SYS_numSeqMod",  "SYS_numCldcMod",
          "SYS_numAdcMod",   "SYS_numPreampMod", "SYS_numAoMod",   "SYS_aoType",     "SYS_numZoduMod",
          "SYS_numTecMod",   "SYS_numScaMod",    "SYS_numAcqMod",  "SYS_readMode",   "SYS_polling",
          "SYS_pollInterval", "SYS_autoOnline",  "SYS_autoStart",  "EXP1_naming",    "EXP1_format",
          "EXP1_baseName",   "EXP1_dataPath",    "EXP1_oneFile",   "EXP1_expTime",   "EXP1_extFits",
          "EXP1_startX",     "EXP1_startY",      "EXP1_nx",        "EXP1_ny"};
}

std::vector<std::string> SeqNames(int n) {
  std::vector<std::string> names;
  for (const char* key : {"name", "status", "continuous", "triggerOn", "triggerMode", "runCtrl", "cvtExt",
                          "timeFactor", "timeAdd", "clkFile", "prgFile", "startX", "startY", "nx", "ny", "tim"})
    names.push_back(zynbFmt("SEQ%d_%s", n, key));
  return names;
}

std::vector<std::string> CldcNames(int n, int clocks, int dcs) {
  std::vector<std::string> names{zynbFmt("CLDC%d_name", n), zynbFmt("CLDC%d_status", n)};
  for (int c = 1; c <= clocks; ++c)
    for (const char* key : {"connected", "nameLow", "nameHigh", "voltLow", "voltHigh", "r1Low", "r2Low", "r1High",
                            "r2High"})
      names.push_back(zynbFmt("CLDC%d_clk%d_%s", n, c, key));
  for (int d = 1; d <= dcs; ++d)
    for (const char* key : {"connected", "name", "volt", "r1", "r2"})
      names.push_back(zynbFmt("CLDC%d_dc%d_%s", n, d, key));
  for (const char* key : {"cfgFile", "toggle", "ilck", "protection"}) names.push_back(zynbFmt("CLDC%d_%s", n, key));
  return names;
}

std::vector<std::string> ConnectedZero(int modules) {
  std::vector<std::string> lines;
  for (int m = 1; m <= modules; ++m) {
    for (int c = 1; c <= 24; ++c) lines.push_back(zynbFmt("CLDC%d_clk%d_connected 0", m, c));
    for (int d = 1; d <= 128; ++d) lines.push_back(zynbFmt("CLDC%d_dc%d_connected 0", m, d));
  }
  return lines;
}

// An interface whose event set-up is recorded and can be refused.
class EvtIfc : public srvact::Ifc {
 public:
  using srvact::Ifc::Ifc;
  int Event(zynbEVT* evt, int* status) override {
    if (status != nullptr) *status = 0;
    records.emplace_back(evt != nullptr ? evt->id : 0u, evt != nullptr ? evt->count : 0u);
    return refuse.empty() ? 0 : SetErr(refuse);
  }
  std::vector<std::pair<uint32_t, uint64_t>> records;  // (id, conditions)
  std::string refuse;
};

// A server on the test's controller whose database hook is scripted.
class DbServer : public zyndcsSRV {
 public:
  explicit DbServer(zyndcsCTRL* ctrl) : zyndcsSRV(ctrl) {}
  ~DbServer() override { SioVerboseLevel(0); }
  void InstallSignalHandlers() override {}
  void Counts(int seqs, int cldcs) {
    numSeq_ = seqs;
    numCldc_ = cldcs;
  }
  int DbConfCB() override {
    ++confCalls;
    if (confAdds) DbAdd(std::make_unique<zynbATTR>("APP_value", &appValue));
    return confFails ? SetErr("application database refused") : 0;
  }
  // At verbose level 1: counts the clients parked by "evtwait"; the other
  // lines are dropped.
  void VerboseCB(const char* text, int) override {
    if (std::string_view(text).find("added waiting client") != std::string_view::npos) ++parked;
  }
  int confCalls = 0;
  bool confAdds = false;
  bool confFails = false;
  int appValue = 7;
  std::atomic<int> parked{0};
};

// A controller with interfaces and modules of the test's making, and a
// server on it. Interfaces outlive the controller, the controller the
// server.
class DbSystem : public testing::Test {
 protected:
  EvtIfc* Device() {
    ifcs_.push_back(std::make_unique<EvtIfc>(calls, "dev" + std::to_string(ifcs_.size() + 1)));
    EvtIfc* ifc = ifcs_.back().get();
    ifc->Instance(static_cast<int>(ifcs_.size()) - 1);
    EXPECT_EQ(ctrl.AddDev(ifc), 0) << ctrl.ErrMsg();
    return ifc;
  }
  srvact::Seq* AddSeq(zynbIFC* ifc) {
    const int k = ctrl.seq.Count();
    auto* seq = ctrl.seq.Add(std::make_unique<srvact::Seq>(calls, "seq" + std::to_string(k + 1), ifc));
    seq->Instance(k);
    srv.Counts(ctrl.seq.Count(), srv.NumCldc());
    return static_cast<srvact::Seq*>(seq);
  }
  zyndcsCLDC0* AddCldc(zynbIFC* ifc, int clocks, int dcs) {
    const int k = ctrl.cldc.Count();
    auto* mod = ctrl.cldc.Add(std::make_unique<zyndcsCLDC0>(ifc, zynb_route_t(1), clocks, dcs));
    mod->Instance(k);
    srv.Counts(srv.NumSeq(), ctrl.cldc.Count());
    return mod;
  }
  const std::string& Pool() { return srv.StatusDb().Pool(); }

  // First member: the test's HOME outlives the server and its helper
  // processes, which end when the server goes.
  zyndcs_test::ServerEnv env;
  Calls calls;
  std::vector<std::unique_ptr<EvtIfc>> ifcs_;
  zyndcsCTRL ctrl;
  DbServer srv{&ctrl};
};

// ---- the attribute set ----

TEST_F(DbSystem, AttributesFollowTheGroupsInOrder) {
  EvtIfc* ifc = Device();
  AddSeq(ifc);
  AddSeq(ifc);
  AddCldc(ifc, 2, 3);
  ASSERT_EQ(srv.DbConfigure(), 0) << srv.ErrMsg();

  std::vector<std::string> expected = SystemNames();
  for (int n = 1; n <= 2; ++n)
    for (const std::string& name : SeqNames(n)) expected.push_back(name);
  for (int n = 1; n <= 2; ++n)
    for (int m = 1; m <= 3; ++m) expected.push_back(zynbFmt("SEQ%d_clkMon%d", n, m));
  for (const std::string& name : CldcNames(1, 2, 3)) expected.push_back(name);
  for (const char* key : {"clkMon1", "clkMon2", "preampOffset", "diodeBias"})
    expected.push_back(zynbFmt("CLDC1_%s", key));
  // The pool after configuration holds the whole new set, which clients
  // that are connected already receive.
  EXPECT_EQ(DbSystemNames(Pool()), expected);
  EXPECT_EQ(srv.StatusDb().Size(), expected.size());
  EXPECT_NE(Pool().find("SYS_numSeqMod 2\n"), std::string::npos);
  EXPECT_NE(Pool().find("SYS_numCldcMod 1\n"), std::string::npos);
  EXPECT_NE(Pool().find("SEQ1_status idle\n"), std::string::npos);
}

TEST_F(DbSystem, UpdateSendsExactlyTheChangedValues) {
  EvtIfc* ifc = Device();
  zyndcsCLDC0* cldc = AddCldc(ifc, 2, 2);
  ASSERT_EQ(srv.DbConfigure(), 0) << srv.ErrMsg();

  ASSERT_EQ(srv.Update(), 0);
  EXPECT_EQ(Pool(), "") << "nothing changed, nothing to send";

  ASSERT_EQ(cldc->VoltageClk(1, 0, 1.25, 0), 0);
  ASSERT_EQ(cldc->VoltageDC(0, -2.5, 0), 0);
  ASSERT_EQ(srv.Update(), 0);
  EXPECT_EQ(Pool(), "CLDC1_clk2_voltLow 1.25\nCLDC1_dc1_volt -2.5\n");

  ASSERT_EQ(srv.Update(), 0);
  EXPECT_EQ(Pool(), "");
}

TEST_F(DbSystem, AttributesGoBeforeTheModulesThatHoldTheirValues) {
  EvtIfc* ifc = Device();
  AddSeq(ifc);
  AddCldc(ifc, 24, 128);
  ASSERT_EQ(srv.DbConfigure(), 0) << srv.ErrMsg();
  ASSERT_GT(srv.StatusDb().Size(), 0u);

  // Shutdown deletes the modules; an update afterwards must not read them.
  srv.Shutdown();
  EXPECT_EQ(srv.StatusDb().Size(), 0u);
  EXPECT_EQ(srv.Update(), 0);
  EXPECT_EQ(Pool(), "");
}

TEST_F(DbSystem, MirrorOffLeavesTheSetToTheApplication) {
  EvtIfc* ifc = Device();
  AddCldc(ifc, 2, 2);
  srv.DisableDbMirror();
  srv.confAdds = true;
  ASSERT_EQ(srv.DbConfigure(), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.confCalls, 1);
  EXPECT_EQ(Pool(), "APP_value 7\n");

  srv.appValue = 8;
  ASSERT_EQ(srv.Update(), 0);
  EXPECT_EQ(Pool(), "APP_value 8\n");
}

TEST_F(DbSystem, ConfigurationFailuresKeepTheirText) {
  srv.confFails = true;
  EXPECT_EQ(srv.DbConfigure(), -1);
  EXPECT_STREQ(srv.ErrMsg(), "application database refused");

  int value = 0;
  EXPECT_EQ(srv.DbAdd(std::make_unique<zynbATTR>("bad name", &value)), -1);
  EXPECT_STREQ(srv.ErrMsg(), "unable to add <bad name> to database");
  EXPECT_EQ(srv.DbAdd(nullptr), -1);
  EXPECT_STREQ(srv.ErrMsg(), "unable to add <> to database");
}

// ---- the picture of a new client ----

// Reads one end of a socket pair on a thread of its own until the other
// end is closed, so that a large picture never blocks its writer.
class PairReader {
 public:
  PairReader() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
    reader_ = std::thread([this] {
      std::vector<char> buffer(65536);
      for (;;) {
        const ssize_t got = read(fds_[1], buffer.data(), buffer.size());
        if (got <= 0) break;
        text_.append(buffer.data(), static_cast<size_t>(got));
      }
    });
  }
  ~PairReader() {
    CloseWriter();
    if (reader_.joinable()) reader_.join();
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int WriteFd() const { return fds_[0]; }
  // Closes the writing end and returns everything read.
  const std::string& Finish() {
    CloseWriter();
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  void CloseWriter() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
  }
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::string text_;
};

TEST_F(DbSystem, NewClientGetsTheWholePictureInOrder) {
  EvtIfc* ifc = Device();
  AddCldc(ifc, 24, 128);
  AddCldc(ifc, 2, 2);
  ASSERT_EQ(srv.DbConfigure(), 0) << srv.ErrMsg();
  srv.ParamList()->Add("DET.TEST.TEXT", "two\nlines");
  srv.ParamList()->Add("DET.TEST.NUM", "5");

  PairReader pair;
  ASSERT_EQ(srv.NewEventConnection(pair.WriteFd()), 0) << srv.ErrMsg();
  const std::vector<std::string> lines = SplitLines(pair.Finish());

  std::vector<std::string> expected{"SrvName0 " + srv.ProcName(),
                                    "SYS_version " + srv.Version(),
                                    "SYS_state " + srv.StateName(),
                                    "SYS_subState " + srv.SubStateName(),
                                    "SYS_verboseLevel 0",
                                    "SYS_logLevel 0",
                                    "SYS_xterm 0",
                                    "SYS_dic " + srv.DicList(),
                                    "EXP1_status " + zyndcsEXP::Stat2Str(srv.Exposure().status),
                                    "EXP1_drvStatus " + srv.Exposure().drvStatusText};
  for (const std::string& line : ConnectedZero(2)) expected.push_back(line);
  srv.StatusDb().PoolInit();
  ASSERT_NE(srv.DbExport(), 0);
  for (const std::string& line : SplitLines(srv.StatusDb().Pool())) expected.push_back(line);
  for (const char* line : {"SYS_paramClear 1", "_Param(DET.TEST.TEXT) two lines", "_Param(DET.TEST.NUM) 5",
                           "SYS_paramUpdate 1", "SYS_readModeClear 1", "SYS_readModeUpdate 1"})
    expected.push_back(line);
  EXPECT_EQ(lines, expected);
}

TEST_F(DbSystem, TwentyFourBoardsArriveWhole) {
  EvtIfc* ifc = Device();
  for (int i = 0; i < 24; ++i) AddCldc(ifc, 24, 128);
  ASSERT_EQ(srv.DbConfigure(), 0) << srv.ErrMsg();

  PairReader pair;
  ASSERT_EQ(srv.NewEventConnection(pair.WriteFd()), 0) << srv.ErrMsg();
  const std::string& text = pair.Finish();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = SplitLines(text);
  const std::vector<std::string> reset = ConnectedZero(24);
  ASSERT_GT(lines.size(), 10 + reset.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 10, lines.begin() + 10 + static_cast<long>(reset.size())), reset);
  // Every attribute of the 24 boards is there, each on a line of its own.
  size_t boardLines = 0;
  for (const std::string& line : lines)
    if (line.rfind("CLDC24_dc128_", 0) == 0) ++boardLines;
  EXPECT_EQ(boardLines, 1 + 5u);  // the reset line and the five attributes
}

TEST_F(DbSystem, BlocksAreFramedEvenWhenEmpty) {
  struct Case {
    const char* what;
    std::function<void(DbServer&, int)> send;
    std::string text;
  };
  const Case cases[] = {
      {"parameters", [](DbServer& s, int fd) { s.DbUpdateParam_(fd); }, "SYS_paramClear 1\nSYS_paramUpdate 1\n"},
      {"read modes", [](DbServer& s, int fd) { s.DbUpdateReadModeList_(fd); },
       "SYS_readModeClear 1\nSYS_readModeUpdate 1\n"},
      {"frames of a proxy that does not exist", [](DbServer& s, int fd) { s.DbUpdateFrames_(0, fd); }, ""},
      {"frames of a negative index", [](DbServer& s, int fd) { s.DbUpdateFrames_(-1, fd); }, ""},
  };
  srv.ParamList()->Clear();
  for (const Case& c : cases) {
    PairReader pair;
    c.send(srv, pair.WriteFd());
    EXPECT_EQ(pair.Finish(), c.text) << c.what;
  }
}

// ---- the exposure-topic list ----

TEST(zyndcsPUBLISHER, ActiveTopicsOpenEntriesAndAnyOtherStatusEndsThemAll) {
  zyndcsPUBLISHER& list = zyndcsPUBLISHER::Instance();
  list.Clear();
  auto topic = [](const char* id, const char* status, const char* file) {
    zyndcs_exp_topic t;
    t.id = id;
    t.name = std::string(100, 'n');
    t.file = file;
    t.status = status;
    return t;
  };
  zyndcsSRV::Publish(topic("exp1", "Active", ""));
  zyndcsSRV::Publish(topic("exp1", "Active", "a.fits"));
  ASSERT_EQ(list.Topics().size(), 2u);
  EXPECT_EQ(list.Topics()[1]->file, "a.fits");
  EXPECT_EQ(list.Topics()[0]->name.size(), zyndcs_exp_topic::kMaxName);

  zyndcsSRV::Publish(topic("other", "", ""));
  EXPECT_EQ(list.Topics().size(), 2u) << "empty status and file change nothing";

  zyndcsSRV::Publish(topic("other", "Done", ""));
  EXPECT_TRUE(list.Topics().empty());

  zyndcsSRV::Publish(topic("exp2", "Active", ""));
  zyndcsSRV::Publish(topic("exp3", "", "b.fits"));
  EXPECT_TRUE(list.Topics().empty()) << "a file without status ends the entries too";
  EXPECT_EQ(list.Verbosity(), 0);
}

// ---- a running server: the immediate publishers and the wait list ----

using zyndcs_test::Peer;

// A started server (with -evt) whose main loop runs on a thread of its own
// from Run() to the end of the test.
class LoopSystem : public DbSystem {
 protected:
  void SetUp() override { ASSERT_TRUE(zyndcs_test::StartServer(srv, {"-evt"})); }
  void Run() {
    loop_ = std::thread([this] { srv.MainLoop(); });
  }
  void TearDown() override {
    if (loop_.joinable()) {
      srv.StopServer();
      loop_.join();
    }
  }
  // An event client that has received its whole picture.
  std::unique_ptr<Peer> Listener() {
    auto peer = std::make_unique<Peer>(srv.SrvEvtPort());
    EXPECT_TRUE(peer->Ok());
    const std::vector<std::string> picture = peer->LinesThrough("SYS_readModeUpdate 1");
    EXPECT_FALSE(picture.empty());
    if (!picture.empty()) {
      EXPECT_EQ(picture.back(), "SYS_readModeUpdate 1");
    }
    return peer;
  }
  // Runs `publish` as a thread other than the main loop must: under the
  // service lock.
  void AsService(const std::function<void()>& publish) {
    srv.LockService();
    publish();
    srv.UnlockService();
  }
  // A marker line that ends what a test collects.
  void Mark() {
    AsService([this] { srv.DbLog("mark\n"); });
  }

  std::thread loop_;
};

TEST_F(LoopSystem, CurrentActionIsPublishedLineByLine) {
  Run();
  std::unique_ptr<Peer> listener = Listener();
  AsService([this] {
    srv.DbLog("a\n\nb");
    srv.DbLog("%s", "");
    srv.DbLog("%s", std::string(3000, 'x').c_str());
  });
  Mark();
  EXPECT_EQ(listener->LinesThrough("SYS_currentAction mark"),
            (std::vector<std::string>{"SYS_currentAction a", "SYS_currentAction ", "SYS_currentAction b",
                                      "SYS_currentAction " + std::string(3000, 'x'), "SYS_currentAction mark"}));
}

TEST_F(LoopSystem, ExposureEventsSendOnlyWhatIsGiven) {
  Run();
  std::unique_ptr<Peer> listener = Listener();
  const std::string alarm(600, 'a');
  AsService([&] {
    srv.PublishExpEvent(0, 0, "", 0, "");
    srv.PublishExpEvent(3, ZYNDCS_EXP_COMPLETED, "/data/f1.fits", 1, (alarm + "\nend").c_str());
    srv.PublishExpEvent(0, 0, nullptr, 0, "only alarm");
  });
  Mark();
  EXPECT_EQ(listener->LinesThrough("SYS_currentAction mark"),
            (std::vector<std::string>{"EXP1_newFile /data/f1.fits",
                                      "EXP1_status " + zyndcsEXP::Stat2Str(ZYNDCS_EXP_COMPLETED),
                                      "SYS_alarm " + alarm + " end", "SYS_alarm only alarm",
                                      "SYS_currentAction mark"}));
}

TEST_F(LoopSystem, EvtWaitParksClientsUntilTheEventArrives) {
  EvtIfc* ifc = Device();
  Device();  // a second interface without sequencers
  AddSeq(ifc);
  srv.VerboseLevel(1);  // tells each parked client
  Run();

  Peer control(srv.SrvCmdPort());
  EXPECT_TRUE(control.Send("test evt\n"));
  ASSERT_EQ(control.Reply(), std::make_pair(true, std::string("OK")));
  ASSERT_EQ(ifcs_[0]->records.size(), 1u);
  EXPECT_EQ(ifcs_[0]->records[0], std::make_pair(0x1234u, uint64_t{1}));
  EXPECT_EQ(ifcs_[1]->records[0], std::make_pair(0x1234u, uint64_t{0}));

  // Sixteen parked clients: "evtwait" answers nothing yet, and the
  // "evtport" behind it waits for its answer.
  const std::string port = std::to_string(srv.SrvEvtPort());
  std::vector<std::unique_ptr<Peer>> waiting;
  for (int i = 0; i < zyndcsSRV::kWaitSlots; ++i) {
    waiting.push_back(std::make_unique<Peer>(srv.SrvCmdPort()));
    EXPECT_TRUE(waiting.back()->Send(i % 2 == 0 ? "evtwait 0x1234\nevtport\n" : "evtwait -id 4660\nevtport\n"));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (srv.parked < zyndcsSRV::kWaitSlots && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(srv.parked, zyndcsSRV::kWaitSlots);
  Peer late(srv.SrvCmdPort());
  EXPECT_TRUE(late.Send("evtwait 4660\n"));
  EXPECT_EQ(late.Reply(), std::make_pair(false, std::string("maximum number of waiting clients has been reached")));

  // The interface with the sequencer reports the event.
  zynb_evt_st_t status{0x1234, ZYNB_EVT_RECEIVED};
  srv.DeviceEvent(ifc, &status);
  for (size_t i = 0; i < waiting.size(); ++i) {
    EXPECT_EQ(waiting[i]->Reply(), std::make_pair(true, std::string("done"))) << "client " << i;
    EXPECT_EQ(waiting[i]->Reply(), std::make_pair(true, port)) << "client " << i;
  }
  EXPECT_TRUE(late.Send("evtwait 4660\n"));
  EXPECT_EQ(late.Reply(), std::make_pair(true, std::string("done")));
}

// ---- the commands without a running loop ----

class EvtCommands : public DbSystem {
 protected:
  void SetUp() override { ASSERT_TRUE(zyndcs_test::StartServer(srv, {"-evt"})); }
  zyndcs_test::CmdResult Run(const std::string& line) { return zyndcs_test::RunLine(srv, line); }
};

TEST_F(EvtCommands, EvtWaitAnswersFromTheEventList) {
  struct Case {
    const char* line;
    int result;
    const char* reply;
  };
  const Case before[] = {
      {"evtwait", -1, "missing event-id"},     {"evtwait 0", -1, "missing event-id"},
      {"evtwait abc", -1, "missing event-id"}, {"evtwait 12 13", -1, "missing event-id"},
      {"evtwait 77", -1, "invalid"},           {"evtwait 4660", -1, "invalid"},
  };
  for (const Case& c : before) {
    const zyndcs_test::CmdResult r = Run(c.line);
    EXPECT_EQ(r.result, c.result) << c.line;
    EXPECT_EQ(r.reply, c.reply) << c.line;
  }

  EvtIfc* ifc = Device();
  AddSeq(ifc);
  ASSERT_EQ(Run("test evt").reply, "OK");
  // A line without a client cannot be parked.
  EXPECT_EQ(Run("evtwait 4660").reply, "invalid waiting client");

  const struct {
    uint32_t code;
    const char* word;
  } outcomes[] = {{ZYNB_EVT_RECEIVED, "done"}, {ZYNB_EVT_TIMEOUT, "timeout"}, {ZYNB_EVT_FAILED, "failed"},
                  {ZYNB_EVT_INVALID, "invalid"}};
  for (const auto& o : outcomes) {
    ASSERT_EQ(Run("test evt").reply, "OK");
    zynb_evt_st_t status{0x1234, o.code};
    srv.DeviceEvent(ifc, &status);
    const zyndcs_test::CmdResult r = Run("evtwait 0x1234");
    EXPECT_EQ(r.result, 0) << o.word;
    EXPECT_EQ(r.reply, o.word);
  }
}

TEST_F(EvtCommands, TestNeedsSequencersAndReportsInterfaceFailures) {
  EXPECT_EQ(Run("test break").reply, "no sequencer instance");

  EvtIfc* first = Device();
  EvtIfc* second = Device();
  srvact::Seq* seq1 = AddSeq(first);
  srvact::Seq* seq2 = AddSeq(second);
  seq1->breakTmo = 3;
  seq2->breakTmo = 0;
  EXPECT_EQ(Run("test break").reply, "SEQ1 break-timeout = 3 s\nSEQ2 break-timeout = 0 s");
  EXPECT_EQ(calls.Count("seq1 BreakTimeout 1"), 1);
  EXPECT_EQ(Run("test something else").reply, "OK");

  // evtclr goes on after a failure and reports the first one.
  first->refuse = "first refused";
  second->refuse = "second refused";
  const zyndcs_test::CmdResult cleared = Run("test evtclr");
  EXPECT_EQ(cleared.result, -1);
  EXPECT_EQ(cleared.reply, "first refused");
  EXPECT_EQ(first->records.size(), 1u);
  EXPECT_EQ(second->records.size(), 1u);
  EXPECT_EQ(first->records[0], std::make_pair(0x1234u, uint64_t{0}));

  // evt stops at the first failure and arms nothing.
  first->refuse.clear();
  const zyndcs_test::CmdResult armed = Run("test evt");
  EXPECT_EQ(armed.result, -1);
  EXPECT_EQ(armed.reply, "second refused");
  EXPECT_EQ(Run("evtwait 4660").reply, "invalid");

  second->refuse.clear();
  EXPECT_EQ(Run("test evt").reply, "OK");
  EXPECT_EQ(first->records.back(), std::make_pair(0x1234u, uint64_t{1}));
  EXPECT_EQ(second->records.back(), std::make_pair(0x1234u, uint64_t{1}));
  // Both interfaces owe their report: one alone leaves the event pending.
  zynb_evt_st_t status{0x1234, ZYNB_EVT_RECEIVED};
  srv.DeviceEvent(first, &status);
  EXPECT_EQ(Run("evtwait 4660").reply, "invalid waiting client");
  srv.DeviceEvent(second, &status);
  EXPECT_EQ(Run("evtwait 4660").reply, "done");
}

}  // namespace
