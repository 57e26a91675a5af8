// Device events in the server's timer: with the high-resolution timer and
// device events enabled (-evt) every interface that holds watched events is
// polled at each tick, and the high-resolution timer goes off once none is
// left. The main loop runs on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/dfe/zynbEVT.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSERVICE.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvActTestKit.h"

namespace {

constexpr int kReg = 0x8500;  // a stored register of the simulated board

// The simulator, counting the register reads that event checks make.
class CountingIfc : public zynbIFC {
 public:
  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override {
    ++reads;
    return zynbIFC::ReadAddr(route, addr, data, count, result);
  }
  int reads = 0;
};

class EventCodes : public zynbSERVICE {
 public:
  void Logger(int, const char*) override {}
  void DeviceEvent(void*, void* status) override { codes.push_back(static_cast<zynb_evt_st_t*>(status)->code); }
  void DevError(const char*, int, void*) override {}
  std::vector<uint32_t> codes;
};

// Per tick: whether each interface held events before it and how many
// reads it made during it.
struct Tick {
  std::vector<bool> held;
  std::vector<int> reads;
};

class EvtServer : public srvact::Server {
 public:
  EvtServer(zyndcsCTRL* ctrl, std::vector<CountingIfc*> ifcs) : srvact::Server(ctrl), ifcs_(std::move(ifcs)) {}
  void RunFor(long long ms) {
    until_ = ms;
    zynbSIO::MainLoop();
  }
  int TimerCB() override {
    Tick tick;
    std::vector<int> before;
    for (CountingIfc* ifc : ifcs_) {
      tick.held.push_back(ifc->PendingEvents() > 0);
      before.push_back(ifc->reads);
    }
    const int result = zyndcsSRV::TimerCB();
    for (size_t i = 0; i < ifcs_.size(); ++i) tick.reads.push_back(ifcs_[i]->reads - before[i]);
    ticks.push_back(tick);
    if (clock->ElapsedMicroseconds() / 1000 >= until_ || result != 0) StopServer();
    return result;
  }
  zynbVirtualClock* clock = nullptr;
  std::vector<Tick> ticks;

 private:
  std::vector<CountingIfc*> ifcs_;
  long long until_ = 0;
};

zynbEVT Unmet(uint32_t id, int timeout) {
  zynbEVT evt(1);
  evt.id = id;
  evt.notify = 1;
  evt.all = 1;
  evt.timeout = timeout;
  evt.cond[0] = {1, kReg, 0xFF, 0x05, zynb_evt_cond_t::kFlagEqual};
  evt.count = 1;
  return evt;
}

TEST(ServerTimerEvents, InterfacesArePolledAtEachTickWhileTheyHoldEvents) {
  struct Case {
    const char* what;
    bool evt;  // -evt given
    long long runMs;
    bool timerOffAtEnd;
  };
  const Case cases[] = {
      {"-evt: polled until the last event ends", true, 5000, true},
      {"without -evt nothing is polled", false, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zynbScopedVirtualClock clock;
    EventCodes listener;
    CountingIfc a;
    CountingIfc b;
    CountingIfc idle;
    zyndcsCTRL ctrl;
    for (CountingIfc* ifc : {&a, &b, &idle}) {
      ifc->listener = &listener;
      ASSERT_EQ(ifc->Open("sim"), 0) << ifc->ErrMsg();
      const int firstBoard = 0x01;
      int result = 0;
      zynb_route_t setup(1);
      setup.hop[0] = 8;
      ASSERT_EQ(ifc->WriteAddr(setup, 0, &firstBoard, 1, &result), 0) << ifc->ErrMsg();
      ASSERT_EQ(ctrl.AddDev(ifc), 0) << ctrl.ErrMsg();
    }
    zynbEVT first = Unmet(1, 1);   // times out after one second
    zynbEVT second = Unmet(2, 2);  // and this one after two
    ASSERT_EQ(a.Event(&first), 0) << a.ErrMsg();
    ASSERT_EQ(b.Event(&second), 0) << b.ErrMsg();
    for (CountingIfc* ifc : {&a, &b, &idle}) ifc->reads = 0;

    EvtServer srv(&ctrl, {&a, &b, &idle});
    srv.clock = &*clock;
    if (c.evt) {
      ASSERT_EQ(zyndcs_test::ParseWords(srv, {"-evt"}), 0) << srv.ErrMsg();
    }
    ASSERT_EQ(srv.DevEvents(), c.evt ? 1 : 0);
    srv.HiResTimer(1);
    srv.RunFor(c.runMs);

    ASSERT_FALSE(srv.ticks.empty());
    for (size_t t = 0; t < srv.ticks.size(); ++t) {
      const Tick& tick = srv.ticks[t];
      for (size_t i = 0; i < tick.held.size(); ++i) {
        // One check of a watched event reads its register twice.
        EXPECT_EQ(tick.reads[i], c.evt && tick.held[i] ? 2 : 0) << "tick " << t << ", interface " << i;
      }
    }
    EXPECT_EQ(srv.HiResTimer(), c.timerOffAtEnd ? 0 : 1);
    if (c.evt) {
      EXPECT_EQ(listener.codes, (std::vector<uint32_t>{ZYNB_EVT_TIMEOUT, ZYNB_EVT_TIMEOUT}));
      EXPECT_EQ(a.PendingEvents() + b.PendingEvents(), 0u);
      // The timer stopped itself with the last event, about two seconds in.
      const long long endMs = clock->ElapsedMicroseconds() / 1000;
      EXPECT_GE(endMs, 2000);
      EXPECT_LT(endMs, 2200);
      EXPECT_GE(srv.ticks.size(), 40u);
    } else {
      EXPECT_TRUE(listener.codes.empty());
      EXPECT_EQ(a.PendingEvents() + b.PendingEvents(), 2u);
    }
    for (CountingIfc* ifc : {&a, &b, &idle}) ifc->Close();
  }
}

}  // namespace
