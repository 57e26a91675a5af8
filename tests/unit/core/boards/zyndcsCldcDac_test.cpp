// The standard clock/bias board's DAC conversion and voltage writes: codes
// and produced voltages, data words, single writes against the simulator
// (range and index errors write nothing), the upload of the whole tables
// with its output re-switch, order and interlock, the clearing of every DAC
// and the error compensation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyndcsCldcTestKit.h"

namespace cldc_test {
namespace {

// A board on no interface (nothing connected), whose second-DAC flag a test
// may set without identifying a board.
class Board : public zyndcsCLDC {
 public:
  // The null interface means a write through this board reaches no hardware, so tests on it see
  // only the conversion and the table bookkeeping.
  Board(int nclk, int ndc) : zyndcsCLDC(nullptr, zynb_route_t(1), nclk, ndc) {}
  void SecondDac(int flag) { secondDac_ = flag; }
};

// ---- conversion ----

struct ConvCase {
  const char* what;
  // The voltage asked for, in volts. It may lie outside what the DAC can produce; the code then
  // stops at the nearest end of the range.
  double volts;
  int chan;
  double gain;
  int secondDac;
  // The VARU row sets 0x10003 and the others 3, so a bit above the low 16 decides how channel 55
  // converts: about 24.4 mV per code with it, 1.259 mV without.
  int modKind;
  int code;
  // The voltage that the rounded code really gives, which differs from the request by up to half a
  // step. For 1 V, 1000 / 1.259 = 794.28 becomes code 794, and 794 * 1.259 mV = 0.999646 V.
  double produced;
};

// Covers both directions of the conversion. The second DAC has an offset and a finer step: code 0
// is -5.1 V and 20400 codes span 5.100078 V, so 0 V lands on 20400 with 0.078 mV left over. The
// gain divides the code and multiplies the voltage back: with gain 2, 1 V needs 397, and 397 *
// 1.259 mV * 2 is again 0.999646 V.
TEST(CldcConvert, CodesAndProducedVoltages) {
  const ConvCase cases[] = {
      {"1 V", 1.0, 40, 1.0, 0, 3, 794, 0.999646},
      {"below zero", -0.5, 40, 1.0, 0, 3, 0, 0.0},
      {"above the range", 25.0, 40, 1.0, 0, 3, 16383, 20.626197},
      {"gain 2", 1.0, 40, 2.0, 0, 3, 397, 0.999646},
      {"12 V", 12.0, 40, 1.0, 0, 3, 9531, 11.999529},
      {"clock channel", 1.0, 3, 1.0, 0, 3, 794, 0.999646},
      {"second DAC 0 V", 0.0, 56, 1.0, 1, 3, 20400, 0.000078},
      {"second DAC below", -6.0, 61, 1.0, 1, 3, 0, -5.1},
      {"56 without second DAC", 0.0, 56, 1.0, 0, 3, 0, 0.0},
      {"VARU channel 55", 100.0, 55, 1.0, 0, 0x10003, 4097, 99.998752},
      {"55 without VARU", 1.0, 55, 1.0, 0, 3, 794, 0.999646},
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.what);
    Board b(4, 4);
    b.SecondDac(c.secondDac);
    b.ModKind(c.modKind);
    // Volt2Reg replaces the voltage it is given with the produced one, so it works on a copy and
    // the table row stays as it is.
    double v = c.volts;
    EXPECT_EQ(b.Volt2Reg(&v, c.chan, c.gain), c.code);
    // The table holds six decimals, so half a unit of the last one is the tightest tolerance that
    // its rounding allows.
    EXPECT_NEAR(v, c.produced, 5e-7);
    // The code converts back to the voltage it produces.
    EXPECT_NEAR(b.Reg2Volt(c.code, c.chan, c.gain), c.produced, 5e-7);
  }
}

// A zero gain (never accepted by the keywords, but possible in a file) must
// give a code within the DAC's range, not an undefined conversion.
TEST(CldcConvert, ZeroGainStaysWithinTheDacRange) {
  Board b(1, 1);
  double v = 1.0;
  // A plain division by this gain would give infinity for 1 V and not-a-number for 0 V, and
  // converting either to an integer is undefined. The expected codes are the two ends of the
  // range.
  EXPECT_EQ(b.Volt2Reg(&v, 40, 0.0), 16383);
  v = 0.0;
  EXPECT_EQ(b.Volt2Reg(&v, 40, 0.0), 0);
  EXPECT_EQ(b.Reg2Volt(100, 40, 0.0), 0.0);
}

// A data word carries the code in its low bits and the channel from bit 16 up. With the second
// DAC, channels 56, 57, 60 and 61 map to 3, 1, 0 and 2, which is no plain subtraction, and their
// codes may exceed 14 bits: 20400 is above 0x3FFF and must survive uncut.
TEST(CldcConvert, DataWords) {
  Board b(1, 1);
  EXPECT_EQ(b.DacReg(794, 40), 794 | (40 << 16));
  EXPECT_EQ(b.DacReg(0x7FFF, 3), 0x3FFF | (3 << 16));  // 14 bits only
  b.SecondDac(1);
  EXPECT_EQ(b.DacReg(20400, 56), 20400 | (3 << 16));
  EXPECT_EQ(b.DacReg(1, 57), 1 | (1 << 16));
  EXPECT_EQ(b.DacReg(1, 60), 1);
  EXPECT_EQ(b.DacReg(1, 61), 1 | (2 << 16));
  // The flag must not touch channels of the first DAC: channel 40 gives the same word as before it
  // was set.
  EXPECT_EQ(b.DacReg(794, 40), 794 | (40 << 16));
}

// ---- single writes against the simulator ----

using CldcWriteTest = CldcSimTest;

TEST_F(CldcWriteTest, ClockLevelWritesItsDataWordAndReadsBack) {
  Enabled();
  // Keyword index 2 of the high level is clock 1 (from 0): DAC channel 3.
  ASSERT_EQ(board_->VoltageClk(1, 1, 3.142, 1), 0) << board_->ErrMsg();
  // 3.142 V / 1.259 mV = 2495.6, so the code is 2496 = 0x9C0, and channel 3 stands above it in bit
  // 16 and up.
  EXPECT_EQ(ifc_.writes, (std::vector<RegWrite>{{0x8000, {0x000309C0}}}));
  const zyndcs_dc_t& e = (*board_->Clk())[1].level[1];
  EXPECT_EQ(e.dacReg, 2496);
  // The entry and Prog keep the voltage as requested, while ClkOut holds what the code produces,
  // 3.142464 V. Mixing them up would let a value drift through repeated uploads.
  EXPECT_EQ(e.value, 3.142);
  EXPECT_EQ(e.written, 1);
  EXPECT_NEAR((*board_->ClkOut())[1][1], 2496 * 1.259 / 1000, 1e-9);
  EXPECT_EQ(board_->Prog(3), 3.142);

  double tel = 0.0;
  ASSERT_EQ(board_->TelClk(1, 1, &tel), 0) << board_->ErrMsg();
  // The tolerance of 1 mV leaves room for the 0.46 mV between the requested and the produced
  // voltage.
  EXPECT_NEAR(tel, 3.142, 0.001);
  EXPECT_EQ((*board_->ClkTel())[1][1], tel);
}

TEST_F(CldcWriteTest, RangeErrorWritesNothingAndKeepsTheEntry) {
  Enabled();
  // A full copy, so the later comparison also catches a change to the code or the written flag,
  // not just to the value.
  const zyndcs_dc_t before = (*board_->DC())[3];
  EXPECT_NE(board_->VoltageDC(3, 12.0, 1), 0);
  EXPECT_STREQ(board_->ErrMsg(), "bias voltage DC-4 out of range [-9.0000, 9.0000]");
  EXPECT_TRUE(ifc_.writes.empty());
  EXPECT_EQ((*board_->DC())[3], before);

  EXPECT_NE(board_->VoltageClk(0, 1, 5.5, 1), 0);
  // Messages count clocks and biases from 1 but levels from 0, so index 0 is reported as clock 1.
  EXPECT_STREQ(board_->ErrMsg(), "clock 1 level 1 out of range [0.0000, 5.0000]");
  // Raw codes are checked by the voltage they stand for: 16383 * 1.259 mV is far above the 9 V
  // limit.
  EXPECT_NE(board_->VoltageRegDC(0, 16383, 1), 0);  // 20.6 V
  EXPECT_STREQ(board_->ErrMsg(), "bias voltage DC-1 out of range [-9.0000, 9.0000]");
  EXPECT_TRUE(ifc_.writes.empty());

  // Without the check the same voltage is written.
  ASSERT_EQ(board_->VoltageDC(3, 12.0, 0), 0) << board_->ErrMsg();
  // Bias channels start at DAC channel 36, so entry 3 goes to 39. 12 V / 1.259 mV = 9531.4 gives
  // 9531.
  EXPECT_EQ(ifc_.WordsTo(0x8000), (std::vector<int>{9531 | (39 << 16)}));
  EXPECT_EQ((*board_->DC())[3].dacReg, 9531);
}

// Comparisons with not-a-number are false, so a check that asks only whether a value is below the
// minimum or above the maximum would let it through to the DAC.
TEST_F(CldcWriteTest, NotANumberIsOutsideEveryRange) {
  Enabled();
  EXPECT_NE(board_->VoltageDC(0, std::nan(""), 1), 0);
  EXPECT_TRUE(ifc_.writes.empty());
}

struct IndexCase {
  const char* what;
  // Makes one call with a bad index. The cases mix checked and unchecked calls, because turning
  // the range check off must not turn the index check off.
  std::function<int(zyndcsCLDC&)> call;
  const char* message;
};

TEST_F(CldcWriteTest, IndexErrorsChangeNothing) {
  Enabled();
  const IndexCase cases[] = {
      {"DC past the count", [](zyndcsCLDC& b) { return b.VoltageDC(4, 1.0, 1); },
       "bias channel number out of range [0,3]"},
      {"DC negative", [](zyndcsCLDC& b) { return b.VoltageDC(-1, 1.0, 0); }, "bias channel number out of range [0,3]"},
      {"raw DC", [](zyndcsCLDC& b) { return b.VoltageRegDC(9, 1, 1); }, "bias channel number out of range [0,3]"},
      {"clock past the count", [](zyndcsCLDC& b) { return b.VoltageClk(4, 0, 1.0, 1); },
       "clock channel number out of range [0,3]"},
      {"clock level", [](zyndcsCLDC& b) { return b.VoltageClk(0, 2, 1.0, 1); },
       "clock level number out of range [0,1]"},
      {"clock pair",
       [](zyndcsCLDC& b) {
         return b.VoltageClk(7, zyndcs_clkv_t{1.0, 2.0}, 1);
       },
       "clock channel number out of range [0,3]"},
      {"raw clock level", [](zyndcsCLDC& b) { return b.VoltageRegClk(0, -1, 1, 1); },
       "clock level number out of range [0,1]"},
      {"error DC", [](zyndcsCLDC& b) { return b.VoltageErrDC(4, 0.1); }, "bias channel number out of range [0,3]"},
      {"error clock", [](zyndcsCLDC& b) { return b.VoltageErrClk(-1, 0, 0.1); },
       "clock channel number out of range [0,3]"},
  };
  // The tables are copied once and compared after all cases have run on the same board, so damage
  // done by any of them still shows at the end.
  const std::vector<zyndcs_clk_t> clk(board_->Clk()->begin(), board_->Clk()->end());
  const std::vector<zyndcs_dc_t> dc(board_->DC()->begin(), board_->DC()->end());
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.call(*board_), 0);
    EXPECT_STREQ(board_->ErrMsg(), c.message);
  }
  EXPECT_TRUE(ifc_.writes.empty());
  EXPECT_EQ(std::vector<zyndcs_clk_t>(board_->Clk()->begin(), board_->Clk()->end()), clk);
  EXPECT_EQ(std::vector<zyndcs_dc_t>(board_->DC()->begin(), board_->DC()->end()), dc);
}

// With no entries the upper bound in the message becomes -1, which leaves an empty range, so even
// index 0 is refused. The failing telemetry read must leave the caller's variable alone, hence the
// 7.0.
TEST(CldcWrite, BoardWithoutDcEntriesRefusesEveryIndex) {
  Board b(2, 0);
  EXPECT_NE(b.VoltageDC(0, 1.0, 1), 0);
  EXPECT_STREQ(b.ErrMsg(), "bias channel number out of range [0,-1]");
  double v = 7.0;
  EXPECT_NE(b.TelDC(0, &v), 0);
  EXPECT_EQ(v, 7.0);
}

// Without a connection the call still succeeds and stores the value with its code, so a later
// upload can use them. The written flag, the output voltage and the programmed value stay at zero
// because nothing reached a DAC.
TEST(CldcWrite, DisconnectedWriteKeepsOnlyValueAndCode) {
  Board b(2, 2);
  ASSERT_EQ(b.VoltageDC(1, 1.0, 1), 0) << b.ErrMsg();
  const zyndcs_dc_t& e = (*b.DC())[1];
  EXPECT_EQ(e.value, 1.0);
  EXPECT_EQ(e.dacReg, 794);
  EXPECT_EQ(e.written, 0);
  EXPECT_EQ((*b.DcOut())[1], 0.0);
  EXPECT_EQ(b.Prog(e.dacChan), 0.0);
}

TEST(CldcWrite, EntryWithoutDacTakesAnyValue) {
  Board b(2, 2);
  (*b.DC())[0].dacChan = -1;
  // Channel -1 means that no DAC stands behind the entry, so 42 V passes although the check is
  // asked for, and the output shows the value itself instead of a converted code.
  ASSERT_EQ(b.VoltageDC(0, 42.0, 1), 0) << b.ErrMsg();
  EXPECT_EQ((*b.DC())[0].value, 42.0);
  EXPECT_EQ((*b.DcOut())[0], 42.0);
}

// ---- the upload ----

using CldcUploadTest = CldcSimTest;

// Index of the first and last write to `addr` in the recorded writes; -1
// when there is none.
int FirstTo(const SimIfc& ifc, int addr) {
  for (size_t k = 0; k < ifc.writes.size(); ++k) {
    if (ifc.writes[k].addr == addr) return static_cast<int>(k);
  }
  return -1;
}
int LastTo(const SimIfc& ifc, int addr) {
  // Testing k before it is decremented ends the loop at zero without wrapping the unsigned index,
  // and skips it altogether when nothing was written.
  for (size_t k = ifc.writes.size(); k-- > 0;) {
    if (ifc.writes[k].addr == addr) return static_cast<int>(k);
  }
  return -1;
}

TEST_F(CldcUploadTest, RequestedUploadWithAutoCtrlSwitchesTheOutputsOffAndOn) {
  Enabled();
  // The outputs must be on beforehand, otherwise the upload would have nothing to switch off and
  // on again.
  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  board_->AutoCtrl(1);
  ifc_.writes.clear();

  ASSERT_EQ(board_->VSetup(1), 0) << board_->ErrMsg();
  const std::vector<int> ctrl = ifc_.WordsTo(0x8001);
  // At least two control words are needed, or the first and the last would be the same write and
  // the two checks below would contradict each other.
  ASSERT_GE(ctrl.size(), 2u);
  EXPECT_EQ(ctrl.front() & 1, 0);  // off first
  EXPECT_EQ(ctrl.back() & 1, 1);   // on last
  EXPECT_LT(FirstTo(ifc_, 0x8001), FirstTo(ifc_, 0x8000));
  EXPECT_GT(LastTo(ifc_, 0x8001), LastTo(ifc_, 0x8000));
  EXPECT_NE(SimStatus(ifc_) & zyndcsCLDC::kStatOutputsOn, 0);
  EXPECT_EQ(board_->OutputEnabled(), 1);

  // An internal upload leaves them on throughout.
  ifc_.writes.clear();
  ASSERT_EQ(board_->VSetup(0), 0) << board_->ErrMsg();
  // This also holds when the upload writes no control word at all; what it rules out is one with
  // the output bit cleared.
  for (int word : ifc_.WordsTo(0x8001)) EXPECT_EQ(word & 1, 1);
}

TEST_F(CldcUploadTest, UploadWritesOffsetsThenDcThenClocksInUploadOrder) {
  Enabled();
  board_->DcOrder()[0] = 3;
  board_->DcOrder()[3] = 0;
  board_->ClkOrder()[0] = 1;
  board_->ClkOrder()[1] = 0;
  (*board_->DC())[1].dacChan = -1;  // left out
  ASSERT_EQ(board_->VSetup(0), 0) << board_->ErrMsg();

  std::vector<int> channels;
  // The offset words have their top bit set and are negative as int. They carry no channel in the
  // usual place, so they are marked -1 instead of being shifted.
  for (int word : ifc_.WordsTo(0x8000)) channels.push_back(word < 0 ? -1 : word >> 16);
  // The bias offset with the differential pairs that sit on it (preamplifier,
  // diode, video), the clock offset, the three DC entries with channels,
  // then both levels of each clock.
  const std::vector<int> want = {-1, 60, 61, 62, 63, 58, 59, -1, 39, 38, 36, 2, 3, 0, 1, 4, 5, 6, 7};
  // The DC order is now 3, 1, 2, 0 with entry 1 skipped, which gives 39, 38, 36. The clock order
  // is 1, 0, 2, 3 with low level before high, and a clock's channels are 2 * clock + level, which
  // gives 2, 3, 0, 1, 4 to 7.
  ASSERT_EQ(channels, want);
  const std::vector<int> words = ifc_.WordsTo(0x8000);
  // The mask drops the low 21 bits, which hold the offset itself. Bit 21 tells the two apart: set
  // for the bias offset, clear for the clock offset.
  EXPECT_EQ(static_cast<unsigned>(words[0]) & 0xFFE00000u, 0x80200000u);
  EXPECT_EQ(static_cast<unsigned>(words[7]) & 0xFFE00000u, 0x80000000u);
  EXPECT_EQ((*board_->DC())[0].written, 1);
  EXPECT_EQ((*board_->DC())[1].written, 0);
}

TEST_F(CldcUploadTest, FirstFailingEntryStopsTheUploadWithItsName) {
  Enabled();
  (*board_->DC())[1].value = 12.0;  // set around the range check
  (*board_->DC())[3].value = 2.0;
  EXPECT_NE(board_->VSetup(1), 0);
  EXPECT_STREQ(board_->ErrMsg(), "DC2 setup error - bias voltage DC-2 out of range [-9.0000, 9.0000]");
  // The upload is not rolled back: entries before the failing one stay written, while those after
  // it are never reached.
  EXPECT_EQ((*board_->DC())[0].written, 1);
  EXPECT_EQ((*board_->DC())[3].written, 0);
  // DAC channel 37 belongs to the failing entry DC-2 (36 + 1), so no word may carry it.
  for (int word : ifc_.WordsTo(0x8000)) EXPECT_NE(word >> 16, 37);

  (*board_->DC())[1].value = 0.0;
  (*board_->Clk())[2].level[1].value = 6.0;
  // The bias had to be put back in range first, because the clocks come after the DC entries and
  // the upload would have stopped there again.
  EXPECT_NE(board_->VSetup(1), 0);
  EXPECT_STREQ(board_->ErrMsg(), "CLK3-LVL1 setup error - clock 3 level 1 out of range [0.0000, 5.0000]");
}

TEST_F(CldcUploadTest, RawRegisterEntriesAreWrittenUnconverted) {
  Enabled();
  zyndcs_dc_t& e = (*board_->DC())[2];
  e.rawReg = 1;
  e.dacReg = 0x1234;
  ASSERT_EQ(board_->VSetup(0), 0) << board_->ErrMsg();
  const std::vector<int> words = ifc_.WordsTo(0x8000);
  EXPECT_NE(std::find(words.begin(), words.end(), 0x1234 | (38 << 16)), words.end());
  // The value follows from the code, not the other way round: 0x1234 = 4660 gives 4660 * 1.259 mV
  // = 5.86694 V.
  EXPECT_NEAR(e.value, 0x1234 * 1.259 / 1000, 1e-9);
}

TEST_F(CldcUploadTest, ActiveInterlockArmsTheBoardBeforeTheFirstVoltage) {
  Enabled();
  board_->IlckActive(1);
  ASSERT_EQ(board_->VSetup(0), 0) << board_->ErrMsg();
  ASSERT_FALSE(ifc_.writes.empty());
  // Arming must come first so that no voltage changes while the interlock is off. On the later
  // upload without interlock the bit is cleared by the last write, after the voltages.
  EXPECT_EQ(ifc_.writes.front().addr, 0x8001);
  EXPECT_NE(ifc_.writes.front().words[0] & zyndcsCLDC::kCtrlIlck, 0);
  EXPECT_EQ(board_->Ilck(), 1);
  // Cleared again after an upload without interlock.
  board_->IlckActive(0);
  ifc_.writes.clear();
  ASSERT_EQ(board_->VSetup(0), 0) << board_->ErrMsg();
  EXPECT_EQ(ifc_.writes.back().addr, 0x8001);
  EXPECT_EQ(ifc_.writes.back().words[0] & zyndcsCLDC::kCtrlIlck, 0);
  EXPECT_EQ(board_->Ilck(), 0);
}

TEST_F(CldcUploadTest, InterlockOnABoardWithoutOneIsRefusedBeforeAnyWrite) {
  Identity(IdWord(1, 4, 0));
  Enabled();
  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  board_->AutoCtrl(1);
  board_->IlckActive(1);
  ifc_.writes.clear();
  EXPECT_NE(board_->VSetup(1), 0);
  EXPECT_STREQ(board_->ErrMsg(), "voltage setup rejected - interlock not supported");
  EXPECT_TRUE(ifc_.writes.empty());
  // The refusal comes before automatic control switches the outputs off. Checked later, it would
  // leave them off after an upload that never took place.
  EXPECT_EQ(board_->OutputEnabled(), 1);
}

// ---- clearing ----

TEST_F(CldcUploadTest, ZeroClearsEveryDacButKeepsTheTable) {
  Identity(IdWord(1, 8, 0));  // with the second DAC
  Enabled();
  ASSERT_EQ(board_->VoltageDC(0, 1.0, 1), 0);
  ifc_.writes.clear();
  ASSERT_EQ(board_->Zero(), 0) << board_->ErrMsg();
  EXPECT_EQ(ifc_.WordsTo(0x8001).size(), 1u);
  EXPECT_NE(ifc_.WordsTo(0x8001)[0] & zyndcsCLDC::kCtrlClearDacs, 0);
  // The clear bit is sent once but not kept in the control copy, otherwise the next control write
  // would clear the DACs again.
  EXPECT_EQ(board_->CtrlCopy() & zyndcsCLDC::kCtrlClearDacs, 0);
  // The second DAC is cleared by writing code 0 to each of its four channels, with the channel
  // number from bit 16 up.
  EXPECT_EQ(ifc_.WordsTo(0x8002), (std::vector<int>{0x00000, 0x10000, 0x20000, 0x30000}));
  // The table value survives while output and programmed voltage go to zero, so a new upload can
  // bring the voltage back.
  EXPECT_EQ((*board_->DC())[0].value, 1.0);
  EXPECT_EQ((*board_->DcOut())[0], 0.0);
  EXPECT_EQ(board_->Prog(36), 0.0);
}

TEST_F(CldcUploadTest, ZeroIsRefusedWithAConfiguredInterlock) {
  Enabled();
  // The configured setting alone is enough for the refusal; the test does not arm the interlock on
  // the board.
  board_->IlckCfg(1);
  EXPECT_NE(board_->Zero(), 0);
  EXPECT_STREQ(board_->ErrMsg(), "command rejected - interlock is enabled");
  EXPECT_TRUE(ifc_.writes.empty());
}

TEST_F(CldcUploadTest, SecondDacChannelsGoToTheirOwnRegister) {
  Identity(IdWord(1, 8, 0));
  Enabled();
  ASSERT_EQ(board_->DAC_(20400, 56), 0) << board_->ErrMsg();
  EXPECT_EQ(ifc_.writes, (std::vector<RegWrite>{{0x8002, {20400 | (3 << 16)}}}));
}

// ---- error compensation ----

TEST_F(CldcUploadTest, ErrorCompensationIsLimitedAndRewritesTheEntry) {
  Enabled();
  zyndcs_dc_t& e = (*board_->DC())[0];
  e.gain = 2.0;
  ASSERT_EQ(board_->VoltageErrDC(0, 0.5), 0) << board_->ErrMsg();
  // The limit is 0.2 V times the gain: with gain 2 the 0.5 V is cut to 0.4 V, and with gain 1 the
  // -1.0 V below is cut to -0.2 V. The sign is kept.
  EXPECT_DOUBLE_EQ(e.errComp, 0.4);
  EXPECT_DOUBLE_EQ(board_->Cal(36), 0.4);
  ASSERT_EQ(ifc_.WordsTo(0x8000).size(), 1u);
  // The rewrite of 0 V now compensates -0.4 V: below the DAC's range.
  EXPECT_EQ(ifc_.WordsTo(0x8000)[0], 36 << 16);

  ASSERT_EQ(board_->VoltageErrClk(0, 1, -1.0), 0) << board_->ErrMsg();
  EXPECT_DOUBLE_EQ((*board_->Clk())[0].level[1].errComp, -0.2);

  // Without a DAC channel nothing changes.
  (*board_->DC())[1].dacChan = -1;
  ifc_.writes.clear();
  ASSERT_EQ(board_->VoltageErrDC(1, 0.1), 0);
  EXPECT_EQ((*board_->DC())[1].errComp, 0.0);
  EXPECT_TRUE(ifc_.writes.empty());
}

}  // namespace
}  // namespace cldc_test
