// The store turns of the shared multi-extension file in the exposure
// record: the next module of an order that skips the modules not in it,
// the order armed at an exposure's start (and joined by a later start),
// and a module that leaves the order - holding the turn or not, before or
// after another passes it on - so that no turn goes to a module that will
// not store again.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "zyn/core/zyndcsEXP.h"

namespace {

TEST(ExpStoreTurn, TheNextModuleIsTheNextOneInTheOrderAndAfterTheLastTheFirst) {
  struct Case {
    uint32_t modules;
    int instance;
    int token;
  };
  const Case cases[] = {
      {0b111, 0, 2},  {0b111, 2, 1},  // all three: 1 -> 2, 3 -> 1
      {0b101, 0, 3},  {0b101, 2, 1},  // the middle one takes no part
      {0b110, 1, 3},  {0b110, 2, 2},  // the first takes no part
      {0b110, -1, 2},                 // the first of the order
      {0b101, 1, 3},                  // after a module not in the order
      {0b100, 2, 3},                  // alone: its own turn again
      {0x80000001u, 31, 1},           // the highest module back to the first
      {0x80000001u, 0, 32},
      {0, 0, 0},                      // no module: no order
  };
  for (const Case& c : cases)
    EXPECT_EQ(zyndcsEXP::NextStoreTurn(c.modules, c.instance), c.token) << c.modules << " after " << c.instance;
}

TEST(ExpStoreTurn, AStartArmsTheTurnAtTheFirstModuleThatTakesPart) {
  struct Case {
    const char* what;
    int instLock;
    uint32_t before;  // the order of the running exposure
    int turnBefore;
    uint32_t modules;
    bool joins;
    uint32_t order;
    int turn;
  };
  const Case cases[] = {
      {"a new exposure", 1, 0b111, 3, 0b110, false, 0b110, 2},
      {"without INSTLOCK", 0, 0, 0, 0b011, false, 0b011, 0},
      {"no module", 1, 0b001, 1, 0, false, 0, 0},
      {"a join keeps the holder", 1, 0b100, 3, 0b001, true, 0b101, 3},
      {"a join into a disarmed order", 1, 0b100, 0, 0b010, true, 0b110, 2},
  };
  for (const Case& c : cases) {
    zyndcsEXP e;
    e.instLock = 1;
    e.ArmStoreTurns(c.before, false);
    e.storeTurn->Set(c.turnBefore);
    e.instLock = c.instLock;
    e.ArmStoreTurns(c.modules, c.joins);
    EXPECT_EQ(e.storeMask, c.order) << c.what;
    EXPECT_EQ(e.storeModules, std::popcount(c.order)) << c.what;
    EXPECT_EQ(e.storeTurn->Value(), c.turn) << c.what;
  }
}

TEST(ExpStoreTurn, AModuleWhosePartEndedIsPassedOverAndPassesOnATurnItHolds) {
  zyndcsEXP e;
  e.instLock = 1;
  e.ArmStoreTurns(0b111, false);
  ASSERT_EQ(e.storeTurn->Value(), 1);
  e.LeaveStoreTurns(0);  // ends holding the turn
  EXPECT_EQ(e.storeTurn->Value(), 2);
  e.PassStoreTurn(1);
  EXPECT_EQ(e.storeTurn->Value(), 3);
  e.PassStoreTurn(2);
  EXPECT_EQ(e.storeTurn->Value(), 2) << "the module that left is passed over";
  e.LeaveStoreTurns(2);  // ends without the turn
  EXPECT_EQ(e.storeTurn->Value(), 2);
  e.PassStoreTurn(1);
  EXPECT_EQ(e.storeTurn->Value(), 2) << "alone, it keeps storing";
  e.LeaveStoreTurns(1);
  EXPECT_EQ(e.storeTurn->Value(), 0) << "the last one leaves no order behind";
  EXPECT_EQ(e.storeMask, 0u);
  EXPECT_EQ(e.storeModules, 0);
}

TEST(ExpStoreTurn, AModuleThatLeavesAsAnotherPassesTheTurnNeverGetsIt) {
  // Module 1 passes the turn on while module 2 ends its part, in either order.
  for (const bool passFirst : {true, false}) {
    zyndcsEXP e;
    e.instLock = 1;
    e.ArmStoreTurns(0b011, false);
    if (passFirst) {
      e.PassStoreTurn(0);
      e.LeaveStoreTurns(1);
    } else {
      e.LeaveStoreTurns(1);
      e.PassStoreTurn(0);
    }
    EXPECT_EQ(e.storeTurn->Value(), 1) << (passFirst ? "passed first" : "left first");
  }
}

}  // namespace
