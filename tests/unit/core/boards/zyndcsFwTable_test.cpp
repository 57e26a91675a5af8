// The firmware boards against their firmware, once through the procedure
// interface double and once over TCP through the second-generation client
// and the stand-in front-end server: the same rows on both (voltage writes
// with the B24 pairs, readings by output state, the snapshot with a count
// word beyond its reply, output switching and state at protocol levels 1
// and 2, the C24 masks, slew-rate limits read back in steps, monitor ports
// and signal names, hardware telemetry), and the stand-in's own refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zyndcsFwTableKit.h"

namespace zyndcs_fw_table {
namespace {

using Fw = zynbFE2FW;
using C24Fw_ = zynbFE2C24;

// Gives the setpoint stored in the board, not what the firmware holds. DC() must not be null and i
// must lie inside the table, as neither is checked.
double Dc(zyndcsFWBIAS& b, int i) { return (*b.DC())[static_cast<size_t>(i)].value; }
// Gives the last voltage reading kept in the board; like Dc, it does no index check.
double Tel(zyndcsFWBIAS& b, int i) { return (*b.DcTel())[static_cast<size_t>(i)]; }

// A 0x20003 request for channel k.
Sent Read(int k) { return {Fw::kReadChan, Payload(68, {k})}; }

// Most rows start from a fresh board, which counts as off, whatever state the firmware was given.
// The string is shared because a row's action fills it and its check reads it, both long after
// this function has returned.
std::vector<Row> BiasRows() {
  auto text = std::make_shared<std::string>();
  return {
      {"B24 pair written through its primary", Kind::B24, 28, 2, nullptr,
       [](zyndcsFWBIAS& b) { return b.VoltageDC(2, 3.0, 1); }, "", {{Fw::kSetOutput, Payload(8, {2, 3.0F})}}, {},
       [](zyndcsFWBIAS& b, Fw& m) {
         EXPECT_EQ(Dc(b, 2), 3.0);
         EXPECT_EQ(Dc(b, 26), 3.0);
         // The whole map is compared, so a second write for partner 26 would fail the row even
         // though the board shows 3.0 in both entries.
         EXPECT_EQ(m.volts, (std::map<int, float>{{2, 3.0F}}));
       }},
      {"B24 value out of range reaches nothing", Kind::B24, 28, 2, nullptr,
       [](zyndcsFWBIAS& b) { return b.VoltageDC(4, -1.0, 1); },
       "bias 4 Unipolar_B1_CH0 out of range [0.0000, 5.0000] - -1.0000", {}, {},
       [](zyndcsFWBIAS& b, Fw& m) {
         // The limit check comes before the call: the setpoint keeps 0.0 and the firmware's list
         // of voltages stays empty.
         EXPECT_EQ(Dc(b, 4), 0.0);
         EXPECT_TRUE(m.volts.empty());
       }},
      {"B24 voltage the firmware refuses", Kind::B24, 28, 2,
       [](Fw& m) { m.failing[Fw::kSetOutput] = 0x80000008u; },
       [](zyndcsFWBIAS& b) { return b.VoltageDC(2, 3.0, 1); }, "req=0x00060002",
       {{Fw::kSetOutput, Payload(8, {2, 3.0F})}}, {},
       [](zyndcsFWBIAS& b, Fw& m) {
         // Here the call does reach the firmware and is refused there. Neither entry of the pair
         // may take the new value, or the board would show a voltage that was not set.
         EXPECT_EQ(Dc(b, 2), 0.0);
         EXPECT_EQ(Dc(b, 26), 0.0);
         EXPECT_TRUE(m.volts.empty());
       }},
      {"B24 reading with the outputs off", Kind::B24, 28, 2, [](Fw& m) { m.Ramp(0.25F); },
       [](zyndcsFWBIAS& b) {
         double v = 0.0;
         return b.TelChan(0, &v);
       },
       "", {Read(64), Read(8)}, {},
       [](zyndcsFWBIAS& b, Fw&) {
         // Ramp(0.25F) makes channel k read k + 0.25, so 64.25 means channel 64 and 8.25 means
         // channel 8.
         EXPECT_EQ(Tel(b, 0), 64.25);
         EXPECT_EQ(b.TelCurrent(0), 8.25);
       }},
      {"B24 reading after the state says on", Kind::B24, 28, 2,
       [](Fw& m) {
         m.Ramp(0.25F);
         // The firmware is on from the start, but the new board does not know it yet.
         m.on = true;
       },
       [](zyndcsFWBIAS& b) {
         int status = -1;
         double v = 0.0;
         // VStatus has to come first: it tells the board that the outputs are on, which moves the
         // voltage of entry 4 from channel 68 to channel 16. The -1 turns a failed state read into
         // a failed row.
         return b.VStatus(&status) != 0 ? -1 : b.TelChan(4, &v);
       },
       "", {{Fw::kOutState, Payload(1)}, Read(16), Read(24)}, {},
       [](zyndcsFWBIAS& b, Fw&) {
         EXPECT_EQ(b.VStatusString(), "enabled");
         EXPECT_EQ(Tel(b, 4), 16.25);
         EXPECT_EQ(b.TelCurrent(4), 24.25);
       }},
      {"B24 snapshot of 90 channels counting 128", Kind::B24, 24, 2,
       [](Fw& m) {
         // The channels are cut to 90 before the ramp fills them, while the count word still says
         // 128. The request stays at 4 + 48 * 128 = 6148 bytes, room for the full set.
         m.tel.resize(90);
         m.Ramp(0.5F);
         m.announce = 128;
       },
       [](zyndcsFWBIAS& b) {
         b.IntTel()[5].value = 7.0;
         return b.Snapshot();
       },
       "", {{Fw::kSnapshot, Payload(6148)}}, {},
       [](zyndcsFWBIAS& b, Fw&) {
         EXPECT_EQ(b.IntTel()[0].value, 88.5);
         EXPECT_EQ(b.IntTel()[1].value, 89.5);
         // Entry 5 would come from channel 88 + 5 = 93, which the reply does not contain, so the
         // marker set by the action remains.
         EXPECT_EQ(b.IntTel()[5].value, 7.0);
         EXPECT_EQ(Tel(b, 1), 65.5);  // outputs off
         EXPECT_EQ(b.TelCurrent(1), 9.5);
         EXPECT_EQ(b.VoltChanged(), 0);
       }},
      {"B24 snapshot of every channel", Kind::B24, 28, 2, [](Fw& m) { m.Ramp(0.5F); },
       [](zyndcsFWBIAS& b) { return b.Snapshot(); }, "", {{Fw::kSnapshot, Payload(6148)}}, {},
       [](zyndcsFWBIAS& b, Fw&) {
         EXPECT_EQ(b.IntTel()[13].value, 101.5);
         // With the outputs off, entry 24 reads the same channel 64 as entry 0, hence 64.5.
         EXPECT_EQ(Tel(b, 24), 64.5);
         EXPECT_EQ(b.TelCurrent(27), 15.5);
       }},
      {"B24 snapshot reply too short", Kind::B24, 24, 2, [](Fw& m) { m.replyBytes[Fw::kSnapshot] = 3; },
       [](zyndcsFWBIAS& b) {
         (*b.DcTel())[0] = 4.0;
         return b.Snapshot();
       },
       "incomplete snapshot payload - got 3 bytes", {{Fw::kSnapshot, Payload(6148)}}, {},
       [](zyndcsFWBIAS& b, Fw&) { EXPECT_EQ(Tel(b, 0), 4.0); }},
      {"B24 switched on at level 2, state read back", Kind::B24, 24, 2, nullptr,
       [](zyndcsFWBIAS& b) { return b.OutputEnable(); }, "",
       {{Fw::kOutOn, {}}, {Fw::kOutState, Payload(1)}}, {},
       [](zyndcsFWBIAS& b, Fw& m) {
         // At level 2 the board's state comes from the read-back that follows the switching call,
         // so the firmware and the board agree here by measurement.
         EXPECT_TRUE(m.on);
         EXPECT_EQ(b.VStatusString(), "enabled");
       }},
      {"B24 switch-on the firmware does not follow", Kind::B24, 24, 2, [](Fw& m) { m.holdOutputs = true; },
       [](zyndcsFWBIAS& b) { return b.OutputEnable(); }, "",
       {{Fw::kOutOn, {}}, {Fw::kOutState, Payload(1)}}, {},
       [](zyndcsFWBIAS& b, Fw& m) {
         // The switching call succeeds but the firmware stays off. The action still returns 0, and
         // the read-back is what makes the board say "disabled".
         EXPECT_FALSE(m.on);
         EXPECT_EQ(b.VStatusString(), "disabled");
       }},
      {"B24 switched on at level 1 through the register", Kind::B24, 24, 1, nullptr,
       [](zyndcsFWBIAS& b) { return b.OutputEnable(); }, "", {}, {{0x8001, {1}}},
       [](zyndcsFWBIAS& b, Fw& m) {
         // The model does not follow the register, so its own flag stays off. At level 1 nothing
         // is read back, and the board counts as on once the register has been written.
         EXPECT_FALSE(m.on);
         EXPECT_EQ(b.VStatusString(), "enabled");
       }},
      {"B24 switched off at level 2", Kind::B24, 24, 2, [](Fw& m) { m.on = true; },
       [](zyndcsFWBIAS& b) { return b.OutputDisable(); }, "",
       {{Fw::kOutOff, {}}, {Fw::kOutState, Payload(1)}}, {},
       [](zyndcsFWBIAS& b, Fw& m) {
         // The board already counted as off before this call. The procedure is sent all the same,
         // so firmware that is on gets switched off.
         EXPECT_FALSE(m.on);
         EXPECT_EQ(b.VStatusString(), "disabled");
       }},
      {"B24 state not read at level 1", Kind::B24, 24, 1, [](Fw& m) { m.on = true; },
       [](zyndcsFWBIAS& b) {
         // At level 1 the call succeeds without asking the firmware, so the board keeps "disabled"
         // although the model is on.
         int status = -1;
         return b.VStatus(&status);
       },
       "", {}, {}, [](zyndcsFWBIAS& b, Fw&) { EXPECT_EQ(b.VStatusString(), "disabled"); }},
      {"B24 current of entry 1 by keyword", Kind::B24, 24, 2, [](Fw& m) { m.Ramp(0.125F); },
       [text](zyndcsFWBIAS& b) {
         // Index 1 means entry 0. The key triggers a fresh reading of both channels, 64 and 8, and
         // returns the second: 8 + 0.125.
         int found = 0;
         const int one[] = {1};
         return b.StatusKey("DET.CLDC.CURRT", one, *text, &found);
       },
       "", {Read(64), Read(8)}, {}, [text](zyndcsFWBIAS&, Fw&) { EXPECT_EQ(*text, "8.125"); }},
      {"B24 internal entry 13", Kind::B24, 24, 2, [](Fw& m) { m.Ramp(0.25F); },
       [](zyndcsFWBIAS& b) { return b.TelIntern(13); }, "", {Read(101)}, {},
       [](zyndcsFWBIAS& b, Fw&) { EXPECT_EQ(b.IntTel()[13].value, 101.25); }},
      {"C20B20 entry written on its own channel", Kind::C20B20, 28, 2, nullptr,
       [](zyndcsFWBIAS& b) { return b.VoltageDC(2, 3.0, 1); }, "", {{Fw::kSetOutput, Payload(8, {2, 3.0F})}}, {},
       [](zyndcsFWBIAS& b, Fw& m) {
         EXPECT_EQ(Dc(b, 2), 3.0);
         // Entry 26 exists in this table of 28 but is no partner of 2 on this board, so it keeps
         // 0.0.
         EXPECT_EQ(Dc(b, 26), 0.0);
         EXPECT_EQ(m.volts, (std::map<int, float>{{2, 3.0F}}));
       }},
      {"C20B20 reading and internal entry", Kind::C20B20, 25, 2, [](Fw& m) { m.Ramp(0.25F); },
       [](zyndcsFWBIAS& b) {
         double v = 0.0;
         // Three readings in one row: voltage on 15 and current on 21 for entry 5 with the outputs
         // off, then internal entry 0 on channel 70.
         return b.TelChan(5, &v) != 0 ? -1 : b.TelIntern(0);
       },
       "", {Read(15), Read(21), Read(70)}, {},
       [](zyndcsFWBIAS& b, Fw&) {
         EXPECT_EQ(Tel(b, 5), 15.25);
         EXPECT_EQ(b.TelCurrent(5), 21.25);
         EXPECT_EQ(b.IntTel()[0].value, 70.25);
       }},
  };
}

// The shared objects carry results from a row's action to its check. They are made anew on each
// call of this function, so the two back ends do not see each other's values.
std::vector<Row> C24Rows() {
  auto text = std::make_shared<std::string>();
  auto got = std::make_shared<zyndcs_fpm_t>();
  auto volts = std::make_shared<double>(0.0);
  // Ten names, with index 3 alone filled in, give the monitor rows both a named signal and one
  // past the end of the list.
  const auto tenNames = C24Fw([](C24Fw_& m) {
    m.names.assign(10, "");
    m.names[3] = "VCLK3";
  });
  // The expected calls are one snapshot request of 3844 bytes, which is 4 + 48 * 80, followed by
  // one reading per entry in ascending order. Building the list from kEntries keeps it in step
  // with the board.
  std::vector<Sent> snapshot{{Fw::kSnapshot, Payload(3844)}};
  for (int i = 0; i < zyndcsC24::kEntries; ++i) snapshot.push_back({C24Fw_::kTelRead, Payload(8, {i})});
  return {
      {"C24 slow-bank source mask", Kind::C24, 0, 2, nullptr,
       C24Act([](zyndcsC24& b) { return b.SetSlowBankSource(2, 1); }), "",
       {{C24Fw_::kSlowSource, Payload(8, {14})}}, {},
       C24Check([](zyndcsC24& b, C24Fw_& m) {
         // The request carries a single number, 14, instead of the bank and source passed in. The
         // board keeps the source under the bank's own index.
         EXPECT_EQ(m.slowSource, 14U);
         EXPECT_EQ(b.Slow()[2].source, 1);
       })},
      {"C24 switched on at level 2", Kind::C24, 0, 2, nullptr,
       [](zyndcsFWBIAS& b) { return b.OutputEnable(); }, "",
       {{C24Fw_::kSlowEnable, Payload(1, {3})}, {C24Fw_::kFastEnable, Payload(1, {15})}, {Fw::kOutOn, {}}}, {},
       C24Check([](zyndcsC24& b, C24Fw_& m) {
         // Both enable masks go out before the outputs are switched on. Unlike on the B24, no
         // state is read back, so "enabled" follows from the calls having succeeded.
         EXPECT_EQ(m.slowEnable, 3U);
         EXPECT_EQ(m.fastEnable, 15U);
         EXPECT_TRUE(m.on);
         EXPECT_EQ(b.VStatusString(), "enabled");
       })},
      {"C24 switched on at level 1: masks only", Kind::C24, 0, 1, nullptr,
       [](zyndcsFWBIAS& b) { return b.OutputEnable(); }, "",
       {{C24Fw_::kSlowEnable, Payload(1, {3})}, {C24Fw_::kFastEnable, Payload(1, {15})}}, {},
       C24Check([](zyndcsC24& b, C24Fw_& m) {
         // Level 1 sends the same two masks but no switching procedure and no register write, so
         // the model's flag stays off while the board counts as on.
         EXPECT_EQ(m.fastEnable, 15U);
         EXPECT_FALSE(m.on);
         EXPECT_EQ(b.VStatusString(), "enabled");
       })},
      {"C24 switched off at level 2", Kind::C24, 0, 2,
       C24Fw([](C24Fw_& m) {
         // The masks start at non-zero values so that the zeros checked afterwards must come from
         // the board's calls. The masks are cleared first, then the outputs go off.
         m.slowEnable = 3;
         m.fastEnable = 15;
         m.on = true;
       }),
       [](zyndcsFWBIAS& b) { return b.OutputDisable(); }, "",
       {{C24Fw_::kSlowEnable, Payload(1)}, {C24Fw_::kFastEnable, Payload(1)}, {Fw::kOutOff, {}}}, {},
       C24Check([](zyndcsC24&, C24Fw_& m) {
         EXPECT_EQ(m.slowEnable, 0U);
         EXPECT_EQ(m.fastEnable, 0U);
         EXPECT_FALSE(m.on);
       })},
      {"C24 fast-bank limit read back in steps", Kind::C24, 0, 2, C24Fw([](C24Fw_& m) { m.limitStep = 0.25F; }),
       [text](zyndcsFWBIAS& b) {
         int found = 0;
         const int two[] = {2};
         if (b.SetupKey("DET.CLDC.FBANK.LIMIT", two, "0.55", &found) != 0) return -1;
         return b.StatusKey("DET.CLDC.FBANK.LIMIT", two, *text, &found);
       },
       "",
       {{C24Fw_::kFastLimitSet, Payload(8, {1, 0.55F})}, {C24Fw_::kFastLimitGet, Payload(8, {1, 0.55F})}}, {},
       C24Check([text](zyndcsC24& b, C24Fw_& m) {
         // Index 2 is bank 1. The firmware rounds 0.55 to the nearest step of 0.25, which is 0.5,
         // and the board stores that answer, not the value it sent. The status key then answers
         // from the stored limit without another call.
         EXPECT_EQ(b.Fast()[1].limit, 0.5);
         EXPECT_EQ(m.fastLimit[1], 0.5F);
         EXPECT_EQ(*text, "0.500000");
       })},
      {"C24 slow-clock falling edge read back in steps", Kind::C24, 0, 2,
       C24Fw([](C24Fw_& m) { m.limitStep = 0.25F; }),
       [](zyndcsFWBIAS& b) {
         int found = 0;
         const int eight[] = {8};
         return b.SetupKey("DET.CLDC.SCLK.FELIMIT", eight, "0.7", &found);
       },
       "",
       {{C24Fw_::kSlowLimitSet, Payload(12, {7, 1, 0.7F})}, {C24Fw_::kSlowLimitGet, Payload(12, {7, 1, 0.7F})}},
       {},
       C24Check([](zyndcsC24& b, C24Fw_& m) {
         // Index 8 is clock 7, and the 1 in the second payload item selects the falling edge. 0.7
         // rounds to 0.75 here, and the rising edge must stay at 0.0 on both sides.
         EXPECT_EQ(b.SlowClocks()[7].falling, 0.75);
         EXPECT_EQ(b.SlowClocks()[7].rising, 0.0);
         EXPECT_EQ(m.slowLimit[7][1], 0.75F);
         EXPECT_EQ(m.slowLimit[7][0], 0.0F);
       })},
      {"C24 limit read-back too short", Kind::C24, 0, 2,
       C24Fw([](C24Fw_& m) { m.replyBytes[C24Fw_::kFastLimitGet] = 4; }),
       C24Act([](zyndcsC24& b) { return b.SetFastBankLimit(0, 1.0); }), "incomplete payload - got 4 of 8 bytes",
       {{C24Fw_::kFastLimitSet, Payload(8, {0, 1.0F})}, {C24Fw_::kFastLimitGet, Payload(8, {0, 1.0F})}}, {},
       C24Check([](zyndcsC24& b, C24Fw_& m) {
         // The limit was already set when the read-back failed, so the firmware holds 1.0 while
         // the board keeps its old 0.0. After such an error the two may differ.
         EXPECT_EQ(b.Fast()[0].limit, 0.0);
         EXPECT_EQ(m.fastLimit[0], 1.0F);
       })},
      {"C24 monitor port on a signal beyond the names", Kind::C24, 0, 2,
       [tenNames](Fw& m) {
         tenNames(m);
         // The cast holds because a row of kind C24 gets a zynbFE2C24 model. Signal 12 lies beyond
         // the ten names.
         static_cast<C24Fw_&>(m).ports[1] = {12, 3};
       },
       C24Act([got](zyndcsC24& b) { return b.GetMon(1, got.get()); }), "",
       {{C24Fw_::kMonGet, Payload(12, {1})}, {C24Fw_::kSignalNames, Payload(2048)}}, {},
       [got](zyndcsFWBIAS&, Fw&) {
         EXPECT_EQ(got->signal, 12);
         EXPECT_EQ(got->enable, 1);
         EXPECT_EQ(got->invert, 1);
         // The flags value 3 reads back as both enable and invert. A signal without a name is no
         // error: the name is just empty.
         EXPECT_EQ(got->name, "");
       }},
      {"C24 MON.SIGNAL sent, read back and named", Kind::C24, 0, 2, tenNames,
       [text](zyndcsFWBIAS& b) {
         int found = 0;
         const int two[] = {2};
         // Index 2 is port 1. Setting the signal sends it and reads the port back; after both key
         // calls the name list has been fetched once.
         if (b.SetupKey("DET.CLDC.MON.SIGNAL", two, "3", &found) != 0) return -1;
         return b.StatusKey("DET.CLDC.MON.NAME", two, *text, &found);
       },
       "",
       {{C24Fw_::kMonSet, Payload(12, {1, 3, 1})},
        {C24Fw_::kMonGet, Payload(12, {1})},
        {C24Fw_::kSignalNames, Payload(2048)}},
       {},
       C24Check([text](zyndcsC24& b, C24Fw_& m) {
         EXPECT_EQ(m.ports[1].signal, 3);
         EXPECT_EQ(m.ports[1].flags, 1);
         EXPECT_EQ(b.Ports()[1].name, "VCLK3");
         // The status text puts the name in double quotes, while the port itself stores it without
         // them.
         EXPECT_EQ(*text, "\"VCLK3\"");
       })},
      {"C24 monitor signal refused before sending", Kind::C24, 0, 2, nullptr, C24Act([](zyndcsC24& b) {
         zyndcs_fpm_t s;
         // A negative signal is refused by the board itself, so the firmware sees no call and its
         // port keeps signal 0.
         s.signal = -1;
         return b.SetMon(0, s);
       }),
       "invalid monitor signal", {}, {},
       C24Check([](zyndcsC24& b, C24Fw_& m) {
         EXPECT_EQ(b.Ports()[0].signal, -1);
         EXPECT_EQ(m.ports[0].signal, 0);
       })},
      {"C24 voltage measured on its hardware channel", Kind::C24, 0, 2, nullptr,
       [volts](zyndcsFWBIAS& b) { return b.VoltageDC(7, 1.25, 1) != 0 ? -1 : b.TelDC(7, volts.get()); }, "",
       {{Fw::kSetOutput, Payload(8, {7, 1.25F})}, {C24Fw_::kTelRead, Payload(8, {7})}}, {},
       [volts](zyndcsFWBIAS& b, Fw&) {
         // The model reports the voltage that was just written as the measured one. No current is
         // read on this path, so TelCurrent stays at 0.0.
         EXPECT_EQ(*volts, 1.25);
         EXPECT_EQ(Tel(b, 7), 1.25);
         EXPECT_EQ(b.TelCurrent(7), 0.0);
       }},
      {"C24 hardware channel the board lacks", Kind::C24, 0, 2, nullptr,
       [volts](zyndcsFWBIAS& b) { return b.TelChan(50, volts.get()); }, "req=0x00060003",
       {{C24Fw_::kTelRead, Payload(8, {50})}}, {}, nullptr},
      {"C24 snapshot: internal entries, then one reading per entry", Kind::C24, 0, 2,
       C24Fw([](C24Fw_& m) {
         m.Ramp(0.5F);
         // The two sources get different patterns, k + 0.5 for the snapshot and 0.25 * i for the
         // hardware channels, so a value shows where it came from: entry 43 must read 0.25 * 43 =
         // 10.75.
         for (size_t i = 0; i < m.hw.size(); ++i) m.hw[i] = 0.25F * static_cast<float>(i);
       }),
       [](zyndcsFWBIAS& b) {
         b.IntTel()[75].value = -1.0;
         return b.Snapshot();
       },
       "", snapshot, {},
       [](zyndcsFWBIAS& b, Fw&) {
         EXPECT_EQ(b.IntTel()[0].value, 0.5);
         EXPECT_EQ(b.IntTel()[72].value, 72.5);
         // Internal entries take the snapshot channel of the same number, but entry 75 is not
         // filled and keeps its marker.
         EXPECT_EQ(b.IntTel()[75].value, -1.0);
         EXPECT_EQ(Tel(b, 43), 10.75);
       }},
  };
}

class FwTable : public testing::TestWithParam<End> {};

// The rows are built inside the test, so each back end works on its own set.
TEST_P(FwTable, BiasBoards) { RunRows(GetParam(), BiasRows()); }

TEST_P(FwTable, C24Board) { RunRows(GetParam(), C24Rows()); }

INSTANTIATE_TEST_SUITE_P(BothEnds, FwTable, testing::Values(End::Double, End::Tcp), EndName);

// The stand-in's firmware responder on its own: a module without a model,
// another channel, a payload too short for its fields and an unknown
// channel number are refused with the protocol's statuses and change
// nothing; each answered call leaves a log line with its payload words.
TEST(FwResponder, RefusalsAndLogLine) {
  // The TCP back end is used directly because the test needs its server for the model and the log.
  // The interface belongs to it, so it must outlive the calls.
  TcpEnd end;
  zynbIFC& ifc = end.Start(MakeModel(Kind::B24), 2);
  struct Case {
    int module, channel;
    std::vector<unsigned char> payload;
    const char* error;  // null: done
  };
  const Case cases[] = {
      {0, 1, Payload(8, {2, 3.0F}), "RPC error - unknown command"},
      {kModule, 0, Payload(8, {2, 3.0F}), "RPC error - unknown channel"},
      {kModule, 1, Payload(4, {2}), "RPC error - buffer too small"},
      {kModule, 1, Payload(8, {128, 3.0F}), "RPC error - unknown channel"},
      {kModule, 1, Payload(8, {-1, 3.0F}), "RPC error - unknown channel"},
      {kModule, 1, Payload(8, {2, 3.0F}), nullptr},
  };
  // The payload is copied for each call because RPC gets a writable buffer, and the rows are
  // const.
  for (const Case& c : cases) {
    std::vector<unsigned char> p = c.payload;
    unsigned status = 0;
    const int n = ifc.RPC(c.module, c.channel, Fw::kSetOutput, p.data(), static_cast<unsigned>(p.size()), &status);
    if (c.error == nullptr) {
      EXPECT_EQ(n, 8) << ifc.ErrMsg();
      EXPECT_EQ(status, 0U);
    } else {
      EXPECT_EQ(n, -1);
      EXPECT_STREQ(ifc.ErrMsg(), c.error);
    }
  }
  EXPECT_TRUE(end.Server().WithModel<zynbFE2FW>(kModule, [](zynbFE2FW& m) {
    EXPECT_EQ(m.volts, (std::map<int, float>{{2, 3.0F}}));
    // Five of the six calls went to module 1. The refused ones are in the journal too, but the
    // voltage map holds just the one that succeeded.
    EXPECT_EQ(m.journal.size(), 5U);  // module 0 has no model
  }));
  // Module 1 holds a plain B24 model, so asking for it as a C24 model must return false.
  EXPECT_FALSE(end.Server().WithModel<zynbFE2C24>(kModule, [](zynbFE2C24&) {}));
  const auto log = end.Server().Log();
  ASSERT_FALSE(log.empty());
  // The payload is logged as 32-bit words: channel 2, then 40400000, the IEEE bits of 3.0F.
  EXPECT_EQ(log.back(), "B24 module 1 channel 1 code 0x00060002 payload 00000002 40400000 status 0x00000000");
}

}  // namespace
}  // namespace zyndcs_fw_table
