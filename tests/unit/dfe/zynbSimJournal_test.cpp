// The simulator's journal of register writes: what each board executed, in
// order, bounded, per board of the chain, and reachable from an interface
// that simulates.
#include <gtest/gtest.h>

#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbSimTestKit.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace sim_journal_test {

using simkit::Command;
using simkit::Read1;
using simkit::Write;

using Entry = zynbSIM::JournalEntry;

std::vector<std::pair<int, std::vector<int>>> Flat(const std::deque<Entry>& journal) {
  std::vector<std::pair<int, std::vector<int>>> out;
  for (const Entry& e : journal) out.emplace_back(e.address, e.words);
  return out;
}

class SimJournalTest : public testing::Test {
 protected:
  void SetUp() override { sim_.Timeout(5); }
  zynbScopedVirtualClock clock_;
  zynbSIM sim_;
};

TEST_F(SimJournalTest, SingleAndBlockWritesAreKeptInOrderReadsAreNot) {
  EXPECT_TRUE(sim_.Journal().empty());
  ASSERT_TRUE(Write(sim_, 0x8200, {0x1234}));
  ASSERT_TRUE(Write(sim_, 0x4000, {1, 2, 3, 4}));
  EXPECT_EQ(Read1(sim_, 0x8200), 0x1234);
  // A write the board refuses is still one it received.
  EXPECT_FALSE(Write(sim_, 0x7777, {9}));

  using Row = std::pair<int, std::vector<int>>;
  EXPECT_EQ(Flat(sim_.Journal()),
            (std::vector<Row>{{0x8200, {0x1234}}, {0x4000, {1, 2, 3, 4}}, {0x7777, {9}}}));

  sim_.ClearJournal();
  EXPECT_TRUE(sim_.Journal().empty());
  ASSERT_TRUE(Write(sim_, 0x8201, {5}));
  ASSERT_EQ(sim_.Journal().size(), 1u);
  EXPECT_EQ(sim_.Journal().front().address, 0x8201);
}

TEST_F(SimJournalTest, EachBoardOfTheChainKeepsItsOwnWrites) {
  ASSERT_TRUE(Command(sim_, 0x11));
  ASSERT_TRUE(Command(sim_, 0x12, {5}));
  sim_.ClearJournal();
  ASSERT_TRUE(Write(sim_, 0x8200, {7}, {5}));
  ASSERT_TRUE(Write(sim_, 0x8201, {8}));

  zynbSIM* second = sim_.Child(1);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->Journal().size(), 1u);
  EXPECT_EQ(second->Journal()[0].address, 0x8200);
  EXPECT_EQ(second->Journal()[0].words, std::vector<int>{7});
  ASSERT_EQ(sim_.Journal().size(), 1u);
  EXPECT_EQ(sim_.Journal()[0].address, 0x8201);
}

TEST_F(SimJournalTest, JournalDropsTheOldestBeyondItsBound) {
  const int total = static_cast<int>(zynbSIM::kJournalEntries) + 3;
  for (int i = 0; i < total; ++i) ASSERT_TRUE(Write(sim_, 0x8200, {i}));
  ASSERT_EQ(sim_.Journal().size(), zynbSIM::kJournalEntries);
  EXPECT_EQ(sim_.Journal().front().words, std::vector<int>{3});
  EXPECT_EQ(sim_.Journal().back().words, std::vector<int>{total - 1});
}

TEST(SimJournalIfc, InterfaceShowsItsSimulatorOnlyWhileSimulating) {
  zynbScopedVirtualClock clock;
  zynbIFC ifc;
  EXPECT_EQ(ifc.Simulator(), nullptr);
  ASSERT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg();
  ASSERT_NE(ifc.Simulator(), nullptr);
  ifc.Simulator()->ClearJournal();

  const std::vector<int> words{0x11, 0x22};
  int result = -1;
  ASSERT_EQ(ifc.WriteAddr(Hops({2}), 0x4000, words.data(), 2, &result), 0) << ifc.ErrMsg();
  ASSERT_FALSE(ifc.Simulator()->Journal().empty());
  EXPECT_EQ(ifc.Simulator()->Journal().back().address, 0x4000);
  EXPECT_EQ(ifc.Simulator()->Journal().back().words, words);
  ifc.Close();
  EXPECT_EQ(ifc.Simulator(), nullptr);
}

}  // namespace sim_journal_test
}  // namespace
