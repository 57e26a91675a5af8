// The board-tree report: whole texts for a simulated chain, and the lines
// that depend on one register or one state of the tree against a scripted
// interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbNET.h"
#include "zynbDfeTestKit.h"
#include "zynbVirtualClock.h"

namespace {

using DumpHops = std::vector<int>;

zynb_route_t DumpRoute(const DumpHops& hops) {
  zynb_route_t r;
  r.n = static_cast<int>(hops.size());
  for (size_t i = 0; i < hops.size() && i < r.hop.size(); ++i) r.hop[i] = hops[i];
  return r;
}

DumpHops DumpHopsOf(const zynb_route_t& r) { return DumpHops(r.hop.begin(), r.hop.begin() + r.Hops()); }

// Board registers as a table (0 when not set); chosen addresses fail, and
// raise the link error state when asked to.
class TableIfc : public zynbIFC {
 public:
  using zynbIFC::ReadAddr;
  using zynbIFC::WriteAddr;

  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override {
    *result = 0;
    if (failing.count(addr) != 0) return Fail_(result);
    for (int i = 0; i < count; ++i) data[i] = regs[{DumpHopsOf(route), addr}];
    return 0;
  }
  int WriteAddr(zynb_route_t, int addr, const int*, int, int* result) override {
    *result = 0;
    if (failing.count(addr) != 0) return Fail_(result);
    return 0;
  }

  void Set(const DumpHops& board, int addr, uint32_t value) { regs[{board, addr}] = static_cast<int>(value); }

  std::map<std::pair<DumpHops, int>, int> regs;
  std::set<int> failing;
  bool linkError = false;

 private:
  int Fail_(int* result) {
    *result = 4;
    if (linkError) ErrorState(1);
    return SetErr("link is down");
  }
};

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    at = end + 1;
  }
  return out;
}

class DumpTest : public testing::Test {
 protected:
  void Add(const DumpHops& hops) {
    std::string msg;
    ASSERT_GE(net_.Add(DumpRoute(hops), msg), 0) << msg;
  }
  std::string Report() {
    std::string text = "left over";
    net_.Dump(text);
    return text;
  }

  zynbScopedVirtualClock clock_;
  TableIfc ifc_;
  zynbNET net_{&ifc_};
};

// ---- a simulated chain ----

TEST(NetDumpSimTest, ReportOfAnEnabledChainOfTwoSequencerBoards) {
  zynbScopedVirtualClock clock;
  RecordingListener rec;
  zynbIFC ifc;
  ifc.listener = &rec;
  ASSERT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg();

  zynbNET net(&ifc);
  std::string msg;
  ASSERT_EQ(net.Add(DumpRoute({2}), msg), 0);
  ASSERT_EQ(net.Add(DumpRoute({5, 2}), msg), 1);
  ASSERT_EQ(net.Enable(msg), 0) << msg;
  // The second board switches its clock and bias outputs on.
  const int outputsOn = 1;
  ASSERT_EQ(ifc.WriteAddr(DumpRoute({5, 2}), 0x8001, &outputsOn, 1), 0) << ifc.ErrMsg();

  // The simulator's boards: firmware of 2012-09-14T17:23:25, the position in
  // the chain as the high word of the board and transition serial numbers,
  // identity 0x1A501 (type 1, revision 5, minor 10, patch 1), raw
  // temperature 596. Setting up the second board with an open down-link
  // switched on its down-links 2 and 3 too (status bits 16 and 17, which
  // the report does not name).
  auto boardLines = [](int position) {
    const std::string p = std::to_string(position);
    return "  firmware date: 2012-09-14T17:23:25\n"
           "  serial number (board): 000" +
           p +
           "1234ABCD\n"
           "  serial number (trans): 000" +
           p +
           "EDCB5432\n"
           "  serial number (bckpl): B000A98F1076\n"
           "  ID: 0x0001A501\n"
           "  type: SEQCB\n"
           "  version: 0\n"
           "  revision: 5.10.1\n"
           "  temperature: 20.18 degC\n";
  };
  const std::string expected = "board 1:\n"
                               "  down-link 1: -> board 2\n" +
                               boardLines(1) +
                               "  status register: 0x00000005\n"
                               "    up-link1 ok\n"
                               "    up-link2 not alive\n"
                               "    down-link ok\n"
                               "    sequencer not running\n"
                               "    output disabled\n"
                               "board 2:\n"
                               "  down-link 1: un-powered\n" +
                               boardLines(2) +
                               "  status register: 0x40030005\n"
                               "    up-link1 ok\n"
                               "    up-link2 not alive\n"
                               "    down-link ok\n"
                               "    sequencer not running\n"
                               "    output enabled\n";
  std::string text;
  net.Dump(text);
  EXPECT_EQ(text, expected);

  // The file form writes the same text.
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  net.Dump(file);
  std::rewind(file);
  std::string written;
  char chunk[256];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) written.append(chunk, n);
  std::fclose(file);
  EXPECT_EQ(written, expected);
}

// ---- states of the tree ----

TEST_F(DumpTest, AnEmptyTreeHasNothingConnected) {
  EXPECT_EQ(Report(), "nothing connected!\n");
  // The file form without a stream writes to standard output.
  testing::internal::CaptureStdout();
  net_.Dump(static_cast<FILE*>(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "nothing connected!\n");
}

TEST_F(DumpTest, DownLinkOneShowsTheBoardBehindItOrWhyThereIsNone) {
  Add({5, 2});
  Add({6, 2});
  Add({5, 8});  // the chain ends at down-link 1 of the root: board 2 goes
  const std::vector<std::string> expected{"  down-link 1: -", "  down-link 1: un-powered"};
  const std::string text = Report();
  EXPECT_EQ(LinesWith(text, "  down-link"), expected);
  EXPECT_EQ(LinesWith(text, "board "), (std::vector<std::string>{"board 1:", "board 3:"}));
}

TEST_F(DumpTest, ARoutingNodeIsReportedWithoutRegisters) {
  Add({5, 2});
  ifc_.upLinkChain = 1;
  ifc_.failing = {zynbBOARD::kRegStatus, zynbBOARD::kRegId};  // never read for the node
  ifc_.linkError = true;
  const std::string text = Report();
  const std::string node =
      "board 1:\n"
      "  down-link 1: -> board 2\n"
      "  firmware date: 2000-01-01T00:00:00\n"
      "  serial number (board): 000000000000\n"
      "  serial number (trans): 000000000000\n"
      "  serial number (bckpl): 000000000000\n"
      "  ID: 0x0000000F\n"
      "  type: NODE\n"
      "  version: 0\n"
      "  revision: 0.0.0\n"
      "  temperature: not available\n"
      "  status register: 0x00000000\n"
      "    up-link1 not alive\n"
      "    up-link2 not alive\n"
      "    down-link not alive\n"
      "board 2:\n"
      "  down-link 1: un-powered\n"
      "  board information not available\n"
      "  - link is down\n";
  EXPECT_EQ(text, node);
}

TEST_F(DumpTest, UnreadableBoardsInTheErrorStateShowTheReasonAndTheSubtreeFollows) {
  Add({5, 5, 2});
  ifc_.Set({2}, zynbBOARD::kRegId, 0x2);
  ifc_.failing = {zynbBOARD::kRegTemperature};
  ifc_.linkError = true;
  const std::string text = Report();
  EXPECT_EQ(LinesWith(text, "board "), (std::vector<std::string>{"board 1:", "board 2:", "board 3:"}));
  EXPECT_EQ(LinesWith(text, "  board information not available").size(), 3u);
  EXPECT_EQ(LinesWith(text, "  - link is down").size(), 3u);
  EXPECT_TRUE(LinesWith(text, "  firmware").empty());
}

TEST_F(DumpTest, OutsideTheErrorStateAnUnreadableRegisterOnlyReadsAsMissing) {
  Add({2});
  ifc_.Set({2}, zynbBOARD::kRegId, 0x2);
  ifc_.failing = {zynbBOARD::kRegTemperature};
  const std::string text = Report();
  EXPECT_TRUE(LinesWith(text, "  board information").empty());
  EXPECT_EQ(LinesWith(text, "  temperature"), (std::vector<std::string>{"  temperature: not available"}));
  EXPECT_EQ(LinesWith(text, "  type"), (std::vector<std::string>{"  type: VIDEO"}));
}

// ---- lines of one register ----

TEST_F(DumpTest, TemperatureDateAndIdentityLines) {
  Add({2});
  struct Case {
    int addr;
    uint32_t value;
    std::vector<std::string> lines;  // the report lines that start like the first
  };
  const std::vector<Case> cases{
      {zynbBOARD::kRegTemperature, 0xB1000190u, {"  temperature: 25.00 degC"}},
      {zynbBOARD::kRegTemperature, 0x00000290u, {"  temperature: 49.71 degC"}},
      {zynbBOARD::kRegTemperature, 0xB100F000u, {"  temperature: -55.00 degC"}},  // limited to -880
      {zynbBOARD::kRegDate, 0u, {"  firmware date: 2000-01-01T00:00:00"}},
      {zynbBOARD::kRegDate, 0x749915D9u, {"  firmware date: 2012-09-14T17:23:25"}},
      {zynbBOARD::kRegId, 0x0u, {"  type: UNKNOWN"}},  // no version line for type 0
      {zynbBOARD::kRegId, 0x3A372u, {"  type: VIDEO-7", "  version: 7"}},
      {zynbBOARD::kRegId, 0xDu, {"  type: 0xD", "  version: 0"}},
      {zynbBOARD::kRegId, 0x3A372u, {"  revision: 3.10.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    ifc_.regs.clear();
    ifc_.Set({2}, c.addr, c.value);
    const std::string text = Report();
    const std::string prefix = c.lines.front().substr(0, c.lines.front().find(':') + 1);
    std::vector<std::string> got = LinesWith(text, prefix);
    if (c.lines.size() > 1) {
      const std::vector<std::string> more = LinesWith(text, c.lines[1].substr(0, c.lines[1].find(':') + 1));
      got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, c.lines);
  }
}

TEST_F(DumpTest, SerialNumbersPrintHighWordThenLowWord) {
  Add({2});
  ifc_.Set({2}, zynbBOARD::kRegSerialLow, 0x89ABCDEFu);
  ifc_.Set({2}, zynbBOARD::kRegSerialHigh, 0x4567u);
  const std::vector<std::string> expected{"  serial number (board): 456789ABCDEF",
                                          "  serial number (trans): 456789ABCDEF",
                                          "  serial number (bckpl): 456789ABCDEF"};
  EXPECT_EQ(LinesWith(Report(), "  serial number"), expected);
}

TEST_F(DumpTest, StatusBitsAreListedInTheirReportOrder) {
  Add({2});
  ifc_.Set({2}, zynbBOARD::kRegId, 0x3);  // a sequencer board
  ifc_.Set({2}, zynbBOARD::kRegStatus, 0xFFFFFFF8u);
  const std::vector<std::string> all{
      "  status register: 0xfffffff8",
      "    up-link1 not alive",
      "    up-link2 not alive",
      "    down-link not alive",
      "    down-link hard error!",
      "    up-link1 hard error!",
      "    up-link2 hard error!",
      "    down-link soft error!",
      "    up-link1 soft error!",
      "    up-link2 soft error!",
      "    down-link framing error!",
      "    up-link1 framing error!",
      "    up-link2 framing error!",
      "    RX-COM FIFO full!",
      "    RX-COM FIFO empty!",
      "    TX-COM FIFO full!",
      "    TX-COM FIFO empty!",
      "    TX-ACQ FIFO-1 full!",
      "    TX-ACQ FIFO-1 empty!",
      "    TX-ACQ FIFO-2 full!",
      "    TX-ACQ FIFO-2 empty!",
      "    next link FIFO full!",
      "    next link FIFO empty!",
      "    sequencer running",
      "    output enabled",
      "    bias low!",
      "    bias high!",
      "    clock low!",
      "    clock high!",
  };
  std::vector<std::string> got = LinesWith(Report(), "  status");
  const std::vector<std::string> bits = LinesWith(Report(), "    ");
  got.insert(got.end(), bits.begin(), bits.end());
  EXPECT_EQ(got, all);

  // A board without a sequencer has neither the sequencer nor the output
  // lines; no alarm bit set leaves only the three link lines.
  ifc_.Set({2}, zynbBOARD::kRegId, 0x2);
  ifc_.Set({2}, zynbBOARD::kRegStatus, 0x00000007u | 0xC000F000u);
  EXPECT_EQ(LinesWith(Report(), "    "),
            (std::vector<std::string>{"    up-link1 ok", "    up-link2 ok", "    down-link ok"}));
}

TEST_F(DumpTest, RegisterOfTwentyReadableBoardsListsTheFirstSixteenDepthFirst) {
  // Board numbers follow creation; depth-first order differs from it here:
  // boards 1..4 behind down-link 2 of the root are created first, the chain
  // of 15 behind down-link 1 after them, and is listed first.
  Add({6, 5, 5, 5, 2});
  DumpHops chain(15, 5);
  chain.push_back(2);
  Add(chain);
  net_.Register();
  const zynb_netinfo_t& table = net_.Info();
  ASSERT_EQ(table.count, 16);
  std::vector<int> order(table.board.begin(), table.board.end());
  std::vector<int> expected{0};
  for (int b = 5; b <= 19; ++b) expected.push_back(b);
  EXPECT_EQ(order, expected);
}

}  // namespace
