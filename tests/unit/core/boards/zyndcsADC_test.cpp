// The video converter module against the front-end simulator: the control
// word and every setting, checked in the simulator's journal of register
// writes; a failed write leaves setting and control word unchanged; the
// monitor and offset rules per board; the pre-processor counter rule.
#include "zyn/core/zyndcsADC.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbVirtualClock.h"

namespace {

// A simulating interface whose writes to one address fail.
class AdcSimIfc : public zynbIFC {
 public:
  using zynbIFC::WriteAddr;
  // Replaces the virtual five-argument write, so register writes that the ADC module makes through
  // this overload can be failed by address without touching the simulator. The other overloads
  // stay visible through the using declaration; without it this override would hide them.
  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    // The check comes before the base call, so a failed write never reaches the simulator and its
    // journal shows no trace of it.
    if (addr == failAddr) {
      *result = 0;
      return SetErr("forced write failure");
    }
    return zynbIFC::WriteAddr(route, addr, data, count, result);
  }
  // The default of -1 equals none of the register addresses used here, so a fresh interface lets
  // every write through until a test sets this field.
  int failAddr = -1;
};

using Writes = std::vector<std::pair<int, std::vector<int>>>;

zynb_route_t First() { return zynb_route_t(1); }

// Each test gets its own opened simulator and builds its modules on it. The modules hold a pointer
// to ifc_, so several modules in one test share one simulator, its registers and its journal. A
// test therefore clears the journal wherever it wants to see the writes of one step alone.
class AdcTest : public testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test runs on an
  // interface that did not open.
  void SetUp() override { ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg(); }

  // Gives the simulated board `id` as its identity and lets `adc` read it.
  void Board(zyndcsADC& adc, int id) {
    // The identity has to be in the register before Initialize reads it. The low byte is the board
    // type and the next byte the revision: 0x0305 is type 5, revision 3. A failed ASSERT returns
    // from this helper only, and the calling test goes on.
    ASSERT_EQ(ifc_.WriteAddr(First(), zynbMOD::kRegIdentity, &id, 1), 0) << ifc_.ErrMsg();
    ASSERT_EQ(adc.Initialize(), 0) << adc.ErrMsg();
    // Drops the identity write and whatever Initialize wrote, so that the journal starts with the
    // first setting the test makes.
    ifc_.Simulator()->ClearJournal();
  }
  // Reduces the journal to pairs of address and words, in the order written. Comparing with ==
  // then checks number, order and content of the writes at once, and an empty list proves that
  // nothing was written.
  Writes Journal() const {
    Writes out;
    for (const auto& e : ifc_.Simulator()->Journal()) out.emplace_back(e.address, e.words);
    return out;
  }

  // Declared before the interface, so the virtual clock is in place when the interface is built
  // and outlives it on destruction.
  zynbScopedVirtualClock clock_;
  AdcSimIfc ifc_;
};

TEST_F(AdcTest, NewModuleHasTheDefaultControlWord) {
  struct Case {
    int channels, bits;
    unsigned ctrl;
    int packet, ppw;
  };
  // The low byte of the control word is the channel count and the next byte the packet size, which
  // starts as channels divided by pixels per word. With 32 channels of 16 bits, 2 pixels share a
  // word, so the packet is 32 / 2 = 16 words and the low half reads 0x1020.
  const Case cases[] = {
      {4, 16, 0x01100204u, 2, 2},
      {32, 16, 0x01101020u, 16, 2},
      {4, 8, 0x01100104u, 1, 4},
      {4, 18, 0x01100404u, 4, 1},
  };
  for (const Case& c : cases) {
    zyndcsADC adc(&ifc_, First(), c.channels, c.bits);
    EXPECT_EQ(adc.CtrlWord(), c.ctrl) << c.channels << "/" << c.bits;
    EXPECT_EQ(adc.PacketSizeValue(), c.packet);
    EXPECT_EQ(adc.PixPerWord(), c.ppw);
    EXPECT_EQ(adc.PeerChannels(), c.channels);
  }
}

TEST_F(AdcTest, SettingsWriteTheControlWordOrTheirRegister) {
  struct Case {
    const char* name;
    std::function<int(zyndcsADC&)> op;
    std::string err;  // empty: success
    Writes writes;
  };
  // Each expected word differs from the default 0x01100204 just in the bits of its setting.
  // Convert(0, 1) moves the strobe from bit 20 to bit 21, First(0) clears bit 24, and PacketCnt(3)
  // puts 3 into bits 16 to 19, which is why 16 no longer fits. The two mode calls end in a single
  // write with bits 28 and 29 set. Monitor channels count from 1 but are written from 0, so
  // channel 3 gives 2.
  const Case cases[] = {
      {"strobes", [](zyndcsADC& a) { return a.Convert(0, 1); }, "", {{0x3000, {0x01200204}}}},
      {"first off", [](zyndcsADC& a) { return a.First(0); }, "", {{0x3000, {0x00100204}}}},
      {"routing length", [](zyndcsADC& a) { return a.PacketCnt(3); }, "", {{0x3000, {0x01130204}}}},
      {"routing length 16", [](zyndcsADC& a) { return a.PacketCnt(16); }, "invalid ADC packet routing length", {}},
      {"simulation", [](zyndcsADC& a) { return a.SimMode(1) | a.OpMode(1); }, "", {{0x3000, {0x31100204}}}},
      {"operation mode 2", [](zyndcsADC& a) { return a.OpMode(2); }, "invalid ADC operation mode", {}},
      {"simulation mode -1", [](zyndcsADC& a) { return a.SimMode(-1); }, "invalid ADC simulation mode", {}},
      {"delay 1024", [](zyndcsADC& a) { return a.Delay(1024); }, "", {{0x3001, {1024}}}},
      {"delay 1025", [](zyndcsADC& a) { return a.Delay(1025); }, "conversion strobe delay out of range [0,1024]", {}},
      {"delay -1", [](zyndcsADC& a) { return a.Delay(-1); }, "conversion strobe delay out of range [0,1024]", {}},
      {"three channels", [](zyndcsADC& a) { return a.ChanEnable(3); }, "number of ADCs is not a multiple of 2", {}},
      {"five channels", [](zyndcsADC& a) { return a.ChanEnable(5); }, "number of ADCs out of range [0, 4]", {}},
      {"two channels", [](zyndcsADC& a) { return a.ChanEnable(2); }, "", {{0x3000, {0x01100202}}}},
      {"no channel", [](zyndcsADC& a) { return a.ChanDisable(); }, "", {{0x3000, {0x01100200}}}},
      {"packet 10", [](zyndcsADC& a) { return a.PacketSize(10); }, "", {{0x3000, {0x01100a04}}}},
      {"monitor 3", [](zyndcsADC& a) { return a.Monitor(3, 1); }, "monitor number out of range", {}},
      {"monitor channel 5", [](zyndcsADC& a) { return a.Monitor(1, 5); }, "ADC channel number out of range [1,4]", {}},
      {"monitor 1", [](zyndcsADC& a) { return a.Monitor(1, 3); }, "", {{0xB000, {2}}}},
      {"monitor 2 writes nothing", [](zyndcsADC& a) { return a.Monitor(2, 3); }, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zyndcsADC adc(&ifc_, First(), 4, 16);
    // The simulator is shared by all cases, so the writes of the previous case have to go before
    // this one is measured.
    ifc_.Simulator()->ClearJournal();
    const unsigned before = adc.CtrlWord();
    const int rc = c.op(adc);
    if (c.err.empty()) {
      EXPECT_EQ(rc, 0) << adc.ErrMsg();
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_STREQ(adc.ErrMsg(), c.err.c_str());
      EXPECT_EQ(adc.CtrlWord(), before);
    }
    // Checked for refused values too: their list is empty, so validation has to come before any
    // register write.
    EXPECT_EQ(Journal(), c.writes);
    // The module's own copy has to equal the last word sent. Writes to other registers, such as
    // the delay, say nothing about the control word and are left out.
    if (!c.writes.empty() && c.writes.back().first == 0x3000) {
      EXPECT_EQ(adc.CtrlWord(), static_cast<unsigned>(c.writes.back().second[0]));
    }
  }
}

TEST_F(AdcTest, FailedWriteLeavesSettingAndControlWordUnchanged) {
  struct Case {
    const char* name;
    int addr;
    std::function<int(zyndcsADC&)> op;
    // Reads back the setting that op tries to change. Each op asks for a value other than the one
    // in place, as a repeated value would pass even if the failed call had stored it.
    std::function<int(const zyndcsADC&)> setting;
  };
  const Case cases[] = {
      {"Convert", 0x3000, [](zyndcsADC& a) { return a.Convert(0, 1); }, [](const zyndcsADC& a) { return a.Strobe2(); }},
      {"First", 0x3000, [](zyndcsADC& a) { return a.First(0); }, [](const zyndcsADC& a) { return a.FirstValue(); }},
      {"PacketCnt", 0x3000, [](zyndcsADC& a) { return a.PacketCnt(5); },
       [](const zyndcsADC& a) { return a.PacketCntValue(); }},
      {"PacketSize", 0x3000, [](zyndcsADC& a) { return a.PacketSize(10); },
       [](const zyndcsADC& a) { return a.PacketSizeValue(); }},
      {"OpMode", 0x3000, [](zyndcsADC& a) { return a.OpMode(1); }, [](const zyndcsADC& a) { return a.OpModeValue(); }},
      {"ChanEnable", 0x3000, [](zyndcsADC& a) { return a.ChanEnable(2); },
       [](const zyndcsADC& a) { return a.Active(); }},
      {"Delay", 0x3001, [](zyndcsADC& a) { return a.Delay(7); }, [](const zyndcsADC& a) { return a.DelayValue(); }},
      {"Clamp", 0x3000, [](zyndcsADC& a) { return a.Clamp(1); }, [](const zyndcsADC& a) { return a.ClampValue(); }},
      {"Filter", 0x3000, [](zyndcsADC& a) { return a.Filter(1); }, [](const zyndcsADC& a) { return a.FilterValue(); }},
      {"DualLink", 0x3000, [](zyndcsADC& a) { return a.DualLink(1); },
       [](const zyndcsADC& a) { return a.DualLinkValue(); }},
      {"Monitor", 0xB000, [](zyndcsADC& a) { return a.Monitor(1, 2); },
       [](const zyndcsADC& a) { return a.MonitorChannel(1); }},
      {"Offset", 0x8000, [](zyndcsADC& a) { return a.Offset(1.5); },
       [](const zyndcsADC& a) { return static_cast<int>(a.OffsetValue() * 1000); }},
      {"PPDim", 0x3010, [](zyndcsADC& a) { return a.PPDim(320, 256); }, [](const zyndcsADC& a) { return a.PPNx(); }},
      {"PPNumSamp", 0x3012, [](zyndcsADC& a) { return a.PPNumSamp(4); },
       [](const zyndcsADC& a) { return a.PPSamp(); }},
      {"PPFowler", 0x3013, [](zyndcsADC& a) { return a.PPFowler(1); },
       [](const zyndcsADC& a) { return a.PPFowlerValue(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zyndcsADC adc(&ifc_, First(), 4, 16);
    Board(adc, 0x0305);  // type 5: every feature
    // Both values are taken after Board, since they are the state the failed call has to preserve,
    // and before failAddr is set.
    const unsigned ctrl = adc.CtrlWord();
    const int setting = c.setting(adc);
    ifc_.failAddr = c.addr;
    EXPECT_EQ(c.op(adc), -1);
    // Reset at once, because the next case constructs and initializes its module through the same
    // interface.
    ifc_.failAddr = -1;
    EXPECT_NE(std::string(adc.ErrMsg()).find("forced write failure"), std::string::npos) << adc.ErrMsg();
    EXPECT_EQ(adc.CtrlWord(), ctrl);
    EXPECT_EQ(c.setting(adc), setting);
  }
}

TEST_F(AdcTest, PacketSizeFollowsTheActiveChannels) {
  zyndcsADC narrow(&ifc_, First(), 4, 8);
  narrow.Preset(0, 1);
  ASSERT_EQ(narrow.PacketSize(10), 0);
  EXPECT_EQ(narrow.PacketSizeValue(), 10) << "less than one word per pixel group";

  zyndcsADC wide(&ifc_, First(), 8, 16);
  ASSERT_EQ(wide.PacketSize(10), 0);
  // Eight channels at 2 pixels per word make a group of 4 words, and the packet is cut to whole
  // groups: 10 / 4 = 2 groups, so 8 words. The 300 asked for next becomes 255, and 63 groups of 4
  // give 252.
  EXPECT_EQ(wide.PacketSizeValue(), 8);
  ASSERT_EQ(wide.PacketSize(300), 0);
  EXPECT_EQ(wide.PacketSizeValue(), 252) << "the request is clamped to 255";

  ASSERT_EQ(wide.ChanEnable(-1), 0);
  EXPECT_EQ(wide.Active(), 8);
  ASSERT_EQ(wide.ChanEnable(4), 0);
  // The size is worked out again from the clamped request of 255, not from the 252 in use: 127
  // groups of 2 words give 254, while starting from 252 would have stayed at 252.
  EXPECT_EQ(wide.PacketSizeValue(), 254) << "2 words per group, 255 / 2 groups";
}

TEST_F(AdcTest, MonitorRulesPerBoard) {
  zyndcsADC video3(&ifc_, First(), 32, 16);
  Board(video3, 0x0302);  // type 2, revision 3
  ASSERT_EQ(video3.Monitor(1, 6), 0) << video3.ErrMsg();
  EXPECT_EQ(Journal(), (Writes{{0xB000, {0x11}}}));

  zyndcsADC adc32(&ifc_, First(), 32, 16);
  Board(adc32, 0x0305);
  // A channel outside the monitor's half is no error: the call succeeds, writes nothing and keeps
  // the old channel.
  ASSERT_EQ(adc32.Monitor(1, 20), 0);
  EXPECT_TRUE(Journal().empty()) << "channel 20 is not on monitor 1's half";
  EXPECT_EQ(adc32.MonitorChannel(1), 1);
  ASSERT_EQ(adc32.Monitor(2, 20), 0);
  // One register holds both monitors. Channel 20 is the fourth of the upper 16, so 20 - 1 - 16 = 3
  // goes into the high half, and the low half repeats monitor 1, still on channel 1 and written as
  // 0.
  EXPECT_EQ(Journal(), (Writes{{0xB000, {(3 << 16) | 0}}}));
}

TEST_F(AdcTest, OffsetGoesToTheDacOfTheBoard) {
  struct Case {
    const char* name;
    int id;
    int channels;
    double volts;
    Writes writes;
    double stored;
  };
  // On the boards of type 0 one volt is about 794 counts and the value ends at 16383, so 21 V is
  // clipped and the stored offset follows the clipped value. On type 1 revision 5 the sign picks
  // the output: for -0.5 V one gets 0 and the other 397, in that order. Revision 8 writes nothing
  // but still stores the offset.
  const Case cases[] = {
      {"type 0, 32 channels", 0, 32, 1.0, {{0x8000, {794}}}, 1.0},
      {"type 0, 4 channels", 0, 4, 1.0, {{0x8000, {(61 << 16) | 794}}}, 1.0},
      {"type 0 clipped", 0, 4, 21.0, {{0x8000, {(61 << 16) | 16383}}}, 20.626},
      {"type 5", 0x0305, 4, 1.0, {{0x8000, {(3 << 20) | (15 << 16) | 16384}}}, 1.0},
      {"type 1 rev 3", 0x0301, 4, 1.0, {{0x8000, {(61 << 16) | 794}}}, 1.0},
      {"type 1 rev 5", 0x0501, 4, -0.5, {{0x8000, {58 << 16}}, {0x8000, {(59 << 16) | 397}}}, -0.5},
      {"type 1 rev 8", 0x0801, 4, 1.0, {}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zyndcsADC adc(&ifc_, First(), c.channels, 16);
    Board(adc, c.id);
    ASSERT_EQ(adc.Offset(c.volts), 0) << adc.ErrMsg();
    EXPECT_EQ(Journal(), c.writes);
    EXPECT_DOUBLE_EQ(adc.OffsetValue(), c.stored);
  }
  zyndcsADC old(&ifc_, First(), 4, 16);
  double volts = 21.0;
  // The argument is passed by reference and comes back clipped to the voltage that 16383 stands
  // for, so the two checks have to run in this order.
  EXPECT_EQ(old.Volt2Reg_(volts), 16383);
  EXPECT_DOUBLE_EQ(volts, 20.626197);
}

TEST_F(AdcTest, UpdateAndStatusOnADisconnectedModule) {
  zyndcsADC adc(&ifc_, First(), 4, 16);
  ASSERT_EQ(adc.Update(), 1);
  const double connected = adc.TemperatureValue();
  int hw = -1;
  int sw = -1;
  ASSERT_EQ(adc.Status(&hw, &sw), 0);
  EXPECT_EQ(sw, static_cast<int>(adc.CtrlWord()));
  ifc_.Close();
  // Update answers 1 when connected and 0 when not, rather than failing. Status likewise still
  // succeeds on a closed interface and reports 0 for the hardware word, replacing the value read
  // before.
  EXPECT_EQ(adc.Update(), 0);
  EXPECT_EQ(adc.TemperatureValue(), connected) << "the last value stays";
  ASSERT_EQ(adc.Status(&hw, &sw), 0);
  EXPECT_EQ(hw, 0);
}

TEST_F(AdcTest, PreProcessorCounterRuleOnAType5Board) {
  zyndcsADC adc(&ifc_, First(), 32, 16);
  Board(adc, 0x0305);
  ASSERT_EQ(adc.PPDim(320, 256), 0);
  // The register takes pixels per channel: 320 * 256 = 81920, and 81920 / 32 channels = 2560. That
  // frame is also the largest allowed, so 400 * 256 = 102400 is refused.
  EXPECT_EQ(Journal(), (Writes{{0x3010, {2560}}}));
  EXPECT_EQ(adc.PPDim(400, 256), -1);
  EXPECT_STREQ(adc.ErrMsg(), "frame size out of range [0,81920]");
  // 65536 * 65536 is 2 to the 32nd, which is 0 in 32 bits and would pass the range check as an
  // empty frame.
  EXPECT_EQ(adc.PPDim(65536, 65536), -1) << "the product must not wrap to 0";

  ifc_.Simulator()->ClearJournal();
  ASSERT_EQ(adc.PPEnable(), 0);
  ASSERT_EQ(adc.PPFowler(1), 0);
  // The final 1 in 0x3011 follows the Fowler bit, value 2, in 0x3013, so the counter starts only
  // once its mode is set.
  EXPECT_EQ(Journal(), (Writes{{0x3011, {0}}, {0x3013, {2}}, {0x3011, {1}}}));

  zyndcsADC other(&ifc_, First(), 32, 16);
  Board(other, 0x0305);
  // A negative dimension is stored as 0 and not refused. The product is then 0, and the counter is
  // switched off along with the size write. Inverting afterwards sets bit 0 of 0x3013 and does not
  // start the counter.
  ASSERT_EQ(other.PPDim(-5, 100), 0);
  EXPECT_EQ(other.PPNx(), 0);
  EXPECT_EQ(other.PPNy(), 100);
  EXPECT_EQ(Journal(), (Writes{{0x3010, {0}}, {0x3011, {0}}}));
  ifc_.Simulator()->ClearJournal();
  ASSERT_EQ(other.PPInvert(1), 0);
  EXPECT_EQ(Journal(), (Writes{{0x3013, {1}}}));

  // A fresh module, as the first one already has Fowler set; here the sample count alone has to
  // start the counter, again after its own register is written.
  zyndcsADC samp(&ifc_, First(), 32, 16);
  Board(samp, 0x0305);
  ASSERT_EQ(samp.PPDim(320, 256), 0);
  ASSERT_EQ(samp.PPEnable(), 0);
  ifc_.Simulator()->ClearJournal();
  ASSERT_EQ(samp.PPNumSamp(4), 0);
  EXPECT_EQ(Journal(), (Writes{{0x3012, {4}}, {0x3011, {1}}}));

  zyndcsADC video(&ifc_, First(), 32, 16);
  Board(video, 0x0302);
  ASSERT_EQ(video.PPDim(320, 256), 0);
  ASSERT_EQ(video.PPEnable(), 0);
  ASSERT_EQ(video.PPNumSamp(4), 0);
  EXPECT_TRUE(Journal().empty()) << "another board type only stores";
  EXPECT_EQ(video.PPSamp(), 4);
}

TEST_F(AdcTest, SetupKeywordsReachTheirSettings) {
  struct Case {
    const char* key;
    int index;
    const char* value;
    std::string err;  // empty: success
    const char* status;
    const char* answer;
  };
  // The answer is read back after refused values too and then shows the default, so a bad keyword
  // value changes nothing. The offset is answered with three decimals: 0.12345 reads 0.123.
  const Case cases[] = {
      {"DET.ADC.FILTER", 0, "2", "parameter out of range [0,1]", "DET.ADC.FILTER", "0"},
      {"DET.ADC.FILTER", 0, "T", "", "DET.ADC.FILTER", "1"},
      {"DET.ADC.FILTER", 0, "x", "invalid parameter value", "DET.ADC.FILTER", "0"},
      {"DET.ADC.CONVERT", 3, "T", "invalid conversion strobe index", "DET.ADC.CONVERT", nullptr},
      {"DET.ADC.CONVERT", 2, "T", "", "DET.ADC.CONVERT", "T"},
      {"DET.ADC.CLAMP", 0, "yes", "invalid parameter value", "DET.ADC.CLAMP", "F"},
      {"DET.ADC.DELAY", 0, "1025", "conversion strobe delay out of range [0,1024]", "DET.ADC.DELAY", "0"},
      {"DET.ADC.DELAY", 0, "12", "", "DET.ADC.DELAY", "12"},
      {"DET.ADC.MON", 2, "3", "", "DET.ADC.MON", "3"},
      {"DET.ADC.OFFSET", 0, "0.12345", "", "DET.ADC.OFFSET", "0.123"},
      {"DET.ADC.OFFSET", 0, "1e300", "offset 1e300 V out of range [-1e+15,1e+15]", "DET.ADC.OFFSET", "0.000"},
      {"DET.ADC.PKTSIZE", 0, "10", "", "DET.ADC.PKTSIZE", "10"},
      {"DET.ADC.FITS", 0, "F", "", "DET.ADC.FITS", "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    zyndcsADC adc(&ifc_, First(), 4, 16);
    int found = -1;
    const int rc = adc.SetupKey(c.key, &c.index, c.value, &found);
    // The key counts as found even when its value or index is refused, which lets a caller tell a
    // bad value from an unknown keyword.
    EXPECT_EQ(found, 1);
    if (c.err.empty()) {
      EXPECT_EQ(rc, 0) << adc.ErrMsg();
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_STREQ(adc.ErrMsg(), c.err.c_str());
    }
    // An index that setup refuses has no setting to read back.
    if (c.answer == nullptr) continue;
    std::string answer;
    ASSERT_EQ(adc.StatusKey(c.status, &c.index, answer, &found), 0) << adc.ErrMsg();
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(AdcTest, StatusKeywordsOfTheRouteAndUnknownKeys) {
  zynb_route_t route(3);  // 5,5,2
  zyndcsADC adc(&ifc_, route, 4, 16);
  std::string answer;
  int found = -1;
  const int none = 0;
  ASSERT_EQ(adc.StatusKey("DET.ADC.BOARDID", &none, answer, &found), 0);
  EXPECT_EQ(answer, "2");
  ASSERT_EQ(adc.StatusKey("DET.ADC.ROUTE", &none, answer, &found), 0);
  EXPECT_EQ(answer, "\"5,5,2\"");
  ASSERT_EQ(adc.StatusKey("DET.ADC.SWSTAT", &none, answer, &found), 0);
  EXPECT_EQ(answer, "0x01100204");
  const int three = 3;
  EXPECT_EQ(adc.StatusKey("DET.ADC.MON", &three, answer, &found), -1);
  EXPECT_STREQ(adc.ErrMsg(), "monitor number out of range [1,2]");

  // With a found pointer an unknown key is no error: the call returns 0 and sets found to 0, so
  // the caller can decide. Without the pointer there is no other way to report it, and the call
  // fails.
  EXPECT_EQ(adc.StatusKey("DET.ADC.NOSUCH", &none, answer, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(adc.SetupKey("DET.ADC.NOSUCH", &none, "1", &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(adc.SetupKey("DET.ADC.NOSUCH", &none, "1", nullptr), -1);
  EXPECT_STREQ(adc.ErrMsg(), "invalid keyword");
}

}  // namespace
