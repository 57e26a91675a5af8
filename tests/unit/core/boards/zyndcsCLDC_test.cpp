// The standard clock/bias board's control: construction defaults and channel
// maps, enable by revision and sub-type (channel limits, second DAC,
// interlock), output switching, the protection setting, the status
// evaluation with its switch-off and alarm, reset, disable and the default
// setup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyndcsCldcTestKit.h"

namespace cldc_test {
namespace {

// Runs the board class against a simulated register interface and judges it by the words it
// writes, the state it keeps and the alarms it raises. The fixture behind the aliased test names
// supplies the interface, board, alarm recorder and error listener. Tests choose the identity
// before Enable, which derives the channel limits and uploads the tables; then they switch the
// outputs on and feed status readings to VStatus. Recorded writes and scripted readings accumulate
// or are used up in order, so tests clear or set them just before the step they measure.
constexpr int kOn = zyndcsCLDC::kStatOutputsOn;
constexpr int kBiasLow = zyndcsCLDC::kStatBiasLow;

// A board whose voltage files are only named: the loads are recorded and
// the name is held, nothing is read.
class FileBoard : public zyndcsCLDC {
 public:
  using zyndcsCLDC::zyndcsCLDC;
  // Stores the name exactly as given, so the expected lists can be compared literally. The name
  // must not be null, since a std::string is built from it.
  int LoadCfgFile(const char* name) override {
    loads.push_back(name);
    cfgFile_ = name;
    return Success();
  }
  // Names in call order, including the loads a test makes itself; tests clear the list to isolate
  // a later step.
  std::vector<std::string> loads;
};

// ---- construction ----

TEST(CldcConstruct, BoardMapsRangesAndDefaults) {
  // 24 clocks and 30 DC entries exceed the 18 and 20 that have channels by default, so the end of
  // each map can be checked without enabling the board.
  zyndcsCLDC b(zynb_route_t(1), 24, 30);
  const auto& clk = *b.Clk();
  EXPECT_EQ(clk[0].level[0].dacChan, 0);
  // Clock channels run as 2 * clock + level, so clock 17 level 1 gives 35, the last one used by
  // clocks.
  EXPECT_EQ(clk[17].level[1].dacChan, 35);
  EXPECT_EQ(clk[17].level[1].telChan, 35);
  // Clock 18 is below the requested count of 24 but has no channel: it is marked with -1 and as
  // unused.
  EXPECT_EQ(clk[18].level[0].dacChan, -1);
  EXPECT_EQ(clk[18].used, 0);
  EXPECT_EQ(clk[3].level[1].name, "CLOCK_4_L1");
  EXPECT_EQ(clk[3].level[1].minimum, 0.0);
  EXPECT_EQ(clk[3].level[1].maximum, 5.0);

  const auto& dc = *b.DC();
  // DC channels follow the 36 clock channels: entry 0 is 36 and entry 19 is 36 + 19 = 55.
  EXPECT_EQ(dc[0].dacChan, 36);
  EXPECT_EQ(dc[19].dacChan, 55);
  EXPECT_EQ(dc[19].used, 1);
  EXPECT_EQ(dc[20].dacChan, -1);
  EXPECT_EQ(dc[20].telChan, -1);
  EXPECT_EQ(dc[20].used, 0);
  EXPECT_EQ(dc[5].name, "DC-6");
  EXPECT_EQ(dc[5].minimum, -9.0);
  EXPECT_EQ(dc[5].maximum, 9.0);
  EXPECT_EQ(dc[5].telGain, 3.0);

  EXPECT_EQ(b.Cvg1(), 1.259);
  EXPECT_EQ(b.Cvg2(), 1.076);
  EXPECT_EQ(b.DcBase(), 36);
  EXPECT_EQ(b.MonSel(1), 1);
  EXPECT_EQ(b.MonSel(2), 1);
  EXPECT_EQ(b.VStatusString(), "disabled");
  // An assertion, because the entries indexed below must exist. Entry 8 shows that an unnamed
  // reading still has its unit.
  ASSERT_EQ(b.IntTel().size(), 80u);
  EXPECT_EQ(b.IntTel()[0].name, "Power-High(neg.)");
  EXPECT_EQ(b.IntTel()[7].name, "DAC-Supply(pos.)");
  EXPECT_EQ(b.IntTel()[8].name, "");
  EXPECT_EQ(b.IntTel()[8].unit, "V");
  EXPECT_EQ(b.DcOrder()[127], 127);
}

// ---- enable by revision and sub-type ----

struct RevCase {
  const char* what;
  int id;
  int kind;
  // The counts requested at construction, followed by those that must remain after Enable has
  // applied the board's limits.
  int nclk, ndc;
  int wantClk, wantDC, wantBase, wantSecond;
  bool capable;
};

using CldcEnableTest = CldcSimTest;

TEST_F(CldcEnableTest, RevisionDecidesChannelsSecondDacAndInterlock) {
  // Revision 3 cuts 24/40 to 16/16 and moves the DC base to 2 * 16 = 32; with 0x10003 as the
  // module kind the same revision keeps 24/40 and base 36. The revision 5 rows differ only in
  // sub-type, and of those three just 0x1A is interlock capable.
  const RevCase cases[] = {
      {"revision 3", IdWord(1, 3, 0), 3, 24, 40, 16, 16, 32, 0, false},
      {"revision 3 with the VARU flag", IdWord(1, 3, 0), 0x10003, 24, 40, 24, 40, 36, 0, false},
      {"revision 7 sub 0x02", IdWord(1, 7, 0x02), 3, 24, 40, 24, 40, 36, 1, true},
      {"revision 7 sub 0x01", IdWord(1, 7, 0x01), 3, 24, 40, 24, 40, 36, 0, true},
      {"revision 8 type 3", IdWord(3, 8, 0), 3, 24, 40, 24, 40, 36, 1, true},
      {"revision 5 sub 0x1A", IdWord(1, 5, 0x1A), 3, 4, 4, 4, 4, 36, 0, true},
      {"revision 5 sub 0x0A", IdWord(1, 5, 0x0A), 3, 4, 4, 4, 4, 36, 0, false},
      {"revision 5 sub 0x19", IdWord(1, 5, 0x19), 3, 4, 4, 4, 4, 36, 0, false},
      {"revision 8 type 4", IdWord(4, 8, 0), 3, 4, 4, 4, 4, 36, 0, false},
  };
  for (const RevCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before Enable, which takes the limits from the identity. Each row also builds a
    // new board, so limits cut by one row don't carry over to the next.
    Identity(c.id);
    zyndcsCLDC b(&ifc_, zynb_route_t(1), c.nclk, c.ndc);
    b.ModKind(c.kind);
    ASSERT_EQ(b.Enable(0), 0) << b.ErrMsg();
    EXPECT_EQ(b.NumClk(), c.wantClk);
    EXPECT_EQ(b.NumDC(), c.wantDC);
    EXPECT_EQ(b.DcBase(), c.wantBase);
    // The table must follow the base: entry 0 is remapped and not just the reported number.
    EXPECT_EQ((*b.DC())[0].dacChan, c.wantBase);
    EXPECT_EQ(b.SecondDac(), c.wantSecond);
    EXPECT_EQ(b.IlckCapable(), c.capable);
    // Applies where the limit cut the count. With 40 requested and 16 left, entry 16 is the first
    // one that must have lost its channel.
    if (c.wantDC < c.ndc) {
      EXPECT_EQ((*b.DC())[c.wantDC].dacChan, -1);
    }
  }
}

TEST_F(CldcEnableTest, BoardTypeCodeReplacesTheIdentifiedType) {
  Identity(IdWord(4, 8, 0));
  // Set before enabling. The identity says type 4, which at revision 8 has neither interlock nor
  // second DAC in the table above; with this code the board ends up as type 1 and has both.
  board_->BoardType(0x31);
  Enabled();
  EXPECT_EQ(board_->BoardType(), 1);
  EXPECT_TRUE(board_->IlckCapable());
  EXPECT_EQ(board_->SecondDac(), 1);
}

TEST_F(CldcEnableTest, ConfiguredInterlockIsArmedOnlyOnCapableBoards) {
  board_->IlckCfg(1);
  board_->IlckActive(1);  // as a loaded voltage file sets it
  ASSERT_EQ(board_->Enable(0), 0) << board_->ErrMsg();
  // The words written to the control address 0x8001, in order. Checking the first one shows that
  // the interlock bit is there from the first control write on.
  const std::vector<int> ctrl = ifc_.WordsTo(0x8001);
  ASSERT_FALSE(ctrl.empty());
  EXPECT_NE(ctrl.front() & zyndcsCLDC::kCtrlIlck, 0);
  EXPECT_EQ(board_->Ilck(), 1);

  // The same board object is enabled again with an identity that lacks the interlock. IlckCfg is
  // still 1, so the missing capability alone must keep it unarmed.
  Identity(IdWord(1, 5, 0x19));
  board_->IlckActive(0);
  ifc_.writes.clear();
  ASSERT_EQ(board_->Enable(0), 0) << board_->ErrMsg();
  EXPECT_TRUE(ifc_.WordsTo(0x8001).empty());
  EXPECT_EQ(board_->Ilck(), 0);
}

TEST_F(CldcEnableTest, EnableRoutesTheMonitorsAndUploads) {
  ASSERT_EQ(board_->Monitor(1, 3), 0);
  ASSERT_EQ(board_->Monitor(2, 4), 0);
  // Drops the writes made by the two Monitor calls, so the words below can only come from Enable.
  ifc_.writes.clear();
  ASSERT_EQ(board_->Enable(0), 0) << board_->ErrMsg();
  // Monitor channels count from 1 and the board's from 0: channel 3 is sent as 2 and channel 4 as
  // 3.
  EXPECT_EQ(ifc_.WordsTo(0xB001), (std::vector<int>{2}));
  EXPECT_EQ(ifc_.WordsTo(0xB002), (std::vector<int>{3}));
  // The upload wrote every clock level and DC entry.
  EXPECT_EQ((*board_->DC())[3].written, 1);
  EXPECT_EQ((*board_->Clk())[3].level[1].written, 1);
}

TEST_F(CldcEnableTest, FullEnableLoadsTheHeldFileAndSwitchesOnWithAutoEna) {
  FileBoard b(&ifc_, zynb_route_t(1), 2, 2);
  b.ModKind(3);
  ASSERT_EQ(b.LoadCfgFile("voltages.cfg"), 0);
  b.AutoEna(1);
  ASSERT_EQ(b.Enable(1), 0) << b.ErrMsg();
  // The first entry is the test's own load, the second the reload by Enable(1). No initial file is
  // set, so switching on adds no further load.
  EXPECT_EQ(b.loads, (std::vector<std::string>{"voltages.cfg", "voltages.cfg"}));
  EXPECT_EQ(b.OutputEnabled(), 1);
  // Without the full form the outputs stay as they are.
  ASSERT_EQ(b.OutputDisable(), 0);
  // AutoEna is still 1 here, so it is the argument 0 that keeps the outputs off.
  ASSERT_EQ(b.Enable(0), 0) << b.ErrMsg();
  EXPECT_EQ(b.OutputEnabled(), 0);
}

TEST_F(CldcEnableTest, SwitchOnGoesThroughTheInitialVoltages) {
  FileBoard b(&ifc_, zynb_route_t(1), 2, 2);
  b.ModKind(3);
  ASSERT_EQ(b.LoadCfgFile("held.cfg"), 0);
  b.InitFile("init.cfg");
  ASSERT_EQ(b.Enable(0), 0) << b.ErrMsg();
  b.loads.clear();
  ASSERT_EQ(b.OutputEnable(), 0) << b.ErrMsg();
  // The initial voltages are loaded before the held ones. Loading init.cfg overwrites the held
  // name in this class, so the board must remember held.cfg beforehand and load it last.
  EXPECT_EQ(b.loads, (std::vector<std::string>{"init.cfg", "held.cfg"}));
  EXPECT_EQ(b.CfgFile(), "held.cfg");
  EXPECT_EQ(b.OutputEnabled(), 1);
}

TEST_F(CldcEnableTest, BoardWithoutClockBiasFunctionIsRefusedOnHardwareOnly) {
  // In simulation the board type does not matter.
  Identity(IdWord(2, 5, 0));
  EXPECT_EQ(board_->Enable(1), 0) << board_->ErrMsg();

  HardwareRig rig;
  ASSERT_EQ(rig.ifc.Connected(), 1) << rig.ifc.ErrMsg();
  int id = IdWord(2, 5, 0);
  // The qualified call runs the base class's write instead of an override, which puts the identity
  // word in place at 0x1002.
  ASSERT_EQ(rig.ifc.zynbIFC::WriteAddr(zynb_route_t(1), 0x1002, &id, 1), 0);
  rig.ifc.writes.clear();
  zyndcsCLDC b(&rig.ifc, zynb_route_t(1), 4, 4);
  b.ModKind(3);
  EXPECT_NE(b.Enable(1), 0);
  EXPECT_NE(std::string(b.ErrMsg()).find("invalid board"), std::string::npos) << b.ErrMsg();
  // The refusal must come before the first write, so an unsuitable board is left untouched.
  EXPECT_TRUE(rig.ifc.writes.empty());
  // The controller's enable (not full) takes it.
  EXPECT_EQ(b.Enable(0), 0) << b.ErrMsg();
}

TEST(CldcEnable, UnreachableBoardFailsWithTheReadText) {
  // No interface is passed and none is opened, so the first read from the board fails and its text
  // must reach the caller.
  zyndcsCLDC b(zynb_route_t(1), 2, 2);
  EXPECT_NE(b.Enable(0), 0);
  EXPECT_NE(std::string(b.ErrMsg()).find("read failed"), std::string::npos) << b.ErrMsg();
}

// ---- outputs and protection setting ----

using CldcOutputTest = CldcSimTest;

TEST_F(CldcOutputTest, SwitchingSetsAndClearsBoardStatusBit30) {
  Enabled();
  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  EXPECT_NE(SimStatus(ifc_) & kOn, 0);
  EXPECT_EQ(board_->OutputEnabled(), 1);
  EXPECT_EQ(board_->VStatusString(), "enabled");
  // Bit 0 of the control word requests the outputs, while the board reports them through the
  // separate status bit checked above.
  EXPECT_EQ(ifc_.WordsTo(0x8001).back() & 1, 1);

  ASSERT_EQ(board_->OutputDisable(), 0) << board_->ErrMsg();
  EXPECT_EQ(SimStatus(ifc_) & kOn, 0);
  EXPECT_EQ(board_->OutputEnabled(), 0);
  EXPECT_EQ(board_->VStatusString(), "disabled");
}

TEST_F(CldcOutputTest, FailedSwitchWriteKeepsTheControlCopy) {
  Enabled();
  const int copy = board_->CtrlCopy();
  // Makes the write to the control address fail, the one that would switch the outputs on.
  ifc_.failAddr = 0x8001;
  EXPECT_NE(board_->OutputEnable(), 0);
  // The copy may change only after a successful write; otherwise a later control write would carry
  // an on bit the board never accepted.
  EXPECT_EQ(board_->CtrlCopy(), copy);
  EXPECT_EQ(board_->OutputEnabled(), 0);
}

TEST_F(CldcOutputTest, ProtectionSettingWhileDisconnectedReachesTheNextEnable) {
  ifc_.Close();
  // Succeeds without a connection because the setting is only stored; the next Enable has to send
  // it.
  ASSERT_EQ(board_->Protection(0), 0);
  EXPECT_EQ(board_->ProtectionSetting(), 0);
  EXPECT_TRUE(ifc_.writes.empty());
  ASSERT_EQ(ifc_.Open("sim"), 0);
  ASSERT_EQ(board_->Enable(0), 0) << board_->ErrMsg();
  EXPECT_NE(board_->CtrlCopy() & zyndcsCLDC::kCtrlProtOff, 0);
  // Each control word of the enable carries the bit, so the protection isn't switched on for a
  // moment in between.
  for (int word : ifc_.WordsTo(0x8001)) EXPECT_NE(word & zyndcsCLDC::kCtrlProtOff, 0);

  ifc_.writes.clear();
  ASSERT_EQ(board_->Protection(1), 0);
  // While connected the setting is sent at once, as a single word equal to the new copy. The bit
  // means off, so a setting of 1 clears it.
  EXPECT_EQ(ifc_.WordsTo(0x8001), (std::vector<int>{board_->CtrlCopy()}));
  EXPECT_EQ(board_->CtrlCopy() & zyndcsCLDC::kCtrlProtOff, 0);
}

// ---- status evaluation and protection trip ----

using CldcProtectionTest = CldcSimTest;

TEST_F(CldcProtectionTest, TwoBiasLowReadingsSwitchOffAndRaiseOneAlarm) {
  Enabled();
  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  // The flag is added to the current status to keep the outputs-on bit; without that bit the trip
  // would be reported as outputs found off.
  BoardStatus(SimStatus(ifc_) | kBiasLow);
  ifc_.writes.clear();

  int status = 0;
  EXPECT_NE(board_->VStatus(&status), 0);
  const std::string message = "output disabled by protection circuit - bias low";
  EXPECT_EQ(board_->ErrMsg(), message);
  EXPECT_NE(status & kBiasLow, 0);
  EXPECT_EQ(board_->OutputEnabled(), 0);
  EXPECT_EQ(board_->ProtTripped(), 1);
  // Exactly one control write: the switch-off.
  EXPECT_EQ(ifc_.WordsTo(0x8001).size(), 1u);
  EXPECT_EQ(SimStatus(ifc_) & kOn, 0);
  ASSERT_EQ(alarms_.raised.size(), 1u);
  EXPECT_EQ(alarms_.raised[0].name, "CLDC1-PROTECTION");
  EXPECT_EQ(alarms_.raised[0].code, 18);
  EXPECT_EQ(alarms_.raised[0].message, message);
  ASSERT_EQ(listener_.errors.size(), 1u);
  EXPECT_EQ(listener_.errors[0].text, message);
  EXPECT_EQ(listener_.errors[0].id, 1);

  // Switching on again trips at once; the alarm is not raised twice.
  EXPECT_NE(board_->OutputEnable(), 0);
  EXPECT_EQ(board_->ErrMsg(), message);
  EXPECT_EQ(board_->OutputEnabled(), 0);
  // The simulated status still has the flag, so the status evaluation during OutputEnable trips
  // again. The alarm already held prevents a second one.
  EXPECT_EQ(alarms_.raised.size(), 1u);
  EXPECT_EQ(board_->AlarmHeld(), 1);

  // Reset withdraws it; the next trip raises a new one.
  ASSERT_EQ(board_->Reset(), 0);
  // 101 is the number under which the recorder holds its first alarm, so this shows that the right
  // one is withdrawn.
  EXPECT_EQ(alarms_.cancelled, (std::vector<unsigned long>{101}));
  EXPECT_EQ(board_->AlarmHeld(), 0);
}

TEST_F(CldcProtectionTest, SingleFlagIsAFalsePositive) {
  Enabled();
  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  // Successive status readings: the first is flagged, the second isn't. A trip needs both, and the
  // status handed back is the second reading.
  ifc_.script = {kBiasLow | kOn, kOn};
  int status = 0;
  EXPECT_EQ(board_->VStatus(&status), 0) << board_->ErrMsg();
  EXPECT_EQ(status, kOn);
  EXPECT_EQ(board_->OutputEnabled(), 1);
  EXPECT_TRUE(alarms_.raised.empty());
}

struct TripCase {
  const char* what;
  int ilck;
  std::vector<int> words;
  const char* message;  // null: no trip
};

TEST_F(CldcProtectionTest, MessagesNameEveryCause) {
  // Both constants include the outputs-on bit, so the rows test the flags and not the case of
  // outputs found off.
  const int all = zyndcsCLDC::kStatProtFlags | kOn;
  const int ilckOpen = zyndcsCLDC::kStatIlckOpen | kOn;
  // The text starts with the protection circuit if one of its flags is set and then appends the
  // interlock; an interlock alone has its own text. For outputs found off, 0x10 followed by 0x20
  // reports the second reading, 0x00000020.
  const TripCase cases[] = {
      {"every flag", 0, {all, all},
       "output disabled by protection circuit - bias low - bias high - clock low - clock high"},
      {"interlock open", 1, {ilckOpen, ilckOpen}, "output disabled by interlock"},
      {"interlock open, not armed", 0, {ilckOpen, ilckOpen}, nullptr},
      {"bias high and interlock", 1,
       {ilckOpen | zyndcsCLDC::kStatBiasHigh, ilckOpen | zyndcsCLDC::kStatBiasHigh},
       "output disabled by protection circuit - bias high - interlock"},
      {"outputs found off", 0, {0x10, 0x20}, "output disabled - status=0x00000020"},
      {"outputs off once", 0, {0x10, kOn}, nullptr},
  };
  for (const TripCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Withdraws the alarm held from the row before. If it stayed held, the next trip would raise
    // none and the count below would not grow.
    ASSERT_EQ(board_->Disable(), 0) << board_->ErrMsg();
    board_->IlckCfg(c.ilck);
    // Set before enabling, because Enable decides whether the interlock is armed.
    board_->IlckActive(c.ilck);
    Enabled();
    ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
    const size_t alarms = alarms_.raised.size();
    // Filled only after the outputs are on, so that the status readings made while switching on
    // don't use up these words.
    ifc_.script.assign(c.words.begin(), c.words.end());
    const int result = board_->VStatus(nullptr);
    if (c.message == nullptr) {
      EXPECT_EQ(result, 0) << board_->ErrMsg();
      EXPECT_EQ(board_->OutputEnabled(), 1);
    } else {
      EXPECT_NE(result, 0);
      EXPECT_STREQ(board_->ErrMsg(), c.message);
      EXPECT_EQ(board_->OutputEnabled(), 0);
      ASSERT_EQ(alarms_.raised.size(), alarms + 1);
      EXPECT_EQ(alarms_.raised.back().message, c.message);
    }
    // Drops unread words, which would otherwise be served to the Disable and Enable of the next
    // row.
    ifc_.script.clear();
  }
}

TEST_F(CldcProtectionTest, OutputsReportedByTheBoardWhileMarkedOff) {
  Enabled();
  ifc_.script = {kOn};
  ASSERT_EQ(board_->VStatus(nullptr), 0);
  EXPECT_EQ(board_->OutputEnabled(), 1);
  // A status of 0 lacks the outputs-on bit, so the outputs count as off before the flagged reading
  // arrives.
  board_->NewStatus_(0);
  ifc_.script = {kBiasLow};  // a protection flag with the outputs off is no trip
  ASSERT_EQ(board_->VStatus(nullptr), 0);
  EXPECT_EQ(board_->OutputEnabled(), 0);
  EXPECT_TRUE(alarms_.raised.empty());
}

TEST_F(CldcProtectionTest, WithoutAlarmSinkTheTripStillFailsOnce) {
  board_->AlarmSink(nullptr);
  Enabled();
  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  ifc_.script = {kBiasLow | kOn, kBiasLow | kOn};
  EXPECT_NE(board_->VStatus(nullptr), 0);
  // The board marks the alarm as held even with no sink to receive it.
  EXPECT_EQ(board_->AlarmHeld(), 1);
  EXPECT_TRUE(alarms_.raised.empty());
}

TEST_F(CldcProtectionTest, ChangingTheSinkWithdrawsTheHeldAlarm) {
  Enabled();
  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  ifc_.script = {kBiasLow | kOn, kBiasLow | kOn};
  EXPECT_NE(board_->VStatus(nullptr), 0);
  {
    RecordingAlarms other;
    board_->AlarmSink(&other);
    // The withdrawal goes to the sink that raised the alarm, so it has to happen before the
    // pointer is replaced.
    EXPECT_EQ(alarms_.cancelled, (std::vector<unsigned long>{101}));
    EXPECT_EQ(board_->AlarmHeld(), 0);
    // The local recorder ends with this block, so the board must be pointed back before that or it
    // would keep a dangling pointer. Nothing is held by then, so the change cancels nothing.
    board_->AlarmSink(&alarms_);
    EXPECT_TRUE(other.cancelled.empty());
  }
}

// ---- reset, disable, defaults ----

TEST_F(CldcProtectionTest, ResetForgetsSoftwareStateWithoutWriting) {
  Enabled();
  ASSERT_EQ(board_->VoltageDC(0, 1.0, 1), 0);
  ASSERT_EQ(board_->OffsetClk(1.0), 0);
  ASSERT_EQ(board_->OutputEnable(), 0);
  ifc_.writes.clear();

  ASSERT_EQ(board_->Reset(), 0);
  EXPECT_TRUE(ifc_.writes.empty());
  EXPECT_EQ(board_->OffsetClk(), 0.0);
  EXPECT_EQ(board_->ClkOffCode(), 0);
  EXPECT_EQ(board_->CtrlCopy(), 0);
  EXPECT_EQ(board_->OutputEnabled(), 0);
  // With the written mark and the output copy cleared, the board no longer assumes that the DAC
  // holds the earlier voltage.
  EXPECT_EQ((*board_->DC())[0].written, 0);
  EXPECT_EQ((*board_->DcOut())[0], 0.0);
  EXPECT_EQ((*board_->DC())[0].value, 1.0);  // the table stays for the next upload
  // Channel 36 belongs to DC entry 0, the one set to 1.0 above.
  EXPECT_EQ(board_->Prog(36), 0.0);
  EXPECT_EQ(board_->VoltChanged(), 1);
}

TEST_F(CldcProtectionTest, DisableSwitchesOffAndWithdrawsTheAlarm) {
  Enabled();
  ASSERT_EQ(board_->OutputEnable(), 0);
  ifc_.script = {kBiasLow | kOn, kBiasLow | kOn};
  EXPECT_NE(board_->VStatus(nullptr), 0);
  // Succeeds because the two flagged readings are used up and the simulated status has no flag.
  // The alarm of the earlier trip is still held, which leaves Disable something to withdraw.
  ASSERT_EQ(board_->OutputEnable(), 0) << board_->ErrMsg();
  ifc_.writes.clear();

  ASSERT_EQ(board_->Disable(), 0) << board_->ErrMsg();
  EXPECT_EQ(alarms_.cancelled.size(), 1u);
  EXPECT_EQ(board_->ProtTripped(), 0);
  EXPECT_EQ(ifc_.WordsTo(0x8001).size(), 1u);
  EXPECT_EQ(ifc_.WordsTo(0x8001)[0] & 1, 0);
}

TEST(CldcDefaults, DefaultSetupOfTheTableAndOfSingleVoltages) {
  zyndcsCLDC b(zynb_route_t(1), 4, 3);
  for (int c = 0; c < 4; ++c) {
    (*b.Clk())[c].level[0].value = 1.5;
    (*b.Clk())[c].level[1].value = 2.5;
  }
  (*b.DC())[2].value = 3.0;

  // The number in a key counts from 1, HI selects level 1 and LO level 0: CLKHI3 clears clock 2,
  // level 1 and leaves level 0 at 1.5.
  ASSERT_EQ(b.DefaultSetup("CLKHI3"), 0);
  EXPECT_EQ((*b.Clk())[2].level[1].value, 0.0);
  EXPECT_EQ((*b.Clk())[2].level[0].value, 1.5);
  // Numbers below 1 or above the count of 4, an empty key, an unknown prefix and a missing number
  // are accepted without an error and leave the last clock's high level at 2.5.
  for (const char* key : {"CLKHI0", "CLKHI5", "", "DAC3", "CLKHI"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(b.DefaultSetup(key), 0);
    EXPECT_EQ((*b.Clk())[3].level[1].value, 2.5);
  }
  ASSERT_EQ(b.DefaultSetup("DCX3"), 0);
  EXPECT_EQ((*b.DC())[2].value, 0.0);
  ASSERT_EQ(b.DefaultSetup("CLKLO1"), 0);
  EXPECT_EQ((*b.Clk())[0].level[0].value, 0.0);

  (*b.DC())[0].gain = 2.0;
  (*b.DC())[0].margin = 0.3;
  // A null key resets the whole table: values return to 0 and margins to -1, while names, channels
  // and ranges are those of the board. Level 1 of clock 1 has channel 2 * 1 + 1 = 3.
  ASSERT_EQ(b.DefaultSetup(nullptr), 0);
  const zyndcs_dc_t& level = (*b.Clk())[1].level[1];
  EXPECT_EQ(level.value, 0.0);
  EXPECT_EQ(level.name, "CLOCK_2_L1");
  EXPECT_EQ(level.dacChan, 3);
  EXPECT_EQ(level.maximum, 5.0);
  EXPECT_EQ(level.margin, -1.0);
  // The gain set above survives the reset, unlike the margin set next to it.
  EXPECT_EQ((*b.DC())[0].gain, 2.0);
  EXPECT_EQ((*b.DC())[0].margin, -1.0);
  EXPECT_EQ((*b.DC())[0].minimum, -9.0);
}

}  // namespace
}  // namespace cldc_test
