// The AO camera bias board and the ZODU bias generator: default ranges from
// the reference outputs, every conversion row, the DAC words that reach the
// simulated board, the upload order with 20, 27 and 28 entries, the
// re-evaluation after a reference write, the gain keywords (zero refused),
// the over-temperature false positive and trip with the simulator's flag
// setting, in simulation and outside it, and the ZODU generator's
// quantisation, words and reset words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsAOBIAS.h"
#include "zyn/core/zyndcsNGSDBIAS.h"
#include "zyn/dfe/zynbSERVICE.h"
#include "zyn/dfe/zynbSIM.h"
#include "zyndcsCldcTestKit.h"
#include "zynbVirtualClock.h"

namespace {

// Log lines by channel (1 verbose, 2 log) and error states.
class AoBiasVoltageLines : public zynbSERVICE {
 public:
  // Every level other than 1 lands in log, so an unexpected level shows up there instead of being
  // dropped.
  void Logger(int level, const char* text) override { (level == 1 ? verbose : log).emplace_back(text); }
  void DeviceEvent(void*, void*) override {}
  // Text and id are joined so that a test can compare one string, such as "temperature protection
  // triggered/1".
  void DevError(const char* text, int id, void*) override { errors.push_back(std::string(text) + "/" + std::to_string(id)); }
  std::vector<std::string> verbose, log, errors;
};

// A board on the first board of a simulated link (`hardware`: the same
// simulator reached as a real link, simulation mode 0).
template <class Board>
struct AoBiasVoltageRig {
  // The arguments after the flag go to the board's constructor behind interface and route:
  // AoRig(false, 28) passes an entry count, ZoduRig(false, 21, 1.5) an entry count and a
  // reference.
  template <class... Args>
  explicit AoBiasVoltageRig(bool hardware, Args... args) {
    // Both interfaces exist in every rig. The hardware one was already opened by its own
    // constructor, so the simulated one alone still needs Open.
    ifc = hardware ? &hw.ifc : &simIfc;
    // The listener is attached before the board is built, so messages from its construction are
    // recorded as well.
    ifc->listener = &lines;
    if (!hardware) {
      // A constructor cannot use the ASSERT macros, because they return from the function; a
      // failed open is therefore reported without stopping here.
      EXPECT_EQ(simIfc.Open("sim"), 0) << simIfc.ErrMsg();
    }
    board = std::make_unique<Board>(ifc, zynb_route_t(1), args...);
    board->VerboseLevel(1);
  }
  // Picks the simulator behind the interface in use. In simulation it relies on the constructor's
  // Open having succeeded, since the pointer is dereferenced unchecked.
  zynbSIM& Sim() { return ifc == &hw.ifc ? hw.sim : *simIfc.Simulator(); }
  // The words written to 0x8000 since the journal was last cleared.
  std::vector<int> DacWords() {
    // Reads the simulator's journal rather than the interface's calls, so the same check works for
    // both kinds of link. The words of all matching writes are joined in order, and the boundaries
    // between writes are lost.
    std::vector<int> out;
    for (const auto& e : Sim().Journal())
      if (e.address == zyndcsCLDC::kRegDac) out.insert(out.end(), e.words.begin(), e.words.end());
    return out;
  }
  // Members are destroyed in reverse order: the board goes before the interfaces it points to,
  // those before their listener, and the virtual clock outlives them all.
  zynbScopedVirtualClock clock;
  AoBiasVoltageLines lines;
  cldc_test::HardwareRig hw;
  zynbIFC simIfc;
  zynbIFC* ifc = nullptr;
  std::unique_ptr<Board> board;
};

using AoRig = AoBiasVoltageRig<zyndcsAOBIAS>;
using ZoduRig = AoBiasVoltageRig<zyndcsNGSDBIAS>;

// The index counts from 0. The table is dereferenced unchecked, so a board built with 0 entries,
// whose DC() is null, must not be passed.
const zyndcs_dc_t& Entry(const zyndcsCLDC& b, int i) { return (*b.DC())[static_cast<size_t>(i)]; }

// Formats a status word with eight padded digits, for example 0x1000 as "0x00001000", to match the
// number in the over-temperature messages.
std::string Hex8(int word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(word));
  return text;
}

TEST(AoBiasDefaults, RangesFollowTheReferences) {
  AoRig rig(false, 28);
  struct Case {
    int entry;
    const char* name;
    double minimum, maximum, value;
  };
  // The upper limits sit 0.05 V inside the full-scale volts of the conversion test: 273.79 gives
  // 273.74 for VHV-H1 and 35.4 gives 35.35 for VHV-L1. VSUB3 has a negative output, so there the
  // margin shows in the minimum, -5.0 becoming -4.95.
  const Case cases[] = {{0, "VHV-H1", -7.36, 273.74, 1.83}, {1, "VHV-L1", -8.95, 35.35, 1.05},
                        {21, "VSUB", 0.05, 14.75, 7.0},     {27, "LED", 0.0, 14.95, 0.0},
                        {24, "VSUB3", -4.95, -0.05, -1.38}, {13, "R0DC", -6.95, 22.55, 0.0}};
  for (const Case& c : cases) {
    const zyndcs_dc_t& e = Entry(*rig.board, c.entry);
    EXPECT_EQ(e.name, c.name);
    // Limits are calculated from the references and may carry rounding; the default value must
    // match exactly.
    EXPECT_NEAR(e.minimum, c.minimum, 1e-9) << c.name;
    EXPECT_NEAR(e.maximum, c.maximum, 1e-9) << c.name;
    EXPECT_EQ(e.value, c.value) << c.name;
  }
  // Entry index and DAC channel differ: entries 0 to 12 use their own number, 13 to 26 use the
  // next higher one because channel 13 is skipped, and 27 goes to channel 31.
  EXPECT_EQ(Entry(*rig.board, 27).dacChan, 31);
  EXPECT_EQ(Entry(*rig.board, 13).dacChan, 14);
  EXPECT_EQ(Entry(*rig.board, 12).dacChan, 12);
  EXPECT_EQ(Entry(*rig.board, 0).telChan, 0) << "the simulated interface measures the set values";
  EXPECT_EQ(rig.board->BoardTypeCode(), 4);

  // Fewer entries: the references beyond the count still convert.
  AoRig few(false, 20);
  EXPECT_NEAR(Entry(*few.board, 0).minimum, -7.36, 1e-9);
  // Entry 23 lies past the count of 20 but can still be read. It keeps the 0.78 V that the
  // formulas need, while channel -1 marks it as having no DAC output.
  EXPECT_EQ(Entry(*few.board, 23).value, 0.78);
  EXPECT_EQ(Entry(*few.board, 23).dacChan, -1);
}

TEST(AoBiasConversion, EveryFormulaRow) {
  AoRig rig(false, 28);
  zyndcsAOBIAS& b = *rig.board;
  // Volts at full scale (x = 5 V) with the default references VSUB 7,
  // VSUB0 2, VSUB2 0.78, VSUB3 -1.38, VSUB4 5 and HVGU 9.5, HVGL 1.
  struct Case {
    int chan;
    double full;
  };
  // Channels 40 and -1 check that numbers outside the table are accepted and give the plain 5 V.
  const Case cases[] = {{0, 273.79},  {6, 273.79},  {1, 35.4},     {7, 35.4},  {8, 32.4},  {9, 34.826},
                        {10, 34.826}, {11, 22.6},   {19, 22.6},    {13, 0.0},  {16, 112.011}, {20, 112.011},
                        {21, 40.0},   {22, 14.8},   {26, 14.8},    {23, 5.0},  {30, 5.0},  {25, -5.0},
                        {27, -5.0},   {31, 15.0},   {40, 5.0},     {-1, 5.0}};
  for (const Case& c : cases) {
    // 16383 is the highest 14-bit code. The last argument is 7.0 here, yet channel 40 must still
    // give 5 V, so it must not scale the result.
    EXPECT_NEAR(b.Reg2Volt(16383, c.chan, 7.0), c.full, 1e-9) << "channel " << c.chan;
    // Code to volts and back: the same code (channel 13 is never driven).
    for (const int code : {1, 4321, 16382}) {
      double v = b.Reg2Volt(code, c.chan, 1.0);
      const double asked = v;
      // Channel 13 gives 0 V even at full scale, so its volts cannot be turned back into a code
      // and 0 is expected.
      EXPECT_EQ(b.Volt2Reg(&v, c.chan, 1.0), c.chan == 13 ? 0 : code) << "channel " << c.chan << " code " << code;
      EXPECT_EQ(v, asked) << "the volts are left as asked";
    }
  }
  // Outside the span: limited to the 14 bits.
  double huge = 1e9;
  EXPECT_EQ(b.Volt2Reg(&huge, 0, 1.0), 16383);
  double low = -1e9;
  EXPECT_EQ(b.Volt2Reg(&low, 0, 1.0), 0);
  double nan = std::nan("");
  // NaN compares false with both limits, so clamping by comparison alone would not catch it; the
  // conversion must still return code 0.
  EXPECT_EQ(b.Volt2Reg(&nan, 3, 1.0), 0);
  // The code is cut to its 14 bits, so 0x7FFF cannot spill into the two bits of 0xC000 or the
  // channel field. With channel 22 the word is 0x0016FFFF.
  EXPECT_EQ(b.DacReg(0x7FFF, 22), (22 << 16) | 0xC000 | 0x3FFF);
}

TEST(AoBiasVoltage, WordsLimitsAndRange) {
  AoRig rig(false, 28);
  zyndcsAOBIAS& b = *rig.board;
  rig.Sim().ClearJournal();
  ASSERT_EQ(b.VoltageDC(0, 100.0, 1), 0) << b.ErrMsg();
  // 0xD872 is 0xC000 plus 0x1872, which is code 6258, with channel 0 in the upper half.
  EXPECT_EQ(rig.DacWords(), std::vector<int>{0x0000D872});
  EXPECT_EQ(Entry(b, 0).dacReg, 6258);
  EXPECT_EQ(Entry(b, 0).value, 100.0);

  rig.Sim().ClearJournal();
  // With the last argument 1 the range is enforced before anything changes: no word goes out and
  // the entry keeps its 100 V.
  EXPECT_NE(b.VoltageDC(0, 300.0, 1), 0);
  EXPECT_STREQ(b.ErrMsg(), "bias voltage VHV-H1 out of range [-7.3600, 273.7400]");
  EXPECT_TRUE(rig.DacWords().empty());
  EXPECT_EQ(Entry(b, 0).value, 100.0);
  // With the last argument 0 the same request is accepted, and the conversion limits it to the top
  // code 16383.
  ASSERT_EQ(b.VoltageDC(0, 300.0, 0), 0) << b.ErrMsg();
  EXPECT_EQ(rig.DacWords(), std::vector<int>{0x0000C000 | 16383});

  rig.Sim().ClearJournal();
  ASSERT_EQ(b.VoltageDC(27, 7.5, 1), 0) << b.ErrMsg();
  // Half of the 15 V full scale is 8191.5 and rounds up to 8192.
  EXPECT_EQ(rig.DacWords(), std::vector<int>{(31 << 16) | 0xC000 | 8192});
}

TEST(AoBiasVoltage, ReferenceWriteReevaluatesWrittenDependants) {
  AoRig rig(false, 28);
  zyndcsAOBIAS& b = *rig.board;
  ASSERT_EQ(b.VoltageDC(1, 5.0, 1), 0) << b.ErrMsg();
  ASSERT_EQ(b.VoltageDC(8, 3.0, 1), 0) << b.ErrMsg();
  // The starting volts are taken from the stored code, not from the 5.0 V requested, because the
  // re-evaluation works from that code and rounding makes the two differ slightly.
  const double before1 = b.Reg2Volt(Entry(b, 1).dacReg, 1, 1.0);
  const double before8 = b.Reg2Volt(Entry(b, 8).dacReg, 8, 1.0);
  rig.Sim().ClearJournal();
  rig.lines.verbose.clear();

  ASSERT_EQ(b.VoltageDC(21, 8.0, 1), 0) << b.ErrMsg();
  // Only the reference is written; the written dependants follow it.
  EXPECT_EQ(rig.DacWords(), std::vector<int>{(22 << 16) | 0xC000 | 8856});
  // The DAC code stays the same while its reference rises from 7 V to 8 V, so the same code now
  // means 1 V less. The entry's value must follow, or it would no longer describe the output.
  EXPECT_NEAR(Entry(b, 1).value, before1 - 1.0, 1e-9);
  EXPECT_NEAR(Entry(b, 8).value, before8 - 1.0, 1e-9);
  EXPECT_EQ(Entry(b, 3).value, 1.05) << "not written since the upload began";
  EXPECT_EQ(Entry(b, 0).value, 1.83) << "built on another reference";
  // The messages count entries from 1, so entries 1 and 8 appear as bias 2 and bias 9.
  EXPECT_EQ(rig.lines.verbose, (std::vector<std::string>{"zyndcsAOBIAS1: adjusting bias 2\n",
                                                          "zyndcsAOBIAS1: adjusting bias 9\n"}));

  // The default reference value gives the code of its table row.
  rig.Sim().ClearJournal();
  ASSERT_EQ(b.VoltageDC(21, 7.0, 1), 0) << b.ErrMsg();
  // 7 V of the 14.8 V full scale is 7748.7, rounded to 7749; the 8 V above gives 8855.7 and so
  // 8856.
  EXPECT_EQ(rig.DacWords(), std::vector<int>{(22 << 16) | 0xC000 | 7749});
}

TEST(AoBiasUpload, EveryEntryOnceReferencesFirst) {
  struct Case {
    int count;
    std::vector<int> channels;
  };
  std::vector<int> rest27;  // entries 0..20 in index order
  for (int i = 0; i <= 20; ++i) rest27.push_back(i <= 12 ? i : i + 1);
  // Channels 22 to 27 belong to the reference entries 21 to 26. They lead the upload because the
  // other entries' codes are calculated from them.
  std::vector<int> c27{22, 23, 24, 25, 26, 27};
  c27.insert(c27.end(), rest27.begin(), rest27.end());
  std::vector<int> c28 = c27;
  c28.push_back(31);
  // With 20 entries none of the references is on the board, so the upload is plain index order and
  // ends at channel 20.
  std::vector<int> c20(rest27.begin(), rest27.begin() + 20);
  const Case cases[] = {{27, c27}, {28, c28}, {20, c20}};
  for (const Case& c : cases) {
    AoRig rig(false, c.count);
    rig.Sim().ClearJournal();
    ASSERT_EQ(rig.board->VSetup(0), 0) << rig.board->ErrMsg();
    std::vector<int> channels;
    // The channel sits from bit 16 upwards; the shift drops the code and the 0xC000 bits.
    for (const int word : rig.DacWords()) channels.push_back((word >> 16) & 0x3F);
    EXPECT_EQ(channels, c.channels) << c.count << " entries";
    if (c.count >= 27) {
      EXPECT_EQ(rig.DacWords().front(), (22 << 16) | 0xC000 | 7749);
    }
  }
}

TEST(AoBiasKeys, GainsRefuseWhatCannotDivide) {
  AoRig rig(false, 28);
  zyndcsAOBIAS& b = *rig.board;
  // "inf" is greater than zero, so a sign check alone would let it through.
  for (const char* bad : {"0", "abc", "-1", "nan", "inf", "0.0"}) {
    for (const char* key : {"DET.CLDC.HVGU", "DET.CLDC.HVGL"}) {
      int found = 0;
      EXPECT_NE(b.SetupKey(key, nullptr, bad, &found), 0) << key << " " << bad;
      EXPECT_STREQ(b.ErrMsg(), "invalid parameter value");
      // A refused value still reports the keyword as found, which separates a bad value from an
      // unknown keyword.
      EXPECT_EQ(found, 1);
    }
  }
  EXPECT_EQ(b.Hvgu(), 9.5);
  EXPECT_EQ(b.Hvgl(), 1.0);
  rig.Sim().ClearJournal();
  ASSERT_EQ(b.SetupKey("DET.CLDC.HVGU", nullptr, "12.5", nullptr), 0) << b.ErrMsg();
  // The gains enter the conversion, so codes calculated with the old gain no longer fit the
  // requested volts.
  EXPECT_EQ(rig.DacWords().size(), 28U) << "every entry uploaded again";
  std::string out;
  ASSERT_EQ(b.StatusKey("DET.CLDC.HVGU", nullptr, out, nullptr), 0);
  EXPECT_EQ(out, "12.500");
  ASSERT_EQ(b.StatusKey("DET.CLDC.HVGL", nullptr, out, nullptr), 0);
  EXPECT_EQ(out, "1.000");
  // Every conversion stays a number.
  EXPECT_TRUE(std::isfinite(b.Reg2Volt(100, 0, 1.0)));
}

TEST(AoBiasStatus, FalsePositiveAndTrip) {
  for (const bool hardware : {false, true}) {
    SCOPED_TRACE(hardware ? "real link" : "simulation");
    AoRig rig(hardware, 28);
    zyndcsAOBIAS& b = *rig.board;
    int status = 0;
    ASSERT_EQ(b.VStatus(&status), 0) << b.ErrMsg();
    // The undisturbed status is kept as the yardstick: the false positive must return exactly this
    // word, while its message shows it with 0x1000 added.
    const int quiet = status;
    EXPECT_EQ(quiet & 0x1000, 0);

    // The count decides the outcome: with one flagged read the flag is not confirmed and counts as
    // false, with two the protection trips.
    rig.Sim().OverTempReads(1);
    rig.lines.verbose.clear();
    ASSERT_EQ(b.VStatus(&status), 0) << b.ErrMsg();
    const std::string text = "false positive over-temperature flag - " + Hex8(quiet | 0x1000);
    EXPECT_EQ(rig.lines.verbose, std::vector<std::string>{"zyndcsAOBIAS1: " + text + "\n"});
    EXPECT_EQ(rig.lines.log, std::vector<std::string>{"AOBIAS1 " + text});
    EXPECT_EQ(status, quiet);
    EXPECT_EQ(b.ProtTripped(), 0);

    // The outputs are switched on first, so that "disabled" after the trip proves that the trip
    // switched them off.
    ASSERT_EQ(b.OutputEnable(), 0) << b.ErrMsg();
    rig.Sim().ClearJournal();
    rig.Sim().OverTempReads(2);
    EXPECT_NE(b.VStatus(&status), 0);
    EXPECT_STREQ(b.ErrMsg(), "temperature protection triggered");
    EXPECT_NE(status & 0x1000, 0);
    EXPECT_EQ(b.ProtTripped(), 1);
    EXPECT_EQ(b.VStatusString(), "disabled");
    EXPECT_EQ(rig.lines.errors, std::vector<std::string>{"temperature protection triggered/1"});
    // The reset word goes out on a real link but not in simulation, which is why the whole test
    // runs for both.
    EXPECT_EQ(rig.DacWords(), hardware ? std::vector<int>{0x000F0000} : std::vector<int>{});

    // No evaluation while tripped, until the standard reset.
    rig.Sim().OverTempReads(2);
    // While tripped, VStatus returns 0 although the flag is still visible in the status word, so
    // success here does not mean normal temperature.
    EXPECT_EQ(b.VStatus(&status), 0) << b.ErrMsg();
    EXPECT_NE(status & 0x1000, 0);
    // Reset arms the protection again, and the same two flagged reads must then trip it a second
    // time.
    ASSERT_EQ(b.Reset(), 0);
    rig.Sim().OverTempReads(2);
    EXPECT_NE(b.VStatus(&status), 0);
    EXPECT_STREQ(b.ErrMsg(), "temperature protection triggered");
  }
}

TEST(ZoduBias, ReferenceQuantisationAndWords) {
  struct RefCase {
    double reference, vref;
  };
  // Zero, negative and NaN references must all end at 2.5 V; 1.5 V becomes 3.0 V. The resulting
  // reference is also the upper limit of entry 5.
  for (const RefCase& c : {RefCase{0.0, 2.5}, RefCase{1.5, 3.0}, RefCase{-1.0, 2.5}, RefCase{std::nan(""), 2.5}}) {
    ZoduRig rig(false, 21, c.reference);
    EXPECT_EQ(rig.board->VRef(), c.vref) << c.reference;
    EXPECT_EQ(Entry(*rig.board, 5).maximum, c.vref);
  }
  ZoduRig rig(false, 21, 0.0);
  zyndcsNGSDBIAS& b = *rig.board;
  EXPECT_EQ(Entry(b, 0).name, "VDDA1");
  EXPECT_EQ(Entry(b, 20).name, "VHIGH");
  EXPECT_EQ(b.BoardTypeCode(), 6);

  rig.Sim().ClearJournal();
  ASSERT_EQ(b.VoltageDC(0, 1.2, 1), 0) << b.ErrMsg();
  // 1.2 V of 2.5 V over 65535 steps is 31456.8, rounded to 31457. Converted back that is 1.2000076
  // V, the figure expected from DcOut and TelDC, while the entry keeps the requested 1.2.
  EXPECT_EQ(Entry(b, 0).dacReg, 31457);
  EXPECT_EQ(Entry(b, 0).value, 1.2);
  EXPECT_NEAR((*b.DcOut())[0], 1.2000076, 1e-7);
  double v = 0.0;
  ASSERT_EQ(b.TelDC(0, &v), 0) << b.ErrMsg();
  EXPECT_NEAR(v, 1.2000076, 1e-7);
  EXPECT_EQ((*b.DcTel())[0], 1.2) << "the cache keeps the requested value";

  EXPECT_NE(b.VoltageDC(1, 2.6, 1), 0);
  ASSERT_EQ(b.VoltageDC(1, 2.6, 0), 0) << b.ErrMsg();
  EXPECT_EQ(Entry(b, 1).dacReg, 65535);
  ASSERT_EQ(b.VoltageDC(10, 1.2, 1), 0) << b.ErrMsg();
  // The refused 2.6 V leaves no word. Entry 10 is addressed with 1 in the top four bits and 2 from
  // bit 16, not with its plain index as entries 0 and 1 are.
  EXPECT_EQ(rig.DacWords(), (std::vector<int>{31457, (1 << 16) | 65535, 0x10020000 | 31457}));
}

TEST(ZoduBias, TripWritesItsResetWordsAlsoInSimulation) {
  for (const bool hardware : {false, true}) {
    SCOPED_TRACE(hardware ? "real link" : "simulation");
    ZoduRig rig(hardware, 21, 0.0);
    zyndcsNGSDBIAS& b = *rig.board;
    rig.Sim().OverTempReads(1);
    int status = 0;
    ASSERT_EQ(b.VStatus(&status), 0) << b.ErrMsg();
    ASSERT_EQ(rig.lines.log.size(), 1U);
    // Searching at position 0 only tests how the line starts, which leaves the status digits open.
    EXPECT_EQ(rig.lines.log[0].rfind("NGSDBIAS1 false positive over-temperature flag - 0x", 0), 0U);

    rig.Sim().ClearJournal();
    rig.lines.verbose.clear();
    rig.Sim().OverTempReads(2);
    EXPECT_NE(b.VStatus(&status), 0);
    EXPECT_STREQ(b.ErrMsg(), "temperature protection triggered");
    // Unlike the AO board, this one sends its reset words in simulation too, one for each of the
    // top digits 0, 1 and 2.
    EXPECT_EQ(rig.DacWords(), (std::vector<int>{0x00500000, 0x10500000, 0x20500000}));
    // Counting the line allows other verbose output around it but still catches a shutdown that
    // runs twice.
    EXPECT_EQ(std::count(rig.lines.verbose.begin(), rig.lines.verbose.end(),
                         std::string("zyndcsNGSDBIAS1: shutdown bias generator\n")),
              1);
    EXPECT_EQ(b.IgnoreErr(), 0) << "the flag is restored";
  }
}

TEST(DacBiasBoards, WithoutDcTableNothingIsTouched) {
  AoRig ao(false, 0);
  ZoduRig zodu(false, 0, 0.0);
  // The casts give both boards the common base pointer type that the braced list needs.
  for (zyndcsCLDC* b : {static_cast<zyndcsCLDC*>(ao.board.get()), static_cast<zyndcsCLDC*>(zodu.board.get())}) {
    EXPECT_EQ(b->DC(), nullptr);
    double v = 0.0;
    EXPECT_NE(b->TelDC(0, &v), 0);
    // With no entries there are no bounds to print, so the message ends without the bracketed
    // range.
    EXPECT_STREQ(b->ErrMsg(), "bias channel number out of range");
    EXPECT_NE(b->TelClk(0, 0, &v), 0);
    EXPECT_STREQ(b->ErrMsg(), "clock channel number out of range");
    // Both the whole setup and a single named entry must succeed as no-ops when there is no table.
    EXPECT_EQ(b->DefaultSetup(nullptr), 0);
    EXPECT_EQ(b->DefaultSetup("DC1"), 0);
    EXPECT_EQ(b->VSetup(0), 0) << b->ErrMsg();
  }
}

}  // namespace
