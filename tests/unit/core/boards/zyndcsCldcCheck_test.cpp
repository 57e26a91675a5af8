// The standard clock/bias board's checks against the front-end simulator's
// telemetry error model, in virtual time: Check (the exact failure texts
// of clock levels and DC entries, success clearing the voltages-changed
// flag, the effective margin from the entry's margin or MARGIN times the
// gain, skipped entries, re-reading until DACTIME has passed, a failed
// read); Selftest (MARGIN 0, the first stepped level the error model
// pushes out, the state it leaves); DacChan (range, gain search, the
// entries and differential outputs that follow); GetTelCfg (short and
// partial replies, the window from `first`).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbStr.h"
#include "zyndcsCldcTestKit.h"

namespace cldc_test {
namespace {

constexpr int CldcCheckClkChan(int c, int l) { return 2 * c + l; }
constexpr int CldcCheckDcChan(int j) { return 36 + j; }

class CldcCheckTest : public CldcSimTest {
 protected:
  void SetUp() override {
    CldcSimTest::SetUp();
    for (int j = 0; j < kDCs; ++j) Dc(j).value = 1.0 + j;
    for (int c = 0; c < kClocks; ++c) {
      Lvl(c, 0).value = 0.5 + 0.25 * c;
      Lvl(c, 1).value = 3.0 + 0.25 * c;
    }
    board_->Margin(0.02);
    board_->DacTime(0.0);
    Enabled();
  }

  zynbSIM& Sim() { return *ifc_.Simulator(); }
  zyndcs_dc_t& Dc(int j) { return (*board_->DC())[static_cast<size_t>(j)]; }
  zyndcs_dc_t& Lvl(int c, int l) { return (*board_->Clk())[static_cast<size_t>(c)].level[static_cast<size_t>(l)]; }
};

TEST_F(CldcCheckTest, PassesOnTrueOutputsAndClearsTheChangedFlag) {
  ASSERT_EQ(board_->VoltChanged(), 1);
  ASSERT_EQ(board_->Check(), 0) << board_->ErrMsg();
  EXPECT_EQ(board_->VoltChanged(), 0);
}

TEST_F(CldcCheckTest, FailsWithTheTextOfTheOffsetEntry) {
  Sim().TelErr(CldcCheckClkChan(1, 1), 0.05);
  EXPECT_NE(board_->Check(), 0);
  const double clkTel = (*board_->ClkTel())[1][1];
  EXPECT_NEAR(clkTel, 3.3, 0.002);
  EXPECT_EQ(board_->ErrText(), zynbFmt("CLK2 LEVEL1 telemetry out of range, TEL=%.3f (3.250) V", clkTel));
  EXPECT_EQ(board_->VoltChanged(), 1);  // a failed check leaves it set

  Sim().TelErr(CldcCheckClkChan(1, 1), 0.0);
  Sim().TelErr(CldcCheckDcChan(2), -0.05);
  EXPECT_NE(board_->Check(), 0);
  const double dcTel = (*board_->DcTel())[2];
  EXPECT_NEAR(dcTel, 2.95, 0.002);
  EXPECT_EQ(board_->ErrText(), zynbFmt("DC3 (DC-3) telemetry out of range, TEL=%.3f (3.000) V", dcTel));
}

TEST_F(CldcCheckTest, EffectiveMarginAndSkippedEntries) {
  struct Case {
    const char* what;
    double gain;
    double margin;     // the entry's own; -1 stands for MARGIN (0.02)
    int used;
    double simOffset;  // at the DAC output; reads x gain
    bool passes;
  };
  const std::vector<Case> cases = {
      {"MARGIN, inside", 1.0, -1.0, 1, 0.015, true},
      {"MARGIN, beyond", 1.0, -1.0, 1, 0.03, false},
      {"MARGIN x gain 2, inside", 2.0, -1.0, 1, 0.015, true},
      {"MARGIN x gain 2, beyond", 2.0, -1.0, 1, 0.025, false},
      {"own margin, inside", 1.0, 0.1, 1, 0.08, true},
      {"own margin, beyond", 1.0, 0.1, 1, 0.12, false},
      {"margin 0: not checked", 1.0, 0.0, 1, 0.5, true},
      {"not used: not checked", 1.0, -1.0, 0, 0.5, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Dc(1).gain = k.gain;
    Dc(1).margin = k.margin;
    Dc(1).used = k.used;
    ASSERT_EQ(board_->VoltageDC(1, 2.0, 1), 0) << board_->ErrMsg();
    Sim().TelErr(CldcCheckDcChan(1), k.simOffset);
    EXPECT_EQ(board_->Check() == 0, k.passes) << board_->ErrMsg();
  }

  // A clock whose used flag is clear is not checked either.
  Sim().TelErr(CldcCheckDcChan(1), 0.0);
  Sim().TelErr(CldcCheckClkChan(0, 0), 0.5);
  EXPECT_NE(board_->Check(), 0);
  (*board_->Clk())[0].used = 0;
  EXPECT_EQ(board_->Check(), 0) << board_->ErrMsg();

  // MARGIN 0 reads nothing.
  (*board_->Clk())[0].used = 1;
  board_->Margin(0.0);
  ifc_.writes.clear();
  EXPECT_EQ(board_->Check(), 0);
  EXPECT_TRUE(ifc_.writes.empty());
}

TEST_F(CldcCheckTest, RereadsUntilDacTimeHasPassedSinceTheWrite) {
  board_->DacTime(3.0);
  Sim().TelErr(CldcCheckDcChan(0), 0.1);
  clock_->Advance(10'000'000);
  ASSERT_EQ(board_->VoltageDC(0, 1.5, 1), 0);
  ifc_.writes.clear();
  const long long start = clock_->ElapsedMicroseconds();
  EXPECT_NE(board_->Check(), 0);
  EXPECT_NE(board_->ErrText().find("DC1 (DC-1) telemetry out of range"), std::string::npos) << board_->ErrMsg();
  const long long took = clock_->ElapsedMicroseconds() - start;
  EXPECT_GE(took, 3'000'000);
  EXPECT_LT(took, 3'200'000);
  // Channel 36 was selected again and again.
  int selections = 0;
  for (int w : ifc_.WordsTo(zyndcsCLDC::kRegTel)) selections += w == CldcCheckDcChan(0) ? 1 : 0;
  EXPECT_GT(selections, 100);

  // Long after the write a single reading decides.
  clock_->Advance(10'000'000);
  ifc_.writes.clear();
  EXPECT_NE(board_->Check(), 0);
  selections = 0;
  for (int w : ifc_.WordsTo(zyndcsCLDC::kRegTel)) selections += w == CldcCheckDcChan(0) ? 1 : 0;
  EXPECT_EQ(selections, 1);
}

TEST_F(CldcCheckTest, FailedReadFailsTheCheck) {
  ifc_.failReadAddr = zyndcsCLDC::kRegTel;
  ifc_.goodReads = 3;
  EXPECT_NE(board_->Check(), 0);
  EXPECT_NE(board_->ErrText().find("refused by the test"), std::string::npos) << board_->ErrMsg();
  EXPECT_EQ(board_->VoltChanged(), 1);
}

// ---- self-test ----

TEST_F(CldcCheckTest, SelftestStepsEveryOutputAndLeavesThemOffAt9V5) {
  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  ASSERT_EQ(board_->Selftest(), 0) << board_->ErrMsg();
  EXPECT_EQ(board_->OutputEnabled(), 0);
  for (int j = 0; j < kDCs; ++j) EXPECT_NEAR(Dc(j).value, 9.5, 0.002);
  for (int c = 0; c < kClocks; ++c) EXPECT_NEAR(Lvl(c, 1).value, 9.5, 0.002);
  // 20 steps of 100 ms at least for each of the 8 levels and 4 DC entries.
  EXPECT_GE(clock_->ElapsedMicroseconds(), 12LL * 20 * 100'000);

  board_->Margin(0.0);
  ifc_.writes.clear();
  ASSERT_EQ(board_->Selftest(), 0);
  EXPECT_TRUE(ifc_.writes.empty());
}

TEST_F(CldcCheckTest, SelftestFailsOnTheFirstStepTheErrorModelPushesOut) {
  // 1.1 % too high: beyond 0.02 V from 2.0 V on (1.5 V reads 0.0165 V high).
  Sim().TelErr(CldcCheckDcChan(2), 0.0, 1.011);
  EXPECT_NE(board_->Selftest(), 0);
  const double tel = (*board_->DcTel())[2];
  EXPECT_NEAR(tel, 2.022, 0.002);
  EXPECT_EQ(board_->ErrText(), zynbFmt("DC voltage 3: set = 2.000 V, tel = %.3f V", tel));

  // A high level fails with the same text as a low one.
  Sim().TelErr(CldcCheckDcChan(2), 0.0);
  Sim().TelErr(CldcCheckClkChan(1, 1), -0.03);
  EXPECT_NE(board_->Selftest(), 0);
  EXPECT_EQ(board_->ErrText(), zynbFmt("clock voltage 2-low: set = 0.000 V, tel = %.3f V", (*board_->ClkTel())[1][1]));

  // A level whose margin is 0 is left out.
  Lvl(1, 1).margin = 0.0;
  EXPECT_EQ(board_->Selftest(), 0) << board_->ErrMsg();
}

TEST_F(CldcCheckTest, SelftestSetFailureStopsIt) {
  ifc_.failAddr = zyndcsCLDC::kRegDac;
  EXPECT_NE(board_->Selftest(), 0);
  EXPECT_NE(board_->ErrText().find("refused by the test"), std::string::npos) << board_->ErrMsg();
  EXPECT_EQ(board_->OutputEnabled(), 0);
}

// ---- one DAC channel ----

TEST_F(CldcCheckTest, DacChanWritesThroughTheGainAndUpdatesEveryEntryOnIt) {
  double v = 0.0;
  for (int chan : {-1, 64}) {
    EXPECT_NE(board_->DacChan(chan, 1.0), 0);
    EXPECT_STREQ(board_->ErrMsg(), "DAC channel number out of range [0,63]");
  }

  // DC entry 2 and clock 1's low level on channel 37, gain 2: both take the
  // voltage produced.
  Dc(1).gain = 2.0;
  Lvl(0, 0).dacChan = CldcCheckDcChan(1);
  ifc_.writes.clear();
  ASSERT_EQ(board_->DacChan(CldcCheckDcChan(1), 3.0), 0) << board_->ErrMsg();
  const std::vector<int> words = ifc_.WordsTo(zyndcsCLDC::kRegDac);
  ASSERT_EQ(words.size(), 1U);
  EXPECT_EQ(words[0] >> 16, CldcCheckDcChan(1));
  EXPECT_NEAR((words[0] & 0x3FFF) * 1.259e-3, 1.5, 0.001);  // half the volts through gain 2
  EXPECT_NEAR(Dc(1).value, 3.0, 0.003);
  EXPECT_EQ(Lvl(0, 0).value, Dc(1).value);
  EXPECT_EQ(Dc(1).dacReg, words[0] & 0x3FFF);
  EXPECT_EQ(Dc(1).written, 1);
  EXPECT_EQ((*board_->DcOut())[1], Dc(1).value);
  EXPECT_EQ(board_->Prog(CldcCheckDcChan(1)), Dc(1).value);
  ASSERT_EQ(board_->TelDC(1, &v), 0);
  EXPECT_NEAR(v, 3.0, 0.003);

  // A channel nothing drives takes the gain of the entry measured on it.
  Dc(3).dacChan = -1;
  Dc(3).gain = 4.0;
  ifc_.writes.clear();
  ASSERT_EQ(board_->DacChan(CldcCheckDcChan(3), 2.0), 0) << board_->ErrMsg();
  EXPECT_NEAR((ifc_.WordsTo(zyndcsCLDC::kRegDac).at(0) & 0x3FFF) * 1.259e-3, 0.5, 0.001);
  // No entry at all: gain 1.
  ifc_.writes.clear();
  ASSERT_EQ(board_->DacChan(50, 2.0), 0) << board_->ErrMsg();
  EXPECT_NEAR((ifc_.WordsTo(zyndcsCLDC::kRegDac).at(0) & 0x3FFF) * 1.259e-3, 2.0, 0.001);
}

TEST_F(CldcCheckTest, DacChanOnTheDifferentialPairsFollowsThem) {
  ASSERT_EQ(board_->DacChan(61, 0.25), 0) << board_->ErrMsg();
  ASSERT_EQ(board_->DacChan(60, 1.0), 0) << board_->ErrMsg();
  EXPECT_DOUBLE_EQ(board_->Preamp(), board_->Prog(60) - board_->Prog(61));
  EXPECT_NEAR(board_->Preamp(), 0.75, 0.003);
  ASSERT_EQ(board_->DacChan(62, 2.0), 0) << board_->ErrMsg();
  ASSERT_EQ(board_->DacChan(63, 0.5), 0) << board_->ErrMsg();
  EXPECT_DOUBLE_EQ(board_->Diode(), board_->Prog(62) - board_->Prog(63));
  EXPECT_NEAR(board_->Diode(), 1.5, 0.003);
}

// ---- telemetry description of a firmware board ----

// An interface that answers procedure 0x20001 with a prepared reply.
class RpcIfc : public zynbIFC {
 public:
  int RPC(int, int channel, int code, void* payload, unsigned int size, unsigned int* status) override {
    calls.push_back({channel, code, size});
    if (result < 0) return SetErr("procedure refused");
    std::memcpy(payload, reply.data(), std::min<size_t>(reply.size(), size));
    if (status != nullptr) *status = 0;
    return result;
  }
  struct Call {
    int channel, code;
    unsigned size;
  };
  std::vector<Call> calls;
  std::vector<unsigned char> reply;
  int result = 0;
};

// A reply of `items` whole items announcing `count` channels: channel k is
// named "CH<k>" plus a 40-character tail, unit "mVolt" plus 5 characters,
// value k + 0.5.
std::vector<unsigned char> TelCfgReply(uint32_t count, int items) {
  std::vector<unsigned char> r(4 + 48 * static_cast<size_t>(items), 0);
  std::memcpy(r.data(), &count, 4);
  for (int k = 0; k < items; ++k) {
    unsigned char* item = r.data() + 4 + 48 * k;
    const std::string name = "CH" + std::to_string(k) + std::string(40, 'x');
    std::memcpy(item, name.data(), 32);  // not terminated
    std::memcpy(item + 32, "mVoltabcde", 8);
    const float value = static_cast<float>(k) + 0.5F;
    std::memcpy(item + 40, &value, 4);
  }
  return r;
}

TEST(CldcTelCfg, FillsTheWindowFromFirstWithTheItemsTheReplyHolds) {
  RpcIfc ifc;
  zyndcsCLDC b(&ifc, zynb_route_t(1), 1, 1);
  ifc.reply = TelCfgReply(12, 10);  // 12 announced, 10 delivered
  ifc.result = static_cast<int>(ifc.reply.size());

  ASSERT_EQ(b.GetTelCfg(8), 0) << b.ErrMsg();
  ASSERT_EQ(ifc.calls.size(), 1U);
  EXPECT_EQ(ifc.calls[0].channel, 1);
  EXPECT_EQ(ifc.calls[0].code, 0x20001);
  EXPECT_EQ(ifc.calls[0].size, 12292U);
  const zyndcs_itel_t e0 = b.IntTel()[0];
  EXPECT_EQ(e0.name, "CH8" + std::string(28, 'x'));  // cut to 31
  EXPECT_EQ(e0.unit, "mVoltab");                    // cut to 7
  EXPECT_DOUBLE_EQ(e0.value, 8.5);
  EXPECT_EQ(b.IntTel()[1].name.substr(0, 3), "CH9");
  // Channels 10 and 11 are not in the reply: entry 2 keeps the board's own.
  EXPECT_EQ(b.IntTel()[2].name, "Power-Variable(neg.)");
  EXPECT_EQ(b.IntTel()[2].value, 0.0);

  zyndcsCLDC fresh(&ifc, zynb_route_t(1), 1, 1);
  ASSERT_EQ(fresh.GetTelCfg(10), 0) << fresh.ErrMsg();
  EXPECT_EQ(fresh.IntTel()[0].name, "Power-High(neg.)");
}

TEST(CldcTelCfg, ShortOrFailedReplies) {
  RpcIfc ifc;
  zyndcsCLDC b(&ifc, zynb_route_t(1), 1, 1);
  ifc.reply = TelCfgReply(1, 1);
  ifc.result = 3;
  EXPECT_NE(b.GetTelCfg(0), 0);
  EXPECT_STREQ(b.ErrMsg(), "incomplete snapshot payload - got 3 bytes");
  ifc.result = -1;
  EXPECT_NE(b.GetTelCfg(0), 0);
  EXPECT_NE(std::string(b.ErrMsg()).find("procedure refused"), std::string::npos) << b.ErrMsg();
  // A reply with the count but without any whole item fills nothing.
  ifc.result = 4 + 47;
  ASSERT_EQ(b.GetTelCfg(0), 0) << b.ErrMsg();
  EXPECT_EQ(b.IntTel()[0].name, "Power-High(neg.)");
}

}  // namespace
}  // namespace cldc_test
