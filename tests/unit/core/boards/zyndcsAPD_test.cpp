// The APD bias board: the per-channel switch payloads by used entries, the
// status read that switches a half-on board off once (and fails when the
// board stays half on instead of switching again), the interlock and
// feedback lines, the telemetry channel plan with its differences, the
// snapshot of a short reply, the APD keywords, the voltage range text, an
// interface without procedure transport and a board without DC table.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsAPD.h"
#include "zyn/dfe/zynbSERVICE.h"
#include "zynbProcIfcDouble.h"
#include "zynbVirtualClock.h"

namespace {

using Ifc = zynbProcIfcDouble;
using Bytes = std::vector<unsigned char>;

// Log lines by channel (1 verbose, 2 log).
class ApdStatusLines : public zynbSERVICE {
 public:
  // Level 1 is kept apart from the rest; any other level lands in log. Texts are stored whole with
  // their newline, so expected lines must end in "\n".
  void Logger(int level, const char* text) override { (level == 1 ? verbose : log).emplace_back(text); }
  void DeviceEvent(void*, void*) override {}
  void DevError(const char*, int, void*) override {}
  // Counts exact matches of the whole line: a text that differs in its prefix or lacks the newline
  // is not counted.
  long Count(const std::vector<std::string>& lines, const std::string& text) const {
    return std::count(lines.begin(), lines.end(), text);
  }
  std::vector<std::string> verbose, log;
};

// Member order matters: the board is built with a pointer to ifc, and ifc gets a pointer to lines,
// so both must be declared before the board and outlive it. The clock comes first, so virtual time
// covers the board's whole life.
struct ApdStatusRig {
  explicit ApdStatusRig(int count) : board(&ifc, zynb_route_t(1), count) {
    // The listener is attached after the board is built, so a rig starts with empty line lists,
    // whatever the board's constructor may log.
    ifc.listener = &lines;
    board.VerboseLevel(1);
    board.LogLevel(1);
  }
  // The next replies of a 4-byte state procedure.
  void Script(int code, const std::vector<Bytes>& replies) {
    auto& q = ifc.answers[code];
    // Scripting the same code again replaces the replies still queued instead of adding to them.
    q.clear();
    for (const Bytes& r : replies) q.push_back({r, -1, 0, ""});
  }
  // Payloads come in call order. Comparing the result with a one-element list therefore checks the
  // bytes and also that the procedure was called exactly once.
  std::vector<Bytes> Payloads(int code) const {
    std::vector<Bytes> out;
    for (const Ifc::Call& c : ifc.CallsOf(code)) out.push_back(c.payload);
    return out;
  }
  zynbScopedVirtualClock clock;
  ApdStatusLines lines;
  Ifc ifc;
  zyndcsAPD board;
};

// A reply of procedure 0x20003: the float at byte 40.
Bytes ChanReply(float v) {
  Bytes b(68, 0);
  Ifc::PutFloat(b, 40, v);
  return b;
}

// Byte c of a payload belongs to APD channel c, which owns entries 2c and 2c+1. The first switch
// is on when either entry is used, the second only when the even one is. With entry 2 unused,
// entry 3 still turns on byte 1 of the first payload, giving {1, 1}, while the second becomes {1,
// 0}; with entry 3 unused both stay {1, 1}.
TEST(ApdSwitch, PayloadsFollowTheUsedEntries) {
  struct Case {
    int count;
    std::vector<int> unused;
    Bytes first, second;
  };
  const Case cases[] = {{4, {}, {1, 1}, {1, 1}},
                        {2, {}, {1, 0}, {1, 0}},
                        {4, {2}, {1, 1}, {1, 0}},
                        {4, {3}, {1, 1}, {1, 1}},
                        {4, {0, 1}, {0, 1}, {0, 1}}};
  for (const Case& c : cases) {
    ApdStatusRig rig(c.count);
    // The flags change after construction, so the payloads have to be worked out from the table at
    // the time of the call.
    for (int i : c.unused) (*rig.board.DC())[static_cast<size_t>(i)].used = 0;
    ASSERT_EQ(rig.board.OutputEnable(), 0) << rig.board.ErrMsg();
    EXPECT_EQ(rig.Payloads(zyndcsAPD::kProcSwitch), std::vector<Bytes>{c.first}) << c.count;
    EXPECT_EQ(rig.Payloads(zyndcsAPD::kProcSwitch2), std::vector<Bytes>{c.second}) << c.count;
    // The order: both switches, then the state read back.
    const std::vector<int> codes = rig.ifc.CodesCalled();
    // Guards the three index accesses below; further calls after the state read are allowed.
    ASSERT_GE(codes.size(), 3U);
    EXPECT_EQ(codes[0], zyndcsAPD::kProcSwitch);
    EXPECT_EQ(codes[1], zyndcsAPD::kProcSwitch2);
    EXPECT_EQ(codes[2], zyndcsAPD::kProcState);
  }
}

// With four entries both state bytes must be nonzero for "enabled", and 0xFF counts as on just
// like 1. With two entries byte 0 alone decides, so {0, 1, 0, 0} is plainly "disabled" there and
// not a half-on board.
TEST(ApdStatus, OutputStateByMode) {
  struct Case {
    int count;
    Bytes state;
    const char* text;
  };
  const Case cases[] = {{4, {1, 1, 0, 0}, "enabled"}, {4, {0, 0, 0, 0}, "disabled"}, {2, {1, 0, 0, 0}, "enabled"},
                        {2, {0, 1, 0, 0}, "disabled"}, {4, {0xFF, 0xFF, 0, 0}, "enabled"}};
  for (const Case& c : cases) {
    ApdStatusRig rig(c.count);
    rig.Script(zyndcsAPD::kProcState, {c.state});
    // Starts at a value VStatus does not return here, so the 0 checked below proves that it was
    // written.
    int status = 7;
    ASSERT_EQ(rig.board.VStatus(&status), 0) << rig.board.ErrMsg();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rig.board.VStatusString(), c.text) << c.count;
    // Reading a consistent state must not touch the outputs.
    EXPECT_TRUE(rig.ifc.CallsOf(zyndcsAPD::kProcSwitch).empty());
  }
}

TEST(ApdStatus, HalfOnBoardIsSwitchedOffOnce) {
  // Only channel 1 on, and the board keeps saying so: one switch-off, then
  // a clear failure instead of switching again and again.
  ApdStatusRig rig(4);
  // The stored state is set to on beforehand, so the "disabled" and 0 checked below show that the
  // failing path resets it too.
  rig.board.NewStatus_(1);
  // One queued reply has to serve both the first read and the read after the switch-off; the
  // double keeps giving the last one.
  rig.Script(zyndcsAPD::kProcState, {{0, 1, 0, 0}});
  int status = 0;
  // The path taken: {0, 1} is read as half on, {0, 0} goes to both switches, the state is read
  // again, and channel 1 is still on, so the call fails and names that channel.
  EXPECT_NE(rig.board.VStatus(&status), 0);
  EXPECT_STREQ(rig.board.ErrMsg(), "APD channel 1 still on after switching the outputs off");
  EXPECT_EQ(rig.board.VStatusString(), "disabled");
  EXPECT_EQ(rig.board.OutputEnabled(), 0);
  // Exactly one switch-off per procedure; a second element here would mean the board was switched
  // again.
  EXPECT_EQ(rig.Payloads(zyndcsAPD::kProcSwitch), (std::vector<Bytes>{Bytes{0, 0}}));
  EXPECT_EQ(rig.Payloads(zyndcsAPD::kProcSwitch2), (std::vector<Bytes>{Bytes{0, 0}}));

  // A board that follows the switch-off: one switch-off and success.
  ApdStatusRig follows(4);
  // The half-on state is now on channel 0, so both mixed patterns are covered. The second reply
  // answers the read that follows the switch-off.
  follows.Script(zyndcsAPD::kProcState, {{1, 0, 0, 0}, {0, 0, 0, 0}});
  ASSERT_EQ(follows.board.VStatus(&status), 0) << follows.board.ErrMsg();
  EXPECT_EQ(follows.board.VStatusString(), "disabled");
  EXPECT_EQ(follows.Payloads(zyndcsAPD::kProcSwitch).size(), 1U);
}

// In one-channel mode byte 0 of the fault reply is the interlock and byte 2 the feedback. The
// interlock lines are logged on a change of state, the feedback line as long as its condition
// lasts.
TEST(ApdStatus, OneChannelInterlockLines) {
  ApdStatusRig rig(2);
  rig.Script(zyndcsAPD::kProcState, {{0, 0, 0, 0}});
  // One reply for each of the three status calls: interlock active twice, then cleared, with the
  // feedback on throughout.
  rig.Script(zyndcsAPD::kProcFault, {{1, 0, 1, 0}, {1, 0, 1, 0}, {0, 0, 1, 0}});
  int status = 0;
  for (int k = 0; k < 2; ++k) ASSERT_EQ(rig.board.VStatus(&status), 0) << rig.board.ErrMsg();
  // Two calls saw the active interlock but the line appears once. The same event goes out twice
  // under different prefixes, once as a verbose line and once as a log line.
  EXPECT_EQ(rig.lines.Count(rig.lines.verbose, "zyndcsAPD1: interlock active\n"), 1);
  EXPECT_EQ(rig.lines.Count(rig.lines.log, "APD1: interlock active\n"), 1);
  EXPECT_EQ(rig.board.ProtTripped(), 1);
  EXPECT_EQ(rig.board.ApdChannel(0).fault, 1);
  ASSERT_EQ(rig.board.VStatus(&status), 0) << rig.board.ErrMsg();
  EXPECT_EQ(rig.board.ProtTripped(), 0);
  EXPECT_EQ(rig.lines.Count(rig.lines.verbose, "zyndcsAPD1: interlock cleared\n"), 1);
  EXPECT_EQ(rig.lines.Count(rig.lines.log, "APD1: interlock cleared\n"), 1);
  EXPECT_EQ(rig.lines.Count(rig.lines.verbose, "zyndcsAPD1: interlock feedback off\n"), 0) << "outputs are off";

  // Outputs on, feedback off: the line at every call.
  ApdStatusRig on(2);
  on.Script(zyndcsAPD::kProcState, {{1, 0, 0, 0}});
  on.Script(zyndcsAPD::kProcFault, {{0, 0, 0, 0}});
  for (int k = 0; k < 3; ++k) ASSERT_EQ(on.board.VStatus(&status), 0) << on.board.ErrMsg();
  EXPECT_EQ(on.lines.Count(on.lines.verbose, "zyndcsAPD1: interlock feedback off\n"), 3);
  EXPECT_EQ(on.board.ProtTripped(), 0);
}

TEST(ApdStatus, TwoChannelInterlockLines) {
  ApdStatusRig rig(4);
  rig.Script(zyndcsAPD::kProcState, {{1, 1, 0, 0}});
  // With two channels, bytes 0 and 1 are the interlocks and bytes 2 and 3 the feedbacks. {0, 1, 1,
  // 0} thus means interlock 1 active, feedback 0 on and feedback 1 off.
  rig.Script(zyndcsAPD::kProcFault, {{0, 1, 1, 0}, {0, 0, 1, 1}});
  int status = 0;
  ASSERT_EQ(rig.board.VStatus(&status), 0) << rig.board.ErrMsg();
  // The whole list is compared, which fixes the order, interlocks before feedbacks, and rules out
  // extra lines.
  EXPECT_EQ(rig.lines.verbose,
            (std::vector<std::string>{"zyndcsAPD1: interlock-1 active\n", "zyndcsAPD1: interlock-0 feedback on\n",
                                      "zyndcsAPD1: interlock-1 feedback off\n"}));
  // A single active channel is enough to report the board as tripped.
  EXPECT_EQ(rig.board.ProtTripped(), 1);
  rig.lines.verbose.clear();
  ASSERT_EQ(rig.board.VStatus(&status), 0) << rig.board.ErrMsg();
  // The clearing is reported for both channels although only channel 1 had been active.
  EXPECT_EQ(rig.lines.verbose,
            (std::vector<std::string>{"zyndcsAPD1: interlock-0 cleared\n", "zyndcsAPD1: interlock-1 cleared\n"}));
  EXPECT_EQ(rig.board.ProtTripped(), 0);
}

// The last channel of a plan is the current, the ones before it the voltage. With the outputs on,
// an even entry is a difference: entry 0 reads channels 5 and 2, 50 - 20 = 30 V, then channel 3
// for the current. With the outputs off one channel suffices: channel 4 gives 40 V.
TEST(ApdTelemetry, ChannelPlanWithDifferences) {
  struct Case {
    int entry;
    bool on;
    std::vector<int> chans;
    double volts;
  };
  // Channel c reads 10 c volts.
  const Case cases[] = {{0, true, {5, 2, 3}, 30.0}, {0, false, {4, 3}, 40.0},  {1, true, {2, 0}, 20.0},
                        {2, true, {11, 8, 9}, 30.0}, {2, false, {10, 9}, 100.0}, {3, false, {7, 6}, 70.0}};
  for (const Case& c : cases) {
    ApdStatusRig rig(4);
    // The stored output state selects between the two plans.
    rig.board.NewStatus_(c.on ? 1 : 0);
    std::vector<Bytes> replies;
    // Replies are handed out by position in the queue and not by the channel asked for, so the
    // values alone would not reveal a wrong channel. That is why the channel numbers are also
    // taken from the request payloads below.
    for (int ch : c.chans) replies.push_back(ChanReply(10.0F * static_cast<float>(ch)));
    rig.Script(zyndcsFwProc::kReadChan, replies);
    double v = 0.0;
    ASSERT_EQ(rig.board.TelChan(c.entry, &v), 0) << rig.board.ErrMsg();
    std::vector<int> read;
    for (const Ifc::Call& call : rig.ifc.CallsOf(zyndcsFwProc::kReadChan)) read.push_back(Ifc::IntAt(call.payload, 0));
    EXPECT_EQ(read, c.chans) << "entry " << c.entry << (c.on ? " on" : " off");
    EXPECT_DOUBLE_EQ(v, c.volts);
    // The voltage must be stored in the telemetry table as well as returned.
    EXPECT_DOUBLE_EQ((*rig.board.DcTel())[static_cast<size_t>(c.entry)], c.volts);
    EXPECT_DOUBLE_EQ(rig.board.TelCurrent(c.entry), 10.0 * c.chans.back());
  }
}

TEST(ApdTelemetry, SnapshotStoresOnlyWhatTheReplyCarries) {
  // Count word 128, channel k at 100 + k.
  const auto reply = [](size_t channels) {
    // After the 4-byte count each channel takes 48 bytes with its float at byte 40, so channel 2
    // sits at 4 + 96 + 40 = 140. The count says 128 whatever the real length, so the board has to
    // go by the bytes received.
    Bytes b(4 + 48 * channels, 0);
    Ifc::PutInt(b, 0, 128);
    for (size_t k = 0; k < channels; ++k) Ifc::PutFloat(b, 4 + 48 * k + 40, 100.0F + static_cast<float>(k));
    return b;
  };
  ApdStatusRig rig(4);
  // The value -1 marks entries the snapshot did not write; no channel in the replies has it.
  rig.board.DcTel()->fill(-1.0);
  for (zyndcs_itel_t& t : rig.board.IntTel()) t.value = -1.0;
  rig.Script(zyndcsFwProc::kSnapshot, {reply(10)});
  ASSERT_EQ(rig.board.Snapshot(), 0) << rig.board.ErrMsg();
  const auto& tel = *rig.board.DcTel();
  // Outputs are off, so entries 0 to 3 take channels 4, 1, 10 and 7 directly. Ten channels end at
  // number 9, which leaves entry 2 at its marker.
  EXPECT_DOUBLE_EQ(tel[0], 104.0);
  EXPECT_DOUBLE_EQ(tel[1], 101.0);
  EXPECT_DOUBLE_EQ(tel[2], -1.0) << "channel 10 was not in the reply";
  EXPECT_DOUBLE_EQ(tel[3], 107.0);
  // The currents come from channels 3, 0, 9 and 6. Entry 2 gets its current from channel 9 even
  // though its voltage was missing.
  const double currents[] = {103.0, 100.0, 109.0, 106.0};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(rig.board.TelCurrent(i), currents[i]) << i;
  // Internal values start at channel 12, past the end of this reply.
  EXPECT_DOUBLE_EQ(rig.board.IntTel()[0].value, -1.0);

  // The whole table with the outputs on: differences, internals up to 20.
  ApdStatusRig full(4);
  full.board.NewStatus_(1);
  for (zyndcs_itel_t& t : full.board.IntTel()) t.value = -1.0;
  full.Script(zyndcsFwProc::kSnapshot, {reply(128)});
  ASSERT_EQ(full.board.Snapshot(), 0) << full.board.ErrMsg();
  EXPECT_DOUBLE_EQ((*full.board.DcTel())[0], 3.0);  // 105 - 102
  EXPECT_DOUBLE_EQ((*full.board.DcTel())[1], 102.0);
  EXPECT_DOUBLE_EQ((*full.board.DcTel())[2], 3.0);  // 111 - 108
  EXPECT_DOUBLE_EQ((*full.board.DcTel())[3], 108.0);
  // Channels 12 to 20 fill internal entries 0 to 8; entry 9 has no channel and keeps its marker.
  for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(full.board.IntTel()[static_cast<size_t>(k)].value, 112.0 + k) << k;
  EXPECT_DOUBLE_EQ(full.board.IntTel()[9].value, -1.0);

  // A reply without the count word.
  ApdStatusRig shortReply(4);
  shortReply.Script(zyndcsFwProc::kSnapshot, {Bytes{1, 0}});
  EXPECT_NE(shortReply.board.Snapshot(), 0);
  EXPECT_STREQ(shortReply.board.ErrMsg(), "incomplete snapshot payload - got 2 bytes");
}

// Keyword indexes count from 1, so index 2 is APD channel 1. The fault reply {0, 1, 1, 0} gives
// FAULT F and T and FEEDBACK T and F for the two channels.
TEST(ApdKeys, ChannelKeywordsAndIndexes) {
  ApdStatusRig rig(4);
  rig.Script(zyndcsAPD::kProcState, {{1, 1, 0, 0}});
  rig.Script(zyndcsAPD::kProcFault, {{0, 1, 1, 0}});
  struct Case {
    const char* key;
    int index;
    const char* out;  // null: fails with "invalid apd-channel index"
  };
  const Case cases[] = {{"DET.CLDC.APDENA", 1, "T"},   {"DET.CLDC.APDENA", 2, "T"}, {"DET.CLDC.FAULT", 1, "F"},
                        {"DET.CLDC.FAULT", 2, "T"},    {"DET.CLDC.FEEDBACK", 1, "T"},
                        {"DET.CLDC.FEEDBACK", 2, "F"}, {"DET.CLDC.FAULT", 3, nullptr},
                        {"DET.CLDC.APDENA", 0, nullptr}, {"DET.CLDC.FEEDBACK", -1, nullptr}};
  for (const Case& c : cases) {
    std::string out = "unchanged";
    int found = 0;
    const int idx[] = {c.index};
    const int r = rig.board.StatusKey(c.key, idx, out, &found);
    // The keyword counts as found even when its index is refused, so a caller can tell a bad index
    // from an unknown key.
    EXPECT_EQ(found, 1);
    if (c.out != nullptr) {
      EXPECT_EQ(r, 0) << c.key << c.index << rig.board.ErrMsg();
      EXPECT_EQ(out, c.out) << c.key << c.index;
    } else {
      EXPECT_NE(r, 0);
      EXPECT_STREQ(rig.board.ErrMsg(), "invalid apd-channel index");
      EXPECT_EQ(out, "unchanged");
    }
  }
  // The current of entry 1 after reading it (outputs off: channels 4, 3).
  ApdStatusRig cur(4);
  // The first reply is the voltage, the second the current, which is printed with three decimals:
  // 0.0125 becomes 0.013.
  cur.Script(zyndcsFwProc::kReadChan, {ChanReply(2.5F), ChanReply(0.0125F)});
  std::string out;
  const int one[] = {1};
  ASSERT_EQ(cur.board.StatusKey("DET.CLDC.CURRT", one, out, nullptr), 0) << cur.board.ErrMsg();
  EXPECT_EQ(out, "0.013");
  const int five[] = {5};
  EXPECT_NE(cur.board.StatusKey("DET.CLDC.CURRT", five, out, nullptr), 0);
  EXPECT_STREQ(cur.board.ErrMsg(), "invalid bias-channel index");
}

// The third argument of VoltageDC switches the range check: 1 refuses 6 V above the 5 V maximum, 0
// lets the same value through to the board.
TEST(ApdVoltage, RangeTextAndWrite) {
  ApdStatusRig rig(4);
  EXPECT_NE(rig.board.VoltageDC(1, 6.0, 1), 0);
  EXPECT_STREQ(rig.board.ErrMsg(), "bias 1 BIAS0_PRV out of range [0.0000, 5.0000] - 6.0000");
  EXPECT_NE(rig.board.VoltageDC(4, 1.0, 1), 0);
  EXPECT_STREQ(rig.board.ErrMsg(), "channel number out of range [0,3]");
  // Both refusals happen before anything is sent, and the table keeps its old value.
  EXPECT_TRUE(rig.ifc.calls.empty());
  EXPECT_EQ((*rig.board.DC())[1].value, 0.0);
  ASSERT_EQ(rig.board.VoltageDC(1, 6.0, 0), 0) << rig.board.ErrMsg();
  const auto calls = rig.ifc.CallsOf(zyndcsFwProc::kSetOutput);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(Ifc::IntAt(calls[0].payload, 0), 1);
  EXPECT_FLOAT_EQ(Ifc::FloatAt(calls[0].payload, 4), 6.0F);
  EXPECT_EQ((*rig.board.DC())[1].value, 6.0);
}

TEST(ApdConstruction, DefaultsAndCounts) {
  ApdStatusRig rig(4);
  const char* names[] = {"BIAS0_COM", "BIAS0_PRV", "BIAS1_COM", "BIAS1_PRV"};
  for (int i = 0; i < 4; ++i) {
    const zyndcs_dc_t& e = (*rig.board.DC())[static_cast<size_t>(i)];
    EXPECT_EQ(e.name, names[i]);
    EXPECT_EQ(e.minimum, 0.0);
    EXPECT_EQ(e.maximum, 5.0);
    EXPECT_EQ(e.dacChan, i);
  }
  EXPECT_EQ(rig.board.VStatusString(), "disabled");
  EXPECT_EQ(rig.board.CurrentFlag(), 1);
  EXPECT_EQ(rig.board.Margin(), 0.0);
  EXPECT_EQ(rig.board.IntTel()[0].name, "Ref Module Supply Current");
  EXPECT_EQ(rig.board.IntTel()[0].unit, "A");
  EXPECT_EQ(rig.board.IntTel()[8].name, "Supply Rail -9V");
  EXPECT_EQ(rig.board.IntTel()[9].name, "");
  EXPECT_TRUE(rig.board.TwoChannel());
  ApdStatusRig one(2);
  EXPECT_FALSE(one.board.TwoChannel());

  // Above four entries the plan has no channels; none is no table at all.
  ApdStatusRig six(6);
  // A request for six entries is cut to the four the plan covers.
  EXPECT_EQ(six.board.NumDC(), 4);
  ApdStatusRig none(0);
  // Without entries DC() is null. Calls that need an entry must fail, while default setup and
  // enable still succeed.
  EXPECT_EQ(none.board.DC(), nullptr);
  double v = 0.0;
  EXPECT_NE(none.board.TelDC(0, &v), 0);
  EXPECT_NE(none.board.VoltageDC(0, 1.0, 1), 0);
  EXPECT_EQ(none.board.DefaultSetup(nullptr), 0);
  EXPECT_EQ(none.board.OutputEnable(), 0) << none.board.ErrMsg();
  // With no used entry the enable sends zeros for both channels, so nothing is turned on.
  EXPECT_EQ(none.Payloads(zyndcsAPD::kProcSwitch), (std::vector<Bytes>{Bytes({0, 0})}));
}

TEST(ApdTransport, NoProcedureTransportFails) {
  ApdStatusRig rig(4);
  // The third field is an error code and the fourth an error text; this case fails by code, the
  // one below by text.
  rig.ifc.answers[zyndcsAPD::kProcSwitch] = {{{}, -1, zyndcsFwProc::kNoTransport, ""}};
  EXPECT_NE(rig.board.OutputDisable(), 0);
  EXPECT_NE(std::string(rig.board.ErrMsg()).find("no procedure transport"), std::string::npos) << rig.board.ErrMsg();
  // A failing state read: the call fails with its text.
  ApdStatusRig failing(4);
  failing.ifc.answers[zyndcsAPD::kProcState] = {{{}, -1, 0, "state read refused"}};
  int status = 0;
  EXPECT_NE(failing.board.VStatus(&status), 0);
  EXPECT_NE(std::string(failing.board.ErrMsg()).find("state read refused"), std::string::npos);
}

}  // namespace
