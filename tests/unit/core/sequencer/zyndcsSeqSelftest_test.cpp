// The pattern-RAM self-test on a simulated board: a sound RAM passes
// whatever the clock mask, convert strobes and soft monitor say, faulty
// read-backs are reported with their first mismatch, and the user's
// patterns are back in the RAM after every outcome.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

constexpr int kLowRam = zyndcsSEQ::kRegPatLow;
constexpr int kHighRam = zyndcsSEQ::kRegPatHigh;

class SeqSelftest : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    Board(seqkit::kBoardSim);
    // The user's pattern: two states at RAM address 40.
    zyndcs_pat_ld_t pat;
    pat.name = "user";
    pat.address = 40;
    pat.nstates = 2;
    pat.states[0].low = 0xA5A5A5A5u;
    pat.states[0].dwell = 7;
    pat.states[1].low = 0x0F0F0F0Fu;
    pat.states[1].high = 0x3u;
    pat.states[1].dwell = 9;
    ASSERT_EQ(seq.SetPat(1, pat), 0) << seq.ErrMsg();
    ifc.Clear();
  }

  // Calls `change` for every word read from one pattern-RAM half, with the
  // RAM address of that word.
  void SpoilReads(int half, std::function<void(int address, int& word)> change) {
    ifc.spoilRead = [half, change](int addr, int* data, int count) {
      const int base = addr & 0x7FFFFFFF;
      if (base < half || base >= half + 2048) return;
      for (int i = 0; i < count; ++i) change(base - half + i, data[i]);
    };
  }

  // The user's pattern as the RAM holds it (low words of its two states).
  std::vector<int> UserPatternLow() {
    ifc.spoilRead = nullptr;
    std::vector<int> words(2, -1);
    EXPECT_EQ(ifc.zynbIFC::ReadAddr(zynb_route_t(1), kLowRam + 40, words.data(), 2), 0);
    return words;
  }

  const std::vector<int> userLow{static_cast<int>(0xA5A5A5A5u), 0x0F0F0F0F};
};

TEST_F(SeqSelftest, ASoundRamPassesAndThePatternsComeBack) {
  ASSERT_EQ(seq.Selftest(), 0) << seq.ErrMsg();
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: selftest done\n"));
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: restoring original pattern setup\n"));
  EXPECT_EQ(UserPatternLow(), userLow);
  EXPECT_EQ(seq.CheckPatRam(), 0) << seq.ErrMsg();
  // Sixteen test patterns of 32 states went into the RAM.
  int testWrites = 0;
  for (const seqkit::Access& a : ifc.log) {
    if (a.write && a.addr >= kLowRam && a.addr < kLowRam + 2048 && a.words.size() == 32) ++testWrites;
  }
  EXPECT_EQ(testWrites, 16);
}

TEST_F(SeqSelftest, MaskStrobesAndSoftMonitorCauseNoFalseFailure) {
  ASSERT_EQ(seq.Convert(1, 0), 0) << seq.ErrMsg();
  ASSERT_EQ(seq.Convert(2, 0), 0) << seq.ErrMsg();
  ASSERT_EQ(seq.ClkState(6, 0), 0) << seq.ErrMsg();
  ASSERT_EQ(seq.ClkState(34, 0), 0) << seq.ErrMsg();
  seq.SoftMon(1);
  seq.MonSel(1, 2);
  ASSERT_EQ(seq.Selftest(), 0) << seq.ErrMsg();
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: selftest done\n"));
  // The settings are what they were.
  EXPECT_EQ(seq.ConvertFlag(1), 0);
  EXPECT_EQ(seq.ConvertFlag(2), 0);
  EXPECT_EQ(seq.ClkState(6), 0);
  EXPECT_EQ(seq.ClkState(34), 0);
  EXPECT_EQ(seq.SoftMon(), 1);
}

TEST_F(SeqSelftest, AStuckLowBitIsReportedForEveryAffectedState) {
  SpoilReads(kLowRam, [](int, int& word) { word &= ~0x20; });  // bit 5 stuck at 0
  EXPECT_NE(seq.Selftest(), 0);
  EXPECT_STREQ(seq.ErrMsg(), "address 0 LOW-RAM state 5 mismatch (wr:0x00000020,rd:0x00000000)");
  EXPECT_EQ(seq.CountLogged("LOW-RAM state 5 mismatch"), 16);
  EXPECT_EQ(seq.CountLogged("mismatch"), 16);
  EXPECT_FALSE(seq.Logged("zyndcsSEQ1: selftest done\n"));
  EXPECT_EQ(UserPatternLow(), userLow);
}

TEST_F(SeqSelftest, HighWordAndDwellMismatchesHaveTheirTexts) {
  // Bit 1 of the high word and the dwell field of state 3 at address 0.
  SpoilReads(kHighRam, [](int address, int& word) {
    if (address == 3) word ^= 0x2 | (1 << 12);
  });
  EXPECT_NE(seq.Selftest(), 0);
  EXPECT_STREQ(seq.ErrMsg(), "address 0 HIGH-RAM state 3 mismatch (wr:0x00000000,rd:0x00000002)");
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: address 0 state 3 dwell-time mismatch (wr:5,rd:4)\n"));
}

TEST_F(SeqSelftest, AShortPatternEndsTheTestAtOnce) {
  // State 30 of the pattern at address 64 reads as its last state.
  SpoilReads(kHighRam, [](int address, int& word) {
    if (address == 64 + 30) word |= static_cast<int>(0x80000000u);
  });
  EXPECT_NE(seq.Selftest(), 0);
  EXPECT_STREQ(seq.ErrMsg(), "number of states mismatch on pattern address 64");
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: restoring original pattern setup\n"));
  EXPECT_EQ(UserPatternLow(), userLow);
}

TEST_F(SeqSelftest, ARunningSequencerIsStoppedBeforeTheTest) {
  seq.PrgFileName("prog.seq");
  seq.NewStatus(zyndcsSEQ0::kRunning);
  ASSERT_EQ(seq.Selftest(), 0) << seq.ErrMsg();
  int stop = -1;
  int firstPattern = -1;
  for (size_t i = 0; i < ifc.log.size(); ++i) {
    const seqkit::Access& a = ifc.log[i];
    if (!a.write) continue;
    if (stop < 0 && a.addr == zyndcsSEQ::kRegCtrl && a.words == std::vector<int>{0x8000}) stop = static_cast<int>(i);
    if (firstPattern < 0 && a.addr >= kLowRam && a.addr < kHighRam + 2048) firstPattern = static_cast<int>(i);
  }
  ASSERT_GE(stop, 0);
  EXPECT_LT(stop, firstPattern);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
}

}  // namespace
