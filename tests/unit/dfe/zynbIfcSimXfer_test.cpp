// Register transfers of an interface in simulation mode: the link packets go
// to the in-process chain simulator, which answers from its register model.
// The same routes and chunkings as against the link device, checked by what
// the simulated boards keep; the failures a simulated link gives; and a
// listener that closes the interface (deleting the simulator) while the
// failing transfer is still running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zynbDfeTestKit.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

constexpr int kIdentity = 0x1A501;  // identity word of a simulated board
constexpr int kProgMemory = 0x4000;  // 2048 words of sequencer program memory
constexpr int kNoBoardAddr = 0x100;  // an address no simulated board answers
constexpr int kUnknownAddr = 0x7777; // an address a board refuses

// Switches the chain on: the first board at position 1 with down-link 1 on,
// the board behind it at 2 with down-link 1 on, the third at 3.
int BuildChain(zynbIFC& ifc) {
  const int first = 0x11;
  const int second = 0x12;
  const int third = 0x03;
  if (ifc.WriteAddr(Hops({8}), 0, &first, 1) != 0) return -1;
  if (ifc.WriteAddr(Hops({5, 8}), 0, &second, 1) != 0) return -1;
  return ifc.WriteAddr(Hops({5, 5, 8}), 0, &third, 1);
}

class IfcSimXferTest : public testing::Test {
 protected:
  void SetUp() override {
    ifc_.listener = &rec_;
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    ASSERT_EQ(BuildChain(ifc_), 0) << ifc_.ErrMsg();
  }

  zynbScopedVirtualClock clock_;
  RecordingListener rec_;
  zynbIFC ifc_;
};

TEST_F(IfcSimXferTest, EveryBoardOfTheChainAnswersOnItsRoute) {
  for (const zynb_route_t& route : {Hops({2}), Hops({5, 2}), Hops({5, 5, 2})}) {
    int id = 0;
    int result = -1;
    EXPECT_EQ(ifc_.ReadAddr(route, 0x1002, &id, 1, &result), 0) << route.n << ": " << ifc_.ErrMsg();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(id, kIdentity) << route.n;
  }
}

TEST_F(IfcSimXferTest, ChunkedWritesAndReadsRoundTrip) {
  struct Case {
    const char* what;
    zynb_route_t route;
    int addr;  // as the caller gives it
    int count;
  };
  const Case cases[] = {
      {"1 word on {1,2}", Hops({2}), kProgMemory + 5, 1},
      {"300 words on {1,2}", Hops({2}), kProgMemory, 300},
      {"300 words on {2,5,2}", Hops({5, 2}), kProgMemory + 300, 300},
      {"whole memory on {3,5,5,2}", Hops({5, 5, 2}), kProgMemory, 2048},
      {"8-word chunks on {2,5,2}", Hops({5, 2}), static_cast<int>(0x80000000u | kProgMemory), 20},
  };
  int seed = 0;
  for (const Case& c : cases) {
    std::vector<int> out(static_cast<size_t>(c.count));
    for (int& word : out) word = 0x5A000000 + ++seed;
    int result = -1;
    ASSERT_EQ(ifc_.WriteAddr(c.route, c.addr, out.data(), c.count, &result), 0) << c.what << ": " << ifc_.ErrMsg();
    EXPECT_EQ(result, 0) << c.what;
    std::vector<int> in(static_cast<size_t>(c.count), -1);
    ASSERT_EQ(ifc_.ReadAddr(c.route, c.addr, in.data(), c.count, &result), 0) << c.what << ": " << ifc_.ErrMsg();
    EXPECT_EQ(in, out) << c.what;
  }
  // Each board keeps its own memory: the third board still holds what the
  // whole-memory write put at the place the second board got other words.
  int third = 0;
  ASSERT_EQ(ifc_.ReadAddr(Hops({5, 5, 2}), kProgMemory + 300, &third, 1, nullptr), 0);
  EXPECT_EQ(third, 0x5A000000 + 902);
}

TEST_F(IfcSimXferTest, ModuleIdentityAndTemperatureFromTheSimulator) {
  zynbMOD mod(&ifc_, zynb_route_t(3));
  ASSERT_EQ(mod.Initialize(), mod.Success()) << mod.ErrMsg();
  EXPECT_EQ(mod.Identity(), kIdentity);
  EXPECT_EQ(mod.IdentityFields(), (std::array<int, 3>{0x01, 0x5, 0x1A}));
  double celsius = 0;
  ASSERT_EQ(mod.Temperature(&celsius), mod.Success()) << mod.ErrMsg();
  EXPECT_DOUBLE_EQ(celsius, zynbMOD::TemperatureOf(596));
}

TEST_F(IfcSimXferTest, RefusedAndUnansweredAccesses) {
  int word = 1;
  int result = 0;
  // A board that refuses the address: acknowledged, no data.
  EXPECT_EQ(ifc_.WriteAddr(Hops({5, 2}), kUnknownAddr, &word, 1, &result), -1);
  EXPECT_EQ(result, 4);
  EXPECT_EQ(ifc_.ErrText(), "invalid address on module");
  EXPECT_EQ(ifc_.ErrorState(), 0);
  // A down-link that is off: the board before it refuses the packet.
  EXPECT_EQ(ifc_.ReadAddr(Hops({5, 5, 5, 2}), 0x1002, &word, 1, &result), -1);
  EXPECT_EQ(result, 4);
  EXPECT_TRUE(rec_.errors.empty());

  // No board answers: the simulated link times out.
  EXPECT_EQ(ifc_.ReadAddr(Hops({5, 2}), kNoBoardAddr, &word, 1, &result), -1);
  EXPECT_EQ(result, 0x1100);
  EXPECT_EQ(ifc_.ErrText(), "module i/o-error - timeout");
  EXPECT_EQ(ifc_.ErrorState(), 1);
  ASSERT_EQ(rec_.errors.size(), 1u);
  EXPECT_EQ(rec_.errors[0].text, "module i/o-error - timeout");
  EXPECT_EQ(rec_.errors[0].ifc, &ifc_);

  // The link stays usable.
  EXPECT_EQ(ifc_.ReadAddr(Hops({2}), 0x1002, &word, 1, &result), 0);
  EXPECT_EQ(word, kIdentity);
}

TEST_F(IfcSimXferTest, RawReadsBeyondTheReplyBufferStayInside) {
  const std::vector<int> request = {2, 0x1002, static_cast<int>(0x80000001u)};
  ASSERT_EQ(ifc_.Write(request.data(), 3), 0);
  std::vector<int> words(3000, -1);
  EXPECT_EQ(ifc_.Read(words.data(), 3000), 0);
  EXPECT_EQ(words[0], kIdentity);
}

TEST_F(IfcSimXferTest, LinkErrorWithAClosingListener) {
  ClosingListener closer(ifc_);
  ifc_.listener = &closer;
  std::vector<int> data(300, 3);
  int result = 0;
  EXPECT_EQ(ifc_.WriteAddr(Hops({5, 2}), kNoBoardAddr, data.data(), 300, &result), -1);
  EXPECT_EQ(result, 0x1100);
  EXPECT_EQ(ifc_.ErrText(), "module i/o-error - timeout");
  EXPECT_EQ(ifc_.Connected(), 0);
  ASSERT_EQ(closer.errors.size(), 1u);

  // Reopened, the chain has to be built again; a failing read closes it too.
  ASSERT_EQ(ifc_.Open("sim"), 0);
  ASSERT_EQ(BuildChain(ifc_), 0);
  EXPECT_EQ(ifc_.ReadAddr(Hops({5, 5, 2}), kNoBoardAddr, data.data(), 300, &result), -1);
  EXPECT_EQ(result, 0x1100);
  EXPECT_EQ(ifc_.Connected(), 0);
  EXPECT_EQ(closer.errors.size(), 2u);

  // A module's failure text names the address and keeps the link's text.
  ASSERT_EQ(ifc_.Open("sim"), 0);
  zynbMOD mod(&ifc_, zynb_route_t(1));
  EXPECT_EQ(mod.WriteAddr(kNoBoardAddr, data.data(), 1), mod.Failure());
  EXPECT_STREQ(mod.ErrMsg(), "write failed (0x00000100) - module i/o-error - timeout");
  EXPECT_EQ(ifc_.Connected(), 0);
}

}  // namespace
