// The second-generation interface against the stand-in front-end server on
// loopback: greeting, request words on the wire, every status the server
// can return, procedure calls, transport failures and the error state, the
// keeper, the address filters, the dummy connection and simulation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zyn/dfe/zynbSIM.h"
#include "zynbIfc2TestKit.h"
#include "zynbXferTestKit.h"

namespace {

using Ifc2Faults = zynbFE2SRV::Faults;

// Lets a test write one request as a plain list of words. The call's parentheses also keep the
// commas of the list together when it stands inside a gtest macro, which braces alone would not
// do.
std::vector<uint32_t> U(std::initializer_list<uint32_t> words) { return words; }

class Ifc2Test : public Ifc2Fixture {
 protected:
  // Closes and waits until the stand-in has let the client go, so that the
  // next connection is not told "BUSY".
  void Disconnect() {
    ifc_.Close();
    ASSERT_TRUE(SawLog("client gone"));
  }
  // The words of every request the stand-in received since the last clear.
  std::vector<std::vector<uint32_t>> Wire() const {
    // The result keeps the order of arrival, so comparing it with a full list checks the order and
    // number of requests as well as their contents. A request that should not have been sent shows
    // up as an extra entry.
    std::vector<std::vector<uint32_t>> out;
    for (const auto& r : srv_.Requests()) out.push_back(r.words);
    return out;
  }
  // Waits (bounded) until the stand-in logged `line`.
  bool SawLog(const std::string& line) const {
    for (int i = 0; i < 500; ++i) {
      for (const std::string& l : srv_.Log()) {
        if (l == line) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(Ifc2Construction, Defaults) {
  EnvGuard host("HOSTNAME", "fe-host");
  zynbIFC2 ifc;
  EXPECT_EQ(ifc.Type(), "zyn2");
  EXPECT_EQ(ifc.Name(), "fe-host:2635");
  EXPECT_EQ(ifc.keepAlive, 5);
  EXPECT_EQ(ifc.Timeout(), 10);
  EXPECT_EQ(ifc.Fd(), -1);
  EXPECT_EQ(ifc.Connected(), 0);
  // From here on HOSTNAME is unset, so the interfaces built below fall back to localhost, while
  // ifc above took its name when it was built. The two guards end in reverse order, which brings
  // back the outer state last.
  EnvGuard none("HOSTNAME", nullptr);
  EXPECT_EQ(zynbIFC2().Name(), "localhost:2635");
  EXPECT_EQ(zynbIFC2("fe:1").Name(), "fe:1");
  EXPECT_EQ(zynbIFC2("").Name(), "localhost:2635");
}

TEST_F(Ifc2Test, Greeting) {
  struct Case {
    const char* who;
    const char* go;
    const char* error;  // empty: accepted
  };
  // The two server texts are checked one after the other: a wrong first text fails even though
  // "OKGO" would follow, and a wrong second text fails after a correct first one. An unexpected
  // text is quoted in the message, whereas "BUSY" has a message of its own.
  const Case cases[] = {
      {"WHOAREU?", "OKGO", ""},
      {"WHOAREU?", "BUSY", "server is busy"},
      {"HELLO???", "OKGO", "protocol error - got HELLO???"},
      {"WHOAREU?", "NOPE", "protocol error - got NOPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + " " + c.go);
    Ifc2Faults f;
    f.whoAreYou = c.who;
    f.go = c.go;
    srv_.SetFaults(f);
    zynbIFC2 ifc;
    ifc.keepAlive = 0;
    const int rc = ifc.Open(Address().c_str());
    if (*c.error == '\0') {
      EXPECT_EQ(rc, 0) << ifc.ErrMsg();
      EXPECT_EQ(ifc.Connected(), 1);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(ifc.ErrText(), c.error);
      EXPECT_EQ(ifc.Connected(), 0);
      // A refused greeting must not leave a descriptor behind, even before Close is called.
      EXPECT_EQ(ifc.Fd(), -1);
    }
    ifc.Close();
    EXPECT_TRUE(SawLog(*c.error == '\0' ? "client gone" : "greeting failed"));
    // Three of the cases wait for the same line "greeting failed". Without clearing, the line of
    // an earlier pass would satisfy the wait at once.
    srv_.ClearLog();
  }
}

TEST_F(Ifc2Test, SecondClientIsBusyAndRefusedPortFails) {
  Connect();
  zynbIFC2 second;
  second.keepAlive = 0;
  EXPECT_EQ(second.Open(Address().c_str()), -1);
  EXPECT_EQ(second.ErrText(), "server is busy");

  zynbIFC2 nowhere;
  EXPECT_EQ(nowhere.Open("127.0.0.1:notaport"), -1);
  EXPECT_EQ(nowhere.ErrText(), "invalid server address 127.0.0.1:notaport");
}

TEST_F(Ifc2Test, RequestWordsOnTheWire) {
  Connect();
  const int data[2] = {0x11, 0x22};
  int got[2] = {};
  int result = -1;
  // Routes with several hops and with a negative hop show what reaches the wire: of {0, 5, 2} only
  // the first hop is sent, and -5 arrives as 5.
  zynb_route_t firstHop0 = Hops({0, 5, 2});
  zynb_route_t firstHopMinus5 = Hops({-5});
  EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(3), 0x8500, got, 1, &result), 0) << ifc_.ErrMsg();
  EXPECT_EQ(ifc_.WriteAddr(firstHop0, 0x4000, data, 2, &result), 0) << ifc_.ErrMsg();
  // The return value is left unchecked because only the words sent matter for this address.
  ifc_.ReadAddr(firstHopMinus5, 0x1234567, got, 2, &result);
  EXPECT_EQ(ifc_.Ping(), 0);
  // Each request starts with its running number, the address word, the operation (0 read, 1 write,
  // all ones for a ping) and the count; a write adds its data. The address word has the hop in the
  // top byte and 24 address bits below it, so 0x1234567 with hop 5 loses its leading 1 and becomes
  // 0x05234567.
  EXPECT_EQ(Wire(), (std::vector<std::vector<uint32_t>>{
                        U({0, 0x02008500, 0, 1}),
                        U({1, 0x00004000, 1, 2, 0x11, 0x22}),
                        U({2, 0x05234567, 0, 2}),
                        U({3, 0, 0xFFFFFFFF, 0}),
                    }));
  // Numbers 0 to 3 have been used, the ping included, and Sequence() gives the one the next
  // request will carry.
  EXPECT_EQ(ifc_.Sequence(), 4u);
}

TEST_F(Ifc2Test, RegistersOfTheSimulatedChain) {
  Connect();
  int result = -1;
  int word = 0;
  EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(2), 0x1002, &word, 1, &result), 0) << ifc_.ErrMsg();
  EXPECT_EQ(word, zynbSIM::kIdWord);
  const int value = 0x5A;
  EXPECT_EQ(ifc_.WriteAddr(zynb_route_t(3), 0x8500, &value, 1, &result), 0) << ifc_.ErrMsg();
  // word still holds the id word from the first read, so the value checked next has to come from
  // this read.
  EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(3), 0x8500, &word, 1, &result), 0) << ifc_.ErrMsg();
  EXPECT_EQ(word, 0x5A);
}

TEST_F(Ifc2Test, ReadAndWriteStatuses) {
  Connect();
  struct Case {
    const char* what;
    Ifc2Faults faults;
    bool write;
    int result;
    std::string error;
  };
  // The deltas change the count of 4 asked for: -1 gives "3 out of 4", and +2 makes six words
  // arrive, of which the caller gets four. The two surplus words must be taken off the stream, or
  // the next answer would be read from the wrong place. Statuses 1, 2 and 3 have texts of their
  // own, while 9 and 7 stand for any other value and end as "operation failed" with result 2.
  const Case cases[] = {
      {"surplus words consumed", WithFaults([](Ifc2Faults& f) { f.readCountDelta = 2; }), false, 0, ""},
      {"short read", WithFaults([](Ifc2Faults& f) { f.readCountDelta = -1; }), false, 6,
       "error reading address 0x00004000 - 3 out of 4 words read"},
      {"read invalid", WithFaults([](Ifc2Faults& f) { f.readStatus = 1; }), false, 1,
       "error reading from address 0x00004000 - invalid request"},
      {"read access", WithFaults([](Ifc2Faults& f) { f.readStatus = 2; }), false, 4,
       "access error on address 0x00004000 - 4 words read"},
      {"read burst", WithFaults([](Ifc2Faults& f) { f.readStatus = 3; }), false, 4,
       "burst access error on address 0x00004000 - 4 words read"},
      {"read failed", WithFaults([](Ifc2Faults& f) { f.readStatus = 9; }), false, 2,
       "error reading from address 0x00004000 - operation failed"},
      {"short write", WithFaults([](Ifc2Faults& f) { f.writtenDelta = -1; }), true, 6,
       "error writing to address 0x00004000 - 3 out of 4 words written"},
      {"write invalid", WithFaults([](Ifc2Faults& f) { f.writeStatus = 1; }), true, 1,
       "error writing to address 0x00004000 - invalid request"},
      {"write access", WithFaults([](Ifc2Faults& f) { f.writeStatus = 2; }), true, 4,
       "access error on address 0x00004000 - 4 words written"},
      {"write burst", WithFaults([](Ifc2Faults& f) { f.writeStatus = 3; }), true, 4,
       "burst access error on address 0x00004000 - 4 words written"},
      {"write failed", WithFaults([](Ifc2Faults& f) { f.writeStatus = 7; }), true, 2,
       "error writing to address 0x00004000 - operation failed"},
  };
  const int value = 0x77;
  int result = -1;
  srv_.SetFaults({});
  ASSERT_EQ(ifc_.WriteAddr(zynb_route_t(1), 0x4000, &value, 1, &result), 0) << ifc_.ErrMsg();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    srv_.SetFaults(c.faults);
    int data[4] = {0x77, 0x77, 0x77, 0x77};
    // Reset for every case, so that a result left over from the previous call cannot pass for this
    // one's.
    result = -1;
    const int rc = c.write ? ifc_.WriteAddr(zynb_route_t(1), 0x4000, data, 4, &result)
                           : ifc_.ReadAddr(zynb_route_t(1), 0x4000, data, 4, &result);
    EXPECT_EQ(rc, c.error.empty() ? 0 : -1);
    EXPECT_EQ(result, c.result);
    if (!c.error.empty()) {
      EXPECT_EQ(ifc_.ErrText(), c.error);
    }
    if (!c.write && c.result == 0) {
      EXPECT_EQ(data[0], 0x77);
    }
    // Statuses fail only the call: the next request is in step.
    srv_.SetFaults({});
    int word = 0;
    EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(2), 0x1002, &word, 1, &result), 0) << ifc_.ErrMsg();
    EXPECT_EQ(word, zynbSIM::kIdWord);
    EXPECT_EQ(ifc_.ErrorState(), 0);
  }
  // A status is told to the caller through the return value, the result and the error text only;
  // the listener hears nothing, unlike with a transport failure.
  EXPECT_TRUE(rec_.errors.empty());
}

TEST_F(Ifc2Test, ProcedureCalls) {
  Connect();
  // 5 payload bytes travel as 2 words, count 4; the stand-in echoes them
  // with a reply size of 16, cut to the caller's 5.
  Ifc2Faults f;
  f.rpcStatus = 0x1;
  f.rpcReplySize = 16;
  srv_.SetFaults(f);
  unsigned char payload[5] = {1, 2, 3, 4, 5};
  unsigned int status = 0;
  EXPECT_EQ(ifc_.RPC(3, 0x101, 0x42, payload, 5, &status), 5) << ifc_.ErrMsg();
  EXPECT_EQ(status, 1u);
  // The count of 4 covers the command 0x42, the byte size 5 and two payload words. Bytes are
  // packed lowest first, so 1, 2, 3, 4 become 0x04030201 and the fifth byte is padded with zeros
  // to 0x5. Of 0x101 only the low byte 01 reaches the address word.
  EXPECT_EQ(Wire(), (std::vector<std::vector<uint32_t>>{U({0, 0x03000001, 2, 4, 0x42, 5, 0x04030201, 0x5})}));
  EXPECT_EQ(std::vector<unsigned char>(payload, payload + 5), (std::vector<unsigned char>{1, 2, 3, 4, 5}));

  struct Case {
    Ifc2Faults faults;
    std::string error;
    bool errorState;
  };
  // A status with the top bit set is an error whose lower bits select the text: 0x80000002 gives
  // "busy", and 0x80000010, which has no text, is shown as a number. Extra words in an answer must
  // be consumed whether the call succeeds or fails. The short body has to stay last, because it is
  // the one case that breaks the connection.
  const Case cases[] = {
      {WithFaults([](Ifc2Faults& g) { g.rpcStatus = 0x80000002u; }), "RPC error - busy", false},
      {WithFaults([](Ifc2Faults& g) { g.rpcStatus = 0x80000010u; }), "RPC error - 0x00000010", false},
      {WithFaults([](Ifc2Faults&) {}), "RPC error - unknown command", false},
      {WithFaults([](Ifc2Faults& g) {
         g.rpcTransport = 7;
         g.rpcTransportWords = 3;
       }),
       "RPC operation failed - error 0x00000007", false},
      {WithFaults([](Ifc2Faults& g) {
         g.rpcStatus = 1;
         g.rpcExtraWords = 5;
       }),
       "", false},
      {WithFaults([](Ifc2Faults& g) { g.rpcShortBody = true; }), "bad RPC protocol", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    srv_.SetFaults(c.faults);
    int word = 0x1234;
    // The status pointer may be null; an error status still comes back as -1 with its text.
    const int rc = ifc_.RPC(1, 0, 0x99, &word, sizeof(word), nullptr);
    if (c.error.empty()) {
      EXPECT_EQ(rc, 4) << ifc_.ErrMsg();
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(ifc_.ErrText(), c.error);
    }
    EXPECT_EQ(ifc_.ErrorState(), c.errorState ? 1 : 0);
    // After a protocol error the connection refuses further requests, so the read that checks the
    // stream cannot be made.
    if (c.errorState) break;
    // The stream stays in step.
    srv_.SetFaults({});
    int result = -1;
    EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(2), 0x1002, &word, 1, &result), 0) << ifc_.ErrMsg();
    EXPECT_EQ(word, zynbSIM::kIdWord);
  }
  // Only the broken answer was reported to the listener; the refused calls before it were not.
  EXPECT_EQ(rec_.errors.size(), 1u);
  // The connection is still in the error state here, yet the text names the module number, so the
  // argument is checked before the state of the connection.
  EXPECT_EQ(ifc_.RPC(-1, 0, 0x99, nullptr, 0, nullptr), -1);
  EXPECT_EQ(ifc_.ErrText(), "invalid module number");
}

TEST_F(Ifc2Test, TransportFailuresEnterTheErrorState) {
  struct Case {
    const char* what;
    Ifc2Faults faults;
  };
  const Case cases[] = {
      {"dropped in the middle of a response", WithFaults([](Ifc2Faults& f) { f.dropMidResponse = true; })},
      {"a response beyond any request", WithFaults([](Ifc2Faults& f) { f.hugeCount = 0x7FFFFFFF; })},
      {"the address 0x101 test hook", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingListener rec;
    ifc_.listener = &rec;
    Connect();
    srv_.SetFaults(c.faults);
    int data[2] = {};
    int result = -1;
    const int addr = c.faults.dropMidResponse || c.faults.hugeCount != 0 ? 0x8500 : 0x101;
    EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(1), addr, data, 2, &result), -1);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(ifc_.ErrorState(), 1);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].text, ifc_.ErrText());
    if (addr == 0x101) {
      EXPECT_EQ(ifc_.ErrText(), "test i/o-error");
    }
    // Once in the error state, even a request that would be valid is refused, with result 2 again
    // but a text of its own. The first error text is overwritten by this, which is why it is
    // compared before this call.
    EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(1), 0x8500, data, 1, &result), -1);
    EXPECT_EQ(ifc_.ErrText(), "connection is in error state");
    EXPECT_EQ(result, 2);
    // The faults go off before the next pass connects, and closing is what takes the interface out
    // of the error state.
    srv_.SetFaults({});
    Disconnect();
    EXPECT_EQ(ifc_.ErrorState(), 0);
  }
}

TEST_F(Ifc2Test, AFailedKeeperPingIsFoundByTheNextRequest) {
  Ifc2Faults f;
  f.pingFails = true;
  srv_.SetFaults(f);
  // The interval must be set before Open, since the keeper is already running when Open returns.
  // The ping fault is set earlier still, so that the very first ping meets it.
  ifc_.keepAlive = 1;
  ASSERT_EQ(ifc_.Open(Address().c_str()), 0) << ifc_.ErrMsg();
  EXPECT_EQ(ifc_.KeeperState(), 1);
  ASSERT_TRUE(SawLog("ping"));
  ASSERT_TRUE(SawLog("client gone"));
  EXPECT_TRUE(rec_.errors.empty()) << "the keeper reports nothing itself";
  int word = 0;
  int result = -1;
  // The keeper's ping may still be reading its answer: the lock orders them.
  EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(1), 0x8500, &word, 1, &result), -1);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(ifc_.ErrText(), "connection closed by peer");
  EXPECT_EQ(ifc_.ErrorState(), 1);
  // The failure is reported once, by the request that found it.
  ASSERT_EQ(rec_.errors.size(), 1u);
  ifc_.Close();
  EXPECT_EQ(ifc_.KeeperState(), 0);
}

TEST_F(Ifc2Test, AddressFilters) {
  Connect();
  struct Case {
    const char* what;
    int protocol;
    bool write;
    zynb_route_t route;
    int addr;
    std::vector<std::vector<uint32_t>> wire;
  };
  // An empty wire list means that the interface answers the call itself and sends nothing.
  // zynb_route_t(1) is board 0 and zynb_route_t(2) board 1, seen as 0x01 in the top byte. In the
  // I2C case the count 3 covers the command, the byte size 3 and one word, 0x00123450, which holds
  // device 0x50 and then 0x1234 with its low byte first.
  const Case cases[] = {
      {"0x3200 on board 0 at level 1", 1, true, zynb_route_t(1), 0x3200, {}},
      {"0x3200 on board 1 at level 1", 1, true, zynb_route_t(2), 0x3200, {U({0, 0x01003200, 1, 1, 0x1234})}},
      {"0x3200 on board 0 at level 0", 0, false, zynb_route_t(1), 0x3200, {U({0, 0x00003200, 0, 1})}},
      {"route ending in 8", 0, true, Hops({5, 8}), 0x10, {}},
      {"interface register hop", 0, false, Hops({11}), 0x10, {}},
      {"0x1002 read at level 2", 2, false, zynb_route_t(1), 0x1002, {}},
      {"0x1002 read at level 1", 1, false, zynb_route_t(1), 0x1002, {U({0, 0x00001002, 0, 1})}},
      {"0xC400 write at level 2", 2, true, zynb_route_t(1), 0xC400, {}},
      {"0xC050 write becomes the I2C procedure", 2, true, zynb_route_t(2), 0xC050,
       {U({0, 0x01000001, 2, 3, 0x10040013, 3, 0x00123450})}},
      {"anything at level 3", 3, false, zynb_route_t(1), 0x8500, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every pass starts on a new connection, because request numbers start again at 0 and each
    // expected list relies on that.
    Disconnect();
    Connect();
    ifc_.protocol = c.protocol;
    int data = 0x1234;
    int result = -1;
    const int rc = c.write ? ifc_.WriteAddr(c.route, c.addr, &data, 1, &result)
                           : ifc_.ReadAddr(c.route, c.addr, &data, 1, &result);
    if (c.wire.empty()) {
      EXPECT_EQ(rc, 0) << ifc_.ErrMsg();
      EXPECT_EQ(result, 0);
      if (!c.write) {
        // data went in as 0x1234, so the zero shows that the call wrote to the caller's buffer.
        EXPECT_EQ(data, 0) << "a dropped read delivers zeros";
      }
    }
    EXPECT_EQ(Wire(), c.wire);
  }
}

TEST_F(Ifc2Test, DummyConnectionAndSimulation) {
  // This address opens without any server: reads give zeros, writes succeed, and a procedure call
  // returns the full size, here three ints or 12 bytes, with status 255.
  ASSERT_EQ(ifc_.Open("0.0.0.0:0"), 0) << ifc_.ErrMsg();
  EXPECT_EQ(ifc_.Connected(), 1);
  EXPECT_EQ(ifc_.Fd(), zynbIFC2::kFdDummy);
  int data[3] = {7, 7, 7};
  int result = -1;
  EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(1), 0x8500, data, 3, &result), 0) << ifc_.ErrMsg();
  EXPECT_EQ(std::vector<int>(data, data + 3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(ifc_.WriteAddr(zynb_route_t(1), 0x8500, data, 3, &result), 0) << ifc_.ErrMsg();
  EXPECT_EQ(result, 0);
  unsigned int status = 0;
  EXPECT_EQ(ifc_.RPC(0, 0, 0x42, data, 12, &status), 12);
  EXPECT_EQ(status, 255u);
  EXPECT_EQ(ifc_.Ping(), 0);
  ifc_.Close();
  EXPECT_EQ(ifc_.Connected(), 0);

  // Simulation has to be chosen before Open. The address is then not contacted, so a host that
  // does not exist will do.
  ASSERT_EQ(ifc_.Sim(1), 0);
  ASSERT_EQ(ifc_.Open("nowhere:1"), 0) << ifc_.ErrMsg();
  EXPECT_EQ(ifc_.Fd(), zynbIFC2::kFdSim);
  ASSERT_NE(ifc_.Inner(), nullptr);
  const int firstBoard = 0x01;
  EXPECT_EQ(ifc_.WriteAddr(Hops({8}), 0, &firstBoard, 1, &result), 0) << ifc_.ErrMsg();
  int word = 0;
  EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(1), 0x1002, &word, 1, &result), 0) << ifc_.ErrMsg();
  EXPECT_EQ(word, zynbSIM::kIdWord);
  int status2 = 0;
  EXPECT_EQ(ifc_.Status(&status2), 0);
  EXPECT_EQ(status2, zynbIFC::kStatusSimulation);
  EXPECT_TRUE(srv_.Requests().empty());
  ifc_.Close();
  // The simulated interface lasts only as long as the connection; after Close, Inner() is null
  // again.
  EXPECT_EQ(ifc_.Inner(), nullptr);
}

TEST_F(Ifc2Test, NotConnected) {
  int word = 0;
  int result = -1;
  EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(1), 0x8500, &word, 1, &result), -1);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(ifc_.ErrText(), "not connected");
  // A ping without a connection counts as success, so its return value does not tell whether the
  // interface is connected. Reads and procedure calls do fail, and result 7 marks this case.
  EXPECT_EQ(ifc_.Ping(), 0);
  EXPECT_EQ(ifc_.RPC(0, 0, 0x42, &word, 4, nullptr), -1);
  EXPECT_EQ(ifc_.ErrText(), "not connected");
}

}  // namespace
