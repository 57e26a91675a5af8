// Clock-edge shifts of the AO camera head in the patterns of its sequencer
// on the simulated board (virtual clock):
// - the four edge/sign combinations on the two-state waveform 0011, with
//   the other bits of the states kept and the result in the pattern RAM;
// - entry 6 works on bits 11 and 12;
// - an overrun puts every pattern back and uploads nothing (goOn 0), or
//   skips only that pattern (goOn 1);
// - GetClk's text and the refusals of both operations in their order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcs_pat_t.h"
#include "zyndcsAoTestKit.h"
#include "zynb/zynbStr.h"

namespace {

constexpr uint32_t kOther = 0x100;  // a bit outside every clock pair used here

class AoShiftTest : public aotest::AoFixture {
 protected:
  void SetUp() override {
    AoFixture::SetUp();
    ASSERT_EQ(seq_.Initialize(), seq_.Success()) << seq_.ErrMsg();
    ao_->PeerSEQ(&seq_);
  }

  // Pattern `index` at RAM `address` whose states have these low words.
  void Pattern(int index, int address, const std::vector<uint32_t>& lows) {
    zyndcs_pat_ld_t pat;
    // zynbFmt, not `"x" + std::to_string(n)`: GCC 12 at -O3 reports a false
    // -Wrestrict overlap in that operator's inlined string insert.
    pat.name = zynbFmt("p%d", index);
    pat.address = address;
    pat.nstates = static_cast<int>(lows.size());
    for (size_t i = 0; i < lows.size(); ++i) {
      pat.states[i].low = lows[i];
      pat.states[i].dwell = 10;
    }
    ASSERT_EQ(seq_.SetPat(index, pat), seq_.Success()) << seq_.ErrMsg();
  }
  // The waveform of entry `clk` as GetClk shows it, without the shift values.
  std::string Wave(int clk, int index) {
    std::string out;
    EXPECT_EQ(ao_->GetClk(clk, index, out), 0) << ao_->ErrMsg();
    return out.substr(0, out.find(' '));
  }
  uint32_t RamLow(int address) { return static_cast<uint32_t>(Read(zyndcsSEQ::kRegPatLow + address)); }

  zyndcsSEQ seq_{&ifc_, aotest::First()};
};

TEST_F(AoShiftTest, EdgesMoveByHalfAState) {
  struct Case {
    int shift;
    int edge;
    const char* wave;
  };
  const Case cases[] = {
      {3, 3, "1001"},   // the whole pulse later
      {3, 1, "0001"},   // rising edge later
      {3, 2, "1011"},   // falling edge later
      {-5, 1, "0111"},  // rising edge earlier: only the sign counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wave);
    Pattern(0, 0, {kOther | 0u, kOther | 3u});  // 00 11
    ASSERT_EQ(Wave(1, 0), "0011");
    ASSERT_EQ(ao_->Shift(1, c.shift, c.edge, 0), 0) << ao_->ErrMsg();
    EXPECT_EQ(Wave(1, 0), c.wave);
    // Uploaded, and the bits outside the pair kept.
    const uint32_t first = (c.wave[0] == '1' ? 1u : 0u) | (c.wave[1] == '1' ? 2u : 0u);
    EXPECT_EQ(RamLow(0), kOther | first);
  }
}

TEST_F(AoShiftTest, EntrySixStartsAtBitEleven) {
  const uint32_t pair = 3u << 11;
  Pattern(3, 40, {1u << 10, pair | (1u << 10)});
  EXPECT_EQ(Wave(6, 3), "0011");
  EXPECT_EQ(Wave(5, 3), "0000");  // bits 8 and 9
  ASSERT_EQ(ao_->Shift(6, 1, 3, 0), 0) << ao_->ErrMsg();
  EXPECT_EQ(Wave(6, 3), "1001");
  EXPECT_EQ(RamLow(40), (1u << 11) | (1u << 10));  // state 0 is now 10: bit 11 high
  // A clock that is constant in every state is never changed.
  ASSERT_EQ(ao_->Shift(5, 1, 3, 0), 0);
  EXPECT_EQ(Wave(5, 3), "0000");
}

TEST_F(AoShiftTest, OverrunRollsBackOrSkipsThePattern) {
  for (const int goOn : {0, 1}) {
    SCOPED_TRACE(goOn);
    Pattern(0, 0, {0u, 3u});   // 0011: shifts to 0001
    Pattern(1, 10, {0u, 2u});  // 0001: would become 0000
    Pattern(2, 20, {0u, 3u});  // after the overrun
    ASSERT_EQ(ao_->Shift(1, 1, 1, goOn), 0) << ao_->ErrMsg();
    EXPECT_EQ(Wave(1, 1), "0001");
    EXPECT_EQ(Wave(1, 0), goOn == 0 ? "0011" : "0001");
    EXPECT_EQ(Wave(1, 2), goOn == 0 ? "0011" : "0001");
    // Nothing uploaded after a rollback: the RAM keeps the old states.
    EXPECT_EQ(RamLow(1), goOn == 0 ? 3u : 2u);
    EXPECT_EQ(RamLow(11), 2u);
    EXPECT_EQ(RamLow(21), goOn == 0 ? 3u : 2u);
  }
}

TEST_F(AoShiftTest, GetClkTextAndRefusalsInOrder) {
  Pattern(5, 100, {1u, 3u});  // bits (1,0) then (1,1)
  ao_->ReDelay(1, 1.5);
  std::string out;
  ASSERT_EQ(ao_->GetClk(1, 5, out), 0);
  EXPECT_EQ(out, "1011 1.5 0.0");

  struct Case {
    int clk;
    int pattern;
    const char* text;
  };
  const Case cases[] = {
      {1, 512, "pattern index out of range [0, 512]"},
      {1, -1, "pattern index out of range [0, 512]"},
      {9, 7, "pattern 7 is not valid"},  // the pattern is tested before the clock
      {0, 5, "clock-shift index out of range [1, 8]"},
      {9, 5, "clock-shift index out of range [1, 8]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    out = "stale";
    EXPECT_EQ(ao_->GetClk(c.clk, c.pattern, out), -1);
    EXPECT_EQ(out, "");
    EXPECT_STREQ(ao_->ErrMsg(), c.text);
  }

  struct ShiftCase {
    int clk;
    int shift;
    int edge;
    int rc;
    const char* text;
  };
  const ShiftCase shifts[] = {
      {9, 0, 9, 0, ""},  // shift 0 succeeds before the other tests
      {9, 1, 0, -1, "edge value out of range [1,2,3]"},
      {9, 1, 4, -1, "edge value out of range [1,2,3]"},
      {0, 1, 1, -1, "clock-shift index out of range [1, 8]"},
  };
  for (const ShiftCase& c : shifts) {
    SCOPED_TRACE(c.text);
    ao_->ClearErr();
    EXPECT_EQ(ao_->Shift(c.clk, c.shift, c.edge, 0), c.rc);
    EXPECT_STREQ(ao_->ErrMsg(), c.text);
  }
  EXPECT_EQ(Wave(1, 5), "1011");

  // Offline: both refuse; without a sequencer both succeed with nothing.
  zyndcsAO offline(aotest::First());
  offline.PeerSEQ(&seq_);
  EXPECT_EQ(offline.Shift(1, 1, 1, 0), -1);
  EXPECT_STREQ(offline.ErrMsg(), "device is not online");
  EXPECT_EQ(offline.GetClk(1, 5, out), -1);
  EXPECT_STREQ(offline.ErrMsg(), "device is not online");
  offline.PeerSEQ(nullptr);
  EXPECT_EQ(offline.Shift(1, 1, 1, 0), 0);
  out = "stale";
  EXPECT_EQ(offline.GetClk(1, 5, out), 0);
  EXPECT_EQ(out, "");
}

}  // namespace
