// The B24 and C20B20 firmware boards: voltage writes through procedure
// 0x60002 with the B24 pairs (also the pair 16-19/28-31) and their limits,
// the payloads that reach the simulator's procedure journal, the telemetry
// channel plans by output state, the snapshot reply parsing with a count
// word beyond the reply, "DET.CLDC.CURRT", the power-up sequence, the
// register fallback of switching in simulation, the refusal of an interface
// without procedure transport, a board without DC table, the internal
// telemetry channels and a switch-off refused when its procedure fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsB24.h"
#include "zyn/core/zyndcsC20B20.h"
#include "zyn/core/zyndcsFwProc.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbProcIfcDouble.h"
#include "zynbTempDir.h"
#include "zynbVirtualClock.h"
#include "zynb/zynbTime.h"

namespace {

using Ifc = zynbProcIfcDouble;

float FloatOf(const std::vector<unsigned char>& b, size_t at) { return Ifc::FloatAt(b, at); }

// A board on a simulated first-generation interface.
struct FwBiasVoltageSimRig {
  // Members are built in declaration order, so the virtual clock is in place before the interface
  // exists and is destroyed after it. A failing Open is recorded without stopping the test that
  // uses the rig.
  FwBiasVoltageSimRig() { EXPECT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg(); }
  zynbSIM& Sim() { return *ifc.Simulator(); }
  zynbScopedVirtualClock clock;
  zynbIFC ifc;
};

// With 28 entries, 2 and 26 form a pair: writing either one stores the value in both and sends a
// single call for channel 2. With 24 entries there is no entry 26, so 2 stands alone. With 32
// entries, 17 and 29 pair in the same way, while entry 20 has no partner.
TEST(FwBiasVoltage, PairsAndJournalledPayload) {
  struct Case {
    int count, entry;
    std::vector<int> changed;
    int sentChannel;
  };
  const Case cases[] = {{28, 2, {2, 26}, 2},  {28, 26, {2, 26}, 2}, {24, 2, {2}, 2},
                        {32, 29, {17, 29}, 17}, {32, 17, {17, 29}, 17}, {28, 20, {20}, 20}};
  for (const Case& c : cases) {
    FwBiasVoltageSimRig rig;
    zyndcsB24 board(&rig.ifc, zynb_route_t(1), c.count);
    rig.Sim().ClearProcJournal();
    // The limit check is switched on below, so the value must fit the entry: 20 takes -4.0, the
    // other entries tried here take 3.0.
    const double volts = c.entry == 20 ? -4.0 : 3.0;
    ASSERT_EQ(board.VoltageDC(c.entry, volts, 1), 0) << board.ErrMsg();
    const auto& journal = rig.Sim().ProcJournal();
    // One call is expected even when two entries change. The ASSERT also stops the test before
    // journal[0] is read from an empty journal.
    ASSERT_EQ(journal.size(), 1U) << "entry " << c.entry;
    EXPECT_EQ(journal[0].code, 0x60002);
    EXPECT_EQ(journal[0].channel, 1);
    // The payload holds the channel as an int at byte 0 and the voltage as a float at byte 4.
    // Writing entry 26 still sends channel 2, and writing 29 sends 17.
    EXPECT_EQ(Ifc::IntAt(journal[0].payload, 0), c.sentChannel);
    EXPECT_FLOAT_EQ(FloatOf(journal[0].payload, 4), static_cast<float>(volts));
    // Walking the whole table also catches a value that lands in a third entry: whatever is not in
    // the changed list must still hold its default.
    for (int i = 0; i < c.count; ++i) {
      const bool changed = std::find(c.changed.begin(), c.changed.end(), i) != c.changed.end();
      EXPECT_EQ((*board.DC())[static_cast<size_t>(i)].value, changed ? volts : board.DefaultValue(i))
          << "count " << c.count << " entry " << c.entry << " index " << i;
    }
  }
}

// Four refusals run one after the other and share one journal check, so a call sent by any of them
// would show up there. The last write then proves that the journal does record calls.
TEST(FwBiasVoltage, RangeTextsWriteNothing) {
  FwBiasVoltageSimRig rig;
  zyndcsB24 board(&rig.ifc, zynb_route_t(1), 32);
  rig.Sim().ClearProcJournal();
  EXPECT_NE(board.VoltageDC(4, -1.0, 1), 0);
  EXPECT_STREQ(board.ErrMsg(), "bias 4 Unipolar_B1_CH0 out of range [0.0000, 5.0000] - -1.0000");
  // The partner's limits are checked too (entry 28 keeps 0..5 V).
  (*board.DC())[28].maximum = 2.0;
  // The value 3.0 goes to entry 16, but the message names entry 28, whose maximum was just lowered
  // to 2.0. The partner's limits therefore apply although the caller did not name it.
  EXPECT_NE(board.VoltageDC(16, 3.0, 1), 0);
  EXPECT_STREQ(board.ErrMsg(), "bias 28 Unipolar_B3_CH0_2 out of range [0.0000, 2.0000] - 3.0000");
  // Index 32 is one past the end of a table of 32 entries.
  EXPECT_NE(board.VoltageDC(32, 1.0, 1), 0);
  EXPECT_STREQ(board.ErrMsg(), "channel number out of range [0,31]");
  // The last argument 0 turns the limit check off, yet NaN is still refused.
  EXPECT_NE(board.VoltageDC(1, std::nan(""), 0), 0);
  EXPECT_TRUE(rig.Sim().ProcJournal().empty());
  // The refusal caused by entry 28 must leave entry 16 alone too, so both limits have to hold
  // before either stored value changes.
  EXPECT_EQ((*board.DC())[16].value, 0.0);
  // Without the check the value is sent.
  EXPECT_EQ(board.VoltageDC(4, -1.0, 0), 0) << board.ErrMsg();
  EXPECT_EQ(rig.Sim().ProcJournal().size(), 1U);
}

// Names count from 1 and indexes from 0, so index 0 is BIAS1 and index 25 is BIAS26. The table has
// 28 entries here so that index 26, the B24 partner of 2, exists and can be shown to stay
// untouched.
TEST(FwBiasVoltage, C20B20HasNoPairsAndClockBankLimits) {
  FwBiasVoltageSimRig rig;
  zyndcsC20B20 board(&rig.ifc, zynb_route_t(1), 0, 28);
  EXPECT_EQ((*board.DC())[0].name, "BIAS1");
  EXPECT_EQ((*board.DC())[20].name, "CLK_BANK1");
  EXPECT_EQ((*board.DC())[24].value, 3.0);
  EXPECT_EQ((*board.DC())[25].name, "BIAS26");
  // The clock bank's lower limit is 2.0, not 0, so 1.5 is refused although it is positive.
  EXPECT_NE(board.VoltageDC(20, 1.5, 1), 0);
  EXPECT_STREQ(board.ErrMsg(), "bias 20 CLK_BANK1 out of range [2.0000, 5.0000] - 1.5000");
  rig.Sim().ClearProcJournal();
  ASSERT_EQ(board.VoltageDC(2, 3.0, 1), 0) << board.ErrMsg();
  EXPECT_EQ((*board.DC())[26].value, 0.0);
  ASSERT_EQ(rig.Sim().ProcJournal().size(), 1U);
  EXPECT_EQ(Ifc::IntAt(rig.Sim().ProcJournal()[0].payload, 0), 2);
}

// The voltage channel depends on the output state, the current channel does not: B24 entry 4 reads
// voltage from 16 when on and from 68 when off, and current from 24 both times. Entries 0 and 24
// share channel 64 when off but have separate channels when on.
TEST(FwBiasTelemetry, ChannelPlanByOutputState) {
  struct Case {
    bool c20;
    int entry;
    bool on;
    int voltage, current;
  };
  const Case cases[] = {{false, 0, false, 64, 8},  {false, 0, true, 0, 8},     {false, 4, true, 16, 24},
                        {false, 4, false, 68, 24}, {false, 24, true, 4, 12},   {false, 24, false, 64, 12},
                        {false, 28, true, 36, 28}, {false, 28, false, 86, 28}, {false, 31, false, 89, 31},
                        {true, 5, true, 14, 21},   {true, 5, false, 15, 21},   {true, 21, false, 62, 63}};
  for (const Case& c : cases) {
    Ifc ifc;
    // At level 2 the board switches through procedures and takes its state from the kOutState
    // answer, which is what makes the "on" rows possible.
    ifc.Level(2);
    std::unique_ptr<zyndcsFWBIAS> board;
    if (c.c20)
      board = std::make_unique<zyndcsC20B20>(&ifc, zynb_route_t(1), 0, 25);
    else
      board = std::make_unique<zyndcsB24>(&ifc, zynb_route_t(1), 32);
    // The board reads the state back after switching: it says on.
    ifc.Answer1(zyndcsFwProc::kOutState, {{1}, -1, 0, ""});
    // A new board counts as off, so the rows for the off state need no switching.
    if (c.on) {
      ASSERT_EQ(board->OutputEnable(), 0) << board->ErrMsg();
    }
    Ifc::Answer voltage;
    // The value sits at byte 40 of a 68-byte reply. 2.5 and 0.125 are exact in a float, so the
    // comparisons below need no tolerance.
    Ifc::PutFloat(voltage.reply, 40, 2.5F);
    voltage.reply.resize(68);
    Ifc::Answer current;
    Ifc::PutFloat(current.reply, 40, 0.125F);
    current.reply.resize(68);
    // The answers are queued in the order the board asks, voltage first. Their different values
    // would reveal a swap of the two readings.
    ifc.answers[zyndcsFwProc::kReadChan] = {voltage, current};
    ifc.calls.clear();
    double v = 0.0;
    // One TelChan call makes both readings: the voltage comes back through the pointer, the
    // current is kept in the board and fetched with TelCurrent.
    ASSERT_EQ(board->TelChan(c.entry, &v), 0) << board->ErrMsg();
    const auto calls = ifc.CallsOf(zyndcsFwProc::kReadChan);
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(Ifc::IntAt(calls[0].payload, 0), c.voltage) << "entry " << c.entry << " on " << c.on;
    EXPECT_EQ(Ifc::IntAt(calls[1].payload, 0), c.current) << "entry " << c.entry;
    EXPECT_EQ(v, 2.5);
    EXPECT_EQ(board->TelCurrent(c.entry), 0.125);
  }
}

TEST(FwBiasTelemetry, SnapshotCountLimitedToReply) {
  // 90 items whose count word says 128: B24 internal entries 0 and 1 come
  // from channels 88 and 89, the rest keep their values.
  for (const bool fullBuffer : {false, true}) {
    Ifc ifc;
    zyndcsB24 board(&ifc, zynb_route_t(1), 24);
    board.IntTel()[5].value = 7.0;
    (*board.DcTel())[1] = 9.0;
    // The short reply has 4 + 48 * 90 = 4324 bytes, the full one 4 + 48 * 128 = 6148. In both
    // cases the count word claims more items than the bytes can hold, and parsing must stop at the
    // bytes.
    const size_t items = fullBuffer ? 128 : 90;
    Ifc::Answer a;
    a.reply.assign(4 + 48 * items, 0);
    Ifc::PutInt(a.reply, 0, fullBuffer ? 1000 : 128);
    // Item k carries the value k, so each number checked below tells directly which channel it was
    // taken from.
    for (size_t k = 0; k < items; ++k) Ifc::PutFloat(a.reply, 4 + 48 * k + 40, static_cast<float>(k));
    ifc.Answer1(zyndcsFwProc::kSnapshot, a);
    ASSERT_EQ(board.Snapshot(), 0) << board.ErrMsg();
    EXPECT_EQ(board.IntTel()[0].value, 88.0);
    EXPECT_EQ(board.IntTel()[1].value, 89.0);
    // Internal entry 5 belongs to channel 88 + 5 = 93. That lies beyond 90 items, so the 7.0 set
    // above survives, while the full reply overwrites it.
    EXPECT_EQ(board.IntTel()[5].value, fullBuffer ? 93.0 : 7.0);
    EXPECT_EQ((*board.DcTel())[1], 65.0);  // outputs off: channel 65
    EXPECT_EQ(board.TelCurrent(1), 9.0);   // current channel 9
    EXPECT_EQ(board.VoltChanged(), 0);
  }
  Ifc ifc;
  zyndcsB24 board(&ifc, zynb_route_t(1), 24);
  // Three bytes cannot even hold the 4-byte count word. The snapshot is refused and the telemetry
  // value set beforehand stays.
  ifc.Answer1(zyndcsFwProc::kSnapshot, {std::vector<unsigned char>(3, 0), -1, 0, ""});
  (*board.DcTel())[0] = 4.0;
  EXPECT_NE(board.Snapshot(), 0);
  EXPECT_STREQ(board.ErrMsg(), "incomplete snapshot payload - got 3 bytes");
  EXPECT_EQ((*board.DcTel())[0], 4.0);
}

// The key's index counts from 1: index 1 is entry 0, 25 is past the 24 entries, and 0 is refused
// with a text of its own. The current is printed with three decimals, so 0.0123 becomes 0.012.
TEST(FwBiasKeys, CurrentStatus) {
  Ifc ifc;
  zyndcsB24 board(&ifc, zynb_route_t(1), 24);
  Ifc::Answer a;
  Ifc::PutFloat(a.reply, 40, 0.0123F);
  a.reply.resize(68);
  ifc.Answer1(zyndcsFwProc::kReadChan, a);
  std::string out;
  int found = 0;
  const int one[] = {1};
  ASSERT_EQ(board.StatusKey("DET.CLDC.CURRT", one, out, &found), 0) << board.ErrMsg();
  EXPECT_EQ(out, "0.012");
  const int beyond[] = {25};
  EXPECT_NE(board.StatusKey("DET.CLDC.CURRT", beyond, out, &found), 0);
  EXPECT_STREQ(board.ErrMsg(), "invalid bias-channel index");
  const int zero[] = {0};
  EXPECT_NE(board.StatusKey("DET.CLDC.CURRT", zero, out, &found), 0);
  EXPECT_STREQ(board.ErrMsg(), "bias channel number out of range");
}

// The same two board calls take three routes. Simulation and level 1 write register 0x8001, level
// 2 calls procedures, and each block also checks that the other route stayed unused.
TEST(FwBiasOutputs, SwitchPathsByProtocolAndSimulation) {
  {  // Simulation: register 0x8001 words 1 and 0.
    FwBiasVoltageSimRig rig;
    zyndcsB24 board(&rig.ifc, zynb_route_t(1), 24);
    rig.Sim().ClearJournal();
    ASSERT_EQ(board.OutputEnable(), 0) << board.ErrMsg();
    EXPECT_EQ(board.VStatusString(), "enabled");
    ASSERT_EQ(board.OutputDisable(), 0) << board.ErrMsg();
    EXPECT_EQ(board.VStatusString(), "disabled");
    std::vector<int> words;
    // Other registers may appear in the journal, so just the words written to 0x8001 are
    // collected, in order: 1 for on, then 0 for off.
    for (const auto& e : rig.Sim().Journal())
      if (e.address == 0x8001) words.insert(words.end(), e.words.begin(), e.words.end());
    EXPECT_EQ(words, (std::vector<int>{1, 0}));
    EXPECT_TRUE(rig.Sim().ProcJournal().empty());
  }
  {  // Level 2: procedures, and the state read back with 0x90001.
    Ifc ifc;
    ifc.Level(2);
    zyndcsB24 board(&ifc, zynb_route_t(1), 24);
    ifc.Answer1(zyndcsFwProc::kOutState, {{0}, -1, 0, ""});
    ASSERT_EQ(board.OutputEnable(), 0) << board.ErrMsg();
    EXPECT_EQ(ifc.CodesCalled(), (std::vector<int>{0x90002, 0x90001}));
    // OutputEnable returns 0 because the procedure itself succeeded, but the stored state follows
    // the answer read back, which is 0.
    EXPECT_EQ(board.VStatusString(), "disabled");  // the board says off
    EXPECT_TRUE(ifc.writes.empty());
  }
  {  // Level 1: the register.
    Ifc ifc;
    ifc.Level(1);
    zyndcsB24 board(&ifc, zynb_route_t(1), 24);
    ASSERT_EQ(board.OutputEnable(), 0) << board.ErrMsg();
    EXPECT_TRUE(ifc.calls.empty());
    ASSERT_EQ(ifc.writes.size(), 1U);
    EXPECT_EQ(ifc.writes[0].addr, 0x8001);
  }
}

// Two kinds of failed voltage call are tried: one that the board reports as missing transport, and
// one that brings its own error text. After both, entry 1 must still hold 0.0, so a value is
// stored only once its call has succeeded.
TEST(FwBiasOutputs, NoTransportOutsideSimulationFails) {
  Ifc ifc;
  ifc.answers[zyndcsFwProc::kSetOutput] = {{{}, 8, 255, ""}};
  zyndcsB24 board(&ifc, zynb_route_t(1), 24);
  EXPECT_NE(board.VoltageDC(1, 1.0, 1), 0);
  EXPECT_NE(std::string(board.ErrMsg()).find("no procedure transport on interface"), std::string::npos)
      << board.ErrMsg();
  EXPECT_EQ((*board.DC())[1].value, 0.0);
  ifc.answers[zyndcsFwProc::kSetOutput] = {{{}, -1, 0, "link down"}};
  EXPECT_NE(board.VoltageDC(1, 1.0, 1), 0);
  EXPECT_EQ((*board.DC())[1].value, 0.0);
}

TEST(FwBiasOutputs, PowerUpThroughInitialFile) {
  zynbTempDir dir;
  const std::string file = dir.Write("run.cfg", "DET.CLDC.DC1 2.0;\n");
  const std::string init = dir.Write("init.cfg", "DET.CLDC.DC1 1.0;\n");

  // The clock must be virtual before the sequence runs, since the waits in it add up to at least
  // 3.5 seconds, as checked at the end.
  zynbScopedVirtualClock clock;
  Ifc ifc;
  ifc.Level(2);
  zyndcsB24 board(&ifc, zynb_route_t(1), 24);
  ASSERT_EQ(board.LoadCfgFile(file.c_str()), 0) << board.ErrMsg();
  board.InitFile(init);
  ifc.Answer1(zyndcsFwProc::kOutState, {{1}, -1, 0, ""});
  // The first call just brings the board to the on state and its calls are cleared. The sequence
  // under test is that of the second call, which starts from a board already on.
  ASSERT_EQ(board.OutputEnable(), 0) << board.ErrMsg();
  ifc.calls.clear();
  const double start = zynbGetTime();
  ASSERT_EQ(board.OutputEnable(), 0) << board.ErrMsg();
  // Off, initial voltage, on, operating voltage.
  std::vector<std::pair<int, float>> steps;
  for (const auto& c : ifc.calls) {
    if (c.code == 0x60002 && Ifc::IntAt(c.payload, 0) == 0) steps.push_back({c.code, FloatOf(c.payload, 4)});
    if (c.code == 0x90002 || c.code == 0x90003) steps.push_back({c.code, 0.0F});
  }
  const std::vector<std::pair<int, float>> want{{0x90003, 0.0F}, {0x60002, 1.0F}, {0x90002, 0.0F}, {0x60002, 2.0F}};
  EXPECT_EQ(steps, want);
  EXPECT_GE(zynbGetTime() - start, 3.5);
  // Running through the initial file must not replace the name of the loaded configuration file.
  EXPECT_EQ(board.CfgFile().find("run.cfg") != std::string::npos, true);
}

// With a count of 0, DC() is null, so each call here has to cope without the table: a voltage
// write is refused, while default setup, snapshot and enabling succeed with nothing to do for it.
TEST(FwBiasBuild, NoDcTableIsNeverTouched) {
  FwBiasVoltageSimRig rig;
  zyndcsB24 b24(&rig.ifc, zynb_route_t(1), 0);
  zyndcsC20B20 c20(&rig.ifc, zynb_route_t(1), 0, 0);
  EXPECT_EQ(b24.DC(), nullptr);
  EXPECT_EQ(b24.DefaultSetup(nullptr), 0);
  EXPECT_NE(b24.VoltageDC(0, 1.0, 1), 0);
  EXPECT_EQ(c20.Snapshot(), 0);
  EXPECT_EQ(b24.Enable(1), 0) << b24.ErrMsg();
}

// Internal telemetry of a firmware board: entry `which` is read from
// channel which + 88 (B24) or + 70 (C20B20); entries beyond the named ones
// read nothing; a failed call keeps the previous value.
TEST(FwBiasTelemetry, InternalEntriesByChannel) {
  // The rows sit on the edges: B24 has entries 0 to 13, so 13 reads channel 13 + 88 = 101 and 14
  // reads nothing. C20B20 ends one earlier, with 12 on channel 12 + 70 = 82.
  struct Case {
    bool b24;
    int which;
    int channel;  // -1: nothing is read
  };
  const Case cases[] = {{true, 0, 88}, {true, 13, 101}, {true, 14, -1},
                        {false, 0, 70}, {false, 12, 82}, {false, 13, -1}};
  for (const Case& c : cases) {
    Ifc ifc;
    ifc.Level(2);
    std::unique_ptr<zyndcsFWBIAS> board;
    if (c.b24)
      board = std::make_unique<zyndcsB24>(&ifc, zynb_route_t(1), 28);
    else
      board = std::make_unique<zyndcsC20B20>(&ifc, zynb_route_t(1), 0, 25);
    Ifc::Answer reading;
    Ifc::PutFloat(reading.reply, zyndcsFwProc::kItemValue, 36.5F);
    reading.reply.resize(zyndcsFwProc::kReadChanSize);
    ifc.Answer1(zyndcsFwProc::kReadChan, reading);
    const size_t at = static_cast<size_t>(std::min(c.which, 79));
    // The marker -7.0 differs from the reply's 36.5, so an entry left alone can be told from one
    // that was read.
    board->IntTel()[at].value = -7.0;
    ifc.calls.clear();
    ASSERT_EQ(board->TelIntern(c.which), 0) << board->ErrMsg();
    if (c.channel < 0) {
      EXPECT_TRUE(ifc.calls.empty()) << c.which;
      EXPECT_EQ(board->IntTel()[at].value, -7.0);
      continue;
    }
    const auto calls = ifc.CallsOf(zyndcsFwProc::kReadChan);
    ASSERT_EQ(calls.size(), 1U) << c.which;
    // Two channel numbers are in play: the call itself goes to channel 1, while the telemetry
    // channel travels in the payload.
    EXPECT_EQ(calls[0].channel, 1);
    EXPECT_EQ(Ifc::IntAt(calls[0].payload, 0), c.channel);
    EXPECT_DOUBLE_EQ(board->IntTel()[at].value, 36.5);

    Ifc::Answer broken;
    broken.error = "RPC operation failed - error 0x00000005";
    ifc.Answer1(zyndcsFwProc::kReadChan, broken);
    EXPECT_NE(board->TelIntern(c.which), 0);
    EXPECT_DOUBLE_EQ(board->IntTel()[at].value, 36.5);
  }
}

// A switch-off whose procedure fails is refused: the board still counts
// as on and nothing falls back to the control register.
TEST(FwBiasSwitch, FailedSwitchOffKeepsTheOutputsOn) {
  Ifc ifc;
  ifc.Level(2);
  zyndcsB24 board(&ifc, zynb_route_t(1), 28);
  Ifc::Answer on;
  on.reply = {1};
  ifc.Answer1(zyndcsFwProc::kOutState, on);
  // The failing switch-off needs a board that is known to be on, otherwise "enabled" afterwards
  // would prove nothing.
  ASSERT_EQ(board.OutputEnable(), 0) << board.ErrMsg();
  ASSERT_EQ(board.VStatusString(), "enabled");

  Ifc::Answer broken;
  broken.error = "RPC operation failed - error 0x00000003";
  ifc.Answer1(zyndcsFwProc::kOutOff, broken);
  ifc.calls.clear();
  EXPECT_NE(board.OutputDisable(), 0);
  EXPECT_NE(std::string(board.ErrMsg()).find("RPC operation failed - error 0x00000003"), std::string::npos)
      << board.ErrMsg();
  EXPECT_EQ(board.VStatusString(), "enabled");
  // The list holds the failed call alone, so the state is not read back after a failure either.
  EXPECT_EQ(ifc.CodesCalled(), std::vector<int>{zyndcsFwProc::kOutOff});
  EXPECT_TRUE(ifc.writes.empty());

  // Once the failing answer is removed the same call goes through, which shows that a refused
  // switch-off can simply be repeated. The state answer must change to 0 as well, because the
  // board believes what it reads back.
  ifc.answers.erase(zyndcsFwProc::kOutOff);
  Ifc::Answer off;
  off.reply = {0};
  ifc.Answer1(zyndcsFwProc::kOutState, off);
  ASSERT_EQ(board.OutputDisable(), 0) << board.ErrMsg();
  EXPECT_EQ(board.VStatusString(), "disabled");
}

}  // namespace
