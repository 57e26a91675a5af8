// The second-generation basic module against a model of its firmware: the
// procedure payloads of both variants byte for byte (supply transitions,
// switches, offsets), gains and filters stored as the module applied them,
// a refused procedure leaving the stored value, the offline store, the
// simulated filter rounding, Enable's call sequence with the monitor-port
// completion, the snapshot truncation rules, the single-channel read, the
// output switch by protocol level, the preamplifier reading, the bound of
// the signal-name list, Disable's reset files, and a module without
// analog stage.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "zyn/core/zyndcsZYN2.h"
#include "zynbTempDir.h"
#include "zynbZyn2ProcModel.h"
#include "zynb/zynbStr.h"

namespace {

using Model = zynbZyn2ProcModel;
using Bytes = std::vector<unsigned char>;
using Z = zyndcsZYN2;

// A module of `kind` on the firmware of its variant.
struct Zyn2SettersRig {
  // Only the dual-supply bit picks the firmware model, so variant 0 also runs against the model
  // that is not dual-supply. The module itself learns its variant from ModKind, which has to be
  // set before a test calls any setter.
  explicit Zyn2SettersRig(int variant) : model((variant & Z::kDualSupply) != 0, kRoute), mod(&model, kRoute) {
    mod.ModKind(Z::kKind | variant);
  }
  static inline const zynb_route_t kRoute{2};
  // Declared before mod because mod is built with a pointer to it: members are constructed in this
  // order and destroyed in reverse, so the model outlives the module.
  Model model;
  Z mod;
};

// Walks one module through off, on, on at another voltage, and off again. The call list is cleared
// between steps, so each check sees only the procedures of its own transition.
TEST(Zyn2Supply, SingleSupplyTransitions) {
  Zyn2SettersRig r(Z::kSingleSupply);
  ASSERT_EQ(r.mod.SetPA(0.0), 0) << r.mod.ErrMsg();
  EXPECT_TRUE(r.model.calls.empty());  // supply off: nothing to switch
  EXPECT_EQ(r.mod.Pa(), 0.0);

  ASSERT_EQ(r.mod.SetPA(1.5), 0) << r.mod.ErrMsg();
  // The order matters: the supply is switched on before the DAC gets its voltage. ASSERT rather
  // than EXPECT, because the next lines index into calls.
  ASSERT_EQ(r.model.CodesCalled(), (std::vector<int>{Z::kSsPsu, Z::kDac}));
  // The last byte is the requested state: 1 here, 0 when the supply goes off further down. The
  // first two bytes are 1 both times.
  EXPECT_EQ(r.model.calls[0].payload, (Bytes{1, 1, 1}));
  EXPECT_EQ(r.model.calls[1].payload, Model::DacPayload(0, 1.5F));
  EXPECT_EQ(r.mod.PpsOn(), 1);

  r.model.calls.clear();
  ASSERT_EQ(r.mod.SetPA(2.0), 0);  // already on: only the voltage
  EXPECT_EQ(r.model.CodesCalled(), (std::vector<int>{Z::kDac}));

  r.model.calls.clear();
  // A negative voltage means off. The DAC is sent 0.0, not -1.0, while Pa() still keeps the -1.0
  // that was requested.
  ASSERT_EQ(r.mod.SetPA(-1.0), 0);  // voltage to 0 first, then the switch
  ASSERT_EQ(r.model.CodesCalled(), (std::vector<int>{Z::kDac, Z::kSsPsu}));
  EXPECT_EQ(r.model.calls[0].payload, Model::DacPayload(0, 0.0F));
  EXPECT_EQ(r.model.calls[1].payload, (Bytes{1, 1, 0}));
  EXPECT_EQ(r.mod.Pa(), -1.0);
  EXPECT_EQ(r.mod.PpsOn(), 0);

  // The dual-supply form is not this variant's: nothing happens.
  r.model.calls.clear();
  // The call reports success, so a caller cannot tell from the result that the pair was ignored;
  // only the unchanged PaPos() shows it.
  ASSERT_EQ(r.mod.SetPA(1.0, 2.0), 0);
  EXPECT_TRUE(r.model.calls.empty());
  EXPECT_EQ(r.mod.PaPos(), 0.0);
}

// The dual supply is on while the positive voltage lies above the negative one, as with 1.0 and
// -1.0, and off when both are equal. DAC channel 2 carries the positive side and channel 3 the
// negative side.
TEST(Zyn2Supply, DualSupplyTransitions) {
  Zyn2SettersRig r(Z::kDualSupply);
  ASSERT_EQ(r.mod.SetPA(1.0, -1.0), 0) << r.mod.ErrMsg();
  ASSERT_EQ(r.model.CodesCalled(), (std::vector<int>{Z::kDsPps, Z::kDac, Z::kDac}));
  EXPECT_EQ(r.model.calls[0].payload, (Bytes{1}));
  EXPECT_EQ(r.model.calls[1].payload, Model::DacPayload(2, 1.0F));
  EXPECT_EQ(r.model.calls[2].payload, Model::DacPayload(3, -1.0F));

  r.model.calls.clear();
  // Switching off sends the requested voltages to both DACs, 2.0 and 2.0, unlike the single
  // supply, which is first taken to 0. Both values are also stored.
  ASSERT_EQ(r.mod.SetPA(2.0, 2.0), 0);  // equal: both set, then off
  ASSERT_EQ(r.model.CodesCalled(), (std::vector<int>{Z::kDac, Z::kDac, Z::kDsPps}));
  EXPECT_EQ(r.model.calls[0].payload, Model::DacPayload(2, 2.0F));
  EXPECT_EQ(r.model.calls[1].payload, Model::DacPayload(3, 2.0F));
  EXPECT_EQ(r.model.calls[2].payload, (Bytes{0}));
  EXPECT_EQ(r.mod.PpsOn(), 0);
  EXPECT_EQ(r.mod.PaPos(), 2.0);
  EXPECT_EQ(r.mod.PaNeg(), 2.0);

  r.model.calls.clear();
  // New but equal voltages on a supply that is already off reach no hardware: neither the DACs nor
  // the switch are called.
  ASSERT_EQ(r.mod.SetPA(3.0, 3.0), 0);  // already off
  EXPECT_TRUE(r.model.calls.empty());
  ASSERT_EQ(r.mod.SetPA(5.0), 0);  // the single-supply form is ignored
  EXPECT_EQ(r.mod.Pa(), 0.0);
}

// The switch is the first procedure when a supply turns on, so refusing it must leave the voltages
// and the on flag at 0 and keep any DAC call from being sent.
TEST(Zyn2Supply, RefusedSwitchStoresNothing) {
  for (const int variant : {Z::kSingleSupply, Z::kDualSupply}) {
    Zyn2SettersRig r(variant);
    // Both switch codes are refused so that one list serves both variants; each variant calls only
    // its own.
    r.model.Refuse({Z::kSsPsu, Z::kDsPps});
    const int result = variant == Z::kSingleSupply ? r.mod.SetPA(1.5) : r.mod.SetPA(1.0, 0.0);
    EXPECT_NE(result, 0);
    EXPECT_NE(std::string(r.mod.ErrMsg()).find("status 0x80000008"), std::string::npos) << r.mod.ErrMsg();
    EXPECT_EQ(r.mod.Pa(), 0.0);
    EXPECT_EQ(r.mod.PaPos(), 0.0);
    EXPECT_EQ(r.mod.PpsOn(), 0);
    EXPECT_EQ(r.model.PayloadsOf(Z::kDac).size(), 0U);
  }
}

// One setter call on a connected module: the procedures it sends and the
// field it leaves.
struct SetterCase {
  // Shown through SCOPED_TRACE, so a failure inside the shared loop names its table row.
  const char* what;
  int variant;
  std::function<int(Z&)> call;
  // Code and payload of each expected procedure, in order. An empty list means the setter must
  // succeed without calling the module.
  std::vector<std::pair<int, Bytes>> sent;
  // Checks the field afterwards, which also proves that a setter foreign to the variant left the
  // default in place.
  std::function<bool(const Z&)> stored;
};

// Switch values are reduced to 0 or 1 on the wire but stored as given: SetAqShort(5, 0) sends {1,
// 0} and keeps 5, and SetAqShort(0, -1) sends {0, 1} and keeps -1. A setter that belongs to the
// other variant returns 0, sends nothing and leaves its field alone.
TEST(Zyn2Setters, PayloadsPerVariant) {
  const int S = Z::kSingleSupply;
  const int D = Z::kDualSupply;
  const SetterCase cases[] = {
      {"short single", S, [](Z& m) { return m.SetAqShort(5, 0); }, {{Z::kSsShort, {1, 0}}},
       [](const Z& m) { return m.AqShort()[0] == 5 && m.AqShort()[1] == 0; }},
      {"short dual", D, [](Z& m) { return m.SetAqShort(0, -1); }, {{Z::kDsShort, {0, 1}}},
       [](const Z& m) { return m.AqShort()[1] == -1; }},
      {"cancel single", S, [](Z& m) { return m.SetAqCancel(1, 1); }, {{Z::kSsCancel, {1, 1}}},
       [](const Z& m) { return m.AqCancel()[0] == 1; }},
      {"cancel on dual", D, [](Z& m) { return m.SetAqCancel(1, 1); }, {},
       [](const Z& m) { return m.AqCancel()[0] == 0; }},
      {"cross dual", D, [](Z& m) { return m.SetAqCross(2); }, {{Z::kDsCross, {1}}},
       [](const Z& m) { return m.AqCross() == 2; }},
      {"cross on single", S, [](Z& m) { return m.SetAqCross(1); }, {},
       [](const Z& m) { return m.AqCross() == 0; }},
      {"bypass dual", D, [](Z& m) { return m.SetAqBypass(0, 3); }, {{Z::kDsBypass, {0, 1}}},
       [](const Z& m) { return m.AqBypass()[1] == 3; }},
      {"offset dual", D, [](Z& m) { return m.SetAqOffset(0.25, -0.5); },
       {{Z::kDac, Model::DacPayload(0, 0.25F)}, {Z::kDac, Model::DacPayload(1, -0.5F)}},
       [](const Z& m) { return m.AqOffset()[0] == 0.25 && m.AqOffset()[1] == -0.5; }},
      {"offset on single", S, [](Z& m) { return m.SetAqOffset(1.0, 1.0); }, {},
       [](const Z& m) { return m.AqOffset()[0] == 0.0; }},
      {"gain single", S, [](Z& m) { return m.SetAqGain(2.0, 4.0); }, {{Z::kSsGain, Model::FloatPair(2.0F, 4.0F)}},
       [](const Z& m) { return m.AqGain()[1] == 4.0; }},
      {"filter dual", D, [](Z& m) { return m.SetAqFilter(2e6, 5e5); },
       {{Z::kDsFilter, Model::FloatPair(2e6F, 5e5F)}}, [](const Z& m) { return m.AqFilter()[0] == 2e6; }},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig per row, so calls and stored fields of one case cannot leak into the next.
    Zyn2SettersRig r(c.variant);
    ASSERT_EQ(c.call(r.mod), 0) << r.mod.ErrMsg();
    // Has to be an ASSERT: the loop below indexes calls by the length of the expected list.
    ASSERT_EQ(r.model.calls.size(), c.sent.size());
    for (size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(r.model.calls[i].code, c.sent[i].first);
      EXPECT_EQ(r.model.calls[i].channel, 1);
      EXPECT_EQ(r.model.calls[i].payload, c.sent[i].second);
    }
    EXPECT_TRUE(c.stored(r.mod));
  }
}

// The module may not be able to apply exactly what was asked, so the setters store the values from
// the reply. A gain of 1.2 becomes 1.0 and 3.9 becomes 4.0.
TEST(Zyn2Setters, GainsAndFiltersStoreTheAppliedValues) {
  for (const int variant : {Z::kSingleSupply, Z::kDualSupply}) {
    Zyn2SettersRig r(variant);
    ASSERT_EQ(r.mod.SetAqGain(1.2, 3.9), 0);
    EXPECT_EQ(r.mod.AqGain()[0], 1.0);  // the model's steps of 0.5
    EXPECT_EQ(r.mod.AqGain()[1], 4.0);
    // The model rounds filters to steps of 1e5 here: 1.26e6 gives 1.3e6 and 4.4e5 gives 4e5. The
    // comparison allows for the last bits of the conversion.
    ASSERT_EQ(r.mod.SetAqFilter(1.26e6, 4.4e5), 0);
    EXPECT_DOUBLE_EQ(r.mod.AqFilter()[0], 1.3e6);
    EXPECT_DOUBLE_EQ(r.mod.AqFilter()[1], 4e5);
  }
}

// A field is written only after its procedure succeeded, so after a refusal the gain still reads
// its default 1.0 and the short switch its default 0.
TEST(Zyn2Setters, RefusedProcedureKeepsTheStoredValues) {
  Zyn2SettersRig r(Z::kSingleSupply);
  r.model.Refuse({Z::kSsGain, Z::kSsShort});
  EXPECT_NE(r.mod.SetAqGain(2.0, 2.0), 0);
  EXPECT_EQ(r.mod.AqGain()[0], 1.0);
  EXPECT_NE(r.mod.SetAqShort(1, 1), 0);
  EXPECT_EQ(r.mod.AqShort()[0], 0);

  // The two offsets go out as two separate DAC calls. The model records refused calls too, so a
  // count of 1 shows that the second channel was not attempted.
  Zyn2SettersRig d(Z::kDualSupply);
  d.model.Refuse({Z::kDac});
  EXPECT_NE(d.mod.SetAqOffset(1.0, 1.0), 0);
  EXPECT_EQ(d.model.PayloadsOf(Z::kDac).size(), 1U);  // the first failure stops
  EXPECT_EQ(d.mod.AqOffset()[0], 0.0);
}

// Without a connection the setters only store, which lets a setup be prepared first and applied
// later by Enable.
TEST(Zyn2Setters, OfflineStoresWithoutProcedures) {
  Zyn2SettersRig r(Z::kDualSupply);
  r.model.connected = 0;
  EXPECT_EQ(r.mod.SetPA(1.0, 2.0), 0);
  // In simulation a dual-supply module would turn these into 1e6 and 1e7; offline they must stay
  // 7e5 and 7e6.
  EXPECT_EQ(r.mod.SetAqFilter(7e5, 7e6), 0);  // stored as given, no rounding
  EXPECT_EQ(r.mod.SetAqOffset(0.5, 0.5), 0);
  zyndcs_fpm_t port;
  port.signal = 3;
  // The name belongs to the module's own signal list, so a name passed in by the caller is dropped
  // and the stored one stays empty.
  port.name = "ignored";
  EXPECT_EQ(r.mod.SetMon(1, port), 0);
  EXPECT_TRUE(r.model.calls.empty());
  EXPECT_EQ(r.mod.PaNeg(), 2.0);
  EXPECT_EQ(r.mod.AqFilter()[1], 7e6);
  EXPECT_EQ(r.mod.Ports()[1].signal, 3);
  EXPECT_EQ(r.mod.Ports()[1].name, "");
  // PpsOn() reflects a switch that was really made, not the stored voltages. If it were set
  // offline, a later Enable could take the supply for already on.
  EXPECT_EQ(r.mod.PpsOn(), 0);
}

// The simulation picks the nearest filter the variant offers, and a value exactly halfway goes up.
// Single supply has 5e5, 1e6, 5e6 and 1e7, so the limits lie at 750000, 3000000 and 7500000. Dual
// supply has 3.3e5, 1e6, 3.3e6 and 1e7, with limits at 665000, 2150000 and 6650000. The rows sit
// on or just below these limits; 100 shows that smaller values end at the lowest filter.
TEST(Zyn2Setters, SimulatedFilterRounding) {
  struct Case {
    int variant;
    double f0, f1, want0, want1;
  };
  const Case cases[] = {
      {Z::kSingleSupply, 750000, 2000000, 1e6, 1e6},  {Z::kSingleSupply, 700000, 7000000, 5e5, 5e6},
      {Z::kSingleSupply, 3000000, 7500000, 5e6, 1e7}, {Z::kSingleSupply, 2999999, 100, 1e6, 5e5},
      {Z::kDualSupply, 750000, 2000000, 1e6, 1e6},    {Z::kDualSupply, 700000, 7000000, 1e6, 1e7},
      {Z::kDualSupply, 664999, 2150000, 3.3e5, 3.3e6}, {Z::kDualSupply, 6650000, 6649999, 1e7, 3.3e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.variant << " " << c.f0 << " " << c.f1);
    Zyn2SettersRig r(c.variant);
    r.model.Simulate(2);
    ASSERT_EQ(r.mod.SetAqFilter(c.f0, c.f1), 0);
    EXPECT_EQ(r.mod.AqFilter()[0], c.want0);
    EXPECT_EQ(r.mod.AqFilter()[1], c.want1);
    ASSERT_EQ(r.mod.SetAqGain(1.3, 2.7), 0);  // simulated gains as requested
    EXPECT_EQ(r.mod.AqGain()[1], 2.7);
    // A simulated module is set without a single procedure, although the model still counts as
    // connected.
    EXPECT_TRUE(r.model.calls.empty());
  }
}

// Settings are stored offline first, then one Enable has to bring them all to the module in a
// fixed order: init files, supply and voltages, analog settings, the four monitor ports, and last
// the output switch.
TEST(Zyn2Enable, CallSequencePerVariant) {
  zynbTempDir dir;
  const std::string init = dir.Write("init.txt", "0x1000 7\n");
  struct Case {
    int variant;
    std::vector<int> before;  // the calls before the monitor ports
  };
  const Case cases[] = {
      {Z::kSingleSupply,
       {Z::kSsPsu, Z::kSsBanks, Z::kDac, Z::kSsGain, Z::kSsFilter, Z::kSsShort, Z::kSsCancel}},
      {Z::kDualSupply,
       {Z::kDsPps, Z::kDac, Z::kDac, Z::kDac, Z::kDac, Z::kDsGain, Z::kDsFilter, Z::kDsShort, Z::kDsCross,
        Z::kDsBypass}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    Zyn2SettersRig r(c.variant);
    r.model.connected = 0;  // settings made offline
    ASSERT_EQ(r.mod.InitFile(0, init), 0);
    // Both forms are called for either variant; the one that does not fit is ignored, so the loop
    // needs no branch.
    ASSERT_EQ(r.mod.SetPA(1.5), 0);
    ASSERT_EQ(r.mod.SetPA(1.0, -1.0), 0);
    // With signal, enable and invert all given, nothing has to be completed from the module, which
    // is why this port skips the first read.
    zyndcs_fpm_t fixed;  // port 2 fully configured
    fixed.signal = 1;
    fixed.enable = 0;
    fixed.invert = 1;
    ASSERT_EQ(r.mod.SetMon(2, fixed), 0);
    // Makes Enable finish with the output switch. That also needs protocol level 2 or higher,
    // which is set below.
    r.mod.AutoEnable(1);
    r.model.connected = 1;
    r.model.Level(2);
    r.model.fw.names = {"VIDEO0", "CLK1", "SYNC"};
    // Signal 2 with flags 3. Bit 0 of the flags is enable and bit 1 is invert, so both are set.
    r.model.fw.ports[0] = {2, 3};

    ASSERT_EQ(r.mod.Enable(1), 0) << r.mod.ErrMsg();
    ASSERT_EQ(r.model.writes.size(), 1U);  // the init file ran first
    EXPECT_EQ(r.model.writes[0].addr, 0x1000);

    // Ports 0, 1 and 3 take five calls each and port 2 takes three, 18 in all. With the final
    // output switch that makes 26 calls for the single supply and 29 for the dual supply.
    std::vector<int> want = c.before;
    // Port 2 is written without a read first.
    for (int p = 0; p < 4; ++p) {
      if (p != 2) want.insert(want.end(), {Z::kMonGet, Z::kSignalNames});
      want.insert(want.end(), {Z::kMonSet, Z::kMonGet, Z::kSignalNames});
    }
    want.push_back(Z::kOutOn);
    EXPECT_EQ(r.model.CodesCalled(), want);
    EXPECT_EQ(r.model.calls[0].payload, (c.variant == Z::kSingleSupply ? Bytes{1, 1, 1} : Bytes{1}));

    // Port 0 took the module's signal, name and flags.
    EXPECT_EQ(r.mod.Ports()[0], (zyndcs_fpm_t{2, 1, 1, "SYNC"}));
    // Port 1 took signal 0 with its name; enable raised to 1.
    EXPECT_EQ(r.mod.Ports()[1], (zyndcs_fpm_t{0, 1, 0, "VIDEO0"}));
    // Port 2 was written as configured and read back.
    EXPECT_EQ(r.model.fw.ports[2].signal, 1);
    // Enable 0 and invert 1 pack into 2, the reverse of the unpacking seen on port 0.
    EXPECT_EQ(r.model.fw.ports[2].flags, 2);
    EXPECT_EQ(r.mod.Ports()[2], (zyndcs_fpm_t{1, 0, 1, "CLK1"}));
    EXPECT_EQ(r.mod.OutputState(), "enabled");
    // Enable labels the telemetry table without a snapshot call. The variant's last channel must
    // be named and in amperes, and the entry after it must stay blank, which catches a table of
    // the wrong length.
    const int channels = c.variant == Z::kSingleSupply ? Z::kSingleTel : Z::kDualTel;
    EXPECT_FALSE(r.mod.Tel()[static_cast<size_t>(channels - 1)].name.empty());
    EXPECT_EQ(r.mod.Tel()[static_cast<size_t>(channels - 1)].unit, "A");
    EXPECT_TRUE(r.mod.Tel()[static_cast<size_t>(channels)].name.empty());
  }
}

// Three refusals with different outcomes: a refused setting ends Enable before the ports are
// touched, a refused port write is tolerated, and a refused read of the signal names makes Enable
// fail.
TEST(Zyn2Enable, RefusedSettingOrPortRead) {
  Zyn2SettersRig r(Z::kSingleSupply);
  r.model.Refuse({Z::kSsFilter});
  EXPECT_NE(r.mod.Enable(1), 0);
  EXPECT_NE(std::string(r.mod.ErrMsg()).find("status 0x80000008"), std::string::npos);
  EXPECT_TRUE(r.model.PayloadsOf(Z::kMonGet).empty());

  // A port write the module refuses does not stop Enable; the port holds
  // what the module reads back.
  Zyn2SettersRig w(Z::kDualSupply);
  w.model.Refuse({Z::kMonSet});
  // Flags 0 differ from the enable of 1 that Enable asks for on an unset port, so reading 0
  // afterwards proves the stored port came from the read-back.
  w.model.fw.ports[3] = {4, 0};
  ASSERT_EQ(w.mod.Enable(1), 0) << w.mod.ErrMsg();
  EXPECT_EQ(w.mod.Ports()[3].signal, 4);
  EXPECT_EQ(w.mod.Ports()[3].enable, 0);

  Zyn2SettersRig g(Z::kDualSupply);
  g.model.Refuse({Z::kSignalNames});
  EXPECT_NE(g.mod.Enable(1), 0);
}

TEST(Zyn2Enable, InitFileFailureStopsWithTheLoaderText) {
  zynbTempDir dir;
  Zyn2SettersRig r(Z::kSingleSupply);
  ASSERT_EQ(r.mod.InitFile(1, dir.Write("bad.txt", "0x1000 1\nnot-a-line\n")), 0);
  EXPECT_NE(r.mod.Enable(1), 0);
  EXPECT_NE(std::string(r.mod.ErrMsg()).find("bad.txt line 2"), std::string::npos) << r.mod.ErrMsg();
  EXPECT_TRUE(r.model.calls.empty());
}

// Three limits apply to a snapshot: the number of entries the module announces, the number of
// whole records that arrived, and the 20 entries of the table.
TEST(Zyn2Telemetry, SnapshotTruncation) {
  Zyn2SettersRig r(Z::kSingleSupply);
  r.model.fw.tel.clear();
  for (int i = 0; i < 30; ++i)
    r.model.fw.tel.push_back({"chan" + std::to_string(i), i % 2 ? "A" : "V", static_cast<float>(i) + 0.5F});
  r.model.fw.tel[1].name = std::string(40, 'n');  // longer than the field
  // Twenty entries are announced but only 100 bytes arrive. After the 4-byte count 96 bytes
  // remain, which is two records of 48 bytes, so entry 2 onwards stays empty.
  r.model.fw.announce = 20;
  r.model.fw.replyBytes[Z::kSnapshot] = 100;
  ASSERT_EQ(r.mod.Telemetry(), 0) << r.mod.ErrMsg();
  // The request is sized for the full reply: 4 + 20 * 48 = 964 bytes, all zero.
  EXPECT_EQ(r.model.calls[0].payload, Bytes(964, 0));
  EXPECT_EQ(r.mod.Tel()[0].name, "chan0");
  EXPECT_EQ(r.mod.Tel()[0].value, 0.5);
  // The 40 characters are cut to 31, and the unit behind the name is still read correctly.
  EXPECT_EQ(r.mod.Tel()[1].name, std::string(31, 'n'));
  EXPECT_EQ(r.mod.Tel()[1].unit, "A");
  EXPECT_EQ(r.mod.Tel()[2].name, "");  // beyond the two whole records
  EXPECT_EQ(r.mod.Tel()[2].value, 0.0);

  // Now the module announces more than the table holds. Entry 19 is the last one that fits, and
  // the surplus ten must be dropped rather than written past the end.
  r.model.fw.announce = 30;
  r.model.fw.replyBytes.clear();
  ASSERT_EQ(r.mod.Telemetry(), 0);
  EXPECT_EQ(r.mod.Tel()[19].name, "chan19");
  EXPECT_EQ(r.mod.Tel()[19].value, 19.5);

  // Three bytes do not even cover the count, so this is an error and not an empty snapshot.
  r.model.fw.replyBytes[Z::kSnapshot] = 3;
  EXPECT_NE(r.mod.Telemetry(), 0);
  EXPECT_STREQ(r.mod.ErrMsg(), "incomplete snapshot payload - got 3 bytes");
  EXPECT_EQ(r.mod.Tel()[19].value, 19.5);  // entries keep their contents
}

// Reads one channel by its zero-based index, 0 to 19. In simulation the same call refreshes the
// whole table instead.
TEST(Zyn2Telemetry, SingleChannelAndSimulation) {
  Zyn2SettersRig r(Z::kDualSupply);
  r.model.fw.tel = {{"a", "V", 1.0F}, {"b", "V", 2.0F}, {"c", "V", 3.25F}};
  EXPECT_NE(r.mod.Tel_(20), 0);
  EXPECT_STREQ(r.mod.ErrMsg(), "invalid telemetry channel");
  EXPECT_NE(r.mod.Tel_(-1), 0);
  ASSERT_EQ(r.mod.Tel_(2), 0) << r.mod.ErrMsg();
  EXPECT_EQ(r.mod.Tel()[2].value, 3.25);
  EXPECT_EQ(r.mod.Tel()[2].name, "");  // names untouched
  // One recorded call after three attempts: the indices 20 and -1 were refused before anything was
  // sent.
  ASSERT_EQ(r.model.calls.size(), 1U);
  EXPECT_EQ(r.model.calls[0].payload.size(), 68U);
  EXPECT_EQ(Model::IntAt(r.model.calls[0].payload, 0), 2);
  // A reply shorter than the 68-byte record is an error; unlike the snapshot, there is no partial
  // result to keep.
  r.model.fw.replyBytes[Z::kTelChan] = 40;
  EXPECT_NE(r.mod.Tel_(2), 0);

  Zyn2SettersRig s(Z::kDualSupply);
  s.model.Simulate(2);
  // Offline while the values are set, so they are simply stored; the simulated table then has to
  // show them as its readings.
  s.model.connected = 0;
  ASSERT_EQ(s.mod.SetPA(4.0, -3.0), 0);
  ASSERT_EQ(s.mod.SetAqOffset(0.5, 0.75), 0);
  s.model.connected = 1;
  ASSERT_EQ(s.mod.Tel_(7), 0);  // the whole simulated table
  // Entry 1 repeats the second offset, 14 the positive supply and 18 the negative one. Entry 5
  // depends on neither setter.
  EXPECT_EQ(s.mod.Tel()[1].value, 0.75);
  EXPECT_EQ(s.mod.Tel()[14].value, 4.0);
  EXPECT_EQ(s.mod.Tel()[18].value, -3.0);
  EXPECT_EQ(s.mod.Tel()[5].value, -10.0);
  EXPECT_TRUE(s.model.calls.empty());
}

// The output state follows the request in each row, but the procedures are sent only from protocol
// level 2 on and only if the module has a variant.
TEST(Zyn2Output, ProtocolLevelAndVariant) {
  struct Case {
    int variant;
    int level;
    std::vector<int> calls;
  };
  const Case cases[] = {{Z::kSingleSupply, 1, {}},
                        {Z::kSingleSupply, 2, {Z::kOutOn, Z::kOutOff}},
                        {Z::kDualSupply, 3, {Z::kOutOn, Z::kOutOff}},
                        {0, 2, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.variant << " level " << c.level);
    Zyn2SettersRig r(c.variant);
    r.model.Level(c.level);
    ASSERT_EQ(r.mod.OutputEnable(), 0);
    EXPECT_EQ(r.mod.OutputState(), "enabled");
    ASSERT_EQ(r.mod.OutputDisable(), 0);
    EXPECT_EQ(r.mod.OutputState(), "disabled");
    EXPECT_EQ(r.model.CodesCalled(), c.calls);
    for (const auto& call : r.model.calls) EXPECT_TRUE(call.payload.empty());
  }
}

// Slots 0 and 3 are filled and those between are empty, so two writes in slot order show that
// empty slots are skipped.
TEST(Zyn2Output, DisableRunsResetFilesThenSwitchesOff) {
  zynbTempDir dir;
  Zyn2SettersRig r(Z::kSingleSupply);
  r.model.Level(2);
  ASSERT_EQ(r.mod.RstFile(0, dir.Write("r1.txt", "0x2000 1\n")), 0);
  ASSERT_EQ(r.mod.RstFile(3, dir.Write("r4.txt", "0x2004 4\n")), 0);
  ASSERT_EQ(r.mod.Disable(), 0) << r.mod.ErrMsg();
  ASSERT_EQ(r.model.writes.size(), 2U);
  EXPECT_EQ(r.model.writes[1].addr, 0x2004);
  EXPECT_EQ(r.model.CodesCalled(), std::vector<int>{Z::kOutOff});

  r.model.connected = 0;  // offline: nothing runs
  r.model.writes.clear();
  r.model.calls.clear();
  ASSERT_EQ(r.mod.Disable(), 0);
  EXPECT_TRUE(r.model.writes.empty());
  EXPECT_TRUE(r.model.calls.empty());

  // A name that is too long is refused as a whole, not cut, and the slot stays empty.
  EXPECT_NE(r.mod.InitFile(0, std::string(256, 'x')), 0);
  EXPECT_STREQ(r.mod.ErrMsg(), "file name too long");
  EXPECT_TRUE(r.mod.InitFiles()[0].empty());
}

TEST(Zyn2PreampReading, StatesAndShortReply) {
  Zyn2SettersRig r(Z::kSingleSupply);
  // A value no case can return, so a reading of 0.0 proves that GetPA wrote to it.
  double volts = 7.0;
  r.model.connected = 0;
  ASSERT_EQ(r.mod.GetPA(&volts), 0);
  EXPECT_EQ(volts, 0.0);  // offline: off, not the caller's value
  r.model.connected = 1;
  volts = 7.0;
  ASSERT_EQ(r.mod.GetPA(&volts), 0);  // supply off
  EXPECT_EQ(volts, 0.0);
  // Covers both reads above: offline and with the supply off the answer is 0 without asking the
  // module.
  EXPECT_TRUE(r.model.calls.empty());
  ASSERT_EQ(r.mod.SetPA(2.5), 0);
  ASSERT_EQ(r.mod.GetPA(&volts), 0);
  EXPECT_EQ(volts, 2.5);
  EXPECT_EQ(r.model.calls.back().payload, Bytes(8, 0));
  // Half a reply must not be taken for a voltage; the error gives the received and the expected
  // size.
  r.model.fw.replyBytes[Z::kPaGet] = 4;
  EXPECT_NE(r.mod.GetPA(&volts), 0);
  EXPECT_STREQ(r.mod.ErrMsg(), "incomplete payload - got 4 of 8 bytes");

  // The dual supply has no single preamplifier voltage to read, so the call succeeds with 0.
  Zyn2SettersRig d(Z::kDualSupply);
  volts = 7.0;
  ASSERT_EQ(d.mod.GetPA(&volts), 0);
  EXPECT_EQ(volts, 0.0);
}

TEST(Zyn2Monitor, SignalNameBoundAndErrors) {
  Zyn2SettersRig r(Z::kSingleSupply);
  // zynbFmt, not `"x" + std::to_string(n)`: GCC 12 at -O3 reports a false
  // -Wrestrict overlap in that operator's inlined string insert.
  for (int i = 0; i < 127; ++i) r.model.fw.names.push_back(zynbFmt("S%d", i));
  // Twenty characters, of which 15 are kept.
  r.model.fw.names[126] = std::string(20, 'q');
  // The announced count is far above what the 2048-byte reply can carry. Names are available up to
  // index 126; signals 127, 300 and 499 are valid but come back with an empty name and no error.
  r.model.fw.announceNames = 500;
  struct Case {
    int signal;
    std::string name;
  };
  const Case cases[] = {{0, "S0"}, {126, std::string(15, 'q')}, {127, ""}, {300, ""}, {499, ""}};
  for (const Case& c : cases) {
    r.model.fw.ports[1] = {c.signal, 2};
    zyndcs_fpm_t got;
    ASSERT_EQ(r.mod.GetMon(1, &got), 0) << r.mod.ErrMsg();
    EXPECT_EQ(got, (zyndcs_fpm_t{c.signal, 0, 1, c.name})) << c.signal;
  }
  EXPECT_EQ(Model::IntAt(r.model.PayloadsOf(Z::kMonGet)[0], 0), 1);
  EXPECT_EQ(r.model.PayloadsOf(Z::kSignalNames)[0], Bytes(2048, 0));

  zyndcs_fpm_t port;
  port.signal = 9;
  port.enable = -1;  // unset counts as set
  port.invert = 0;
  ASSERT_EQ(r.mod.SetMon(3, port), 0);
  // The request holds the port at byte 0, the signal at byte 4 and the flags at byte 8. An unset
  // enable is sent as 1, giving flags 1.
  const Bytes sent = r.model.PayloadsOf(Z::kMonSet).back();
  EXPECT_EQ(Model::IntAt(sent, 0), 3);
  EXPECT_EQ(Model::IntAt(sent, 4), 9);
  EXPECT_EQ(Model::IntAt(sent, 8), 1);
  port.signal = -1;
  EXPECT_NE(r.mod.SetMon(3, port), 0);
  EXPECT_STREQ(r.mod.ErrMsg(), "invalid monitor signal");
  // The signal is still -1 here, so the message shows that the port index is checked before the
  // signal.
  EXPECT_NE(r.mod.SetMon(4, port), 0);
  EXPECT_STREQ(r.mod.ErrMsg(), "port index out of range");
  // Both refused calls left the port as the last good one set it.
  EXPECT_EQ(r.mod.Ports()[3].signal, 9);
}

// A module without a variant still runs its files and can be enabled. Monitor calls fail with an
// error, whereas analog setters and telemetry succeed without doing anything.
TEST(Zyn2NoVariant, NoAnalogStage) {
  zynbTempDir dir;
  Zyn2SettersRig r(0);
  ASSERT_EQ(r.mod.InitFile(0, dir.Write("i.txt", "0x1000 1\n")), 0);
  // Auto-enable and level 2 would allow the output switch, so its absence below is due to the
  // missing variant alone.
  r.mod.AutoEnable(1);
  r.model.Level(2);
  ASSERT_EQ(r.mod.Enable(1), 0) << r.mod.ErrMsg();
  EXPECT_EQ(r.model.writes.size(), 1U);
  EXPECT_TRUE(r.model.calls.empty());
  EXPECT_EQ(r.mod.OutputState(), "enabled");
  zyndcs_fpm_t port;
  EXPECT_NE(r.mod.SetMon(0, port), 0);
  EXPECT_STREQ(r.mod.ErrMsg(), "monitor interface not available");
  EXPECT_NE(r.mod.GetMon(0, &port), 0);
  EXPECT_EQ(r.mod.SetAqGain(3, 3), 0);
  EXPECT_EQ(r.mod.AqGain()[0], 1.0);
  EXPECT_EQ(r.mod.Telemetry(), 0);
  EXPECT_TRUE(r.model.calls.empty());
}

}  // namespace
