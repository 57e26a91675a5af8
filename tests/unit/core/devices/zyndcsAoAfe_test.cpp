// The AO camera head's analog front-end boards, checked on the frames the
// simulated boards decode (board, channel mask, register, value) and on the
// serial timing in virtual time:
// - gain codes, stored gains to four decimals, the delay field;
// - clamp levels on steps of 4 and their range;
// - clamp switches, inputs (stored only), the board reset;
// - "AFE control is disabled" for every operation, also offline;
// - a failed board write stores nothing; offline only stores;
// - the replay after a reset sends only what differs from the defaults.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyndcsAoTestKit.h"

namespace {

using AoAfeFrame = zynbSIM::AfeFrame;

constexpr long long kWordsPerWrite = 34;
constexpr long long kPauseUnitUs = 5000;

class AoAfeTest : public aotest::AoFixture {
 protected:
  // The frames decoded since the last call, as (board, mask, reg, value).
  std::vector<std::vector<int>> Frames() {
    std::vector<std::vector<int>> out;
    for (const AoAfeFrame& f : Sim().AfeFrames()) out.push_back({f.board, f.mask, f.reg, f.value});
    Sim().ClearAfeFrames();
    return out;
  }
  double Gain(int ch) const { return ao_->Afe().chan[static_cast<size_t>(ch - 1)].gain; }
  int ClampLevel(int ch) const { return ao_->Afe().chan[static_cast<size_t>(ch - 1)].clamp; }
};

TEST_F(AoAfeTest, GainCodesGoToTheChannelsBoardWithTheDelay) {
  struct Case {
    int delay;
    int channel;
    double gain;
    std::vector<std::vector<int>> frames;
    double stored;
  };
  const Case cases[] = {
      {1, 3, 12.0, {{0, 0x4, 1, 341}}, 12.0},
      {1, 0, 36.0, {{0, 0xF, 1, 1023}, {1, 0xF, 1, 1023}}, 36.0},
      {5, 6, 10.0, {{1, 0x2, 1, 284}}, 9.9941},
      {1, 8, 0.0, {{1, 0x8, 1, 0}}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << " gain " << c.gain);
    ao_->Afe().delay = c.delay;
    const long long before = clock_->ElapsedMicroseconds();
    ASSERT_EQ(ao_->AmpGain(c.channel, c.gain), 0) << ao_->ErrMsg();
    EXPECT_EQ(clock_->ElapsedMicroseconds() - before,
              static_cast<long long>(c.frames.size()) * kWordsPerWrite * c.delay * kPauseUnitUs);
    EXPECT_EQ(Frames(), c.frames);
    for (int ch = 1; ch <= 8; ++ch) {
      if (c.channel == 0 || ch == c.channel) {
        EXPECT_DOUBLE_EQ(Gain(ch), c.stored) << ch;
      }
    }
  }
  EXPECT_DOUBLE_EQ(Gain(1), 36.0);  // untouched by the single-channel calls after the all-channel one
}

TEST_F(AoAfeTest, ClampLevelsGoOnStepsOfFour) {
  struct Case {
    int channel;
    int level;
    int stored;
    std::vector<std::vector<int>> frames;
  };
  const Case cases[] = {
      {1, 513, 512, {{0, 0x1, 2, 128}}},
      {1, 514, 516, {{0, 0x1, 2, 129}}},
      {5, 1019, 1020, {{1, 0x1, 2, 255}}},
      {4, 0, 0, {{0, 0x8, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ASSERT_EQ(ao_->Clamp(c.channel, c.level), 0) << ao_->ErrMsg();
    EXPECT_EQ(ClampLevel(c.channel), c.stored);
    EXPECT_EQ(Frames(), c.frames);
  }
  EXPECT_EQ(Sim().AfeClamp(1, 1), 255);
}

TEST_F(AoAfeTest, RefusalsStoreAndWriteNothing) {
  struct Case {
    const char* name;
    std::function<int(zyndcsAO&)> call;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"gain channel", [](zyndcsAO& a) { return a.AmpGain(9, 1.0); }, "AFE channel number out of range [0, 8]"},
      {"gain above", [](zyndcsAO& a) { return a.AmpGain(1, 36.5); }, "AFE amplifier gain out of range [0.0, 36.0]"},
      {"gain below", [](zyndcsAO& a) { return a.AmpGain(1, -0.1); }, "AFE amplifier gain out of range [0.0, 36.0]"},
      {"gain NaN", [nan](zyndcsAO& a) { return a.AmpGain(1, nan); }, "AFE amplifier gain out of range [0.0, 36.0]"},
      {"clamp above", [](zyndcsAO& a) { return a.Clamp(2, 1021); }, "AFE clamp level out of range [0, 1020]"},
      {"clamp negative", [](zyndcsAO& a) { return a.Clamp(2, -4); }, "AFE clamp level out of range [0, 1020]"},
      {"clamp channel", [](zyndcsAO& a) { return a.Clamp(9, 4); }, "AFE channel number out of range [0, 8]"},
      {"input source", [](zyndcsAO& a) { return a.Input(1, 3); }, "Input source out of range [0, 2]"},
      {"input negative", [](zyndcsAO& a) { return a.Input(1, -1); }, "Input source out of range [0, 2]"},
      {"side", [](zyndcsAO& a) { return a.ClampOn(3, 1); }, "invalid AFE-board side - must be 1 or 2"},
  };
  const zyndcs_afe_t before = ao_->Afe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*ao_), -1);
    EXPECT_STREQ(ao_->ErrMsg(), c.text);
  }
  EXPECT_TRUE(ao_->Afe() == before);
  EXPECT_TRUE(Frames().empty());
}

TEST_F(AoAfeTest, DisabledBoardsRefuseEveryOperationAlsoOffline) {
  zyndcsAO offline(aotest::First());  // no open interface
  for (zyndcsAO* head : {ao_.get(), &offline}) {
    head->Afe().enable = 0;
    const int results[] = {head->AmpGain(1, 1.0), head->Clamp(1, 4), head->Input(1, 1), head->ClampOn(1, 1),
                           head->ResetAfe(1)};
    for (const int rc : results) EXPECT_EQ(rc, -1);
    EXPECT_STREQ(head->ErrMsg(), "AFE control is disabled");
    EXPECT_EQ(head->Afe().chan[0], zyndcs_afe_t::Channel{});
  }
  EXPECT_TRUE(Frames().empty());
}

TEST_F(AoAfeTest, SwitchesInputsAndReset) {
  ASSERT_EQ(ao_->ClampOn(2, 1), 0);
  EXPECT_EQ(Frames(), (std::vector<std::vector<int>>{{1, 0, 0, 32}}));
  EXPECT_EQ(ao_->Afe().clampRight, 1);
  ASSERT_EQ(ao_->ClampOn(1, 0), 0);
  EXPECT_EQ(Frames(), (std::vector<std::vector<int>>{{0, 0, 0, 0}}));
  EXPECT_EQ(ao_->Afe().clampLeft, 0);

  ASSERT_EQ(ao_->Input(0, 2), 0);
  for (const auto& ch : ao_->Afe().chan) EXPECT_EQ(ch.input, 2);
  EXPECT_TRUE(Frames().empty());  // the input source is only recorded

  ao_->Afe().delay = 3;
  ASSERT_EQ(ao_->ResetAfe(0), 0);
  EXPECT_EQ(Frames(), (std::vector<std::vector<int>>{{0, 0, 0, 16}, {0, 0, 0, 0}, {1, 0, 0, 16}, {1, 0, 0, 0}}));
  EXPECT_EQ(ao_->Afe().delay, 3);
  ASSERT_EQ(ao_->ResetAfe(1), 0);
  EXPECT_TRUE(ao_->Afe() == zyndcs_afe_t{});
}

TEST_F(AoAfeTest, FailedWritesStoreNothingAndOfflineOnlyStores) {
  ifc_.failWrites = {0x1F401};
  EXPECT_EQ(ao_->AmpGain(3, 12.0), -1);
  EXPECT_DOUBLE_EQ(Gain(3), 0.0);
  ifc_.failWrites = {0x1F080};
  EXPECT_EQ(ao_->ClampOn(2, 0), -1);
  EXPECT_EQ(ao_->Afe().clampRight, 1);
  // The right board fails after the left one took the reset.
  ifc_.failWrites = {0x1F080};
  ao_->Afe().chan[0].gain = 3.0;
  EXPECT_EQ(ao_->ResetAfe(1), -1);
  EXPECT_DOUBLE_EQ(Gain(1), 3.0);
  ifc_.failWrites.clear();

  zyndcsAO offline(aotest::First());
  offline.Afe().chan[0].gain = 5.0;
  EXPECT_EQ(offline.ResetAfe(1), 0);
  EXPECT_DOUBLE_EQ(offline.Afe().chan[0].gain, 5.0);
  EXPECT_EQ(offline.AmpGain(2, 12.0), 0);
  EXPECT_EQ(offline.Clamp(2, 514), 0);
  EXPECT_DOUBLE_EQ(offline.Afe().chan[1].gain, 12.0);
  EXPECT_EQ(offline.Afe().chan[1].clamp, 516);
}

TEST_F(AoAfeTest, ReplaySendsWhatDiffersFromTheDefaults) {
  zyndcs_afe_t& afe = ao_->Afe();
  afe.chan[2].gain = 12.0;
  afe.chan[6].clamp = 516;
  afe.chan[0].input = 1;
  afe.clampLeft = 0;
  ao_->ReplayAfe_();
  const std::vector<std::vector<int>> expected{
      {0, 0, 0, 16}, {0, 0, 0, 0}, {1, 0, 0, 16}, {1, 0, 0, 0},  // reset
      {0, 0x4, 1, 341},                                        // gain of channel 3
      {1, 0x4, 2, 129},                                        // clamp of channel 7
      {0, 0, 0, 0},                                            // left clamp switch off
  };
  EXPECT_EQ(Frames(), expected);
  EXPECT_EQ(afe.chan[0].input, 1);

  // Boards that cannot be reset: the settings go back to the defaults.
  ifc_.failWrites = {0x1F000};
  ao_->ReplayAfe_();
  EXPECT_TRUE(ao_->Afe() == zyndcs_afe_t{});
}

}  // namespace
