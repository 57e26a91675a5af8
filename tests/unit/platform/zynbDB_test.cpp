// Event-port attribute database: how each kind of value renders, what Add,
// Export and Update put in the pool, change tracking, refused attributes,
// duplicate names, and a large attribute set.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbATTR.h"
#include "zynb/zynbDB.h"

namespace {

// The line an attribute bound as given puts in the pool, checked to be the
// same whether Add or Export renders it.
template <typename... Bind>
std::string LineOf(Bind... bind) {
  // Binds copies of the arguments, so for a variable it is the pointer that reaches zynbATTR; the
  // caller's variable must stay alive until this returns. The checks here are EXPECT and not
  // ASSERT because the ASSERT macros work only in functions returning void.
  zynbDB db;
  EXPECT_NE(db.Add(std::make_unique<zynbATTR>("X", bind...)), 0);
  const std::string added = db.Pool();
  // Add has already left its line in the pool and Export appends, so without this reset the pool
  // would hold the line twice and never equal the first rendering.
  db.PoolInit();
  EXPECT_NE(db.Export(), 0);
  EXPECT_EQ(db.Pool(), added);
  return added;
}

struct DbIntCase {
  int value;
  const char* line;
};

// The two ends of the int range are included because the minimum has no positive counterpart in an
// int: rendering it by negating first would overflow.
const DbIntCase kIntCases[] = {
    {0, "X 0\n"},
    {42, "X 42\n"},
    {-17, "X -17\n"},
    {std::numeric_limits<int>::max(), "X 2147483647\n"},
    {std::numeric_limits<int>::min(), "X -2147483648\n"},
};

TEST(zynbATTR, IntRendersAsDecimal) {
  for (const DbIntCase& c : kIntCases) {
    // The table is const, so the attribute is bound to a local copy that lives through the LineOf
    // call.
    int value = c.value;
    EXPECT_EQ(LineOf(&value), c.line) << c.value;
  }
}

struct DoubleCase {
  double value;
  const char* line;
};

// The expected text has just enough digits to identify the double: 0.1 stays "0.1", the smallest
// denormal needs one digit, the largest double needs 17. The sign of zero is kept, and the
// exponent form appears only where it is shorter, as in 1e-07 and 1e+20, while 123456789012 is
// written out.
const DoubleCase kDoubleCases[] = {
    {0.0, "X 0\n"},
    {-0.0, "X -0\n"},
    {1.5, "X 1.5\n"},
    {0.1, "X 0.1\n"},
    {-12.3456789, "X -12.3456789\n"},  // a voltage to 0.1 uV: "%.6g" would say -12.3457
    {1.2345678e-3, "X 0.0012345678\n"},
    {1e-7, "X 1e-07\n"},
    {1e20, "X 1e+20\n"},
    {123456789012.0, "X 123456789012\n"},
    {std::numeric_limits<double>::max(), "X 1.7976931348623157e+308\n"},
    {std::numeric_limits<double>::denorm_min(), "X 5e-324\n"},
    {std::numeric_limits<double>::infinity(), "X inf\n"},
    {-std::numeric_limits<double>::infinity(), "X -inf\n"},
    {std::numeric_limits<double>::quiet_NaN(), "X nan\n"},
};

TEST(zynbATTR, DoubleRendersShortestExactText) {
  for (const DoubleCase& c : kDoubleCases) {
    double value = c.value;
    EXPECT_EQ(LineOf(&value), c.line) << c.line;
  }
}

// The values are chosen to need many digits or to sit at the edge of the range; 0.1 + 0.2, for
// example, is 0.30000000000000004 and not 0.3. The last literal, 2^53 + 1, has no exact double and
// is already rounded to 9007199254740992 when it is stored, so that is the value which has to
// survive.
TEST(zynbATTR, DoubleReadsBackBitForBit) {
  const double kValues[] = {1.0 / 3.0,
                            0.1 + 0.2,
                            std::numbers::pi,
                            -2.4999999999999996,
                            1.2345678901234567e-300,
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::lowest(),
                            -0.0,
                            9007199254740993.0};
  for (double value : kValues) {
    // Value gives the text without the name and the line feed; with the name in front, strtod
    // would find no number and return 0.
    const std::string text = zynbATTR("X", &value).Value();
    const double back = std::strtod(text.c_str(), nullptr);
    // Comparing the bits and not the doubles makes a lost sign on -0.0 count, since -0.0 == 0.0 is
    // true.
    EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(value)) << text;
  }
}

struct TextCase {
  const char* what;
  std::string text;
  // One more than the number of characters that can show: 32 lets 31 through, and 1 lets none
  // through but is still accepted.
  size_t capacity;
  std::string line;
};

// Longer than the largest capacity in the table below, so each "cut" case really loses characters.
// It has to be defined before kTextCases, which copies it during initialization.
const std::string kLong(300, 'a');

// Each line feed or carriage return becomes one blank, so "\r\n" gives two and the length stays
// the same. The NUL case passes the length 7 explicitly; built from the bare literal the string
// would end at "abc" and the case would test nothing.
const TextCase kTextCases[] = {
    {"plain", "ready", 32, "X ready\n"},
    {"empty", "", 64, "X \n"},
    {"blanks kept", " a  b ", 64, "X  a  b \n"},
    {"fits exactly", std::string(31, 'a'), 32, "X " + std::string(31, 'a') + "\n"},
    {"cut at 31", kLong, 32, "X " + std::string(31, 'a') + "\n"},
    {"cut at 63", kLong, 64, "X " + std::string(63, 'a') + "\n"},
    {"cut at 255", kLong, 256, "X " + std::string(255, 'a') + "\n"},
    {"line feed", "two\nlines\n", 64, "X two lines \n"},
    {"carriage return", "a\r\nb", 64, "X a  b\n"},
    {"ends at NUL", std::string("abc\0def", 7), 64, "X abc\n"},
    {"capacity 1", "abc", 1, "X \n"},
};

TEST(zynbATTR, TextRendersOnOneLineCutAtCapacity) {
  for (const TextCase& c : kTextCases) {
    std::string text = c.text;
    EXPECT_EQ(LineOf(&text, c.capacity), c.line) << c.what;
  }
}

// ---------------------------------------------------------------------------

// Variables of the shape the server binds, one attribute each.
struct StatusVars {
  // The attributes keep pointers to the members, so this object must neither move nor go away
  // while the database still renders them. A failing ASSERT leaves only this function, and the
  // calling test goes on with a partial set. The order of the calls is the order of the lines in
  // kAllLines.
  void AddTo(zynbDB& db) {
    ASSERT_NE(db.Add(std::make_unique<zynbATTR>("SYS_numSeqMod", &count)), 0);
    ASSERT_NE(db.Add(std::make_unique<zynbATTR>("CLDC1_dc1_volt", &volt)), 0);
    ASSERT_NE(db.Add(std::make_unique<zynbATTR>("SEQ1_status", &status, 32)), 0);
    ASSERT_NE(db.Add(std::make_unique<zynbATTR>("SYS_readMode", &readMode, 64)), 0);
    ASSERT_NE(db.Add(std::make_unique<zynbATTR>("SYS_sysCfgFile", &cfgFile, 256)), 0);
  }

  // These starting values are repeated in kAllLines and in several expected texts; change them
  // together.
  int count = 2;
  double volt = 1.2345678;
  std::string status = "idle";
  std::string readMode = "normal";
  std::string cfgFile = "/cfg/sys.cfg";
};

constexpr const char* kAllLines =
    "SYS_numSeqMod 2\n"
    "CLDC1_dc1_volt 1.2345678\n"
    "SEQ1_status idle\n"
    "SYS_readMode normal\n"
    "SYS_sysCfgFile /cfg/sys.cfg\n";

// The pool after PoolInit and Update, as the server sends it.
std::string Updated(zynbDB& db) {
  // Update appends to the pool, so the reset makes the returned text the work of this one Update.
  db.PoolInit();
  EXPECT_NE(db.Update(), 0);
  return db.Pool();
}

class zynbDBStatus : public ::testing::Test {
 protected:
  void SetUp() override { v_.AddTo(db_); }

  // Declared before db_ and therefore destroyed after it, so the bound variables outlive the
  // attributes pointing at them.
  StatusVars v_;
  zynbDB db_;
};

TEST_F(zynbDBStatus, AddLeavesTheNewSetInThePool) {
  EXPECT_EQ(db_.Size(), 5U);
  EXPECT_EQ(db_.Pool(), kAllLines);
  EXPECT_EQ(db_.PoolSize(), std::string(kAllLines).size());
}

TEST_F(zynbDBStatus, ExportListsEveryAttributeInAddOrder) {
  // Changed after Add rendered the value 2, so the 3 below shows that Export reads the variable
  // anew.
  v_.count = 3;
  db_.PoolInit();
  EXPECT_EQ(db_.PoolSize(), 0U);
  ASSERT_NE(db_.Export(), 0);
  EXPECT_EQ(db_.Pool(),
            "SYS_numSeqMod 3\n"
            "CLDC1_dc1_volt 1.2345678\n"
            "SEQ1_status idle\n"
            "SYS_readMode normal\n"
            "SYS_sysCfgFile /cfg/sys.cfg\n");
  EXPECT_EQ(db_.PoolSize(), db_.Pool().size());
  // Going through c_str() would cut the text at an embedded NUL; equality shows that the pool
  // holds none.
  EXPECT_EQ(std::string(db_.Pool().c_str()), db_.Pool());
}

TEST_F(zynbDBStatus, ProducersAppendUntilPoolInit) {
  // SetUp's Add calls have already filled the pool, so the export without a reset gives the five
  // lines a second time.
  ASSERT_NE(db_.Export(), 0);
  EXPECT_EQ(db_.Pool(), std::string(kAllLines) + kAllLines);
  db_.PoolInit();
  EXPECT_EQ(db_.Pool(), "");
  EXPECT_EQ(db_.PoolSize(), 0U);
}

struct UpdateCase {
  const char* what;
  // Runs after AddTo, whose renderings are the state the first Update compares with.
  std::function<void(StatusVars&)> change;
  std::string lines;
};

// Only the state at the time of Update counts: a value set to 9 and back to 2 in between leaves no
// line. Several changes come out in the order of adding, not in the order they were made.
const UpdateCase kUpdateCases[] = {
    {"nothing changed", [](StatusVars&) {}, ""},
    {"int", [](StatusVars& v) { v.count = 4; }, "SYS_numSeqMod 4\n"},
    {"double by 0.1 uV", [](StatusVars& v) { v.volt = 1.2345679; }, "CLDC1_dc1_volt 1.2345679\n"},
    {"double to NaN", [](StatusVars& v) { v.volt = std::nan(""); }, "CLDC1_dc1_volt nan\n"},
    {"text", [](StatusVars& v) { v.status = "running"; }, "SEQ1_status running\n"},
    {"text emptied", [](StatusVars& v) { v.readMode.clear(); }, "SYS_readMode \n"},
    {"text gains a line feed", [](StatusVars& v) { v.status = "err\nor"; }, "SEQ1_status err or\n"},
    {"changed and changed back",
     [](StatusVars& v) {
       v.count = 9;
       v.count = 2;
     },
     ""},
    {"several, in add order",
     [](StatusVars& v) {
       v.cfgFile = "/cfg/other.cfg";
       v.status = "ready";
       v.count = 1;
     },
     "SYS_numSeqMod 1\nSEQ1_status ready\nSYS_sysCfgFile /cfg/other.cfg\n"},
};

TEST(zynbDB, UpdateListsExactlyTheChangedAttributes) {
  for (const UpdateCase& c : kUpdateCases) {
    StatusVars v;
    zynbDB db;
    v.AddTo(db);
    c.change(v);
    EXPECT_EQ(Updated(db), c.lines) << c.what;
    // Reported once: the next Update has nothing to say (a NaN stays "nan").
    EXPECT_EQ(Updated(db), "") << c.what;
  }
}

TEST_F(zynbDBStatus, TextChangeBeyondCapacityIsNoChange) {
  // 31 characters fill the 32-byte field exactly, so whatever is appended next falls outside the
  // rendered text.
  v_.status = std::string(31, 's');
  ASSERT_EQ(Updated(db_), "SEQ1_status " + v_.status + "\n");
  v_.status += "more text the 32-byte field cannot show";
  EXPECT_EQ(Updated(db_), "");
  // Index 30 is the last character that still shows, so this change must be reported, with the
  // overlong tail cut off.
  v_.status[30] = 't';
  EXPECT_EQ(Updated(db_), "SEQ1_status " + v_.status.substr(0, 31) + "\n");
}

// Export serves one new client; the clients connected before must still get
// the change with the next Update.
TEST_F(zynbDBStatus, ExportDoesNotSwallowAChangeForUpdate) {
  v_.status = "running";
  db_.PoolInit();
  ASSERT_NE(db_.Export(), 0);
  EXPECT_NE(db_.Pool().find("SEQ1_status running\n"), std::string::npos);
  // Updated empties the pool first, so this line comes from Update and is not left over from the
  // export.
  EXPECT_EQ(Updated(db_), "SEQ1_status running\n");
}

TEST_F(zynbDBStatus, DelAttrEmptiesTheSetButNotThePool) {
  db_.DelAttr();
  EXPECT_EQ(db_.Size(), 0U);
  EXPECT_EQ(db_.Pool(), kAllLines);
  db_.PoolInit();
  // Exporting an empty set counts as success and adds nothing.
  ASSERT_NE(db_.Export(), 0);
  EXPECT_EQ(db_.Pool(), "");
  v_.count = 7;
  EXPECT_EQ(Updated(db_), "");

  // A rebuilt set starts its change tracking afresh.
  db_.PoolInit();
  // Add renders the current 7 and takes it as the new starting point, so the Update that follows
  // has nothing to report.
  ASSERT_NE(db_.Add(std::make_unique<zynbATTR>("SYS_numSeqMod", &v_.count)), 0);
  EXPECT_EQ(db_.Pool(), "SYS_numSeqMod 7\n");
  EXPECT_EQ(Updated(db_), "");
}

struct RefusedCase {
  const char* what;
  // A factory, because Add takes over the unique_ptr and a const table could not give up one it
  // stored.
  std::function<std::unique_ptr<zynbATTR>()> make;
};

// At namespace scope so that the lambdas in the table can use them without a capture.
int gInt = 0;
std::string gText;

// A pool line is the name, a blank and the value, ended by a line feed. "SYS state" would
// therefore read as the name SYS with a value starting with "state", and a line feed in a name
// would split the line.
const RefusedCase kRefusedCases[] = {
    {"null attribute", [] { return std::unique_ptr<zynbATTR>(); }},
    {"empty name", [] { return std::make_unique<zynbATTR>("", &gInt); }},
    {"blank in name", [] { return std::make_unique<zynbATTR>("SYS state", &gInt); }},
    {"line feed in name", [] { return std::make_unique<zynbATTR>("SYS_state\n", &gInt); }},
    {"tab in name", [] { return std::make_unique<zynbATTR>("SYS\tstate", &gInt); }},
    {"no int", [] { return std::make_unique<zynbATTR>("SYS_x", static_cast<int*>(nullptr)); }},
    {"no double", [] { return std::make_unique<zynbATTR>("SYS_x", static_cast<double*>(nullptr)); }},
    {"no text", [] { return std::make_unique<zynbATTR>("SYS_x", static_cast<std::string*>(nullptr), 32); }},
    {"text capacity 0", [] { return std::make_unique<zynbATTR>("SYS_x", &gText, 0); }},
    {"no int reader", [] { return std::make_unique<zynbATTR>(zynbATTR::ReaderInt("SYS_x", {})); }},
    {"no double reader", [] { return std::make_unique<zynbATTR>(zynbATTR::ReaderDouble("SYS_x", {})); }},
    {"no text reader", [] { return std::make_unique<zynbATTR>(zynbATTR::ReaderText("SYS_x", {}, 32)); }},
    {"text reader capacity 0",
     [] { return std::make_unique<zynbATTR>(zynbATTR::ReaderText("SYS_x", [] { return gText; }, 0)); }},
};

TEST_F(zynbDBStatus, AddRefusesAnAttributeThatCannotGoOnALine) {
  // The cases share one database, so an attribute wrongly accepted would also upset the size and
  // pool checks of the cases after it.
  for (const RefusedCase& c : kRefusedCases) {
    EXPECT_EQ(db_.Add(c.make()), 0) << c.what;
    EXPECT_EQ(db_.Size(), 5U) << c.what;
    EXPECT_EQ(db_.Pool(), kAllLines) << c.what;
  }
}

// A value behind an accessor renders and is tracked like a bound variable;
// the reader runs at every rendering.
TEST(zynbDB, ReadersRenderAndTrackLikeBoundVariables) {
  int count = 3;
  double volts = 0.1;
  std::string text = "line\nbreak";
  int reads = 0;
  zynbDB db;
  ASSERT_NE(db.Add(std::make_unique<zynbATTR>(zynbATTR::ReaderInt("N", [&] {
              ++reads;
              return count;
            }))),
            0);
  ASSERT_NE(db.Add(std::make_unique<zynbATTR>(zynbATTR::ReaderDouble("V", [&] { return volts; }))), 0);
  ASSERT_NE(db.Add(std::make_unique<zynbATTR>(zynbATTR::ReaderText("T", [&] { return text; }, 8))), 0);
  // Capacity 8 leaves 7 characters: "line", a blank for the line feed, and "br".
  EXPECT_EQ(db.Pool(), "N 3\nV 0.1\nT line br\n");

  db.PoolInit();
  ASSERT_NE(db.Update(), 0);
  EXPECT_EQ(db.Pool(), "");
  count = 4;
  volts = 1.2345678;
  text = "line\nbreak, longer";  // the change lies beyond the capacity
  db.PoolInit();
  ASSERT_NE(db.Update(), 0);
  EXPECT_EQ(db.Pool(), "N 4\nV 1.2345678\n");
  // One read by Add and one by each of the two Updates; fetching the pool text reads nothing.
  EXPECT_EQ(reads, 3);
}

// An AO camera head and a ZODU module with the same number both publish their
// sensors as SENSn_*: both attributes are kept and tracked on their own.
TEST(zynbDB, DuplicateNamesAreKeptAndTrackedSeparately) {
  double aoTemp = 21.5;
  double zoduTemp = -40.25;
  zynbDB db;
  ASSERT_NE(db.Add(std::make_unique<zynbATTR>("SENS1_temp", &aoTemp)), 0);
  ASSERT_NE(db.Add(std::make_unique<zynbATTR>("SENS1_temp", &zoduTemp)), 0);
  EXPECT_EQ(db.Size(), 2U);

  db.PoolInit();
  ASSERT_NE(db.Export(), 0);
  EXPECT_EQ(db.Pool(), "SENS1_temp 21.5\nSENS1_temp -40.25\n");

  zoduTemp = -40.5;
  db.PoolInit();
  ASSERT_NE(db.Update(), 0);
  EXPECT_EQ(db.Pool(), "SENS1_temp -40.5\n");

  aoTemp = 22;
  db.PoolInit();
  ASSERT_NE(db.Update(), 0);
  EXPECT_EQ(db.Pool(), "SENS1_temp 22\n");
}

// Bookkeeping must stay linear: 10,000 attributes, a full export and two
// updates finish in a blink even under the sanitizers.
TEST(zynbDB, TenThousandAttributesExportAndUpdate) {
  constexpr int kCount = 10000;
  std::vector<int> values(kCount);  // sized once: the bindings must not move
  zynbDB db;
  for (int i = 0; i < kCount; ++i) {
    values[i] = i;
    ASSERT_NE(db.Add(std::make_unique<zynbATTR>("A" + std::to_string(i), &values[i])), 0);
  }
  std::string expected;
  for (int i = 0; i < kCount; ++i) expected += "A" + std::to_string(i) + " " + std::to_string(i) + "\n";
  EXPECT_EQ(db.Pool(), expected);

  db.PoolInit();
  ASSERT_NE(db.Export(), 0);
  EXPECT_EQ(db.Pool(), expected);

  std::string changed;
  // Each hundredth value grows by 10000, so A100 goes from 100 to 10100 and exactly 100 lines are
  // expected, in the order of adding.
  for (int i = 0; i < kCount; i += 100) {
    values[i] += kCount;
    changed += "A" + std::to_string(i) + " " + std::to_string(values[i]) + "\n";
  }
  db.PoolInit();
  ASSERT_NE(db.Update(), 0);
  EXPECT_EQ(db.Pool(), changed);

  db.PoolInit();
  ASSERT_NE(db.Update(), 0);
  EXPECT_EQ(db.PoolSize(), 0U);
}

}  // namespace
