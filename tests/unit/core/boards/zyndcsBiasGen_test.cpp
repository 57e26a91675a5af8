// The VIDAR and DADI bias generators: the exact data and control words of
// a voltage write (span, code, partner from its table value), the span
// table at its boundaries, codes limited to 16 bits, range texts, Zero
// writing 0 V to both channels of every pair, the DADI references and full
// scales (a zero full scale refused), and the telemetry paths through the
// simulated register block: busy polling, conversion, time-outs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zyn/core/zyndcsALBIAS.h"
#include "zyn/core/zyndcsLISABIAS.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbFakeLinkDevice.h"
#include "zynbSimLinkDevice.h"
#include "zynbVirtualClock.h"

namespace {

// Words written to each register, in order, from the simulator's journal.
std::vector<std::pair<int, int>> VidarVoltageWords(const zynbSIM& sim) {
  std::vector<std::pair<int, int>> out;
  for (const auto& e : sim.Journal())
    for (int w : e.words) out.push_back({e.address, w});
  return out;
}

struct VidarVoltageSimRig {
  VidarVoltageSimRig() { EXPECT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg(); }
  zynbSIM& Sim() { return *ifc.Simulator(); }
  zynbScopedVirtualClock clock;
  zynbIFC ifc;
};

// The simulated board behind the fake link device: simulation mode 0.
struct HardwareRig {
  HardwareRig() { EXPECT_EQ(ifc.Open(), 0) << ifc.ErrMsg(); }
  zynbScopedVirtualClock clock;
  zynbFakeLinkDevice device;
  zynbSIM sim;
  zynbSimLinkDevice link{device, sim};
  zynbIFC ifc;
};

TEST(VidarVoltage, PairWordsInOrder) {
  VidarVoltageSimRig rig;
  zyndcsALBIAS board(&rig.ifc, zynb_route_t(1), 64);
  (*board.DC())[2].gain = 1.0;
  rig.Sim().ClearJournal();
  ASSERT_EQ(board.VoltageDC(2, 1.0, 1), 0) << board.ErrMsg();
  // Partner: channel 18 ("LB_IPHI1_H", -0.5 V, gain 2.5 -> x = -0.2, span 2).
  const int codeB = static_cast<int>(std::llround((-0.2 + 5.0) / 10.0 * 65535));
  const std::vector<std::pair<int, int>> want{{0x9002, 0x620000}, {0x9001, 0x620002}, {0x9000, 2},
                                              {0x9002, 0x323333}, {0x9001, 0x320000 | codeB}, {0x9000, 2}};
  EXPECT_EQ(VidarVoltageWords(rig.Sim()), want);
  EXPECT_EQ((*board.DC())[2].value, 1.0);
  EXPECT_EQ(rig.Sim().BiasChannel(0x9002, 2).code, 13107);
  EXPECT_EQ(rig.Sim().BiasChannel(0x9001, 2).span, 2);
}

TEST(VidarVoltage, SpanTableBoundaries) {
  struct Case {
    double x;
    int code;
  };
  for (const Case c : {Case{-5.0, 3}, Case{-4.99, 2}, Case{-0.01, 2}, Case{0.0, 0}, Case{4.99, 0}, Case{5.0, 1}})
    EXPECT_EQ(zyndcsALBIAS::Span_(c.x).code, c.code) << c.x;
}

TEST(VidarVoltage, RangeAndCodeLimits) {
  VidarVoltageSimRig rig;
  zyndcsALBIAS board(&rig.ifc, zynb_route_t(1), 64);
  rig.Sim().ClearJournal();
  EXPECT_NE(board.VoltageDC(0, 31.0, 1), 0);
  EXPECT_STREQ(board.ErrMsg(), "bias voltage 0 LB_VOD12 out of range [0.0000, 30.0000] - 31.0000");
  EXPECT_TRUE(rig.Sim().Journal().empty());
  EXPECT_EQ((*board.DC())[0].value, 27.5);
  // 40 V / gain 3 is above the widest span: the code stays 65535 and the
  // channel and command bits stay those of entry 0.
  ASSERT_EQ(board.VoltageDC(0, 40.0, 0), 0) << board.ErrMsg();
  const auto words = VidarVoltageWords(rig.Sim());
  ASSERT_GE(words.size(), 4U);
  EXPECT_EQ(words[3], (std::pair<int, int>{0x9002, 0x30FFFF}));
}

TEST(VidarVoltage, ZeroWritesBothChannelsOfEveryPair) {
  VidarVoltageSimRig rig;
  zyndcsALBIAS board(&rig.ifc, zynb_route_t(1), 64);
  ASSERT_EQ(board.Zero(), 0) << board.ErrMsg();
  for (const int reg : {0x9001, 0x9002, 0x9101, 0x9102}) {
    for (int ch = 0; ch < 16; ++ch) {
      EXPECT_EQ(rig.Sim().BiasChannel(reg, ch).code, 0) << std::hex << reg << " " << ch;
      EXPECT_EQ(rig.Sim().BiasChannel(reg, ch).span, 0) << std::hex << reg << " " << ch;
    }
  }
  EXPECT_EQ((*board.DC())[0].value, 27.5);  // the table stays
  ASSERT_EQ(board.Disable(), 0);
}

TEST(VidarTelemetry, RoutingConversionAndTimeouts) {
  HardwareRig rig;
  zyndcsALBIAS board(&rig.ifc, zynb_route_t(1), 64);
  rig.sim.BiasBusyReads(3);
  rig.sim.BiasResult(0x9800, 0x1C600FF0, 16384);
  double v = 0.0;
  ASSERT_EQ(board.TelChan(17, &v), 0) << board.ErrMsg();
  // Entry 17 ("LB_IPHI1_L", gain 2.5) through the second chip's word.
  EXPECT_NEAR(v, 12.5 * 16384.0 / 32767.0 * 2.5, 1e-9);
  EXPECT_EQ(rig.sim.BiasConfig(0x9800), 0x1C600FF0);
  const auto latched = rig.sim.BiasLatched(0x9001);
  ASSERT_FALSE(latched.empty());
  EXPECT_EQ(latched.back(), 0xB00011);

  rig.sim.BiasStaysBusy(1);
  EXPECT_NE(board.TelChan(40, &v), 0);
  EXPECT_STREQ(board.ErrMsg(), "telemetry conversion timeout on address 0x00009901");
  EXPECT_NE(board.TelIntern(-1), 0);
  rig.sim.BiasStaysBusy(0);
  EXPECT_EQ(board.TelIntern(2), 0) << board.ErrMsg();

  // In simulation, and for an entry named "-", the set value.
  (*board.DC())[5].name = "-";
  (*board.DC())[5].value = 1.25;
  ASSERT_EQ(board.TelChan(5, &v), 0);
  EXPECT_EQ(v, 1.25);
  EXPECT_NE(board.TelClk(0, 0, &v), 0);
  EXPECT_STREQ(board.ErrMsg(), "clock channel number out of range");
}

TEST(VidarKeys, HighVoltageSettings) {
  VidarVoltageSimRig rig;
  zyndcsALBIAS board(&rig.ifc, zynb_route_t(1), 64);
  std::string out;
  int found = 0;
  ASSERT_EQ(board.StatusKey("DET.CLDC.HVGU", nullptr, out, &found), 0);
  EXPECT_EQ(out, "9.500");
  EXPECT_NE(board.SetupKey("DET.CLDC.HVGL", nullptr, "x", &found), 0);
  EXPECT_STREQ(board.ErrMsg(), "invalid parameter value");
  ASSERT_EQ(board.SetupKey("DET.CLDC.HVGL", nullptr, "2.25", &found), 0) << board.ErrMsg();
  ASSERT_EQ(board.StatusKey("DET.CLDC.HVGL", nullptr, out, &found), 0);
  EXPECT_EQ(out, "2.250");
  EXPECT_EQ(board.Calibrated(), 1);
  EXPECT_EQ(board.Check(), 0);
  EXPECT_NE(board.VoltageRegDC(0, 1, 0), 0);
  EXPECT_STREQ(board.ErrMsg(), "function not available");
  (*board.DC())[4].value = 0.0;
  ASSERT_EQ(board.DefaultSetup("DC5"), 0);
  EXPECT_EQ((*board.DC())[4].value, 14.0);
}

TEST(DadiVoltage, ReferencesCodesAndFullScale) {
  VidarVoltageSimRig rig;
  zyndcsLISABIAS board(&rig.ifc, zynb_route_t(1), 32);
  rig.Sim().ClearJournal();
  ASSERT_EQ(board.AtOnline(), 0) << board.ErrMsg();
  const std::vector<std::pair<int, int>> refs{{0x9002, 0x700000}, {0x9001, 0x600000}, {0x9000, 2},
                                              {0x9102, 0x700000}, {0x9101, 0x600000}, {0x9100, 2}};
  EXPECT_EQ(VidarVoltageWords(rig.Sim()), refs);

  struct Case {
    int index;
    double volts;
    int code;  // of the channel itself
  };
  // Channels 0-7: full scale = entry maximum; 8-15: 4.096 V.
  const Case cases[] = {{0, 12.0, 32768}, {8, 2.048, 32768}, {18, 80.0, 32768}};
  for (const Case& c : cases) {
    ASSERT_EQ(board.VoltageDC(c.index, c.volts, 1), 0) << board.ErrMsg();
    EXPECT_EQ(rig.Sim().BiasChannel(board.DacData_(c.index), c.index % 8).code, c.code) << c.index;
  }
  EXPECT_NE(board.VoltageDC(1, 25.0, 1), 0);
  EXPECT_STREQ(board.ErrMsg(), "bias 1 IBIASP_COLFOOT_TOP out of range [0.0000, 20.0000] - 25.0000");

  (*board.DC())[3].minimum = (*board.DC())[3].maximum = 0.0;
  rig.Sim().ClearJournal();
  EXPECT_NE(board.VoltageDC(3, 0.0, 1), 0);
  EXPECT_NE(std::string(board.ErrMsg()).find("IBIASP_COMP2_TOP"), std::string::npos) << board.ErrMsg();
  EXPECT_TRUE(rig.Sim().Journal().empty());
}

TEST(DadiTelemetry, InputsAndScales) {
  HardwareRig rig;
  zyndcsLISABIAS board(&rig.ifc, zynb_route_t(1), 32);
  struct Case {
    int index;
    int converter;
    int word;
    double factor;
  };
  const Case cases[] = {{0, 0x9800, 0x0C600FF1, 7.544655357142857},
                        {18, 0x9900, 0x2C600FF1, 51.524475609756095},
                        {24, 0x9900, static_cast<int>(0x8C600FF1u), 1.0845},
                        {9, 0x9800, static_cast<int>(0x9C600FF1u), 1.0}};
  for (const Case& c : cases) {
    rig.sim.BiasResult(c.converter, c.word, 32767);
    double v = 0.0;
    ASSERT_EQ(board.TelChan(c.index, &v), 0) << board.ErrMsg();
    EXPECT_NEAR(v, 3.3 * c.factor, 1e-9) << c.index;
  }
  (*board.DC())[13].value = 0.5;
  double v = 0.0;
  ASSERT_EQ(board.TelChan(13, &v), 0);
  EXPECT_EQ(v, 0.5);
  rig.sim.BiasStaysBusy(1);
  EXPECT_NE(board.TelChan(2, &v), 0);
  EXPECT_STREQ(board.ErrMsg(), "telemetry conversion timeout on bias 3");
}

}  // namespace
