// Errors of the server: the error event, the mapping of reported codes, the
// device errors that interfaces and modules report (lost links, protection
// trips of clock/bias groups), acquisition errors, simulated errors, and the
// device events with their event list and waiting clients.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCLDC.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zynb/zynbOBJ.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;

bool SrvDevErrorEndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- the error event ----

TEST(SrvErrorEvent, SubStateAlarmTextAndFlags) {
  struct Case {
    int code;
    std::string text;
    std::string alarm;  // what the last error ends with
    int fatal;
    int cause;
  };
  const std::string longText(300, 'x');
  const Case cases[] = {
      {3, "something failed", "something failed", 0, 0},
      {10, "data error", "data error", 0, 1},
      {11, "data error", "data error", 0, 1},
      {12, "data error", "data error", 0, 0},
      {5, "boom", "fatal error - boom", 1, 0},
      {7, longText, std::string(255, 'x'), 0, 0},
      {5, longText, "fatal error - " + std::string(255 - 14, 'x'), 1, 0},
  };
  for (const Case& c : cases) {
    RecordingServer server;
    server.ErrorEvent(c.code, c.text.c_str());
    EXPECT_EQ(server.SubState(), ZYNDCS_SUB_ERROR) << c.code;
    EXPECT_EQ(server.publishedSubStates.back(), ZYNDCS_SUB_ERROR);
    EXPECT_TRUE(SrvDevErrorEndsWith(server.LastErr(), ": " + c.alarm)) << c.code << ": " << server.LastErr();
    EXPECT_EQ(server.FatalError(), c.fatal) << c.code;
    EXPECT_EQ(server.ErrCause(), c.cause) << c.code;
  }
}

TEST(SrvErrorEvent, AnExposureUnderWayFailsWithTheText) {
  struct Case {
    unsigned before;
    unsigned after;
  };
  const Case cases[] = {
      {ZYNDCS_EXP_PENDING, ZYNDCS_EXP_FAILED},
      {ZYNDCS_EXP_READING, ZYNDCS_EXP_FAILED},
      {ZYNDCS_EXP_COMPLETED, ZYNDCS_EXP_COMPLETED},  // over already: kept
      {ZYNDCS_EXP_INACTIVE, ZYNDCS_EXP_INACTIVE},
  };
  for (const Case& c : cases) {
    RecordingServer server;
    server.Exposure().status = c.before;
    server.ErrorEvent(3, "link lost");
    EXPECT_EQ(server.Exposure().status, c.after) << c.before;
    EXPECT_EQ(server.ExpStatusText(), c.after == ZYNDCS_EXP_FAILED ? "link lost" : "") << c.before;
  }
}

TEST(SrvErrorEvent, ClearSubStateClearsTheErrorCause) {
  RecordingServer server;
  server.ErrorEvent(10, "data error");
  ASSERT_EQ(server.ErrCause(), 1);
  server.ClearSubState();
  EXPECT_EQ(server.ErrCause(), 0);
  // A fatal error stays fatal.
  server.FatalError("gone");
  server.ClearSubState();
  EXPECT_EQ(server.FatalError(), 1);
}

// ---- code mapping ----

TEST(SrvErrorMap, CodesByModuleKind) {
  struct Case {
    int kind;
    int code;
    int mapped;
  };
  const Case cases[] = {
      // acquisition proxy
      {1, -3, 14}, {1, -2, 15}, {1, -1, 5}, {1, 1, 9}, {1, 2, 10}, {1, 3, 11}, {1, 4, 12}, {1, 0, 1}, {1, 6, 6},
      // clock/bias boards: only code 1 is theirs
      {3, 1, 18}, {0x10003, 1, 18}, {3, 2, 2}, {3, 0, 1}, {3, -1, 5},
      {9, 1, 19}, {11, 1, 20}, {11, 2, 2},
      // every other kind, and no source
      {0, 0, 1}, {0, -1, 5}, {0, 1, 1}, {0, 7, 7}, {14, -3, -3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zyndcsSRV::MapErrorKind_(c.code, c.kind), c.mapped) << "kind " << c.kind << " code " << c.code;

  RecordingServer server;
  zynbIFC ifc;
  zyndcsCLDC aoBias(&ifc, zynb_route_t(1), 0, 0);
  aoBias.ModKind(9);
  EXPECT_EQ(server.MapError_(1, &aoBias), 19);
  EXPECT_EQ(server.MapError_(1, nullptr), 1);
  EXPECT_EQ(server.MapError_(-1, nullptr), 5);
  zynbMOD plain(&ifc, zynb_route_t(1));
  EXPECT_EQ(server.MapError_(1, &plain), 1);
}

// ---- device errors ----

// A started server with a simulated interface whose listener is the server.
// The interface is declared first: the server's controller may hold modules
// on it, which go with the server.
class SrvDevErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartServer(server_));
    ifc_.listener = server_.ServiceInterface();
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    server_.ForgetRecords();
  }
  void TearDown() override {
    if (server_.Controller() != nullptr) server_.Controller()->ClearDev();
  }

  // The last error without its time.
  std::string LastAlarm() const {
    const std::string& last = server_.LastErr();
    const size_t colon = last.find(": ");
    return colon == std::string::npos ? last : last.substr(colon + 2);
  }

  zynbScopedVirtualClock clock_;
  ServerEnv env_;
  zynbIFC ifc_;
  RecordingServer server_;
};

TEST_F(SrvDevErrorTest, ALinkInItsErrorStateIsClosedAndMarked) {
  // Address 0x101 on the first board stands for a module i/o error: the
  // interface enters its error state and reports code 0 to its listener.
  int word = 0;
  EXPECT_NE(ifc_.WriteAddr(zynb_route_t(1), 0x101, &word, 1), 0);
  EXPECT_EQ(ifc_.Connected(), 0);
  EXPECT_EQ(server_.Controller()->DevErr(), 1);
  EXPECT_EQ(server_.SubState(), ZYNDCS_SUB_ERROR);
  EXPECT_EQ(LastAlarm(), "error state <" + ifc_.Name() + "> - module i/o-error");
}

TEST_F(SrvDevErrorTest, AHealthyLinkThatReportsALostConnectionIsOnlyDisconnected) {
  ASSERT_EQ(ifc_.ErrorState(), 0);
  zynb_dev_pair_t pair{nullptr, &ifc_};
  server_.DevError("connection closed by peer", 0, &pair);
  EXPECT_EQ(ifc_.Connected(), 0);
  EXPECT_EQ(server_.Controller()->DevErr(), 0);
  EXPECT_EQ(LastAlarm(), "error state <" + ifc_.Name() + "> - connection closed by peer");
}

TEST_F(SrvDevErrorTest, AModuleIsNamedByItsOwnNameWhenItHasOne) {
  zynbMOD named(&ifc_, zynb_route_t(1));
  named.Name("SHUTTER1");
  named.ErrState("shutter stuck", 7);
  EXPECT_EQ(LastAlarm(), "error state <SHUTTER1> - shutter stuck");
  EXPECT_EQ(ifc_.Connected(), 1);  // a module's own code leaves the link alone

  zynbMOD unnamed(&ifc_, zynb_route_t(1));
  unnamed.ErrState("no answer", 7);
  EXPECT_EQ(LastAlarm(), "error state <" + ifc_.Name() + "> - no answer");
}

TEST_F(SrvDevErrorTest, InsideASignalHandlerTheLinkIsHandledButNoErrorEventRaised) {
  zynbInSignalHandler = 1;
  int word = 0;
  ifc_.WriteAddr(zynb_route_t(1), 0x102, &word, 1);
  zynbInSignalHandler = 0;
  EXPECT_EQ(ifc_.Connected(), 0);
  EXPECT_NE(server_.SubState(), ZYNDCS_SUB_ERROR);
  EXPECT_EQ(server_.LastErr(), "");
}

// Clock/bias boards of several groups on the simulated interface: a trip
// of one board switches off the other boards of its group only.
TEST_F(SrvDevErrorTest, AProtectionTripSwitchesOffTheReportingBoardsGroupOnly) {
  zyndcsCTRL& ctrl = *server_.Controller();
  ASSERT_EQ(ctrl.cldc.Count(), 0);
  const std::vector<std::string> groups = {"A", "A", "B", "B", "", "A"};
  for (size_t i = 0; i < groups.size(); ++i) {
    auto board = std::make_unique<zyndcsCLDC>(&ifc_, zynb_route_t(1), 2, 2);
    board->ModKind(3);
    board->Instance(static_cast<int>(i));
    ASSERT_EQ(board->OutputEnable(), 0) << board->ErrMsg();
    server_.SysCfg().cldc[i].group = groups[i];
    ASSERT_EQ(ctrl.File(ctrl.cldc, std::move(board), "CLDC"), 0);
  }
  // Board 3 (group B) is off for reasons of its own: that must not take
  // board 4 with it when board 1 trips.
  ASSERT_EQ(ctrl.cldc[2]->OutputDisable(), 0);
  // Board 1 trips (its protection switched it off) and reports code 1.
  ASSERT_EQ(ctrl.cldc[0]->OutputDisable(), 0);
  ctrl.cldc[0]->ErrState("output disabled by protection circuit - bias low", 1);

  std::vector<int> enabled;
  for (int i = 0; i < ctrl.cldc.Count(); ++i) enabled.push_back(ctrl.cldc[i]->OutputEnabled());
  EXPECT_EQ(enabled, (std::vector<int>{0, 0, 0, 1, 1, 0}));
  for (int i = 0; i < ctrl.cldc.Count(); ++i) EXPECT_EQ(ctrl.cldc[i]->IgnoreErr(), 0) << i;
  EXPECT_EQ(server_.SubState(), ZYNDCS_SUB_ERROR);
  EXPECT_EQ(LastAlarm(), "error state <" + ifc_.Name() + "> - output disabled by protection circuit - bias low");
}

TEST_F(SrvDevErrorTest, ATripOfABoardWithoutGroupTouchesNoOtherBoard) {
  zyndcsCTRL& ctrl = *server_.Controller();
  for (int i = 0; i < 2; ++i) {
    auto board = std::make_unique<zyndcsCLDC>(&ifc_, zynb_route_t(1), 2, 2);
    board->ModKind(3);
    ASSERT_EQ(board->OutputEnable(), 0) << board->ErrMsg();
    ASSERT_EQ(ctrl.File(ctrl.cldc, std::move(board), "CLDC"), 0);
  }
  ctrl.cldc[0]->ErrState("tripped", 1);
  EXPECT_EQ(ctrl.cldc[1]->OutputEnabled(), 1);
}

TEST_F(SrvDevErrorTest, AcquisitionErrorsMapTheirCodes) {
  zyndcsACQ proxy;  // no process: the alarm names no program
  server_.AcqError("frame lost", 2, &proxy);
  EXPECT_EQ(server_.ErrCause(), 1);  // 2 -> 10: an acquisition data error
  EXPECT_EQ(LastAlarm(), "error state <> - frame lost");
  server_.AcqError("process died", -1, &proxy);
  EXPECT_EQ(server_.FatalError(), 1);
  EXPECT_EQ(LastAlarm(), "fatal error - error state <> - process died");
}

// ---- simulated errors ----

TEST_F(SrvDevErrorTest, SimErrInjectsALinkErrorOnTheNamedDevice) {
  ASSERT_EQ(server_.Controller()->AddDev(&ifc_), 0);
  const auto failed = RunLine(server_, "simerr -dev 1 IO_ERR1");
  EXPECT_EQ(failed.result, -1);
  EXPECT_EQ(ifc_.Connected(), 0);
  EXPECT_EQ(server_.SubState(), ZYNDCS_SUB_ERROR);
  EXPECT_EQ(LastAlarm(), "error state <" + ifc_.Name() + "> - module i/o-error");
}

TEST_F(SrvDevErrorTest, SimErrArguments) {
  ASSERT_EQ(server_.Controller()->AddDev(&ifc_), 0);
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"simerr", "invalid command line"},
      {"simerr foo", "invalid error name (foo)"},
      {"simerr -dev 2 io_err1", "invalid device index (2)"},
      {"simerr -dev 0 io_err1", "invalid device index (0)"},
      {"simerr -dev -3 io_err1", "invalid device index (-1)"},
      {"simerr data_io", "invalid acquisition module index (0)"},
      {"simerr 0x500", "invalid acquisition module index (0)"},
  };
  for (const Case& c : cases) {
    const auto result = RunLine(server_, c.line);
    EXPECT_EQ(result.result, -1) << c.line;
    EXPECT_EQ(result.reply, c.reply) << c.line;
  }
  EXPECT_EQ(ifc_.Connected(), 1);
  // A code that means nothing to the interface is an ordinary write.
  EXPECT_EQ(RunLine(server_, "simerr 0x3000").reply, "OK");
}

// ---- device events ----

// An interface that records the events it is asked to watch or withdraw.
class EventIfc : public zynbIFC {
 public:
  int Event(zynbEVT* evt, int* status) override {
    if (evt != nullptr) withdrawn.push_back(evt->id);
    if (status != nullptr) *status = 0;
    return 0;
  }
  std::vector<uint32_t> withdrawn;
};

class SrvDeviceEventTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra) {
    ASSERT_TRUE(StartServer(server_, extra));
    for (EventIfc* ifc : {&first_, &second_}) ASSERT_EQ(server_.Controller()->AddDev(ifc), 0);
    first_.Instance(0);
    second_.Instance(1);
  }
  void TearDown() override {
    if (server_.Controller() != nullptr) server_.Controller()->ClearDev();
  }
  zyndcsEVT* Define(uint32_t id, uint32_t mask) {
    auto evt = std::make_unique<zyndcsEVT>();
    evt->id = id;
    evt->code = 0x77;
    evt->mask = mask;
    return server_.EvtAdd(std::move(evt));
  }
  void Report(EventIfc& ifc, uint32_t id, uint32_t code) {
    zynb_evt_st_t status{id, code};
    server_.DeviceEvent(&ifc, &status);
  }

  ServerEnv env_;
  EventIfc first_;
  EventIfc second_;
  RecordingServer server_;
};

TEST_F(SrvDeviceEventTest, AnEventCompletesWhenTheLastInterfaceReports) {
  ASSERT_NO_FATAL_FAILURE(Start({"-evt"}));
  zyndcsEVT* evt = Define(0x1234, 0x3);
  Report(first_, 0x1234, ZYNB_EVT_RECEIVED);
  EXPECT_EQ(evt->status, -1);  // still pending: the second one owes its report
  EXPECT_EQ(evt->mask, 0x2u);
  Report(second_, 0x1234, ZYNB_EVT_RECEIVED);
  EXPECT_EQ(evt->status, 0);
  EXPECT_EQ(evt->mask, 0u);
  EXPECT_TRUE(first_.withdrawn.empty());
  // A late report changes nothing any more.
  Report(first_, 0x1234, ZYNB_EVT_TIMEOUT);
  EXPECT_EQ(evt->status, 0);
}

TEST_F(SrvDeviceEventTest, AFailureOnOneInterfaceEndsTheEventOnTheOthers) {
  ASSERT_NO_FATAL_FAILURE(Start({"-evt"}));
  zyndcsEVT* evt = Define(0x99, 0x3);
  Report(first_, 0x99, ZYNB_EVT_TIMEOUT);
  EXPECT_EQ(evt->status, 1);
  EXPECT_EQ(evt->mask, 0u);
  EXPECT_EQ(second_.withdrawn, (std::vector<uint32_t>{0x99}));
  EXPECT_TRUE(first_.withdrawn.empty());
}

TEST_F(SrvDeviceEventTest, WithoutTheEventOptionReportsAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  zyndcsEVT* evt = Define(0x5, 0x1);
  Report(first_, 0x5, ZYNB_EVT_RECEIVED);
  EXPECT_EQ(evt->status, -1);
  EXPECT_EQ(evt->mask, 0x1u);
  Report(first_, 0x6, ZYNB_EVT_RECEIVED);  // no definition: only logged
}

TEST_F(SrvDeviceEventTest, SixteenClientsMayWait) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  EXPECT_EQ(server_.EvtAddWait(-1, 1), -1);
  EXPECT_STREQ(server_.ErrMsg(), "invalid waiting client");
  for (int fd = 100; fd < 116; ++fd) ASSERT_EQ(server_.EvtAddWait(fd, 1), 0) << fd;
  EXPECT_EQ(server_.EvtAddWait(116, 1), -1);
  EXPECT_STREQ(server_.ErrMsg(), "maximum number of waiting clients has been reached");
}

TEST_F(SrvDeviceEventTest, TheEventListKeepsOneDefinitionPerId) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  Define(0x10, 0x1);
  zyndcsEVT* replaced = Define(0x10, 0x3);
  EXPECT_EQ(server_.EvtFind(0x10), replaced);
  EXPECT_EQ(server_.EvtFind(0x10)->mask, 0x3u);
  server_.EvtRemove(0x10);
  EXPECT_EQ(server_.EvtFind(0x10), nullptr);
}

}  // namespace
