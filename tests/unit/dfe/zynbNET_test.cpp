// The board tree: growing it from routes, the link set-up packets it sends,
// the identity registers it reads and the information table, against a
// scripted interface and against the front-end simulator.
#include "zyn/dfe/zynbNET.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zynbDfeTestKit.h"
#include "zynbVirtualClock.h"

namespace {

using NetHops = std::vector<int>;

zynb_route_t NetRoute(const NetHops& hops) {
  zynb_route_t r;
  r.n = static_cast<int>(hops.size());
  for (size_t i = 0; i < hops.size() && i < r.hop.size(); ++i) r.hop[i] = hops[i];
  return r;
}

NetHops NetHopsOf(const zynb_route_t& r) { return NetHops(r.hop.begin(), r.hop.begin() + r.Hops()); }

// An interface whose board registers are a table: reads answer from it
// (0 for unknown registers), writes are recorded, and chosen registers fail,
// with or without the link error state.
class ScriptIfc : public zynbIFC {
 public:
  using zynbIFC::ReadAddr;
  using zynbIFC::WriteAddr;

  struct Write {
    NetHops route;
    int addr;
    std::vector<int> data;
  };

  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override {
    *result = 0;
    reads.emplace_back(NetHopsOf(route), addr);
    if (failing.count(addr) != 0) return Fail_(result);
    for (int i = 0; i < count; ++i) data[i] = regs[{NetHopsOf(route), addr}];
    return 0;
  }
  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    *result = 0;
    writes.push_back({NetHopsOf(route), addr, std::vector<int>(data, data + count)});
    if (failing.count(addr) != 0) return Fail_(result);
    if (!NetHopsOf(route).empty() && NetHopsOf(route).back() == 2) regs[{NetHopsOf(route), addr}] = data[0];
    return 0;
  }

  std::map<std::pair<NetHops, int>, int> regs;
  std::set<int> failing;   // addresses that fail
  bool linkError = false;  // failures raise the error state
  std::vector<std::pair<NetHops, int>> reads;
  std::vector<Write> writes;

 private:
  int Fail_(int* result) {
    *result = 4;
    if (linkError) ErrorState(1);
    return SetErr("register refused");
  }
};

class NetTest : public testing::Test {
 protected:
  int Add(const NetHops& hops) {
    msg_.clear();
    return net_.Add(NetRoute(hops), msg_);
  }

  zynbScopedVirtualClock clock_;
  ScriptIfc ifc_;
  zynbNET net_{&ifc_};
  std::string msg_;
};

// ---- growing the tree ----

TEST_F(NetTest, RoutesThroughTheSameBoardsShareThemAndSkipIsTheShortestRoute) {
  EXPECT_EQ(net_.Valid(), 0);
  EXPECT_EQ(net_.Skip(), -1);
  EXPECT_EQ(Add({5, 5, 2}), 2);  // boards 1 and 2 are created on the way
  EXPECT_EQ(net_.Skip(), 2);
  EXPECT_EQ(Add({5, 2}), 1);
  EXPECT_EQ(Add({6, 2}), 3);
  EXPECT_EQ(Add({5, 5, 8}), 1);  // a link command ends the chain behind board 1
  EXPECT_EQ(net_.Valid(), 1);
  EXPECT_EQ(net_.Skip(), 1);
  EXPECT_EQ(Add({2}), 0);
  EXPECT_EQ(net_.Skip(), 0);

  const zynbBOARD& root = net_.Root();
  ASSERT_NE(root.Child(0), nullptr);
  ASSERT_NE(root.Child(1), nullptr);
  EXPECT_EQ(NetHopsOf(root.Child(1)->Route()), (NetHops{6}));
  EXPECT_EQ(root.HighestLink(), 2);
  EXPECT_EQ(root.Child(0)->Child(0), nullptr);
  EXPECT_EQ(root.Child(0)->LinkEnabled(0), 0);
}

TEST_F(NetTest, BadRoutesFailWithTheirTextAndLeaveTheTreeAlone) {
  struct Case {
    NetHops hops;
    const char* text;
  };
  const std::vector<Case> cases{
      {{5, 3}, "last routing header header must be one of {0x2,0x8}"},
      {{4, 2}, "invalid routing header (4)"},
      {{5, 4, 2}, "invalid routing header (4)"},
      {{}, "invalid route length (0)"},
      {NetHops(17, 5), "invalid route length (17)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Add(c.hops), -1) << c.text;
    EXPECT_EQ(msg_, c.text);
  }
  // A route refused halfway created no board: the next board is number 1.
  EXPECT_EQ(net_.Valid(), 0);
  EXPECT_EQ(net_.Root().Child(0), nullptr);
  EXPECT_EQ(Add({6, 2}), 1);
}

// ---- link set-up ----

TEST_F(NetTest, EnableSendsEveryBoardItsSetupDepthFirst) {
  Add({5, 5, 2});
  Add({6, 2});
  ASSERT_EQ(net_.Enable(msg_), 0) << msg_;
  // Route words, 8, then the set-up word: distance in bits 0-3, highest
  // down-link in use from bit 4, bit 7 for an open end at down-link 1.
  ASSERT_EQ(ifc_.writes.size(), 4u);
  EXPECT_EQ(ifc_.writes[0].route, (NetHops{8}));
  EXPECT_EQ(ifc_.writes[0].data, (std::vector<int>{0x21}));
  EXPECT_EQ(ifc_.writes[1].route, (NetHops{5, 8}));
  EXPECT_EQ(ifc_.writes[1].data, (std::vector<int>{0x12}));
  EXPECT_EQ(ifc_.writes[2].route, (NetHops{5, 5, 8}));
  EXPECT_EQ(ifc_.writes[2].data, (std::vector<int>{0x83}));
  EXPECT_EQ(ifc_.writes[3].route, (NetHops{6, 8}));
  EXPECT_EQ(ifc_.writes[3].data, (std::vector<int>{0x82}));
}

TEST_F(NetTest, AnEndedChainDropsItsBoardAndIsSwitchedOff) {
  Add({5, 2});
  ASSERT_NE(net_.Root().Child(0), nullptr);
  EXPECT_EQ(Add({5, 8}), 0);
  EXPECT_EQ(net_.Root().Child(0), nullptr);
  EXPECT_EQ(net_.Root().LinkEnabled(0), 0);

  ASSERT_EQ(net_.Enable(msg_), 0) << msg_;
  ASSERT_EQ(ifc_.writes.size(), 2u);
  EXPECT_EQ(ifc_.writes[0].data, (std::vector<int>{0x11}));  // no open end: the link is off
  EXPECT_EQ(ifc_.writes[1].route, (NetHops{5, 8}));
  EXPECT_EQ(ifc_.writes[1].data, (std::vector<int>{zynbBOARD::kCmdDisconnect}));
}

TEST_F(NetTest, SideLinkedRootAndFailuresOfTheSetup) {
  ifc_.sideLink = 1;
  Add({2});
  EXPECT_EQ(net_.Root().SetupWord(), 0x40 | 0x80 | 1);

  zynbNET empty(&ifc_);
  EXPECT_EQ(empty.Enable(msg_), 0);  // nothing to enable

  ifc_.writes.clear();
  ifc_.failing.insert(0);  // link commands go to address 0
  EXPECT_EQ(net_.Enable(msg_), -1);
  EXPECT_EQ(msg_, "register refused");

  zynbNET detached(nullptr);
  std::string text;
  ASSERT_EQ(detached.Add(NetRoute({2}), text), 0);
  EXPECT_EQ(detached.Enable(text), -1);
  EXPECT_EQ(text, "no interface device");
}

// ---- identity registers ----

TEST_F(NetTest, BoardInfoDecodesTheIdentityRegisters) {
  Add({5, 2});
  const NetHops regs{5, 2};
  ifc_.regs[{regs, zynbBOARD::kRegId}] = 0x37214;  // type 4, version 1, revision 2.7.3
  ifc_.regs[{regs, zynbBOARD::kRegDate}] = 0x1234;
  ifc_.regs[{regs, zynbBOARD::kRegStatus}] = 0x7;
  ifc_.regs[{regs, zynbBOARD::kRegTemperature}] = static_cast<int>(0xB1000190u);

  zynbBOARD* board = net_.Root().Child(0);
  int status = 0;
  ASSERT_EQ(board->BoardInfo(&status, msg_), 0) << msg_;
  const zynb_board_info_t& info = board->Info();
  EXPECT_EQ(status, 7);
  EXPECT_EQ(info.id, 0x37214u);
  EXPECT_EQ(info.type, 4);
  EXPECT_EQ(info.version, 1);
  EXPECT_EQ(info.revMajor, 2);
  EXPECT_EQ(info.revMinor, 0x37);
  EXPECT_EQ(info.date, 0x1234u);
  EXPECT_DOUBLE_EQ(info.temperature, 25.0);
  // The serial numbers are read after selecting each item in turn; the
  // select register of the script keeps the last item written.
  std::vector<int> selects;
  for (const auto& w : ifc_.writes) {
    if (w.addr == zynbBOARD::kRegSerialSelect) selects.push_back(w.data[0]);
  }
  EXPECT_EQ(selects, (std::vector<int>{1, 2, 3}));

  ifc_.regs[{regs, zynbBOARD::kRegTemperature}] = 0x290;
  ASSERT_EQ(board->BoardInfo(&status, msg_), 0);
  EXPECT_NEAR(board->Info().temperature, 49.71, 0.005);
}

TEST_F(NetTest, UnreadableRegistersAreZeroUnlessTheLinkFailed) {
  Add({2});
  zynbBOARD& root = net_.Root();
  ifc_.regs[{{2}, zynbBOARD::kRegId}] = 0x2701;
  ifc_.failing = {zynbBOARD::kRegTemperature, zynbBOARD::kRegSerialSelect};
  int status = -1;
  ASSERT_EQ(root.BoardInfo(&status, msg_), 0) << msg_;
  EXPECT_EQ(root.Info().temperature, -300.0);
  EXPECT_EQ(root.Info().type, 1);
  EXPECT_EQ(root.Info().board.low, 0u);

  ifc_.linkError = true;
  EXPECT_EQ(root.BoardInfo(&status, msg_), -1);
  EXPECT_EQ(msg_, "register refused");
}

TEST_F(NetTest, ABoardInsideTheUpLinkChainIsARoutingNode) {
  Add({5, 2});
  ifc_.upLinkChain = 1;
  zynbBOARD& root = net_.Root();
  int status = -1;
  ASSERT_EQ(root.BoardInfo(&status, msg_), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(root.Info().name, "NODE");
  EXPECT_EQ(root.Info().type, 15);
  EXPECT_TRUE(ifc_.reads.empty());
  EXPECT_TRUE(ifc_.writes.empty());
}

TEST_F(NetTest, RegisterListsAtMostSixteenReadableBoardsDepthFirst) {
  // 20 boards: a chain of 15 behind down-link 1 of the root, 4 behind
  // down-link 2.
  NetHops route(15, 5);
  route.push_back(2);
  Add(route);            // boards 1..15
  Add({6, 5, 5, 5, 2});  // boards 16..19 behind down-link 2
  net_.Register();
  const zynb_netinfo_t& table = net_.Info();
  ASSERT_EQ(table.count, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(table.board[static_cast<size_t>(i)], i);
  EXPECT_EQ(table.Find(15), table.info[15]);
  EXPECT_EQ(table.Find(16), nullptr);

  // Boards whose identity cannot be read are left out.
  ifc_.linkError = true;
  ifc_.failing = {zynbBOARD::kRegTemperature};
  net_.Register();
  EXPECT_EQ(net_.Info().count, 0);
}

TEST_F(NetTest, RegisterFindsBoardsByNumberWhenTheOrderDiffers) {
  Add({5, 2});     // board 1
  Add({6, 2});     // board 2
  Add({5, 5, 2});  // board 3, listed before board 2
  ifc_.regs[{{6, 2}, zynbBOARD::kRegId}] = 0x5;
  ifc_.regs[{{5, 5, 2}, zynbBOARD::kRegId}] = 0x4;
  net_.Register();
  const zynb_netinfo_t& table = net_.Info();
  ASSERT_EQ(table.count, 4);
  EXPECT_EQ(table.board[2], 3);
  ASSERT_NE(table.Find(2), nullptr);
  EXPECT_EQ(table.Find(2)->type, 5);
  EXPECT_EQ(table.Find(3)->type, 4);
}

// ---- against the simulator ----

TEST(NetSimTest, EnabledTreeOfTheSimulatorAnswersItsIdentity) {
  zynbScopedVirtualClock clock;
  RecordingListener rec;
  zynbIFC ifc;
  ifc.listener = &rec;
  ASSERT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg();

  zynbNET net(&ifc);
  std::string msg;
  ASSERT_EQ(net.Add(NetRoute({2}), msg), 0);
  ASSERT_EQ(net.Add(NetRoute({5, 2}), msg), 1);
  ASSERT_EQ(net.Enable(msg), 0) << msg;

  net.Register();
  ASSERT_EQ(net.Info().count, 2) << "both boards answer once their links are set up";
  // The simulator gives each board its position in the chain as the high
  // word of its board serial number.
  EXPECT_EQ(net.Info().Find(0)->board.high, 1u);
  EXPECT_EQ(net.Info().Find(1)->board.high, 2u);
  EXPECT_EQ(net.Info().Find(1)->id, 0x1A501u);
  EXPECT_EQ(net.Info().Find(1)->type, 1);
}

}  // namespace
