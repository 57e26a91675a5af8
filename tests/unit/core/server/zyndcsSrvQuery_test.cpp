// The periodic status query and the timer that paces it:
// - a failing ping, time-stamp-unit read, sequencer status or clock/bias
//   status raises its alarm at every query (with the module's name or its
//   number) and the query goes on; keep-alive interfaces are not pinged;
//   offline modules are not read; every query ends with the update of the
//   derived values (the expected exposure time), also after an alarm;
// - RouteComp: same interface and route, another hop code, hop count or
//   interface instance;
// - a polling interval of 0 never makes the timer tick faster than every
//   10 ms (virtual time), and the countdown never goes negative.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

// An interface whose ping and time-stamp-unit read fail while told.
class QueryIfc : public srvact::Ifc {
 public:
  using srvact::Ifc::Ifc;
  int Ping() override {
    ++pings;
    return pingFails ? SetErr("no answer") : 0;
  }
  int TsuStatus(int* state) override {
    *state = 0;
    return tsuReadFails ? SetErr("tsu not present") : 0;
  }
  bool pingFails = false;
  bool tsuReadFails = false;
  int pings = 0;
};

// A clock/bias double whose status read fails while told.
class QueryCldc : public srvact::Cldc {
 public:
  using srvact::Cldc::Cldc;
  int VStatus(int* status) override {
    if (!vstatusFails.empty()) return ErrMsg("%s", vstatusFails.c_str());
    return srvact::Cldc::VStatus(status);
  }
  std::string vstatusFails;
};

class QueryTest : public srvact::ActFixture {
 protected:
  // Kept with the fixture's interfaces, which outlive the server.
  QueryIfc* AddIfc() {
    auto owned = std::make_unique<QueryIfc>(calls, "q" + std::to_string(ifcs_.size() + 1));
    QueryIfc* ifc = owned.get();
    ifcs_.push_back(std::move(owned));
    EXPECT_EQ(ctrl.AddDev(ifc), 0) << ctrl.ErrMsg();
    return ifc;
  }
  QueryCldc* AddQueryCldc(zynbIFC* ifc) {
    const int k = ctrl.cldc.Count();
    auto* mod = ctrl.cldc.Add(std::make_unique<QueryCldc>(calls, "cldc" + std::to_string(k + 1), ifc));
    mod->Instance(k);
    srv.Counts(srv.NumSeq(), ctrl.cldc.Count());
    return static_cast<QueryCldc*>(mod);
  }
  // The alarms raised since the last call.
  std::vector<std::string> Alarms() {
    std::vector<std::string> out;
    for (size_t i = seen_; i < srv.said.size(); ++i)
      if (srv.said[i].rfind("zyndcsSRV: ", 0) == 0 && srv.said[i].find(" - ") != std::string::npos)
        out.push_back(srv.said[i].substr(11, srv.said[i].size() - 12));
    seen_ = srv.said.size();
    return out;
  }

  size_t seen_ = 0;
};

TEST_F(QueryTest, APingFailureRaisesItsAlarmAtEveryQueryUntilThePingSucceeds) {
  QueryIfc* first = AddIfc();
  QueryIfc* second = AddIfc();
  QueryIfc* kept = AddIfc();
  kept->keepAlive = 5;  // its keeper pings it
  kept->pingFails = true;
  second->pingFails = true;
  for (int query = 0; query < 3; ++query) {
    EXPECT_EQ(srv.Query(), 0);
    EXPECT_EQ(Alarms(), std::vector<std::string>{"device 2 - ping failed - no answer"}) << query;
  }
  EXPECT_NE(srv.LastErr().find("device 2 - ping failed - no answer"), std::string::npos) << srv.LastErr();
  second->pingFails = false;
  EXPECT_EQ(srv.Query(), 0);
  EXPECT_TRUE(Alarms().empty());
  EXPECT_EQ(first->pings, 4);
  EXPECT_EQ(kept->pings, 0);
}

TEST_F(QueryTest, AFailingTimeStampUnitReadIsRaisedForConnectedInterfacesOnly) {
  QueryIfc* online = AddIfc();
  QueryIfc* offline = AddIfc();
  online->tsuReadFails = true;
  offline->tsuReadFails = true;
  offline->connected = 0;
  EXPECT_EQ(srv.Query(), 0);
  EXPECT_EQ(Alarms(), std::vector<std::string>{"device 1 - cannot read tsu - tsu not present"});
}

TEST_F(QueryTest, ModuleStatusFailuresNameTheModuleOrItsNumberAndTheQueryGoesOn) {
  QueryIfc* up = AddIfc();
  QueryIfc* down = AddIfc();
  down->connected = 0;
  srvact::Seq* named = AddSeq(up);
  named->Name("readout");
  named->fail["Status"] = "status read failed";
  AddSeq(up)->fail["Status"] = "timeout";
  AddSeq(down)->fail["Status"] = "never read";  // offline: not read
  QueryCldc* bias = AddQueryCldc(up);
  bias->Name("bias");
  bias->vstatusFails = "bias failed";
  AddQueryCldc(up)->vstatusFails = "no answer";
  AddQueryCldc(down)->vstatusFails = "never read";
  for (int query = 0; query < 2; ++query) {
    EXPECT_EQ(srv.Query(), 0);
    EXPECT_EQ(Alarms(), (std::vector<std::string>{"readout - status read failed", "sequencer module 2 - timeout",
                                                  "bias - bias failed", "CLDC module 2 - no answer"}));
  }
}

TEST_F(QueryTest, EveryQueryEndsWithTheUpdateOfTheDerivedValuesEvenAfterAnAlarm) {
  QueryIfc* ifc = AddIfc();
  AddSeq(ifc);
  ifc->pingFails = true;
  srv.Exposure().expTime = 0;
  // A sequencer time set between queries (no command ran Update): the
  // expected exposure time follows at the next query, rounded plus one.
  srv.ParamList()->Add("DET.SEQ1.EXPTIME", 2.4);
  EXPECT_EQ(srv.Query(), 0);
  EXPECT_EQ(Alarms(), std::vector<std::string>{"device 1 - ping failed - no answer"});
  EXPECT_EQ(srv.Exposure().expTime, 3);
  srv.ParamList()->Get("DET.SEQ1.EXPTIME")->Set(9.6);
  EXPECT_EQ(srv.Query(), 0);
  EXPECT_EQ(srv.Exposure().expTime, 11);
}

TEST(RouteComp, SameInterfaceInstanceAndSameRouteOnly) {
  srvact::Calls calls;
  srvact::Ifc a(calls, "a");
  srvact::Ifc b(calls, "b");
  a.Instance(0);
  b.Instance(1);
  zynb_route_t r52(2);  // {5, 2}
  zynb_route_t r62(2);
  r62.hop[0] = 6;
  struct Case {
    const char* name;
    zynbIFC* ifc;
    zynb_route_t route;
    int same;
  };
  const std::vector<Case> cases = {
      {"same interface and route", &a, r52, 1},
      {"another hop code", &a, r62, 0},
      {"another hop count", &a, zynb_route_t(1), 0},
      {"another interface instance", &b, r52, 0},
  };
  zyndcsSEQ0 ref(&a, r52);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zyndcsSEQ0 other(c.ifc, c.route);
    EXPECT_EQ(zyndcsSRV::RouteComp(&ref, &other), c.same);
    EXPECT_EQ(zyndcsSRV::RouteComp(&other, &ref), c.same);
  }
  EXPECT_EQ(zyndcsSRV::RouteComp(&ref, nullptr), 0);
}

// ---- the timer's floor ----

class TickServer : public srvact::Server {
 public:
  using srvact::Server::Server;
  void RunFor(long long ms) {
    until_ = ms;
    zynbSIO::MainLoop();
  }
  int TimerCB() override {
    ++ticks;
    const int result = zyndcsSRV::TimerCB();
    if (clock->ElapsedMicroseconds() / 1000 >= until_ || result != 0) StopServer();
    return result;
  }
  int Query() override {
    ++queries;
    return zyndcsSRV::Query();
  }
  zynbVirtualClock* clock = nullptr;
  int ticks = 0;
  int queries = 0;

 private:
  long long until_ = 0;
};

TEST(ServerTimerFloor, AnIntervalOfZeroTicksAtMostEveryTenMilliseconds) {
  for (const bool hiRes : {false, true}) {
    SCOPED_TRACE(hiRes ? "high-resolution timer on" : "high-resolution timer off");
    zynbScopedVirtualClock clock;
    zyndcsCTRL ctrl;
    TickServer srv(&ctrl);
    srv.clock = &*clock;
    ASSERT_EQ(srv.SetupSrvKey_("DET.CON.POLLINT", "0"), 0) << srv.ErrMsg();
    ASSERT_EQ(srv.SetupSrvKey_("DET.CON.POLL", "T"), 0) << srv.ErrMsg();
    srv.HiResTimer(hiRes ? 1 : 0);
    EXPECT_EQ(srv.TimerPeriod(), 10);
    EXPECT_EQ(srv.PollInterval(), 0);  // what STATUS answers stays as configured
    srv.RunFor(1000);
    EXPECT_LE(srv.queries, 100);
    EXPECT_GE(srv.queries, 99);  // every tick: the countdown never goes below 0
    EXPECT_EQ(srv.queries, srv.ticks);
  }
}

}  // namespace
