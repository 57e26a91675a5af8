// The voltage-table model: clamped counts and table presence, record
// defaults and entry names, index and level errors that change nothing,
// the memory-only voltage operations, Zero through the derived operations,
// the held file name and the keyword fall-through.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsCLDC0.h"

namespace zyndcs_test {
namespace {

// Exercises the in-memory base model through its public calls and compares return codes, error
// texts and table contents. The refused-call tests take a Snapshot, send the same bad index
// through lists of Op wrappers, and require the later Snapshot to be equal. FailingBoard replaces
// the single-level clock write and the DC write, which shows whether the pair form and Zero reach
// a derived class and where they stop. Tests share no model, but loops that reuse one call
// ClearErr first where a leftover text could satisfy the comparison.
constexpr const char* kBadDC = "bias channel number out of range";
constexpr const char* kBadClk = "clock channel number out of range";
constexpr const char* kBadLevel = "clock level number out of range [0,1]";

// A model with its own interface (nothing is opened).
class Model : public zyndcsCLDC0 {
 public:
  Model(int nclk, int ndc) : zyndcsCLDC0(nullptr, zynb_route_t(1), nclk, ndc) {}
};

// Everything an operation could change: both tables and the module state
// that the voltage operations touch.
struct Snapshot {
  std::vector<zyndcs_clk_t> clk;
  std::vector<zyndcs_dc_t> dc;
  int voltChanged = 0;

  // The entries are copied by value, so a later change in the model can't reach an earlier
  // snapshot. A null table leaves its vector empty, which keeps the constructor usable for a model
  // without tables.
  explicit Snapshot(const zyndcsCLDC0& m) : voltChanged(m.VoltChanged()) {
    if (m.Clk() != nullptr) clk.assign(m.Clk()->begin(), m.Clk()->end());
    if (m.DC() != nullptr) dc.assign(m.DC()->begin(), m.DC()->end());
  }
  // Compares member by member with exact equality on the doubles, so even a tiny change to a
  // stored voltage makes two snapshots differ.
  bool operator==(const Snapshot&) const = default;
};

// ---- construction ----

struct CountCase {
  // The counts as requested; the second pair holds what must remain after clamping to 0..24 clocks
  // and 0..128 DC entries.
  int nclk, ndc;
  int wantClk, wantDC;
};

TEST(CLDC0Construct, CountsAreClampedAndTablesExistOnlyForCountsAboveZero) {
  // The rows sit on both sides of each limit: 24/128 passes unchanged while 25/129 is cut to
  // 24/128. Rows such as 3/0 and 1/-1 show that one table can exist without the other.
  const CountCase cases[] = {
      {-5, 200, 0, 128},  {3, 0, 3, 0}, {24, 128, 24, 128},
      {25, 129, 24, 128}, {0, 0, 0, 0}, {INT_MIN, INT_MAX, 0, 128},
      {1, -1, 1, 0},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.nclk) + "/" + std::to_string(c.ndc));
    Model m(c.nclk, c.ndc);
    EXPECT_EQ(m.NumClk(), c.wantClk);
    EXPECT_EQ(m.NumDC(), c.wantDC);
    // Comparing two booleans tests both directions: a count of 0 requires a null table, a positive
    // count requires a table.
    EXPECT_EQ(m.Clk() != nullptr, c.wantClk > 0);
    EXPECT_EQ(m.ClkTel() != nullptr, c.wantClk > 0);
    EXPECT_EQ(m.DC() != nullptr, c.wantDC > 0);
    EXPECT_EQ(m.DcTel() != nullptr, c.wantDC > 0);
  }
}

TEST(CLDC0Construct, ModuleDefaults) {
  Model m(2, 2);
  EXPECT_EQ(m.VStatusString(), "disabled");
  EXPECT_EQ(m.OutputEnabled(), 0);
  EXPECT_EQ(m.AutoEna(), 0);
  EXPECT_EQ(m.AutoCtrl(), 0);
  EXPECT_EQ(m.IlckCfg(), 0);
  EXPECT_EQ(m.Ilck(), 0);
  EXPECT_EQ(m.ProtTripped(), 0);
  EXPECT_EQ(m.ProtectionSetting(), 1);
  EXPECT_EQ(m.AutoCal(), 0);
  EXPECT_DOUBLE_EQ(m.CalMax(), 0.2);
  EXPECT_EQ(m.CurrentFlag(), 0);
  EXPECT_DOUBLE_EQ(m.Margin(), 1.0);
  EXPECT_DOUBLE_EQ(m.DacTime(), 10.0);
  EXPECT_EQ(m.InitFile(), "");
  EXPECT_EQ(m.CfgFile(), "");
  EXPECT_EQ(m.CfgToggle(), 0);
  // The changed flag is already 1 before a voltage is set, so a test that wants to see it raised
  // must clear it first.
  EXPECT_EQ(m.VoltChanged(), 1);
  EXPECT_DOUBLE_EQ(m.Cvg1(), 1.0);
  EXPECT_DOUBLE_EQ(m.Cvg2(), 1.0);
  EXPECT_DOUBLE_EQ(m.CvOff(), 0.0);
  EXPECT_EQ(m.SerialNo(), "");
  EXPECT_EQ(m.SerialNo2(), "");
  EXPECT_EQ(m.Calibrated(), 0);
}

// Every entry of both tables, inside and beyond the counts, holds the record
// defaults (only the names differ); the caches start at zero.
TEST(CLDC0Construct, RecordDefaultsInEveryEntry) {
  // Small counts make the loops below run far past them, up to the fixed capacity of the tables.
  Model m(3, 5);
  for (int c = 0; c < zyndcsCLDC0::kMaxClk; ++c) {
    const zyndcs_clk_t& clk = (*m.Clk())[c];
    EXPECT_EQ(clk.used, 1) << c;
    for (int l = 0; l < 2; ++l) {
      zyndcs_dc_t want;
      // Taking over the entry's own name removes it from the comparison, so the equality covers
      // the remaining fields; the name tests check the texts.
      want.name = clk.level[l].name;
      EXPECT_EQ(clk.level[l], want) << c << "/" << l;
      EXPECT_EQ((*m.ClkTel())[c][l], 0.0);
    }
  }
  for (int j = 0; j < zyndcsCLDC0::kMaxDC; ++j) {
    const zyndcs_dc_t& e = (*m.DC())[j];
    zyndcs_dc_t want;
    want.name = e.name;
    EXPECT_EQ(e, want) << j;
    EXPECT_EQ((*m.DcTel())[j], 0.0);
  }
  // Pins the default numbers themselves. The loops above compare entries with a default record and
  // would still pass if those defaults changed.
  const zyndcs_dc_t d;
  EXPECT_EQ(d.value, 0.0);
  EXPECT_EQ(d.minimum, -20.0);
  EXPECT_EQ(d.maximum, 20.0);
  EXPECT_EQ(d.gain, 1.0);
  EXPECT_EQ(d.telGain, 1.0);
  EXPECT_EQ(d.errComp, 0.0);
  EXPECT_EQ(d.margin, -1.0);
  EXPECT_EQ(d.dacReg, 0);
  EXPECT_EQ(d.dacChan, 0);
  EXPECT_EQ(d.telChan, 0);
  EXPECT_EQ(d.used, 1);
  EXPECT_EQ(d.rawReg, 0);
  EXPECT_EQ(d.written, 0);
}

// ---- names ----

struct ClkNameCase {
  int nclk, clock, level;
  const char* name;
};

// Clock numbers in names count from 1 while table indexes and level digits count from 0: clock 9,
// level 0 is CLOCK_10_L0.
TEST(CLDC0Names, ClockLevelsAreNamedBelowTheCountOnly) {
  const ClkNameCase cases[] = {
      {3, 0, 1, "CLOCK_1_L1"}, {3, 2, 0, "CLOCK_3_L0"},    {3, 0, 0, "CLOCK_1_L0"},   {3, 3, 0, ""},
      {3, 23, 1, ""},          {24, 23, 1, "CLOCK_24_L1"}, {24, 9, 0, "CLOCK_10_L0"},
  };
  for (const ClkNameCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.nclk) + ": " + std::to_string(c.clock) + "/" +
                 std::to_string(c.level));
    Model m(c.nclk, 0);
    // Indexing past the count is valid here because the table has its full capacity whenever it
    // exists; with 3 clocks, entry 23 is present and has an empty name.
    EXPECT_EQ((*m.Clk())[c.clock].level[c.level].name, c.name);
  }
}

struct DcNameCase {
  int ndc, entry;
  const char* name;
};

TEST(CLDC0Names, DcEntriesAreNamedBelowTheCountOnly) {
  // Entry 127 appears twice: unnamed with a count of 3, and DC-128 with a count of 128. The name
  // therefore depends on the count, not on the position alone.
  const DcNameCase cases[] = {
      {3, 0, "DC-1"}, {3, 2, "DC-3"},       {3, 3, ""},
      {3, 127, ""},   {128, 127, "DC-128"}, {128, 99, "DC-100"},
  };
  for (const DcNameCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.ndc) + ": " + std::to_string(c.entry));
    Model m(0, c.ndc);
    EXPECT_EQ((*m.DC())[c.entry].name, c.name);
  }
}

// ---- index errors ----

// One indexed operation of the model, called with index i and level l.
struct Op {
  const char* name;
  // Returns the operation's status code. The DC wrappers ignore l, so one signature serves both
  // kinds of table.
  std::function<int(zyndcsCLDC0&, int i, int l)> call;
};

std::vector<Op> DcOps() {
  return {
      {"VoltageDC", [](zyndcsCLDC0& m, int i, int) { return m.VoltageDC(i, 1.5, 1); }},
      {"VoltageRegDC", [](zyndcsCLDC0& m, int i, int) { return m.VoltageRegDC(i, 0x123, 1); }},
      {"VoltageErrDC", [](zyndcsCLDC0& m, int i, int) { return m.VoltageErrDC(i, 0.05); }},
      {"TelDC",
       [](zyndcsCLDC0& m, int i, int) {
         // A marker value that the refused call must leave in place.
         double v = -99.0;
         const int r = m.TelDC(i, &v);
         return r == m.Success() || v == -99.0 ? r : 99;  // a failure must not write v
       }},
  };
}

std::vector<Op> ClkOps() {
  return {
      {"VoltageClk", [](zyndcsCLDC0& m, int i, int l) { return m.VoltageClk(i, l, 1.5, 1); }},
      {"VoltageRegClk",
       [](zyndcsCLDC0& m, int i, int l) { return m.VoltageRegClk(i, l, 0x123, 1); }},
      {"VoltageErrClk", [](zyndcsCLDC0& m, int i, int l) { return m.VoltageErrClk(i, l, 0.05); }},
      {"TelClk",
       [](zyndcsCLDC0& m, int i, int l) {
         double v = -99.0;
         const int r = m.TelClk(i, l, &v);
         // The conditional binds last, so this reads as (success or marker intact) ? r : 99. A
         // failure that still wrote v comes out as 99 instead of the expected failure code.
         return r == m.Success() || v == -99.0 ? r : 99;
       }},
  };
}

// The forms for both levels, which must fail on a bad clock before level 0.
std::vector<Op> ClkPairOps() {
  return {
      {"VoltageClk(pair)",
       [](zyndcsCLDC0& m, int i, int) {
         return m.VoltageClk(i, zyndcs_clkv_t{1.0, 2.0}, 1);
       }},
      {"TelClk(pair)",
       [](zyndcsCLDC0& m, int i, int) {
         // Both members carry the marker, so a partial write of level 0 alone is noticed too.
         zyndcs_clkv_t v{-99.0, -99.0};
         const int r = m.TelClk(i, &v);
         return r == m.Success() || v == zyndcs_clkv_t{-99.0, -99.0} ? r : 99;
       }},
  };
}

TEST(CLDC0Index, DcIndexOutsideTheCountFailsAndChangesNothing) {
  Model m(2, 3);
  const Snapshot before(m);
  for (const Op& op : DcOps()) {
    // With a count of 3, indexes 3 and 127 still lie inside the 128-entry table. Refusing them
    // shows that the limit is the count and not the capacity.
    for (const int i : {-1, 3, 127, 128, INT_MIN, INT_MAX}) {
      SCOPED_TRACE(std::string(op.name) + " " + std::to_string(i));
      // Without this the identical text of the previous call would satisfy the comparison even if
      // this call set none.
      m.ClearErr();
      EXPECT_EQ(op.call(m, i, 0), m.Failure());
      EXPECT_STREQ(m.ErrMsg(), kBadDC);
    }
  }
  // One comparison after the loops is enough, since a write left behind by one of the calls would
  // still be in the tables.
  EXPECT_EQ(Snapshot(m), before);
}

TEST(CLDC0Index, ClockIndexOrLevelOutsideTheirRangeFailsAndChangesNothing) {
  Model m(2, 3);
  const Snapshot before(m);
  struct Bad {
    int i, level;
    const char* text;
  };
  // Each row has exactly one bad argument, which fixes the expected text: {2, 1} has a valid level
  // and names the clock, {1, 2} has a valid clock and names the level.
  const Bad bads[] = {
      {-1, 0, kBadClk},      {2, 1, kBadClk},    {23, 0, kBadClk},  {24, 0, kBadClk},
      {INT_MAX, 0, kBadClk}, {0, -1, kBadLevel}, {1, 2, kBadLevel}, {0, INT_MIN, kBadLevel},
  };
  for (const Op& op : ClkOps()) {
    for (const Bad& b : bads) {
      SCOPED_TRACE(std::string(op.name) + " " + std::to_string(b.i) + "/" +
                   std::to_string(b.level));
      m.ClearErr();
      EXPECT_EQ(op.call(m, b.i, b.level), m.Failure());
      EXPECT_STREQ(m.ErrMsg(), b.text);
    }
  }
  for (const Op& op : ClkPairOps()) {
    for (const int i : {-1, 2, 24, INT_MIN}) {
      SCOPED_TRACE(std::string(op.name) + " " + std::to_string(i));
      m.ClearErr();
      EXPECT_EQ(op.call(m, i, 0), m.Failure());
      EXPECT_STREQ(m.ErrMsg(), kBadClk);
    }
  }
  EXPECT_EQ(Snapshot(m), before);
}

// Without tables every indexed operation fails on the index alone.
TEST(CLDC0Index, ModelWithoutTablesRefusesEveryIndex) {
  // The -5 is clamped to 0, so neither table is allocated and even index 0 has to be refused
  // before a table is touched.
  Model m(-5, 0);
  ASSERT_EQ(m.Clk(), nullptr);
  ASSERT_EQ(m.DC(), nullptr);
  for (const Op& op : DcOps()) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.call(m, 0, 0), m.Failure());
    EXPECT_STREQ(m.ErrMsg(), kBadDC);
  }
  for (const auto& ops : {ClkOps(), ClkPairOps()}) {
    for (const Op& op : ops) {
      SCOPED_TRACE(op.name);
      EXPECT_EQ(op.call(m, 0, 0), m.Failure());
      EXPECT_STREQ(m.ErrMsg(), kBadClk);
    }
  }
  // With both counts at 0 there is nothing to write, and that counts as success.
  EXPECT_EQ(m.Zero(), m.Success());
}

// ---- voltages ----

TEST(CLDC0Voltage, EachOperationWritesOnlyItsField) {
  // Six writes go to six different entries or levels, so a value that lands in the wrong field or
  // in a neighbour shows up below.
  Model m(3, 4);
  // 25.0 lies above the default maximum of 20.0 and is stored although the check argument is 1.
  ASSERT_EQ(m.VoltageDC(3, 25.0, 1), m.Success());  // no range check in the model
  ASSERT_EQ(m.VoltageRegDC(2, 0x3FFF, 1), m.Success());
  ASSERT_EQ(m.VoltageErrDC(1, -0.125), m.Success());
  ASSERT_EQ(m.VoltageClk(2, 1, -7.5, 1), m.Success());
  ASSERT_EQ(m.VoltageRegClk(1, 0, 42, 0), m.Success());
  ASSERT_EQ(m.VoltageErrClk(0, 1, 0.01), m.Success());

  // One expected record is reused. Each step puts the field of the step before back to its
  // default, so want differs from a fresh record in its name and one field.
  zyndcs_dc_t want;
  want.name = "DC-4";
  want.value = 25.0;
  EXPECT_EQ((*m.DC())[3], want);
  want.name = "DC-3";
  want.value = 0.0;
  want.dacReg = 0x3FFF;
  EXPECT_EQ((*m.DC())[2], want);
  want.name = "DC-2";
  want.dacReg = 0;
  want.errComp = -0.125;
  EXPECT_EQ((*m.DC())[1], want);
  EXPECT_EQ((*m.DC())[0].errComp, 0.0);

  EXPECT_EQ((*m.Clk())[2].level[1].value, -7.5);
  EXPECT_EQ((*m.Clk())[2].level[0].value, 0.0);
  EXPECT_EQ((*m.Clk())[1].level[0].dacReg, 42);
  EXPECT_EQ((*m.Clk())[1].level[1].dacReg, 0);
  EXPECT_EQ((*m.Clk())[0].level[1].errComp, 0.01);
  EXPECT_EQ((*m.Clk())[0].level[0].errComp, 0.0);
}

TEST(CLDC0Voltage, TelemetryOfTheModelIsTheStoredValue) {
  Model m(2, 2);
  // Exact comparison works below because the stored double is returned as it is, without a
  // conversion that could round it.
  ASSERT_EQ(m.VoltageDC(1, 3.217, 1), m.Success());
  ASSERT_EQ(m.VoltageClk(1, zyndcs_clkv_t{-1.25, 4.5}, 1), m.Success());
  double v = 0.0;
  ASSERT_EQ(m.TelDC(1, &v), m.Success());
  EXPECT_EQ(v, 3.217);
  ASSERT_EQ(m.TelClk(1, 1, &v), m.Success());
  EXPECT_EQ(v, 4.5);
  zyndcs_clkv_t pair;
  ASSERT_EQ(m.TelClk(1, &pair), m.Success());
  EXPECT_EQ(pair, (zyndcs_clkv_t{-1.25, 4.5}));
  EXPECT_EQ(m.TelCurrent(1), 0.0);
}

// A board whose clock and DC writes fail at chosen places, and which counts
// the calls that reach it: the model's pair form and Zero must go through
// these replaced operations.
class FailingBoard : public Model {
 public:
  using zyndcsCLDC0::VoltageClk;
  FailingBoard(int nclk, int ndc) : Model(nclk, ndc) {}

  // Overriding this overload would hide the pair form of the same name, so the using declaration
  // above keeps that callable on a FailingBoard. The call is counted before the refusal, so a
  // refused call is included in clkCalls.
  int VoltageClk(int i, int level, double v, int check) override {
    ++clkCalls;
    if (i == failClk && level == failLevel) {
      SetErr("clock " + std::to_string(i) + " level " + std::to_string(level) + " refused");
      return Failure();
    }
    // The qualified name runs the base version directly; an unqualified call would dispatch back
    // to this override and never end.
    return zyndcsCLDC0::VoltageClk(i, level, v, check);
  }
  int VoltageDC(int i, double v, int check) override {
    ++dcCalls;
    if (i == failDC) {
      SetErr("dc " + std::to_string(i) + " refused");
      return Failure();
    }
    return zyndcsCLDC0::VoltageDC(i, v, check);
  }

  // -1 matches no valid index, so a new FailingBoard refuses nothing until a test chooses a place.
  int failClk = -1, failLevel = -1, failDC = -1;
  int clkCalls = 0, dcCalls = 0;
};

TEST(CLDC0Voltage, PairFormStopsAtTheFirstFailingLevel) {
  FailingBoard b(2, 0);
  b.failClk = 1;
  b.failLevel = 1;
  EXPECT_EQ(b.VoltageClk(1, zyndcs_clkv_t{2.5, 3.5}, 1), b.Failure());
  EXPECT_STREQ(b.ErrMsg(), "clock 1 level 1 refused");
  EXPECT_EQ((*b.Clk())[1].level[0].value, 2.5);  // level 0 stays set
  EXPECT_EQ((*b.Clk())[1].level[1].value, 0.0);
}

// ---- Zero ----

TEST(CLDC0Zero, SetsEveryLevelAndEntryBelowTheCountsToZero) {
  Model m(2, 3);
  // The stored values are nonzero (clocks 1, 2 and 2, 3; DC -3, -4, -5), so a zero read afterwards
  // must come from Zero.
  for (int c = 0; c < 2; ++c)
    ASSERT_EQ(m.VoltageClk(c, zyndcs_clkv_t{1.0 + c, 2.0 + c}, 1), m.Success());
  for (int j = 0; j < 3; ++j) ASSERT_EQ(m.VoltageDC(j, -3.0 - j, 1), m.Success());
  ASSERT_EQ(m.VoltageRegDC(0, 77, 1), m.Success());
  (*m.DC())[3].value = 9.0;  // beyond the count: not the model's to zero
  (*m.Clk())[2].level[1].value = 9.0;
  // Cleared because the flag starts at 1; only then does the final check show that Zero raises it.
  m.VoltChanged(0);

  ASSERT_EQ(m.Zero(), m.Success());
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ((*m.Clk())[c].level[0].value, 0.0);
    EXPECT_EQ((*m.Clk())[c].level[1].value, 0.0);
  }
  for (int j = 0; j < 3; ++j) EXPECT_EQ((*m.DC())[j].value, 0.0);
  EXPECT_EQ((*m.DC())[0].dacReg, 77);  // only the values are zeroed
  EXPECT_EQ((*m.DC())[3].value, 9.0);
  EXPECT_EQ((*m.Clk())[2].level[1].value, 9.0);
  EXPECT_EQ(m.VoltChanged(), 1);
}

struct ZeroFailCase {
  const char* what;
  // The place to refuse, with -1 for none, followed by the number of calls expected to reach the
  // board, the refused one included.
  int failClk, failLevel, failDC;
  int wantClkCalls, wantDcCalls;
  const char* text;
};

TEST(CLDC0Zero, GoesThroughTheBoardsOperationsAndStopsAtTheFirstFailure) {
  // Two clocks with two levels give 4 clock calls before the 3 DC calls. Refusing clock 1 level 1
  // stops at the fourth with no DC call; refusing DC entry 1 stops after 4 clock and 2 DC calls.
  const ZeroFailCase cases[] = {
      {"all pass", -1, -1, -1, 4, 3, ""},
      {"clock 0 low", 0, 0, -1, 1, 0, "clock 0 level 0 refused"},
      {"clock 1 high", 1, 1, -1, 4, 0, "clock 1 level 1 refused"},
      {"dc 1", -1, -1, 1, 4, 2, "dc 1 refused"},
  };
  for (const ZeroFailCase& c : cases) {
    SCOPED_TRACE(c.what);
    FailingBoard b(2, 3);
    b.failClk = c.failClk;
    b.failLevel = c.failLevel;
    b.failDC = c.failDC;
    b.VoltChanged(0);
    // An empty text marks the row in which Zero must succeed.
    const int want = c.text[0] == '\0' ? b.Success() : b.Failure();
    EXPECT_EQ(b.Zero(), want);
    EXPECT_EQ(b.clkCalls, c.wantClkCalls);
    EXPECT_EQ(b.dcCalls, c.wantDcCalls);
    if (want == b.Failure()) {
      EXPECT_STREQ(b.ErrMsg(), c.text);
      // The changed flag is raised only after a complete pass, although some values may already be
      // zero when Zero stops.
      EXPECT_EQ(b.VoltChanged(), 0);
    } else {
      EXPECT_EQ(b.VoltChanged(), 1);
    }
  }
}

// ---- outputs, calibration, protection ----

TEST(CLDC0Module, OutputSwitchingKeepsFlagAndTextTogether) {
  Model m(1, 1);
  ASSERT_EQ(m.OutputEnable(), m.Success());
  EXPECT_EQ(m.OutputEnabled(), 1);
  EXPECT_EQ(m.VStatusString(), "enabled");
  ASSERT_EQ(m.OutputDisable(), m.Success());
  EXPECT_EQ(m.OutputEnabled(), 0);
  EXPECT_EQ(m.VStatusString(), "disabled");

  ASSERT_EQ(m.Calibrate(1), m.Success());
  EXPECT_EQ(m.Calibrated(), 1);
  ASSERT_EQ(m.ClearCalibration(), m.Success());
  EXPECT_EQ(m.Calibrated(), 0);

  ASSERT_EQ(m.Protection(0), m.Success());
  EXPECT_EQ(m.ProtectionSetting(), 0);

  // Starts at -1 so that the 0 read below must have been written by VStatus.
  int status = -1;
  ASSERT_EQ(m.VStatus(&status), m.Success());
  EXPECT_EQ(status, 0);
}

TEST(CLDC0Module, TextSettersKeepTheFieldBounds) {
  Model m(1, 1);
  // 40 characters are cut to 31, while the 12-character second number fits and stays whole.
  m.SerialNo(std::string(40, 'A'));
  m.SerialNo2("0001DEADBEEF");
  EXPECT_EQ(m.SerialNo(), std::string(31, 'A'));
  EXPECT_EQ(m.SerialNo2(), "0001DEADBEEF");
}

// ---- held file name ----

struct LoadCase {
  const char* name;  // null: no name
  std::string held;
  int toggle;
  const char* error;  // null: loads
};

TEST(CLDC0LoadCfgFile, HoldsTheCleanedNameAndFlipsTheToggle) {
  // The prefix has 5 characters, so this name has 5 + 250 = 255, the longest one accepted; the
  // next has 256.
  const std::string name255 = "/cfg/" + std::string(250, 'v');
  const std::string name256 = name255 + "v";
  // Every row starts with /old/volt.cfg held and the toggle at 1. A successful load flips it to 0,
  // even for the empty name, which clears the held one; a null name succeeds but changes neither,
  // and a refused name leaves both as well.
  const LoadCase cases[] = {
      {nullptr, "/old/volt.cfg", 1, nullptr},
      {"", "", 0, nullptr},
      {"/cfg//clock/./bias.cfg", "/cfg/clock/bias.cfg", 0, nullptr},
      {"cfg/tmp/../volt.cfg", "cfg/volt.cfg", 0, nullptr},
      {name255.c_str(), name255, 0, nullptr},
      // Held only cut, it would be another file's: refused, the held file kept.
      {name256.c_str(), "/old/volt.cfg", 1, "filename is too long"},
  };
  for (const LoadCase& c : cases) {
    // Null must be tested first, because building a std::string from a null pointer is undefined.
    // The cut to 40 characters keeps the long names readable in a failure message.
    SCOPED_TRACE(c.name == nullptr ? "(null)" : std::string(c.name).substr(0, 40));
    Model m(1, 1);
    ASSERT_EQ(m.LoadCfgFile("/old/volt.cfg"), m.Success());
    ASSERT_EQ(m.CfgToggle(), 1);
    EXPECT_EQ(m.LoadCfgFile(c.name) == m.Success(), c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(m.ErrText(), c.error);
    }
    EXPECT_EQ(m.CfgFile(), c.held);
    EXPECT_EQ(m.CfgToggle(), c.toggle);
  }
}

// ---- keywords the model does not handle ----

TEST(CLDC0Keywords, UnhandledKeywordClearsFoundOrFailsWithoutIt) {
  Model m(1, 1);
  const int idx[] = {0};
  // Set to -1 so that the 0 below proves the call wrote it.
  int found = -1;
  EXPECT_EQ(m.SetupKey("DET.CLDC.NOSUCH", idx, "1", &found), m.Success());
  EXPECT_EQ(found, 0);
  std::string out = "untouched";
  found = -1;
  EXPECT_EQ(m.StatusKey("DET.CLDC.NOSUCH", idx, out, &found), m.Success());
  EXPECT_EQ(found, 0);
  EXPECT_EQ(out, "untouched");

  // Without a found pointer the call can't report that the keyword is unknown, so it has to fail
  // instead.
  EXPECT_EQ(m.SetupKey("DET.CLDC.NOSUCH", nullptr, "1", nullptr), m.Failure());
  EXPECT_STREQ(m.ErrMsg(), "invalid keyword");
  // Both calls give the same text, so the first has to be removed before the second is checked.
  m.ClearErr();
  EXPECT_EQ(m.StatusKey("DET.CLDC.NOSUCH", nullptr, out, nullptr), m.Failure());
  EXPECT_STREQ(m.ErrMsg(), "invalid keyword");
}

}  // namespace
}  // namespace zyndcs_test
