// The third-generation interface: connection states (closed, open, dummy,
// simulation) with their descriptors, handles and drops; the procedure-call
// checks and the status 255 answer; the register path (test hook, I2C
// writes as the I2C procedure, the legacy sequencer window that leaves the
// caller's words alone, the legacy log); the inner simulator; the procedure
// error texts; and pings that never touch a transport.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC3.h"
#include "zynbDfeTestKit.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

// The value is a by-value parameter, so callers can pass literals although WriteAddr wants an
// address. The result argument is left to its default, so only the return code reports a failure.
int WriteOne(zynbIFC& ifc, const zynb_route_t& route, int addr, int value) {
  return ifc.WriteAddr(route, addr, &value, 1);
}

// Members are destroyed in reverse order, so the interface goes first, while the listener and the
// virtual clock still exist. A new member that the interface points to belongs above ifc_.
class Ifc3Test : public testing::Test {
 protected:
  Ifc3Test() {
    ifc_.listener = &listener_;
    ifc_.VerboseLevel(1);
  }
  // Detaching here, before any member is destroyed, keeps messages of the interface's own teardown
  // out of the listener.
  ~Ifc3Test() override { ifc_.listener = nullptr; }

  zynbScopedVirtualClock clock_;
  RecordingListener listener_;
  zynbIFC3 ifc_;
};

TEST_F(Ifc3Test, ConstructionAndConnectionStates) {
  EXPECT_EQ(ifc_.Type(), "zyn2v3");
  EXPECT_EQ(ifc_.protocol, 4);
  EXPECT_EQ(zynbIFC3("fe3:9000").Name(), "fe3:9000");

  struct Case {
    const char* name;
    int sim;
    int fd;
    bool handle;
  };
  // The descriptor tells the states apart: 1 for an opened host, -2 for the dummy address, 0 in
  // simulation whatever the name, and -1 again after Close. Only the first case yields a
  // connection handle.
  const Case cases[] = {{"fe3host:4000", 0, 1, true}, {"0.0.0.0:0", 0, -2, false}, {"whatever", 2, 0, false}};
  for (const Case& c : cases) {
    zynbIFC3 ifc;
    ifc.Sim(c.sim);
    const std::string before = ifc.Name();
    EXPECT_EQ(ifc.Fd(), -1) << c.name;
    EXPECT_EQ(ifc.Connected(), 0) << c.name;
    ASSERT_EQ(ifc.Open(c.name), 0) << c.name << ": " << ifc.ErrText();
    EXPECT_EQ(ifc.Fd(), c.fd) << c.name;
    EXPECT_EQ(ifc.Connected(), 1) << c.name;
    EXPECT_EQ(ifc.GetConnection() != nullptr, c.handle) << c.name;
    EXPECT_EQ(ifc.Name(), before) << c.name;  // the name is not taken over
    EXPECT_EQ(ifc.Ping(), 0) << c.name;
    EXPECT_EQ(ifc.ErrorState(), 0) << c.name;
    EXPECT_EQ(ifc.Inner() != nullptr, c.sim != 0) << c.name;
    EXPECT_EQ(ifc.Close(), 0);
    EXPECT_EQ(ifc.Fd(), -1) << c.name;
    EXPECT_EQ(ifc.GetConnection(), nullptr) << c.name;
    EXPECT_EQ(ifc.Inner(), nullptr) << c.name;
  }
}

TEST_F(Ifc3Test, ProcedureCallsAreCheckedAndLogged) {
  // Starts at 7 so that the 0 below shows that a call without a connection still overwrites the
  // caller's status.
  unsigned int status = 7;
  unsigned char payload[4] = {1, 2, 3, 4};
  EXPECT_EQ(ifc_.RPC(0, 0, 0x10, payload, 4, &status), -1);
  EXPECT_EQ(ifc_.ErrText(), "not connected");
  EXPECT_EQ(status, 0u);

  ASSERT_EQ(ifc_.Open("fe3host:4000"), 0);
  EXPECT_EQ(ifc_.RPC(-1, 0, 0x10, payload, 4, &status), -1);
  EXPECT_EQ(ifc_.ErrText(), "invalid module number");
  // Target 2 is refused on this connection, while the dummy and simulated ones below accept it.
  EXPECT_EQ(ifc_.RPC(3, 2, 0x10, payload, 4, &status), -1);
  EXPECT_EQ(ifc_.ErrText(), "invalid RPC target (AMC, RTM)");

  // The return value is the payload size, here 4; the status 255 arrives separately and the
  // payload bytes stay as the caller filled them.
  EXPECT_EQ(ifc_.RPC(3, 1, 0x000F0002, payload, 4, &status), 4);
  EXPECT_EQ(status, 255u);
  EXPECT_TRUE(listener_.Saw("zynbIFC3: RPC 0x000f0002 on module-3 RTM (payload 4 bytes)"));
  EXPECT_EQ(std::vector<unsigned char>(payload, payload + 4), (std::vector<unsigned char>{1, 2, 3, 4}));

  // Simulation and the dummy connection take every target.
  for (const char* name : {"0.0.0.0:0", "sim"}) {
    zynbIFC3 ifc;
    if (std::string(name) == "sim") ifc.Sim(2);
    ASSERT_EQ(ifc.Open(name), 0) << name;
    status = 0;
    EXPECT_EQ(ifc.RPC(1, 2, 0x10, payload, 4, &status), 4) << name;
    EXPECT_EQ(status, 255u) << name;
  }
}

TEST_F(Ifc3Test, RegisterPathDropsAndLegacyWindow) {
  int result = -1;
  int words[4] = {11, 22, 33, 44};
  EXPECT_EQ(ifc_.ReadAddr(Hops({2}), 0x4800, words, 4, &result), -1);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(ifc_.ErrText(), "not connected");

  ASSERT_EQ(ifc_.Open("fe3host:4000"), 0);
  // Pattern RAM of the legacy window: succeeds, the caller's words stay.
  EXPECT_EQ(ifc_.ReadAddr(Hops({2}), 0x4800, words, 4, &result), 0);
  EXPECT_EQ(result, 0);
  // Four different nonzero values make a store into the buffer visible; success on this window
  // does not mean that the caller got data.
  EXPECT_EQ(std::vector<int>(words, words + 4), (std::vector<int>{11, 22, 33, 44}));
  // Status word: 0; control words and RAM writes succeed without effect.
  EXPECT_EQ(ifc_.ReadAddr(Hops({5, 2}), 0x6000, words, 1, &result), 0);
  // The word still held 11, so 0 shows that the status read does store, unlike the pattern RAM
  // read before it.
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(WriteOne(ifc_, Hops({2}), 0x6000, 0x1), 0);
  EXPECT_EQ(ifc_.WriteAddr(Hops({2}), 0x5000, words, 4, &result), 0);

  // Other addresses: logged and dropped; reads give zeros.
  words[0] = 9;
  // The word was set to 9 first because the status read had left 0 there, which would hide a read
  // that stores nothing.
  EXPECT_EQ(ifc_.ReadAddr(Hops({5, 5, 2}), 0x1234, words, 1, &result), 0);
  EXPECT_EQ(words[0], 0);
  EXPECT_TRUE(listener_.Saw("zynbIFC3: legacy call on board 3 address 0x00001234"));

  // I2C writes become the I2C procedure.
  EXPECT_EQ(WriteOne(ifc_, Hops({5, 2}), 0xC050, 0x1234), 0);
  // Address 0xC050 gives 0x50, and the data word 0x1234 follows low byte first, 0x34 then 0x12.
  // These three bytes are the 3-byte payload of the procedure logged next. The two-hop route
  // becomes module 1.
  EXPECT_TRUE(listener_.Saw("zynbIFC2: I2C RPC on board 1 (0x50, 0x34, 0x12)"));
  EXPECT_TRUE(listener_.Saw("zynbIFC3: RPC 0x10040013 on module-1 RTM (payload 3 bytes)"));

  // The test hook: error state, reported to the listener.
  EXPECT_EQ(ifc_.WriteAddr(Hops({2}), 0x101, &words[0], 1, &result), -1);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(ifc_.ErrText(), "test i/o-error");
  EXPECT_EQ(ifc_.ErrorState(), 1);
  // Exactly one report: the read refused at the top of the test returned -1 without telling the
  // listener. The assertion also guards the index below.
  ASSERT_EQ(listener_.errors.size(), 1u);
  EXPECT_EQ(listener_.errors[0].text, "test i/o-error");
  EXPECT_EQ(ifc_.Ping(), 0);
}

TEST_F(Ifc3Test, DummyConnectionDropsEveryAccess) {
  ASSERT_EQ(ifc_.Open("0.0.0.0:0"), 0);
  const struct {
    int addr;
    zynb_route_t route;
  } cases[] = {{0x4800, Hops({2})}, {0x6000, Hops({2})}, {0x1234, Hops({5, 2})}, {0xC050, Hops({2})}};
  for (const auto& c : cases) {
    int words[2] = {5, 6};
    int result = -1;
    EXPECT_EQ(ifc_.ReadAddr(c.route, c.addr, words, 2, &result), 0) << c.addr;
    // Even 0x4800 reads as zeros here, whereas an opened host leaves the buffer alone, so the
    // legacy window's rule must not apply to a dummy connection.
    EXPECT_EQ(words[0], 0) << c.addr;
    EXPECT_EQ(words[1], 0) << c.addr;
    EXPECT_EQ(ifc_.WriteAddr(c.route, c.addr, words, 2, &result), 0) << c.addr;
    EXPECT_EQ(result, 0) << c.addr;
  }
  // The fixture sets verbose level 1, and 0x1234 and 0xC050 do log on an opened host, so an empty
  // list shows that the access is dropped before those messages.
  EXPECT_TRUE(listener_.lines.empty());
}

TEST_F(Ifc3Test, SimulationGoesToTheInnerInterface) {
  ifc_.Sim(2);
  int word = 0;
  int result = 0;
  ASSERT_EQ(ifc_.Open("anything"), 0);
  ASSERT_NE(ifc_.Inner(), nullptr);
  EXPECT_EQ(WriteOne(ifc_, Hops({10}), 0x10, 0x1234), 0) << ifc_.ErrText();
  EXPECT_EQ(ifc_.ReadAddr(Hops({10}), 0x10, &word, 1, &result), 0) << ifc_.ErrText();
  EXPECT_EQ(ifc_.Reset(), 0);
  EXPECT_EQ(ifc_.Timeout(3), 0);
  EXPECT_EQ(ifc_.Timeout(), 3);
  // An inner failure carries the inner text.
  EXPECT_EQ(ifc_.ReadAddr(Hops({11}), 0x1000, &word, 1, &result), -1);
  // This comparison has to come before Sim(0), which removes the inner interface.
  EXPECT_EQ(ifc_.ErrText(), ifc_.Inner()->ErrText());
  // Leaving simulation also closes the interface: the descriptor falls back to -1 without a call
  // to Close.
  ifc_.Sim(0);
  EXPECT_EQ(ifc_.Inner(), nullptr);
  EXPECT_EQ(ifc_.Fd(), -1);
  EXPECT_TRUE(listener_.Saw("zynbIFC3: operating in normal mode"));
}

TEST(Ifc3ErrorText, ProcedureStatusWords) {
  // The top bit marks an error and the other 31 bits are its number: 0x8000000C gives 12. Numbers
  // without a text of their own appear in decimal, 0 included. Without the top bit the text is
  // empty, so status 255 does not read as an error.
  const struct {
    unsigned int status;
    const char* text;
  } cases[] = {
      {0x80000001u, "RPC error - unknown command"},  {0x80000002u, "RPC error - busy"},
      {0x80000003u, "RPC error - out of memory"},    {0x80000004u, "RPC error - too long"},
      {0x80000005u, "RPC error - unknown device"},   {0x80000006u, "RPC error - buffer too small"},
      {0x80000007u, "RPC error - unknown channel"},  {0x80000008u, "RPC error - transfer failed"},
      {0x8000000Cu, "RPC error - 12"},               {0x80000000u, "RPC error - 0"},
      {0xFFFFFFFFu, "RPC error - 2147483647"},       {5u, ""},
      {255u, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zynbIFC3::RpcErrorString(c.status), c.text) << std::hex << c.status;
}

}  // namespace
