// The sequencer and the time-stamp unit of a second-generation interface:
// the old sequencer register window at protocol level 3 turned into
// procedure calls, and the time-stamp unit at every level, against the
// stand-in front-end server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "zynbIfc2TestKit.h"

namespace {

using Ifc2SeqFaults = zynbFE2SRV::Faults;

// Runs each test on an open connection at protocol level 3 and offers two views of the server's
// request log. Tests that need another level change it themselves.
class Ifc2SeqTest : public Ifc2Fixture {
 protected:
  // The base part must come first, because it starts the server whose port Connect uses. Connect
  // also clears the log, so a test sees only its own requests.
  void SetUp() override {
    Ifc2Fixture::SetUp();
    Connect();
    ifc_.protocol = 3;
  }
  // The procedures the stand-in received, as "module code".
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : srv_.Requests()) {
      char text[32];
      // The module number sits in the top byte of word 1 and the procedure code in word 4.
      // Register accesses are left out of the list by the operation check that follows.
      std::snprintf(text, sizeof(text), "%u 0x%08X", r.words[1] >> 24, r.words[4]);
      if (r.words[2] == zynbIFC2::kOpRpc) out.emplace_back(text);
    }
    return out;
  }
  std::vector<uint32_t> PayloadOf(size_t i) const {
    const auto r = srv_.Requests();
    // The payload starts after six header words. The index counts all logged requests, not only
    // the procedures that Calls lists, so the two agree only while nothing but procedures is
    // logged. An index past the end gives an empty payload, which fails the comparison instead of
    // reading out of bounds.
    return i < r.size() ? std::vector<uint32_t>(r[i].words.begin() + 6, r[i].words.end()) : std::vector<uint32_t>{};
  }
};

TEST_F(Ifc2SeqTest, ControlWordsOfTheOldWindow) {
  struct Case {
    int word;
    std::vector<std::string> calls;
    uint32_t flags;  // of the configuration call, when there is one
  };
  // The two words with bit 0 set lead to a configuration call followed by a start. Adding 0x80 to
  // 0x8000 selects another procedure, and 0x0100 succeeds without sending anything. The three-hop
  // route addresses module 2.
  const Case cases[] = {
      {0x0041, {"2 0x000F0001", "2 0x000F0020"}, 7},
      {0x0017, {"2 0x000F0001", "2 0x000F0020"}, 8},
      {0x8080, {"2 0x000F0024"}, 0},
      {0x8000, {"2 0x000F0021"}, 0},
      {0x0008, {"2 0x000F0022"}, 0},
      {0x0100, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    srv_.ClearLog();
    int result = -1;
    EXPECT_EQ(ifc_.WriteAddr(zynb_route_t(3), 0x6000, &c.word, 1, &result), 0) << ifc_.ErrMsg();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Calls(), c.calls);
    if (c.calls.size() == 2) {
      // Index 0 is the configuration call, so this also fixes that it is sent before the start.
      EXPECT_EQ(PayloadOf(0), (std::vector<uint32_t>{c.flags, 0, 0}));
    }
  }
}

TEST_F(Ifc2SeqTest, StatusWordOfTheOldWindow) {
  Ifc2SeqFaults f;
  f.seqW1 = 0x1F;
  f.seqW2 = 0x0E;
  srv_.SetFaults(f);
  int word = 0;
  int result = -1;
  EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(1), 0x6000, &word, 1, &result), 0) << ifc_.ErrMsg();
  EXPECT_EQ(word, 0x1F7);
  // The second word goes into the upper half: 0x0E shifted left by 16 is 0xE0000, and with 0x1F it
  // becomes 0xE001F. Module 0 here is the board that the one-hop route reached above.
  EXPECT_EQ(ifc_.SeqStatus(0), 0xE001F);
}

TEST_F(Ifc2SeqTest, MemoryWindowsRoundTrip) {
  struct Case {
    int addr;
    int count;
    int sent;  // words that reach the server (never past the window)
  };
  // A window holds 0x800 words. From 0x4FF0 the offset is 0x7F0, which leaves room for 16 of the
  // 100 words; 0x57FF is the last word of the next window, so one of two is sent. The call still
  // succeeds when the rest is cut off.
  const Case cases[] = {{0x4000, 16, 16}, {0x4F80, 100, 100}, {0x4FF0, 100, 16}, {0x57FF, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    std::vector<int> data(static_cast<size_t>(c.count));
    // The address is part of the value, so words left by another case cannot pass for this one's.
    for (int i = 0; i < c.count; ++i) data[static_cast<size_t>(i)] = c.addr * 16 + i;
    int result = -1;
    srv_.ClearLog();
    ASSERT_EQ(ifc_.WriteAddr(zynb_route_t(2), c.addr, data.data(), c.count, &result), 0) << ifc_.ErrMsg();
    const std::vector<uint32_t> payload = PayloadOf(0);
    // The payload carries one word more than the data, the byte offset in front: 0x4FF0 gives
    // 0x7F0 * 4 = 0x1FC0.
    ASSERT_EQ(payload.size(), static_cast<size_t>(c.sent) + 1);
    EXPECT_EQ(payload[0], static_cast<uint32_t>((c.addr & 0x7FF) * 4)) << "byte offset in the window";
    std::vector<int> back(static_cast<size_t>(c.count), -1);
    ASSERT_EQ(ifc_.ReadAddr(zynb_route_t(2), c.addr, back.data(), c.count, &result), 0) << ifc_.ErrMsg();
    for (int i = 0; i < c.sent; ++i) EXPECT_EQ(back[static_cast<size_t>(i)], data[static_cast<size_t>(i)]) << i;
  }
}

TEST_F(Ifc2SeqTest, AFailingStartNamesBoardAndCall) {
  Ifc2SeqFaults f;
  // Only the start procedure is made to fail, so the error must name 0x000F0020.
  f.failProcedure = 0x000F0020;
  srv_.SetFaults(f);
  const int word = 0x0001;
  int result = -1;
  EXPECT_EQ(ifc_.WriteAddr(zynb_route_t(3), 0x6000, &word, 1, &result), -1);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(ifc_.ErrText(), "RPC error (board 2 RTM, 0x000F0020) - RPC error - transfer failed");
  try {
    // The direct call reports the failure by exception, while the register path above turns the
    // same failure into -1, result 2 and an error text. Here the argument is the module itself,
    // not a hop count.
    ifc_.SeqStart(1);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "RPC error (board 1 RTM, 0x000F0020) - RPC error - transfer failed");
  }
  // A refused procedure is an error of the call and does not put the interface into its error
  // state.
  EXPECT_EQ(ifc_.ErrorState(), 0);
}

// The stand-in keeps the initial-pattern value per module; a call on the
// wrong channel or with a payload other than one 64-bit value is refused
// with the protocol's status and leaves the kept value alone.
TEST_F(Ifc2SeqTest, InitialPatternCallKeptOrRefused) {
  struct Case {
    int module;
    int channel;
    unsigned size;
    uint64_t value;
    const char* error;  // nullptr: taken
  };
  // The third case has only its upper half set, so keeping 32 bits would lose it and store 0. The
  // refused cases all carry 7, a value that is never accepted, so a wrong store would show.
  const Case cases[] = {
      {1, 0, 8, 1, nullptr},
      {2, 0, 8, 0, nullptr},
      {1, 0, 8, 0x100000000ull, nullptr},  // both halves of the value
      {1, 1, 8, 7, "RPC error - unknown channel"},
      {1, 0, 4, 7, "RPC error - buffer too small"},
      {1, 0, 7, 7, "RPC error - buffer too small"},
      {1, 0, 12, 7, "RPC error - too long"},
  };
  uint64_t kept[3] = {};
  bool any[3] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.module) + " " + std::to_string(c.channel) + " " + std::to_string(c.size));
    // Twelve bytes cover the largest size in the table; the value fills the first eight and the
    // rest stay zero.
    unsigned char payload[12] = {};
    std::memcpy(payload, &c.value, sizeof(c.value));
    unsigned int status = 0;
    const int rc = ifc_.RPC(c.module, c.channel, 0x000F0003, payload, c.size, &status);
    if (c.error == nullptr) {
      EXPECT_EQ(rc, 8) << ifc_.ErrMsg();
      kept[c.module] = c.value;
      any[c.module] = true;
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(ifc_.ErrText(), c.error);
    }
    // Every module is checked after every call, so a value stored under the wrong module is
    // noticed at once. The start value 0xDEAD keeps a stored 0 apart from an output left
    // untouched.
    for (int m = 0; m < 3; ++m) {
      uint64_t value = 0xDEAD;
      EXPECT_EQ(srv_.InitPattern(m, value), any[m]) << m;
      if (any[m]) {
        EXPECT_EQ(value, kept[m]) << m;
      }
    }
  }
  const auto log = srv_.Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "initial pattern module 1 value 4294967296"), log.end());
}

TEST_F(Ifc2SeqTest, TimeStampUnitByProcedure) {
  ifc_.protocol = 1;
  ifc_.tsuCache.startSec = 5;
  ifc_.tsuCache.startNsec = 0x1234;
  ifc_.tsuCache.periodSec = 1;
  ifc_.tsuCache.periodNsec = 0;
  ifc_.tsuCache.shots = 0;
  EXPECT_EQ(ifc_.TsuStart(), 0) << ifc_.ErrMsg();
  ASSERT_GE(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0], "0 0x000D0004");
  EXPECT_EQ(srv_.Requests()[0].words[5], 36u);
  // Nine words make the 36 bytes checked above: start seconds, start nanoseconds, period seconds
  // and period nanoseconds as 64-bit values, low word first, then the shot count.
  EXPECT_EQ(PayloadOf(0), (std::vector<uint32_t>{5, 0, 0x1234, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(ifc_.TsuRunning(), 1);
  int state = 0;
  EXPECT_EQ(ifc_.TsuStatus(&state), 0);
  EXPECT_EQ(state, 3);

  ifc_.tsuCache.shots = 4;
  // Clearing the log makes index 0 the new start call. With 4 shots it uses a different procedure
  // from the one used with 0, and the state read back below is 2 instead of 3.
  srv_.ClearLog();
  EXPECT_EQ(ifc_.TsuStart(), 0) << ifc_.ErrMsg();
  EXPECT_EQ(Calls()[0], "0 0x000D0006");
  EXPECT_EQ(PayloadOf(0).back(), 4u);
  zynb_tsu_t cfg{};
  EXPECT_EQ(ifc_.TsuConfig(&cfg), 0) << ifc_.ErrMsg();
  EXPECT_EQ(cfg.startSec, 5u);
  EXPECT_EQ(cfg.startNsec, 0x1234u);
  EXPECT_EQ(cfg.periodSec, 1u);
  EXPECT_EQ(cfg.shots, 4);
  EXPECT_EQ(cfg.state, 2);

  EXPECT_EQ(ifc_.TsuSnapshot(), 0) << ifc_.ErrMsg();
  EXPECT_GT(ifc_.tsuCache.snapSec, 0u);
  srv_.ClearLog();
  EXPECT_EQ(ifc_.TsuTrigger(), 0);
  EXPECT_EQ(ifc_.TsuStop(), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"0 0x000D0003", "0 0x000D0005"}));
  // Stopping also resets the cached state.
  EXPECT_EQ(ifc_.tsuCache.state, 0);
}

TEST_F(Ifc2SeqTest, TimeStampUnitByRegistersAndInSimulation) {
  ifc_.protocol = 0;
  srv_.ClearLog();
  EXPECT_EQ(ifc_.TsuStartAt(7, 9), 0) << ifc_.ErrMsg();
  const auto wire = srv_.Requests();
  // At level 0 the start time travels as register writes instead of procedures; the wire checks
  // below depend on exactly three requests in this order.
  ASSERT_EQ(wire.size(), 3u);
  EXPECT_EQ(wire[0].words[1], 0x3104u);
  EXPECT_EQ(wire[1].words[1], 0x3106u);
  EXPECT_EQ(wire[2].words[1], 0x310Cu);
  EXPECT_EQ(wire[2].words[2], zynbIFC2::kOpWrite);
  EXPECT_EQ(wire[2].words[3], 2u);
  zynb_tsu_t cfg{};
  EXPECT_EQ(ifc_.TsuConfig(&cfg), 0) << ifc_.ErrMsg();
  EXPECT_EQ(cfg.startSec, 7u);
  EXPECT_EQ(cfg.startNsec, 9u);

  zynbIFC2 sim;
  // This interface is not set up by the fixture, so its keeper has to be switched off here.
  sim.keepAlive = 0;
  sim.protocol = 1;
  ASSERT_EQ(sim.Sim(1), 0);
  // Simulation alone is not enough: the start is refused until Open has been called, even though
  // the name given there leads to no host.
  EXPECT_EQ(sim.TsuStart(), -1);
  EXPECT_EQ(sim.ErrText(), "device is not connected");
  ASSERT_EQ(sim.Open("x:1"), 0) << sim.ErrMsg();
  EXPECT_EQ(sim.TsuStart(), 0);
  int state = 0;
  EXPECT_EQ(sim.TsuStatus(&state), 0);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(sim.TsuStop(), 0);
  EXPECT_EQ(sim.TsuRunning(), 0);
}

}  // namespace
