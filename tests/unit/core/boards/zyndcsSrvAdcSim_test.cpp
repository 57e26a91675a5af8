// The server's work on a simulated type-5 video converter, word by word in
// the simulator's journal of the converter board. A 32-channel converter
// is what the controller identifies as type 5 (revision 3.0.0) on a
// simulated link, so these cases reach the pre-processor and the clamp,
// filter and LED bits:
// - the detector configuration's ADC settings, stored offline and pushed by
//   going online (control word, delay, offset DAC, pre-processor words);
// - the LED-off step of going online and the DET.LED switch;
// - the setup list's frame size (PPNX/PPNY together) and the parameter
//   list's samples per pixel;
// - the data-chain reset after a single sequencer stops: only on the
//   stopped sequencer's back plane;
// and the register write/read-back test with a word forced wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/dfe/zynbSIM.h"
#include "zyndcsSrvActTestKit.h"

namespace {

using zyndcs_test::RunLine;
using Writes = std::vector<std::pair<int, std::vector<int>>>;

// A 32-channel converter of 16 bits on the third board (route 5,5,2).
constexpr const char* kAdcSimAdc = "DET.ADC1.DEVIDX 1\nDET.ADC1.BOARDID 2\nDET.ADC1.NUM 32\nDET.ADC1.BITPIX 16\n";

class AdcSim : public srvact::SimSystem {
 protected:
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(dir.Path() / name) << text;
  }
  // The converter board behind two down-links of the simulated interface.
  zynbSIM* Board() {
    zynbSIM* master = srv.Controller()->Dev(0)->Simulator();
    zynbSIM* second = master != nullptr ? master->Child(1) : nullptr;
    return second != nullptr ? second->Child(1) : nullptr;
  }
  zyndcsADC* Adc() { return dynamic_cast<zyndcsADC*>(srv.Controller()->adc[0]); }
  void Online() {
    ASSERT_EQ(RunLine(srv, "online").reply, "OK");
    ASSERT_NE(Board(), nullptr);
    ASSERT_NE(Adc(), nullptr);
    ASSERT_EQ(Adc()->BoardType(), 5);
  }
  // The converter's own register writes (control, delay, chain reset,
  // pre-processor, DAC, monitor), in order.
  Writes Journal() {
    Writes out;
    for (const auto& e : Board()->Journal()) {
      const int a = e.address;
      if ((a >= 0x3000 && a <= 0x3013) || a == 0x8000 || a == 0xB000) out.emplace_back(a, e.words);
    }
    return out;
  }
};

TEST_F(AdcSim, DetectorConfigurationSettingsReachTheBoardWhenGoingOnline) {
  WriteFile("adc.det",
            "DET.READ1.NAME only\nDET.READ.DEFAULT 1\n"
            "DET.ADC1.DELAY 100\nDET.ADC1.OFFSET 1.0\nDET.ADC1.OPMODE 1\nDET.ADC1.SIMMODE 1\n"
            "DET.ADC1.CONVERT1 T\nDET.ADC1.CONVERT2 T\nDET.ADC1.PKTCNT 3\nDET.ADC1.CLAMP T\nDET.ADC1.FILTER 1\n"
            "DET.ADC1.PKTSIZE 8\nDET.ADC1.ENABLE 16\n");
  ASSERT_NO_FATAL_FAILURE(Start(std::string(kAdcSimAdc) + "DET.DETCFG adc.det\n"));
  ASSERT_NO_FATAL_FAILURE(Online());
  // Control word: 16 converters (bits 0-7), packets of 8 words (8-15),
  // routing length 3 (16-19), both strobes (20, 21), first in chain (24),
  // source "simulation 1" (28-29 = 3); clamp (6) and filter (7) on a type-5
  // board, dual link (31) off.
  const int ctrl = 0x313308D0;
  // Offset 1.0 V on DAC channel 15 of the 16-bit DAC: 65535 / 4 rounded,
  // command 3 in bits 20-23.
  const int dac = 0x003F4000;
  // Monitor 1 on converter 1, monitor 2 on converter 17 (the type-5 halves).
  const Writes expected = {
      {0x3003, {0x8000}},  // data chain reset first
      {0xB000, {0}},       {0xB000, {0}},     {0x8000, {dac}}, {0x3000, {ctrl}}, {0x3001, {100}},
      // Pre-processor: no frame, counter 0, one sample, neither Fowler nor
      // inversion (both mode bits set).
      {0x3010, {0}},       {0x3011, {0}},     {0x3012, {1}},   {0x3013, {3}},
  };
  EXPECT_EQ(Journal(), expected);
  EXPECT_EQ(static_cast<int>(Adc()->CtrlWord()), ctrl);
  EXPECT_EQ(RunLine(srv, "status DET.ADC1.SWSTAT").reply, "DET.ADC1.SWSTAT 0x313308d0");
}

TEST_F(AdcSim, GoingOnlineSwitchesTheLedsOffOnlyWhenTheSettingIsOff) {
  ASSERT_NO_FATAL_FAILURE(Start(kAdcSimAdc));
  ASSERT_EQ(RunLine(srv, "setup DET.LED F").reply, "OK");  // offline: stored, nothing written
  ASSERT_NO_FATAL_FAILURE(Online());
  const Writes all = Journal();
  ASSERT_GE(all.size(), 2u);
  // After Enable's last word (the pre-processor mode), the default word of
  // 32 converters (0x01101020) with bit 25 (LEDs off).
  const Writes tail(all.end() - 2, all.end());
  EXPECT_EQ(tail, (Writes{{0x3013, {3}}, {0x3000, {0x03101020}}}));

  // Switching them on clears the bit again at once; off sets it.
  Board()->ClearJournal();
  ASSERT_EQ(RunLine(srv, "setup DET.LED T").reply, "OK");
  ASSERT_EQ(RunLine(srv, "setup DET.LED F").reply, "OK");
  EXPECT_EQ(Journal(), (Writes{{0x3000, {0x01101020}}, {0x3000, {0x03101020}}}));

  // With the setting on, going online again writes no LED word.
  ASSERT_EQ(RunLine(srv, "setup DET.LED T").reply, "OK");
  Board()->ClearJournal();
  ASSERT_EQ(RunLine(srv, "standby").reply, "OK");
  ASSERT_NO_FATAL_FAILURE(Online());
  int ctrlWrites = 0;
  for (const auto& [a, words] : Journal()) {
    if (a != 0x3000) continue;
    ++ctrlWrites;
    EXPECT_EQ(words, (std::vector<int>{0x01101020}));
  }
  EXPECT_EQ(ctrlWrites, 1);
}

TEST_F(AdcSim, FrameSizeFromTheSetupListAndSamplesFromTheParameters) {
  ASSERT_NO_FATAL_FAILURE(Start(kAdcSimAdc));
  ASSERT_NO_FATAL_FAILURE(Online());
  struct Step {
    const char* line;
    const char* reply;
    Writes writes;  // the converter's writes after the sequencer stop's reset
  };
  const std::vector<Step> steps = {
      // Both sizes together: 320 x 256 / 32 words; the counter stays 0 while
      // the pre-processor is off.
      {"setup DET.ADC1.PPNX 320 DET.ADC1.PPNY 256", "OK", {{0x3010, {2560}}}},
      // One size alone keeps the other.
      {"setup DET.ADC1.PPNY 128", "OK", {{0x3010, {1280}}}},
      // An unchanged size writes nothing and stops nothing.
      {"setup DET.ADC1.PPNX 320", "OK", {}},
      {"setup DET.ADC1.PPNX abc", "failed to set DET.ADC1.PPNX - invalid parameter value", {}},
      {"setup DET.ADC1.PPNX 1000 DET.ADC1.PPNY 1000", "ADC-module 1 - frame size out of range [0,81920]", {}},
      // Samples per pixel from the parameter list.
      {"define DET.NSAMPPIX 4", "OK", {{0x3012, {4}}}},
      {"define DET.NSAMPPIX 4", "OK", {}},
      // Back to one sample: the counter is cleared first.
      {"define DET.NSAMPPIX 1", "OK", {{0x3011, {0}}, {0x3012, {1}}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    Board()->ClearJournal();
    EXPECT_EQ(RunLine(srv, s.line).reply, s.reply);
    Writes got = Journal();
    // A changed frame size stops the sequencers first, which resets the
    // data chain.
    if (!got.empty() && got.front().first == 0x3003) got.erase(got.begin());
    EXPECT_EQ(got, s.writes);
  }
  EXPECT_EQ(Adc()->PPNx(), 320);
  EXPECT_EQ(Adc()->PPNy(), 128);
  EXPECT_EQ(Adc()->PPSamp(), 1);
}

struct BackPlaneCase {
  const char* what;
  const char* cfg;
  int stop;    // SeqStop argument: 0 all, n sequencer n
  int resets;  // data-chain resets written to the converter
};

class AdcBackPlane : public AdcSim, public testing::WithParamInterface<BackPlaneCase> {};

TEST_P(AdcBackPlane, StoppingOneSequencerResetsOnlyTheConvertersOnItsBackPlane) {
  const BackPlaneCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(std::string(kAdcSimAdc) + c.cfg));
  ASSERT_NO_FATAL_FAILURE(Online());
  Board()->ClearJournal();
  ASSERT_EQ(srv.SeqStop(c.stop), 0) << srv.ErrMsg();
  int resets = 0;
  for (const auto& [a, words] : Journal()) {
    if (a != 0x3003) continue;
    ++resets;
    EXPECT_EQ(words, (std::vector<int>{0x8000}));
  }
  EXPECT_EQ(resets, c.resets);
}

INSTANTIATE_TEST_SUITE_P(Stops, AdcBackPlane,
                         testing::Values(BackPlaneCase{"SameBackPlane", "DET.DEV1.BACKPLN 1\n", 1, 1},
                                         BackPlaneCase{"NoBackPlane", "DET.DEV1.BACKPLN 0\n", 1, 0},
                                         BackPlaneCase{"AllSequencers", "DET.DEV1.BACKPLN 0\n", 0, 1}),
                         [](const testing::TestParamInfo<BackPlaneCase>& info) { return info.param.what; });

TEST_F(AdcSim, RegisterTestReportsTheFirstWordThatReadsBackWrong) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(RunLine(srv, "online").reply, "OK");
  EXPECT_EQ(RunLine(srv, "testaddr 5 2 0x4000 16").reply, "OK");
  zynbSIM* seqBoard = srv.Controller()->Dev(0)->Simulator()->Child(1);
  ASSERT_NE(seqBoard, nullptr);

  // 20 words 0x0a..0x1d; the word at k reads 0xdeadbeef.
  struct Case {
    int k;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {0,
       "expected 0x0000000a - got 0xdeadbeef\n\n"
       "\n\n -> 0xdeadbeef !\n\n"
       "0x0000000b 0x0000000c 0x0000000d 0x0000000e \n0x0000000f 0x00000010 0x00000011 0x00000012 \n\n"},
      {5,
       "expected 0x0000000f - got 0xdeadbeef\n\n"
       "0x0000000a 0x0000000b 0x0000000c 0x0000000d \n0x0000000e "
       "\n\n -> 0xdeadbeef !\n\n"
       "0x00000010 0x00000011 0x00000012 0x00000013 \n0x00000014 0x00000015 0x00000016 0x00000017 \n\n"},
      {10,
       "expected 0x00000014 - got 0xdeadbeef\n\n"
       "0x0000000c 0x0000000d 0x0000000e 0x0000000f \n0x00000010 0x00000011 0x00000012 0x00000013 \n"
       "\n\n -> 0xdeadbeef !\n\n"
       "0x00000015 0x00000016 0x00000017 0x00000018 \n0x00000019 0x0000001a 0x0000001b 0x0000001c \n\n"},
      {19,
       "expected 0x0000001d - got 0xdeadbeef\n\n"
       "0x00000015 0x00000016 0x00000017 0x00000018 \n0x00000019 0x0000001a 0x0000001b 0x0000001c \n"
       "\n\n -> 0xdeadbeef !\n\n"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    seqBoard->ClearForcedReads();
    seqBoard->ForceReadWord(0x4000, c.k, static_cast<int>(0xDEADBEEFu));
    const zyndcs_test::CmdResult r = RunLine(srv, "testaddr 5 2 0x4000 20");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.reply, c.reply);
  }
  // Only the first wrong word is reported.
  seqBoard->ClearForcedReads();
  seqBoard->ForceReadWord(0x4000, 3, 0);
  seqBoard->ForceReadWord(0x4000, 4, 0);
  EXPECT_EQ(RunLine(srv, "testaddr 5 2 0x4000 6").reply,
            "expected 0x0000000d - got 0x00000000\n\n0x0000000a 0x0000000b 0x0000000c "
            "\n\n -> 0x00000000 !\n\n0x00000000 0x0000000f \n");
  seqBoard->ClearForcedReads();
  EXPECT_EQ(RunLine(srv, "testaddr 5 2 0x4000 20").reply, "OK");
  EXPECT_EQ(srv.State(), ZYNDCS_STATE_ONLINE);
}

}  // namespace
